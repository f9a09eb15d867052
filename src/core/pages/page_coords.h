#pragma once
// Unrotated page coordinates (what the core stores: the page as if its /Rotate were 0,
// points, origin top-left of the crop box, y down) and displayed page coordinates (the page
// as shown after its own rotation).
#include "core/document/session.h"

#include <QRectF>

namespace vivuruzoriz {

struct PageGeometry {
    int rotation = 0;     // 0, 90, 180 or 270, clockwise
    double width = 0;     // crop box before rotation
    double height = 0;

    bool operator==(const PageGeometry&) const = default;
    // The page as shown: height x width for 90 and 270.
    QSizeF displayed_size() const;
};

PageGeometry page_geometry(const mupdf::Document& doc, int index);
PageGeometry page_geometry(const PdfSession& session, int index);

// Both give normalised rectangles (x0 <= x1, y0 <= y1).
QRectF to_display(const PageGeometry& page, const QRectF& rect);
QRectF from_display(const PageGeometry& page, const QRectF& rect);

}  // namespace vivuruzoriz
