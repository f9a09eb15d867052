// Putting an installed TrueType font into a 20-page document, cut to the letters used,
// and writing it; against mutool clean -S cutting the same font already embedded whole.
#include "compare.h"
#include "core/fonts/font_embedding.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"

#include <QFile>
#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

// Two PDFs with the same text that differ in whether the font program is inside. ok stays false
// when no font fits or a file can't be written, and both benchmarks then skip.
struct Samples {
    QString named;     // names the font only
    QString embedded;  // carries the whole font program
    bool ok = false;
};

const Samples& samples()
{
    static const Samples s = [] {
        Samples out;
        const InstalledFonts fonts = installed();
        QString base;
        QString path;
        // A filled path ends the search, so the first family that fits is taken.
        for (auto it = fonts.begin(); it != fonts.end() && path.isEmpty(); ++it) {
            const FontFile* f = file_for(*it, false, false);
            const QString name = QString(it.key()).remove(' ');
            // The name without spaces goes into the PDF as BaseFont, so known_family must lead it
            // back to the same family; otherwise the font named in the file could not be matched
            // to this one. The index test leaves out the first eight entries of families() and
            // families not listed there, for which indexOf gives -1.
            if (f && f->path.endsWith(".ttf") && known_family(name) == it.key() && families().indexOf(it.key()) >= 8) {
                base = name;
                path = f->path;
            }
        }
        if (path.isEmpty())
            return out;
        const QByteArray program = font_file_bytes(path);
        // References are written as plain numbers, so the order of objects is fixed: font 3,
        // descriptor 4, then page i at 5 + 2i and its content at 6 + 2i. With 20 pages the last
        // content is 44, and the font program follows as 45, which is 5 + 2 * pages.
        auto build = [&](bool whole) {
            const int pages = 20;
            QList<QByteArray> objs = test::catalog_and_pages(pages, 5, 2);
            QByteArray font = "<< /Type /Font /Subtype /TrueType /BaseFont /" + base.toUtf8() +
                              " /Encoding /WinAnsiEncoding";
            if (whole)
                font += " /FontDescriptor 4 0 R";
            objs << font + " >>";
            // The file that only names the font gets an empty dictionary here. It holds number 4,
            // so the pages start at 5 in both files.
            objs << (whole ? "<< /Type /FontDescriptor /FontName /" + base.toUtf8() +
                                 " /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 900"
                                 " /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
                                 QByteArray::number(5 + 2 * pages) + " 0 R >>"
                           : QByteArray("<< >>"));
            for (int i = 0; i < pages; ++i) {
                // The ' operator moves down by the 14 pt leading before it shows its string. The
                // 40 lines thus run from y = 706 to y = 160, inside the 792 pt page.
                QByteArray content = "BT /F1 11 Tf 72 720 Td 14 TL ";
                for (int line = 0; line < 40; ++line)
                    content += "(Line " + QByteArray::number(line) + " of page " + QByteArray::number(i) +
                               ": the quick brown fox jumps over the lazy dog) ' ";
                content += "ET";
                objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R"
                        " >> >> /Contents " + QByteArray::number(6 + 2 * i) + " 0 R >>";
                objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                            "\nendstream";
            }
            // Placed last, so leaving it out shifts no other number. The stream is stored
            // uncompressed, which makes Length and Length1 equal.
            if (whole)
                objs << "<< /Length " + QByteArray::number(program.size()) + " /Length1 " +
                            QByteArray::number(program.size()) + " >>\nstream\n" + program + "\nendstream";
            return test::pdf_from_objects(objs);
        };
        out.named = bench::scratch_dir() + "/named.pdf";
        out.embedded = bench::scratch_dir() + "/embedded.pdf";
        for (const auto& [file, whole] : {std::pair{out.named, false}, std::pair{out.embedded, true}}) {
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly) || f.write(build(whole)) < 0)
                return out;
        }
        out.ok = true;
        return out;
    }();
    return s;
}

void embed_ours(benchmark::State& state)
{
    const Samples& s = samples();
    if (!s.ok) {
        state.SkipWithError("no installed TrueType font");
        return;
    }
    const QString out = bench::scratch_dir() + "/ours.pdf";
    for (auto _ : state) {
        mupdf::Document doc = mupdf::Document::open_file(s.named);
        // With nothing embedded, the timing would cover only opening and saving, so an empty
        // report counts as an error.
        const FontReport r = embed_fonts(doc);
        if (r.embedded.isEmpty())
            state.SkipWithError("nothing embedded");
        // These options correspond to the -g and -z given to mutool, so both sides do similar work
        // when writing.
        doc.save(out, {.garbage = 1, .compress = true});
    }
}

void embed_reference(benchmark::State& state)
{
    const Samples& s = samples();
    if (!s.ok) {
        state.SkipWithError("no installed TrueType font");
        return;
    }
    const QString out = bench::scratch_dir() + "/reference.pdf";
    for (auto _ : state)
        if (!bench::run_reference(bench::mutool(), {"clean", "-S", "-g", "-z", s.embedded, out}))
            state.SkipWithError("mutool clean failed");
}

}  // namespace

BENCHMARK(embed_ours)->Name("embed_font_20_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(embed_reference)->Name("embed_font_20_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(5);
