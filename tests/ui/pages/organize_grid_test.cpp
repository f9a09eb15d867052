// The side panel's pages and actions, and the organizer grid's sets, ranges and hover strip.
#include "core/text/words.h"
#include "main_window_fixture.h"
#include "ui/pages/page_commands.h"
#include "ui/pages/side_panel.h"
#include "ui/pages/organize_grid.h"
#include "ui/shell/document_tabs.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUndoStack>
#include "qtest_checks.h"
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Drives the side panel through its own actions and the organizer grid through events sent to its
// viewport, then checks the result on the widgets, the session and the undo stack. The panel
// fixture needs no window. The grid tests do: `w` and `grid` are null until a test opens a
// document, mostly through `open_bytes`, and the other helpers rely on both. A drag is played with
// `drag_to` and ended with `release_at`, and `order` reads the pages back as one string. Page
// changes made by a drop may come after the event has returned, so the tests wait for them with
// QTRY_COMPARE.
struct SidePanelFixture : ::testing::Test {
    QWidget* pages = new QWidget;
    QWidget* bookmarks = new QWidget;
    SidePanel panel{nullptr, pages, bookmarks};

    QAction* action(const QString& key) { return panel.actions.value(key); }
    // Looks at both actions, because a collapsed panel must leave neither checked; `is_open` alone
    // would miss a check mark left behind.
    bool none_checked() { return !action(SidePanel::PAGES)->isChecked() && !action(SidePanel::BOOKMARKS)->isChecked(); }
};

TEST_F(SidePanelFixture, ActionsOpenSwitchAndCollapse)
{
    // Starts from a closed panel, so that the first trigger below has to open it.
    panel.collapse();
    EXPECT_FALSE(panel.is_open());
    EXPECT_TRUE(none_checked());
    EXPECT_EQ(action(SidePanel::PAGES)->toolTip(), QStringLiteral("Pages: click to open, click again to collapse"));

    action(SidePanel::BOOKMARKS)->trigger();
    EXPECT_TRUE(panel.is_open());
    EXPECT_EQ(panel.current, SidePanel::BOOKMARKS);
    EXPECT_EQ(panel.shown_page(), bookmarks);
    EXPECT_EQ(panel.title_text(), QStringLiteral("Bookmarks"));
    EXPECT_TRUE(action(SidePanel::BOOKMARKS)->isChecked());

    // Pages while Bookmarks shows: switches.
    action(SidePanel::PAGES)->trigger();
    EXPECT_TRUE(panel.is_open());
    EXPECT_EQ(panel.shown_page(), pages);
    EXPECT_EQ(panel.title_text(), QStringLiteral("Pages"));
    EXPECT_TRUE(action(SidePanel::PAGES)->isChecked());
    EXPECT_FALSE(action(SidePanel::BOOKMARKS)->isChecked());

    // Pages again: collapses, nothing checked, and the panel remembers what it showed.
    action(SidePanel::PAGES)->trigger();
    EXPECT_FALSE(panel.is_open());
    EXPECT_TRUE(none_checked());
    EXPECT_EQ(panel.current, SidePanel::PAGES);

    // The collapse button and `toggle` close and open the panel without naming a page. `toggle`
    // brings back Bookmarks because `current` outlives the collapse.
    panel.show_panel(SidePanel::BOOKMARKS);
    panel.collapse_button->click();
    EXPECT_FALSE(panel.is_open());
    panel.toggle();
    EXPECT_TRUE(panel.is_open());
    EXPECT_EQ(panel.current, SidePanel::BOOKMARKS);
    panel.toggle();
    EXPECT_FALSE(panel.is_open());
}

TEST_F(SidePanelFixture, FooterNamesThePage)
{
    EXPECT_EQ(panel.footer_text(), QStringLiteral("No document"));
    // The page is zero-based and the count isn't: (2, 12) reads "Page 3 of 12". A count of 0
    // stands for no document, so (0, 0) must not read "Page 1 of 0".
    panel.update_page(2, 12);
    EXPECT_EQ(panel.footer_text(), QStringLiteral("Page 3 of 12"));
    panel.update_page(0, 0);
    EXPECT_EQ(panel.footer_text(), QStringLiteral("No document"));
}


