/*
 * Checks what PageView lays over its pages: highlight layers, link areas, mark and markup frames,
 * form fields, an in-page editor and an item bar. Overlays are children of page items and take
 * their rectangles in the page's own points, so the view's rotation and zoom reach them through
 * the parent. A push replaces the earlier set of its kind, and entries for pages that do not exist
 * give no items. Tests therefore show a document first, push overlays, and then look at both the
 * view's getters and the scene itself.
 */
#include "page_view_fixture.h"
#include "ui/text/text_tools.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// The rectangle as it stands on the screen, in viewport pixels.
QRectF on_screen(const PageView& view, const QGraphicsItem* item)
{
    // Mapping into the view gives a polygon, so its bounding rectangle is taken.
    return view.mapFromScene(item->sceneBoundingRect()).boundingRect();
}

// An item's own rectangle (without its pen) in scene points.
QRectF scene_rect(const QGraphicsRectItem* item)
{
    // sceneBoundingRect would add the pen's width; mapping rect() gives the bare shape.
    return item->mapRectToScene(item->rect());
}

// Compares edge by edge, so a failure names the side that is off, and allows for rounding in the
// transforms.
void expect_near(const QRectF& got, const QRectF& want, double tolerance = 0.01)
{
    EXPECT_NEAR(got.left(), want.left(), tolerance) << "left";
    EXPECT_NEAR(got.top(), want.top(), tolerance) << "top";
    EXPECT_NEAR(got.width(), want.width(), tolerance) << "width";
    EXPECT_NEAR(got.height(), want.height(), tolerance) << "height";
}

}  // namespace

TEST_F(PageViewTest, HighlightsSitOnTheirPageThroughRotationAndZoom)
{
    QList<PageSpec> pages = letter_pages(2);
    pages[1].rotate = 90;  // shown 792 wide and 612 high
    show(pages);
    ASSERT_EQ(scene_box(1).size(), QSizeF(792, 612));
    // Rectangles are in the page as displayed, after the page's own rotation but before the
    // view's.
    const QRectF first(100, 50, 40, 10);
    const QRectF second(300, 200, 80, 20);

    struct Case {
        int view_rotation;
        double zoom;
    };
    for (const Case c : {Case{0, 1.0}, Case{0, 2.5}, Case{90, 1.0}, Case{90, 0.5}}) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.view_rotation << " zoom " << c.zoom);
        // rotate_view takes a difference, so the present rotation is subtracted: the third case
        // turns by 90 and the fourth, already at 90, by 0.
        view->rotate_view(c.view_rotation - view->view_rotation());
        view->set_zoom(c.zoom);
        // The pair names the current rectangle by page and by its index in that page's list, here
        // the second one on page 1.
        view->set_highlights(QStringLiteral("find"), {{1, {first, second}}}, QColor(255, 170, 0, 90),
                             std::pair{1, 1});
        const auto items = view->highlight_items(QStringLiteral("find"));
        ASSERT_EQ(items.size(), 2);
        const QRectF box = scene_box(1);
        for (int i = 0; i < 2; ++i) {
            // Turned by 90, the distance from the bottom edge of the rectangle to the page's top
            // becomes a distance from the page's right side. The first rectangle (100, 50, 40, 10)
            // has its bottom at 60, so it lands at box.right() - 60 and box.top() + 100, 10 wide
            // and 40 high.
            const QRectF r = i == 0 ? first : second;
            EXPECT_EQ(items[i]->parentItem(), view->page_item(1));
            // Displayed page points turned a quarter clockwise with the view.
            const QRectF want = c.view_rotation == 0
                                    ? r.translated(box.topLeft())
                                    : QRectF(box.right() - r.bottom(), box.top() + r.left(), r.height(), r.width());
            expect_near(scene_rect(items[i]), want);
            // Viewport pixels for one scene point: the zoom times the fixture's scale factor.
            const double px = c.zoom * s();
            const QRectF screen = view->transform().mapRect(scene_rect(items[i]));
            EXPECT_NEAR(screen.width(), want.width() * px, 0.01);
            EXPECT_NEAR(screen.height(), want.height() * px, 0.01);
        }
    }

    // Only the colour's hue counts; the current rectangle is stronger and framed.
    const auto items = view->highlight_items(QStringLiteral("find"));
    const QColor weak = items[0]->brush().color();
    const QColor strong = items[1]->brush().color();
    EXPECT_EQ(weak.rgb(), QColor(255, 170, 0).rgb());
    // The colour passed in has alpha 90 of 255, about 0.35. The view sets its own 0.3 for ordinary
    // rectangles and 0.65 for the current one.
    EXPECT_NEAR(weak.alphaF(), 0.3, 0.01);
    EXPECT_NEAR(strong.alphaF(), 0.65, 0.01);
    EXPECT_EQ(items[0]->pen().style(), Qt::NoPen);
    EXPECT_EQ(items[1]->pen().color().rgb(), QColor(255, 170, 0).darker(150).rgb());
    // A cosmetic pen keeps its width on the screen at any zoom.
    EXPECT_TRUE(items[1]->pen().isCosmetic());
    EXPECT_DOUBLE_EQ(items[1]->zValue(), 0.8);
    // Highlights take no mouse buttons, so a click reaches what lies beneath.
    EXPECT_EQ(items[1]->acceptedMouseButtons(), Qt::NoButton);
}

