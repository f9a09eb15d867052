/*
 * Checks note popups at two levels. The first tests call the colour, height and rectangle helpers
 * directly or put a NotePopupItem on a bare page rectangle, so coordinates are exact. The
 * NoteHostTest cases go through a PageView: page points become viewport pixels, mouse events are
 * sent there, and signal spies and the item's box show the outcome. The steps inside a host test
 * build on each other, since spies keep counting and the box stays where the last drag left it.
 */
#include "page_view_fixture.h"
#include "ui/viewer/note_popups.h"

#include <QSignalSpy>

#include <cmath>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

const QRectF PAGE(0, 0, 612, 792);
const QColor YELLOW = QColor::fromRgbF(1.0, 0.85, 0.2);

// Each sample has the id n1 and belongs to an item at (50, 50, 20, 20), which is where a leader
// line has to end. The rectangle is what a test asks for; the item may make the box taller.
NotePopup sample_note(const QRectF& rect, const QString& text = QStringLiteral("Short"), const QList<NoteReply>& replies = {})
{
    return {QStringLiteral("n1"), rect, QRectF(50, 50, 20, 20), QStringLiteral("Ann  Mar 7"), text, YELLOW, replies};
}

}  // namespace

TEST(NoteLook, PaleAndInk)
{
    // Each channel is mixed towards white: 0 rises to 199 while 255 stays, so red keeps its hue
    // and black becomes grey.
    EXPECT_EQ(pale(QColor(255, 0, 0)), QColor(255, 199, 199));
    EXPECT_EQ(pale(Qt::black), QColor(199, 199, 199));
    EXPECT_EQ(ink(YELLOW), QColor(QStringLiteral("#1a1a1a")));
    EXPECT_EQ(ink(QColor(255, 0, 0)), QColor(Qt::white));
    EXPECT_EQ(ink(Qt::black), QColor(Qt::white));
    EXPECT_EQ(note_font().pixelSize(), 9);
}

TEST(NoteLayout, HeightsFollowTheText)
{
    QGraphicsRectItem page(PAGE);
    NotePopupItem small(sample_note(QRectF(200, 200, 150, 40)), &page);
    EXPECT_EQ(small.box().height(), 50);  // never below the smallest height
    const QString long_text = QString(QStringLiteral("many words in a row ")).repeated(30);
    NotePopupItem tall(sample_note(QRectF(200, 200, 150, 40), long_text), &page);
    EXPECT_DOUBLE_EQ(tall.box().height(), fitted_height(150, long_text, {}));
    EXPECT_GT(tall.box().height(), 100);
    NotePopupItem roomy(sample_note(QRectF(200, 200, 150, 300)), &page);
    EXPECT_EQ(roomy.box().height(), 300);  // never shrinks
}

TEST(NoteLayout, ThreadsAndWhoseWords)
{
    QGraphicsRectItem page(PAGE);
    const QList<NoteReply> replies{{QStringLiteral("r1"), QStringLiteral("Bo  Mar 8"), QStringLiteral("First reply")},
                                   {QStringLiteral("r2"), QStringLiteral("Reply"), QString()}};
    NotePopupItem item(sample_note(QRectF(100, 100, 200, 200), QString(), replies), &page);
    const QList<NoteBlock> blocks = item.blocks();
    QStringList kinds;
    for (const NoteBlock& b : blocks)
        kinds.append(b.kind + QLatin1Char(':') + b.id);
    // The note's own text block carries an empty id, although text_target answers n1 for it
    // further down; the other ids are the replies'. A rule stands before each reply and has no id.
    EXPECT_EQ(kinds, (QStringList{"text:", "rule:", "title:r1", "text:r1", "rule:", "title:r2", "text:r2"}));
    EXPECT_EQ(blocks[0].rect.topLeft(), item.body_rect().topLeft());
    EXPECT_GT(blocks[0].rect.height(), 0);  // an empty comment still takes a line
    EXPECT_DOUBLE_EQ(blocks[1].rect.top(), blocks[0].rect.bottom() + 4);
    // 4 above the rule and 3 below it make the 7 between the comment and the first title.
    EXPECT_DOUBLE_EQ(blocks[2].rect.top(), blocks[0].rect.bottom() + 7);

    const QRectF second_title = blocks[5].rect;
    EXPECT_EQ(item.text_target(QPointF(150, second_title.center().y())), QStringLiteral("r2"));
    // This point is above the title, in the gap under the rule. Such a press counts for the reply
    // that follows, not the one before.
    EXPECT_EQ(item.text_target(QPointF(150, second_title.top() - 2.5)), QStringLiteral("r2"));
    EXPECT_EQ(item.text_target(QPointF(150, blocks[3].rect.center().y())), QStringLiteral("r1"));
    EXPECT_EQ(item.text_target(QPointF(150, blocks[0].rect.center().y())), QStringLiteral("n1"));
}

