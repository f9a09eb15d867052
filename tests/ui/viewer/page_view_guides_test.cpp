// The grid, guides, rulers and cursor tracking of the page view, checked on the pixels the
// viewport really paints.
#include "page_view_fixture.h"

#include <QSignalSpy>
#include <QWindow>

#include <functional>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// The colour `over` (with its alpha) painted on `base`.
QColor blend(const QColor& base, const QColor& over)
{
    const double a = over.alphaF();
    const auto mix = [a](int dst, int src) { return int(std::lround(src * a + dst * (1 - a))); };
    return QColor(mix(base.red(), over.red()), mix(base.green(), over.green()), mix(base.blue(), over.blue()));
}

bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class PageViewGuidesTest : public PageViewTest {
protected:
    // What the viewport paints now.
    QImage picture()
    {
        QCoreApplication::processEvents();
        return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QPoint viewport_point(int page, const QPointF& in_page) const
    {
        return view->mapFromScene(scene_box(page).topLeft() + in_page);
    }
    // Whether a pixel within one of (x, y) has the colour.
    static bool has_near(const QImage& image, const QPoint& at, const QColor& color)
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint p = at + QPoint(dx, dy);
                if (image.rect().contains(p) && near(image.pixelColor(p), color))
                    return true;
            }
        return false;
    }
    // Whether the scene column x shows the colour somewhere down the page's box.
    bool column_has(const QImage& image, int page, double scene_x, const QColor& color)
    {
        const QRectF box = scene_box(page);
        for (double y = box.top() + 4; y < box.bottom() - 4; y += 10) {
            if (has_near(image, view->mapFromScene(QPointF(scene_x, y)), color))
                return true;
        }
        return false;
    }
    // Presses on a ruler and drags to viewport points with window-level events, as the
    // mouse would: the ruler keeps the mouse while the button is held.
    void drag_from_ruler(const QString& axis, const QList<QPoint>& path, bool release = true)
    {
        QWindow* window = view->windowHandle();
        Ruler* ruler = view->ruler(axis);
        const auto in_window = [&](QWidget* widget, const QPoint& p) { return widget->mapTo(view.get(), p); };
        QTest::mousePress(window, Qt::LeftButton, {}, in_window(ruler, ruler->rect().center()));
        for (const QPoint& p : path)
            QTest::mouseMove(window, in_window(view->viewport(), p));
        if (release)
            QTest::mouseRelease(window, Qt::LeftButton, {}, in_window(view->viewport(), path.last()));
    }
};

}  // namespace

TEST(GridMath, LinesAndSnapping)
{
    const auto across = grid_lines(612);
    ASSERT_EQ(across.size(), 35);
    EXPECT_EQ(across.last().first, 612.0);
    const auto down = grid_lines(792);
    ASSERT_EQ(down.size(), 45);
    for (int n = 0; n < down.size(); ++n)
        EXPECT_EQ(down[n].second, n % 4 == 0) << n;
    EXPECT_EQ(grid_lines(600).last().first, 594.0);

    const struct {
        double in, out;
    } cases[] = {{9, 0}, {27, 36}, {10, 18}, {26, 18}, {-9, 0}, {45, 36}, {63, 72}};
    for (const auto& c : cases)
        EXPECT_EQ(snap_value(c.in), c.out) << c.in;

    PageView::set_snap(false);
    EXPECT_EQ(PageView::snapped(QPointF(9, 27)), QPointF(9, 27));
    PageView::set_snap(true);
    EXPECT_EQ(PageView::snapped(QPointF(9, 27)), QPointF(0, 36));
    EXPECT_EQ(PageView::snapped(QPointF(10, 26)), QPointF(18, 18));
    PageView::set_snap(false);
}

