#pragma once
// Finds tables on a page: ruled ones, a grid of drawn horizontal and vertical lines with its
// cells filled with the page text that falls inside them, and tables without rules, printed
// lines whose pieces of text stand apart under common columns.
#include "core/mupdf/structured_text.h"

#include <QLineF>
#include <QList>
#include <QRectF>
#include <QStringList>

#include <optional>

namespace vivuruzoriz::output {

struct FoundTable {
    QRectF box;                 // unrotated page coordinates
    QList<QStringList> rows;    // cell texts, trimmed, line breaks made spaces
    bool ruled = true;          // drawn with rules on the page

    bool operator==(const FoundTable&) const = default;
};

// Tables of at least two cells, top to bottom. `rulings` are horizontal and vertical lines;
// the text spans of `page` fill the cells (a span goes to the cell holding its centre).
QList<FoundTable> find_tables(const QList<QLineF>& rulings, const mupdf::StructuredText& page);

// The tables the document's structure tags, of at least two cells, as their rows and cells
// are tagged (a shorter row filled with empty cells), each row's cells left to right as the
// page shows them; the box holds their cells' blocks. Not ruled: the caller knows which lie
// on a grid.
QList<FoundTable> tagged_tables(const mupdf::StructuredText& page);

// The table's rows in reading order: a table whose text reads right to left from its right
// column (shorter rows filled out first, so the columns stay together).
QList<QStringList> rows_in_reading_order(const FoundTable& table, bool* right_to_left = nullptr);

// A cell of a printed line: text standing clear of the text beside it by its letter size or
// more (a wide word space is less; pdflatex sets table columns 1.2 letter sizes apart), and
// where it stands across the page.
struct PlacedCell {
    QString text;
    double left = 0;
    double right = 0;
    double size = 0;  // its largest letters

    bool operator==(const PlacedCell&) const = default;
};

// The cells of a printed line made of these text lines (the extraction's pieces of it, left
// to right). Pieces that stand as close as words do make one cell.
QList<PlacedCell> placed_cells(const QList<const mupdf::PageLine*>& parts);

// A run of printed lines of several cells, with lines of one cell between them: a table
// without rules, or text that only looks like one (see reads_as_table).
struct UnruledTable {
    qsizetype first = 0;  // the lines [first, end) of the input
    qsizetype end = 0;
    // One per line: under the table's columns (an empty cell where a row lacks one) when
    // they agree, else as they were.
    QList<QList<PlacedCell>> rows;
    int columns = 0;          // 0: the fullest rows don't agree on their columns
    bool every_row_fits = false;  // each row's cells went under the columns
};

// The runs among a page's printed lines, given in reading order; a line without a value
// (a ruled table, a picture) ends a run. Columns are where the cells of the fullest rows
// stand; a row lacking some cells has its cells put under the columns they stand in, so a
// missing cell leaves its column empty instead of pulling the later cells to the left.
QList<UnruledTable> unruled_tables(const QList<std::optional<QList<PlacedCell>>>& lines);

// Whether a run is a table to lay out as one, not prose that two columns or wide gaps set
// apart, a list (marks before the text), or a contents list (leader dots to the page
// numbers): its columns agree and hold every row, at least two rows have several cells, and
// at least one column is of short cells.
bool reads_as_table(const UnruledTable& table);

}  // namespace vivuruzoriz::output
