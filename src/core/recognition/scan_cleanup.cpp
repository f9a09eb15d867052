#include "core/recognition/scan_cleanup.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/context.h"
#include "core/mupdf/image_rewrite.h"
#include "core/mupdf/page_paths.h"
#include "core/mupdf/redact_images.h"
#include "core/mupdf/text_spans.h"
#include "core/recognition/ocr.h"
#include "core/recognition/scan_cleanup_internal.h"
#include "core/recognition/scan_encoding.h"
#include "core/recognition/scan_image.h"
#include "core/recognition/scan_image_internal.h"
#include "core/recognition/scan_pictures.h"

#include <opencv2/imgproc.hpp>

#include <QFuture>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>


namespace vivuruzoriz::scans {

namespace {

const QString OFF = QStringLiteral("off");
const QString MANUAL = QStringLiteral("manual");

// 5, 2.5, 0.19: no trailing zeros.
QString plain_number(double v)
{
    QString s = QString::number(v, 'f', 2);
    while (s.contains('.') && (s.endsWith('0') || s.endsWith('.')))
        s.chop(1);
    return s;
}

cv::Mat shrunk(const cv::Mat& picture, double factor)
{
    cv::Mat out;
    cv::resize(picture, out, cv::Size(), factor, factor, cv::INTER_AREA);
    return out;
}

// Shrunk so its longer side is at most `side` pixels.
cv::Mat fitted(const cv::Mat& picture, int side)
{
    const int longer = std::max(picture.cols, picture.rows);
    if (longer <= side || picture.empty())
        return picture;
    const double f = double(side) / longer;
    cv::Mat out;
    cv::resize(picture, out, cv::Size(std::max(1, int(std::lround(picture.cols * f))),
                                      std::max(1, int(std::lround(picture.rows * f)))),
               0, 0, cv::INTER_AREA);
    return out;
}

// An ink map drawn black on white.
cv::Mat ink_picture(const cv::Mat& ink)
{
    cv::Mat out;
    cv::compare(ink, 0, out, cv::CMP_EQ);
    return out;
}

// The bytes of a continuous picture, borrowed while the picture lives.
QByteArray borrowed_bytes(const cv::Mat& picture)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(picture.data),
                                   qsizetype(picture.total() * picture.elemSize()));
}

double native_dpi(const cv::Mat& picture, const QRectF& rect)
{
    return picture.cols / std::max(1.0, rect.width()) * 72.0;
}

ColorClass classify_picture(const cv::Mat& picture)
{
    const cv::Mat gray = _gray(picture);
    GrayImage g{gray.cols, gray.rows, gray.isContinuous() ? borrowed_bytes(gray) : packed_pixels(gray)};
    // Colourfulness looks at each pixel's three values alike, so blue, green, red order
    // does as well as red, green, blue, and the pixels are only borrowed.
    std::optional<RgbImage> rgb;
    if (picture.channels() == 3)
        rgb = RgbImage{picture.cols, picture.rows,
                       picture.isContinuous() ? borrowed_bytes(picture) : packed_pixels(picture)};
    return classify(g, rgb);
}

int normal_turn(int degrees) { return ((degrees % 360) + 360) % 360; }

// The page's box in unrotated page coordinates (origin top-left).
QRectF unrotated_page(const mupdf::Document& doc, int index)
{
    const QRectF shown = doc.page_bounds(index);
    const int rotate = mupdf::page_boxes(doc, index).rotate;
    if (rotate == 90 || rotate == 270)
        return QRectF(0, 0, shown.height(), shown.width());
    return QRectF(0, 0, shown.width(), shown.height());
}

bool has_text(const mupdf::Document& doc, int index, bool visible_only)
{
    for (const mupdf::SpanBlock& block : mupdf::extract_spans(doc, index))
        for (const mupdf::SpanLine& line : block.lines)
            for (const mupdf::TextSpan& span : line.spans)
                if (!span.text.trimmed().isEmpty() && !(visible_only && span.invisible))
                    return true;
    return false;
}

int word_count(const mupdf::Document& doc, int index)
{
    int words = 0;
    for (const mupdf::SpanBlock& block : mupdf::extract_spans(doc, index))
        for (const mupdf::SpanLine& line : block.lines)
            for (const mupdf::TextSpan& span : line.spans)
                words += int(span.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size());
    return words;
}

