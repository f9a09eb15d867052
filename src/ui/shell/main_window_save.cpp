// Saving the shown document and the unsaved-changes question.
#include "core/mupdf/context.h"
#include "core/base/files.h"
#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/forms/form_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/shell/auto_saver.h"
#include "ui/shell/disk_changes.h"
#include "ui/services/document.h"
#include "ui/shell/main_window.h"
#include "ui/shell/save_flow.h"
#include "ui/services/window_dialogs.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>
#include <QStatusBar>
#include <QUndoStack>

namespace vivuruzoriz {
namespace {

// Saves of the shown document meet in _run_save, which takes the write itself as a callback and
// repeats it while the user's answers lift what stopped it. save hands it a write to the
// document's own path, save_as one to a chosen path. When the user prefers another file, the loop
// is left and save_as_new_file goes through save_as, which starts a fresh run. Edits in progress
// are finished before the dirty state is read or anything is written. A cancel and a failure both
// come back as false.
const QString REPAIRED_TITLE = QStringLiteral("Repaired File");

QString repaired_warning(const QString& name)
{
    return QStringLiteral("%1 was damaged and was repaired when it was opened; some of its content may be missing."
                          "\n\nSaving over it replaces the original file with the repaired document, and whatever "
                          "the repair could not read is lost.")
        .arg(name);
}

}  // namespace

// True means the caller may go on: nothing was unsaved, the save went through, or the user chose
// to discard. A failed or cancelled save gives false just like Cancel, so a caller that stops on
// false keeps the changes.
bool MainWindow::maybe_save()
{
    // is_dirty reads the undo stack, which an edit still in progress may not have reached;
    // finishing it first lets it count.
    if (document) {
        markup->finish_editing();
        edit->finish_editing();
        forms->commit();
    }
    // is_dirty is false without a document, so the question below can use document->name().
    if (!is_dirty())
        return true;
    const auto answer = window_dialogs().box(
        this, QMessageBox::Warning, QStringLiteral("Unsaved Changes"),
        QStringLiteral("Save changes to %1 before closing?").arg(document->name()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return save();
    return answer == QMessageBox::Discard;
}

bool MainWindow::save()
{
    if (!document)
        return false;
    // Writing over a file repaired at the open would lose for good whatever the repair
    // could not read: the user chooses, and a copy under a new name is the default.
    if (document->session->overwrites_repaired_original()) {
        const auto replace = ask_three(
            REPAIRED_TITLE, repaired_warning(document->name()) +
                                QStringLiteral("\n\nReplace the original file? Choose No to save under a new name "
                                               "and keep the original."));
        // An empty answer is Cancel and ends the save. The optional has to be tested before its
        // value, since one that holds false still tests as true.
        if (!replace)
            return false;
        if (!*replace)
            return save_as_dialog();
    }
    return _run_save([this](bool allow) { document->session->save(allow); });
}

// True when the file on disk is unchanged or a save has settled the difference. No document,
// Cancel and a save that does not go through give false; an exception other than FileChangedOnDisk
// goes on to the caller.
bool MainWindow::settle_disk_change()
{
    if (!document)
        return false;
    PdfSession* session = document->session.get();
    try {
        session->check_unchanged_on_disk();
        return true;
    } catch (const FileChangedOnDisk& e) {
        document->told_disk_change = e.found();
        const auto overwrite = [session, found = e.found()] { session->overwrite_changed_file(found); };
        switch (ask_about_changed_file(*this, e)) {
        case ChangedFileAnswer::Cancel:
            return false;
        case ChangedFileAnswer::SaveAs:
            return save_as_new_file(session->path(), overwrite);
        case ChangedFileAnswer::Overwrite:
            // The consent is recorded before the save, which would otherwise run into the same
            // difference and ask again.
            overwrite();
            return save();
        }
    }
    return false;
}

bool MainWindow::insert_file_pages(const QString& path, int index) { return insert_pdf_file(*this, path, index); }

void MainWindow::insert_dropped_files(const QStringList& paths, int index)
{
    on_files_dropped_on_thumbnails(*this, paths, index);
}

bool MainWindow::save_new_pdf(const QByteArray& data, const QString& suggested)
{
    return vivuruzoriz::save_new_pdf(*this, data, suggested);
}

bool MainWindow::save_as_dialog()
{
    if (!document)
        return false;
    QString target =
        window_dialogs().save_file(this, QStringLiteral("Save As"), document->session->path(), PDF_FILTER);
    if (target.isEmpty())
        return false;
    // The extension is added, not swapped: "report" becomes "report.pdf" and "report.txt" becomes
    // "report.txt.pdf", while "report.PDF" is kept.
    if (QFileInfo(target).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) != 0)
        target += QStringLiteral(".pdf");
    return save_as(target);
}

// Asks for a new name after a save was stopped at asked_about. consent records the user's leave to
// write over that file and runs only if they pick it again; with another name the file keeps its
// protection from being overwritten.
bool MainWindow::save_as_new_file(const QString& asked_about, const std::function<void()>& consent)
{
    QString target = window_dialogs().save_file(this, QStringLiteral("Save As"), free_name_beside(asked_about),
                                                PDF_FILTER);
    if (target.isEmpty())
        return false;
    target = with_pdf_extension(target);
    // Compared after the extension is added, because that can turn the typed name into the
    // asked-about file. Resolved paths make two spellings of one file count as the same.
    if (storage::resolved_path(target) == storage::resolved_path(asked_about))
        consent();
    return save_as(target);
}

bool MainWindow::save_as(const QString& target)
{
    if (!document || !save_as_target_allowed(*this, target))
        return false;
    // Only a target that resolves to the document's own path replaces the repaired original; a
    // copy elsewhere leaves it alone and needs no question.
    if (document->session->overwrites_repaired_original() &&
        storage::resolved_path(target) == storage::resolved_path(document->session->path()) &&
        !ask(REPAIRED_TITLE,
             repaired_warning(document->name()) + QStringLiteral("\n\nReplace the original file anyway?")))
        return false;
    if (!_run_save([this, target](bool allow) { document->session->save_as(target, allow); }))
        return false;
    // note_open_documents and remember_recent_file may each ask for a settings write. The hold
    // joins them into one at the return, when last_directory is set as well.
    const SettingsWriteHold one_write(*this);
    note_open_documents();
    settings->last_directory = QFileInfo(target).absolutePath();
    remember_recent_file(document->session->path());
    return true;
}

bool MainWindow::make_pdf_from_file(const std::optional<QString>& path) { return create_pdf_from_file(*this, path); }
bool MainWindow::make_pdf_from_clipboard() { return create_pdf_from_clipboard(*this); }
bool MainWindow::make_blank_pdf() { return create_blank_pdf(*this); }
bool MainWindow::insert_clipboard_pages() { return insert_pages_from_clipboard(*this); }

// The first try runs with allow false. A refusal over signatures raises it after the user agrees;
// a changed or write-protected file is cleared by recording the consent in the session. Either way
// the loop then calls operation again. A PdfError or other standard exception ends in a message
// and false.
bool MainWindow::_run_save(const std::function<void(bool)>& operation)
{
    forms->commit();
    markup->finish_editing();
    edit->finish_editing();
    if (!forms->before_save())
        return false;
    // A step that changed the document without telling the session must still count as a
    // change: an unchanged signed file is saved elsewhere by copying its bytes.
    if (is_dirty())
        document->session->mark_modified();
    const auto failed = [this](const QString& error) {
        window_dialogs().box(this, QMessageBox::Critical, QStringLiteral("Save Failed"),
                             QStringLiteral("The file could not be saved:\n\n%1").arg(error), QMessageBox::Ok,
                             QMessageBox::Ok);
        return false;
    };
    bool allow = false;
    bool new_file = false;
    // The file the user was asked about: chosen again as the new file's name, it is their
    // word to write over it, not a reason to ask again.
    QString asked_about;
    std::function<void()> consent;
    try {
        // Each turn but the last follows an answer of the user's.
        for (;;) {
            try {
                // The guard holds its own pointer, so the flag is cleared on the document it was
                // set on. It also runs when operation throws, before a handler below shows its
                // question.
                Document* const saved = document;
                saved->saving = true;
                const auto done = qScopeGuard([saved] { saved->saving = false; });
                operation(allow);
                break;
            } catch (const SignaturesWouldBreak& e) {
                // The user has already agreed, so asking again would not help and could loop
                // forever; the exception goes to the outer handlers.
                if (allow)
                    throw;
                const auto answer = window_dialogs().box(
                    this, QMessageBox::Warning, QStringLiteral("Signatures Will Be Invalidated"),
                    e.message() + QStringLiteral("\n\nSave anyway?"), QMessageBox::Save | QMessageBox::Cancel,
                    QMessageBox::Cancel);
                if (answer != QMessageBox::Save)
                    return false;
                allow = true;
            } catch (const FileChangedOnDisk& e) {
                document->told_disk_change = e.found();
                const ChangedFileAnswer answer = ask_about_changed_file(*this, e);
                if (answer == ChangedFileAnswer::Cancel)
                    return false;
                PdfSession* session = document->session.get();
                // found is copied because consent may run after the loop, when the exception no
                // longer exists.
                const auto overwrite = [session, found = e.found()] { session->overwrite_changed_file(found); };
                if (answer == ChangedFileAnswer::SaveAs) {
                    new_file = true;
                    asked_about = session->path();
                    consent = overwrite;
                    break;
                }
                overwrite();
            } catch (const FileWriteProtected& e) {
                const ChangedFileAnswer answer = ask_about_write_protected_file(*this, e);
                if (answer == ChangedFileAnswer::Cancel)
                    return false;
                PdfSession* session = document->session.get();
                const auto overwrite = [session, refused = e] { session->overwrite_write_protected(refused); };
                if (answer == ChangedFileAnswer::SaveAs) {
                    new_file = true;
                    // Taken from the exception and not from the session: during save_as the
                    // refused file can be the chosen target.
                    asked_about = e.path();
                    consent = overwrite;
                    break;
                }
                overwrite();
            }
        }
    } catch (const PdfError& e) {
        return failed(e.message());
    } catch (const std::exception& e) {
        return failed(QString::fromStdString(e.what()));
    }
    // The file on disk stays as it was.
    if (new_file)
        return save_as_new_file(asked_about, consent);
    // is_dirty turns false here, so this has to come before _update_title.
    document->undo_stack->setClean();
    // The file is now one this program wrote (or the user agreed to replace the original).
    document->session->settle_repair();
    if (autosave)
        autosave->discard(document);
    // The user's leave to break signatures lasts until a save; a later change can raise the
    // question again.
    document->signature_change_accepted = false;
    _update_title();
    PdfSession& s = *document->session;
    // The file was read back without a walk over its pages. Walked once now, letting go of
    // what it parses as it goes, and noting the pages that hold marks, the listings below
    // need not keep the whole file in memory (one with object streams parses a stream of
    // objects for every object it reads).
    const bool lean = !mupdf::documents_lent();
    // lean was read once, so this walk and the drop after the listings are done or skipped
    // together.
    if (lean)
        s.doc().walk_pages_lean();
    qsizetype unapplied = 0;
    {
        // The noted marks serve the listings in this block, and are forgotten at its end even if a
        // refresh throws.
        const auto forget = qScopeGuard([&s] { s.doc().forget_noted_marks(); });
        forms->refresh();
        markup->refresh();
        _refresh_navigation();
        unapplied = _unapplied_marks();
    }
    if (lean)
        s.doc().drop_parsed_objects();
    const QString name = document->name();
    const QString note = s.font_report ? s.font_report->message() : QString();
    // The first that applies is shown: unapplied marks before the font note, and that before the
    // plain message.
    if (unapplied > 0)
        statusBar()->showMessage(QStringLiteral("Saved %1 with %2 UNAPPLIED redaction mark(s). The content under them "
                                                "has not been removed; use Apply Redactions.")
                                     .arg(name, QString::number(unapplied)),
                                 12000);
    else if (!note.isEmpty())
        statusBar()->showMessage(QStringLiteral("Saved %1. %2").arg(name, note), 10000);
    else
        statusBar()->showMessage(QStringLiteral("Saved %1.").arg(name), 4000);
    // Added to the text just shown, and the whole then stays 12 seconds, even where the plain
    // message would have gone after 4.
    if (const QString warning = forms->take_save_warning(); !warning.isEmpty())
        statusBar()->showMessage(statusBar()->currentMessage() + QLatin1Char(' ') + warning, 12000);
    // The note was copied above; clearing the report keeps the next save from repeating it.
    s.font_report.reset();
    return true;
}

bool MainWindow::reopen_last_session()
{
    QStringList paths;
    // Files that are gone since the last session are left out, so one missing file does not stop
    // the others from opening.
    for (const QString& path : *previous_session) {
        if (QFileInfo(path).isFile())
            paths.append(path);
    }
    if (paths.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("No PDF from the last session to reopen."), 4000);
        return false;
    }
    return !open_paths(paths).isEmpty();
}

}  // namespace vivuruzoriz
