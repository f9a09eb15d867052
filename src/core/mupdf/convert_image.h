#pragma once
// Pictures as PDF image objects.
#include "core/mupdf/document.h"

#include <QByteArray>

namespace vivuruzoriz::mupdf {

struct AddedImage {
    Obj ref;  // the image XObject
    int width = 0;  // pixels
    int height = 0;
};

// Reads a picture in any format MuPDF knows (the first frame of a multi-frame file)
// and adds it to `doc`. Throws MupdfError when the bytes are not a readable picture.
AddedImage add_image(const Document& doc, const QByteArray& data);

}  // namespace vivuruzoriz::mupdf
