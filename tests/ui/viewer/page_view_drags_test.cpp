// Frames dragged, resized and group-selected with real mouse events on the viewport.
#include "page_view_fixture.h"
#include "ui/viewer/page_chunk.h"

#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QSignalSpy>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Every outcome signal of a drag, in the order sent, with the last geometry kept.
struct Recorder {
    // One entry per signal, as name:id, so a test can compare the whole course of a drag, order
    // and repeats included.
    QStringList log;
    QRectF rect;
    QList<QRectF> rects;
    QPointF delta;

    // The connections last as long as the view, not the recorder, and the lambdas write into the
    // recorder, so it has to outlive every signal the test causes.
    explicit Recorder(PageView* view)
    {
        QObject::connect(view, &PageView::markupClicked, view, [this](const QString& id) { log << "clicked:" + id; });
        QObject::connect(view, &PageView::markupDragStarted, view,
                         [this](const QString& id) { log << "started:" + id; });
        QObject::connect(view, &PageView::markupDragCanceled, view,
                         [this](const QString& id) { log << "canceled:" + id; });
        QObject::connect(view, &PageView::markupClickReleased, view,
                         [this](const QString& id) { log << "released:" + id; });
        QObject::connect(view, &PageView::markupMoved, view, [this](const QString& id, const QRectF& r) {
            log << "moved:" + id;
            rect = r;
        });
        QObject::connect(view, &PageView::markupMovedToPage, view, [this](const QString& id, int page, const QRectF& r) {
            log << QStringLiteral("to_page:%1:%2").arg(id).arg(page);
            rect = r;
        });
        QObject::connect(view, &PageView::groupChanged, view,
                         [this](const QStringList& ids) { log << "group:" + ids.join(','); });
        QObject::connect(view, &PageView::markupGroupMoved, view, [this](const QStringList& ids, const QPointF& d) {
            log << "group_moved:" + ids.join(',');
            delta = d;
        });
        QObject::connect(view, &PageView::markupGroupMovedToPage, view,
                         [this](const QStringList& ids, int page, const QList<QRectF>& r) {
                             log << QStringLiteral("group_to_page:%1:%2").arg(ids.join(',')).arg(page);
                             rects = r;
                         });
    }
    // Hands over the log and empties it, so that the next call shows just what happened since. The
    // kept rect, rects and delta are not cleared and mean something only right after an entry that
    // sets them.
    QStringList take() { return std::exchange(log, {}); }
};

void expect_near(const QRectF& got, const QRectF& want, double tolerance)
{
    EXPECT_NEAR(got.left(), want.left(), tolerance) << "left";
    EXPECT_NEAR(got.top(), want.top(), tolerance) << "top";
    EXPECT_NEAR(got.width(), want.width(), tolerance) << "width";
    EXPECT_NEAR(got.height(), want.height(), tolerance) << "height";
}

bool on_grid(double v) { return std::abs(v / 18.0 - std::round(v / 18.0)) < 1e-9; }

}  // namespace

// Drives frames with mouse events at viewport pixels and compares results in page points. px and
// at convert between the two; px rounds to a whole pixel, so expected values are best taken from
// at(px(...)), the point the view really sees. shown scrolls the view, which makes pixels worked
// out earlier stale: call it first and use px for the other end of the drag.
class FrameDragTest : public PageViewTest {
protected:
    // Replaces the frames with fresh ones. The tests also call it between cases to undo what a
    // drag did to a frame's rectangle.
    void push(const MarkupMap& frames)
    {
        view->set_interaction(false, true);
        view->set_markup_overlays(frames);
    }
    QWidget* port() const { return view->viewport(); }
    // The viewport pixel over a page point, after bringing that point into the window.
    QPoint px(int page, const QPointF& pt) const
    {
        return view->mapFromScene(view->page_item(page)->mapToScene(pt));
    }
    QPoint shown(int page, const QPointF& pt)
    {
        view->centerOn(view->page_item(page)->mapToScene(pt));
        return px(page, pt);
    }
    // The page point under a viewport pixel, as the view reads it.
    QPointF at(int page, const QPoint& p) const { return view->page_item(page)->mapFromScene(view->mapToScene(p)); }
    // Points per screen pixel at the current zoom.
    double pt_per_px() const { return 1.0 / (view->zoom() * s()); }

