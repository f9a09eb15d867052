#include "core/mupdf/redact_apply.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {

void redact_page(const Document& doc, int index, LineArt line_art, bool pictures)
{
    fz_document* d = doc.raw();
    pdf_document* p = doc.pdf();
    pdf_redact_options opts{};
    opts.black_boxes = 0;
    opts.image_method = pictures ? PDF_REDACT_IMAGE_PIXELS : PDF_REDACT_IMAGE_NONE;
    switch (line_art) {
    case LineArt::RemoveIfTouched: opts.line_art = PDF_REDACT_LINE_ART_REMOVE_IF_TOUCHED; break;
    case LineArt::RemoveIfCovered: opts.line_art = PDF_REDACT_LINE_ART_REMOVE_IF_COVERED; break;
    case LineArt::Keep: opts.line_art = PDF_REDACT_LINE_ART_NONE; break;
    }
    opts.text = PDF_REDACT_TEXT_REMOVE;
    pdf_redact_options* o = &opts;
    fz_page* page = nullptr;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            if (!pp || !p)
                fz_throw(c, FZ_ERROR_ARGUMENT, "not a PDF page");
            // The annotations were written straight into /Annots.
            pdf_sync_annots(c, pp);
            pdf_redact_page(c, p, pp, o);
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
}

}  // namespace vivuruzoriz::mupdf