class OrganizeGridTest : public vivuruzoriz::test::MainWindowTest {
protected:
    MainWindow* w = nullptr;
    OrganizeGrid* grid = nullptr;

    // Puts the organizer in front, so the tile rectangles and events of a test work on a grid that
    // is shown. Returns void because gtest allows its ASSERT macros only in such functions.
    void open_bytes(const QByteArray& bytes)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(test::write_file(dir, QStringLiteral("doc.pdf"), bytes)));
        w->show_organizer(true);
        grid = w->organizer;
        ASSERT_EQ(w->central->currentWidget(), grid);
        flush();
    }
    void open(int pages) { open_bytes(test::numbered_pdf(pages)); }

    // Reads the text of the session's pages and not the grid's tiles, so it proves what happened
    // to the document. Three pages saying "Page 1", "Page A" and "Page 2" give "1 A 2".
    QString order() const
    {
        QStringList out;
        for (int i = 0; i < w->session()->page_count(); ++i)
            out.append(selection_text(page_words(*w->session(), i)).simplified().remove(QStringLiteral("Page ")));
        return out.join(QLatin1Char(' '));
    }

    // Sends a move with no button held, which makes it a hover and not a drag. The event goes
    // straight to the viewport; the real pointer stays where it was.
    void move_to(const QPoint& pos)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(grid->viewport()->mapToGlobal(pos)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &move);
    }
    // A leave event carries no position. The pointer is therefore moved first, so that code
    // handling the event can ask QCursor whether the mouse went onto the strip or off the grid.
    void leave_to(const QPoint& global)
    {
        QCursor::setPos(global);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(grid->viewport(), &leave);
    }
    // In viewport coordinates, as the synthesized events need. The rectangle follows the current
    // layout, so ask again after a resize or a change of pages.
    QPoint tile_center(int row) const { return grid->visualRect(grid->model()->index(row, 0)).center(); }
    QRect tile(int row) const { return grid->visualRect(grid->model()->index(row, 0)); }

    // A grid of several tiles per row, shown in a real window.
    void open_wide(int pages)
    {
        open(pages);
        w->resize(1100, 900);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        flush();
        // Equal tops mean that tiles 0 and 1 share a row. The drag tests aim left or right of a
        // tile's centre, which only makes sense in such a layout.
        ASSERT_EQ(tile(1).top(), tile(0).top()) << "tiles side by side";
    }

    // Built by hand so that the move carries the held left button and the modifiers. No button is
    // named as the cause, since a move doesn't press or release one.
    void drag_move(const QPoint& pos, Qt::KeyboardModifiers mods)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(grid->viewport()->mapToGlobal(pos)), Qt::NoButton,
                         Qt::LeftButton, mods);
        QApplication::sendEvent(grid->viewport(), &move);
    }
    // Presses on tile `from`, moves past the start distance, then onto `to`; the release
    // is left to the caller.
    void drag_to(int from, const QPoint& to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The press has no modifier even when the drag is a Shift drag; `mods` comes in with the
        // moves and must be given again to `release_at`.
        QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::NoModifier, tile_center(from));
        // The first move only has to get past the start distance, 10 pixels by default in Qt; 30
        // is well beyond it. The second move then picks the target.
        drag_move(tile_center(from) + QPoint(0, 30), mods);
        drag_move(to, mods);
    }
    void release_at(const QPoint& pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, mods, pos);
    }
    // Left of a tile's centre: the drop row is that tile's row; right of the last tile of
    // a row: the row after it.
    QPoint before_tile(int row) const { return tile_center(row) - QPoint(tile(row).width() / 4, 0); }
    // A quarter of the width keeps the point inside the tile: in a tile 160 wide it lies 40 from
    // the centre. `after_tile(5)` gives drop row 6 and `before_tile(5)` drop row 5.
    QPoint after_tile(int row) const { return tile_center(row) + QPoint(tile(row).width() / 4, 0); }

    // Plays a file drag in the order Qt delivers it: enter, move, drop. `data` has to live through
    // all three, because the events hold only a pointer to it.
    void drop_files(const QStringList& paths, const QPoint& at)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &move);
        // Taken between the move and the drop, as the drop itself clears the row.
        drop_row_shown = grid->drop_row();
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &drop);
        ASSERT_TRUE(drop.isAccepted());
    }
    // What the grid showed just before the latest `drop_files` let go; empty when it showed no
    // line.
    std::optional<int> drop_row_shown;
};

