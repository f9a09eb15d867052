#include "core/mupdf/stext_unrotated.h"

#include "core/mupdf/pages_edit.h"

namespace vivuruzoriz::mupdf::detail {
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

}  // namespace

fz_matrix derotation(fz_context* c, fz_page* page, int rotation)
{
    const fz_rect shown = fz_bound_page(c, page);
    const bool sideways = rotation == 90 || rotation == 270;
    const float w = sideways ? shown.y1 - shown.y0 : shown.x1 - shown.x0;
    const float h = sideways ? shown.x1 - shown.x0 : shown.y1 - shown.y0;
    return fz_invert_matrix(rotation_matrix(rotation, w, h));
}

StextPage unrotated_stext_page(const Document& doc, int index, const fz_stext_options& options, bool contents_only)
{
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_device* dev = nullptr;
    fz_stext_page* text = nullptr;
    bool done = false;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            const fz_matrix derotate = derotation(c, page, rotation);
            text = fz_new_stext_page(c, fz_transform_rect(fz_bound_page(c, page), derotate));
            dev = fz_new_stext_device(c, text, &options);
            if (contents_only)
                fz_run_page_contents(c, page, dev, derotate, nullptr);
            else
                fz_run_page(c, page, dev, derotate, nullptr);
            fz_close_device(c, dev);
            done = true;
        },
        [&](fz_context* c) {
            fz_drop_device(c, dev);
            fz_drop_page(c, page);
            if (!done)
                fz_drop_stext_page(c, text);
        });
    return StextPage(text);
}

}  // namespace vivuruzoriz::mupdf::detail