// Recognized words lie over the picture where it was; once it is straightened they would
// be off by up to a line, so every word goes: the program's own layer, and invisible text
// other programs wrote (with or without a layer). Returns how many words there were.
int drop_text(mupdf::Document& doc, int index)
{
    const int words = word_count(doc, index);
    if (words == 0)
        return 0;
    ocr::remove_ocr_text_doc(doc, {index});
    if (has_text(doc, index, false)) {
        const QRectF everything(-1e6, -1e6, 2e6, 2e6);
        mupdf::cut_page_content(doc, index, {.letters_touched = {everything}});
    }
    return words;
}

}  // namespace

bool CleanupOptions::on(const QString& step) const
{
    if (step == QLatin1String("direction"))
        return direction != OFF;
    if (step == QLatin1String("straighten"))
        return straighten != OFF;
    if (step == QLatin1String("borders"))
        return borders != OFF;
    if (step == QLatin1String("clean"))
        return clean != OFF;
    if (step == QLatin1String("bleed_through"))
        return bleed_through != OFF;
    return true;
}

bool CleanupOptions::changes_picture() const
{
    return on(QStringLiteral("borders")) || on(QStringLiteral("straighten")) || on(QStringLiteral("clean")) ||
           on(QStringLiteral("bleed_through")) || color != QLatin1String("keep") || dpi.has_value();
}

const StepView* Preview::step(const QString& name) const
{
    for (const StepView& s : steps)
        if (s.step == name)
            return &s;
    return nullptr;
}

