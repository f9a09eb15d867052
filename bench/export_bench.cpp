// Exporting 200 pages to PNG at 150 dpi and to plain text, against mutool draw.
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/output/export.h"
#include "pdf_builder.h"

#include <QDir>
#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

constexpr int PAGES = 200;

// Saved once and shared by the four benchmarks, so both sides read the same bytes. Each benchmark
// asks for it before its loop, which keeps the building out of the timing.
QString sample_file()
{
    static const QString path = [] {
        const QString p = bench::scratch_dir() + QStringLiteral("/export.pdf");
        mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(PAGES));
        doc.save(p, {.garbage = 3, .compress = true});
        return p;
    }();
    return path;
}

QList<int> all_pages()
{
    // Indices count from zero: 0 to 199.
    QList<int> pages;
    for (int i = 0; i < PAGES; ++i)
        pages.append(i);
    return pages;
}

QString out_dir(const QString& name)
{
    const QString d = bench::scratch_dir() + QLatin1Char('/') + name;
    QDir().mkpath(d);
    return d;
}

void png_ours(benchmark::State& state)
{
    const QString path = sample_file();
    const QString out = out_dir(QStringLiteral("png_ours"));
    for (auto _ : state) {
        // Opened anew in each iteration, because mutool also has to open the file in every run.
        mupdf::Document doc = mupdf::Document::open_file(path);
        // No resolution is given here, so export_images uses its own default. The reference passes
        // 150 explicitly, and the two compare only while these agree.
        output::export_images(doc, all_pages(), out + QStringLiteral("/out.png"), output::ExportFormat::PNG);
    }
}

void png_reference(benchmark::State& state)
{
    const QString path = sample_file();
    const QString out = out_dir(QStringLiteral("png_reference"));
    for (auto _ : state) {
        // mutool puts the page number in place of %d, which gives one PNG per page. With no page
        // range it draws the whole document. Its process start is part of the measured time.
        if (!bench::run_reference(bench::mutool(), {"draw", "-q", "-r", "150", "-o", out + "/out%d.png", path}))
            state.SkipWithError("mutool draw failed");
    }
}

void text_ours(benchmark::State& state)
{
    const QString path = sample_file();
    const QString out = out_dir(QStringLiteral("txt_ours"));
    for (auto _ : state) {
        mupdf::Document doc = mupdf::Document::open_file(path);
        output::export_text(doc, all_pages(), out + QStringLiteral("/out.txt"));
    }
}

void text_reference(benchmark::State& state)
{
    const QString path = sample_file();
    const QString out = out_dir(QStringLiteral("txt_reference"));
    for (auto _ : state) {
        // Without %d in the name, the text of all pages goes into one file.
        if (!bench::run_reference(bench::mutool(), {"draw", "-q", "-F", "txt", "-o", out + "/out.txt", path}))
            state.SkipWithError("mutool draw failed");
    }
}

}  // namespace

BENCHMARK(png_ours)->Name("export_200_pages_png/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(png_reference)->Name("export_200_pages_png/reference")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(text_ours)->Name("export_200_pages_text/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(text_reference)->Name("export_200_pages_text/reference")->Unit(benchmark::kMillisecond)->Iterations(3);
