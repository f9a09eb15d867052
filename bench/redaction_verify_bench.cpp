// Checking a redacted 2,000-page text document for two terms under ten boxes, against
// reading it with mutool draw -F txt and then pdftotext (the two text readers the check
// runs, used on their own). And checking a one-page file that keeps a 200 MB attachment:
// time and peak memory of a child that does only that, against qpdf decoding every stream
// once (the least a search of every stream does).
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/redaction/verify.h"
#include "pdf_builder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using namespace vivuruzoriz;

namespace {

// The file is built by a static initialiser on the first call and its path reused after that. Both
// benchmarks call this before their timing loop, so building the 2,000 pages isn't measured.
const QString& sample()
{
    static const QString path = [] {
        const int pages = 2000;
        // Object numbers follow the order of this list: the font appended next is object 3, page i
        // is object 4 + 2i and its content 5 + 2i. Page index 1999 is thus object 4002 with
        // content 4003. Adding an object in between would break the /F1 and /Contents references
        // below.
        QList<QByteArray> objs = test::catalog_and_pages(pages, 4, 2);
        objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
        for (int i = 0; i < pages; ++i) {
            // TL sets a 14-point line step and the ' operator moves down by it before showing its
            // string. From 740 the 45 lines run from 726 down to 110, so all stay on the 792-point
            // page.
            QByteArray content = "BT /F1 10 Tf 72 740 Td 14 TL ";
            for (int line = 0; line < 45; ++line)
                content += "(Line " + QByteArray::number(line) + " of page " + QByteArray::number(i + 1) +
                           ": the quick brown fox jumps over the lazy dog, account 4417) ' ";
            content += "ET";
            objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>";
            objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
        }
        // Written compressed, as real documents are.
        mupdf::Document doc = mupdf::Document::open_bytes(test::pdf_from_objects(objs));
        const QString out = bench::scratch_dir() + "/redacted_2000.pdf";
        doc.save(out, {.garbage = 3, .compress = true});
        return out;
    }();
    return path;
}

void verify_ours(benchmark::State& state)
{
    const QString& file = sample();
    QList<RedactionArea> areas;
    // One box on every 150th page, indexes 0 to 1350, each 240 wide and 18 high and 20 lower than
    // the one before: the last spans 280 to 298.
    for (int i = 0; i < 10; ++i)
        areas.append({i * 150, QRectF(QPointF(60, 100 + i * 20), QPointF(300, 118 + i * 20))});
    for (auto _ : state) {
        // Neither term occurs in the generated lines.
        const VerificationReport r = verify_redaction(file, {"Confidential Project", "Jane Q. Example"}, areas);
        if (r.checks.isEmpty())
            state.SkipWithError("empty report");
    }
}

void verify_reference(benchmark::State& state)
{
    const QString& file = sample();
    for (auto _ : state) {
        // The readers run one after the other, so an iteration's time is their sum; pdftotext is
        // not started when mutool fails.
        if (!bench::run_reference(bench::mutool(), {"draw", "-q", "-F", "txt", "-o", "/dev/null", file}) ||
            !bench::run_reference(QStringLiteral("pdftotext"), {"-q", file, "/dev/null"}))
            state.SkipWithError("mutool draw or pdftotext failed");
    }
}

}  // namespace

namespace {

// Names the variable that carries the PDF's path to the child; the registration and the launch
// below must use the same one.
constexpr const char* ATTACHMENT_CHILD_ENV = "VIVURUZORIZ_VERIFY_ATTACHMENT_BENCH";
constexpr qsizetype MB = 1024 * 1024;

// One page and a 200 MB text attachment, Flate-compressed: lines of words, markup,
// escapes and percent signs, every kind of text the check reads.
const QString& attachment_sample()
{
    static const QString path = [] {
        QByteArray line = "<row id=\"7\">Quarterly figures &amp; notes: 12% over plan, "
                          "see https://example.org/a%20b for the lazy dog</row>\n";
        QByteArray data;
        // The loop stops at the first size of 200 MB or more, less than one line past it, so this
        // reservation spares the array from growing again.
        data.reserve(200 * MB + line.size());
        while (data.size() < 200 * MB)
            data += line;
        const QByteArray content = "BT /F1 12 Tf 72 720 Td (Cover page) Tj ET";
        // List position gives the object number here too: 6 is the file specification and 7 the
        // attachment, which starts as a one-byte stream.
        mupdf::Document doc = mupdf::Document::open_bytes(test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(data.xml) 6 0 R] >> >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            "<< /Type /Filespec /F (data.xml) /UF (data.xml) /EF << /F 7 0 R >> >>",
            "<< /Type /EmbeddedFile /Length 1 >>\nstream\nx\nendstream",
        }));
        // Replaces the one-byte placeholder with the real data before saving.
        doc.update_stream(doc.object(7), data);
        const QString out = bench::scratch_dir() + "/attachment_200mb.pdf";
        doc.save(out, {.garbage = 1, .compress = true});
        return out;
    }();
    return path;
}

// A namespace-scope initialiser, so the handler is registered without any call from the
// benchmarks.
const bool g_attachment_child = bench::register_child(ATTACHMENT_CHILD_ENV, [](const QString& file) {
    try {
        const VerificationReport r = verify_redaction(file, {"Harriet Quimby", "Reserve pilot"}, {});
        std::printf("peak %.1f checks %d\n", bench::peak_rss_mb(), int(r.checks.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the check failed: %s\n", e.what());
        std::_Exit(2);
    }
    // _Exit doesn't flush stdio buffers, so the printed line could be lost without this.
    std::fflush(stdout);
    std::_Exit(0);
});

void verify_attachment_ours(benchmark::State& state)
{
    // The sample is made in this process before the child starts, so building 200 MB of text
    // counts towards neither the child's time nor its peak.
    const QString& file = attachment_sample();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(ATTACHMENT_CHILD_ENV), file);
    bench::Measured m;
    for (auto _ : state) {
        // Starts this same executable again, with the variable set to the sample's path.
        m = bench::run_measured({QCoreApplication::applicationFilePath().toStdString()}, env);
        if (!m.ok) {
            state.SkipWithError("the check failed");
            return;
        }
        // Reports the time measured for the child; it counts because the benchmark is registered
        // with UseManualTime.
        state.SetIterationTime(m.seconds);
    }
    state.counters["peak_mb"] = m.peak_mb;
}

void verify_attachment_reference(benchmark::State& state)
{
    const QString& file = attachment_sample();
    const QString out = bench::scratch_dir() + "/attachment_200mb_decoded.pdf";
    for (auto _ : state)
        if (!bench::run_reference(QStringLiteral("qpdf"), {"--stream-data=uncompress", "--decode-level=all", file, out}))
            state.SkipWithError("qpdf failed");
    // The decoded copy holds the whole attachment uncompressed, so it is removed once the loop
    // ends.
    QFile::remove(out);
}

}  // namespace

// A single iteration, so the child is launched once.
BENCHMARK(verify_attachment_ours)
    ->Name("verify_redaction_attachment_200mb/ours")
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(verify_attachment_reference)
    ->Name("verify_redaction_attachment_200mb/reference")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK(verify_ours)->Name("verify_redaction_2000_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(verify_reference)->Name("verify_redaction_2000_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(3);
