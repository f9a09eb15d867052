/*
 * Lays out, paints and hit-tests the boxes that show a comment and its replies over a page, and
 * works out where a dragged box may go. A single layout function, thread_blocks, feeds the height
 * calculation, the painting and the click lookup, so the three agree on where each piece of text
 * lies. A box starts from its NotePopup data, grows to fit the thread, and from then on changes
 * only through set_box, which also redraws the leader line. The drag helpers resized and moved are
 * plain functions that return a rectangle and touch no item. The line is a sibling of its box, not
 * a child, so either can be destroyed first, and the box holds it through a pointer that clears
 * itself.
 */
#include "ui/viewer/note_popups.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {

// Every name part_at returns has an entry in CURSORS, so the arrow appears only for other strings.
Qt::CursorShape note_cursor(const QString& part) { return CURSORS.value(part, Qt::ArrowCursor); }

namespace {

// Height of the text once wrapped to the given width; the huge rectangle height keeps the
// measurement from being limited vertically.
double text_height(const QString& text, double width)
{
    const QFontMetricsF metrics(note_font());
    // Empty text is measured as a space, so its block keeps the height of one line and can still
    // be clicked.
    const QString shown = text.isEmpty() ? QStringLiteral(" ") : text;
    return metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, shown)
        .height();
}

}  // namespace

QColor pale(const QColor& color)
{
    // Keeps 22% of each channel's distance from white: 0 becomes 199 and 255 stays 255, so pure
    // red turns into (255, 199, 199). Alpha is not carried over.
    const auto channel = [](int c) { return int(std::nearbyint(255 - (255 - c) * 0.22)); };
    return QColor(channel(color.red()), channel(color.green()), channel(color.blue()));
}

QColor ink(const QColor& color)
{
    // Weighted brightness from 0 to 255. Yellow gives about 226 and gets dark ink, pure red about
    // 76 and gets white.
    const double luma = 0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue();
    return luma > 150 ? QColor(QStringLiteral("#1a1a1a")) : QColor(Qt::white);
}

QFont note_font(bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Arial"), QStringLiteral("Helvetica"),
                      QStringLiteral("Noto Sans")});
    font.setPixelSize(int(note::TEXT_SIZE));
    // Unhinted glyphs keep their proportions when the view is scaled, so line breaks measured at
    // layout still hold when painted at another zoom.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setBold(bold);
    return font;
}

// Stacks the thread from y = 0, relative to the body's top left corner. The comment's text comes
// first, even when empty, so the list is never empty and last() is valid for callers. Each reply
// then adds a rule, a title and a text. With a comment 12 high and titles 11 high, the first
// reply's rule is at 16, its title at 19 and its text at 30.
QList<NoteBlock> thread_blocks(double width, const QString& text, const QList<NoteReply>& replies)
{
    const double w = std::max(width, 10.0);
    const double title_height = QFontMetricsF(note_font(true)).height();
    QList<NoteBlock> out;
    out.append({QString(), QStringLiteral("text"), QRectF(0, 0, w, text_height(text, w))});
    for (const NoteReply& reply : replies) {
        const double y = out.last().rect.bottom();
        out.append({QString(), QStringLiteral("rule"), QRectF(0, y + 4, w, 0)});
        out.append({reply.id, QStringLiteral("title"), QRectF(0, y + 7, w, title_height)});
        out.append({reply.id, QStringLiteral("text"), QRectF(0, y + 7 + title_height, w, text_height(reply.text, w))});
    }
    return out;
}

// The margins must match body_rect: 8 off the width, and HEADER + 2 = 18 above the text. The 8
// below the text leave 4 inside the body and 4 under it. Text 40 high needs 66; text 12 high would
// need 38 and gets MIN_HEIGHT, 50.
double fitted_height(double width, const QString& text, const QList<NoteReply>& replies)
{
    const QList<NoteBlock> blocks = thread_blocks(std::max(width - 8, 10.0), text, replies);
    return std::max(note::MIN_HEIGHT, note::HEADER + 2 + blocks.last().rect.bottom() + 6 + 2);
}