    void press(const QPoint& p, Qt::KeyboardModifiers mods = {}) { QTest::mousePress(port(), Qt::LeftButton, mods, p); }
    void move(const QPoint& p, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseEvent(QTest::MouseMove, port(), Qt::NoButton, mods, p);
    }
    void release(const QPoint& p, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseRelease(port(), Qt::LeftButton, mods, p);
    }
    void drag(const QPoint& from, const QPoint& to, Qt::KeyboardModifiers mods = {})
    {
        press(from, mods);
        move((from + to) / 2, mods);
        move(to, mods);
        release(to, mods);
    }
    QRectF frame_rect(const QString& id) const { return view->markup_item(id)->rect(); }
};

TEST_F(FrameDragTest, ClickTinyMoveAndEdgeOverhangOnARotatedPageAtTwoZooms)
{
    QList<PageSpec> pages = letter_pages(2);
    pages[0].rotate = 90;  // shown 792 wide, 612 high
    show(pages);
    const QRectF start(300, 200, 80, 40);
    const MarkupMap frames{{0, {{"a", start, true, false}}}};
    Recorder rec(view.get());

    struct Case {
        int view_rotation;
        double zoom;
    };
    for (const Case c : {Case{0, 1.0}, Case{0, 2.0}, Case{90, 0.5}}) {
        SCOPED_TRACE(testing::Message() << "view rotation " << c.view_rotation << " zoom " << c.zoom);
        // rotate_view turns by an amount, so the present rotation is subtracted: going from 0 to
        // 90 passes 90, staying at 0 passes 0.
        view->rotate_view(c.view_rotation - view->view_rotation());
        view->set_zoom(c.zoom);
        const double tol = pt_per_px();

        // A press released where it was: a click on the frame.
        push(frames);
        const QPoint centre = shown(0, start.center());
        press(centre);
        release(centre);
        // The first entry is sent by the press and the second by the release, because no move came
        // between.
        EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "released:a"}));

        // Any move starts the drag; under half a point it ends as nothing.
        const int tiny = int(0.4 / pt_per_px());
        press(centre);
        // The pixel count was rounded down, so the shift stays within 0.4 points. The start is
        // still reported, and the release answers it with a cancel, so a start is not left without
        // an ending.
        move(centre + QPoint(tiny, 0));
        EXPECT_EQ(view->page_item(0)->zValue(), 1.0);
        release(centre + QPoint(tiny, 0));
        EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "canceled:a"}));
        EXPECT_EQ(view->page_item(0)->zValue(), 0.0);
        expect_near(frame_rect("a"), start, 0.5);

        // A move on the page is reported as it was dropped.
        const QPoint to = px(0, start.center() + QPointF(40, 30));
        drag(centre, to);
        EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "moved:a"}));
        const QPointF shift = at(0, to) - at(0, centre);
        expect_near(rec.rect, start.translated(shift), 1e-6);
        expect_near(frame_rect("a"), start.translated(shift), 1e-6);

        // Hanging 20 points over the right edge: reported on the page, shown as dropped.
        push(frames);
        // The grab point is the frame's centre, so the target centre is 792 + 20 - 40 = 772 and
        // the right edge comes to 812.
        const QPointF over(792 + 20 - start.width() / 2, start.center().y());
        const QPoint grab = shown(0, start.center());
        const QPoint hang = px(0, start.center()) + (px(0, over) - px(0, start.center()));
        drag(grab, hang);
        EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "moved:a"}));
        EXPECT_DOUBLE_EQ(rec.rect.right(), 792.0);
        EXPECT_NEAR(rec.rect.top(), start.top(), tol);
        EXPECT_EQ(rec.rect.size(), start.size());
        // The two rectangles differ on purpose: the signal carries the frame moved back by 20 to
        // end at 792, with its size unchanged, while the item keeps the dropped place at 812 until
        // frames are pushed again.
        EXPECT_NEAR(frame_rect("a").right(), 812.0, tol);
    }
}

