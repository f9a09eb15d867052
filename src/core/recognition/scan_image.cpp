#include "core/recognition/scan_image.h"

#include "core/recognition/scan_image_internal.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

namespace vivuruzoriz::scans {

namespace {

// 0/1 map of the pixels where compare(gray, level) holds.
cv::Mat map_of(const cv::Mat& gray, double level, int op)
{
    cv::Mat m;
    cv::compare(gray, level, m, op);
    cv::bitwise_and(m, 1, m);
    return m;
}

// Rows worked on at a time by the filters that need float arrays.
constexpr int BAND_ROWS = 256;

double share(const cv::Mat& mask, double total) { return double(cv::countNonZero(mask)) / total; }

double otsu(const cv::Mat& gray)
{
    cv::Mat ignored;
    return cv::threshold(gray, ignored, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
}

// Row sums' consecutive differences: their variance is high when text lines lie level.
double profile_score(const cv::Mat& ink, double angle)
{
    const cv::Point2f centre(float(ink.cols) / 2.0f, float(ink.rows) / 2.0f);
    const cv::Mat m = cv::getRotationMatrix2D(centre, angle, 1.0);
    cv::Mat turned;
    cv::warpAffine(ink, turned, m, ink.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat sums;
    cv::reduce(turned, sums, 1, cv::REDUCE_SUM, CV_64F);
    if (sums.rows < 2)
        return 0.0;
    const cv::Mat diffs = sums.rowRange(1, sums.rows) - sums.rowRange(0, sums.rows - 1);
    cv::Scalar mean, dev;
    cv::meanStdDev(diffs, mean, dev);
    return dev[0] * dev[0];
}

cv::Mat white_like(const cv::Mat& picture) { return cv::Mat(picture.size(), picture.type(), cv::Scalar::all(255)); }

// Pixels of the ink's pieces (8-connected) bigger than `limit` pixels. The pieces are
// labelled band by band and joined across the bands' edges: a label image of the whole
// page would take four bytes a pixel.
double pixels_in_pieces_over(const cv::Mat& ink, long limit)
{
    std::vector<int> root{0};
    std::vector<long> area{0};
    const auto find = [&root](int a) {
        while (root[size_t(a)] != a)
            a = root[size_t(a)] = root[size_t(root[size_t(a)])];
        return a;
    };
    std::vector<int> above;  // the previous band's last row, as ids over the whole page
    for (int top = 0; top < ink.rows; top += BAND_ROWS) {
        const int bottom = std::min(ink.rows, top + BAND_ROWS);
        cv::Mat labels, stats, centroids;
        const int n = cv::connectedComponentsWithStats(ink.rowRange(top, bottom), labels, stats, centroids, 8, CV_32S,
                                                       cv::CCL_BBDT);
        const int base = int(root.size()) - 1;
        for (int i = 1; i < n; ++i) {
            root.push_back(base + i);
            area.push_back(stats.at<int>(i, cv::CC_STAT_AREA));
        }
        const int* first = labels.ptr<int>(0);
        for (int c = 0; c < ink.cols && !above.empty(); ++c) {
            if (!first[c])
                continue;
            for (int x = std::max(0, c - 1); x <= std::min(ink.cols - 1, c + 1); ++x)
                if (above[size_t(x)]) {
                    const int a = find(base + first[c]);
                    const int b = find(above[size_t(x)]);
                    if (a != b)
                        root[size_t(std::max(a, b))] = std::min(a, b);
                }
        }
        const int* last = labels.ptr<int>(labels.rows - 1);
        above.assign(size_t(ink.cols), 0);
        for (int c = 0; c < ink.cols; ++c)
            if (last[c])
                above[size_t(c)] = base + last[c];
    }
    std::vector<long> piece(root.size(), 0);
    for (size_t i = 1; i < root.size(); ++i)
        piece[size_t(find(int(i)))] += area[i];
    double pixels = 0;
    for (const long p : piece)
        if (p > limit)
            pixels += double(p);
    return pixels;
}

// Whether real ink, once specks and lone dust are gone, covers at least `least` of the
// picture. Taking specks away only lowers the share, and marks too big to be dust always
// stay: most pages are settled by those two bounds without sorting out the dust.
bool real_ink_reaches(const cv::Mat& gray, double dpi, double least)
{
    const cv::Mat ink = map_of(gray, REAL_INK, cv::CMP_LT);
    const double total = double(gray.total());
    if (share(ink, total) < least)
        return false;
    const double p = dpi / 25.4;
    const long speck_limit = std::max(2L, std::lround(std::pow(AUTO_SPECK_MM * p, 2)));
    const long dust_limit = std::max(speck_limit, std::lround(std::pow(DUST_MM * p, 2)));
    if (pixels_in_pieces_over(ink, dust_limit) / total >= least)
        return true;
    return share(remove_specks(ink, dpi), total) >= least;
}

}  // namespace

double percentile(std::vector<float> values, double q)
{
    if (values.empty())
        return 0.0;
    const double pos = q * double(values.size() - 1);
    const auto lo = size_t(std::floor(pos));
    const auto hi = size_t(std::ceil(pos));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(lo), values.end());
    const double a = values[lo];
    double b = a;
    if (hi != lo)
        b = *std::min_element(values.begin() + std::ptrdiff_t(lo) + 1, values.end());
    return a + (b - a) * (pos - double(lo));
}

namespace {

// percentile() of gray levels given as counts per level.
double level_percentile(const std::vector<double>& counts, double total, double q)
{
    const double pos = q * (total - 1);
    const double lo = std::floor(pos);
    const double hi = std::ceil(pos);
    const auto value_at = [&counts](double rank) {
        double seen = 0;
        for (size_t v = 0; v < counts.size(); ++v) {
            seen += counts[v];
            if (rank < seen)
                return double(v);
        }
        return double(counts.size() - 1);
    };
    const double a = value_at(lo);
    return a + (value_at(hi) - a) * (pos - lo);
}

}  // namespace

cv::Mat turned_clockwise(const cv::Mat& picture, int degrees)
{
    cv::Mat out;
    switch (((degrees % 360) + 360) % 360) {
    case 90: cv::rotate(picture, out, cv::ROTATE_90_CLOCKWISE); return out;
    case 180: cv::rotate(picture, out, cv::ROTATE_180); return out;
    case 270: cv::rotate(picture, out, cv::ROTATE_90_COUNTERCLOCKWISE); return out;
    default: return picture;
    }
}

cv::Mat _gray(const cv::Mat& picture)
{
    if (picture.channels() == 1)
        return picture;
    cv::Mat gray;
    cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

double skew_angle(const cv::Mat& gray, double limit)
{
    cv::Mat small = gray;
    const int longer = std::max(gray.cols, gray.rows);
    if (longer > 800) {
        const double s = 800.0 / longer;
        cv::resize(gray, small, cv::Size(), s, s, cv::INTER_AREA);
    }
    // Otsu's level is the darkest level of the paper's side: ink is what lies at or below it,
    // so a picture that is already black and white (levels 0 and 255) keeps its ink.
    cv::Mat ink;
    cv::compare(small, otsu(small), ink, cv::CMP_LE);
    if (cv::mean(ink)[0] < 0.5)
        return 0.0;
    const auto best_of = [&ink](double from, double step, int count) {
        double best = from;
        double best_score = -1;
        for (int i = 0; i < count; ++i) {
            const double angle = from + step * i;
            const double score = profile_score(ink, angle);
            if (score > best_score) {
                best_score = score;
                best = angle;
            }
        }
        return best;
    };
    const int coarse_count = int(std::lround(2 * limit / 0.5)) + 1;
    const double coarse = best_of(-limit, 0.5, coarse_count);
    const double fine = best_of(coarse - 0.5, 0.05, 21);
    return std::round(fine * 100.0) / 100.0;
}

std::pair<cv::Mat, double> straighten(const cv::Mat& picture, std::optional<double> angle)
{
    const double a = angle ? *angle : skew_angle(_gray(picture));
    if (std::abs(a) < 0.15)
        return {picture, 0.0};
    const cv::Point2f centre(float(picture.cols) / 2.0f, float(picture.rows) / 2.0f);
    cv::Mat out;
    cv::warpAffine(picture, out, cv::getRotationMatrix2D(centre, a, 1.0), picture.size(), cv::INTER_CUBIC,
                   cv::BORDER_CONSTANT, cv::Scalar::all(255));
    return {out, a};
}

namespace {

// Otsu's level of a gray picture from its histogram, without a thresholded copy: the
// darkest level of the paper's side.
int histogram_otsu(const cv::Mat& gray)
{
    std::vector<double> counts(256, 0.0);
    for (int r = 0; r < gray.rows; ++r) {
        const uchar* g = gray.ptr<uchar>(r);
        for (int c = 0; c < gray.cols; ++c)
            ++counts[g[c]];
    }
    const double total = double(gray.total());
    double sum = 0;
    for (int v = 0; v < 256; ++v)
        sum += v * counts[size_t(v)];
    double low = 0, low_sum = 0, best_score = -1;
    int best = 0;
    for (int t = 0; t < 256; ++t) {
        low += counts[size_t(t)];
        low_sum += t * counts[size_t(t)];
        const double high = total - low;
        if (low == 0 || high == 0)
            continue;
        const double diff = low_sum / low - (sum - low_sum) / high;
        const double score = low * high * diff * diff;
        if (score > best_score) {
            best_score = score;
            best = t;
        }
    }
    return best;
}

// Pixel (line, step) counted from the given edge: 0 left, 1 right, 2 top, 3 bottom.
inline uchar& edge_pixel(cv::Mat& dark, int edge, int line, int step)
{
    switch (edge) {
    case 0: return dark.ptr<uchar>(line)[step];
    case 1: return dark.ptr<uchar>(line)[dark.cols - 1 - step];
    case 2: return dark.ptr<uchar>(step)[line];
    default: return dark.ptr<uchar>(dark.rows - 1 - step)[line];
    }
}

// The dark run reaching in from the edge along every line across it (rows for the left and
// right edges, columns for the top and bottom); 0 where it reaches too far for a band.
std::vector<int> edge_runs(cv::Mat& dark, int edge)
{
    const bool rows = edge < 2;
    const int lines = rows ? dark.rows : dark.cols;
    const int depth = rows ? dark.cols : dark.rows;
    // A band is narrow: a run reaching further in is content (or a band along another edge).
    const int widest = int(0.08 * depth);
    std::vector<int> out(size_t(lines), 0);
    for (int l = 0; l < lines; ++l) {
        int n = 0;
        while (n < depth && edge_pixel(dark, edge, l, n))
            ++n;
        if (n < widest)
            out[size_t(l)] = n;
    }
    return out;
}

}  // namespace

cv::Mat remove_borders(const cv::Mat& picture)
{
    // Every edge is looked at in turn on the dark map, each band found taken off it, so a
    // band along a second edge that meets the first in a corner (a lid's shadow along two
    // or three sides) is found once the first is gone. A band runs along more than a
    // quarter of its edge; a logo or a picture touching the edge is shorter or wider.
    // Dark is below 90, or below the page's own ink level up to 160: a scanner bed or lid
    // edge is often mid-gray, far darker than the paper but lighter than print.
    const cv::Mat gray = _gray(picture);
    cv::Mat dark;
    cv::compare(gray, std::clamp(histogram_otsu(gray) + 1, 90, 160), dark, cv::CMP_LT);
    const double area = double(dark.total());
    cv::Mat out = picture.clone();
    const int channels = picture.channels();
    for (int edge = 0; edge < 4; ++edge) {
        std::vector<int> runs = edge_runs(dark, edge);
        const int lines = edge < 2 ? dark.rows : dark.cols;
        // A band is unbroken along its edge, where letters touching the edge come and go
        // with the lines of text; a piece of it cut off by a punched hole still counts.
        int longest = 0;
        long pixels = 0;
        for (int l = 0; l < lines;) {
            int end = l;
            long sum = 0;
            while (end < lines && runs[size_t(end)] > 0)
                sum += runs[size_t(end++)];
            longest = std::max(longest, end - l);
            if (end - l < lines / 16)
                std::fill(runs.begin() + l, runs.begin() + end, 0);
            else
                pixels += sum;
            l = std::max(end, l + 1);
        }
        if (longest <= lines / 4 || double(pixels) <= 0.002 * area)
            continue;
        for (int l = 0; l < lines; ++l)
            for (int n = 0; n < runs[size_t(l)]; ++n) {
                edge_pixel(dark, edge, l, n) = 0;
                const int x = edge == 0 ? n : edge == 1 ? dark.cols - 1 - n : l;
                const int y = edge == 2 ? n : edge == 3 ? dark.rows - 1 - n : l;
                std::fill_n(out.ptr<uchar>(y) + size_t(x) * size_t(channels), channels, uchar(255));
            }
    }
    return out;
}

cv::Mat clear_edges(const cv::Mat& picture, double mm, double dpi)
{
    const int band = std::max(0, int(std::lround(mm / 25.4 * dpi)));
    if (band == 0)
        return picture;
    cv::Mat out = picture.clone();
    const int rows = std::min(band, out.rows);
    const int cols = std::min(band, out.cols);
    const cv::Scalar white = cv::Scalar::all(255);
    out.rowRange(0, rows).setTo(white);
    out.rowRange(out.rows - rows, out.rows).setTo(white);
    out.colRange(0, cols).setTo(white);
    out.colRange(out.cols - cols, out.cols).setTo(white);
    return out;
}

namespace {

// The ink's pieces and which of them go as specks or lone dust.
struct Specks {
    cv::Mat labels;           // CV_32S, one label per piece, 0 for paper
    std::vector<uchar> drop;  // per label
    bool any = false;
};

// Marks the small pieces that lie within `reach` of big ink. Where small pieces are many
// (a noisy scan) the big ink is grown band by band, so no full-size maps are added to the
// label image.
void touch_big_ink(const cv::Mat& labels, const std::vector<uchar>& small, const std::vector<uchar>& in_big,
                   const cv::Mat& stats, long small_pixels, int reach, std::vector<uchar>& touches)
{
    const int n = int(small.size());
    const cv::Mat round = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(reach, reach));
    std::vector<cv::Point> around;
    for (int y = 0; y < reach; ++y)
        for (int x = 0; x < reach; ++x)
            if (round.at<uchar>(y, x))
                around.emplace_back(x - reach / 2, y - reach / 2);
    if (double(small_pixels) * double(around.size()) <= double(labels.total())) {
        // Few small pieces, as on most pages: only their own pixels are looked around,
        // each piece until big ink is found, rather than growing the big marks over the
        // whole page. The same answer for a fraction of the work.
        for (int i = 1; i < n; ++i) {
            if (!small[size_t(i)])
                continue;
            const int left = stats.at<int>(i, cv::CC_STAT_LEFT);
            const int top = stats.at<int>(i, cv::CC_STAT_TOP);
            const int right = left + stats.at<int>(i, cv::CC_STAT_WIDTH);
            const int bottom = top + stats.at<int>(i, cv::CC_STAT_HEIGHT);
            for (int r = top; r < bottom && !touches[size_t(i)]; ++r) {
                const int* l = labels.ptr<int>(r);
                for (int c = left; c < right && !touches[size_t(i)]; ++c) {
                    if (l[c] != i)
                        continue;
                    for (const cv::Point& d : around) {
                        const int y = r + d.y;
                        const int x = c + d.x;
                        if (y >= 0 && y < labels.rows && x >= 0 && x < labels.cols &&
                            in_big[size_t(labels.ptr<int>(y)[x])]) {
                            touches[size_t(i)] = 1;
                            break;
                        }
                    }
                }
            }
        }
        return;
    }
    const int half = reach / 2;
    for (int top = 0; top < labels.rows; top += BAND_ROWS) {
        const int bottom = std::min(labels.rows, top + BAND_ROWS);
        const int from = std::max(0, top - half);
        const int to = std::min(labels.rows, bottom + half);
        cv::Mat big(to - from, labels.cols, CV_8U);
        for (int r = from; r < to; ++r) {
            const int* l = labels.ptr<int>(r);
            uchar* b = big.ptr<uchar>(r - from);
            for (int c = 0; c < labels.cols; ++c)
                b[c] = in_big[size_t(l[c])];
        }
        // Outside the picture is no ink, as a dilation over the whole would have it.
        cv::Mat near;
        cv::dilate(big, near, round, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        for (int r = top; r < bottom; ++r) {
            const int* l = labels.ptr<int>(r);
            const uchar* m = near.ptr<uchar>(r - from);
            for (int c = 0; c < labels.cols; ++c)
                if (m[c] && small[size_t(l[c])])
                    touches[size_t(l[c])] = 1;
        }
    }
}

// What a median would break: runs at least this long of pixels darker than RULE_INK.
constexpr double RULE_RUN_MM = 3.0;
constexpr int RULE_INK = 200;

Specks find_specks(const cv::Mat& ink, double dpi, double mm, bool dust)
{
    const double p = dpi / 25.4;
    const long speck_limit = std::max(2L, std::lround(std::pow(mm * p, 2)));
    const long dust_limit = std::max(speck_limit, std::lround(std::pow(DUST_MM * p, 2)));
    Specks out;
    // One picture's pieces are labelled at a time: a label image takes four bytes a pixel,
    // and pages cleaned side by side would otherwise each hold one at once. Labelling is a
    // small part of a page's work, so the wait is short.
    static std::mutex one_at_a_time;
    const std::lock_guard lock(one_at_a_time);
    cv::Mat stats, centroids;
    // Block-based labelling finds the same pieces as OpenCV's default one in well under half
    // the time on a page of text, single-threaded as the clean-up runs it.
    const int n = cv::connectedComponentsWithStats(ink, out.labels, stats, centroids, 8, CV_32S, cv::CCL_BBDT);
    const cv::Mat& labels = out.labels;
    std::vector<uchar>& drop = out.drop;
    drop.assign(size_t(std::max(n, 1)), 0);
    std::vector<uchar> small(size_t(std::max(n, 1)), 0);
    bool any_small = false;
    for (int i = 1; i < n; ++i) {
        const long area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area <= speck_limit)
            drop[size_t(i)] = 1;
        else if (dust && area <= dust_limit) {
            small[size_t(i)] = 1;
            any_small = true;
        }
    }
    if (dust && any_small) {
        // Dust lies alone: a small mark near bigger ink (a full stop, the dot on an i) stays.
        // A thin letter that thresholding broke into pieces a few pixels apart is still one
        // mark: its pieces are weighed together, so the full stop beside it stays too.
        // Pieces within 5 pixels of each other (what a 5 x 5 dilation would join) make one
        // mark; joined here on the pieces' own labels rather than on a second label image.
        std::vector<int> root(size_t(std::max(n, 1)));
        std::iota(root.begin(), root.end(), 0);
        const auto find = [&root](int a) {
            while (root[size_t(a)] != a)
                a = root[size_t(a)] = root[size_t(root[size_t(a)])];
            return a;
        };
        // Only joins that reach a piece no bigger than dust can change what is kept: a
        // bigger piece is a big mark whatever it joins. So only the pixels of those pieces
        // are looked around, both ways, which finds every pair within reach that has one.
        constexpr int GAP = 5;
        for (int i = 1; i < n; ++i) {
            if (stats.at<int>(i, cv::CC_STAT_AREA) > dust_limit)
                continue;
            const int left = stats.at<int>(i, cv::CC_STAT_LEFT);
            const int top = stats.at<int>(i, cv::CC_STAT_TOP);
            const int right = left + stats.at<int>(i, cv::CC_STAT_WIDTH);
            const int bottom = top + stats.at<int>(i, cv::CC_STAT_HEIGHT);
            for (int r = top; r < bottom; ++r) {
                const int* l = labels.ptr<int>(r);
                for (int c = left; c < right; ++c) {
                    if (l[c] != i)
                        continue;
                    for (int y = std::max(0, r - GAP); y <= std::min(labels.rows - 1, r + GAP); ++y) {
                        const int* near = labels.ptr<int>(y);
                        for (int x = std::max(0, c - GAP); x <= std::min(labels.cols - 1, c + GAP); ++x) {
                            if (!near[x] || near[x] == i)
                                continue;
                            const int a = find(i);
                            const int b = find(near[x]);
                            if (a != b)
                                root[size_t(std::max(a, b))] = std::min(a, b);
                        }
                    }
                }
            }
        }
        std::vector<long> mark_area(size_t(std::max(n, 1)), 0);
        for (int i = 1; i < n; ++i)
            mark_area[size_t(find(i))] += stats.at<int>(i, cv::CC_STAT_AREA);
        std::vector<uchar> in_big(size_t(std::max(n, 1)), 0);
        long small_pixels = 0;
        for (int i = 1; i < n; ++i) {
            in_big[size_t(i)] = mark_area[size_t(find(i))] > dust_limit ? 255 : 0;
            if (small[size_t(i)])
                small_pixels += stats.at<int>(i, cv::CC_STAT_AREA);
        }
        // A small piece stays when bigger ink lies within a round reach of one of its pixels.
        const int reach = 2 * std::max(1L, std::lround(DUST_GAP_MM * p)) + 1;
        std::vector<uchar> touches(size_t(std::max(n, 1)), 0);
        touch_big_ink(labels, small, in_big, stats, small_pixels, reach, touches);
        for (int i = 1; i < n; ++i)
            if (small[size_t(i)] && !touches[size_t(i)])
                drop[size_t(i)] = 1;
    }
    out.any = std::find(drop.begin(), drop.end(), uchar(1)) != drop.end();
    return out;
}

// Sets `value` (every channel) in `picture` where a dropped piece lies.
void paint_dropped(cv::Mat& picture, const Specks& specks, uchar value)
{
    if (!specks.any)
        return;
    const int channels = picture.channels();
    for (int r = 0; r < picture.rows; ++r) {
        const int* l = specks.labels.ptr<int>(r);
        uchar* o = picture.ptr<uchar>(r);
        for (int c = 0; c < picture.cols; ++c)
            if (specks.drop[size_t(l[c])])
                std::fill_n(o + size_t(c) * size_t(channels), channels, value);
    }
}

// remove_specks on an ink map of the caller's own, without a copy.
void drop_specks(cv::Mat& ink, double dpi, double mm, bool dust)
{
    paint_dropped(ink, find_specks(ink, dpi, mm, dust), 0);
}

}  // namespace

cv::Mat remove_specks(const cv::Mat& ink, double dpi, double mm, bool dust)
{
    const Specks specks = find_specks(ink, dpi, mm, dust);
    cv::Mat out = ink.clone();
    paint_dropped(out, specks, 0);
    return out;
}

void _remove_specks_within(cv::Mat& picture, double mm, double dpi)
{
    Specks specks;
    {
        const cv::Mat ink = map_of(_gray(picture), 128, cv::CMP_LT);
        specks = find_specks(ink, dpi, mm, true);
    }
    paint_dropped(picture, specks, 255);
}

cv::Mat remove_specks_from(const cv::Mat& picture, double mm, double dpi)
{
    Specks specks;
    {
        // The ink map goes once its pieces are labelled.
        const cv::Mat ink = map_of(_gray(picture), 128, cv::CMP_LT);
        specks = find_specks(ink, dpi, mm, true);
    }
    cv::Mat out = picture.clone();
    paint_dropped(out, specks, 255);
    return out;
}

cv::Mat smooth_keeping_rules(const cv::Mat& gray, double dpi)
{
    cv::Mat out;
    cv::medianBlur(gray, out, 3);
    // Rules are unbroken runs of darker-than-paper pixels longer than a check box's side and
    // longer than a letter's stem; a pixel around them keeps its own value.
    const int run = std::max(3, int(std::lround(RULE_RUN_MM * dpi / 25.4)));
    const cv::Mat ink = gray < RULE_INK;
    cv::Mat across;
    cv::Mat upright;
    cv::morphologyEx(ink, across, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(run, 1)));
    cv::morphologyEx(ink, upright, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, run)));
    cv::Mat rules = across | upright;
    cv::dilate(rules, rules, cv::Mat::ones(3, 3, CV_8U));
    gray.copyTo(out, rules);
    return out;
}

