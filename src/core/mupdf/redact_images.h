#pragma once
// Where a page draws its pictures, and a picture's own pixels: the redaction check looks
// at the pixels under each box in the picture itself, not at a rendering of the page.
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QRectF>

#include <array>
#include <optional>

namespace vivuruzoriz::mupdf {

struct ImagePlacement {
    int xref = 0;   // the image XObject's number; 0 for an inline image
    Matrix matrix;  // the image's unit square to unrotated page coordinates
    QRectF box;     // the placement's bounds, unrotated page coordinates
    // A stencil mask paints its shape in the fill colour of the moment.
    std::optional<std::array<double, 3>> stencil_color;
};

// Every picture the page's content draws (annotations left out), in drawing order.
QList<ImagePlacement> image_placements(const Document& doc, int index);

struct ImageSamples {
    int width = 0;
    int height = 0;
    int components = 0;  // channels per pixel, alpha included
    int stride = 0;
    QByteArray samples;  // row 0 is the image's first row (the top of its unit square)
};

// The decoded picture of image XObject xref; none when it cannot be decoded.
std::optional<ImageSamples> image_samples(const Document& doc, int xref);

}  // namespace vivuruzoriz::mupdf
