#pragma once
// Scan-like page pictures for the clean-up tests and benchmarks: English prose rendered by
// MuPDF, turned or tilted as a scanner would, and PDFs whose pages are only those pictures.
#include "scan_builder.h"

#include <QByteArray>

#include <opencv2/core.hpp>

#include <vector>

namespace vivuruzoriz::test {

// A letter-size page of English prose at dpi, gray, black text on white.
cv::Mat prose_picture(int dpi, int lines = 40);
// Turned about its centre by degrees (counterclockwise positive), white brought in.
cv::Mat tilted(const cv::Mat& picture, double degrees);
// The spec of a page that is only this picture (gray or BGR) drawn over 612 x 792.
ScanSpec picture_scan(const cv::Mat& picture);
QByteArray pictures_pdf(const std::vector<cv::Mat>& pictures);

}  // namespace vivuruzoriz::test
