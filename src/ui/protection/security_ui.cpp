/*
 * Shows how the open document is protected, lets the user change that, and runs the envelope and
 * policy dialogs. The constructor builds the actions; a triggered method action hands its key to
 * set_method, which removes the protection or opens the matching dialog. The current method is not
 * stored: it is read from the session's description each time, so show_method has to run before
 * the checks and the enabled state follow a changed document. Changing the method, showing the
 * properties and applying a policy do nothing without a session, whereas the envelope and the
 * policy list open without that test.
 */
#include "ui/protection/security_ui.h"

#include "core/security/envelope.h"
#include "core/security/security_properties.h"
#include "core/base/files.h"
#include "core/storage/settings.h"
#include "ui/commands/document_commands.h"
#include "ui/protection/cert_encryption_dialogs.h"
#include "ui/protection/protect_dialog.h"
#include "ui/protection/protection_commands.h"
#include "ui/protection/security_dialogs.h"
#include "ui/services/background_tasks.h"
#include "ui/services/icons.h"
#include "ui/services/window_dialogs.h"

#include <QMainWindow>
#include <QActionGroup>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

SecurityUi::SecurityUi(SecurityUiRoles window) : window_(window)
{
    method_group = new QActionGroup(window.messages().frame());
    method_group->setExclusive(true);
    // The key column ties the parts together: it becomes the action's data, is what current_method
    // returns and is what set_method branches on, so a changed key has to change in all three.
    const struct {
        const char* key;
        const char* text;
        const char* tip;
    } rows[] = {
        {"none", "No Security", "Remove the password or certificate protection"},
        {"password", "Password Security…", "Require a password to open, or to change, it"},
        {"certificate", "Certificate Security…", "Only the people you choose can open it"},
    };
    for (const auto& row : rows) {
        auto* action = new QAction(QString::fromUtf8(row.text), window.messages().frame());
        action->setObjectName(QStringLiteral("security_method_") + QLatin1String(row.key));
        action->setCheckable(true);
        action->setToolTip(QString::fromUtf8(row.tip));
        action->setData(QString::fromLatin1(row.key));
        // Starts disabled; show_method enables it once there is a session.
        action->setEnabled(false);
        method_group->addAction(action);
        method_actions.append(action);
        const QString key = QString::fromLatin1(row.key);
        // The lambda keeps its own copy of the key because row is gone when the action fires. It
        // listens to triggered, which setChecked doesn't emit, so show_method and set_method can
        // move the check without starting a dialog.
        QObject::connect(action, &QAction::triggered, window.messages().frame(), [this, key] { set_method(key); });
    }
    properties_action = new QAction(fa::icon(QStringLiteral("file-shield")), QStringLiteral("Security Propert&ies…"), window.messages().frame());
    properties_action->setObjectName(QStringLiteral("security_properties"));
    QObject::connect(properties_action, &QAction::triggered, window.messages().frame(), [this] { properties_dialog(); });
    envelope_action = new QAction(fa::icon(QStringLiteral("envelope")), QStringLiteral("Create Security &Envelope…"), window.messages().frame());
    envelope_action->setObjectName(QStringLiteral("security_envelope"));
    QObject::connect(envelope_action, &QAction::triggered, window.messages().frame(), [this] { envelope_dialog(); });
    policies_action = new QAction(fa::icon(QStringLiteral("list-check")), QStringLiteral("&Manage Security Policies…"), window.messages().frame());
    policies_action->setObjectName(QStringLiteral("security_policies"));
    QObject::connect(policies_action, &QAction::triggered, window.messages().frame(), [this] { policies_dialog(); });
}

QString SecurityUi::current_method() const
{
    const PdfSession* s = window_.steps().session();
    if (!s)
        return QStringLiteral("none");
    // Takes the value of the first row, so describe must return at least one row and put the
    // method there.
    const QString value = security::describe(*s).first().second;
    // Only the start of the value is compared: one that begins with "Certificate" gives
    // "certificate", whatever follows. These prefixes must stay in step with the text describe
    // produces; any other wording counts as "none".
    if (value.startsWith(QLatin1String("Certificate")))
        return QStringLiteral("certificate");
    if (value.startsWith(QLatin1String("Password")))
        return QStringLiteral("password");
    return QStringLiteral("none");
}

void SecurityUi::show_method()
{
    const bool shown = window_.steps().session() != nullptr;
    // Without a session this is "none", so the first action ends up checked while all of them are
    // disabled.
    const QString current = current_method();
    for (QAction* action : method_actions) {
        action->setEnabled(shown);
        action->setChecked(action->data().toString() == current);
    }
}

void SecurityUi::set_method(const QString& key)
{
    if (!window_.steps().session())
        return;
    // Sets the check here as well, so a call from code marks the same action as a click would.
    for (QAction* action : method_actions)
        action->setChecked(action->data().toString() == key);
    if (key == QLatin1String("none"))
        remove_protection(window_);
    else if (key == QLatin1String("password"))
        protect_dialog(window_);
    else if (key == QLatin1String("certificate"))
        encrypt_with_certificate(window_);
}

