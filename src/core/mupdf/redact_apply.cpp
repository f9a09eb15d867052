#include "core/mupdf/redact_apply.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/page_paths.h"

namespace vivuruzoriz::mupdf {

namespace {

// The boxes of the page's /Redact annotations in PDF user space: each quad's box, or the
// annotation's rectangle when it has none. Fills `out` up to `room` and returns how many
// there are.
int redaction_boxes(fz_context* c, pdf_page* pp, fz_rect* out, int room)
{
    int n = 0;
    for (pdf_annot* a = pdf_first_annot(c, pp); a; a = pdf_next_annot(c, a)) {
        pdf_obj* obj = pdf_annot_obj(c, a);
        if (!pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Subtype)), PDF_NAME(Redact)))
            continue;
        pdf_obj* qp = pdf_dict_get(c, obj, PDF_NAME(QuadPoints));
        const int len = pdf_array_len(c, qp);
        if (len >= 8) {
            for (int i = 0; i + 8 <= len; i += 8, ++n)
                if (n < room)
                    out[n] = fz_rect_from_quad(pdf_to_quad(c, qp, i));
        } else {
            if (n < room)
                out[n] = pdf_dict_get_rect(c, obj, PDF_NAME(Rect));
            ++n;
        }
    }
    return n;
}

}  // namespace

void redact_page(const Document& doc, int index, LineArt line_art, bool pictures)
{
    fz_document* d = doc.raw();
    pdf_document* p = doc.pdf();
    pdf_redact_options opts{};
    opts.black_boxes = 0;
    opts.image_method = pictures ? PDF_REDACT_IMAGE_PIXELS : PDF_REDACT_IMAGE_NONE;
    switch (line_art) {
    case LineArt::RemoveIfCovered: opts.line_art = PDF_REDACT_LINE_ART_REMOVE_IF_COVERED; break;
    case LineArt::RemoveIfTouched: opts.line_art = PDF_REDACT_LINE_ART_REMOVE_IF_TOUCHED; break;
    case LineArt::Keep: opts.line_art = PDF_REDACT_LINE_ART_NONE; break;
    }
    // MuPDF takes every letter whose box (the font's whole ascender to descender) meets a
    // box, so a word marked on one line took letters of the lines set close above and below.
    // Letters go by their centre instead, as everything else the program cuts; the engine
    // keeps pictures and line art.
    opts.text = PDF_REDACT_TEXT_NONE;
    pdf_redact_options* o = &opts;
    fz_page* page = nullptr;
    fz_rect* boxes = nullptr;
    int count = 0;
    bool done = false;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            if (!pp || !p)
                fz_throw(c, FZ_ERROR_ARGUMENT, "not a PDF page");
            // The annotations were written straight into /Annots.
            pdf_sync_annots(c, pp);
            count = redaction_boxes(c, pp, nullptr, 0);
            boxes = fz_malloc_array(c, count > 0 ? count : 1, fz_rect);
            redaction_boxes(c, pp, boxes, count);
            pdf_redact_page(c, p, pp, o);
            done = true;
        },
        [&](fz_context* c) {
            fz_drop_page(c, page);
            if (!done)
                fz_free(c, boxes);
        });
    QList<QRectF> user;
    for (int i = 0; i < count; ++i)
        user.append(QRectF(QPointF(boxes[i].x0, boxes[i].y0), QPointF(boxes[i].x1, boxes[i].y1)));
    fz_free(ctx(), boxes);
    if (!user.isEmpty())
        cut_letters_centred_in(doc, index, user);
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
