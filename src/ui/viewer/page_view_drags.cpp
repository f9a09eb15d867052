// Moving and resizing one frame, group selection and group drags. The view only moves
// the frames on screen; the outcome leaves as one signal at the release and the owners
// push new frames in answer.
#include "ui/viewer/page_view.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

constexpr double MOVE_TOLERANCE = 0.5;   // points; less counts as a click
constexpr double MIN_MARQUEE = 3.0;      // points on either side

// The cast is unchecked and relies on each frame being a direct child of its page. A frame's rect
// is therefore in that page's coordinates.
PageItem* page_of(const QGraphicsItem* item) { return static_cast<PageItem*>(item->parentItem()); }

// The rectangle moved (not resized) so that it lies on the page as far as it fits;
// one too big for the page keeps its left or top edge on the page's.
QRectF clamped_onto(QRectF rect, const QRectF& page)
{
    // The order of min and max decides who wins. On a page from 0 to 600, a rect 100 wide at 550
    // is pulled back to 500; one 700 wide gets the limit -100, which the outer max raises to 0, so
    // its left edge stays on the page's.
    rect.moveLeft(std::max(page.left(), std::min(rect.left(), page.right() - rect.width())));
    rect.moveTop(std::max(page.top(), std::min(rect.top(), page.bottom() - rect.height())));
    return rect;
}

// Each edge and side is measured alone, so a shift of 0.4 in both directions at once still counts
// as no change.
bool differs(const QRectF& a, const QRectF& b)
{
    return std::abs(a.left() - b.left()) > MOVE_TOLERANCE || std::abs(a.top() - b.top()) > MOVE_TOLERANCE ||
           std::abs(a.width() - b.width()) > MOVE_TOLERANCE || std::abs(a.height() - b.height()) > MOVE_TOLERANCE;
}

// A rectangle's top-left corner carried from one page's coordinates to another's.
QRectF carried(const QRectF& rect, const PageItem* from, const PageItem* to)
{
    // Only the corner goes through the scene. The size is copied, so the item keeps its width and
    // height in page units.
    return QRectF(to->mapFromScene(from->mapToScene(rect.topLeft())), rect.size());
}

void fit_ghost(QGraphicsPixmapItem* ghost, const QRectF& rect)
{
    // The size is taken without the device pixel ratio. A pixmap of 200 by 100 pixels at ratio 2
    // counts as 100 by 50, and a rect of 150 by 50 then gives scales of 1.5 and 1.
    const QSizeF size = ghost->pixmap().deviceIndependentSize();
    // Guards the divisions below; the ghost then keeps its last place and scale.
    if (size.isEmpty() || rect.width() <= 0 || rect.height() <= 0)
        return;
    ghost->setTransform(QTransform::fromScale(rect.width() / size.width(), rect.height() / size.height()));
    ghost->setPos(rect.topLeft());
}

// The frame a press landed on: a frame itself, or the frame owning a corner handle.
overlays::MarkupOverlay* frame_under(const QList<QGraphicsItem*>& under)
{
    // The first match ends the search, so the order of the list decides between overlapping
    // frames.
    for (QGraphicsItem* item : under) {
        if (auto* frame = dynamic_cast<overlays::MarkupOverlay*>(item))
            return frame;
        if (auto* owner = dynamic_cast<overlays::MarkupOverlay*>(item->parentItem()))
            if (owner->handles().contains(item))
                return owner;
    }
    return nullptr;
}

// A handle counts only if it comes before the first frame body in the list; a frame lying ahead of
// it takes the press.
bool on_handle(const QList<QGraphicsItem*>& under)
{
    for (QGraphicsItem* item : under) {
        if (dynamic_cast<overlays::MarkupOverlay*>(item))
            return false;
        if (auto* owner = dynamic_cast<overlays::MarkupOverlay*>(item->parentItem()))
            if (owner->handles().contains(item))
                return true;
    }
    return false;
}

}  // namespace

// ---- One frame ----

