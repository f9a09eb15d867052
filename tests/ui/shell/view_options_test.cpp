/*
 * Exercises the view options of a running main window: layouts, rulers and grid, cursor
 * coordinates, page controls, button labels, the loupe and zoom tools, and the searchable command
 * list. Most window tests build a window through the fixture, open a generated PDF and trigger the
 * same QAction a user would. They then compare places that must agree: the action's check, the
 * window's settings and the live PageView. Settings needed at start are written to the profile
 * before the window is built. The first two tests need no main window and check text formatting
 * and command matching alone.
 */
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/shell/tool_panes.h"
#include "ui/pages/organize_grid.h"
#include "ui/services/icons.h"
#include "ui/text/text_tools.h"
#include "ui/shell/view_options.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/zoom_tools.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QUndoStack>
#include "qtest_checks.h"
#include <QToolBar>

#include <cmath>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

TEST(ViewOptionTexts, CoordinatesAndPageControls)
{
    // Page indexes count from 0 and are shown from 1. Positions are in points, 72 to the inch, so
    // 72 gives 1.00 in and 180 gives 2.50 in.
    EXPECT_EQ(coordinates_text(1, QPointF(72, 180)), QStringLiteral("Page 2   X: 1.00 in   Y: 2.50 in"));
    // Both values round to two decimals: 0.4 / 72 = 0.0056 goes up to 0.01, while 1 / 72 = 0.0139
    // goes down to 0.01.
    EXPECT_EQ(coordinates_text(0, QPointF(0.4, 1)), QStringLiteral("Page 1   X: 0.01 in   Y: 0.01 in"));
    // The percentage rounds a half to the even neighbour: 112.5 becomes 112 here and 137.5 becomes
    // 138 below. Both factors are exact in binary, so these are true ties.
    EXPECT_EQ(page_controls_text(0, 3, 1.125), QStringLiteral("1 / 3   112%"));
    EXPECT_EQ(page_controls_text(2, 3, 1.375), QStringLiteral("3 / 3   138%"));
    // With no document there is no current page (-1) and no count, and the text is empty rather
    // than "0 / 0".
    EXPECT_EQ(page_controls_text(-1, 0, 1.0), QString());
}

TEST(CommandFinder, WordsMatchAnywhereInThePath)
{
    QMenuBar bar;
    QMenu* document = bar.addMenu(QStringLiteral("&Document"));
    // The path shown in the finder must drop the mnemonic ampersand and whatever follows the tab,
    // here the shortcut.
    QAction* rotate = document->addAction(QStringLiteral("&Rotate Pages…\tCtrl+R"));
    document->addSeparator();
    QMenu* pages = document->addMenu(QStringLiteral("&Pages"));
    QAction* off = pages->addAction(QStringLiteral("Rotate Clockwise"));
    // A disabled command is still listed and can match, but it can never become the current one.
    off->setEnabled(false);
    // A doubled ampersand is a literal one in Qt menu text, so this must come out as "Crop & Trim"
    // and not lose both.
    QAction* crop = pages->addAction(QStringLiteral("C&rop && Trim"));
    QAction* later = pages->addAction(QStringLiteral("Rotate Later"));
    // Commands with this property are left out of the entries altogether, unlike disabled ones.
    later->setProperty("not_yet", true);
    QMenu* view = bar.addMenu(QStringLiteral("&View"));
    view->addAction(rotate);  // listed once, under its first path
    QAction* panes = view->addAction(QStringLiteral("Pa&nes"));

    int runs = 0;
    QObject::connect(crop, &QAction::triggered, [&] { ++runs; });
    CommandSearch finder(&bar);
    QStringList paths;
    for (const auto& e : finder.entries)
        paths.append(e.path);
    // Entries come in menu order, with submenu commands placed where the submenu stands. The
    // separator and the "not_yet" command give no entry.
    EXPECT_EQ(paths, (QStringList{"Document ▸ Rotate Pages…", "Document ▸ Pages ▸ Rotate Clockwise",
                                  "Document ▸ Pages ▸ Crop & Trim", "View ▸ Panes"}));

    // Each word may match any part of the path, a menu's name included. "Document ▸ Pages ▸ Rotate
    // Clockwise" has "pa" only in its submenu, and "View ▸ Panes" drops out for want of "rot".
    finder.search->setText(QStringLiteral("rot pa"));
    ASSERT_EQ(finder.list->count(), 2);
    EXPECT_EQ(finder.current_action(), rotate);
    QTest::keyClick(finder.search, Qt::Key_Down);  // the disabled one is skipped: stays put
    EXPECT_EQ(finder.current_action(), rotate);

    // Matching ignores case. The three hits are rotate, the disabled command and crop, in that
    // order, so Down and Up must each step over the middle one.
    finder.search->setText(QStringLiteral("PAGES"));
    ASSERT_EQ(finder.list->count(), 3);
    QTest::keyClick(finder.search, Qt::Key_Down);
    EXPECT_EQ(finder.current_action(), crop);
    QTest::keyClick(finder.search, Qt::Key_Up);
    EXPECT_EQ(finder.current_action(), rotate);
    QTest::keyClick(finder.search, Qt::Key_Down);
    QTest::keyClick(finder.search, Qt::Key_Return);
    EXPECT_EQ(finder.result(), QDialog::Accepted);
    EXPECT_EQ(finder.chosen(), crop);
    EXPECT_EQ(runs, 0);  // run by the caller once the finder has closed

    // The only match is disabled, so there is a row in the list but no current action to run.
    finder.search->setText(QStringLiteral("clockwise"));
    EXPECT_EQ(finder.current_action(), nullptr);
    Q_UNUSED(panes);
}