TEST_F(OrganizeGridTest, SetsAndTypedRangesSelectPages)
{
    open(5);
    QSignalSpy changed(grid, &ThumbnailList::itemSelectionChanged);
    // `pages` holds zero-based rows and `text` one-based numbers, so rows 1 and 3 read "2,4". A
    // name that is no known set selects every page, and a full selection reads "All Pages", not
    // "1-5".
    const struct {
        QString name;
        QList<int> pages;
        QString text;
    } cases[] = {
        {"Even Pages", {1, 3}, "2,4"},
        {"Odd Pages", {0, 2, 4}, "1,3,5"},
        {"All Pages", {0, 1, 2, 3, 4}, "All Pages"},
        {"Something else", {0, 1, 2, 3, 4}, "All Pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(grid->pages_in_set(c.name), c.pages);
        grid->select_set(c.name);
        EXPECT_EQ(grid->selected_pages(), c.pages);
        EXPECT_EQ(grid->selection_text(), c.text);
    }
    // One signal for each `select_set`, however many tiles it changes. The last case counts too,
    // although it selects the same five pages as the case before it.
    EXPECT_EQ(changed.count(), 4);

    // A typed range may also be the name of a set, with blanks around it.
    grid->select_range(QStringLiteral("  Odd Pages  "));
    EXPECT_EQ(grid->selected_pages(), (QList<int>{0, 2, 4}));
    // A range typed backwards selects the same tiles as 2-4. The selection keeps no direction, so
    // its text comes back ascending.
    grid->select_range(QStringLiteral("4-2"));
    EXPECT_EQ(grid->selected_pages(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(grid->selection_text(), QStringLiteral("2-4"));
    EXPECT_EQ(changed.count(), 6);

    // Page 9 is beyond the five pages. The old selection stays, no signal is sent, and the message
    // quotes the input with its leading blank.
    grid->select_range(QStringLiteral(" 9"));
    EXPECT_EQ(grid->selected_pages(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(changed.count(), 6);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("\u201c 9\u201d isn't a page range (e.g. 1-3, 7)."));

    // An empty selection reads the same as a full one, so the text alone can't tell the two apart.
    grid->select_pages({});
    EXPECT_EQ(grid->selection_text(), QStringLiteral("All Pages"));
}

TEST_F(OrganizeGridTest, PortraitAndLandscapeFollowTheShownShape)
{
    // Square, portrait turned by 90 in the file, plain portrait, plain landscape.
    open_bytes(test::text_pdf({test::PageSpec{300, 300, 0, {}}, test::PageSpec{612, 792, 90, {}},
                               test::PageSpec{612, 792, 0, {}}, test::PageSpec{792, 612, 0, {}}}));
    // Row 1 is 612 x 792 in the file but turned by 90, so it shows as 792 x 612 and counts as
    // landscape. The square page counts as portrait, which leaves no page outside both sets.
    EXPECT_EQ(grid->pages_in_set(QStringLiteral("Portrait Pages")), (QList<int>{0, 2}));
    EXPECT_EQ(grid->pages_in_set(QStringLiteral("Landscape Pages")), (QList<int>{1, 3}));
}

TEST_F(OrganizeGridTest, HoverStripFollowsTheMouse)
{
    open(3);
    auto* strip = grid->hover_strip();
    EXPECT_FALSE(strip->isVisible());
    move_to(tile_center(1));
    ASSERT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->row, 1);
    const QRect tile = grid->visualRect(grid->model()->index(1, 0));
    EXPECT_EQ(strip->geometry().top(), tile.top() + 8);
    // One pixel of play, since QRect rounds its centre to whole pixels and the strip and the tile
    // may differ in odd and even width.
    EXPECT_LE(std::abs(strip->geometry().center().x() - tile.center().x()), 1);
    EXPECT_EQ(strip->buttons.keys(), (QList<QString>{"ccw", "cw", "delete"}));
    EXPECT_EQ(strip->buttons.value("delete")->toolTip(), QStringLiteral("Delete page"));

    // Onto its own strip: stays. Off the grid: hides.
    leave_to(strip->mapToGlobal(strip->rect().center()));
    EXPECT_TRUE(strip->isVisible());
    leave_to(grid->mapToGlobal(QPoint(-50, -50)));
    EXPECT_FALSE(strip->isVisible());
    EXPECT_FALSE(grid->hovered_row());

    // Over no tile: hidden.
    move_to(tile_center(0));
    EXPECT_TRUE(strip->isVisible());
    // Two pixels in from the bottom right corner of the viewport, a place the three tiles don't
    // reach.
    move_to(QPoint(grid->viewport()->width() - 2, grid->viewport()->height() - 2));
    EXPECT_FALSE(strip->isVisible());
}

TEST_F(OrganizeGridTest, StripDeletesItsOwnPageAndRotates)
{
    open(4);
    // The selection is a decoy: the strip must delete the page it stands on, row 2, and leave the
    // selected rows 0 and 1 alone.
    grid->select_pages({0, 1});
    move_to(tile_center(2));
    ASSERT_EQ(grid->hover_strip()->row, 2);
    grid->hover_strip()->buttons.value("delete")->click();
    EXPECT_EQ(order(), QStringLiteral("1 2 4"));
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Delete Page"));
    // The rebuild forgets the strip until the mouse moves again.
    EXPECT_FALSE(grid->hover_strip()->isVisible());
    EXPECT_FALSE(grid->hovered_row());

    move_to(tile_center(1));
    grid->hover_strip()->buttons.value("ccw")->click();
    // A quarter turn swaps 612 x 792 into 792 x 612. The delete was step 0 of the undo stack, so
    // the rotation is step 1.
    EXPECT_EQ(w->session()->page_size(1), QSizeF(792, 612));
    EXPECT_EQ(w->undo_stack()->text(1), QStringLiteral("Rotate Page 90\u00b0 Counterclockwise"));
    EXPECT_FALSE(grid->hover_strip()->isVisible());

    // The only page left is never deleted.
    w->undo_stack()->clear();
    // With all three pages selected the delete is refused, so the next one still finds three,
    // takes two and leaves one. `delete_page` must then refuse that last one as well.
    grid->select_pages({0, 1, 2});
    w->page_commands->delete_selected_pages();
    grid->select_pages({0, 1});
    w->page_commands->delete_selected_pages();
    ASSERT_EQ(w->session()->page_count(), 1);
    grid->delete_page(0);
    EXPECT_EQ(w->session()->page_count(), 1);
    EXPECT_EQ(box_titles().last(), QStringLiteral("Can't Delete"));
}

TEST_F(OrganizeGridTest, OpeningATileShowsItInThePageView)
{
    open_wide(8);
    // A single click only selects.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, tile_center(6));
    EXPECT_EQ(w->central->currentWidget(), grid);
    EXPECT_EQ(grid->selected_pages(), QList<int>{6});
    // The same tile as the single click, so the selection is no longer in question: what changes
    // is the central widget, and the view must be on row 6.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, tile_center(6));
    EXPECT_EQ(w->central->currentWidget(), w->view);
    EXPECT_EQ(w->view->current_page(), 6);
}

// The grid put away while documents open and switch shows the document of the moment
// when it comes back, and follows a page change made meanwhile.
TEST_F(OrganizeGridTest, PutAwayGridShowsTheDocumentOfTheMoment)
{
    // Doesn't use `open_bytes`, because that would show the organizer at once. Here the grid has
    // to stay put away while both files open.
    w = make_window();
    grid = w->organizer;
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("three.pdf"), 3)));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("five.pdf"), 5)));
    ASSERT_NE(w->central->currentWidget(), grid);
    w->tabs->setCurrentIndex(0);
    ASSERT_EQ(w->session()->page_count(), 3);
    w->view->go_to_page(1);
    QTRY_COMPARE(w->view->current_page(), 1);

    w->show_organizer(true);
    ASSERT_EQ(w->central->currentWidget(), grid);
    EXPECT_EQ(grid->count(), 3);
    // The grid comes back with the view's current page selected, although the page was changed
    // while the grid was away.
    EXPECT_EQ(grid->selected_pages(), QList<int>{1});
    EXPECT_EQ(grid->text_at(2), QStringLiteral("3"));

    // Put away again: a page deleted from the other document still reaches the grid.
    w->show_organizer(false);
    w->tabs->setCurrentIndex(1);
    // Selects in the thumbnail list, as the grid isn't shown. Row 4 is the last page of five.pdf,
    // so four pages are left.
    w->thumbnails->select_pages({4});
    w->page_commands->delete_selected_pages();
    ASSERT_EQ(w->session()->page_count(), 4);
    w->show_organizer(true);
    EXPECT_EQ(grid->count(), 4);
}

