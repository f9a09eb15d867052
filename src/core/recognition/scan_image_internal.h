#pragma once
// Steps scan_image.cpp shares with the scan clean-up, also reached by its tests.
#include <QString>

#include <opencv2/core.hpp>

#include <optional>

namespace vivuruzoriz::scans {

cv::Mat _gray(const cv::Mat& picture);
// The picture turned by a quarter turn or more (multiples of 90 degrees, clockwise).
cv::Mat turned_clockwise(const cv::Mat& picture, int degrees);
// remove_specks_from done on the caller's own picture, without a copy.
void _remove_specks_within(cv::Mat& picture, double mm, double dpi);

// page_direction of a picture whose dark borders are already gone.
std::optional<int> _page_direction_bordered(const cv::Mat& picture, double dpi, const QString& language);

// Runs of three or more ASCII letters that are English words.
int _real_words(const QString& text);
// The text recognized in a gray picture taken at 150 dpi.
QString _ocr_text(const cv::Mat& gray, const QString& language, const QString& tessdata);

}  // namespace vivuruzoriz::scans
