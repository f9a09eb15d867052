/*
 * Takes redaction from placing marks to writing the finished file. Drawn boxes and page ranges
 * become mark specs, which add_marks puts on the undo stack; the marksChanged event then leads to
 * marks_changed, which redraws the pages, the frames in the view and the panel's list. The list of
 * marks is kept with each document and reused or patched while it still matches. apply_redactions
 * collects the user's choices, and redact_to runs the work on a copy and places the result if the
 * document is still the shown one. install() makes the connections all of this depends on.
 */
#include "core/base/progress.h"
#include "core/document/page_set.h"
#include "core/storage/settings.h"
#include "core/text/text_search.h"
#include "ui/editing/edit_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/protection/redaction_commands.h"
#include "core/base/error_log.h"
#include "core/base/files.h"
#include "ui/protection/redaction_panel.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"
#include "ui/services/window_events.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include "core/pages/page_coords.h"
#include "core/pages/page_ranges.h"
#include "core/redaction/marks.h"
#include "core/redaction/stale_signatures.h"
#include "ui/commands/mark_commands.h"
#include "ui/protection/sanitize_dialog.h"
#include "ui/protection/verify_report_dialog.h"
#include "ui/services/background_tasks.h"

#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>
#include <QScopeGuard>
#include <QScopeGuard>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUndoStack>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace vivuruzoriz {
namespace {

// The panel's listing of marks, kept with each document for a tab switch and patched page
// by page as pages change.
struct KeptMarks {
    // Empty until the marks are first listed. Beside the marks it holds the state, session id and
    // object numbering they were read under, which are compared before the listing is trusted
    // again.
    std::optional<Document::Kept<QList<Mark>>> listing;
};

}  // namespace

// Answers from the kept listing without reading the document. No value means the count isn't known
// at the moment; 0 means the marks were listed and there were none.
std::optional<qsizetype> listed_mark_count(const Document& document)
{
    const PdfSession* s = document.session.get();
    const KeptMarks* kept = document.find_slot<KeptMarks>();
    if (!s || !kept || !kept->listing)
        return std::nullopt;
    const auto& listing = *kept->listing;
    // One difference is enough to make the count unknown: a listing from another state, session or
    // numbering may describe marks that have since changed.
    if (listing.state != document.state() || listing.session != s->id() || listing.numbering != s->object_numbering())
        return std::nullopt;
    return listing.value.size();
}

// Gives the panel a pointer back to this object, so the two refer to each other from here on.
// Actions and signals aren't connected until install().
RedactionCommands::RedactionCommands(RedactionCommandsRoles window, RedactionPanel* panel, QDockWidget* dock,
                                     EditController* edit, MarkupController* markup)
    : window_(window), panel_(panel), dock_(dock), edit_(edit), markup_(markup)
{
    panel_->set_commands(this);
}

// Returns true when the marks were added. No document, an empty list, a refused confirmation and a
// failed first run all give false, and on_area_drawn uses that to decide whether there is a mark
// to show.
bool RedactionCommands::add_marks(const QList<MarkSpec>& specs)
{
    if (!window_.steps().shown_document() || specs.isEmpty())
        return false;
    // Marks bypass push_command: they don't raise the signed-document question, since the
    // redacted copy is a new file. A document certified against any change is the
    // exception: saving the marks in it would break that certification.
    if (PdfSession* s = window_.steps().session(); s && certification_level(s->doc()) == 1 &&
                                                   !window_.steps().confirm_signature_change(signing::ChangeLevel::Annotations))
        return false;
    window_.panels().show_tool_panel(dock_);
    auto* command = new AddMarksCommand(window_, specs);
    // push() runs the command at once, so `failed` is already set when it returns. Its address is
    // given for the first run alone, because a later redo happens when this variable no longer
    // exists. The stack owns the command from push() on, so `command` isn't used after it.
    bool failed = false;
    command->watch_first_run(&failed);
    window_.steps().undo_stack()->push(command);
    return !failed;
}

// An empty list pushes nothing, which keeps a step without effect out of the undo history.
void RedactionCommands::remove_marks(const QStringList& mark_ids)
{
    if (!window_.steps().shown_document() || mark_ids.isEmpty())
        return;
    window_.steps().undo_stack()->push(new RemoveMarksCommand(window_, mark_ids));
}

// Follows a mark step. Page numbers outside the document are skipped, and without a session the
// count is 0, so no page is refreshed. A missing `select` is turned into an empty set here, which
// clears the selection; passed on as missing, it would leave the selection as it was.
void RedactionCommands::marks_changed(const QSet<int>& pages, const std::optional<QSet<QString>>& select)
{
    const int count = window_.steps().session() ? window_.steps().session()->page_count() : 0;
    for (int page : pages) {
        if (page < 0 || page >= count)
            continue;
        window_.pages().page_view()->refresh_page(page);
    }
    refresh_marks(select.value_or(QSet<QString>{}));
}

// The marks' frames in the view and the list in the panel.
void RedactionCommands::show_marks(const QList<Mark>& marks, const std::optional<QSet<QString>>& select)
{
    OverlayMap map;
    if (PdfSession* s = window_.steps().session()) {
        try {
            for (const Mark& mark : std::as_const(marks)) {
                // Marks hold page coordinates while the view draws in displayed ones.
                // on_area_drawn goes the other way with from_display.
                const PageGeometry geometry = page_geometry(*s, mark.page);
                MarkEntry entry{mark.mark_id, {}};
                for (const RectTuple& r : mark.rects)
                    entry.rects.append(to_display(geometry, r));
                map[mark.page].append(entry);
            }
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Placing the redaction marks' frames"), std::current_exception(),
                          QStringLiteral("A page that can't be read shows no frames; its marks are still applied."));
        }
    }
    window_.pages().page_view()->set_mark_overlays(map);
    if (select)
        window_.pages().page_view()->set_selected_marks(*select);
    // The panel comes last and takes the selection from the view instead of from `select`, so the
    // two agree also when `select` is missing.
    panel_->refresh(marks, window_.pages().page_view()->selected_marks());
}

// Lists the marks of the whole document and shows them. With a shown document the listing goes
// through its slot, where listed_mark_count and refresh_marks_on find it again. Without a session,
// or when the read fails, `marks` stays empty and the view and panel are emptied too.
void RedactionCommands::refresh_marks(const std::optional<QSet<QString>>& select)
{
    QList<Mark> marks;
    Document* document = window_.steps().shown_document();
    if (PdfSession* s = window_.steps().session()) {
        try {
            const auto read = [s] { return list_marks(*s); };
            marks = document ? document->listing(document->slot<KeptMarks>().listing, read) : read();
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Listing the redaction marks"), std::current_exception(),
                          QStringLiteral("A damaged annotation list shows no marks."));
        }
    }
    show_marks(marks, select);
}

// Reads the marks of `pages` again and keeps the rest of the listing, falling back to
// refresh_marks when there is nothing fit to patch or the read fails. `pages` has to name each
// page whose marks changed since the kept listing, because the result is then recorded as current.
// The state isn't compared here: it is expected to differ.
void RedactionCommands::refresh_marks_on(const QSet<int>& pages)
{
    PdfSession* s = window_.steps().session();
    Document* doc = window_.steps().shown_document();
    // Only a listing of this very session, numbered as now, can be patched page by page.
    KeptMarks* kept = doc ? doc->find_slot<KeptMarks>() : nullptr;
    if (!s || !kept || !kept->listing || kept->listing->session != s->id() ||
        kept->listing->numbering != s->object_numbering()) {
        refresh_marks();
        return;
    }
    QList<Mark> marks = kept->listing->value;
    try {
        const QList<Mark> fresh = list_marks(*s, existing_pages(*s, pages));
        // With kept marks on pages 0, 2 and 5 and `pages` holding 2, those on 0 and 5 stay, the
        // fresh ones for 2 are appended, and the sort brings the order back to 0, 2, 5. Removal
        // goes by `pages` itself, so marks on a page that no longer exists disappear as well.
        marks.removeIf([&pages](const Mark& m) { return pages.contains(m.page); });
        marks.append(fresh);
        // As a listing of every page gives them: by page, each page's in its own order.
        std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.page < b.page; });
    } catch (const PdfError&) {
        refresh_marks();
        return;
    }
    // Written after the calls that can throw, so a failed read leaves the kept listing untouched.
    // With the new state listed_mark_count accepts it again, and the missing selection below
    // leaves the user's selection alone.
    kept->listing->value = marks;
    kept->listing->state = doc->state();
    show_marks(marks, std::nullopt);
}

void RedactionCommands::toggle_area_tool(bool checked)
{
    RedactionCommandsRoles w = window_;
    w.pages().page_view()->set_area_tool(checked);
    {
        // The button follows the tool here. Without the blocker setChecked() would emit its
        // signals as if the user had clicked it. The braces end the blocking right after.
        const QSignalBlocker block(panel_->area_button);
        panel_->area_button->setChecked(checked);
    }
    if (checked) {
        w.panels().show_tool_panel(dock_);
        w.pages().page_view()->setFocus();
        w.messages().show_status(QStringLiteral("Drag a box over anything to redact. Press Esc to stop."), 6000);
    }
}

// Turns the box back into page coordinates and adds it as one mark. make_spec already gives the
// spec its id, so the new mark can be brought into view by that id once add_marks has succeeded.
void RedactionCommands::on_area_drawn(int page, const QRectF& displayed)
{
    RedactionCommandsRoles w = window_;
    PdfSession* s = w.steps().session();
    if (!s)
        return;
    MarkSpec spec;
    try {
        spec = make_spec(page, {from_display(page_geometry(*s, page), displayed)}, QStringLiteral("Area"));
    } catch (const PdfError&) {
        return;  // a box too small to be meant
    }
    if (add_marks({spec}))
        w.pages().page_view()->show_mark(spec.mark_id);
}

// Offers the current target pages as the starting text. A range that can't be parsed ends the
// command before any mark is made. All pages go into a single add_marks call, so "1, 3-5" gives
// four marks but one undo step.
void RedactionCommands::redact_pages()
{
    RedactionCommandsRoles w = window_;
    PdfSession* s = w.steps().session();
    if (!s)
        return;
    const std::optional<QString> text =
        window_dialogs().text(w.messages().frame(), QStringLiteral("Redact Pages"), QStringLiteral("Pages to redact completely (e.g. 1, 3-5):"),
                              format_page_ranges(w.pages().target_pages()));
    if (!text)
        return;
    QList<int> pages;
    try {
        pages = parse_page_ranges(*text, s->page_count());
    } catch (const PageRangeError& e) {
        w.messages().show_message(QStringLiteral("Redact Pages"), QString::fromUtf8(e.what()));
        return;
    }
    QList<MarkSpec> specs;
    for (int page : std::as_const(pages)) {
        const PageGeometry geometry = page_geometry(*s, page);
        const QSizeF size = geometry.displayed_size();
        // The rectangle is laid out in displayed space, from the corner at 0, 0 to the displayed
        // size, and converted like a drawn box, so both kinds of mark hold page coordinates.
        const QRectF whole = from_display(geometry, QRectF(QPointF(0, 0), size));
        specs.append(make_spec(page, {whole}, QStringLiteral("Page")));
    }
    add_marks(specs);
}

// An empty id clears the selection. With a and b selected, an additive click on b leaves a, while
// a plain click on b leaves b alone. The view and the panel are given the same set.
void RedactionCommands::on_mark_clicked(const QString& mark_id, bool additive)
{
    RedactionCommandsRoles w = window_;
    QSet<QString> selection = w.pages().page_view()->selected_marks();
    if (mark_id.isEmpty())
        selection.clear();
    else if (additive)
        selection.contains(mark_id) ? (void)selection.remove(mark_id) : (void)selection.insert(mark_id);
    else
        selection = {mark_id};
    w.pages().page_view()->set_selected_marks(selection);
    panel_->select_marks(selection);
}

