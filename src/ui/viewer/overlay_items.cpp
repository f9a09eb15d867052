/*
 * Builds the items laid over a page: frames, redaction marks, form fields, links, drag bands,
 * field looks and highlights. Most are rectangle items whose state setters choose the pen, brush
 * and stacking value, so looks change without replacing the item. The clickable ones set their
 * cursor before taking a parent, while purely decorative ones refuse mouse buttons and let presses
 * through to what lies below. Their parent owns them once attached, and remove_item ends one
 * early. The free function resized computes a dragged frame but applies nothing; the caller hands
 * the result to setRect and then calls place_handles.
 */
#include "ui/viewer/overlay_items.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

#include <utility>

namespace vivuruzoriz::overlays {

QPen cosmetic_pen(const QColor& color, double width, Qt::PenStyle style)
{
    QPen pen(color, width, style);
    pen.setCosmetic(true);
    return pen;
}

// keep_aspect and stretchable are only stored here for whoever handles the drag; movable and
// resizable also decide the cursor and the handles.
MarkupOverlay::MarkupOverlay(QString id, const QRectF& rect, QGraphicsItem* parent, bool can_move, bool aspect,
                             bool can_resize, bool can_stretch)
    : QGraphicsRectItem(rect),
      item_id(std::move(id)),
      movable(can_move),
      keep_aspect(aspect),
      resizable(can_resize),
      stretchable(can_stretch)
{
    setZValue(Z_MARKUP);
    setAcceptHoverEvents(true);
    // Set before the frame joins the scene: on a scene item Qt asks the window system
    // where the pointer is, one round trip per frame.
    setCursor(movable ? Qt::SizeAllCursor : Qt::PointingHandCursor);
    restyle();
    setParentItem(parent);
}

// Chooses the look from the current state and must run after any change to it. show_bounds is
// shared and notifies no one, so after changing it each existing frame needs a call. Without pen
// and brush a frame is invisible but still takes presses, since its shape is the rectangle.
void MarkupOverlay::restyle()
{
    // A tint, set by set_label, means form design: selection beats hovering, show_bounds is
    // ignored, and the label shows only while selected.
    if (tint_) {
        if (selected_) {
            setPen(cosmetic_pen(MARKUP_SELECT_PEN, 1.2));
            setBrush(*tint_);
        } else if (hovered_) {
            setPen(cosmetic_pen(FIELD_DESIGN_PEN, 0.8, Qt::DashLine));
            setBrush(Qt::NoBrush);
        } else {
            setPen(Qt::NoPen);
            setBrush(Qt::NoBrush);
        }
        if (label_)
            label_->setVisible(selected_);
        return;
    }
    if (selected_) {
        setPen(cosmetic_pen(MARKUP_SELECT_PEN, 1.2, Qt::DashLine));
        setBrush(QColor(30, 120, 255, 18));
    } else if (show_bounds) {
        setPen(cosmetic_pen(QColor(120, 140, 170, 150), 0.8, Qt::DashLine));
        setBrush(Qt::NoBrush);
    } else {
        setPen(Qt::NoPen);
        setBrush(Qt::NoBrush);
    }
}

// Handles are rebuilt on each call, so repeated calls do not pile them up, but pointers taken from
// handles() earlier become invalid. Only a frame that is both movable and resizable gets them.
void MarkupOverlay::set_selected(bool selected, bool handles)
{
    selected_ = selected;
    restyle();
    qDeleteAll(handles_);
    handles_.clear();
    if (!(selected && handles && movable && resizable))
        return;
    for (int corner = 0; corner < 4; ++corner) {
        // The square is centred on its own origin, the point that stays fixed when transformations
        // are ignored, so it remains centred on the corner at any zoom.
        auto* handle = new QGraphicsRectItem(-HANDLE_SIZE / 2, -HANDLE_SIZE / 2, HANDLE_SIZE, HANDLE_SIZE, this);
        // Same size on the screen at every zoom.
        handle->setFlag(QGraphicsItem::ItemIgnoresTransformations);
        handle->setBrush(Qt::white);
        handle->setPen(cosmetic_pen(MARKUP_SELECT_PEN, 1.0));
        // The corner number is the one resized expects; place_handles reads it back to find the
        // position.
        handle->setData(0, corner);
        // Corners 0 and 3 lie on the diagonal from top left to bottom right, 1 and 2 on the other.
        handle->setCursor(corner == 0 || corner == 3 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        handles_.append(handle);
    }
    place_handles();
}

// The array order must follow the corner numbers: top left, top right, bottom left, bottom right.
void MarkupOverlay::place_handles()
{
    const QRectF r = rect();
    const QPointF corners[] = {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()};
    for (QGraphicsRectItem* handle : std::as_const(handles_))
        handle->setPos(corners[handle->data(0).toInt()]);
}

// Hides the base class's setRect, which is not virtual, so a call through a QGraphicsRectItem
// pointer leaves the label behind. Handles are not moved here; call place_handles for that.
void MarkupOverlay::setRect(const QRectF& rect)
{
    QGraphicsRectItem::setRect(rect);
    place_label();
}

// Switches the frame to the form design look even when the text is empty, and nothing in the class
// switches it back. An earlier label is replaced, and the tooltip falls back to the full text,
// which the label may show cut short.
void MarkupOverlay::set_label(const QString& text, const QString& tooltip, const QColor& tint)
{
    tint_ = tint;
    setToolTip(tooltip.isEmpty() ? text : tooltip);
    delete label_;
    label_ = nullptr;
    if (!text.isEmpty()) {
        label_ = new QGraphicsSimpleTextItem(this);
        QFont font;
        font.setPointSizeF(7);
        label_->setFont(font);
        // Narrow fields still get 60 units of text. The cut is made once, for the width at this
        // moment.
        const int width = int(std::max(rect().width(), 60.0));
        label_->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
        label_->setBrush(FIELD_DESIGN_TEXT);
        // Presses on the label go through to the frame.
        label_->setAcceptedMouseButtons(Qt::NoButton);
        place_label();
    }
    // Drops any selection and handles and, through restyle, hides the new label, which would
    // otherwise start out visible.
    set_selected(false);
}

void MarkupOverlay::place_label()
{
    if (!label_)
        return;
    const QRectF r = rect();
    const double h = label_->boundingRect().height();
    // With a label 10 high, a box at 30 puts it at 19; a box at 8 would give -3, so the label goes
    // inside at 9.
    const double above = r.top() - 1 - h;
    // Above the box, unless that would leave the page.
    label_->setPos(r.left(), above < 0 ? r.top() + 1 : above);
}

void MarkupOverlay::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    // Remembered in every mode, so a frame deselected under the pointer gets its hover look at
    // once. Repainting is needed only where hovering shows.
    hovered_ = true;
    if (tint_ && !selected_)
        restyle();
    QGraphicsRectItem::hoverEnterEvent(event);
}

void MarkupOverlay::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    hovered_ = false;
    if (tint_ && !selected_)
        restyle();
    QGraphicsRectItem::hoverLeaveEvent(event);
}

