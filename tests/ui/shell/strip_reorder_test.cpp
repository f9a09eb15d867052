// Moving tool strip icons by dragging: the drop gap, saving the order for later windows,
// Escape, plain clicks and resetting the order.
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/shell/strip_reorder.h"
#include "ui/shell/tool_panes.h"
#include "ui/shell/tools.h"

#include <QFrame>
#include <QGraphicsEffect>
#include <QMenu>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>

namespace vivuruzoriz::test {
namespace {

// Drives the strip with real mouse events or through StripReorder directly. Each test calls
// open_window() first, since both pointers are null until then. reorder belongs to that window and
// keeps meaning it when a test makes more windows.
class StripReorderTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    StripReorder* reorder = nullptr;

    void open_window()
    {
        w = make_window();
        w->resize(1000, 1100);
        // The tests work with button positions, which are only dependable once the window is on
        // screen. A failure here leaves only this helper, not the test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        reorder = w->tool_panes->reorder;
    }
    QToolButton* button(ToolKey key) const { return reorder->button(key); }
    QPoint centre(ToolKey key) const { return button(key)->rect().center(); }

    // Moves the pressed button's pointer to a height in strip coordinates.
    void move_over(QToolButton* pressed, int strip_y)
    {
        const QPoint strip_point(w->tool_panes->strip->width() / 2, strip_y);
        // The height is given in the strip's coordinates, but the event needs the position in the
        // pressed button's and on the screen, so it is converted by way of the screen.
        const QPoint global = w->tool_panes->strip->mapToGlobal(strip_point);
        // For a move, Qt expects no button as the cause and the left one among those held down;
        // without the latter it would look like mere hovering.
        QMouseEvent move(QEvent::MouseMove, pressed->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        // Sent to the pressed button wherever the pointer is, as Qt does while a button holds the
        // mouse.
        QApplication::sendEvent(pressed, &move);
    }
    void drag(ToolKey key, int strip_y)
    {
        QToolButton* pressed = button(key);
        QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->rect().center());
        // This first move of 20 pixels makes it a drag even if the goal is the button's own place;
        // otherwise such a drop would be no more than a click.
        move_over(pressed, pressed->geometry().center().y() + 20);
        move_over(pressed, strip_y);
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->mapFromGlobal(
                                                              w->tool_panes->strip->mapToGlobal(QPoint(2, strip_y))));
    }
    int top_of(ToolKey key) const { return button(key)->geometry().top(); }
};

