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

namespace vivuruzoriz::mupdf {

void remove_page_text(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    int boxes = 0;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            if (!pp)
                fz_throw(c, FZ_ERROR_ARGUMENT, "not a PDF page");
            text = fz_new_stext_page_from_page(c, page, nullptr);
            // Boxes are in the page's displayed space, as the annotation calls take them.
            for (fz_stext_block* b = text->first_block; b; b = b->next) {
                if (b->type != FZ_STEXT_BLOCK_TEXT || fz_is_empty_rect(b->bbox))
                    continue;
                pdf_annot* annot = pdf_create_annot(c, pp, PDF_ANNOT_REDACT);
                pdf_set_annot_rect(c, annot, b->bbox);
                pdf_drop_annot(c, annot);
                ++boxes;
            }
        },
        [&](fz_context* c) {
            fz_drop_stext_page(c, text);
            fz_drop_page(c, page);
        });
    if (boxes > 0)
        redact_page(doc, index, LineArt::Keep, false);
}

}  // namespace vivuruzoriz::mupdf
