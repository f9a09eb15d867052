#include "mupdf/pages_draw.h"

#include "mupdf/guard.h"

namespace vivuruzoriz::mupdf {

Pixels pixels_from(fz_pixmap* pix)
{
    fz_context* c = ctx();
    Pixels out;
    out.width = fz_pixmap_width(c, pix);
    out.height = fz_pixmap_height(c, pix);
    out.stride = int(fz_pixmap_stride(c, pix));
    out.components = fz_pixmap_components(c, pix);
    out.samples = QByteArray(reinterpret_cast<const char*>(fz_pixmap_samples(c, pix)),
                             qsizetype(out.stride) * out.height);
    return out;
}

Pixels draw_page(const Document& doc, int index, double scale, const QRect& box, bool grey)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    const fz_irect bbox{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
    const fz_matrix m = fz_scale(float(scale), float(scale));
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            pix = fz_new_pixmap_with_bbox(c, grey ? fz_device_gray(c) : fz_device_rgb(c), bbox, nullptr, 0);
            fz_clear_pixmap_with_value(c, pix, 255);
            dev = fz_new_draw_device(c, fz_identity, pix);
            fz_run_page(c, page, dev, m, nullptr);
            fz_close_device(c, dev);
        },
        [&](fz_context* c) {
            fz_drop_device(c, dev);
            fz_drop_page(c, page);
        });
    Pixels out;
    try {
        out = pixels_from(pix);
    } catch (...) {
        fz_drop_pixmap(ctx(), pix);
        throw;
    }
    fz_drop_pixmap(ctx(), pix);
    return out;
}

}  // namespace vivuruzoriz::mupdf