// One drag and what must come of it. Rows are zero-based, while `order` names the pages by the
// one-based numbers they say.
struct GridDrag {
    const char* what;
    QList<int> selected;
    int from;        // the tile pressed
    int tile;        // the tile the drag ends beside
    bool after;      // right of that tile's centre rather than left
    bool shift;
    // The gap the pages land in, counted before the dragged pages are taken out; 8 is the end of
    // the eight pages.
    int drop_row;
    QString order;  // afterwards; the same as before when nothing may change
    QString step;   // the undo step's text, empty when nothing is pushed
};

TEST_F(OrganizeGridTest, DraggedTilesMoveOrCopyPagesInOneStep)
{
    open_wide(8);
    const QString start = QStringLiteral("1 2 3 4 5 6 7 8");
    ASSERT_GT(tile(5).top(), tile(0).top()) << "the drags cross rows";
    // Dragging rows 1 and 2 to drop row 5 puts pages 2 and 3 ahead of page 6: 1 4 5 2 3 6 7 8.
    // With rows 2 and 3 selected, drop rows 2, 3 and 4 all mean the place they already have, so no
    // step may be pushed.
    const GridDrag cases[] = {
        {"two pages to a later row", {1, 2}, 2, 5, false, false, 5, "1 4 5 2 3 6 7 8", "Move 2 Pages"},
        {"the last page to the front", {7}, 7, 0, false, false, 0, "8 1 2 3 4 5 6 7", "Move Page"},
        {"after the last tile", {0}, 0, 7, true, false, 8, "2 3 4 5 6 7 8 1", "Move Page"},
        {"Shift copies", {0, 4}, 4, 7, true, true, 8, "1 2 3 4 5 6 7 8 1 5", "Copy 2 Pages"},
        {"onto their own place", {2, 3}, 2, 3, false, false, 3, start, ""},
        {"just after themselves", {2, 3}, 3, 3, true, false, 4, start, ""},
        {"just before themselves", {2, 3}, 3, 2, false, false, 2, start, ""},
    };
    for (const GridDrag& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(order(), start);
        // The index and not the count: an undone step stays on the stack until the next push
        // replaces it. The index is also where the text of the next step will be found.
        const int steps = w->undo_stack()->index();
        grid->select_pages(c.selected);
        const Qt::KeyboardModifiers mods = c.shift ? Qt::ShiftModifier : Qt::NoModifier;
        const QPoint to = c.after ? after_tile(c.tile) : before_tile(c.tile);
        drag_to(c.from, to, mods);
        ASSERT_TRUE(grid->dragging());
        EXPECT_EQ(grid->selected_pages(), c.selected) << "the press keeps the whole selection";
        EXPECT_EQ(grid->drop_row(), c.drop_row);
        release_at(to, mods);
        EXPECT_FALSE(grid->dragging());
        EXPECT_FALSE(grid->drop_row());
        if (c.step.isEmpty()) {
            // There is no change to wait for here, so the two flushes give a step pushed by
            // mistake the time to show up.
            flush();
            flush();
            EXPECT_EQ(order(), start);
            EXPECT_EQ(w->undo_stack()->index(), steps);
            continue;
        }
        QTRY_COMPARE(w->undo_stack()->index(), steps + 1);
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(w->undo_stack()->text(steps), c.step);
        EXPECT_FALSE(grid->hover_strip()->isVisible()) << "the rebuild hides the strip";
        EXPECT_EQ(grid->count(), w->session()->page_count());
        // Also puts back `start`, which the next case asserts before it begins.
        w->undo_stack()->undo();
        EXPECT_EQ(order(), start);
        EXPECT_EQ(grid->count(), 8);
    }
}