MarkOverlay::MarkOverlay(QString id, const QRectF& rect, QGraphicsItem* parent)
    : QGraphicsRectItem(rect), mark_id(std::move(id))
{
    setCursor(Qt::PointingHandCursor);  // before joining the scene, as for MarkupOverlay
    setAcceptHoverEvents(true);
    set_selected(false);
    setParentItem(parent);
}

// Selection also raises the mark from 1.0 to 2.0, above its neighbours and the markup frames at
// 1.5. The constructor calls this to set the first look.
void MarkOverlay::set_selected(bool selected)
{
    selected_ = selected;
    if (selected) {
        setPen(cosmetic_pen(SELECTED_PEN, 2.0));
        setBrush(SELECTED_FILL);
        setZValue(Z_MARK_SELECTED);
    } else {
        setPen(cosmetic_pen(MARK_PEN, 1.0, Qt::DashLine));
        setBrush(MARK_FILL);
        setZValue(Z_MARK);
    }
}

FieldOverlay::FieldOverlay(QString field_key, const QRectF& rect, QGraphicsItem* parent, bool can_fill)
    : QGraphicsRectItem(rect), key(std::move(field_key)), fillable(can_fill)
{
    setZValue(Z_FIELD);
    if (fillable)
        setCursor(Qt::PointingHandCursor);  // before joining the scene, as for MarkupOverlay
    set_state(false, false);
    setParentItem(parent);
}

// Replaces both states at once, so pass the one that should stay as well. The tint needs a
// fillable field; the focus frame does not.
void FieldOverlay::set_state(bool highlighted, bool focused)
{
    highlighted_ = highlighted;
    focused_ = focused;
    setPen(focused ? cosmetic_pen(FIELD_FOCUS_PEN, 2.0) : QPen(Qt::NoPen));
    setBrush(highlighted && fillable ? QBrush(FIELD_FILL) : QBrush(Qt::NoBrush));
}

