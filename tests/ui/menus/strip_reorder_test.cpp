// Moving tool strip icons by dragging: the drop gap, saving the order for later windows,
// Escape, plain clicks and resetting the order.
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/menus/strip_reorder.h"
#include "ui/menus/tool_panes.h"
#include "ui/menus/tools.h"

#include <QFrame>
#include <QGraphicsEffect>
#include <QMenu>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>

namespace vivuruzoriz::test {
namespace {

// Drives the tool strip's drag reordering through a real main window, partly with synthetic mouse
// events and partly by calling the reorder object directly. A test first calls open_window, which
// fills the window and reorder pointers that the other helpers read. Keys are turned into buttons,
// drags are aimed at heights in strip coordinates, and the outcome is read from the order on the
// strip and the order held in settings. An empty saved order goes with the default strip, so
// several tests check for emptiness to show that nothing was stored.
class StripReorderTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    StripReorder* reorder = nullptr;

    // Waits until the window is exposed, because the tests work from button geometry and global
    // positions. The reorder pointer is borrowed from the window's tool panes, so it has to be
    // fetched again for each new window.
    void open_window()
    {
        w = make_window();
        w->resize(1000, 1100);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        reorder = w->tool_panes->reorder;
    }
    QToolButton* button(const QString& key) const { return reorder->button(key); }
    QPoint centre(const QString& key) const { return button(key)->rect().center(); }

    // Moves the pressed button's pointer to a height in strip coordinates.
    void move_over(QToolButton* pressed, int strip_y)
    {
        const QPoint strip_point(w->tool_panes->strip->width() / 2, strip_y);
        const QPoint global = w->tool_panes->strip->mapToGlobal(strip_point);
        // A move event carries no button of its own, so the held left button is given only in the
        // buttons state. The position is local to the pressed button and may lie far outside it,
        // as it does when a button holds the mouse grab. sendEvent delivers it at once, so callers
        // can check the drag state on the next line.
        QMouseEvent move(QEvent::MouseMove, pressed->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(pressed, &move);
    }
    void drag(const QString& key, int strip_y)
    {
        QToolButton* pressed = button(key);
        QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->rect().center());
        // This first step goes 20 px below the button's centre, so the pointer really travels even
        // when the target is that same centre, as in the in-place drop.
        move_over(pressed, pressed->geometry().center().y() + 20);
        move_over(pressed, strip_y);
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->mapFromGlobal(
                                                              w->tool_panes->strip->mapToGlobal(QPoint(2, strip_y))));
    }
    int top_of(const QString& key) const { return button(key)->geometry().top(); }
};

TEST_F(StripReorderTest, DraggingTheThirdToolAboveTheFirstMakesItFirstAndSavesAllKeys)
{
    open_window();
    const QStringList before = reorder->order();
    ASSERT_EQ(before.mid(0, 3), (QStringList{"create", "edit", "export"}));
    // Two pixels inside the top edge of "create" is still above its centre, so the drop falls in
    // the gap before it.
    drag(QStringLiteral("export"), top_of(QStringLiteral("create")) + 2);
    const QStringList expected{"export",   "create",       "edit",    "organize", "compress", "bookmark",
                               "comment",  "stamp",        "fill_sign", "prepare_form", "protect", "redact",
                               "ocr",      "scans",        "compare", "standards"};
    EXPECT_EQ(reorder->order(), expected);
    // The whole list of sixteen keys is saved, not just the key that moved.
    EXPECT_EQ(w->settings->tool_order, expected);
    // The drag didn't open the tool, and the moved button still drags.
    EXPECT_EQ(w->tool_panes->current, std::nullopt);
    EXPECT_EQ(button(QStringLiteral("export"))->property("toolKey").toString(), QStringLiteral("export"));
    EXPECT_FALSE(reorder->bar->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(StripReorderTest, DropGapsAtTheEndsAndInPlace)
{
    open_window();
    QToolBar* strip = w->tool_panes->strip;
    // Above the strip: first place; below the last button: last place.
    drag(QStringLiteral("ocr"), -40);
    EXPECT_EQ(reorder->order().first(), QStringLiteral("ocr"));
    drag(QStringLiteral("create"), strip->height() + 40);
    EXPECT_EQ(reorder->order().last(), QStringLiteral("create"));
    const QStringList settled = reorder->order();

    // Over the gap it came from: nothing moves and nothing is saved.
    w->settings->tool_order.clear();
    // The saved order was emptied just before, while the strip kept its own, so any write made by
    // this drop would show up as a non-empty list.
    drag(QStringLiteral("comment"), button(QStringLiteral("comment"))->geometry().center().y());
    EXPECT_EQ(reorder->order(), settled);
    EXPECT_TRUE(w->settings->tool_order.isEmpty());
}

TEST_F(StripReorderTest, DropBarSitsInTheGapAndSideButtonsDoNotCount)
{
    open_window();
    // Starts the drag without a mouse press, so that move_to can be called with exact heights and
    // its returned gap index checked.
    reorder->start(QStringLiteral("stamp"));
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button(QStringLiteral("stamp"))->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.35);

    // Even on the side-panel buttons at the top, the gap is before the first tool.
    QWidget* side = w->tool_panes->strip->widgetForAction(w->tool_panes->strip_side_items.first());
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(reorder->move_to(side->geometry().center().y()), 0);
    // The bar sits 2 px above the first tool but is held at 0, so a tool at the very top of the
    // strip can't push it out of view.
    EXPECT_EQ(reorder->bar->geometry().top(), std::max(top_of(QStringLiteral("create")) - 2, 0));
    EXPECT_EQ(reorder->bar->height(), 3);
    EXPECT_EQ(reorder->bar->geometry().left(), 3);
    // Leaves 3 px free on both sides: a strip 48 px wide gets a bar of 42.
    EXPECT_EQ(reorder->bar->width(), w->tool_panes->strip->width() - 6);
    EXPECT_TRUE(reorder->bar->isVisible());

    // Between create and edit.
    const QRect create = button(QStringLiteral("create"))->geometry();
    const QRect edit = button(QStringLiteral("edit"))->geometry();
    // One pixel past the centre of "create" is enough to choose the gap after it.
    EXPECT_EQ(reorder->move_to(create.center().y() + 1), 1);
    // Taking 1 off the midpoint centres the 3 px bar: with a bottom of 99 and a top of 102 the
    // midpoint is 100, and the bar covers rows 99 to 101.
    EXPECT_EQ(reorder->bar->geometry().top(), (create.bottom() + edit.top()) / 2 - 1);
    // Past the last button: the last gap, among the fifteen others.
    const QRect last = button(QStringLiteral("standards"))->geometry();
    // Gaps are counted without the dragged button: sixteen tools less "stamp" leave fifteen, so
    // the gaps run from 0 to 15.
    EXPECT_EQ(reorder->move_to(last.bottom() + 10), 15);
    // QRect::bottom() is the last row inside the button, so adding 1 gives the first row below it.
    EXPECT_EQ(reorder->bar->geometry().top(), last.bottom() + 1);
    // No mouse release will come to finish this drag, so it is ended by hand.
    reorder->cancel();
}

TEST_F(StripReorderTest, EscapeCancelsADrag)
{
    open_window();
    const QStringList before = reorder->order();
    QToolButton* pressed = button(QStringLiteral("redact"));
    QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->rect().center());
    move_over(pressed, top_of(QStringLiteral("create")));
    // Confirms that a drag is under way; otherwise the checks after Escape would pass without
    // proving anything.
    ASSERT_EQ(reorder->dragging, QStringLiteral("redact"));
    ASSERT_TRUE(reorder->bar->isVisible());

    // The button has no keyboard focus; the key goes to the window.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(reorder->dragging, std::nullopt);
    EXPECT_FALSE(reorder->bar->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(pressed->graphicsEffect(), nullptr);
    // The mouse button is still down after Escape, and letting it go must neither drop the tool
    // nor save an order.
    QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->rect().center());
    EXPECT_EQ(reorder->order(), before);
    EXPECT_TRUE(w->settings->tool_order.isEmpty());
}

