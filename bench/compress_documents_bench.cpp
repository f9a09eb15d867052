// Compress PDF at the Balanced level on documents without scans, against the usual outside
// tools on the same files:
// - a 2,500-page pdflatex manual with links and an outline, against Ghostscript's /ebook
//   setting and against qpdf's rewrite with object streams and recompressed streams
//   (time, and the size against qpdf's);
// - a picture document (photos as Flate and JPEG, gray, indexed colours, a mask, CMYK and
//   inline pictures), against Ghostscript's /ebook setting (time and size).
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/mupdf/image_rewrite.h"
#include "core/output/ghostscript.h"
#include "core/output/optimize.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cmath>

using namespace vivuruzoriz;

namespace {

// About 2,500 pages of prose in 100 chapters, each section pointing at another chapter and
// at a web address: hyperref makes the links and the outline.
QByteArray manual_source()
{
    static const char* const WORDS[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing",
                                        "elit", "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore",
                                        "et", "dolore", "magna", "aliqua", "enim", "minim", "veniam"};
    QByteArray tex = "\\documentclass{book}\n\\usepackage{hyperref}\n\\begin{document}\n\\tableofcontents\n";
    // A fixed seed gives the same manual in every run, so timings stay comparable.
    unsigned seed = 7;
    // A linear congruential generator: the unsigned product wraps around harmlessly, and the shift
    // and mask give numbers from 0 to 32767 out of the better-mixed high bits.
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    // 100 chapters of 12 sections with 7 paragraphs each make 8,400 paragraphs, each with 118
    // random words and a closing sentence with two links.
    for (int ch = 0; ch < 100; ++ch) {
        // Labels count from 0 and titles from 1, so ch0 marks Chapter 1. The references below draw
        // from 0 to 99 and therefore always hit an existing label.
        tex += "\\chapter{Chapter " + QByteArray::number(ch + 1) + "}\\label{ch" + QByteArray::number(ch) + "}\n";
        for (int s = 0; s < 12; ++s) {
            tex += "\\section{Topic " + QByteArray::number(ch + 1) + "." + QByteArray::number(s + 1) + "}\n";
            for (int p = 0; p < 7; ++p) {
                for (int w = 0; w < 118; ++w) {
                    tex += WORDS[next() % (sizeof WORDS / sizeof *WORDS)];
                    tex += ' ';
                }
                tex += "See chapter~\\ref{ch" + QByteArray::number(next() % 100) + "} and \\url{https://example.com/" +
                       QByteArray::number(ch) + "/" + QByteArray::number(s) + "}.\n\n";
            }
        }
    }
    return tex + "\\end{document}\n";
}

QString manual_file()
{
    // Declared before path because the initialiser below writes into it. The folder has to outlast
    // the first call, since later benchmarks read the manual and put their outputs next to it.
    static QTemporaryDir dir;
    static const QString path = [] {
        QString why;
        const QString made = test::latex_pdf(dir, QStringLiteral("manual.pdf"), manual_source(), &why);
        // The empty path is kept, so pdflatex is not tried again; callers test for it and skip
        // their case.
        if (made.isEmpty())
            std::fprintf(stderr, "no text document: %s\n", qPrintable(why));
        return made;
    }();
    return path;
}

QByteArray stream(const QByteArray& dict, const QByteArray& data)
{
    // The length counts only the data; the line break before endstream is not part of it.
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

QByteArray deflated(const QByteArray& data)
{
    // qCompress puts a 4-byte length before the zlib stream.
    return qCompress(data, 6).mid(4);
}

// Makes smooth waves with a fine repeating texture on top, as interleaved samples, row by row.
// Each channel has its own wavelength, so the colours vary, and the seed shifts the waves so that
// pictures differ.
QByteArray photo(int w, int h, int channels, int seed)
{
    QByteArray px(qsizetype(w) * h * channels, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // The waves and the texture together can reach 128 + 60 + 50 + 22 = 260, so the
                // value is clamped before it becomes a byte.
                const double v = 128 + 60 * std::sin((x + seed * 17) * (0.013 + 0.004 * c)) +
                                 50 * std::cos((y - seed * 5) * (0.011 + 0.003 * c)) + ((x * 7 + y * 13 + c) % 23);
                px[(qsizetype(y) * w + x) * channels + c] = char(std::clamp(int(v), 0, 255));
            }
    return px;
}

QByteArray hex(const QByteArray& data) { return "<" + data.toHex() + ">"; }

// Six pages, each with a different kind of picture drawn at 4 x 3 inches or so.
QByteArray pictures_pdf()
{
    // The object at index i has the number i + 1. The second slot is reserved for the page tree,
    // which can only be written once all pages are known.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    QByteArrayList kids;
    const auto page = [&](const QByteArray& content, const QByteArray& xobject) {
        // The numbers are worked out before anything is appended, so the order must stay page,
        // content, picture. The first page is object 3 with content 4 and picture 5, and the next
        // page is 6. A page without a picture object takes only two numbers.
        const int page_num = int(objects.size()) + 1;
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " +
                       (xobject.isEmpty() ? QByteArray() : "/XObject << /Im1 " + QByteArray::number(page_num + 2) + " 0 R >> ") +
                       ">> /Contents " + QByteArray::number(page_num + 1) + " 0 R >>");
        objects.append(stream("/Filter /FlateDecode", deflated(content)));
        if (!xobject.isEmpty())
            objects.append(xobject);
        kids.append(QByteArray::number(page_num) + " 0 R");
    };
    // The matrix stretches the unit square of the picture to 432 x 324 points, which is 6 x 4.5
    // inches. A width of 3000 pixels is therefore 500 dpi, and 2400 pixels are 400 dpi.
    const QByteArray draw = "q 432 0 0 324 90 400 cm /Im1 Do Q\n";
    // The data must already be encoded the way the filter name says; this only wraps it in the
    // picture's dictionary.
    const auto image = [](int w, int h, const QByteArray& cs, int bpc, const QByteArray& filter, const QByteArray& data) {
        return stream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(w) + " /Height " + QByteArray::number(h) +
                          " /ColorSpace " + cs + " /BitsPerComponent " + QByteArray::number(bpc) + " /Filter " + filter,
                      data);
    };
    // A colour photo stored losslessly at 500 dpi, and one stored as a JPEG.
    page(draw, image(3000, 2250, "/DeviceRGB", 8, "/FlateDecode", deflated(photo(3000, 2250, 3, 1))));
    page(draw, image(2400, 1800, "/DeviceRGB", 8, "/DCTDecode",
                     mupdf::encode_rgb_jpeg(2400, 1800, photo(2400, 1800, 3, 2), 95)));
    page(draw, image(2400, 1800, "/DeviceGray", 8, "/FlateDecode", deflated(photo(2400, 1800, 1, 3))));
    page(draw, image(2000, 1500, "/DeviceCMYK", 8, "/FlateDecode", deflated(photo(2000, 1500, 4, 4))));
    // 16 colours from a palette.
    QByteArray palette;
    // The QByteArray in the middle makes + join bytes; three plain chars would be added up as
    // integers. Entry 1 is the bytes 16, 243, 53, and 16 entries give the 48 bytes that a highest
    // index of 15 calls for.
    for (int i = 0; i < 16; ++i)
        palette += char(i * 16) + QByteArray(1, char(255 - i * 12)) + char((i * 53) % 256);
    QByteArray indices(qsizetype(2000) * 1500, '\0');
    // Patches 125 pixels wide and 94 high give 16 columns and 16 rows, with colours shifting by
    // one from patch to patch. The remainder keeps each index within the palette.
    for (int i = 0; i < indices.size(); ++i)
        indices[i] = char(((i % 2000) / 125 + (i / 2000) / 94) % 16);
    page(draw, image(2000, 1500, "[/Indexed /DeviceRGB 15 " + hex(palette) + "]", 8, "/FlateDecode", deflated(indices)));
    // Inline pictures: gray, RGB and indexed, and a 1-bit stencil mask.
    QByteArray inline_content;
    // At 320 x 240 pixels over 200 x 150 points they are above the Balanced level's 195 dpi.
    const QByteArray gray = photo(320, 240, 1, 5);
    const QByteArray rgb = photo(320, 240, 3, 6);
    QByteArray small_indices(320 * 240, '\0');
    for (int i = 0; i < small_indices.size(); ++i)
        small_indices[i] = char((i / 7) % 16);
    // At one bit per pixel a row of 320 pixels takes 40 bytes, and there are 240 rows.
    QByteArray mask(40 * 240, '\0');
    for (int i = 0; i < mask.size(); ++i)
        mask[i] = char(i % 3 ? 0xf0 : 0x0f);
    // The hex filter keeps raw bytes out of the content stream, where they could be taken for the
    // EI that ends the picture. The ">" marks the end of the hex data and must come before EI.
    inline_content += "q 200 0 0 150 50 600 cm BI /W 320 /H 240 /CS /G /BPC 8 /F /AHx ID\n" + gray.toHex() + ">\nEI Q\n";
    inline_content += "q 200 0 0 150 300 600 cm BI /W 320 /H 240 /CS /RGB /BPC 8 /F /AHx ID\n" + rgb.toHex() + ">\nEI Q\n";
    inline_content += "q 200 0 0 150 50 400 cm BI /W 320 /H 240 /CS [/I /RGB 15 " + hex(palette) +
                      "] /BPC 8 /F /AHx ID\n" + small_indices.toHex() + ">\nEI Q\n";
    // A stencil mask has no colours of its own: it paints with the current fill colour, set to
    // blue just before.
    inline_content += "q 0 0 1 rg 200 0 0 150 300 400 cm BI /W 320 /H 240 /IM true /F /AHx ID\n" + mask.toHex() + ">\nEI Q\n";
    page(inline_content, {});
    // Fills the reserved slot, object 2, which each page names as its parent.
    objects[1] = "<< /Type /Pages /Kids [" + kids.join(' ') + "] /Count " + QByteArray::number(kids.size()) + " >>";
    return test::pdf_from_objects(objects);
}

