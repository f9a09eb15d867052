/*
 * Typesets prose as a one-page PDF, renders it to a gray picture, and can rotate such pictures and
 * wrap them as pages for scan_pdf. The link between the two halves is picture_scan, whose color
 * function hands the pixels over one at a time. Pictures are read as 8-bit, in one channel or
 * three.
 */
#include "scan_pages.h"

#include "pdf_builder.h"

#include "core/mupdf/document.h"
#include "core/mupdf/render.h"

#include <opencv2/imgproc.hpp>

namespace vivuruzoriz::test {

namespace {

const char* const PROSE[] = {
    "The history of the town begins with a small market by the river where farmers",
    "brought their grain and cattle every week. Over the years the market grew into",
    "a busy place with houses, shops and a church, and the people who lived there",
    "built a bridge so that travellers could cross the water in every season. When",
    "the railway came the town changed again, because goods could now be carried",
    "quickly to the cities in the north and the south. Many new families arrived",
    "looking for work in the mills and the workshops along the canal, and schools",
    "were opened for their children. Today the old market square is still the heart",
};

}  // namespace

cv::Mat prose_picture(int dpi, int lines)
{
    PageSpec page;
    // The eight lines of prose repeat; the default 40 lines run from y = 740 down to 740 - 39 * 16
    // = 116.
    for (int i = 0; i < lines; ++i)
        page.items.append(TextItem{72, 740.0 - i * 16.0, 11, PROSE[i % 8]});
    const mupdf::Document doc = mupdf::Document::open_bytes(text_pdf({page}));
    const mupdf::RgbPixels px = mupdf::render_page(doc, 0, dpi / 72.0);
    // Only borrows the pixels of px, so px has to live until cvtColor has written gray, which owns
    // its memory.
    const cv::Mat rgb(px.height, px.width, CV_8UC3, const_cast<char*>(px.samples.constData()), size_t(px.stride));
    cv::Mat gray;
    cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
    return gray;
}

cv::Mat tilted(const cv::Mat& picture, double degrees)
{
    const cv::Point2f centre(float(picture.cols) / 2.0f, float(picture.rows) / 2.0f);
    cv::Mat out;
    // The result keeps the size of the input, so corners that turn past the edge are cut off.
    cv::warpAffine(picture, out, cv::getRotationMatrix2D(centre, degrees, 1.0), picture.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(255));
    return out;
}

ScanSpec picture_scan(const cv::Mat& picture)
{
    ScanSpec spec;
    spec.width = picture.cols;
    spec.height = picture.rows;
    spec.rgb = picture.channels() == 3;
    spec.text_line = false;
    // Copying a cv::Mat shares its pixels. The clone keeps the spec independent of later changes
    // to the caller's picture.
    const cv::Mat kept = picture.clone();
    spec.color = [kept](int x, int y) -> std::array<int, 3> {
        if (kept.channels() == 1) {
            const int v = kept.at<uchar>(y, x);
            return {v, v, v};
        }
        // OpenCV takes the row first and stores blue first, while the PDF picture needs red,
        // green, blue.
        const cv::Vec3b p = kept.at<cv::Vec3b>(y, x);
        return {p[2], p[1], p[0]};
    };
    return spec;
}

QByteArray pictures_pdf(const std::vector<cv::Mat>& pictures)
{
    QList<ScanSpec> specs;
    for (const cv::Mat& p : pictures)
        specs.append(picture_scan(p));
    return scan_pdf(specs);
}

}  // namespace vivuruzoriz::test