QRectF resized(const QRectF& start, const QPointF& origin, const QPointF& pos, const QRectF& bounds,
               const QString& corner, const QString& text, const QList<NoteReply>& replies)
{
    // Works from the starting box and the whole pointer travel, so a limit hit at one position
    // leaves no trace in the next result.
    const QPointF d = pos - origin;
    double left = start.left(), right = start.right(), top = start.top(), bottom = start.bottom();
    // The smallest size wins over the page's edges.
    if (corner.contains(QLatin1Char('l')))
        left = std::min(std::max(left + d.x(), bounds.left()), right - note::MIN_WIDTH);
    else
        right = std::max(std::min(right + d.x(), bounds.right()), left + note::MIN_WIDTH);
    // A corner name without 'l' or 't' drags the right or bottom edge, and the opposite edge stays
    // where it was.
    const bool from_top = corner.contains(QLatin1Char('t'));
    if (from_top)
        top = std::min(std::max(top + d.y(), bounds.top()), bottom - note::MIN_HEIGHT);
    else
        bottom = std::max(std::min(bottom + d.y(), bounds.bottom()), top + note::MIN_HEIGHT);
    // The text's needed height, but the page's edges win.
    const double need = fitted_height(right - left, text, replies);
    // The need is measured at the new width, so narrowing a box can make it taller. It grows on
    // the dragged side: dragging a top corner pushes the top up and leaves the bottom fixed.
    if (bottom - top < need) {
        if (from_top)
            top = std::max(bottom - need, bounds.top());
        else
            bottom = std::min(top + need, bounds.bottom());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Shifts the box without changing its size. On a page from 0 to 600, a box 100 wide keeps its left
// edge between 0 and 500; one 700 wide ends at -100.
QRectF moved(const QRectF& start, const QPointF& origin, const QPointF& pos, const QRectF& bounds)
{
    QRectF box = start.translated(pos - origin);
    // A box larger than the page ends flush with its right or bottom edge.
    const double left = std::min(std::max(box.left(), bounds.left()), bounds.right() - box.width());
    // min over max is used instead of std::clamp, whose limits must be in order; for a box larger
    // than the page they are reversed.
    const double top = std::min(std::max(box.top(), bounds.top()), bounds.bottom() - box.height());
    box.moveTopLeft(QPointF(left, top));
    return box;
}

// ---- Items ----

NoteAnchor::NoteAnchor(const QString& id, const QRectF& rect, QGraphicsItem* parent)
    : QGraphicsObject(parent), item_id(id), rect_(rect.adjusted(-2, -2, 2, 2))
{
    // Stacking from the bottom: anchor, leader line, box. Where they overlap, a box therefore gets
    // the press before an anchor. The item's rectangle was padded by 2 on each side to make small
    // items easier to hit.
    setZValue(note::Z - 1);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click to open the note"));
}

LeaderLine::LeaderLine(const QColor& color, QGraphicsItem* parent) : QGraphicsObject(parent), color_(color)
{
    setZValue(note::Z - 0.5);
}

void LeaderLine::set_line(const QLineF& line)
{
    // Must come before line_ changes, because boundingRect is computed from it and the scene has
    // to learn of the old area first.
    prepareGeometryChange();
    line_ = line;
    update();
}

QRectF LeaderLine::boundingRect() const
{
    // The end points may run in any direction, hence normalized. The margin leaves room for the
    // pen and gives a level or upright line an area.
    return QRectF(line_.p1(), line_.p2()).normalized().adjusted(-2, -2, 2, 2);
}

void LeaderLine::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // A line of zero length is how place_line_ hides it.
    if (line_.length() <= 0)
        return;
    QPen pen(color_.darker(140), 1.4);
    pen.setCosmetic(true);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen);
    painter->drawLine(line_);
}

// Copies the data, which stays constant for the item's life; only the rectangle changes later. The
// box is drawn at rect_ in its parent's coordinates, without a setPos.
NotePopupItem::NotePopupItem(const NotePopup& data, QGraphicsItem* parent)
    : QGraphicsObject(parent), data_(data), item_id(data.item_id)
{
    setZValue(note::Z);
    rect_ = data.rect;
    // A box grows to fit its thread, never shrinks.
    rect_.setHeight(std::max(rect_.height(), fitted_height(rect_.width(), data.text, data.replies)));
    // Given the box's parent, the line can lie beneath the box, but is not deleted along with it;
    // the destructor and detach see to that. place_line_ needs both rect_ and line_ set.
    line_ = new LeaderLine(data.color, parent);
    place_line_();
}

NotePopupItem::~NotePopupItem()
{
    // The line may already have gone with the page.
    delete line_.data();
}

// One unit around for the border, plus the shadow's offset on the right and bottom, where it
// sticks out.
QRectF NotePopupItem::boundingRect() const { return rect_.adjusted(-1, -1, note::SHADOW + 1, note::SHADOW + 1); }

QRectF NotePopupItem::header_rect() const { return {rect_.left(), rect_.top(), rect_.width(), note::HEADER}; }

// With the box's right edge at 200, the button spans 185 to 197 and the reply link, placed from
// it, 151 to 181.
QRectF NotePopupItem::button_rect() const
{
    return {rect_.right() - 15, rect_.top() + 2, note::BUTTON, note::BUTTON};
}

QRectF NotePopupItem::reply_rect() const
{
    return {button_rect().left() - 34, rect_.top(), note::REPLY_WIDTH, note::HEADER};
}

// Only the place of the drawn grip marks; part_at has its own test, which lets all four corners
// resize.
QRectF NotePopupItem::grip_rect() const
{
    return {rect_.right() - note::GRIP, rect_.bottom() - note::GRIP, note::GRIP, note::GRIP};
}

QRectF NotePopupItem::body_rect() const
{
    return {rect_.left() + 4, rect_.top() + 18, rect_.width() - 8, rect_.height() - 22};
}

// Moves the layout from body coordinates to those of the item. Both paint and text_target read it,
// so a click finds the reply drawn there.
QList<NoteBlock> NotePopupItem::blocks() const
{
    const QRectF body = body_rect();
    QList<NoteBlock> out = thread_blocks(body.width(), data_.text, data_.replies);
    for (NoteBlock& b : out)
        b.rect.translate(body.topLeft());
    return out;
}

// Names the part under a point, with the first match winning. Distances are not checked for sign,
// so a point outside the box also gets a name; callers should pass points within it.
QString NotePopupItem::part_at(const QPointF& p) const
{
    // Tested before the corners because the padded button covers most of the top right one; only a
    // strip 1 wide at the edge is left for "tr".
    if (button_rect().adjusted(-2, -2, 2, 2).contains(p))
        return QStringLiteral("close");
    if (reply_rect().contains(p))
        return QStringLiteral("reply");
    // The top band is 6 high rather than GRIP, which leaves more of the header for moving. In a
    // box too narrow to tell left from right, left wins.
    const bool near_left = p.x() - rect_.left() <= note::GRIP;
    const bool near_right = rect_.right() - p.x() <= note::GRIP;
    const bool near_top = p.y() - rect_.top() <= 6;
    const bool near_bottom = rect_.bottom() - p.y() <= note::GRIP;
    if ((near_left || near_right) && (near_top || near_bottom))
        return QString(near_top ? QLatin1Char('t') : QLatin1Char('b')) + (near_left ? QLatin1Char('l') : QLatin1Char('r'));
    // The header and a border EDGE wide move the box; what remains inside is text.
    if (header_rect().contains(p) || !rect_.adjusted(note::EDGE, note::EDGE, -note::EDGE, -note::EDGE).contains(p))
        return QStringLiteral("move");
    return QStringLiteral("text");
}

QString NotePopupItem::text_target(const QPointF& point) const
{
    for (const NoteBlock& b : blocks()) {
        // Only the height counts. Starting 3 above a title reaches exactly up to the rule, which
        // itself has no id and is skipped. Gaps and the space below the last reply fall to the
        // comment.
        if (!b.id.isEmpty() && point.y() >= b.rect.top() - 3 && point.y() <= b.rect.bottom())
            return b.id;
    }
    return item_id;
}

// Takes the rectangle as it is; page edges and smallest sizes are applied by resized and moved.
void NotePopupItem::set_box(const QRectF& rect)
{
    prepareGeometryChange();
    rect_ = rect;
    place_line_();
    update();
}

// Takes box and line off the scene. The line is deleted, but the box stays alive and now belongs
// to the caller. Later calls to set_box still work, as place_line_ accepts a missing line.
void NotePopupItem::detach()
{
    if (line_) {
        if (line_->scene())
            line_->scene()->removeItem(line_);
        delete line_.data();
    }
    if (scene())
        scene()->removeItem(this);
}

void NotePopupItem::place_line_()
{
    if (!line_)
        return;
    const QRectF anchor = data_.anchor;
    const QPointF centre = rect_.center();
    // The anchor's point nearest the box's centre. The inner max keeps the limits in order for an
    // anchor of negative size, as std::clamp requires.
    const QPointF target(std::clamp(centre.x(), anchor.left(), std::max(anchor.left(), anchor.right())),
                         std::clamp(centre.y(), anchor.top(), std::max(anchor.top(), anchor.bottom())));
    if (rect_.contains(target)) {
        line_->set_line(QLineF(target, target));
        return;
    }
    // The box's point nearest the target. A box from (100, 100) to (200, 150) with an anchor from
    // (20, 110) to (40, 130) has target (40, 125) and start (100, 125).
    const QPointF start(std::clamp(target.x(), rect_.left(), rect_.right()),
                        std::clamp(target.y(), rect_.top(), rect_.bottom()));
    line_->set_line(QLineF(start, target));
}

// Painted from back to front: shadow, box, header, then the texts and the grip, so each step
// covers part of the one before.
void NotePopupItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QColor c = data_.color;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 40));
    painter->drawRoundedRect(rect_.translated(note::SHADOW, note::SHADOW), 2, 2);
    painter->setPen(QPen(c.darker(130), 0.8));
    painter->setBrush(pale(c));
    painter->drawRoundedRect(rect_, 2, 2);
    painter->setPen(Qt::NoPen);
    painter->setBrush(c);
    painter->drawRoundedRect(header_rect(), 2, 2);

    const QColor text_ink = ink(c);
    const QRectF header = header_rect();
    // Ends 54 from the right edge, 5 short of the reply link. The max keeps the width from going
    // negative in a very narrow box.
    const QRectF title_box(header.left() + 4, header.top(), std::max(0.0, header.width() - 4 - 54), header.height());
    const QFont bold = note_font(true);
    painter->setFont(bold);
    painter->setPen(text_ink);
    painter->drawText(title_box, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(bold).elidedText(data_.title, Qt::ElideRight, title_box.width()));
    QFont link = note_font();
    link.setUnderline(true);
    painter->setFont(link);
    painter->drawText(reply_rect(), Qt::AlignCenter, QStringLiteral("Reply"));
    const QRectF button = button_rect();
    painter->setPen(QPen(text_ink, 1.2));
    painter->drawLine(QPointF(button.left() + 3, button.center().y()), QPointF(button.right() - 3, button.center().y()));

    // Finds a reply's title and text by the id in its block. If two replies share an id, both show
    // the first one's text.
    const auto reply_text = [&](const QString& id) {
        for (const NoteReply& r : data_.replies)
            if (r.id == id)
                return std::pair{r.title, r.text};
        return std::pair{QString(), QString()};
    };
    for (const NoteBlock& b : blocks()) {
        if (b.kind == QStringLiteral("rule")) {
            painter->setPen(QPen(c.darker(130), 0.5));
            painter->drawLine(b.rect.topLeft(), b.rect.topRight());
        } else if (b.kind == QStringLiteral("title")) {
            painter->setFont(bold);
            painter->setPen(QColor(QStringLiteral("#555555")));
            painter->drawText(b.rect, Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, reply_text(b.id).first);
        } else {
            painter->setFont(note_font());
            painter->setPen(QColor(QStringLiteral("#1a1a1a")));
            // An empty id marks the comment itself, the only block that shows the placeholder; an
            // empty reply leaves a blank line.
            const QString shown = b.id.isEmpty() ? (data_.text.isEmpty() ? note::EMPTY_TEXT : data_.text)
                                                 : reply_text(b.id).second;
            painter->drawText(b.rect, Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, shown);
        }
    }
    const QRectF grip = grip_rect();
    painter->setPen(QPen(c.darker(150), 0.8));
    // Three diagonal strokes across the bottom right corner, each 3 further out than the last.
    for (int k : {3, 6, 9})
        painter->drawLine(QPointF(grip.right() - k, grip.bottom() - 1), QPointF(grip.right() - 1, grip.bottom() - k));
}

}  // namespace vivuruzoriz
