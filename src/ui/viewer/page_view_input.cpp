/*
 * Turns mouse, context menu and key events into signals, or into a drag held in gesture_. A press
 * runs through a fixed ladder of targets and the first that fits takes it: view tool, embedded
 * widget, note box, drawing, markup, mark, field, link, then text. Presses on a frame or note box
 * may fill gesture_, moves update it, and the release empties it and hands on the result. Owners
 * answer signals at once and may replace the overlay items, so pointers and state are read again
 * or copied around such calls.
 */
#include "ui/viewer/page_view.h"

#include <QContextMenuEvent>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>

#include <cmath>

namespace vivuruzoriz {
namespace {

const QList<GestureMode> FRAME_MODES{GestureMode::MOVE, GestureMode::RESIZE};
const QList<GestureMode> GROUP_MODES{GestureMode::GROUP, GestureMode::MARQUEE};
const QList<GestureMode> POPUP_MODES{GestureMode::POPUP_MOVE, GestureMode::POPUP_RESIZE};

QString note_tip(const QString& part)
{
    if (part == QLatin1String("close"))
        return QStringLiteral("Collapse the note (click the item to open it again)");
    if (part == QLatin1String("reply"))
        return QStringLiteral("Reply to this comment");
    if (part == QLatin1String("move"))
        return QStringLiteral("Drag to move the note");
    if (part == QLatin1String("text"))
        return QStringLiteral("Click to edit the note (or a reply)");
    return QStringLiteral("Drag to resize the note");
}

// Takes the first match in list order, so with a list sorted from the top down the uppermost item
// of that type wins; null when there is none.
template <class T>
T* first_of(const QList<QGraphicsItem*>& items)
{
    for (QGraphicsItem* item : items)
        if (auto* found = dynamic_cast<T*>(item))
            return found;
    return nullptr;
}

// The frame and corner of the topmost corner handle under a point.
std::optional<std::pair<overlays::MarkupOverlay*, int>> handle_under(const QList<QGraphicsItem*>& items)
{
    // A handle is a child of its frame and carries its corner number in data(0). Checking the
    // frame's own handle list keeps its other children from being taken for corners.
    for (QGraphicsItem* item : items) {
        auto* frame = dynamic_cast<overlays::MarkupOverlay*>(item->parentItem());
        if (!frame || !frame->handles().contains(item))
            continue;
        return std::pair{frame, item->data(0).toInt()};
    }
    return std::nullopt;
}

bool is_additive(Qt::KeyboardModifiers mods) { return mods & (Qt::ControlModifier | Qt::ShiftModifier); }

}  // namespace

NotePopupItem* PageView::popup_under(const QList<QGraphicsItem*>& under, const QPointF& scene_pos) const
{
    for (QGraphicsItem* item : under) {
        auto* box = dynamic_cast<NotePopupItem*>(item);
        // Being listed under the point is not enough: the point must lie inside the box itself,
        // measured in the item's own coordinates.
        if (box && box->box().contains(box->mapFromScene(scene_pos)))
            return box;
    }
    return nullptr;
}

bool PageView::note_hover(const QPointF& viewport_pos)
{
    const QPointF scene = to_scene(viewport_pos);
    NotePopupItem* box = popup_under(items_under(viewport_pos), scene);
    if (!box) {
        // The pointer has just left a note box, so the cursor from before it is put back, once.
        if (cursor_before_popup_) {
            viewport()->setCursor(*cursor_before_popup_);
            cursor_before_popup_.reset();
        }
        return false;
    }
    // Saved only on entering. Saving on each move would store the note's own cursor and lose the
    // one to go back to.
    if (!cursor_before_popup_)
        cursor_before_popup_ = viewport()->cursor();
    const QString part = box->part_at(box->mapFromScene(scene));
    viewport()->setCursor(note_cursor(part));
    box->setToolTip(note_tip(part));
    return true;
}

void PageView::note_press(NotePopupItem* box, const QPointF& scene_pos)
{
    const QPointF p = box->mapFromScene(scene_pos);
    const QString part = box->part_at(p);
    if (part == QLatin1String("close")) {
        emit popupToggled(box->item_id, false);
    } else if (part == QLatin1String("text")) {
        emit popupEditRequested(box->text_target(p));
    } else if (part == QLatin1String("reply")) {
        emit popupReplyRequested(box->item_id);
    } else {
        // Only moving and resizing become a drag. The starting box and point are kept so that each
        // move is computed from the start, without adding up rounding errors.
        Gesture g;
        g.mode = part == QLatin1String("move") ? GestureMode::POPUP_MOVE : GestureMode::POPUP_RESIZE;
        g.page = static_cast<PageItem*>(box->parentItem());
        g.origin = p;
        g.popup = box;
        g.start = box->box();
        g.popup_corner = part;
        gesture_ = std::move(g);
    }
}

void PageView::mousePressEvent(QMouseEvent* event)
{
    // A press of whichever button ends automatic scrolling, before the press itself is handled.
    stop_auto_scroll();
    const QPointF pos = event->position();
    const bool left = event->button() == Qt::LeftButton;
    const bool shown = session_ != nullptr;

    if (!view_tool_.isEmpty() && left && shown) {
        view_tool_press(pos);
        event->accept();
        return;
    }

    const QPointF scene = to_scene(pos);
    const QList<QGraphicsItem*> under = items_under(pos);
    // With the hand tool only embedded widgets and fillable fields react; other presses fall
    // through to the base class, which drags the pages.
    if (hand_tool_ && left && shown && fields_interactive_) {
        if (_on_widget(under)) {
            // The base class passes the event on to the scene, which the embedded widget needs to
            // receive its click.
            QGraphicsView::mousePressEvent(event);
            return;
        }
        for (QGraphicsItem* item : under) {
            auto* field = dynamic_cast<overlays::FieldOverlay*>(item);
            if (field && field->fillable) {
                // Stored before the signal, in the field's coordinates, so whoever answers
                // fieldClicked can already read where the click fell.
                field_click_point = field->mapFromScene(scene);
                emit fieldClicked(field->key);
                event->accept();
                return;
            }
        }
    }
    if (!left || !shown || hand_tool_ || _on_widget(under)) {
        QGraphicsView::mousePressEvent(event);
        return;
    }

    // A press anywhere else ends the typing on the page and does nothing more.
    if (editor_ && editor_->data(0).toString() == QLatin1String("typing")) {
        // The editor's finish() is found by name, so the view need not know the widget's class,
        // and a widget without it is left alone. The direct connection runs it before the focus
        // moves below.
        if (QWidget* widget = editor_->widget()) {
            if (widget->metaObject()->indexOfMethod("finish()") >= 0)
                QMetaObject::invokeMethod(widget, "finish", Qt::DirectConnection);
        }
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }

    // Note boxes come before the drawing tools, so an open note can be used while a tool is
    // chosen.
    if (NotePopupItem* box = popup_under(under, scene)) {
        note_press(box, scene);
        event->accept();
        return;
    }

    // While drawing, note anchors do not react: the press there starts a shape instead of opening
    // the note.
    const bool drawing = area_tool_ || draw_tool_;
    if (!drawing) {
        if (auto* anchor = first_of<NoteAnchor>(under)) {
            emit popupToggled(anchor->item_id, true);
            event->accept();
            return;
        }
    }

    if (drawing) {
        PageItem* page = page_at(scene);
        if (!page) {
            QGraphicsView::mousePressEvent(event);
            return;
        }
        const QPointF local = page->mapFromScene(scene);
        // A point is complete with the press: it is sent as a rectangle of zero size and no drag
        // begins.
        if (draw_tool_ == DrawKind::POINT)
            emit shapeDrawn(DrawKind::POINT, page->index, QRectF(local, QSizeF(0, 0)));
        else if (draw_tool_ && POLY_TOOLS.contains(*draw_tool_))
            poly_click(page, pos);
        else
            start_drawing(page, local);
        event->accept();
        return;
    }

    const bool additive = is_additive(event->modifiers());

    // With group selection on, this comes before the handle and frame tests below; when
    // group_press() declines, they still get their turn.
    if (markup_interactive_ && group_select_ && group_press(scene, under, event->modifiers())) {
        event->accept();
        return;
    }

    if (markup_interactive_) {
        // Handles are tested before frames, since a corner may lie over a frame and would
        // otherwise start a move instead of a resize.
        if (const auto handle = handle_under(under)) {
            start_resize(handle->first, handle->second, scene);
            event->accept();
            return;
        }
        if (auto* frame = first_of<overlays::MarkupOverlay>(under)) {
            const QString id = frame->item_id;
            emit markupClicked(id);
            // The answer may have pushed new frames; only the one now under that id moves.
            frame = markup_items_.value(id);
            // The lookup gives null when the id no longer has a frame, and then no move starts.
            if (frame && frame->movable)
                start_move(frame, scene);
            event->accept();
            return;
        }
        // A press beside every frame drops the selection but is not used up: it may still hit a
        // mark, field or link below.
        if (selected_markup_)
            emit markupClicked(QString());
    }

    if (auto* mark = first_of<overlays::MarkOverlay>(under)) {
        emit markClicked(mark->mark_id, additive);
        event->accept();
        return;
    }
    if (fields_interactive_) {
        if (auto* field = first_of<overlays::FieldOverlay>(under)) {
            field_click_point = field->mapFromScene(scene);
            emit fieldClicked(field->key);
            event->accept();
            return;
        }
    }
    if (auto* link = first_of<overlays::LinkOverlay>(under)) {
        emit linkClicked(link->link_id);
        event->accept();
        return;
    }
    // With Ctrl or Shift held, a press on an empty place keeps the selected marks, so a near miss
    // does not lose a selection being gathered.
    if (!selected_marks_.isEmpty() && !additive) {
        emit markClicked(QString(), false);
        event->accept();
        return;
    }
    // The empty key tells the owners that no field is meant any more.
    if (focused_field_) {
        emit fieldClicked(QString());
        event->accept();
        return;
    }
    if (pointer_style_ && word_provider_ && pointer_text_press(scene)) {
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void PageView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    _track_cursor(pos.toPoint());

    if (!view_tool_.isEmpty()) {
        view_tool_move(pos);
        event->accept();
        return;
    }

    if (!gesture_) {
        // Hover over a note box wins over every tool, but not over a drag of the pages.
        if (event->buttons() == Qt::NoButton && note_hover(pos)) {
            event->accept();
            return;
        }
        const QPointF scene = to_scene(pos);
        if (polygon_) {
            PageItem* page = polygon_->page;
            const QPointF p = page->mapFromScene(scene);
            const QRectF box = page->boundingRect();
            // The loose end of the polygon's next side is held inside the page where the polygon
            // began, even when the pointer is outside it.
            poly_redraw(QPointF(std::clamp(p.x(), box.left(), box.right()), std::clamp(p.y(), box.top(), box.bottom())));
        } else if (draw_tool_ == DrawKind::PLACE && ghost_picture_) {
            // Off the pages nothing is drawn anew, so the ghost picture stays where it was last
            // shown.
            if (PageItem* page = page_at(scene))
                show_ghost(page, ghost_rect(page->mapFromScene(scene)));
        }
        // An active tool keeps the move from the base class, which could otherwise react to it as
        // well.
        if (area_tool_ || draw_tool_)
            event->accept();
        else
            QGraphicsView::mouseMoveEvent(event);
        return;
    }

    // Copied out because drag_thumbnail() may lead to gesture_ being emptied, after which a
    // reference into it would be invalid.
    const GestureMode mode = gesture_->mode;
    const std::optional<DrawKind> kind = gesture_->kind;
    if (mode == GestureMode::MOVE || mode == GestureMode::GROUP)
        drag_thumbnail(event->globalPosition().toPoint());
    // Going to the picked page tells the owners, who may have ended the drag meanwhile.
    if (!gesture_) {
        event->accept();
        return;
    }
    if (GROUP_MODES.contains(mode)) {
        group_drag_move(to_scene(pos));
        event->accept();
        return;
    }

    PageItem* page = gesture_->page;
    // A moved frame keeps the true pointer position, which may lie beyond the page it started on;
    // the other drags are tied to their page.
    QPointF p = mode == GestureMode::MOVE ? page->mapFromScene(to_scene(pos)) : clamped(page, pos.toPoint());
    // A drag without a shape kind, such as resizing a note box, is snapped too; only the kinds
    // named by is_unsnapped() and frame moves are spared.
    if (mode != GestureMode::MOVE && !(kind && is_unsnapped(kind)))
        p = snapped(p);

    if (FRAME_MODES.contains(mode)) {
        frame_drag_move(p, event->modifiers());
    } else if (POPUP_MODES.contains(mode)) {
        const Gesture& g = *gesture_;
        const QRectF bounds = page->boundingRect();
        if (mode == GestureMode::POPUP_MOVE)
            g.popup->set_box(moved(g.start, g.origin, p, bounds));
        else
            g.popup->set_box(resized(g.start, g.origin, p, bounds, g.popup_corner, g.popup->data_.text,
                                     g.popup->data_.replies));
    } else {
        drawing_move(pos);
    }
    event->accept();
}

void PageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!view_tool_.isEmpty()) {
        view_gesture_.reset();
        event->accept();
        return;
    }
    if (!gesture_) {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    // Taken out and emptied before signals go out: an owner that redraws frames or notes in answer
    // would otherwise find a drag still running and cancel it.
    Gesture g = std::move(*gesture_);
    gesture_.reset();
    lower_pages();
    const QPointF pos = event->position();
    const QPointF scene = to_scene(pos);

    if (POPUP_MODES.contains(g.mode)) {
        // A shift of up to half a unit on each side counts as a mere click: 0.4 sends nothing, 0.6
        // sends popupMoved.
        const QRectF now = g.popup->box();
        const bool changed = std::abs(now.left() - g.start.left()) > 0.5 || std::abs(now.top() - g.start.top()) > 0.5 ||
                             std::abs(now.width() - g.start.width()) > 0.5 ||
                             std::abs(now.height() - g.start.height()) > 0.5;
        if (changed)
            emit popupMoved(g.popup->item_id, now);
    } else if (GROUP_MODES.contains(g.mode)) {
        g.release_point = scene;
        frame_drag_release(g, scene);
    } else if (FRAME_MODES.contains(g.mode)) {
        frame_drag_release(g, scene);
    } else {
        drawing_release(g, pos);
    }
    event->accept();
}

void PageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends a double click in place of the second press, so for a view tool it is treated as
    // that press; otherwise every second quick click would be lost.
    if (!view_tool_.isEmpty()) {
        mousePressEvent(event);
        return;
    }
    if (polygon_) {
        finish_polygon();
        event->accept();
        return;
    }
    const QPointF pos = event->position();
    const QPointF scene = to_scene(pos);
    const QList<QGraphicsItem*> under = items_under(pos);
    if (NotePopupItem* box = popup_under(under, scene)) {
        // A drag still open on the note is dropped first, so later moves do not shift the box
        // while it is being edited.
        if (gesture_) {
            gesture_.reset();
            lower_pages();
        }
        emit popupEditRequested(box->text_target(box->mapFromScene(scene)));
        event->accept();
        return;
    }
    if (markup_interactive_) {
        if (auto* frame = first_of<overlays::MarkupOverlay>(under)) {
            emit markupDoubleClicked(frame->item_id);
            event->accept();
            return;
        }
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void PageView::contextMenuEvent(QContextMenuEvent* event)
{
    if (markup_interactive_) {
        if (auto* frame = first_of<overlays::MarkupOverlay>(items_under(QPointF(event->pos())))) {
            // The click goes out before the menu, so the owners can select the frame the menu is
            // about.
            emit markupClicked(frame->item_id);
            emit markupContextMenu(frame->item_id, event->globalPos());
            event->accept();
            return;
        }
    }
    if (session_) {
        emit pageContextMenu(event->globalPos());
        event->accept();
        return;
    }
    QGraphicsView::contextMenuEvent(event);
}

void PageView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Shift and the keypad flag still count as plain, because many keyboards need Shift to type a
    // plus.
    const bool plain = !(mods & (Qt::ControlModifier | Qt::AltModifier));
    const bool plus = key == Qt::Key_Plus || key == Qt::Key_Equal;
    const bool minus = key == Qt::Key_Minus || key == Qt::Key_Underscore;

    // Escape undoes one thing at a time, in the order of these tests: view tool, automatic
    // scrolling, polygon, then tool or drag, then the focused field.
    if (!view_tool_.isEmpty() && key == Qt::Key_Escape) {
        set_view_tool(QString());
        event->accept();
        return;
    }
    if (auto_scrolling() && plain) {
        if (key == Qt::Key_Escape) {
            stop_auto_scroll();
            event->accept();
            return;
        }
        if (plus || minus) {
            emit autoScrollSpeedChanged(auto_scroll_speed(plus ? 1 : -1));
            event->accept();
            return;
        }
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            set_auto_direction(key == Qt::Key_Up ? -1 : 1);
            event->accept();
            return;
        }
    }
    // Plus and minus reach the brush only when automatic scrolling has not taken them for its
    // speed.
    if (brush_ && plain && (plus || minus)) {
        emit brushStep(plus ? 1 : -1);
        event->accept();
        return;
    }
    // Stricter than plain: with whatever modifier held, Page Up and Page Down go on to the later
    // tests.
    if (is_paged() && mods == Qt::NoModifier && (key == Qt::Key_PageDown || key == Qt::Key_PageUp)) {
        turn_page(key == Qt::Key_PageDown ? 1 : -1);
        event->accept();
        return;
    }
    if (polygon_) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            finish_polygon();
            event->accept();
            return;
        }
        if (key == Qt::Key_Escape) {
            cancel_polygon();
            event->accept();
            return;
        }
    }
    if (key == Qt::Key_Escape && (area_tool_ || draw_tool_ || gesture_)) {
        // Read before cancel_drag() runs. A drag with neither tool active is cancelled without a
        // signal.
        const bool area = area_tool_;
        cancel_drag();
        if (area)
            emit areaToolCanceled();
        else if (draw_tool_)
            emit drawToolCanceled();
        event->accept();
        return;
    }
    // While an editor is open these keys belong to it, so they are not reported for the field.
    if (focused_field_ && !editor_ &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        emit fieldKey(*focused_field_, key);
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

}  // namespace vivuruzoriz
