#pragma once
// Pictures decoded to straight (not premultiplied) RGBA pixels and encoded back as PNG.
#include <QByteArray>

namespace vivuruzoriz::mupdf {

struct StraightRgba {
    int width = 0;
    int height = 0;
    QByteArray samples;  // 4 bytes a pixel, rows without padding, alpha not premultiplied
    bool was_png = false;  // the decoded bytes were a PNG file
};

// Decodes a picture in any format MuPDF reads (the first frame). Throws MupdfError.
StraightRgba decode_rgba(const QByteArray& data);
// The pixels as a PNG file with an alpha channel. Throws MupdfError.
QByteArray encode_png(const StraightRgba& pixels);

}  // namespace vivuruzoriz::mupdf
