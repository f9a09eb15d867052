// The markup controller's one-shot box picker in a real window, and Marquee Zoom on it.
#include "core/pages/page_coords.h"
#include "main_window_fixture.h"
#include "ui/markup/markup_controller.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"
#include "ui/shell/view_options.h"

#include <QAction>
#include <QStatusBar>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Drives the markup controller's box request and Marquee Zoom with mouse and key events sent to
// the page view, then checks the callback, the armed draw tool and the status bar message. A test
// calls open() first, since the helpers reach the window through w. A drag is given in points of
// the page as shown, at() turns it into viewport pixels, and the callback from record() appends
// what comes back to got. The boxes in got are unrotated, so on a turned page they differ from the
// drag.
class BoxPickTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    QList<std::pair<int, QRectF>> got;

    // Letter-size pages (612 x 792 unrotated), the first turned by `rotate`.
    void open(int rotate = 0, const QString& name = QStringLiteral("doc.pdf"))
    {
        PageSpec first;
        first.rotate = rotate;
        first.items = {{72, 720, 12, "words"}};
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(dir, name, text_pdf({first, PageSpec{}}))));
        w->view->fit_page();
        flush();
    }
    MarkupController::BoxCallback record()
    {
        return [this](int page, const QRectF& box) { got.append({page, box}); };
    }
    QPoint at(int page, QPointF shown) const
    {
        // mapFromScene returns whole pixels, so a drag lands near the given points and not exactly
        // on them; expect_near and the zoom checks leave room for that.
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(shown));
    }
    void drag(int page, QPointF from, QPointF to)
    {
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(page, from));
        QTest::mouseMove(port, at(page, (from + to) / 2));
        QTest::mouseMove(port, at(page, to));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(page, to));
        flush();
    }
};

void expect_near(const QRectF& got, const QRectF& want, double tolerance = 2.0)
{
    EXPECT_NEAR(got.left(), want.left(), tolerance) << "left";
    EXPECT_NEAR(got.top(), want.top(), tolerance) << "top";
    EXPECT_NEAR(got.width(), want.width(), tolerance) << "width";
    EXPECT_NEAR(got.height(), want.height(), tolerance) << "height";
}

TEST_F(BoxPickTest, ADrawnBoxCallsBackOnceInUnrotatedCoordinates)
{
    // Drawn as shown; given back unrotated. A quarter turn shows (x, y) of the unrotated
    // page at (792 - y, x). A drag under 20 x 10 points stands for 180 x 50 around it.
    const struct {
        // The second case traced: on a quarter turn, shown (100, 100) is unrotated (100, 692) and
        // shown (300, 200) is (200, 492), so the box is 100 x 200 at (100, 492). The fourth
        // centres 180 x 50 on the shown middle (301, 300.5), which spans 211 to 391 across; turned
        // back, y starts at 792 - 391 = 401 and the sides are swapped.
        int rotate;
        QPointF from, to;
        QRectF want;
    } cases[] = {
        {0, {100, 100}, {300, 200}, {100, 100, 200, 100}},
        {90, {100, 100}, {300, 200}, {100, 492, 100, 200}},
        {0, {300, 300}, {302, 301}, {211, 275.5, 180, 50}},
        {90, {300, 300}, {302, 301}, {275.5, 401, 50, 180}},
        {0, {300, 300}, {400, 305}, {260, 277.5, 180, 50}},  // wide but too low
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(++n);
        open(c.rotate, QStringLiteral("doc%1.pdf").arg(n));
        // got belongs to the fixture and is shared by the cases, so it is emptied before its size
        // is compared with 1.
        got.clear();
        w->markup->pick_box(record(), QStringLiteral("Drag a box."));
        EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Drag a box."));
        EXPECT_EQ(w->view->draw_tool(), DrawKind::BOX);

        drag(0, c.from, c.to);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].first, 0);
        expect_near(got[0].second, c.want);
        EXPECT_FALSE(w->view->draw_tool());
        EXPECT_FALSE(w->markup->box_pending());

        // One shot: the next drag is no box.
        drag(0, {100, 100}, {300, 300});
        EXPECT_EQ(got.size(), 1);
        w->close();
    }
}

