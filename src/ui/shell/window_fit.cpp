/*
 * Computes window rectangles for an available area: a centred one for a first window, and a
 * corrected one for a geometry that is too big or partly outside. Both functions only return a
 * rectangle, so the caller must apply it.
 */
#include "ui/shell/window_fit.h"

#include <algorithm>

namespace vivuruzoriz {
namespace {

// `wanted` between `minimum` and `most`; `most` wins where the two cross.
int bounded(int wanted, int minimum, int most) { return std::max(std::min(std::max(wanted, minimum), most), 1); }

}  // namespace

QRect first_window_geometry(const QRect& available, const QSize& minimum)
{
    const int w = bounded(std::min(FIRST_WINDOW_SIZE.width(), int(available.width() * FIRST_WINDOW_SHARE)),
                          minimum.width(), available.width());
    const int h = bounded(std::min(FIRST_WINDOW_SIZE.height(), int(available.height() * FIRST_WINDOW_SHARE)),
                          minimum.height(), available.height());
    QRect placed(0, 0, w, h);
    placed.moveCenter(available.center());
    return placed;
}

QRect fitted_geometry(const QRect& geometry, const QMargins& margins, const QRect& available, const QSize& minimum)
{
    // Size and position are judged with the margins included, then the margins come off again
    // before returning.
    QRect frame = geometry.marginsAdded(margins);
    const bool too_wide = frame.width() > available.width();
    const bool too_tall = frame.height() > available.height();
    if (too_wide || too_tall) {
        // One oversized side recentres the window on both axes, but the side that fits keeps its
        // length.
        const QSize room = available.size().shrunkBy(margins);
        const int w = too_wide ? bounded(int(room.width() * FIRST_WINDOW_SHARE), minimum.width(), room.width())
                               : geometry.width();
        const int h = too_tall ? bounded(int(room.height() * FIRST_WINDOW_SHARE), minimum.height(), room.height())
                               : geometry.height();
        QRect placed(0, 0, w + margins.left() + margins.right(), h + margins.top() + margins.bottom());
        placed.moveCenter(available.center());
        return placed.marginsRemoved(margins);
    }
    // The size check above keeps clamp's bounds in order. QRect's right() is left + width - 1,
    // hence the + 1: in 0..999, an 800-wide frame at 300 moves to 200.
    frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() + 1 - frame.height()));
    return frame.marginsRemoved(margins);
}

}  // namespace vivuruzoriz
