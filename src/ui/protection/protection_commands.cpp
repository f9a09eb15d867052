/*
 * Ties the protection dialogs to the document's undo steps: a dialog gathers the choice and a
 * SetProtectionCommand carries it through push_command. Opening an encrypted file works
 * differently: it goes back and forth between the digital ID dialog and PdfSession until a session
 * opens or the user cancels. install_protection_commands binds the three commands to their
 * actions.
 */
#include "ui/protection/protection_commands.h"

#include "core/document/cert_encryption.h"
#include "core/base/error_log.h"
#include "core/storage/settings.h"
#include "ui/commands/document_commands.h"
#include "ui/protection/cert_encryption_dialogs.h"
#include "ui/protection/protect_dialog.h"

#include <QDialog>
#include <QFileInfo>
#include <QMainWindow>

namespace vivuruzoriz {

// Without a session the command ends before any dialog appears. Canceling the dialog leaves no
// undo step.
void protect_dialog(ProtectionCommandsRoles w)
{
    if (!w.steps().session())
        return;
    ProtectDialog dialog(w.messages().frame());
    if (dialog.exec() != QDialog::Accepted)
        return;
    w.steps().push_command(new SetProtectionCommand(w, dialog.protection(), QStringLiteral("Add Password Protection")));
}

void remove_protection(ProtectionCommandsRoles w)
{
    PdfSession* s = w.steps().session();
    if (!s)
        return;
    // A choice still waiting for the save counts as well: monostate is the variant's empty state.
    // A document with a pending protection therefore goes on to the removal step even when
    // is_protected() is false.
    if (!s->is_protected() && std::holds_alternative<std::monostate>(s->pending_protection())) {
        w.messages().show_message(QStringLiteral("Remove Password Protection"), QStringLiteral("This document isn't password protected."));
        return;
    }
    w.steps().push_command(new SetProtectionCommand(w, REMOVE_PROTECTION, QStringLiteral("Remove Password Protection")));
}

void encrypt_with_certificate(ProtectionCommandsRoles w)
{
    PdfSession* s = w.steps().session();
    if (!s)
        return;
    // Starts from the session's current certificate protection, so running the command again edits
    // the existing list of people.
    EncryptCertificateDialog dialog(w, s->certificate_protection(), w.messages().frame());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const CertificateProtection protection = dialog.protection();
    // When the step isn't taken, the status line below would promise an encryption that isn't
    // going to happen.
    if (!w.steps().push_command(new SetProtectionCommand(w, protection, QStringLiteral("Encrypt with Certificate"))))
        return;
    w.messages().show_status(QStringLiteral("The file will be encrypted for %1 when you save.")
                      .arg(protection.names().join(QStringLiteral(", "))),
                  8000);
}

// Returns null when the user cancels the dialog. A failed try isn't final: its message goes into
// `error` and the next dialog shows it.
std::unique_ptr<PdfSession> open_certificate_encrypted(ProtectionCommandsRoles w, const QString& path)
{
    QString error;
#ifdef Q_OS_WIN
    // On Windows the certificate store gets the first try, with no ID file. If it has no matching
    // certificate, that is logged and `error` stays empty, so the dialog opens without a
    // complaint. Other failures are shown in it.
    try {
        return PdfSession::open_certificate_encrypted(path, std::nullopt);
    } catch (const NoWindowsCertificate&) {
        log_recovered(QStringLiteral("Opening with a Windows certificate"), std::current_exception(),
                      QStringLiteral("No certificate in the Windows store: the user picks a digital ID file."));
    } catch (const PdfError& e) {
        error = e.message();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
#endif
    for (;;) {
        OpenWithDigitalIdDialog dialog(w, path, error, w.messages().frame());
        if (dialog.exec() != QDialog::Accepted)
            return nullptr;
        const QString pfx = dialog.digital_id->text().trimmed();
        const QString password = dialog.password->text();
        dialog.password->clear();
        if (pfx.isEmpty()) {
            error = QStringLiteral("Choose your Digital ID file (.pfx / .p12).");
            continue;
        }
        try {
            std::unique_ptr<PdfSession> session = PdfSession::open_certificate_encrypted(path, pfx, password);
            // Stored after the session has opened, so a wrong file or password doesn't replace the
            // remembered ID that the next dialog starts with.
            w.libraries().user_settings()->last_certificate = pfx;
            return session;
        } catch (const PdfError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
    }
}

// Each lambda keeps its own copy of `w`, since the actions fire long after this function and its
// variables are gone.
void install_protection_commands(ProtectionCommandsRoles window)
{
    ProtectionCommandsRoles w = window;
    w.actions().bind_command("act_protect", [w] { protect_dialog(w); });
    w.actions().bind_command("act_unprotect", [w] { remove_protection(w); });
    w.actions().bind_command("act_encrypt_certificate", [w] { encrypt_with_certificate(w); });
}

}  // namespace vivuruzoriz
