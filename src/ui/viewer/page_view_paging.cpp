// Which page is current, moving to pages, page-at-a-time turning, zoom and the fits.
#include "ui/viewer/page_view.h"

#include <QScopeGuard>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vivuruzoriz {

double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double PageView::points_to_pixels() const { return logicalDpiX() / 72.0; }

double PageView::render_scale() const { return zoom_ * points_to_pixels() * devicePixelRatioF(); }

QRectF PageView::visible_scene_rect() const
{
    return mapToScene(viewport()->rect()).boundingRect();
}

void PageView::scroll_to_scene_y(double y)
{
    const double top = mapToScene(QPoint(0, 0)).y();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + int(std::lround((y - top) * transform().m22())));
}

void PageView::update_current_page(std::optional<int> prefer)
{
    if (items_.isEmpty())
        return;
    const auto links_follow = qScopeGuard([this] {
        draw_links_near();
        sync_highlight_pages();
    });
    if (is_paged()) {
        if (prefer && shown_row_ && *prefer >= 0 && *prefer < items_.size() && page_row_[*prefer] == *shown_row_ &&
            *prefer != current_page_) {
            current_page_ = *prefer;
            emit currentPageChanged(current_page_);
        }
        return;
    }
    const QRectF seen = visible_scene_rect();
    const auto fully_seen = [&](int page) { return seen.contains(items_[page]->sceneBoundingRect()); };
    // At the top of the document (its first page's top in view) the first page wholly in view
    // is the one looked at, even when a larger page below holds the middle of the window.
    const bool prefer_seen = prefer && *prefer >= 0 && *prefer < items_.size() && fully_seen(*prefer);
    if (seen.top() <= items_[0]->sceneBoundingRect().top() && !prefer_seen) {
        // A page looked at that is still wholly in view stays (a zoom that shows more pages).
        if (current_page_ >= 0 && current_page_ < items_.size() && fully_seen(current_page_))
            return;
        for (int page = 0; page < items_.size(); ++page) {
            if (items_[page]->sceneBoundingRect().top() > seen.bottom())
                break;
            if (fully_seen(page)) {
                if (page != current_page_) {
                    current_page_ = page;
                    emit currentPageChanged(current_page_);
                }
                return;
            }
        }
    }
    // Otherwise the page holding the middle of the window: the last row whose top lies at or
    // above it (a gap counts for the row above it).
    const QRect vp = viewport()->rect();
    const QPointF probe = mapToScene(QPoint(vp.width() / 2, vp.height() / 2));
    int row = 0;
    for (int r = 0; r < row_tops_.size(); ++r) {
        if (row_tops_[r] <= probe.y())
            row = r;
        else
            break;
    }
    int candidate = row_first_page_[row];
    // A page just gone to stays current while it is in view: a small page gone to may leave
    // the middle of the window to the next one.
    if (prefer_seen || (prefer && *prefer >= 0 && *prefer < items_.size() && page_row_[*prefer] == row))
        candidate = *prefer;
    else if (current_page_ >= 0 && current_page_ < items_.size() && page_row_[current_page_] == row)
        candidate = current_page_;
    if (candidate != current_page_) {
        current_page_ = candidate;
        emit currentPageChanged(current_page_);
    }
}

void PageView::show_row(int row, bool at_bottom)
{
    if (row_tops_.isEmpty())
        return;
    row = std::clamp(row, 0, int(row_tops_.size()) - 1);
    shown_row_ = row;
    for (PageItem* item : std::as_const(items_))
        item->setVisible(page_row_[item->index] == row);
    const QRectF r = scene_->sceneRect();
    scene_->setSceneRect(r.x(), row_tops_[row] - PAGE_GAP, r.width(), row_heights_[row] + 2 * PAGE_GAP);
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(at_bottom ? bar->maximum() : bar->minimum());
}

