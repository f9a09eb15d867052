/*
 * Drives PageView with synthetic mouse, key and context menu events and checks what it signals,
 * draws and keeps. InputTest turns page points into viewport pixels, sends the event there, and
 * maps the pixel back to get the expected point, because rounding to whole pixels shifts it.
 * Results are caught with QSignalSpy; previews are found among the child items of the page, and
 * those kept after a gesture through lingering(). Zoom, rotation and scrolling have to be settled
 * before expected points are worked out. Snapping is a static setting shared by all views, so the
 * test that turns it on turns it off again.
 */
#include "page_view_fixture.h"

#include <QContextMenuEvent>
#include <QGraphicsPathItem>
#include <QLineEdit>
#include <QSignalSpy>

#include <cmath>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// A typing editor that says when it was told to finish.
class TypingEditor : public QLineEdit {
    Q_OBJECT
public:
    // Counts the calls, so a test can tell one finish from none or two.
    int finished = 0;
public slots:
    // Being a slot makes it callable through the meta-object. As the class lives in a .cpp file,
    // its meta-object code comes from the .moc include further down.
    void finish() { ++finished; }
};

// Shows three letter pages and offers helpers that take page points. Pages 0 and 2 stand upright;
// page 1 is turned, so a mix-up of width and height shows there.
class InputTest : public PageViewTest {
protected:
    void SetUp() override
    {
        // The base comes first, because show() is a fixture helper that works on what the base has
        // set up.
        PageViewTest::SetUp();
        QList<PageSpec> pages = letter_pages(3);
        pages[1].rotate = 90;  // shown 792 wide and 612 high
        show(pages);
    }
    // A zoom of so many screen pixels per point.
    void pixels_per_point(double px) { view->set_zoom(px / s()); }
    // Brings a point of a page into the window and gives its viewport pixel.
    QPoint at(int page, const QPointF& p) const
    {
        // mapFromScene() rounds to whole pixels, so the result may stand for a slightly different
        // page point than the one asked for; actual() tells which.
        return view->mapFromScene(view->page_item(page)->mapToScene(p));
    }
    // centerOn() stops at the scroll limits, so a point near the edge of the scene ends up visible
    // but not in the middle.
    void bring(int page, const QPointF& p) { view->centerOn(view->page_item(page)->mapToScene(p)); }
    // Where a viewport pixel lies on a page, exactly as the view sees it.
    QPointF on_page(int page, const QPoint& pixel) const
    {
        return view->page_item(page)->mapFromScene(view->mapToScene(pixel));
    }
    // The round trip through the nearest pixel gives the point the view can know about, up to half
    // a pixel from p. At 2 pixels a point that is a quarter of a point. Take it with the same
    // zoom, rotation and scroll position as the gesture, or it describes another pixel.
    QPointF actual(int page, const QPointF& p) const { return on_page(page, at(page, p)); }

    void mouse(QEvent::Type type, const QPoint& pixel, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = {})
    {
        // The buttons are the state after the event: a press includes its button, a release leaves
        // it out, and a move names no button as its cause. The viewport is the receiver because a
        // QGraphicsView gets its mouse events there, not on the view itself.
        QMouseEvent event(type, QPointF(pixel), view->viewport()->mapToGlobal(QPointF(pixel)), button, buttons, mods);
        // sendEvent() delivers before it returns, so signals emitted by the handler are already in
        // the spies on the next line.
        QApplication::sendEvent(view->viewport(), &event);
    }
    void press(int page, const QPointF& p, Qt::KeyboardModifiers mods = {}, Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonPress, at(page, p), button, button, mods);
    }
    // The left button counts as held unless told otherwise; pass Qt::NoButton for a hover.
    void move(int page, const QPointF& p, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        mouse(QEvent::MouseMove, at(page, p), Qt::NoButton, buttons);
    }
    void release(int page, const QPointF& p, Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonRelease, at(page, p), button, Qt::NoButton);
    }
    // A drag in a few steps, released where it ends.
    void drag(int page, const QPointF& from, const QPointF& to, Qt::KeyboardModifiers mods = {})
    {
        press(page, from, mods);
        // Four equal steps: from x 100 to x 200 the moves go to 125, 150, 175 and 200. The last
        // one already lies on the end point, so the release adds no distance. The modifiers go
        // with the press alone.
        for (int i = 1; i <= 4; ++i)
            move(page, from + (to - from) * (i / 4.0));
        release(page, to);
    }
    // Keys go to the view, unlike mouse events, which go to its viewport.
    void key(int key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(view.get(), Qt::Key(key), mods); }
};

// Compares side by side, so a failure names the one that is off. The default tolerance covers
// floating-point noise and is far below a pixel.
void expect_near(const QRectF& got, const QRectF& want, double tolerance = 1e-6)
{
    EXPECT_NEAR(got.left(), want.left(), tolerance) << "left";
    EXPECT_NEAR(got.top(), want.top(), tolerance) << "top";
    EXPECT_NEAR(got.width(), want.width(), tolerance) << "width";
    EXPECT_NEAR(got.height(), want.height(), tolerance) << "height";
}

// A variant that cannot be converted gives an empty list, so the comparison fails rather than the
// test crashing.
QList<QPointF> points_of(const QVariant& data) { return data.value<QList<QPointF>>(); }

}  // namespace

