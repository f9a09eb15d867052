#pragma once
// The order a reader takes through a page: columns left to right and each column from the
// top down, the pieces of one printed line in the line's reading order, and the lines gathered
// into paragraphs. One order for everything that reads a page's text out: selection and copy,
// the text exports, reading aloud and comparison.
#include "core/document/session.h"
#include "core/mupdf/structured_text.h"
#include "core/text/text_search.h"

#include <QList>
#include <QRectF>
#include <QStringList>

namespace vivuruzoriz {

// What the order is made from: a line of text as the text extraction gives it (often only
// part of a printed line), or a picture, which never shares a line with anything. On a page
// the structure tree orders, a piece names the element it lies in.
struct ReadingPiece {
    QRectF box;
    bool picture = false;
    int element = -1;  // -1: outside the structure tree, or the page isn't ordered by it
};

struct ReadingLine {
    QList<int> pieces;  // indices into the input, left to right
    QRectF box;
    int paragraph = 0;  // counts up from 0 through the page
};

// The printed lines in reading order. A column is only taken as one where a gap runs down
// between two sides that each hold several lines of some width, so a table's rows and a
// label beside its value stay lines read across.
// When pieces name structure elements, the tree's order rules instead: those pieces are
// read in the order given (the tree's), a paragraph for each element, and the pieces outside
// the tree (page furniture) come where the page's geometry puts them among the others.
QList<ReadingLine> reading_order(const QList<ReadingPiece>& pieces);

// A line of structured text, or a picture block (line -1).
struct TextLineRef {
    int block = 0;
    int line = -1;
    bool operator==(const TextLineRef&) const = default;
};

// A printed line of structured text: its pieces left to right.
struct OrderedLine {
    QList<TextLineRef> parts;
    QRectF box;
    bool picture() const { return parts.size() == 1 && parts.front().line < 0; }
};

// The paragraphs of a page in reading order, each a run of printed lines; a picture is a
// paragraph of its own.
QList<QList<OrderedLine>> ordered_paragraphs(const mupdf::StructuredText& page);

// The page's blocks (text and pictures) in the order the reading order first meets them;
// blocks it never meets (only blanks) follow, top to bottom.
QList<int> block_order(const mupdf::StructuredText& page);

// The text of a printed line in reading order (a right-to-left line from its right end): its
// pieces joined, with a blank where they stand apart.
QString line_text(const mupdf::StructuredText& page, const OrderedLine& line);

// Each paragraph's printed lines as text, pictures left out: what reading aloud and the
// reading view show.
QList<QStringList> page_paragraph_lines(const mupdf::Document& doc, int index);

// The page as plain text: each printed line on a line of its own, a blank line after each
// paragraph, ligatures spelled out.
QString page_plain_text(const mupdf::Document& doc, int index);

// Puts each page's hits in the page's reading order (search finds them block by block, which
// on a two-column page can alternate the columns). Pages keep their order.
void order_hits(PdfSession& session, QList<SearchHit>& hits);
void order_hits(const mupdf::Document& doc, QList<SearchHit>& hits);

// Ligature characters (U+FB00..U+FB06) spelled out as their letters, so readers find the words.
QString spelled_out(const QString& text);

}  // namespace vivuruzoriz