namespace {

class ViewOptionsTest : public MainWindowTest {
protected:
    ViewOptions& options(MainWindow* w) { return *w->view_options; }
    // Starts from default settings, applies the change and saves the result to the test's profile.
    // Call it before make_window(), because a window already built keeps the settings it has
    // loaded. The folder is created first as it may not exist yet.
    void write_settings(const std::function<void(storage::Settings&)>& change)
    {
        storage::Settings s;
        change(s);
        QDir().mkpath(profile_dir);
        storage::save_settings(s, profile_dir);
    }
};

}  // namespace

TEST_F(ViewOptionsTest, LayoutsAndTheCoverPage)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf"), 5));
    // One trigger has to reach both the view and the stored setting, which keeps the layout as a
    // text key.
    w->layout_actions.value(LayoutMode::TWO_UP)->trigger();
    EXPECT_EQ(w->view->layout_mode(), LayoutMode::TWO_UP);
    EXPECT_EQ(w->settings->view_layout, QStringLiteral("two_up"));
    EXPECT_TRUE(w->act_cover->isEnabled());
    w->act_cover->trigger();
    EXPECT_TRUE(w->settings->cover_page_separate);
    EXPECT_TRUE(w->view->cover_separate());

    // Single column: the command is off but keeps its check for the next two-column layout.
    w->layout_actions.value(LayoutMode::SINGLE)->trigger();
    EXPECT_FALSE(w->act_cover->isEnabled());
    EXPECT_TRUE(w->act_cover->isChecked());
    // The grid layout has two columns as well, so the check kept through the single column takes
    // effect again without another trigger.
    w->layout_actions.value(LayoutMode::GRID_2X2)->trigger();
    EXPECT_TRUE(w->act_cover->isEnabled());
    EXPECT_TRUE(w->view->cover_separate());
}

TEST_F(ViewOptionsTest, SavedOptionsComeBack)
{
    write_settings([](storage::Settings& s) {
        // No layout has this key. The window must fall back to a single column yet leave the
        // stored text as it was, so starting up does not rewrite the user's setting.
        s.view_layout = QStringLiteral("sideways");
        s.show_rulers = true;
        s.show_grid = true;
        s.show_guides = false;
        s.page_controls = true;
    });
    MainWindow* w = make_window();
    EXPECT_EQ(w->view->layout_mode(), LayoutMode::SINGLE);
    EXPECT_TRUE(w->layout_actions.value(LayoutMode::SINGLE)->isChecked());
    EXPECT_EQ(w->settings->view_layout, QStringLiteral("sideways"));
    ViewOptions& o = options(w);
    EXPECT_TRUE(o.act_rulers->isChecked());
    EXPECT_TRUE(w->view->rulers_shown());
    EXPECT_TRUE(w->view->show_grid());
    EXPECT_FALSE(w->view->show_guides());
    // The pointer can be null, so this must stop the test before the next line follows it.
    ASSERT_NE(o.page_controls, nullptr);
    EXPECT_TRUE(o.page_controls->isVisible());

    // Rulers off, then quit: the next start keeps them hidden and the viewport unmoved.
    o.act_rulers->trigger();
    EXPECT_FALSE(w->settings->show_rulers);
    // Writes the settings at once, so the load below and the second window both read the new value
    // from the profile.
    w->save_settings_now();
    EXPECT_FALSE(storage::load_settings(profile_dir).show_rulers);
    MainWindow* again = make_window();
    EXPECT_FALSE(again->view->rulers_shown());
    // Hidden rulers must not exist at all on the view, not merely be invisible.
    EXPECT_EQ(again->view->ruler(QStringLiteral("h")), nullptr);
}