cv::Mat flat_areas(const cv::Mat& gray)
{
    const int size = std::max(9, (std::min(gray.cols, gray.rows) / 120) | 1);
    const int window = (size / 2) | 1;
    // In bands of rows: the filters read the rows around a band from the picture itself,
    // so the result is the same as over the whole, without full-size float arrays.
    cv::Mat tinted(gray.size(), CV_8U);
    for (int top = 0; top < gray.rows; top += BAND_ROWS) {
        const cv::Mat part = gray.rowRange(top, std::min(gray.rows, top + BAND_ROWS));
        cv::Mat mean, sq;
        cv::boxFilter(part, mean, CV_32F, cv::Size(window, window));
        cv::sqrBoxFilter(part, sq, CV_32F, cv::Size(window, window));
        for (int r = 0; r < part.rows; ++r) {
            const float* m = mean.ptr<float>(r);
            const float* s = sq.ptr<float>(r);
            uchar* t = tinted.ptr<uchar>(top + r);
            for (int c = 0; c < gray.cols; ++c) {
                const float square = m[c] * m[c];
                const float var = std::max(s[c] - square, 0.0f);
                t[c] = (m[c] < 244.0f && m[c] >= 120.0f && std::sqrt(var) < 14.0f) ? 255 : 0;
            }
        }
    }
    cv::Mat opened;
    cv::morphologyEx(tinted, opened, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size)));
    cv::Mat out;
    cv::dilate(opened, out, cv::Mat::ones(window, window, CV_8U));
    return out;
}

