#pragma once
// Writing a line that holds letters of a right-to-left script (Hebrew, Arabic): in the order
// a reader sees it, with Arabic letters in their joined forms, so that readers and copying
// give the text back in the order it was typed.
#include "core/editing/text_fonts.h"
#include "core/mupdf/document.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <array>

namespace vivuruzoriz::editing {

// Whether the text has a letter of a right-to-left script.
bool has_right_to_left(const QString& text);
// Whether a line of this text reads right to left (its first strong letter is one).
bool reads_right_to_left(const QString& text);

// Writes the runs (text in the order typed, each with its font) along direction: a line
// that reads right to left ends at `end`, any other starts at `start`. Stretches of one
// direction are shaped with their font's program; standard fonts and Type 1 programs are
// written letter for letter.
void insert_bidi_runs(mupdf::Document& doc, int page, const QPointF& start, const QPointF& end,
                      const QList<FontRun>& runs, double size, const std::array<double, 3>& color, int rotate,
                      const QPointF& direction);

}  // namespace vivuruzoriz::editing