// One delete command serves three kinds of selection, tried in order: objects in an editing mode,
// then a selected markup, then redaction marks. When markup_->delete_item() returns false, the
// marks still get their turn.
void RedactionCommands::delete_selected_marks()
{
    RedactionCommandsRoles w = window_;
    // In Edit PDF and Prepare Form the selection is the edit controller's objects.
    if (edit_->mode() && (w.pages().page_view()->selected_markup() || !w.pages().page_view()->selected_group().isEmpty())) {
        edit_->delete_object();
        return;
    }
    if (w.pages().page_view()->selected_markup() && markup_->delete_item())
        return;
    QStringList ids(w.pages().page_view()->selected_marks().begin(), w.pages().page_view()->selected_marks().end());
    // A QSet has no fixed order, so sorting gives the remove step the same order of ids each time.
    ids.sort();
    if (!ids.isEmpty())
        remove_marks(ids);
}

void RedactionCommands::show_redaction_find()
{
    RedactionCommandsRoles w = window_;
    w.panels().show_tool_panel(dock_);
    panel_->search_edit->setFocus();
    // With the old search text selected, typing replaces it.
    panel_->search_edit->selectAll();
}

// Switches the tool on through the action, so the action's checked state stays in step; its
// toggled signal then reaches toggle_area_tool. If the action is already checked no signal comes,
// which is why the panel is shown here as well.
void RedactionCommands::start_redacting()
{
    RedactionCommandsRoles w = window_;
    w.panels().show_tool_panel(dock_);
    w.actions().action("act_redact_area")->setChecked(true);
}

namespace {
// The document stopped being the shown one while the run let events through.
struct DocumentLeft {};
}  // namespace

// Drops the last suffix alone: /docs/plan.v2.pdf becomes /docs/plan.v2_redacted.pdf.
QString proposed_redacted_name(const QString& document_path)
{
    const QFileInfo info(document_path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("_redacted.pdf"));
}

// "Plan.PDF" stays as it is, and "plan.txt" becomes "plan.txt.pdf".
QString pdf_target_name(const QString& name)
{
    return name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".pdf");
}