TEST_F(InputTest, EveryDrawKindGivesItsResult)
{
    struct Case {
        int page;
        double zoom;
        int view_rotation;
    };
    // Upright and turned pages, with and without a turned view. Results are expected in page
    // points, whatever lies between page and screen.
    for (const Case c : {Case{0, 1.0, 0}, Case{1, 2.0, 0}, Case{1, 1.0, 90}, Case{2, 1.5, 90}}) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " zoom " << c.zoom << " rotation " << c.view_rotation);
        // rotate_view() turns by a difference, so the angle already reached is taken off: the four
        // cases turn by 0, 0, 90 and 0.
        view->rotate_view(c.view_rotation - view->view_rotation());
        pixels_per_point(c.zoom);
        // Comes after rotation and zoom, since both change where the page lies under the window.
        bring(c.page, QPointF(200, 200));
        QSignalSpy drawn(view.get(), &PageView::shapeDrawn);
        const QPointF a(150, 150), b(260, 230);
        // The corners are worked out once the view has settled, and hold for all the gestures of
        // this case because none of them scrolls.
        const QRectF box = QRectF(actual(c.page, a), actual(c.page, b));

        for (const DrawKind kind : {DrawKind::RECT, DrawKind::ELLIPSE, DrawKind::TEXTBOX, DrawKind::BOX}) {
            SCOPED_TRACE(testing::PrintToString(kind));
            view->set_draw_tool(kind);
            drag(c.page, a, b);
            ASSERT_EQ(drawn.size(), 1);
            EXPECT_EQ(drawn[0][0].value<DrawKind>(), kind);
            EXPECT_EQ(drawn[0][1].toInt(), c.page);
            expect_near(drawn[0][2].toRectF(), box);
            // Rectangles and ellipses stay until the page shows them; boxes go at once.
            const bool lingers = kind == DrawKind::RECT || kind == DrawKind::ELLIPSE;
            EXPECT_EQ(view->lingering(c.page).size(), lingers ? 1 : 0);
            // Dropped by hand so that the next kind starts from none and its count can be compared
            // with 1.
            view->_drop_lingering(c.page);
            drawn.clear();
        }

        for (const DrawKind kind : {DrawKind::LINE, DrawKind::ARROW}) {
            SCOPED_TRACE(testing::PrintToString(kind));
            view->set_draw_tool(kind);
            drag(c.page, a, b);
            ASSERT_EQ(drawn.size(), 1);
            // A line has a direction, so it is reported as start and end point instead of a
            // rectangle.
            EXPECT_EQ(points_of(drawn[0][2]), (QList<QPointF>{box.topLeft(), box.bottomRight()}));
            drawn.clear();
            // Shorter than 3 points: nothing, and nothing left on the page.
            view->_drop_lingering(c.page);
            // Counted after the previews are dropped, so that a leftover from the short drag would
            // show as one child more.
            const int children = int(view->page_item(c.page)->childItems().size());
            drag(c.page, a, a);
            EXPECT_EQ(drawn.size(), 0);
            EXPECT_EQ(view->page_item(c.page)->childItems().size(), children);
            view->_drop_lingering(c.page);
        }

        view->set_draw_tool(DrawKind::INK);
        // Sent step by step, because drag() would choose points of its own along the way.
        press(c.page, a);
        const QList<QPointF> path{a + QPointF(10, 3), a + QPointF(25, 11), b};
        for (const QPointF& p : path)
            move(c.page, p);
        release(c.page, b);
        ASSERT_EQ(drawn.size(), 1);
        // Ink keeps the press and each move, four points here. The release at b repeats the last
        // move and must not add a fifth.
        QList<QPointF> want{actual(c.page, a)};
        for (const QPointF& p : path)
            want.append(actual(c.page, p));
        EXPECT_EQ(points_of(drawn[0][2]), want);
        drawn.clear();
        view->_drop_lingering(c.page);

        // A callout dragged less than 3 points gets its box up and to the right.
        view->set_draw_tool(DrawKind::CALLOUT);
        drag(c.page, a, b);
        drag(c.page, a, a);
        ASSERT_EQ(drawn.size(), 2);
        EXPECT_EQ(points_of(drawn[0][2]), (QList<QPointF>{box.topLeft(), box.bottomRight()}));
        // The offset is in page points with y growing downwards: a tip at (150, 150) puts the
        // second point at (190, 100). It does not depend on zoom or rotation.
        EXPECT_EQ(points_of(drawn[1][2]), (QList<QPointF>{box.topLeft(), box.topLeft() + QPointF(40, -50)}));
        // Like text boxes, callouts leave no preview behind, neither the dragged one nor the one
        // with the default place.
        EXPECT_TRUE(view->lingering(c.page).isEmpty());
    }
}

TEST_F(InputTest, ShortLinesNothingAndRectanglesAlways)
{
    pixels_per_point(2.0);
    bring(0, QPointF(200, 200));
    QSignalSpy drawn(view.get(), &PageView::shapeDrawn);
    const QPointF a(100, 100);
    // At 2 pixels a point, 5 pixels are 2.5 points.
    view->set_draw_tool(DrawKind::LINE);
    drag(0, a, a + QPointF(2.5, 0));
    EXPECT_EQ(drawn.size(), 0);
    // 6 pixels, exactly 3 points: the limit itself is long enough.
    drag(0, a, a + QPointF(3, 0));
    EXPECT_EQ(drawn.size(), 1);
    view->set_draw_tool(DrawKind::CALLOUT);
    drag(0, a, a + QPointF(2.5, 0));
    ASSERT_EQ(drawn.size(), 2);
    // The view has not moved since the drags, so this is still the point they started from.
    const QPointF tip = actual(0, a);
    EXPECT_EQ(points_of(drawn[1][2]), (QList<QPointF>{tip, tip + QPointF(40, -50)}));
    // A rectangle of no size still goes to the receiver.
    view->set_draw_tool(DrawKind::RECT);
    // There is no least size for this tool, so whoever receives the signal has to cope with zero
    // width and height.
    drag(0, a, a);
    ASSERT_EQ(drawn.size(), 3);
    EXPECT_EQ(drawn[2][2].toRectF(), QRectF(tip, QSizeF(0, 0)));
    // An ink dot is no stroke.
    view->set_draw_tool(DrawKind::INK);
    // A press and a release without a move collect a single point, and the count stays where it
    // was.
    press(0, a);
    release(0, a);
    EXPECT_EQ(drawn.size(), 3);
}

TEST_F(InputTest, ShapesStayOnTheirPageAndSnapToTheGrid)
{
    pixels_per_point(1.0);
    // Close to the right edge at x 612, so that the drag can leave the page sideways.
    bring(0, QPointF(560, 300));
    QSignalSpy drawn(view.get(), &PageView::shapeDrawn);
    QSignalSpy area(view.get(), &PageView::areaDrawn);
    // Off the right edge, past the gap and onto nothing: the rectangle ends at the edge.
    view->set_draw_tool(DrawKind::RECT);
    drag(0, QPointF(500, 300), QPointF(700, 340));
    ASSERT_EQ(drawn.size(), 1);
    // The drag went on to x 700, 88 points too far; the corner is held at the page width.
    EXPECT_EQ(drawn[0][2].toRectF().right(), 612);

    // Holds for all views until it is switched off below.
    PageView::set_snap(true);
    bring(0, QPointF(60, 60));
    drag(0, QPointF(10, 10), QPointF(100, 50));
    ASSERT_EQ(drawn.size(), 2);
    // The grid is 18 points wide and corners go to the nearest line: 10 / 18 = 0.56 becomes 1 x 18
    // = 18, 100 / 18 = 5.56 becomes 6 x 18 = 108, and 50 / 18 = 2.78 becomes 3 x 18 = 54.
    EXPECT_EQ(drawn[1][2].toRectF(), QRectF(QPointF(18, 18), QPointF(108, 54)));
    view->set_draw_tool(DrawKind::LINE);
    drag(0, QPointF(10, 10), QPointF(100, 50));
    ASSERT_EQ(drawn.size(), 3);
    EXPECT_EQ(points_of(drawn[2][2]), (QList<QPointF>{QPointF(18, 18), QPointF(108, 54)}));
    // Freehand strokes never snap.
    view->set_draw_tool(DrawKind::INK);
    drag(0, QPointF(10, 10), QPointF(100, 50));
    ASSERT_EQ(drawn.size(), 4);
    // The first point stays near (10, 10) where a snapped one would be (18, 18).
    EXPECT_EQ(points_of(drawn[3][2]).first(), actual(0, QPointF(10, 10)));
    // The area tool snaps too, and wants at least 3 by 3 points.
    view->set_area_tool(true);
    // Choosing the area tool has switched the drawing tool off, so the next drags are reported by
    // areaDrawn instead of shapeDrawn.
    EXPECT_FALSE(view->draw_tool());
    drag(0, QPointF(10, 10), QPointF(100, 50));
    ASSERT_EQ(area.size(), 1);
    EXPECT_EQ(area[0][1].toRectF(), QRectF(QPointF(18, 18), QPointF(108, 54)));
    // Has to be off for the size limit: on the grid, x 100, 102 and 104 would all become 108 and
    // both widths would be 0.
    PageView::set_snap(false);
    // 2 points wide and 50 high: one side that is too short is enough to drop the area. The next
    // drag is 4 wide and passes.
    drag(0, QPointF(100, 100), QPointF(102, 150));
    EXPECT_EQ(area.size(), 1);
    drag(0, QPointF(100, 100), QPointF(104, 150));
    EXPECT_EQ(area.size(), 2);
    EXPECT_EQ(drawn.size(), 4);
}

TEST_F(InputTest, PointToolAnswersAtThePress)
{
    pixels_per_point(1.0);
    bring(1, QPointF(300, 300));
    view->set_draw_tool(DrawKind::POINT);
    QSignalSpy drawn(view.get(), &PageView::shapeDrawn);
    press(1, QPointF(300, 300));
    ASSERT_EQ(drawn.size(), 1);
    EXPECT_EQ(drawn[0][0].value<DrawKind>(), DrawKind::POINT);
    EXPECT_EQ(drawn[0][1].toInt(), 1);
    // A point travels as a rectangle of no size, with the pressed place as its corner.
    EXPECT_EQ(drawn[0][2].toRectF(), QRectF(actual(1, QPointF(300, 300)), QSizeF(0, 0)));
    // The press has finished the gesture, so the move and the release must not send a second
    // result.
    move(1, QPointF(340, 320));
    release(1, QPointF(340, 320));
    EXPECT_EQ(drawn.size(), 1);
    // Off every page the press goes on to the default handling.
    press(1, QPointF(-40, 300));
    EXPECT_EQ(drawn.size(), 1);
}

namespace {

// Two lines of three words on page 0; line keys 1 and 2.
QList<PageView::PageWord> two_lines(int page)
{
    // Other pages have no words, which lets a test see what the text tool does without any.
    if (page != 0)
        return {};
    QList<PageView::PageWord> words;
    // Words are 50 wide with gaps of 10, at x 100, 160 and 220, in lines at y 100 and 130. Their
    // indexes run on through both lines, 0 to 2 and then 3 to 5; selections are reported by these
    // indexes.
    for (int line = 0; line < 2; ++line)
        for (int i = 0; i < 3; ++i)
            words.append({QRectF(100 + 60 * i, 100 + 30 * line, 50, 12), line + 1});
    return words;
}

}  // namespace

TEST_F(InputTest, TextSelectionByTheDrawToolAndThePointer)
{
    pixels_per_point(1.0);
    bring(0, QPointF(200, 150));
    QSignalSpy drawn(view.get(), &PageView::shapeDrawn);
    view->set_word_provider(two_lines);
    DrawStyle style;
    style.text_markup = QStringLiteral("underline");
    view->set_draw_style(style);
    view->set_draw_tool(DrawKind::TEXT, true);
    EXPECT_EQ(view->cursor_shape(), Qt::IBeamCursor);

    // From the middle of the first line to the middle of the second: two bars, one a line.
    press(0, QPointF(185, 106));
    // x 185 lies in the second word of either line, 160 to 210, so the range runs from word 1 to
    // word 4.
    move(0, QPointF(185, 136));
    QList<QGraphicsRectItem*> boxes;
    // Previews are told from the page's other children by their z value of 3. The static_cast
    // relies on text previews being rectangle items.
    for (QGraphicsItem* child : view->page_item(0)->childItems())
        if (child->zValue() == 3)
            boxes.append(static_cast<QGraphicsRectItem*>(child));
    ASSERT_EQ(boxes.size(), 2);
    for (QGraphicsRectItem* bar : boxes)
        EXPECT_NEAR(bar->rect().height(), 1.0, 1e-9);  // max(1, 0.08 x 12)
    release(0, QPointF(185, 136));
    ASSERT_EQ(drawn.size(), 1);
    EXPECT_EQ(drawn[0][0].value<DrawKind>(), DrawKind::TEXT);
    // First and last word, both included: words 1 and 2 of the upper line, 3 and 4 of the lower.
    EXPECT_EQ(drawn[0][2].toList(), (QVariantList{1, 4}));
    EXPECT_EQ(view->lingering(0).size(), 2);
    // Backwards gives the same range.
    drag(0, QPointF(185, 136), QPointF(185, 106));
    ASSERT_EQ(drawn.size(), 2);
    // The lower index comes first, whichever way the pointer went.
    EXPECT_EQ(drawn[1][2].toList(), (QVariantList{1, 4}));
    // A click is a point, on a page with words as on one without.
    press(0, QPointF(120, 105));
    // A move of one pixel still counts as a click, and the point reported is that of the press,
    // not of the release.
    release(0, QPointF(121, 106));
    ASSERT_EQ(drawn.size(), 3);
    EXPECT_EQ(drawn[2][0].value<DrawKind>(), DrawKind::POINT);
    EXPECT_EQ(drawn[2][2].toRectF(), QRectF(actual(0, QPointF(120, 105)), QSizeF(0, 0)));
    bring(2, QPointF(200, 150));
    // Without words there is nothing to select, so even a long drag ends as a point.
    drag(2, QPointF(100, 100), QPointF(300, 300));
    ASSERT_EQ(drawn.size(), 4);
    EXPECT_EQ(drawn[3][0].value<DrawKind>(), DrawKind::POINT);
    EXPECT_EQ(drawn[3][1].toInt(), 2);

    // With no tool, a press on a word selects; beside the words it clears.
    view->set_draw_tool(std::nullopt);
    view->set_pointer_text_selection(DrawStyle{});
    bring(0, QPointF(200, 150));
    drawn.clear();
    // Selections made with the tool still linger on this page, so the test watches for a change in
    // the number and not for zero.
    const qsizetype lingering = view->lingering(0).size();
    drag(0, QPointF(110, 105), QPointF(230, 105));
    ASSERT_EQ(drawn.size(), 1);
    EXPECT_EQ(drawn[0][2].toList(), (QVariantList{0, 2}));
    EXPECT_EQ(view->lingering(0).size(), lingering);  // the text tools show their own selection
    press(0, QPointF(400, 400));
    // Clearing is reported at the press already. The page is named, and the invalid variant in
    // place of a range says that nothing is selected.
    ASSERT_EQ(drawn.size(), 2);
    EXPECT_EQ(drawn[1][1].toInt(), 0);
    EXPECT_FALSE(drawn[1][2].isValid());
    release(0, QPointF(400, 400));
    // A click on a word ends in no range.
    press(0, QPointF(110, 105));
    release(0, QPointF(111, 105));
    // The press on a word reports nothing yet; the release does, with an invalid variant because
    // the pointer never made a range.
    ASSERT_EQ(drawn.size(), 3);
    EXPECT_FALSE(drawn[2][2].isValid());
}

