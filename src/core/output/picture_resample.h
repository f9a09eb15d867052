#pragma once
// The part of the picture step that MuPDF's image rewriter leaves undone: pictures in CMYK
// and in indexed colours.
#include "core/mupdf/document.h"
#include "core/mupdf/image_rewrite.h"

#include <QByteArray>
#include <QList>

namespace vivuruzoriz::optimize {

// Baseline JPEG of 8-bit CMYK pixels (rows packed), stored as YCCK with the two colour
// difference channels at half resolution, as for RGB. Throws PdfError.
QByteArray encode_cmyk_jpeg(int width, int height, const QByteArray& cmyk, int quality);

// zlib's best compression of data, as a FlateDecode stream holds it. Throws PdfError.
QByteArray deflated(const QByteArray& data);

struct Resampled {
    int cmyk = 0;
    int indexed = 0;
};

// Runs before the rewriter, with its options, on the pictures that only the pages it
// rewrites draw. It would store a CMYK picture as four full-size JPEG channels, and it
// weighs the JPEG of a palette picture against the palette's compact original and keeps
// the original whole. So here CMYK pictures are resampled (above the threshold) and stored
// as YCCK JPEG, and palette pictures above the threshold are resampled by nearest pixel
// and keep their palette; a picture keeps its old form when that is smaller. A picture
// that can't be read stays as it is.
Resampled resample_cmyk_and_indexed(mupdf::Document& doc, const QList<int>& kept_pages,
                                    const mupdf::ImageRewrite& options);

}  // namespace vivuruzoriz::optimize