TEST_F(PageViewTest, LayersAreReplacedWholeAndSurviveARebuild)
{
    show(letter_pages(3));
    const QString find = QStringLiteral("find");
    const QString selection = QStringLiteral("selection");
    // Four rectangles on three pages, but the document has only pages 0 to 2, so the one for index
    // 9 gives no item.
    view->set_highlights(find, {{0, {{10, 10, 5, 5}, {20, 20, 5, 5}}}, {2, {{30, 30, 5, 5}}}, {9, {{1, 1, 1, 1}}}},
                         FIND_COLOR, std::pair{4, 0});
    EXPECT_EQ(view->highlight_items(find).size(), 3);  // page 10 does not exist
    for (const auto* item : view->highlight_items(find))
        EXPECT_EQ(item->pen().style(), Qt::NoPen);  // the current pair matches nothing
    view->set_highlights(selection, {{0, {{10, 10, 5, 5}}}}, SELECTION_COLOR);

    // Counts highlight items in the scene by their z value. The view's own lists could look right
    // while replaced items were still on the page.
    const auto count_in_scene = [&] {
        int n = 0;
        for (const QGraphicsItem* item : view->scene()->items())
            n += item->zValue() == 0.8 ? 1 : 0;
        return n;
    };
    // Three find rectangles and one selection rectangle.
    EXPECT_EQ(count_in_scene(), 4);
    view->set_highlights(find, {{1, {{40, 40, 5, 5}}}}, FIND_COLOR);
    ASSERT_EQ(view->highlight_items(find).size(), 1);
    EXPECT_EQ(view->highlight_items(find)[0]->parentItem(), view->page_item(1));
    // One item from each layer: the three earlier find items have left the scene, and the
    // selection layer was not touched.
    EXPECT_EQ(count_in_scene(), 2);

    // The highlights go with the old page items, so the view has to make them again from the
    // layers it stores. Item pointers taken before this call must not be used after it.
    view->set_layout(LayoutMode::TWO_UP);  // new page items
    EXPECT_EQ(count_in_scene(), 2);
    ASSERT_EQ(view->highlight_items(find).size(), 1);
    EXPECT_EQ(view->highlight_items(find)[0]->parentItem(), view->page_item(1));

    // Clearing a layer that was never set changes nothing.
    view->clear_highlights(QStringLiteral("no such layer"));
    view->clear_highlights(find);
    EXPECT_TRUE(view->highlight_items(find).isEmpty());
    EXPECT_EQ(view->highlight_items(selection).size(), 1);
    EXPECT_EQ(count_in_scene(), 1);
}

TEST_F(PageViewTest, ShowAreaFlashesTheJumpLayerBriefly)
{
    show(letter_pages(6));
    view->set_layout(LayoutMode::SINGLE_PAGE);
    QElapsedTimer since;
    // Started before the flash, so the measured time can only be longer than the flash itself.
    since.start();
    view->show_area(4, QRectF(100, 100, 50, 20));
    EXPECT_EQ(view->current_page(), 4);
    const auto flash = view->highlight_items(QStringLiteral("jump"));
    ASSERT_EQ(flash.size(), 1);
    // The flash stands 3 points outside the area on each side: 100 - 3 = 97, 50 + 6 = 56 and 20 +
    // 6 = 26.
    EXPECT_EQ(flash[0]->rect(), QRectF(97, 97, 56, 26));
    EXPECT_EQ(flash[0]->parentItem(), view->page_item(4));
    // It goes after 1.2 s: however slow the machine, it is never seen gone sooner (a coarse
    // timer may fire 5% early).
    QTRY_VERIFY_WITH_TIMEOUT(view->highlight_items(QStringLiteral("jump")).isEmpty(), 10000);
    // 1200 ms less the 5% the timer may be early.
    EXPECT_GE(since.elapsed(), 1140);
    view->show_area(99, QRectF(0, 0, 1, 1));  // nothing
    EXPECT_EQ(view->current_page(), 4);
}