TEST_F(OrganizeGridTest, DropLineStandsBetweenTheTiles)
{
    open_wide(8);
    grid->select_pages({0});
    drag_to(0, before_tile(5));
    ASSERT_EQ(grid->drop_row(), 5);
    // Grabbed while the button is still held, because the line is there only during the drag.
    QImage shot = grid->viewport()->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    const QRect t = tile(5);
    // Takes logical coordinates, while the grabbed image is in device pixels: at a ratio of 2, x
    // 100 is read from column 200.
    const auto at = [&](qreal x, qreal y) { return shot.pixelColor(QPoint(qRound(x * dpr), qRound(y * dpr))); };
    // The middle of the gap left of tile 5. With a spacing of 10 that is 5 pixels left of the
    // tile's edge.
    const qreal x = t.left() - grid->spacing() / 2.0;
    EXPECT_EQ(at(x, t.center().y()), DROP_LINE);
    EXPECT_EQ(at(x, t.top() + 2), DROP_LINE);
    EXPECT_NE(at(x + 10, t.center().y()), DROP_LINE) << "a vertical line, not a bar";
    EXPECT_NE(at(x, t.top() - grid->spacing()), DROP_LINE) << "no higher than the tile";

    // Esc drops the drag and its line.
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_FALSE(grid->dragging());
    // The button comes up after Esc, as it would for a user; this late release must not carry out
    // the move.
    release_at(before_tile(5));
    flush();
    shot = grid->viewport()->grab().toImage();
    EXPECT_NE(at(x, t.center().y()), DROP_LINE);
    EXPECT_EQ(w->undo_stack()->count(), 0);
}

