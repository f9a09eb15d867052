/*
 * Turns a box or a click on a page into an added, changed or deleted link, and clears the links of
 * chosen pages. Installing binds two window actions: one starts a box pick that later hands page
 * and box to _link_at_box, the other opens its dialog directly. Both paths read the open session,
 * ask through a dialog and end in a LinksCommand, which takes the links to remove and the links to
 * add and is pushed as one step.
 */
#include "ui/editing/link_editing.h"

#include "core/editing/drawings.h"
#include "core/navigation/links.h"
#include "core/pages/page_ranges.h"
#include "ui/commands/document_commands.h"
#include "ui/editing/link_dialog.h"
#include "ui/markup/markup_controller.h"

#include <exception>

#include <QDialog>
#include <QMainWindow>

namespace vivuruzoriz {

void link_tool(LinkEditingRoles window, MarkupController& markup)
{
    if (!window.steps().session())
        return;
    // The roles are captured by value because the callback runs after this function has returned,
    // when its parameter is gone.
    markup.pick_box([w = window](int page, const QRectF& box) { _link_at_box(w, page, box); },
                            QStringLiteral("Drag a box where the link goes, or click a link to change it. "
                                           "Esc cancels."));
}

void _link_at_box(LinkEditingRoles window, int page, const QRectF& box)
{
    PdfSession* s = window.steps().session();
    // The pick ends later than link_tool's own check, so session and page are tested against the
    // document open now.
    if (!s || page < 0 || page >= s->page_count())
        return;
    std::optional<RawLink> existing;
    try {
        existing = link_at(*s, page, box.center());
    } catch (...) {
        window.messages().report_error(QStringLiteral("Link"), std::current_exception());
        return;
    }
    LinkDialog dialog(s->page_count(), existing, window.messages().frame());
    const int result = dialog.exec();
    // DELETE is 2, so it must be told apart before the test for Accepted (1) below, which would
    // treat it as a cancel.
    if (result == LinkDialog::DELETE) {
        if (existing)
            window.steps().push_command(new LinksCommand(window, {{page, *existing}}, {}, QStringLiteral("Delete Link")));
        return;
    }
    if (result != QDialog::Accepted)
        return;
    // Checked again here: link_dict turns an empty address into a page link, and nothing
    // but a web page, mail, phone or a page of this document may reach the file.
    const LinkTarget target = dialog.target();
    const bool web = !target.uri.isEmpty();
    if ((web && !link_address_problem(target.uri).isEmpty()) ||
        (!web && (target.target_page < 0 || target.target_page >= s->page_count()))) {
        window.messages().show_message(QStringLiteral("Link"), QStringLiteral("That link target cannot be used."));
        return;
    }
    const QRectF area = existing ? existing->from : box;
    QList<PageLink> removed;
    // Editing is a removal and an addition in one command, so a single undo brings the old link
    // back.
    if (existing)
        removed.append({page, *existing});
    const RawLink added = link_dict(area, target.uri, target.target_page);
    window.steps().push_command(new LinksCommand(window, removed, {{page, added}},
                                         existing ? QStringLiteral("Edit Link") : QStringLiteral("Add Link")));
}

void remove_links_dialog(LinkEditingRoles window)
{
    PdfSession* s = window.steps().session();
    if (!s)
        return;
    RemoveLinksDialog dialog(s->page_count(), window.pages().selected_pages(), window.messages().frame());
    if (dialog.exec() != QDialog::Accepted)
        return;
    QList<PageLink> found;
    try {
        // pages() throws PageRangeError when the typed text is invalid; its handler stands before
        // the catch-all so the user gets the plain message.
        found = links_on(*s, dialog.pages());
    } catch (const PageRangeError& error) {
        window.messages().show_message(QStringLiteral("Remove Links"), QString::fromUtf8(error.what()));
        return;
    } catch (...) {
        window.messages().report_error(QStringLiteral("Remove Links"), std::current_exception());
        return;
    }
    if (found.isEmpty()) {
        window.messages().show_message(QStringLiteral("Remove Links"), QStringLiteral("There are no links on those pages."));
        return;
    }
    const QString label = found.size() == 1 ? QStringLiteral("Remove 1 Link")
                                             : QStringLiteral("Remove %1 Links").arg(found.size());
    window.steps().push_command(new LinksCommand(window, found, {}, label));
}

void install_link_editing(LinkEditingRoles window, MarkupController& markup)
{
    // The binding keeps a pointer to the controller, which therefore has to outlive it.
    window.actions().bind_command("act_add_link", [w = window, m = &markup] { link_tool(w, *m); });
    window.actions().bind_command("act_remove_links", [w = window] { remove_links_dialog(w); });
}

}  // namespace vivuruzoriz