namespace {

// The paper's brightness per channel on a picture about 160 pixels long, for spreading
// over the full picture.
std::vector<cv::Mat> small_paper_light(const cv::Mat& picture)
{
    const int longer = std::max(picture.cols, picture.rows);
    const double f = 160.0 / longer;
    const int nw = std::max(1, int(picture.cols * f));
    const int nh = std::max(1, int(picture.rows * f));
    cv::Mat small;
    cv::resize(picture, small, cv::Size(nw, nh), 0, 0, cv::INTER_AREA);
    cv::Mat gray;
    _gray(small).convertTo(gray, CV_32F);
    const int reach = std::max(3, (std::max(nw, nh) / 16) | 1);
    // Paper is what is left once marks narrower than the reach are closed over, and not far
    // below what is left once everything narrower than a third of the page is: a dark band
    // or picture is no paper. Closing follows the light's slope, so paper in a photographed
    // page's shadow, far darker than the lit part and darker than its own brightest
    // neighbour, still counts.
    cv::Mat nearby;
    cv::morphologyEx(gray, nearby, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(reach, reach)));
    const int wide = std::max(reach, (std::max(nw, nh) / 3) | 1);
    cv::Mat region;
    cv::morphologyEx(gray, region, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(wide, wide)));
    cv::Mat paper_mask = (gray > nearby - 9) & (gray > region - 45);
    cv::Mat paper;
    paper_mask.convertTo(paper, CV_32F, 1.0 / 255.0);
    const double sigma = std::max(nw, nh) / 10.0;
    cv::Mat weight;
    cv::GaussianBlur(paper, weight, cv::Size(0, 0), sigma);
    cv::Mat safe_weight;
    cv::max(weight, 0.001, safe_weight);
    const cv::Mat thin = weight <= 0.05;
    std::vector<cv::Mat> channels;
    cv::split(small, channels);
    std::vector<cv::Mat> fields;
    for (const cv::Mat& ch : channels) {
        cv::Mat c;
        ch.convertTo(c, CV_32F);
        std::vector<float> on_paper;
        for (int r = 0; r < c.rows; ++r)
            for (int x = 0; x < c.cols; ++x)
                if (paper_mask.at<uchar>(r, x))
                    on_paper.push_back(c.at<float>(r, x));
        const double everywhere = on_paper.empty() ? 255.0 : percentile(on_paper, 0.6);
        cv::Mat field;
        cv::GaussianBlur(c.mul(paper), field, cv::Size(0, 0), sigma);
        field = field / safe_weight;
        field.setTo(everywhere, thin);
        cv::max(field, 1.0, field);
        fields.push_back(field);
    }
    return fields;
}

