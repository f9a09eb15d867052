/*
 * Finds a widget by its PDF object number and has MuPDF rebuild its appearance. A page that is not
 * PDF, or has no such widget, is left alone without an error.
 */
#include "core/mupdf/redact_forms.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {

void refresh_widget(const Document& doc, int page_index, int num)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, page_index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            if (pp) {
                pdf_sync_annots(c, pp);
                for (pdf_annot* w = pdf_first_widget(c, pp); w; w = pdf_next_widget(c, w)) {
                    if (pdf_to_num(c, pdf_annot_obj(c, w)) == num) {
                        // Without this mark pdf_update_annot could find nothing to do and keep the
                        // old appearance.
                        pdf_dirty_annot(c, w);
                        pdf_update_annot(c, w);
                    }
                }
            }
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
}

}  // namespace vivuruzoriz::mupdf
