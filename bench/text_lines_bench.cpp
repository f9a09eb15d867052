// Listing the editable text lines of a 200-page text document (opening it included),
// against mutool drawing the same pages as structured text.
#include "compare.h"
#include "core/document/session.h"
#include "core/editing/text_lines.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"

#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

// Letter pages of body text in Times with Helvetica headings and a bold word on every line,
// saved compressed as real documents are.
const QString& sample()
{
    static const QString path = [] {
        const int pages = 200;
        // Object numbers follow the order of appending, and the references below rely on it: fonts
        // are 3 to 5, then each page takes two numbers from 6 on. Page i is object 6 + 2i and its
        // content 7 + 2i, so page 0 uses 6 and 7, and page 199 uses 404 and 405. Another font
        // would shift them all.
        QList<QByteArray> objs = test::catalog_and_pages(pages, 6, 2);
        objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>";
        objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>";
        objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
        for (int i = 0; i < pages; ++i) {
            QByteArray content = "BT /F3 16 Tf 72 740 Td (Chapter " + QByteArray::number(i + 1) + ": Findings) Tj ET\n";
            // TL sets the leading to 14 points, and the ' operator moves down by that much before
            // showing its string. With 44 moves the baselines run from 710 to 710 - 44 * 14 = 94,
            // still on the 792-point page.
            content += "BT /F1 10 Tf 72 710 Td 14 TL\n";
            for (int line = 0; line < 44; ++line)
                content += "(Line " + QByteArray::number(line) + " of the report states that the ) Tj /F2 10 Tf "
                           "(committee) Tj /F1 10 Tf ( reviewed every account, number 4417.) ' \n";
            content += "ET";
            objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                    "/F2 4 0 R /F3 5 0 R >> >> /Contents " + QByteArray::number(7 + 2 * i) + " 0 R >>";
            // Length counts only the content bytes, not the line breaks that set them apart from
            // the stream keywords.
            objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
        }
        mupdf::Document doc = mupdf::Document::open_bytes(test::pdf_from_objects(objs));
        const QString out = bench::scratch_dir() + "/text_lines_200.pdf";
        doc.save(out, {.garbage = 3, .compress = true});
        return out;
    }();
    return path;
}

void lines_ours(benchmark::State& state)
{
    const QString& file = sample();
    for (auto _ : state) {
        const auto session = PdfSession::open(file);
        qsizetype count = 0;
        // Adding up the lines uses every page's result and lets the check below catch a run that
        // found no text.
        for (int i = 0; i < session->page_count(); ++i)
            count += editing::text_lines(*session, i).size();
        if (count == 0)
            state.SkipWithError("no lines");
    }
}

void lines_reference(benchmark::State& state)
{
    const QString& file = sample();
    // The output goes to /dev/null, so writing a result file isn't part of the time.
    for (auto _ : state)
        if (!bench::run_reference(bench::mutool(), {"draw", "-q", "-F", "stext", "-o", "/dev/null", file}))
            state.SkipWithError("mutool draw failed");
}

}  // namespace

BENCHMARK(lines_ours)->Name("text_lines_200_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(lines_reference)->Name("text_lines_200_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(3);
