#include "core/text/case_fold.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace vivuruzoriz::text {

QString full_case_fold(const QString& text)
{
    static_assert(sizeof(UChar) == sizeof(char16_t));
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    // A fold is at most three times as long as its source (U+0390 → three letters).
    QString out(text.size() * 3 + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), source,
                                          length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    out.truncate(written);
    return out;
}

}  // namespace vivuruzoriz::text
