#include "core/recognition/enhance.h"

#include "core/mupdf/content_objects.h"
#include "core/mupdf/render.h"
#include "core/pages/page_contents.h"
#include "core/recognition/enhance_internal.h"
#include "core/recognition/scan_pictures.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vivuruzoriz::enhance {

namespace {

cv::Mat gray_of(const cv::Mat& image)
{
    if (image.channels() == 1)
        return image;
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

// gray x 255 / background, stretched to the full range.
cv::Mat evened(const cv::Mat& channel, const cv::Mat& element)
{
    cv::Mat background;
    cv::morphologyEx(channel, background, cv::MORPH_CLOSE, element);
    cv::Mat flat;
    cv::divide(channel, background, flat, 255);
    cv::normalize(flat, flat, 0, 255, cv::NORM_MINMAX);
    return flat;
}

// Where a point of the displayed page (in points) lies in PDF user space, whose units are
// `unit` points each.
QPointF display_to_user(const QRectF& crop, int rotate, double unit, double x, double y)
{
    x /= unit;
    y /= unit;
    const double x0 = crop.left();
    const double y0 = crop.top();
    const double x1 = crop.right();
    const double y1 = crop.bottom();
    switch (rotate) {
    case 90: return {x0 + y, y0 + x};
    case 180: return {x1 - x, y0 + y};
    case 270: return {x1 - y, y1 - x};
    default: return {x0 + x, y1 - y};
    }
}

}  // namespace

double deskew_angle(const cv::Mat& gray)
{
    cv::Mat ink;
    cv::threshold(gray, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    std::vector<cv::Point> points;
    cv::findNonZero(ink, points);
    if (points.size() < 50)
        return 0.0;
    double angle = cv::minAreaRect(points).angle;
    if (angle > 45)
        angle -= 90;
    else if (angle < -45)
        angle += 90;
    return std::abs(angle) <= 15 ? angle : 0.0;
}

cv::Mat clean_scan(const cv::Mat& image, bool color)
{
    cv::Mat picture = image;
    cv::Mat gray = gray_of(picture);
    const double angle = deskew_angle(gray);
    if (std::abs(angle) > 0.1) {
        const cv::Point2f centre(float(picture.cols) / 2.0f, float(picture.rows) / 2.0f);
        cv::Mat turned;
        cv::warpAffine(picture, turned, cv::getRotationMatrix2D(centre, angle, 1.0), picture.size(), cv::INTER_CUBIC,
                       cv::BORDER_CONSTANT, cv::Scalar::all(255));
        picture = turned;
        gray = gray_of(picture);
    }
    const int size = std::max(15, (std::min(gray.cols, gray.rows) / 40) | 1);
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size));
    if (color && picture.channels() == 3) {
        std::vector<cv::Mat> channels;
        cv::split(picture, channels);
        for (cv::Mat& c : channels)
            c = evened(c, element);
        cv::Mat out;
        cv::merge(channels, out);
        return out;
    }
    const cv::Mat flat = evened(gray, element);
    cv::Mat blurred;
    cv::GaussianBlur(flat, blurred, cv::Size(0, 0), 1.2);
    cv::Mat out;
    cv::addWeighted(flat, 1.5, blurred, -0.5, 0, out);
    return out;
}

