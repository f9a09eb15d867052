/*
 * Removes characters of Unicode's Format category from a string, judging a surrogate pair as one
 * code point and copying only once something has to go.
 */
#include "core/text/format_chars.h"

#include <QChar>

namespace vivuruzoriz::text {

bool is_format_char(char32_t c) { return QChar::category(c) == QChar::Other_Format; }

QString without_format_chars(const QString& text)
{
    QString out;
    bool dropped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        const qsizetype units = pair ? 2 : 1;
        if (is_format_char(c)) {
            // The first hit copies what came before it: "a", U+00AD, "b" gives "a" here, then "b"
            // is appended.
            if (!dropped)
                out = text.left(i);
            dropped = true;
        } else if (dropped) {
            out += text.mid(i, units);
        }
        i += units - 1;
    }
    return dropped ? out : text;
}

}  // namespace vivuruzoriz::text
