#pragma once
// Picture work for making files smaller: MuPDF's image rewriter, a picture object's pixels
// as gray or RGB, and gray JPEG encoding.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace vivuruzoriz::mupdf {

struct ImageRewrite {
    int jpeg_quality = 75;
    int threshold_dpi = 195;  // pictures above this resolution are resampled
    int target_dpi = 150;
};
// Resamples (bicubic) and recompresses colour and gray pictures as JPEG; 1-bit pictures
// keep MuPDF's defaults. Throws MupdfError.
void rewrite_images(const Document& doc, const ImageRewrite& options);

// An inline picture (BI ... ID ... EI) of a content stream, found as MuPDF's interpreter
// finds it. Offsets are into the decoded stream.
struct InlinePicture {
    qsizetype start = 0;  // where the white space before BI begins
    qsizetype end = 0;    // just past EI
    qsizetype data_start = 0;
    qsizetype data_end = 0;  // up to the white space before EI
    Obj dict;                // as written, keys abbreviated or not
    QByteArray digest;       // MD5 of the decoded pixels, when asked for
};
// Every inline picture of `content` (a decoded content stream) drawn with `resources`, in
// order. Throws MupdfError when one of them can't be read.
QList<InlinePicture> inline_pictures(const Document& doc, const QByteArray& content, const Obj& resources,
                                     bool digests = true);
// MD5 of a picture object's decoded pixels, comparable with InlinePicture::digest. Throws
// MupdfError.
QByteArray picture_digest(const Document& doc, const Obj& image);

// A picture's pixels without alpha: one channel (gray) or three (RGB), rows packed.
struct PicturePixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    QByteArray pixels;
};
// None when the picture cannot be decoded.
std::optional<PicturePixels> picture_pixels(const Document& doc, int xref);

// A picture object's pixels in its own colour space without alpha (CMYK stays four
// channels), scaled with the rewriter's bicubic filter to width x height. None when it
// cannot be decoded or has alpha.
std::optional<PicturePixels> scaled_picture_pixels(const Document& doc, int xref, int width, int height);

// The pixels of a picture file (JPEG, JPEG 2000, ...) without a document: what the
// stream of a DCTDecode or JPXDecode picture holds. Safe on any thread.
std::optional<PicturePixels> picture_file_pixels(const QByteArray& data);

// Baseline JPEG of 8-bit gray pixels (rows packed). Throws MupdfError.
QByteArray encode_gray_jpeg(int width, int height, const QByteArray& pixels, int quality);
// Baseline JPEG of 8-bit RGB pixels (rows packed). Throws MupdfError.
QByteArray encode_rgb_jpeg(int width, int height, const QByteArray& pixels, int quality);

}  // namespace vivuruzoriz::mupdf
