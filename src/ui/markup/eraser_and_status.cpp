/*
 * Steps an eraser size along a fixed table and sends short messages to the window's status bar.
 */
#include "ui/markup/eraser_and_status.h"

#include <algorithm>

namespace vivuruzoriz {

std::optional<double> stepped_eraser_size(double size, int direction)
{
    if (direction == 0)
        return std::nullopt;
    if (direction > 0) {
        // The 0.01 margin keeps a size from matching its own table entry: 12 steps up to 16, and
        // so does 13.
        const auto it = std::find_if(ERASER_SIZES.begin(), ERASER_SIZES.end(),
                                     [size](double s) { return s > size + 0.01; });
        return it == ERASER_SIZES.end() ? ERASER_SIZES.back() : *it;
    }
    const auto it = std::find_if(ERASER_SIZES.rbegin(), ERASER_SIZES.rend(),
                                 [size](double s) { return s < size - 0.01; });
    return it == ERASER_SIZES.rend() ? ERASER_SIZES.front() : *it;
}

void show_eraser_size(EraserAndStatusRoles window, double size)
{
    show_status(window, QStringLiteral("Eraser: %1 pt   (+ bigger, - smaller)").arg(QString::number(size)), 3000);
}

void show_status(EraserAndStatusRoles window, const QString& text, int ms)
{
    // Empty text goes out with a time of 0, whatever ms says.
    window.messages().show_status(text, text.isEmpty() ? 0 : ms);
}

}  // namespace vivuruzoriz