TEST_F(OrganizeGridTest, TilesDraggedIntoAnotherWindowsGridArriveThereAsACopy)
{
    const QString xyz = test::write_file(dir, QStringLiteral("xyz.pdf"), test::text_pdf({
        test::PageSpec{612, 792, 0, {test::TextItem{72, 720, 12, "Page X"}}},
        test::PageSpec{612, 792, 0, {test::TextItem{72, 720, 12, "Page Y"}}},
        test::PageSpec{612, 792, 0, {test::TextItem{72, 720, 12, "Page Z"}}},
    }));
    MainWindow* b = make_window();
    ASSERT_TRUE(b->open_file(test::write_file(dir, QStringLiteral("b.pdf"), test::numbered_pdf(3))));
    b->show_organizer(true);
    b->setGeometry(720, 0, 900, 700);
    w = make_window();
    ASSERT_TRUE(w->open_file(xyz));
    w->show_organizer(true);
    grid = w->organizer;
    // This window ends before x 720, where the other one begins, so neither covers the point the
    // drag is going to.
    w->setGeometry(0, 0, 700, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w) && QTest::qWaitForWindowExposed(b));
    flush();
    OrganizeGrid* other = b->organizer;
    ASSERT_EQ(other->row_rect(1).top(), other->row_rect(0).top());

    const QRect there = other->row_rect(1);
    // Left of the centre of row 1 in the other grid, so the pages should land at drop row 1 there.
    const QPoint global = other->viewport()->mapToGlobal(there.center() - QPoint(there.width() / 4, 0));
    grid->select_pages({0, 2});
    // The widget that got the press keeps getting the mouse events, so the target is given in the
    // source viewport's coordinates, even though it lies outside that viewport.
    drag_to(0, grid->viewport()->mapFromGlobal(global));
    EXPECT_EQ(other->drop_row(), 1) << "the other grid shows where the pages will land";
    EXPECT_FALSE(grid->drop_row());
    release_at(grid->viewport()->mapFromGlobal(global));
    EXPECT_FALSE(other->drop_row());
    QTRY_COMPARE(b->session()->page_count(), 5);
    QStringList pages;
    for (int i = 0; i < 5; ++i)
        pages.append(selection_text(page_words(*b->session(), i)).simplified());
    // Rows 0 and 2 are X and Z. They go in together ahead of Page 2, and Y, which wasn't selected,
    // stays out: 3 + 2 = 5 pages.
    EXPECT_EQ(pages, (QStringList{"Page 1", "Page X", "Page Z", "Page 2", "Page 3"}));
    EXPECT_EQ(b->undo_stack()->text(0), QStringLiteral("Copy 2 Pages from xyz.pdf"));
    EXPECT_EQ(other->count(), 5);
    EXPECT_EQ(w->session()->page_count(), 3) << "the source keeps its pages";
    EXPECT_EQ(w->undo_stack()->count(), 0);
}

