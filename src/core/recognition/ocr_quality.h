#pragma once
// Whether recognized English text reads as English. A page recognized sideways or upside
// down gives words, but hardly any of them real ones: such a text layer is gibberish.
#include "core/recognition/ocr.h"

#include <QList>
#include <QString>

namespace vivuruzoriz::ocr {

struct EnglishShare {
    int judged = 0;   // words of three or more letters, not all capitals
    int english = 0;  // of those, words of the English word list
};
EnglishShare english_share(const QList<OcrWord>& words);

// Judged only for English recognition and only with enough words to tell.
bool looks_like_gibberish(const QList<OcrWord>& words, const QString& language);

}  // namespace vivuruzoriz::ocr