// Where a full-size pixel falls on the small field, as a linear resize places it: the
// nearer sample and the weight of the next one.
struct Spread {
    std::vector<int> at;
    std::vector<float> next;
};

Spread spread(int full, int small)
{
    Spread s{std::vector<int>(size_t(full)), std::vector<float>(size_t(full))};
    const double scale = double(small) / full;
    for (int i = 0; i < full; ++i) {
        const double src = (i + 0.5) * scale - 0.5;
        int a = int(std::floor(src));
        float w = float(src - a);
        if (a < 0) {
            a = 0;
            w = 0.0f;
        }
        if (a >= small - 1) {
            a = small - 1;
            w = 0.0f;
        }
        s.at[size_t(i)] = a;
        s.next[size_t(i)] = w;
    }
    return s;
}

}  // namespace

cv::Mat whiten_paper(const cv::Mat& picture)
{
    // The light is spread one row at a time: at full size its float fields would take four
    // bytes a sample, more than the picture itself.
    const std::vector<cv::Mat> fields = small_paper_light(picture);
    const int n = picture.channels();
    const int sw = fields.front().cols;
    const Spread across = spread(picture.cols, sw);
    const Spread down = spread(picture.rows, fields.front().rows);
    std::vector<float> light(size_t(picture.cols) * size_t(n));
    std::vector<float> row(static_cast<size_t>(sw));
    cv::Mat out(picture.size(), picture.type());
    for (int r = 0; r < picture.rows; ++r) {
        const int y0 = down.at[size_t(r)];
        const int y1 = std::min(y0 + 1, fields.front().rows - 1);
        const float wy = down.next[size_t(r)];
        for (int c = 0; c < n; ++c) {
            const float* a = fields[size_t(c)].ptr<float>(y0);
            const float* b = fields[size_t(c)].ptr<float>(y1);
            for (int x = 0; x < sw; ++x)
                row[size_t(x)] = a[x] + (b[x] - a[x]) * wy;
            for (int x = 0; x < picture.cols; ++x) {
                const int x0 = across.at[size_t(x)];
                const int x1 = std::min(x0 + 1, sw - 1);
                const float wx = across.next[size_t(x)];
                light[size_t(x) * size_t(n) + size_t(c)] = row[size_t(x0)] + (row[size_t(x1)] - row[size_t(x0)]) * wx;
            }
        }
        const uchar* s = picture.ptr<uchar>(r);
        uchar* o = out.ptr<uchar>(r);
        for (int i = 0; i < picture.cols * n; ++i)
            o[i] = uchar(std::clamp(float(s[i]) * 255.0f / light[size_t(i)], 0.0f, 255.0f));
    }
    return out;
}