TEST_F(BoxPickTest, EscapeOrAnotherToolEndsTheRequestWithoutACall)
{
    open();
    w->markup->pick_box(record(), QStringLiteral("Drag a box."));
    QTest::keyClick(w->view, Qt::Key_Escape);
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());
    EXPECT_FALSE(w->view->draw_tool());
    drag(0, {100, 100}, {300, 300});
    EXPECT_TRUE(got.isEmpty());

    // Choosing a tool drops the request silently; the tool stays.
    w->markup->pick_box(record(), QStringLiteral("Drag a box."));
    w->text_tools->act_select->setChecked(true);
    EXPECT_FALSE(w->markup->box_pending());
    EXPECT_EQ(w->view->draw_tool(), DrawKind::TEXT);
    drag(0, {100, 100}, {300, 300});
    EXPECT_TRUE(got.isEmpty());
}

TEST_F(BoxPickTest, ASecondRequestReplacesTheFirstAndMayComeFromTheCallback)
{
    open();
    int first = 0;
    w->markup->pick_box([&](int, const QRectF&) { ++first; }, QStringLiteral("First."));
    // The callback arms a new request while the controller is still delivering this box, so the
    // controller must let go of the old request before it calls back, or it would wipe out the new
    // one.
    w->markup->pick_box(
        [&](int page, const QRectF& box) {
            got.append({page, box});
            w->markup->pick_box(record(), QStringLiteral("Again."));
        },
        QStringLiteral("Second."));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Second."));
    // The drag is mapped through page 1, so that page is brought into view first.
    w->view->go_to_page(1);
    drag(1, {100, 100}, {300, 300});
    EXPECT_EQ(first, 0);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].first, 1);

    // The callback's own request is armed.
    EXPECT_EQ(w->view->draw_tool(), DrawKind::BOX);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Again."));
    w->view->go_to_page(0);
    drag(0, {100, 100}, {300, 300});
    EXPECT_EQ(got.size(), 2);
    EXPECT_EQ(first, 0);
}

TEST_F(BoxPickTest, MarqueeZoomZoomsOntoTheDrawnBox)
{
    // On a turned page a box drawn wide must zoom as a wide box.
    open(90);
    PageView* view = w->view;
    ViewOptions& options = *w->view_options;
    ASSERT_TRUE(options.act_marquee_zoom->isEnabled());

    const double start = view->zoom();
    options.act_marquee_zoom->trigger();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Drag a box around the area to zoom in on. Esc cancels."));
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());
    drag(0, {100, 100}, {400, 160});
    EXPECT_EQ(view->zoom(), start);

    options.act_marquee_zoom->trigger();
    // Shown, the box is 300 x 60; unrotated it is 60 x 300, which would give another zoom.
    drag(0, {100, 100}, {400, 160});
    const double zoomed = view->zoom();
    EXPECT_GT(zoomed, start);
    EXPECT_EQ(view->current_page(), 0);
    // The expected zoom comes from zoom_to_rect with the same box in shown coordinates, started
    // from a fixed zoom of 1.
    view->set_zoom(1.0);
    view->zoom_to_rect(0, QRectF(100, 100, 300, 60));
    EXPECT_NEAR(zoomed, view->zoom(), 0.02);

    // A click zooms onto 180 x 50 points around it.
    view->set_zoom(1.0);
    options.act_marquee_zoom->trigger();
    drag(0, {300, 300}, {300, 300});
    const double clicked = view->zoom();
    view->set_zoom(1.0);
    // Half of 180 x 50 left of and above the click: 300 - 90 = 210 and 300 - 25 = 275.
    view->zoom_to_rect(0, QRectF(210, 275, 180, 50));
    EXPECT_NEAR(clicked, view->zoom(), 0.02);
}

}  // namespace
}  // namespace vivuruzoriz::test