// Within this namespace the name means this item, not the plain struct of the same name in the
// enclosing one. Links lie at 0.4, below fields at 0.5, so a field on the same spot comes first.
LinkOverlay::LinkOverlay(int id, const QRectF& rect, QGraphicsItem* parent, const QString& tooltip)
    : QGraphicsRectItem(rect), link_id(id)
{
    setPen(Qt::NoPen);
    setBrush(Qt::NoBrush);
    setZValue(Z_LINK);
    setCursor(Qt::PointingHandCursor);  // before joining the scene, as for MarkupOverlay
    setToolTip(tooltip);
    setParentItem(parent);
}

// Starts with an empty rectangle; setRect gives it its area during a drag. RubberBand works the
// same way.
SelectionBox::SelectionBox(QGraphicsItem* parent) : QGraphicsRectItem(parent)
{
    setPen(cosmetic_pen(MARKUP_SELECT_PEN, 1.0, Qt::DashLine));
    setBrush(QColor(30, 120, 255, 28));
    setZValue(Z_SELECTION_BOX);
}

RubberBand::RubberBand(QGraphicsItem* parent) : QGraphicsRectItem(parent)
{
    setPen(cosmetic_pen(SELECTED_PEN, 1.5));
    setBrush(QColor(0, 0, 0, 90));
    setZValue(Z_RUBBER_BAND);
}

int font_pixels(double size)
{
    // 2.5 gives 2 and 3.5 gives 4. The lower limit matters because QFont does not accept a pixel
    // size of zero.
    return std::max(1, int(std::nearbyint(size)));  // the default rounding mode halves to even
}

// The item's own rectangle is just the button; the whole field is kept beside it for the
// placeholder.
DropArrow::DropArrow(QGraphicsItem* parent, const QRectF& field, std::optional<QString> placeholder)
    : QGraphicsRectItem(parent), placeholder_(std::move(placeholder))
{
    setZValue(Z_FIELD_LOOK);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    setPen(Qt::NoPen);
    place(field);
}

void DropArrow::place(const QRectF& field)
{
    // Needed before field_rect_ changes, as the bounding box depends on it when there is a
    // placeholder. setRect only reports changes of the button, which can stay put while the field
    // grows to the left.
    prepareGeometryChange();
    field_rect_ = field;
    const double h = field.height();
    // A field 100 by 20 gets min(18, 16, 33.3) = 16, so the button fills its last 16 units. A
    // field 18 wide would give 6 and gets the minimum of 8.
    const double w = std::max(8.0, std::min({0.9 * h, 16.0, field.width() / 3}));
    setRect(QRectF(field.right() - w, field.top(), w, h));
}

QRectF DropArrow::boundingRect() const
{
    // The placeholder is written across the field, outside the button, so the painted area is then
    // the whole field.
    return placeholder_ ? field_rect_ : rect();
}

void DropArrow::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF b = rect();
    painter->save();
    if (placeholder_) {
        QFont font(QStringLiteral("Arial"));
        font.setItalic(true);
        // 60% of the field's height, at most 12: a field 15 high gets 9 pixels.
        font.setPixelSize(font_pixels(std::min(0.6 * field_rect_.height(), 12.0)));
        painter->setFont(font);
        painter->setPen(QColor(130, 130, 130));
        // The text runs from 3 inside the field's left edge to 2 before the button.
        QRectF text = field_rect_.adjusted(3, 0, 0, 0);
        text.setRight(b.left() - 2);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, *placeholder_);
    }
    painter->setPen(QPen(QColor(150, 150, 150), 0));
    painter->setBrush(QColor(236, 236, 236));
    painter->drawRect(b.adjusted(0.5, 0.5, -0.5, -0.5));
    // Size of the triangle, limited by both sides: a button 16 by 20 gives 8, so it is 8 wide and
    // reaches from 2 above the centre to about 2.7 below.
    const double s = std::min(0.5 * b.width(), 0.4 * b.height());
    const QPointF c = b.center();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(60, 60, 60));
    painter->drawPolygon(QPolygonF{{c.x() - s / 2, c.y() - s / 4}, {c.x() + s / 2, c.y() - s / 4}, {c.x(), c.y() + s / 3}});
    painter->restore();
}