TEST_F(FrameDragTest, DropOnTheNextPageIsKeptOnItWhileTheDraggedPageIsRaised)
{
    // Within one run of pages, and across the boundary where the next run begins.
    const int first_of_next_run = PageChunk::PAGES;
    show(letter_pages(first_of_next_run + 1));
    // The low zoom brings the two points close together on the screen, though more than a page
    // height lies between them.
    view->set_zoom(0.3);
    Recorder rec(view.get());
    for (const int from : {0, first_of_next_run - 1}) {
        SCOPED_TRACE(from);
        const int to = from + 1;
        const QRectF start(100, 700, 80, 60);
        push({{from, {{"a", start, true, false}}}});
        view->centerOn(view->page_item(from)->sceneBoundingRect().bottomLeft() + QPointF(300, 0));

        const QPoint grab = px(from, start.center());
        const QPoint drop = px(to, QPointF(140, 770));
        press(grab);
        move(drop);
        // The dragged frame paints over the next page; every other page stays below.
        EXPECT_EQ(view->page_item(from)->zValue(), 1.0);
        EXPECT_EQ(view->page_item(to)->zValue(), 0.0);
        // items() lists the topmost item first. A child is stacked within its parent, so the frame
        // can cover the next page just because its own page was raised; a higher z value on the
        // frame alone would not do.
        const QList<QGraphicsItem*> stack = view->items(px(to, QPointF(140, 770)));
        ASSERT_FALSE(stack.isEmpty());
        EXPECT_EQ(stack.first(), view->markup_item("a"));
        release(drop);

        EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", QStringLiteral("to_page:a:%1").arg(to)}));
        // The pointer holds the frame at its middle, 30 above its lower edge. Dropped at 770 that
        // edge would be at 800, so the frame is moved up to end at 792.
        EXPECT_DOUBLE_EQ(rec.rect.bottom(), 792.0);
        // The frame keeps its place under the pointer.
        EXPECT_NEAR(rec.rect.left(), at(to, drop).x() - (at(from, grab).x() - start.left()), 1e-6);
        EXPECT_EQ(rec.rect.size(), start.size());
        EXPECT_EQ(view->page_item(from)->zValue(), 0.0);
    }
}

TEST_F(FrameDragTest, SnapPutsTheFramesCornerOnTheGridNotThePointer)
{
    show(letter_pages(1));
    view->set_zoom(2.0);
    view->set_snap(true);
    const QRectF start(10, 10, 50, 30);
    push({{0, {{"a", start, true, false}}}});
    Recorder rec(view.get());
    const QPoint from = shown(0, QPointF(30, 20));
    // 15 points right, 2 down: the corner would be (25, 12), on the grid (18, 18).
    // A snapped pointer would instead have put it on (36, 0).
    const QPoint to = px(0, QPointF(45, 22));
    press(from);
    move(to);
    // Any corner between 9 and 27 rounds to 18, and both 25 and 12 are well inside, so the pixel
    // rounding of the pointer cannot disturb the exact comparison.
    EXPECT_EQ(frame_rect("a"), QRectF(18, 18, 50, 30));
    release(to);
    EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "moved:a"}));
    EXPECT_EQ(rec.rect, QRectF(18, 18, 50, 30));
    EXPECT_TRUE(on_grid(rec.rect.left()) && on_grid(rec.rect.top()));
    // The snap setting is shared between views, so leaving it on would change the drags of later
    // tests.
    view->set_snap(false);
}

