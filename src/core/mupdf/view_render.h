#pragma once
// Rendering for the page view: the owner of a document records a page as a display
// list; any thread can then render that list with its own context while the owner goes
// on using the document.
#include "mupdf/document.h"
#include "mupdf/render.h"

#include <QRect>
#include <QRectF>

#include <memory>

struct fz_display_list;

namespace vivuruzoriz::mupdf {

// Renders larger than this many pixels are scaled down to fit.
inline constexpr double MAX_RENDER_PIXELS = 40'000'000.0;

// The scale to render a page of `size` points at when `scale` is asked: lowered by the
// square root of the excess so that the picture stays within MAX_RENDER_PIXELS.
double capped_scale(const QSizeF& size, double scale);

class DisplayList {
public:
    // Records page `index` with its annotations. Call on the thread that owns doc.
    static std::shared_ptr<const DisplayList> record(const Document& doc, int index);

    DisplayList(const DisplayList&) = delete;
    DisplayList& operator=(const DisplayList&) = delete;
    ~DisplayList();

    // The page's box as displayed (its own rotation applied), in points.
    QRectF bounds() const { return bounds_; }
    fz_display_list* raw() const { return list_; }

private:
    DisplayList(fz_display_list* list, const QRectF& bounds) : list_(list), bounds_(bounds) {}
    fz_display_list* list_;
    QRectF bounds_;
};

// Renders a recorded page at `scale` pixels per point (capped) with an extra clockwise
// rotation, on white. Safe on any thread.
RgbPixels render_display_list(const DisplayList& list, double scale, int rotation = 0);

// The pixel box of a render at `scale` (capped) with an extra clockwise rotation.
QRect render_box(const DisplayList& list, double scale, int rotation = 0);
// Renders into the caller's buffer of box.width() x box.height() pixels of 4 bytes each,
// laid out blue, green, red, 255 (a 32-bit 0xffRRGGBB on little-endian machines), on
// white. stride must be box.width() * 4. Safe on any thread.
void render_display_list_bgrx(const DisplayList& list, double scale, int rotation, const QRect& box,
                              unsigned char* data, int stride);

struct RgbaPixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray samples;  // RGBA, premultiplied alpha, stride bytes per row
};

// Renders page `index` on a transparent background.
RgbaPixels render_page_rgba(const Document& doc, int index, double scale);

}  // namespace vivuruzoriz::mupdf
