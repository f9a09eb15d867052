// Rotating a page and saving, eight times over, on a manual set by pdflatex (object streams
// numbered among the other objects): the saved size against qpdf's plain rewrite of it.
#include "compare.h"
#include "core/document/session.h"
#include "core/pages/page_structure.h"
#include "producers.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

using namespace vivuruzoriz;

namespace {

// Builds the LaTeX source with a contents list, one label per section and four paragraphs that
// each refer to another section's label.
QByteArray manual_tex(int sections)
{
    QByteArray tex = "\\documentclass[10pt]{article}\n\\usepackage{hyperref}\n\\begin{document}\n\\tableofcontents\n";
    for (int s = 1; s <= sections; ++s) {
        tex += "\\section{Section " + QByteArray::number(s) + "}\\label{s" + QByteArray::number(s) + "}\n";
        // The target (s * 7) % sections + 1 stays within 1 to sections, so each reference has a
        // label. With 400 sections, section 1 points to 8 and section 400 to 1.
        for (int p = 0; p < 4; ++p)
            tex += "Each command of the program is described here with its options, and \\textbf{the values} they "
                   "take when a document is \\emph{opened or saved}; see Section~\\ref{s" +
                   QByteArray::number((s * 7) % sections + 1) + "}.\n\n";
        // Ends the page after each section, so 400 sections give at least 400 pages, well over the
        // eight rotated below.
        tex += "\\clearpage\n";
    }
    return tex + "\\end{document}\n";
}

void resave_ours(benchmark::State& state)
{
    static QTemporaryDir dir;
    QString why;
    const QString source = test::latex_pdf(dir, QStringLiteral("manual.pdf"), manual_tex(400), &why);
    if (source.isEmpty()) {
        state.SkipWithError(qPrintable(QStringLiteral("pdflatex failed: ") + why));
        return;
    }
    const QString path = bench::scratch_dir() + QStringLiteral("/resaved.pdf");
    for (auto _ : state) {
        // QFile::copy won't overwrite an existing file, so the last result goes first and each
        // iteration starts from the untouched source.
        QFile::remove(path);
        QFile::copy(source, path);
        auto session = PdfSession::open(path);
        // One session stays open for all eight saves, and each round turns a different page,
        // indexes 0 to 7.
        for (int round = 0; round < 8; ++round) {
            rotate_pages(*session, {round}, 90);
            session->save();
        }
    }
    // Runs after the timed loop, on the file left by the last save, so both sizes describe the
    // same document.
    const QString qpdf_out = bench::scratch_dir() + QStringLiteral("/resaved_qpdf.pdf");
    if (!bench::run_reference(QStringLiteral("qpdf"), {path, qpdf_out})) {
        state.SkipWithError("qpdf failed");
        return;
    }
    state.counters["size_ours"] = double(QFileInfo(path).size());
    state.counters["size_reference"] = double(QFileInfo(qpdf_out).size());
}

}  // namespace

BENCHMARK(resave_ours)->Name("resave_8_rounds/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
