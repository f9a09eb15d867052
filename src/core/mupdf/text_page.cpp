#include "mupdf/text_page.h"

#include "mupdf/guard.h"
#include "mupdf/pages_edit.h"

#include <memory>

namespace vivuruzoriz::mupdf {
namespace {

// Unrotated -> displayed for a page whose unrotated size is w x h.
fz_matrix rotation_matrix(int rotation, float w, float h)
{
    switch (rotation) {
    case 90: return fz_make_matrix(0, 1, -1, 0, h, 0);
    case 180: return fz_make_matrix(-1, 0, 0, -1, w, h);
    case 270: return fz_make_matrix(0, -1, 1, 0, 0, w);
    default: return fz_identity;
    }
}

struct StextDeleter {
    void operator()(fz_stext_page* p) const { fz_drop_stext_page(ctx(), p); }
};

QRectF rect_of(const fz_rect& r) { return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)); }

}  // namespace

PageText extract_text(const Document& doc, int index, const TextOptions& options)
{
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_device* dev = nullptr;
    fz_stext_page* text = nullptr;
    fz_stext_options opts{};
    opts.flags = (options.preserve_ligatures ? FZ_STEXT_PRESERVE_LIGATURES : 0) |
                 (options.preserve_whitespace ? FZ_STEXT_PRESERVE_WHITESPACE : 0) |
                 (options.clip ? FZ_STEXT_CLIP : 0);
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            const fz_rect shown = fz_bound_page(c, page);
            const bool sideways = rotation == 90 || rotation == 270;
            const float w = sideways ? shown.y1 - shown.y0 : shown.x1 - shown.x0;
            const float h = sideways ? shown.x1 - shown.x0 : shown.y1 - shown.y0;
            const fz_matrix derotate = fz_invert_matrix(rotation_matrix(rotation, w, h));
            text = fz_new_stext_page(c, fz_transform_rect(shown, derotate));
            dev = fz_new_stext_device(c, text, &opts);
            fz_run_page(c, page, dev, derotate, nullptr);
            fz_close_device(c, dev);
        },
        [&](fz_context* c) {
            fz_drop_device(c, dev);
            fz_drop_page(c, page);
        });
    std::unique_ptr<fz_stext_page, StextDeleter> owner(text);
    PageText out;
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        TextBlock block;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            TextLine line;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                line.chars.append({char32_t(ch->c), rect_of(fz_rect_from_quad(ch->quad))});
            block.lines.append(std::move(line));
        }
        out.blocks.append(std::move(block));
    }
    return out;
}

}  // namespace vivuruzoriz::mupdf
