/*
 * Runs the tools that work on a copy of the open document: comparing it with another PDF,
 * converting it to a PDF standard, and checking it against one. Comparison and conversion write
 * the session to plain bytes, process them in a background task, and come back to update the
 * window. Conversion may stop to ask whether a loss is acceptable and then starts over with that
 * permission. The compliance dialog is given this object so that it can make its fixed copy. The
 * install function creates the object and ties it to the window's actions.
 */
#include "ui/output/document_tools.h"
#include "core/base/files.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"

#include "core/document/session.h"
#include "core/output/compare.h"
#include "core/output/compliance.h"
#include "core/output/ghostscript.h"
#include "core/storage/settings.h"
#include "ui/output/compare_dialog.h"
#include "ui/output/compliance_dialog.h"
#include "ui/pages/page_commands.h"
#include "ui/services/background_tasks.h"

#include <QMainWindow>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace vivuruzoriz {
namespace {


// Looks up the display name for a key such as "pdfa". An unknown key is returned unchanged, so a
// title is still available.
QString standard_title(const QString& standard)
{
    for (const auto& [key, name] : output::ghostscript::standards())
        if (key == standard)
            return name;
    return standard;
}

// Written without encryption, so the workers can open the bytes without a password even when the
// session has one.
const mupdf::WriteOptions PLAIN_COPY{.garbage = 1, .encryption = mupdf::WriteOptions::Encryption::None};

}  // namespace

// Parented to the main frame, which deletes this object with itself.
DocumentTools::DocumentTools(DocumentToolsRoles window, PageCommands& pages)
    : QObject(window.messages().frame()), window_(window), pages_(pages)
{
    run_dialog = [](QDialog& dialog) { return dialog.exec(); };
}

// Compares the open document with another PDF and shows the result in a window of its own. Returns
// null if there is no session, the user backs out, or the document changed in the meantime.
// `current_is_new` tells which side counts as the later version.
CompareDialog* DocumentTools::compare_documents(std::optional<QString> other_path, bool current_is_new)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return nullptr;
    if (!other_path) {
        // value(0) yields an empty string when the list of picked files is empty, so a canceled
        // picker ends here.
        const QString picked = window_dialogs()
                                   .open_files(window_.messages().frame(), QStringLiteral("Compare With"), window_.libraries().user_settings()->last_directory,
                                               PDF_FILTER)
                                   .value(0);
        if (picked.isEmpty())
            return nullptr;
        other_path = picked;
    }
    std::optional<mupdf::Document> other = pages_.open_other_pdf(*other_path, QStringLiteral("Compare Documents"));
    if (!other)
        return nullptr;
    // Kept only to compare the pointer after the background task; it is not dereferenced, so it
    // does no harm if the document has gone by then.
    const Document* compared = window_.steps().shown_document();
    std::optional<std::pair<mupdf::Document, compare::Comparison>> done;
    try {
        done.emplace(run_on_copy(window_.messages().frame(), *s, PLAIN_COPY, QStringLiteral("Compare Documents"),
                                 QStringLiteral("Comparing documents"),
                                 [&](const QByteArray& bytes, TaskProgress& progress) {
                                     mupdf::Document copy = mupdf::Document::open_bytes(bytes);
                                     // With current_is_new true, the other file is the old side
                                     // and the open document the new one; false swaps them.
                                     const mupdf::Document& old_doc = current_is_new ? *other : copy;
                                     const mupdf::Document& new_doc = current_is_new ? copy : *other;
                                     compare::Comparison result =
                                         compare::compare(old_doc, new_doc, progress.callback());
                                     // The copy is returned along with the comparison, because the
                                     // dialog needs the very document that was compared.
                                     return std::make_pair(std::move(copy), std::move(result));
                                 }));
    } catch (const Canceled&) {
        // `other` is closed on each way out that doesn't reach the dialog. A cancel ends quietly,
        // while other failures go on to the caller.
        other->close();
        return nullptr;
    } catch (...) {
        other->close();
        throw;
    }
    // The document may have gone while the comparison ran (the program asked to quit, say).
    if (window_.steps().shown_document() != compared || !window_.steps().session()) {
        other->close();
        return nullptr;
    }
    // The previous comparison window closes before compare_dialog is pointed at its successor.
    if (compare_dialog)
        compare_dialog->close();
    // Both documents are moved into the dialog because show() returns at once, and the dialog must
    // outlive the locals of this method.
    auto* dialog = new CompareDialog(window_, std::move(*other), *other_path, std::move(done->second), current_is_new,
                                     std::move(done->first));
    compare_dialog = dialog;
    dialog->show();
    return dialog;
}

