// Page rendering, words and search over many pages, and moving a page in a long document.
#include "compare.h"
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/pages/page_structure.h"
#include "pdf_builder.h"
#include "core/pages/render.h"
#include "core/text/text_search.h"
#include "core/text/words.h"

#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

// Pages of running text: 40 lines of prose each.
QString text_document(int pages)
{
    const QString path = bench::scratch_dir() + QStringLiteral("/text-%1.pdf").arg(pages);
    if (QFile::exists(path))
        return path;
    QList<test::PageSpec> specs;
    for (int i = 0; i < pages; ++i) {
        test::PageSpec p;
        for (int line = 0; line < 40; ++line)
            p.items.append(test::TextItem{72, 740.0 - line * 17, 11,
                                          "Page " + QByteArray::number(i + 1) + " line " + QByteArray::number(line + 1) +
                                              ": the quick brown fox jumps over the lazy dog near the river bank."});
        specs.append(p);
    }
    mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf(specs));
    doc.save(path, {.garbage = 3, .compress = true});
    return path;
}

void render_200_ours(benchmark::State& state)
{
    const QString path = text_document(200);
    for (auto _ : state) {
        auto session = PdfSession::open(path);
        for (int i = 0; i < session->page_count(); ++i)
            benchmark::DoNotOptimize(render_page(*session, i, 150.0 / 72.0));
    }
    state.counters["pages_per_second"] = benchmark::Counter(200.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void render_200_reference(benchmark::State& state)
{
    const QString path = text_document(200);
    for (auto _ : state) {
        if (!bench::run_reference(bench::mutool(),
                                  {"draw", "-q", "-r", "150", "-c", "rgb", "-o", "/dev/null", "-F", "pnm", path}))
            state.SkipWithError("mutool draw failed");
    }
    state.counters["pages_per_second"] = benchmark::Counter(200.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void search_2000(benchmark::State& state)
{
    auto session = PdfSession::open(text_document(2000));
    const QRegularExpression pattern = build_pattern(QStringLiteral("river"), {.whole_word = true});
    for (auto _ : state) {
        const QList<SearchHit> hits = search_pages(*session, pattern);
        if (hits.size() != 2000 * 40)
            state.SkipWithError("wrong number of hits");
    }
    state.counters["pages_per_second"] = benchmark::Counter(2000.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void words_2000(benchmark::State& state)
{
    auto session = PdfSession::open(text_document(2000));
    for (auto _ : state)
        for (int i = 0; i < 2000; ++i)
            benchmark::DoNotOptimize(page_words(*session, i));
    state.counters["pages_per_second"] = benchmark::Counter(2000.0 * state.iterations(), benchmark::Counter::kIsRate);
}

// Moving the last page to the front and back; its time must grow with the page count,
// not with its square (see the fitted complexity).
void move_to_front_and_undo(benchmark::State& state)
{
    const int pages = int(state.range(0));
    const QString path = bench::scratch_dir() + QStringLiteral("/numbered-%1.pdf").arg(pages);
    if (!QFile::exists(path))
        mupdf::Document::open_bytes(test::numbered_pdf(pages)).save(path, {.garbage = 3, .compress = true});
    auto session = PdfSession::open(path);
    for (auto _ : state) {
        const QList<int> order = plan_move(pages, {pages - 1}, 0);
        reorder_pages(*session, order);
        reorder_pages(*session, inverse_order(order));
    }
    state.SetComplexityN(pages);
}

}  // namespace

BENCHMARK(render_200_ours)
    ->Name("render_200_pages_150dpi/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(render_200_reference)
    ->Name("render_200_pages_150dpi/reference")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(search_2000)->Name("search_pages_2000")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(words_2000)->Name("page_words_2000")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(move_to_front_and_undo)
    ->Name("move_page_to_front_and_undo")
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
