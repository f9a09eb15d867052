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
#include <optional>

namespace vivuruzoriz::editing {

// Whether the text has a letter of a right-to-left script.
bool has_right_to_left(const QString& text);
// Whether a line of this text reads right to left (its first strong letter is one).
bool reads_right_to_left(const QString& text);

// What readers are to take for a line typed as `typed` and drawn in the order a reader sees
// it on page `page` (from which the line itself is gone): the text a reader that lays the
// line out left to right in the page's main direction reads back as typed, and the typed
// text as the line's description. None when readers read the drawing as typed anyway, as
// they do a line without right-to-left letters, unless `joined_glyphs` says that a glyph of a
// right-to-left stretch stands for several letters.
struct LineReading {
    QString actual;
    QString alt;
};
std::optional<LineReading> line_reading(const mupdf::Document& doc, int page, const QString& typed,
                                        bool joined_glyphs = false);
// After a change to page `page`: the lines marked that way are given the text readers take
// for the direction the page reads in now.
void settle_line_readings(mupdf::Document& doc, int page);

// Writes the runs (text in the order typed, each with its font) along direction: a line
// that reads right to left ends at `end`, any other starts at `start`. Stretches of one
// direction are shaped with their font's program; standard fonts and Type 1 programs are
// written letter for letter.
void insert_bidi_runs(mupdf::Document& doc, int page, const QPointF& start, const QPointF& end,
                      const QList<FontRun>& runs, double size, const std::array<double, 3>& color, double rotate,
                      const QPointF& direction);

}  // namespace vivuruzoriz::editing
