#pragma once
// Drawing a page (or part of it) into white-backed pixels, annotations and widgets included.
#include "mupdf/document.h"

#include <QByteArray>
#include <QRect>

struct fz_pixmap;

namespace vivuruzoriz::mupdf {

struct Pixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    int components = 3;  // 3 RGB, 1 grey; never alpha
    QByteArray samples;
};

// Draws the displayed page at `scale` into the pixel box `box` (page points x scale).
Pixels draw_page(const Document& doc, int index, double scale, const QRect& box, bool grey = false);

// Copies a pixmap's samples out (inside the layer).
Pixels pixels_from(fz_pixmap* pix);

}  // namespace vivuruzoriz::mupdf
