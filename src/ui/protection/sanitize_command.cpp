#include "ui/protection/sanitize_command.h"

#include "ui/commands/content_commands.h"
#include "ui/protection/sanitize_dialog.h"
#include "ui/services/window_actions.h"
#include "ui/services/window_services.h"

#include <QMainWindow>
#include <QAction>
#include <QDialog>

namespace vivuruzoriz {

QString sanitized_message(const SanitizeResult& result)
{
    QStringList entries;
    for (const auto& [option, count] : result.removed)
        if (count > 0)
            entries.append(QStringLiteral("%1: %2").arg(sanitize_label(option).title).arg(count));
    const QString listed = entries.isEmpty() ? QStringLiteral("Nothing hidden was found") : entries.join(QStringLiteral("; "));
    return QStringLiteral("Sanitized. %1. Undo puts it back.").arg(listed);
}

bool sanitize_document(WindowServices& window, const std::optional<SanitizeOptions>& given)
{
    if (!window.document)
        return false;
    SanitizeOptions options;
    if (given) {
        options = *given;
    } else {
        SanitizeDialog dialog(0, 0, false, window.frame(), true);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        options = dialog.options();
    }
    if (!options.any())
        return false;
    if (!window._confirm_signature_change())
        return false;
    SanitizeResult result;
    std::unique_ptr<DocumentSnapshotCommand> command;
    try {
        command = DocumentSnapshotCommand::applied(
            &window,
            [&](PdfSession& session) {
                result = sanitize(session.doc(), options);
                // Nothing removed may stay readable in an earlier revision of a signed file.
                session.require_full_rewrite();
                session.mark_modified();
            },
            QStringLiteral("Sanitize Document"));
    } catch (...) {
        window.report_error(QStringLiteral("Sanitize Document"), std::current_exception());
        return false;
    }
    window.push_command(command.release());
    window.show_status(sanitized_message(result), 10000);
    return true;
}

void install_sanitize_command(WindowServices& window)
{
    WindowServices* w = &window;
    // The tool bars may have made it already, to share it with their buttons.
    if (window.command_actions().act_sanitize) {
        window.bind_command(window.command_actions().act_sanitize, [w] { sanitize_document(*w); });
        return;
    }
    window.command_actions().act_sanitize = window._action(QStringLiteral("Sanitize Document"), [w] { sanitize_document(*w); }, {}, true);
    window.command_actions().act_sanitize->setObjectName(QStringLiteral("act_sanitize"));
    // Made after the window set its document actions: start in step with them.
    window.command_actions().act_sanitize->setEnabled(window.document != nullptr);
    window.command_actions().act_sanitize->setToolTip(
        QStringLiteral("Remove hidden information: metadata, attachments, scripts, hidden layers, comments…"));
}

}  // namespace vivuruzoriz
