#pragma once
// scan_cleanup.cpp's writing of a result into a picture object, not for other features.
#include "core/mupdf/document.h"
#include "core/recognition/scan_encoding.h"

#include <opencv2/core.hpp>

namespace vivuruzoriz::scans {

// The clean-up's writing of a result into picture object xref.
void _store(mupdf::Document& doc, int xref, const cv::Mat& result, ColorClass mode);

}  // namespace vivuruzoriz::scans