// Dereferences the session without a test, so one must be open before the dialog is built;
// properties_dialog makes sure of that. The rows are read once and don't follow later changes.
SecurityPropertiesDialog::SecurityPropertiesDialog(SecurityUi* ui) : QDialog(ui->window().messages().frame())
{
    setWindowTitle(QStringLiteral("Security Properties"));
    setModal(true);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (const auto& [label, value] : security::describe(*ui->window().steps().session())) {
        auto* text = new QLabel(value, this);
        text->setWordWrap(true);
        form->addRow(label + QLatin1Char(':'), text);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    change_button = buttons->addButton(QStringLiteral("Change Settings…"), QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(change_button, &QPushButton::clicked, this, [this] {
        // Both this button and Close end the dialog through reject, so the result of exec can't
        // tell them apart; the flag does.
        change_wanted = true;
        reject();
    });
    layout->addWidget(buttons);
}

void SecurityUi::properties_dialog()
{
    if (!window_.steps().session())
        return;
    SecurityPropertiesDialog dialog(this);
    dialog.exec();
    if (!dialog.change_wanted)
        return;
    // An unprotected document takes the else branch too, so "none" and "password" both lead to the
    // password dialog.
    const QString method = current_method();
    if (method == QLatin1String("certificate"))
        encrypt_with_certificate(window_);
    else
        protect_dialog(window_);
}

void SecurityUi::envelope_dialog()
{
    // Lives outside the loop, which is how the file list, the note and the chosen kind of
    // protection survive a failed attempt.
    EnvelopeDialog files(window_);
    // A failure brings the dialog back with everything entered, so nothing has to be chosen again.
    for (;;) {
        if (files.exec() != QDialog::Accepted)
            return;
        const bool certificate = files.certificate_choice->isChecked();
        const QString note = files.note->toPlainText().trimmed();
        // Stays empty when the protection dialog is cancelled. That ends the whole command, as
        // does cancelling the file dialog or the save box; only an error while creating the
        // envelope goes round again.
        std::optional<AnyProtection> protection;
        if (certificate) {
            EncryptCertificateDialog dialog(window_, std::nullopt, window_.messages().frame());
            if (dialog.exec() == QDialog::Accepted)
                protection = dialog.protection();
        } else {
            ProtectDialog dialog(window_.messages().frame());
            if (dialog.exec() == QDialog::Accepted)
                protection = dialog.protection();
        }
        if (!protection)
            return;
        // Starts in the last used directory, or in the process's current one when none is
        // remembered.
        const QString folder =
            window_.libraries().user_settings()->last_directory.isEmpty() ? QDir::currentPath() : window_.libraries().user_settings()->last_directory;
        const QString target = window_dialogs().save_file(window_.messages().frame(), QStringLiteral("Save Security Envelope"),
                                                          QDir(folder).filePath(QStringLiteral("Security Envelope.pdf")),
                                                          QStringLiteral("PDF files (*.pdf)"));
        if (target.isEmpty())
            return;
        const QStringList paths = files.files();
        const QString title = QStringLiteral("Create Security Envelope");
        try {
            // The job uses target, paths, protection and note by reference, so they must stay
            // alive until it has ended. Its exceptions are handled by the catch blocks below.
            run_in_background(
                window_.messages().frame(), title, QStringLiteral("Creating the envelope"),
                [&](TaskProgress& progress) {
                    security::make_envelope(target, paths, *protection, security::ENVELOPE_TITLE, note,
                                            QDateTime::currentDateTime(), progress.callback());
                },
                true,
                [](int done, int total) {
                    // done counts from zero, so one is added for display: done 0 of total 3 reads
                    // "Adding file 1 of 3". A total of 0 selects the text for the protecting
                    // stage.
                    return total > 0 ? QStringLiteral("Adding file %1 of %2").arg(done + 1).arg(total)
                                     : QStringLiteral("Protecting the envelope");
                });
        } catch (const Canceled&) {
            return;
        } catch (const std::exception& e) {
            // A PdfError carries its message as a QString; for other exceptions the bytes of
            // what() are decoded in the local encoding.
            const auto* pdf = dynamic_cast<const PdfError*>(&e);
            window_dialogs().box(window_.messages().frame(), QMessageBox::Warning, title,
                                 pdf ? pdf->message() : QString::fromLocal8Bit(e.what()), QMessageBox::Ok,
                                 QMessageBox::Ok);
            continue;
        }
        window_.messages().show_status(QStringLiteral("Saved %1: %2 file(s) in a protected envelope.")
                                 .arg(QFileInfo(target).fileName())
                                 .arg(paths.size()),
                             8000);
        return;
    }
}

void SecurityUi::policies_dialog()
{
    PoliciesDialog dialog(this);
    dialog.exec();
}

bool SecurityUi::apply_policy(const security::SecurityPolicy& policy)
{
    if (!window_.steps().session())
        return false;
    const QString label = QStringLiteral("Apply Policy %1").arg(policy.name);
    try {
        // A certificate policy supplies its whole protection, so it is pushed without a further
        // dialog. A password policy supplies only flags to prefill, and the user completes them in
        // ProtectDialog.
        if (policy.is_certificate())
            return window_.steps().push_command(new SetProtectionCommand(window_, policy.certificate_protection(), label));
        // Read before the dialog is built, so a PdfError raised here is reported before the user
        // has typed anything.
        const Protection flags = policy.password_permissions();
        ProtectDialog dialog(window_.messages().frame());
        dialog.setWindowTitle(QStringLiteral("Apply Policy: %1").arg(policy.name));
        dialog.prefill(flags);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // Takes the protection from the dialog, not from flags, so changes the user made to the
        // prefilled values count.
        return window_.steps().push_command(new SetProtectionCommand(window_, dialog.protection(), label));
    } catch (const PdfError& e) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Warning, QStringLiteral("Apply Policy"), e.message(), QMessageBox::Ok,
                             QMessageBox::Ok);
        return false;
    }
}

}  // namespace vivuruzoriz
