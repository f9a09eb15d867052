#include "core/recognition/scan_image.h"

#include "core/mupdf/ocr_engine.h"
#include "core/recognition/ocr.h"
#include "core/recognition/scan_image_internal.h"
#include "core/recognition/scan_pictures.h"
#include "core/text/english_dictionary.h"

#include <opencv2/imgproc.hpp>

#include <QStringList>

#include <algorithm>
#include <cmath>

// Which way up a scanned page is: the ink's line profile, the letters' shapes and, when
// those leave it open, the words read each way.
namespace vivuruzoriz::scans {

namespace {

double share(const cv::Mat& mask, double total) { return double(cv::countNonZero(mask)) / total; }

double otsu(const cv::Mat& gray)
{
    cv::Mat ignored;
    return cv::threshold(gray, ignored, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
}

// Variance of the row sums of an ink map turned by degrees (counterclockwise positive).
double row_variance(const cv::Mat& ink, double angle)
{
    cv::Mat turned = ink;
    if (angle != 0.0) {
        const cv::Point2f centre(float(ink.cols) / 2.0f, float(ink.rows) / 2.0f);
        cv::warpAffine(ink, turned, cv::getRotationMatrix2D(centre, angle, 1.0), ink.size(), cv::INTER_NEAREST,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
    }
    cv::Mat sums;
    cv::reduce(turned, sums, 1, cv::REDUCE_SUM, CV_64F);
    cv::Scalar mean, dev;
    cv::meanStdDev(sums, mean, dev);
    return dev[0] * dev[0];
}

}  // namespace

int _real_words(const QString& text)
{
    int count = 0;
    int start = -1;
    const auto finish = [&](int end) {
        if (start >= 0 && end - start >= 3 && text::is_english_word(text.mid(start, end - start).toLower()))
            ++count;
        start = -1;
    };
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        if (letter && start < 0)
            start = i;
        else if (!letter)
            finish(i);
    }
    finish(int(text.size()));
    return count;
}

QString _ocr_text(const cv::Mat& gray, const QString& language, const QString& tessdata)
{
    mupdf::Document scratch = mupdf::Document::create();
    const double w = gray.cols * 72.0 / 150.0;
    const double h = gray.rows * 72.0 / 150.0;
    const mupdf::Obj picture = add_picture(scratch, gray, false);
    mupdf::Obj resources = scratch.new_dict(1);
    mupdf::Obj xobjects = scratch.new_dict(1);
    xobjects.put("Im0", picture);
    resources.put("XObject", xobjects);
    const QByteArray content = "q " + QByteArray::number(w, 'f', 3) + " 0 0 " + QByteArray::number(h, 'f', 3) +
                               " 0 0 cm /Im0 Do Q";
    scratch.insert_page(-1, QRectF(0, 0, w, h), 0, resources, content);
    const mupdf::OcrPage page = mupdf::ocr_page(scratch, 0, {language, tessdata, 150, {}});
    QStringList blocks;
    for (const mupdf::OcrPiece& block : page.blocks)
        blocks << block.text;
    return blocks.join('\n');
}

namespace {

// Real words read from the picture turned clockwise by each of the degrees.
QList<int> words_turned(const cv::Mat& gray, const QList<int>& turns, double from, double to, const QString& language,
                        const QString& tessdata)
{
    QList<int> scores;
    for (const int turn : turns) {
        const cv::Mat turned = turned_clockwise(gray, turn);
        const int top = int(from * turned.rows);
        const int bottom = std::max(top + 1, int(to * turned.rows));
        scores << _real_words(_ocr_text(turned.rowRange(top, std::min(bottom, turned.rows)), language, tessdata));
    }
    return scores;
}

// From this confidence on, the letters' shapes settle a page's direction without reading
// any word: clear print at 300 dpi scores 30 and more, a doubtful page 1 to 4.
constexpr double SURE_ORIENTATION = 5.0;

// The turn whose reading clearly beats every other one tried.
std::optional<int> clear_winner(const QList<int>& turns, const QList<int>& scores)
{
    int best = 0;
    for (int k = 1; k < scores.size(); ++k)
        if (scores[k] > scores[best])
            best = k;
    int other = 0;
    for (int k = 0; k < scores.size(); ++k)
        if (k != best)
            other = std::max(other, scores[k]);
    if (scores.value(best) >= 3 && scores[best] > 2 * other)
        return turns[best];
    return std::nullopt;
}

// What the marks of a page at 150 dpi say about its direction before any letter is looked at.
struct DirectionClues {
    bool blank = false;
    cv::Mat content;  // the part of the page that has marks
    cv::Rect box;     // where it lies
    bool sideways = false;
};

// Takes off the ink map (0/1) the pieces that are no lines of text: a scanner's or lid's
// edge, which touches the picture's edge and runs along a quarter of it or more, and a
// frame or grid spanning most of the page both ways. True when any went.
bool drop_edges_and_frames(cv::Mat& marks)
{
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(marks, labels, stats, centroids, 8, CV_32S, cv::CCL_BBDT);
    std::vector<uchar> drop(size_t(std::max(n, 1)), 0);
    bool any = false;
    for (int i = 1; i < n; ++i) {
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT);
        const int y = stats.at<int>(i, cv::CC_STAT_TOP);
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const bool side = (x == 0 || x + w >= marks.cols) && h > marks.rows / 4;
        const bool top = (y == 0 || y + h >= marks.rows) && w > marks.cols / 4;
        const bool frame = w > marks.cols / 2 && h > marks.rows / 2;
        if (side || top || frame) {
            drop[size_t(i)] = 1;
            any = true;
        }
    }
    if (!any)
        return false;
    for (int r = 0; r < marks.rows; ++r) {
        const int* l = labels.ptr<int>(r);
        uchar* m = marks.ptr<uchar>(r);
        for (int c = 0; c < marks.cols; ++c)
            if (drop[size_t(l[c])])
                m[c] = 0;
    }
    return true;
}

DirectionClues direction_clues(const cv::Mat& gray)
{
    DirectionClues out;
    cv::Mat ink;
    cv::compare(gray, otsu(gray), ink, cv::CMP_LE);
    if (share(ink, double(gray.total())) < 0.002) {
        out.blank = true;
        return out;
    }
    // Only the part of the page that has marks counts: a few lines near one edge would
    // fall outside any fixed band of the page. A scanner's edge or a frame is no text: left
    // in, it fills the row or column profile and makes an upright page look sideways.
    cv::Mat marks = remove_specks(ink / 255, 150.0);
    const bool edges = drop_edges_and_frames(marks);
    const bool any_marks = cv::countNonZero(marks) > 0;
    if (!any_marks && edges) {
        out.blank = true;
        return out;
    }
    cv::Rect box = cv::boundingRect(any_marks ? marks : ink);
    const int pad = 15;
    box = cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad) &
          cv::Rect(0, 0, gray.cols, gray.rows);
    out.box = box;
    // Lines of text make the ink's row sums swing; on a crooked page the lines blur into
    // each other, so each way is measured at its own tilt.
    out.content = gray(box);
    const cv::Mat content_ink = edges ? marks(box) : cv::Mat(ink(box) / 255);
    cv::Mat content_down, ink_down;
    cv::transpose(out.content, content_down);
    cv::transpose(content_ink, ink_down);
    const double across = row_variance(content_ink, skew_angle(out.content));
    const double down = row_variance(ink_down, skew_angle(content_down));
    out.sideways = down > 1.5 * across;
    return out;
}

// The gray picture at its Otsu level as one bit a pixel, set for paper: what the
// orientation check works on, an eighth of the picture's size.
std::vector<uchar> paper_bits(const cv::Mat& gray, int& stride)
{
    const double level = otsu(gray);
    stride = (gray.cols + 7) / 8;
    std::vector<uchar> bits(size_t(stride) * size_t(gray.rows), 0);
    for (int r = 0; r < gray.rows; ++r) {
        const uchar* g = gray.ptr<uchar>(r);
        uchar* b = bits.data() + size_t(r) * size_t(stride);
        for (int c = 0; c < gray.cols; ++c)
            if (g[c] > level)
                b[c / 8] |= uchar(0x80 >> (c % 8));
    }
    return bits;
}

// The orientation check's turn when it is sure and agrees with the line profile.
std::optional<int> sure_of_letters(const cv::Mat& letters, double dpi, bool sideways, const QString& tessdata)
{
    int stride = 0;
    const std::vector<uchar> bits = paper_bits(letters, stride);
    const std::optional<mupdf::TextOrientation> found =
        mupdf::detect_orientation(bits.data(), letters.cols, letters.rows, stride, int(std::lround(dpi)), tessdata, 1);
    if (found && found->confidence >= SURE_ORIENTATION && (found->turn % 180 != 0) == sideways)
        return found->turn;
    return std::nullopt;
}

cv::Mat at_most(const cv::Mat& picture, double dpi, double limit)
{
    if (dpi <= limit)
        return picture;
    cv::Mat out;
    const double s = limit / dpi;
    cv::resize(picture, out, cv::Size(), s, s, cv::INTER_AREA);
    return out;
}

}  // namespace

std::optional<int> sure_direction(const cv::Mat& picture, double dpi)
{
    const cv::Mat gray = _gray(remove_borders(at_most(_gray(picture), dpi, 150)));
    const DirectionClues clues = direction_clues(gray);
    if (clues.blank)
        return 0;
    const std::optional<QString> tessdata = ocr::find_tessdata();
    if (!tessdata)
        return std::nullopt;
    return sure_of_letters(clues.content, std::min(dpi, 150.0), clues.sideways, *tessdata);
}

std::optional<int> page_direction(const cv::Mat& picture, double dpi, const QString& language)
{
    return _page_direction_bordered(remove_borders(picture), dpi, language);
}

std::optional<int> _page_direction_bordered(const cv::Mat& picture, double dpi, const QString& language)
{
    const std::optional<QString> tessdata = ocr::find_tessdata();
    const cv::Mat bordered = _gray(picture);
    const cv::Mat gray = at_most(bordered, dpi, 150);
    const DirectionClues clues = direction_clues(gray);
    if (clues.blank)
        return 0;
    if (!tessdata)
        return std::nullopt;
    const cv::Mat& content = clues.content;
    const bool sideways = clues.sideways;
    // The letters' shapes settle most pages in a fraction of what reading words takes;
    // more than 300 dpi adds nothing to them. A doubtful answer, or one the line profile
    // contradicts, goes on to reading the words.
    // Only the part with marks is looked at, as in the profiles: not a scanner's edge.
    const cv::Mat letters = at_most(bordered, dpi, 300);
    const double scale = double(letters.cols) / double(gray.cols);
    const cv::Rect around = cv::Rect(int(clues.box.x * scale), int(clues.box.y * scale),
                                     int(std::ceil(clues.box.width * scale)), int(std::ceil(clues.box.height * scale))) &
                            cv::Rect(0, 0, letters.cols, letters.rows);
    if (const auto turn = sure_of_letters(letters(around), std::min(dpi, 300.0), sideways, *tessdata))
        return turn;
    const QList<int> likely{sideways ? 90 : 0, sideways ? 270 : 180};
    const QList<int> unlikely{sideways ? 0 : 90, sideways ? 180 : 270};
    // A band across the middle of the text settles most pages quickly; failing that, all
    // of it is read, in the likely directions and then in every direction. A failed
    // recognition goes to the caller rather than passing for an upright page.
    if (const auto turn = clear_winner(likely, words_turned(content, likely, 0.3, 0.6, language, *tessdata)))
        return turn;
    const QList<int> whole = words_turned(content, likely, 0.0, 1.0, language, *tessdata);
    if (const auto turn = clear_winner(likely, whole); turn && whole.value(likely.indexOf(*turn)) >= 6)
        return turn;
    return clear_winner(likely + unlikely, whole + words_turned(content, unlikely, 0.0, 1.0, language, *tessdata));
}

}  // namespace vivuruzoriz::scans