TEST_F(ViewOptionsTest, CursorCoordinatesInTheStatusBar)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf"), 3));
    ViewOptions& o = options(w);
    EXPECT_FALSE(o.coordinates->isVisible());
    o.act_cursor->trigger();
    EXPECT_TRUE(w->settings->cursor_coordinates);
    // isHidden() tells only whether the label itself was hidden, whereas isVisible() also depends
    // on its parents being shown. That makes it the steadier check for the toggle.
    EXPECT_FALSE(o.coordinates->isHidden());
    EXPECT_EQ(o.coordinates->parentWidget(), w->statusBar());
    EXPECT_TRUE(w->view->track_cursor);
    // The signal is emitted by hand, so the result does not depend on where the real pointer is or
    // how the page is laid out on screen.
    emit w->view->cursorMoved(1, QPointF(72, 180));
    EXPECT_EQ(o.coordinates->text(), QStringLiteral("Page 2   X: 1.00 in   Y: 2.50 in"));
    // Page -1 stands for a cursor that is over no page, and it must clear the text rather than
    // leave the last position standing.
    emit w->view->cursorMoved(-1, QPointF(0, 0));
    EXPECT_EQ(o.coordinates->text(), QString());
    o.act_cursor->trigger();
    EXPECT_TRUE(o.coordinates->isHidden());
    // Tracking goes off together with the label, so the view does not go on following the cursor
    // for nobody.
    EXPECT_FALSE(w->view->track_cursor);
}

TEST_F(ViewOptionsTest, PageControlsFollowPageAndZoom)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf"), 4));
    ViewOptions& o = options(w);
    o.act_page_controls->trigger();
    ASSERT_NE(o.page_controls, nullptr);
    w->view->set_zoom(1.125);
    w->view->go_to_page(2);
    // Lets pending events run first, so that the label and the bar's place have caught up with the
    // zoom and page change.
    QCoreApplication::processEvents();
    // The expected text uses the page the view reports, not the 2 asked for, since the label has
    // to agree with the view.
    EXPECT_EQ(o.page_controls_label->text(), page_controls_text(w->view->current_page(), 4, 1.125));
    EXPECT_TRUE(o.page_controls_label->text().endsWith(QStringLiteral("112%")));
    const QRect vp = w->view->viewport()->geometry();
    // QRect::bottom() is top + height - 1, so one is added to get the true edge. The bar ends 14
    // pixels above the viewport's lower edge.
    EXPECT_EQ(o.page_controls->geometry().bottom() + 1, vp.top() + vp.height() - 14);
    // Centres are whole pixels, so odd and even widths may differ by one.
    EXPECT_NEAR(o.page_controls->geometry().center().x(), vp.center().x(), 1);
    o.act_page_controls->trigger();
    EXPECT_FALSE(o.page_controls->isVisible());
}

