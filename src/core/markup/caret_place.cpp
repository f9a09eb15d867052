/*
 * Turns a click on a page into the gap between letters for a caret, by testing each extracted
 * character and keeping the horizontally nearest edge.
 */
#include "core/markup/caret_place.h"

#include "core/mupdf/text_page.h"

#include <cmath>
#include <limits>

namespace vivuruzoriz {

CaretPlace caret_place(PdfSession& session, int page, const QPointF& click)
{
    CaretPlace best{click.x(), click.y() + 4};
    double best_distance = std::numeric_limits<double>::infinity();
    const mupdf::PageText text = mupdf::extract_text(session.doc(), page);
    for (const mupdf::TextBlock& block : text.blocks) {
        for (const mupdf::TextLine& line : block.lines) {
            for (const mupdf::TextChar& ch : line.chars) {
                // A little slack around each letter, so a click beside it still finds it.
                if (!ch.box.adjusted(-3, -2, 3, 2).contains(click))
                    continue;
                // The half of the letter clicked picks the edge: in a box from x 10 to 16, a click
                // at 12 gives 10, one at 14 gives 16.
                const double gap = click.x() < ch.box.center().x() ? ch.box.left() : ch.box.right();
                const double distance = std::abs(gap - click.x());
                // Widened boxes overlap, so several letters may match; on a tie the first stays.
                if (distance < best_distance) {
                    best_distance = distance;
                    best = {gap, ch.origin.y()};
                }
            }
        }
    }
    return best;
}

}  // namespace vivuruzoriz