// Converts a copy of the open document to `standard` and returns the path written, or nothing if
// it was refused, canceled or failed with a PdfError. Without a `target` it asks for one. With
// `tell` false the closing summary is skipped, though the questions and error boxes still appear.
std::optional<QString> DocumentTools::save_as_standard(const QString& standard, std::optional<QString> target, bool tell)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return std::nullopt;
    const QString title = standard_title(standard);
    const auto inform = [&](const QString& text) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
    };
    // Checked before a file name is asked for, so the user doesn't choose one for a conversion
    // that can't run.
    if (!output::ghostscript::find()) {
        inform(QStringLiteral("This needs Ghostscript, which isn't installed on this computer.\n\nAsk IT to install it "
                              "(Ghostscript from %1), then try again.")
                   .arg(ghostscript_site));
        return std::nullopt;
    }
    if (!target) {
        const QFileInfo doc(s->path());
        // "report.pdf" with "pdfa" suggests "report_pdfa.pdf" in the same folder.
        const QString suggested = doc.dir().filePath(doc.completeBaseName() + QLatin1Char('_') + standard + QStringLiteral(".pdf"));
        const QString picked = window_dialogs().save_file(window_.messages().frame(), QStringLiteral("Save as %1").arg(title), suggested, PDF_FILTER);
        if (picked.isEmpty())
            return std::nullopt;
        target = picked;
    }
    // Both paths are resolved first, so a different spelling of the open document's path is also
    // caught.
    if (storage::resolved_path(*target) == storage::resolved_path(s->path())) {
        inform(QStringLiteral("Choose a new file name: the converted copy can't replace the open document."));
        return std::nullopt;
    }
    Conversion conversion;
    // Lives outside `convert`, which reads it by reference, so a permission given after one
    // attempt applies to the next.
    output::ghostscript::ConvertOptions options;
    const auto convert = [&] {
        return run_on_copy(
            window_.messages().frame(), *s, PLAIN_COPY, title,
            QStringLiteral("Saving as %1: %2").arg(title, QFileInfo(*target).fileName()),
            [&](const QByteArray& bytes, TaskProgress& progress) {
                mupdf::Document copy = mupdf::Document::open_bytes(bytes);
                Conversion c;
                // The fixes are made in the copy before Ghostscript gets it, so the converted file
                // includes them. The open document isn't altered.
                c.changes = compliance::fix_copy(copy, standard);
                c.notes = output::ghostscript::convert_standard(copy, *target, standard, progress.callback(), options);
                return c;
            });
    };
    // Nothing is written while the conversion would lose something: the user decides
    // whether such a copy is wanted.
    const auto accepted = [&](const QString& text) {
        // Cancel is the default button, so pressing Enter doesn't accept a loss.
        return window_dialogs().box(window_.messages().frame(), QMessageBox::Warning, title, text,
                                    QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Save;
    };
    try {
        // Each round converts again from a fresh copy. A permission can be granted once per kind
        // of loss, and a repeat of the same exception ends the loop, so there are at most three
        // attempts.
        for (;;) {
            try {
                conversion = convert();
                break;
            } catch (const output::ghostscript::LinksWouldBeLost& e) {
                // If links were already allowed and the exception still comes, the first test
                // returns without asking the same question again.
                if (options.allow_lost_links || !accepted(e.message() + QStringLiteral("\n\nSave the copy without them?")))
                    return std::nullopt;
                options.allow_lost_links = true;
            } catch (const output::ghostscript::PagesBecomePictures& e) {
                if (options.allow_pictures || !accepted(e.message() + QStringLiteral("\n\nSave the copy anyway?")))
                    return std::nullopt;
                options.allow_pictures = true;
            }
        }
    } catch (const Canceled&) {
        window_.messages().show_status(QStringLiteral("Canceled."), 4000);
        return std::nullopt;
    } catch (const PdfError& e) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Critical, title, e.message(), QMessageBox::Ok, QMessageBox::Ok);
        return std::nullopt;
    }
    // Remembered only after a successful conversion; the file picker in compare_documents starts
    // from this folder.
    window_.libraries().user_settings()->last_directory = QFileInfo(*target).absolutePath();
    // Ghostscript repeats a note for every object it concerns: each is listed once, counted.
    QStringList kept;
    // Runs parallel to `kept`: repeats[i] counts how often kept[i] was seen, so both lists must
    // grow together.
    QList<int> repeats;
    for (const QString& note : conversion.notes) {
        const QString trimmed = note.trimmed();
        // Blank lines and lines starting with "Page " are left out of the notes.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("Page ")))
            continue;
        const qsizetype at = kept.indexOf(trimmed);
        if (at >= 0) {
            ++repeats[at];
            continue;
        }
        kept << trimmed;
        repeats << 1;
    }
    // The count is added after the loop above, since indexOf() needs the bare text to find
    // duplicates. A note seen three times ends in " (3 times)", and a single one stays as it is.
    for (qsizetype i = 0; i < kept.size(); ++i)
        if (repeats[i] > 1)
            kept[i] += QStringLiteral(" (%1 times)").arg(repeats[i]);
    conversion.notes = kept;
    // Stored before the `tell` test, so a silent caller can still read the changes and notes.
    last_conversion = conversion;
    if (!tell)
        return target;
    QString text = QStringLiteral("Saved %1 as %2.").arg(QFileInfo(*target).fileName(), title);
    if (standard != QLatin1String("pdfe"))
        text += QStringLiteral(" It can't be password protected (the standard doesn't allow it).");
    // Changes come before notes, so the limit of 12 lines cuts notes first: 5 changes and 10 notes
    // show the 5 changes and the first 7 notes. last_conversion keeps the full lists.
    const QStringList all = conversion.changes + conversion.notes;
    if (!all.isEmpty()) {
        text += QStringLiteral("\n\nChanged to meet the standard:");
        for (const QString& line : all.mid(0, 12))
            text += QStringLiteral("\n\u2022 ") + line;
    }
    inform(text);
    return target;
}

