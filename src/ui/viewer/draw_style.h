#pragma once
// How live drawing previews look, and the geometry they share with the annotations they
// preview (a created callout lands exactly where its preview showed it).
#include "ui/viewer/draw_kind.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz {

struct DrawStyle {
    QColor color{210, 30, 30};
    double width = 2.0;                 // points
    std::optional<QColor> fill;         // none: shapes are not filled
    double opacity = 1.0;               // 0 to 1
    QString text_markup = QStringLiteral("highlight");  // "highlight", "underline", "strikeout"

    bool operator==(const DrawStyle&) const = default;
};

// Size in points of a callout's text box.
inline constexpr QSizeF CALLOUT_BOX{160.0, 36.0};
// Drawing tools that place corners one click at a time.
inline const QList<DrawKind> POLY_TOOLS{DrawKind::POLYGON, DrawKind::POLYLINE};
// A click this close (|dx| + |dy| in pixels) to the first corner closes a polygon.
inline constexpr int CLOSE_PIXELS = 8;
// Drawing modes whose points never snap to the grid; no mode at all counts too.
inline const QList<DrawKind> UNSNAPPED_MODES{DrawKind::INK, DrawKind::TEXT, DrawKind::PLACE};
bool is_unsnapped(std::optional<DrawKind> mode);

// The style's pen: solid, its colour and width, round caps and joins.
QPen style_pen(const DrawStyle& style);
// The text box of a callout dragged from tip to end: on the far side of the end point.
QRectF callout_box(const QPointF& tip, const QPointF& end);
// Leader from the tip through a knee to the box, plus the box.
QPainterPath callout_preview_path(const QPointF& tip, const QPointF& end);
// A line from a to b with a closed arrowhead at b.
QPainterPath arrow_path(const QPointF& a, const QPointF& b, double width);

}  // namespace vivuruzoriz
