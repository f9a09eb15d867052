#pragma once
// MuPDF's redaction engine over one page: everything under the page's /Redact annotations
// leaves the page content, and the annotations go.
#include "core/mupdf/document.h"

namespace vivuruzoriz::mupdf {

enum class LineArt { RemoveIfCovered, RemoveIfTouched, Keep };

// Text under a box is removed, picture pixels under it blanked unless `pictures` is false
// (the rest of each picture stays) and line art removed by `line_art`. No boxes are
// painted: the caller draws its own.
void redact_page(const Document& doc, int index, LineArt line_art, bool pictures = true);

}  // namespace vivuruzoriz::mupdf

namespace vivuruzoriz::mupdf {

// Takes every text block of the page out of its content (MuPDF's redaction over each
// block's box); pictures, line art and annotations stay.
void remove_page_text(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf
