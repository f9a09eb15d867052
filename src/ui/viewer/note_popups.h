#pragma once
// A comment's text shown on its page in a box joined by a leader line to the item it is
// about: the box is the annotation's own pop-up (its rectangle and open state), drawn here
// because the renderer does not draw pop-ups. Everything is in displayed page coordinates.
#include <QColor>
#include <QFont>
#include <QHash>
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

// The cursor shown over each part of a box; other parts show the arrow.
inline const QHash<QString, Qt::CursorShape> CURSORS{
    {QStringLiteral("close"), Qt::PointingHandCursor}, {QStringLiteral("reply"), Qt::PointingHandCursor},
    {QStringLiteral("move"), Qt::SizeAllCursor},       {QStringLiteral("text"), Qt::IBeamCursor},
    {QStringLiteral("tl"), Qt::SizeFDiagCursor},       {QStringLiteral("br"), Qt::SizeFDiagCursor},
    {QStringLiteral("tr"), Qt::SizeBDiagCursor},       {QStringLiteral("bl"), Qt::SizeBDiagCursor},
};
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
    NoteAnchor(const QString& item_id, const QRectF& rect, QGraphicsItem* parent);
    const QString item_id;
    QRectF boundingRect() const override { return rect_; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

private:
    QRectF rect_;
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
    NotePopupItem(const NotePopup& data, QGraphicsItem* parent);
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

private:
    void place_line_();

    QRectF rect_;
    QPointer<LeaderLine> line_;
};

}  // namespace vivuruzoriz