TEST_F(InputTest, TextPreviewFollowsTheMarkupStyle)
{
    pixels_per_point(1.0);
    bring(0, QPointF(200, 150));
    view->set_word_provider(two_lines);
    view->set_draw_tool(DrawKind::TEXT);
    // From the first word's left edge at 100 to the last one's right edge at 220 + 50 = 270.
    const QRectF line(100, 100, 170, 12);  // the three words of the first line
    // The highlight covers the line at 0.45 times the opacity: 0.45 x 0.5 x 255 = 57.4, so alpha
    // 57. The bars are max(1, 0.08 x 12) = 1 high: the underline sits at the bottom, 112 - 1 =
    // 111, the strikeout around the middle, 106 - 0.5 = 105.5. They stay at alpha 255 in spite of
    // the opacity of 0.5.
    const struct {
        const char* markup;
        QRectF box;
        int alpha;
    } cases[] = {
        {"highlight", line, int(std::lround(0.45 * 0.5 * 255))},
        {"underline", QRectF(100, 111, 170, 1), 255},
        {"strikeout", QRectF(100, 105.5, 170, 1), 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        DrawStyle style;
        style.text_markup = QLatin1String(c.markup);
        style.opacity = 0.5;
        // Set before the press, so that the preview starts out with this style.
        view->set_draw_style(style);
        press(0, QPointF(110, 105));
        move(0, QPointF(230, 105));
        QList<QGraphicsRectItem*> boxes;
        // Leaves out lingering items, so that just the bar of the running selection is counted.
        for (QGraphicsItem* child : view->page_item(0)->childItems())
            if (child->zValue() == 3 && !view->lingering(0).contains(child))
                boxes.append(static_cast<QGraphicsRectItem*>(child));
        ASSERT_EQ(boxes.size(), 1);
        expect_near(boxes[0]->rect(), c.box);
        EXPECT_NEAR(boxes[0]->brush().color().alpha(), c.alpha, 1);
        EXPECT_EQ(boxes[0]->pen().style(), Qt::NoPen);
        // Ends the selection before the button goes up, so that the release completes nothing and
        // the next style starts with a clean page.
        key(Qt::Key_Escape);
        release(0, QPointF(230, 105));
    }
}

TEST_F(InputTest, PolygonsClosePolylinesFinish)
{
    pixels_per_point(1.0);
    bring(0, QPointF(200, 200));
    QSignalSpy drawn(view.get(), &PageView::shapeDrawn);
    QSignalSpy canceled(view.get(), &PageView::drawToolCanceled);
    view->set_draw_tool(DrawKind::POLYGON);
    const QList<QPointF> corners{{100, 100}, {200, 100}, {150, 200}};
    for (const QPointF& c : corners) {
        press(0, c);
        release(0, c);
    }
    // Each click has added a corner and the releases in between did not end the shape.
    EXPECT_TRUE(view->polygon_in_progress());
    // A press on another page is ignored.
    press(2, QPointF(100, 100));
    release(2, QPointF(100, 100));
    EXPECT_TRUE(view->polygon_in_progress());
    bring(0, QPointF(200, 200));
    // Within 8 pixels (|dx| + |dy|) of the first corner: closed, with the three corners.
    press(0, QPointF(104, 103));
    release(0, QPointF(104, 103));
    // 4 + 3 = 7 pixels from the first corner, so this press closed the outline and did not become
    // a corner itself.
    ASSERT_EQ(drawn.size(), 1);
    EXPECT_EQ(drawn[0][0].value<DrawKind>(), DrawKind::POLYGON);
    QList<QPointF> want;
    for (const QPointF& c : corners)
        want.append(actual(0, c));
    EXPECT_EQ(points_of(drawn[0][2]), want);
    EXPECT_FALSE(view->polygon_in_progress());
    // The finished polygon stays on the page as a preview, which is why the search for the new
    // outline below has to skip it.
    EXPECT_EQ(view->lingering(0).size(), 1);

    // The outline follows the pointer, closed and filled once it has three points.
    DrawStyle filled;
    filled.fill = QColor(0, 200, 0);
    view->set_draw_style(filled);
    press(0, QPointF(100, 400));
    release(0, QPointF(100, 400));
    // A hover without a button: the loose end of the outline goes to the pointer, but no corner is
    // added.
    move(0, QPointF(200, 400), Qt::NoButton);
    QGraphicsPathItem* outline = nullptr;
    for (QGraphicsItem* child : view->page_item(0)->childItems())
        if (auto* path = dynamic_cast<QGraphicsPathItem*>(child); path && !view->lingering(0).contains(child))
            outline = path;
    ASSERT_NE(outline, nullptr);
    // One corner and the pointer make a start and one line, too few points for an area, so there
    // is no fill yet.
    EXPECT_EQ(outline->path().elementCount(), 2);
    EXPECT_EQ(outline->brush().style(), Qt::NoBrush);
    press(0, QPointF(200, 400));
    release(0, QPointF(200, 400));
    move(0, QPointF(150, 480), Qt::NoButton);
    // Two corners and the pointer are three points. Reading through the old pointer relies on the
    // view changing the outline in place; a new item for each move would leave it stale.
    EXPECT_EQ(outline->brush().color(), QColor(0, 200, 0));
    EXPECT_EQ(outline->path().elementCount(), 4);  // three points and the closing line
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->polygon_in_progress());
    // Compares the address and does not look into the item, which may be deleted by now.
    EXPECT_FALSE(view->page_item(0)->childItems().contains(outline));
    view->set_draw_style(DrawStyle{});

    // Just outside the 8 pixels it is a fourth corner; Enter finishes.
    for (const QPointF& c : corners) {
        press(0, c);
        release(0, c);
    }
    // 5 + 4 = 9 pixels from the first corner, beyond the closing distance.
    press(0, QPointF(105, 104));
    release(0, QPointF(105, 104));
    EXPECT_TRUE(view->polygon_in_progress());
    key(Qt::Key_Return);
    ASSERT_EQ(drawn.size(), 2);
    EXPECT_EQ(points_of(drawn[1][2]).size(), 4);

    // A polyline finished after one corner gives nothing; Esc first drops the polyline only.
    view->set_draw_tool(DrawKind::POLYLINE);
    press(0, QPointF(100, 300));
    release(0, QPointF(100, 300));
    // The keypad's Enter, where the polygon above used Return; either finishes the shape. With one
    // corner there is no result, and the polyline is given up, so the next press starts afresh.
    key(Qt::Key_Enter);
    EXPECT_EQ(drawn.size(), 2);
    press(0, QPointF(100, 300));
    release(0, QPointF(100, 300));
    press(0, QPointF(200, 300));
    release(0, QPointF(200, 300));
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->polygon_in_progress());
    // The first Esc was used up by the unfinished polyline. With nothing in progress, the second
    // one is reported to the tool's owner.
    EXPECT_EQ(canceled.size(), 0);
    key(Qt::Key_Escape);
    EXPECT_EQ(canceled.size(), 1);
    EXPECT_EQ(view->draw_tool(), DrawKind::POLYLINE);  // the owner turns it off
    // A double-click finishes; its first press was the last corner.
    press(0, QPointF(100, 300));
    release(0, QPointF(100, 300));
    press(0, QPointF(200, 320));
    release(0, QPointF(200, 320));
    // Qt sends a double-click in place of a second press, so the sequence is press, release,
    // double-click. The first press has already set the corner at (200, 320); if this event set
    // one too, the result would have three points instead of two.
    mouse(QEvent::MouseButtonDblClick, at(0, QPointF(200, 320)), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(drawn.size(), 3);
    EXPECT_EQ(drawn[2][0].value<DrawKind>(), DrawKind::POLYLINE);
    EXPECT_EQ(points_of(drawn[2][2]).size(), 2);
}

