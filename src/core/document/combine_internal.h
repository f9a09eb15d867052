#pragma once
// What combine.cpp shares with the batch runner, also reached by its tests.
#include "core/mupdf/document.h"

#include <QString>

namespace vivuruzoriz {

// The pages of a picture file (every frame of a multi-frame TIFF) as a new PDF; paper is
// "image" or a key of PAPER. Throws PdfError.
mupdf::Document _image_pages(const QString& path, const QString& paper);

}  // namespace vivuruzoriz
