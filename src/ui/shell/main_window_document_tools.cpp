// The window's side of combining files, document properties and attachments.
#include "core/document/combine.h"
#include "core/document/properties.h"
#include "core/output/attachments.h"
#include "core/recognition/ocr.h"
#include "core/base/files.h"
#include "core/storage/settings.h"
#include "ui/commands/document_commands.h"
#include "ui/markup/markup_controller.h"
#include "ui/output/batch_ui.h"
#include "ui/services/background_tasks.h"
#include "ui/shell/combine_dialog.h"
#include "ui/shell/file_commands.h"
#include "ui/shell/main_window.h"
#include "ui/shell/properties_dialog.h"
#include "ui/services/window_dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>

#include <algorithm>

namespace vivuruzoriz {

namespace {

// Carries the dialogs for combining files into a new PDF, editing document properties and choosing
// or saving attachments, and ties the window's actions to them. Combining uses two loops:
// combine_dialog asks for files and a target, and run_combine repeats the background work until it
// succeeds or is given up. CombineEnd tells the outer loop whether to leave or to show the dialog
// again. What the user answered on the way travels in one CombineOptions passed by reference, so
// no question already settled has to start from nothing. Changed properties are pushed as an undo
// command instead of being written directly.
enum class CombineEnd { Opened, Stopped, Failed };

// One combining, asked again for passwords and for damaged inputs as they are met; `run`
// keeps what the user answered. Failed: the user was told why, and may change the list.
CombineEnd run_combine(MainWindow& window, const QStringList& files, const QString& target, CombineOptions& run)
{
    const QString title = QStringLiteral("Combine Files");
    const QString label = QStringLiteral("Creating %1").arg(QFileInfo(target).fileName());
    // `done` counts finished files while the text names the one in work: of 3 files, 0 done reads
    // "file 1 of 3". At 3 done, std::min holds the text at "file 3 of 3".
    const Describe describe = [label](int done, int total) {
        return QStringLiteral("%1\nAdding file %2 of %3").arg(label).arg(std::min(done + 1, total)).arg(total);
    };
    for (;;) {
        try {
            // The task uses `files`, `target` and `run` by reference and its exceptions are caught
            // below, so this call has to last until the work has ended.
            run_in_background(
                &window, title, label,
                [&](TaskProgress& progress) { return vivuruzoriz::combine_files(files, target, run, progress.callback()); },
                true, describe);
            break;
        } catch (const CombinePasswordRequired& e) {
            // Asked on this thread between runs; the whole combining then starts again.
            const std::optional<QString> password = window_dialogs().password(
                &window, QStringLiteral("Password Required"), e.message() + QStringLiteral("\n\nPassword:"));
            if (!password)
                return CombineEnd::Stopped;
            // The password is stored under the path the exception names, which is how the next
            // turn of the loop can match it to its file. Several protected files may take several
            // turns.
            run.passwords.insert(e.path(), *password);
        } catch (const CombineInputsRepaired& e) {
            // As an opened file's repair is told: the user decides before anything is written.
            if (window_dialogs().box(&window, QMessageBox::Warning, title,
                                     e.message() + QStringLiteral("\n\nCombine them anyway?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
                return CombineEnd::Failed;
            run.repaired_accepted += e.paths();
        } catch (const Canceled&) {
            // Canceling ends the combining without a message and, unlike Failed, does not bring
            // the file list back.
            return CombineEnd::Stopped;
        } catch (const std::exception& e) {
            const QString text =
                dynamic_cast<const PdfError*>(&e) ? static_cast<const PdfError&>(e).message() : QString::fromUtf8(e.what());
            window_dialogs().box(&window, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
            return CombineEnd::Failed;
        }
    }
    // The folder is remembered before the new file is opened, so it stays remembered even if
    // opening fails.
    window.settings->last_directory = QFileInfo(target).absolutePath();
    // A failed opening counts as Stopped: the combined file is already written by now, so going
    // back to the list would not help.
    return window.open_file(target) ? CombineEnd::Opened : CombineEnd::Stopped;
}

}  // namespace

void MainWindow::combine_dialog(bool images_only)
{
    CombineDialog dialog(this, images_only, ocr::find_tessdata().has_value(), settings->last_directory);
    // Passwords typed and repairs accepted stay for the next try when the dialog comes back.
    CombineOptions answered;
    // Declared outside the loop, so that a further try offers the name chosen before.
    QString target;
    for (;;) {
        if (dialog.exec() != QDialog::Accepted)
            return;
        const QStringList files = dialog.files();
        if (files.isEmpty())
            return;
        // Only the first pass builds a name. With no last directory and a first file /a/b.png, the
        // offer is /a/Scans.pdf for images and /a/Combined.pdf otherwise.
        if (target.isEmpty()) {
            const QString folder =
                settings->last_directory.isEmpty() ? QFileInfo(files.first()).absolutePath() : settings->last_directory;
            target = QDir(folder).filePath(images_only ? QStringLiteral("Scans.pdf") : QStringLiteral("Combined.pdf"));
        }
        target = window_dialogs().save_file(this, QStringLiteral("Save New PDF As"), target, PDF_FILTER);
        if (target.isEmpty())
            return;
        if (!target.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
            target += QStringLiteral(".pdf");
        // The options are read anew on each pass because the user may have changed them in the
        // dialog; only the two kinds of answers are carried over from the last try.
        CombineOptions run = dialog.options();
        run.passwords = answered.passwords;
        run.repaired_accepted = answered.repaired_accepted;
        const CombineEnd end = run_combine(*this, files, target, run);
        answered = run;
        if (end == CombineEnd::Stopped)
            return;
        if (end == CombineEnd::Opened) {
            // The file just opened is the shown document now, so session() is the combined one.
            // The page list counts from zero: 3 pages give 0, 1, 2.
            if (dialog.ocr->isChecked() && session()) {
                QList<int> pages;
                for (int i = 0; i < session()->page_count(); ++i)
                    pages << i;
                run_ocr(pages, settings->ocr_language, settings->ocr_dpi);
            }
            return;
        }
    }
}

// Combines without the file dialog, for a caller that already has the list and the target. It
// works on a copy because run_combine writes the user's answers into its options. False covers
// both a stop by the user and a failure.
bool MainWindow::combine_files(const QStringList& files, const QString& target, const CombineOptions& options)
{
    CombineOptions run = options;
    return run_combine(*this, files, target, run) == CombineEnd::Opened;
}

void MainWindow::properties_dialog()
{
    PdfSession* s = session();
    if (!s)
        return;
    // Kept for three uses: filling the dialog, telling whether anything was changed, and giving
    // the command the values to go back to.
    const QMap<QString, QString> old_values = get_metadata(*s);
    // The fonts of every page may take long to read; they follow on a worker while the
    // dialog is open.
    PropertiesDialog dialog(old_values, facts_without_fonts(*s), this);
    dialog.read_fonts(*s);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QMap<QString, QString> new_values = dialog.values();
    // Accepting the dialog without a change pushes no command, so the undo stack gains no empty
    // step.
    if (new_values == old_values)
        return;
    push_command(new SetMetadataCommand(this, old_values, new_values));
}

// Gives an empty string when the user cancels. The dialog can return several files; the first one
// is taken.
QString MainWindow::choose_attachment()
{
    const QStringList chosen = window_dialogs().open_files(this, QStringLiteral("Attach File"), settings->last_directory,
                                                           QStringLiteral("All files (*)"));
    return chosen.isEmpty() ? QString() : chosen.first();
}

// Returns the path written, or nothing both when the user cancels and when writing fails; a
// PdfError has then already been shown, so the caller need not report it.
std::optional<QString> MainWindow::save_attachment(const QString& name, const QByteArray& data)
{
    const QString title = QStringLiteral("Save Attachment");
    const QString folder = settings->last_directory.isEmpty() ? QDir::homePath() : settings->last_directory;
    // The name comes from the document: only a plain file name is offered.
    const QString start = QDir(folder).filePath(safe_attachment_name(name));
    const QString path = window_dialogs().save_file(this, title, start, QStringLiteral("All files (*)"));
    if (path.isEmpty())
        return std::nullopt;
    try {
        storage::write_bytes_atomic(path, data, storage::NewFileRights::Usual);
    } catch (const PdfError& e) {
        window_dialogs().box(this, QMessageBox::Critical, title,
                             QStringLiteral("The file could not be saved:\n\n%1").arg(e.message()), QMessageBox::Ok,
                             QMessageBox::Ok);
        return std::nullopt;
    }
    statusBar()->showMessage(QStringLiteral("Saved %1.").arg(QFileInfo(path).fileName()), 5000);
    return path;
}

void install_file_commands(MainWindow& window)
{
    MainWindow* w = &window;
    const std::pair<QAction*, std::function<void()>> bindings[] = {
        {window.act_combine, [w] { w->combine_dialog(false); }},
        {window.act_from_images, [w] { w->combine_dialog(true); }},
        {window.act_properties, [w] { w->properties_dialog(); }},
    };
    for (const auto& [action, slot] : bindings) {
        // Drops whatever was connected to `triggered` before, so that calling this again does not
        // make one click run a command twice. It also removes connections made elsewhere to the
        // same signal.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        // With the window as context object, Qt ends the connection when the window is destroyed,
        // and the captured pointer is not used after that.
        QObject::connect(action, &QAction::triggered, w, slot);
    }
    install_batch_commands(window, *window.batch);
    window.markup->choose_attachment = [w] { return w->choose_attachment(); };
}

}  // namespace vivuruzoriz