TEST_F(PageViewGuidesTest, GuidePositionsAndRulers)
{
    show(letter_pages(2));
    EXPECT_FALSE(view->guide_position(QStringLiteral("h"), QPoint(2, 2)));  // the grey margin
    const QPoint inside = viewport_point(0, QPointF(100, 200));
    const auto h = view->guide_position(QStringLiteral("h"), inside);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->first, 0);
    EXPECT_NEAR(h->second, 200, 1.0);
    PageView::set_snap(true);
    EXPECT_EQ(view->guide_position(QStringLiteral("v"), inside)->second, 108.0);
    PageView::set_snap(false);

    EXPECT_FALSE(view->rulers_shown());
    const QRect plain = view->viewport()->geometry();
    view->set_rulers(true);
    EXPECT_TRUE(view->rulers_shown());
    EXPECT_EQ(view->viewport()->geometry().topLeft(), plain.topLeft() + QPoint(RULER_SIZE, RULER_SIZE));
    const QRect vp = view->viewport()->geometry();
    EXPECT_EQ(view->ruler(QStringLiteral("h"))->geometry(), QRect(vp.x(), vp.y() - RULER_SIZE, vp.width(), RULER_SIZE));
    EXPECT_EQ(view->ruler(QStringLiteral("v"))->geometry(), QRect(vp.x() - RULER_SIZE, vp.y(), RULER_SIZE, vp.height()));

    // A resize places them again.
    view->resize(700, 500);
    QCoreApplication::processEvents();
    const QRect smaller = view->viewport()->geometry();
    EXPECT_EQ(view->ruler(QStringLiteral("h"))->width(), smaller.width());
    EXPECT_EQ(view->ruler(QStringLiteral("v"))->height(), smaller.height());

    view->set_rulers(false);
    EXPECT_FALSE(view->rulers_shown());
    EXPECT_EQ(view->viewport()->geometry().topLeft(), plain.topLeft());
}

TEST_F(PageViewGuidesTest, CursorTrackingAndTheRulerPage)
{
    show(letter_pages(3));
    QSignalSpy moved(view.get(), &PageView::cursorMoved);
    const auto [start, scale] = view->ruler_origin();
    EXPECT_NEAR(start.x(), view->mapFromScene(scene_box(0).topLeft()).x(), 1.0);
    EXPECT_NEAR(start.y(), view->mapFromScene(scene_box(0).topLeft()).y(), 1.0);
    EXPECT_DOUBLE_EQ(scale, view->transform().m11());

    // Mouse moves are tracked only while it is wanted.
    QTest::mouseMove(view->viewport(), viewport_point(0, QPointF(50, 50)));
    EXPECT_EQ(moved.size(), 0);
    view->track_cursor = true;

    view->set_zoom(0.25);
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->viewport()->rect().contains(viewport_point(1, QPointF(72, 180))));
    QTest::mouseMove(view->viewport(), viewport_point(1, QPointF(72, 180)));
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 1);
    EXPECT_NEAR(moved[0][1].toPointF().x(), 72, 2.0);
    EXPECT_NEAR(moved[0][1].toPointF().y(), 180, 2.0);

    // Off the pages: (-1, (0, 0)), and the rulers keep measuring from page 2.
    QTest::mouseMove(view->viewport(), QPoint(1, 1));
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved[1][0].toInt(), -1);
    EXPECT_EQ(moved[1][1].toPointF(), QPointF(0, 0));
    EXPECT_NEAR(view->ruler_origin().first.y(), view->mapFromScene(scene_box(1).topLeft()).y(), 1.0);

    // A shorter document: the ruler page is gone.
    show(letter_pages(1));
    EXPECT_EQ(view->ruler_origin().first, QPointF(0, 0));
}

