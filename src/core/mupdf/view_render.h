#pragma once
// Page pictures with a transparent background (previews of stamps and appearance sources).
#include "mupdf/document.h"

#include <QByteArray>

namespace vivuruzoriz::mupdf {

struct RgbaPixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray samples;  // RGBA, premultiplied alpha, stride bytes per row
};

// Renders page `index` on a transparent background; the scale is capped like every render.
RgbaPixels render_page_rgba(const Document& doc, int index, double scale);

}  // namespace vivuruzoriz::mupdf
