/*
 * Takes a sanitize run from the question to the report. The options come from the caller or from
 * the dialog; then the signature question is asked, the removal runs as one snapshot command, and
 * the outcome is checked and shown. Up to the edit, each refusal returns false with the document
 * untouched. The counts gathered during the edit feed both the check and the status line.
 */
#include "ui/protection/sanitize_command.h"

#include "ui/commands/content_commands.h"
#include "ui/protection/sanitize_dialog.h"
#include "ui/protection/verify_report_dialog.h"

#include <QMainWindow>
#include <QAction>
#include <QDialog>

namespace vivuruzoriz {

QString sanitized_message(const SanitizeResult& result)
{
    QStringList entries;
    // Options that removed nothing are left out, so counts of 3 and 0 give one entry; with none
    // left, the text says nothing hidden was found.
    for (const auto& [option, count] : result.removed)
        if (count > 0)
            entries.append(QStringLiteral("%1: %2").arg(sanitize_label(option).title).arg(count));
    const QString listed = entries.isEmpty() ? QStringLiteral("Nothing hidden was found") : entries.join(QStringLiteral("; "));
    return QStringLiteral("Sanitized. %1. Undo puts it back.").arg(listed);
}

bool sanitize_document(SanitizeCommandRoles window, const std::optional<SanitizeOptions>& given)
{
    if (!window.steps().shown_document())
        return false;
    SanitizeOptions options;
    if (given) {
        options = *given;
    } else {
        // The zeros stand for marks and pages, which the dialog doesn't mention in sanitize-only
        // mode.
        SanitizeDialog dialog(0, 0, false, window.messages().frame(), true);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        options = dialog.options();
    }
    // Accepting with no box ticked counts as cancelling.
    if (!options.any())
        return false;
    if (!window.steps().confirm_signature_change())
        return false;
    SanitizeResult result;
    std::unique_ptr<DocumentSnapshotCommand> command;
    try {
        command = DocumentSnapshotCommand::applied(
            window,
            [&](PdfSession& session) {
                // Filled by reference, because the check and the status line need the counts after
                // the edit.
                result = sanitize(session.doc(), options);
                // Nothing removed may stay readable in an earlier revision of a signed file.
                session.require_full_rewrite();
                session.mark_modified();
            },
            QStringLiteral("Sanitize Document"));
    } catch (...) {
        // Returning here leaves the undo stack without an entry for the failed edit.
        window.messages().report_error(QStringLiteral("Sanitize Document"), std::current_exception());
        return false;
    }
    window.steps().push_command(command.release());
    // Checked as Apply Redactions checks its file, before anything is said to be removed.
    VerificationReport report;
    PdfSession* session = window.steps().session();
    try {
        report = verify_sanitized_document(session->doc(), session->path(), result, options);
    } catch (const PdfError& e) {
        // A failed check doesn't turn the result into false: the removal is already on the undo
        // stack, so the failure becomes a warning in the report.
        report.output = session->path();
        report.checks.append({Status::Warn, QStringLiteral("The sanitized document couldn't be checked"), e.message()});
    }
    window.messages().show_status(sanitized_message(result), 10000);
    if (!report.checks.isEmpty()) {
        auto* dialog = new VerificationReportDialog(result, report, window.messages().frame());
        // open() returns at once, so the dialog lives on the heap and deletes itself when closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    }
    return true;
}

void install_sanitize_command(SanitizeCommandRoles window)
{
    SanitizeCommandRoles w = window;
    // The window makes the action from its table; the command is this feature's.
    window.actions().bind_command("act_sanitize", [w] { sanitize_document(w); });
}

}  // namespace vivuruzoriz
