// Optimize Scans at its standard settings on 20 scanned letter pages at 300 dpi, against
// unpaper on the same page pictures: its default filters (black areas, noise, blur, gray),
// border and mask detection and deskewing, written out black and white. Ours opens the PDF,
// decodes, cleans and stores each picture and writes the file; unpaper reads and writes PNM.
// Ours works on several pages at once, so unpaper gets as many processes, each on its own
// run of pages.
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/recognition/scan_cleanup.h"
#include "scan_pages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

constexpr int PAGES = 20;

// Slightly crooked text on grayish paper with dust, as a sheet-fed scanner gives it.
std::vector<cv::Mat> scans()
{
    static const std::vector<cv::Mat> pictures = [] {
        const cv::Mat page = test::prose_picture(300);
        std::vector<cv::Mat> out;
        cv::RNG rng(49);
        for (int p = 0; p < PAGES; ++p) {
            cv::Mat scan = test::tilted(page, (p % 5 - 2) * 0.6);
            scan = scan * (232.0 / 255.0);
            for (int i = 0; i < 400; ++i)
                scan.at<uchar>(rng.uniform(0, scan.rows), rng.uniform(0, scan.cols)) = 40;
            out.push_back(scan);
        }
        return out;
    }();
    return pictures;
}

QString sample_pdf()
{
    static const QString path = [] {
        const QString file = bench::scratch_dir() + QStringLiteral("/scans_300dpi.pdf");
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(test::pictures_pdf(scans()));
        return file;
    }();
    return path;
}

QString pictures_dir()
{
    static const QString path = [] {
        const QString dir = bench::scratch_dir() + QStringLiteral("/unpaper");
        QDir().mkpath(dir);
        int n = 1;
        for (const cv::Mat& scan : scans()) {
            QFile out(dir + QStringLiteral("/in%1.pgm").arg(n++, 2, 10, QLatin1Char('0')));
            if (!out.open(QIODevice::WriteOnly))
                continue;
            out.write(QByteArray("P5\n") + QByteArray::number(scan.cols) + ' ' + QByteArray::number(scan.rows) +
                      "\n255\n");
            out.write(reinterpret_cast<const char*>(scan.data), qint64(scan.total()));
        }
        return dir;
    }();
    return path;
}

// As many pages in flight as the clean-up itself keeps.
int workers() { return std::clamp(QThread::idealThreadCount(), 1, 2); }

// unpaper over sheets first..last (1-based); false when it failed.
bool run_unpaper(const QString& unpaper, const QString& dir, int first, int last, QProcess& p)
{
    // Its image library chatters about file name patterns on every page.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(unpaper, {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("pbm"),
                      QStringLiteral("--start-sheet"), QString::number(first), QStringLiteral("--end-sheet"),
                      QString::number(last), dir + QStringLiteral("/in%02d.pgm"),
                      dir + QStringLiteral("/out%02d.pbm")});
    return p.waitForStarted(-1);
}

void scans_reference(benchmark::State& state)
{
    const QString unpaper = QStandardPaths::findExecutable(QStringLiteral("unpaper"));
    if (unpaper.isEmpty()) {
        state.SkipWithError("unpaper is not installed");
        return;
    }
    const QString dir = pictures_dir();
    const int n = workers();
    for (auto _ : state) {
        state.PauseTiming();
        for (const QString& old : QDir(dir).entryList({QStringLiteral("out*")}))
            QFile::remove(dir + '/' + old);
        state.ResumeTiming();
        std::vector<std::unique_ptr<QProcess>> runs;
        bool ok = true;
        for (int k = 0; k < n; ++k) {
            const int first = k * PAGES / n + 1;
            const int last = (k + 1) * PAGES / n;
            if (last < first)
                continue;
            runs.push_back(std::make_unique<QProcess>());
            ok = run_unpaper(unpaper, dir, first, last, *runs.back()) && ok;
        }
        for (const auto& p : runs)
            ok = p->waitForFinished(-1) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0 && ok;
        if (!ok || QDir(dir).entryList({QStringLiteral("out*.pbm")}).size() != PAGES)
            state.SkipWithError("unpaper failed");
    }
}

void scans_ours(benchmark::State& state)
{
    const QString file = sample_pdf();
    QList<int> pages;
    for (int p = 0; p < PAGES; ++p)
        pages << p;
    for (auto _ : state) {
        mupdf::Document doc = mupdf::Document::open_file(file);
        const scans::CleanupReport report = scans::cleanup_pages(doc, pages, scans::CleanupOptions{});
        if (report.changed.size() != PAGES || report.straightened.size() != PAGES / 5 * 4)
            state.SkipWithError("not every page was cleaned and straightened");
        benchmark::DoNotOptimize(doc.write({.garbage = 3, .compress = true}));
    }
}

// This process's memory from /proc/self/status ("VmHWM" or "VmRSS"), in MB.
double status_mb(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

// Optimize Scans on 9 letter pages scanned at 200 dpi: how far memory rises above where
// it stood, the high-water mark being reset first.
void scans_memory(benchmark::State& state)
{
    std::vector<cv::Mat> pages;
    const cv::Mat page = test::prose_picture(200);
    for (int p = 0; p < 9; ++p)
        pages.push_back(test::tilted(page, (p % 3 - 1) * 2.0) * (232.0 / 255.0));
    const QByteArray pdf = test::pictures_pdf(pages);
    pages.clear();
    QList<int> all;
    for (int p = 0; p < 9; ++p)
        all << p;
    for (auto _ : state) {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1) {
            state.SkipWithError("the memory high-water mark can't be reset here");
            return;
        }
        reset.close();
        const double before = status_mb("VmRSS");
        mupdf::Document doc = mupdf::Document::open_bytes(pdf);
        const scans::CleanupReport report = scans::cleanup_pages(doc, all, scans::CleanupOptions{});
        benchmark::DoNotOptimize(doc.write({.garbage = 3, .compress = true}));
        if (report.changed.size() != 9)
            state.SkipWithError("not every page was cleaned");
        state.counters["peak_mb"] = status_mb("VmHWM") - before;
    }
}

}  // namespace

BENCHMARK(scans_memory)->Name("scans_optimize_9_pages_200dpi_growth")->Iterations(1);
BENCHMARK(scans_reference)->Name("scans_optimize_20_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(scans_ours)->Name("scans_optimize_20_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
