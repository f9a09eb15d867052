// Making, changing and removing links from the link dialogs, in a real window, read back
// through the core.
#include "core/editing/drawings.h"
#include "core/navigation/links.h"
#include "main_window_fixture.h"
#include "ui/commands/document_commands.h"
#include "ui/editing/edit_ui.h"
#include "ui/editing/link_dialog.h"
#include "ui/editing/link_editing.h"
#include "ui/shell/tool_panes.h"
#include "ui/pages/page_range_edit.h"
#include "ui/services/document.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolButton>
#include <QUndoStack>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// The tests compare the dialog's error line with this text as a whole, so a change of wording in
// the dialog has to be made here too.
const QString REFUSED_SCHEME = QStringLiteral(
    "A link can open only a web page (http or https), an e-mail address (mailto) or a phone number (tel).");

// Checks the four numbers one by one with EXPECT, so a failure names each side that is off. Boxes
// made with the mouse pass through whole view pixels and are compared with 2 points of play; an
// area that an edit must leave alone is compared with 0.01.
void expect_near(const QRectF& got, const QRectF& want, double tolerance = 1.0)
{
    EXPECT_NEAR(got.left(), want.left(), tolerance) << "left";
    EXPECT_NEAR(got.top(), want.top(), tolerance) << "top";
    EXPECT_NEAR(got.width(), want.width(), tolerance) << "width";
    EXPECT_NEAR(got.height(), want.height(), tolerance) << "height";
}

class LinkEditingTest : public MainWindowTest {
protected:
    // Null until the test calls open() or assigns make_window() itself; the helpers below use it
    // unchecked.
    MainWindow* w = nullptr;

    // Four letter-size pages (612 x 792), shown as a whole so page points map to the view.
    void open(const QList<PageLink>& links = {})
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 4)));
        if (!links.isEmpty()) {
            // These links go straight into the session, so the window has to be told:
            // refresh_links() makes text_tools read them. Clearing the stack lets a test count its
            // own steps from 0.
            insert_links(*w->session(), links);
            w->document->undo_stack->clear();
            w->text_tools->refresh_links();
        }
        w->view->fit_page();
        flush();
    }
    // Reads the page's links from the session rather than from the overlays, so it shows what the
    // document holds. Page numbers here are indices from 0; the dialogs show them from 1.
    QList<RawLink> on(int page) const
    {
        QList<RawLink> out;
        for (const auto& item : links_on(*w->session(), {page}))
            out.append(item.second);
        return out;
    }
    QUndoStack* stack() const { return w->document->undo_stack; }
    // Goes from page points to the scene and from there to the view. The result is a whole-pixel
    // QPoint, so a fraction of a point can be lost on the way.
    QPoint at(int page, QPointF shown) const
    {
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(shown));
    }
    void drag(int page, QPointF from, QPointF to)
    {
        // A scroll area takes its mouse events on the viewport, so the events are sent there and
        // not to the view itself.
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(page, from));
        // Equal points send no move at all, which makes a plain click. A real drag sends one move
        // halfway and one at the end, so the view sees the button travel before the release.
        if (from != to) {
            QTest::mouseMove(port, at(page, (from + to) / 2));
            QTest::mouseMove(port, at(page, to));
        }
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(page, to));
        flush();
    }
    // The Link menu of the Edit tool bar, as the user opens it.
    QMenu* link_menu()
    {
        // The Edit tool is switched on first, through its own strip action; only then is the
        // button looked up, by object name. Without such a button the result is null.
        w->tool_panes->strip_actions.value(ToolKey::EDIT)->trigger();
        flush();
        for (QToolButton* button : w->edit_ui->edit_toolbar->findChildren<QToolButton*>())
            if (button->objectName() == QLatin1String("link_button"))
                return button->menu();
        return nullptr;
    }
};

TEST_F(LinkEditingTest, TheEditToolBarsLinkMenuHoldsBothCommandsEnabledOnlyWithADocument)
{
    // Built without open(), because the first two checks need a window that has no document yet.
    w = make_window();
    EXPECT_FALSE(w->act_add_link->isEnabled());
    EXPECT_FALSE(w->act_remove_links->isEnabled());
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"))));
    QMenu* menu = link_menu();
    ASSERT_NE(menu, nullptr);
    // List equality checks the order too: the next test takes the add command from this menu by
    // position 0.
    EXPECT_EQ(menu->actions(), (QList<QAction*>{w->act_add_link, w->act_remove_links}));
    EXPECT_TRUE(w->act_add_link->isEnabled());
    EXPECT_TRUE(w->act_remove_links->isEnabled());
    EXPECT_EQ(w->act_add_link->toolTip(),
              QStringLiteral("Drag a box where the link goes, or click an existing link to change it"));
}

TEST_F(LinkEditingTest, AClickOnAnEmptyPartMakesAPageLinkAroundItAndARefusedAddressWritesNothing)
{
    open();
    link_menu()->actions().at(0)->trigger();
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Drag a box where the link goes, or click a link to change it. Esc cancels."));
    // Set inside the callback and checked after the drag. Without it, a dialog that never opened
    // would skip all the checks in the callback unnoticed.
    bool shown = false;
    when_modal<LinkDialog>([&](LinkDialog* d) {
        shown = true;
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Create Link"));
        EXPECT_GE(d->minimumWidth(), 420);
        // A new link has nothing to delete, so the dialog leaves this button null; it exists only
        // when a link is being edited.
        EXPECT_EQ(d->delete_button, nullptr);
        EXPECT_TRUE(d->web_button->isChecked());
        EXPECT_TRUE(d->error_line->text().isEmpty());
        EXPECT_EQ(d->page_box->maximum(), 4);
        // A script address is refused in the error line and the dialog stays.
        QTest::keyClicks(d->address, QStringLiteral("javascript:alert(1)"));
        d->ok->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->error_line->text(), REFUSED_SCHEME);
        // Changing the page number chooses the page.
        d->page_box->setValue(3);
        // The same dialog goes on after the refusal. The refused script text is still in the
        // address field, but with the page chosen it no longer counts and OK goes through.
        EXPECT_TRUE(d->page_button->isChecked());
        d->ok->click();
    });
    drag(0, {300, 300}, {300, 300});
    ASSERT_TRUE(shown);

    const QList<RawLink> made = on(0);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made[0].kind, RawLink::Kind::GOTO);
    // The box showed 3, the link stores index 2.
    EXPECT_EQ(made[0].page, 2);
    // The fallback (-1, -1) makes a link without a destination point fail here instead of passing
    // as the page's corner.
    EXPECT_EQ(made[0].to.value_or(QPointF(-1, -1)), QPointF(0, 0));
    // A click has no size, so the link gets a box of 180 x 50 centred on it: 300 - 90 = 210 and
    // 300 - 25 = 275.
    expect_near(made[0].from, QRectF(210, 275, 180, 50), 2.0);
    // Just one step: the refused OK before it pushed nothing.
    EXPECT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->undoText(), QStringLiteral("Add Link"));
    // Clickable at once: the overlays know the new link.
    ASSERT_EQ(w->text_tools->links().size(), 1);
    EXPECT_EQ(w->text_tools->links().first().description(), QStringLiteral("Go to page 3"));

    stack()->undo();
    EXPECT_TRUE(on(0).isEmpty());
    EXPECT_TRUE(w->text_tools->links().isEmpty());

    // Cancel in the dialog, or Esc before the box, leaves everything as it was.
    when_modal<LinkDialog>([](LinkDialog* d) { d->reject(); });
    w->act_add_link->trigger();
    drag(0, {100, 400}, {300, 500});
    // No dialog callback is armed for this round. Esc has already ended the command, so the drag
    // that follows must not open a dialog.
    w->act_add_link->trigger();
    QTest::keyClick(w->view, Qt::Key_Escape);
    drag(0, {100, 400}, {300, 500});
    EXPECT_TRUE(on(0).isEmpty());
    // The index is checked and not the count: the undone step stays on the stack for redo, so the
    // count is still 1. A newly pushed step would have moved the index to 1.
    EXPECT_EQ(stack()->index(), 0);
}

// A long document's links are read as the reader comes near their pages, and a link step
// reads again only the pages it changed: what was read elsewhere keeps its number.
TEST_F(LinkEditingTest, LinksAreReadNearTheViewAndALinkStepReadsOnlyItsOwnPages)
{
    w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("long.pdf"), 60)));
    // Its links are read once its first page is seen.
    QTRY_VERIFY_WITH_TIMEOUT(!w->document->pages_unread, 10000);
    insert_links(*w->session(), {{0, link_dict(QRectF(100, 100, 200, 50), QStringLiteral("https://example.org/0"))},
                                 {55, link_dict(QRectF(100, 100, 200, 50), QStringLiteral("https://example.org/55"))}});
    w->document->undo_stack->clear();
    w->text_tools->refresh_links();
    w->view->fit_page();
    flush();
    // Sorted, so that the checks depend on which links are known and not on the order in which
    // their pages were read.
    const auto uris = [this] {
        QStringList out;
        for (const Link& link : w->text_tools->links())
            out.append(link.uri);
        out.sort();
        return out;
    };
    // The link on page 55 is already in the document but not in this list, since the view has not
    // come near that page.
    EXPECT_EQ(uris(), QStringList{QStringLiteral("https://example.org/0")});

    // Page 55 comes up: its link area is there and its number follows the link.
    w->view->go_to_page(55);
    flush();
    // Will hold the position of page 55's link in text_tools->links(); -1 means no overlay was
    // found for it.
    int far = -1;
    // An overlay is a child of its page's item, so the parent tells which page it lies on.
    for (const overlays::LinkOverlay* item : w->view->link_items())
        if (item->parentItem() == w->view->page_item(55))
            far = item->link_id;
    ASSERT_GE(far, 0);
    // value() gives a default Link for a number out of range, so a wrong number fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(w->text_tools->links().value(far).uri, QStringLiteral("https://example.org/55"));

    // A link made on page 0 with the Link tool, then undone.
    w->view->go_to_page(0);
    flush();
    when_modal<LinkDialog>([](LinkDialog* d) {
        QTest::keyClicks(d->address, QStringLiteral("example.com/new"));
        d->ok->click();
    });
    w->act_add_link->trigger();
    drag(0, {300, 400}, {400, 450});
    EXPECT_EQ(uris(), (QStringList{QStringLiteral("https://example.com/new"), QStringLiteral("https://example.org/0"),
                                   QStringLiteral("https://example.org/55")}));
    // The new link on page 0 must not shift this number: the overlay on page 55 still carries it
    // and was not built again.
    EXPECT_EQ(w->text_tools->links().value(far).uri, QStringLiteral("https://example.org/55"));
    stack()->undo();
    EXPECT_EQ(uris(), (QStringList{QStringLiteral("https://example.org/0"), QStringLiteral("https://example.org/55")}));
    EXPECT_EQ(w->text_tools->links().value(far).uri, QStringLiteral("https://example.org/55"));
    // Counts the areas on page 0 after the undo. Two would mean that the new link's area stayed
    // behind or that the old one was added twice.
    int areas_on_first = 0;
    for (const overlays::LinkOverlay* item : w->view->link_items())
        areas_on_first += item->parentItem() == w->view->page_item(0) ? 1 : 0;
    EXPECT_EQ(areas_on_first, 1);
}

TEST_F(LinkEditingTest, ABoxOverLinksEditsTheSmallestOneHoldingItsCentreAndKeepsItsArea)
{
    const QRectF outer(100, 100, 300, 120);
    const QRectF inner(150, 120, 80, 40);
    open({{1, link_dict(outer, QStringLiteral("https://outer.example"))}, {1, link_dict(inner, {}, 3)}});

    // A box whose centre lies in both areas opens the smaller one, a page link.
    when_modal<LinkDialog>([&](LinkDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit Link"));
        EXPECT_TRUE(d->page_button->isChecked());
        // The link stores page index 3, shown as page 4.
        EXPECT_EQ(d->page_box->value(), 4);
        EXPECT_TRUE(d->address->text().isEmpty());
        ASSERT_NE(d->delete_button, nullptr);
        QTest::keyClicks(d->address, QStringLiteral("example.org/x"));
        // Typing an address is enough to switch from page to web, just as changing the page number
        // switches the other way.
        EXPECT_TRUE(d->web_button->isChecked());
        d->ok->click();
    });
    w->act_add_link->trigger();
    drag(1, {120, 110}, {260, 170});  // centre (190, 140)

    QList<RawLink> now = on(1);
    ASSERT_EQ(now.size(), 2);
    // The edited link keeps its place in the page's list: the outer one is still first.
    EXPECT_EQ(now[0].uri, QStringLiteral("https://outer.example"));
    EXPECT_EQ(now[1].kind, RawLink::Kind::URI);
    EXPECT_EQ(now[1].uri, QStringLiteral("https://example.org/x"));
    // The drawn box was 140 x 60, yet the link keeps its own 80 x 40. When an existing link is
    // edited, the box serves only to find it.
    expect_near(now[1].from, inner, 0.01);
    EXPECT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->undoText(), QStringLiteral("Edit Link"));

    stack()->undo();
    now = on(1);
    ASSERT_EQ(now.size(), 2);
    EXPECT_EQ(now[1].kind, RawLink::Kind::GOTO);
    EXPECT_EQ(now[1].page, 3);
    expect_near(now[1].from, inner, 0.01);

    // A click inside only the outer area opens it with its address.
    when_modal<LinkDialog>([&](LinkDialog* d) {
        EXPECT_TRUE(d->web_button->isChecked());
        EXPECT_EQ(d->address->text(), QStringLiteral("https://outer.example"));
        d->reject();
    });
    w->act_add_link->trigger();
    // (350, 200) lies in the outer area, which reaches to (400, 220), and outside the inner one,
    // which ends at (230, 160).
    drag(1, {350, 200}, {350, 200});
}

TEST_F(LinkEditingTest, DeleteLinkTakesTheLinkOffAsOneStepAndUndoPutsItBack)
{
    const RawLink link = link_dict(QRectF(100, 100, 200, 50), QStringLiteral("mailto:ann@example.org"));
    open({{0, link}});
    // The delete button closes the dialog by itself; OK is not pressed.
    when_modal<LinkDialog>([](LinkDialog* d) { d->delete_button->click(); });
    w->act_add_link->trigger();
    drag(0, {200, 125}, {200, 125});
    EXPECT_TRUE(on(0).isEmpty());
    EXPECT_EQ(stack()->undoText(), QStringLiteral("Delete Link"));
    EXPECT_TRUE(w->text_tools->links().isEmpty());
    stack()->undo();
    // Compares the whole link, so undo has to bring back its area as well as its address.
    EXPECT_EQ(on(0), QList<RawLink>{link});
    EXPECT_EQ(w->text_tools->links().size(), 1);
}

TEST_F(LinkEditingTest, TheDialogStartsFromTheExistingLinkAndClampsAPageTheDocumentLacks)
{
    // A named action and a link into another file are kinds the dialog has no choice for. It
    // starts them like a new link: web chosen, address empty, page 1, no error.
    RawLink named;
    named.kind = RawLink::Kind::NAMED;
    named.name = QStringLiteral("NextPage");
    RawLink other_file;
    other_file.kind = RawLink::Kind::GOTOR;
    other_file.file = QStringLiteral("other.pdf");
    const QRectF area(0, 0, 10, 10);
    // Link pages count from 0 and the expected page from 1. In a document of 4 pages, index 1
    // shows as 2, while index 9 would be page 10, so the box stops at 4 and the error line says
    // why.
    const struct {
        std::optional<RawLink> link;
        bool web;
        QString address;
        int page;
        QString error;
    } cases[] = {
        {std::nullopt, true, {}, 1, {}},
        {link_dict(area, QStringLiteral("https://example.org")), true, QStringLiteral("https://example.org"), 1, {}},
        {link_dict(area, {}, 1), false, {}, 2, {}},
        {link_dict(area, {}, 9), false, {}, 4, QStringLiteral("This link goes to page 10, which the document no longer has.")},
        {named, true, {}, 1, {}},
        {other_file, true, {}, 1, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(++n);
        // Built directly and never shown, so no modal callback is needed.
        LinkDialog d(4, c.link);
        EXPECT_EQ(d.web_button->isChecked(), c.web);
        EXPECT_EQ(d.page_button->isChecked(), !c.web);
        EXPECT_EQ(d.address->text(), c.address);
        EXPECT_EQ(d.page_box->value(), c.page);
        EXPECT_EQ(d.error_line->text(), c.error);
        if (!c.web) {
            // The target holds the index again. For the clamped link that is 3, the last page, and
            // no longer the 9 it came with.
            EXPECT_EQ(d.target(), (LinkTarget{{}, c.page - 1}));
        }
    }
    // A document of no pages still offers page 1 rather than an empty range.
    LinkDialog empty(0);
    EXPECT_EQ(empty.page_box->minimum(), 1);
    EXPECT_EQ(empty.page_box->maximum(), 1);
}

TEST_F(LinkEditingTest, OnlyWebMailAndPhoneAddressesAreAcceptedAndAreNormalised)
{
    // The prefix alone is 20 characters, so this address is 20 over the limit.
    const QString too_long = QStringLiteral("https://example.org/") + QString(MAX_LINK_ADDRESS, QLatin1Char('a'));
    const struct {
        QString typed;
        QString stored;  // empty: refused
        QString error;
    } cases[] = {
        {"  example.org ", "https://example.org", {}},
        {"ann@example.org", "mailto:ann@example.org", {}},
        {"MAILTO:Ann@Example.org", "MAILTO:Ann@Example.org", {}},
        {"tel:+1-555-0100", "tel:+1-555-0100", {}},
        {"http://example.org/a?b=c#d", "http://example.org/a?b=c#d", {}},
        {"HTTPS://EXAMPLE.ORG", "HTTPS://EXAMPLE.ORG", {}},
        {"localhost:8080/x", "https://localhost:8080/x", {}},
        {"javascript:alert(1)", {}, REFUSED_SCHEME},
        {"JavaScript:alert(document.cookie)", {}, REFUSED_SCHEME},
        {"file:///etc/passwd", {}, REFUSED_SCHEME},
        {"smb://server/share", {}, REFUSED_SCHEME},
        {"ftp://host/x", {}, REFUSED_SCHEME},
        {"data:text/html,<b>x</b>", {}, REFUSED_SCHEME},
        {"myapp:open", {}, REFUSED_SCHEME},
        {"https://javascript:alert(1)", {}, "This is not a valid address."},
        {"https://", {}, "The web address has no host name, such as example.com."},
        {"http:///path", {}, "The web address has no host name, such as example.com."},
        {"mailto:", {}, "Enter the address after \"mailto:\"."},
        {"example.org/?next=a://b", {}, "Enter the whole web address, beginning with https://."},
        {"   ", {}, "Enter the web address (or choose a page)."},
        {"https://exa\tmple.org", {}, "The address holds control characters."},
        {QStringLiteral("https://example.org/") + QChar(0x202E) + QStringLiteral("fdp.exe"), {},
         "The address holds control characters."},
        {too_long, {}, "The address is too long (at most 2048 characters)."},
    };
    for (const auto& c : cases) {
        // Names the failing case by its address, cut to 60 characters so the overlong one does not
        // flood the output.
        SCOPED_TRACE(c.typed.left(60).toStdString());
        LinkDialog d(3);
        d.address->setText(c.typed);
        d.ok->click();
        if (c.stored.isEmpty()) {
            // Rejected is also the result of a dialog that has not been closed, so the error text
            // below is what shows that OK was refused.
            EXPECT_EQ(d.result(), QDialog::Rejected);
            EXPECT_EQ(d.error_line->text(), c.error);
        } else {
            EXPECT_EQ(d.result(), QDialog::Accepted);
            // Page -1 marks a target that is an address and not a page.
            EXPECT_EQ(d.target(), (LinkTarget{c.stored, -1}));
        }
    }
}

TEST_F(LinkEditingTest, ARefusedAddressOnAnExistingLinkIsNeverWrittenBack)
{
    // A file may already hold a script link: opening it is fine, keeping it through OK is not.
    const RawLink script = link_dict(QRectF(100, 100, 200, 50), QStringLiteral("javascript:alert(1)"));
    open({{0, script}});
    when_modal<LinkDialog>([](LinkDialog* d) {
        EXPECT_EQ(d->address->text(), QStringLiteral("javascript:alert(1)"));
        // The text was not touched, but OK checks it all the same.
        d->ok->click();
        EXPECT_EQ(d->error_line->text(), REFUSED_SCHEME);
        d->reject();
    });
    w->act_add_link->trigger();
    drag(0, {200, 125}, {200, 125});
    EXPECT_EQ(on(0), QList<RawLink>{script});
    // open() cleared the stack, so 0 means that neither the refused OK nor the cancel left a step.
    EXPECT_EQ(stack()->count(), 0);
}

TEST_F(LinkEditingTest, RemoveLinksTakesEveryLinkOfTheNamedPagesAsOneStep)
{
    const RawLink first = link_dict(QRectF(100, 100, 200, 50), QStringLiteral("https://a.example"));
    open({{0, first},
          {2, link_dict(QRectF(100, 100, 200, 50), {}, 0)},
          {2, link_dict(QRectF(100, 300, 200, 50), QStringLiteral("tel:123"))}});

    // No page selected: "all". An invalid text keeps Remove disabled.
    w->thumbnails->clearSelection();
    // The range box takes page numbers from 1. "9" is beyond the 4 pages and disables Remove.
    // "1,1" names the first page twice and is accepted; its link is still counted once, as "Remove
    // 1 Link" shows below.
    when_modal<RemoveLinksDialog>([](RemoveLinksDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Remove Links"));
        EXPECT_EQ(d->range->line->text(), QStringLiteral("all"));
        EXPECT_EQ(d->ok->text(), QStringLiteral("Remove"));
        EXPECT_TRUE(d->ok->isEnabled());
        d->range->line->setText(QStringLiteral("9"));
        EXPECT_FALSE(d->ok->isEnabled());
        d->range->line->setText(QStringLiteral("1,1"));
        EXPECT_TRUE(d->ok->isEnabled());
        d->ok->click();
    });
    w->act_remove_links->trigger();
    EXPECT_TRUE(on(0).isEmpty());
    EXPECT_EQ(on(2).size(), 2);
    EXPECT_EQ(stack()->undoText(), QStringLiteral("Remove 1 Link"));

    // Selected pages fill the box in compact form.
    w->thumbnails->select_pages({1, 2});
    when_modal<RemoveLinksDialog>([](RemoveLinksDialog* d) {
        // Indices 1 and 2 become "2-3". Page 2 has no links, which is no obstacle: both removed
        // links come from page 3.
        EXPECT_EQ(d->range->line->text(), QStringLiteral("2-3"));
        d->ok->click();
    });
    w->act_remove_links->trigger();
    EXPECT_TRUE(on(2).isEmpty());
    EXPECT_EQ(stack()->undoText(), QStringLiteral("Remove 2 Links"));
    EXPECT_EQ(stack()->count(), 2);

    // Nothing left there: a message, no step.
    when_modal<RemoveLinksDialog>([](RemoveLinksDialog* d) { d->ok->click(); });
    // Both earlier steps together took every link in the document, so whichever pages the box
    // names, there is nothing to remove.
    w->act_remove_links->trigger();
    EXPECT_EQ(stack()->count(), 2);
    // ASSERT and not EXPECT, because last() must not be called on an empty list.
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Remove Links"));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("There are no links on those pages."));

    // Undo puts them back in both steps.
    stack()->undo();
    // The first undo returns the two links of the third page, the second the one on the first
    // page, three in all.
    stack()->undo();
    EXPECT_EQ(on(0), QList<RawLink>{first});
    EXPECT_EQ(on(2).size(), 2);
    EXPECT_EQ(w->text_tools->links().size(), 3);
}

TEST_F(LinkEditingTest, SavedLinksReadBackAsWritten)
{
    open();
    when_modal<LinkDialog>([](LinkDialog* d) {
        QTest::keyClicks(d->address, QStringLiteral("example.org/docs"));
        d->ok->click();
    });
    w->act_add_link->trigger();
    drag(0, {100, 100}, {300, 160});
    // This link sits on the second page and leads to that same page: the box says 2, the file
    // should say index 1.
    when_modal<LinkDialog>([](LinkDialog* d) {
        d->page_box->setValue(2);
        d->ok->click();
    });
    w->act_add_link->trigger();
    drag(1, {100, 500}, {300, 560});
    const QString target = dir.filePath(QStringLiteral("saved.pdf"));
    ASSERT_TRUE(w->save_as(target));

    // A new session on the saved file, so the links below come from disk and not from the window's
    // memory.
    auto again = PdfSession::open(target);
    const QList<PageLink> read = links_on(*again, {0, 1});
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].second.uri, QStringLiteral("https://example.org/docs"));
    expect_near(read[0].second.from, QRectF(100, 100, 200, 60), 2.0);
    EXPECT_EQ(read[1].first, 1);
    EXPECT_EQ(read[1].second.kind, RawLink::Kind::GOTO);
    EXPECT_EQ(read[1].second.page, 1);
    // qpdf serves as a second, independent reader. The skip comes after the program's own checks,
    // so those still count where the tool is missing.
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed; the program's own reading passed";
    QByteArray json;
    ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), target}, &json), 0);
    // The "u:" is qpdf's JSON mark for a text string and not part of the address. On failure the
    // first 2000 bytes of the output are printed.
    EXPECT_TRUE(json.contains("\"/URI\": \"u:https://example.org/docs\"")) << json.left(2000).constData();
}

}  // namespace
}  // namespace vivuruzoriz::test