// The press is announced before a drag starts, and an owner may push new frames in
// answer: only a frame the view still holds can be dragged.
bool PageView::hosts(const overlays::MarkupOverlay* frame) const
{
    // Only pointers are compared and the frame is not dereferenced, so a pointer to a frame
    // already deleted may be passed in.
    return frame && std::find(markup_items_.cbegin(), markup_items_.cend(), frame) != markup_items_.cend();
}

// Shared start of moves and resizes. It returns false and leaves gesture_ alone when the frame is
// no longer held, so callers must check the result before they use gesture_.
bool PageView::start_frame_gesture(GestureMode mode, overlays::MarkupOverlay* frame, const QPointF& scene_pos)
{
    if (!hosts(frame))
        return false;
    PageItem* page = page_of(frame);
    Gesture g;
    g.mode = mode;
    g.page = page;
    g.origin = page->mapFromScene(scene_pos);
    g.overlay = frame;
    // Later steps compute from this rect and not from the last one shown, so rounding and snapping
    // do not add up. It is also what a cancel puts back.
    g.start = frame->rect();
    gesture_ = g;
    return true;
}

void PageView::start_move(overlays::MarkupOverlay* frame, const QPointF& scene_pos)
{
    if (start_frame_gesture(GestureMode::MOVE, frame, scene_pos))
        raise_pages({gesture_->page});
}

void PageView::start_resize(overlays::MarkupOverlay* frame, int corner, const QPointF& scene_pos)
{
    if (!start_frame_gesture(GestureMode::RESIZE, frame, scene_pos))
        return;
    // Set after the start, since the shared part knows nothing of corners. An index out of range
    // is pulled in, for example 5 becomes 3.
    gesture_->corner = std::clamp(corner, 0, 3);
}

void PageView::drag_thumbnail(const QPoint& global_pos)
{
    if (!gesture_ || !drag_page_picker)
        return;
    std::optional<int> picked = drag_page_picker(global_pos);
    // A picker answering with a page the view does not have picks nothing.
    if (picked && !page_item(*picked))
        picked.reset();
    // The picker is a callback and may have ended the gesture while it ran.
    if (!gesture_)
        return;
    // Stored even when empty, so leaving the thumbnails drops an earlier target and the release
    // goes by the scene position again.
    gesture_->thumbnail = picked;
    if (picked && *picked != current_page_)
        go_to_page(*picked);
}

// The point p is in the coordinates of the page where the press fell, like g.origin.
void PageView::frame_drag_move(const QPointF& p, Qt::KeyboardModifiers mods)
{
    if (!gesture_ || !gesture_->overlay)
        return;
    // The first move turns a press into a drag. The flag is set before the signal, so a move
    // arriving during the signal does not announce it twice; the release reads it to tell a
    // canceled drag from a click.
    if (!gesture_->started) {
        gesture_->started = true;
        remove_item_bar();
        emit markupDragStarted(gesture_->overlay->item_id);
        // The answer may have ended the gesture (a tool change cancels it).
        if (!gesture_ || !gesture_->overlay)
            return;
    }
    // This reference is taken only after the signal, because the answer may have reset gesture_.
    Gesture& g = *gesture_;
    overlays::MarkupOverlay* frame = g.overlay;
    QRectF rect;
    if (g.mode == GestureMode::MOVE) {
        // With a start corner at (100, 200), a press at (110, 210) and the pointer now at (130,
        // 215), the corner goes to (120, 205) before snapping.
        rect = g.start.translated(p - g.origin);
        // The pointer is free; only the frame's corner lands on the grid.
        rect.moveTopLeft(snapped(rect.topLeft()));
    } else {
        // Shift lifts the fixed aspect ratio, but only for frames marked stretchable.
        const bool stretch = frame->stretchable && (mods & Qt::ShiftModifier);
        rect = overlays::resized(g.start, g.corner, p, frame->keep_aspect && !stretch);
    }
    frame->setRect(rect);
    frame->place_handles();
    if (g.ghost)
        fit_ghost(g.ghost, rect);
}

