#include "core/mupdf/content_objects.h"
#include "core/mupdf/document.h"
#include "core/recognition/ocr.h"
#include "core/recognition/scan_cleanup.h"
#include "core/recognition/scan_image.h"
#include "core/recognition/scan_image_internal.h"
#include "core/recognition/scan_pictures.h"

#include "pdf_builder.h"
#include "scan_pages.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::scans;

namespace {

mupdf::Document open(const QByteArray& pdf) { return mupdf::Document::open_bytes(pdf); }

mupdf::Obj picture_of(const mupdf::Document& doc, int page)
{
    const std::optional<ScanPicture> scan = scan_picture(doc, page);
    return scan ? doc.object(scan->xref).resolve() : mupdf::Obj();
}

// Every step off, colours kept, resolution kept: only rotations may change.
CleanupOptions direction_only(int turn)
{
    CleanupOptions o;
    o.direction = QStringLiteral("manual");
    o.turn = turn;
    o.straighten = o.borders = o.clean = o.bleed_through = QStringLiteral("off");
    o.color = QStringLiteral("keep");
    o.dpi.reset();
    return o;
}

}  // namespace

TEST(ScanCleanupTest, ScannedPagesAreOnePictureOverThePage)
{
    struct Case {
        const char* what;
        QByteArray content;
        bool scanned;
    };
    const Case cases[] = {
        {"one picture over the page", "q 612 0 0 792 0 0 cm /Im1 Do Q", true},
        {"with an invisible text layer", "q 612 0 0 792 0 0 cm /Im1 Do Q BT 3 Tr /F1 12 Tf 72 72 Td (hidden) Tj ET", true},
        {"one picture drawn twice", "q 612 0 0 792 0 0 cm /Im1 Do Q q 10 0 0 10 0 0 cm /Im1 Do Q", false},
        {"a picture over 84% of the page", "q 612 0 0 665 0 0 cm /Im1 Do Q", false},
        {"a visible word on top", "q 612 0 0 792 0 0 cm /Im1 Do Q BT /F1 12 Tf 72 72 Td (word) Tj ET", false},
        {"a drawn line", "q 612 0 0 792 0 0 cm /Im1 Do Q 0 0 m 100 100 l S", false},
        {"no picture", "BT /F1 12 Tf 72 72 Td (text) Tj ET", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const mupdf::Document doc = open(test::content_pdf({{612, 792, 0, c.content}}));
        EXPECT_EQ(scan_picture(doc, 0).has_value(), c.scanned);
    }
    // Two different pictures on one page: the scan and a second one added to it.
    const cv::Mat a(100, 80, CV_8U, cv::Scalar(200));
    mupdf::Document doc = open(test::pictures_pdf({a}));
    const mupdf::Obj second = add_picture(doc, a, false);
    mupdf::Obj xobjects = doc.page_object(0).get_inheritable("Resources").resolve().get("XObject").resolve();
    xobjects.put("Im9", second);
    const QByteArray extra = "q 10 0 0 10 0 0 cm /Im9 Do Q";
    mupdf::Obj stream = doc.add_stream(extra, doc.new_dict(), false);
    mupdf::Obj contents = doc.new_array(2);
    contents.push(doc.page_object(0).get("Contents"));
    contents.push(stream);
    EXPECT_TRUE(scan_picture(doc, 0).has_value());
    doc.page_object(0).put("Contents", contents);
    EXPECT_FALSE(scan_picture(doc, 0).has_value());
}

// How many pages are cleaned at once follows what each page needs: a colour letter page at
// 300 dpi goes alone, gray ones two at a time, small ones more (as far as the processors go).
TEST(ScanCleanupTest, PagesAtOnceFollowTheMemoryEachNeeds)
{
    if (ocr::available_memory() < 1024.0 * 1024 * 1024)
        GTEST_SKIP() << "less than 1 GB of memory is free";
    const int threads = std::max(1, QThread::idealThreadCount());
    const CleanupOptions clean;
    EXPECT_EQ(pages_in_flight(clean, 2550, 3300, 3), 1);
    EXPECT_EQ(pages_in_flight(clean, 2550, 3300, 1), std::min(2, threads));
    EXPECT_EQ(pages_in_flight(clean, 1275, 1650, 1), std::min(9, threads));
    EXPECT_EQ(pages_in_flight(clean, 20000, 20000, 1), 1) << "a page too big for the allowance still goes";
}

TEST(ScanCleanupTest, ResolutionIsLoweredOnlyWellAboveTheTarget)
{
    // 612 points wide: 5100 pixels is 600 dpi, 2720 is 320 dpi.
    const cv::Mat big(6600, 5100, CV_8U, cv::Scalar(240));
    const cv::Mat near(3520, 2720, CV_8U, cv::Scalar(240));
    CleanupOptions o = direction_only(0);
    o.direction = QStringLiteral("off");
    o.color = QStringLiteral("gray");
    o.dpi = 300;
    mupdf::Document doc = open(test::pictures_pdf({big, near}));
    const CleanupReport report = cleanup_pages(doc, {0, 1}, o);
    EXPECT_EQ(report.changed, (QList<int>{0, 1}));
    EXPECT_EQ(picture_of(doc, 0).get("Width").to_int(), 2550);
    EXPECT_EQ(picture_of(doc, 1).get("Width").to_int(), 2720);

    o.dpi.reset();
    mupdf::Document kept = open(test::pictures_pdf({big}));
    cleanup_pages(kept, {0}, o);
    EXPECT_EQ(picture_of(kept, 0).get("Width").to_int(), 5100);
}

TEST(ScanCleanupTest, ManualTurnChangesOnlyRotations)
{
    const cv::Mat p(300, 240, CV_8U, cv::Scalar(230));
    mupdf::Document doc = open(test::pictures_pdf({p, p, p}));
    doc.page_object(2).put_int("Rotate", 270);
    const int xref = scan_picture(doc, 1)->xref;
    const QByteArray stream = doc.object(xref).read_raw_stream();
    const CleanupReport report = cleanup_pages(doc, {0, 1, 2}, direction_only(90));
    EXPECT_TRUE(report.changed.isEmpty());
    EXPECT_EQ(report.turned, (QMap<int, int>{{0, 90}, {1, 90}, {2, 90}}));
    EXPECT_EQ(mupdf::page_boxes(doc, 0).rotate, 90);
    EXPECT_EQ(mupdf::page_boxes(doc, 2).rotate, 0);
    EXPECT_EQ(doc.object(xref).read_raw_stream(), stream);
}

// A run without the direction step leaves every page's rotation as it found it, whoever set
// it, and straightens a page shown sideways by its rotation along the lines as shown.
TEST(ScanCleanupTest, RotationsSurviveRunsWithoutTheDirectionStep)
{
    // Stored a quarter turn counterclockwise and tilted: /Rotate 90 shows it upright.
    cv::Mat sideways;
    cv::rotate(test::tilted(test::prose_picture(100), 2.0), sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
    const cv::Mat upright = test::prose_picture(100);
    struct Case {
        const char* what;
        QString color;
        QString straighten;
    };
    const Case cases[] = {
        {"black and white", QStringLiteral("bw"), QStringLiteral("off")},
        {"straighten and clean", QStringLiteral("keep"), QStringLiteral("auto")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mupdf::Document doc = open(test::pictures_pdf({sideways, upright, upright}));
        doc.page_object(0).put_int("Rotate", 90);
        doc.page_object(1).put_int("Rotate", 180);
        doc.page_object(2).put_int("Rotate", 270);
        CleanupOptions o;
        o.direction = QStringLiteral("off");
        o.straighten = c.straighten;
        o.color = c.color;
        o.dpi.reset();
        const CleanupReport report = cleanup_pages(doc, {0, 1, 2}, o);
        EXPECT_EQ(report.changed.size(), 3);
        EXPECT_TRUE(report.turned.isEmpty());
        EXPECT_EQ(mupdf::page_boxes(doc, 0).rotate, 90);
        EXPECT_EQ(mupdf::page_boxes(doc, 1).rotate, 180);
        EXPECT_EQ(mupdf::page_boxes(doc, 2).rotate, 270);
        if (c.straighten == QLatin1String("auto")) {
            ASSERT_TRUE(report.straightened.contains(0));
            EXPECT_NEAR(std::abs(report.straightened.value(0)), 2.0, 0.15);
            cv::Mat shown;
            cv::rotate(_gray(load_picture(doc, scan_picture(doc, 0)->xref)), shown, cv::ROTATE_90_CLOCKWISE);
            EXPECT_NEAR(skew_angle(shown), 0.0, 0.2);
        }
    }
}

// A page photographed under a lamp: the light falls off towards the lower right, where the
// paper is darker than the ink of the lit part. Black and white keeps that part's text and
// paper as they come out of the evenly lit page, with or without the clean step.
TEST(ScanCleanupTest, BlackAndWhiteKeepsTextWhereThePageIsInShadow)
{
    const cv::Mat even = test::prose_picture(150);
    cv::Mat lit(even.size(), CV_8U);
    for (int y = 0; y < even.rows; ++y)
        for (int x = 0; x < even.cols; ++x) {
            const double fall = std::clamp((double(x) / even.cols + double(y) / even.rows - 0.7) / 1.1, 0.0, 1.0);
            lit.at<uchar>(y, x) = cv::saturate_cast<uchar>(even.at<uchar>(y, x) * (1.0 - 0.75 * fall));
        }
    const cv::Rect corner(even.cols / 2, even.rows / 2, even.cols / 2, even.rows / 2);
    const auto black_and_white = [](const cv::Mat& picture, bool clean) {
        mupdf::Document doc = open(test::pictures_pdf({picture}));
        CleanupOptions o;
        o.color = QStringLiteral("bw");
        o.direction = o.straighten = o.borders = o.bleed_through = QStringLiteral("off");
        o.clean = clean ? QStringLiteral("auto") : QStringLiteral("off");
        o.dpi.reset();
        cleanup_pages(doc, {0}, o);
        return _gray(load_picture(doc, scan_picture(doc, 0)->xref)) < 128;  // ink 255
    };
    for (const bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "clean step on" : "clean step off");
        const cv::Mat want = black_and_white(even, clean)(corner);
        const cv::Mat got = black_and_white(lit, clean)(corner);
        const double want_ink = cv::countNonZero(want) / double(want.total());
        const double got_ink = cv::countNonZero(got) / double(got.total());
        EXPECT_GT(want_ink, 0.02);
        EXPECT_NEAR(got_ink, want_ink, 0.5 * want_ink);
        // The same letters: most ink pixels of the evenly lit page are ink here too.
        EXPECT_GT(cv::countNonZero(want & got), 0.8 * cv::countNonZero(want));
    }
}

TEST(ScanCleanupTest, ResultsAreStoredAsTheirKind)
{
    cv::Mat gray = test::prose_picture(60);
    gray.setTo(180, gray > 200);  // gray paper with mid-tones: stays gray
    cv::Mat color(660, 510, CV_8UC3, cv::Scalar(40, 180, 220));
    struct Case {
        const char* what;
        cv::Mat picture;
        QString mode;
        QByteArray filter;
        QByteArray colorspace;
        scans::ColorClass stored;
    };
    const Case cases[] = {
        {"gray kept gray", gray, QStringLiteral("keep"), "DCTDecode", "DeviceGray", scans::ColorClass::GRAY},
        {"colour kept colour", color, QStringLiteral("keep"), "DCTDecode", "DeviceRGB", scans::ColorClass::COLOR},
        {"black and white", color, QStringLiteral("bw"), "CCITTFaxDecode", "DeviceGray", scans::ColorClass::BW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mupdf::Document doc = open(test::pictures_pdf({c.picture}));
        CleanupOptions o;
        o.direction = QStringLiteral("off");
        o.color = c.mode;
        o.dpi.reset();
        const CleanupReport report = cleanup_pages(doc, {0}, o);
        EXPECT_EQ(report.modes.value(0), c.stored);
        const mupdf::Obj image = picture_of(doc, 0);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image.get("Filter").is_name(c.filter.constData()));
        EXPECT_TRUE(image.get("ColorSpace").is_name(c.colorspace.constData()));
        EXPECT_EQ(image.get("Width").to_int(), c.picture.cols);
        EXPECT_EQ(image.get("Height").to_int(), c.picture.rows);
        if (c.stored == scans::ColorClass::BW) {
            EXPECT_EQ(image.get("BitsPerComponent").to_int(), 1);
            const mupdf::Obj parms = image.get("DecodeParms").resolve();
            EXPECT_EQ(parms.get("K").to_int(), -1);
            EXPECT_EQ(parms.get("Columns").to_int(), c.picture.cols);
            EXPECT_EQ(parms.get("Rows").to_int(), c.picture.rows);
        }
        // What was written reads back as a picture of the same size.
        const cv::Mat back = load_picture(doc, scan_picture(doc, 0)->xref);
        EXPECT_EQ(back.cols, c.picture.cols);
    }
}

TEST(ScanCleanupTest, CrookedScanIsStraightenedAndMadeBlackAndWhite)
{
    const cv::Mat page = test::tilted(test::prose_picture(150), 2.0);
    mupdf::Document doc = open(test::pictures_pdf({page}));
    CleanupOptions o;
    o.direction = QStringLiteral("off");
    const CleanupReport report = cleanup_pages(doc, {0}, o);
    EXPECT_EQ(report.changed, QList<int>{0});
    EXPECT_EQ(report.modes.value(0), scans::ColorClass::BW);
    ASSERT_TRUE(report.straightened.contains(0));
    EXPECT_NEAR(report.straightened.value(0), -2.0, 0.15);
    const cv::Mat back = load_picture(doc, scan_picture(doc, 0)->xref);
    EXPECT_NEAR(skew_angle(back), 0.0, 0.2);
}

// A sheet as a scanner gives it at 300 dpi, cleaned at the standard settings: the tilt is
// found and taken out, the lid's shadow along one side and the foot goes, lone dust in the
// margin goes, and poppler's drawing of the result still reads as the text for Tesseract.
TEST(ScanCleanupTest, RoughScanComesOutLevelCleanAndReadable)
{
    cv::Mat sheet = test::tilted(test::prose_picture(300, 44), 1.7);
    sheet.convertTo(sheet, CV_8U, 226.0 / 255.0, 4.0);
    cv::RNG rng(82);
    for (int i = 0; i < 40; ++i)
        cv::circle(sheet, {rng.uniform(300, 2200), rng.uniform(40, 110)}, 2, cv::Scalar(40), cv::FILLED);
    sheet(cv::Rect(sheet.cols - 100, 0, 100, sheet.rows)).setTo(20);
    sheet(cv::Rect(0, sheet.rows - 50, sheet.cols, 50)).setTo(20);
    mupdf::Document doc = open(test::pictures_pdf({sheet}));
    sheet.release();
    CleanupOptions o;
    const bool reads = ocr::find_tessdata().has_value();
    if (!reads)
        o.direction = QStringLiteral("off");
    const CleanupReport report = cleanup_pages(doc, {0}, o);
    EXPECT_EQ(report.changed, QList<int>{0});
    EXPECT_TRUE(report.turned.isEmpty()) << "an upright page stays upright";
    EXPECT_TRUE(report.direction_unknown.isEmpty() || !reads);
    ASSERT_TRUE(report.straightened.contains(0));
    EXPECT_NEAR(report.straightened.value(0), -1.7, 0.15);
    EXPECT_EQ(report.modes.value(0), scans::ColorClass::BW);

    const cv::Mat back = load_picture(doc, scan_picture(doc, 0)->xref);
    EXPECT_NEAR(skew_angle(back), 0.0, 0.2);
    EXPECT_EQ(cv::countNonZero(back(cv::Rect(back.cols - 100, 0, 100, back.rows)) < 128), 0) << "the side shadow";
    EXPECT_EQ(cv::countNonZero(back(cv::Rect(0, back.rows - 50, back.cols, 50)) < 128), 0) << "the foot shadow";
    EXPECT_EQ(cv::countNonZero(back(cv::Rect(250, 20, 2000, 110)) < 128), 0) << "the dust in the margin";

    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (pdftoppm.isEmpty() || tesseract.isEmpty() || !reads)
        GTEST_SKIP() << "pdftoppm, tesseract or its English data isn't installed";
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("clean.pdf")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(doc.write({.garbage = 3, .compress = true}));
    out.close();
    QProcess draw;
    draw.start(pdftoppm, {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-gray"),
                          QStringLiteral("-png"), QStringLiteral("-singlefile"), out.fileName(),
                          dir.filePath(QStringLiteral("page"))});
    ASSERT_TRUE(draw.waitForFinished(60000) && draw.exitCode() == 0);
    QProcess read;
    read.start(tesseract, {dir.filePath(QStringLiteral("page.png")), QStringLiteral("stdout")});
    ASSERT_TRUE(read.waitForFinished(120000) && read.exitCode() == 0);
    const QString text = QString::fromUtf8(read.readAllStandardOutput()).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("The history of the town begins with a small market"))) << text.toStdString();
    EXPECT_GE(text.count(QStringLiteral("market")), 10);
}

