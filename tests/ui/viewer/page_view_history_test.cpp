/*
 * Exercises PageView's lists of previous and next views and its automatic scrolling, using the
 * fixture's view and vertical scroll bar. The tests jump between letter pages or let the view
 * scroll, then compare page, scroll value and signal counts. The history is read from the back and
 * forward lists of view_state(), which can also be handed to another document. The scrolling tests
 * run in real time and wait with QTRY, which keeps the event loop going so that the view can move.
 */
#include "page_view_fixture.h"

#include <QSignalSpy>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

TEST_F(PageViewTest, JumpsAreRememberedOnceAndWalkedBothWays)
{
    show(letter_pages(20));
    QSignalSpy history(view.get(), &PageView::historyChanged);
    view->go_to_page(0);  // already current: nothing noted
    EXPECT_FALSE(view->can_go_back());
    EXPECT_EQ(history.count(), 0);

    view->go_to_page(5);
    // Gives page 5 an offset of its own, so going back has to restore the scroll value as well as
    // the page.
    vbar()->setValue(vbar()->value() + 40);
    const ViewState at_five = view->view_state();
    view->go_to_page(9);
    // Two jumps note the two places left, on page 0 and page 5. The y of the first is compared
    // with itself, since just its page matters here.
    ASSERT_EQ(view->view_state().back.size(), 2);
    EXPECT_EQ(view->view_state().back[0], (ViewPosition{0, view->view_state().back[0].y}));

    view->go_back();
    EXPECT_EQ(view->current_page(), 5);
    EXPECT_EQ(vbar()->value(), at_five.v);  // the same place on the page
    EXPECT_TRUE(view->can_go_forward());
    view->go_forward();
    EXPECT_EQ(view->current_page(), 9);
    view->go_back();
    view->go_to_page(12);  // a new jump forgets Next View
    EXPECT_FALSE(view->can_go_forward());
    view->go_forward();
    EXPECT_EQ(view->current_page(), 12);
}

TEST_F(PageViewTest, APositionEqualToTheNewestIsNotAddedTwice)
{
    show(letter_pages(10));
    view->set_zoom(0.2);  // every page fits: jumps do not move the view
    view->go_to_page(1);
    view->go_to_page(2);
    view->go_to_page(3);
    const QList<ViewPosition> back = view->view_state().back;
    // Compares neighbours: a position may come back later in the list, but not twice in a row.
    for (int i = 1; i < back.size(); ++i)
        EXPECT_NE(back[i], back[i - 1]);
}

TEST_F(PageViewTest, HistoryKeepsTheNewestHundred)
{
    show(letter_pages(3));
    view->set_zoom(1.0);
    // The targets alternate 2, 0, 2 and so on, so each of the 101 jumps leaves another page, one
    // jump more than the list holds.
    for (int i = 0; i < 101; ++i)
        view->go_to_page(i % 2 == 0 ? 2 : 0);
    EXPECT_EQ(view->view_state().back.size(), PageView::HISTORY);
    int steps = 0;
    while (view->can_go_back()) {
        view->go_back();
        ++steps;
    }
    EXPECT_EQ(steps, 100);
    EXPECT_EQ(view->view_state().forward.size(), 100);
}

TEST_F(PageViewTest, PreviousViewInSinglePageViewReturnsToThePlaceLeft)
{
    session = open(text_pdf(letter_pages(6)));
    view->set_layout(LayoutMode::SINGLE_PAGE);
    view->set_session(session.get());
    view->set_zoom(2.0);
    view->go_to_page(2);
    vbar()->setValue(vbar()->maximum() / 2);
    const int place = vbar()->value();
    // Stepping a page is noted like a jump, so go_back() can undo it.
    view->step_page(1);
    EXPECT_EQ(view->current_page(), 3);
    view->go_back();
    EXPECT_EQ(view->current_page(), 2);
    EXPECT_TRUE(view->page_item(2)->isVisible());
    EXPECT_FALSE(view->page_item(3)->isVisible());
    EXPECT_NEAR(vbar()->value(), place, 1);
}