SignatureLook::SignatureLook(QGraphicsItem* parent, const QRectF& field) : QGraphicsRectItem(field, parent)
{
    setZValue(Z_FIELD_LOOK);
    setAcceptedMouseButtons(Qt::NoButton);
    setPen(Qt::NoPen);
}

QRectF SignatureLook::boundingRect() const
{
    return rect().adjusted(-1.5, -1.5, 1.5, 1.5);
}

void SignatureLook::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF r = rect();
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    // Fills the slightly larger bounding box with white first, to cover what the page render shows
    // underneath, including just past the field's edge.
    painter->drawRect(boundingRect());
    painter->setPen(QPen(QColor(89, 89, 89), 0));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    // Text size is 22% of the height, held between 3 and 8. The line sits high enough for the text
    // under it: at height 30 the size is 6.6 and the line is 9.24 above the bottom.
    const double size = std::max(3.0, std::min(8.0, 0.22 * r.height()));
    const double base = r.bottom() - std::max(1.4 * size, 0.28 * r.height());
    painter->setPen(QPen(QColor(140, 140, 140), 0.6));
    painter->drawLine(QPointF(r.left() + 4, base), QPointF(r.right() - 4, base));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(font_pixels(size));
    painter->setFont(font);
    painter->setPen(QColor(115, 115, 115));
    // The point is the text's baseline, so adding the size puts the words just below the line.
    painter->drawText(QPointF(r.left() + 4, base + size + 1), QStringLiteral("Sign here"));
    painter->restore();
}

// No page limits are applied here. The corner opposite the dragged one stays fixed, and dragging
// past it flips the rectangle to the other side.
QRectF resized(const QRectF& start, int corner, const QPointF& pos, bool keep_aspect)
{
    constexpr double MIN_SIDE = 4.0;
    const QPointF anchor = corner == 0   ? start.bottomRight()
                           : corner == 1 ? start.bottomLeft()
                           : corner == 2 ? start.topRight()
                                         : start.topLeft();
    QRectF r = QRectF(anchor, pos).normalized();
    // The larger of the two pulls decides the size. A start of 100 by 50 dragged at corner 3 to
    // 120 by 80 gives max(120, 160) = 160 wide and 80 high. The height checks avoid dividing by
    // zero and leave a flat drag to the size test below.
    if (keep_aspect && start.height() > 0 && r.height() > 0) {
        const double aspect = start.width() / start.height();
        const double w = std::max(r.width(), r.height() * aspect);
        const double h = w / aspect;
        // Measured from the fixed corner towards the pointer's side, so that corner stays put
        // although the size no longer ends at the pointer.
        const double x = pos.x() < anchor.x() ? anchor.x() - w : anchor.x();
        const double y = pos.y() < anchor.y() ? anchor.y() - h : anchor.y();
        r = QRectF(x, y, w, h);
    }
    // Falls back to the start instead of stopping at the smallest side, so too small a drag leaves
    // the frame unchanged.
    if (r.width() < MIN_SIDE || r.height() < MIN_SIDE)
        return start;
    return r;
}

// Deleting an item also deletes its children, so pointers to either must be dropped by whoever
// holds them.
void remove_item(QGraphicsItem* item)
{
    if (!item)
        return;
    if (item->scene())
        item->scene()->removeItem(item);
    delete item;
}

// Owned by its parent. At 0.8 it lies above fields and below redaction marks.
QGraphicsRectItem* make_highlight(const QRectF& rect, const QColor& color, bool current, QGraphicsItem* parent)
{
    auto* item = new QGraphicsRectItem(rect, parent);
    style_highlight(item, color, current);
    item->setZValue(Z_HIGHLIGHT);
    item->setAcceptedMouseButtons(Qt::NoButton);
    return item;
}

// Sets both pen and brush, so the same call can make an existing highlight current or turn it back
// into an ordinary one.
void style_highlight(QGraphicsRectItem* item, const QColor& color, bool current)
{
    // Only the colour's hue counts: every layer is equally see-through.
    QColor fill = color.toRgb();
    fill.setAlphaF(current ? 0.65f : 0.3f);
    item->setBrush(fill);
    if (current) {
        QColor frame = color.toRgb().darker(150);
        // darker keeps the colour's own alpha, so the frame is made opaque explicitly.
        frame.setAlpha(255);
        item->setPen(cosmetic_pen(frame, 1.5));
    } else {
        item->setPen(Qt::NoPen);
    }
}

}  // namespace vivuruzoriz::overlays
