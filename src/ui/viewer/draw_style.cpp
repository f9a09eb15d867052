/*
 * Computes the pen and the outlines shown while a shape is being dragged. No state is kept: a
 * result follows from the arguments and fixed constants alone. callout_preview_path takes its box
 * from callout_box but repeats the left or right test, so the two must change together.
 */
#include "ui/viewer/draw_style.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vivuruzoriz {

bool is_unsnapped(std::optional<DrawKind> mode) { return !mode || UNSNAPPED_MODES.contains(*mode); }

QPen style_pen(const DrawStyle& style)
{
    QPen pen(style.color, style.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setCosmetic(false);
    return pen;
}

QRectF callout_box(const QPointF& tip, const QPointF& end)
{
    const double top = end.y() - CALLOUT_BOX.height() / 2;
    // With a box 160 wide and tip x 100, end x 300 gives left 300, while end x 50 gives left -110;
    // equal x counts as right.
    const double left = end.x() >= tip.x() ? end.x() : end.x() - CALLOUT_BOX.width();
    return QRectF(left, top, CALLOUT_BOX.width(), CALLOUT_BOX.height());
}

QPainterPath callout_preview_path(const QPointF& tip, const QPointF& end)
{
    const QRectF box = callout_box(tip, end);
    const bool box_right = end.x() >= tip.x();
    const QPointF attach(box_right ? box.left() : box.right(), box.center().y());
    const QPointF knee(attach.x() + (box_right ? -12.0 : 12.0), attach.y());
    QPainterPath path(tip);
    path.lineTo(knee);
    path.lineTo(attach);
    path.addRect(box);
    return path;
}

QPainterPath arrow_path(const QPointF& a, const QPointF& b, double width)
{
    QPainterPath path(a);
    path.lineTo(b);
    // Width 1 would give a head of 4, so it is raised to 6; width 2 gives 8.
    const double length = std::max(6.0, 4.0 * width);
    const double theta = std::atan2(b.y() - a.y(), b.x() - a.x());
    const double spread = std::numbers::pi / 7;
    const QPointF first = b - length * QPointF(std::cos(theta - spread), std::sin(theta - spread));
    const QPointF second = b - length * QPointF(std::cos(theta + spread), std::sin(theta + spread));
    QPolygonF head;
    head << b << first << second << b;
    path.addPolygon(head);
    path.closeSubpath();
    return path;
}

}  // namespace vivuruzoriz
