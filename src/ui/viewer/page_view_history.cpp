// Previous View / Next View, and scrolling by itself.
#include "ui/viewer/page_view.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {

// The place is the current page plus the height of the viewport's top-left corner in that page's
// own coordinates. The offset is not clamped: it is negative while the view's top edge lies above
// the page.
ViewPosition PageView::position() const
{
    if (current_page_ < 0 || current_page_ >= items_.size())
        return {};
    const QPointF top = mapToScene(QPoint(0, 0));
    return {current_page_, items_[current_page_]->mapFromScene(top).y()};
}

void PageView::remember(int destination)
{
    // With no current page (a document just shown) there is no place to come back to.
    if (items_.isEmpty() || current_page_ < 0 || destination == current_page_ || jumping_)
        return;
    const ViewPosition here = position();
    // The same place is not stored twice in a row, so one step back is never a step to nowhere.
    if (back_.isEmpty() || back_.last() != here)
        back_.append(here);
    while (back_.size() > HISTORY)
        back_.removeFirst();
    // A new jump starts a new branch, and the places ahead of the old one no longer follow from
    // it.
    forward_.clear();
    emit historyChanged();
}

void PageView::restore(const ViewPosition& where)
{
    if (where.page < 0 || where.page >= items_.size())
        return;
    // While this is set, remember() returns at once, so page changes made here neither add places
    // nor empty forward_.
    jumping_ = true;
    if (is_paged())
        go_to_page(where.page);
    scroll_to_scene_y(items_[where.page]->mapToScene(QPointF(0, where.y)).y());
    update_current_page(where.page);
    jumping_ = false;
}

void PageView::go_back()
{
    if (back_.isEmpty())
        return;
    // The present place must be taken before restore() moves the view.
    forward_.append(position());
    restore(back_.takeLast());
    emit historyChanged();
}

void PageView::go_forward()
{
    if (forward_.isEmpty())
        return;
    back_.append(position());
    restore(forward_.takeLast());
    emit historyChanged();
}

bool PageView::toggle_auto_scroll()
{
    if (auto_timer_.isActive()) {
        stop_auto_scroll();
        return false;
    }
    if (items_.isEmpty())
        return false;
    // On the last page the scrolling starts upwards, elsewhere downwards.
    auto_direction_ = current_page_ == int(items_.size()) - 1 ? -1 : 1;
    auto_carry_ = 0.0;
    auto_dwell_ = 0;
    auto_last_ = monotonic_seconds();
    auto_timer_.start();
    emit autoScrollChanged(true);
    return true;
}

void PageView::stop_auto_scroll()
{
    if (!auto_timer_.isActive())
        return;
    auto_timer_.stop();
    emit autoScrollChanged(false);
}

double PageView::auto_scroll_speed(int step)
{
    auto_speed_ = std::clamp(auto_speed_ + step, 0, int(AUTO_SCROLL_SPEEDS.size()) - 1);
    return AUTO_SCROLL_SPEEDS[std::size_t(auto_speed_)];
}

void PageView::set_auto_direction(int direction) { auto_direction_ = direction < 0 ? -1 : 1; }

void PageView::auto_tick()
{
    const double now = monotonic_seconds();
    // After a stall one tick counts at most 0.2 seconds: at speed 100 that is 20 pixels, not a
    // leap.
    const double elapsed = std::min(now - auto_last_, 0.2);
    auto_last_ = now;
    const double speed = AUTO_SCROLL_SPEEDS[std::size_t(auto_speed_)];
    // Fractions are carried over: three ticks of 0.48 pixel add up to 1.44, which moves 1 and
    // keeps 0.44.
    auto_carry_ += speed * elapsed;
    const int pixels = int(std::floor(auto_carry_));
    auto_carry_ -= pixels;
    if (pixels == 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    const bool down = auto_direction_ > 0;
    if (down ? bar->value() < bar->maximum() : bar->value() > bar->minimum()) {
        bar->setValue(bar->value() + (down ? pixels : -pixels));
        return;
    }
    if (is_paged()) {
        auto_dwell_ += pixels;
        // A page that fits the viewport waits a full viewport height of pixels before turning; a
        // longer one waits speed / 2 pixels, about half a second.
        const double wait = bar->maximum() == bar->minimum() ? viewport()->height() : speed / 2;
        if (auto_dwell_ < wait)
            return;
    }
    auto_dwell_ = 0;
    if (is_paged() && turn_page(down ? 1 : -1)) {
        // Going up, the new page is entered at its bottom end.
        if (!down)
            bar->setValue(bar->maximum());
        return;
    }
    stop_auto_scroll();
}

}  // namespace vivuruzoriz