TEST_F(PageViewTest, LinkOverlaysAreInvisibleClickAreasReplacedWhole)
{
    show(letter_pages(2));
    view->rotate_view(90);
    view->set_link_overlays({{1, {{7, {50, 60, 100, 12}, "Go to page 1"}}}, {5, {{8, {0, 0, 9, 9}, "gone"}}}});
    auto links = view->link_items();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0]->link_id, 7);
    EXPECT_EQ(links[0]->toolTip(), QStringLiteral("Go to page 1"));
    EXPECT_EQ(links[0]->parentItem(), view->page_item(1));
    EXPECT_EQ(links[0]->pen().style(), Qt::NoPen);
    EXPECT_EQ(links[0]->cursor().shape(), Qt::PointingHandCursor);
    const QRectF box = scene_box(1);
    // The link (50, 60, 100, 12) has its bottom at 72. Turned a quarter, it starts 72 left of the
    // page's right edge and 50 below its top, with width and height swapped.
    expect_near(scene_rect(links[0]), QRectF(box.right() - 72, box.top() + 50, 12, 100));

    view->set_link_overlays({{0, {{1, {5, 5, 5, 5}, {}}, {2, {15, 5, 5, 5}, {}}}}});
    links = view->link_items();
    ASSERT_EQ(links.size(), 2);
    // The scene is counted as well as the view's list, to catch areas of the first push that
    // stayed behind.
    int in_scene = 0;
    for (const QGraphicsItem* item : view->scene()->items())
        in_scene += dynamic_cast<const overlays::LinkOverlay*>(item) ? 1 : 0;
    EXPECT_EQ(in_scene, 2);
    view->set_link_overlays({});
    EXPECT_TRUE(view->link_items().isEmpty());
}

// A long document's link areas exist where the reader is: a link far down is clickable
// once its page comes up, and replacing the links drops the areas made on the way.
TEST_F(PageViewTest, LinkAreasFollowTheReaderThroughALongDocument)
{
    show(letter_pages(200));
    view->set_zoom(1.0);
    QMap<int, QList<LinkOverlay>> links;
    // Each link's id equals its page index, so an area placed on the wrong page can be told by its
    // id.
    for (int page = 0; page < 200; ++page)
        links[page] = {{page, {50, 60, 100, 12}, QStringLiteral("Go to page %1").arg(page + 1)}};
    view->set_link_overlays(links);
    // An area does not name its page, so the page is found by comparing the area's parent with
    // every page item.
    const auto pages_with_areas = [&] {
        QSet<int> pages;
        for (const overlays::LinkOverlay* item : view->link_items())
            for (int p = 0; p < 200; ++p)
                if (item->parentItem() == view->page_item(p))
                    pages.insert(p);
        return pages;
    };
    EXPECT_TRUE(pages_with_areas().contains(0));
    // Areas are not made for the whole document at once; page 150 is far from the reader and has
    // none yet.
    EXPECT_FALSE(pages_with_areas().contains(150));

    view->go_to_page(150);
    ASSERT_EQ(view->current_page(), 150);
    EXPECT_TRUE(pages_with_areas().contains(150));
    // The page after the current one has its area too, before the reader scrolls to it.
    EXPECT_TRUE(pages_with_areas().contains(151));
    for (const overlays::LinkOverlay* item : view->link_items())
        if (item->parentItem() == view->page_item(150)) {
            EXPECT_EQ(item->link_id, 150);
        }

    view->set_link_overlays({{150, {{7, {5, 5, 5, 5}, {}}}}});
    // A single area means those made around pages 0 and 150 have gone, while the new link on the
    // shown page got its area without any scrolling.
    ASSERT_EQ(view->link_items().size(), 1);
    EXPECT_EQ(view->link_items()[0]->link_id, 7);
}

