#pragma once
// The structure elements a tagged page's content sits in, as MuPDF's interpreter opens them
// while it runs the content.
#include "core/mupdf/document.h"

#include <QList>
#include <QRectF>

namespace vivuruzoriz::mupdf {

// For every piece of the page's content (letters by their centre, pictures, drawings and
// shadings by their box) that meets `rects` (unrotated page coordinates) inside at least one
// element: the elements open around it, outermost first, found under the structure tree's
// `root`; an element the interpreter opened that is not found there is a null Obj. Each
// distinct chain once, in the order met.
QList<QList<Obj>> structure_chains(Document& doc, int index, const Obj& root, const QList<QRectF>& rects);

}  // namespace vivuruzoriz::mupdf