QString pictures_file()
{
    static const QString path = [] {
        const QString file = bench::scratch_dir() + QStringLiteral("/pictures.pdf");
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(pictures_pdf());
        return file;
    }();
    return path;
}

// Replaces the four characters of ".pdf": "manual.pdf" and "gs" give "manual_gs.pdf". The runners
// write to these names and report_sizes looks for them, so both must pass the same word.
QString output_for(const QString& input, const char* who)
{
    return input.chopped(4) + '_' + QString::fromLatin1(who) + QStringLiteral(".pdf");
}

bool run_gs(const QString& input)
{
    const std::optional<QString> gs = output::ghostscript::find();
    return gs && bench::run_reference(*gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                            "-dPDFSETTINGS=/ebook", "-sOutputFile=" + output_for(input, "gs"), input});
}

bool run_qpdf(const QString& input)
{
    return bench::run_reference(QStringLiteral("qpdf"), {"--object-streams=generate", "--recompress-flate", input,
                                                         output_for(input, "qpdf")});
}

// Each iteration opens the input again and overwrites the same "ours" file, so what remains for
// report_sizes is the result of the last one.
void run_ours(benchmark::State& state, const QString& input)
{
    optimize::ReduceOptions options;
    options.image_dpi = optimize::PRESETS.value(QStringLiteral("standard")).first;
    options.jpeg_quality = optimize::PRESETS.value(QStringLiteral("standard")).second;
    for (auto _ : state) {
        mupdf::Document doc = mupdf::Document::open_file(input);
        optimize::reduce_size(doc, output_for(input, "ours"), options, QFileInfo(input).size());
    }
}