TEST_F(PageViewTest, GoToPointAndShowRectMoveTheWindow)
{
    show(letter_pages(4));
    view->set_zoom(1.0);
    QSignalSpy pages(view.get(), &PageView::currentPageChanged);

    // Heights within 20 points of the top land at the page's top edge.
    view->go_to_point(2, 10);
    EXPECT_NEAR(top_y(), scene_box(2).top(), 1.0);
    EXPECT_EQ(view->current_page(), 2);
    EXPECT_TRUE(view->can_go_back());
    view->go_to_point(2, 300);
    // The target is placed 20 points below the top of the window, so height 300 puts the window's
    // top at 280. For a height of 10 the same rule would show the page before, which is why it
    // stops at the page's edge.
    EXPECT_NEAR(top_y(), scene_box(2).top() + 280, 1.0);

    // Already well inside the window: no scrolling.
    const int before = vbar()->value();
    view->show_rect(2, QRectF(100, 400, 50, 12));
    EXPECT_EQ(vbar()->value(), before);
    view->show_rect(3, QRectF(100, 400, 50, 12));
    // Centre of the requested rectangle: 100 + 50 / 2 = 125 and 400 + 12 / 2 = 406. A rectangle
    // outside the window is brought to the middle, not just to the edge.
    const QPointF centre = view->page_item(3)->mapToScene(QPointF(125, 406));
    EXPECT_NEAR(view->mapToScene(view->viewport()->rect().center()).y(), centre.y(), 2.0);
    EXPECT_EQ(view->current_page(), 3);
    // The jump to page 3 left a history entry that leads back to page 2.
    view->go_back();
    EXPECT_EQ(view->current_page(), 2);

    view->go_to_point(-1, 0);
    // With four pages, index 4 is one past the end. Like -1 above, it must leave the view where it
    // is.
    view->show_rect(4, QRectF());
    EXPECT_EQ(view->current_page(), 2);
}

TEST_F(PageViewTest, TextToolsReachTheViewThroughTheirSurface)
{
    show(letter_pages(3));
    // The text tools talk to this surface instead of the view, so each call through it must have
    // the same effect as the direct one.
    const auto surface = page_view_surface(view.get());
    surface->set_highlights(QStringLiteral("selection"), {{1, {{10, 10, 20, 20}}}}, SELECTION_COLOR, std::nullopt);
    EXPECT_EQ(view->highlight_items(QStringLiteral("selection")).size(), 1);
    surface->clear_highlights(QStringLiteral("selection"));
    EXPECT_TRUE(view->highlight_items(QStringLiteral("selection")).isEmpty());
    surface->set_link_overlays({{2, {{4, {1, 2, 3, 4}, "x"}}}});
    EXPECT_EQ(view->link_items().size(), 1);
    surface->go_to_point(2, 300);
    EXPECT_NEAR(top_y(), scene_box(2).top() + 280, 1.0);
    surface->show_rect(0, QRectF(10, 10, 10, 10));
    EXPECT_EQ(view->current_page(), 0);
}

TEST_F(PageViewTest, MarkFramesKeepTheirSelectionAcrossPushes)
{
    show(letter_pages(2));
    // One mark can own several rectangles, and each gets its own frame under the same id: "a" has
    // two. Page 4 does not exist, so "c" has none.
    const OverlayMap marks{{0, {{"a", {{10, 10, 50, 10}, {10, 30, 50, 10}}}, {"b", {{10, 60, 5, 5}}}}},
                           {4, {{"c", {{1, 1, 1, 1}}}}}};
    view->set_mark_overlays(marks);
    ASSERT_EQ(view->mark_items("a").size(), 2);
    EXPECT_TRUE(view->mark_items("c").isEmpty());
    // Ids are stored as given, even one without a frame. All frames of a selected mark are
    // selected, which is why the second frame of "a" is checked.
    view->set_selected_marks({"a", "zzz"});
    EXPECT_EQ(view->selected_marks(), (QSet<QString>{"a", "zzz"}));
    EXPECT_TRUE(view->mark_items("a")[1]->selected());
    EXPECT_DOUBLE_EQ(view->mark_items("a")[1]->zValue(), 2.0);
    EXPECT_FALSE(view->mark_items("b")[0]->selected());
    EXPECT_TRUE(view->mark_items("b")[0]->pen().isCosmetic());

    // A push trims the selection to ids that have frames: "a" stays selected on its new items and
    // "zzz" is dropped.
    view->set_mark_overlays(marks);
    EXPECT_EQ(view->selected_marks(), QSet<QString>{"a"});
    EXPECT_TRUE(view->mark_items("a")[0]->selected());
    view->set_mark_overlays({{0, {{"b", {{10, 60, 5, 5}}}}}});
    EXPECT_TRUE(view->selected_marks().isEmpty());
    EXPECT_TRUE(view->mark_items("a").isEmpty());
}