TEST_F(OrganizeGridTest, DroppedPdfFilesGoInAtTheDropLine)
{
    open_wide(6);
    const QString ab = test::write_file(dir, QStringLiteral("ab.pdf"), test::text_pdf({
        test::PageSpec{612, 792, 0, {test::TextItem{72, 720, 12, "Page A"}}},
        test::PageSpec{612, 792, 0, {test::TextItem{72, 720, 12, "Page B"}}},
    }));
    const QString c = test::write_file(dir, QStringLiteral("c.pdf"), test::text_pdf({
        test::PageSpec{612, 792, 0, {test::TextItem{72, 720, 12, "Page C"}}},
    }));
    // Named like a PDF, so the drag is accepted; the content fails only when its pages are to be
    // inserted.
    const QString junk = test::write_file(dir, QStringLiteral("junk.pdf"), "no PDF at all");

    // One file between the second and third tiles.
    drop_files({ab}, before_tile(2));
    EXPECT_EQ(drop_row_shown, 2);
    EXPECT_FALSE(grid->drop_row()) << "the drop removes the line";
    QTRY_COMPARE(w->session()->page_count(), 8);
    EXPECT_EQ(order(), QStringLiteral("1 2 A B 3 4 5 6"));
    EXPECT_EQ(grid->count(), 8);
    w->undo_stack()->undo();
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4 5 6"));

    // Several files go in one after the other; the first that fails stops the rest.
    drop_files({ab, c}, after_tile(5));
    EXPECT_EQ(drop_row_shown, 6);
    QTRY_COMPARE(w->session()->page_count(), 9);
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4 5 6 A B C"));
    // Two undos for two files: each dropped file is a step of its own.
    w->undo_stack()->undo();
    w->undo_stack()->undo();
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4 5 6"));

    // c.pdf goes in, junk.pdf fails, and ab.pdf is never reached. C stays in the document, as the
    // failure doesn't take back what went in before it.
    drop_files({c, junk, ab}, before_tile(0));
    QTRY_VERIFY(!dialogs->boxes.isEmpty());
    // The wait above ends with the error box; the flush lets an insert of ab.pdf show itself if
    // the list were carried on.
    flush();
    EXPECT_EQ(order(), QStringLiteral("C 1 2 3 4 5 6"));
    EXPECT_EQ(box_titles().last(), QStringLiteral("Can't Insert Pages"));
}

}  // namespace
