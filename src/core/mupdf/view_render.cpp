#include "mupdf/view_render.h"

#include "mupdf/guard.h"

#include <QRect>

#include <cmath>

namespace vivuruzoriz::mupdf {

// Same cap as every other render: lower the scale until the picture fits.
static double capped(const QSizeF& size, double scale)
{
    constexpr double max_pixels = 40'000'000.0;
    const double pixels = size.width() * scale * size.height() * scale;
    return pixels > max_pixels ? scale * std::sqrt(max_pixels / pixels) : scale;
}

RgbaPixels render_page_rgba(const Document& doc, int index, double scale)
{
    fz_document* d = doc.raw();
    fz_pixmap* pix = nullptr;
    const QRectF bounds = doc.page_bounds(index);
    const double s = capped(bounds.size(), scale);
    const fz_matrix m = fz_scale(float(s), float(s));
    guarded([&](fz_context* c) {
        pix = fz_new_pixmap_from_page_number(c, d, index, m, fz_device_rgb(c), 1);
    });
    fz_context* c = ctx();
    RgbaPixels out;
    out.width = fz_pixmap_width(c, pix);
    out.height = fz_pixmap_height(c, pix);
    out.stride = int(fz_pixmap_stride(c, pix));
    out.samples = QByteArray(reinterpret_cast<const char*>(fz_pixmap_samples(c, pix)),
                             qsizetype(out.stride) * out.height);
    fz_drop_pixmap(c, pix);
    return out;
}

}  // namespace vivuruzoriz::mupdf
