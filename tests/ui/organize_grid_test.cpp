// The side panel's pages and actions, and the organizer grid's sets, ranges and hover strip.
#include "core/words.h"
#include "main_window_fixture.h"
#include "ui/page_commands.h"
#include "ui/side_panel.h"
#include "ui/viewer/organize_grid.h"

#include <QAction>
#include <QCursor>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Tests the side panel on its own and the organizer grid inside a real main window. The panel
// tests build a SidePanel around two plain widgets and drive it through its actions, its collapse
// button and direct calls. The grid tests open a generated PDF, show the organizer, then select
// pages or send made-up mouse events to the viewport. What happened is read back from the grid,
// the session, the undo stack and the status bar. A grid test has to call open or open_bytes
// first, since the window and grid pointers are null until then.
struct SidePanelFixture : ::testing::Test {
    QWidget* pages = new QWidget;
    QWidget* bookmarks = new QWidget;
    // Has to stay below the two widgets: members are initialised in the order they are declared,
    // and this initialiser reads both pointers.
    SidePanel panel{nullptr, pages, bookmarks};

    // An unknown key gives a null pointer, so a mistyped key crashes the caller instead of failing
    // an expectation.
    QAction* action(const QString& key) { return panel.actions.value(key); }
    bool none_checked() { return !action(SidePanel::PAGES)->isChecked() && !action(SidePanel::BOOKMARKS)->isChecked(); }
};

TEST_F(SidePanelFixture, ActionsOpenSwitchAndCollapse)
{
    // Starts from a known closed state, so the checks below don't depend on how a new panel
    // begins.
    panel.collapse();
    EXPECT_FALSE(panel.is_open());
    EXPECT_TRUE(none_checked());
    EXPECT_EQ(action(SidePanel::PAGES)->toolTip(), QStringLiteral("Pages: click to open, click again to collapse"));

    // Triggering the action takes the same path as a user's click, where show_panel further down
    // is a direct call.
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

    // The panel last showed Pages, so finding Bookmarks after the toggle proves two things:
    // show_panel updates what is remembered, and the collapse button leaves it alone.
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
    // The page index counts from zero and the footer from one: index 2 of 12 reads "Page 3 of 12".
    panel.update_page(2, 12);
    EXPECT_EQ(panel.footer_text(), QStringLiteral("Page 3 of 12"));
    // A count of zero means no document, so the footer must not read "Page 1 of 0".
    panel.update_page(0, 0);
    EXPECT_EQ(panel.footer_text(), QStringLiteral("No document"));
}


class OrganizeGridTest : public vivuruzoriz::test::MainWindowTest {
protected:
    MainWindow* w = nullptr;
    OrganizeGrid* grid = nullptr;

    // Returns void because gtest's ASSERT macros need it. A failed ASSERT leaves only this helper:
    // the test body still goes on, with grid null if the file didn't open.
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

    // Reads the page order from the text of the session's document, not from the tiles. Each
    // page's "Page N" is cut down to its number, so four pages without the third give "1 2 4".
    QString order() const
    {
        QStringList out;
        for (int i = 0; i < w->session()->page_count(); ++i)
            out.append(selection_text(page_words(*w->session(), i)).simplified().remove(QStringLiteral("Page ")));
        return out.join(QLatin1Char(' '));
    }

    // Takes viewport coordinates, as tile_center returns them. sendEvent delivers at once, so the
    // strip can be checked on the next line; the real cursor stays where it was.
    void move_to(const QPoint& pos)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(grid->viewport()->mapToGlobal(pos)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &move);
    }
    // A Leave event carries no position, so the cursor is put in place before the event is sent.
    // The two uses below differ only in that position and expect opposite results.
    void leave_to(const QPoint& global)
    {
        QCursor::setPos(global);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(grid->viewport(), &leave);
    }
    QPoint tile_center(int row) const { return grid->visualRect(grid->model()->index(row, 0)).center(); }
};

