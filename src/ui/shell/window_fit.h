#pragma once
// Where a main window goes on a screen: inside its free area, at any scale factor.
#include <QMargins>
#include <QRect>
#include <QSize>

namespace vivuruzoriz {

// A first window's size where the screen has room for it...
inline constexpr QSize FIRST_WINDOW_SIZE{1200, 850};
// ...and the share of the free area it takes at most each way, which leaves room for
// the title bar and shows the desktop around it.
inline constexpr double FIRST_WINDOW_SHARE = 0.9;

// A window without a saved place: the size above cut to the share of `available` (not
// below `minimum` while the area has room for it), centred on the area.
QRect first_window_geometry(const QRect& available, const QSize& minimum);

// A window's own rectangle (without its title bar and borders, `margins`) made to fit
// `available` with them. Bigger than the area (saved on another screen or at another
// scale), each side too long is cut to the share above and the window centred; one that
// only hangs off the area is moved inside; one lying inside keeps its place.
QRect fitted_geometry(const QRect& geometry, const QMargins& margins, const QRect& available, const QSize& minimum);

}  // namespace vivuruzoriz