bool PageView::turn_page(int step)
{
    if (!is_paged() || items_.isEmpty() || !shown_row_)
        return false;
    const int row = *shown_row_ + step;
    if (row < 0 || row >= row_tops_.size())
        return false;
    remember(row_first_page_[row]);
    show_row(row, turned_by_wheel_ && step < 0);
    current_page_ = row_first_page_[row];
    emit currentPageChanged(current_page_);
    if (zoom_mode_ == ZoomMode::FIT_PAGE || zoom_mode_ == ZoomMode::FIT_HEIGHT || zoom_mode_ == ZoomMode::FIT_VISIBLE)
        apply_zoom_mode();
    return true;
}

void PageView::step_page(int step)
{
    if (is_paged())
        turn_page(step);
    else
        go_to_page(current_page_ + step);
}

void PageView::go_to_page(int page)
{
    if (items_.isEmpty())
        return;
    page = std::clamp(page, 0, int(items_.size()) - 1);
    if (is_paged()) {
        remember(page);
        if (!shown_row_ || page_row_[page] != *shown_row_)
            show_row(page_row_[page], false);
        if (page != current_page_) {
            current_page_ = page;
            emit currentPageChanged(current_page_);
        }
        return;
    }
    remember(page);
    scroll_to_scene_y(row_tops_[page_row_[page]] - PAGE_GAP / 2);
    update_current_page(page);
    if (page != current_page_ && verticalScrollBar()->value() >= verticalScrollBar()->maximum()) {
        current_page_ = page;
        emit currentPageChanged(current_page_);
    }
}

void PageView::set_zoom(double zoom, ZoomMode mode, bool anchor_mouse)
{
    zoom_mode_ = mode;
    zoom = std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
    const double factor = zoom * points_to_pixels();
    if (std::abs(transform().m11() - factor) < 0.000001)
        return;
    zoom_ = zoom;
    // The scrolling below re-reads the current page as it goes; a zoom keeps the page looked
    // at while any of it stays in view: fitting it, or turning it under a fitted zoom, must
    // not hand the commands to a page beside it.
    const int kept = current_page_;
    if (anchor_mouse) {
        setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
        setTransform(QTransform::fromScale(factor, factor));
        setTransformationAnchor(QGraphicsView::NoAnchor);
    } else {
        const double top = mapToScene(QPoint(0, 0)).y();
        setTransformationAnchor(QGraphicsView::NoAnchor);
        setTransform(QTransform::fromScale(factor, factor));
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + mapFromScene(QPointF(0, top)).y());
    }
    settle_timer_.start();
    if (kept >= 0 && kept < items_.size() && !is_paged() &&
        visible_scene_rect().intersects(items_[kept]->sceneBoundingRect())) {
        if (current_page_ != kept) {
            current_page_ = kept;
            emit currentPageChanged(current_page_);
            draw_links_near();
            sync_highlight_pages();
        }
    } else {
        update_current_page();
    }
    emit zoomChanged(zoom_);
}

void PageView::zoom_in() { set_zoom(zoom_ * ZOOM_STEP); }
void PageView::zoom_out() { set_zoom(zoom_ / ZOOM_STEP); }

void PageView::fit_width()
{
    zoom_mode_ = ZoomMode::FIT_WIDTH;
    apply_zoom_mode();
}

void PageView::fit_page()
{
    zoom_mode_ = ZoomMode::FIT_PAGE;
    apply_zoom_mode();
}

void PageView::fit_height()
{
    zoom_mode_ = ZoomMode::FIT_HEIGHT;
    apply_zoom_mode();
}

void PageView::fit_visible()
{
    zoom_mode_ = ZoomMode::FIT_VISIBLE;
    apply_zoom_mode();
}

