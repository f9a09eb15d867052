/*
 * Turns pages into pixel buffers, either from a recorded display list or straight from the
 * document. The record step touches the document; the list renders after it need just the list.
 * Each render passes its scale through capped_scale first, and render_box tells a caller which box
 * to hand to render_display_list_bgrx.
 */
#include "mupdf/view_render.h"

#include "mupdf/guard.h"

#include <cmath>

namespace vivuruzoriz::mupdf {

// Pixels grow with the square of the scale, hence the root. A page of 1000 x 1600 points at scale
// 10 would take 160 million pixels, four times the limit, so the scale is halved to 5 and gives
// 5000 x 8000.
double capped_scale(const QSizeF& size, double scale)
{
    const double pixels = size.width() * scale * size.height() * scale;
    if (pixels > MAX_RENDER_PIXELS)
        scale /= std::sqrt(pixels / MAX_RENDER_PIXELS);
    return scale;
}

std::shared_ptr<const DisplayList> DisplayList::record(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_display_list* list = nullptr;
    guarded([&](fz_context* c) { list = fz_new_display_list_from_page_number(c, d, index); });
    // The list gets its owner before it is measured, so it is dropped if measuring throws. The
    // bounds are filled in afterwards.
    std::shared_ptr<DisplayList> out(new DisplayList(list, {}));
    fz_rect box{};
    guarded([&](fz_context* c) { box = fz_bound_display_list(c, list); });
    out->bounds_ = QRectF(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    return out;
}

DisplayList::~DisplayList()
{
    if (list_)
        fz_drop_display_list(ctx(), list_);
}

RgbPixels render_display_list(const DisplayList& list, double scale, int rotation)
{
    const double s = capped_scale(list.bounds().size(), scale);
    fz_display_list* dl = list.raw();
    fz_pixmap* pix = nullptr;
    const fz_matrix m = fz_pre_rotate(fz_scale(float(s), float(s)), float(rotation));
    // The last argument asks for no alpha, so samples hold three bytes per pixel.
    guarded([&](fz_context* c) { pix = fz_new_pixmap_from_display_list(c, dl, m, fz_device_rgb(c), 0); });
    fz_context* c = ctx();
    RgbPixels out;
    out.width = fz_pixmap_width(c, pix);
    out.height = fz_pixmap_height(c, pix);
    out.stride = int(fz_pixmap_stride(c, pix));
    // QByteArray copies the samples, which is why the pixmap can be dropped right after.
    out.samples = QByteArray(reinterpret_cast<const char*>(fz_pixmap_samples(c, pix)),
                             qsizetype(out.stride) * out.height);
    fz_drop_pixmap(c, pix);
    return out;
}

namespace {

// Shared by render_box and render_display_list_bgrx: box and drawing line up only when both get
// the same scale and rotation.
fz_matrix render_matrix(const DisplayList& list, double scale, int rotation)
{
    const double s = capped_scale(list.bounds().size(), scale);
    return fz_pre_rotate(fz_scale(float(s), float(s)), float(rotation));
}

}  // namespace

// The page turns about the origin, so the box may start below zero: 100 x 200 points at scale 1
// turned by 90 gives x from -200 to 0 and y from 0 to 100. Keep that offset when passing the box
// on.
QRect render_box(const DisplayList& list, double scale, int rotation)
{
    const QRectF b = list.bounds();
    const fz_rect page{float(b.left()), float(b.top()), float(b.right()), float(b.bottom())};
    const fz_irect box = fz_round_rect(fz_transform_rect(page, render_matrix(list, scale, rotation)));
    return QRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
}

void render_display_list_bgrx(const DisplayList& list, double scale, int rotation, const QRect& box,
                              unsigned char* data, int stride)
{
    // The pixmap below is given no row length and packs its rows at four bytes per pixel, so a
    // padded buffer can't be used.
    if (stride != box.width() * 4)
        throw PdfError(QStringLiteral("The page picture has an unexpected row length."));
    fz_display_list* dl = list.raw();
    const fz_matrix m = render_matrix(list, scale, rotation);
    // Built from width and height because QRect::right() and bottom() lie one short of the end
    // that fz_irect wants.
    const fz_irect bbox{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    guarded(
        [&](fz_context* c) {
            // Draws straight into the caller's memory, which dropping the pixmap doesn't free.
            pix = fz_new_pixmap_with_bbox_and_data(c, fz_device_bgr(c), bbox, nullptr, 1, data);
            // Opaque white: the alpha byte stays 255 under everything drawn.
            fz_clear_pixmap_with_value(c, pix, 0xff);
            // The device gets the identity since m is already applied when the list is run; giving
            // it to both would scale twice.
            dev = fz_new_draw_device(c, fz_identity, pix);
            fz_run_display_list(c, dl, dev, m, fz_infinite_rect, nullptr);
            // Closing finishes the drawing and must come before the drop.
            fz_close_device(c, dev);
        },
        [&](fz_context* c) {
            fz_drop_device(c, dev);
            fz_drop_pixmap(c, pix);
        });
}

RgbaPixels render_page_rgba(const Document& doc, int index, double scale)
{
    fz_document* d = doc.raw();
    fz_pixmap* pix = nullptr;
    const QRectF bounds = doc.page_bounds(index);
    const double s = capped_scale(bounds.size(), scale);
    const fz_matrix m = fz_scale(float(s), float(s));
    guarded([&](fz_context* c) {
        // The closing 1 asks for an alpha channel, so what the page leaves unpainted stays
        // transparent.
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
