#pragma once
// Affine maps between the page spaces content editing works in: unrotated (y down),
// displayed (after the page's rotation) and the page's PDF user space.
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/document.h"
#include "core/pages/page_coords.h"

#include <QByteArray>
#include <QPointF>
#include <QRectF>

namespace vivuruzoriz::editing {

using mupdf::Matrix;

// a, then b.
Matrix concat(const Matrix& a, const Matrix& b);
Matrix invert(const Matrix& m);
QPointF apply(const Matrix& m, const QPointF& p);
// The bounds of the four mapped corners.
QRectF apply(const Matrix& m, const QRectF& r);
// Unrotated -> displayed.
Matrix display_matrix(const PageGeometry& page);
// "a b c d e f cm"
QByteArray cm_operator(const Matrix& m);

// The page's resources sub-dictionary `key` (XObject, ExtGState, ...), ready to take a new
// entry: a dictionary shared with other pages (inherited or referenced) is copied onto this
// page first, so that they stay as they were.
mupdf::Obj own_resource_dict(mupdf::Document& doc, int page, const char* key);

}  // namespace vivuruzoriz::editing