void PageView::apply_zoom_mode()
{
    if (items_.isEmpty())
        return;
    if (zoom_mode_ == ZoomMode::CUSTOM) {
        set_zoom(zoom_, ZoomMode::CUSTOM);
        return;
    }
    const double s = points_to_pixels();
    const double W = viewport()->width();
    const double H = viewport()->height();
    const double available_width = std::max(50.0, W - 2 * PAGE_GAP * s);
    // The side gaps are part of the scene and zoom with it: the pages and their gaps fill
    // the width, so no horizontal scroll bar appears with nothing to scroll.
    const double width_fit = std::max(50.0, W) / ((content_width_ + 2 * PAGE_GAP) * s);
    double zoom = width_fit;
    std::optional<QRectF> visible_box;

    if (zoom_mode_ == ZoomMode::FIT_PAGE || zoom_mode_ == ZoomMode::FIT_HEIGHT) {
        const int rows = int(row_heights_.size());
        const int take = std::min(layout_rows_to_fit(layout_), rows);
        int first = current_page_ >= 0 ? page_row_[current_page_] : page_row_[0];
        if (first + take > rows)
            first = rows - take;
        double height = 0.0;
        for (int r = first; r < first + take; ++r)
            height += row_heights_[r];
        height += page_gap() * (take - 1);
        const double available_height = std::max(50.0, H - PAGE_GAP * s);
        const double height_fit = available_height / (height * s);
        zoom = zoom_mode_ == ZoomMode::FIT_HEIGHT ? height_fit : std::min(width_fit, height_fit);
    } else if (zoom_mode_ == ZoomMode::FIT_VISIBLE && content_bounds) {
        const int page = std::max(current_page_, 0);
        const std::optional<QRectF> rect = content_bounds(page);
        if (rect && rect->width() > 1) {
            const QRectF in_scene = items_[page]->mapRectToScene(*rect);
            const double width = layout_columns(layout_) == 2 ? 2 * in_scene.width() + page_gap() : in_scene.width();
            zoom = available_width / (width * s);
            visible_box = in_scene;
        }
    }
    set_zoom(zoom, zoom_mode_);
    if (visible_box && layout_columns(layout_) == 1) {
        QScrollBar* bar = horizontalScrollBar();
        const int centre_x = mapFromScene(visible_box->center()).x();
        bar->setValue(bar->value() + centre_x - viewport()->width() / 2);
    }
}

void PageView::zoom_to_rect(int page, const QRectF& rect)
{
    if (page < 0 || page >= items_.size() || rect.width() < 1 || rect.height() < 1)
        return;
    const QRectF shown = items_[page]->mapRectToScene(rect);
    const double s = points_to_pixels();
    const double zoom = 0.95 * std::min(viewport()->width() / (shown.width() * s),
                                        viewport()->height() / (shown.height() * s));
    set_zoom(zoom, ZoomMode::CUSTOM);
    centerOn(shown.center());
    update_current_page(page);
}

void PageView::wheelEvent(QWheelEvent* event)
{
    const int dy = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        const double steps = dy / 120.0;
        if (steps != 0)
            set_zoom(zoom_ * std::pow(ZOOM_STEP, steps), ZoomMode::CUSTOM, true);
        event->accept();
        return;
    }
    if (is_paged() && dy != 0) {
        const bool down = dy < 0;
        QScrollBar* bar = verticalScrollBar();
        const bool at_end = down ? bar->value() >= bar->maximum() : bar->value() <= bar->minimum();
        if (at_end) {
            const double now = monotonic_seconds();
            if (now - last_wheel_turn_ > WHEEL_TURN_PAUSE) {
                turned_by_wheel_ = true;
                const bool turned = turn_page(down ? 1 : -1);
                turned_by_wheel_ = false;
                if (turned)
                    last_wheel_turn_ = now;
            }
            event->accept();
            return;
        }
    }
    QGraphicsView::wheelEvent(event);
}

void PageView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    // Also called when the viewport alone changes size (a scroll bar comes or goes).
    _place_rulers();
    apply_zoom_mode();
    sync_markup_pages();
}

}  // namespace vivuruzoriz
