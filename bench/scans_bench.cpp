// Optimize Scans at its standard settings on 20 scanned letter pages at 300 dpi, against
// unpaper on the same page pictures: its default filters (black areas, noise, blur, gray),
// border and mask detection and deskewing, written out black and white. Ours opens the PDF,
// decodes, cleans and stores each picture and writes the file; unpaper reads and writes PNM.
// Ours works on several pages at once, so unpaper gets as many processes, each on its own
// run of pages.
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/mupdf/image_rewrite.h"
#include "core/mupdf/render.h"
#include "core/recognition/scan_cleanup.h"
#include "core/recognition/scan_pictures.h"
#include "scan_pages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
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
int workers() { return scans::pages_in_flight(scans::CleanupOptions{}, 2550, 3300, 1); }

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


// ---- Optimize Scans against unpaper and img2pdf on nine 300 dpi pages ----
//
// Two sets of letter pages at 300 dpi, stored as JPEG and gathered by img2pdf: the bench's
// own sheets, as a sheet-fed scanner gives them (gray and colour, each a little crooked,
// with dust, noise and a dark band where the lid didn't cover the glass), and ordinary
// ones: nine pages of the R manual "An Introduction to R" rendered in gray, turned 1.5°
// with light noise. unpaper gets the same decoded pixels as PNM, one run per page as a
// user would go through them, and img2pdf gathers its pages into a PDF. Each side runs as
// its own process under GNU time, which reads that process's peak; unpaper's peak is that
// of its largest page.

constexpr int SHEETS = 9;
constexpr const char* CLEAN_CHILD_ENV = "VIVURUZORIZ_BENCH_OPTIMIZE_SCANS";
constexpr const char* R_INTRO = "/usr/share/R/doc/manual/R-intro.pdf";

cv::Mat scanned_sheet(const cv::Mat& prose, int n, cv::RNG& rng)
{
    cv::Mat sheet = test::tilted(prose, (n % 5 - 2) * 0.7 + 0.3);
    sheet.convertTo(sheet, CV_8U, 226.0 / 255.0, 4.0);
    cv::Mat noise(sheet.size(), CV_8S);
    rng.fill(noise, cv::RNG::NORMAL, 0, 4);
    cv::add(sheet, noise, sheet, cv::noArray(), CV_8U);
    for (int i = 0; i < 700; ++i)
        cv::circle(sheet, {rng.uniform(0, sheet.cols), rng.uniform(0, sheet.rows)}, rng.uniform(0, 3),
                   cv::Scalar(rng.uniform(20, 90)), cv::FILLED);
    // The lid's shadow along one long edge, and on some sheets along the foot too.
    const int band = rng.uniform(40, 110);
    sheet(n % 2 ? cv::Rect(0, 0, band, sheet.rows) : cv::Rect(sheet.cols - band, 0, band, sheet.rows))
        .setTo(cv::Scalar(18));
    if (n % 3 == 0)
        sheet(cv::Rect(0, sheet.rows - band / 2, sheet.cols, band / 2)).setTo(cv::Scalar(25));
    if (n % 3 != 1)
        return sheet;
    // Cream paper in colour.
    cv::Mat colour;
    cv::cvtColor(sheet, colour, cv::COLOR_GRAY2BGR);
    colour.forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[0] = uchar(p[0] * 0.9); });
    return colour;
}

std::vector<cv::Mat> bench_sheets()
{
    const cv::Mat prose = test::prose_picture(300, 44);
    cv::RNG rng(82);
    std::vector<cv::Mat> out;
    for (int n = 1; n <= SHEETS; ++n)
        out.push_back(scanned_sheet(prose, n, rng));
    return out;
}

// Pages 5 to 13 of the R manual at 300 dpi in gray, turned 1.5° with light noise; none
// when the manual isn't installed.
std::vector<cv::Mat> r_intro_sheets()
{
    if (!QFile::exists(QLatin1String(R_INTRO)))
        return {};
    const mupdf::Document manual = mupdf::Document::open_file(QLatin1String(R_INTRO));
    cv::RNG rng(7);
    std::vector<cv::Mat> out;
    for (int index = 4; index < 4 + SHEETS && index < manual.page_count(); ++index) {
        const mupdf::RgbPixels px = mupdf::render_page(manual, index, 300.0 / 72.0);
        const cv::Mat rgb(px.height, px.width, CV_8UC3, const_cast<char*>(px.samples.constData()), size_t(px.stride));
        cv::Mat gray;
        cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
        gray = test::tilted(gray, 1.5);
        cv::Mat noise(gray.size(), CV_8S);
        rng.fill(noise, cv::RNG::NORMAL, 0, 3);
        cv::add(gray, noise, gray, cv::noArray(), CV_8U);
        out.push_back(gray);
    }
    return out;
}

