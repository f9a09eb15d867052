/*
 * Checks the page grid, guides, rulers and cursor tracking that GridGuides lays over a page view.
 * The two pure functions are tested with plain numbers; everything else builds a fresh layer on
 * the fixture's view, shows pages and then reads back positions, signals or pixels. Pixel checks
 * render the layer alone into a transparent image and look up points that go from page to scene to
 * viewport. Pages must be shown before such a point is asked for, since it starts from the page's
 * scene box.
 */
#include "page_view_fixture.h"
#include "ui/viewer/grid_guides.h"

#include <QSignalSpy>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

class GridGuidesTest : public PageViewTest {
protected:
    std::unique_ptr<GridGuides> grid;
    void SetUp() override
    {
        // The base fixture goes first because the layer is built on its view.
        PageViewTest::SetUp();
        grid = std::make_unique<GridGuides>(view.get());
    }
    void TearDown() override
    {
        // The layer holds on to a view it was given as a raw pointer, so it goes before the base
        // teardown.
        grid.reset();
        PageViewTest::TearDown();
    }
    // The layer's picture (transparent where nothing is drawn).
    QImage layer()
    {
        QImage image(grid->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels; without the fill, leftover memory could pass for
        // drawn lines.
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps the widget background out, so undrawn
        // pixels stay transparent.
        grid->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    QPoint viewport_point(int page, const QPointF& in_page) const
    {
        // mapFromScene rounds to whole pixels, which is why positions read back from this point
        // are compared within a tolerance of 1.
        return view->mapFromScene(scene_box(page).topLeft() + in_page);
    }
    // Whether any pixel of the column x (scene) holds a colour near `color` within the page's rows.
    bool column_has(const QImage& image, int page, double scene_x, const QColor& color)
    {
        const QRectF box = scene_box(page);
        const int x = view->mapFromScene(QPointF(scene_x, box.top())).x();
        // The rows are clamped to the image because a page can reach beyond the viewport.
        const int top = std::max(0, view->mapFromScene(box.topLeft()).y());
        const int bottom = std::min(image.height() - 1, view->mapFromScene(box.bottomLeft()).y());
        // One column either side absorbs rounding. Every fifth row is enough, as a vertical guide
        // runs through all of them.
        for (int dx = -1; dx <= 1; ++dx)
            for (int y = top; y <= bottom; y += 5) {
                if (x + dx < 0 || x + dx >= image.width())
                    continue;
                const QColor c = image.pixelColor(x + dx, y);
                if (c.alpha() > 200 && std::abs(c.red() - color.red()) < 10 && std::abs(c.green() - color.green()) < 10 &&
                    std::abs(c.blue() - color.blue()) < 10)
                    return true;
            }
        return false;
    }
};

}  // namespace

TEST(GridMath, LinesAndSnapping)
{
    // 612 / 18 = 34 steps, and both edges get a line, hence 35; likewise 792 / 18 = 44 gives 45.
    const auto across = grid_lines(612);
    ASSERT_EQ(across.size(), 35);
    EXPECT_EQ(across.last().first, 612.0);
    const auto down = grid_lines(792);
    ASSERT_EQ(down.size(), 45);
    // The flag marks every fourth line, one per 72 points, starting with the line at 0.
    for (int n = 0; n < down.size(); ++n)
        EXPECT_EQ(down[n].second, n % 4 == 0) << n;

    // Ties go to the even multiple of 18: 27 is 1.5 steps and goes up to 2 (36), while 45 is 2.5
    // steps and goes down to 2 (36).
    const struct {
        double in, out;
    } cases[] = {{9, 0}, {27, 36}, {10, 18}, {26, 18}, {-9, 0}, {45, 36}, {63, 72}};
    for (const auto& c : cases)
        EXPECT_EQ(snap_value(c.in), c.out) << c.in;
}

TEST_F(GridGuidesTest, SnapFollowsTheSwitch)
{
    // With snapping off the point comes back untouched, even though both coordinates lie off the
    // grid.
    EXPECT_EQ(grid->snapped(QPointF(9, 27)), QPointF(9, 27));
    grid->set_snap(true);
    EXPECT_EQ(grid->snapped(QPointF(9, 27)), QPointF(0, 36));
    EXPECT_EQ(grid->snapped(QPointF(10, 26)), QPointF(18, 18));
}

TEST_F(GridGuidesTest, GuidePositionsAndRulers)
{
    show(letter_pages(2));
    EXPECT_FALSE(grid->guide_position(QStringLiteral("h"), QPoint(2, 2)));  // the grey margin
    const QPoint inside = viewport_point(0, QPointF(100, 200));
    const auto h = grid->guide_position(QStringLiteral("h"), inside);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->first, 0);
    EXPECT_NEAR(h->second, 200, 1.0);
    grid->set_snap(true);
    // 100 / 18 is about 5.6, so the guide snaps to step 6, which is 108.
    EXPECT_EQ(grid->guide_position(QStringLiteral("v"), inside)->second, 108.0);

    EXPECT_FALSE(grid->rulers_shown());
    // Taken before the rulers show, so that hiding them can be checked to restore exactly this
    // geometry.
    const QRect plain = view->viewport()->geometry();
    grid->set_rulers(true);
    EXPECT_TRUE(grid->rulers_shown());
    EXPECT_EQ(view->viewport()->geometry().topLeft(), plain.topLeft() + QPoint(RULER_SIZE, RULER_SIZE));
    // The ruler lies directly above the viewport and shares its left edge and width, so both use
    // the same x positions.
    EXPECT_EQ(grid->ruler(QStringLiteral("h"))->geometry(),
              QRect(view->viewport()->x(), view->viewport()->y() - RULER_SIZE, view->viewport()->width(), RULER_SIZE));
    grid->set_rulers(false);
    EXPECT_FALSE(grid->rulers_shown());
    EXPECT_EQ(view->viewport()->geometry(), plain);
    EXPECT_EQ(grid->geometry(), view->viewport()->geometry());
}

TEST_F(GridGuidesTest, CursorTrackingAndTheRulerPage)
{
    show(letter_pages(3));
    QSignalSpy moved(grid.get(), &GridGuides::cursorMoved);
    // Before any tracking the rulers measure from the first page.
    const auto [start, scale] = grid->ruler_origin();
    EXPECT_NEAR(start.x(), view->mapFromScene(scene_box(0).topLeft()).x(), 1.0);
    EXPECT_NEAR(start.y(), view->mapFromScene(scene_box(0).topLeft()).y(), 1.0);
    EXPECT_DOUBLE_EQ(scale, view->transform().m11());

    grid->track(viewport_point(1, QPointF(72, 180)));
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 1);
    EXPECT_NEAR(moved[0][1].toPointF().x(), 72, 1.0);
    EXPECT_NEAR(moved[0][1].toPointF().y(), 180, 1.0);

    // Off the pages: (-1, (0, 0)), and the rulers keep measuring from page 2.
    grid->track(QPoint(1, 1));
    EXPECT_EQ(moved[1][0].toInt(), -1);
    EXPECT_EQ(moved[1][1].toPointF(), QPointF(0, 0));
    EXPECT_NEAR(grid->ruler_origin().first.y(), view->mapFromScene(scene_box(1).topLeft()).y(), 1.0);

    // A shorter document: the ruler page is gone.
    show(letter_pages(1));
    // The last tracked page had index 1, which no longer exists; the origin falls back to (0, 0),
    // not to the first page's corner.
    EXPECT_EQ(grid->ruler_origin().first, QPointF(0, 0));

    // Mouse moves reach the tracking only while it is wanted.
    moved.clear();
    QTest::mouseMove(view->viewport(), viewport_point(0, QPointF(50, 50)));
    EXPECT_EQ(moved.size(), 0);
    grid->set_track_cursor(true);
    QTest::mouseMove(view->viewport(), viewport_point(0, QPointF(60, 60)));
    EXPECT_EQ(moved.size(), 1);
}

