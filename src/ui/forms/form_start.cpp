/*
 * Marks a document's form as started and looks for places on its pages that could become fields.
 * The slow search runs on a copy in the background and yields plain field descriptions; the open
 * document changes afterwards, in one snapshot command that is pushed for undo. begin_form sets
 * the mark and may call detect_form_fields, which can also be used by itself and gives 0 whenever
 * nothing was added.
 */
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
    // A document whose form was never started has no slot, which reads as not started.
    const FormStart* start = document.find_slot<FormStart>();
    return start && start->started;
}

std::optional<int> begin_form(FormStartRoles window, FormController& forms, bool detect, bool signatures)
{
    if (!window.steps().shown_document())
        return std::nullopt;
    // From now on the Prepare Form tool shows this document's pages, not its start page.
    window.steps().shown_document()->slot<FormStart>().started = true;
    // The mark is already set here and stays set, whatever detection gives. A result of 0
    // therefore means started with no fields added, unlike none, which means there was no
    // document.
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
    // Page indexes count from 0.
    QList<int> wanted;
    if (pages) {
        wanted = *pages;
    } else {
        for (int i = 0; i < s->page_count(); ++i)
            wanted.append(i);
    }
    const QString what = QStringLiteral("Detect Form Fields");
    // Recognizing a scanned page takes seconds: the looking is done on a copy of the document,
    // on a worker, and a Cancel keeps the fields of the pages finished before it.
    struct Detected {
        QList<forms::FieldSpec> specs;
        int finished = 0;
    };
    Detected detected;
    try {
        // The copy is written without encryption so that the worker can open its bytes without a
        // password.
        detected = run_on_copy(
            window.messages().frame(), *s, mupdf::WriteOptions{.encryption = mupdf::WriteOptions::Encryption::None},
            QStringLiteral("Prepare Form"), QStringLiteral("Looking for form fields"),
            [&](const QByteArray& bytes, CommittableProgress& progress) {
                const mupdf::Document copy = mupdf::Document::open_bytes(bytes);
                Detected found;
                // The number of finished pages comes back along with the fields; comparing it with
                // the number wanted later tells a search that was cut short from a complete one.
                found.specs = forms::detect_fields(copy, wanted, signatures, progress.callback(), &found.finished);
                // What was found stays, also after a Cancel.
                progress.commit();
                return found;
            });
    } catch (const Canceled&) {
        return 0;
    } catch (...) {
        window.messages().report_error(what, std::current_exception());
        return 0;
    }
    const QList<forms::FieldSpec>& specs = detected.specs;
    const int total = int(wanted.size());
    const bool stopped = detected.finished < total;
    // Tested before the plain empty case, because after an early stop it cannot be said that the
    // document has no blanks. The message counts within the wanted pages: with 3 of 10 finished it
    // says page 4 of 10.
    if (stopped && specs.isEmpty()) {
        window.messages().show_status(QStringLiteral("Detection stopped on page %1 of %2: no fields were added.")
                                          .arg(detected.finished + 1)
                                          .arg(total),
                                      10000);
        return 0;
    }
    if (specs.isEmpty()) {
        window.messages().show_status(QStringLiteral("No blanks or boxes to fill were found: add fields with the tools above."), 8000);
        return 0;
    }
    // Asked once there is something to add and before the document is touched, so a search without
    // results raises no question and a refusal leaves the document as it was.
    if (!window.steps().confirm_signature_change())
        return 0;
    int made = 0;
    std::unique_ptr<DocumentSnapshotCommand> command;
    try {
        // The fields are added while the command is being built, and made is set by that run. It
        // is the number reported, as it comes from the adding itself and not from the length of
        // specs.
        command = DocumentSnapshotCommand::applied(
            window, [&](PdfSession& target) { made = forms::add_detected_fields(target, specs); }, what);
    } catch (...) {
        window.messages().report_error(what, std::current_exception());
        return 0;
    }
    // release gives up ownership, so the command belongs to the callee from here on, also when it
    // answers false.
    if (!window.steps().push_command(command.release()))
        return 0;
    // Refreshed after the push, so that the form controller picks up the new fields.
    forms.refresh();
    const QString fields = made == 1 ? QStringLiteral("1 form field") : QStringLiteral("%1 form fields").arg(made);
    if (stopped)
        window.messages().show_status(QStringLiteral("Detection stopped on page %1 of %2: kept the %3 found on the "
                                                     "pages before it.")
                                          .arg(detected.finished + 1)
                                          .arg(total)
                                          .arg(fields),
                                      10000);
    else
        window.messages().show_status(
            QStringLiteral("Found %1: check their names and places, then try them with Preview.").arg(fields), 10000);
    return made;
}

}  // namespace vivuruzoriz