TEST_F(InputTest, EscSignalsTheToolsOwner)
{
    pixels_per_point(1.0);
    bring(0, QPointF(200, 200));
    QSignalSpy area(view.get(), &PageView::areaToolCanceled);
    QSignalSpy draw(view.get(), &PageView::drawToolCanceled);
    QSignalSpy drawn(view.get(), &PageView::shapeDrawn);
    view->set_area_tool(true);
    key(Qt::Key_Escape);
    EXPECT_EQ(area.size(), 1);
    // The view just reports the key. The tool stays on until its owner switches it off, so an
    // owner that ignores the signal keeps the tool.
    EXPECT_TRUE(view->area_tool());
    // Esc during a drawing ends it without a result and leaves no preview.
    view->set_draw_tool(DrawKind::RECT);
    // Taken after the tool is chosen and before the press, so that a preview left behind would
    // show as one child more.
    const int children = int(view->page_item(0)->childItems().size());
    press(0, QPointF(100, 100));
    move(0, QPointF(150, 150));
    key(Qt::Key_Escape);
    // One Esc does both here: it ends the drag and reports the cancel. An unfinished polyline
    // takes the first Esc for itself.
    EXPECT_EQ(draw.size(), 1);
    EXPECT_EQ(view->page_item(0)->childItems().size(), children);
    // The button comes up after the drawing was given up, and this late release must not complete
    // it.
    release(0, QPointF(150, 150));
    EXPECT_EQ(drawn.size(), 0);
    EXPECT_EQ(area.size(), 1);
}

TEST_F(InputTest, PressesFollowTheirOrder)
{
    pixels_per_point(1.0);
    bring(0, QPointF(200, 200));
    // At y 110 the link reaches from x 100 to 200 and the mark from 90 to 140, so x 110 lies on
    // both and x 180 on the link alone.
    view->set_link_overlays({{0, {LinkOverlay{7, QRectF(100, 100, 100, 20), QStringLiteral("Page 2")}}}});
    view->set_mark_overlays({{0, {MarkEntry{QStringLiteral("m1"), {QRectF(90, 95, 50, 30)}}}}});
    QSignalSpy marks(view.get(), &PageView::markClicked);
    QSignalSpy links(view.get(), &PageView::linkClicked);

    // A mark over a link takes the press; Ctrl or Shift make it additive.
    press(0, QPointF(110, 110));
    press(0, QPointF(180, 110));
    press(0, QPointF(110, 110), Qt::ControlModifier);
    press(0, QPointF(110, 110), Qt::ShiftModifier);
    ASSERT_EQ(marks.size(), 3);
    // The second argument says whether the click adds to the selection.
    EXPECT_EQ(marks[0], (QVariantList{QStringLiteral("m1"), false}));
    EXPECT_EQ(marks[1], (QVariantList{QStringLiteral("m1"), true}));
    EXPECT_EQ(marks[2], (QVariantList{QStringLiteral("m1"), true}));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0][0].toInt(), 7);
    // Away from every mark while marks are selected: cleared, unless additive.
    view->set_selected_marks({QStringLiteral("m1")});
    press(0, QPointF(400, 400));
    press(0, QPointF(400, 400), Qt::ShiftModifier);
    // Two presses away from the mark, one new signal: the one with Shift is silent, so that a
    // selection being built up survives a miss.
    ASSERT_EQ(marks.size(), 4);
    EXPECT_EQ(marks[3], (QVariantList{QString(), false}));

    // Frames come before marks while markup is interactive.
    view->set_interaction(true, true);
    // The frame f1 covers x 100 to 160 and y 100 to 140, over part of the mark and the link; f2
    // stands apart from both.
    view->set_markup_overlays({{0, {MarkupEntry{QStringLiteral("f1"), QRectF(100, 100, 60, 40), true, false},
                                    MarkupEntry{QStringLiteral("f2"), QRectF(300, 300, 60, 40), false, false}}}});
    QSignalSpy frames(view.get(), &PageView::markupClicked);
    press(0, QPointF(120, 110));
    release(0, QPointF(120, 110));
    press(0, QPointF(320, 320));
    release(0, QPointF(320, 320));
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0][0].toString(), QStringLiteral("f1"));
    EXPECT_EQ(frames[1][0].toString(), QStringLiteral("f2"));
    // (120, 110) lies on the mark too, yet its count has not moved: the frame took the press.
    EXPECT_EQ(marks.size(), 4);
    // Elsewhere with a frame selected: the owner is told to clear it, and the press goes on.
    view->set_selected_markup(QStringLiteral("f2"));
    // With no mark selected, the next press has just the frame to clear.
    view->set_selected_marks({});
    press(0, QPointF(180, 110));
    // x 180 is past the right edge of f1 at 160 but still on the link. One press thus gives two
    // signals: an empty id for the frame, then a link click.
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[2][0].toString(), QString());
    EXPECT_EQ(links.size(), 2);

    // With the rectangle tool, a press on a frame starts a rectangle.
    view->set_draw_tool(DrawKind::RECT);
    QSignalSpy drawn(view.get(), &PageView::shapeDrawn);
    drag(0, QPointF(120, 110), QPointF(220, 210));
    // The drag began inside f1. A drawing tool comes before frames, so no click was reported for
    // it.
    EXPECT_EQ(frames.size(), 3);
    EXPECT_EQ(drawn.size(), 1);
    view->set_draw_tool(std::nullopt);

    // While the on-page editor is open, a press only finishes the typing.
    auto* editor = new TypingEditor;
    view->show_editor_at(0, QRectF(400, 100, 120, 30), editor);
    // This point lies on f1, so a press that went past the editor would show as a fourth frame
    // click.
    press(0, QPointF(120, 110));
    release(0, QPointF(120, 110));
    EXPECT_EQ(editor->finished, 1);
    EXPECT_EQ(frames.size(), 3);
    // Finishing gives the keyboard back to the view, so its keys work again without another click.
    EXPECT_TRUE(view->hasFocus());
    // A press on the editor itself reaches the editor.
    press(0, QPointF(450, 115));
    // (450, 115) is inside the editor's box, x 400 to 520 and y 100 to 130, so the press does not
    // count as one beside it.
    EXPECT_EQ(editor->finished, 1);
    view->remove_editor();
}

