// Checking a redacted 2,000-page text document for two terms under ten boxes, against
// reading it with mutool draw -F txt and then pdftotext (the two text readers the check
// runs, used on their own).
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/redaction/verify.h"
#include "pdf_builder.h"

#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

const QString& sample()
{
    static const QString path = [] {
        const int pages = 2000;
        QList<QByteArray> objs = test::catalog_and_pages(pages, 4, 2);
        objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
        for (int i = 0; i < pages; ++i) {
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
    for (int i = 0; i < 10; ++i)
        areas.append({i * 150, QRectF(QPointF(60, 100 + i * 20), QPointF(300, 118 + i * 20))});
    for (auto _ : state) {
        const VerificationReport r = verify_redaction(file, {"Confidential Project", "Jane Q. Example"}, areas);
        if (r.checks.isEmpty())
            state.SkipWithError("empty report");
    }
}

void verify_reference(benchmark::State& state)
{
    const QString& file = sample();
    for (auto _ : state) {
        if (!bench::run_reference(bench::mutool(), {"draw", "-q", "-F", "txt", "-o", "/dev/null", file}) ||
            !bench::run_reference(QStringLiteral("pdftotext"), {"-q", file, "/dev/null"}))
            state.SkipWithError("mutool draw or pdftotext failed");
    }
}

}  // namespace

BENCHMARK(verify_ours)->Name("verify_redaction_2000_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(verify_reference)->Name("verify_redaction_2000_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(3);
