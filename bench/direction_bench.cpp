// Fix Page Direction on 6 scanned letter pages at 300 dpi, turned every which way, against
// Tesseract's own orientation check (`tesseract --psm 0`) on the same page pictures. Ours
// opens the PDF, reads each page's picture, finds its direction and sets the rotations.
// Ours works on several pages at once, so Tesseract gets as many processes, each on its
// own run of pages.
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/recognition/ocr.h"
#include "core/recognition/scan_cleanup.h"
#include "scan_pages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

constexpr int PAGES = 6;
// Degrees each page is turned clockwise from upright.
constexpr int TURNS[PAGES] = {0, 90, 180, 270, 90, 180};

cv::Mat turned(const cv::Mat& page, int degrees)
{
    cv::Mat out;
    if (degrees == 0)
        return page.clone();
    cv::rotate(page, out,
               degrees == 90    ? cv::ROTATE_90_CLOCKWISE
               : degrees == 180 ? cv::ROTATE_180
                                : cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

std::vector<cv::Mat> scans()
{
    static const std::vector<cv::Mat> pictures = [] {
        const cv::Mat page = test::prose_picture(300);
        std::vector<cv::Mat> out;
        cv::RNG rng(31);
        // Grayish paper, dust and a slight tilt, as a sheet-fed scanner gives them.
        for (int p = 0; p < PAGES; ++p) {
            cv::Mat scan = test::tilted(page, (p % 3 - 1) * 0.7) * (232.0 / 255.0);
            for (int i = 0; i < 400; ++i)
                scan.at<uchar>(rng.uniform(0, scan.rows), rng.uniform(0, scan.cols)) = 40;
            out.push_back(turned(scan, TURNS[p]));
        }
        return out;
    }();
    return pictures;
}

QString sample_pdf()
{
    static const QString path = [] {
        const QString file = bench::scratch_dir() + QStringLiteral("/turned_scans.pdf");
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(test::pictures_pdf(scans()));
        return file;
    }();
    return path;
}

QStringList pictures()
{
    static const QStringList paths = [] {
        const QString dir = bench::scratch_dir() + QStringLiteral("/turned");
        QDir().mkpath(dir);
        QStringList out;
        for (const cv::Mat& scan : scans()) {
            const QString path = dir + QStringLiteral("/page%1.pgm").arg(out.size() + 1);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                continue;
            file.write(QByteArray("P5\n") + QByteArray::number(scan.cols) + ' ' + QByteArray::number(scan.rows) +
                       "\n255\n");
            file.write(reinterpret_cast<const char*>(scan.data), qint64(scan.total()));
            out << path;
        }
        return out;
    }();
    return paths;
}

// What Fix Page Direction asks for: the direction only, pictures kept.
scans::CleanupOptions fix_direction_options()
{
    scans::CleanupOptions options;
    options.color = QStringLiteral("keep");
    options.straighten = options.borders = options.clean = options.bleed_through = QStringLiteral("off");
    options.dpi.reset();
    return options;
}

void direction_reference(benchmark::State& state)
{
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (tesseract.isEmpty()) {
        state.SkipWithError("tesseract is not installed");
        return;
    }
    const QStringList files = pictures();
    const int n = scans::pages_in_flight(fix_direction_options(), 2550, 3300, 1);
    for (auto _ : state) {
        // Each process takes its own run of pages one after another.
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int k = 0; k < n; ++k) {
            const int first = k * PAGES / n;
            const int last = (k + 1) * PAGES / n;
            if (last <= first)
                continue;
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(QStringLiteral("sh"),
                               QStringList{QStringLiteral("-c"),
                                           QStringLiteral("for f; do \"$0\" \"$f\" - --psm 0 >/dev/null 2>&1 || exit 1; done"),
                                           tesseract} +
                                   files.mid(first, last - first));
        }
        bool ok = true;
        for (const auto& p : runs)
            ok = p->waitForFinished(-1) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0 && ok;
        if (!ok)
            state.SkipWithError("tesseract failed");
    }
}

void direction_ours(benchmark::State& state)
{
    if (!ocr::find_tessdata()) {
        state.SkipWithError("no Tesseract language data");
        return;
    }
    const QString file = sample_pdf();
    QList<int> pages;
    for (int p = 0; p < PAGES; ++p)
        pages << p;
    const scans::CleanupOptions options = fix_direction_options();
    for (auto _ : state) {
        mupdf::Document doc = mupdf::Document::open_file(file);
        const scans::CleanupReport report = scans::cleanup_pages(doc, pages, options);
        for (int p = 0; p < PAGES; ++p)
            if (report.turned.value(p) != (360 - TURNS[p]) % 360 || !report.direction_unknown.isEmpty())
                state.SkipWithError("a page's direction was missed");
        benchmark::DoNotOptimize(doc.write({.garbage = 3, .compress = true}));
    }
}

}  // namespace

BENCHMARK(direction_reference)
    ->Name("fix_page_direction_6_pages/reference")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(direction_ours)->Name("fix_page_direction_6_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
