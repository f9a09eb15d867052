#pragma once
// Lines read in the order their letters were written. Text extraction gives what stands left
// to right along a line (right-to-left stretches often turned round, numbers and Latin words
// inside them not); the bidirectional algorithm (ICU's) run backwards over that gives the
// order a reader takes: a right-to-left line from its right end, numbers and Latin words
// inside it still left to right, punctuation where it stands.
#include "core/mupdf/structured_text.h"
#include "core/mupdf/text_page.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vivuruzoriz {

// The edge of its column a line keeps to, where the page's layout shows one: a line that
// stops short of the other edge (a paragraph's last line, a short line of its own).
enum class LineSide { Unknown, Left, Right };

// Which edge of the frame (its paragraph or block, a line alone against the page) the line
// keeps to; Unknown when it fills the frame or stands in its middle.
LineSide aligned_side(const QRectF& line, const QRectF& frame);
// The page's box in the coordinates of its text.
QRectF page_frame(const mupdf::StructuredText& page);
// The side of a line of the block, measured against the block when it has other lines,
// else against the page.
LineSide aligned_side(const mupdf::StructuredText& page, const mupdf::PageBlock& block, const QRectF& line);

struct LineOrder {
    QList<int> order;  // indices of the units, in reading order
    bool right_to_left = false;
};

// Units standing left to right along one line (letters with their marks, words, pieces of a
// line) in reading order. A unit counts with the direction of its first letter that has one,
// else of its first digit, else of its first sign. The line reads in the direction its first
// letter gives (ICU's paragraph rule run on the order each direction would give); where
// either direction, or neither, reproduces itself, the side the line keeps to decides, and
// without one most letters do.
LineOrder reading_sequence(const QStringList& left_to_right, LineSide aligned = LineSide::Unknown);

// Whether the text holds any right-to-left letter.
bool has_right_to_left(const QString& text);

// A line of structured text with its letters (and spans) in reading order: the letters set
// left to right by their boxes, a letter's marks and the letters one glyph draws with it kept
// after it, then read back. A line without right-to-left letters stays as it is. Returns
// whether the line reads right to left.
bool to_reading_order(mupdf::PageLine& line, LineSide aligned = LineSide::Unknown);
bool to_reading_order(mupdf::TextLine& line, LineSide aligned = LineSide::Unknown);

// The horizontal space between two boxes on one line, whichever side either stands on.
double gap_between(const QRectF& a, const QRectF& b);

}  // namespace vivuruzoriz
