#pragma once
// PDFs of scanned pages: each page one big picture (text on paper by default) and a
// line of real text, for the compression tests and benchmarks.
#include <QByteArray>
#include <QList>

#include <array>
#include <functional>

namespace vivuruzoriz::test {

struct ScanSpec {
    int width = 850;
    int height = 1100;
    bool rgb = true;
    std::function<std::array<int, 3>(int, int)> color;  // default: text_rgb
    QByteArray extra;                                   // more entries of the image dictionary
    QByteArray place = "612 0 0 792 0 0";               // the cm that draws it
    bool text_line = true;                              // a visible line of text over it
};

// Paper at 235 with dark strokes: every 20th row of pixels from 10 on is ink.
int text_page(int x, int y);
// text_page with the grain of a real scan, which deflate cannot pack away.
std::array<int, 3> text_rgb(int x, int y);
// One 612 x 792 page per scan, each drawing its own picture (object 3k+5 for page k).
QByteArray scan_pdf(const QList<ScanSpec>& scans);

}  // namespace vivuruzoriz::test
