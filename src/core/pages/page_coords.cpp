/*
 * Converts rectangles between unrotated page space and the page as shown. The geometry read from
 * the document supplies the rotation and unrotated size. Both mappings turn two opposite corners
 * and rebuild the rectangle, and each undoes the other for the same geometry.
 */
#include "core/pages/page_coords.h"

#include "core/mupdf/pages_edit.h"

#include <algorithm>

namespace vivuruzoriz {
namespace {

// Turning a rectangle changes which corner is top-left, so each axis is sorted again.
QRectF corners(QPointF a, QPointF b)
{
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

}  // namespace

QSizeF PageGeometry::displayed_size() const
{
    return rotation == 90 || rotation == 270 ? QSizeF(height, width) : QSizeF(width, height);
}

PageGeometry page_geometry(const mupdf::Document& doc, int index)
{
    PageGeometry g;
    g.rotation = mupdf::page_rotation(doc, index);
    const QRectF shown = doc.page_bounds(index);
    // The bounds come with rotation applied, so a sideways page has its sides swapped back: 800 x
    // 600 shown at 90 becomes width 600, height 800.
    const bool sideways = g.rotation == 90 || g.rotation == 270;
    g.width = sideways ? shown.height() : shown.width();
    g.height = sideways ? shown.width() : shown.height();
    return g;
}

PageGeometry page_geometry(const PdfSession& session, int index) { return page_geometry(session.doc(), index); }

QRectF to_display(const PageGeometry& page, const QRectF& rect)
{
    const double w = page.width;
    const double h = page.height;
    // At 90 on a 600 x 800 page, (0, 0) lands at (800, 0), the top right.
    auto map = [&](QPointF p) {
        switch (page.rotation) {
        case 90: return QPointF(h - p.y(), p.x());
        case 180: return QPointF(w - p.x(), h - p.y());
        case 270: return QPointF(p.y(), w - p.x());
        default: return p;
        }
    };
    return corners(map(rect.topLeft()), map(rect.bottomRight()));
}

QRectF from_display(const PageGeometry& page, const QRectF& rect)
{
    const double w = page.width;
    const double h = page.height;
    auto map = [&](QPointF p) {
        switch (page.rotation) {
        case 90: return QPointF(p.y(), h - p.x());
        case 180: return QPointF(w - p.x(), h - p.y());
        case 270: return QPointF(w - p.y(), p.x());
        default: return p;
        }
    };
    return corners(map(rect.topLeft()), map(rect.bottomRight()));
}

}  // namespace vivuruzoriz