// Grid crossings land on page points that are multiples of 18, counted from the page's own
// top-left corner: under zoom, every Rotate View and on a page turned by its /Rotate. The
// page is 600 x 780, which 18 does not divide, so a grid counted from another corner misses.
TEST_F(PageViewGuidesTest, GridCrossingsLandOnPagePoints)
{
    using Map = std::function<QPointF(const QRectF& box, const QPointF& p)>;
    const Map upright = [](const QRectF& b, const QPointF& p) { return b.topLeft() + p; };
    const struct Case {
        const char* name;
        double zoom;
        int view_rotation;
        int page_rotate;
        QSizeF shown;  // the page's size as the page item has it
        Map to_scene;  // a point of the page item to the scene, worked out by hand
    } cases[] = {
        {"zoom 1", 1.0, 0, 0, {600, 780}, upright},
        {"zoom 1.5", 1.5, 0, 0, {600, 780}, upright},
        {"zoom 0.6", 0.6, 0, 0, {600, 780}, upright},
        {"view 90", 1.0, 90, 0, {600, 780},
         [](const QRectF& b, const QPointF& p) { return QPointF(b.right() - p.y(), b.top() + p.x()); }},
        {"view 180", 1.25, 180, 0, {600, 780},
         [](const QRectF& b, const QPointF& p) { return QPointF(b.right() - p.x(), b.bottom() - p.y()); }},
        {"view 270", 1.0, 270, 0, {600, 780},
         [](const QRectF& b, const QPointF& p) { return QPointF(b.left() + p.y(), b.bottom() - p.x()); }},
        {"page /Rotate 90", 1.0, 0, 90, {780, 600}, upright},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageSpec spec = sized_page(600, 780);
        spec.rotate = c.page_rotate;
        show({spec});
        view->rotate_view(c.view_rotation - view->view_rotation());
        view->set_zoom(c.zoom);
        view->set_grid(false);
        const QImage plain = picture();
        view->set_grid(true);
        const QImage grid = picture();
        PageItem* item = view->page_item(0);
        ASSERT_EQ(item->boundingRect().size(), c.shown);
        const QRectF box = scene_box(0);
        const QColor white(255, 255, 255);
        const QColor on_major = blend(white, GRID_COLOR);
        const QColor on_minor = blend(white, GRID_MINOR_COLOR);
        int crossings = 0;
        // Inside the page, away from its outline, within the viewport.
        for (int i = 1; i * GRID_STEP < c.shown.width() - 9; ++i)
            for (int j = 1; j * GRID_STEP < c.shown.height() - 9; ++j) {
                const QPointF p(i * GRID_STEP, j * GRID_STEP);
                const QPoint at = view->mapFromScene(c.to_scene(box, p));
                const QPoint between = view->mapFromScene(c.to_scene(box, p + QPointF(9, 9)));
                const QPoint on_x = view->mapFromScene(c.to_scene(box, p + QPointF(0, 9)));  // on a line of x
                if (!grid.rect().adjusted(2, 2, -2, -2).contains(at) ||
                    !grid.rect().adjusted(2, 2, -2, -2).contains(between))
                    continue;
                ASSERT_TRUE(near(plain.pixelColor(between), white)) << i << "," << j;
                ++crossings;
                // A crossing shows both lines on top of each other; nothing lies between.
                const QColor both = blend(blend(white, i % 4 == 0 ? GRID_COLOR : GRID_MINOR_COLOR),
                                          j % 4 == 0 ? GRID_COLOR : GRID_MINOR_COLOR);
                EXPECT_TRUE(has_near(grid, at, both)) << "crossing " << i << "," << j;
                EXPECT_TRUE(has_near(grid, on_x, i % 4 == 0 ? on_major : on_minor)) << "line " << i;
                EXPECT_EQ(grid.pixelColor(between), plain.pixelColor(between)) << "between " << i << "," << j;
                if (HasFailure())
                    return;  // the first wrong point says enough
            }
        EXPECT_GT(crossings, 20);
    }
}