// The cases are tried in a fixed order: group or marquee, thumbnail, another page, a change on the
// own page, and last no real change, which puts the frame back.
void PageView::frame_drag_release(const Gesture& g, const QPointF& scene_pos)
{
    if (g.mode == GestureMode::GROUP) {
        group_release(g, scene_pos);
        return;
    }
    if (g.mode == GestureMode::MARQUEE) {
        marquee_release(g);
        return;
    }
    overlays::MarkupOverlay* frame = g.overlay;
    if (!frame)
        return;
    // Owners may replace the frames while a signal runs, so the id is copied first and no path
    // below touches the frame after emitting.
    const QString id = frame->item_id;
    PageItem* own = page_of(frame);
    const QRectF now = frame->rect();
    const QRectF old = g.start;
    const bool move = g.mode == GestureMode::MOVE;
    // Only a move can change the page. A resize that ends over another page stays with its own.
    PageItem* target = move ? page_at(scene_pos) : nullptr;
    const std::optional<int> thumbnail = move ? g.thumbnail : std::nullopt;

    if (thumbnail) {
        overlays::remove_item(g.ghost);
        if (*thumbnail != own->index) {
            // Over a thumbnail the pointer says nothing about a place on the page, so the item
            // keeps its starting rect there, shifted only as far as the new page's size demands.
            emit markupMovedToPage(id, *thumbnail, kept_on_page(*thumbnail, {old}).value(0, old));
        } else {
            frame->setRect(old);
            frame->place_handles();
            // Sent only if the drag was announced, so that each cancel answers a
            // markupDragStarted.
            if (g.started)
                emit markupDragCanceled(id);
        }
        return;
    }
    if (target && target != own) {
        const QRectF landed = clamped_onto(carried(now, own, target), target->boundingRect());
        overlays::remove_item(g.ghost);
        emit markupMovedToPage(id, target->index, landed);
        return;
    }
    // The rect is compared as dragged, before clamping. A resize is also sent unclamped, because
    // clamping shifts the whole rect and would move the edges that were not dragged.
    if (differs(now, old)) {
        const QRectF moved = move ? clamped_onto(now, own->boundingRect()) : now;
        // The picture stays until the page is drawn again with the item in its new place.
        if (g.ghost)
            linger(own->index, g.ghost);
        emit markupMoved(id, moved);
        return;
    }
    // Less than the tolerance in all: the exact starting rect returns. A press that never moved is
    // reported as a click, but only for a move gesture; a press on a handle reports nothing.
    overlays::remove_item(g.ghost);
    frame->setRect(old);
    frame->place_handles();
    if (g.started)
        emit markupDragCanceled(id);
    else if (move)
        emit markupClickReleased(id);
}

void PageView::frame_drag_cancel(const Gesture& g)
{
    // Members are filled only for group drags. Those announce no start, so their cancel sends no
    // signal either.
    for (const auto& [member, start] : g.members) {
        member->setRect(start);
        member->place_handles();
    }
    if (g.overlay && (g.mode == GestureMode::MOVE || g.mode == GestureMode::RESIZE)) {
        g.overlay->setRect(g.start);
        g.overlay->place_handles();
        if (g.started)
            emit markupDragCanceled(g.overlay->item_id);
    }
}

// Shifts all the rects by one common offset, so their arrangement survives. An unknown page or an
// empty list comes back unchanged.
QList<QRectF> PageView::kept_on_page(int page, const QList<QRectF>& rects) const
{
    const PageItem* item = page_item(page);
    if (!item || rects.isEmpty())
        return rects;
    const QRectF area = item->boundingRect();
    QRectF block = rects.first();
    for (const QRectF& r : rects)
        block = block.united(r);
    // Overhang on the left pushes right and overhang on the right pushes left; a block that fits
    // the page has at most one of them. For an area from 0 to 600 and a block from 550 to 650 this
    // is 0 - 50, so each rect moves 50 to the left.
    const double dx = std::max(0.0, area.left() - block.left()) - std::max(0.0, block.right() - area.right());
    const double dy = std::max(0.0, area.top() - block.top()) - std::max(0.0, block.bottom() - area.bottom());
    QList<QRectF> kept;
    kept.reserve(rects.size());
    for (const QRectF& r : rects)
        kept.append(r.translated(dx, dy));
    return kept;
}

// ---- Stacking of pages during a drag ----

void PageView::raise_pages(const QList<PageItem*>& pages)
{
    // Pages raised by an earlier drag go down first, so only the pages of the current one stand
    // above the rest.
    lower_pages();
    for (PageItem* page : pages) {
        // A group with several members on one page lists that page several times; it is raised
        // once.
        if (!page || raised_pages_.contains(page))
            continue;
        page->setZValue(1);
        // Above the neighbouring runs too, where a dragged item may reach.
        if (page->parentItem())
            page->parentItem()->setZValue(1);
        raised_pages_.append(page);
    }
}

void PageView::lower_pages()
{
    // A page may have been removed since it was raised. The pointer is looked up in items_ before
    // it is used.
    for (PageItem* page : std::as_const(raised_pages_))
        if (items_.contains(page)) {
            page->setZValue(0);
            if (page->parentItem())
                page->parentItem()->setZValue(0);
        }
    raised_pages_.clear();
}

// ---- Groups ----

bool PageView::group_press(const QPointF& scene_pos, const QList<QGraphicsItem*>& under,
                           Qt::KeyboardModifiers mods)
{
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    // With several frames selected or Shift held, a handle counts as part of its frame and does
    // not start a resize.
    if (!shift && selected_group().size() <= 1 && on_handle(under))
        return false;
    overlays::MarkupOverlay* hit = frame_under(under);
    // Shift adds the frame and Shift with Ctrl takes it out. A frame already in the group stays
    // in, so a Shift press can also begin dragging the group.
    if (hit && shift) {
        QStringList ids = selected_group();
        if (ctrl)
            ids.removeAll(hit->item_id);
        else if (!ids.contains(hit->item_id))
            ids.append(hit->item_id);
        const QString id = hit->item_id;
        set_group(ids);
        emit groupChanged(selected_group());
        // The answer may have pushed new frames: find the pressed one again.
        hit = markup_items_.value(id);
        if (!ctrl && hit && selected_group().size() > 1)
            start_group_drag(hit, scene_pos, false);
        return true;
    }
    if (hit) {
        // A plain press on a member keeps the group for now, since a drag may follow. The collapse
        // flag reduces it to this frame at the release if nothing moved.
        if (group_.size() > 1 && group_.contains(hit->item_id)) {
            start_group_drag(hit, scene_pos, true);
            return true;
        }
        return false;
    }
    if (!page_at(scene_pos))
        return false;
    if (!shift && (!group_.isEmpty() || selected_markup_)) {
        set_group({});
        emit markupClicked(QString());
    }
    // Looked up again, as the signal above may have changed the pages or started a gesture. The
    // press counts as handled even then.
    PageItem* page = page_at(scene_pos);
    if (!page || gesture_)
        return true;
    Gesture g;
    g.mode = GestureMode::MARQUEE;
    g.page = page;
    g.origin = page->mapFromScene(scene_pos);
    // The box is a child of the page, so its rect is in page coordinates and can be compared
    // directly with the frames' rects.
    auto* box = new overlays::SelectionBox(page);
    box->setRect(QRectF(g.origin, QSizeF(0, 0)));
    g.item = box;
    g.add = shift;
    gesture_ = g;
    return true;
}

// Here g.overlay stays unset, which makes frame_drag_move return early. The pressed frame is kept
// by id, not by pointer.
void PageView::start_group_drag(overlays::MarkupOverlay* hit, const QPointF& scene_pos, bool collapse)
{
    Gesture g;
    g.mode = GestureMode::GROUP;
    g.page = page_of(hit);
    g.origin = g.page->mapFromScene(scene_pos);
    g.hit = hit->item_id;
    g.collapse = collapse;
    QList<PageItem*> pages;
    for (const QString& id : selected_group()) {
        overlays::MarkupOverlay* frame = markup_items_.value(id);
        if (!frame)
            continue;
        // Each starting rect is in the coordinates of the member's own page, which need not be the
        // pressed one.
        g.members.append({frame, frame->rect()});
        pages.append(page_of(frame));
    }
    gesture_ = g;
    raise_pages(pages);
}

