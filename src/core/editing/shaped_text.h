#pragma once
// Stretches of text of one direction shaped by HarfBuzz into glyphs with their joined forms,
// in the order they stand along the baseline.
#include <QByteArray>
#include <QList>
#include <QString>

namespace vivuruzoriz::editing {

struct ShapedGlyph {
    int glyph = 0;
    double advance = 0;  // em, along the baseline
    double dx = 0;       // em, offset from the pen
    double dy = 0;       // em, upwards
    QString text;        // the characters this glyph stands for (empty for a glyph that only
                         // continues its cluster)
};

// One stretch of text in one direction shaped with the program (TrueType or OpenType), its
// glyphs left to right along the baseline. Throws PdfError when the program doesn't parse.
QList<ShapedGlyph> shape(const QByteArray& program, const QList<char32_t>& text, bool right_to_left);

}  // namespace vivuruzoriz::editing