TEST_F(InputTest, FieldsUnderTheHandToolAndTheirKeys)
{
    pixels_per_point(1.0);
    bring(0, QPointF(200, 200));
    // The flag after the rectangle says whether the field can be filled: true for name, false for
    // sig.
    view->set_field_overlays({{0, {FieldEntry{QStringLiteral("name"), QRectF(100, 100, 150, 20), true, {}},
                                   FieldEntry{QStringLiteral("sig"), QRectF(100, 200, 150, 40), false, {}}}}});
    QSignalSpy fields(view.get(), &PageView::fieldClicked);
    QSignalSpy keys(view.get(), &PageView::fieldKey);

    press(0, QPointF(130, 110));
    release(0, QPointF(130, 110));
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0][0].toString(), QStringLiteral("name"));
    // The point is optional, so it is checked with ASSERT before it is dereferenced. It is kept in
    // page points, not pixels.
    ASSERT_TRUE(view->field_click_point);
    EXPECT_EQ(*view->field_click_point, actual(0, QPointF(130, 110)));

    // The Hand tool still fills fields; a field that cannot be filled drags the pages.
    view->set_hand_tool(true);
    EXPECT_EQ(view->cursor_shape(), Qt::OpenHandCursor);
    press(0, QPointF(130, 110));
    release(0, QPointF(130, 110));
    press(0, QPointF(130, 220));
    release(0, QPointF(130, 220));
    // Two clicks under the Hand tool but one new signal: the press on sig went to dragging the
    // pages.
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[1][0].toString(), QStringLiteral("name"));
    view->set_hand_tool(false);
    EXPECT_EQ(view->cursor_shape(), Qt::ArrowCursor);
    press(0, QPointF(130, 220));
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[2][0].toString(), QStringLiteral("sig"));  // fillable or not

    // A focused field: a press elsewhere leaves it, its keys go to its owner.
    view->set_focused_field(QStringLiteral("name"));
    press(0, QPointF(400, 400));
    ASSERT_EQ(fields.size(), 4);
    // An empty name tells the owner that the focused field is being left.
    EXPECT_EQ(fields[3][0].toString(), QString());
    key(Qt::Key_Space);
    key(Qt::Key_Return);
    key(Qt::Key_A);
    // Three keys pressed, two passed on: Space and Return go to the field's owner, the letter does
    // not.
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0], (QVariantList{QStringLiteral("name"), int(Qt::Key_Space)}));
    EXPECT_EQ(keys[1][1].toInt(), int(Qt::Key_Return));
    // With the field's editor open, the keys are the editor's.
    auto* editor = new QLineEdit;
    view->show_editor(QStringLiteral("name"), editor);
    // Sent to the view on purpose. Even then the key is not reported for the field while its
    // editor is open.
    key(Qt::Key_Space);
    EXPECT_EQ(keys.size(), 2);
    view->remove_editor();
}

TEST_F(InputTest, KeysForBrushAutoScrollAndPages)
{
    QSignalSpy brush(view.get(), &PageView::brushStep);
    QSignalSpy speed(view.get(), &PageView::autoScrollSpeedChanged);
    view->set_brush(12.0);
    key(Qt::Key_Plus);
    key(Qt::Key_Minus);
    key(Qt::Key_Plus, Qt::ControlModifier);
    // Plus and minus gave one step each. With Ctrl the same key is no brush step, so there is no
    // third signal.
    ASSERT_EQ(brush.size(), 2);
    EXPECT_EQ(brush[0][0].toInt(), 1);
    EXPECT_EQ(brush[1][0].toInt(), -1);
    // During automatic scrolling + is the speed's, not the brush's.
    ASSERT_TRUE(view->toggle_auto_scroll());
    key(Qt::Key_Plus);
    EXPECT_EQ(brush.size(), 2);
    ASSERT_EQ(speed.size(), 1);
    // One entry above the starting speed in the table. The signal carries the new speed, not the
    // step.
    EXPECT_EQ(speed[0][0].toDouble(), AUTO_SCROLL_SPEEDS[AUTO_SCROLL_START + 1]);
    key(Qt::Key_Escape);
    EXPECT_FALSE(view->auto_scrolling());

    // Turning with the page keys is checked in this layout, where one page at a time is shown.
    view->set_layout(LayoutMode::SINGLE_PAGE);
    ASSERT_EQ(view->current_page(), 0);
    key(Qt::Key_PageDown);
    EXPECT_EQ(view->current_page(), 1);
    // With Shift the key does not turn the page.
    key(Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(view->current_page(), 1);
    key(Qt::Key_PageUp);
    EXPECT_EQ(view->current_page(), 0);
}

TEST_F(InputTest, DoubleClicksAndContextMenus)
{
    pixels_per_point(1.0);
    bring(0, QPointF(200, 200));
    view->set_interaction(false, true);
    view->set_markup_overlays({{0, {MarkupEntry{QStringLiteral("f1"), QRectF(100, 100, 60, 40), true, false}}}});
    QSignalSpy clicked(view.get(), &PageView::markupClicked);
    QSignalSpy doubled(view.get(), &PageView::markupDoubleClicked);
    QSignalSpy menu(view.get(), &PageView::markupContextMenu);
    QSignalSpy page_menu(view.get(), &PageView::pageContextMenu);

    mouse(QEvent::MouseButtonDblClick, at(0, QPointF(120, 110)), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(doubled.size(), 1);
    EXPECT_EQ(doubled[0][0].toString(), QStringLiteral("f1"));

    // Sends a context menu request as the mouse would and returns its global position, to be
    // compared with the one the signal passes on.
    const auto context = [&](const QPointF& p) {
        const QPoint pixel = at(0, p);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pixel, view->viewport()->mapToGlobal(pixel));
        QApplication::sendEvent(view->viewport(), &event);
        return view->viewport()->mapToGlobal(pixel);
    };
    const QPoint global = context(QPointF(120, 110));
    // Asking for the menu of a frame also counts as a click on it, so the owner learns which frame
    // is meant.
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].toString(), QStringLiteral("f1"));
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu[0][1].toPoint(), global);
    EXPECT_EQ(page_menu.size(), 0);
    // Away from the frame the page's own menu is asked for, and the frame's is not.
    context(QPointF(400, 400));
    EXPECT_EQ(page_menu.size(), 1);
    EXPECT_EQ(menu.size(), 1);
}