TEST_F(PageViewTest, FieldOverlaysFollowInteractionHighlightAndFocus)
{
    show(letter_pages(2));
    // The first argument decides whether fields are interactive; while it is false the plain field
    // overlays are hidden.
    view->set_interaction(false, true);
    // Each entry holds the name, the rectangle, whether it can be filled and a look, which is
    // empty for plain fields.
    view->set_field_overlays({{1, {{"name", {50, 50, 200, 14}, true, {}}, {"total", {50, 80, 200, 14}, false, {}}}}});
    // These pointers are used until the next push, so changes of interaction, tint and focus have
    // to restyle the existing items.
    auto fields = view->field_items();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_FALSE(fields["name"]->isVisible());
    view->set_interaction(true, true);
    EXPECT_TRUE(fields["name"]->isVisible());
    // Only fillable fields are tinted.
    EXPECT_EQ(fields["name"]->brush().color(), overlays::FIELD_FILL);
    EXPECT_EQ(fields["total"]->brush().style(), Qt::NoBrush);
    view->set_fields_highlighted(false);
    EXPECT_EQ(fields["name"]->brush().style(), Qt::NoBrush);

    // Focus does not depend on being fillable: "total" is read-only and still gets the focus pen.
    view->set_focused_field(QStringLiteral("total"));
    EXPECT_TRUE(fields["total"]->focused());
    EXPECT_EQ(fields["total"]->pen().color(), overlays::FIELD_FOCUS_PEN);
    // Scrolled just enough to show the field.
    EXPECT_TRUE(view->viewport()->rect().contains(on_screen(*view, fields["total"]).toRect()));
    // Gives the page index with the rectangle in page points, untouched by zoom or scrolling; an
    // unknown name gives no value.
    EXPECT_EQ(view->field_rect("total"), (std::pair{1, QRectF(50, 80, 200, 14)}));
    EXPECT_FALSE(view->field_rect("nothing"));

    // The focused field "total" is missing from this push, so the focus is dropped with it.
    view->set_field_overlays({{1, {{"name", {50, 50, 200, 14}, true, {}}}}});
    EXPECT_FALSE(view->focused_field());
    view->set_focused_field(QStringLiteral("unknown"));  // only stored
    EXPECT_EQ(view->focused_field(), QStringLiteral("unknown"));
}

TEST_F(PageViewTest, DropdownAndSignatureLooksShowInEveryMode)
{
    show(letter_pages(1));
    // Fields are not interactive here, so "plain" is hidden, yet the dropdown arrows and the
    // signature look must still show.
    view->set_interaction(false, true);
    view->set_field_overlays({{0,
                               {{"choice", {50, 50, 200, 14}, true, "dropdown"},
                                {"empty", {50, 80, 200, 14}, true, "dropdown-empty"},
                                {"sig", {50, 120, 150, 40}, false, "signature"},
                                {"plain", {50, 200, 100, 14}, true, {}}}}});
    QList<overlays::DropArrow*> arrows;
    QList<overlays::SignatureLook*> looks;
    // Arrows and signature looks are separate children of the page item beside the field overlays,
    // so they are picked out by type.
    for (QGraphicsItem* item : view->page_item(0)->childItems()) {
        if (auto* a = dynamic_cast<overlays::DropArrow*>(item))
            arrows.append(a);
        if (auto* l = dynamic_cast<overlays::SignatureLook*>(item))
            looks.append(l);
    }
    ASSERT_EQ(arrows.size(), 2);
    ASSERT_EQ(looks.size(), 1);
    EXPECT_TRUE(arrows[0]->isVisible() && arrows[1]->isVisible() && looks[0]->isVisible());
    EXPECT_FALSE(view->field_items()["plain"]->isVisible());
    for (auto* a : arrows) {
        EXPECT_EQ(a->acceptedMouseButtons(), Qt::NoButton);
        // Only the empty dropdown carries a placeholder. Its item covers the whole field to have
        // room for the text, while the other arrow is no larger than its button.
        if (a->placeholder()) {
            EXPECT_EQ(*a->placeholder(), QStringLiteral("Choose…"));
            EXPECT_EQ(a->boundingRect(), QRectF(50, 80, 200, 14));
        } else {
            EXPECT_EQ(a->boundingRect(), a->button());
        }
    }
    // The signature look reaches 1.5 points beyond the field on each side: 50 - 1.5 = 48.5 and 150
    // + 3 = 153.
    EXPECT_EQ(looks[0]->boundingRect(), QRectF(48.5, 118.5, 153, 43));
    view->viewport()->repaint();  // paints without a fault

    // Button width: 0.9 x height, at most 16 and a third of the width, at least 8.
    struct Case {
        QRectF field;
        double width;
    };
    // Height 14 gives 0.9 x 14 = 12.6. A 30 x 30 field would give 27, cut to 16 and then to a
    // third of the width, 10. For 9 x 6 the third is 3, so the minimum of 8 wins, and height 40
    // gives 36, cut to 16.
    for (const Case c : {Case{{0, 0, 200, 14}, 12.6}, Case{{0, 0, 30, 30}, 10}, Case{{0, 0, 9, 6}, 8},
                         Case{{0, 0, 300, 40}, 16}}) {
        // The button stays against the field's right edge at full height, whatever its width.
        arrows[0]->place(c.field);
        EXPECT_NEAR(arrows[0]->button().width(), c.width, 1e-9);
        EXPECT_DOUBLE_EQ(arrows[0]->button().right(), c.field.right());
        EXPECT_EQ(arrows[0]->button().height(), c.field.height());
    }

    // An empty push must take the arrows and looks away too, not only the field overlays.
    view->set_field_overlays({});
    int left = 0;
    for (QGraphicsItem* item : view->page_item(0)->childItems())
        left += dynamic_cast<overlays::DropArrow*>(item) || dynamic_cast<overlays::SignatureLook*>(item) ? 1 : 0;
    EXPECT_EQ(left, 0);
}

