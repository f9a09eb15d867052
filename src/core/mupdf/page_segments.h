#pragma once
// The straight pieces of the paths a page draws, in unrotated page coordinates.
#include "core/mupdf/document.h"

#include <QLineF>
#include <QList>

namespace vivuruzoriz::mupdf {

// Every straight segment of a visible stroked path (curves left out, closing segments and
// rectangle sides included), and each thin filled path (its box at most 3 points across)
// as the line along its middle, in the order drawn.
QList<QLineF> page_segments(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf
