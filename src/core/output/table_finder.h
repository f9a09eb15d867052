#pragma once
// Finds ruled tables on a page: a grid of drawn horizontal and vertical lines, its cells
// filled with the page text that falls inside them.
#include "core/mupdf/structured_text.h"

#include <QLineF>
#include <QList>
#include <QRectF>
#include <QStringList>

namespace vivuruzoriz::output {

struct FoundTable {
    QRectF box;                 // unrotated page coordinates
    QList<QStringList> rows;    // cell texts, trimmed, line breaks made spaces

    bool operator==(const FoundTable&) const = default;
};

// Tables of at least two cells, top to bottom. `rulings` are horizontal and vertical lines;
// the text spans of `page` fill the cells (a span goes to the cell holding its centre).
QList<FoundTable> find_tables(const QList<QLineF>& rulings, const mupdf::StructuredText& page);

}  // namespace vivuruzoriz::output
