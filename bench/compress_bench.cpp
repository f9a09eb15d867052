// Compressing a 50-page scanned document at the standard level, against Ghostscript's
// /ebook setting on the same file: time, and the size of the result.
#include "compare.h"
#include "core/mupdf/document.h"
#include "core/output/ghostscript.h"
#include "core/output/optimize.h"
#include "scan_builder.h"

#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>

using namespace vivuruzoriz;

namespace {

constexpr int PAGES = 50;

// 200 dpi letter scans: mostly text pages (each its own), a few shaded and a few in colour.
QString sample_file()
{
    static const QString path = [] {
        QList<test::ScanSpec> scans;
        for (int p = 0; p < PAGES; ++p) {
            test::ScanSpec s{1700, 2200};
            // Of the 50 pages, 5 are gray (4, 14, 24, 34, 44) and 2 are coloured (7 and 32); the
            // other 43 are text. The page number enters each formula, so that pages differ.
            if (p % 10 == 4) {
                s.color = [p](int x, int y) -> std::array<int, 3> {
                    // Equal channels in the range 90 to 229 give a gray ramp rather than black and
                    // white.
                    const int v = 90 + (x / 3 + y / 5 + p) % 140;
                    return {v, v, v};
                };
            } else if (p % 25 == 7) {
                s.color = [p](int x, int y) -> std::array<int, 3> {
                    return {(x + p) % 256, (y / 2) % 256, 120 + (x ^ y) % 100};
                };
            } else {
                s.color = [p](int x, int y) { return test::text_rgb(x + p * 13, y + p); };
            }
            scans.append(s);
        }
        const QString file = bench::scratch_dir() + QStringLiteral("/scans_50.pdf");
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(test::scan_pdf(scans));
        return file;
    }();
    return path;
}

QString reference_output() { return bench::scratch_dir() + QStringLiteral("/scans_50_gs.pdf"); }

// Also false when Ghostscript is not found, so callers need no separate check before using the
// output.
bool run_ghostscript()
{
    const std::optional<QString> gs = output::ghostscript::find();
    return gs && bench::run_reference(*gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                            "-dPDFSETTINGS=/ebook", "-sOutputFile=" + reference_output(),
                                            sample_file()});
}

void compress_reference(benchmark::State& state)
{
    // Builds the scans before the loop, so that generating them is not timed.
    sample_file();
    if (!output::ghostscript::find()) {
        state.SkipWithError("Ghostscript is not installed");
        return;
    }
    for (auto _ : state) {
        if (!run_ghostscript())
            state.SkipWithError("Ghostscript failed");
    }
}

void compress_ours(benchmark::State& state)
{
    sample_file();
    const QString target = bench::scratch_dir() + QStringLiteral("/scans_50_ours.pdf");
    optimize::ReduceOptions options;
    // A preset is a pair: the picture resolution first, the JPEG quality second.
    options.image_dpi = optimize::PRESETS.value(QStringLiteral("standard")).first;
    options.jpeg_quality = optimize::PRESETS.value(QStringLiteral("standard")).second;
    for (auto _ : state) {
        // The source is opened anew in each iteration, so opening counts towards the time and the
        // reduction starts from an unreduced document.
        mupdf::Document doc = mupdf::Document::open_file(sample_file());
        optimize::reduce_size(doc, target, options, QFileInfo(sample_file()).size());
    }
    // The reference case is registered first and normally leaves its output behind. If only this
    // case was selected, Ghostscript runs here, outside the timed loop. If that fails too, no size
    // counters are set and the reporter prints no size ratio.
    if (QFileInfo::exists(reference_output()) || run_ghostscript()) {
        state.counters["size_ours"] = double(QFileInfo(target).size());
        state.counters["size_reference"] = double(QFileInfo(reference_output()).size());
    }
}

}  // namespace

BENCHMARK(compress_reference)->Name("compress_50_scanned_pages/reference")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(compress_ours)->Name("compress_50_scanned_pages/ours")->Unit(benchmark::kMillisecond)->Iterations(1);
