#pragma once
// How enhance.cpp renders a page, also reached by its tests.
#include "core/mupdf/document.h"

#include <opencv2/core.hpp>

namespace vivuruzoriz::enhance {

// The page as displayed, its content only, at DPI, in blue, green, red order.
cv::Mat _page_image(const mupdf::Document& doc, int index);

}  // namespace vivuruzoriz::enhance
