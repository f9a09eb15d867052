/*
 * Brackets a callback between fz_load_page and fz_drop_page in one guarded call, so an error
 * thrown by the callback still releases the page reference.
 */
#include "core/mupdf/loaded_page.h"

namespace vivuruzoriz::mupdf::detail {

void with_loaded_pdf_page(const Document& doc, int index, PdfPageCall call)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            if (pp)
                call(c, pp);
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
}

}  // namespace vivuruzoriz::mupdf::detail
