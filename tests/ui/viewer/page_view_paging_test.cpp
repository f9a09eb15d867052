/*
 * Drives a live PageView through its zoom, fit, page and wheel commands and compares what it
 * reports with numbers worked out by hand. A test loads a generated PDF, either with show() or by
 * opening a session, choosing a layout and attaching the session to the view. Expected zooms are
 * recomputed from page sizes in points (letter is 612 by 792), the 12-point gaps and the
 * viewport's current size, so they hold for any window size. Page numbers count from zero.
 * Positions are compared with a small tolerance because scroll bars hold whole pixels.
 */
#include "page_view_fixture.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Sends the event straight to the viewport and returns after it has been handled, so the caller
// can check the result on the next line. The pixel delta stays empty and dy is the angle delta:
// 120 is one notch up, -120 one notch down.
void wheel(PageView& view, int dy, Qt::KeyboardModifiers mods = Qt::NoModifier, QPoint at = {400, 300})
{
    QWheelEvent event(QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
}

}  // namespace

TEST_F(PageViewTest, ZoomIsClampedAndSilentWhenUnchanged)
{
    show(letter_pages(3));
    QSignalSpy zoomed(view.get(), &PageView::zoomChanged);
    view->set_zoom(20.0);
    EXPECT_DOUBLE_EQ(view->zoom(), 8.0);
    view->set_zoom(0.01);
    EXPECT_DOUBLE_EQ(view->zoom(), 0.1);
    // Two real changes, to 8.0 and then to 0.1, give two signals; the clamped value is what
    // counts, not the one asked for.
    EXPECT_EQ(zoomed.count(), 2);
    EXPECT_NEAR(view->transform().m11(), 0.1 * s(), 1e-9);

    // The same scale again changes only the mode.
    view->set_zoom(0.1, ZoomMode::FIT_PAGE);
    EXPECT_EQ(zoomed.count(), 2);
    EXPECT_EQ(view->zoom_mode(), ZoomMode::FIT_PAGE);
    EXPECT_FALSE(view->findChild<QTimer*>(QStringLiteral("settle_timer"))->isActive() && zoomed.count() > 2);
}

TEST_F(PageViewTest, FitsFollowTheWindow)
{
    show(letter_pages(5));
    const double W = view->viewport()->width();
    const double H = view->viewport()->height();
    // The width holds the page and the gaps beside it, which zoom with the page.
    const double width_fit = std::max(50.0, W) / ((612 + 24) * s());
    // Here the gaps come off the window before dividing, so they do not grow with the zoom as the
    // side gaps do. The floor of 50 keeps the zoom above zero in a window smaller than its gaps.
    const double height_fit = std::max(50.0, H - 12 * s()) / (792 * s());
    EXPECT_NEAR(view->zoom(), width_fit, 1e-9);  // Fit Width is the starting mode
    view->fit_height();
    EXPECT_NEAR(view->zoom(), height_fit, 1e-9);
    view->fit_page();
    EXPECT_NEAR(view->zoom(), std::min(width_fit, height_fit), 1e-9);
    view->fit_visible();  // without a provider it fits the width
    EXPECT_NEAR(view->zoom(), width_fit, 1e-9);

    // The rectangle is in page points: x from 100 to 406 and y from 50 to 450, so its middle is
    // (253, 250), the point looked up below.
    view->content_bounds = [](int) { return std::optional<QRectF>(QRectF(100, 50, 306, 400)); };
    view->fit_visible();
    EXPECT_NEAR(view->zoom(), std::max(50.0, W - 24 * s()) / (306 * s()), 1e-9);
    // The drawn part sits in the middle of the window.
    const QPoint centre = view->mapFromScene(view->page_item(view->current_page())->mapToScene(QPointF(253, 250)));
    EXPECT_NEAR(centre.x(), view->viewport()->width() / 2, 1);
    view->content_bounds = [](int) { return std::optional<QRectF>(); };  // a blank page
    view->fit_visible();
    EXPECT_NEAR(view->zoom(), width_fit, 1e-9);

    // No fit call follows: a fit mode must refit by itself on a resize. The page still counts as
    // blank, so the width decides, with 636 = 612 + 24.
    view->resize(600, 500);
    EXPECT_NEAR(view->zoom(), std::max(50.0, double(view->viewport()->width())) / (636 * s()), 1e-9);
}