TEST_F(OrganizeGridTest, SetsAndTypedRangesSelectPages)
{
    open(5);
    // Counts signals, to show that a call changing several tiles reports one change and not one
    // for each tile.
    QSignalSpy changed(grid, &QListWidget::itemSelectionChanged);
    // Pages count from zero and the text from one, so pages {1, 3} read "2,4". The last case shows
    // that an unknown set name means all pages.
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
    // One signal for each of the four calls, including the last, which selects the same pages as
    // the call before it.
    EXPECT_EQ(changed.count(), 4);

    // The range box also takes set names, and spaces around them don't matter.
    grid->select_range(QStringLiteral("  Odd Pages  "));
    EXPECT_EQ(grid->selected_pages(), (QList<int>{0, 2, 4}));
    // A range typed backwards is turned round: "4-2" selects pages 2 to 4, which are indexes 1, 2
    // and 3.
    grid->select_range(QStringLiteral("4-2"));
    EXPECT_EQ(grid->selected_pages(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(grid->selection_text(), QStringLiteral("2-4"));
    EXPECT_EQ(changed.count(), 6);

    // Page 9 doesn't exist among five, so the old selection stays, no signal is sent, and the
    // message quotes the text as typed, leading space included.
    grid->select_range(QStringLiteral(" 9"));
    EXPECT_EQ(grid->selected_pages(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(changed.count(), 6);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("\u201c 9\u201d isn't a page range (e.g. 1-3, 7)."));

    // An empty selection reads the same as a full one.
    grid->select_pages({});
    EXPECT_EQ(grid->selection_text(), QStringLiteral("All Pages"));
}

TEST_F(OrganizeGridTest, PortraitAndLandscapeFollowTheShownShape)
{
    // Square, portrait turned by 90 in the file, plain portrait, plain landscape.
    open_bytes(test::text_pdf({test::PageSpec{300, 300, 0, {}}, test::PageSpec{612, 792, 90, {}},
                               test::PageSpec{612, 792, 0, {}}, test::PageSpec{792, 612, 0, {}}}));
    // The square page counts as portrait. The second page is 612 by 792 but turned by 90, so it
    // shows as 792 by 612 and belongs with the landscape pages.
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
    // One pixel of slack, because the centres of an odd and an even width can't meet exactly in
    // whole pixels.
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
    // Two pixels in from the bottom right corner: still inside the viewport, but past the three
    // tiles.
    move_to(QPoint(grid->viewport()->width() - 2, grid->viewport()->height() - 2));
    EXPECT_FALSE(strip->isVisible());
}

TEST_F(OrganizeGridTest, StripDeletesItsOwnPageAndRotates)
{
    open(4);
    // The selection is deliberately not the hovered page: a strip that acted on the selection
    // would leave "3 4" and not "1 2 4".
    grid->select_pages({0, 1});
    move_to(tile_center(2));
    ASSERT_EQ(grid->hover_strip()->row, 2);
    grid->hover_strip()->buttons.value("delete")->click();
    EXPECT_EQ(order(), QStringLiteral("1 2 4"));
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Delete Page"));
    // The rebuild forgets the strip until the mouse moves again.
    EXPECT_FALSE(grid->hover_strip()->isVisible());
    EXPECT_FALSE(grid->hovered_row());

    // The strip is hidden after the deletion, so the mouse has to move onto a tile again before
    // its buttons mean anything.
    move_to(tile_center(1));
    grid->hover_strip()->buttons.value("ccw")->click();
    // The size is that of the page as turned, so a quarter turn of a 612 by 792 page gives 792 by
    // 612.
    EXPECT_EQ(w->session()->page_size(1), QSizeF(792, 612));
    EXPECT_EQ(w->undo_stack()->text(1), QStringLiteral("Rotate Page 90\u00b0 Counterclockwise"));
    EXPECT_FALSE(grid->hover_strip()->isVisible());

    // The only page left is never deleted.
    w->undo_stack()->clear();
    // Three pages are left and all are selected, so this deletion has to be refused as a whole.
    // The next one takes two of the three, and a count of one shows that the first removed
    // nothing.
    grid->select_pages({0, 1, 2});
    page_commands(*w).delete_selected_pages();
    grid->select_pages({0, 1});
    page_commands(*w).delete_selected_pages();
    ASSERT_EQ(w->session()->page_count(), 1);
    // Goes straight to the grid's own deletion, which must hold to the same rule as the page
    // command.
    grid->delete_page(0);
    EXPECT_EQ(w->session()->page_count(), 1);
    EXPECT_EQ(box_titles().last(), QStringLiteral("Can't Delete"));
}

TEST_F(OrganizeGridTest, OpeningATileShowsItInThePageView)
{
    open(8);
    // Sends the signal itself, so this covers the window's answer to it and not the click that
    // would cause it.
    emit grid->pageActivated(6);
    EXPECT_EQ(w->central->currentWidget(), w->view);
    EXPECT_EQ(w->view->current_page(), 6);
}

}  // namespace