TEST_F(InputTest, FreshRenderTakesTheLingeringPreviews)
{
    pixels_per_point(1.0);
    bring(0, QPointF(200, 200));
    view->set_draw_tool(DrawKind::RECT);
    drag(0, QPointF(100, 100), QPointF(150, 150));
    drag(0, QPointF(200, 100), QPointF(250, 150));
    const QList<QGraphicsItem*> kept = view->lingering(0);
    ASSERT_EQ(kept.size(), 2);
    for (QGraphicsItem* item : kept) {
        // Being children of the page item, the previews move and turn with their page.
        EXPECT_EQ(item->parentItem(), view->page_item(0));
        EXPECT_EQ(item->zValue(), 3);
    }
    // Counted with both previews still in place, which is why two fewer are expected at the end.
    const int children = int(view->page_item(0)->childItems().size());
    view->refresh_page(0);
    // The render arrives later, through the event loop that QTRY keeps running. The 20 seconds are
    // a limit, not a fixed wait.
    QTRY_VERIFY_WITH_TIMEOUT(view->lingering(0).isEmpty(), 20000);
    // The items have left the page and not just the list. The pointers in kept are not used after
    // this point, since their items may be gone.
    EXPECT_EQ(view->page_item(0)->childItems().size(), children - 2);
}

TEST_F(InputTest, BrushCursorKeepsItsSizeOnThePage)
{
    view->set_draw_tool(DrawKind::INK);
    pixels_per_point(2.0);
    // Measured in device independent pixels, so a scaled screen gives the same numbers.
    const auto side = [&] { return view->viewport()->cursor().pixmap().deviceIndependentSize().width(); };
    // At 2 pixels a point, a diameter of 20 gives 40 pixels plus 4, a side of 44. There are limits
    // at both ends: 1 point would give 2 + 4 = 6 but the side is 10, and 300 points would give 604
    // but it is 404.
    const struct {
        double diameter;
        double side;
    } cases[] = {{20, 44}, {1, 10}, {300, 404}};
    for (const auto& c : cases) {
        view->set_brush(c.diameter);
        EXPECT_EQ(view->cursor_shape(), Qt::BitmapCursor);
        EXPECT_EQ(side(), c.side) << c.diameter;
        // The hot spot is the middle of the picture, so the brush is centred on the pointer.
        EXPECT_EQ(view->viewport()->cursor().hotSpot(), QPoint(int(c.side) / 2, int(c.side) / 2));
    }
    view->set_brush(20);
    pixels_per_point(1.0);
    // The zoom alone has changed, and the cursor follows: 20 x 1 + 4 = 24. A cursor made once in
    // set_brush() would still be 44.
    EXPECT_EQ(side(), 24);
    view->set_brush(std::nullopt);
    EXPECT_EQ(view->cursor_shape(), Qt::CrossCursor);
}

TEST_F(InputTest, ToolsExcludeEachOther)
{
    QSignalSpy hand(view.get(), &PageView::handToolChanged);
    QSignalSpy view_tool(view.get(), &PageView::viewToolChanged);
    view->set_hand_tool(true);
    view->set_draw_tool(DrawKind::RECT);
    EXPECT_FALSE(view->hand_tool());
    // Turning the Hand tool on directly gave no signal; the single entry comes from the drawing
    // tool switching it off.
    ASSERT_EQ(hand.size(), 1);
    EXPECT_FALSE(hand[0][0].toBool());
    view->set_area_tool(true);
    EXPECT_FALSE(view->draw_tool());
    view->set_view_tool(QStringLiteral("loupe"));
    EXPECT_FALSE(view->area_tool());
    EXPECT_EQ(view->cursor_shape(), Qt::CrossCursor);
    // Choosing the tool that is already on changes nothing and must not signal, which the count of
    // two below confirms.
    view->set_view_tool(QStringLiteral("loupe"));
    view->set_draw_tool(DrawKind::TEXTBOX);
    EXPECT_EQ(view->view_tool(), QString());
    EXPECT_EQ(view->cursor_shape(), Qt::IBeamCursor);
    ASSERT_EQ(view_tool.size(), 2);
    EXPECT_EQ(view_tool[0][0].toString(), QStringLiteral("loupe"));
    EXPECT_EQ(view_tool[1][0].toString(), QString());
    view->set_view_tool(QStringLiteral("dynamic_zoom"));
    EXPECT_EQ(view->cursor_shape(), Qt::SizeVerCursor);
    // Esc switches a view tool off at once, whereas for area and drawing tools the view leaves
    // that to the owner.
    key(Qt::Key_Escape);
    EXPECT_EQ(view->view_tool(), QString());
    EXPECT_EQ(hand.size(), 1);
}