// Asks everything before the work starts: what to sanitize, where to save, whether to replace the
// original and how to protect the result. Backing out of any of these questions ends the command
// with nothing written.
void RedactionCommands::apply_redactions()
{
    RedactionCommandsRoles w = window_;
    PdfSession* s = w.steps().session();
    if (!s)
        return;
    const QList<Mark> marks = list_marks(*s);
    if (marks.isEmpty()) {
        w.messages().show_message(QStringLiteral("Apply Redactions"), QStringLiteral("There are no redaction marks yet."));
        return;
    }
    QSet<int> pages;
    for (const Mark& mark : marks)
        pages.insert(mark.page);
    SanitizeDialog dialog(int(marks.size()), int(pages.size()), s->has_digital_signatures(), w.messages().frame(), false,
                          certification_level(s->doc()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const SanitizeOptions sanitize_options = dialog.options();

    QString target = window_dialogs().save_file(w.messages().frame(), QStringLiteral("Save Redacted Copy As"),
                                                proposed_redacted_name(s->path()), PDF_FILTER);
    if (target.isEmpty())
        return;
    // The suffix has to be added before the comparison: a typed "report" becomes "report.pdf",
    // which may be the original. Both paths are resolved so that two spellings of one file count
    // as the same.
    target = pdf_target_name(target);
    if (storage::resolved_path(target) == storage::resolved_path(s->path())) {
        const QString text = QStringLiteral("You chose the original file, %1.\n\nThe unredacted original will be "
                                            "replaced and can't be recovered. Undo history will be cleared.\n\n"
                                            "Overwrite the original anyway?")
                                 .arg(QFileInfo(s->path()).fileName());
        if (window_dialogs().box(w.messages().frame(), QMessageBox::Warning, QStringLiteral("Overwrite the Original?"), text,
                                 QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Yes)
            return;
    }
    const auto protection = w.messages().ask_output_protection(QStringLiteral("redacted copy"));
    // A bool in the answer ends the command, whatever its value. An AnyProtection is passed on,
    // and any other answer leaves `chosen` empty.
    if (std::holds_alternative<bool>(protection))
        return;
    std::optional<AnyProtection> chosen;
    if (const auto* p = std::get_if<AnyProtection>(&protection))
        chosen = *p;
    redact_to(target, sanitize_options, chosen);
}

// Returns true once the redacted file is in place. Cancellation, failure and a document that was
// closed or switched give false after telling the user, if the window still exists; a missing
// session gives false without a message. While the worker runs, the window keeps handling events,
// so whatever was true before run_on_copy has to be checked again after it.
bool RedactionCommands::redact_to(const QString& target, const std::optional<SanitizeOptions>& sanitize_options,
                                  const std::optional<AnyProtection>& protection)
{
    RedactionCommandsRoles w = window_;
    PdfSession* s = w.steps().session();
    if (!s)
        return false;
    // Held only to know the document again: a closed one's record can't be mistaken for a
    // new one made at the same address.
    std::shared_ptr<Document> shown;
    for (const auto& doc : w.steps().window_documents())
        if (doc.get() == w.steps().shown_document())
            shown = doc;
    // The window may close while the worker runs (the progress dialog lets events through):
    // from then on `w` and these commands, which go with it, are not touched again.
    const QPointer<QMainWindow> frame(w.messages().frame());
    const auto still_shown = [&] { return frame && w.steps().shown_document() == shown.get(); };
    // Decided before the run, while the session still has its original path. Afterwards it chooses
    // between resetting the window and offering to open the copy.
    const bool own_file = storage::resolved_path(target) == storage::resolved_path(s->path());
    panel_->save_options();
    // A copy taken on the GUI thread, so the worker doesn't read the panel's widgets.
    const RedactionOptions options = panel_->options();
    // These helpers can be called after the window is gone, so they test `frame` first: a QPointer
    // turns null when its object is destroyed.
    const auto failed = [&](const QString& message) {
        if (frame)
            window_dialogs().box(frame, QMessageBox::Critical, QStringLiteral("Redaction Failed"),
                                 QStringLiteral("The redacted file could not be created:\n\n") + message,
                                 QMessageBox::Ok, QMessageBox::Ok);
    };
    const auto tell = [&](const QString& message) {
        if (frame)
            w.messages().show_status(message, 5000);
    };
    const auto canceled = [&] { tell(QStringLiteral("Redaction canceled; nothing was written.")); };
    // Set on the GUI thread when the window or the document goes; the worker stops at its
    // next step and leaves no file.
    // The document's undo history goes with its tab, also when the whole window closes.
    std::atomic<bool> left{false};
    const QMetaObject::Connection on_tab_gone =
        QObject::connect(w.steps().undo_stack(), &QObject::destroyed, [&left] { left = true; });
    const QMetaObject::Connection on_window_gone =
        QObject::connect(w.messages().frame(), &QObject::destroyed, [&left] { left = true; });
    // Both lambdas refer to the local `left`, and the connections have no receiver whose end would
    // cut them. Without this guard, closing the tab or window after the return would write to a
    // variable that no longer exists.
    const auto disconnect = qScopeGuard([&] {
        QObject::disconnect(on_window_gone);
        QObject::disconnect(on_tab_gone);
    });
    RedactionResult result;
    try {
        // The worker writes the document's bytes and works on its own copy of them, so the
        // window answers throughout and the open document stays as it was until the
        // finished, checked file is placed.
        RedactionSource source;
        source.path = s->path();
        source.page_count = s->page_count();
        const RedactedTemp done = run_on_copy(
            w.messages().frame(), *s, redaction_copy_options(), QStringLiteral("Apply Redactions"),
            QStringLiteral("Redacting to %1").arg(QFileInfo(target).fileName()),
            [&](QByteArray bytes, CommittableProgress& progress) {
                source.bytes = std::move(bytes);
                return redact_to_temp(source, target, options, sanitize_options,
                                      [&](int done_count, int total, const QString& stage) {
                                          // Once writing starts a finished file must not be thrown away.
                                          if (stage.startsWith(QStringLiteral("Writing the new file")))
                                              progress.commit();
                                          // The return value tells redact_to_temp whether to go
                                          // on. `left` is tested apart from it and throws, so a
                                          // vanished document reaches its own handler and message
                                          // instead of being reported as a cancellation.
                                          const bool go_on = progress(done_count, total, stage);
                                          if (left)
                                              throw DocumentLeft{};
                                          return go_on;
                                      },
                                      protection);
            });
        // A closed session can't take the file; a switched one must not adopt it behind the
        // shown document's back.
        if (!still_shown()) {
            // The file is finished but not yet placed, and `done` is out of reach after the throw,
            // so the file has to be discarded here.
            discard_redacted(done);
            throw DocumentLeft{};
        }
        result = place_redacted(*s, done, protection);
    } catch (const DocumentLeft&) {
        tell(QStringLiteral("The document was closed or switched during the redaction; nothing was written."));
        return false;
    } catch (const Canceled&) {
        // Also when the application quit meanwhile: the window may be gone.
        canceled();
        return false;
    } catch (const PdfError& e) {
        failed(e.message());
        return false;
    } catch (const std::filesystem::filesystem_error& e) {
        failed(QString::fromLocal8Bit(e.what()));
        return false;
    }
    w.messages().show_status(result.report.summary(), 10000);
    // Set after a success, from where the file really went, so later file dialogs that start at
    // last_directory open there.
    w.libraries().user_settings()->last_directory = QFileInfo(result.output).absolutePath();

    if (own_file) {
        // The adopted file is the new starting point: no history, nothing unsaved.
        w.steps().set_signature_change_accepted(false);
        w.steps().undo_stack()->clear();
        w.pages().page_view()->set_session(w.steps().session());
        // An optional hook that its owner may leave unset, hence the test.
        if (page_lists_reset)
            page_lists_reset();
        const int count = w.steps().session()->page_count();
        // The mapping says that each page kept its place: for three pages it is 0, 1, 2.
        QList<std::optional<int>> mapping;
        for (int i = 0; i < count; ++i)
            mapping.append(i);
        w.steps().pages_changed(mapping, 0);
        w.steps().shown_file_changed();
    }

    // A replaced original is already the shown document, while a separate copy can be opened on
    // request. The report's answer is read after exec() has returned.
    VerificationReportDialog report(result, !own_file, w.messages().frame());
    report.exec();
    if (report.open_requested)
        w.files().open_file(result.output);
    return true;
}

// Meant to run once: a second call would double the lambda connections, and one drawn box would
// then add two marks. `this` is the context of each connect, so these connections end with the
// object. The area tool uses toggled because it is switched on and off, while the other actions
// are bound as plain commands.
void RedactionCommands::install()
{
    RedactionCommandsRoles w = window_;
    QObject::connect(w.actions().action("act_redact_area"), &QAction::toggled, this, [this](bool on) { toggle_area_tool(on); });
    w.actions().bind_command("act_redact_find", [this] { show_redaction_find(); });
    w.actions().bind_command("act_redact_apply", [this] { apply_redactions(); });
    w.actions().bind_command("act_delete_marks", [this] { delete_selected_marks(); });
    if (QAction* pages = w.actions().action("act_redact_pages")) {
        w.actions().bind_command(pages, [this] { redact_pages(); });
        pages->setToolTip(QStringLiteral("Mark whole pages for redaction"));
    }
    QObject::connect(w.pages().page_view(), &PageView::areaDrawn, this,
                     [this](int page, const QRectF& rect) { on_area_drawn(page, rect); });
    QObject::connect(w.pages().page_view(), &PageView::markClicked, this,
                     [this](const QString& id, bool additive) { on_mark_clicked(id, additive); });
    // The panel's request takes the same path as act_redact_apply, with the same questions.
    QObject::connect(panel_, &RedactionPanel::applyRequested, this, [this] { apply_redactions(); });
    // The mark steps announce their pages; the view and the panel follow here. The page
    // lists are the shell's to redraw.
    QObject::connect(&w.steps().events(), &WindowEvents::marksChanged, this,
                     [this](const QSet<int>& pages, const std::optional<QSet<QString>>& select) {
                         marks_changed(pages, select);
                     });
}

}  // namespace vivuruzoriz