TEST_F(PageViewGuidesTest, GuidesCrossEveryPageThatHoldsThem)
{
    show({sized_page(792, 612), sized_page(612, 792)});
    view->set_zoom(0.5);
    QCoreApplication::processEvents();
    const QColor guide = GUIDE_COLOR;
    view->add_guide(QStringLiteral("v"), 700);
    view->add_guide(QStringLiteral("v"), 612);  // exactly on the second page's right edge
    view->add_guide(QStringLiteral("h"), 100);
    QImage image = picture();
    EXPECT_TRUE(column_has(image, 0, scene_box(0).left() + 700, guide));
    EXPECT_FALSE(column_has(image, 1, scene_box(1).left() + 700, guide));
    EXPECT_TRUE(has_near(image, view->mapFromScene(scene_box(1).topRight() + QPointF(0, 50)), guide));
    for (int page : {0, 1}) {
        const QRectF box = scene_box(page);
        // Across the whole width of each page, and not into the grey beside it.
        for (double x : {box.left() + 3, box.center().x(), box.right() - 3})
            EXPECT_TRUE(has_near(image, view->mapFromScene(QPointF(x, box.top() + 100)), guide)) << page << " " << x;
        EXPECT_FALSE(has_near(image, view->mapFromScene(QPointF(box.left() - 6, box.top() + 100)), guide));
    }

    // Hidden guides are kept and still added to; the preview shows anyway.
    view->set_guides_shown(false);
    view->add_guide(QStringLiteral("v"), 300);
    EXPECT_EQ(view->guides().size(), 4);
    image = picture();
    EXPECT_FALSE(column_has(image, 0, scene_box(0).left() + 700, guide));
    view->preview_guide(Guide{QStringLiteral("v"), 100});
    EXPECT_TRUE(column_has(picture(), 0, scene_box(0).left() + 100, guide));
    view->preview_guide(std::nullopt);
    EXPECT_FALSE(column_has(picture(), 0, scene_box(0).left() + 100, guide));
    view->set_guides_shown(true);
    EXPECT_TRUE(column_has(picture(), 0, scene_box(0).left() + 300, guide));
    view->clear_guides();
    EXPECT_TRUE(view->guides().isEmpty());
    EXPECT_FALSE(column_has(picture(), 0, scene_box(0).left() + 300, guide));

    // Guides survive a rebuild of the pages and follow the box as shown.
    view->add_guide(QStringLiteral("v"), 100);
    view->rotate_view(90);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->guides(), (QList<Guide>{{QStringLiteral("v"), 100}}));
    EXPECT_TRUE(column_has(picture(), 0, scene_box(0).left() + 100, guide));
}

TEST_F(PageViewGuidesTest, GuidesDraggedFromTheRulersLandWhereReleased)
{
    show(letter_pages(2));
    view->set_zoom(0.6);
    view->set_rulers(true);
    QCoreApplication::processEvents();
    const QColor guide = GUIDE_COLOR;

    // From the top ruler down onto the page: a preview while dragging, the guide on release.
    const QPoint release = viewport_point(0, QPointF(150, 120));
    drag_from_ruler(QStringLiteral("h"), {viewport_point(0, QPointF(150, 60)), release}, false);
    ASSERT_TRUE(view->guide_preview());
    EXPECT_EQ(view->guide_preview()->axis, QStringLiteral("h"));
    EXPECT_TRUE(has_near(picture(), release, guide));
    EXPECT_TRUE(view->guides().isEmpty());
    QTest::mouseRelease(view->windowHandle(), Qt::LeftButton, {}, view->viewport()->mapTo(view.get(), release));
    EXPECT_FALSE(view->guide_preview());
    ASSERT_EQ(view->guides().size(), 1);
    const double expected = view->mapToScene(release).y() - scene_box(0).top();
    EXPECT_DOUBLE_EQ(view->guides()[0].position, expected);
    EXPECT_NEAR(expected, 120, 1.5);
    EXPECT_TRUE(has_near(picture(), release, guide));

    // From the left ruler with Snap to Grid on: 40 points in lands at 36.
    PageView::set_snap(true);
    const QPoint snapped_release = viewport_point(0, QPointF(40, 300));
    drag_from_ruler(QStringLiteral("v"), {snapped_release});
    ASSERT_EQ(view->guides().size(), 2);
    EXPECT_EQ(view->guides()[1], (Guide{QStringLiteral("v"), 36.0}));
    EXPECT_TRUE(column_has(picture(), 0, scene_box(0).left() + 36, guide));
    PageView::set_snap(false);

    // Released over the grey beside the page: no guide, and the preview is gone.
    const QPoint grey = view->mapFromScene(scene_box(0).topLeft() + QPointF(-5, 200));
    ASSERT_TRUE(view->viewport()->rect().contains(grey));
    drag_from_ruler(QStringLiteral("h"), {viewport_point(0, QPointF(100, 200)), grey});
    EXPECT_EQ(view->guides().size(), 2);
    EXPECT_FALSE(view->guide_preview());
    EXPECT_FALSE(has_near(picture(), viewport_point(0, QPointF(300, 200)), guide));
}
