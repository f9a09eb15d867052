/*
 * Takes a signature from the command to the reopened file, and validates the signatures of the
 * file on disk. digitally_sign settles unsaved work, has the key unlocked and, where a box is
 * wanted, leaves the rest to a callback; finish_digital_sign then picks the target, signs on a
 * background task and opens the result. Both signing and checking work on the saved file and not
 * on the open session, so each first makes sure that the file and the shown version agree. Check
 * results go to the panel and, as a list, to the caller.
 */
#include "ui/signing/signing_commands.h"

#include "core/base/errors.h"
#include "core/signing/digital.h"
#include "core/signing/providers/base.h"
#include "core/signing/providers/pkcs12.h"
#include "core/signing/providers/windows_store.h"
#include "core/base/error_log.h"
#include "core/signing/visual.h"
#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/forms/form_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/background_tasks.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"
#include "ui/signing/digital_sign_dialog.h"
#include "ui/signing/signatures_panel.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

namespace vivuruzoriz {

// Only the last suffix is dropped: "report.v2.pdf" becomes "report.v2_signed.pdf". Both values are
// filled in by a single arg call, so a "%2" inside the file name isn't taken for a placeholder.
QString signed_copy_name(const QString& source, bool certify)
{
    const QFileInfo info(source);
    return info.dir().filePath(QStringLiteral("%1_%2.pdf")
                                   .arg(info.completeBaseName(),
                                        certify ? QStringLiteral("certified") : QStringLiteral("signed")));
}

// The suffix is appended and never replaces another one: "scan" becomes "scan.pdf", "scan.txt"
// becomes "scan.txt.pdf", and "scan.PDF" stays as it is.
QString with_pdf_suffix(const QString& target)
{
    if (target.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return target;
    return target + QStringLiteral(".pdf");
}

namespace {

// Canonical paths see through symbolic links, but Qt returns an empty one for a missing file,
// which would make any two missing files equal. So they are used only when both files exist;
// otherwise the cleaned absolute paths are compared, as for a target that is yet to be written.
bool same_file(const QString& a, const QString& b)
{
    const QFileInfo left(a);
    const QFileInfo right(b);
    if (left.exists() && right.exists())
        return left.canonicalFilePath() == right.canonicalFilePath();
    return QDir::cleanPath(left.absoluteFilePath()) == QDir::cleanPath(right.absoluteFilePath());
}

}  // namespace

SigningCommands::SigningCommands(SigningCommandsRoles window, MarkupController* markup, EditController* edit,
                                 FormController* forms, SignaturesPanel* panel, QDockWidget* dock)
    : QObject(window.messages().frame()), window_(window), markup_(markup), edit_(edit), forms_(forms), panel_(panel), dock_(dock)
{
    setObjectName(QStringLiteral("signingCommands"));
    // The lambda drops the checked flag that clicked carries; connected directly, that flag would
    // arrive as the certify argument.
    connect(panel_->sign_button, &QPushButton::clicked, this, [this] { digitally_sign(); });
    connect(panel_->check_button, &QPushButton::clicked, this, [this] { check_signatures(); });
}

// Returning from here doesn't mean the document is signed: with a visible box the work goes on in
// the pick callback, after this call has ended. Only an invisible certification is finished before
// the return.
void SigningCommands::digitally_sign(bool certify)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    const QString title = certify ? QStringLiteral("Certify Document") : QStringLiteral("Digitally Sign");
    if (s->is_encrypted()) {
        window_.messages().show_message(title, QStringLiteral("Password-protected PDFs can't be signed yet. Save an unprotected copy first."));
        return;
    }
    if (certify && s->has_digital_signatures()) {
        window_.messages().show_message(title, QStringLiteral("This document is already signed. A certification must be the first signature."));
        return;
    }
    // Text still being typed belongs to what is saved and signed.
    markup_->finish_editing();
    // These calls must precede the is_dirty test, because text committed here can be what makes
    // the document dirty.
    edit_->finish_editing();
    forms_->commit();
    if (window_.steps().is_dirty()) {
        const auto answer = window_dialogs().box(
            window_.messages().frame(), QMessageBox::Question, QStringLiteral("Save First"),
            QStringLiteral("The document has unsaved changes. They must be saved before signing.\n\nSave now?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        // A save that fails or is given up ends the command, as the file would lack the changes on
        // screen.
        if (answer != QMessageBox::Yes || !window_.files().save())
            return;
    } else if (!window_.files().settle_disk_change()) {
        return;
    }

    DigitalSignDialog dialog(window_, nullptr, certify);
    if (dialog.exec() != QDialog::Accepted || !dialog.provider)
        return;
    // Moved out of the dialog, which is a local object, so that the unlocked key can outlive it.
    const std::shared_ptr<signing::SigningProvider> provider = std::move(dialog.provider);
    const bool show_image = dialog.show_image->isChecked();
    // The string doubles as a switch: finish_digital_sign treats an empty level as an ordinary
    // signature and a non-empty one as a certification.
    const QString level = certify ? dialog.level->currentData().toString() : QString();

    // An ordinary signature always goes on to the box, whatever the check box says. Without a box
    // the page number is just 0 and the rectangle is absent.
    if (certify && !dialog.visible->isChecked()) {
        finish_digital_sign(provider, 0, std::nullopt, show_image, std::nullopt, level);
        return;
    }
    // The provider lives in the callback: dropping the pick (Esc, another document)
    // releases the key and its token session.
    markup_->pick_box(
        [this, provider, show_image, level](int page, const QRectF& box) {
            finish_digital_sign(provider, page, box, show_image, std::nullopt, level);
        },
        PICK_SIGNATURE_BOX);
}

// Returns true only after the signed file has been handed to open_file. A given target is used
// exactly as passed, with neither the file dialog nor the added suffix.
bool SigningCommands::finish_digital_sign(std::shared_ptr<signing::SigningProvider> provider, int page,
                                     const std::optional<QRectF>& rect, bool show_image,
                                     const std::optional<QString>& given_target, const QString& certify)
{
    // The box may be drawn well after the command started, so the document and the provider are
    // tested again here, and the file is compared with the shown version once more.
    if (!window_.steps().shown_document() || !provider)
        return false;
    // What is signed is the file: it must be the version shown (a save may rename it).
    if (!window_.files().settle_disk_change())
        return false;
    const bool certifying = !certify.isEmpty();
    const QString source = window_.steps().shown_document()->session->path();
    QString target;
    if (given_target) {
        target = *given_target;
    } else {
        target = window_dialogs().save_file(window_.messages().frame(),
                                            certifying ? QStringLiteral("Save Certified Document As")
                                                       : QStringLiteral("Save Signed Document As"),
                                            signed_copy_name(source, certifying), PDF_FILTER);
        // An empty name means the file dialog was cancelled. This is tested before the suffix is
        // added, which would turn it into ".pdf".
        if (target.isEmpty())
            return false;
        target = with_pdf_suffix(target);
    }

    // Another open tab of the target would later save its own update onto the signed file.
    const bool in_place = same_file(target, source);
    // When signing in place the shown document itself is open under the target name, so this test
    // would refuse every such signature; that case is handled by releasing the document below.
    if (!in_place) {
        if (window_.files().is_open_anywhere(target)) {
            window_dialogs().box(window_.messages().frame(), QMessageBox::Critical, QStringLiteral("Signing Failed"),
                                 QStringLiteral("%1 is open. Close it first, or choose another name.")
                                     .arg(QFileInfo(target).fileName()),
                                 QMessageBox::Ok, QMessageBox::Ok);
            return false;
        }
    }

    // Stays empty when no picture is wanted, when there is no default entry, or when reading it
    // raises a PdfError; signing goes on in each case.
    std::optional<QByteArray> picture;
    if (show_image && window_.libraries().saved_signatures()) {
        if (const auto entry = window_.libraries().saved_signatures()->default_entry(QStringLiteral("signature"))) {
            try {
                picture = window_.libraries().saved_signatures()->png(*entry);
            } catch (const PdfError&) {
                log_recovered(QStringLiteral("Reading the default signature picture"), std::current_exception(),
                              QStringLiteral("The box is still signed, only without the picture."));
            }
        }
    }
    // Reason, location and timestamp address are taken from the user settings, since the dialog
    // may be long gone by now.
    signing::SignOptions options;
    options.reason = window_.libraries().user_settings()->sign_reason;
    options.location = window_.libraries().user_settings()->sign_location;
    options.timestamp_url = window_.libraries().user_settings()->timestamp_url;
    options.signature_image = picture;
    options.certify = certify;

    // Remembers the document's place among the window's documents before it is released, so that
    // it can be reopened there. For the third of four documents this is 2.
    int position = 0;
    for (int i = 0; i < window_.steps().window_documents().size(); ++i) {
        if (window_.steps().window_documents()[i].get() == window_.steps().shown_document())
            position = i;
    }
    // The signed output replaces the file this document was opened from. From here on the code
    // works with the saved source and position, and both outcomes below must reopen a file or the
    // document would be missing from the window.
    if (in_place)
        window_.files().release_document(window_.steps().shown_document());

    const QString label = window_.libraries().user_settings()->timestamp_url.isEmpty()
                              ? QStringLiteral("Signing the document…")
                              : QStringLiteral("Signing the document…\nContacting the timestamp server…");
    QString signed_path;
    try {
        signed_path = run_in_background(
            window_.messages().frame(), QStringLiteral("Digital Signature"), QStringLiteral("Signing"),
            [&](TaskProgress& progress) {
                // Signing counts as one step, so the counts say nothing useful and the label
                // function ignores them.
                progress(0, 1);
                return signing::sign_pdf(source, target, *provider, page, rect, options);
            }, false,
            [label](int, int) { return label; });
    } catch (const std::exception& e) {
        // Puts the released document back in its old place before the message box appears.
        if (in_place)
            window_.files().open_file(source, position);
        // A PdfError carries its own message as a QString; other exceptions offer only the bytes
        // of what(), read as UTF-8.
        const auto* error = dynamic_cast<const PdfError*>(&e);
        window_dialogs().box(window_.messages().frame(), QMessageBox::Critical, QStringLiteral("Signing Failed"),
                             error ? error->message() : QString::fromUtf8(e.what()), QMessageBox::Ok,
                             QMessageBox::Ok);
        return false;
    }
    // Gives up this call's share of the provider before the result is opened. A share still held
    // by the caller or the pick callback keeps it alive until that one goes too.
    provider.reset();

    if (in_place)
        window_.files().open_file(signed_path, position);
    else
        window_.files().open_file(signed_path);
    window_.messages().show_status(QStringLiteral("%1 and saved as %2.")
                                 .arg(certifying ? QStringLiteral("Certified") : QStringLiteral("Signed"),
                                      QFileInfo(signed_path).fileName()),
                             8000);
    return true;
}

// An empty result has several meanings: no document, a file that differs from the shown version, a
// failed validation or no signatures. The panel's summary line tells them apart, the returned list
// doesn't.
QList<signing::SignatureStatus> SigningCommands::check_signatures()
{
    PdfSession* s = window_.steps().session();
    if (!s) {
        panel_->show_statuses({});
        return {};
    }
    // Signing and checking belong to Fill & Sign, so its own panel does not keep the
    // result out of sight; another tool's panel does.
    const bool keep_tool_panel = !(fill_sign_open && fill_sign_open());
    // What is checked is the file: it must be the version shown.
    if (!window_.files().settle_disk_change()) {
        panel_->show_statuses({}, QStringLiteral("The signatures were not checked: the file on disk is not the "
                                                 "version shown here."));
        window_.panels().show_tool_panel(dock_, keep_tool_panel);
        return {};
    }
    QList<signing::SignatureStatus> statuses;
    try {
        // Held in a local variable because the validation gets only a plain pointer to it.
        const std::shared_ptr<const signing::TrustStore> trust = validation_trust();
        statuses = signing::validate_signatures(s->path(), trust.get());
    } catch (const PdfError& e) {
        panel_->show_statuses({}, e.message());
        window_.panels().show_tool_panel(dock_, keep_tool_panel);
        return {};
    }
    panel_->show_statuses(statuses);
    // The dock is brought up only when there is a signature to show. For an unsigned document the
    // panel's content is refreshed without raising it. The pointer leads into statuses, which
    // outlives this block.
    if (const signing::SignatureStatus* worst = worst_status(statuses)) {
        window_.panels().show_tool_panel(dock_, keep_tool_panel);
        window_.messages().show_status(QStringLiteral("Digitally signed: ") + worst->summary, 12000);
    }
    return statuses;
}

// Combines the user's own trusted certificates with the Windows store, the latter only where it
// exists and the setting allows it. The combination is built anew on each call, so a changed
// setting counts from the next check on.
std::shared_ptr<const signing::TrustStore> SigningCommands::validation_trust() const
{
    QList<std::shared_ptr<const signing::TrustStore>> stores{window_.libraries().trusted_certificates()};
    const signing::CertificateStoreSystem& windows = signing::system_certificate_store();
    if (windows.available() && window_.libraries().user_settings()->trust_windows_roots)
        stores.append(std::make_shared<signing::WindowsTrustStore>(windows));
    return std::make_shared<signing::CombinedTrustStore>(stores);
}

void install_signing_commands(SigningCommandsRoles window, SigningCommands& commands)
{
    // The command object is captured by reference, so it must outlive the binding.
    window.actions().bind_command("act_certify", [&commands] { commands.digitally_sign(true); });
}

}  // namespace vivuruzoriz