struct ScanSet {
    QString pdf;       // the JPEG pages gathered by img2pdf
    QString pictures;  // in01.pnm … for unpaper
    int pages = 0;
};

// The sheets as JPEG files gathered by img2pdf, and as PNM for unpaper, in `folder`.
ScanSet gather(const QString& folder, const std::vector<cv::Mat>& sheets)
{
    const QString img2pdf = QStandardPaths::findExecutable(QStringLiteral("img2pdf"));
    if (img2pdf.isEmpty() || sheets.empty())
        return {};
    const QString dir = bench::scratch_dir() + '/' + folder;
    QDir().mkpath(dir);
    QStringList jpegs;
    int n = 1;
    for (const cv::Mat& sheet : sheets) {
        const QByteArray packed = scans::packed_pixels(sheet);
        const QByteArray jpeg = sheet.channels() == 1 ? mupdf::encode_gray_jpeg(sheet.cols, sheet.rows, packed, 85)
                                                      : mupdf::encode_rgb_jpeg(sheet.cols, sheet.rows, packed, 85);
        const QString name = dir + QStringLiteral("/in%1").arg(n++, 2, 10, QLatin1Char('0'));
        QFile j(name + QStringLiteral(".jpg"));
        if (!j.open(QIODevice::WriteOnly) || j.write(jpeg) != jpeg.size())
            return {};
        jpegs << j.fileName();
        // unpaper reads what the PDF holds: the JPEG decoded.
        const std::optional<mupdf::PicturePixels> px = mupdf::picture_file_pixels(jpeg);
        QFile pnm(name + QStringLiteral(".pnm"));
        if (!px || !pnm.open(QIODevice::WriteOnly))
            return {};
        pnm.write((px->channels == 1 ? "P5\n" : "P6\n") + QByteArray::number(px->width) + ' ' +
                  QByteArray::number(px->height) + "\n255\n");
        pnm.write(px->pixels);
    }
    const QString pdf = dir + QStringLiteral("/scans.pdf");
    // The JPEGs carry no resolution: the size says 300 dpi, as a scanner's would.
    if (!bench::run_reference(img2pdf, QStringList{QStringLiteral("-s"), QStringLiteral("8.5inx11in"),
                                                   QStringLiteral("-o"), pdf} +
                                           jpegs))
        return {};
    return {pdf, dir, int(sheets.size())};
}

const ScanSet& bench_set()
{
    static const ScanSet set = gather(QStringLiteral("sheets"), bench_sheets());
    return set;
}

const ScanSet& r_intro_set()
{
    static const ScanSet set = gather(QStringLiteral("r-intro"), r_intro_sheets());
    return set;
}

using bench::GNU_TIME;
using bench::Measured;
using bench::run_measured;

