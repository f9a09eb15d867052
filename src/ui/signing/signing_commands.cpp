#include "ui/signing/signing_commands.h"

#include "core/document/errors.h"
#include "core/signing/digital.h"
#include "core/signing/providers/base.h"
#include "core/signing/providers/pkcs12.h"
#include "core/signing/providers/windows_store.h"
#include "core/storage/error_log.h"
#include "core/signing/visual.h"
#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/forms/form_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/shell/tool_panes.h"
#include "ui/services/background_tasks.h"
#include "ui/services/document.h"
#include "ui/services/window_actions.h"
#include "ui/shell/window_host.h"
#include "ui/services/window_dialogs.h"
#include "ui/signing/digital_sign_dialog.h"
#include "ui/signing/signatures_panel.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>

namespace vivuruzoriz {

QString signed_copy_name(const QString& source, bool certify)
{
    const QFileInfo info(source);
    return info.dir().filePath(QStringLiteral("%1_%2.pdf")
                                   .arg(info.completeBaseName(),
                                        certify ? QStringLiteral("certified") : QStringLiteral("signed")));
}

QString with_pdf_suffix(const QString& target)
{
    if (target.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return target;
    return target + QStringLiteral(".pdf");
}

namespace {

bool same_file(const QString& a, const QString& b)
{
    const QFileInfo left(a);
    const QFileInfo right(b);
    if (left.exists() && right.exists())
        return left.canonicalFilePath() == right.canonicalFilePath();
    return QDir::cleanPath(left.absoluteFilePath()) == QDir::cleanPath(right.absoluteFilePath());
}

}  // namespace

void WindowHost::digitally_sign(bool certify)
{
    PdfSession* s = session();
    if (!s)
        return;
    const QString title = certify ? QStringLiteral("Certify Document") : QStringLiteral("Digitally Sign");
    if (s->is_encrypted()) {
        show_message(title, QStringLiteral("Password-protected PDFs can't be signed yet. Save an unprotected copy first."));
        return;
    }
    if (certify && s->has_digital_signatures()) {
        show_message(title, QStringLiteral("This document is already signed. A certification must be the first signature."));
        return;
    }
    // Text still being typed belongs to what is saved and signed.
    markup->finish_editing();
    edit->finish_editing();
    forms->commit();
    if (is_dirty()) {
        const auto answer = window_dialogs().box(
            frame(), QMessageBox::Question, QStringLiteral("Save First"),
            QStringLiteral("The document has unsaved changes. They must be saved before signing.\n\nSave now?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Yes || !save())
            return;
    }

    DigitalSignDialog dialog(this, nullptr, certify);
    if (dialog.exec() != QDialog::Accepted || !dialog.provider)
        return;
    const std::shared_ptr<signing::SigningProvider> provider = std::move(dialog.provider);
    const bool show_image = dialog.show_image->isChecked();
    const QString level = certify ? dialog.level->currentData().toString() : QString();

    if (certify && !dialog.visible->isChecked()) {
        finish_digital_sign(provider, 0, std::nullopt, show_image, std::nullopt, level);
        return;
    }
    // The provider lives in the callback: dropping the pick (Esc, another document)
    // releases the key and its token session.
    markup->pick_box(
        [this, provider, show_image, level](int page, const QRectF& box) {
            finish_digital_sign(provider, page, box, show_image, std::nullopt, level);
        },
        PICK_SIGNATURE_BOX);
}

bool WindowHost::finish_digital_sign(std::shared_ptr<signing::SigningProvider> provider, int page,
                                     const std::optional<QRectF>& rect, bool show_image,
                                     const std::optional<QString>& given_target, const QString& certify)
{
    if (!document || !provider)
        return false;
    const bool certifying = !certify.isEmpty();
    const QString source = document->session->path();
    QString target;
    if (given_target) {
        target = *given_target;
    } else {
        target = window_dialogs().save_file(frame(),
                                            certifying ? QStringLiteral("Save Certified Document As")
                                                       : QStringLiteral("Save Signed Document As"),
                                            signed_copy_name(source, certifying), PDF_FILTER);
        if (target.isEmpty())
            return false;
        target = with_pdf_suffix(target);
    }

    // Another open tab of the target would later save its own update onto the signed file.
    const bool in_place = same_file(target, source);
    if (!in_place) {
        if (is_open_anywhere(target)) {
            window_dialogs().box(frame(), QMessageBox::Critical, QStringLiteral("Signing Failed"),
                                 QStringLiteral("%1 is open. Close it first, or choose another name.")
                                     .arg(QFileInfo(target).fileName()),
                                 QMessageBox::Ok, QMessageBox::Ok);
            return false;
        }
    }

    std::optional<QByteArray> picture;
    if (show_image && signature_library) {
        if (const auto entry = signature_library->default_entry(QStringLiteral("signature"))) {
            try {
                picture = signature_library->png(*entry);
            } catch (const PdfError&) {
                log_recovered(QStringLiteral("Reading the default signature picture"), std::current_exception(),
                              QStringLiteral("The box is still signed, only without the picture."));
            }
        }
    }
    signing::SignOptions options;
    options.reason = settings->sign_reason;
    options.location = settings->sign_location;
    options.timestamp_url = settings->timestamp_url;
    options.signature_image = picture;
    options.certify = certify;

    int position = 0;
    for (int i = 0; i < documents.size(); ++i) {
        if (documents[i].get() == document)
            position = i;
    }
    if (in_place)
        _remove_document(document);

    const QString label = settings->timestamp_url.isEmpty()
                              ? QStringLiteral("Signing the document…")
                              : QStringLiteral("Signing the document…\nContacting the timestamp server…");
    QString signed_path;
    try {
        signed_path = run_in_background(
            frame(), QStringLiteral("Digital Signature"), QStringLiteral("Signing"),
            [&](TaskProgress& progress) {
                progress(0, 1);
                return signing::sign_pdf(source, target, *provider, page, rect, options);
            }, false,
            [label](int, int) { return label; });
    } catch (const std::exception& e) {
        if (in_place)
            open_file(source, position);
        const auto* error = dynamic_cast<const PdfError*>(&e);
        window_dialogs().box(frame(), QMessageBox::Critical, QStringLiteral("Signing Failed"),
                             error ? error->message() : QString::fromUtf8(e.what()), QMessageBox::Ok,
                             QMessageBox::Ok);
        return false;
    }
    provider.reset();

    if (in_place)
        open_file(signed_path, position);
    else
        open_file(signed_path);
    frame()->statusBar()->showMessage(QStringLiteral("%1 and saved as %2.")
                                 .arg(certifying ? QStringLiteral("Certified") : QStringLiteral("Signed"),
                                      QFileInfo(signed_path).fileName()),
                             8000);
    return true;
}

QList<signing::SignatureStatus> WindowHost::check_signatures()
{
    PdfSession* s = session();
    if (!s) {
        signatures_panel->show_statuses({});
        return {};
    }
    // Signing and checking belong to Fill & Sign, so its own panel does not keep the
    // result out of sight; another tool's panel does.
    const bool keep_tool_panel = !(tool_panes && tool_panes->current == ToolKey::FILL_SIGN);
    QList<signing::SignatureStatus> statuses;
    try {
        const std::shared_ptr<const signing::TrustStore> trust = validation_trust();
        statuses = signing::validate_signatures(s->path(), trust.get());
    } catch (const PdfError& e) {
        signatures_panel->show_statuses({}, e.message());
        show_tool_panel(_signatures_dock, keep_tool_panel);
        return {};
    }
    signatures_panel->show_statuses(statuses);
    if (const signing::SignatureStatus* worst = worst_status(statuses)) {
        show_tool_panel(_signatures_dock, keep_tool_panel);
        frame()->statusBar()->showMessage(QStringLiteral("Digitally signed: ") + worst->summary, 12000);
    }
    return statuses;
}

std::shared_ptr<const signing::TrustStore> WindowHost::validation_trust() const
{
    QList<std::shared_ptr<const signing::TrustStore>> stores{trust_store};
    const signing::CertificateStoreSystem& windows = signing::system_certificate_store();
    if (windows.available() && settings->trust_windows_roots)
        stores.append(std::make_shared<signing::WindowsTrustStore>(windows));
    return std::make_shared<signing::CombinedTrustStore>(stores);
}

void install_signing_commands(WindowHost& window)
{
    window.bind_command(window.command_actions().act_certify, [&window] { window.digitally_sign(true); });
}

}  // namespace vivuruzoriz