TEST_F(ViewOptionsTest, ButtonLabelsComeBackToTheirOwnStyle)
{
    MainWindow* w = make_window();
    // This toolbar is added after the window was built, so the label options have to find its
    // buttons when they are triggered.
    auto* bar = w->addToolBar(QStringLiteral("Extra"));
    QAction* a = bar->addAction(fa::icon(QStringLiteral("user")), QStringLiteral("One"));
    QAction* b = bar->addAction(fa::icon(QStringLiteral("palette")), QStringLiteral("Two"));
    auto* with_text = qobject_cast<QToolButton*>(bar->widgetForAction(a));
    auto* plain = qobject_cast<QToolButton*>(bar->widgetForAction(b));
    // The two buttons start with different styles. A "default" that set one common style would
    // fail on one of them.
    with_text->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    plain->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ViewOptions& o = options(w);
    o.label_actions.value(QStringLiteral("none"))->trigger();
    EXPECT_EQ(with_text->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(w->settings->button_labels, QStringLiteral("none"));
    o.label_actions.value(QStringLiteral("all"))->trigger();
    EXPECT_EQ(plain->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // Both buttons have been changed by now, so their own styles can only come back if they were
    // remembered before the first change and not overwritten by "all".
    o.label_actions.value(QStringLiteral("default"))->trigger();
    EXPECT_EQ(with_text->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(plain->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_TRUE(o.label_actions.value(QStringLiteral("default"))->isChecked());
}

TEST_F(ViewOptionsTest, FitVisibleMeasuresOncePerChange)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf"), 2));
    ViewOptions& o = options(w);
    int runs = 0;
    // The command gives the undo stack a step, which is undone below to stand for a change to the
    // document.
    w->push_command(new CountingCommand(&runs));
    // The window may have measured pages already while opening, so only differences from this
    // count are compared.
    const int before = o.content_bounds_measured();
    const auto first = w->view->content_bounds(0);
    const auto second = w->view->content_bounds(0);
    EXPECT_EQ(first, second);
    ASSERT_TRUE(first);
    // Two requests for the same page cost one measurement: the second is answered from the stored
    // result.
    EXPECT_EQ(o.content_bounds_measured(), before + 1);
    // Undoing counts as a change too and must drop the stored bounds, so the same page is measured
    // again.
    w->undo_stack()->undo();
    w->view->content_bounds(0);
    EXPECT_EQ(o.content_bounds_measured(), before + 2);
    // Bounds are kept per page, so page 1 needs a measurement of its own even though nothing has
    // changed.
    w->view->content_bounds(1);
    EXPECT_EQ(o.content_bounds_measured(), before + 3);
    EXPECT_FALSE(options(make_window())._content_bounds(0));  // no document, nothing to measure
}

TEST_F(ViewOptionsTest, ViewToolsExcludeOtherToolsAndEscapeEndsThem)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf"), 2));
    ViewOptions& o = options(w);
    QAction* select_text = w->text_tools->act_select;
    // Made checkable and checked here so that the loupe has a rival tool to switch off.
    select_text->setCheckable(true);
    select_text->setChecked(true);
    w->act_loupe->trigger();
    EXPECT_TRUE(w->act_loupe->isChecked());
    EXPECT_FALSE(select_text->isChecked());
    EXPECT_EQ(o.view_tool(), QStringLiteral("loupe"));
    EXPECT_TRUE(o.loupe_window()->isVisible());
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(QStringLiteral("Loupe Tool:")));

    // The tool is the view's own: a click on the page points the loupe there.
    EXPECT_EQ(w->view->view_tool(), QStringLiteral("loupe"));
    PageView* view = w->view;
    // Goes from a point on the page through the scene to viewport pixels, which is what the mouse
    // functions expect.
    const QPoint spot = view->mapFromScene(view->page_item(0)->mapToScene(QPointF(200, 300)));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, spot);
    ASSERT_EQ(o.loupe_window()->page(), 0);
    // The pixel was rounded to whole numbers, so it is mapped back to the page. Comparing with
    // (200, 300) directly could fail by a fraction.
    EXPECT_EQ(o.loupe_window()->point(), view->page_item(0)->mapFromScene(view->mapToScene(spot)));

    w->act_dynamic_zoom->trigger();
    EXPECT_FALSE(w->act_loupe->isChecked());
    EXPECT_FALSE(o.loupe_window()->isVisible());
    EXPECT_EQ(o.view_tool(), QStringLiteral("dynamic_zoom"));
    // Dragging up on the page zooms in.
    const double before = view->zoom();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, spot);
    // A move changes no button, so its own button is NoButton while the left one is given as held.
    // Without the held button it would not be a drag.
    QMouseEvent up(QEvent::MouseMove, QPointF(spot - QPoint(0, 50)), view->viewport()->mapToGlobal(QPointF(spot - QPoint(0, 50))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &up);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, spot - QPoint(0, 50));
    // Each pixel upwards multiplies the zoom by 1.01, so 50 pixels give about 1.64 times the zoom
    // at the press, capped at MAX_ZOOM.
    EXPECT_NEAR(view->zoom(), std::min(MAX_ZOOM, before * std::pow(1.01, 50)), 1e-9);

    w->act_loupe->trigger();
    // Escape has to clear the tool in the options and in the view alike, as both keep a name for
    // it.
    QTest::keyClick(w->view, Qt::Key_Escape);
    EXPECT_FALSE(w->act_loupe->isChecked());
    EXPECT_TRUE(o.view_tool().isEmpty());
    EXPECT_TRUE(w->view->view_tool().isEmpty());
    EXPECT_FALSE(o.loupe_window()->isVisible());
    if (w->act_select_tool) {
        EXPECT_TRUE(w->act_select_tool->isChecked());
    }

    // Closing the loupe window puts the tool away.
    w->act_loupe->trigger();
    // The window can be closed directly, without the action, so the action's check has to follow
    // it.
    o.loupe_window()->close();
    EXPECT_FALSE(w->act_loupe->isChecked());
}

