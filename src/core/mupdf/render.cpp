#include "mupdf/render.h"

#include "mupdf/guard.h"

namespace vivuruzoriz::mupdf {

RgbPixels render_page(const Document& doc, int index, double scale, int rotation)
{
    fz_document* d = doc.raw();
    fz_pixmap* pix = nullptr;
    const fz_matrix m = fz_pre_rotate(fz_scale(float(scale), float(scale)), float(rotation));
    guarded([&](fz_context* c) {
        pix = fz_new_pixmap_from_page_number(c, d, index, m, fz_device_rgb(c), 0);
    });
    fz_context* c = ctx();
    RgbPixels out;
    out.width = fz_pixmap_width(c, pix);
    out.height = fz_pixmap_height(c, pix);
    out.stride = int(fz_pixmap_stride(c, pix));
    out.samples = QByteArray(reinterpret_cast<const char*>(fz_pixmap_samples(c, pix)),
                             qsizetype(out.stride) * out.height);
    fz_drop_pixmap(c, pix);
    return out;
}

}  // namespace vivuruzoriz::mupdf