// The check runs before the dialog is shown, so it opens with results already in place.
void DocumentTools::check_compliance_dialog(const QString& profile)
{
    if (!window_.steps().session())
        return;
    ComplianceDialog dialog(window_, *this, profile);
    dialog.run();
    run_dialog(dialog);
}

// Creates the tools and connects the window's actions to them. The main frame owns the returned
// object.
DocumentTools& install_document_tools(DocumentToolsRoles window, PageCommands& pages)
{
    auto* tools = new DocumentTools(window, pages);
    if (QAction* compare = window.actions().action("act_compare")) {
        // Removes all earlier receivers of the action, so one click starts a single comparison.
        QObject::disconnect(compare, &QAction::triggered, nullptr, nullptr);
        QObject::connect(compare, &QAction::triggered, tools, [tools] { tools->compare_documents(); });
    }
    // Builds one document action. The object name is set here so that the action can be found by
    // it later.
    const auto make = [&](const char* name, const QString& text, const QString& tip, std::function<void()> slot) {
        QAction* action = window.actions().make_action(text, std::move(slot), {}, true);
        action->setObjectName(QString::fromLatin1(name));
        action->setToolTip(tip);
        // The window sets document actions when it shows a document; until then follow it here.
        action->setEnabled(window.steps().session() != nullptr);
        return action;
    };
    // The key passed to save_as_standard selects the conversion and also ends up in the suggested
    // file name, so it must match a key Ghostscript's list of standards knows.
    tools->act_save_pdfa = make("act_save_pdfa", QStringLiteral("Save as PDF/A"),
                                QStringLiteral("A copy for long-term archiving (PDF/A-2b)"),
                                [tools] { tools->save_as_standard(QStringLiteral("pdfa")); });
    tools->act_save_pdfx = make("act_save_pdfx", QStringLiteral("Save as PDF/X"),
                                QStringLiteral("A copy for a printing press (PDF/X-3, CMYK)"),
                                [tools] { tools->save_as_standard(QStringLiteral("pdfx")); });
    tools->act_save_pdfe = make("act_save_pdfe", QStringLiteral("Save as PDF/E"),
                                QStringLiteral("A copy for engineering documents (PDF/E-1)"),
                                [tools] { tools->save_as_standard(QStringLiteral("pdfe")); });
    tools->act_check_compliance = make("act_check_compliance", QStringLiteral("Check Compliance"),
                                       QStringLiteral("Check this document against PDF/A, PDF/X or PDF/E"),
                                       [tools] { tools->check_compliance_dialog(); });
    return *tools;
}

}  // namespace vivuruzoriz
