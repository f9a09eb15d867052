#pragma once
// Pictures as plain RGBA bytes for pixel work in C++: decoding any picture file MuPDF
// reads, and encoding PNG.
#include "core/mupdf/render.h"

#include <QByteArray>

namespace vivuruzoriz::mupdf {

// Straight (not premultiplied) RGBA, 4 bytes per pixel, rows without padding.
struct RgbaPicture {
    int width = 0;
    int height = 0;
    QByteArray samples;

    bool operator==(const RgbaPicture&) const = default;
};

// How decoding treats the file's orientation tag.
enum class PictureRows { upright, as_stored };

// The first frame of a picture in any format MuPDF reads, converted to RGB and, unless
// told otherwise, turned upright as the file's orientation tag says; pixels of a file
// without transparency come out opaque. Throws MupdfError with MuPDF's reason.
RgbaPicture decode_picture(const QByteArray& data, PictureRows rows = PictureRows::upright);

// Whether the bytes start like a PNG file.
bool is_png(const QByteArray& data);

// A PNG with an alpha channel. Throws MupdfError (also for an empty picture).
QByteArray encode_png(const RgbaPicture& picture);

// A transparent render (premultiplied) as straight RGBA.
RgbaPicture straight_rgba(const RgbaPixels& pixels);

}  // namespace vivuruzoriz::mupdf