TEST(ScanCleanupTest, BlankPagesAndShowThrough)
{
    cv::Mat back(1100, 850, CV_8U, cv::Scalar(250));
    for (int y = 100; y < 1000; y += 25)
        back(cv::Rect(100, y, 600, 2)).setTo(215);
    const cv::Mat text = test::prose_picture(100);
    mupdf::Document doc = open(test::pictures_pdf({back, text}));
    EXPECT_TRUE(is_blank(doc, 0));
    EXPECT_FALSE(is_blank(doc, 1));

    QMap<int, int> known;
    CleanupOptions o;
    o.direction = QStringLiteral("off");
    const std::optional<Preview> p = preview(doc, 0, o, 540, known);
    ASSERT_TRUE(p.has_value());
    ASSERT_NE(p->step(QStringLiteral("bleed_through")), nullptr);
    EXPECT_EQ(p->step(QStringLiteral("bleed_through"))->detail,
              QStringLiteral("only show-through on this page: made white"));
    EXPECT_EQ(p->step(QStringLiteral("direction")), nullptr);
    EXPECT_LE(std::max(p->final.cols, p->final.rows), 540);

    // Without a scanned picture: blank only with no pictures at all.
    const mupdf::Document empty = open(test::content_pdf({{612, 792, 0, ""}, {612, 792, 0, "q 50 0 0 50 0 0 cm /Im1 Do Q"}}));
    EXPECT_TRUE(is_blank(empty, 0));
    EXPECT_FALSE(is_blank(empty, 1));
    EXPECT_EQ(find_blank_pages(doc, {0, 1}), QList<int>{0});
}

