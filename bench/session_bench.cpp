// Opening a 2,000-page document and saving it in full, against mutool clean on the same file;
// the saved size against qpdf's plain rewrite of the same file.
#include "compare.h"
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"

#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

QString sample_file()
{
    static const QString path = [] {
        const QString p = bench::scratch_dir() + QStringLiteral("/session_2000.pdf");
        // Object streams, as most files from elsewhere have them.
        mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(2000));
        doc.save(p, {.garbage = 3, .compress = true, .use_objstms = true});
        return p;
    }();
    return path;
}

void save_ours(benchmark::State& state)
{
    const QString path = bench::scratch_dir() + QStringLiteral("/session_ours.pdf");
    QFile::remove(path);
    QFile::copy(sample_file(), path);
    for (auto _ : state) {
        auto session = PdfSession::open(path);
        session->mark_modified();
        session->save();
    }
    const QString qpdf_out = bench::scratch_dir() + QStringLiteral("/session_qpdf.pdf");
    if (bench::run_reference(QStringLiteral("qpdf"), {sample_file(), qpdf_out})) {
        state.counters["size_ours"] = double(QFileInfo(path).size());
        state.counters["size_reference"] = double(QFileInfo(qpdf_out).size());
    }
}

// The same work as our full save: drop unused objects (no renumbering), compress streams.
void save_reference(benchmark::State& state)
{
    const QString out = bench::scratch_dir() + QStringLiteral("/session_reference.pdf");
    for (auto _ : state) {
        if (!bench::run_reference(bench::mutool(), {"clean", "-gz", sample_file(), out}))
            state.SkipWithError("mutool clean failed");
    }
}

}  // namespace

BENCHMARK(save_ours)->Name("save_2000_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(save_reference)->Name("save_2000_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(5);
