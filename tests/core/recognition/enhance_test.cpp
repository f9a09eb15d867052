/*
 * Tests page enhancement at two levels. The picture helpers get synthetic OpenCV images whose
 * tilt, shading or sheet corners are known in advance. enhance_pages gets small generated PDFs,
 * which are written to a temporary folder and opened as a session, then enhanced and inspected
 * through mupdf for text, pictures and rotation. One case saves the result and has poppler draw it
 * before and after, so the outcome isn't judged by the library that made it.
 */
#include "core/document/session.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/redact_images.h"
#include "core/mupdf/text_spans.h"
#include "core/recognition/enhance.h"
#include "core/recognition/enhance_internal.h"
#include "core/recognition/ocr.h"

#include "pdf_builder.h"
#include "ppm.h"
#include "scan_pages.h"

#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::enhance;

namespace {

// Writes under a fixed name, so two calls with one folder would use the same path. Callers declare
// the folder before the session, which is therefore destroyed before the folder is removed.
std::unique_ptr<PdfSession> session_of(const QTemporaryDir& dir, const QByteArray& pdf)
{
    return PdfSession::open(test::write_file(dir, QStringLiteral("in.pdf"), pdf));
}

// Baselines run from y 740 down to 740 - 19 * 16 = 436, so the ink lies towards the top and a
// picture put in upside down would shift the first ink row.
QByteArray prose_pages(int count, int rotate = 0)
{
    QList<test::PageSpec> pages;
    for (int i = 0; i < count; ++i) {
        test::PageSpec p;
        p.rotate = rotate;
        for (int line = 0; line < 20; ++line)
            p.items.append({72, 740.0 - line * 16, 11, "The market by the river grew into a busy town."});
        pages.append(p);
    }
    return test::text_pdf(pages);
}

// Rows of the rendered page that hold dark pixels, as a share from the top.
double first_ink_row(const cv::Mat& bgr)
{
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    // One pixel darker than 128 is enough for a row to count. Row 60 of 600 gives 0.1.
    for (int r = 0; r < gray.rows; ++r)
        if (cv::countNonZero(gray.row(r) < 128) > 0)
            return double(r) / gray.rows;
    // No ink gives 1.0, which a real row can't reach: the last one gives (rows - 1) / rows.
    return 1.0;
}

}  // namespace

TEST(EnhanceTest, DeskewAngleFindsSmallTiltsOnly)
{
    const cv::Mat page = test::prose_picture(100);
    EXPECT_NEAR(std::abs(deskew_angle(test::tilted(page, 2.0))), 2.0, 0.5);
    // A tilt this large must give exactly 0, not an angle clamped to some limit.
    EXPECT_EQ(deskew_angle(test::tilted(page, 30.0)), 0.0);
    cv::Mat few(500, 500, CV_8U, cv::Scalar(255));
    // A 5 x 5 speck leaves 25 dark pixels, too few to tell a direction from.
    few(cv::Rect(10, 10, 5, 5)).setTo(0);
    EXPECT_EQ(deskew_angle(few), 0.0);
}

TEST(EnhanceTest, CleanScanEvensOutThePaper)
{
    cv::Mat page(600, 480, CV_8UC3);
    // The paper darkens towards the left: its gray value is about 133 at column 10 and 187 at
    // column 470. Both must come out at 240 or more, so cleaning has to brighten the paper as well
    // as level it.
    for (int x = 0; x < page.cols; ++x)
        page.col(x).setTo(cv::Scalar(150, 190, 200) * (0.7 + 0.3 * x / page.cols));
    page(cv::Rect(100, 300, 280, 5)).setTo(cv::Scalar(20, 20, 20));
    const cv::Mat gray = clean_scan(page);
    ASSERT_EQ(gray.channels(), 1);
    EXPECT_GE(gray.at<uchar>(100, 10), 240);
    EXPECT_GE(gray.at<uchar>(100, 470), 240);
    // Row 302 is the middle of the bar in rows 300 to 304: brightening the paper mustn't wash out
    // the ink.
    EXPECT_LT(gray.at<uchar>(302, 200), 40);
    EXPECT_EQ(clean_scan(page, true).channels(), 3);
}

