#pragma once
// Private to the MuPDF layer: one call on a page loaded for it.
#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf::detail {

using PdfPageCall = void (*)(fz_context*, pdf_page*);

// Loads page `index` (a page already loaded elsewhere is the same object, so its users
// see the effect), runs `call` on it when it is a PDF page, and drops it again.
void with_loaded_pdf_page(const Document& doc, int index, PdfPageCall call);

}  // namespace vivuruzoriz::mupdf::detail