std::optional<int> find_bleed_cutoff(const cv::Mat& picture, const cv::Mat* flat)
{
    const cv::Mat gray = _gray(picture);
    const double total = double(gray.total());
    cv::Mat near;
    cv::dilate(gray < 160, near, cv::Mat::ones(5, 5, CV_8U));
    const cv::Mat flat_mask = flat ? *flat : flat_areas(gray);
    // Light marks away from ink and shaded areas, counted by gray level. The blur runs in
    // bands of rows, each with enough rows around it that it matches one over the whole.
    const int margin = 8;
    std::vector<double> levels(256, 0.0);
    double light = 0;
    for (int top = 0; top < gray.rows; top += BAND_ROWS) {
        const int bottom = std::min(gray.rows, top + BAND_ROWS);
        const int from = std::max(0, top - margin);
        const int to = std::min(gray.rows, bottom + margin);
        cv::Mat smooth;
        gray.rowRange(from, to).convertTo(smooth, CV_32F);
        cv::GaussianBlur(smooth, smooth, cv::Size(0, 0), 1.2);
        for (int r = top; r < bottom; ++r) {
            const float* s = smooth.ptr<float>(r - from);
            const uchar* g = gray.ptr<uchar>(r);
            const uchar* n = near.ptr<uchar>(r);
            const uchar* f = flat_mask.ptr<uchar>(r);
            for (int c = 0; c < gray.cols; ++c)
                if (s[c] >= 170 && s[c] < 238 && !n[c] && !f[c]) {
                    ++levels[g[c]];
                    ++light;
                }
        }
    }
    if (light / total < 0.003)
        return std::nullopt;
    if (share(gray < 120, total) < 0.002)
        return std::nullopt;
    return int(std::clamp(level_percentile(levels, light, 0.03) - 3, 195.0, 240.0));
}

