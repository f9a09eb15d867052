#pragma once
// Optimize Scans: which clean-up steps run on a scanned page, in which order and with which
// values, and the result written back into the page's own picture object, so the page
// keeps its comments, links and, unless the picture is straightened, its recognized text.
// Also the dialog's before-and-after preview, the blank-page test and the check whether
// scans look rough before recognition.
#include "core/base/progress.h"
#include "core/mupdf/document.h"
#include "core/recognition/scan_encoding.h"

#include <QList>
#include <QMap>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <optional>
#include <tuple>
#include <utility>

namespace vivuruzoriz::scans {

// Step keys in the order the steps run and the dialog lists them.
inline const QStringList STEPS{QStringLiteral("direction"), QStringLiteral("borders"), QStringLiteral("straighten"),
                               QStringLiteral("clean"),     QStringLiteral("bleed_through"), QStringLiteral("color")};
inline const QMap<QString, QString> STEP_NAMES{
    {QStringLiteral("direction"), QStringLiteral("Page direction")},
    {QStringLiteral("borders"), QStringLiteral("Dark borders")},
    {QStringLiteral("straighten"), QStringLiteral("Straighten")},
    {QStringLiteral("clean"), QStringLiteral("Clean up")},
    {QStringLiteral("bleed_through"), QStringLiteral("Bleed-through")},
    {QStringLiteral("color"), QStringLiteral("Color")},
};

// A picture covering at least this share of the page makes a scanned page.
inline constexpr double SCAN_COVER = 0.85;
// Previews and the blank-page test never work above this resolution.
inline constexpr double PREVIEW_DPI = 150;
// Below this share of ink pixels a page is blank.
inline constexpr double BLANK_INK = 0.0005;
// A working picture above this many pixels is left as it is: the steps' arrays would
// take several gigabytes.
inline constexpr double MAX_WORK_PIXELS = 60'000'000.0;

// Step modes: "off", "auto" or "manual"; color holds the colour result instead.
struct CleanupOptions {
    QString direction = QStringLiteral("auto");
    int turn = 0;  // manual direction: degrees clockwise added to the page rotation
    QString straighten = QStringLiteral("auto");
    double angle = 0.0;  // manual straighten, counterclockwise positive
    QString borders = QStringLiteral("auto");
    double border_mm = 5.0;
    QString clean = QStringLiteral("auto");
    double speck_mm = 0.3;
    QString bleed_through = QStringLiteral("auto");
    int bleed_cutoff = 222;
    QString color = QStringLiteral("auto");  // "auto", "bw", "gray" or "keep"
    std::optional<int> bw_threshold;
    std::optional<int> dpi = 300;  // none keeps each picture's own resolution
    QString language = QStringLiteral("eng");

    // The mode of a step switched on or off by a flag.
    static QString mode(bool on) { return on ? QStringLiteral("auto") : QStringLiteral("off"); }
    bool on(const QString& step) const;
    bool changes_picture() const;
};

struct StepView {
    QString step;
    cv::Mat before;
    cv::Mat after;
    QString detail;
};

struct Preview {
    cv::Mat original;
    cv::Mat final;
    QList<StepView> steps;
    int turn = 0;  // the direction used, degrees clockwise
    const StepView* step(const QString& name) const;
};

// The picture a preview works on at its working resolution.
struct PreviewPicture {
    cv::Mat picture;
    double dpi = 0;
};

struct CleanupReport {
    QList<int> changed;             // pages whose picture was replaced, in processing order
    QList<int> not_scanned;         // requested pages that are not scanned pages
    QMap<int, int> turned;          // degrees clockwise added to the rotation
    QMap<int, double> straightened;  // degrees taken out
    QMap<int, ColorClass> modes;
    QMap<int, QString> left_alone;  // scanned pages whose picture couldn't be worked on, and why
    QMap<int, int> text_removed;    // straightened pages whose recognized words were removed: how many
    QList<int> direction_unknown;   // pages whose direction couldn't be told: left as they were turned
};

struct ScanPicture {
    int xref = 0;
    QRectF rect;  // where it is drawn, unrotated page coordinates
};

// The page's one picture when the page is a scanned page.
std::optional<ScanPicture> scan_picture(const mupdf::Document& doc, int index);
QList<int> scanned_pages(const mupdf::Document& doc);

// (result, colour result, degrees straightened); a BW result is an ink map (1 ink, 0 paper).
// A caller done with the picture hands it over, so it is freed after the first step.
std::tuple<cv::Mat, ColorClass, double> run_steps(cv::Mat image, const CleanupOptions& options, double dpi,
                                               int turn = 0, QList<StepView>* record = nullptr);
// How many pages of this size cleanup_pages works on at once with these options: as many
// as its working memory holds on this machine, at least one.
int pages_in_flight(const CleanupOptions& options, int width, int height, int channels);
CleanupReport cleanup_pages(mupdf::Document& doc, const QList<int>& pages, const CleanupOptions& options,
                            const Progress& progress = {});
// Pictures at most `width` pixels on their longer side; none for a page that isn't a scan.
std::optional<Preview> preview(const mupdf::Document& doc, int index, const CleanupOptions& options, int width,
                               QMap<int, int>& known);
// The same in two halves: reading the page's picture needs the document and is quick; the
// steps need no document and can take seconds, so they may run on another thread. An
// automatic direction is found unless known_turn gives it.
std::optional<PreviewPicture> preview_picture(const mupdf::Document& doc, int index, const CleanupOptions& options);
Preview preview_of(const PreviewPicture& input, const CleanupOptions& options, int width,
                   std::optional<int> known_turn = std::nullopt);

bool is_blank(const mupdf::Document& doc, int index);
QList<int> find_blank_pages(const mupdf::Document& doc, const QList<int>& pages, const Progress& progress = {});
// Degrees clockwise to add to a scanned page's rotation so its text reads upright as shown
// (0 when it does); none when the page isn't a scan or its direction can't be told.
std::optional<int> shown_turn(const mupdf::Document& doc, int index, const QString& language);
// What a look at the scanned pages among those about to be recognized finds.
struct ScanCheck {
    double tilt = 0.0;      // the largest tilt among the first few scans
    int specks = 0;         // the most specks on one of them
    QMap<int, int> turned;  // pages shown the wrong way up: degrees clockwise that set them upright
    // Whether straightening and cleaning first would help recognition.
    bool rough() const { return tilt >= 0.5 || specks >= 300; }
};
// Tilt and specks are measured on the first `sample` scans; every scan's direction is
// looked at, and a page counts as turned only when the letters' shapes settle it.
ScanCheck check_scans(const mupdf::Document& doc, const QList<int>& pages, const Progress& progress = {},
                      int sample = 3);

}  // namespace vivuruzoriz::scans
