#pragma once
// A page picture's object as PNG bytes, transparency included.
#include "core/mupdf/document.h"

#include <QByteArray>

#include <array>
#include <optional>

namespace vivuruzoriz::mupdf {

struct PngPicture {
    QByteArray png;
    int width = 0;
    int height = 0;
};

// Decodes image XObject xref, joins its soft mask as alpha (the picture stays opaque when
// the mask does not fit), turns more than three colour channels into RGB and encodes PNG.
// A stencil mask comes out in `stencil` (black when none is given) with its shape as alpha.
// Throws MupdfError when the picture cannot be decoded.
PngPicture image_object_png(const Document& doc, int xref,
                            const std::optional<std::array<double, 3>>& stencil = std::nullopt);

enum class PictureTurn { rotate_cw, rotate_ccw, flip_h, flip_v };

// The picture turned a quarter (clockwise as seen) or mirrored, keeping its colours and
// whether it has alpha. Throws MupdfError when the bytes are not a readable picture.
QByteArray turned_png(const QByteArray& picture, PictureTurn turn);

}  // namespace vivuruzoriz::mupdf
