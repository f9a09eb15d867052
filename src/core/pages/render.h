#pragma once
// Pages to RGB pixels, with a hard cap on the pixel count; the bounds of what a page draws.
#include "core/document/session.h"
#include "core/mupdf/display_list.h"

#include <QByteArray>
#include <QRect>
#include <QRectF>

#include <atomic>
#include <optional>

namespace vivuruzoriz {

inline constexpr double MAX_RENDER_PIXELS = 40'000'000;

struct RenderedPage {
    int width = 0;
    int height = 0;
    int stride = 0;      // bytes per row
    QByteArray samples;  // height rows of stride bytes, RGB, no alpha

    bool operator==(const RenderedPage&) const = default;
};

// The whole displayed page, annotations and form fields drawn.
RenderedPage render_page(PdfSession& session, int index, double scale);
// Only `area` (displayed points) of the page; without `annotations`, the page's own content
// alone (no annotations, no form fields).
RenderedPage render_area(PdfSession& session, int index, const QRectF& area, double scale, bool annotations = true);
// Everything drawn on the page in displayed points, or none for a blank page.
std::optional<QRectF> content_bounds(PdfSession& session, int index);

// The pixel box for `area` at `scale`, the scale lowered first so that the box never
// holds more than MAX_RENDER_PIXELS; `scale` is updated to the one used.
QRect capped_pixel_box(const QRectF& area, double& scale);

// A page recorded on the document's thread for rendering on a worker thread.
class PageRecording {
public:
    PageRecording() = default;
    // Throws mupdf::PageTooLarge for a page that expands past what the program allows.
    static PageRecording record(PdfSession& session, int index);

    bool is_null() const { return list_.is_null(); }
    QRectF bounds() const { return list_.bounds(); }
    RenderedPage render(double scale) const;
    RenderedPage render_area(const QRectF& area, double scale) const;
    // The pixel box of the whole page at `scale`, which is lowered to the pixel cap.
    QRect pixel_box(double& scale) const;
    // Draws the whole page into a caller-owned 4-byte-per-pixel buffer (blue, green, red,
    // 255) of pixel_box's size: the page view's pictures need no copy afterwards. `stop`
    // set from another thread ends a long drawing early.
    void render_bgrx(double scale, const QRect& box, unsigned char* data, int stride,
                     const std::atomic<bool>* stop = nullptr) const;

private:
    mupdf::DisplayList list_;
};

}  // namespace vivuruzoriz
