#pragma once
// Rendering pages to RGB pixels.
#include "mupdf/document.h"

#include <QByteArray>

namespace vivuruzoriz::mupdf {

struct RgbPixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray samples;  // RGB, no alpha, stride bytes per row
};

// Renders page `index` at `scale` (1.0 = 72 dpi) with extra clockwise `rotation`.
RgbPixels render_page(const Document& doc, int index, double scale, int rotation = 0);

}  // namespace vivuruzoriz::mupdf