// Corners are numbered 0 top left, 1 top right, 2 bottom left, 3 bottom right, and the one
// diagonally opposite stays fixed. When proportions are kept, the side that grew more decides:
// dragging corner 3 to (150, 60) scales by 1.5 and 1.2, so 1.5 is used and the height becomes 75.
// For corner 1 at (40, -30) the height wins with 80 / 50 = 1.6, giving 160 x 80.
TEST(OverlayResize, CornerDragsAnchorTheOppositeCorner)
{
    const QRectF start(0, 0, 100, 50);
    struct Case {
        int corner;
        QPointF pos;
        bool keep;
        QRectF want;
    };
    const Case cases[] = {
        {3, {150, 60}, true, {0, 0, 150, 75}},
        {3, {150, 60}, false, {0, 0, 150, 60}},
        {3, {2, 2}, false, start},            // too small: unchanged
        {0, {120, 70}, false, {100, 50, 20, 20}},  // dragged past the anchor flips
        {0, {-20, 10}, true, {-20, -10, 120, 60}},
        {1, {40, -30}, true, {0, -30, 160, 80}},
        {2, {60, 10}, false, {60, 0, 40, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "corner " << c.corner);
        EXPECT_EQ(overlays::resized(start, c.corner, c.pos, c.keep), c.want);
    }
}

TEST_F(PageViewTest, OneInPageEditorAndTabBetweenFields)
{
    show(letter_pages(2));
    view->set_zoom(1.5);
    view->set_field_overlays({{1, {{"name", {50, 60, 200, 14}, true, {}}}}});
    // The view disposes of a replaced editor's widget; a QPointer turns null when that happens, so
    // the test can watch it without touching freed memory.
    QPointer<QLineEdit> first = new QLineEdit;
    QGraphicsProxyWidget* proxy = view->show_editor("name", first);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(view->editor(), proxy);
    EXPECT_EQ(proxy->parentItem(), view->page_item(1));
    // The editor is a child of the page item and uses its points, so its geometry equals the
    // field's rectangle at zoom 1.5 too.
    EXPECT_EQ(proxy->geometry(), QRectF(50, 60, 200, 14));
    EXPECT_DOUBLE_EQ(proxy->zValue(), 4.0);

    // A typing editor takes the one slot; a missing page gives none and leaves none.
    QPointer<QLineEdit> typing = new QLineEdit;
    QGraphicsProxyWidget* second = view->show_editor_at(0, QRectF(10, 10, 100, 20), typing);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data(0).toString(), QStringLiteral("typing"));
    // Waits instead of checking at once, because the old widget may be deleted only when the event
    // loop runs.
    QTRY_VERIFY(first.isNull());
    EXPECT_FALSE(view->show_editor_at(-1, QRectF(0, 0, 5, 5), new QLineEdit));
    // The failed request still closed the typing editor that was open before it.
    EXPECT_FALSE(view->editor());
    QTRY_VERIFY(typing.isNull());
    EXPECT_FALSE(view->show_editor("unknown", new QLineEdit));

    // The editor goes with its page when the pages are made again.
    view->show_editor("name", new QLineEdit);
    // Rotating makes the page items again, which takes away the editor on them. The remove_editor
    // call below then finds nothing to remove and must cope with that.
    view->rotate_view(90);
    EXPECT_FALSE(view->editor());
    view->remove_editor();

    // Where the field is on the screen, for menus that open under it.
    view->go_to_point(1, 0);
    const auto screen = view->field_screen_rect("name");
    ASSERT_TRUE(screen);
    // The view is still turned by 90, so on the screen the field is higher than wide. The expected
    // rectangle goes the same way, from item to scene to viewport, and its corner then to global
    // coordinates.
    const QRect local = view->mapFromScene(view->field_items()["name"]->mapRectToScene(QRectF(50, 60, 200, 14)))
                            .boundingRect();
    EXPECT_EQ(screen->topLeft(), view->viewport()->mapToGlobal(local.topLeft()));
    EXPECT_EQ(screen->size(), local.size());
    EXPECT_FALSE(view->field_screen_rect("unknown"));

    QSignalSpy tabs(view.get(), &PageView::fieldTab);
    view->setFocus();
    view->set_focused_field(QStringLiteral("name"));
    // The signal's argument is the direction: true for Tab, false for Shift+Tab, which Qt reports
    // as Key_Backtab.
    QTest::keyClick(view.get(), Qt::Key_Tab);
    QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(tabs.size(), 2);
    EXPECT_TRUE(tabs[0][0].toBool());
    EXPECT_FALSE(tabs[1][0].toBool());
    // With no field focused, Tab enters the form while fields can be filled; outside that
    // (fields not interactive, or none fillable) the ordinary focus chain keeps the key.
    view->set_focused_field(std::nullopt);
    QTest::keyClick(view.get(), Qt::Key_Tab);
    ASSERT_EQ(tabs.size(), 3);
    EXPECT_TRUE(tabs[2][0].toBool());
    // Two ways in which Tab must not enter the form: first the fields are not interactive, then
    // they are, but the only one cannot be filled. The signal count has to stay at 3 through both.
    view->set_interaction(false, true);
    QTest::keyClick(view.get(), Qt::Key_Tab);
    view->set_interaction(true, false);
    view->set_field_overlays({{1, {{"locked", {50, 60, 200, 14}, false, {}}}}});
    QTest::keyClick(view.get(), Qt::Key_Tab);
    EXPECT_EQ(tabs.size(), 3);
}

