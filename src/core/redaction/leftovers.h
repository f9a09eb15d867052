#pragma once
// What of each kind of hidden information a document still holds, read from its objects
// without the code that removes them: a kind it misses is still found here.
#include "core/mupdf/document.h"

#include <QString>

namespace vivuruzoriz {

// `kind` is a sanitize option's name ("comments", "javascript", …); embedded files are
// checked on their own and give 0 here.
int kind_left(const mupdf::Document& doc, const QString& kind);

}  // namespace vivuruzoriz