TEST_F(FrameDragTest, ResizeKeepsTheAspectUnlessAStretchableFrameIsStretchedWithShift)
{
    show(letter_pages(1));
    view->set_zoom(2.0);
    Recorder rec(view.get());
    struct Case {
        const char* name;
        bool keep_aspect;
        bool stretchable;
        Qt::KeyboardModifiers mods;
        QPointF to;
        QSizeF want;
    };
    // The frame is 100 by 50. Dragging its corner to (150, 60) asks for 1.5 times the width and
    // 1.2 times the height; with the aspect kept the larger factor wins and gives 150 by 75. Shift
    // frees the proportions of a stretchable frame and does nothing for one that cannot stretch.
    // At (2, 1) the frame would be too small, so it goes back to its start.
    const Case cases[] = {
        {"aspect kept", true, false, {}, {150, 60}, {150, 75}},
        {"aspect kept, stretchable, no Shift", true, true, {}, {150, 60}, {150, 75}},
        {"stretched with Shift", true, true, Qt::ShiftModifier, {150, 60}, {150, 60}},
        {"Shift on a frame that cannot stretch", true, false, Qt::ShiftModifier, {150, 60}, {150, 75}},
        {"free proportions", false, false, {}, {150, 60}, {150, 60}},
        {"too small keeps the start", true, false, {}, {2, 1}, {100, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        push({{0, {{"a", {0, 0, 100, 50}, true, c.keep_aspect, true, c.stretchable}}}});
        view->set_selected_markup(QStringLiteral("a"));
        const double tol = 2 * pt_per_px() + 1e-6;
        const QPoint handle = shown(0, QPointF(100, 50));
        const QPoint to = px(0, c.to);
        press(handle, c.mods);
        move(to, c.mods);
        // Handle 3 is the bottom right one, and it has to follow the frame during the drag, not
        // just after the release.
        EXPECT_EQ(view->markup_item("a")->handles()[3]->pos(), frame_rect("a").bottomRight());
        release(to, c.mods);
        const QStringList log = rec.take();
        // A press on a handle is not a click on the frame, so there is no clicked entry, and the
        // drag gives exactly a start and an end.
        ASSERT_EQ(log.size(), 2) << log.join(' ').toStdString();
        EXPECT_EQ(log[0], QStringLiteral("started:a"));
        if (c.want == QSizeF(100, 50)) {
            EXPECT_EQ(log[1], QStringLiteral("canceled:a"));
            EXPECT_EQ(frame_rect("a"), QRectF(0, 0, 100, 50));
            continue;
        }
        EXPECT_EQ(log[1], QStringLiteral("moved:a"));
        EXPECT_EQ(rec.rect.topLeft(), QPointF(0, 0));  // the opposite corner stays
        EXPECT_NEAR(rec.rect.width(), c.want.width(), tol);
        EXPECT_NEAR(rec.rect.height(), c.want.height(), tol);
        if (c.keep_aspect && c.mods == Qt::KeyboardModifiers()) {
            EXPECT_NEAR(rec.rect.width() / rec.rect.height(), 2.0, 1e-9);
        }
    }

    // A handle pressed and released in place says nothing; the frame's page stays down.
    push({{0, {{"a", {0, 0, 100, 50}, true, true}}}});
    view->set_selected_markup(QStringLiteral("a"));
    const QPoint handle = shown(0, QPointF(100, 50));
    press(handle);
    EXPECT_EQ(view->page_item(0)->zValue(), 0.0);
    release(handle);
    EXPECT_TRUE(rec.take().isEmpty());
}

TEST_F(FrameDragTest, DropsOnThumbnailsGoToThePickedPage)
{
    QList<PageSpec> pages = letter_pages(3);
    pages[1] = sized_page(300, 300);
    show(pages);
    view->set_zoom(1.0);
    const QRectF start(400, 500, 80, 40);
    const MarkupMap frames{{0, {{"a", start, true, false}}}};
    Recorder rec(view.get());
    std::optional<int> under;
    QList<QPoint> asked;
    // The view asks this callback which page's thumbnail lies under the pointer; nullopt means
    // none. It captures locals by reference, so it has to be cleared before the test returns.
    view->drag_page_picker = [&](const QPoint& global) {
        asked.append(global);
        return under;
    };

    // Over its own page's thumbnail: back in place, the drag cancelled.
    push(frames);
    under = 0;
    QPoint grab = shown(0, start.center());
    drag(grab, grab + QPoint(30, 20));
    EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "canceled:a"}));
    // A drop on the own page's thumbnail puts the frame back, although the pointer moved by (30,
    // 20), far more than the tiny distance that counts as no move.
    EXPECT_EQ(frame_rect("a"), start);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last(), port()->mapToGlobal(grab + QPoint(30, 20)));

    // Over another page's thumbnail: the view goes there, and the old rectangle is
    // shifted just enough to lie on that smaller page.
    push(frames);
    grab = shown(0, start.center());
    under = 1;
    press(grab);
    move(grab + QPoint(5, 5));
    EXPECT_EQ(view->current_page(), 1);
    under = std::nullopt;  // moved off the list and back: the last answer counts
    move(grab + QPoint(6, 6));
    under = 1;
    move(grab + QPoint(7, 7));
    release(grab + QPoint(7, 7));
    EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "to_page:a:1"}));
    // The pointer's place plays no part here. The start reaches 480 and 540 on a 300-point page,
    // so it is shifted by -180 and -240 to (220, 260).
    EXPECT_EQ(rec.rect, QRectF(220, 260, 80, 40));
    view->drag_page_picker = nullptr;
}

TEST_F(FrameDragTest, EscapeCancelsAFrameDragOnlyOnceItHasStarted)
{
    show(letter_pages(1));
    view->set_zoom(1.0);
    const QRectF start(100, 100, 80, 40);
    push({{0, {{"a", start, true, false}}}});
    Recorder rec(view.get());
    const QPoint grab = shown(0, start.center());

    press(grab);
    move(grab + QPoint(40, 40));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(frame_rect("a"), start);
    EXPECT_EQ(view->page_item(0)->zValue(), 0.0);
    release(grab + QPoint(40, 40));
    EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "canceled:a"}));

    press(grab);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // Esc before the first move drops the press itself. Moving with the button still down then
    // starts no drag, and the release is not even reported as the end of a click.
    move(grab + QPoint(40, 40));
    release(grab + QPoint(40, 40));
    EXPECT_EQ(rec.take(), QStringList{"clicked:a"});
    EXPECT_EQ(frame_rect("a"), start);
}

