#pragma once
// The OK and Cancel row of the page dialogs, with OK carrying its own text.
#include <QString>

class QDialog;
class QDialogButtonBox;
class QPushButton;

namespace vivuruzoriz {

// OK accepts the dialog and Cancel rejects it; ok_text empty keeps Qt's own "OK".
QDialogButtonBox* ok_cancel_row(QDialog* dialog, const QString& ok_text = {});
QPushButton* ok_button(QDialogButtonBox* row);

}  // namespace vivuruzoriz
