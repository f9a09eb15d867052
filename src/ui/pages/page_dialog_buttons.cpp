/*
 * Builds the button row that the page dialogs share and wires it to its dialog's accept() and
 * reject(), so the dialog's result follows the button pressed.
 */
#include "ui/pages/page_dialog_buttons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace vivuruzoriz {

QDialogButtonBox* ok_cancel_row(QDialog* dialog, const QString& ok_text)
{
    auto* row = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    if (!ok_text.isEmpty())
        row->button(QDialogButtonBox::Ok)->setText(ok_text);
    QObject::connect(row, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(row, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return row;
}

// Gives null for a row built without an OK button.
QPushButton* ok_button(QDialogButtonBox* row) { return row->button(QDialogButtonBox::Ok); }

}  // namespace vivuruzoriz
