#include "core/recognition/ocr.h"
#include "core/recognition/scan_image.h"
#include "core/recognition/scan_image_internal.h"

#include "scan_pages.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::scans;

namespace {

cv::Mat white(int w, int h) { return cv::Mat(h, w, CV_8U, cv::Scalar(255)); }

int ink_count(const cv::Mat& ink) { return cv::countNonZero(ink); }

}  // namespace

TEST(ScanImageTest, TiltIsMeasuredAndTakenOut)
{
    const cv::Mat page = test::prose_picture(100);
    // The picture turned 3° counterclockwise needs 3° clockwise to lie level.
    const cv::Mat crooked = test::tilted(page, 3.0);
    EXPECT_NEAR(skew_angle(crooked), -3.0, 0.15);
    const auto [level, turned] = straighten(crooked);
    EXPECT_NEAR(turned, -3.0, 0.15);
    EXPECT_NEAR(skew_angle(level), 0.0, 0.15);
    // A scan already in black and white (levels 0 and 255 only) is measured the same way.
    const cv::Mat bilevel = crooked > 128;
    EXPECT_NEAR(skew_angle(bilevel), -3.0, 0.15);

    // Tilts under 0.15° are left alone, and a blank picture has none.
    const cv::Mat slight = test::tilted(page, 0.1);
    const auto [same, none] = straighten(slight, 0.1);
    EXPECT_EQ(none, 0.0);
    EXPECT_EQ(same.data, slight.data);
    EXPECT_EQ(skew_angle(white(800, 1000)), 0.0);
}

