// The form start and field detection of the window (declared in ui/shell/main_window.h).
#include "core/forms/form_detect.h"
#include "ui/commands/content_commands.h"
#include "ui/forms/form_controller.h"
#include "ui/shell/tool_panes.h"
#include "ui/services/background_tasks.h"
#include "ui/services/document.h"
#include "ui/shell/window_host.h"

#include <QMainWindow>
#include <QStatusBar>

namespace vivuruzoriz {

int WindowHost::start_form(bool detect, bool signatures)
{
    if (!document)
        return 0;
    // From now on the Prepare Form tool shows this document's pages, not its start page.
    document->form_started = true;
    int made = 0;
    if (detect && forms->fields().isEmpty())
        made = detect_form_fields(signatures);
    tool_panes->open(ToolKey::PREPARE_FORM);
    show_center(ToolKey::PREPARE_FORM);
    return made;
}

int WindowHost::detect_form_fields(bool signatures, const std::optional<QList<int>>& pages)
{
    PdfSession* s = session();
    if (!s)
        return 0;
    QList<int> wanted;
    if (pages) {
        wanted = *pages;
    } else {
        for (int i = 0; i < s->page_count(); ++i)
            wanted.append(i);
    }
    const QString what = QStringLiteral("Detect Form Fields");
    QList<forms::FieldSpec> specs;
    try {
        specs = run_with_progress(frame(), QStringLiteral("Prepare Form"), QStringLiteral("Looking for form fields"),
                                  [&](CommittableProgress& progress) {
                                      return forms::detect_fields(s->doc(), wanted, signatures, progress.callback());
                                  });
    } catch (const TaskCanceled&) {
        return 0;
    } catch (...) {
        report_error(what, std::current_exception());
        return 0;
    }
    if (specs.isEmpty()) {
        frame()->statusBar()->showMessage(
            QStringLiteral("No blanks or boxes to fill were found: add fields with the tools above."), 8000);
        return 0;
    }
    if (!_confirm_signature_change())
        return 0;
    int made = 0;
    std::unique_ptr<DocumentSnapshotCommand> command;
    try {
        command = DocumentSnapshotCommand::applied(
            this, [&](PdfSession& target) { made = forms::add_detected_fields(target, specs); }, what);
    } catch (...) {
        report_error(what, std::current_exception());
        return 0;
    }
    if (!push_command(command.release()))
        return 0;
    forms->refresh();
    frame()->statusBar()->showMessage(QStringLiteral("Found %1 form field%2: check their names and places, then try them with "
                                            "Preview.")
                                 .arg(made)
                                 .arg(made == 1 ? QString() : QStringLiteral("s")),
                             10000);
    return made;
}

}  // namespace vivuruzoriz
