// Rendering every page of a text document at 150 dpi, against mutool draw.
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"
#include "pdf_builder.h"

#include <QFile>
#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

// Saved once, on the first call, which both benchmarks make before their timing loop.
QString sample_file()
{
    static const QString path = [] {
        const QString p = bench::scratch_dir() + QStringLiteral("/render.pdf");
        mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(40));
        doc.save(p, {.garbage = 3, .compress = true});
        return p;
    }();
    return path;
}

void render_pages_ours(benchmark::State& state)
{
    const QString path = sample_file();
    for (auto _ : state) {
        // Opening is timed along with rendering, since mutool also has to open the file on each
        // run.
        mupdf::Document doc = mupdf::Document::open_file(path);
        // Page sizes are in points, 72 to the inch, so the scale is 150 / 72, about 2.08: a
        // 612-point width becomes 1275 pixels.
        for (int i = 0; i < doc.page_count(); ++i)
            benchmark::DoNotOptimize(mupdf::render_page(doc, i, 150.0 / 72.0));
    }
}

void render_pages_reference(benchmark::State& state)
{
    const QString path = sample_file();
    for (auto _ : state) {
        // The same resolution in RGB; the pictures go to /dev/null so that no image files are
        // kept.
        if (!bench::run_reference(bench::mutool(),
                                  {"draw", "-q", "-r", "150", "-c", "rgb", "-o", "/dev/null", "-F", "pnm", path}))
            state.SkipWithError("mutool draw failed");
    }
}

}  // namespace

BENCHMARK(render_pages_ours)->Name("render_40_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(render_pages_reference)->Name("render_40_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(3);
