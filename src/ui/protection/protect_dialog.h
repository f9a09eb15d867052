#pragma once
// The password protection dialog: an open password, a permissions password and what the
// permissions password guards. Both passwords are typed twice.
#include "core/document/session.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>

class QGridLayout;

namespace vivuruzoriz {

inline constexpr const char* ERROR_COLOR = "#c0392b";

// The five permission boxes in two columns, row by row, all ticked; appended to `boxes`.
void add_permission_boxes(QWidget* parent, QGridLayout* grid, int first_row, QList<QCheckBox*>& boxes);

class ProtectDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProtectDialog(QWidget* parent = nullptr);

    Protection protection() const;
    void prefill(const Protection& protection);
    // Checks the fields; shows the first problem in the error line.
    void accept() override;

    QLineEdit* open_password = nullptr;
    QLineEdit* open_confirm = nullptr;
    QLineEdit* permissions_password = nullptr;
    QLineEdit* permissions_confirm = nullptr;
    QList<QCheckBox*> boxes;  // in the order of the five permissions
    QLabel* error_line = nullptr;
    QPushButton* ok_button = nullptr;
};

}  // namespace vivuruzoriz
