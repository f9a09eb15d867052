#pragma once
// What the Edit PDF and Comment controllers share: the eraser's sizes and its + and - steps,
// and the status-bar line.
#include "ui/services/roles.h"

#include <QString>

#include <array>
#include <optional>

namespace vivuruzoriz {

using EraserAndStatusRoles = Roles<UserMessages>;

// Brush diameters of the eraser in points, the + and - keys step through them.
inline constexpr std::array<double, 10> ERASER_SIZES{2, 4, 6, 8, 12, 16, 24, 32, 48, 64};
inline constexpr double DEFAULT_ERASER_SIZE = 12.0;

// The size one + (direction > 0) or - (direction < 0) step leads to from `size`; none for
// direction 0. Always one of ERASER_SIZES, so the menu's check marks can follow it: past
// either end of the table the step lands on that end.
std::optional<double> stepped_eraser_size(double size, int direction);

// Says the size reached by a step in the window's status bar.
void show_eraser_size(EraserAndStatusRoles window, double size);

// The window's status-bar message for `ms` milliseconds; empty text clears it.
void show_status(EraserAndStatusRoles window, const QString& text, int ms);

}  // namespace vivuruzoriz
