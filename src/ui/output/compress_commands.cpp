/*
 * Shrinks the open PDF or reports what takes up its space, and wires both actions into the window.
 * The dialog's choice leads either to an in-place change, where compressed bytes replace the
 * session's content through an undoable command, or to a separate smaller file that leaves the
 * session alone. Both paths do the heavy work in a background task on a copy, and touch the
 * session or show messages once that task has returned. The session is fetched again at the start
 * of each operation, and without one the operation ends quietly.
 */
#include "ui/output/compress_commands.h"

#include "ui/commands/content_commands.h"
#include "ui/output/compress_dialogs.h"
#include "ui/services/background_tasks.h"
#include "ui/services/window_dialogs.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QRadioButton>

#include <cmath>

namespace vivuruzoriz {

namespace {

// Only exactly 1 is singular, so 0 also gets the "s".
QString plural_s(int count) { return count == 1 ? QString() : QStringLiteral("s"); }

// Pictures that could not be re-encoded are said, not hidden in the total.
QString left_as_they_were(int count)
{
    // An empty string for zero lets callers append the result without testing the count first.
    if (count == 0)
        return {};
    return count == 1 ? QStringLiteral("\n\n1 picture could not be made smaller and was left as it was.")
                      : QStringLiteral("\n\n%1 pictures could not be made smaller and were left as they were.").arg(count);
}

// A missing file gives 0. compress_document and reduce_size_to take 0 as "size unknown" and
// measure the in-memory copy instead.
qint64 file_size(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Tells whether two paths name one file, even through links or relative parts.
bool same_file(const QString& a, const QString& b)
{
    // canonicalFilePath() resolves links but is empty for a file that doesn't exist, which is the
    // normal case for a new target. Then the cleaned absolute paths are compared, so
    // "/a/b/../c.pdf" still equals "/a/c.pdf".
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    const QString ca = fa.canonicalFilePath();
    const QString cb = fb.canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

}  // namespace

// The main frame is the QObject parent, so it deletes this object along with itself.
CompressCommands::CompressCommands(CompressCommandsRoles window) : QObject(window.messages().frame()), window_(window)
{
    run_dialog = [](QDialog& dialog) { return dialog.exec(); };
}

void CompressCommands::critical_(const QString& title, const QString& text)
{
    window_dialogs().box(window_.messages().frame(), QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Asks for the options, then hands over to compress_document or reduce_size_to, depending on the
// chosen radio button.
void CompressCommands::reduce_size_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    const qint64 size = file_size(s->path());
    const int scanned = optimize::scanned_page_count(s->doc());
    // The last argument picks the preselected result: a signed document starts on the separate
    // copy, because compressing in place would change what was signed.
    ReduceSizeDialog dialog(size, window_.messages().frame(), s->page_count(), scanned, !s->has_digital_signatures());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    const optimize::ReduceOptions options = dialog.options();
    if (dialog.in_place->isChecked()) {
        compress_document(options, size);
        return;
    }
    const QFileInfo info(s->path());
    // completeBaseName() drops just the last suffix, so "report.v2.pdf" suggests
    // "report.v2_smaller.pdf" in the same folder.
    const QString start = info.dir().filePath(info.completeBaseName() + QStringLiteral("_smaller.pdf"));
    const QString target =
        window_dialogs().save_file(window_.messages().frame(), QStringLiteral("Save Smaller Copy As"), start, PDF_FILTER);
    if (target.isEmpty())
        return;
    reduce_size_to(target, options);
}

// Compresses a snapshot of the session and swaps the result in only if it is smaller. Every return
// of false before the swap leaves the document as it was. `before` is the size to beat, with 0
// meaning unknown.
bool CompressCommands::compress_document(const optimize::ReduceOptions& options, qint64 before)
{
    PdfSession* s = window_.steps().session();
    if (!s || !window_.steps().confirm_signature_change())
        return false;
    const QString title = QStringLiteral("Compress PDF");
    // The worker reads this snapshot by reference. That holds because run_in_background returns
    // the finished result, so the locals here outlive the work.
    const QByteArray snapshot = s->snapshot();
    if (before == 0)
        before = snapshot.size();
    std::pair<QByteArray, optimize::Done> result;
    try {
        // The worker opens its own copy, unlocked like the session, and never touches the session.
        const QString name = QFileInfo(s->path()).fileName();
        const std::optional<QString> password = s->password();
        result = run_in_background(
            window_.messages().frame(), title, QStringLiteral("Compressing %1").arg(name),
            [&snapshot, &options, name, password](TaskProgress& progress) {
                mupdf::Document doc = open_pdf_bytes(snapshot, name, password);
                return optimize::compressed_bytes(doc, options, progress.callback());
            },
            false);
    } catch (const PdfError& e) {
        // PdfError carries its own message as a QString, while other standard exceptions offer
        // only what(), read as UTF-8.
        critical_(title, e.message());
        return false;
    } catch (const std::exception& e) {
        critical_(title, QString::fromUtf8(e.what()));
        return false;
    }
    const QByteArray& bytes = result.first;
    // An equal size counts as no gain. Passing this test also guarantees that `before` is above
    // zero and larger than the new size, which the percentage below relies on for its division.
    if (bytes.size() >= before) {
        window_.messages().show_message(title, QStringLiteral("This document is already compact: compressing it wouldn't make "
                                                   "it smaller, so nothing was changed."));
        return false;
    }
    std::unique_ptr<DocumentSnapshotCommand> command;
    try {
        command = DocumentSnapshotCommand::applied(
            window_,
            [&bytes](PdfSession& session) {
                // The restored content differs from the file on disk until the user saves, so the
                // session is marked modified right after the swap.
                session.restore_snapshot(bytes);
                session.mark_modified();
            },
            title);
    } catch (...) {
        window_.messages().report_error(title, std::current_exception());
        return false;
    }
    // release() gives up ownership at the handover; until then the unique_ptr would delete the
    // command on an early exit.
    window_.steps().push_command(command.release());

    const qint64 after = bytes.size();
    // For 10,485,760 bytes before and 4,194,304 after, this reads 10.00 MB, about 4.00 MB and 60%
    // smaller.
    QString text = QStringLiteral("Before: %1 MB\nAfter (once saved): about %2 MB (%3% smaller)")
                       .arg(megabytes(before), megabytes(after),
                            QString::number(100.0 * double(before - after) / double(before), 'f', 0));
    const optimize::Done& done = result.second;
    // Only the kinds that occurred are listed: 3 and 2 pages give "3 scanned pages in black and
    // white, 2 in gray."
    QStringList scans;
    if (done.black_white)
        scans.append(QStringLiteral("%1 scanned page%2 in black and white")
                         .arg(done.black_white)
                         .arg(plural_s(done.black_white)));
    if (done.gray)
        scans.append(QStringLiteral("%1 in gray").arg(done.gray));
    if (!scans.isEmpty())
        text += QStringLiteral("\n\n") + scans.join(QStringLiteral(", ")) + '.';
    text += left_as_they_were(done.left_as_they_were);
    text += QStringLiteral("\n\nSave to keep it; Undo puts the document back as it was.");
    window_.messages().show_message(title, text);
    return true;
}

// Writes a smaller copy to `target`, with a password if the user asked for one. Unlike
// compress_document, it keeps a copy that came out no smaller, and still returns true.
bool CompressCommands::reduce_size_to(const QString& target, const optimize::ReduceOptions& options)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return false;
    const QString title = QStringLiteral("Reduce File Size");
    // Refused before the protection question, so the user isn't asked for a password in vain.
    if (same_file(target, s->path())) {
        window_.messages().show_message(title,
                             QStringLiteral("Choose a new file name; the smaller copy can't replace the open document."));
        return false;
    }
    const auto protection = window_.messages().ask_output_protection(QStringLiteral("smaller copy"));
    // A bool in the answer means stop. An AnyProtection is applied at the end, and an answer that
    // is neither leaves `protect` empty, so the copy is written without a password.
    if (std::holds_alternative<bool>(protection))
        return false;
    std::optional<AnyProtection> protect;
    if (const auto* p = std::get_if<AnyProtection>(&protection))
        protect = *p;

    const qint64 on_disk = file_size(s->path());
    const QString name = QFileInfo(target).fileName();
    optimize::ReduceResult result;
    try {
        // The copy is made unencrypted, which is why the worker can open it without a password.
        result = run_on_copy(
            window_.messages().frame(), *s, {.garbage = 1, .encryption = mupdf::WriteOptions::Encryption::None}, title,
            QStringLiteral("Making a smaller copy: %1").arg(name),
            [&](const QByteArray& copy, TaskProgress& progress) {
                // Prefers the size of the file on disk; if that is unknown, the plain copy's size
                // is the basis for the saving.
                const qint64 before = on_disk > 0 ? on_disk : copy.size();
                mupdf::Document doc = open_pdf_bytes(copy, name);
                optimize::ReduceResult r = optimize::reduce_size(doc, target, options, before, progress.callback());
                if (protect) {
                    progress(0, 0, QStringLiteral("Protecting it with a password…"));
                    // Protection comes last because it works on the finished file at `target`. It
                    // can change the file's length, so the reported size is read again afterwards.
                    protect_pdf_file(target, *protect);
                    r.after = QFileInfo(target).size();
                }
                return r;
            },
            false);
    } catch (const PdfError& e) {
        critical_(title, e.message());
        return false;
    } catch (const std::exception& e) {
        critical_(title, QString::fromUtf8(e.what()));
        return false;
    }
    QString text = QStringLiteral("Saved %1\n\nBefore: %2 MB\nAfter: %3 MB").arg(name, megabytes(result.before),
                                                                                megabytes(result.after));
    const double saved = result.saved_percent();
    // A saving of zero or less is worded as "already compact" rather than as a negative
    // percentage.
    text += saved > 0 ? QStringLiteral("  (%1% smaller)").arg(QString::number(saved, 'f', 0))
                      : QStringLiteral("  (this file was already compact)");
    text += left_as_they_were(result.left_as_they_were);
    window_.messages().show_message(title, text);
    return true;
}

void CompressCommands::space_usage_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    SpaceUsageDialog dialog(optimize::space_usage(s->doc()), file_size(s->path()), window_.messages().frame());
    run_dialog(dialog);
}

// Creates the commands object and connects it to the window's actions. The returned reference
// stays valid as long as the main frame, which owns the object.
CompressCommands& install_compress_commands(CompressCommandsRoles window)
{
    CompressCommandsRoles w = window;
    auto* commands = new CompressCommands(window);
    if (QAction* reduce = w.actions().action("act_reduce")) {
        // Drops every earlier receiver of this action's triggered signal, so one click doesn't
        // open two dialogs.
        QObject::disconnect(reduce, &QAction::triggered, nullptr, nullptr);
        QObject::connect(reduce, &QAction::triggered, w.messages().frame(), [commands] { commands->reduce_size_dialog(); });
    }
    if (!commands->act_space_usage) {
        commands->act_space_usage =
            w.actions().make_action(QStringLiteral("Space &Usage"), [commands] { commands->space_usage_dialog(); }, {}, true);
        commands->act_space_usage->setObjectName(QStringLiteral("act_space_usage"));
        // Made after the window set its document actions: start in step with them.
        commands->act_space_usage->setEnabled(w.steps().shown_document() != nullptr);
        commands->act_space_usage->setToolTip(QStringLiteral("What takes the room in this file"));
    }
    return *commands;
}

}  // namespace vivuruzoriz
