// Open documents as tabs, switching and closing them, and the registry of windows.
#include "core/pages/page_labels.h"
#include "core/base/error_log.h"
#include "core/base/files.h"
#include "core/document/page_sizes.h"
#include "core/signing/digital.h"
#include "core/storage/app_info.h"
#include "core/document/cert_encryption.h"
#include "core/mupdf/context.h"
#include "core/navigation/bookmarks.h"
#include "core/pages/page_recorder.h"
#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/forms/form_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/shell/tool_panes.h"
#include "ui/output/attachments_panel.h"
#include "ui/pages/organize_grid.h"
#include "ui/pages/side_panel.h"
#include "ui/protection/protection_commands.h"
#include "ui/shell/auto_saver.h"
#include "ui/services/document.h"
#include "ui/shell/document_tabs.h"
#include "ui/shell/main_window.h"
#include "ui/shell/startup_window.h"
#include "ui/services/window_events.h"
#include "ui/services/icons.h"
#include "ui/services/window_dialogs.h"
#include "ui/shell/window_moves.h"
#include "ui/shell/window_options.h"
#include "ui/signing/checked_signatures.h"
#include "ui/signing/signatures_panel.h"
#include "ui/text/bookmarks_panel.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QUndoGroup>
#include <QUndoStack>

namespace vivuruzoriz {
namespace {

// Keeps each window's open documents as tabs, switches and closes them, and answers which windows
// and documents are open in the program. A new file passes through open_file, _add_document,
// _insert_document, _activate and _show_document, the last of which refills the viewer, the panels
// and the actions. `documents` owns the open documents in tab order, and `document` is a plain
// pointer to the shown one. For a long document or one with an outline, part of the reading waits
// until the first page is painted and is then finished by _read_pages_later and
// _read_outline_later. Closing runs through _take_document, which picks the tab shown next.
constexpr int LENT_RETRY_MS = 50;
// From this many pages on, an opened document's first page is painted before every page
// is read (the page tree's check, each page's size, the listings of marks, comments and
// fields): a shorter one is read whole first, in less time than a paint takes.
constexpr int PAGES_READ_AFTER_PAINT = 50;

// Gives one spelling for the different ways to write a path, with links followed.
// canonicalFilePath() is empty for a file that does not exist, so then the cleaned absolute path
// is used: "a/../b.pdf" in /home/x becomes /home/x/b.pdf.
QString resolved_path(const QString& path)
{
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool same_path(const QString& a, const QString& b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

}  // namespace

// A QPointer turns null when its window is destroyed, so removing the entries equal to a null one
// clears out the windows that are gone.
void MainWindow::prune_registry_() { _windows.removeAll(QPointer<MainWindow>()); }

// Lists the visible windows in registry order. The pruning has to come first, because the loop
// calls into each entry without a null check.
QList<MainWindow*> MainWindow::open_windows()
{
    prune_registry_();
    QList<MainWindow*> out;
    for (const auto& window : _windows) {
        if (window->isVisible())
            out.append(window.data());
    }
    return out;
}

// The pairs hold plain pointers and own nothing, so they must be used before a document or window
// among them is closed.
QList<std::pair<MainWindow*, Document*>> MainWindow::all_documents()
{
    QList<std::pair<MainWindow*, Document*>> out;
    for (MainWindow* window : open_windows()) {
        for (const auto& doc : window->documents)
            out.append({window, doc.get()});
    }
    return out;
}

MainWindow* MainWindow::last_active_window()
{
    const QList<MainWindow*> windows = open_windows();
    // The window last active may have been hidden since, so it counts only while it is still among
    // the open ones; otherwise the first open window is taken.
    if (_last_active && windows.contains(_last_active.data()))
        return _last_active.data();
    return windows.isEmpty() ? nullptr : windows.first();
}

// The frame includes the title bar and borders. Where windows overlap, the first in registry order
// is returned, which need not be the one on top.
MainWindow* MainWindow::window_at(const QPoint& global_pos)
{
    for (MainWindow* window : open_windows()) {
        if (window->frameGeometry().contains(global_pos))
            return window;
    }
    return nullptr;
}

std::optional<std::pair<MainWindow*, Document*>> MainWindow::find_document(const QString& path)
{
    const QString wanted = resolved_path(path);
    for (const auto& entry : all_documents()) {
        const QString open = entry.second->session->path();
        // Either test is enough: equal resolved paths, or storage::same_file_on_disk for two paths
        // that differ as text.
        if (same_path(resolved_path(open), wanted) || storage::same_file_on_disk(open, path))
            return entry;
    }
    return std::nullopt;
}

bool MainWindow::is_open_anywhere(const QString& path) const { return find_document(path).has_value(); }

void MainWindow::show_document(MainWindow* window, Document* doc)
{
    window->_activate(doc);
    window->bring_forward();
}

void MainWindow::open_dialog()
{
    const QStringList files =
        window_dialogs().open_files(this, QStringLiteral("Open PDF"), settings->last_directory, PDF_FILTER);
    if (!files.isEmpty())
        open_paths(files);
}

void MainWindow::open_documents(const QStringList& paths) { open_paths(paths); }

// Brings documents that are already open to the front, wherever they are, and opens the others
// here. The result has one entry for each path that worked, so a window can occur in it several
// times.
QList<MainWindow*> MainWindow::open_paths(const QStringList& paths)
{
    QList<MainWindow*> shown;
    for (const QString& path : paths) {
        if (const auto found = find_document(path)) {
            show_document(found->first, found->second);
            shown.append(found->first);
        } else if (open_file(path)) {
            shown.append(this);
        }
    }
    // Several windows may have come forward in turn; the one of the last path that worked ends up
    // in front.
    if (!shown.isEmpty())
        shown.last()->bring_forward();
    return shown;
}

// `index` is the wanted tab position; without it the tab goes next to the shown one. False means
// that the user gave up or the file could not be opened.
bool MainWindow::open_file(const QString& path, std::optional<int> index)
{
    // The new tab goes into the session list and the recent files with one write, before
    // any message about the file.
    const auto add_opened = [this, index](std::unique_ptr<PdfSession> session) {
        const SettingsWriteHold one_write(*this);
        // Copied out first, because the session is moved away on the next line and the path is
        // needed twice after it.
        const QString opened_path = session->path();
        _add_document(std::move(session), index);
        settings->last_directory = QFileInfo(opened_path).absolutePath();
        remember_recent_file(opened_path);
    };
    // The command line's file may have been opened while this window was built.
    std::unique_ptr<PdfSession> early = startup::take_early(path);
    if (QFileInfo(path).isFile() && is_certificate_encrypted(path)) {
        std::unique_ptr<PdfSession> session = open_certificate_encrypted(*this, path);
        if (!session)
            return false;
        // Read before the session is handed to its tab, since the local pointer is empty
        // afterwards.
        const std::optional<CertificateProtection> protection = session->certificate_protection();
        add_opened(std::move(session));
        if (protection && !protection->recipients_known)
            show_message(QStringLiteral("Certificate-Encrypted File"),
                         QStringLiteral("This file was encrypted by another program. If you save changes, VivuruzoRIZ "
                                        "can only keep it encrypted for you. To add the other people back, use "
                                        "Protection ▸ Encrypt with Certificate before saving."));
        return true;
    }
    const QString name = QFileInfo(path).fileName();
    std::optional<QString> password;
    std::unique_ptr<PdfSession> opened = std::move(early);
    while (!opened) {
        try {
            // The first attempt goes without a password. PageTree::Later leaves the check of the
            // page tree to _show_document, which decides by the number of pages when to do it.
            opened = PdfSession::open(path, password, mupdf::Document::PageTree::Later);
        } catch (const PasswordRequired& e) {
            password = window_dialogs().password(
                this, QStringLiteral("Password Required"),
                e.message() + QStringLiteral("\n\nEnter the password for %1:").arg(name));
        } catch (const WrongPassword& e) {
            password = window_dialogs().password(
                this, QStringLiteral("Password Required"),
                e.message() + QStringLiteral("\n\nEnter the password for %1:").arg(name));
        } catch (const PdfError& e) {
            window_dialogs().box(this, QMessageBox::Critical, QStringLiteral("Can't Open File"), e.message(),
                                 QMessageBox::Ok, QMessageBox::Ok);
            return false;
        }
        // Reached after a password question. A canceled one leaves no value and ends the opening;
        // an empty text still counts as an answer and leads to another attempt.
        if (!opened && !password)
            return false;
    }
    add_opened(std::move(opened));
    return true;
}

MainWindow* MainWindow::new_window()
{
    WindowOptions options;
    options.origin = this;
    auto* window = new MainWindow(profile.root, _recovery_dir, options);
    window->show();
    window->ensure_on_screen();
    return window;
}

void MainWindow::bring_forward()
{
    // Raising does not restore a minimized window, so that has to happen first.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void MainWindow::changeEvent(QEvent* event)
{
    // Set on activation and not cleared when the window loses it, so last_active_window() still
    // has an answer while another program is in front.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        _last_active = this;
    QMainWindow::changeEvent(event);
}

Document* MainWindow::_add_document(std::unique_ptr<PdfSession> session, std::optional<int> index)
{
    auto* stack = new QUndoStack(this);
    // Qt accepts an undo limit only while the stack is empty, so it is set before the document can
    // push anything.
    stack->setUndoLimit(UNDO_STEPS);
    auto doc = std::make_shared<Document>(std::move(session), stack);
    _insert_document(doc, index);
    // `first` is true so that _show_document takes its path for a newly opened document. The
    // pointer returned below owns nothing; `documents` keeps the document alive.
    _activate(doc.get(), true);
    return doc.get();
}

void MainWindow::_insert_document(std::shared_ptr<Document> doc, std::optional<int> index)
{
    // Starts at the end, which stays the answer if no document is shown. With tabs A, B, C and B
    // shown, the new one gets position 2; a given index is held within 0 and the number of tabs.
    int at = int(documents.size());
    if (index) {
        at = std::clamp(*index, 0, int(documents.size()));
    } else {
        for (int i = 0; i < documents.size(); ++i) {
            if (documents[i].get() == document) {
                at = i + 1;
                break;
            }
        }
    }
    // The list and the tab bar get the same position, as both have to stay in the same order.
    documents.insert(at, doc);
    undo_group->addStack(doc->undo_stack);
    {
        // Without the block, adding the tab could report a changed current tab and switch
        // documents before the caller activates the new one.
        const QSignalBlocker block(tabs);
        tabs->insert_document(at, doc.get(), doc->name(), doc->session->path());
    }
    _update_tabs();
    note_open_documents();
}

// Finishes open edits and form input while their document is still the shown one, and then stores
// the view state that _show_document restores on return.
void MainWindow::_leave_document()
{
    if (!document)
        return;
    markup->finish_editing();
    edit->finish_editing();
    forms->commit();
    document->view_state = view->view_state();
    // Selected objects are named by their place in this document: in the next one the same
    // names would pick other objects.
    view->set_selected_markup(std::nullopt);
    emit edit->selectionChanged(std::nullopt);
}

void MainWindow::_activate(Document* doc, bool first)
{
    // Choosing the shown tab again does nothing, except on a first showing, which has to run in
    // full.
    if (doc == document && !first)
        return;
    if (document && doc != document) {
        // `document` may already have been taken out of the list, and then it must not be touched.
        // Hence the pointer is compared with the list before it is used.
        const bool still_here = std::any_of(documents.begin(), documents.end(),
                                            [this](const auto& d) { return d.get() == document; });
        if (still_here)
            _leave_document();
    }
    // The first document to arrive in an empty window reopens the side panel if it was open when
    // the last one went; _take_document notes that in `_side_wanted`.
    if (!document && doc && _side_wanted && !side_panel->is_open())
        side_panel->show_panel(side_panel->current);
    document = doc;
    undo_group->setActiveStack(doc ? doc->undo_stack : _idle_stack);
    if (doc) {
        // The tab bar is only brought in line here; its signal would ask for the same switch a
        // second time.
        const QSignalBlocker block(tabs);
        tabs->setCurrentIndex(tabs->index_of(doc));
    }
    _show_document(first);
}

// Brings the whole window in line with `document`, which may be null: then the viewer and lists
// get no session and the panel collapses. `first` marks a new opening, which also reads
// signatures, may show panels and leaves notes in the status line.
void MainWindow::_show_document(bool first)
{
    PdfSession* s = session();
    // With the page tree still unchecked, a file claiming 50 pages is put off and one claiming 49
    // is read at once. A return to a tab is never put off.
    const bool pages_later =
        first && s && s->doc().page_tree_pending() && s->claimed_page_count() >= PAGES_READ_AFTER_PAINT;
    // Done before the viewer, thumbnails and organizer get the session, so that they start from
    // the checked pages.
    if (s && !pages_later)
        s->doc().check_page_tree();
    if (document)
        document->pages_unread = pages_later;
    if (!s)
        side_panel->collapse();
    for (QAction* action : side_panel->actions)
        action->setEnabled(s != nullptr);
    std::optional<ViewState> state;
    if (!first && document)
        state = document->view_state;
    view->set_session(s, first, state);
    thumbnails->set_session(s);
    organizer->set_session(s);
    _read_aloud_toggled(act_read_activate->isChecked());
    attachments_panel->refresh();
    if (first && attachments_panel->worth_showing()) {
        _attachments_dock->show();
        _attachments_dock->raise();
    }
    // Reflow needs a document. trigger() both unchecks the action and emits `triggered`, as a
    // click would; setChecked() would not emit that signal.
    if (act_reflow->isChecked() && !s)
        act_reflow->trigger();
    if (tool_panes)
        show_center(tool_panes->current);

    // The view can report a negative page, so the number is held at 0 or above for the page box
    // and the thumbnails.
    const int current = s ? std::max(view->current_page(), 0) : 0;
    _show_page_count(current, s ? s->claimed_page_count() : 0);
    if (s)
        thumbnails->set_current_page(current);

    _update_document_actions();
    _update_title();
    if (!s)
        act_redact_area->setChecked(false);
    {
        // Coming back to a tab lists again only what changed since it was left.
        std::shared_ptr<Document> again;
        // `document` is a plain pointer, so its owning entry is looked up; the shared pointer
        // keeps the document alive until the guard below has cleared the flag.
        for (const auto& d : std::as_const(documents))
            if (!first && d.get() == document)
                again = d;
        if (again)
            again->showing_again = true;
        const auto done = qScopeGuard([&again] {
            if (again)
                again->showing_again = false;
        });
        _refresh_marks();
        // If the pages are still to be read, the forms are not told of a first opening yet;
        // _read_pages_later does that once the pages are known.
        forms->document_opened(first && !pages_later);
        markup->set_tool(nullptr);
        markup->refresh();
    }
    text_tools->act_select->setChecked(false);
    text_tools->clear_selection();
    if (find_bar->isVisible())
        find_bar->close_bar();
    text_tools->show_links();
    // A long outline takes a while to read: on opening it comes after the first page.
    const bool outline_later = first && s && has_outline(*s);
    bookmarks_panel->show_document(outline_later);
    _update_tabs();
    emit events_->documentShown();

    if (!first) {
        // A return to a tab shows the signature results kept at the first opening instead of
        // checking again. Without kept results the panel is emptied, so nothing from the previous
        // tab stays.
        const QList<signing::SignatureStatus>* statuses = document ? checked_signatures(*document) : nullptr;
        signatures_panel->show_statuses(statuses ? *statuses : QList<signing::SignatureStatus>{});
        return;
    }
    if (!s) {
        signatures_panel->show_statuses({});
        return;
    }
    // The panel opens even though a postponed outline is not listed yet, since has_outline()
    // already found that there is one.
    if (outline_later || bookmarks_panel->has_bookmarks())
        side_panel->show_panel(QStringLiteral("bookmarks"));
    if (!forms->fields().isEmpty())
        show_tool_panel(_forms_dock, true);
    if (s->has_digital_signatures())
        keep_checked_signatures(*document, check_signatures());
    else
        signatures_panel->show_statuses({});
    // Held weakly, so that the postponed reading neither keeps a closed document alive nor touches
    // one that is gone.
    std::weak_ptr<Document> opened;
    for (const auto& d : std::as_const(documents))
        if (d.get() == document)
            opened = d;
    // The status notes and the dropping of parsed objects wait as well, because _read_pages_later
    // does both after its walk over the pages.
    if (pages_later) {
        view->when_page_shown([this, opened, outline_later] { _read_pages_later(opened, outline_later); });
        return;
    }
    _opening_notes();
    // What the listings above parsed goes before the first page is drawn, so the drawing
    // takes its place in memory; an outline read later keeps its objects until then.
    s->doc().drop_parsed_objects(outline_later ? mupdf::Document::Dropping::KeepOutline
                                               : mupdf::Document::Dropping::All);
    if (outline_later)
        view->when_page_shown([this, opened] { _read_outline_later(opened); });
}

void MainWindow::_show_page_count(int current, int count)
{
    {
        // Blocked, so that filling the box is not taken for the user asking for a page. The
        // maximum goes first: the spin box would otherwise cut the new value to the old document's
        // range. It is at least 1, so a count of 0 still gives a valid box.
        const QSignalBlocker block(page_spin);
        page_spin->setMaximum(std::max(1, count));
        // Pages count from zero inside and from one on screen: page 0 of 12 reads "1 / 12".
        page_spin->setValue(current + 1);
    }
    _read_page_labels();
    page_count_label->setText(QStringLiteral(" / %1 ").arg(count));
    side_panel->update_page(current, count);
}

// Unreadable labels are logged and do not stop the document from showing. The rules are set in
// every case, so an empty list also clears those of the previous document.
void MainWindow::_read_page_labels()
{
    QList<LabelRule> rules;
    if (PdfSession* s = session()) {
        try {
            rules = get_rules(*s);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading page labels for the page box"), std::current_exception(),
                          QStringLiteral("The page box shows page numbers."));
        }
    }
    page_spin->set_rules(rules);
}

// The status line's note on what the opened document holds.
void MainWindow::_opening_notes()
{
    PdfSession* s = session();
    if (!s)
        return;
    // The status bar shows one message at a time, so the notes have a rank: unapplied redaction
    // marks first, then damage or unread page sizes, then signatures.
    if (_unapplied_marks() > 0)
        statusBar()->showMessage(
            QStringLiteral("This document has unapplied redaction marks. Review them in the Redaction panel."), 10000);
    else if (s->was_repaired() || unread_page_sizes(*s) > 0)
        statusBar()->showMessage(
            ((s->was_repaired() ? QStringLiteral("This file was damaged and has been repaired; some content may be missing. ")
                                : QString()) +
             unread_page_sizes_note(*s))
                .trimmed(),
            10000);
    else if (s->has_digital_signatures())
        statusBar()->showMessage(
            QStringLiteral("This document is digitally signed. Edits will be saved as changes after signing."), 10000);
}

// Finishes what _show_document put off, after the first page is painted. By then the document may
// be closed, which ends the work, or in a background tab, where only the tree is checked and the
// window is left as it is.
void MainWindow::_read_pages_later(const std::weak_ptr<Document>& opened, bool outline_later)
{
    const std::shared_ptr<Document> doc = opened.lock();
    if (!doc)
        return;
    // While the documents are lent out, the method asks again every 50 ms. Each try starts from
    // the top, so a document closed in the meantime is noticed.
    if (mupdf::documents_lent()) {
        QTimer::singleShot(LENT_RETRY_MS, this,
                           [this, opened, outline_later] { _read_pages_later(opened, outline_later); });
        return;
    }
    PdfSession* s = doc->session.get();
    // One walk over every page for the tree, the listings' pages and the sizes, letting go
    // of what it parsed as it goes: the page shown is drawn and kept meanwhile.
    s->doc().check_page_tree_lean();
    // The marks noted during the walk serve the listings below and are forgotten on every way out,
    // an exception included.
    const auto forget = qScopeGuard([s] { s->doc().forget_noted_marks(); });
    // Cleared for a background tab too, as its tree has been checked by now; its lists are filled
    // when _show_document runs for it.
    doc->pages_unread = false;
    if (doc.get() == document) {
        if (s->page_count() != view->page_count() || s->doc().page_tree_mended()) {
            // A mended tree may hold other pages than its root claimed: laid out afresh.
            view->set_session(s, true);
            thumbnails->set_session(s);
            organizer->set_session(s);
            _show_page_count(std::max(view->current_page(), 0), s->page_count());
        } else {
            // The pages are the ones already laid out, so only their sizes are taken over and the
            // view is not set up again.
            view->take_page_sizes();
        }
        doc->reading_pages = true;
        text_tools->refresh_links();
        doc->reading_pages = false;
        _refresh_marks();
        forms->document_opened(true);
        markup->refresh();
        if (!forms->fields().isEmpty())
            show_tool_panel(_forms_dock, true);
        _opening_notes();
    }
    // Outside the branch above, so the objects parsed by the walk are also let go for a document
    // that is not shown.
    s->doc().drop_parsed_objects();
    // The zero timer returns to the event loop first, so waiting input and painting get their turn
    // before the outline is read.
    if (outline_later)
        QTimer::singleShot(0, this, [this, opened] { _read_outline_later(opened); });
}

void MainWindow::_read_outline_later(const std::weak_ptr<Document>& opened)
{
    const std::shared_ptr<Document> doc = opened.lock();
    if (!doc)
        return;
    if (mupdf::documents_lent()) {
        // A worker holds the documents just now: reading would stall the window.
        QTimer::singleShot(LENT_RETRY_MS, this, [this, opened] { _read_outline_later(opened); });
        return;
    }
    // In a background tab nothing is read now: on return _show_document calls the bookmarks panel
    // without putting the outline off.
    if (doc.get() == document) {
        doc->reading_pages = true;
        bookmarks_panel->read_pending();
        doc->reading_pages = false;
    }
    // The outline's objects were kept for this; they are read again from the file when needed.
    doc->session->doc().drop_parsed_objects();
}

// Takes a document out of this window and hands its ownership to the caller, with the session
// still open. `closing` says that it will not be shown elsewhere, so its loans can be given up.
// Returns null if the document is not in this window.
std::shared_ptr<Document> MainWindow::_take_document(Document* doc, bool closing)
{
    const bool shown = doc == document;
    // Has to come before the removal, while the viewer and the editors still hold this document
    // and can finish its edits.
    if (shown)
        _leave_document();
    // Before the next document is shown: a copy of this one still being written would
    // otherwise hold up every reading of the others until it is done.
    if (closing && doc->session)
        doc->session->doc().give_up_loans();
    int position = -1;
    for (int i = 0; i < documents.size(); ++i) {
        if (documents[i].get() == doc)
            position = i;
    }
    if (position < 0)
        return nullptr;
    std::shared_ptr<Document> taken = documents.takeAt(position);
    undo_group->removeStack(doc->undo_stack);
    {
        const QSignalBlocker block(tabs);
        tabs->removeTab(tabs->index_of(doc));
    }
    if (shown) {
        // The last document is leaving, so the panel's state and width are noted before
        // _show_document collapses it.
        if (documents.isEmpty()) {
            _side_wanted = side_panel->is_open();
            if (side_panel->is_open())
                settings->side_panel_width = side_panel->width();
        }
        // Cleared first, so that _activate sees no previous document and does not try to leave the
        // one just taken.
        document = nullptr;
        if (!documents.isEmpty()) {
            // Shows the tab that moved into the gap, or the new last one. Of 4 tabs, removing
            // position 1 shows the former third; removing position 3 gives min(3, 2) = 2.
            _activate(documents[std::min(position, int(documents.size()) - 1)].get());
        } else {
            undo_group->setActiveStack(_idle_stack);
            _show_document();
        }
    }
    _update_tabs();
    // Done after the switch, when the viewer, thumbnails and organizer have moved on from this
    // session.
    view->forget(taken->session.get());
    thumbnails->forget(taken->session.get());
    organizer->forget(taken->session.get());
    note_open_documents();
    return taken;
}

// Closes a document for good, without asking about changes: close_document does that beforehand.
// The autosave is discarded as well, since nothing is left to recover.
void MainWindow::_remove_document(Document* doc)
{
    std::shared_ptr<Document> taken = _take_document(doc, true);
    if (!taken)
        return;
    if (autosave)
        autosave->discard(taken.get());
    // Deleted from the event loop and not at once, so that slots of the stack that are still
    // running can finish.
    taken->undo_stack->deleteLater();
    // While a page is read on the recorder's worker, the document goes once the worker is
    // done: closing never waits for it.
    PageRecorder* recorder = PageRecorder::existing();
    // If the recorder keeps the document, its shared pointer holds it alive and the session must
    // not be closed here; otherwise it is closed now.
    if (!recorder || !recorder->keep_while_reading(taken))
        taken->session->close();
}

// Writes the names anew, with " *" after one that has unsaved changes, and hides the bar if there
// is no document or the user turned tabs off. The tab commands need at least two documents.
void MainWindow::_update_tabs()
{
    for (int i = 0; i < tabs->count(); ++i) {
        Document* doc = tabs->document(i);
        if (!doc)
            continue;
        tabs->setTabText(i, doc->name() + (doc->is_dirty() ? QStringLiteral(" *") : QString()));
        tabs->setTabToolTip(i, doc->session->path());
    }
    tabs->setVisible(!documents.isEmpty() && settings->show_document_tabs);
    const bool several = documents.size() > 1;
    for (QAction* action : {act_move_to_new_window, act_next_tab, act_previous_tab}) {
        if (action)
            action->setEnabled(several);
    }
}

void MainWindow::_toggle_tabs(bool on)
{
    settings->show_document_tabs = on;
    for (MainWindow* window : open_windows()) {
        window->act_show_tabs->setChecked(on);
        window->_update_tabs();
    }
    // open_windows() lists visible windows only, so a window that is not shown yet has to update
    // itself here.
    if (!open_windows().contains(this)) {
        act_show_tabs->setChecked(on);
        _update_tabs();
    }
}

void MainWindow::_on_tab_changed(int index)
{
    if (Document* doc = tabs->document(index))
        _activate(doc);
}

void MainWindow::_on_tab_close(int index)
{
    Document* doc = tabs->document(index);
    if (!doc)
        return;
    // close_document() works on the shown document, so the tab is brought up first; the user then
    // also sees which document a question about saving concerns.
    if (doc != document)
        _activate(doc);
    close_document();
}

// Rebuilds `documents` in the tab bar's order after a drag. Positions are used for both, as in
// _insert_document and next_tab, so they must not drift apart.
void MainWindow::_on_tabs_moved(int, int)
{
    QList<std::shared_ptr<Document>> ordered;
    for (int i = 0; i < tabs->count(); ++i) {
        for (const auto& doc : documents) {
            if (doc.get() == tabs->document(i))
                ordered.append(doc);
        }
    }
    documents = ordered;
}

void MainWindow::next_tab(int step)
{
    if (documents.size() < 2)
        return;
    int at = 0;
    for (int i = 0; i < documents.size(); ++i) {
        if (documents[i].get() == document)
            at = i;
    }
    const int n = int(documents.size());
    // Wraps around at both ends. In C++ the remainder of a negative number is negative, hence the
    // added n: from tab 0 of 3 with step -1, -1 + 3 gives 2.
    _activate(documents[((at + step) % n + n) % n].get());
}

void MainWindow::_tab_menu(const QPoint& pos)
{
    Document* doc = tabs->document(tabs->tabAt(pos));
    if (!doc)
        return;
    QMenu* menu = tab_menu(doc);
    // popup() returns at once, so the menu cannot be deleted here and frees itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(tabs->mapToGlobal(pos));
}

QMenu* MainWindow::tab_menu(Document* doc)
{
    auto* menu = new QMenu(this);
    const bool several = documents.size() > 1;
    QAction* move = menu->addAction(fa::icon(QStringLiteral("arrow-up-right-from-square")),
                                    QStringLiteral("Move to New Window"));
    move->setEnabled(several);
    connect(move, &QAction::triggered, this, [this, doc] { move_document(*this, doc); });
    menu->addSeparator();
    // The index is looked up at the click and not when the menu is built, because the tab may have
    // moved or gone by then.
    menu->addAction(QStringLiteral("Close"), this, [this, doc] {
        const int index = tabs->index_of(doc);
        if (index >= 0)
            _on_tab_close(index);
    });
    QAction* others = menu->addAction(QStringLiteral("Close Other Tabs"), this, [this, doc] { close_other_documents(doc); });
    others->setEnabled(several);
    return menu;
}

// The others are listed before the first is closed, since closing changes `documents`. False means
// the user canceled at one of them; those closed before it stay closed.
bool MainWindow::close_other_documents(Document* keep)
{
    QList<Document*> others;
    for (const auto& doc : documents) {
        if (doc.get() != keep)
            others.append(doc.get());
    }
    for (Document* doc : others) {
        _activate(doc);
        if (!close_document())
            return false;
    }
    return true;
}

// Closes the shown document after asking about changes, and the window with it if it is left empty
// while other windows are open; the last window stays. False means that the question about saving
// was not settled and the document remains.
bool MainWindow::close_document()
{
    if (!document) {
        if (open_windows().size() > 1)
            close();
        return true;
    }
    if (!maybe_save())
        return false;
    _remove_document(document);
    if (documents.isEmpty() && open_windows().size() > 1)
        close();
    return true;
}

bool MainWindow::maybe_save_all()
{
    // The copy shares ownership, so the loop is not disturbed if the list changes while documents
    // are activated and saved.
    const QList<std::shared_ptr<Document>> held = documents;
    for (const auto& doc : held) {
        if (!doc->is_dirty())
            continue;
        _activate(doc.get());
        if (!maybe_save())
            return false;
    }
    return true;
}

// Closes the other windows first and then this window's documents one by one, stopping at the
// first refusal. What was closed up to that point stays closed.
bool MainWindow::close_all_documents()
{
    for (MainWindow* window : open_windows()) {
        if (window != this && !window->close())
            return false;
    }
    while (!documents.isEmpty()) {
        // close_document() treats a null `document` as an empty window and would remove nothing,
        // so one is shown first to let the loop get on.
        if (!document)
            _activate(documents.first().get());
        if (!close_document())
            return false;
    }
    return true;
}

bool MainWindow::quit_all()
{
    QStringList paths;
    // The paths are collected before the first window closes, because the list of open documents
    // shrinks with each one.
    for (const auto& entry : all_documents())
        paths.append(entry.second->session->path());
    _session_snapshot = paths;
    bool ok = true;
    for (MainWindow* window : open_windows()) {
        if (window != this && !window->close()) {
            ok = false;
            break;
        }
    }
    // This window goes last, and only if the others agreed to close.
    if (ok && !close())
        ok = false;
    _session_snapshot.reset();
    // A cancelled quit leaves a session going: the list holds what stayed open.
    if (!ok)
        note_open_documents();
    return ok;
}

// "cascade" shifts each window, "horizontal" stacks them in rows, and any other word puts them
// side by side. They all go to this window's screen, in the area free of task bars.
void MainWindow::arrange_windows(const QString& how)
{
    const QList<MainWindow*> windows = open_windows();
    if (windows.isEmpty())
        return;
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const int n = int(windows.size());
    for (int i = 0; i < n; ++i) {
        MainWindow* window = windows[i];
        // A maximized or minimized window is put back to normal first, so that the geometry set
        // below takes effect.
        window->showNormal();
        QRect place;
        if (how == QStringLiteral("cascade")) {
            // On an area of 1000 by 800 each window is 700 by 600, and each further one starts 30
            // pixels lower and further right.
            place = QRect(area.left() + 30 * i, area.top() + 30 * i, int(0.7 * area.width()),
                          int(0.75 * area.height()));
        } else if (how == QStringLiteral("horizontal")) {
            // Whole-number division: 800 pixels for 3 windows give 266 each, and the 2 left over
            // stay free at the bottom.
            const int h = area.height() / n;
            place = QRect(area.left(), area.top() + i * h, area.width(), h);
        } else {
            const int w = area.width() / n;
            place = QRect(area.left() + i * w, area.top(), w, area.height());
        }
        window->setGeometry(place);
        window->raise();
    }
}

}  // namespace vivuruzoriz
