// The services every feature reaches the document and the user through.
#include "core/storage/app_info.h"
#include "core/base/error_log.h"
#include "core/redaction/marks.h"
#include "core/storage/settings.h"
#include "ui/commands/applied_command.h"
#include "ui/editing/edit_controller.h"
#include "ui/forms/form_controller.h"
#include "ui/forms/form_start.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/tool_key.h"
#include "ui/pages/organize_grid.h"
#include "ui/pages/side_panel.h"
#include "ui/services/document.h"
#include "ui/shell/main_window.h"

#include "ui/services/window_events.h"
#include "ui/shell/start_pages.h"
#include "ui/protection/protect_dialog.h"
#include "ui/protection/redaction_commands.h"
#include "ui/commands/window_command.h"
#include "ui/services/window_dialogs.h"
#include "ui/signing/checked_signatures.h"
#include "ui/text/bookmarks_panel.h"
#include "ui/text/text_tools.h"
#include "ui/update/update_manager.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUndoCommand>
#include <QUndoStack>

#include <cmath>

namespace vivuruzoriz {
namespace {

// What the signatures allow a change to do and stay valid, as the check at opening found
// them. The first certification rules, as it does when a signature is checked.
struct Signers {
    bool intact = false;  // every signature checked and intact
    int certification = 0;  // its DocMDP level, 0 without one
    qsizetype count = 0;
    // The furthest a change may go without a question. It is compared with <=, so the order of the
    // ChangeLevel values matters.
    signing::ChangeLevel allowed = signing::ChangeLevel::None;
};

Signers signers_of(const Document* document)
{
    Signers out;
    const QList<signing::SignatureStatus>* statuses = document ? checked_signatures(*document) : nullptr;
    // Without check results the defaults stay: not intact and nothing allowed, so a change to a
    // signed document asks.
    if (!statuses)
        return out;
    out.intact = true;
    out.count = statuses->size();
    for (const signing::SignatureStatus& s : *statuses) {
        out.intact = out.intact && s.intact;
        for (const signing::CertifyLevel& level : signing::CERTIFY_LEVELS) {
            // The test on out.certification keeps the first match: with one signature certified at
            // level 2 and a later one at level 3, the result stays 2.
            if (!out.certification && s.certified == QLatin1String(level.key))
                out.certification = level.docmdp;
        }
    }
    if (!out.intact)
        return out;  // a broken signature vouches for nothing: every change asks
    // Without a certification, filling in fields keeps signatures valid (fields a signature
    // locks are read-only and take no value).
    out.allowed = out.certification ? signing::allowed_changes(out.certification) : signing::ChangeLevel::FormFilling;
    return out;
}

// The question for a certified document names what the certification allows and what
// this change breaks.
QString certified_question(const Signers& signers, signing::ChangeLevel change)
{
    // Level 1 is tested first because it permits no change at all, whatever kind this one is. At
    // the other levels comments get their own wording.
    QString what = QStringLiteral("This change");
    if (signers.certification == 1)
        what = QStringLiteral("Any change");
    else if (change == signing::ChangeLevel::Annotations)
        what = QStringLiteral("Adding, changing or removing comments");
    // All three texts go into one arg call, so a percent sign and digit inside one of them is not
    // taken for a placeholder.
    return QStringLiteral("This document is certified (%1). %2 will invalidate its certification%3.\n\nContinue?")
        .arg(signing::allowed_text(signers.certification), what,
             signers.count > 1 ? QStringLiteral(" and its other signatures") : QString());
}

}  // namespace

// An empty text clears the bar. ms is in milliseconds; with 0, Qt keeps the message until it is
// replaced or cleared.
void MainWindow::show_status(const QString& text, int ms)
{
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text, ms);
}

QString MainWindow::status_text() const { return statusBar()->currentMessage(); }


void MainWindow::set_signature_change_accepted(bool on)
{
    if (document)
        document->signature_change_accepted = on;
}

// Gives 0 without a session and also when the listing fails, so 0 does not prove that the document
// holds no marks.
qsizetype MainWindow::_unapplied_marks() const
{
    const PdfSession* s = session();
    if (!s)
        return 0;
    // The Redaction panel's listing, when it is of the document as it is now.
    if (const std::optional<qsizetype> listed = document ? listed_mark_count(*document) : std::nullopt)
        return *listed;
    try {
        return list_marks(*s).size();
    } catch (const PdfError&) {
        // Only a warning hangs on this; a page that cannot be read must not fail the caller.
        return 0;
    }
}

// Asks at most once between saves: a yes is kept on the document and lets later changes through
// until _run_save clears it. Unsigned documents pass at once. Without a document the answer is
// false.
bool MainWindow::confirm_signature_change(signing::ChangeLevel change)
{
    if (!document)
        return false;
    if (!document->session->has_digital_signatures() || document->signature_change_accepted)
        return true;
    const Signers signers = signers_of(document);
    // With intact signatures and no certification, allowed is FormFilling, so filling in a field
    // passes here silently. With a broken signature it is None and the same change asks.
    if (change <= signers.allowed)
        return true;
    // A certification level can be set although one of the signatures is broken, so intact is
    // tested as well before the certification is quoted.
    const QString text =
        signers.intact && signers.certification
            ? certified_question(signers, change)
            : QStringLiteral("This document is digitally signed. Adding, removing or moving pages will invalidate its "
                             "signatures.\n\nContinue?");
    const auto answer = window_dialogs().box(this, QMessageBox::Warning, QStringLiteral("Signed Document"), text,
                                             QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    // Cancel is stored as false, so the next change that needs consent asks again.
    document->signature_change_accepted = answer == QMessageBox::Yes;
    return document->signature_change_accepted;
}

// Takes ownership at once, so an early return deletes the command. The result is false for a null
// command, a refusal by the user or a first run that reports failure.
bool MainWindow::push_command(QUndoCommand* command)
{
    std::unique_ptr<QUndoCommand> owned(command);
    if (!owned)
        return false;
    // A command that is not a WindowCommand cannot state its change level and is treated as Other.
    const auto* kind = dynamic_cast<const WindowCommand*>(owned.get());
    if (!confirm_signature_change(kind ? kind->change_level() : signing::ChangeLevel::Other)) {
        // A change that already ran must not outlive the refusal.
        if (const auto* applied = dynamic_cast<const AppliedCommand*>(owned.get()); applied && applied->applied())
            owned->undo();
        return false;
    }
    bool failed = false;
    // The step gets the address of a local. That works because the stack runs the command's first
    // redo inside push, while failed still exists. A command of another type has no way to report
    // failure and counts as done.
    if (auto* step = dynamic_cast<WindowCommand*>(owned.get()))
        step->watch_first_run(&failed);
    // The stack may delete the step (failed or merged): it is not touched after the push.
    undo_stack()->push(owned.release());
    return !failed;
}

// Brings the window in line after pages were added, removed or moved. The page widgets take the
// mapping first, then the listings are rebuilt, and the signal goes out last so that its receivers
// find the window up to date.
void MainWindow::pages_changed(const QList<std::optional<int>>& mapping, int focus,
                               const std::optional<QList<int>>& select)
{
    PdfSession* s = session();
    const int count = s ? s->page_count() : 0;
    // After the last of 5 pages is deleted, a focus of 4 becomes 3. The inner max keeps the upper
    // bound at 0 when there are no pages, since std::clamp needs bounds in order.
    focus = std::clamp(focus, 0, std::max(count - 1, 0));
    view->apply_page_mapping(mapping, focus);
    // An empty selection is treated like a missing one: the focus page is selected.
    const QList<int> chosen = select && !select->isEmpty() ? *select : QList<int>{focus};
    thumbnails->apply_page_mapping(mapping, chosen);
    organizer->apply_page_mapping(mapping, chosen);
    _show_page_count(focus, count);
    if (document)
        document->note_change();
    _refresh_marks();
    forms->refresh();
    markup->refresh();
    text_tools->clear_selection();
    _refresh_navigation();
    emit events_->pagesChanged(mapping, focus);
}

// For changes that leave the number and order of pages alone: just the given pages are redrawn and
// no mapping is applied. Changes to the pages themselves go through pages_changed.
void MainWindow::content_changed(const QSet<int>& pages)
{
    if (document)
        document->note_change();
    for (int page : pages) {
        view->refresh_page(page);
        thumbnails->refresh_page(page);
        organizer->refresh_page(page);
    }
    text_tools->clear_selection();
    markup->refresh_pages(pages);
    redaction->refresh_marks_on(pages);
    // A content step may add or remove link annotations.
    text_tools->refresh_links(pages);
    // The hits of a visible search may belong to the old content, so it is run again. A hidden or
    // empty find bar is left alone.
    if (find_bar->isVisible() && !find_bar->field->text().isEmpty())
        find_bar->search();
    emit events_->contentChanged(pages);
}

void MainWindow::fields_designed(const QSet<int>& pages)
{
    if (document)
        document->note_change();
    const int count = session() ? session()->page_count() : 0;
    for (int page : pages) {
        // Numbers outside the document are skipped. Without a session count is 0, so no page is
        // redrawn, but the forms and the editor are still refreshed.
        if (page < 0 || page >= count)
            continue;
        view->refresh_page(page);
        thumbnails->refresh_page(page);
        organizer->refresh_page(page);
    }
    forms->refresh();
    edit->refresh();
    emit events_->fieldsDesigned(pages);
}

void MainWindow::document_replaced()
{
    if (document)
        document->note_change();
    // view_state() is evaluated before set_session runs, so the view gets back the state it had
    // before the replacement.
    view->set_session(session(), false, view->view_state());
    thumbnails->set_session(session());
    organizer->set_session(session());
    _refresh_marks();
    forms->refresh();
    markup->refresh();
    _refresh_navigation();
    _update_title();
    emit events_->documentShown();
}

void MainWindow::_refresh_navigation()
{
    text_tools->refresh_links();
    bookmarks_panel->refresh();
}

void MainWindow::show_message(const QString& title, const QString& text)
{
    window_dialogs().box(this, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Anything but Yes counts as a refusal, and Cancel is the default button, so a hasty Enter does
// not agree.
bool MainWindow::ask(const QString& title, const QString& text)
{
    return window_dialogs().box(this, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::Cancel,
                                QMessageBox::Cancel) == QMessageBox::Yes;
}

// Yes gives true, No gives false and Cancel gives an empty optional. Callers must test for empty
// first. No is the default button, so questions should be worded with No as the milder choice.
std::optional<bool> MainWindow::ask_three(const QString& title, const QString& text)
{
    const auto answer = window_dialogs().box(this, QMessageBox::Question, title, text,
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        return true;
    if (answer == QMessageBox::No)
        return false;
    return std::nullopt;
}

// The result has three forms: monostate means write the output without protection, AnyProtection
// means use this one, and a bool, which is always false here, means the user cancelled and nothing
// should be written.
std::variant<std::monostate, AnyProtection, bool> MainWindow::ask_output_protection(const QString& what)
{
    PdfSession* s = session();
    if (!s)
        return std::monostate{};
    const auto [protection, complete] = s->known_protection();
    if (!protection)
        return std::monostate{};
    const QString name = QFileInfo(s->path()).fileName();
    QString question;
    if (const auto* cert = std::get_if<CertificateProtection>(&*protection)) {
        question = QStringLiteral("%1 is encrypted for certain people (%2).\n\nEncrypt the %3 for them too?")
                       .arg(name, cert->names().join(QStringLiteral(", ")), what);
    } else {
        question = QStringLiteral("%1 is password protected.\n\nProtect the %2 too?").arg(name, what);
        if (!complete)
            question += QStringLiteral(
                "\n\nYou'll be asked for the passwords to use (the permissions password isn't known from the "
                "original).");
    }
    const std::optional<bool> answer = ask_three(QStringLiteral("Protection"), question);
    if (!answer)
        return false;
    if (!*answer)
        return std::monostate{};
    if (complete)
        return *protection;
    // The permissions password isn't known: the user finishes the protection.
    ProtectDialog dialog(this);
    // Only a password protection may get here: std::get throws std::bad_variant_access if the
    // incomplete protection is a certificate one.
    dialog.prefill(std::get<Protection>(*protection));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return AnyProtection(dialog.protection());
}

// A refusal is shown in its own words and not logged; other errors are logged and then reported.
// The exception comes as a pointer, so a catch (...) block can pass std::current_exception()
// without knowing its type.
void MainWindow::report_error(const QString& what, std::exception_ptr error)
{
    // Not a fault: the user's own text asks for what no installed font has.
    if (const auto refused = refusal_message(error)) {
        statusBar()->showMessage(*refused, 10000);
        show_message(what, *refused);
        return;
    }
    // Logged first, so the message can name the log.
    const QString log = log_exception(profile.root, what, error);
    statusBar()->showMessage(error_status_message(what, error), 10000);
    window_dialogs().box(this, QMessageBox::Warning, what, error_report_message(what, error, log, failed_command_changes()),
                         QMessageBox::Ok, QMessageBox::Ok);
}

// The organizer's selection counts only while it is in the centre; otherwise the thumbnails
// decide, even if pages are still selected in the organizer.
QList<int> MainWindow::selected_pages() const
{
    if (central->currentWidget() == organizer)
        return organizer->selected_pages();
    return thumbnails->selected_pages();
}

// Falls back from the selection to the current page. The list is empty only when there is no
// selection and no current page, so callers have to handle that.
QList<int> MainWindow::target_pages() const
{
    const QList<int> chosen = selected_pages();
    if (!chosen.isEmpty())
        return chosen;
    if (document && view->current_page() >= 0)
        return {view->current_page()};
    return {};
}

QWidget* MainWindow::center_for(const std::optional<ToolKey>& tool)
{
    if (tool == ToolKey::ORGANIZE && document)
        return organizer;
    // The start pages are made on the first request that needs them. Organizing an open document
    // has returned before this and does not build them.
    if (tool && start_pages.isEmpty())
        make_start_pages(*this);
    if (tool && start_pages.contains(*tool)) {
        // Prepare Form gives up its start page for the view once the document has fields or a form
        // was started. Other tools with a start page show it even over an open document.
        if (*tool != ToolKey::PREPARE_FORM || !document || (forms->fields().isEmpty() && !form_started(*document)))
            return start_pages.value(*tool);
    }
    return view;
}

void MainWindow::show_center(const std::optional<ToolKey>& tool)
{
    QWidget* widget = center_for(tool);
    // A start page follows the shown document even while it stays in the centre.
    if (auto* page = qobject_cast<StartPage*>(widget))
        page->refresh();
    // Leaving here keeps the selection and the focus as they are when the centre does not change.
    if (central->currentWidget() == widget)
        return;
    if (act_reflow->isChecked())
        act_reflow->setChecked(false);
    if (widget == organizer) {
        // The organizer takes over the thumbnails' selection, or else the current page; max turns
        // a negative page number into page 0.
        QList<int> chosen = thumbnails->selected_pages();
        if (chosen.isEmpty())
            chosen = {std::max(view->current_page(), 0)};
        organizer->select_pages(chosen);
    }
    if (widget == view)
        view->refresh();
    central->setCurrentWidget(widget);
    widget->setFocus();
}

void MainWindow::show_organizer(bool on)
{
    show_center(on ? std::optional<ToolKey>(ToolKey::ORGANIZE) : std::nullopt);
}

// The undo stack's clean mark is the measure of unsaved changes, so a change made outside the
// stack does not show here.
bool MainWindow::is_dirty() const { return document && !document->undo_stack->isClean(); }

void MainWindow::_update_title()
{
    if (tabs)
        _update_tabs();
    if (!document) {
        setWindowTitle(APP_NAME);
        setWindowFilePath(QString());
        setWindowModified(false);
        return;
    }
    // Qt replaces [*] with its modified marker while setWindowModified is true, so the title needs
    // no second wording for unsaved changes.
    setWindowTitle(document->name() + QStringLiteral("[*] — ") + APP_NAME);
    setWindowFilePath(document->session->path());
    setWindowModified(is_dirty());
}

void MainWindow::_update_document_actions()
{
    const bool on = document != nullptr;
    for (QAction* action : _doc_actions)
        action->setEnabled(on);
    for (QWidget* widget : _doc_widgets)
        widget->setEnabled(on);
    if (act_back && act_forward)
        _update_history_actions();
}

void MainWindow::_on_current_page_changed(int index)
{
    {
        // Without the blocker, setting the box would send its change signal as if the user had
        // typed a page. Index 0 is shown as page 1.
        const QSignalBlocker block(page_spin);
        page_spin->setValue(index + 1);
    }
    thumbnails->set_current_page(index);
    // The view's count, not the document's: the page changes on a resize too, also while
    // the document is lent for a copy.
    side_panel->update_page(index, session() ? view->page_count() : 0);
}

void MainWindow::_on_zoom_changed(double zoom)
{
    QString text;
    if (view->zoom_mode() == ZoomMode::FIT_WIDTH)
        text = FIT_WIDTH_TEXT;
    else if (view->zoom_mode() == ZoomMode::FIT_PAGE)
        text = FIT_PAGE_TEXT;
    else
        text = QString::number(qint64(std::nearbyint(zoom * 100.0))) + QLatin1Char('%');
    zoom_combo->setEditText(text);
}

void MainWindow::_on_zoom_text(const QString& text)
{
    if (text == FIT_WIDTH_TEXT) {
        view->fit_width();
        return;
    }
    if (text == FIT_PAGE_TEXT) {
        view->fit_page();
        return;
    }
    // Spaces are trimmed before and after the percent signs go: " 150 % " becomes "150 %", then
    // "150 ", then 150, and the zoom is set to 1.5.
    QString number = text.trimmed();
    while (number.endsWith(QLatin1Char('%')))
        number.chop(1);
    bool ok = false;
    const double value = number.trimmed().toDouble(&ok);
    if (ok && std::isfinite(value)) {
        view->set_zoom(value / 100.0);
        // set_zoom stays silent when the zoom does not change; show the clamped value anyway.
        _on_zoom_changed(view->zoom());
        return;
    }
    // Text that is no number is replaced by the current zoom.
    _on_zoom_changed(view->zoom());
}

void MainWindow::save_settings_now()
{
    // While a SettingsWriteHold lives, the request is only noted; the last hold to end carries it
    // out.
    if (_settings_holds > 0) {
        _settings_write_waiting = true;
        return;
    }
    try {
        storage::save_settings(*settings, _config_dir);
    } catch (const std::exception& e) {
        statusBar()->showMessage(QStringLiteral("Preferences couldn't be saved: %1").arg(QString::fromStdString(e.what())),
                                 8000);
    }
}

void MainWindow::remember_recent_file(const QString& path)
{
    // Written at once: a window that ends without closing keeps its list.
    const QStringList before = settings->recent_files;
    settings->add_recent_file(path);
    // Opening a file that leaves the list as it was costs no write.
    if (settings->recent_files != before)
        save_settings_now();
}

QList<MainWindow*> MainWindow::profile_windows_() const
{
    // The loop uses each entry without a null test, so it relies on the registry having been
    // pruned first.
    prune_registry_();
    QList<MainWindow*> out;
    for (const auto& window : std::as_const(_windows)) {
        if (!window->_closing && window->_config_dir == _config_dir)
            out.append(window.data());
    }
    return out;
}

QStringList MainWindow::open_document_paths_() const
{
    QStringList paths;
    for (MainWindow* window : profile_windows_()) {
        for (const auto& doc : window->documents)
            paths.append(doc->session->path());
    }
    return paths;
}

void MainWindow::note_open_documents()
{
    // A closing window writes the list itself (closeEvent): the last one keeps its documents.
    if (_closing)
        return;
    const QStringList paths = open_document_paths_();
    // The order of the paths counts too: the same documents in another order are written again.
    if (paths == settings->last_session)
        return;
    // Each window of the profile gets the new list, so whichever writes its settings next does not
    // bring back an old one.
    for (MainWindow* window : profile_windows_())
        window->settings->last_session = paths;
    settings->last_session = paths;
    save_settings_now();
}

// The counter is shared by all windows, so holds can nest and a hold on one window delays the
// writes of the others too.
SettingsWriteHold::SettingsWriteHold(MainWindow& window) : window_(&window) { ++MainWindow::_settings_holds; }

SettingsWriteHold::~SettingsWriteHold()
{
    // With two nested holds the inner one takes the count from 2 to 1 and leaves; the outer one
    // reaches 0 and writes, provided a write was asked for meanwhile.
    if (--MainWindow::_settings_holds > 0 || !MainWindow::_settings_write_waiting)
        return;
    MainWindow::_settings_write_waiting = false;
    MainWindow* writer = window_.data();
    // The window may be gone before its hold ends. Another open window then writes its own
    // settings; with none left, the write is dropped.
    if (!writer) {
        const QList<MainWindow*> windows = MainWindow::open_windows();
        writer = windows.isEmpty() ? nullptr : windows.first();
    }
    if (writer)
        writer->save_settings_now();
}

void MainWindow::check_for_updates() { update::manager(this).check_now(this); }

}  // namespace vivuruzoriz