TEST(EnhanceTest, SheetIsFoundAndFlattened)
{
    cv::Mat photo(800, 1000, CV_8UC3, cv::Scalar(40, 40, 40));
    // Corners run clockwise from the top left. The checks below rely on find_sheet using that
    // order, with 0 the top left and 2 the bottom right.
    const std::vector<cv::Point> sheet{{300, 100}, {750, 150}, {700, 700}, {250, 650}};
    cv::fillConvexPoly(photo, sheet, cv::Scalar(240, 240, 240));
    const auto corners = find_sheet(photo);
    ASSERT_TRUE(corners.has_value());
    EXPECT_NEAR((*corners)[0].x, 300, 6);
    EXPECT_NEAR((*corners)[0].y, 100, 6);
    EXPECT_NEAR((*corners)[2].x, 700, 6);
    const cv::Mat flat = flatten_photo(photo);
    // The flattened size follows the sheet's side lengths: sqrt(450² + 50²) is about 452 and
    // sqrt(50² + 550²) about 552.
    EXPECT_NEAR(flat.cols, 452, 10);
    EXPECT_NEAR(flat.rows, 552, 10);

    const cv::Mat plain(400, 300, CV_8UC3, cv::Scalar(200, 200, 200));
    EXPECT_FALSE(find_sheet(plain).has_value());
    // Equal data pointers show that a picture without a sheet comes back with its own pixels,
    // neither warped nor copied.
    EXPECT_EQ(flatten_photo(plain).data, plain.data);
}

TEST(EnhanceTest, PagesBecomeTheirCleanedPictureAndKeepRotation)
{
    QTemporaryDir dir;
    auto session = session_of(dir, prose_pages(2, 90));
    const cv::Mat before = _page_image(session->doc(), 0);
    // Gives the second page a recognized layer first, so the later page_has_ocr check shows that
    // enhancing removes it with the old content.
    ocr::insert_ocr_text(*session, 1, {{QRectF(72, 72, 100, 20), QStringLiteral("hidden")}});
    ASSERT_EQ(enhance_pages(*session, {0, 1}), 2);
    EXPECT_TRUE(session->is_modified());
    mupdf::Document& doc = session->doc();
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(mupdf::page_boxes(doc, page).rotate, 90);
        EXPECT_TRUE(mupdf::extract_spans(doc, page).isEmpty()) << "the text goes with the old content";
        const QList<mupdf::ImagePlacement> pictures = mupdf::image_placements(doc, page);
        ASSERT_EQ(pictures.size(), 1);
        const mupdf::Obj image = doc.object(pictures[0].xref).resolve();
        EXPECT_TRUE(image.get("ColorSpace").is_name("DeviceGray"));
        EXPECT_TRUE(image.get("Filter").is_name("FlateDecode"));
    }
    EXPECT_FALSE(ocr::page_has_ocr(doc, 1));
    // Upright as displayed: the text still starts near the top of the shown page.
    const cv::Mat after = _page_image(doc, 0);
    // Equal sizes show that the quarter turn wasn't applied twice or lost, which would swap width
    // and height.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NEAR(first_ink_row(after), first_ink_row(before), 0.02);
}