TEST_F(InputTest, DynamicZoomAndLoupe)
{
    pixels_per_point(1.0);
    const double start = view->zoom();
    bring(0, QPointF(300, 400));
    view->set_view_tool(QStringLiteral("dynamic_zoom"));
    const QPoint from = at(0, QPointF(300, 400));
    const QPointF pressed = on_page(0, from);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Five moves of 20 pixels upwards, 100 in all, with the button held.
    for (int dy = 20; dy <= 100; dy += 20)
        mouse(QEvent::MouseMove, from - QPoint(0, dy), Qt::NoButton, Qt::LeftButton);
    // Each pixel upwards multiplies the zoom by 1.01, so 100 pixels give about 2.70 times the
    // start. Five moves have to add up to the same as a single long one.
    EXPECT_NEAR(view->zoom() / start, std::pow(1.01, 100), 1e-9);
    // The point first pressed stays where it was pressed.
    const QPointF under = view->mapFromScene(view->page_item(0)->mapToScene(pressed));
    // Scroll bars hold whole pixels, so the point can be kept in place no closer than that.
    EXPECT_NEAR(under.x(), from.x(), 1.0);
    EXPECT_NEAR(under.y(), from.y(), 1.0);
    mouse(QEvent::MouseButtonRelease, from - QPoint(0, 100), Qt::LeftButton, Qt::NoButton);
    const double after = view->zoom();
    // After the release, moving the mouse without a button must leave the zoom alone.
    mouse(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view->zoom(), after);

    view->set_view_tool(QStringLiteral("loupe"));
    // Sets the scale anew, because the dynamic zoom has left it at about 2.7 times that.
    pixels_per_point(1.0);
    bring(1, QPointF(300, 300));
    QSignalSpy loupe(view.get(), &PageView::loupeMoved);
    press(1, QPointF(300, 300));
    move(1, QPointF(350, 320));
    release(1, QPointF(350, 320));
    // The press and the move report a place each; the release reports none.
    ASSERT_EQ(loupe.size(), 2);
    EXPECT_EQ(loupe[0][0].toInt(), 1);
    EXPECT_EQ(loupe[0][1].toPointF(), actual(1, QPointF(300, 300)));
    EXPECT_EQ(loupe[1][1].toPointF(), actual(1, QPointF(350, 320)));
}

TEST_F(InputTest, PlacementGhostFollowsAndPlaces)
{
    pixels_per_point(1.0);
    bring(0, QPointF(300, 300));
    QPixmap square(40, 40);
    square.fill(Qt::red);
    // The size is in page points and need not match the picture: 40 by 40 pixels are shown as 50
    // by 50 points.
    view->set_placement_ghost(square, QSizeF(50, 50));
    view->set_draw_tool(DrawKind::PLACE);
    QSignalSpy drawn(view.get(), &PageView::shapeDrawn);

    // The ghost is made by the first hover over a page, so there has to be a move before it can be
    // looked at.
    move(0, QPointF(300, 300), Qt::NoButton);
    QGraphicsPixmapItem* ghost = view->placement_ghost();
    ASSERT_NE(ghost, nullptr);
    EXPECT_EQ(ghost->parentItem(), view->page_item(0));
    EXPECT_EQ(ghost->opacity(), 0.75);
    // Above the drawn previews, which lie at 3.
    EXPECT_EQ(ghost->zValue(), 5);
    const QPointF c = actual(0, QPointF(300, 300));
    // Centred on the pointer, 25 points to either side. The rectangle is mapped to the page item
    // because the picture itself is scaled.
    expect_near(ghost->mapRectToParent(ghost->boundingRect()), QRectF(c - QPointF(25, 25), QSizeF(50, 50)));

    // A click places it centred at the ghost size; the placed picture stays until the page shows it.
    press(0, QPointF(300, 300));
    release(0, QPointF(300, 300));
    ASSERT_EQ(drawn.size(), 1);
    EXPECT_EQ(drawn[0][0].value<DrawKind>(), DrawKind::PLACE);
    expect_near(drawn[0][2].toRectF(), QRectF(c - QPointF(25, 25), QSizeF(50, 50)));
    // The ghost is not copied: the same item becomes the lingering preview at full opacity, and
    // the view lets go of it as its ghost, so placement_ghost() is null.
    EXPECT_EQ(view->lingering(0), (QList<QGraphicsItem*>{ghost}));
    EXPECT_EQ(ghost->opacity(), 1.0);
    EXPECT_EQ(view->placement_ghost(), nullptr);

    // A 200 by 50 box for a square picture: 50 by 50 at the box's corner.
    drag(0, QPointF(100, 100), QPointF(300, 150));
    ASSERT_EQ(drawn.size(), 2);
    // The shape of the picture is kept, so the shorter side of the box decides: min(200, 50) = 50.
    // A dragged picture starts at the box's corner, unlike a clicked one, which is centred.
    expect_near(drawn[1][2].toRectF(), QRectF(actual(0, QPointF(100, 100)), QSizeF(50, 50)));

    // Another picture shows at the next move.
    QPixmap wide(80, 20);
    wide.fill(Qt::blue);
    view->set_placement_ghost(wide, QSizeF(80, 20));
    // The new picture does not replace the old ghost in place; there is none until the pointer
    // moves again.
    EXPECT_EQ(view->placement_ghost(), nullptr);
    move(0, QPointF(400, 400), Qt::NoButton);
    ASSERT_NE(view->placement_ghost(), nullptr);
    EXPECT_EQ(view->placement_ghost()->pixmap().size(), QSize(80, 20));
    // Another tool takes the ghost away.
    view->set_draw_tool(DrawKind::RECT);
    EXPECT_EQ(view->placement_ghost(), nullptr);
}

#include "page_view_input_test.moc"

// A receiver that changes the pages (a crop, say) rebuilds the scene while the view is
// still finishing the gesture; the previews went with the old scene.
TEST_F(InputTest, ReceiverThatRebuildsThePagesDuringTheResult)
{
    bring(0, QPointF(200, 200));
    int answered = 0;
    // The connection is direct, so the rotation runs inside the emit, before the handler of the
    // release or key has returned. Whatever the handler does afterwards must not touch items of
    // the old scene.
    QObject::connect(view.get(), &PageView::shapeDrawn, view.get(), [&] {
        ++answered;
        view->rotate_view(90);
    });
    struct Case {
        DrawKind tool;
        bool polygon;
    };
    // The polyline is finished by a key and the others by a release, so both ways of ending a
    // gesture meet the rebuild.
    for (const Case& c : {Case{DrawKind::RECT, false}, Case{DrawKind::ELLIPSE, false}, Case{DrawKind::LINE, false},
                          Case{DrawKind::INK, false}, Case{DrawKind::POLYLINE, true}}) {
        SCOPED_TRACE(testing::PrintToString(c.tool));
        // The rotation of the round before has moved the page, so the point is brought back into
        // the window each time.
        bring(0, QPointF(200, 200));
        view->set_draw_tool(c.tool);
        const int before = answered;
        const int turned = view->view_rotation();
        if (c.polygon) {
            press(0, QPointF(100, 100));
            release(0, QPointF(100, 100));
            press(0, QPointF(160, 140));
            release(0, QPointF(160, 140));
            key(Qt::Key_Return);
        } else {
            drag(0, QPointF(100, 100), QPointF(160, 140));
        }
        // One gesture, one result: rebuilding the pages in the middle must neither lose nor repeat
        // it.
        EXPECT_EQ(answered, before + 1);
        // The angle wraps at a full turn: over the five rounds it goes 90, 180, 270, 0 and 90.
        EXPECT_EQ(view->view_rotation(), (turned + 90) % 360);
    }
}
