#pragma once
// Rendering whole pages to pixels in one call (previews, self-test, benchmarks).
#include "core/mupdf/document.h"

#include <QByteArray>

namespace vivuruzoriz::mupdf {

struct RgbPixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray samples;  // RGB, no alpha, stride bytes per row
};

struct RgbaPixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray samples;  // RGBA, premultiplied alpha, stride bytes per row
};

// Renders page `index` at `scale` (1.0 = 72 dpi) with extra clockwise `rotation`.
RgbPixels render_page(const Document& doc, int index, double scale, int rotation = 0);

// Renders only the page's own content (no annotations or widgets) as displayed, at `scale`.
RgbPixels render_page_contents(const Document& doc, int index, double scale);

// Renders page `index` on a transparent background (previews of stamps and appearance
// sources); the scale is lowered so the picture keeps within 40,000,000 pixels.
RgbaPixels render_page_rgba(const Document& doc, int index, double scale);

}  // namespace vivuruzoriz::mupdf