TEST(ScanImageTest, DarkBordersGoAndEdgeLogosStay)
{
    struct Case {
        const char* what;
        std::vector<cv::Rect> bands;
    };
    // Lid shadows that meet in a corner make one dark shape, wider and taller than a band.
    const Case cases[] = {
        {"along the left edge", {{0, 0, 40, 3000}}},
        {"along the right edge and the foot", {{1910, 0, 90, 3000}, {0, 2950, 2000, 50}}},
        {"all round", {{0, 0, 60, 3000}, {1940, 0, 60, 3000}, {0, 0, 2000, 70}, {0, 2930, 2000, 70}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat picture = white(2000, 3000);
        for (const cv::Rect& band : c.bands)
            picture(band).setTo(0);
        picture(cv::Rect(1700, 300, 200, 200)).setTo(0);  // a logo, short of a quarter of the edge
        picture(cv::Rect(300, 1000, 1400, 30)).setTo(0);  // a rule across the text
        const cv::Mat before = picture.clone();
        const cv::Mat out = remove_borders(picture);
        for (const cv::Rect& band : c.bands)
            EXPECT_EQ(cv::countNonZero(out(band) < 255), 0);
        EXPECT_EQ(cv::countNonZero(out(cv::Rect(1700, 300, 200, 200)) == 0), 200 * 200);
        EXPECT_EQ(cv::countNonZero(out(cv::Rect(300, 1000, 1400, 30)) == 0), 1400 * 30);
        EXPECT_EQ(cv::norm(picture, before, cv::NORM_INF), 0.0) << "the input is never changed";
    }
    // A logo in the corner touches two edges and stays.
    cv::Mat corner = white(2000, 3000);
    corner(cv::Rect(1800, 0, 200, 200)).setTo(0);
    EXPECT_EQ(cv::countNonZero(remove_borders(corner) == 0), 200 * 200);

    cv::Mat grey = white(600, 600);
    grey.setTo(100);
    const cv::Mat kept = clear_edges(grey, 0, 300);
    EXPECT_EQ(kept.data, grey.data);
    // 5 mm at 300 dpi is 59 pixels.
    const cv::Mat band = clear_edges(grey, 5, 300);
    EXPECT_EQ(band.at<uchar>(300, 58), 255);
    EXPECT_EQ(band.at<uchar>(300, 59), 100);
    EXPECT_EQ(band.at<uchar>(600 - 59, 300), 255);
    EXPECT_EQ(band.at<uchar>(600 - 60, 300), 100);
}

TEST(ScanImageTest, SpecksAndLoneDustGoButMarksNearTextStay)
{
    enum Nearby { NOTHING, LETTER, BROKEN_LETTER, FAR_PIECES };
    struct Case {
        const char* what;
        cv::Rect mark;
        Nearby nearby;
        bool stays;
    };
    // At 300 dpi: specks up to 5 pixels, dust up to 50 pixels, reach 29 pixels.
    const Case cases[] = {
        {"a lone 4-pixel speck", {500, 500, 2, 2}, NOTHING, false},
        {"a lone 40-pixel dot", {500, 500, 5, 8}, NOTHING, false},
        {"a 40-pixel dot beside a letter", {500, 500, 5, 8}, LETTER, true},
        {"a 60-pixel blob", {500, 500, 6, 10}, NOTHING, true},
        // A thin letter that came out of thresholding in pieces of 40 pixels, 3 pixels apart.
        {"a 20-pixel full stop beside a broken letter", {500, 500, 4, 5}, BROKEN_LETTER, true},
        // Pieces 25 pixels apart are dust, not a letter.
        {"a 20-pixel dot among scattered dust", {500, 500, 4, 5}, FAR_PIECES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat ink = cv::Mat::zeros(1000, 1000, CV_8U);
        ink(c.mark).setTo(1);
        if (c.nearby == LETTER)
            ink(cv::Rect(512, 480, 20, 40)).setTo(1);
        for (int k = 0; k < 3 && c.nearby == BROKEN_LETTER; ++k)
            ink(cv::Rect(508, 480 + k * 13, 4, 10)).setTo(1);
        for (int k = 0; k < 3 && c.nearby == FAR_PIECES; ++k)
            ink(cv::Rect(512, 480 + k * 30, 4, 5)).setTo(1);
        const cv::Mat out = remove_specks(ink, 300);
        EXPECT_EQ(ink_count(out(c.mark)) == c.mark.area(), c.stays);
        if (c.nearby == LETTER) {
            EXPECT_EQ(ink_count(out(cv::Rect(512, 480, 20, 40))), 800);
        }
        if (c.nearby == BROKEN_LETTER) {
            EXPECT_EQ(ink_count(out(cv::Rect(508, 480, 4, 36))), 120);
        }
    }
}

TEST(ScanImageTest, DustIsJudgedByARoundReachUpToThePageEdges)
{
    // At 300 dpi the reach is a disc of radius 14 pixels: 14 straight across, 10 but not 11
    // both ways on a diagonal. Each dot is 12 pixels, small enough to be dust.
    struct Case {
        const char* what;
        cv::Rect dot;
        bool stays;
    };
    const cv::Rect letter(600, 300, 20, 40);
    const cv::Rect corner_letter(0, 0, 20, 40);
    const Case cases[] = {
        {"14 pixels left of a letter", {583, 310, 4, 3}, true},
        {"15 pixels left of a letter", {582, 310, 4, 3}, false},
        {"10 pixels up and left of a letter", {587, 288, 4, 3}, true},
        {"11 pixels up and left of a letter", {586, 287, 4, 3}, false},
        {"below a letter in the page's corner", {0, 50, 3, 4}, true},
        {"alone in the opposite corner", {997, 996, 3, 4}, false},
    };
    // The same answers on a page strewn with hundreds of lone dust pieces, far from the dot.
    for (const bool strewn : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (strewn ? ", strewn page" : ", clean page"));
            cv::Mat ink = cv::Mat::zeros(1000, 1000, CV_8U);
            ink(letter).setTo(1);
            ink(corner_letter).setTo(1);
            ink(c.dot).setTo(1);
            const cv::Rect strewn_area(0, 700, 985, 285);
            for (int y = strewn_area.y; y < strewn_area.br().y && strewn; y += 20)
                for (int x = 20; x < strewn_area.br().x; x += 20)
                    ink(cv::Rect(x, y, 2, 3)).setTo(1);
            const cv::Mat out = remove_specks(ink, 300);
            EXPECT_EQ(ink_count(out(c.dot)) == c.dot.area(), c.stays);
            EXPECT_EQ(ink_count(out(letter)), letter.area());
            EXPECT_EQ(ink_count(out(corner_letter)), corner_letter.area());
            EXPECT_EQ(ink_count(out(strewn_area)), 0);
        }
}

TEST(ScanImageTest, ShowThroughIsTakenOutButShadedBoxesStay)
{
    // The empty back of a thin page: faint mirrored strokes and no real ink.
    cv::Mat back = white(850, 1100);
    for (int y = 100; y < 1000; y += 25)
        back(cv::Rect(100, y, 600, 2)).setTo(215);
    EXPECT_FALSE(find_bleed_cutoff(back).has_value());
    EXPECT_TRUE(only_show_through(back, 100));
    const cv::Mat cleared = remove_bleed_through(back, 255, 100);
    EXPECT_EQ(cv::countNonZero(cleared < 255), 0);

    // Real text, show-through between its lines and a light shaded table row.
    cv::Mat page = white(850, 1100);
    for (int y = 100; y < 1000; y += 40)
        page(cv::Rect(100, y, 600, 4)).setTo(20);
    for (int y = 120; y < 1000; y += 40)
        page(cv::Rect(150, y, 500, 2)).setTo(215);
    page(cv::Rect(100, 500, 650, 60)).setTo(225);
    const cv::Mat flat = flat_areas(page);
    EXPECT_GT(cv::countNonZero(flat(cv::Rect(200, 520, 400, 20))), 400 * 20 * 9 / 10);
    const std::optional<int> cutoff = find_bleed_cutoff(page);
    ASSERT_TRUE(cutoff.has_value());
    EXPECT_GE(*cutoff, 195);
    EXPECT_LE(*cutoff, 215);
    const cv::Mat out = remove_bleed_through(page, *cutoff, 100);
    EXPECT_EQ(out.at<uchar>(121, 300), 255) << "show-through made white";
    EXPECT_EQ(out.at<uchar>(530, 400), 225) << "the shaded row kept";
    EXPECT_EQ(out.at<uchar>(101, 300), 20) << "the text kept";
}

TEST(ScanImageTest, PaperIsMadeWhiteAndTextKeepsItsContrast)
{
    // Yellowed paper with a shadow down the left side.
    cv::Mat page(600, 500, CV_8UC3);
    for (int x = 0; x < page.cols; ++x)
        page.col(x).setTo(cv::Scalar(170, 215, 225) * (0.75 + 0.25 * x / page.cols));
    page(cv::Rect(100, 300, 300, 6)).setTo(cv::Scalar(30, 30, 30));
    const cv::Mat out = whiten_paper(page);
    for (const cv::Point p : {cv::Point(20, 100), cv::Point(480, 100), cv::Point(250, 500)})
        for (int c = 0; c < 3; ++c)
            EXPECT_GE(out.at<cv::Vec3b>(p)[c], 245) << p.x << "," << p.y;
    EXPECT_LT(out.at<cv::Vec3b>(303, 250)[1], 60);
}

TEST(ScanImageTest, BlackAndWhiteThresholds)
{
    const cv::Mat gray = white(10, 10);
    EXPECT_EQ(bw_threshold(gray, 0), 1);
    EXPECT_EQ(bw_threshold(gray, 300), 254);
    EXPECT_EQ(bw_threshold(gray, 128), 128);
    cv::Mat two(100, 100, CV_8U, cv::Scalar(240));
    two(cv::Rect(10, 10, 50, 50)).setTo(30);
    const int otsu = bw_threshold(two);
    EXPECT_GE(otsu, 30);
    EXPECT_LT(otsu, 240);
    EXPECT_EQ(ink_count(black_and_white(two, 300, false)), 2500);
    // Already black and white: every black pixel stays ink.
    cv::Mat bilevel(100, 100, CV_8U, cv::Scalar(255));
    bilevel(cv::Rect(20, 20, 30, 40)).setTo(0);
    EXPECT_EQ(ink_count(black_and_white(bilevel, 300, false)), 1200);
}

TEST(ScanImageTest, PageDirectionReadsTheText)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "Tesseract language data isn't installed";
    if (_real_words(QStringLiteral("the market and the river")) < 3)
        GTEST_SKIP() << "the English word list isn't installed";
    EXPECT_EQ(_real_words(QStringLiteral("The quick brown fox, xqzt ab")), 4);
    const cv::Mat page = test::prose_picture(150);
    cv::Mat upside_down, sideways;
    cv::rotate(page, upside_down, cv::ROTATE_180);
    cv::rotate(page, sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(page_direction(page, 150), 0);
    EXPECT_EQ(page_direction(upside_down, 150), 180);
    EXPECT_EQ(page_direction(sideways, 150), 90);
    EXPECT_EQ(page_direction(white(1275, 1650), 150), 0);

    // A crooked 300 dpi scan with the lid's shadow along one side and the foot: the lines
    // blur in the row profile and the shadow fills the columns', yet it reads upright.
    cv::Mat crooked = test::tilted(test::prose_picture(300, 44), 1.7);
    crooked(cv::Rect(crooked.cols - 100, 0, 100, crooked.rows)).setTo(20);
    crooked(cv::Rect(0, crooked.rows - 50, crooked.cols, 50)).setTo(20);
    cv::Mat crooked_sideways;
    cv::rotate(crooked, crooked_sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(page_direction(crooked, 300), 0);
    EXPECT_EQ(page_direction(crooked_sideways, 300), 90);
}

namespace {

// Grayish paper with scanner noise; dark pixels come up at random, a few next to each other.
cv::Mat noisy_paper(int w, int h, double sigma)
{
    cv::Mat noise(h, w, CV_32F);
    cv::RNG rng(17);
    rng.fill(noise, cv::RNG::NORMAL, 236.0, sigma);
    cv::Mat out;
    noise.convertTo(out, CV_8U);
    return out;
}

}  // namespace

TEST(ScanImageTest, MarksAreTextNotNoise)
{
    const cv::Mat noise = noisy_paper(1275, 1650, 30);
    cv::Mat prose = test::prose_picture(150);
    cv::Mat noisy_prose;
    cv::min(prose, noise, noisy_prose);
    // Only a page number, small print in a corner.
    cv::Mat number = noise.clone();
    cv::putText(number, "7", cv::Point(630, 1590), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(20), 1);
    // A speck of dust stays nothing.
    cv::Mat dust = noise.clone();
    dust(cv::Rect(400, 400, 2, 2)).setTo(0);
    struct Case {
        const char* name;
        cv::Mat picture;
        bool marks;
    };
    const Case cases[] = {
        {"white", white(1275, 1650), false},
        {"noisy paper", noise, false},
        {"heavy noise", noisy_paper(1275, 1650, 45), false},
        {"dust", dust, false},
        {"prose", prose, true},
        {"noisy prose", noisy_prose, true},
        {"page number", number, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(has_marks(c.picture, 150), c.marks) << c.name;
}