std::optional<ScanPicture> scan_picture(const mupdf::Document& doc, int index)
{
    QList<mupdf::ImagePlacement> placements;
    try {
        placements = mupdf::image_placements(doc, index);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (placements.size() != 1 || placements[0].xref <= 0)
        return std::nullopt;
    const mupdf::ImagePlacement& only = placements[0];
    const mupdf::Obj image = doc.object(only.xref).resolve();
    // A stencil mask has no pixels of its own to clean.
    if (image.get("ImageMask").resolve().is_bool() && image.get("ImageMask").resolve().to_bool())
        return std::nullopt;
    const QRectF page = unrotated_page(doc, index);
    const QRectF covered = only.box.normalized() & page;
    if (covered.width() * covered.height() < SCAN_COVER * page.width() * page.height())
        return std::nullopt;
    try {
        if (has_text(doc, index, true) || !mupdf::page_paths(doc, index).isEmpty())
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return ScanPicture{only.xref, only.box.normalized()};
}

QList<int> scanned_pages(const mupdf::Document& doc)
{
    QList<int> pages;
    for (int i = 0; i < doc.page_count(); ++i)
        if (scan_picture(doc, i))
            pages << i;
    return pages;
}

std::tuple<cv::Mat, ColorClass, double> run_steps(cv::Mat image, const CleanupOptions& options, double dpi,
                                               int turn, QList<StepView>* record)
{
    cv::Mat picture = std::move(image);
    const auto note = [record](const QString& step, const cv::Mat& before, const cv::Mat& after,
                               const QString& detail) {
        if (record)
            record->append(StepView{step, before, after, detail});
    };
    if (record && options.on(QStringLiteral("direction"))) {
        const cv::Mat turned = turned_clockwise(picture, turn);
        note(QStringLiteral("direction"), picture, turned,
             turn % 360 ? QStringLiteral("turned %1° clockwise").arg(normal_turn(turn))
                        : QStringLiteral("already the right way up"));
        picture = turned;
    }
    if (options.on(QStringLiteral("borders"))) {
        cv::Mat after;
        QString detail;
        if (options.borders == MANUAL) {
            after = clear_edges(picture, options.border_mm, dpi);
            detail = QStringLiteral("a %1 mm band cleared at every edge").arg(plain_number(options.border_mm));
        } else {
            after = remove_borders(picture);
            if (record) {
                cv::Mat diff;
                cv::absdiff(after, picture, diff);
                detail = cv::countNonZero(diff.reshape(1)) ? QStringLiteral("dark borders removed")
                                                           : QStringLiteral("no dark borders found");
            }
        }
        note(QStringLiteral("borders"), picture, after, detail);
        picture = after;
    }
    double degrees = 0.0;
    if (options.on(QStringLiteral("straighten"))) {
        std::pair<cv::Mat, double> done;
        if (options.straighten == MANUAL)
            done = straighten(picture, options.angle);
        else if (!record && (normal_turn(turn) == 90 || normal_turn(turn) == 270))
            done = straighten(picture, skew_angle(turned_clockwise(_gray(picture), turn)));
        else
            done = straighten(picture);
        degrees = done.second;
        QString detail = QStringLiteral("already level");
        if (degrees != 0.0)
            detail = QStringLiteral("%1° %2")
                         .arg(QString::number(std::abs(degrees), 'f', 1),
                              degrees < 0 ? QStringLiteral("clockwise") : QStringLiteral("counterclockwise"));
        note(QStringLiteral("straighten"), picture, done.first, detail);
        picture = done.first;
    }
    const bool clean = options.on(QStringLiteral("clean"));
    const double speck = options.clean == MANUAL ? options.speck_mm : AUTO_SPECK_MM;
    if (clean) {
        const cv::Mat before = record ? picture : cv::Mat();
        // Only a recorded step keeps the picture it started from: a page's work holds as
        // few full-size arrays as it can while its specks are sorted, on the whitened
        // picture itself.
        cv::Mat white = whiten_paper(picture);
        picture.release();
        _remove_specks_within(white, speck, dpi);
        picture = std::move(white);
        note(QStringLiteral("clean"), before, picture,
             QStringLiteral("paper made white, specks up to %1 mm removed").arg(plain_number(speck)));
    }
    if (options.on(QStringLiteral("bleed_through"))) {
        // The shaded areas are the same for every test below: found once.
        const cv::Mat flat = flat_areas(_gray(picture));
        std::optional<int> cutoff;
        if (options.bleed_through == MANUAL)
            cutoff = options.bleed_cutoff;
        else {
            cutoff = find_bleed_cutoff(picture, &flat);
            if (!cutoff && only_show_through(picture, dpi, &flat))
                cutoff = 255;
        }
        if (!cutoff) {
            note(QStringLiteral("bleed_through"), picture, picture, QStringLiteral("nothing showing through"));
        } else {
            const cv::Mat after = remove_bleed_through(picture, *cutoff, dpi, &flat);
            cv::Mat gray = _gray(after);
            double low = 0;
            cv::minMaxLoc(gray, &low);
            note(QStringLiteral("bleed_through"), picture, after,
                 low >= 255 ? QStringLiteral("only show-through on this page: made white")
                            : QStringLiteral("marks lighter than %1 made white").arg(*cutoff));
            picture = after;
        }
    }
    std::optional<ColorClass> mode = color_class(options.color);
    if (options.color == QLatin1String("keep"))
        mode = picture.channels() == 1 ? ColorClass::GRAY : ColorClass::COLOR;
    else if (options.color == QLatin1String("auto"))
        mode = classify_picture(picture);
    const cv::Mat gray = _gray(picture);
    if (mode == ColorClass::BW) {
        // One threshold for the whole page needs even paper: with the clean step off the
        // lighting is flattened here, or a shadowed part of the page would turn black.
        const cv::Mat flat = clean ? gray : whiten_paper(gray);
        const int threshold = bw_threshold(flat, options.bw_threshold);
        const cv::Mat ink = black_and_white(flat, dpi, clean, threshold, speck);
        if (record)
            note(QStringLiteral("color"), picture, ink_picture(ink),
                 QStringLiteral("black and white (threshold %1)").arg(threshold));
        return {ink, ColorClass::BW, degrees};
    }
    if (mode == ColorClass::GRAY || picture.channels() == 1) {
        // A new picture: the median may not write over the one the steps before recorded.
        const cv::Mat out = clean ? smooth_keeping_rules(gray, dpi) : gray;
        note(QStringLiteral("color"), picture, out, QStringLiteral("grayscale"));
        return {out, ColorClass::GRAY, degrees};
    }
    note(QStringLiteral("color"), picture, picture, QStringLiteral("color kept"));
    return {picture, ColorClass::COLOR, degrees};
}

void _store(mupdf::Document& doc, int xref, const cv::Mat& result, ColorClass mode)
{
    PictureKeys keys;
    QByteArray data;
    const QByteArray w = QByteArray::number(result.cols);
    const QByteArray h = QByteArray::number(result.rows);
    if (mode == ColorClass::BW) {
        const cv::Mat paper = ink_picture(result);
        const Group4 g4 = group4({paper.cols, paper.rows, borrowed_bytes(paper)});
        data = g4.data;
        keys = g4.keys();
        keys.append({"Width", w});
        keys.append({"Height", h});
    } else {
        const bool gray = mode == ColorClass::GRAY || result.channels() == 1;
        cv::Mat plain = gray ? _gray(result) : result;
        if (!gray)
            cv::cvtColor(result, plain, cv::COLOR_BGR2RGB);
        const QByteArray raw = plain.isContinuous() ? borrowed_bytes(plain) : packed_pixels(plain);
        data = gray ? mupdf::encode_gray_jpeg(result.cols, result.rows, raw, 85)
                    : mupdf::encode_rgb_jpeg(result.cols, result.rows, raw, 85);
        keys = {{"Filter", "/DCTDecode"},
                {"BitsPerComponent", "8"},
                {"ColorSpace", gray ? "/DeviceGray" : "/DeviceRGB"},
                {"Width", w},
                {"Height", h}};
    }
    replace_picture(doc, xref, data, keys);
}

namespace {

// One page's pixel work, done off the document's thread.
struct PageWork {
    int index = 0;
    int xref = 0;
    int turn = 0;
    cv::Mat result;
    ColorClass mode = ColorClass::COLOR;
    double degrees = 0.0;
    QString failure;
    QString direction_failure;
    bool direction_unknown = false;
    bool manual_turn = false;
    int rotation = 0;  // the page's rotation before the run
};

// OpenCV's thread count is process-wide: set to one while pages run side by side, then put back.
class OneOpenCvThread {
public:
    OneOpenCvThread() : before_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~OneOpenCvThread() { cv::setNumThreads(before_); }
    OneOpenCvThread(const OneOpenCvThread&) = delete;
    OneOpenCvThread& operator=(const OneOpenCvThread&) = delete;

private:
    int before_;
};

PageWork work_on_page(PageWork work, cv::Mat picture, double dpi, const CleanupOptions& options,
                      std::mutex* one_direction)
{
    // Finding the direction starts by taking off dark borders, as the borders step does:
    // done once for both.
    CleanupOptions steps = options;
    const bool automatic = options.on(QStringLiteral("direction")) && options.direction != MANUAL;
    if (automatic && options.on(QStringLiteral("borders")) && options.borders != MANUAL) {
        picture = remove_borders(picture);
        steps.borders = OFF;
    }
    try {
        if (options.on(QStringLiteral("direction"))) {
            // One page's direction is looked for at a time: each recognition engine holds
            // tens of megabytes, and the other pages' steps go on meanwhile.
            std::unique_lock<std::mutex> one_at_a_time;
            if (automatic && one_direction)
                one_at_a_time = std::unique_lock(*one_direction);
            const std::optional<int> turn =
                !automatic ? normal_turn(options.turn)
                : steps.borders == OFF && options.borders != OFF
                    ? _page_direction_bordered(picture, dpi, options.language)
                    : page_direction(picture, dpi, options.language);
            // A page it can't tell keeps its rotation and is named in the report.
            work.direction_unknown = !turn;
            work.turn = turn.value_or(0);
        }
    } catch (const std::exception& e) {
        const auto* pdf = dynamic_cast<const PdfError*>(&e);
        work.direction_failure = QStringLiteral("the page direction couldn't be recognized: %1")
                                     .arg(pdf ? pdf->message() : QString::fromUtf8(e.what()));
        return work;
    }
    // The tilt is measured with the picture as the page will show it, so that sideways
    // text lies level whichever step or program turned the page.
    const int shown = !options.on(QStringLiteral("direction")) || work.direction_unknown ? work.rotation
                      : work.manual_turn ? normal_turn(work.rotation + work.turn)
                                         : work.turn;
    try {
        if (options.changes_picture())
            std::tie(work.result, work.mode, work.degrees) = run_steps(std::move(picture), steps, dpi, shown);
    } catch (const PdfError& e) {
        work.failure = e.message();
    } catch (const std::exception& e) {
        work.failure = QString::fromUtf8(e.what());
    }
    // What the page's steps took goes back to the system before the next page starts.
    mupdf::return_free_memory();
    return work;
}

}  // namespace

namespace {

constexpr double MB = 1024.0 * 1024.0;

// Pages are cleaned side by side only as far as this much working memory goes, or a
// quarter of what the system has free when that is less. A letter page at 300 dpi in gray
// needs about 60 MB, so two such pages go at once, and one in colour goes alone: more would
// gain little, since one page's direction is looked for at a time, and would take memory
// from everything else running.
constexpr double WORKING_ALLOWANCE = 128 * MB;

double working_allowance() { return std::min(WORKING_ALLOWANCE, ocr::available_memory() / 4); }

// The orientation engine one page's direction is looked for with.
constexpr double DIRECTION_ENGINE = 30 * MB;

// Bytes a page's work holds at its height: with the picture changed, the picture, a copy
// being made and, while specks are sorted, the ink map and a four-byte label per pixel.
// Finding the direction alone holds the picture, its gray copy and an engine of its own;
// alongside the steps, one engine serves the pages in turn.
double page_need(double pixels, int channels, bool changes)
{
    return changes ? pixels * (2.0 * channels + 5.0) : pixels * (channels + 1.0) + DIRECTION_ENGINE;
}

// Whether load_picture gives one channel for this picture object: read from its dictionary,
// so the memory is weighed before the picture is decoded. Three when unsure.
int picture_channels(const mupdf::Obj& image)
{
    mupdf::Obj space = image.get("ColorSpace").resolve();
    if (space.is_array() && space.len() > 0) {
        const mupdf::Obj kind = space.at(0).resolve();
        if (kind.is_name("ICCBased"))
            return space.at(1).resolve().get("N").resolve().to_int() == 1 ? 1 : 3;
        space = kind;
    }
    return space.is_name("DeviceGray") || space.is_name("CalGray") || space.is_name("G") ? 1 : 3;
}

}  // namespace

int pages_in_flight(const CleanupOptions& options, int width, int height, int channels)
{
    const double need = page_need(double(width) * double(height), channels, options.changes_picture());
    const int fit = need > 0 ? int(working_allowance() / need) : 1;
    return std::clamp(fit, 1, std::max(1, QThread::idealThreadCount()));
}

CleanupReport cleanup_pages(mupdf::Document& doc, const QList<int>& pages, const CleanupOptions& options,
                            const Progress& progress)
{
    CleanupReport out;
    const int total = int(pages.size());
    const bool changes = options.changes_picture();
    // The document stays on this thread; a few pages' pixel work runs meanwhile, as many as
    // the working allowance holds (one always goes), and the results are written back in
    // page order.
    const double allowance = working_allowance();
    const int threads = std::max(1, QThread::idealThreadCount());
    const OneOpenCvThread one_thread;
    std::mutex one_direction;
    std::deque<QFuture<PageWork>> pending;
    std::deque<double> needs;
    double in_use = 0;
    const auto finish_one = [&] {
        const PageWork done = pending.front().result();
        pending.pop_front();
        in_use -= needs.front();
        needs.pop_front();
        if (!done.failure.isEmpty())
            throw PdfError(QStringLiteral("Page %1 couldn't be cleaned up: %2").arg(done.index + 1).arg(done.failure));
        if (!done.direction_failure.isEmpty()) {
            // The page keeps its picture and rotation; the others go on.
            out.left_alone[done.index] = done.direction_failure + '.';
            return;
        }
        if (done.direction_unknown)
            out.direction_unknown << done.index;
        const int before = normal_turn(mupdf::page_boxes(doc, done.index).rotate);
        // A measured turn is how far the picture itself is from upright, so it is the page's
        // whole rotation: a page turned earlier is not turned again. Without the direction
        // step the page keeps the rotation it has, whoever set it.
        const int rotation = !options.on(QStringLiteral("direction")) ? before
                             : done.manual_turn                       ? normal_turn(before + done.turn)
                             : done.direction_unknown                 ? before
                                                                      : normal_turn(done.turn);
        if (rotation != before) {
            doc.page_object(done.index).put_int("Rotate", rotation);
            out.turned[done.index] = normal_turn(rotation - before);
        }
        if (!changes)
            return;
        _store(doc, done.xref, done.result, done.mode);
        out.changed << done.index;
        out.modes[done.index] = done.mode;
        if (done.degrees != 0.0) {
            out.straightened[done.index] = done.degrees;
            if (const int words = drop_text(doc, done.index))
                out.text_removed[done.index] = words;
        }
    };
    try {
        for (int n = 0; n < total; ++n) {
            if (!report(progress, n, total, QStringLiteral("Optimizing page")))
                break;
            const int index = pages[n];
            const std::optional<ScanPicture> scan = scan_picture(doc, index);
            if (!scan) {
                out.not_scanned << index;
                continue;
            }
            // Room is made before the picture is decoded, so no more pictures are held than
            // pages are worked on.
            const mupdf::Obj image = doc.object(scan->xref).resolve();
            const double width = double(image.get("Width").resolve().to_int());
            const double native = width / std::max(1.0, scan->rect.width()) * 72.0;
            double pixels = width * double(image.get("Height").resolve().to_int());
            if (changes && options.dpi && native > 1.1 * *options.dpi)
                pixels *= std::pow(*options.dpi / native, 2);
            const double need = page_need(pixels, picture_channels(image), changes);
            while (!pending.empty() && (int(pending.size()) >= threads || in_use + need > allowance))
                finish_one();
            cv::Mat picture;
            try {
                picture = load_picture(doc, scan->xref);
            } catch (const PdfError& e) {
                out.left_alone[index] = e.message();
                continue;
            }
            double dpi = native_dpi(picture, scan->rect);
            if (changes && options.dpi && dpi > 1.1 * *options.dpi) {
                picture = shrunk(picture, *options.dpi / dpi);
                dpi = *options.dpi;
            }
            if (double(picture.total()) > MAX_WORK_PIXELS) {
                out.left_alone[index] = QStringLiteral("The picture is too large to clean up.");
                continue;
            }
            PageWork work;
            work.index = index;
            work.xref = scan->xref;
            work.manual_turn = options.direction == MANUAL;
            work.rotation = normal_turn(mupdf::page_boxes(doc, index).rotate);
            // The picture is moved into the work, not copied: each step then frees what the
            // one before it made.
            std::mutex* lock = changes ? &one_direction : nullptr;
            pending.push_back(QtConcurrent::run([work, picture = std::move(picture), dpi, &options, lock]() mutable {
                return work_on_page(work, std::move(picture), dpi, options, lock);
            }));
            needs.push_back(need);
            in_use += need;
        }
        while (!pending.empty())
            finish_one();
    } catch (...) {
        // No worker outlives the run.
        for (QFuture<PageWork>& f : pending)
            f.waitForFinished();
        mupdf::return_free_memory();
        throw;
    }
    // What the pages' work took is given back to the system.
    mupdf::return_free_memory();
    return out;
}

std::optional<PreviewPicture> preview_picture(const mupdf::Document& doc, int index, const CleanupOptions& options)
{
    const std::optional<ScanPicture> scan = scan_picture(doc, index);
    if (!scan)
        return std::nullopt;
    cv::Mat picture = load_picture(doc, scan->xref);
    const double native = native_dpi(picture, scan->rect);
    double dpi = std::min(native, PREVIEW_DPI);
    if (options.dpi)
        dpi = std::min(dpi, double(*options.dpi));
    if (dpi < native)
        picture = shrunk(picture, dpi / native);
    return PreviewPicture{picture, dpi};
}

Preview preview_of(const PreviewPicture& input, const CleanupOptions& options, int width, std::optional<int> known_turn)
{
    std::optional<int> turn = 0;
    if (options.direction == MANUAL)
        turn = normal_turn(options.turn);
    else if (options.on(QStringLiteral("direction")))
        turn = known_turn ? *known_turn : page_direction(input.picture, input.dpi, options.language);
    Preview out;
    out.turn = turn.value_or(0);
    const auto [result, mode, degrees] = run_steps(input.picture, options, input.dpi, out.turn, &out.steps);
    if (!turn)
        for (StepView& s : out.steps)
            if (s.step == QLatin1String("direction"))
                s.detail = QStringLiteral("couldn't tell which way up it is; left as scanned");
    out.original = fitted(input.picture, width);
    out.final = fitted(mode == ColorClass::BW ? ink_picture(result) : result, width);
    for (StepView& s : out.steps) {
        s.before = fitted(s.before, width);
        s.after = fitted(s.after, width);
    }
    return out;
}

std::optional<Preview> preview(const mupdf::Document& doc, int index, const CleanupOptions& options, int width,
                               QMap<int, int>& known)
{
    const std::optional<PreviewPicture> input = preview_picture(doc, index, options);
    if (!input)
        return std::nullopt;
    const bool automatic = options.on(QStringLiteral("direction")) && options.direction != MANUAL;
    const std::optional<int> turn = automatic && known.contains(index) ? std::optional(known.value(index)) : std::nullopt;
    Preview out = preview_of(*input, options, width, turn);
    if (automatic)
        known[index] = out.turn;
    return out;
}

bool is_blank(const mupdf::Document& doc, int index)
{
    if (has_text(doc, index, false) || !mupdf::page_paths(doc, index).isEmpty())
        return false;
    const std::optional<ScanPicture> scan = scan_picture(doc, index);
    if (!scan)
        return mupdf::image_placements(doc, index).isEmpty();
    cv::Mat picture;
    try {
        picture = load_picture(doc, scan->xref);
    } catch (const PdfError&) {
        // A picture that can't be read is never taken for an empty page.
        return false;
    }
    double dpi = native_dpi(picture, scan->rect);
    if (dpi > PREVIEW_DPI) {
        picture = shrunk(picture, PREVIEW_DPI / dpi);
        dpi = PREVIEW_DPI;
    }
    cv::Mat paper = whiten_paper(remove_borders(picture));
    const cv::Mat flat = flat_areas(_gray(paper));
    if (only_show_through(paper, dpi, &flat))
        return true;
    if (const std::optional<int> cutoff = find_bleed_cutoff(paper, &flat))
        paper = remove_bleed_through(paper, *cutoff, dpi, &flat);
    cv::Mat ink;
    cv::compare(_gray(paper), REAL_INK, ink, cv::CMP_LT);
    ink = remove_specks(ink / 255, dpi, AUTO_SPECK_MM, true);
    return double(cv::countNonZero(ink)) < BLANK_INK * double(ink.total());
}

QList<int> find_blank_pages(const mupdf::Document& doc, const QList<int>& pages, const Progress& progress)
{
    QList<int> blank;
    const int total = int(pages.size());
    for (int n = 0; n < total; ++n) {
        if (!report(progress, n, total, QStringLiteral("Checking page")))
            break;
        if (is_blank(doc, pages[n]))
            blank << pages[n];
    }
    return blank;
}

std::optional<int> shown_turn(const mupdf::Document& doc, int index, const QString& language)
{
    const std::optional<ScanPicture> scan = scan_picture(doc, index);
    if (!scan)
        return std::nullopt;
    const cv::Mat picture = load_picture(doc, scan->xref);
    // The picture's own direction is the page's whole rotation (as Fix Page Direction sets it).
    const std::optional<int> whole = page_direction(picture, native_dpi(picture, scan->rect), language);
    if (!whole)
        return std::nullopt;
    return normal_turn(*whole - mupdf::page_boxes(doc, index).rotate);
}

ScanCheck check_scans(const mupdf::Document& doc, const QList<int>& pages, const Progress& progress, int sample)
{
    ScanCheck out;
    int seen = 0;
    const int total = int(pages.size());
    for (int n = 0; n < total; ++n) {
        if (!report(progress, n, total, QStringLiteral("Checking page")))
            break;
        const int index = pages[n];
        const std::optional<ScanPicture> scan = scan_picture(doc, index);
        if (!scan)
            continue;
        cv::Mat gray;
        try {
            gray = _gray(load_picture(doc, scan->xref));
        } catch (const PdfError&) {
            // Recognition itself says so when it can't read the page.
            continue;
        }
        const double native = native_dpi(gray, scan->rect);
        std::optional<int> whole;
        try {
            whole = sure_direction(gray, native);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Looking which way up a scan is before recognition"), std::current_exception(),
                          QStringLiteral("The page is not called turned."));
        }
        if (whole) {
            const int shown = normal_turn(*whole - mupdf::page_boxes(doc, index).rotate);
            if (shown != 0)
                out.turned[index] = shown;
        }
        if (seen >= sample)
            continue;
        ++seen;
        // Sideways lines are levelled as they will lie once turned.
        const cv::Mat upright = whole && *whole % 180 ? turned_clockwise(gray, *whole) : gray;
        out.tilt = std::max(out.tilt, std::abs(skew_angle(upright)));
        cv::Mat ignored;
        const double level = cv::threshold(gray, ignored, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        cv::Mat ink;
        cv::compare(gray, level, ink, cv::CMP_LE);
        cv::Mat labels, stats, centroids;
        const int found = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S, cv::CCL_BBDT);
        const int limit = std::max(2, int(5 * std::pow(native / 300.0, 2)));
        int count = 0;
        for (int i = 1; i < found; ++i)
            if (stats.at<int>(i, cv::CC_STAT_AREA) <= limit)
                ++count;
        out.specks = std::max(out.specks, count);
    }
    return out;
}

}  // namespace vivuruzoriz::scans