TEST_F(StripReorderTest, DraggingTheThirdToolAboveTheFirstMakesItFirstAndSavesAllKeys)
{
    open_window();
    const QList<ToolKey> before = reorder->order();
    // The example below depends on the default order, with Export in third place.
    ASSERT_EQ(tool_key_texts(before.mid(0, 3)), (QStringList{"create", "edit", "export"}));
    // Two pixels below the top of Create is still in its upper half, so the drop falls into the
    // gap before it.
    drag(ToolKey::EXPORT, top_of(ToolKey::CREATE) + 2);
    const QStringList expected{"export",   "create",       "edit",    "organize", "compress", "bookmark",
                               "comment",  "stamp",        "fill_sign", "prepare_form", "protect", "redact",
                               "ocr",      "scans",        "compare", "standards"};
    EXPECT_EQ(tool_key_texts(reorder->order()), expected);
    // All sixteen keys are saved, not only the moved one, so the setting describes the complete
    // order.
    EXPECT_EQ(w->settings->tool_order, expected);
    // The drag didn't open the tool, and the moved button still drags.
    EXPECT_EQ(w->tool_panes->current, std::nullopt);
    EXPECT_EQ(button(ToolKey::EXPORT)->property("toolKey").toString(), QStringLiteral("export"));
    // The drop also cleans up: the bar is hidden and the application's cursor is back to normal.
    EXPECT_FALSE(reorder->bar->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(StripReorderTest, DropGapsAtTheEndsAndInPlace)
{
    open_window();
    QToolBar* strip = w->tool_panes->strip;
    // Above the strip: first place; below the last button: last place.
    drag(ToolKey::OCR, -40);
    EXPECT_EQ(reorder->order().first(), ToolKey::OCR);
    // A height beyond the strip's end still counts and means the last gap.
    drag(ToolKey::CREATE, strip->height() + 40);
    EXPECT_EQ(reorder->order().last(), ToolKey::CREATE);
    const QList<ToolKey> settled = reorder->order();

    // Over the gap it came from: nothing moves and nothing is saved.
    w->settings->tool_order.clear();
    drag(ToolKey::COMMENT, button(ToolKey::COMMENT)->geometry().center().y());
    EXPECT_EQ(reorder->order(), settled);
    EXPECT_TRUE(w->settings->tool_order.isEmpty());
}

TEST_F(StripReorderTest, DropBarSitsInTheGapAndSideButtonsDoNotCount)
{
    open_window();
    // Started without the mouse, so that the gap numbers returned by move_to() can be checked
    // directly.
    reorder->start(ToolKey::STAMP);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    // The dragged button is faded, not hidden, and keeps its place until the drop.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button(ToolKey::STAMP)->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.35);

    // Even on the side-panel buttons at the top, the gap is before the first tool.
    QWidget* side = w->tool_panes->strip->widgetForAction(w->tool_panes->strip_side_items.first());
    ASSERT_NE(side, nullptr);
    // move_to() returns the gap's number, counted among the tools without the dragged one; the
    // side-panel buttons above them aren't counted.
    EXPECT_EQ(reorder->move_to(side->geometry().center().y()), 0);
    // Before the first tool the bar lies two pixels above it, but never above the strip's upper
    // edge.
    EXPECT_EQ(reorder->bar->geometry().top(), std::max(top_of(ToolKey::CREATE) - 2, 0));
    EXPECT_EQ(reorder->bar->height(), 3);
    EXPECT_EQ(reorder->bar->geometry().left(), 3);
    // Three pixels are left free on each side.
    EXPECT_EQ(reorder->bar->width(), w->tool_panes->strip->width() - 6);
    EXPECT_TRUE(reorder->bar->isVisible());

    // Between create and edit.
    const QRect create = button(ToolKey::CREATE)->geometry();
    const QRect edit = button(ToolKey::EDIT)->geometry();
    // One pixel past the middle of Create is enough to reach the gap after it.
    EXPECT_EQ(reorder->move_to(create.center().y() + 1), 1);
    // The bar is three pixels high, so taking 1 off the middle centres it. With Create ending at
    // 39 and Edit starting at 44 the middle is 41, and the bar covers 40 to 42.
    EXPECT_EQ(reorder->bar->geometry().top(), (create.bottom() + edit.top()) / 2 - 1);
    // Past the last button: the last gap, among the fifteen others.
    const QRect last = button(ToolKey::STANDARDS)->geometry();
    // Without Stamp fifteen tools remain, which makes gaps 0 to 15.
    EXPECT_EQ(reorder->move_to(last.bottom() + 10), 15);
    EXPECT_EQ(reorder->bar->geometry().top(), last.bottom() + 1);
    // Ends the drag, because the cursor it set is the whole application's and would still be there
    // in the next test.
    reorder->cancel();
}

TEST_F(StripReorderTest, EscapeCancelsADrag)
{
    open_window();
    const QList<ToolKey> before = reorder->order();
    QToolButton* pressed = button(ToolKey::REDACT);
    QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->rect().center());
    move_over(pressed, top_of(ToolKey::CREATE));
    // One long move is enough to start the drag here; the bar must be showing before Escape can
    // prove that it hides it.
    ASSERT_EQ(reorder->dragging, ToolKey::REDACT);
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
    QToolButton* b = button(ToolKey::PROTECT);
    // Press and release without a move stay an ordinary click, which opens the tool; the second
    // click closes it.
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    EXPECT_EQ(w->tool_panes->current, ToolKey::PROTECT);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    EXPECT_EQ(w->tool_panes->current, std::nullopt);
    EXPECT_TRUE(w->settings->tool_order.isEmpty());
    EXPECT_EQ(reorder->order(), tool_keys());
}

TEST_F(StripReorderTest, ResetRestoresTheDefaultOrder)
{
    open_window();
    // Two moves disturb both ends of the order, so a reset that only undid the last one would be
    // noticed.
    reorder->move(ToolKey::STANDARDS, 0);
    reorder->move(ToolKey::CREATE, 9);
    ASSERT_NE(reorder->order(), tool_keys());
    QMenu* menu = reorder->menu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Reset Tool Order"));
    menu->actions().first()->trigger();
    EXPECT_EQ(reorder->order(), tool_keys());
    // The default order is stored as an empty list, not as a list of all keys.
    EXPECT_TRUE(w->settings->tool_order.isEmpty());
    // Every button can still be dragged after the moves.
    for (ToolKey key : tool_keys())
        EXPECT_EQ(button(key)->property("toolKey").toString(), tool_key_text(key));
}

TEST_F(StripReorderTest, NewOrderHoldsForWindowsBuiltLaterAndAfterARestart)
{
    open_window();
    MainWindow* first = w;
    drag(ToolKey::SCANS, top_of(ToolKey::CREATE) + 2);
    ASSERT_EQ(reorder->order().first(), ToolKey::SCANS);

    // Made from the first window, the new one starts with the order just saved.
    MainWindow* second = make_window({.origin = first});
    EXPECT_EQ(second->tool_panes->reorder->order().first(), ToolKey::SCANS);
    second->tool_panes->reorder->move(ToolKey::OCR, 0);
    // Windows already open keep their strip.
    EXPECT_EQ(first->tool_panes->reorder->order().first(), ToolKey::SCANS);

    second->close();
    // The first window closes last and still shows Scans in front, yet closing it doesn't put its
    // older order back: the file keeps the latest move, with OCR before Scans.
    first->close();
    flush();
    EXPECT_EQ(storage::load_settings(profile_dir).tool_order.mid(0, 2), (QStringList{"ocr", "scans"}));
    // Has no origin window, so its order can only come from the saved profile.
    MainWindow* restarted = make_window();
    EXPECT_EQ(restarted->tool_panes->reorder->order().mid(0, 2), (QList<ToolKey>{ToolKey::OCR, ToolKey::SCANS}));
}

}  // namespace
}  // namespace vivuruzoriz::test
