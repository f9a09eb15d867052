/*
 * Asks which pages to clean up and whether to keep their colors, then enhances them as a single
 * undoable step. BatchUi::enhance shows the dialog only when its caller gave no pages, then asks
 * about signatures, runs the work with progress and pushes the resulting command. Cancelling
 * midway keeps the finished pages, so the document can have changed even though the method returns
 * false.
 */
#include "ui/recognition/enhance_dialog.h"

#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/pages/page_ranges.h"
#include "core/recognition/enhance.h"
#include "ui/commands/content_commands.h"
#include "ui/output/batch_ui.h"
#include "ui/pages/page_range_edit.h"
#include "ui/services/background_tasks.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

// Any mode other than "camera" gets the scan title.
QString enhance_title(const QString& mode)
{
    return mode == QLatin1String("camera") ? QStringLiteral("Enhance Camera Image")
                                           : QStringLiteral("Enhance Scanned Document");
}

EnhanceDialog::EnhanceDialog(QWidget* parent, const QString& mode, int page_count, const QString& preset)
    : QDialog(parent)
{
    setWindowTitle(enhance_title(mode));
    setMinimumWidth(440);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    pages = new PageRangeEdit(page_count, preset, this);
    form->addRow(QStringLiteral("Pages:"), pages);
    keep_colors = new QCheckBox(QStringLiteral("Keep the colors (otherwise black and white text on white, the clearest)"),
                                this);
    form->addRow(keep_colors);
    auto* note = new QLabel(QStringLiteral("Straightens the page, makes the paper white and sharpens the text") +
                                (mode == QLatin1String("camera")
                                     ? QStringLiteral(", after flattening the photo to the sheet of paper.")
                                     : QStringLiteral(".")) +
                                QStringLiteral(" The page becomes the cleaned-up picture: run Recognize Text "
                                               "afterwards for searchable text. Undo puts it back."),
                            this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: gray;"));
    form->addRow(note);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("Enhance"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // An unreadable range can't be enhanced: the button waits for a valid one.
    ok->setEnabled(pages->is_valid());
    connect(pages, &PageRangeEdit::validityChanged, ok, &QPushButton::setEnabled);
}

// With pages given no dialog appears, and a missing color means false. Without pages the dialog
// supplies both, and a color passed in is overwritten.
bool BatchUi::enhance(const QString& mode, std::optional<QList<int>> pages, std::optional<bool> color)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return false;
    const QString title = enhance_title(mode);
    if (!pages) {
        const QList<int> selected = window_.pages().selected_pages();
        EnhanceDialog dialog(window_.messages().frame(), mode, s->page_count(),
                             selected.isEmpty() ? QStringLiteral("all") : format_page_ranges(selected));
        if (run_dialog(dialog) != QDialog::Accepted)
            return false;
        try {
            // Reading the range can still throw, although the button is on only for a valid one,
            // so the error is shown and nothing is changed.
            pages = dialog.pages->pages();
        } catch (const PageRangeError& e) {
            window_.messages().show_message(title, e.message());
            return false;
        }
        color = dialog.keep_colors->isChecked();
    }
    const bool keep = color.value_or(false);
    // Asked once the pages are settled and before any are touched, so a refusal leaves the
    // document as it was.
    if (!window_.steps().confirm_signature_change())
        return false;
    const QList<int> todo = *pages;
    int finished = 0;
    std::unique_ptr<PageContentCommand> command;
    bool canceled = false;
    try {
        run_with_progress(window_.messages().frame(), title, title, [&](CommittableProgress& progress) {
            // Notes the cancel as well as passing on the stop, so it is known even when the job
            // returns normally instead of throwing Canceled.
            const Progress report_to = [&](int done, int total, const QString& stage) {
                if (!progress(done, total, stage)) {
                    canceled = true;
                    return false;
                }
                return true;
            };
            // Kept outside the job: after Cancel the pages finished so far still make the step.
            command = PageContentCommand::applied(
                window_, todo,
                [&](PdfSession& session) { finished = enhance::enhance_pages(session, todo, mode, keep, report_to); },
                title);
        });
    } catch (const Canceled&) {
        // The pages finished before Cancel stay, as one undo step.
        canceled = true;
    } catch (const PdfError& e) {
        window_.messages().show_message(title, e.message());
        return false;
    } catch (...) {
        window_.messages().report_error(title, std::current_exception());
        return false;
    }
    // With no page finished the command is dropped and no empty undo step appears. release hands
    // ownership over to push_command.
    if (command && finished > 0)
        window_.steps().push_command(command.release());
    // True only for a run that wasn't cancelled: stopping after 2 of 5 pages pushes a step for
    // those 2 and still returns false.
    return !canceled && command != nullptr;
}

}  // namespace vivuruzoriz
