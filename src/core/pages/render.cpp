/*
 * Turns a page, or a clipped part of it, into pixels. render_page and render_area draw from the
 * session's document, while PageRecording draws from a display list and needs no session once
 * recorded. These paths take their box from capped_pixel_box, and the scale it may have lowered
 * must go to the drawing call with that box. content_bounds instead draws a small grey picture and
 * searches it for dark pixels.
 */
#include "core/pages/render.h"

#include "core/mupdf/pages_draw.h"

#include <cmath>
#include <stdexcept>

namespace vivuruzoriz {
namespace {

// MuPDF's own rounding of a transformed page box to whole pixels.
QRect pixel_box(const QRectF& area, double scale)
{
    // The 0.001 slack absorbs rounding noise: a right edge at 100.0005 ends at 100 instead of
    // adding a column for 101.
    const int x0 = int(std::floor(area.left() * scale + 0.001));
    const int y0 = int(std::floor(area.top() * scale + 0.001));
    int x1 = int(std::ceil(area.right() * scale - 0.001));
    int y1 = int(std::ceil(area.bottom() * scale - 0.001));
    if (x1 <= x0)
        x1 = x0 + 1;
    if (y1 <= y0)
        y1 = y0 + 1;
    // QRect takes its bottom-right corner as inclusive, hence the -1; the width is still x1 - x0.
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

RenderedPage rendered(mupdf::Pixels&& p)
{
    return RenderedPage{p.width, p.height, p.stride, std::move(p.samples)};
}

// The area clipped to the page; an area off the page becomes a 1 x 1 point clip at the
// page's top-left corner.
QRectF clipped_area(const QRectF& page, const QRectF& area)
{
    const QRectF clip = area.normalized().intersected(page);
    if (clip.isEmpty())
        return QRectF(page.topLeft(), QSizeF(1, 1));
    return clip;
}

}  // namespace

QRect capped_pixel_box(const QRectF& area, double& scale)
{
    if (!std::isfinite(scale) || scale <= 0)
        throw std::invalid_argument("render scale must be a positive number");
    // Pixels grow with the square of the scale, so the correction is a root: 80 million pixels at
    // scale 1 give a scale of about 0.707.
    const double pixels = area.width() * area.height() * scale * scale;
    if (pixels > MAX_RENDER_PIXELS)
        scale *= std::sqrt(MAX_RENDER_PIXELS / pixels);
    QRect box = pixel_box(area, scale);
    // Rounding up to whole pixels may still overshoot by a row or column.
    while (double(box.width()) * box.height() > MAX_RENDER_PIXELS) {
        // The factor 0.9999 keeps the scale falling noticeably even when the box is barely over
        // the cap.
        scale *= std::sqrt(MAX_RENDER_PIXELS / (double(box.width()) * box.height())) * 0.9999;
        box = pixel_box(area, scale);
    }
    return box;
}

QRect PageRecording::pixel_box(double& scale) const { return capped_pixel_box(list_.bounds(), scale); }

// No cap is applied here: scale and box must come from the same pixel_box call.
void PageRecording::render_bgrx(double scale, const QRect& box, unsigned char* data, int stride,
                                const std::atomic<bool>* stop) const
{
    list_.draw_bgrx(scale, box, data, stride, stop);
}

RenderedPage render_page(PdfSession& session, int index, double scale)
{
    const QRectF page = session.doc().page_bounds(index);
    const QRect box = capped_pixel_box(page, scale);
    return rendered(mupdf::draw_page(session.doc(), index, scale, box));
}

RenderedPage render_area(PdfSession& session, int index, const QRectF& area, double scale, bool annotations)
{
    const QRectF clip = clipped_area(session.doc().page_bounds(index), area);
    // Capping after clipping lets a small area keep a higher scale than its whole page could.
    const QRect box = capped_pixel_box(clip, scale);
    return rendered(mupdf::draw_page(session.doc(), index, scale, box, false, annotations));
}

std::optional<QRectF> content_bounds(PdfSession& session, int index)
{
    // One pixel covers 2 points, which is also how coarse the result is.
    constexpr double scale = 0.5;
    constexpr unsigned char drawn_below = 245;
    const QRectF page = session.doc().page_bounds(index);
    const mupdf::Pixels grey = mupdf::draw_page(session.doc(), index, scale, pixel_box(page, scale), true);
    // The edges start inside out, so right stays -1 when no pixel is dark enough.
    int left = grey.width, top = grey.height, right = -1, bottom = -1;
    const auto* data = reinterpret_cast<const unsigned char*>(grey.samples.constData());
    for (int y = 0; y < grey.height; ++y) {
        const unsigned char* row = data + qsizetype(y) * grey.stride;
        for (int x = 0; x < grey.width; ++x) {
            if (row[x] < drawn_below) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return std::nullopt;
    // The last dark pixel counts in full: columns 10 to 19 span 20 to 40 points from the page's
    // left edge.
    return QRectF(QPointF(page.left() + left / scale, page.top() + top / scale),
                  QPointF(page.left() + (right + 1) / scale, page.top() + (bottom + 1) / scale));
}

PageRecording PageRecording::record(PdfSession& session, int index)
{
    PageRecording r;
    r.list_ = mupdf::DisplayList::record(session.doc(), index);
    return r;
}

RenderedPage PageRecording::render(double scale) const
{
    const QRect box = capped_pixel_box(list_.bounds(), scale);
    return rendered(list_.draw(scale, box));
}

RenderedPage PageRecording::render_area(const QRectF& area, double scale) const
{
    const QRectF clip = clipped_area(list_.bounds(), area);
    const QRect box = capped_pixel_box(clip, scale);
    return rendered(list_.draw(scale, box));
}

}  // namespace vivuruzoriz
