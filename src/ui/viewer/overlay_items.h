#pragma once
// What is drawn over a page besides its render: every item here is a child of its
// page's item, in that page's displayed points, so it zooms, scrolls and turns with it.
#include <QBrush>
#include <QColor>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QList>
#include <QMap>
#include <QPen>
#include <QRectF>
#include <QString>

#include <optional>

namespace vivuruzoriz {

// Rectangles by page, in displayed page coordinates.
using PageRects = QMap<int, QList<QRectF>>;

// One link area handed to the view: its number, where it is, and its description.
struct LinkOverlay {
    int id = 0;
    QRectF rect;  // displayed page coordinates
    QString tooltip;
    bool operator==(const LinkOverlay&) const = default;
};

// One redaction mark: its id and every rectangle it covers.
struct MarkEntry {
    QString id;
    QList<QRectF> rects;
};
using OverlayMap = QMap<int, QList<MarkEntry>>;

// One form field: look is empty, "dropdown", "dropdown-empty" or "signature".
struct FieldEntry {
    QString key;
    QRectF rect;
    bool fillable = false;
    QString look;
};
using FieldMap = QMap<int, QList<FieldEntry>>;

// One markup frame or editable object.
struct MarkupEntry {
    QString id;
    QRectF rect;
    bool movable = false;
    bool keep_aspect = false;
    bool resizable = true;
    bool stretchable = false;
    bool operator==(const MarkupEntry&) const = default;
};
using MarkupMap = QMap<int, QList<MarkupEntry>>;

namespace overlays {

inline const QColor MARK_FILL{0, 0, 0, 70};
inline const QColor MARK_PEN{210, 30, 30};
inline const QColor SELECTED_FILL{30, 120, 255, 70};
inline const QColor SELECTED_PEN{30, 120, 255};
inline const QColor FIELD_FILL{204, 215, 255, 110};
inline const QColor FIELD_FOCUS_PEN{30, 90, 220};
inline const QColor MARKUP_SELECT_PEN{30, 120, 255};
inline constexpr double HANDLE_SIZE = 7.0;

inline constexpr double Z_FIELD_LOOK = 0.4;
inline constexpr double Z_LINK = 0.4;
inline constexpr double Z_FIELD = 0.5;
inline constexpr double Z_HIGHLIGHT = 0.8;
inline constexpr double Z_MARK = 1.0;
inline constexpr double Z_MARK_SELECTED = 2.0;
inline constexpr double Z_MARKUP = 1.5;
inline constexpr double Z_RUBBER_BAND = 3.0;
inline constexpr double Z_SELECTION_BOX = 4.0;

// A pen whose width is in screen pixels at every zoom.
QPen cosmetic_pen(const QColor& color, double width, Qt::PenStyle style = Qt::SolidLine);

inline const QColor FIELD_DESIGN_FILL{170, 200, 255, 90};
inline const QColor FIELD_DESIGN_PEN{70, 120, 210, 200};
inline const QColor FIELD_DESIGN_TEXT{25, 60, 140};

// The selectable frame of one markup item or editable object, with corner handles
// while selected and, in form design, a label.
class MarkupOverlay : public QGraphicsRectItem {
public:
    // Whether idle frames are outlined; shared by every frame of every view.
    static inline bool show_bounds = false;

    MarkupOverlay(QString item_id, const QRectF& rect, QGraphicsItem* parent, bool movable, bool keep_aspect,
                  bool resizable = true, bool stretchable = false);
    const QString item_id;
    const bool movable;
    const bool keep_aspect;
    const bool resizable;
    const bool stretchable;

    bool selected() const { return selected_; }
    void set_selected(bool selected, bool handles = true);
    QList<QGraphicsRectItem*> handles() const { return handles_; }
    void place_handles();
    void set_label(const QString& text, const QString& tooltip = {}, const QColor& tint = FIELD_DESIGN_FILL);
    QGraphicsSimpleTextItem* label() const { return label_; }
    std::optional<QColor> tint() const { return tint_; }
    void restyle();
    void setRect(const QRectF& rect);

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;

private:
    void place_label();

    bool selected_ = false;
    bool hovered_ = false;
    std::optional<QColor> tint_;
    QGraphicsSimpleTextItem* label_ = nullptr;
    QList<QGraphicsRectItem*> handles_;
};

// One rectangle of a redaction mark.
class MarkOverlay : public QGraphicsRectItem {
public:
    MarkOverlay(QString mark_id, const QRectF& rect, QGraphicsItem* parent);
    const QString mark_id;
    bool selected() const { return selected_; }
    void set_selected(bool selected);

private:
    bool selected_ = false;
};

// The clickable area of a form field; tinted or framed by set_state.
class FieldOverlay : public QGraphicsRectItem {
public:
    FieldOverlay(QString key, const QRectF& rect, QGraphicsItem* parent, bool fillable);
    const QString key;
    const bool fillable;
    bool highlighted() const { return highlighted_; }
    bool focused() const { return focused_; }
    void set_state(bool highlighted, bool focused);

private:
    bool highlighted_ = false;
    bool focused_ = false;
};

// An invisible link area: a pointing hand and the link's description as tooltip.
class LinkOverlay : public QGraphicsRectItem {
public:
    LinkOverlay(int link_id, const QRectF& rect, QGraphicsItem* parent, const QString& tooltip);
    const int link_id;
};

// The Edit PDF marquee.
class SelectionBox : public QGraphicsRectItem {
public:
    explicit SelectionBox(QGraphicsItem* parent);
};

// The area and box tools' band.
class RubberBand : public QGraphicsRectItem {
public:
    explicit RubberBand(QGraphicsItem* parent);
};

// A viewer-only sign that a field is a dropdown: a small button at the field's right,
// with a grey placeholder while the dropdown has no value. Presses reach the field.
class DropArrow : public QGraphicsRectItem {
public:
    DropArrow(QGraphicsItem* parent, const QRectF& field_rect, std::optional<QString> placeholder);
    void place(const QRectF& field_rect);
    QRectF field_rect() const { return field_rect_; }
    QRectF button() const { return rect(); }
    std::optional<QString> placeholder() const { return placeholder_; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QRectF field_rect_;
    std::optional<QString> placeholder_;
};

// The look of an empty signature field, over the rendering library's own tag.
class SignatureLook : public QGraphicsRectItem {
public:
    SignatureLook(QGraphicsItem* parent, const QRectF& field_rect);
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
};

// Pixel size of a font: rounded half to even, never below 1.
int font_pixels(double size);

// A frame's rectangle with one corner (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right) dragged to pos; the start comes back when the result gets too small.
QRectF resized(const QRectF& start, int corner, const QPointF& pos, bool keep_aspect);

// Takes an item off its scene and deletes it; null does nothing.
void remove_item(QGraphicsItem* item);

// One rectangle of a highlight layer; it never takes a press.
QGraphicsRectItem* make_highlight(const QRectF& rect, const QColor& color, bool current, QGraphicsItem* parent);
// Gives a highlight rectangle the look of the current one, or of the others.
void style_highlight(QGraphicsRectItem* item, const QColor& color, bool current);

}  // namespace overlays
}  // namespace vivuruzoriz
