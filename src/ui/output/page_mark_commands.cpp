/*
 * Turns the user's choices about headers, Bates numbers, watermarks and backgrounds into
 * PageContentCommand objects on the undo stack. To add marks, a command checks for a session, runs
 * a dialog, reads its pages() and spec(), refuses a spec that can't be drawn, and only then
 * pushes. Updating starts from the spec saved in the document and puts removal and adding into one
 * command; removing needs no dialog. The page work is passed as callables that receive the session
 * and hold copies of pages and spec, so they don't depend on the dialog.
 * install_page_mark_commands() creates the object and ties the window's actions to it.
 */
#include "ui/output/page_mark_commands.h"

#include "core/output/page_marks.h"
#include "core/storage/app_info.h"
#include "ui/commands/content_commands.h"
#include "ui/output/output_commands.h"
#include "ui/output/page_mark_dialogs.h"

#include <QMainWindow>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QUndoStack>

#include <algorithm>

namespace vivuruzoriz {

namespace {

const QString NO_TEXT = QStringLiteral("Enter some text for at least one position.");

// Sorting has to come first, because std::unique drops only equal neighbours: 5, 2, 5 becomes 2,
// 5, 5 and then 2, 5.
QList<int> ascending(QList<int> pages)
{
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

// Any preset other than the two tested, "header" included, gets the header and footer text.
QString header_undo_text(const QString& preset)
{
    if (preset == QLatin1String("page_numbers"))
        return QStringLiteral("Add Page Numbers");
    if (preset == QLatin1String("bates"))
        return QStringLiteral("Add Bates Numbers");
    return QStringLiteral("Add Header & Footer");
}

// Builds a watermark or background source once, so that its error shows before any change.
bool source_builds(PageMarkCommandsRoles window, const QString& title, const std::function<void()>& build)
{
    // Only a PdfError becomes a message and a false result; another kind of exception passes
    // through to the caller. A caller must stop on false, before it pushes a command.
    try {
        build();
        return true;
    } catch (const PdfError& e) {
        window.messages().show_message(title, e.message());
        return false;
    }
}

}  // namespace

// The window's frame is the QObject parent, so Qt deletes this object together with the frame.
PageMarkCommands::PageMarkCommands(PageMarkCommandsRoles window) : QObject(window.messages().frame()), window_(window)
{
    run_dialog = [](QDialog& dialog) { return dialog.exec(); };
}

void PageMarkCommands::header_footer_dialog(const QString& preset)
{
    // Without a session there is no document to mark, and the command ends without a message.
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    HeaderFooterDialog dialog(s->page_count(), chosen_pages(window_), preset, window_.messages().frame());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    // The order typed by the user is kept here and goes to add_header_footer(), while the command
    // itself gets an ascending copy. Typing 3, 1 gives the callable 3, 1 and the command 1, 3.
    const QList<int> pages = dialog.pages();
    const page_marks::HeaderFooterSpec spec = dialog.spec();
    // spec() leaves out positions that hold only spaces, so an empty list means no position has
    // visible text. Returning here keeps an empty step off the undo stack.
    if (spec.texts.isEmpty()) {
        window_.messages().show_message(dialog.windowTitle(), NO_TEXT);
        return;
    }
    // The callable captures by value because the dialog and these locals are gone once this method
    // returns, while the command stays on the undo stack.
    window_.steps().push_command(new PageContentCommand(
        window_, ascending(pages), [pages, spec](PdfSession& session) { page_marks::add_header_footer(session, pages, spec); },
        header_undo_text(preset)));
}

void PageMarkCommands::watermark_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    WatermarkDialog dialog(s->page_count(), chosen_pages(window_), window_.messages().frame());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    const QList<int> pages = dialog.pages();
    const page_marks::WatermarkSpec spec = dialog.spec();
    // The check runs on the spec before the push, so a source that can't be built leaves both the
    // document and the undo stack as they were. The reference capture is fine because the check
    // finishes within this call.
    if (!source_builds(window_, QStringLiteral("Watermark"), [&spec] { page_marks::check_watermark_source(spec); }))
        return;
    window_.steps().push_command(new PageContentCommand(
        window_, ascending(pages), [pages, spec](PdfSession& session) { page_marks::add_watermark(session, pages, spec); },
        QStringLiteral("Add Watermark")));
}

void PageMarkCommands::background_dialog()
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    BackgroundDialog dialog(s->page_count(), chosen_pages(window_), window_.messages().frame());
    if (run_dialog(dialog) != QDialog::Accepted)
        return;
    const QList<int> pages = dialog.pages();
    const page_marks::BackgroundSpec spec = dialog.spec();
    if (!source_builds(window_, QStringLiteral("Background"), [&spec] { page_marks::check_background_source(spec); }))
        return;
    // Same split as for the other marks: ascending pages for the command, typed order for the
    // drawing callable.
    window_.steps().push_command(new PageContentCommand(
        window_, ascending(pages),
        [pages, spec](PdfSession& session) { page_marks::add_background(session, pages, spec); },
        QStringLiteral("Add Background")));
}

void PageMarkCommands::remove_page_marks(const QString& kind)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    // The pages come from the document, not from the user, so removal covers the pages that
    // pages_with() reports for this kind.
    const QList<int> pages = page_marks::pages_with(*s, kind);
    if (pages.isEmpty()) {
        _no_marks_found(kind);
        return;
    }
    // The index is read before the push so that the status below appears only if the push moved
    // the stack forward, and a step that didn't stay on the stack isn't reported as done.
    const int before = window_.steps().undo_stack()->index();
    window_.steps().push_command(new PageContentCommand(
        window_, pages, [kind, pages](PdfSession& session) { page_marks::remove_marks(session, kind, pages); },
        QStringLiteral("Remove ") + MARK_TITLES.value(kind)));
    if (window_.steps().undo_stack()->index() > before)
        window_.messages().show_status(
            QStringLiteral("Removed the %1 from %2 page(s).").arg(MARK_NAMES.value(kind)).arg(pages.size()), 6000);
}

void PageMarkCommands::update_page_marks(const QString& kind)
{
    PdfSession* s = window_.steps().session();
    if (!s)
        return;
    // The saved value pairs a variant of the three spec types with the pages it was applied to. At
    // most one of the three pointers below is non-null, and they point into saved, which must
    // outlive the dialogs.
    const auto saved = page_marks::saved_spec(*s, kind);
    const QString title = MARK_TITLES.value(kind);
    const auto* header = saved ? std::get_if<page_marks::HeaderFooterSpec>(&saved->first) : nullptr;
    const auto* watermark = saved ? std::get_if<page_marks::WatermarkSpec>(&saved->first) : nullptr;
    const auto* background = saved ? std::get_if<page_marks::BackgroundSpec>(&saved->first) : nullptr;
    // The type held must also fit the kind asked for. "bates" matches none of the three cases, so
    // an update of that kind ends in the message below.
    const bool usable = (kind == QLatin1String("header") && header) || (kind == QLatin1String("watermark") && watermark) ||
                        (kind == QLatin1String("background") && background);
    if (!usable) {
        _no_marks_found(kind);
        return;
    }
    const QList<int> old_pages = saved->second;
    const int count = s->page_count();
    // The dialogs build themselves with an "Add" title and button; this rewords them for an
    // update. It captures title by reference and is called only inside this method.
    const auto prepare = [&title](QDialog& dialog, QDialogButtonBox* buttons) {
        dialog.setWindowTitle(QStringLiteral("Update ") + title);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Update"));
    };
    // Each branch copies its result into these two, because its dialog is destroyed at the end of
    // the branch. A cancelled or refused dialog returns before anything is pushed.
    QList<int> new_pages;
    std::function<void(PdfSession&, const QList<int>&)> add;
    if (header) {
        HeaderFooterDialog dialog(count, old_pages, QStringLiteral("header"), window_.messages().frame());
        prepare(dialog, dialog.buttons);
        // Loading comes after construction, since it overwrites the defaults the constructor put
        // in the fields.
        dialog.load(*header);
        if (run_dialog(dialog) != QDialog::Accepted)
            return;
        const page_marks::HeaderFooterSpec spec = dialog.spec();
        if (spec.texts.isEmpty()) {
            window_.messages().show_message(dialog.windowTitle(), NO_TEXT);
            return;
        }
        new_pages = dialog.pages();
        add = [spec](PdfSession& session, const QList<int>& pages) { page_marks::add_header_footer(session, pages, spec); };
    } else if (watermark) {
        WatermarkDialog dialog(count, old_pages, window_.messages().frame());
        prepare(dialog, dialog.buttons);
        dialog.load(*watermark);
        if (run_dialog(dialog) != QDialog::Accepted)
            return;
        const page_marks::WatermarkSpec spec = dialog.spec();
        if (!source_builds(window_, QStringLiteral("Watermark"), [&spec] { page_marks::check_watermark_source(spec); }))
            return;
        new_pages = dialog.pages();
        add = [spec](PdfSession& session, const QList<int>& pages) { page_marks::add_watermark(session, pages, spec); };
    } else {
        BackgroundDialog dialog(count, old_pages, window_.messages().frame());
        prepare(dialog, dialog.buttons);
        dialog.load(*background);
        if (run_dialog(dialog) != QDialog::Accepted)
            return;
        const page_marks::BackgroundSpec spec = dialog.spec();
        if (!source_builds(window_, QStringLiteral("Background"),
                           [&spec] { page_marks::check_background_source(spec); }))
            return;
        new_pages = dialog.pages();
        add = [spec](PdfSession& session, const QList<int>& pages) { page_marks::add_background(session, pages, spec); };
    }
    // Pages that only lose the mark count as touched too. With old pages 1, 2, 3 and new pages 5,
    // 3 the command covers 1, 2, 3, 5.
    const QList<int> touched = ascending(old_pages + new_pages);
    window_.steps().push_command(new PageContentCommand(
        window_, touched,
        [kind, old_pages, new_pages, add](PdfSession& session) {
            // Removal must come first: it is given only a kind and pages, not which marks are old,
            // so on a page in both lists it could take the new mark as well.
            page_marks::remove_marks(session, kind, old_pages);
            add(session, new_pages);
        },
        QStringLiteral("Update ") + title));
}

// Shared by removal and update; the kind picks the verb in the title, and %2 is filled twice with
// the application's name.
void PageMarkCommands::_no_marks_found(const QString& kind)
{
    const QString verb = kind == QLatin1String("bates") ? QStringLiteral("remove") : QStringLiteral("change");
    window_.messages().show_message(QStringLiteral("Nothing to ") + verb,
                         QStringLiteral("No %1 added by %2 was found in this document.\n\nOnes added by other software "
                                        "(or by an earlier %2) are part of the page content and can't be told apart "
                                        "from it.")
                             .arg(MARK_NAMES.value(kind), APP_NAME));
}

PageMarkCommands& install_page_mark_commands(PageMarkCommandsRoles window)
{
    PageMarkCommandsRoles w = window;
    auto* commands = new PageMarkCommands(window);
    // Skips a null action, so a window lacking one of these actions can still install the rest.
    const auto bind = [w](QAction* action, std::function<void()> slot) {
        if (!action)
            return;
        // Drops every existing connection of this action's triggered signal, so binding again
        // replaces the handler instead of running it twice. Handlers connected elsewhere before
        // this call are lost too.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        // With the frame as context object the connection ends when the frame is destroyed, and
        // the commands object it uses is the frame's child.
        QObject::connect(action, &QAction::triggered, w.messages().frame(), [slot = std::move(slot)] { slot(); });
    };
    bind(w.actions().action("act_header_footer"), [commands] { commands->header_footer_dialog(QStringLiteral("header")); });
    bind(w.actions().action("act_page_numbers"), [commands] { commands->header_footer_dialog(QStringLiteral("page_numbers")); });
    bind(w.actions().action("act_bates"), [commands] { commands->header_footer_dialog(QStringLiteral("bates")); });
    bind(w.actions().action("act_watermark"), [commands] { commands->watermark_dialog(); });
    bind(w.actions().action("act_background"), [commands] { commands->background_dialog(); });
    // kind is captured by copy, because the list it refers to is gone after the loop.
    for (const QString& kind : {QStringLiteral("header"), QStringLiteral("watermark"), QStringLiteral("background")})
        bind(kind == QLatin1String("header")      ? w.actions().action("act_header_update")
             : kind == QLatin1String("watermark") ? w.actions().action("act_watermark_update")
                                                  : w.actions().action("act_background_update"),
             [commands, kind] { commands->update_page_marks(kind); });
    bind(w.actions().action("act_header_remove"), [commands] { commands->remove_page_marks(QStringLiteral("header")); });
    bind(w.actions().action("act_bates_remove"), [commands] { commands->remove_page_marks(QStringLiteral("bates")); });
    bind(w.actions().action("act_watermark_remove"), [commands] { commands->remove_page_marks(QStringLiteral("watermark")); });
    bind(w.actions().action("act_background_remove"), [commands] { commands->remove_page_marks(QStringLiteral("background")); });
    // The frame owns the object, so the caller must not delete it.
    return *commands;
}

}  // namespace vivuruzoriz
