#include "core/forms/picture_shapes.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace vivuruzoriz::forms {

PictureShapes picture_shapes(const QByteArray& gray, int width, int height, int stride, int line_length,
                             double line_height, double box_side)
{
    PictureShapes out;
    if (width <= 0 || height <= 0 || gray.size() < qsizetype(stride) * height)
        return out;
    // OpenCV only reads the bytes; the Mat does not own them.
    const cv::Mat picture(height, width, CV_8UC1, const_cast<char*>(gray.constData()), size_t(stride));
    cv::Mat scratch;
    const double level = cv::threshold(picture, scratch, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat ink;
    cv::compare(picture, cv::Scalar(level), ink, cv::CMP_LT);

    cv::Mat opened;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(std::max(1, line_length), 1));
    cv::morphologyEx(ink, opened, cv::MORPH_OPEN, kernel);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(opened, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < count; ++i) {
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (h > line_height)
            continue;
        out.lines.append(QRect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                               stats.at<int>(i, cv::CC_STAT_WIDTH), h));
    }

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(ink, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Point> corners;
    for (const auto& contour : contours) {
        cv::approxPolyDP(contour, corners, 0.03 * cv::arcLength(contour, true), true);
        if (corners.size() != 4 || !cv::isContourConvex(corners))
            continue;
        const cv::Rect r = cv::boundingRect(corners);
        if (r.width >= box_side && r.height >= box_side)
            out.boxes.append(QRect(r.x, r.y, r.width, r.height));
    }
    return out;
}

}  // namespace vivuruzoriz::forms