TEST_F(PageViewTest, EntriesOfPagesThatAreGoneAreDropped)
{
    show(letter_pages(8));
    view->go_to_page(7);
    view->go_to_page(1);
    auto small = open(text_pdf(letter_pages(2)), QStringLiteral("small.pdf"));
    ViewState state = view->view_state();
    view->set_session(small.get(), false, state);  // the back list names page 7 of 2
    // The jumps 0, 7, 1 leave pages 0 and 7 on the back list. Two calls use it up, however the
    // entry for page 7 is skipped.
    view->go_back();
    view->go_back();
    EXPECT_FALSE(view->can_go_back());
    EXPECT_LT(view->current_page(), 2);
}

TEST_F(PageViewTest, AutomaticScrollingRunsAndStopsAtTheEnd)
{
    show(letter_pages(2));
    QSignalSpy running(view.get(), &PageView::autoScrollChanged);
    view->go_to_page(1);
    ASSERT_EQ(view->current_page(), 1);
    // Started on the last page it runs upwards.
    EXPECT_TRUE(view->toggle_auto_scroll());
    EXPECT_TRUE(view->auto_scrolling());
    const int start = vbar()->value();
    QTRY_VERIFY_WITH_TIMEOUT(vbar()->value() < start, 2000);
    EXPECT_FALSE(view->toggle_auto_scroll());
    // One signal for the start and one for the stop.
    EXPECT_EQ(running.count(), 2);

    // At the end of a continuous document it stops by itself.
    view->go_to_page(0);
    for (int i = 0; i < 6; ++i)
        view->auto_scroll_speed(+1);
    view->set_zoom(0.6);
    vbar()->setValue(vbar()->maximum() - 10);
    view->go_to_page(0);
    view->toggle_auto_scroll();
    // Running upwards, the end is the top of the document, so the stop is checked against the
    // minimum.
    view->set_auto_direction(-1);
    QTRY_VERIFY_WITH_TIMEOUT(!view->auto_scrolling(), 3000);
    EXPECT_EQ(running.last().at(0).toBool(), false);
    EXPECT_EQ(vbar()->value(), vbar()->minimum());

    view->set_session(nullptr);
    EXPECT_FALSE(view->toggle_auto_scroll());
}

TEST_F(PageViewTest, AutomaticScrollingSpeedsStayInTheTable)
{
    EXPECT_EQ(view->auto_scroll_speed(0), 60);
    for (int i = 0; i < 10; ++i)
        view->auto_scroll_speed(+1);
    // The eleventh step up still answers the highest speed instead of running past the table; 15
    // is the floor in the same way.
    EXPECT_EQ(view->auto_scroll_speed(+1), 500);
    for (int i = 0; i < 10; ++i)
        view->auto_scroll_speed(-1);
    EXPECT_EQ(view->auto_scroll_speed(-1), 15);
}

TEST_F(PageViewTest, AutomaticScrollingRestsAtTheEndOfAPageBeforeTurning)
{
    session = open(text_pdf(letter_pages(3)));
    view->set_layout(LayoutMode::SINGLE_PAGE);
    view->set_session(session.get());
    view->set_zoom(0.5);  // the page fits: rest as long as one window height takes
    ASSERT_EQ(vbar()->maximum(), vbar()->minimum());
    for (int i = 0; i < 10; ++i)
        view->auto_scroll_speed(+1);  // 500 px/s
    // A viewport 600 pixels high would rest 600 / 500 = 1.2 seconds.
    const double rest = view->viewport()->height() / 500.0;
    QElapsedTimer timer;
    timer.start();
    view->toggle_auto_scroll();
    QTRY_VERIFY_WITH_TIMEOUT(view->current_page() == 1, 5000);
    EXPECT_GE(timer.elapsed() / 1000.0, rest - 0.05);
    view->stop_auto_scroll();
}