TEST(ScanCleanupTest, PreviewTurnsByTheManualDirection)
{
    const cv::Mat page(400, 300, CV_8U, cv::Scalar(240));
    const mupdf::Document doc = open(test::pictures_pdf({page}));
    QMap<int, int> known;
    const std::optional<Preview> p = preview(doc, 0, direction_only(90), 200, known);
    ASSERT_TRUE(p.has_value());
    EXPECT_GT(p->original.rows, p->original.cols);
    EXPECT_GT(p->final.cols, p->final.rows) << "the result is shown turned";
    EXPECT_EQ(p->step(QStringLiteral("direction"))->detail, QStringLiteral("turned 90° clockwise"));
    EXPECT_FALSE(preview(open(test::content_pdf({{612, 792, 0, ""}})), 0, direction_only(90), 200, known));
}

TEST(ScanCleanupTest, CancelStopsAfterThePageUnderWay)
{
    const cv::Mat p(300, 240, CV_8U, cv::Scalar(230));
    mupdf::Document doc = open(test::pictures_pdf(std::vector<cv::Mat>(10, p)));
    const Progress cancel_at_page_4 = [](int done, int, const QString& stage) {
        EXPECT_EQ(stage, QStringLiteral("Optimizing page"));
        return done < 3;
    };
    const CleanupReport report = cleanup_pages(doc, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, direction_only(90),
                                               cancel_at_page_4);
    EXPECT_EQ(report.turned.keys(), (QList<int>{0, 1, 2}));
}

