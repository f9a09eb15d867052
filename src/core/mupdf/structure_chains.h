#pragma once
// What describes the content of a page that meets given boxes: the structure elements that
// own it, found through its marked-content ids and the structure tree's /ParentTree, and the
// property lists of the marked content around it that carry texts of their own.
#include "core/mupdf/document.h"

#include <QList>
#include <QRectF>

namespace vivuruzoriz::mupdf {

struct DescribedContent {
    // For each element owning met content, the element and its parents up to (not
    // including) the tree's root, outermost first; each distinct element once.
    QList<QList<Obj>> chains;
    // Property lists named in the resources' /Properties that carry /ActualText, /Alt or /E
    // around met content.
    QList<Obj> named;
    // The BDC operators of the page's own content (counted from 0 through its streams in
    // order, forms and patterns left out) whose inline property list carries such a text
    // around met content.
    QList<int> inline_spans;
};

// Letters are met by their centre, pictures, drawings and shadings by their box, against
// `rects` in unrotated page coordinates.
DescribedContent described_content(Document& doc, int index, const QList<QRectF>& rects);

}  // namespace vivuruzoriz::mupdf
