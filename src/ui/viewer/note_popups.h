#pragma once
// A comment's text shown on its page in a box joined by a leader line to the item it is
// about: the box is the annotation's own pop-up (its rectangle and open state), drawn here
// because the renderer does not draw pop-ups. Everything is in displayed page coordinates.
#include <QColor>
#include <QFont>
#include <QGraphicsObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <tuple>
#include <utility>

namespace vivuruzoriz {

class PageView;
class NotePopupHost;

namespace note {
inline constexpr double HEADER = 16.0;
inline constexpr double GRIP = 10.0;
inline constexpr double BUTTON = 12.0;
inline constexpr double MIN_WIDTH = 90.0;
inline constexpr double MIN_HEIGHT = 50.0;
inline constexpr double TEXT_SIZE = 9.0;
inline constexpr double Z = 30;
inline constexpr double SHADOW = 1.5;
inline constexpr double EDGE = 5.0;
inline constexpr double REPLY_WIDTH = 30.0;
inline const QString EMPTY_TEXT = QStringLiteral("(no text: click to type)");
}  // namespace note

// The cursor shown over each part of a box.
Qt::CursorShape note_cursor(const QString& part);

struct NoteReply {
    QString id;
    QString title;
    QString text;
    bool operator==(const NoteReply&) const = default;
};

struct NotePopup {
    QString item_id;
    QRectF rect;
    QRectF anchor;
    QString title;
    QString text;
    QColor color;
    QList<NoteReply> replies;
    bool operator==(const NotePopup&) const = default;
};

// One laid-out piece of a thread: kind "text", "rule" or "title"; id empty for the comment.
struct NoteBlock {
    QString id;
    QString kind;
    QRectF rect;
    bool operator==(const NoteBlock&) const = default;
};

QColor pale(const QColor& color);
QColor ink(const QColor& color);
QFont note_font(bool bold = false);
QList<NoteBlock> thread_blocks(double width, const QString& text, const QList<NoteReply>& replies);
double fitted_height(double width, const QString& text, const QList<NoteReply>& replies);
QRectF resized(const QRectF& start, const QPointF& origin, const QPointF& pos, const QRectF& bounds,
               const QString& corner = QStringLiteral("br"), const QString& text = {},
               const QList<NoteReply>& replies = {});
QRectF moved(const QRectF& start, const QPointF& origin, const QPointF& pos, const QRectF& bounds);

// The invisible click area over a note's item.
class NoteAnchor : public QGraphicsObject {
    Q_OBJECT
public:
    NoteAnchor(const QString& item_id, const QRectF& rect, QGraphicsItem* parent, NotePopupHost* host = nullptr);
    const QString item_id;
    QRectF boundingRect() const override { return rect_; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QRectF rect_;
    QPointer<NotePopupHost> host_;
};

// The line from a box to its item; a scene object so that its deletion with a page is seen.
class LeaderLine : public QGraphicsObject {
    Q_OBJECT
public:
    LeaderLine(const QColor& color, QGraphicsItem* parent);
    void set_line(const QLineF& line);
    QLineF line() const { return line_; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    QLineF line_;
    QColor color_;
};

class NotePopupItem : public QGraphicsObject {
    Q_OBJECT
public:
    NotePopupItem(const NotePopup& data, QGraphicsItem* parent, NotePopupHost* host = nullptr);
    ~NotePopupItem() override;

    const NotePopup data_;
    const QString item_id;

    QRectF box() const { return rect_; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QRectF header_rect() const;
    QRectF button_rect() const;
    QRectF reply_rect() const;
    QRectF grip_rect() const;
    QRectF body_rect() const;
    QList<NoteBlock> blocks() const;
    QString part_at(const QPointF& point) const;
    QString text_target(const QPointF& point) const;
    void set_box(const QRectF& rect);
    void detach();
    LeaderLine* leader() const { return line_.data(); }

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void place_line_();

    QRectF rect_;
    QPointer<LeaderLine> line_;
    QPointer<NotePopupHost> host_;
    QString drag_;  // the part being dragged, or empty
    QRectF drag_start_;
    QPointF drag_origin_;
};

// Shows the note boxes and anchors on a page view's pages and reports what is done with
// them through the view's own signals.
class NotePopupHost : public QObject {
    Q_OBJECT
public:
    using Anchors = QMap<int, QList<std::pair<QString, QRectF>>>;
    using Popups = QMap<int, QList<NotePopup>>;

    explicit NotePopupHost(PageView* view);

    void set_note_popups(const Popups& popups, const Anchors& anchors);
    std::optional<QRectF> popup_rect(const QString& item_id) const;
    NotePopupItem* popup_item(const QString& item_id) const { return popup_items_.value(item_id).data(); }
    QList<NoteAnchor*> anchors() const;

    // Whether a press on an anchor opens its note (not while a drawing or area tool is on),
    // and where a dragged point lands (the grid's snapping); both replaceable.
    std::function<bool()> anchors_open = [] { return true; };
    std::function<QPointF(const QPointF&)> snap = [](const QPointF& p) { return p; };

signals:
    void popupMoved(const QString& item_id, const QRectF& box);
    void popupToggled(const QString& item_id, bool open);
    void popupEditRequested(const QString& item_id);
    void popupReplyRequested(const QString& item_id);

private:
    void clear_();
    void build_();
    void watch_(QGraphicsObject* item);

    PageView* view_;
    Popups popups_;
    Anchors anchors_;
    QMap<QString, QPointer<NotePopupItem>> popup_items_;
    QList<QPointer<NoteAnchor>> anchor_items_;
    bool clearing_ = false;
    QTimer rebuild_;
};

}  // namespace vivuruzoriz