// At Fit Width (and Fit Page where the width decides) the pages and their side gaps fill
// the width exactly: no horizontal scroll bar appears with nothing to scroll, whether the
// zoom is above or below 100 % and in two columns too.
TEST_F(PageViewTest, FittingTheWidthLeavesNothingToScrollSideways)
{
    struct Case {
        const char* name;
        double width;
        LayoutMode layout;
        QSize size;
    };
    const QList<Case> cases{
        {"narrow page, zoomed in", 200, LayoutMode::SINGLE, {900, 700}},
        {"letter page, zoomed in", 612, LayoutMode::SINGLE, {1400, 900}},
        {"letter page, zoomed out", 612, LayoutMode::SINGLE, {500, 400}},
        {"two columns", 300, LayoutMode::TWO_UP, {1100, 700}},
        {"one page at a time", 200, LayoutMode::SINGLE_PAGE, {900, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<PageSpec> pages;
        for (int i = 0; i < 4; ++i)
            pages.append(sized_page(c.width, 400));
        session = open(text_pdf(pages));
        view->set_layout(c.layout);
        view->set_session(session.get());
        view->resize(c.size);
        view->fit_width();
        // Lets pending layout and scroll bar events run first; otherwise the range read below
        // could be from before the fit.
        QCoreApplication::processEvents();
        const QScrollBar* bar = view->horizontalScrollBar();
        EXPECT_EQ(bar->maximum(), bar->minimum()) << "zoom " << view->zoom();
        EXPECT_FALSE(bar->isVisible());
        view->fit_page();
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->maximum(), bar->minimum()) << "zoom " << view->zoom();
        // The view holds a plain pointer to the session, so it must let go before the next round's
        // assignment frees the document.
        view->set_session(nullptr);
    }
}

TEST_F(PageViewTest, FitPageOnTheLastRowOfAGridUsesTheLastTwoRows)
{
    QList<PageSpec> pages = letter_pages(6);
    pages[0] = sized_page(612, 200);  // a short first row would change the fit
    session = open(text_pdf(pages));
    view->set_layout(LayoutMode::GRID_2X2);
    view->set_session(session.get());
    view->go_to_page(5);
    view->fit_page();
    const double H = view->viewport()->height();
    // Six pages make three rows of two. Page 5 is in the last row, which has none after it, so the
    // fit takes rows two and three: 792 + 12 + 792 = 1596 points high and 2 * 612 + 12 + 24 = 1260
    // wide.
    const double height_fit = std::max(50.0, H - 12 * s()) / ((792 + 792 + 12) * s());
    const double width_fit = std::max(50.0, double(view->viewport()->width())) / ((2 * 612 + 12 + 24) * s());
    EXPECT_NEAR(view->zoom(), std::min(width_fit, height_fit), 1e-9);
}

TEST_F(PageViewTest, GoingToPagesIsClamped)
{
    show(letter_pages(30));
    view->set_zoom(0.3);  // the last pages cannot scroll to the top
    QSignalSpy changed(view.get(), &PageView::currentPageChanged);
    view->go_to_page(10000);
    EXPECT_EQ(view->current_page(), 29);  // current although it cannot reach the top
    EXPECT_EQ(vbar()->value(), vbar()->maximum());
    view->go_to_page(-5);
    EXPECT_EQ(view->current_page(), 0);
    view->go_to_page(12);
    EXPECT_EQ(view->current_page(), 12);
    // The window's top rests 6 points above the page, half of the gap between pages. The tolerance
    // is one screen pixel expressed in scene units.
    EXPECT_NEAR(top_y(), scene_box(12).top() - 6, 1.0 / view->transform().m22());
    EXPECT_EQ(changed.last().at(0).toInt(), 12);
    view->step_page(1);
    EXPECT_EQ(view->current_page(), 13);
    view->step_page(-2);
    EXPECT_EQ(view->current_page(), 11);
}

TEST_F(PageViewTest, ZoomStepsKeepTheTopLineAndTheWheelKeepsThePointer)
{
    show(letter_pages(10));
    view->set_zoom(1.0);
    view->go_to_page(3);
    // An offset that is no page boundary, so the test notices a zoom step that snaps to the top of
    // a page.
    vbar()->setValue(vbar()->value() + 137);
    const double top = top_y();
    view->zoom_in();
    // One step multiplies the zoom by 1.2, and stepping out divides by the same factor, which
    // brings back 1.0.
    EXPECT_NEAR(view->zoom(), 1.2, 1e-12);
    EXPECT_NEAR(top_y(), top, 1.0 / view->transform().m22());
    view->zoom_out();
    EXPECT_NEAR(view->zoom(), 1.0, 1e-12);
    EXPECT_EQ(view->zoom_mode(), ZoomMode::CUSTOM);

    const QPoint pointer(300, 200);
    QTest::mouseMove(view->viewport(), pointer);
    const QPointF under = view->mapToScene(pointer);
    wheel(*view, 120, Qt::ControlModifier, pointer);
    EXPECT_NEAR(view->zoom(), 1.2, 1e-12);
    EXPECT_NEAR(view->mapToScene(pointer).x(), under.x(), 2.0);
    EXPECT_NEAR(view->mapToScene(pointer).y(), under.y(), 2.0);
}

TEST_F(PageViewTest, MarqueeZoomFillsTheWindow)
{
    show(letter_pages(3));
    const double zoom = view->zoom();
    // Both requests must be ignored: the first box is only half a point wide, and the second names
    // page 7 of a document whose last page is 2.
    view->zoom_to_rect(1, QRectF(100, 100, 0.5, 200));
    view->zoom_to_rect(7, QRectF(100, 100, 50, 200));
    EXPECT_EQ(view->zoom(), zoom);

    const QRectF box(100, 300, 400, 50);
    view->zoom_to_rect(1, box);
    const double W = view->viewport()->width();
    const double H = view->viewport()->height();
    // The tighter side decides and 5 % is left free. For this 400 by 50 box that is the width,
    // unless the window is over eight times as wide as it is high.
    EXPECT_NEAR(view->zoom(), 0.95 * std::min(W / (400 * s()), H / (50 * s())), 1e-9);
    EXPECT_EQ(view->current_page(), 1);
    const QPoint centre = view->mapFromScene(view->page_item(1)->mapToScene(box.center()));
    EXPECT_NEAR(centre.x(), W / 2, 2);
    EXPECT_NEAR(centre.y(), H / 2, 2);

    // A quarter-turned view runs the wide box up the screen: it fills the height.
    view->rotate_view(90);
    view->zoom_to_rect(1, box);
    // The quarter turn swaps the box's sides, so 50 is now measured against the width and 400
    // against the height.
    EXPECT_NEAR(view->zoom(), 0.95 * std::min(W / (50 * s()), H / (400 * s())), 1e-9);
}

TEST_F(PageViewTest, SinglePageViewTurnsByTheWheelAtTheEdges)
{
    session = open(text_pdf(letter_pages(5)));
    view->set_layout(LayoutMode::SINGLE_PAGE);
    view->set_session(session.get());
    view->set_zoom(1.5);  // taller than the window
    view->go_to_page(2);
    ASSERT_EQ(view->current_page(), 2);
    EXPECT_FALSE(view->page_item(1)->isVisible());
    EXPECT_EQ(vbar()->value(), vbar()->minimum());

    // A wheel turn changes the page only from the edge, so the view is put at the bottom first.
    // The next page then opens at its top.
    vbar()->setValue(vbar()->maximum());
    wheel(*view, -120);
    EXPECT_EQ(view->current_page(), 3);
    EXPECT_EQ(vbar()->value(), vbar()->minimum());
    vbar()->setValue(vbar()->maximum());
    wheel(*view, -120);  // within the pause: nothing
    EXPECT_EQ(view->current_page(), 3);

    // Once the pause is over the wheel turns again: until then each turn at the top does nothing.
    const auto wheel_at_top = [&] {
        // The check for page 3 stops a later poll from turning a second page. The bar goes back to
        // the top on each try so that the wheel meets the edge.
        if (view->current_page() == 3) {
            vbar()->setValue(vbar()->minimum());
            wheel(*view, 120);
        }
        return view->current_page() != 3;
    };
    // Polls for up to five seconds, so the test does not depend on the exact length of the pause.
    ASSERT_TRUE(QTest::qWaitFor(wheel_at_top, 5000));
    EXPECT_EQ(view->current_page(), 2);
    EXPECT_EQ(vbar()->value(), vbar()->maximum());  // read back from its bottom
}

TEST_F(PageViewTest, TwoPageViewStepsByPairs)
{
    session = open(text_pdf(letter_pages(6)));
    view->set_layout(LayoutMode::TWO_PAGE);
    view->set_session(session.get());
    EXPECT_EQ(view->current_page(), 0);
    // The pairs are 0-1, 2-3 and 4-5, so one step from page 0 lands on page 2, not on page 1.
    view->step_page(1);
    EXPECT_EQ(view->current_page(), 2);
    EXPECT_TRUE(view->page_item(3)->isVisible());
    EXPECT_FALSE(view->page_item(1)->isVisible());
    view->go_to_page(3);
    EXPECT_EQ(view->current_page(), 3);
    EXPECT_TRUE(view->page_item(2)->isVisible());
    // No pair lies five turns ahead, so the turn is refused and reported as false, not clamped as
    // go_to_page does.
    EXPECT_FALSE(view->turn_page(5));
    view->set_layout(LayoutMode::SINGLE);
    // In a continuous layout there is no page to turn, so even a step to an existing page returns
    // false.
    EXPECT_FALSE(view->turn_page(1));
}

TEST_F(PageViewTest, TwoPageScrollingKeepsThePageGoneTo)
{
    session = open(text_pdf(letter_pages(8)));
    view->set_layout(LayoutMode::TWO_UP);
    view->set_session(session.get());
    view->set_zoom(0.5);
    // Page 3 is the right-hand page of the second row. It must stay current while that row is at
    // the top, although page 2 starts at the same height.
    view->go_to_page(3);
    EXPECT_EQ(view->current_page(), 3);
    vbar()->setValue(vbar()->value() + 20);
    EXPECT_EQ(view->current_page(), 3);
    // A row takes 792 + 12 = 804 points, so 812 moves just past one row; m22 turns points into the
    // scroll bar's pixels.
    vbar()->setValue(vbar()->value() + int(812 * view->transform().m22()));
    EXPECT_EQ(view->current_page(), 4);  // the next row starts with its first page
}
