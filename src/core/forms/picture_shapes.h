#pragma once
// Straight lines and four-cornered boxes in a grey picture of a page: what a scanned form
// draws its blanks with. Pixel coordinates, y down.
#include <QByteArray>
#include <QList>
#include <QRect>

namespace vivuruzoriz::forms {

struct PictureShapes {
    QList<QRect> lines;  // horizontal strokes
    QList<QRect> boxes;  // bounding rectangles of convex four-cornered outlines
    // What is written or drawn that is no line: one byte a pixel (width a row), non-zero where
    // dark ink lies off the horizontal strokes above. Ticks, crosses, handwriting, text.
    QByteArray writing;
};

// `gray`: height rows of `stride` bytes, one byte per pixel. `line_length` is the shortest
// stroke that counts as a line, `line_height` the thickest, `box_side` the smallest box side.
PictureShapes picture_shapes(const QByteArray& gray, int width, int height, int stride, int line_length,
                             double line_height, double box_side);

}  // namespace vivuruzoriz::forms