TEST_F(ViewOptionsTest, ReflowOnlyFromThePageView)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf"), 2));
    w->central->setCurrentWidget(w->organizer);
    // Triggering a checkable action flips its check before the handler runs, so a refusal has to
    // take the check off again.
    w->act_reflow->trigger();
    EXPECT_FALSE(w->act_reflow->isChecked());
    EXPECT_EQ(w->central->currentWidget(), w->organizer);
    w->central->setCurrentWidget(w->view);
    w->act_reflow->trigger();
    EXPECT_EQ(w->central->currentWidget(), options(w).reflow_view());
}

TEST_F(ViewOptionsTest, ZoomToAreaFillsTheWindow)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf"), 2));
    const double before = w->view->zoom();
    // Pages count from 0 and this document has two, so 5 is out of range and must leave the zoom
    // exactly as it was.
    options(w)._zoom_to_area(5, QRectF(216, 346, 180, 50));  // no such page
    EXPECT_EQ(w->view->zoom(), before);
    // An area of 180 by 50 points is much smaller than the window, so filling the window with it
    // must zoom in, and the view must move to that page.
    options(w)._zoom_to_area(1, QRectF(216, 346, 180, 50));
    EXPECT_GT(w->view->zoom(), before);
    EXPECT_EQ(w->view->current_page(), 1);
}

TEST_F(ViewOptionsTest, TogglesStoreThenApply)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf"), 2));
    ViewOptions& o = options(w);
    storage::Settings& s = *w->settings;
    // Each row ties an action to its stored flag and to a check of the live state. The flag is
    // held by pointer and the state by a function, so both are read afresh after the trigger.
    const struct {
        QAction* action;
        const bool* stored;
        std::function<bool()> applied;
    } cases[] = {
        {o.act_gaps, &s.show_page_gaps, [&] { return w->view->page_gap() > 0; }},
        {o.act_grid, &s.show_grid, [&] { return w->view->show_grid(); }},
        {o.act_snap, &s.snap_to_grid, [&] { return PageView::snap_to_grid; }},
        {o.act_guides, &s.show_guides, [&] { return w->view->show_guides(); }},
        {o.act_rulers, &s.show_rulers, [&] { return w->view->rulers_shown(); }},
        {o.act_tools_pane, &s.tools_pane, [&] { return !w->tool_panes->strip->isHidden(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action->objectName().toStdString());
        // The start value is read instead of assumed, so a row holds whichever way its option is
        // set by default.
        const bool before = c.action->isChecked();
        EXPECT_EQ(*c.stored, before);
        c.action->trigger();
        EXPECT_EQ(*c.stored, !before);
        EXPECT_EQ(c.applied(), !before);
    }
    // Snap to Grid is the view's own flag, which every drag and drawing reads; Clear Guides
    // empties the list.
    ASSERT_TRUE(s.snap_to_grid);
    EXPECT_TRUE(PageView::snap_to_grid);
    // Fits a grid step of 18 with rounding to the nearest line: 10 goes up to 18 and 26 goes down
    // to 18.
    EXPECT_EQ(PageView::snapped(QPointF(10, 26)), QPointF(18, 18));
    o.act_snap->trigger();
    // The flag is static and outlives this window, so what is left here is what later code in the
    // same process sees until it is set again.
    EXPECT_FALSE(PageView::snap_to_grid);
    EXPECT_EQ(PageView::snapped(QPointF(10, 26)), QPointF(10, 26));
    w->view->add_guide(QStringLiteral("h"), 30);
    o.act_clear_guides->trigger();
    EXPECT_TRUE(w->view->guides().isEmpty());
}