TEST(NoteParts, WhatAPressDoes)
{
    QGraphicsRectItem page(PAGE);
    NotePopupItem item(sample_note(QRectF(100, 100, 200, 120)), &page);
    // The box spans (100, 100) to (300, 220). A point 5 in from the top left corner resizes, while
    // one 2 further down already moves the box, which shows how close the two areas lie. The side
    // strips at x 103 and 296 move the box as well.
    const struct {
        QPointF at;
        const char* part;
    } cases[] = {
        {{105, 105}, "tl"},   {{105, 107}, "move"}, {{296, 104}, "close"}, {{296, 215}, "br"},
        {{105, 215}, "bl"},   {{296, 150}, "move"}, {{103, 150}, "move"},  {{200, 150}, "text"},
        {{255, 108}, "reply"}, {{200, 108}, "move"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(item.part_at(c.at), QLatin1String(c.part)) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(note_cursor(QStringLiteral("tl")), Qt::SizeFDiagCursor);
    EXPECT_EQ(note_cursor(QStringLiteral("bl")), Qt::SizeBDiagCursor);
    // Measured from the right edge at 300: the button ends 3 short of it, and the reply area ends
    // at 281, 4 before the button starts at 285.
    EXPECT_EQ(item.reply_rect(), QRectF(251, 100, 30, 16));
    EXPECT_EQ(item.button_rect(), QRectF(285, 102, 12, 12));
    EXPECT_EQ(item.grip_rect(), QRectF(290, 210, 10, 10));
}

TEST(NoteGeometry, MovingAndResizingStayOnThePage)
{
    const QRectF start(300, 300, 150, 80);
    const QPointF grip = start.bottomRight();
    // Far left: the smallest width holds.
    QRectF r = resized(start, grip, grip + QPointF(-200, 0), PAGE);
    EXPECT_EQ(r.width(), 90);
    EXPECT_EQ(r.left(), 300);
    // Up: the smallest height, and never lower than the text needs at that width.
    r = resized(start, grip, grip + QPointF(-200, -300), PAGE);
    EXPECT_EQ(r.height(), 50);
    const QString words = QString(QStringLiteral("word ")).repeated(80);
    r = resized(start, grip, grip + QPointF(-200, -300), PAGE, QStringLiteral("br"), words);
    // The height is fitted at 90, the width after narrowing, not at the starting 150, since the
    // words wrap into more lines there.
    EXPECT_DOUBLE_EQ(r.height(), fitted_height(90, words, {}));
    // Past the page's edge.
    r = resized(start, grip, grip + QPointF(500, 900), PAGE);
    EXPECT_EQ(r.right(), 612);
    EXPECT_EQ(r.bottom(), 792);
    r = resized(start, start.topLeft(), start.topLeft() + QPointF(-400, -400), PAGE, QStringLiteral("tl"));
    // Dragging the top left corner by 400 would put it at (-100, -100). It stops at the page's
    // origin and the bottom right corner stays, so the box grows rather than slides.
    EXPECT_EQ(r.topLeft(), QPointF(0, 0));
    EXPECT_EQ(r.bottomRight(), start.bottomRight());

    r = moved(start, QPointF(310, 305), QPointF(710, 305), PAGE);
    // The shift is the difference of the two pointer points, 400 here: the right edge would land
    // at 850, and the whole box is held back to 612.
    EXPECT_EQ(r.right(), 612);
    EXPECT_EQ(r.top(), 300);
    r = moved(QRectF(0, 0, 700, 50), QPointF(0, 0), QPointF(-30, 0), PAGE);
    EXPECT_EQ(r.right(), 612);  // wider than the page: flush with its right edge
}

TEST(NoteGeometry, LeaderLineRunsBetweenNearestPoints)
{
    QGraphicsRectItem page(PAGE);
    NotePopup over = sample_note(QRectF(40, 40, 150, 60));  // lies over its item at (50, 50, 20, 20)
    NotePopupItem covering(over, &page);
    // Where the box lies over its item the nearest points coincide, so the line shrinks to
    // nothing.
    EXPECT_EQ(covering.leader()->line().length(), 0);
    EXPECT_EQ(covering.leader()->parentItem(), &page);

    NotePopupItem apart(sample_note(QRectF(300, 40, 150, 60)), &page);
    // Box and item share the heights 50 to 70, where any level line is equally short; the expected
    // one runs at 70, the height of the box's middle.
    EXPECT_EQ(apart.leader()->line(), QLineF(QPointF(300, 70), QPointF(70, 70)));
    apart.set_box(QRectF(300, 300, 150, 60));
    EXPECT_EQ(apart.leader()->line(), QLineF(QPointF(300, 300), QPointF(70, 70)));
    EXPECT_DOUBLE_EQ(apart.leader()->zValue(), note::Z - 0.5);
}

namespace {

class NoteHostTest : public PageViewTest {
protected:
    void SetUp() override
    {
        PageViewTest::SetUp();
        show(letter_pages(2));
    }
    // The viewport pixel over a point of a page.
    QPoint at(int page, const QPointF& p) const { return view->mapFromScene(view->page_item(page)->mapToScene(p)); }
    void press(int page, const QPointF& p) { QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(page, p)); }
    // The event is built by hand so that a test can choose the held buttons: left for a drag, none
    // for plain hovering.
    void move(int page, const QPointF& p, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(at(page, p)), view->viewport()->mapToGlobal(QPointF(at(page, p))),
                          Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
    void release(int page, const QPointF& p) { QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(page, p)); }
};

}  // namespace

TEST_F(NoteHostTest, ReplacesEverythingAndSkipsMissingPages)
{
    NotePopup n = sample_note(QRectF(100, 100, 150, 80));
    // With two pages, 7 and 9 do not exist. Their entries are dropped without disturbing the popup
    // on page 1 or the anchor on page 0.
    view->set_note_popups({{1, {n}}, {7, {n}}}, PageView::NoteAnchors{{0, {{QStringLiteral("a1"), QRectF(10, 10, 20, 20)}}}, {9, {}}});
    ASSERT_NE(view->popup_item(QStringLiteral("n1")), nullptr);
    EXPECT_EQ(view->popup_item(QStringLiteral("n1"))->parentItem(), view->page_item(1));
    EXPECT_EQ(view->popup_rect(QStringLiteral("n1")), QRectF(100, 100, 150, 80));
    ASSERT_EQ(view->note_anchors().size(), 1);
    EXPECT_EQ(view->note_anchors()[0]->boundingRect(), QRectF(8, 8, 24, 24));
    EXPECT_EQ(view->note_anchors()[0]->toolTip(), QStringLiteral("Click to open the note"));
    EXPECT_EQ(view->note_anchors()[0]->zValue(), 29);

    view->set_note_popups({});
    EXPECT_FALSE(view->popup_rect(QStringLiteral("n1")));
    EXPECT_TRUE(view->note_anchors().isEmpty());
    // The leader line is a child of the page too, so an empty list shows that both box and line
    // are gone.
    EXPECT_TRUE(view->page_item(1)->childItems().isEmpty()) << "left on the page";
}

TEST_F(NoteHostTest, PressesBecomeTheViewsSignals)
{
    view->set_zoom(1.5);
    view->set_note_popups({{0, {sample_note(QRectF(100, 100, 200, 120))}}},
                          PageView::NoteAnchors{{0, {{QStringLiteral("n1"), QRectF(250, 300, 20, 20)}}}});
    NotePopupItem* item = view->popup_item(QStringLiteral("n1"));
    view->centerOn(view->page_item(0)->mapToScene(QPointF(200, 200)));
    QSignalSpy toggled(view.get(), &PageView::popupToggled);
    QSignalSpy edit(view.get(), &PageView::popupEditRequested);
    QSignalSpy reply(view.get(), &PageView::popupReplyRequested);
    QSignalSpy moved_spy(view.get(), &PageView::popupMoved);

    press(0, QPointF(296, 104));
    release(0, QPointF(296, 104));
    press(0, QPointF(265, 108));
    release(0, QPointF(265, 108));
    press(0, QPointF(200, 150));
    release(0, QPointF(200, 150));
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_FALSE(toggled[0][1].toBool());
    EXPECT_EQ(reply.size(), 1);
    ASSERT_EQ(edit.size(), 1);
    EXPECT_EQ(edit[0][0].toString(), QStringLiteral("n1"));

    // A drag by the header past the page's edge; released, the new box is reported once.
    press(0, QPointF(150, 108));
    move(0, QPointF(900, 108));
    // The box was 100 to 300 across and the pointer went 750 to the right. Held at the edge it now
    // spans 412 to 612, which is why the next press, at 480, hits its header.
    EXPECT_EQ(item->box().right(), 612);
    release(0, QPointF(900, 108));
    ASSERT_EQ(moved_spy.size(), 1);
    EXPECT_EQ(moved_spy[0][1].toRectF(), item->box());
    // A click without moving reports nothing.
    press(0, QPointF(480, 108));
    release(0, QPointF(480, 108));
    EXPECT_EQ(moved_spy.size(), 1);

    // The grip resizes, never below the smallest size, and snaps while Snap to Grid is on.
    PageView::set_snap(true);
    const QRectF before = item->box();
    const QPoint grip = at(0, before.bottomRight() - QPointF(2, 2));
    // The press lands on a whole pixel, not exactly on the point asked for. This is the page point
    // it really stands for; added to the growth it gives the snapped pointer, a multiple of 18.
    const QPointF origin = view->page_item(0)->mapFromScene(view->mapToScene(grip));
    press(0, before.bottomRight() - QPointF(2, 2));
    move(0, before.bottomRight() + QPointF(30, 40));
    const QRectF grown = item->box();
    EXPECT_EQ(grown.topLeft(), before.topLeft());
    // The right edge already lies at 612, so the drag can add height but no width.
    EXPECT_GT(grown.height(), before.height());
    // The pointer lands on the grid; the box grows by as much as the pointer moved.
    EXPECT_NEAR(std::remainder(grown.bottom() - before.bottom() + origin.y(), 18.0), 0.0, 1e-9);
    // Esc puts the box back where it was, and nothing is reported.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(item->box(), before);
    release(0, before.bottomRight() + QPointF(30, 40));
    EXPECT_EQ(moved_spy.size(), 1);
    // Snapping is a static setting shared by all views, so it has to be switched off again for the
    // steps and tests that follow.
    PageView::set_snap(false);

    // Anchors open their note, unless a drawing tool is on.
    press(0, QPointF(260, 310));
    release(0, QPointF(260, 310));
    ASSERT_EQ(toggled.size(), 2);
    EXPECT_EQ(toggled[1][0].toString(), QStringLiteral("n1"));
    EXPECT_TRUE(toggled[1][1].toBool());
    // The same point now falls to the drawing tool: the toggle count stays at 2 and a shape is
    // drawn instead.
    view->set_draw_tool(DrawKind::RECT);
    QSignalSpy drawn(view.get(), &PageView::shapeDrawn);
    press(0, QPointF(260, 310));
    release(0, QPointF(260, 310));
    EXPECT_EQ(toggled.size(), 2);
    EXPECT_EQ(drawn.size(), 1);
    // A press on the note box's header still moves the box, whatever tool is on.
    const QPointF header = item->box().topLeft() + QPointF(50, 8);
    press(0, header);
    move(0, header + QPointF(0, 100));
    release(0, header + QPointF(0, 100));
    EXPECT_EQ(moved_spy.size(), 2);
    EXPECT_EQ(drawn.size(), 1);

    // A double-click in the box asks to edit the note, after its first press did the same.
    view->set_draw_tool(std::nullopt);
    const QPointF text = item->box().center();
    press(0, text);
    release(0, text);
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at(0, text)), view->viewport()->mapToGlobal(QPointF(at(0, text))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &twice);
    // One request came from the first text press, one from the press just now and one from the
    // double-click itself.
    EXPECT_EQ(edit.size(), 3);
    EXPECT_EQ(edit.last()[0].toString(), QStringLiteral("n1"));
}