TEST_F(FrameDragTest, FramesPushedDuringADragEndItAsCancelled)
{
    show(letter_pages(1));
    const QRectF start(100, 100, 80, 40);
    const MarkupMap frames{{0, {{"a", start, true, false}}}};
    push(frames);
    Recorder rec(view.get());
    const QPoint grab = shown(0, start.center());
    press(grab);
    move(grab + QPoint(30, 0));
    // New frames in mid-drag end it at once with a cancel. The later move and release must find no
    // drag left, or the log would show a second ending and the fresh frame would shift.
    push(frames);
    move(grab + QPoint(40, 0));
    release(grab + QPoint(40, 0));
    EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "canceled:a"}));
    EXPECT_EQ(frame_rect("a"), start);
    EXPECT_EQ(view->page_item(0)->zValue(), 0.0);
}

// ---- Groups ----

class GroupDragTest : public FrameDragTest {
protected:
    void SetUp() override
    {
        FrameDragTest::SetUp();
        view->set_group_select(true);
    }
};

TEST_F(GroupDragTest, ShiftClickGroupsAndDragsAtOnceCtrlShiftClickRemoves)
{
    show(letter_pages(1));
    view->set_zoom(1.0);
    push({{0, {{"a", {50, 50, 40, 40}, true, false}, {"b", {150, 50, 40, 40}, true, false}}}});
    Recorder rec(view.get());
    // The owner selects what is clicked alone.
    QObject::connect(view.get(), &PageView::markupClicked, view.get(), [this](const QString& id) {
        // A press on empty space arrives as an empty id and clears the selection; other ids select
        // that frame alone, which is what the group then grows from.
        view->set_selected_markup(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });

    const QPoint a = shown(0, QPointF(70, 70));
    press(a);
    release(a);
    EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "released:a"}));
    EXPECT_EQ(view->selected_group(), QStringList{"a"});

    const QPoint b = px(0, QPointF(170, 70));
    press(b, Qt::ShiftModifier);
    // Shift adds the frame on the press, without a clicked entry, since the owner's answer to that
    // would select b alone and lose a. The page is raised at once too, so the same press can go on
    // as a drag.
    EXPECT_EQ(rec.take(), QStringList{"group:a,b"});
    EXPECT_EQ(view->page_item(0)->zValue(), 1.0);
    move(b + QPoint(20, 10), Qt::ShiftModifier);
    const QPointF delta = at(0, b + QPoint(20, 10)) - at(0, b);
    EXPECT_EQ(frame_rect("a"), QRectF(50, 50, 40, 40).translated(delta));
    EXPECT_EQ(frame_rect("b"), QRectF(150, 50, 40, 40).translated(delta));
    release(b + QPoint(20, 10), Qt::ShiftModifier);
    EXPECT_EQ(rec.take(), QStringList{"group_moved:a,b"});
    EXPECT_NEAR(rec.delta.x(), delta.x(), 1e-9);
    EXPECT_NEAR(rec.delta.y(), delta.y(), 1e-9);
    EXPECT_EQ(view->page_item(0)->zValue(), 0.0);

    // Ctrl+Shift+click on one member: the other stays, alone; nothing is dragged.
    push({{0, {{"a", {50, 50, 40, 40}, true, false}, {"b", {150, 50, 40, 40}, true, false}}}});
    EXPECT_EQ(view->selected_group(), (QStringList{"a", "b"}));
    press(a, Qt::ControlModifier | Qt::ShiftModifier);
    move(a + QPoint(30, 30), Qt::ControlModifier | Qt::ShiftModifier);
    release(a + QPoint(30, 30), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(rec.take(), QStringList{"group:b"});
    EXPECT_EQ(view->selected_group(), QStringList{"b"});
    EXPECT_EQ(frame_rect("a"), QRectF(50, 50, 40, 40));
}