TEST_F(GridGuidesTest, GuidesApplyToEveryPageThatHoldsThem)
{
    // The widths differ so that 700 fits the first page (792) but not the second (612).
    show({sized_page(792, 612), sized_page(612, 792)});
    view->set_zoom(0.5);
    QCoreApplication::processEvents();
    grid->add_guide(QStringLiteral("v"), 700);
    grid->add_guide(QStringLiteral("v"), 612);  // exactly on the second page's edge
    QImage image = layer();
    EXPECT_TRUE(column_has(image, 0, scene_box(0).left() + 700, GUIDE_COLOR));
    EXPECT_FALSE(column_has(image, 1, scene_box(1).left() + 700, GUIDE_COLOR));
    // A guide exactly on the edge still counts as held by the page.
    EXPECT_TRUE(column_has(image, 1, scene_box(1).left() + 612, GUIDE_COLOR));

    // Hidden guides are kept and still added to; the preview shows anyway.
    grid->set_guides_shown(false);
    grid->add_guide(QStringLiteral("v"), 300);
    // 700, 612 and the 300 added while hidden.
    EXPECT_EQ(grid->guides().size(), 3);
    image = layer();
    EXPECT_FALSE(column_has(image, 0, scene_box(0).left() + 700, GUIDE_COLOR));
    grid->preview_guide(Guide{QStringLiteral("v"), 100});
    EXPECT_TRUE(column_has(layer(), 0, scene_box(0).left() + 100, GUIDE_COLOR));
    // An empty preview ends it, leaving only the stored guides for the checks below.
    grid->preview_guide(std::nullopt);
    grid->set_guides_shown(true);
    EXPECT_TRUE(column_has(layer(), 0, scene_box(0).left() + 300, GUIDE_COLOR));
    grid->clear_guides();
    EXPECT_TRUE(grid->guides().isEmpty());
    EXPECT_FALSE(column_has(layer(), 0, scene_box(0).left() + 300, GUIDE_COLOR));

    // Guides survive a rebuild of the pages.
    grid->add_guide(QStringLiteral("h"), 100);
    view->rotate_view(90);
    // The guide keeps its direction and position; turning the view does not convert it.
    EXPECT_EQ(grid->guides(), (QList<Guide>{{QStringLiteral("h"), 100}}));
}

TEST_F(GridGuidesTest, GridTurnsWithThePage)
{
    show({sized_page(612, 792)});
    view->set_zoom(0.5);
    grid->set_grid(true);
    QCoreApplication::processEvents();
    const QColor major(80, 140, 230);
    // Drawn over transparency, the pen's own colour shows (with its alpha).
    const auto has_line = [&](const QImage& image, double scene_x) {
        const QRectF box = scene_box(0);
        // Half a step off the middle, between two lines of the other direction.
        const QPointF probe(scene_x, box.center().y() + 9);
        const int x = view->mapFromScene(probe).x();
        const int y = view->mapFromScene(probe).y();
        for (int dx = -1; dx <= 1; ++dx)
            if (image.pixelColor(x + dx, y).alpha() > 0)
                return true;
        return false;
    };
    QImage image = layer();
    // 72 is four steps from the left edge, while 9 is halfway between the first two lines.
    EXPECT_TRUE(has_line(image, scene_box(0).left() + 72));
    EXPECT_FALSE(has_line(image, scene_box(0).left() + 9));
    Q_UNUSED(major);

    // Turned by 90 degrees the page is 792 wide as shown; its lines still run at every
    // 18 pt of the page's own edges.
    view->rotate_view(90);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(scene_box(0).width(), 792);
    image = layer();
    // 36 is two steps and 45 is two and a half. As 792 is a whole 44 steps, the lines fall in the
    // same places from either end.
    EXPECT_TRUE(has_line(image, scene_box(0).left() + 36));
    EXPECT_FALSE(has_line(image, scene_box(0).left() + 45));
}
