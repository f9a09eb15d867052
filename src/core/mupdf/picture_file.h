#pragma once
// A picture file's first frame as RGB (or grey) PNG, for placing it on a page.
#include <QByteArray>

namespace vivuruzoriz::mupdf {

struct FilePicture {
    QByteArray png;
    int width = 0;  // pixels
    int height = 0;
    int xres = 0;  // dots per inch as the file stores them; 0 when it stores none
    int yres = 0;
};

// Pictures with more pixels than max_pixels are refused before their pixels are decoded.
// More than three colour channels (CMYK) become RGB; alpha is kept. Throws MupdfError when
// the bytes are not a readable picture or are too large.
FilePicture picture_file_png(const QByteArray& data, double max_pixels);

}  // namespace vivuruzoriz::mupdf
