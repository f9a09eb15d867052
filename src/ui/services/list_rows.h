#pragma once
class QListWidget;

namespace vivuruzoriz {

// Moves the list's current row up (step -1) or down (+1), keeping it current.
void move_current_row(QListWidget* list, int step);

}  // namespace vivuruzoriz