TEST_F(PageViewTest, MarkupFramesSelectSinglyOrAsAGroup)
{
    show(letter_pages(2));
    QSignalSpy changed(view.get(), &PageView::selectionChanged);
    // Page 6 does not exist, so "gone" gets no frame. The last value for "t" turns resizing off.
    const MarkupMap frames{{0, {{"a", {10, 10, 100, 50}, true, false}, {"t", {10, 100, 100, 12}, true, false, false}}},
                           {1, {{"b", {20, 20, 40, 40}, true, true}, {"c", {80, 20, 40, 40}, true, true}}},
                           {6, {{"gone", {0, 0, 5, 5}, true, true}}}};
    view->set_markup_overlays(frames);
    EXPECT_FALSE(view->markup_item("gone"));
    EXPECT_EQ(view->markup_rect("b"), (std::pair{1, QRectF(20, 20, 40, 40)}));

    view->set_selected_markup(QStringLiteral("a"));
    EXPECT_EQ(view->markup_item("a")->handles().size(), 4);
    // A single selection also reads as a group of one, so callers can use the group in both cases.
    EXPECT_EQ(view->selected_group(), QStringList{"a"});
    view->set_zoom(3.0);
    // Handles sit on the corners and keep their screen size.
    const QGraphicsRectItem* handle = view->markup_item("a")->handles()[3];
    // Handles do not scale with the view, so their scene size says nothing about the screen. The
    // device transform gives the real pixels: 7 wide even at zoom 3.
    const QTransform device = handle->deviceTransform(view->viewportTransform());
    EXPECT_NEAR(device.mapRect(handle->rect()).width(), 7.0, 1e-6);
    const QPointF corner = view->viewportTransform().map(view->markup_item("a")->mapToScene(QPointF(110, 60)));
    EXPECT_NEAR(device.map(QPointF(0, 0)).x(), corner.x(), 1e-6);
    EXPECT_NEAR(device.map(QPointF(0, 0)).y(), corner.y(), 1e-6);
    view->set_selected_markup(QStringLiteral("t"));  // not resizable: no handles
    EXPECT_TRUE(view->markup_item("t")->handles().isEmpty());
    EXPECT_FALSE(view->markup_item("a")->selected());

    view->set_group_select(true);
    // The repeated "b" and the unknown "x" are left out and the order is kept. The last remaining
    // member becomes the selected markup.
    view->set_group({"b", "c", "b", "x"});
    EXPECT_EQ(view->selected_group(), (QStringList{"b", "c"}));
    EXPECT_EQ(view->selected_markup(), QStringLiteral("c"));
    EXPECT_TRUE(view->markup_item("b")->selected());
    // Members of a group are marked as selected but get no resize handles.
    EXPECT_TRUE(view->markup_item("b")->handles().isEmpty());
    // Drawing the frames changes only their pens; the group must stay selected.
    view->set_bounding_boxes(true);
    EXPECT_EQ(view->selected_group(), (QStringList{"b", "c"}));
    EXPECT_EQ(view->markup_item("a")->pen().style(), Qt::DashLine);
    view->set_bounding_boxes(false);
    EXPECT_EQ(view->markup_item("a")->pen().style(), Qt::NoPen);

    // Only one member survives the next push: it becomes the single selection.
    view->set_markup_overlays({{1, {{"c", {80, 20, 40, 40}, true, true}}}});
    EXPECT_EQ(view->selected_group(), QStringList{"c"});
    EXPECT_EQ(view->markup_item("c")->handles().size(), 4);
    view->set_markup_overlays({});
    EXPECT_FALSE(view->selected_markup());
    view->set_group_select(false);
    // A lower bound, so a change that emits the signal more than once does not fail the test.
    EXPECT_GE(changed.size(), 7);
}