TEST_F(StripReorderTest, APlainClickOpensAndClosesTheToolAndSavesNothing)
{
    open_window();
    QToolButton* b = button(QStringLiteral("protect"));
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    EXPECT_EQ(w->tool_panes->current, QStringLiteral("protect"));
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    EXPECT_EQ(w->tool_panes->current, std::nullopt);
    EXPECT_TRUE(w->settings->tool_order.isEmpty());
    EXPECT_EQ(reorder->order(), tool_keys());
}

TEST_F(StripReorderTest, ResetRestoresTheDefaultOrder)
{
    open_window();
    reorder->move(QStringLiteral("standards"), 0);
    reorder->move(QStringLiteral("create"), 9);
    // Makes sure the strip has left the default order, so that the reset has something to undo.
    ASSERT_NE(reorder->order(), tool_keys());
    QMenu* menu = reorder->menu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Reset Tool Order"));
    menu->actions().first()->trigger();
    EXPECT_EQ(reorder->order(), tool_keys());
    // Resetting empties the saved list instead of storing the default order in it.
    EXPECT_TRUE(w->settings->tool_order.isEmpty());
    // Every button can still be dragged after the moves.
    for (const QString& key : tool_keys())
        EXPECT_EQ(button(key)->property("toolKey").toString(), key);
}

TEST_F(StripReorderTest, NewOrderHoldsForWindowsBuiltLaterAndAfterARestart)
{
    open_window();
    MainWindow* first = w;
    drag(QStringLiteral("scans"), top_of(QStringLiteral("create")) + 2);
    ASSERT_EQ(reorder->order().first(), QStringLiteral("scans"));

    MainWindow* second = make_window({.origin = first});
    EXPECT_EQ(second->tool_panes->reorder->order().first(), QStringLiteral("scans"));
    // The new window starts with "scans" first, so putting "ocr" at 0 gives "ocr", "scans", the
    // pair looked for on disk below.
    second->tool_panes->reorder->move(QStringLiteral("ocr"), 0);
    // Windows already open keep their strip.
    EXPECT_EQ(first->tool_panes->reorder->order().first(), QStringLiteral("scans"));

    second->close();
    first->close();
    flush();
    // Reads the settings back from the profile folder once both windows are closed, so the check
    // rests on what was written and not on a window's memory.
    EXPECT_EQ(storage::load_settings(profile_dir).tool_order.mid(0, 2), (QStringList{"ocr", "scans"}));
    MainWindow* restarted = make_window();
    EXPECT_EQ(restarted->tool_panes->reorder->order().mid(0, 2), (QStringList{"ocr", "scans"}));
}

}  // namespace
}  // namespace vivuruzoriz::test