// The child: Optimize Scans at its standard settings on every page of the PDF, the result
// written to the second file, as the command does it off the window's thread.
const bool g_clean_child = bench::register_child(CLEAN_CHILD_ENV, [](const QString& value) {
    const QStringList files = value.split(QLatin1Char('\n'));
    int status = 1;
    try {
        mupdf::Document doc = mupdf::Document::open_file(files.value(0));
        QList<int> all;
        for (int p = 0; p < doc.page_count(); ++p)
            all << p;
        const scans::CleanupReport report = scans::cleanup_pages(doc, all, scans::CleanupOptions{});
        QFile out(files.value(1));
        const QByteArray bytes = doc.write({.garbage = 3, .compress = true});
        // Every sheet lies upright and a little crooked: a turned page is a wrong result.
        if (report.changed.size() == all.size() && report.turned.isEmpty() && out.open(QIODevice::WriteOnly) &&
            out.write(bytes) == bytes.size())
            status = 0;
        std::fprintf(stderr, "optimize scans: %d pages cleaned, %d straightened, %d turned\n",
                     int(report.changed.size()), int(report.straightened.size()), int(report.turned.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "optimize scans failed: %s\n", e.what());
    }
    std::fflush(stderr);
    std::_Exit(status);
});

void optimize_scans_ours(benchmark::State& state, const ScanSet& (*pages)())
{
    if (!QFile::exists(QLatin1String(GNU_TIME))) {
        state.SkipWithError("GNU time (package time) is not installed: the peaks cannot be read");
        return;
    }
    const ScanSet& set = pages();
    if (set.pdf.isEmpty()) {
        state.SkipWithError("img2pdf or the pages' source (R-intro.pdf of r-doc-pdf) is not installed");
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(CLEAN_CHILD_ENV), set.pdf + '\n' + set.pictures + QStringLiteral("/ours.pdf"));
    Measured m;
    for (auto _ : state) {
        m = run_measured({QCoreApplication::applicationFilePath().toStdString()}, env);
        if (!m.ok) {
            state.SkipWithError("Optimize Scans failed");
            return;
        }
        state.SetIterationTime(m.seconds);
    }
    state.counters["peak_mb"] = m.peak_mb;
}

void optimize_scans_reference(benchmark::State& state, const ScanSet& (*pages)())
{
    const QString unpaper = QStandardPaths::findExecutable(QStringLiteral("unpaper"));
    const QString img2pdf = QStandardPaths::findExecutable(QStringLiteral("img2pdf"));
    if (unpaper.isEmpty() || img2pdf.isEmpty() || !QFile::exists(QLatin1String(GNU_TIME))) {
        state.SkipWithError("unpaper, img2pdf or GNU time is not installed");
        return;
    }
    const ScanSet& set = pages();
    if (set.pdf.isEmpty()) {
        state.SkipWithError("the pages could not be made (R-intro.pdf of r-doc-pdf missing?)");
        return;
    }
    // unpaper writes black and white, as ours does for text pages; its image library
    // chatters about every file. The time is unpaper's and img2pdf's together; the memory
    // compared is unpaper's own, the cleaning itself.
    const QString gather = QStringLiteral("cd '") + set.pictures + QStringLiteral("' && exec '") + img2pdf +
                           QStringLiteral("' -s 8.5inx11in -o ref.pdf out*.pbm 2>/dev/null");
    Measured m;
    for (auto _ : state) {
        for (const QString& old : QDir(set.pictures).entryList({QStringLiteral("out*.pbm")}))
            QFile::remove(set.pictures + '/' + old);
        m = {true, 0.0, 0.0};
        for (int n = 1; n <= set.pages && m.ok; ++n) {
            const QString page = QString::number(n).rightJustified(2, QLatin1Char('0'));
            const QString clean = QStringLiteral("cd '") + set.pictures + QStringLiteral("' && exec '") + unpaper +
                                  QStringLiteral("' -q -t pbm in%1.pnm out%1.pbm 2>/dev/null").arg(page);
            const Measured one =
                run_measured({"/bin/sh", "-c", clean.toStdString()}, QProcessEnvironment::systemEnvironment());
            m = {one.ok, m.seconds + one.seconds, std::max(m.peak_mb, one.peak_mb)};
        }
        const Measured gathered =
            m.ok ? run_measured({"/bin/sh", "-c", gather.toStdString()}, QProcessEnvironment::systemEnvironment())
                 : Measured{};
        if (!gathered.ok || QDir(set.pictures).entryList({QStringLiteral("out*.pbm")}).size() != set.pages) {
            state.SkipWithError("unpaper or img2pdf failed");
            return;
        }
        state.SetIterationTime(m.seconds + gathered.seconds);
    }
    state.counters["peak_mb"] = m.peak_mb;
}

}  // namespace

BENCHMARK_CAPTURE(optimize_scans_reference, bench, bench_set)
    ->Name("optimize_scans_9_pages_300dpi/reference")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(optimize_scans_ours, bench, bench_set)
    ->Name("optimize_scans_9_pages_300dpi/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(optimize_scans_reference, r_intro, r_intro_set)
    ->Name("optimize_scans_9_r_intro_pages_300dpi/reference")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(optimize_scans_ours, r_intro, r_intro_set)
    ->Name("optimize_scans_9_r_intro_pages_300dpi/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(scans_memory)->Name("scans_optimize_9_pages_200dpi_growth")->Iterations(1);
BENCHMARK(scans_reference)->Name("scans_optimize_20_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(scans_ours)->Name("scans_optimize_20_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
