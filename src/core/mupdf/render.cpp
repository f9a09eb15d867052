#include "core/mupdf/render.h"

#include "core/mupdf/guard.h"

#include <cmath>

namespace vivuruzoriz::mupdf {
namespace {

template <class Pixels>
Pixels render_with(const Document& doc, int index, fz_matrix m, int alpha)
{
    fz_document* d = doc.raw();
    fz_pixmap* pix = nullptr;
    guarded([&](fz_context* c) { pix = fz_new_pixmap_from_page_number(c, d, index, m, fz_device_rgb(c), alpha); });
    return take_pixels<Pixels>(pix);
}

}  // namespace

RgbPixels render_page(const Document& doc, int index, double scale, int rotation)
{
    const fz_matrix m = fz_pre_rotate(fz_scale(float(scale), float(scale)), float(rotation));
    return render_with<RgbPixels>(doc, index, m, 0);
}

RgbPixels render_page_contents(const Document& doc, int index, double scale)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    const fz_matrix m = fz_scale(float(scale), float(scale));
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            pix = fz_new_pixmap_from_page_contents(c, page, m, fz_device_rgb(c), 0);
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    return take_pixels<RgbPixels>(pix);
}

RgbaPixels render_page_rgba(const Document& doc, int index, double scale)
{
    constexpr double max_pixels = 40'000'000.0;
    const QRectF bounds = doc.page_bounds(index);
    const double pixels = bounds.width() * scale * bounds.height() * scale;
    const double s = pixels > max_pixels ? scale * std::sqrt(max_pixels / pixels) : scale;
    return render_with<RgbaPixels>(doc, index, fz_scale(float(s), float(s)), 1);
}

}  // namespace vivuruzoriz::mupdf
