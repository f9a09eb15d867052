#pragma once
// What a picture file holds, read from its header without decoding the pixels.
#include <QString>

namespace vivuruzoriz::mupdf {

// Width times height of the file's first picture. Throws MupdfError when it can't be read.
double picture_pixels(const QString& path);

}  // namespace vivuruzoriz::mupdf
