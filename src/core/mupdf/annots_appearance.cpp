/*
 * Reads a page's geometry from its page object and brings a loaded page's annotation list up to
 * date.
 */
#include "core/mupdf/annots_appearance.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/loaded_page.h"

namespace vivuruzoriz::mupdf {

Matrix page_transform(const Document& doc, int index, QRectF* bounds)
{
    pdf_document* p = doc.pdf();
    fz_rect box{};
    fz_matrix ctm = fz_identity;
    guarded([&](fz_context* c) {
        pdf_obj* page = pdf_lookup_page_obj(c, p, index);
        pdf_page_obj_transform(c, page, &box, &ctm);
    });
    // Built from two corner points, because QRectF's four-number form takes a width and height
    // instead.
    if (bounds)
        *bounds = QRectF(QPointF(box.x0, box.y0), QPointF(box.x1, box.y1));
    return Matrix{ctm.a, ctm.b, ctm.c, ctm.d, ctm.e, ctm.f};
}


void sync_annots(const Document& doc, int index) { detail::with_loaded_pdf_page(doc, index, &pdf_sync_annots); }

}  // namespace vivuruzoriz::mupdf
