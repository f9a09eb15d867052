// A frame dragged from the page view onto the window's page thumbnails.
#include "main_window_fixture.h"
#include "ui/pages/side_panel.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QScrollBar>
#include <QSignalSpy>
#include "qtest_checks.h"

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Sends synthetic mouse input to the page view and checks how a dragged overlay frame and the
// window's thumbnail list respond. Each test first calls open(), which stores a visible window in
// w, loads a PDF with the given page count and expects the side panel to show its Pages list. The
// view and the list have separate viewports, so points pass between them through global
// coordinates.
class MainWindowDragTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void open(int pages)
    {
        w = make_window();
        w->resize(1200, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        ASSERT_TRUE(w->open_file(pdf(QStringLiteral("drag.pdf"), pages)));
        ASSERT_TRUE(w->side_panel->is_open());
        ASSERT_EQ(w->side_panel->current, SidePanel::PAGES);
        // Lets pending layout work run, since the tests go on to read viewport sizes and row
        // rectangles.
        QCoreApplication::processEvents();
    }
    QWidget* port() const { return w->view->viewport(); }
    QWidget* list_port() const { return w->thumbnails->viewport(); }
    // A point of the thumbnail list, as the view's viewport sees it.
    QPoint over_list(const QPoint& local) const { return port()->mapFromGlobal(list_port()->mapToGlobal(local)); }
    // The event goes to the view's viewport even when p lies over the list, because a widget that
    // took the press keeps receiving the moves until release.
    void move(const QPoint& p) { QTest::mouseEvent(QTest::MouseMove, port(), Qt::NoButton, {}, p); }
};

}  // namespace

TEST_F(MainWindowDragTest, AFrameDroppedOnAThumbnailMovesToThatPage)
{
    open(12);
    PageView* view = w->view;
    view->set_interaction(false, true);
    const QRectF start(100, 100, 80, 40);
    view->set_markup_overlays({{0, {{"a", start, true, false}}}});
    view->go_to_page(0);
    QSignalSpy to_page(view, &PageView::markupMovedToPage);
    QSignalSpy canceled(view, &PageView::markupDragCanceled);

    // A thumbnail well inside the list, away from the scrolling bands.
    const int height = list_port()->height();
    // More than 200 pixels of height leaves over 140 between the two 30-pixel margins used below.
    ASSERT_GT(height, 200);
    int row = -1;
    QPoint spot;
    // Starts at row 1 because the frame already sits on page 0. The first row whose centre clears
    // both margins ends the loop.
    for (int r = 1; r < w->thumbnails->count() && row < 0; ++r) {
        const QPoint centre = w->thumbnails->row_rect(r).center();
        if (centre.y() > 30 && centre.y() < height - 30) {
            row = r;
            spot = centre;
        }
    }
    ASSERT_GT(row, 0);

    // The centre is (140, 120) on the page; it goes through the scene to the viewport position
    // that the mouse press needs.
    const QPoint grab = view->mapFromScene(view->page_item(0)->mapToScene(start.center()));
    QTest::mousePress(port(), Qt::LeftButton, {}, grab);
    move(grab + QPoint(5, 5));
    move(over_list(spot));
    // Hovering alone already selects the row and turns the view to that page, before the button is
    // released.
    EXPECT_EQ(w->thumbnails->currentRow(), row);
    EXPECT_EQ(view->current_page(), row);
    QTest::mouseRelease(port(), Qt::LeftButton, {}, over_list(spot));
    ASSERT_EQ(to_page.size(), 1);
    EXPECT_EQ(to_page[0][0].toString(), QStringLiteral("a"));
    EXPECT_EQ(to_page[0][1].toInt(), row);
    EXPECT_EQ(to_page[0][2].toRectF(), start);  // same page size: the old place
    EXPECT_TRUE(canceled.isEmpty());
}

TEST_F(MainWindowDragTest, ThePickerScrollsNearTheEdgesAndAnswersOnlyOverPagesThumbnails)
{
    open(12);
    QScrollBar* bar = w->thumbnails->verticalScrollBar();
    // With a maximum of 31 the middle is 15, so one step of 12 up gives 3 and the net 12 down
    // gives 27, both inside the range.
    ASSERT_GT(bar->maximum(), 30);
    bar->setValue(bar->maximum() / 2);
    const int middle = bar->value();
    const int x = list_port()->width() / 2;
    const QPoint global_top = list_port()->mapToGlobal(QPoint(x, 10));
    const QPoint global_bottom = list_port()->mapToGlobal(QPoint(x, list_port()->height() - 10));

    w->thumbnail_page_at(global_top);
    EXPECT_EQ(bar->value(), middle - 12);
    w->thumbnail_page_at(global_bottom);
    w->thumbnail_page_at(global_bottom);
    // From middle - 12, two calls of 12 each end at middle + 12.
    EXPECT_EQ(bar->value(), middle + 12);
    // Away from the bands: no scrolling, and the picture there becomes the current row.
    std::optional<QPoint> on_item;
    std::optional<QPoint> empty;
    // Scans one column after the scrolling, as indexAt depends on the scroll position, and keeps
    // the first hit and the first gap.
    for (int y = 30; y < list_port()->height() - 30; ++y) {
        if (w->thumbnails->indexAt(QPoint(x, y)).isValid())
            on_item = on_item.value_or(QPoint(x, y));
        else
            empty = empty.value_or(QPoint(x, y));
    }
    ASSERT_TRUE(on_item && empty);
    const QPoint global_middle = list_port()->mapToGlobal(*on_item);
    const std::optional<int> row = w->thumbnail_page_at(global_middle);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, w->thumbnails->indexAt(*on_item).row());
    EXPECT_EQ(bar->value(), middle + 12);
    EXPECT_EQ(w->thumbnails->currentRow(), *row);

    // Space between the pictures, and anything outside the list, picks nothing.
    EXPECT_FALSE(w->thumbnail_page_at(list_port()->mapToGlobal(*empty)));
    EXPECT_FALSE(w->thumbnail_page_at(w->view->viewport()->mapToGlobal(QPoint(50, 50))));

    // Only while the side panel shows the Pages list.
    w->side_panel->show_panel(SidePanel::BOOKMARKS);
    // The point stays the same from here on, so only the side panel's state changes the answer.
    EXPECT_FALSE(w->thumbnail_page_at(global_middle));
    w->side_panel->show_panel(SidePanel::PAGES);
    EXPECT_TRUE(w->thumbnail_page_at(global_middle));
    w->side_panel->collapse();
    EXPECT_FALSE(w->thumbnail_page_at(global_middle));
}