// Call it after run_ours, whose output it measures. Without a file from the reference it sets no
// counters, and the size line is simply left out; it does not run the reference itself.
void report_sizes(benchmark::State& state, const QString& input, const char* reference)
{
    const QString ref = output_for(input, reference);
    if (!QFileInfo::exists(ref))
        return;
    state.counters["size_ours"] = double(QFileInfo(output_for(input, "ours")).size());
    state.counters["size_reference"] = double(QFileInfo(ref).size());
}

void text_gs_reference(benchmark::State& state)
{
    // Asking for the manual here also builds it, before the timed loop begins.
    if (manual_file().isEmpty() || !output::ghostscript::find()) {
        state.SkipWithError("pdflatex or Ghostscript is missing");
        return;
    }
    for (auto _ : state)
        if (!run_gs(manual_file()))
            state.SkipWithError("Ghostscript failed");
}

void text_qpdf_reference(benchmark::State& state)
{
    if (manual_file().isEmpty() || QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        state.SkipWithError("pdflatex or qpdf is missing");
        return;
    }
    for (auto _ : state)
        if (!run_qpdf(manual_file()))
            state.SkipWithError("qpdf failed");
}

// The work is the same for both references; the extra argument only chooses whose output the size
// is compared with.
void text_ours(benchmark::State& state, const char* reference)
{
    if (manual_file().isEmpty()) {
        state.SkipWithError("pdflatex is missing");
        return;
    }
    run_ours(state, manual_file());
    report_sizes(state, manual_file(), reference);
}

void pictures_reference(benchmark::State& state)
{
    if (!output::ghostscript::find()) {
        state.SkipWithError("Ghostscript is not installed");
        return;
    }
    for (auto _ : state)
        if (!run_gs(pictures_file()))
            state.SkipWithError("Ghostscript failed");
}

void pictures_ours(benchmark::State& state)
{
    run_ours(state, pictures_file());
    report_sizes(state, pictures_file(), "gs");
}

}  // namespace

// References are registered ahead of ours because report_sizes needs their output files. The two
// names of a pair must agree before the slash, or the reporter cannot join them.
BENCHMARK(text_gs_reference)->Name("compress_text_2500_pages_vs_gs_ebook/reference")->Unit(benchmark::kMillisecond)->Iterations(1);
// The capture passes "gs" as the extra argument, which must match the word run_gs uses for its
// output name; the same goes for "qpdf" below.
BENCHMARK_CAPTURE(text_ours, gs, "gs")->Name("compress_text_2500_pages_vs_gs_ebook/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(text_qpdf_reference)->Name("compress_text_2500_pages_vs_qpdf/reference")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(text_ours, qpdf, "qpdf")->Name("compress_text_2500_pages_vs_qpdf/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(pictures_reference)->Name("compress_pictures_vs_gs_ebook/reference")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(pictures_ours)->Name("compress_pictures_vs_gs_ebook/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
