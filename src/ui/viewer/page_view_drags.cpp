#include "ui/viewer/page_view.h"

namespace vivuruzoriz {

// Moving, resizing and group drags of frames; until they exist, presses on frames only select.

void PageView::start_move(overlays::MarkupOverlay*, const QPointF&) {}

void PageView::start_resize(overlays::MarkupOverlay*, int, const QPointF&) {}

bool PageView::group_press(const QPointF&, const QList<QGraphicsItem*>&, Qt::KeyboardModifiers) { return false; }

void PageView::drag_thumbnail(const QPoint&) {}

void PageView::frame_drag_move(const QPointF&, Qt::KeyboardModifiers) {}

void PageView::group_drag_move(const QPointF&) {}

void PageView::frame_drag_release(const Gesture&, const QPointF&) {}

void PageView::frame_drag_cancel(const Gesture&) {}

void PageView::raise_pages(const QList<PageItem*>&) {}

void PageView::lower_pages() { raised_pages_.clear(); }

QList<QRectF> PageView::kept_on_page(int, const QList<QRectF>& rects) const { return rects; }

}  // namespace vivuruzoriz
