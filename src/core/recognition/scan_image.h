#pragma once
// Picture operations of the scan clean-up: tilt, borders, paper light, specks and dust,
// show-through, black and white, and which way up a page was scanned. Pictures are 8-bit
// OpenCV arrays, one gray channel or three in blue, green, red order; none of these
// functions changes the array it is given or touches a document.
#include <QString>

#include <opencv2/core.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace vivuruzoriz::scans {

// Gray values below this count as real ink (faint pencil included).
inline constexpr int REAL_INK = 185;
// Widths in millimetres: specks the automatic clean-up removes, lone dust, and the
// distance within which a small mark counts as next to real ink.
inline constexpr double AUTO_SPECK_MM = 0.19;
inline constexpr double DUST_MM = 0.6;
inline constexpr double DUST_GAP_MM = 1.2;

// Degrees (counterclockwise positive, two decimals) that level the text lines; 0 when
// there is too little ink.
double skew_angle(const cv::Mat& gray, double limit = 10.0);
// The picture turned so its lines lie level, and the degrees turned (0 when the tilt was
// too small to correct). The tilt is measured when no angle is given.
std::pair<cv::Mat, double> straighten(const cv::Mat& picture, std::optional<double> angle = std::nullopt);

// Dark bands from a copier lid or scanner bed along the edges made white.
cv::Mat remove_borders(const cv::Mat& picture);
// A white band `mm` wide at every edge.
cv::Mat clear_edges(const cv::Mat& picture, double mm, double dpi);
// Ink map (0/1) without specks up to `mm` and, with dust removal, without lone dust.
cv::Mat remove_specks(const cv::Mat& ink, double dpi, double mm = AUTO_SPECK_MM, bool dust = true);
cv::Mat remove_specks_from(const cv::Mat& picture, double mm, double dpi);

// Solid light areas (shaded boxes, light fills) as a 0/255 mask.
cv::Mat flat_areas(const cv::Mat& gray);
// A gray picture's grain smoothed (a 3 x 3 median) everywhere but on its rules and box sides,
// which a median would break into dashes where they are a pixel thin.
cv::Mat smooth_keeping_rules(const cv::Mat& gray, double dpi);
cv::Mat whiten_paper(const cv::Mat& picture);

// The gray level from which marks are show-through (195 to 240), or none. `flat`, when
// given, is flat_areas of this picture's gray version, worked out once by the caller.
std::optional<int> find_bleed_cutoff(const cv::Mat& picture, const cv::Mat* flat = nullptr);
bool only_show_through(const cv::Mat& picture, double dpi, const cv::Mat* flat = nullptr);
cv::Mat remove_bleed_through(const cv::Mat& picture, int cutoff = 222, double dpi = 300,
                             const cv::Mat* flat = nullptr);

// A set threshold limited to 1..254, else the picture's Otsu level.
int bw_threshold(const cv::Mat& gray, std::optional<int> threshold = std::nullopt);
// Ink map (0/1) of the pixels at or below the threshold, despeckled on request.
cv::Mat black_and_white(const cv::Mat& gray, double dpi = 300, bool despeckle = true,
                        std::optional<int> threshold = std::nullopt, double speck_mm = AUTO_SPECK_MM);

// Degrees to turn the picture clockwise so it reads upright (0, 90, 180 or 270); 0 for a
// page without marks. Told from the letters' shapes when they are clear, else from the
// words read each way. None when the direction can't be told: too few words read either
// way, or no language data. Throws when recognition fails.
std::optional<int> page_direction(const cv::Mat& picture, double dpi, const QString& language = QStringLiteral("eng"));

// The same when the letters' shapes alone settle it, told on the picture brought down to
// 150 dpi: a fraction of the time, and no word is read. None when they leave it open.
std::optional<int> sure_direction(const cv::Mat& picture, double dpi);

// Whether the gray picture shows any mark bigger than dust once scanner noise is smoothed
// away: a page without one has nothing to recognize.
bool has_marks(const cv::Mat& gray, double dpi);

// Percentile q (0..1) of the values, interpolating between the nearest ranks.
double percentile(std::vector<float> values, double q);

}  // namespace vivuruzoriz::scans
