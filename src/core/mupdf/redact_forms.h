#pragma once
// Redrawing a form widget after its value was changed directly in its dictionary.
#include "core/mupdf/document.h"

namespace vivuruzoriz::mupdf {

// Makes MuPDF draw the widget numbered num on the page again from its current value.
void refresh_widget(const Document& doc, int page, int num);

}  // namespace vivuruzoriz::mupdf