TEST_F(GroupDragTest, SelectionBoxReplacesOrAddsAndIgnoresSlivers)
{
    show(letter_pages(1));
    view->set_zoom(2.0);
    const MarkupMap frames{{0,
                            {{"a", {50, 50, 40, 40}, true, false},
                             {"b", {150, 50, 40, 40}, true, false},
                             {"c", {50, 200, 40, 40}, true, false}}}};
    Recorder rec(view.get());
    struct Case {
        const char* name;
        Qt::KeyboardModifiers mods;
        QPointF from, to;
        QStringList log;
        QStringList selected;
    };
    // Each case begins with c selected. Without Shift the press clears that, seen as an empty
    // clicked entry, and the box then selects a and b; c lies below it. With Shift the caught
    // frames go behind c, and the box is drawn from the opposite corner to show that direction
    // does not matter. The slivers are 2 points thin: they send no group entry, so the result is
    // whatever the press left.
    const Case cases[] = {
        {"box", {}, {40, 40}, {200, 100}, {"clicked:", "group:a,b"}, {"a", "b"}},
        {"box with Shift adds after the selection", Qt::ShiftModifier, {200, 100}, {40, 40}, {"group:c,a,b"},
         {"c", "a", "b"}},
        {"sliver empties by the press only", {}, {40, 40}, {42, 100}, {"clicked:"}, {}},
        {"sliver with Shift changes nothing", Qt::ShiftModifier, {40, 40}, {200, 42}, {}, {"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        push(frames);
        view->set_selected_markup(QStringLiteral("c"));
        // Scrolls to a fixed point so that each case sees the same view. The bracket is a
        // difference of two pixels, which scrolling does not change, so the sum is the pixel of
        // c.from after the scroll.
        const QPoint from = shown(0, QPointF(120, 120)) + (px(0, c.from) - px(0, QPointF(120, 120)));
        const QPoint to = px(0, c.to);
        press(from, c.mods);
        move(to, c.mods);
        const auto boxes = [&] {
            int n = 0;
            // The box is found among the page's children from the move until the release; a true
            // comparison adds 1.
            for (QGraphicsItem* child : view->page_item(0)->childItems())
                n += dynamic_cast<overlays::SelectionBox*>(child) != nullptr;
            return n;
        };
        EXPECT_EQ(boxes(), 1);
        release(to, c.mods);
        EXPECT_EQ(boxes(), 0);
        EXPECT_EQ(rec.take(), c.log);
        EXPECT_EQ(view->selected_group(), c.selected);
    }
}

TEST_F(GroupDragTest, AClickOrATinyDragCollapsesTheGroupOntoTheMember)
{
    show(letter_pages(1));
    // Ten screen pixels per point: a pixel is a tenth of a point.
    view->set_zoom(10.0 / s());
    const MarkupMap frames{{0,
                            {{"a", {50, 50, 20, 20}, true, false},
                             {"b", {80, 50, 20, 20}, true, false},
                             {"c", {110, 50, 20, 20}, true, false}}}};
    Recorder rec(view.get());
    QObject::connect(view.get(), &PageView::markupClicked, view.get(), [this](const QString& id) {
        view->set_selected_markup(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    struct Case {
        int pixels;  // right and down
        QStringList log;
        QStringList selected;
    };
    // At a tenth of a point per pixel, 2 pixels are 0.2 points each way and still count as a
    // click, while 3 pixels, 0.3 each way, count as a move. The click is reported at the release
    // and not at the press: the case that moves has no clicked entry at all, so the view waits to
    // see which it is.
    for (const Case& c : {Case{0, {"clicked:b", "group:b"}, {"b"}}, Case{2, {"clicked:b", "group:b"}, {"b"}},
                          Case{3, {"group_moved:a,b,c"}, {"a", "b", "c"}}}) {
        SCOPED_TRACE(c.pixels);
        push(frames);
        // A group set from code is not reported, so the log begins with what the mouse does.
        view->set_group({"a", "b", "c"});
        const QPoint b = shown(0, QPointF(90, 60));
        press(b);
        move(b + QPoint(c.pixels, c.pixels));
        release(b + QPoint(c.pixels, c.pixels));
        EXPECT_EQ(rec.take(), c.log);
        EXPECT_EQ(view->selected_group(), c.selected);
        if (c.pixels == 3) {
            EXPECT_NEAR(rec.delta.x(), 0.3, 1e-6);
            EXPECT_NEAR(rec.delta.y(), 0.3, 1e-6);
        } else {
            EXPECT_EQ(frame_rect("a"), QRectF(50, 50, 20, 20));
        }
    }
}

TEST_F(GroupDragTest, GroupDropsOnAnotherPageOrItsThumbnailStayOnThatPage)
{
    QList<PageSpec> pages = letter_pages(2);
    pages[1] = sized_page(300, 300);
    show(pages);
    view->set_zoom(0.5);
    const MarkupMap frames{{0, {{"a", {400, 400, 50, 50}, true, false}, {"b", {500, 450, 50, 50}, true, false}}}};
    Recorder rec(view.get());
    std::optional<int> under;
    view->drag_page_picker = [&](const QPoint&) { return under; };

    // On the other page's thumbnail: the start rectangles, shifted together onto it.
    push(frames);
    view->set_group({"a", "b"});
    QPoint grab = shown(0, QPointF(425, 425));
    under = 1;
    drag(grab, grab + QPoint(10, 10));
    EXPECT_EQ(rec.take(), QStringList{"group_to_page:a,b:1"});
    // The two frames form a block from (400, 400) to (550, 500). To end at 300 both ways it is
    // shifted by -250 across and -200 down, so a lands at (150, 200) and b, still 100 right and 50
    // below, at (250, 250).
    EXPECT_EQ(rec.rects, (QList<QRectF>{{150, 200, 50, 50}, {250, 250, 50, 50}}));

    // On the group's own page's thumbnail: back in place, nothing said.
    push(frames);
    view->set_group({"a", "b"});
    grab = shown(0, QPointF(425, 425));
    under = 0;
    drag(grab, grab + QPoint(10, 10));
    // Unlike a single frame, a group dropped back sends no cancel.
    EXPECT_TRUE(rec.take().isEmpty());
    EXPECT_EQ(frame_rect("a"), QRectF(400, 400, 50, 50));

    // Dropped on the page itself: carried over through the scene, kept on the page.
    under.reset();
    push(frames);
    view->set_group({"a", "b"});
    view->centerOn(view->page_item(1)->sceneBoundingRect().topLeft());
    // px and not shown: the view was just centred on the page boundary, and scrolling to the grab
    // point could push the drop point out of the window.
    grab = px(0, QPointF(425, 425));
    const QPoint drop = px(1, QPointF(100, 100));
    drag(grab, drop);
    EXPECT_EQ(rec.take(), QStringList{"group_to_page:a,b:1"});
    ASSERT_EQ(rec.rects.size(), 2);
    // The grab point lies about (25, 25) inside a, so dropping at (100, 100) puts a's corner near
    // (75, 75); the block then ends near (225, 175), inside the page, and no shift is added.
    const QPointF a_corner = at(1, drop) - (at(0, grab) - QPointF(400, 400));
    // b lies 100 right and 50 below a; the block of both fits the 300-point page.
    expect_near(rec.rects[0], QRectF(a_corner, QSizeF(50, 50)), 1e-6);
    expect_near(rec.rects[1], QRectF(a_corner + QPointF(100, 50), QSizeF(50, 50)), 1e-6);
    view->drag_page_picker = nullptr;
}

TEST_F(GroupDragTest, EscapeReturnsTheMembersAndDropsTheBox)
{
    show(letter_pages(1));
    view->set_zoom(1.0);
    push({{0, {{"a", {50, 50, 40, 40}, true, false}, {"b", {150, 50, 40, 40}, true, false}}}});
    view->set_group({"a", "b"});
    Recorder rec(view.get());
    const QPoint a = shown(0, QPointF(70, 70));
    press(a);
    move(a + QPoint(30, 30));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(frame_rect("a"), QRectF(50, 50, 40, 40));
    EXPECT_EQ(frame_rect("b"), QRectF(150, 50, 40, 40));
    EXPECT_EQ(view->page_item(0)->zValue(), 0.0);
    release(a + QPoint(30, 30));
    EXPECT_TRUE(rec.take().isEmpty());

    const QPoint empty = px(0, QPointF(300, 300));
    // Shift on empty space begins a selection box and keeps the group; without Shift the press
    // would have emptied it.
    press(empty, Qt::ShiftModifier);
    move(empty + QPoint(50, 50), Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    release(empty + QPoint(50, 50), Qt::ShiftModifier);
    for (QGraphicsItem* child : view->page_item(0)->childItems())
        EXPECT_FALSE(dynamic_cast<overlays::SelectionBox*>(child));
    EXPECT_TRUE(rec.take().isEmpty());
    EXPECT_EQ(view->selected_group(), (QStringList{"a", "b"}));
}

TEST_F(FrameDragTest, KeptOnPageMovesTheBlockAsOne)
{
    show({sized_page(300, 200)});
    struct Case {
        const char* name;
        QList<QRectF> in;
        QList<QRectF> out;
    };
    // One shift is worked out for the whole list, so distances inside it survive. In the second
    // case the first rectangle is 10 over the right edge and the second 20 over the bottom, and
    // both move by (-10, -20). In the last, 20 over the left and 80 over the right give 20 - 80 =
    // -60, from -20 to -80.
    const Case cases[] = {
        {"inside stays", {{10, 10, 20, 20}}, {{10, 10, 20, 20}}},
        {"over the right and bottom", {{290, 150, 20, 20}, {250, 190, 10, 30}}, {{280, 130, 20, 20}, {240, 170, 10, 30}}},
        {"over the left and top", {{-5, -8, 20, 20}}, {{0, 0, 20, 20}}},
        {"wider than the page: by the difference of the overhangs", {{-20, 0, 400, 10}}, {{-80, 0, 400, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view->kept_on_page(0, c.in), c.out);
    }
    EXPECT_EQ(view->kept_on_page(3, {{-10, 0, 5, 5}}), (QList<QRectF>{{-10, 0, 5, 5}}));  // no such page
}

TEST_F(FrameDragTest, TheDragGhostFollowsTheFrameAndLingersOnlyAfterAMove)
{
    show(letter_pages(2));
    view->set_zoom(0.5);
    const QRectF start(100, 100, 80, 40);
    const MarkupMap frames{{0, {{"a", start, true, true}}}};
    Recorder rec(view.get());
    QPixmap picture(60, 30);
    picture.fill(Qt::red);
    QObject::connect(view.get(), &PageView::markupDragStarted, view.get(),
                     [&](const QString&) { view->set_drag_ghost(picture); });
    const auto ghosts = [this](int page) {
        QList<QGraphicsPixmapItem*> found;
        for (QGraphicsItem* child : view->page_item(page)->childItems())
            if (auto* pixmap = dynamic_cast<QGraphicsPixmapItem*>(child))
                found.append(pixmap);
        return found;
    };
    const auto expect_fitted = [this](const QGraphicsPixmapItem* ghost, const QRectF& rect) {
        // Mapped to the parent, since the picture's own rectangle stays in pixmap units while
        // scaling places it on the page.
        const QRectF shown = ghost->mapRectToParent(ghost->boundingRect());
        expect_near(shown, rect, 1e-6);
    };

    // Moved on its page: the item bar goes at the first move, and the picture stays
    // until the page is drawn again.
    push(frames);
    view->set_selected_markup(QStringLiteral("a"));
    view->set_item_bar(QStringLiteral("a"), new QLabel(QStringLiteral("bar")));
    const QPoint grab = shown(0, start.center());
    press(grab);
    EXPECT_TRUE(view->item_bar());
    move(grab + QPoint(10, 5));
    EXPECT_FALSE(view->item_bar());
    ASSERT_EQ(ghosts(0).size(), 1);
    QGraphicsPixmapItem* ghost = ghosts(0).first();
    move(grab + QPoint(20, 10));
    expect_fitted(ghost, frame_rect("a"));
    release(grab + QPoint(20, 10));
    EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "moved:a"}));
    EXPECT_TRUE(view->lingering(0).contains(ghost));
    view->_drop_lingering(0);
    EXPECT_TRUE(ghosts(0).isEmpty());

    // Resized: the picture takes the new size with the frame.
    push(frames);
    view->set_selected_markup(QStringLiteral("a"));
    const QPoint corner = shown(0, start.bottomRight());
    press(corner);
    move(corner + QPoint(30, 30));
    ASSERT_EQ(ghosts(0).size(), 1);
    expect_fitted(ghosts(0).first(), frame_rect("a"));
    EXPECT_GT(frame_rect("a").width(), start.width());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // A cancelled drag has nothing to bridge, so the ghost goes at once instead of lingering.
    EXPECT_TRUE(ghosts(0).isEmpty());
    release(corner + QPoint(30, 30));
    EXPECT_EQ(rec.take(), (QStringList{"started:a", "canceled:a"}));

    // Dropped on the next page: the picture goes at once.
    push(frames);
    view->centerOn(view->page_item(0)->sceneBoundingRect().bottomLeft());
    const QPoint from = px(0, start.center());
    const QPoint to = px(1, QPointF(140, 120));
    press(from);
    move(to);
    release(to);
    EXPECT_EQ(rec.take(), (QStringList{"clicked:a", "started:a", "to_page:a:1"}));
    // Lingering is for a move within the frame's own page; the ghost would otherwise stay on a
    // page the frame has left.
    EXPECT_TRUE(ghosts(0).isEmpty());
}
