/*
 * Shifts a list widget's current item by a signed step, doing nothing when the target is out of
 * range.
 */
#include "ui/services/list_rows.h"

#include <QListWidget>

namespace vivuruzoriz {

void move_current_row(QListWidget* list, int step)
{
    const int row = list->currentRow();
    const int to = row + step;
    if (row < 0 || to < 0 || to >= list->count())
        return;
    // takeItem gives up the list's ownership and changes the current row, so the item is
    // reinserted and made current again.
    QListWidgetItem* item = list->takeItem(row);
    list->insertItem(to, item);
    list->setCurrentRow(to);
}

}  // namespace vivuruzoriz
