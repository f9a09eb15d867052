#include "ui/forms/form_start.h"

#include "core/forms/form_detect.h"
#include "ui/commands/content_commands.h"
#include "ui/forms/form_controller.h"
#include "ui/services/background_tasks.h"
#include "ui/services/document.h"

#include <QMainWindow>

namespace vivuruzoriz {
namespace {

// Kept with each document once its form is started.
struct FormStart {
    bool started = false;
};

}  // namespace

bool form_started(const Document& document)
{
    const FormStart* start = document.find_slot<FormStart>();
    return start && start->started;
}

std::optional<int> begin_form(FormStartRoles window, FormController& forms, bool detect, bool signatures)
{
    if (!window.steps().shown_document())
        return std::nullopt;
    // From now on the Prepare Form tool shows this document's pages, not its start page.
    window.steps().shown_document()->slot<FormStart>().started = true;
    int made = 0;
    if (detect && forms.fields().isEmpty())
        made = detect_form_fields(window, forms, signatures);
    return made;
}

int detect_form_fields(FormStartRoles window, FormController& forms, bool signatures,
                       const std::optional<QList<int>>& pages)
{
    PdfSession* s = window.steps().session();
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
        specs = run_with_progress(window.messages().frame(), QStringLiteral("Prepare Form"), QStringLiteral("Looking for form fields"),
                                  [&](CommittableProgress& progress) {
                                      return forms::detect_fields(s->doc(), wanted, signatures, progress.callback());
                                  });
    } catch (const Canceled&) {
        return 0;
    } catch (...) {
        window.messages().report_error(what, std::current_exception());
        return 0;
    }
    if (specs.isEmpty()) {
        window.messages().show_status(QStringLiteral("No blanks or boxes to fill were found: add fields with the tools above."), 8000);
        return 0;
    }
    if (!window.steps().confirm_signature_change())
        return 0;
    int made = 0;
    std::unique_ptr<DocumentSnapshotCommand> command;
    try {
        command = DocumentSnapshotCommand::applied(
            window, [&](PdfSession& target) { made = forms::add_detected_fields(target, specs); }, what);
    } catch (...) {
        window.messages().report_error(what, std::current_exception());
        return 0;
    }
    if (!window.steps().push_command(command.release()))
        return 0;
    forms.refresh();
    window.messages().show_status(QStringLiteral("Found %1 form field%2: check their names and places, then try them with "
                                      "Preview.")
                           .arg(made)
                           .arg(made == 1 ? QString() : QStringLiteral("s")),
                       10000);
    return made;
}

}  // namespace vivuruzoriz