TEST_F(NoteHostTest, HoverShowsThePartsCursorAndTipThenTheToolsAgain)
{
    view->set_zoom(1.5);
    view->set_note_popups({{0, {sample_note(QRectF(100, 100, 200, 120))}}});
    view->centerOn(view->page_item(0)->mapToScene(QPointF(200, 200)));
    NotePopupItem* item = view->popup_item(QStringLiteral("n1"));
    view->set_draw_tool(DrawKind::RECT);
    ASSERT_EQ(view->cursor_shape(), Qt::CrossCursor);
    const struct {
        QPointF at;
        Qt::CursorShape cursor;
        const char* tip;
    } cases[] = {
        {{296, 104}, Qt::PointingHandCursor, "Collapse the note (click the item to open it again)"},
        {{265, 108}, Qt::PointingHandCursor, "Reply to this comment"},
        {{150, 108}, Qt::SizeAllCursor, "Drag to move the note"},
        {{200, 160}, Qt::IBeamCursor, "Click to edit the note (or a reply)"},
        {{296, 216}, Qt::SizeFDiagCursor, "Drag to resize the note"},
    };
    for (const auto& c : cases) {
        move(0, c.at, Qt::NoButton);
        EXPECT_EQ(view->cursor_shape(), c.cursor) << c.tip;
        EXPECT_EQ(item->toolTip(), QLatin1String(c.tip));
    }
    move(0, QPointF(400, 400), Qt::NoButton);
    EXPECT_EQ(view->cursor_shape(), Qt::CrossCursor);
}

TEST_F(NoteHostTest, ComeBackAfterThePagesAreRebuilt)
{
    view->set_note_popups({{1, {sample_note(QRectF(100, 100, 150, 80))}}});
    view->rotate_view(90);
    ASSERT_NE(view->popup_item(QStringLiteral("n1")), nullptr);
    EXPECT_EQ(view->popup_item(QStringLiteral("n1"))->parentItem(), view->page_item(1));
}