TEST(ScanCleanupTest, BadPicturesNeverStopTheRun)
{
    const cv::Mat p(300, 240, CV_8U, cv::Scalar(230));
    mupdf::Document doc = open(test::pictures_pdf({p, p, p}));
    // A picture too large to decode, and a broken JPEG stream (MuPDF pads what it can't read).
    mupdf::Obj huge = doc.object(scan_picture(doc, 0)->xref).resolve();
    huge.put_int("Width", 100000);
    huge.put_int("Height", 100000);
    const int broken = scan_picture(doc, 1)->xref;
    doc.update_stream(doc.object(broken), "not a jpeg", true);
    doc.object(broken).resolve().put_name("Filter", "DCTDecode");
    CleanupOptions o;
    o.direction = QStringLiteral("off");
    CleanupReport report;
    EXPECT_NO_THROW(report = cleanup_pages(doc, {0, 1, 2}, o));
    EXPECT_FALSE(report.changed.contains(0));
    EXPECT_TRUE(report.left_alone.contains(0) || report.not_scanned.contains(0));
    EXPECT_TRUE(report.changed.contains(2));
    EXPECT_NO_THROW(is_blank(doc, 0));
}

// Before recognition every scan's direction is looked at as the page shows it: a rotation
// set elsewhere counts, and a page turned by its rotation alone is named too. The tilt is
// that of the lines as they will lie.
TEST(ScanCleanupTest, TheCheckBeforeRecognitionNamesPagesShownTheWrongWayUp)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "Tesseract language data isn't installed";
    cv::Mat crooked = test::tilted(test::prose_picture(300, 44), 1.7);
    crooked(cv::Rect(crooked.cols - 100, 0, 100, crooked.rows)).setTo(20);
    cv::Mat upside_down, sideways;
    cv::rotate(crooked, upside_down, cv::ROTATE_180);
    // A landscape sheet stored a quarter turn counterclockwise fills the portrait page.
    cv::rotate(crooked.rowRange(0, crooked.cols * 612 / 792), sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
    const cv::Mat blank(3300, 2550, CV_8U, cv::Scalar(235));
    mupdf::Document doc = open(test::pictures_pdf({sideways, upside_down, sideways, crooked, crooked, blank}));
    doc.page_object(2).put_int("Rotate", 90);   // shown upright
    doc.page_object(4).put_int("Rotate", 180);  // shown upside down
    QList<int> seen;
    const ScanCheck check = check_scans(doc, {0, 1, 2, 3, 4, 5}, [&seen](int done, int total, const QString& stage) {
        EXPECT_EQ(total, 6);
        EXPECT_EQ(stage, QStringLiteral("Checking page"));
        seen << done;
        return true;
    });
    EXPECT_EQ(check.turned, (QMap<int, int>{{0, 90}, {1, 180}, {4, 180}}));
    EXPECT_EQ(seen, (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_NEAR(check.tilt, 1.7, 0.2);
    EXPECT_TRUE(check.rough());

    // A level, clean page is neither rough nor turned; a page that isn't a scan is passed over.
    mupdf::Document level = open(test::pictures_pdf({test::prose_picture(150)}));
    const ScanCheck fine = check_scans(level, {0});
    EXPECT_FALSE(fine.rough());
    EXPECT_TRUE(fine.turned.isEmpty());
    EXPECT_TRUE(check_scans(open(test::content_pdf({{612, 792, 0, ""}})), {0}).turned.isEmpty());
}


namespace {

// A crooked page of prose scanned upside down: the glass around the sheet shows as a
// mid-gray edge along one side and in the corners the tilted sheet leaves uncovered.
cv::Mat upside_down_with_scanner_edge(int dpi)
{
    cv::Mat page;
    cv::rotate(test::prose_picture(dpi, 44), page, cv::ROTATE_180);
    const cv::Point2f centre(float(page.cols) / 2.0f, float(page.rows) / 2.0f);
    cv::Mat scan;
    cv::warpAffine(page, scan, cv::getRotationMatrix2D(centre, 1.5, 1.0), page.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(110));
    scan(cv::Rect(scan.cols - dpi / 4, 0, dpi / 4, scan.rows)).setTo(110);
    return scan;
}

}  // namespace

// A scanner's mid-gray edge is no text: the page is still told upside down before
// recognition, and Straighten & Clean leaves white paper into every corner.
TEST(ScanCleanupTest, AScannerEdgeNeitherTurnsThePageSidewaysNorStaysInTheCorners)
{
    const cv::Mat scan = upside_down_with_scanner_edge(300);
    mupdf::Document doc = open(test::pictures_pdf({test::tilted(test::prose_picture(300, 44), 1.5), scan}));
    if (ocr::find_tessdata()) {
        const ScanCheck check = check_scans(doc, {0, 1});
        EXPECT_EQ(check.turned, (QMap<int, int>{{1, 180}}));
        EXPECT_EQ(page_direction(scan, 300), 180);
    }
    // Straighten & Clean's options: colours kept, direction off, resolution kept.
    CleanupOptions o;
    o.color = QStringLiteral("keep");
    o.direction = QStringLiteral("off");
    o.dpi.reset();
    const CleanupReport report = cleanup_pages(doc, {1}, o);
    ASSERT_EQ(report.changed, QList<int>{1});
    EXPECT_NEAR(report.straightened.value(1), -1.5, 0.2);
    const cv::Mat cleaned = load_picture(doc, scan_picture(doc, 1)->xref);
    const int side = 60;
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(cleaned.cols - side, 0), cv::Point(0, cleaned.rows - side),
                                   cv::Point(cleaned.cols - side, cleaned.rows - side)})
        EXPECT_GE(cv::mean(cleaned(cv::Rect(corner.x, corner.y, side, side)))[0], 250.0)
            << "corner at " << corner.x << "," << corner.y;
    EXPECT_GE(cv::mean(cleaned(cv::Rect(cleaned.cols - 75, 0, 75, cleaned.rows)))[0], 250.0) << "the edge is paper";
}