TEST_F(PageViewTest, FormDesignLabelsSitAboveTheBoxUnlessAtTheTop)
{
    show(letter_pages(1));
    // Labels are given by id as a pair of name and tip; "fld:top" has an empty tip.
    view->set_markup_overlays({{0, {{"fld:top", {50, 3, 100, 20}, true, false}, {"fld:low", {50, 200, 100, 20}, true, false}}}},
                              PageView::MarkupLabels{{"fld:top", {"Top", ""}}, {"fld:low", {"Low", "Tip"}}});
    auto* top = view->markup_item("fld:top");
    auto* low = view->markup_item("fld:low");
    ASSERT_TRUE(top->label() && low->label());
    // The box starts at 3, too near the page's top for a label above it, so the label goes inside,
    // 1 point below the edge.
    EXPECT_DOUBLE_EQ(top->label()->pos().y(), 4.0);
    // Where there is room the label ends 1 point above the box: 200 - 1 = 199.
    EXPECT_NEAR(low->label()->pos().y() + low->label()->boundingRect().height(), 199.0, 1e-9);
    // With no tip the tool tip falls back to the name.
    EXPECT_EQ(top->toolTip(), QStringLiteral("Top"));
    EXPECT_EQ(low->toolTip(), QStringLiteral("Tip"));
    // The label exists from the push on but is hidden until its frame is selected.
    EXPECT_FALSE(low->label()->isVisible());
    view->set_selected_markup(QStringLiteral("fld:low"));
    EXPECT_TRUE(low->label()->isVisible());
    EXPECT_EQ(low->brush().color(), overlays::FIELD_DESIGN_FILL);
}

TEST_F(PageViewTest, ItemBarStandsAboveTheSelectedFrame)
{
    show(letter_pages(1));
    view->set_markup_overlays({{0, {{"a", {100, 200, 80, 40}, true, false}, {"b", {100, 400, 80, 40}, true, false}}}});
    view->set_selected_markup(QStringLiteral("a"));
    // Two extreme zooms, because the bar has to keep its size in pixels whether the page is tiny
    // or huge. The second round also replaces the bar of the first.
    for (const double zoom : {0.1, 8.0}) {
        view->set_zoom(zoom);
        auto* widget = new QLabel(QStringLiteral("bar"));
        view->set_item_bar(QStringLiteral("a"), widget);
        QGraphicsProxyWidget* bar = view->item_bar();
        ASSERT_TRUE(bar);
        // The bar does not scale with the view, so its place on the screen has to come from its
        // device transform.
        const QTransform device = bar->deviceTransform(view->viewportTransform());
        const QPointF corner = view->viewportTransform().map(view->markup_item("a")->mapToScene(QPointF(100, 200)));
        const QRectF shown = device.mapRect(QRectF(QPointF(0, 0), bar->size()));
        EXPECT_NEAR(shown.height(), bar->size().height(), 1e-6);
        EXPECT_NEAR(shown.left(), corner.x(), 1e-6);
        // The bar's bottom stands 6 pixels above the frame's top left corner, measured on the
        // screen and not in page points.
        EXPECT_NEAR(shown.top(), corner.y() - widget->sizeHint().height() - 6, 1e-6);
    }
    // Watches the proxy's deletion, which may come only after the bar has already gone from the
    // view.
    QPointer<QGraphicsProxyWidget> bar = view->item_bar();
    view->set_selected_markup(QStringLiteral("b"));  // another frame: the bar goes
    EXPECT_FALSE(view->item_bar());
    QTRY_VERIFY(bar.isNull());
    // This label lives on the stack, so the test relies on the view not taking ownership when the
    // id has no frame.
    QLabel unused;
    view->set_item_bar(QStringLiteral("nothing"), &unused);
    EXPECT_FALSE(view->item_bar());
}
