#pragma once
// A page's text as a reader of the drawn page gets it: MuPDF's text device over the page
// and its annotations, each font read through its encoding, ToUnicode map and CMap.
#include "core/mupdf/document.h"

#include <QString>

namespace vivuruzoriz::mupdf {

// Letters in MuPDF's order, one line of the page per line of text.
QString page_letters(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf
