/*
 * Exercises bookmark editing in a real main window. Apart from the pure rules test and the very
 * long outline, a test writes an outline into a PDF through one session, opens that file in a
 * window, edits through the panel or the tool, and reads the result back from the panel, the undo
 * stack or the window's session. The fixture swaps the window's text surface for a recording stub,
 * so a test can set the current page and see where jumps land, while key presses still go to the
 * real view. Pages count from 0 in the data but from 1 in titles and tooltips, and page -1 stands
 * for a bookmark without a target page.
 */
#include "core/navigation/bookmarks.h"
#include "core/document/session.h"
#include "core/text/sections.h"
#include "long_outline.h"
#include "main_window_fixture.h"
#include "ui/pages/side_panel.h"
#include "ui/text/bookmark_tool.h"
#include "ui/text/bookmarks_panel.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/draw_style.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTreeWidgetItem>
#include <QUndoStack>
#include "qtest_checks.h"

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// A text surface without a display: the test sets the page it reports and reads back the jumps it
// was asked for. The other calls do nothing, so no highlight, link or drawing state can be
// observed through it.
class FixedPage : public TextSurface {
public:
    int page = 0;
    // One entry per go_to_point() call, in call order and never cleared, so comparing the whole
    // list also proves that no further jump took place.
    QList<std::pair<int, double>> points;
    int current_page() const override { return page; }
    int page_count() const override { return 0; }
    void set_highlights(const QString&, const PageRects&, const QColor&, std::optional<std::pair<int, int>>) override {}
    void add_highlights(const QString&, const PageRects&, const QColor&) override {}
    void set_highlight_current(const QString&, std::optional<std::pair<int, int>>) override {}
    void clear_highlights(const QString&) override {}
    void set_link_overlays(const QMap<int, QList<LinkOverlay>>&) override {}
    void set_link_source(std::function<QList<LinkOverlay>(int)>) override {}
    void reload_link_pages(const QSet<int>&) override {}
    void show_rect(int, const QRectF&) override {}
    void go_to_point(int p, double y) override { points.append({p, y}); }
    void go_to_page(int) override {}
    void set_pointer_text_selection(const std::optional<DrawStyle>&) override {}
    void set_draw_style(const DrawStyle&) override {}
    void set_draw_tool(std::optional<DrawKind>, bool) override {}
    std::optional<DrawKind> draw_tool() const override { return std::nullopt; }
    void focus() override {}
};

// Levels start at 1 for the top of the outline. The original pairs hold raw PDF keys and values,
// such as C with [1 0 0], which the tests use to see whether an edit keeps what it did not touch.
Bookmark mark(int level, const QString& title, int page, double y = 0,
              QList<std::pair<QByteArray, QByteArray>> original = {})
{
    Bookmark b;
    b.level = level;
    b.title = title;
    b.page = page;
    b.y = y;
    b.original = std::move(original);
    return b;
}

// Flattens an outline to level:title strings in outline order, so that one comparison covers
// nesting, order and names: a child A1 under A reads 1:A, 2:A1.
QStringList titles(const QList<Bookmark>& marks)
{
    QStringList out;
    for (const Bookmark& b : marks)
        out.append(QStringLiteral("%1:%2").arg(b.level).arg(b.title));
    return out;
}

// Gives the first value stored under the key, or an empty array when the key is absent; a caller
// can't tell a missing key from an empty value.
QByteArray original_of(const Bookmark& b, const QByteArray& key)
{
    for (const auto& [k, text] : b.original)
        if (k == key)
            return text;
    return {};
}

class BookmarksTest : public MainWindowTest {
protected:
    MainWindow* window = nullptr;
    // Not owned here: text_tools takes over the stub in open(), and the pointer is good only while
    // that surface stays in place.
    FixedPage* surface = nullptr;

    // Text pages with the outline A (page 1), A1 (page 2), B (page 5) and a web bookmark W.
    void open(const QByteArray& bytes, const QList<Bookmark>& outline, bool wait = true)
    {
        const QString path = write_file(dir, QStringLiteral("doc.pdf"), bytes);
        {
            // The inner block ends this session before the window opens the same path, so the
            // window reads the saved outline from a file no longer held by the test.
            auto session = PdfSession::open(path);
            set_bookmarks(*session, outline);
            session->save();
        }
        window = make_window();
        ASSERT_TRUE(window->open_file(path));
        // The outline is read once the first page is shown.
        if (wait && !outline.isEmpty())
            QTRY_VERIFY(window->bookmarks_panel->has_bookmarks());
        // The raw pointer has to be taken before the move, which leaves the unique_ptr null. The
        // stub goes in only after the wait above, so the outline has been read with the window's
        // own surface in place; with wait false the stub may be there first.
        auto fixed = std::make_unique<FixedPage>();
        surface = fixed.get();
        window->text_tools->set_surface(std::move(fixed));
    }
    void open_standard()
    {
        QList<PageSpec> pages(8);
        pages[2].items = {{72, 600, 12, "Results in detail"}};
        // By index the outline is A 0, A1 1, B 2 and W 3, the numbers the tests pass to go_to()
        // and set_destination(). W has page -1 and keeps its web link only in the raw A entry.
        open(text_pdf(pages),
             {mark(1, "A", 0, 10, {{"C", "[1 0 0]"}}), mark(2, "A1", 1), mark(1, "B", 4),
              mark(1, "W", -1, 0, {{"A", "<</S/URI/URI(https://example.com/)>>"}, {"C", "[0 0 1]"}})});
    }
    BookmarksPanel& panel() { return *window->bookmarks_panel; }
    BookmarkTool& tool() { return *window->bookmark_tool; }
    QUndoStack& stack() { return *window->undo_stack(); }
    void select(int page, int lo, int hi)
    {
        // Hands over a finished text drag rather than simulating the mouse. Both lo and hi are
        // word indexes on the page and both are included: 0 to 2 on page 2 gives "Results in
        // detail", 1 to 1 a single word.
        window->text_tools->on_shape_drawn(DrawKind::TEXT, page, QVariantList{lo, hi});
    }
};

}  // namespace

// Placement and title clean-up are static functions, so they are checked here without a window or
// a file.
TEST(BookmarkToolRules, InsertInOrderAndTitles)
{
    // X has no target page and sits between A1 and B, so the cases also show that such a bookmark
    // does not disturb the search for a place.
    const QList<Bookmark> outline = {mark(1, "A", 0, 100), mark(2, "A1", 1), mark(1, "X", -1), mark(1, "B", 4)};
    struct Case {
        int page;
        double y;
        int position;
        int level;
    };
    // Page 2 lands behind A1 at its level 2, ahead of X. Page 5 goes last. Page 0 at y 50 comes
    // before A at y 100, but at exactly y 100 it counts as after A and goes behind A's child,
    // position 2 at level 2. An equal place on page 4 likewise goes behind B.
    const Case cases[] = {{2, 0, 2, 2}, {5, 0, 4, 1}, {0, 50, 0, 1}, {0, 100, 2, 2}, {4, 0, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const auto [list, position] = BookmarkTool::insert_in_order(outline, mark(1, "new", c.page, c.y));
        EXPECT_EQ(position, c.position);
        ASSERT_EQ(list.size(), 5);
        EXPECT_EQ(list[position].title, QStringLiteral("new"));
        EXPECT_EQ(list[position].level, c.level);
    }
    EXPECT_EQ(BookmarkTool::title_from(QStringLiteral("  a \n\t b  ")), QStringLiteral("a b"));
    // The text is 118 + 1 + 81 = 200 characters, with its blank at index 118. Once that blank is
    // dropped at the cut, 118 x's and the ellipsis make 119, one less than the unbroken z's below,
    // which fill the limit.
    const QString long_title = BookmarkTool::title_from(QString(118, QLatin1Char('x')) + QStringLiteral(" ") +
                                                        QString(81, QLatin1Char('y')));
    EXPECT_EQ(long_title.size(), 119);  // the blank at the cut goes
    EXPECT_TRUE(long_title.endsWith(QStringLiteral("x…")));
    EXPECT_EQ(BookmarkTool::title_from(QString(200, QLatin1Char('z'))).size(), MAX_TITLE);
}

// Rows deeper than the first level below the top are made when their parent opens;
// choosing a deep bookmark opens the way to it, and it renames as any other.
TEST_F(BookmarksTest, DeeperRowsAreMadeWhenTheirParentOpens)
{
    open(text_pdf(QList<PageSpec>(3)),
         {mark(1, "A", 0), mark(2, "B", 0), mark(3, "C", 1), mark(4, "D", 1), mark(3, "E", 2), mark(1, "F", 2)});
    QTreeWidget* tree = panel().tree;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* b = tree->topLevelItem(0)->child(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(0), QStringLiteral("B"));
    EXPECT_FALSE(b->isExpanded());
    EXPECT_EQ(b->childCount(), 0);  // not made while B is closed
    tree->setFocus();  // the window gave the page its focus when it opened
    tree->setCurrentItem(b);
    QTest::keyClick(tree, Qt::Key_Right);
    EXPECT_TRUE(b->isExpanded());
    ASSERT_EQ(b->childCount(), 2);
    EXPECT_EQ(b->child(0)->text(0), QStringLiteral("C"));
    EXPECT_EQ(b->child(1)->text(0), QStringLiteral("E"));
    EXPECT_FALSE(b->child(0)->isExpanded());
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 0);

    // The index counts through the flat outline, not the rows: A 0, B 1, C 2, D 3. C is still
    // closed, so D has no row until this call makes one.
    panel().select_index(3);
    QTreeWidgetItem* d = tree->currentItem();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->text(0), QStringLiteral("D"));
    EXPECT_EQ(d->parent(), b->child(0));
    d->setText(0, QStringLiteral("Deep"));
    flush();
    EXPECT_EQ(stack().undoText(), QStringLiteral("Rename Bookmark"));
    EXPECT_EQ(titles(get_bookmarks(*window->session())), (QStringList{"1:A", "2:B", "3:C", "4:Deep", "3:E", "1:F"}));
}

// The outline is read once the first page is shown; a bookmark added before that still
// goes into the whole outline rather than replacing it.
TEST_F(BookmarksTest, OutlineReadAfterTheFirstPageYetWholeForAnEarlyEdit)
{
    const QList<Bookmark> outline = {mark(1, "A", 0), mark(2, "A1", 1), mark(1, "B", 2)};
    // Passing false skips the wait, which would run the event loop until the outline had been read
    // and so remove the very state under test.
    open(text_pdf(QList<PageSpec>(4)), outline, false);
    EXPECT_EQ(window->side_panel->current, QStringLiteral("bookmarks"));
    EXPECT_TRUE(panel().bookmarks.isEmpty());
    EXPECT_TRUE(panel().empty_label->isHidden()) << "not read yet is not the same as none";
    surface->page = 3;
    tool().add();
    // add() has to read the stored outline itself before it changes anything; otherwise the new
    // bookmark would be the only one here and the write would lose the other three.
    EXPECT_EQ(titles(panel().bookmarks), (QStringList{"1:A", "2:A1", "1:B", "1:Page 4"}));
    flush();
    EXPECT_EQ(titles(get_bookmarks(*window->session())), (QStringList{"1:A", "2:A1", "1:B", "1:Page 4"}));
    stack().undo();
    EXPECT_EQ(titles(get_bookmarks(*window->session())), (QStringList{"1:A", "2:A1", "1:B"}));
}

// Follows one outline through display, jumping, and deletion with undo. Deleting a parent takes
// its children along, and undo has to bring back the raw entries as well as the titles.
TEST_F(BookmarksTest, PanelShowsFollowsAndDeletesSubtrees)
{
    open_standard();
    ASSERT_EQ(titles(panel().bookmarks), (QStringList{"1:A", "2:A1", "1:B", "1:W"}));
    ASSERT_EQ(panel().tree->topLevelItemCount(), 3);
    QTreeWidgetItem* a = panel().tree->topLevelItem(0);
    EXPECT_EQ(a->childCount(), 1);
    EXPECT_TRUE(a->isExpanded());
    EXPECT_EQ(a->toolTip(0), QStringLiteral("Page 1"));
    EXPECT_TRUE(panel().tree->topLevelItem(2)->toolTip(0).isEmpty());
    EXPECT_TRUE(panel().empty_label->isHidden());

    panel().go_to(2);
    panel().go_to(3);  // no target: nothing
    // A single jump, to B on page 4, shows that the call for W with page -1 was ignored.
    EXPECT_EQ(surface->points, (QList<std::pair<int, double>>{{4, 0}}));

    panel().tree->setCurrentItem(a);
    panel().delete_selected();
    EXPECT_EQ(titles(panel().bookmarks), (QStringList{"1:B", "1:W"}));
    EXPECT_EQ(stack().undoText(), QStringLiteral("Delete Bookmark"));
    EXPECT_EQ(titles(get_bookmarks(*window->session())), (QStringList{"1:B", "1:W"}));
    stack().undo();
    EXPECT_EQ(titles(panel().bookmarks), (QStringList{"1:A", "2:A1", "1:B", "1:W"}));
    EXPECT_EQ(original_of(panel().bookmarks[0], "C"), QByteArray("[1 0 0]"));
    EXPECT_TRUE(original_of(panel().bookmarks[3], "A").contains("example.com"));
}

// A rename may change only the title, while a new destination replaces the old target and keeps
// the rest, such as the colour entry.
TEST_F(BookmarksTest, RenameAndSetDestination)
{
    open_standard();
    // Blanks around a title are trimmed first, so "  A  " equals the old title and "   " is empty.
    // Neither may add an undo step, and the row has to show A again.
    const int steps = stack().count();
    panel().tree->topLevelItem(0)->setText(0, QStringLiteral("  A  "));
    panel().tree->topLevelItem(0)->setText(0, QStringLiteral("   "));
    flush();
    EXPECT_EQ(stack().count(), steps);
    EXPECT_EQ(panel().tree->topLevelItem(0)->text(0), QStringLiteral("A"));
    panel().tree->topLevelItem(0)->setText(0, QStringLiteral(" Alpha "));
    flush();
    EXPECT_EQ(stack().undoText(), QStringLiteral("Rename Bookmark"));
    EXPECT_EQ(panel().bookmarks[0].title, QStringLiteral("Alpha"));
    EXPECT_EQ(original_of(panel().bookmarks[0], "C"), QByteArray("[1 0 0]"));

    surface->page = 6;
    panel().set_destination(3);
    EXPECT_EQ(stack().undoText(), QStringLiteral("Set Bookmark Destination"));
    const Bookmark w = panel().bookmarks[3];
    EXPECT_EQ(w.page, 6);
    EXPECT_EQ(w.y, 0);
    EXPECT_EQ(original_of(w, "C"), QByteArray("[0 0 1]"));
    // Either form is accepted, the action entry gone or replaced by one that is no web link; what
    // must not remain is the old URI beside the new page.
    EXPECT_TRUE(original_of(w, "A").isEmpty() || !original_of(w, "A").contains("URI"));
    stack().undo();
    EXPECT_EQ(panel().bookmarks[3].page, -1);
    EXPECT_TRUE(original_of(panel().bookmarks[3], "A").contains("example.com"));

    // With selected text the target is its place.
    select(2, 0, 2);
    panel().set_destination(2);
    EXPECT_EQ(panel().bookmarks[2].page, 2);
    // The words sit at 600 on the page, counted from the bottom, so their place measured from the
    // top is well below 150. A target that ignored the selection would give y 0, as for W above.
    EXPECT_GT(panel().bookmarks[2].y, 150);
    // Setting a destination leaves the selection alone, unlike add(), which clears it.
    EXPECT_TRUE(window->text_tools->selection);
}

// Two placements are in play: a bookmark made from selected text is sorted in by its place, one
// made from the current page goes to the end at the top level.
TEST_F(BookmarksTest, AddFromSelectionPageOrKeys)
{
    open_standard();
    select(2, 0, 2);
    tool().add();
    // The selection on page 2 falls after A1 on page 1 and before B on page 4, so it takes A1's
    // level 2.
    EXPECT_EQ(titles(panel().bookmarks), (QStringList{"1:A", "2:A1", "2:Results in detail", "1:B", "1:W"}));
    EXPECT_EQ(stack().undoText(), QStringLiteral("Add Bookmark"));
    EXPECT_FALSE(window->text_tools->selection);
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Added the bookmark “Results in detail”."));
    EXPECT_EQ(panel().tree->currentItem()->text(0), QStringLiteral("Results in detail"));

    surface->page = 3;
    tool().add();  // nothing selected: the current page
    // Sorting by place would have put page 3 ahead of B on page 4; being last, even after W, shows
    // that it was appended.
    EXPECT_EQ(panel().bookmarks.last().title, QStringLiteral("Page 4"));
    EXPECT_EQ(panel().bookmarks.last().level, 1);
    EXPECT_EQ(panel().bookmarks.last().page, 3);

    const auto count = [this] { return panel().bookmarks.size(); };
    const qsizetype before = count();
    // This selection has to outlive the refused keys and the opening of the tool, since the plain
    // plus further down bookmarks it.
    select(2, 0, 0);
    QTest::keyClick(window->view, Qt::Key_Plus);  // tool closed
    EXPECT_EQ(count(), before);
    tool().set_on(true);
    EXPECT_TRUE(window->text_tools->act_select->isChecked());
    QTest::keyClick(window->view, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(count(), before);
    QTest::keyClick(window->view, Qt::Key_Plus);
    EXPECT_EQ(count(), before + 1);
    QTest::keyClick(window->view, Qt::Key_Return);  // the selection went with the bookmark
    EXPECT_EQ(count(), before + 1);
    select(2, 1, 1);
    QTest::keyClick(window->view, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(count(), before + 2);
    tool().set_on(false);
    EXPECT_FALSE(window->text_tools->act_select->isChecked());
}

// Runs the automatic search on a contents page whose entries match real headings, then applies the
// result both ways: in place of the old outline and after it.
TEST_F(BookmarksTest, AddAutomaticallyReplacesOrAppends)
{
    QList<PageSpec> pages(12);
    pages[0].items = {{72, 740, 16, "Contents"}};
    for (int i = 0; i < 10; ++i) {
        // For i = 0 this is "Chapter Title A", listed with page number 2 and set as a heading on
        // page index 1. The last, i = 9, is J, listed as 11 on index 10.
        const QByteArray title = "Chapter Title " + QByteArray(1, char('A' + i));
        pages[0].items.append({72, 700.0 - 20 * i, 11, title + " . . . . . . . . " + QByteArray::number(i + 2)});
        pages[i + 1].items = {{72, 700, 16, title}};
    }
    open(text_pdf(pages), {mark(1, "One", 0), mark(1, "Two", 1), mark(1, "Three", 2)});

    QList<Section> offered;
    bool replace = true;
    // Stands in for the dialog. It captures replace by reference, so setting the variable to false
    // later changes the answer of the second run.
    tool().choose = [&](const QList<Section>& sections, int existing) -> SectionsChoice {
        offered = sections;
        EXPECT_EQ(existing, 3);
        return std::pair{sections, replace};
    };
    tool().add_automatically();
    ASSERT_EQ(offered.size(), 10);
    EXPECT_EQ(offered[0].found, QStringLiteral("toc"));
    EXPECT_EQ(panel().bookmarks.size(), 10);
    EXPECT_EQ(panel().bookmarks[9].title, QStringLiteral("Chapter Title J"));
    EXPECT_EQ(panel().bookmarks[9].page, 10);
    EXPECT_EQ(stack().undoText(), QStringLiteral("Add 10 Bookmarks"));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Added 10 bookmarks."));
    // One undo takes back all ten additions and the removal of the old three, so the next run
    // again finds 3 existing bookmarks, as the callback expects.
    stack().undo();
    replace = false;
    tool().add_automatically();
    // 3 kept and 10 appended make 13, which puts the first new one at index 3.
    EXPECT_EQ(panel().bookmarks.size(), 13);
    EXPECT_EQ(panel().bookmarks[3].title, QStringLiteral("Chapter Title A"));

    // The dialog is built directly and never shown; it starts with replace chosen and all ten
    // sections ticked, so clearing one leaves 9.
    SectionsDialog dialog(window, offered, 3);
    EXPECT_TRUE(dialog.findChild<QLabel*>()->text().contains(QStringLiteral("in the table of contents.")));
    EXPECT_EQ(dialog.replace_button->text(), QStringLiteral("Replace the 3 bookmarks already here"));
    EXPECT_TRUE(dialog.replace());
    dialog.tree->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(dialog.chosen().size(), 9);
}

// Compares the same words on an upright page and on one turned by 90 degrees: the upright one
// keeps the height of the text, the turned one falls back to y 0.
TEST_F(BookmarksTest, SelectedTextOnATurnedPageIsBookmarkedAtItsTop)
{
    PageSpec upright;
    upright.items = {{72, 600, 12, "Upright words"}};
    PageSpec turned = upright;
    turned.rotate = 90;
    open(text_pdf({upright, turned}), {});
    select(1, 0, 1);
    tool().add();
    ASSERT_EQ(panel().bookmarks.size(), 1);
    EXPECT_EQ(panel().bookmarks[0].page, 1);
    EXPECT_EQ(panel().bookmarks[0].y, 0);
    select(0, 0, 1);
    tool().add();
    ASSERT_EQ(panel().bookmarks.size(), 2);
    // Added second yet first in the list, because page 0 sorts before page 1.
    EXPECT_EQ(panel().bookmarks[0].page, 0);
    // y counts down from the page top while the text's 600 counts up from the bottom: 792 - 600 -
    // 12.9 - 4 = 175.1.
    EXPECT_NEAR(panel().bookmarks[0].y, 792 - 600 - 12 * 1.075 - 4, 1.5);
    panel().go_to(1);
    EXPECT_EQ(surface->points, (QList<std::pair<int, double>>{{1, 0}}));
}

// With nothing to offer, the choice must not come up at all; a message explains how to add a
// bookmark by hand.
TEST_F(BookmarksTest, AddAutomaticallyFindingNothingSaysSo)
{
    open(numbered_pdf(3), {});
    EXPECT_FALSE(panel().empty_label->isHidden());
    EXPECT_FALSE(panel().delete_button->isEnabled());
    bool asked = false;
    tool().choose = [&](const QList<Section>&, int) -> SectionsChoice {
        asked = true;
        return std::nullopt;
    };
    tool().add_automatically();
    EXPECT_FALSE(asked);
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Add Bookmarks Automatically"));
    EXPECT_EQ(dialogs->boxes[0].text,
              QStringLiteral("VivuruzoRIZ didn't find a table of contents or chapter headings in this document.\n\n"
                             "Select a heading with the I-beam and press Enter to bookmark it yourself."));
    EXPECT_TRUE(panel().bookmarks.isEmpty());
}

// A flat outline of 120,000 bookmarks, each the /Next of the one before: MuPDF's full
// write follows such a chain one call deeper per bookmark, past an ordinary thread's stack.
// Renamed with F2 and saved with Ctrl+S, the file keeps every bookmark and the new title.
TEST_F(BookmarksTest, ALongFlatOutlineIsRenamedAndSavedWhole)
{
    constexpr int ITEMS = 120000;
    const QString path = write_file(dir, QStringLiteral("long.pdf"), flat_outline_pdf(ITEMS, 3));
    window = make_window();
    ASSERT_TRUE(window->open_file(path));
    // The limit is in milliseconds, so reading the outline may take up to two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(panel().has_bookmarks(), 120000);
    ASSERT_EQ(panel().bookmarks.size(), ITEMS);

    QTreeWidget* tree = panel().tree;
    // Titles count from 0, so the last but one row is B119998. An edit this deep in the chain is
    // lost if the saved outline is cut short.
    QTreeWidgetItem* item = tree->topLevelItem(ITEMS - 2);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->text(0), QStringLiteral("B%1").arg(ITEMS - 2));
    tree->setFocus();
    tree->setCurrentItem(item);
    tree->scrollToItem(item);
    QTest::keyClick(tree, Qt::Key_F2);
    // The editor is reached through the keyboard focus, which is why the tree was given the focus
    // and the row scrolled into view first.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "F2 opened no editor";
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Edited near the end"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(stack().undoText(), QStringLiteral("Rename Bookmark"), 120000);

    // Shortcuts are delivered only in an active window, so Ctrl+S has to wait for activation.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window->view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(window->is_dirty()) << "Ctrl+S did not save";
    EXPECT_EQ(dialogs->boxes.size(), 0);

    // The checks inside the program have run by now; without qpdf only the independent count of
    // the saved file is left out.
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed";
    bool edited = false;
    EXPECT_EQ(qpdf_outline_count(path, QStringLiteral("Edited near the end"), &edited), ITEMS);
    EXPECT_TRUE(edited);
}