void PageView::group_drag_move(const QPointF& scene_pos)
{
    if (!gesture_)
        return;
    Gesture& g = *gesture_;
    // Measured on the pressed page even when the pointer is over another, so the offset stays
    // continuous across page borders.
    const QPointF p = g.page->mapFromScene(scene_pos);
    if (g.mode == GestureMode::MARQUEE) {
        const QRectF area = g.page->boundingRect();
        // The marquee ends at the page's edge: on a page 600 wide, a pointer at 640 gives 600.
        const QPointF end(std::clamp(p.x(), area.left(), area.right()), std::clamp(p.y(), area.top(), area.bottom()));
        // Normalizing keeps width and height positive when the drag goes up or to the left.
        if (auto* box = dynamic_cast<QGraphicsRectItem*>(g.item))
            box->setRect(QRectF(g.origin, end).normalized());
        return;
    }
    if (g.mode != GestureMode::GROUP)
        return;
    // The offset is the whole way from the press, applied to the starting rects, and is neither
    // snapped nor clamped.
    g.delta = p - g.origin;
    for (const auto& [member, start] : g.members)
        member->setRect(start.translated(g.delta));
}

void PageView::marquee_release(const Gesture& g)
{
    QRectF box;
    // The rect has to be read before the item is removed below.
    if (auto* item = dynamic_cast<QGraphicsRectItem*>(g.item))
        box = item->rect();
    overlays::remove_item(g.item);
    // A box too small on either side changes nothing. With 40 by 2 points the group stays as it
    // is.
    if (box.width() < MIN_MARQUEE || box.height() < MIN_MARQUEE)
        return;
    QStringList boxed;
    for (const MarkupEntry& entry : markup_.value(g.page->index)) {
        const overlays::MarkupOverlay* frame = markup_items_.value(entry.id);
        // Touching the box is enough; a frame need not lie wholly inside it.
        if (frame && frame->parentItem() == g.page && frame->rect().intersects(box))
            boxed.append(entry.id);
    }
    // With Shift the boxed ids are added to the group. Without it they replace the group, so a box
    // that catches nothing empties it.
    set_group(g.add ? selected_group() + boxed : boxed);
    emit groupChanged(selected_group());
}

void PageView::group_release(const Gesture& g, const QPointF& scene_pos)
{
    QStringList ids;
    QList<QRectF> starts;
    bool elsewhere_than_thumbnail = false;
    // Ids and starting rects are collected in the same order, because the receivers of the signals
    // match them by position.
    for (const auto& [member, start] : g.members) {
        ids.append(member->item_id);
        starts.append(start);
        if (g.thumbnail && page_of(member)->index != *g.thumbnail)
            elsewhere_than_thumbnail = true;
    }
    const auto put_back = [&g] {
        for (const auto& [member, start] : g.members)
            member->setRect(start);
    };

    if (g.thumbnail) {
        // One member from another page is enough to send the whole group. If all are already on
        // the picked page, they go back to where they started.
        if (elsewhere_than_thumbnail)
            emit markupGroupMovedToPage(ids, *g.thumbnail, kept_on_page(*g.thumbnail, starts));
        else
            put_back();
        return;
    }
    PageItem* target = page_at(scene_pos);
    const bool leaves = target && std::any_of(g.members.cbegin(), g.members.cend(), [target](const auto& m) {
                            return page_of(m.first) != target;
                        });
    if (leaves) {
        // The offset is applied on each member's own page first and the corner is then carried
        // over, so the frames land where they were seen. Clamping comes last, for the block as a
        // whole.
        QList<QRectF> landed;
        for (const auto& [member, start] : g.members)
            landed.append(carried(start.translated(g.delta), page_of(member), target));
        emit markupGroupMovedToPage(ids, target->index, kept_on_page(target->index, landed));
        return;
    }
    // The two distances are added, so 0.3 across and 0.3 down make 0.6 and count as a move, unlike
    // in differs.
    if (std::abs(g.delta.x()) + std::abs(g.delta.y()) > MOVE_TOLERANCE) {
        emit markupGroupMoved(ids, g.delta);
        return;
    }
    put_back();
    if (g.collapse) {
        set_group({});
        emit markupClicked(g.hit);
        emit groupChanged(selected_group());
    }
}

}  // namespace vivuruzoriz
