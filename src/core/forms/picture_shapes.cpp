#include "core/forms/picture_shapes.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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
    // The threshold reaches the faint grey of hairline boxes: the paper (the most common grey)
    // less a margin clear of its noise, when Otsu's level between text and paper would lose them.
    cv::Mat scratch;
    const double otsu = cv::threshold(picture, scratch, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    double level = otsu;
    int histogram[256] = {};
    for (int y = 0; y < picture.rows; ++y) {
        const unsigned char* row = picture.ptr<unsigned char>(y);
        for (int x = 0; x < picture.cols; ++x)
            ++histogram[row[x]];
    }
    // The paper's grey and how far its noise spreads: the median, and the lower quartile, which
    // lies about two thirds of the noise's deviation below it.
    const auto percentile = [&](double share) {
        const double wanted = share * picture.rows * picture.cols;
        double seen = 0;
        for (int v = 0; v < 256; ++v)
            if ((seen += histogram[v]) >= wanted)
                return v;
        return 255;
    };
    const int paper = percentile(0.5);
    const double spread = paper - percentile(0.25);
    level = std::max(level, paper - std::max(20.0, 4.5 * spread));
    cv::Mat ink;
    cv::compare(picture, cv::Scalar(level), ink, cv::CMP_LT);

    // A page scanned a little askew turns its lines by a degree or two: thickened upwards and
    // downwards they still hold a long run of ink in one row.
    cv::Mat thick;
    cv::dilate(ink, thick, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 3)));
    cv::Mat opened;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(std::max(1, line_length), 1));
    cv::morphologyEx(thick, opened, cv::MORPH_OPEN, kernel);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(opened, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < count; ++i) {
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (h > line_height + 2 + 0.035 * stats.at<int>(i, cv::CC_STAT_WIDTH))
            continue;
        out.lines.append(QRect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                               stats.at<int>(i, cv::CC_STAT_WIDTH), h));
    }

    // Writing is dark ink, also where a faint line is found by the paper's margin: a light
    // shading is no answer. The lines, thickened by the askew slack, are taken out of it.
    cv::Mat dark;
    cv::compare(picture, cv::Scalar(std::min(otsu, 160.0)), dark, cv::CMP_LT);
    cv::Mat rules;
    cv::dilate(opened, rules, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 5)));
    cv::Mat writing = dark & ~rules;
    out.writing = QByteArray(qsizetype(width) * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        std::copy_n(writing.ptr<char>(y), width, out.writing.data() + qsizetype(y) * width);

    // A faint outline breaks up in the noise; closing gaps of a pixel or two keeps it whole.
    cv::Mat closed;
    cv::morphologyEx(ink, closed, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    const auto find_boxes = [&](const cv::Mat& mask) {
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Point> corners;
        for (const auto& contour : contours) {
            cv::approxPolyDP(contour, corners, 0.03 * cv::arcLength(contour, true), true);
            if (corners.size() != 4 || !cv::isContourConvex(corners))
                continue;
            const cv::Rect r = cv::boundingRect(corners);
            if (r.width >= box_side && r.height >= box_side)
                out.boxes.append(QRect(r.x, r.y, r.width, r.height));
        }
    };
    find_boxes(closed);
    // A tick or cross drawn over a box's side joins the box's outline to other ink: its sides
    // alone, the straight runs at least a smallest box's side long, still make the box.
    const int side = std::max(3, int(box_side));
    cv::Mat across;
    cv::Mat upright;
    cv::morphologyEx(closed, across, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, 1)));
    cv::morphologyEx(closed, upright, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, side)));
    const cv::Mat runs = across | upright;
    find_boxes(runs);
    // Where a tick's strokes stay joined to a check box's outline, the box is where the
    // piece's longest runs across (its top and bottom) and upright (its sides) meet at four
    // corners.
    cv::Mat pieces, piece_stats, centres;
    const int piece_count = cv::connectedComponentsWithStats(runs, pieces, piece_stats, centres, 8, CV_32S);
    for (int i = 1; i < piece_count; ++i) {
        const cv::Rect r(piece_stats.at<int>(i, cv::CC_STAT_LEFT), piece_stats.at<int>(i, cv::CC_STAT_TOP),
                         piece_stats.at<int>(i, cv::CC_STAT_WIDTH), piece_stats.at<int>(i, cv::CC_STAT_HEIGHT));
        if (r.width < box_side || r.height < box_side || r.width > 8 * box_side || r.height > 8 * box_side)
            continue;
        struct Run {
            int at = -1, from = 0, to = 0;
        };
        // The longest run of the piece on each row (across) or column, in `mask`.
        const auto longest = [&](const cv::Mat& mask, bool rows) {
            std::vector<Run> best(size_t(rows ? r.height : r.width));
            for (int k = 0; k < int(best.size()); ++k) {
                int start = -1;
                const int length = rows ? r.width : r.height;
                for (int t = 0; t <= length; ++t) {
                    const int x = rows ? r.x + t : r.x + k;
                    const int y = rows ? r.y + k : r.y + t;
                    const bool on = t < length && pieces.at<int>(y, x) == i && mask.at<uchar>(y, x);
                    if (on && start < 0)
                        start = t;
                    if (!on && start >= 0) {
                        if (t - start > best[size_t(k)].to - best[size_t(k)].from)
                            best[size_t(k)] = {k, start, t};
                        start = -1;
                    }
                }
            }
            return best;
        };
        const auto ends = [](const std::vector<Run>& runs_of) {
            int top = 0;
            for (const Run& run : runs_of)
                top = std::max(top, run.to - run.from);
            const Run* first = nullptr;
            const Run* last = nullptr;
            for (const Run& run : runs_of)
                if (run.at >= 0 && run.to - run.from >= 0.8 * top) {
                    first = first ? first : &run;
                    last = &run;
                }
            return std::make_pair(first, last);
        };
        const std::vector<Run> rows = longest(across, true);
        const std::vector<Run> columns = longest(upright, false);
        const auto [top, bottom] = ends(rows);
        const auto [left, right] = ends(columns);
        if (!top || !left || bottom->at - top->at < box_side || right->at - left->at < box_side)
            continue;
        // Each side runs the whole length between the other two; a stroke joined on may
        // lengthen it.
        const auto spans = [](const Run* side, const Run* from, const Run* to) {
            return side->from <= from->at + 3 && side->to >= to->at + 1 - 3;
        };
        const int w = right->at - left->at + 1;
        const int h = bottom->at - top->at + 1;
        // Only a check box is looked for this way: a square at most three smallest sides wide.
        const bool square = w <= 3 * box_side && h <= 3 * box_side && std::abs(w - h) <= std::max(3, std::max(w, h) / 5);
        if (square && spans(top, left, right) && spans(bottom, left, right) && spans(left, top, bottom) &&
            spans(right, top, bottom))
            out.boxes.append(QRect(r.x + left->at, r.y + top->at, w, h));
    }
    return out;
}

}  // namespace vivuruzoriz::forms
