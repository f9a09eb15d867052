// Page rendering, words (of plain and of tagged pages) and search over many pages, and moving a
// page in a long document.
#include "compare.h"
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/pages/page_structure.h"
#include "pdf_builder.h"
#include "producers.h"
#include "core/pages/render.h"
#include "core/text/text_search.h"
#include "core/text/words.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

// Pages of running text: 40 lines of prose each.
QString text_document(int pages)
{
    // The page count is part of the name, so the 200-page and the 2000-page documents sit side by
    // side in the scratch directory.
    const QString path = bench::scratch_dir() + QStringLiteral("/text-%1.pdf").arg(pages);
    // A file already there is returned without a look at its content: a change to the text below
    // shows only once the old file is gone.
    if (QFile::exists(path))
        return path;
    QList<test::PageSpec> specs;
    for (int i = 0; i < pages; ++i) {
        test::PageSpec p;
        // Baselines step down 17 points from 740, so the 40th line lands at 740 - 39 * 17 = 77.
        // Each line holds "river" exactly once, and search_2000 counts on that.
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
    // Built before the loop, so making the document stays out of the measured time.
    const QString path = text_document(200);
    for (auto _ : state) {
        // Opened anew in each iteration, so the time covers opening as well as rendering, as a run
        // of mutool on the file does.
        auto session = PdfSession::open(path);
        // PDF units are 1/72 inch, so 150.0 / 72.0 (about 2.08) is the scale that matches the "-r
        // 150" given to mutool.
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
    // One session serves all iterations; opening it is not measured.
    auto session = PdfSession::open(text_document(2000));
    const QRegularExpression pattern = build_pattern(QStringLiteral("river"), {.whole_word = true});
    for (auto _ : state) {
        const QList<SearchHit> hits = search_pages(*session, pattern);
        // One hit per line gives 2000 * 40 = 80000. A fast search that misses or doubles hits is
        // reported as an error, not as a good time.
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

// Pages a browser printed, tagged: two columns laid out against their source order, with
// links and emphasis inside the paragraphs; read in their structure tree's order. Empty
// with *why when Chromium failed.
QString tagged_document(int pages, QString* why)
{
    const QString path = bench::scratch_dir() + QStringLiteral("/tagged-%1.pdf").arg(pages);
    if (QFile::exists(path))
        return path;
    QByteArray body;
    // Runs on across paragraphs, columns and pages, so no numbered word repeats: 100 pages * 2
    // columns * 3 paragraphs * 40 words gives w0 to w23999.
    int word = 0;
    for (int page = 0; page < pages; ++page) {
        body += "<div style=\"break-after:page\"><h1>Part " + QByteArray::number(page + 1) + "</h1><div class=\"row\">";
        for (int column = 0; column < 2; ++column) {
            body += "<div class=\"col\">";
            for (int p = 0; p < 3; ++p) {
                body += "<p>";
                // A full stop follows every seventh word (w = 6, 13, 20, 27, 34), which makes five
                // in a paragraph.
                for (int w = 0; w < 40; ++w)
                    body += "w" + QByteArray::number(word++) + (w % 7 == 6 ? ". " : " ");
                body += "<a href=\"https://example.com/\">a link</a> and <em>a stressed</em> end.</p>";
            }
            body += "</div>";
        }
        body += "</div></div>\n";
    }
    // Deleted with its contents on return, so the printed PDF has to be copied to the scratch
    // directory first.
    QTemporaryDir dir;
    // row-reverse puts the column that comes first in the source on the right, so reading from
    // left to right would give the wrong order.
    const QString made = test::chromium_pdf(
        dir, QStringLiteral("tagged.pdf"),
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font:11pt serif;margin:0}"
        ".row{display:flex;flex-direction:row-reverse;gap:2em}.col{flex:1}</style></head><body>" +
            body + "</body></html>",
        why);
    if (made.isEmpty() || !QFile::copy(made, path))
        return {};
    return path;
}

void words_tagged(benchmark::State& state)
{
    QString why;
    const QString path = tagged_document(100, &why);
    if (path.isEmpty()) {
        // Held in a named string so that the pointer from c_str() stays valid during the call
        // below.
        const std::string reason = ("no tagged document: " + why).toStdString();
        state.SkipWithError(reason.c_str());
        return;
    }
    auto session = PdfSession::open(path);
    for (auto _ : state)
        for (int i = 0; i < session->page_count(); ++i)
            benchmark::DoNotOptimize(page_words(*session, i));
    // Takes the count from the session, since Chromium decides where the pages break.
    state.counters["pages_per_second"] =
        benchmark::Counter(double(session->page_count()) * state.iterations(), benchmark::Counter::kIsRate);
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
        // Planning the move is part of the measured time.
        const QList<int> order = plan_move(pages, {pages - 1}, 0);
        reorder_pages(*session, order);
        // Puts the pages back, so each iteration starts from the same order. One iteration
        // therefore measures two reorders.
        reorder_pages(*session, inverse_order(order));
    }
    state.SetComplexityN(pages);
}

}  // namespace

// Wall-clock time, here and for the reference: mutool works in a process of its own, whose CPU
// time would not show up in this one's.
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
// Without UseRealTime, the rate here and in the next two is per second of CPU time.
BENCHMARK(search_2000)->Name("search_pages_2000")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(words_2000)->Name("page_words_2000")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(words_tagged)->Name("page_words_tagged_100")->Unit(benchmark::kMillisecond)->Iterations(3);
// The page count doubles at each step, so linear cost doubles the time and quadratic cost would
// quadruple it. Complexity() without an argument picks the best-fitting curve itself.
BENCHMARK(move_to_front_and_undo)
    ->Name("move_page_to_front_and_undo")
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