// A form's thin rules and check boxes, scanned a little askew with paper grain and specks, come
// out of Straighten & Clean whole: no rule turns into dashes, no box loses a side, while the
// specks go.
TEST(ScanCleanupTest, StraightenAndCleanKeepsThinRulesAndBoxesWhole)
{
    constexpr double dpi = 300;
    cv::Mat page(3300, 2550, CV_8UC1, cv::Scalar(255));
    const int left = 400;
    const int right = 2000;
    // Hairlines of 0.4 pt as a renderer draws them at 300 dpi (a dark row and a grey one), and
    // of 0.6 pt, and a 10 pt check box drawn with 0.4 pt sides.
    cv::rectangle(page, cv::Rect(left, 1000, right - left, 1), cv::Scalar(20), cv::FILLED);
    cv::rectangle(page, cv::Rect(left, 1001, right - left, 1), cv::Scalar(150), cv::FILLED);
    cv::rectangle(page, cv::Rect(left, 1400, right - left, 2), cv::Scalar(20), cv::FILLED);
    cv::rectangle(page, cv::Rect(left, 1400, right - left, 3), cv::Scalar(90), 1);
    cv::rectangle(page, cv::Rect(left, 1800, 42, 42), cv::Scalar(40), 2);
    cv::Mat scan = test::tilted(page, 1.6);
    cv::RNG random(7);
    cv::Mat grain(scan.size(), CV_16SC1);
    random.fill(grain, cv::RNG::NORMAL, 0, 8);
    cv::Mat noisy;
    scan.convertTo(noisy, CV_16SC1);
    noisy += grain;
    noisy.convertTo(scan, CV_8UC1);
    for (int i = 0; i < 400; ++i)
        cv::circle(scan, {random.uniform(100, 2450), random.uniform(2300, 3100)}, 1, cv::Scalar(40), cv::FILLED);
    const cv::Rect specks(0, 2400, 2550, 600);
    const int speck_ink = cv::countNonZero(scan(specks) < 128);

    CleanupOptions o;  // what Straighten & Clean runs
    o.color = QStringLiteral("keep");
    o.direction = QStringLiteral("off");
    o.dpi.reset();
    const auto [out, mode, degrees] = run_steps(scan, o, dpi);
    ASSERT_EQ(mode, ColorClass::GRAY);
    EXPECT_NEAR(degrees, -1.6, 0.1);
    // The longest stretch along a straightened rule where no pixel across it is dark.
    const auto longest_gap = [&](int x0, int x1, int y, bool vertical) {
        int gap = 0;
        int longest = 0;
        for (int t = x0; t < x1; ++t) {
            bool dark = false;
            for (int d = -6; d <= 6 && !dark; ++d) {
                const int x = vertical ? y + d : t;
                const int row = vertical ? t : y + d;
                dark = out.at<uchar>(row, x) < 128;
            }
            gap = dark ? 0 : gap + 1;
            longest = std::max(longest, gap);
        }
        return longest;
    };
    const auto row_of = [&](int y_near, int x) {
        int best = y_near;
        for (int y = y_near - 40; y <= y_near + 40; ++y)
            if (out.at<uchar>(y, x) < out.at<uchar>(best, x))
                best = y;
        return best;
    };
    for (const int y : {1000, 1400}) {
        const int mid = (left + right) / 2;
        const int at = row_of(y, mid);
        EXPECT_LE(longest_gap(mid - 600, mid + 600, at, false), 2) << "the rule at " << y << " is broken";
    }
    const int top = row_of(1801, left + 21);
    const int bottom = row_of(1841, left + 21);
    EXPECT_LE(longest_gap(left + 10, left + 32, top, false), 1) << "the box's top is broken";
    EXPECT_LE(longest_gap(left + 10, left + 32, bottom, false), 1) << "the box's bottom is broken";
    int side = left;
    for (int x = left - 20; x <= left + 20; ++x)
        if (out.at<uchar>((top + bottom) / 2, x) < out.at<uchar>((top + bottom) / 2, side))
            side = x;
    EXPECT_LE(longest_gap(top + 6, bottom - 6, side, true), 1) << "the box's side is broken";
    EXPECT_LT(cv::countNonZero(out(specks) < 128), speck_ink / 10) << "specks must still go";
}
