/*
 * Runs two modal dialogs: one collects the certificates a file is to be encrypted for, with five
 * permissions, and the other asks for a digital ID file and its password. In the first, both
 * buttons that add people end in add_recipient, which appends to `recipients` and rebuilds the
 * visible list from it, so a list row and a recipient index are the same number. The caller runs
 * exec() and, once it is accepted, reads protection() or, in the second dialog, the text of the
 * public fields. A PdfError from reading a certificate is shown in the error line and leaves the
 * dialog open.
 */
#include "ui/protection/cert_encryption_dialogs.h"

#include "core/storage/settings.h"
#include "ui/protection/protect_dialog.h"
#include "ui/services/window_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

// Takes over `current` in two places: the permission boxes as soon as they exist, the recipients
// at the very end. Without `current` the list starts empty and the boxes stay ticked, as
// add_permission_boxes leaves them.
EncryptCertificateDialog::EncryptCertificateDialog(CertEncryptionDialogsRoles window,
                                                   const std::optional<CertificateProtection>& current,
                                                   QWidget* parent)
    : QDialog(parent), window_(window)
{
    setWindowTitle(QStringLiteral("Encrypt with Certificate"));
    setModal(true);
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
                                 "Only the people listed can open the file, each with their own Digital ID (private "
                                 "key). No password is shared. Keep yourself on the list, or you won't be able to "
                                 "open it either."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addWidget(new QLabel(QStringLiteral("Who can open it:"), this));
    list = new QListWidget(this);
    layout->addWidget(list);

    auto* row = new QHBoxLayout;
    add_file_button = new QPushButton(QStringLiteral("Add Certificate File…"), this);
    add_file_button->setToolTip(QStringLiteral("Someone's public certificate (.cer, .crt, .pem): they can send it to you"));
    add_me_button = new QPushButton(QStringLiteral("Add Me (Digital ID)…"), this);
    add_me_button->setToolTip(
        QStringLiteral("Your own .pfx / .p12 file: its certificate is added (the password unlocks it once)"));
    add_windows_button = new QPushButton(QStringLiteral("Add from Windows…"), this);
    add_windows_button->setToolTip(QStringLiteral("A certificate from the Windows certificate store"));
    // Only Windows has the store to pick from.
    add_windows_button->setVisible(false);
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    for (QPushButton* b : {add_file_button, add_me_button, add_windows_button, remove_button})
        row->addWidget(b);
    row->addStretch();
    layout->addLayout(row);
    connect(add_file_button, &QPushButton::clicked, this, &EncryptCertificateDialog::add_certificate_file);
    connect(add_me_button, &QPushButton::clicked, this, &EncryptCertificateDialog::add_me);
    connect(remove_button, &QPushButton::clicked, this, &EncryptCertificateDialog::remove_selected);

    layout->addWidget(new QLabel(QStringLiteral("Allow them:"), this));
    auto* grid = new QGridLayout;
    add_permission_boxes(this, grid, 0, boxes);
    layout->addLayout(grid);
    if (current) {
        // The order print, copy, edit, comments, forms has to match the order in which
        // add_permission_boxes appends the boxes and the indices protection() reads. Changing it
        // in one place would tick one permission and store another.
        const bool flags[] = {current->allow_print, current->allow_copy, current->allow_edit, current->allow_comments,
                              current->allow_forms};
        for (int i = 0; i < 5; ++i)
            boxes[i]->setChecked(flags[i]);
    }

    auto* note = new QLabel(QStringLiteral("AES-256, applied when you save. VivuruzoRIZ keeps the recipients' public "
                                           "certificates in the file so it can encrypt it for them again after changes."),
                            this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: grey;"));
    layout->addWidget(note);
    error_line = new QLabel(this);
    error_line->setWordWrap(true);
    error_line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(ERROR_COLOR)));
    layout->addWidget(error_line);

    auto* buttons = new QDialogButtonBox(this);
    // The button has its own label but still acts as OK: AcceptRole makes the button box emit
    // accepted(), which leads to the check in accept().
    encrypt_button = buttons->addButton(QStringLiteral("Encrypt"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &EncryptCertificateDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &EncryptCertificateDialog::reject);
    layout->addWidget(buttons);

    // add_recipient redraws the list widget, so this can't run before `list` is made. Going
    // through it also drops a certificate that is stored twice in `current`.
    if (current)
        for (const QByteArray& der : current->recipients)
            add_recipient(der);
}

// Certificates are compared byte by byte, not by the person's name. Someone with an old and a
// renewed certificate is therefore listed twice, while the same certificate taken from two files
// counts once. The list is redrawn even when nothing was appended.
void EncryptCertificateDialog::add_recipient(const QByteArray& der)
{
    if (!recipients.contains(der))
        recipients.append(der);
    redraw_();
}

// Rebuilds the whole list instead of patching it, one item per recipient in the same order.
// remove_selected depends on that when it uses the row as an index. clear() also drops the current
// row.
void EncryptCertificateDialog::redraw_()
{
    list->clear();
    for (const QByteArray& der : recipients)
        list->addItem(certificate_name(der));
}