// A page whose /UserUnit makes each unit of its space several points becomes its cleaned
// picture covering just the page: poppler draws the saved page with its text where it was.
TEST(EnhanceTest, APageWithItsOwnUnitIsCoveredByItsPictureAlone)
{
    if (!test::tool_available(QStringLiteral("pdftoppm")))
        GTEST_SKIP() << "pdftoppm (poppler) is needed to draw the pages independently";
    QTemporaryDir dir;
    // Ink rows as shares of the page's height, top and bottom, as poppler draws page 1.
    const auto ink_rows = [&](const QString& pdf) {
        // Without an output name pdftoppm writes the picture to standard output, where run_tool
        // collects it.
        QByteArray ppm;
        EXPECT_EQ(test::run_tool(QStringLiteral("pdftoppm"), {"-r", "36", "-singlefile", pdf}, &ppm), 0);
        const mupdf::RgbPixels px = test::read_ppm(ppm);
        int first = -1, last = -1;
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x)
                if (uchar(px.samples[qsizetype(y) * px.stride + x * 3]) < 128) {
                    // The break leaves just the inner loop, so first keeps the topmost inky row
                    // while last moves on to the lowest.
                    if (first < 0)
                        first = y;
                    last = y;
                    break;
                }
        return std::pair(double(first) / px.height, double(last) / px.height);
    };
    QByteArray content = "BT /F1 11 Tf\n";
    for (int line = 0; line < 20; ++line)
        content += "1 0 0 1 72 " + QByteArray::number(740 - line * 16) + " Tm (The market by the river grew into a busy town.) Tj\n";
    content += "ET";
    for (const double unit : {2.0, 1.5}) {
        SCOPED_TRACE(unit);
        const QByteArray pdf = test::pdf_from_objects(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /UserUnit " + QByteArray::number(unit) +
                 " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
             test::raw_stream_object({}, content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
        const QString source = test::write_file(dir, QStringLiteral("unit.pdf"), pdf);
        const auto before = ink_rows(source);
        // The session is local to the loop body, so it is closed before the next round writes
        // unit.pdf again.
        auto session = PdfSession::open(source);
        ASSERT_EQ(enhance_pages(*session, {0}), 1);
        const QString out = dir.filePath(QStringLiteral("enhanced.pdf"));
        session->save_as(out, false);
        const auto after = ink_rows(out);
        EXPECT_NEAR(after.first, before.first, 0.02);
        EXPECT_NEAR(after.second, before.second, 0.02);
    }
}

TEST(EnhanceTest, ColorKeepsJpegAndCameraPhotosFitThePage)
{
    QTemporaryDir dir;
    auto session = session_of(dir, prose_pages(1));
    ASSERT_EQ(enhance_pages(*session, {0}, QStringLiteral("camera"), true), 1);
    const QList<mupdf::ImagePlacement> pictures = mupdf::image_placements(session->doc(), 0);
    ASSERT_EQ(pictures.size(), 1);
    const mupdf::Obj image = session->doc().object(pictures[0].xref).resolve();
    // With color asked for, the picture is stored as RGB JPEG, where the gray default above is
    // stored losslessly with Flate.
    EXPECT_TRUE(image.get("Filter").is_name("DCTDecode"));
    EXPECT_TRUE(image.get("ColorSpace").is_name("DeviceRGB"));

    EXPECT_THROW(enhance_pages(*session, {0}, QStringLiteral("photo")), PdfError);
    // EXPECT_THROW checks the type alone, so the call is repeated to read the message.
    try {
        enhance_pages(*session, {0}, QStringLiteral("photo"));
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unknown enhancement 'photo'."));
    }
}

TEST(EnhanceTest, CancelKeepsThePagesFinished)
{
    QTemporaryDir dir;
    auto session = session_of(dir, prose_pages(5));
    const Progress cancel_after_two = [](int done, int total, const QString& stage) {
        EXPECT_EQ(total, 5);
        EXPECT_EQ(stage, QStringLiteral("Enhancing page"));
        // The no comes once two pages are done. Pages 0 and 1 stay enhanced and have lost their
        // text, while page 2 still has its own.
        return done < 2;
    };
    EXPECT_EQ(enhance_pages(*session, {0, 1, 2, 3, 4}, QStringLiteral("scan"), false, cancel_after_two), 2);
    EXPECT_TRUE(mupdf::extract_spans(session->doc(), 1).isEmpty());
    EXPECT_FALSE(mupdf::extract_spans(session->doc(), 2).isEmpty());
}