bool only_show_through(const cv::Mat& picture, double dpi, const cv::Mat* flat)
{
    const cv::Mat gray = _gray(picture);
    if (share(gray < 240, double(gray.total())) <= 0.003)
        return false;
    if (real_ink_reaches(gray, dpi, 0.0005))
        return false;
    return cv::countNonZero(flat ? *flat : flat_areas(gray)) == 0;
}

cv::Mat remove_bleed_through(const cv::Mat& picture, int cutoff, double dpi, const cv::Mat* known_flat)
{
    const cv::Mat gray = _gray(picture);
    const cv::Mat flat = known_flat ? *known_flat : flat_areas(gray);
    if (!real_ink_reaches(gray, dpi, 0.0005) && cv::countNonZero(flat) == 0)
        return white_like(picture);
    cv::Mat out = picture.clone();
    const int channels = picture.channels();
    for (int r = 0; r < out.rows; ++r) {
        const uchar* g = gray.ptr<uchar>(r);
        const uchar* f = flat.ptr<uchar>(r);
        uchar* o = out.ptr<uchar>(r);
        for (int c = 0; c < out.cols; ++c)
            if (g[c] >= cutoff && !f[c])
                std::fill_n(o + size_t(c) * size_t(channels), channels, uchar(255));
    }
    return out;
}

int bw_threshold(const cv::Mat& gray, std::optional<int> threshold)
{
    const int t = threshold ? *threshold : int(otsu(gray));
    return std::clamp(t, 1, 254);
}

cv::Mat black_and_white(const cv::Mat& gray, double dpi, bool despeckle, std::optional<int> threshold,
                        double speck_mm)
{
    cv::Mat ink = map_of(gray, bw_threshold(gray, threshold), cv::CMP_LE);
    if (despeckle)
        drop_specks(ink, dpi, speck_mm, true);
    return ink;
}

bool has_marks(const cv::Mat& gray, double dpi)
{
    // A light blur keeps a one-pixel stroke below the ink level but lifts lone noisy pixels
    // above it; what noise still leaves is specks and lone dust.
    cv::Mat smooth;
    cv::GaussianBlur(gray, smooth, cv::Size(3, 3), 0);
    return cv::countNonZero(remove_specks(map_of(smooth, REAL_INK, cv::CMP_LT), dpi)) > 0;
}

}  // namespace vivuruzoriz::scans