// One chosen file can add several recipients, since load_certificate_file gives back a list. If
// the user picks nothing, the list and any earlier error message stay as they are.
void EncryptCertificateDialog::add_certificate_file()
{
    const QStringList chosen = window_dialogs().open_files(this, QStringLiteral("Recipient's Certificate"),
                                                           window_.libraries().user_settings()->last_directory, CERT_FILTER);
    if (chosen.isEmpty())
        return;
    try {
        // The range expression is evaluated once, before the first add_recipient, so a file that
        // can't be loaded leaves the list unchanged.
        for (const QByteArray& der : load_certificate_file(chosen.first()))
            add_recipient(der);
        error_line->clear();
    } catch (const PdfError& e) {
        error_line->setText(e.message());
    }
}

// Adds the user's own certificate, taken out of a digital ID file. What goes into `recipients` is
// the certificate returned by certificate_from_pfx; the path and password are held in local
// variables. The path isn't remembered here: last_certificate is written in
// open_certificate_encrypted, after a file was opened with that ID.
void EncryptCertificateDialog::add_me()
{
    const QString last = window_.libraries().user_settings()->last_certificate;
    // Starts the file dialog beside the last used ID: a stored /ids/me.pfx gives /ids.
    const QString folder = last.isEmpty() ? QString() : QFileInfo(last).absolutePath();
    const QStringList chosen =
        window_dialogs().open_files(this, QStringLiteral("Your Digital ID"), folder, PFX_FILTER);
    if (chosen.isEmpty())
        return;
    const QString path = chosen.first();
    // A missing value means the prompt was canceled and ends quietly. An empty string is a
    // different case: it is still tried as the password.
    const std::optional<QString> password = window_dialogs().password(
        this, QStringLiteral("Digital ID Password"),
        QStringLiteral("Password for %1:").arg(QFileInfo(path).fileName()));
    if (!password)
        return;
    try {
        add_recipient(certificate_from_pfx(path, *password));
        error_line->clear();
    } catch (const PdfError& e) {
        error_line->setText(e.message());
    }
}

void EncryptCertificateDialog::remove_selected()
{
    // currentRow() is -1 when no row is current. The upper bound is checked as well because
    // removeAt requires a valid index.
    const int row = list->currentRow();
    if (row < 0 || row >= recipients.size())
        return;
    recipients.removeAt(row);
    redraw_();
}

// Reads the widgets as they stand, so the caller can use it after exec() has returned, as long as
// the dialog object lives. The indices follow the order of the five permissions.
CertificateProtection EncryptCertificateDialog::protection() const
{
    CertificateProtection p;
    p.recipients = recipients;
    p.allow_print = boxes[0]->isChecked();
    p.allow_copy = boxes[1]->isChecked();
    p.allow_edit = boxes[2]->isChecked();
    p.allow_comments = boxes[3]->isChecked();
    p.allow_forms = boxes[4]->isChecked();
    p.recipients_known = true;
    return p;
}

// Returning without QDialog::accept() keeps exec() running and the entries in place. A caller that
// gets Accepted can therefore count on at least one recipient.
void EncryptCertificateDialog::accept()
{
    if (recipients.isEmpty()) {
        error_line->setText(QStringLiteral("Add at least one person who can open it (yourself, usually)."));
        return;
    }
    QDialog::accept();
}

// `window` is needed during construction alone, to fill in the last used ID, and isn't stored.
// `error` is the message from the previous try: the caller makes a new dialog for each try, so it
// has to be passed in and is visible at once.
OpenWithDigitalIdDialog::OpenWithDigitalIdDialog(CertEncryptionDialogsRoles window, const QString& path, const QString& error,
                                                 QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Certificate-Encrypted File"));
    setModal(true);
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("%1 was encrypted for certain people. Open it with your Digital ID (the "
                                            ".pfx / .p12 file with your private key).")
                                 .arg(QFileInfo(path).fileName()),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    digital_id = new QLineEdit(window.libraries().user_settings()->last_certificate, this);
    browse = new QPushButton(QStringLiteral("Browse…"), this);
    auto* id_row = new QHBoxLayout;
    id_row->addWidget(digital_id, 1);
    id_row->addWidget(browse);
    form->addRow(QStringLiteral("Digital ID:"), id_row);
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password:"), password);
    layout->addLayout(form);
    // Canceling the file dialog keeps the path already in the field. The field can also be typed
    // in by hand, which is why the caller trims it.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QStringList chosen =
            window_dialogs().open_files(this, QStringLiteral("Your Digital ID"), QString(), PFX_FILTER);
        if (!chosen.isEmpty())
            digital_id->setText(chosen.first());
    });
    error_line = new QLabel(error, this);
    error_line->setWordWrap(true);
    error_line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(ERROR_COLOR)));
    layout->addWidget(error_line);
    auto* buttons = new QDialogButtonBox(this);
    open_button = buttons->addButton(QStringLiteral("Open"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    // Nothing is checked here, unlike in EncryptCertificateDialog: an empty path is accepted too,
    // and open_certificate_encrypted answers it with an error and a new dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // With the ID already filled in, the password is what is left to type.
    if (!digital_id->text().isEmpty())
        password->setFocus();
}

}  // namespace vivuruzoriz
