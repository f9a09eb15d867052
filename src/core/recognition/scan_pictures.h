#pragma once
// Moving scan pictures between PDF picture objects and OpenCV arrays (gray, or blue,
// green, red), and writing arrays back as new picture objects.
#include "core/mupdf/document.h"

#include <QByteArray>

#include <opencv2/core.hpp>

namespace vivuruzoriz::scans {

// Pixel count above which a picture is not decoded at all: its arrays would not fit in
// memory next to the work on them.
inline constexpr double MAX_PICTURE_PIXELS = 150'000'000.0;

// The picture object decoded: transparency dropped, other colour spaces turned into RGB;
// one channel gives a gray array, three a BGR one. Throws PdfError when it can't be decoded.
cv::Mat load_picture(const mupdf::Document& doc, int xref);
// Rows of the array packed as gray or RGB bytes.
QByteArray packed_pixels(const cv::Mat& picture);
// A new image XObject holding the array: deflated, or JPEG at the given quality.
mupdf::Obj add_picture(mupdf::Document& doc, const cv::Mat& picture, bool jpeg, int quality = 85);

}  // namespace vivuruzoriz::scans
