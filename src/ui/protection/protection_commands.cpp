// Also defines the WindowHost methods protect_dialog, remove_protection,
// encrypt_with_certificate and open_certificate_encrypted.
#include "ui/protection/protection_commands.h"

#include "core/document/cert_encryption.h"
#include "core/storage/error_log.h"
#include "core/storage/settings.h"
#include "ui/commands/document_commands.h"
#include "ui/protection/cert_encryption_dialogs.h"
#include "ui/protection/protect_dialog.h"
#include "ui/services/window_actions.h"
#include "ui/shell/window_host.h"

#include <QDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QStatusBar>

namespace vivuruzoriz {

void WindowHost::protect_dialog()
{
    if (!session())
        return;
    ProtectDialog dialog(frame());
    if (dialog.exec() != QDialog::Accepted)
        return;
    push_command(new SetProtectionCommand(this, dialog.protection(), QStringLiteral("Add Password Protection")));
}

void WindowHost::remove_protection()
{
    PdfSession* s = session();
    if (!s)
        return;
    if (!s->is_protected() && std::holds_alternative<std::monostate>(s->pending_protection())) {
        show_message(QStringLiteral("Remove Password Protection"), QStringLiteral("This document isn't password protected."));
        return;
    }
    push_command(new SetProtectionCommand(this, REMOVE_PROTECTION, QStringLiteral("Remove Password Protection")));
}

void WindowHost::encrypt_with_certificate()
{
    PdfSession* s = session();
    if (!s)
        return;
    EncryptCertificateDialog dialog(this, s->certificate_protection(), frame());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const CertificateProtection protection = dialog.protection();
    if (!push_command(new SetProtectionCommand(this, protection, QStringLiteral("Encrypt with Certificate"))))
        return;
    frame()->statusBar()->showMessage(QStringLiteral("The file will be encrypted for %1 when you save.")
                                 .arg(protection.names().join(QStringLiteral(", "))),
                             8000);
}

std::unique_ptr<PdfSession> WindowHost::open_certificate_encrypted(const QString& path)
{
    QString error;
#ifdef Q_OS_WIN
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
        OpenWithDigitalIdDialog dialog(this, path, error, frame());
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
            settings->last_certificate = pfx;
            return session;
        } catch (const PdfError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
    }
}

void install_protection_commands(WindowHost& window)
{
    WindowHost* w = &window;
    w->bind_command(w->command_actions().act_protect, [w] { w->protect_dialog(); });
    w->bind_command(w->command_actions().act_unprotect, [w] { w->remove_protection(); });
    w->bind_command(w->command_actions().act_encrypt_certificate, [w] { w->encrypt_with_certificate(); });
}

}  // namespace vivuruzoriz