std::optional<std::array<cv::Point2f, 4>> find_sheet(const cv::Mat& image)
{
    cv::Mat blurred;
    cv::GaussianBlur(gray_of(image), blurred, cv::Size(5, 5), 0);
    cv::Mat edges;
    cv::Canny(blurred, edges, 50, 150);
    cv::dilate(edges, edges, cv::Mat::ones(3, 3, CV_8U));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<std::pair<double, size_t>> by_area;
    for (size_t i = 0; i < contours.size(); ++i)
        by_area.emplace_back(cv::contourArea(contours[i]), i);
    std::stable_sort(by_area.begin(), by_area.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const double picture_area = double(image.cols) * double(image.rows);
    for (size_t k = 0; k < std::min<size_t>(10, by_area.size()); ++k) {
        const std::vector<cv::Point>& contour = contours[by_area[k].second];
        std::vector<cv::Point> poly;
        cv::approxPolyDP(contour, poly, 0.02 * cv::arcLength(contour, true), true);
        if (poly.size() != 4 || cv::contourArea(poly) <= 0.2 * picture_area)
            continue;
        const auto pick = [&poly](auto key, bool smallest) {
            size_t best = 0;
            for (size_t i = 1; i < 4; ++i) {
                const double a = key(poly[i]);
                const double b = key(poly[best]);
                if (smallest ? a < b : a > b)
                    best = i;
            }
            return cv::Point2f(poly[best]);
        };
        const auto sum = [](const cv::Point& p) { return double(p.x + p.y); };
        const auto diff = [](const cv::Point& p) { return double(p.y - p.x); };
        return std::array<cv::Point2f, 4>{pick(sum, true), pick(diff, true), pick(sum, false), pick(diff, false)};
    }
    return std::nullopt;
}

cv::Mat flatten_photo(const cv::Mat& image)
{
    const std::optional<std::array<cv::Point2f, 4>> sheet = find_sheet(image);
    if (!sheet)
        return image;
    const auto& [tl, tr, br, bl] = *sheet;
    const auto dist = [](cv::Point2f a, cv::Point2f b) { return std::hypot(double(a.x - b.x), double(a.y - b.y)); };
    const int width = int(std::max(dist(bl, br), dist(tl, tr)));
    const int height = int(std::max(dist(tr, br), dist(tl, bl)));
    if (width < 2 || height < 2)
        return image;
    const cv::Point2f from[4] = {tl, tr, br, bl};
    const cv::Point2f to[4] = {{0, 0}, {float(width - 1), 0}, {float(width - 1), float(height - 1)}, {0, float(height - 1)}};
    cv::Mat out;
    cv::warpPerspective(image, out, cv::getPerspectiveTransform(from, to), cv::Size(width, height));
    return out;
}

cv::Mat _page_image(const mupdf::Document& doc, int index)
{
    const mupdf::RgbPixels px = mupdf::render_page_contents(doc, index, DPI / 72.0);
    const cv::Mat rgb(px.height, px.width, CV_8UC3, const_cast<char*>(px.samples.constData()), size_t(px.stride));
    cv::Mat out;
    cv::cvtColor(rgb, out, cv::COLOR_RGB2BGR);
    return out;
}

int enhance_pages(PdfSession& session, const QList<int>& pages, const QString& mode, bool color,
                  const Progress& progress)
{
    if (mode != QLatin1String("scan") && mode != QLatin1String("camera"))
        throw PdfError(QStringLiteral("Unknown enhancement '%1'.").arg(mode));
    mupdf::Document& doc = session.doc();
    const int total = int(pages.size());
    int done = 0;
    for (const int index : pages) {
        if (!report(progress, done, total, QStringLiteral("Enhancing page")))
            break;
        cv::Mat picture = _page_image(doc, index);
        if (mode == QLatin1String("camera"))
            picture = flatten_photo(picture);
        const cv::Mat cleaned = clean_scan(picture, color);
        mupdf::Obj image;
        try {
            image = scans::add_picture(doc, cleaned, color, 85);
        } catch (const std::exception&) {
            throw PdfError(QStringLiteral("Page %1 couldn't be enhanced.").arg(index + 1));
        }
        // The picture goes where the page shows, turned with the page so it reads upright.
        const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, index);
        const QRectF shown = doc.page_bounds(index);
        double iw = shown.width();
        double ih = shown.height();
        double dx = 0;
        double dy = 0;
        if (mode == QLatin1String("camera")) {
            const double s = std::min(shown.width() / cleaned.cols, shown.height() / cleaned.rows);
            iw = cleaned.cols * s;
            ih = cleaned.rows * s;
            dx = (shown.width() - iw) / 2;
            dy = (shown.height() - ih) / 2;
        }
        const QPointF origin = display_to_user(boxes.cropbox, boxes.rotate, boxes.user_unit, dx, dy + ih);
        const QPointF right = display_to_user(boxes.cropbox, boxes.rotate, boxes.user_unit, dx + iw, dy + ih);
        const QPointF up = display_to_user(boxes.cropbox, boxes.rotate, boxes.user_unit, dx, dy);
        const auto n = [](double v) { return QByteArray::number(v, 'f', 4); };
        const QByteArray content = "q " + n(right.x() - origin.x()) + ' ' + n(right.y() - origin.y()) + ' ' +
                                   n(up.x() - origin.x()) + ' ' + n(up.y() - origin.y()) + ' ' + n(origin.x()) + ' ' +
                                   n(origin.y()) + " cm /VAVIEnhanced Do Q";
        mupdf::Obj xobjects = doc.new_dict(1);
        xobjects.put("VAVIEnhanced", image);
        mupdf::Obj resources = doc.new_dict(1);
        resources.put("XObject", xobjects);
        doc.page_object(index).put("Resources", resources);
        replace_contents(doc, index, content);
        ++done;
    }
    if (done > 0)
        session.mark_modified();
    return done;
}

}  // namespace vivuruzoriz::enhance
