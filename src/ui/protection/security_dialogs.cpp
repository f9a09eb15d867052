/*
 * Holds two modal dialogs around document protection. EnvelopeDialog collects files, a cover note
 * and the kind of protection, and leaves the use of them to its caller. PoliciesDialog loads the
 * stored policies into a list in memory, and adding or deleting one changes that list, saves it
 * whole and redraws the rows. In both dialogs a row number doubles as the index into the list
 * behind it, so rows and data have to change together and stay in the same order.
 */
#include "ui/protection/security_dialogs.h"

#include "core/security/policies.h"
#include "core/storage/settings.h"
#include "ui/protection/cert_encryption_dialogs.h"
#include "ui/protection/protect_dialog.h"
#include "ui/protection/security_ui.h"
#include "ui/services/window_dialogs.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace vivuruzoriz {

using security::SecurityPolicy;

EnvelopeDialog::EnvelopeDialog(SecurityDialogsRoles window) : QDialog(window.messages().frame()), window_(window)
{
    setWindowTitle(QStringLiteral("Create Security Envelope"));
    setModal(true);
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Files to send in the envelope (they travel inside one protected PDF):"), this));
    list = new QListWidget(this);
    layout->addWidget(list);
    auto* row = new QHBoxLayout;
    add_files_button = new QPushButton(QStringLiteral("Add Files…"), this);
    add_document_button = new QPushButton(QStringLiteral("Add This Document"), this);
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    for (QPushButton* b : {add_files_button, add_document_button, remove_button})
        row->addWidget(b);
    row->addStretch();
    layout->addLayout(row);
    const PdfSession* s = window.steps().session();
    // Adding reads a file from disk, so the button needs an open document whose path is an
    // existing file. The null test comes first because there may be no session.
    add_document_button->setEnabled(s && QFileInfo(s->path()).isFile());
    connect(add_files_button, &QPushButton::clicked, this, [this] {
        add_files(window_dialogs().open_files(this, QStringLiteral("Add Files"), window_.libraries().user_settings()->last_directory,
                                              QStringLiteral("All files (*)")));
    });
    // The file as last saved: unsaved changes stay out of the envelope.
    connect(add_document_button, &QPushButton::clicked, this, [this] {
        // The session is looked up again at the click instead of keeping the constructor's pointer
        // in the lambda.
        if (const PdfSession* s = window_.steps().session())
            add_files({s->path()});
    });
    connect(remove_button, &QPushButton::clicked, this, [this] {
        const int at = list->currentRow();
        // currentRow() is -1 when no row is current, for instance in an empty list.
        if (at < 0 || at >= files_.size())
            return;
        // The path and its row go together; removing just one would make later rows point at the
        // wrong file.
        files_.removeAt(at);
        // takeItem() hands the item over to the caller, so it must be deleted here.
        delete list->takeItem(at);
    });

    layout->addWidget(new QLabel(QStringLiteral("Note on the cover page (optional):"), this));
    note = new QPlainTextEdit(this);
    note->setFixedHeight(60);
    layout->addWidget(note);
    password_choice = new QRadioButton(QStringLiteral("Protect with a password"), this);
    certificate_choice = new QRadioButton(QStringLiteral("Encrypt for certain people (their certificates)"), this);
    auto* choices = new QButtonGroup(this);
    choices->addButton(password_choice);
    choices->addButton(certificate_choice);
    password_choice->setChecked(true);
    layout->addWidget(password_choice);
    layout->addWidget(certificate_choice);

    auto* buttons = new QDialogButtonBox(this);
    next_button = buttons->addButton(QStringLiteral("Next…"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    // Goes to this class's accept(), which can refuse, rather than straight to QDialog's.
    connect(buttons, &QDialogButtonBox::accepted, this, &EnvelopeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &EnvelopeDialog::reject);
    layout->addWidget(buttons);
}

// Appends a path and its row in step, which keeps the indexes equal. A path given twice gets two
// rows, and an empty list adds nothing.
void EnvelopeDialog::add_files(const QStringList& paths)
{
    for (const QString& path : paths) {
        files_.append(path);
        // Giving the list as parent appends the item to it. Just the file name is shown; the
        // tooltip holds the full path, which tells apart files of the same name from different
        // folders.
        auto* item = new QListWidgetItem(QFileInfo(path).fileName(), list);
        item->setToolTip(path);
    }
}

// Closes the dialog only when there is something to send; otherwise it stays open with the note
// and the choice as they were.
void EnvelopeDialog::accept()
{
    if (files_.isEmpty()) {
        window_dialogs().box(this, QMessageBox::Information, windowTitle(), QStringLiteral("Add at least one file."),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    QDialog::accept();
}

PoliciesDialog::PoliciesDialog(SecurityUi* ui) : QDialog(ui->window().messages().frame()), ui_(ui)
{
    setWindowTitle(QStringLiteral("Manage Security Policies"));
    setModal(true);
    setMinimumSize(520, 320);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("A policy keeps protection settings to use again. Passwords are never kept: "
                                            "you type them each time a password policy is applied."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    QStringList skipped;
    // Entries that can't be read are reported through skipped and shown in the error colour above
    // the list.
    policies = security::load_policies(ui->window().libraries().user_profile().root, &skipped);
    skipped_line = new QLabel(skipped.join(QLatin1Char('\n')), this);
    skipped_line->setWordWrap(true);
    skipped_line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(ERROR_COLOR)));
    skipped_line->setVisible(!skipped.isEmpty());
    // Saving writes the list in memory, which lacks the skipped entries, so the first save has to
    // copy the old file beforehand or they would be lost.
    back_up_first_ = !skipped.isEmpty();
    layout->addWidget(skipped_line);
    list = new QListWidget(this);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list);

    auto* row = new QHBoxLayout;
    new_password_button = new QPushButton(QStringLiteral("New Password Policy…"), this);
    new_certificate_button = new QPushButton(QStringLiteral("New Certificate Policy…"), this);
    from_document_button = new QPushButton(QStringLiteral("From This Document…"), this);
    apply_button = new QPushButton(QStringLiteral("Apply to Document"), this);
    delete_button = new QPushButton(QStringLiteral("Delete"), this);
    for (QPushButton* b : {new_password_button, new_certificate_button, from_document_button, apply_button, delete_button})
        row->addWidget(b);
    layout->addLayout(row);
    // False and true choose between the password dialog and the certificate dialog in
    // new_policy().
    connect(new_password_button, &QPushButton::clicked, this, [this] { new_policy(false); });
    connect(new_certificate_button, &QPushButton::clicked, this, [this] { new_policy(true); });
    connect(from_document_button, &QPushButton::clicked, this, &PoliciesDialog::from_document);
    connect(apply_button, &QPushButton::clicked, this, &PoliciesDialog::apply_selected);
    connect(delete_button, &QPushButton::clicked, this, &PoliciesDialog::delete_selected);
    // The buttons follow the visible selection: a row that is merely current (the list
    // makes its first row current when it gets focus) is not chosen.
    connect(list, &QListWidget::itemSelectionChanged, this, [this] { update_buttons_(); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Besides filling the list, this sets the buttons' first state, as no selection signal has
    // come yet.
    redraw_();
}

// Rebuilds the rows from policies in the same order, so that row i is policies[i], and ends with
// nothing selected.
void PoliciesDialog::redraw_()
{
    // Clearing and refilling would send selection signals while the list is half built; the
    // buttons are updated once at the end instead.
    const QSignalBlocker block(list);
    list->clear();
    for (const SecurityPolicy& p : std::as_const(policies)) {
        const QString summary = p.summary();
        // The texts go in with a single arg() call, which fills all the places in one pass. With
        // chained calls, a policy named "Plan %2" would have its own "%2" replaced by the next
        // text.
        auto* item = new QListWidgetItem(QStringLiteral("%1  \u2014  %2: %3")
                                             .arg(p.name,
                                                  p.kind == QLatin1String("password") ? QStringLiteral("Password")
                                                                                      : QStringLiteral("Certificate"),
                                                  summary),
                                         list);
        item->setToolTip(p.description.isEmpty() ? summary : p.description);
    }
    // Leaves no current row, so Apply and Delete are disabled until the user picks a policy again.
    list->setCurrentRow(-1);
    update_buttons_();
}

// Goes by the selection and not by currentRow(), and gives -1 unless exactly one row is selected.
int PoliciesDialog::selected_row_() const
{
    const QList<QListWidgetItem*> items = list->selectedItems();
    return items.size() == 1 ? list->row(items.first()) : -1;
}

// Deleting needs just a selected policy, applying also needs an open document, and making one from
// the document needs a document whose method isn't "none".
void PoliciesDialog::update_buttons_()
{
    const bool selected = selected_row_() >= 0;
    const bool shown = ui_->window().steps().session() != nullptr;
    apply_button->setEnabled(selected && shown);
    delete_button->setEnabled(selected);
    from_document_button->setEnabled(shown && ui_->current_method() != QLatin1String("none"));
}

// Writes the whole list. The backup comes first and inside the same try: if it throws,
// save_policies() isn't reached and the old file is not overwritten. An error is reported here and
// not passed on, so callers go on to redraw the list as it is in memory.
void PoliciesDialog::save_()
{
    try {
        const QString root = ui_->window().libraries().user_profile().root;
        if (back_up_first_) {
            const QString copy = security::back_up_policies(root, QDateTime::currentDateTime());
            // Cleared only once the copy exists, so a failed backup is tried again at the next
            // save, and a successful one is made once per dialog.
            back_up_first_ = false;
            skipped_line->setText(
                QStringLiteral("The entries that couldn't be read were left out of the list; the file as it was is kept as \u201c%1\u201d.")
                    .arg(copy));
            // Drops the error colour, as the line now tells where the old entries are kept.
            skipped_line->setStyleSheet(QString());
        }
        security::save_policies(root, policies);
    } catch (...) {
        ui_->window().messages().report_error(QStringLiteral("Saving the security policies"), std::current_exception());
    }
}

// The caller makes sure the name is free, as ask_name_() does; it isn't compared with the others
// here.
void PoliciesDialog::add(const SecurityPolicy& policy)
{
    policies.append(policy);
    save_();
    redraw_();
}

// Asks until the name is free and returns it trimmed. Cancelling or leaving only blanks gives
// nullopt, which callers take as giving up.
std::optional<QString> PoliciesDialog::ask_name_()
{
    // A taken name asks again with the typed text, so the protection just chosen isn't lost.
    QString proposal;
    for (;;) {
        const std::optional<QString> typed =
            window_dialogs().text(this, QStringLiteral("Policy Name"), QStringLiteral("Name for the policy:"), proposal);
        if (!typed)
            return std::nullopt;
        // Trimmed before the comparison, so " Office " is checked and returned as "Office".
        const QString name = typed->trimmed();
        if (name.isEmpty())
            return std::nullopt;
        const bool taken = std::any_of(policies.cbegin(), policies.cend(), [&](const SecurityPolicy& p) {
            return security::same_policy_name(p.name, name);
        });
        if (!taken)
            return name;
        window_dialogs().box(this, QMessageBox::Information, windowTitle(),
                             QStringLiteral("There's already a policy called \u201c%1\u201d.").arg(name), QMessageBox::Ok,
                             QMessageBox::Ok);
        // Offers the refused name for editing in the next round.
        proposal = name;
    }
}

// The protection is chosen first and the name asked afterwards; stopping at either step leaves the
// policies and their file unchanged.
void PoliciesDialog::new_policy(bool certificate)
{
    std::optional<AnyProtection> protection;
    if (certificate) {
        EncryptCertificateDialog dialog(ui_->window(), std::nullopt, this);
        if (dialog.exec() == QDialog::Accepted)
            protection = dialog.protection();
    } else {
        ProtectDialog dialog(this);
        // Only whether there was an open password is kept from what is typed here.
        if (dialog.exec() == QDialog::Accepted)
            protection = dialog.protection();
    }
    if (!protection)
        return;
    if (const auto name = ask_name_())
        add(security::policy_from_protection(*name, *protection));
}

// Makes a policy from the open document's present protection, with the same naming step as
// new_policy().
void PoliciesDialog::from_document()
{
    const PdfSession* s = ui_->window().steps().session();
    if (!s)
        return;
    const auto known = s->known_protection().first;
    // The button is enabled by the method alone, so whether the settings themselves are known is
    // tested here before they are used.
    if (!known)
        return;
    if (const auto name = ask_name_())
        add(security::policy_from_protection(*name, *known));
}

void PoliciesDialog::apply_selected()
{
    const int at = selected_row_();
    if (at < 0 || at >= policies.size())
        return;
    // The dialog closes only when the policy was applied; otherwise it stays open with the
    // selection kept.
    if (ui_->apply_policy(policies[at]))
        accept();
}

void PoliciesDialog::delete_selected()
{
    const int at = selected_row_();
    // Covers the -1 for no selection as well as a row beyond the list.
    if (at < 0 || at >= policies.size())
        return;
    // A deleted policy can't be brought back, so it is asked first.
    if (window_dialogs().box(this, QMessageBox::Question, windowTitle(),
                             QStringLiteral("Delete the policy \u201c%1\u201d?").arg(policies[at].name),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The index is still right because the question was modal. Redrawing afterwards also clears
    // the selection, so another click on Delete can't hit the policy that moved up into this row.
    policies.removeAt(at);
    save_();
    redraw_();
}

}  // namespace vivuruzoriz
