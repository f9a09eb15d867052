/*
 * Pins down the look and geometry of drawn shapes: the default style and its pen, the callout's
 * box and line, and the arrow's head. The path tests flatten a QPainterPath with points_of and
 * check its elements by index, so they depend on the order in which a shape is built. A change in
 * that order fails them even when the picture stays the same.
 */
#include "ui/viewer/draw_style.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {
QList<QPointF> points_of(const QPainterPath& path)
{
    QList<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    return out;
}
}  // namespace

TEST(DrawStyle, DefaultsAndPen)
{
    const DrawStyle s;
    EXPECT_EQ(s.color, QColor(210, 30, 30));
    EXPECT_EQ(s.width, 2.0);
    EXPECT_FALSE(s.fill.has_value());
    EXPECT_EQ(s.opacity, 1.0);
    EXPECT_EQ(s.text_markup, QStringLiteral("highlight"));
    const QPen pen = style_pen(s);
    EXPECT_EQ(pen.style(), Qt::SolidLine);
    EXPECT_EQ(pen.capStyle(), Qt::RoundCap);
    EXPECT_EQ(pen.joinStyle(), Qt::RoundJoin);
    EXPECT_EQ(pen.widthF(), 2.0);
    EXPECT_FALSE(pen.isCosmetic());
    EXPECT_TRUE(is_unsnapped(std::nullopt));
    EXPECT_TRUE(is_unsnapped(DrawKind::INK));
    EXPECT_FALSE(is_unsnapped(DrawKind::RECT));
}

TEST(DrawStyle, CalloutBoxLiesBeyondTheEndPoint)
{
    struct Case {
        QPointF tip, end;
        QRectF box;
        QPointF knee, attach;
    };
    // The box is 160 by 36 and centred on the end point's height: for an end at (200, 80) its top
    // is 80 - 18 = 62. The knee lies 12 from the end on the side away from the box, at 188 here
    // and at 52 when the box is on the left.
    const Case cases[] = {
        {{100, 100}, {200, 80}, {200, 62, 160, 36}, {188, 80}, {200, 80}},
        {{100, 100}, {40, 80}, {-120, 62, 160, 36}, {52, 80}, {40, 80}},
        {{100, 100}, {100, 20}, {100, 2, 160, 36}, {88, 20}, {100, 20}},  // straight above: box on the right
    };
    for (const Case& c : cases) {
        EXPECT_EQ(callout_box(c.tip, c.end), c.box);
        const QList<QPointF> pts = points_of(callout_preview_path(c.tip, c.end));
        ASSERT_GE(pts.size(), 7);
        EXPECT_EQ(pts[0], c.tip);
        EXPECT_EQ(pts[1], c.knee);
        EXPECT_EQ(pts[2], c.attach);
        EXPECT_EQ(callout_preview_path(c.tip, c.end).boundingRect().united(c.box),
                  callout_preview_path(c.tip, c.end).boundingRect());
    }
}

TEST(DrawStyle, ArrowHeadLengthAndCorners)
{
    const QList<QPointF> pts = points_of(arrow_path({0, 0}, {100, 0}, 2));
    ASSERT_GE(pts.size(), 5);
    EXPECT_EQ(pts[0], QPointF(0, 0));
    EXPECT_EQ(pts[1], QPointF(100, 0));
    EXPECT_NEAR(pts[3].x(), 92.79, 0.01);
    EXPECT_NEAR(pts[3].y(), 3.47, 0.01);
    EXPECT_NEAR(pts[4].x(), 92.79, 0.01);
    EXPECT_NEAR(pts[4].y(), -3.47, 0.01);
    // These lengths fit four times the line width, but at least 6: width 1 gives 6, width 3 gives
    // 12.
    for (auto [width, length] : {std::pair{1.0, 6.0}, {2.0, 8.0}, {3.0, 12.0}}) {
        const QList<QPointF> p = points_of(arrow_path({0, 0}, {0, 100}, width));
        EXPECT_NEAR(QLineF(p[1], p[3]).length(), length, 1e-9) << width;
        EXPECT_NEAR(QLineF(p[1], p[4]).length(), length, 1e-9) << width;
    }
}
