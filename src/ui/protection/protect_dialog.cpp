/*
 * Asks for an open password and a permissions password, each typed twice, and for five
 * permissions, and turns them into a Protection. accept() stands between the fields and the
 * caller: exec() reports Accepted once the entries fit together, and protection() is meant to be
 * read after that. prefill() can set the fields beforehand from an existing Protection. The
 * permission boxes are built by add_permission_boxes, which the certificate dialog uses too, and
 * are tied to their permissions by index alone.
 */
#include "ui/protection/protect_dialog.h"

#include "core/security/policies.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {
namespace {

// The echo mode changes the display, not the content: text() still returns what was typed, which
// accept() compares and protection() hands on.
QLineEdit* hidden_box(QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setEchoMode(QLineEdit::Password);
    return box;
}

}  // namespace

// Both dialogs pass an empty list and later read it by the fixed indices 0 to 4.
// security::PERMISSIONS must therefore hold print, copy, edit, comments and forms in that order.
void add_permission_boxes(QWidget* parent, QGridLayout* grid, int first_row, QList<QCheckBox*>& boxes)
{
    int i = 0;
    for (const security::PermissionKey& p : security::PERMISSIONS) {
        auto* box = new QCheckBox(QString::fromUtf8(p.label), parent);
        box->setChecked(true);
        // With first_row 0, the fourth box (i = 3) lands in row 1, column 1, and the fifth (i = 4)
        // in row 2, column 0.
        grid->addWidget(box, first_row + i / 2, i % 2);
        boxes.append(box);
        ++i;
    }
}

ProtectDialog::ProtectDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Protect with Password"));
    setModal(true);
    setMinimumWidth(440);
    auto* layout = new QVBoxLayout(this);

    auto* open_group = new QGroupBox(QStringLiteral("Password to open the document"), this);
    auto* open_form = new QFormLayout(open_group);
    open_password = hidden_box(this);
    open_confirm = hidden_box(this);
    open_form->addRow(QStringLiteral("Password:"), open_password);
    open_form->addRow(QStringLiteral("Confirm:"), open_confirm);
    layout->addWidget(open_group);

    auto* restrict_group =
        new QGroupBox(QStringLiteral("Restrict what others can do (needs a permissions password to change)"), this);
    auto* restrict_form = new QFormLayout(restrict_group);
    permissions_password = hidden_box(this);
    permissions_confirm = hidden_box(this);
    restrict_form->addRow(QStringLiteral("Permissions password:"), permissions_password);
    restrict_form->addRow(QStringLiteral("Confirm:"), permissions_confirm);
    auto* grid = new QGridLayout;
    add_permission_boxes(this, grid, 0, boxes);
    restrict_form->addRow(QStringLiteral("Allow:"), grid);
    layout->addWidget(restrict_group);

    auto* note = new QLabel(
        QStringLiteral("AES-256 encryption, applied when you save. Keep the passwords safe: they can't be recovered."),
        this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: grey;"));
    layout->addWidget(note);
    error_line = new QLabel(this);
    error_line->setWordWrap(true);
    error_line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(ERROR_COLOR)));
    layout->addWidget(error_line);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_button = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &ProtectDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ProtectDialog::reject);
    layout->addWidget(buttons);
}

// Takes the first field of each pair without looking at the confirmation, so before accept() has
// passed it may return a password that was typed differently the second time.
Protection ProtectDialog::protection() const
{
    Protection p;
    p.open_password = open_password->text();
    p.permissions_password = permissions_password->text();
    p.allow_print = boxes[0]->isChecked();
    p.allow_copy = boxes[1]->isChecked();
    p.allow_edit = boxes[2]->isChecked();
    p.allow_comments = boxes[3]->isChecked();
    p.allow_forms = boxes[4]->isChecked();
    return p;
}

// Fills the confirmation fields as well; otherwise an unchanged dialog would fail the comparison
// in accept().
void ProtectDialog::prefill(const Protection& protection)
{
    open_password->setText(protection.open_password);
    open_confirm->setText(protection.open_password);
    permissions_password->setText(protection.permissions_password);
    permissions_confirm->setText(protection.permissions_password);
    const bool flags[] = {protection.allow_print, protection.allow_copy, protection.allow_edit,
                          protection.allow_comments, protection.allow_forms};
    for (int i = 0; i < 5; ++i)
        boxes[i]->setChecked(flags[i]);
}

// The first problem found is the one shown. The mismatch test comes first so that the later tests
// can look at one field of each pair. With a confirmed open password, one box cleared and no
// permissions password, the second test stops the dialog. With all boxes ticked and no password at
// all, the third one does.
void ProtectDialog::accept()
{
    QString problem;
    const bool any_unticked = std::any_of(boxes.begin(), boxes.end(), [](QCheckBox* b) { return !b->isChecked(); });
    if (open_password->text() != open_confirm->text() || permissions_password->text() != permissions_confirm->text())
        problem = QStringLiteral("The passwords don't match.");
    else if (any_unticked && permissions_password->text().isEmpty())
        problem = QStringLiteral("Set a permissions password so the restrictions can't simply be switched off.");
    else if (open_password->text().isEmpty() && permissions_password->text().isEmpty())
        problem = QStringLiteral("Enter an open password, a permissions password, or both.");
    if (!problem.isEmpty()) {
        error_line->setText(problem);
        return;
    }
    error_line->clear();
    QDialog::accept();
}

}  // namespace vivuruzoriz
