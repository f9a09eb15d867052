// Comparing two 500-page text documents with 1% of the lines changed, against pdftotext
// on both files followed by diff of the two texts.
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/output/compare.h"
#include "pdf_builder.h"

#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

constexpr int PAGES = 500;
constexpr int LINES = 40;

QByteArray edition(bool changed)
{
    QList<test::PageSpec> pages;
    int n = 0;
    for (int p = 0; p < PAGES; ++p) {
        test::PageSpec spec;
        for (int l = 0; l < LINES; ++l, ++n) {
            QByteArray text = "Clause " + QByteArray::number(n) + " of the agreement binds party " +
                              QByteArray::number(n % 7) + " to deliver item " + QByteArray::number(n * 13 % 1000);
            if (changed && n % 100 == 37)
                text.replace("deliver", "return");
            // The baselines step down 17 points from 740, so the 40th line sits at 77, still on
            // the page.
            spec.items.append({72, 740 - 17.0 * l, 10, text});
        }
        pages.append(spec);
    }
    return test::text_pdf(pages);
}

// Writes both files on the first call and returns the same paths afterwards. The benchmarks call
// it before their loops, which keeps building the documents out of the timings.
const QStringList& sample_files()
{
    static const QStringList paths = [] {
        QStringList out;
        for (bool changed : {false, true}) {
            const QString p = bench::scratch_dir() + (changed ? QStringLiteral("/new.pdf") : QStringLiteral("/old.pdf"));
            mupdf::Document doc = mupdf::Document::open_bytes(edition(changed));
            doc.save(p, {.garbage = 3, .compress = true});
            out << p;
        }
        return out;
    }();
    return paths;
}

void compare_ours(benchmark::State& state)
{
    const QStringList& files = sample_files();
    for (auto _ : state) {
        mupdf::Document old_doc = mupdf::Document::open_file(files[0]);
        mupdf::Document new_doc = mupdf::Document::open_file(files[1]);
        const compare::Comparison c = compare::compare(old_doc, new_doc);
        // 500 pages of 40 lines are 20,000 lines, so 200 changes are expected. Any other count
        // marks the run as failed, and a fast but wrong comparison gets no ratio.
        if (c.changes.size() != PAGES * LINES / 100)
            state.SkipWithError("unexpected number of changes");
    }
}

void compare_reference(benchmark::State& state)
{
    const QStringList& files = sample_files();
    const QString dir = bench::scratch_dir();
    for (auto _ : state) {
        // The steps run one after another and stop at the first failure. The shell receives the
        // two text paths as $0 and $1, and its test turns diff's exit status 1 into the 0 that
        // run_reference needs; equal texts or trouble in diff count as failure.
        const bool ok = bench::run_reference(QStringLiteral("pdftotext"), {files[0], dir + "/old.txt"}) &&
                        bench::run_reference(QStringLiteral("pdftotext"), {files[1], dir + "/new.txt"}) &&
                        // diff exits 1 when the texts differ, which they do.
                        bench::run_reference(QStringLiteral("sh"), {"-c", "diff \"$0\" \"$1\" >/dev/null; [ $? -eq 1 ]",
                                                                    dir + "/old.txt", dir + "/new.txt"});
        if (!ok)
            state.SkipWithError("pdftotext or diff failed");
    }
}

}  // namespace

BENCHMARK(compare_ours)->Name("compare_500_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(compare_reference)->Name("compare_500_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(3);
