// Checking the page text of 100 real text pages (opening included) for misspelled words,
// against pdftotext piped into hunspell -l on the same pages.
#include "compare.h"
#include "core/document/session.h"
#include "core/spelling/issues.h"
#include "core/spelling/speller.h"

#include <benchmark/benchmark.h>

#include <QFile>

using namespace vivuruzoriz;

namespace {

const QString TASN1 = QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf");
const QString MIME = QStringLiteral("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf");

// Two real manuals, repeated to 100 pages.
const QString& sample()
{
    // The outcome is kept for the whole run, failure included: an empty path means there is no
    // sample, and later calls don't try again. Both benchmarks test for it before their loops.
    static const QString path = [] {
        const QString out = bench::scratch_dir() + "/spelling_100.pdf";
        if (!QFile::exists(TASN1) || !QFile::exists(MIME))
            return QString();
        // The ranges add up to 36 + 17 + 36 + 11 = 100 pages; the last one is cut short to land on
        // that number, which spelling_ours checks. Changing a range means changing that check too.
        if (!bench::run_reference("qpdf", {"--empty", "--pages", TASN1, "1-36", MIME, "1-17", TASN1, "1-36", MIME,
                                           "1-11", "--", out}))
            return QString();
        return out;
    }();
    return path;
}

void spelling_ours(benchmark::State& state)
{
    const QString& file = sample();
    if (file.isEmpty()) {
        state.SkipWithError("the sample manuals (libtasn1-doc, shared-mime-info) or qpdf are missing");
        return;
    }
    // Made once outside the loop, so its construction isn't timed, while the opening of the
    // document is.
    const spelling::Speller speller;
    for (auto _ : state) {
        const auto session = PdfSession::open(file);
        // An empty result counts as a failure, since a check that found nothing would give a
        // meaningless time.
        if (session->page_count() != 100 || spelling::find_issues(*session, speller, true).isEmpty())
            state.SkipWithError("unexpected sample");
    }
}

void spelling_reference(benchmark::State& state)
{
    const QString& file = sample();
    if (file.isEmpty()) {
        state.SkipWithError("the sample manuals (libtasn1-doc, shared-mime-info) or qpdf are missing");
        return;
    }
    // In the shell call, the second "sh" becomes $0 and the file $1, so the path reaches pdftotext
    // as one quoted argument and needs no escaping.
    for (auto _ : state)
        if (!bench::run_reference("sh", {"-c", "pdftotext \"$1\" - | hunspell -d en_US -l > /dev/null", "sh", file}))
            state.SkipWithError("pdftotext or hunspell failed");
}

}  // namespace

BENCHMARK(spelling_ours)->Name("spelling_100_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(spelling_reference)->Name("spelling_100_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(3);
