/*
 * Keeps the page segments that run nearly level or upright, flattens each onto one axis, and drops
 * the rest.
 */
#include "core/output/page_rulings.h"

#include "core/mupdf/page_segments.h"

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::output {

QList<QLineF> page_rulings(const mupdf::Document& doc, int index, double min_length)
{
    QList<QLineF> out;
    for (const QLineF& line : mupdf::page_segments(doc, index)) {
        // The segments are MuPDF's single-precision points: measured as they were drawn.
        const float x0 = float(line.x1()), y0 = float(line.y1()), x1 = float(line.x2()), y1 = float(line.y2());
        const double dx = std::abs(x1 - x0);
        const double dy = std::abs(y1 - y0);
        // A drift of up to one point still counts as level: (90, 50) to (10, 50.5) has dx 80 and
        // dy 0.5, and comes out at y 50.25 from x 10 to 90.
        if (dy <= 1 && dx >= min_length) {
            const double y = (y0 + y1) / 2;
            out.append(QLineF(std::min(x0, x1), y, std::max(x0, x1), y));
        } else if (dx <= 1 && dy >= min_length) {
            const double x = (x0 + x1) / 2;
            out.append(QLineF(x, std::min(y0, y1), x, std::max(y0, y1)));
        }
    }
    return out;
}

}  // namespace vivuruzoriz::output
