#pragma once
// The straight horizontal and vertical lines a page draws (stroked lines and thin filled
// bars), in unrotated page coordinates: what a table's grid is made of.
#include "core/mupdf/document.h"

#include <QLineF>
#include <QList>

namespace vivuruzoriz::output {

// Lines shorter than `min_length` points and slanted lines are left out. A thin filled bar
// counts as the line along its middle.
QList<QLineF> page_rulings(const mupdf::Document& doc, int index, double min_length = 3);

}  // namespace vivuruzoriz::output
