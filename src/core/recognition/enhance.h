#pragma once
// Enhance: pages rendered, straightened, evened out to white paper and sharpened (after a
// camera photo is flattened to its sheet of paper), each page's whole content replaced by
// the cleaned picture. Works on the open session; annotations stay.
#include "core/base/progress.h"
#include "core/document/session.h"

#include <QList>
#include <QString>

#include <opencv2/core.hpp>

#include <array>
#include <optional>

namespace vivuruzoriz::enhance {

inline constexpr int DPI = 200;

// Number of pages enhanced; a cancel keeps the pages finished before it.
int enhance_pages(PdfSession& session, const QList<int>& pages, const QString& mode = QStringLiteral("scan"),
                  bool color = false, const Progress& progress = {});

cv::Mat clean_scan(const cv::Mat& image, bool color = false);
double deskew_angle(const cv::Mat& gray);
// The sheet's corners (top-left, top-right, bottom-right, bottom-left) in pixels.
std::optional<std::array<cv::Point2f, 4>> find_sheet(const cv::Mat& image);
cv::Mat flatten_photo(const cv::Mat& image);

}  // namespace vivuruzoriz::enhance
