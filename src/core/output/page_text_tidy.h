#pragma once
// A page's structured text made ready for the writers that lay text out again (Word, web
// page, spreadsheets, slides, Rich Text): the text extraction's own seams mended so the
// words read as the page shows them.
#include "core/mupdf/structured_text.h"
#include "core/text/reading_order.h"

#include <QString>

namespace vivuruzoriz::output {

// Mends, in place:
// - each line's letters and spans in reading order (a right-to-left line from its right end,
//   numbers and Latin words inside it left to right), the letters one glyph draws (lam-alef,
//   a letter and its mark) in the order they were written;
// - a blank the extraction adds beside a blank of the page's own (wide gaps of justified
//   lines), so one gap is one blank, and the blank after each letter of a letter-spaced word;
// - punctuation set in another font than the letters around it, which the extraction
//   gives as a line of its own: it goes into the line it stands in, at its place there.
void tidy_page_text(mupdf::StructuredText& page);

// The printed line with its pieces in reading order: from its right end when it reads right to
// left, a number or Latin name among them left to right (the reading order gives them left to
// right). Returns whether it reads right to left.
bool in_reading_direction(const mupdf::StructuredText& page, OrderedLine& line);
// The line's text, its pieces in reading order and a blank between pieces that stand apart.
QString line_text_in_order(const mupdf::StructuredText& page, OrderedLine line);

// Right to left by its letters: more letters of right-to-left scripts than others.
bool reads_right_to_left(const QString& text);
// The letters of a run of Chinese, Japanese or Korean script: set without blanks.
bool is_cjk(QChar ch);

}  // namespace vivuruzoriz::output
