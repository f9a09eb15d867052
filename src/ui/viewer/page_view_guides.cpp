// The grid, guides, rulers and cursor tracking of the page view. Grid and guides are drawn
// in the view's foreground, over the pages, so they follow scrolling, zoom and Rotate View
// and no page rebuild can take them away.
#include "ui/viewer/page_view.h"

#include <QPainter>

#include <cmath>

namespace vivuruzoriz {

QList<std::pair<double, bool>> grid_lines(double extent)
{
    QList<std::pair<double, bool>> out;
    // Positions are multiplied out and not summed, so errors do not build up. The small allowance
    // keeps a line that falls on the far edge despite rounding: with a step of 10, an extent of 30
    // gives 0, 10, 20 and 30.
    for (int n = 0; n * GRID_STEP <= extent + 1e-9; ++n)
        out.append({n * GRID_STEP, n % GRID_SUBDIVISIONS == 0});
    return out;
}

// In the default rounding mode a value halfway between two lines goes to the even one: 2.5 steps
// become 2, and 3.5 become 4.
double snap_value(double value) { return std::nearbyint(value / GRID_STEP) * GRID_STEP; }

void PageView::set_grid(bool on)
{
    show_grid_ = on;
    viewport()->update();
}

void PageView::set_guides_shown(bool on)
{
    show_guides_ = on;
    viewport()->update();
}

void PageView::add_guide(const QString& axis, double position)
{
    // The axis is not checked here; in drawing, whatever is not "h" counts as a vertical guide.
    guides_.append({axis, double(position)});
    viewport()->update();
}

void PageView::clear_guides()
{
    guides_.clear();
    viewport()->update();
}

std::optional<std::pair<int, double>> PageView::guide_position(const QString& axis, const QPoint& pos) const
{
    const QPointF scene = to_scene(QPointF(pos));
    PageItem* page = page_at(scene);
    if (!page)
        return std::nullopt;
    // Measured from the page's box in the scene, the same base drawForeground uses, so a guide
    // appears where it was dropped. With Rotate View this is the box of the turned page.
    const QRectF box = page->sceneBoundingRect();
    double position = axis == QStringLiteral("h") ? scene.y() - box.top() : scene.x() - box.left();
    if (snap_to_grid)
        position = snap_value(position);
    return std::pair{page->index, position};
}

void PageView::preview_guide(const std::optional<Guide>& guide)
{
    // An empty value takes the preview away; the placed guides are not touched.
    preview_ = guide;
    viewport()->update();
}

std::pair<QPointF, double> PageView::ruler_origin() const
{
    // This is the zoom only while the view's own transform is a plain scale.
    const double scale = transform().m11();
    // The page last under the cursor comes first, then the current one. A negative current page
    // falls back to page 0.
    PageItem* item = page_item(ruler_page_.value_or(std::max(current_page_, 0)));
    if (!item)
        return {QPointF(0, 0), scale};
    return {viewportTransform().map(item->sceneBoundingRect().topLeft()), scale};
}

void PageView::set_rulers(bool on)
{
    // Both rulers are made together on the first call, so checking the top one elsewhere stands
    // for both.
    if (!top_ruler_) {
        top_ruler_ = new Ruler(this, QStringLiteral("h"), this);
        left_ruler_ = new Ruler(this, QStringLiteral("v"), this);
    }
    // The margins come before the placing, which reads the viewport's geometry.
    setViewportMargins(on ? RULER_SIZE : 0, on ? RULER_SIZE : 0, 0, 0);
    top_ruler_->setVisible(on);
    left_ruler_->setVisible(on);
    _place_rulers();
}

// Asks whether the ruler was hidden, not whether it is on screen, so the answer also holds before
// the window is shown.
bool PageView::rulers_shown() const { return top_ruler_ && !top_ruler_->isHidden(); }

Ruler* PageView::ruler(const QString& orientation) const
{
    return orientation == QStringLiteral("h") ? top_ruler_.data() : left_ruler_.data();
}

void PageView::_place_rulers()
{
    if (!top_ruler_)
        return;
    const QRect vp = viewport()->geometry();
    // The rulers are children of the view and not of the viewport. They lie in the margins, so
    // negative offsets from the viewport's corner are right.
    top_ruler_->setGeometry(vp.left(), vp.top() - RULER_SIZE, vp.width(), RULER_SIZE);
    left_ruler_->setGeometry(vp.left() - RULER_SIZE, vp.top(), RULER_SIZE, vp.height());
    repaint_rulers();
}

void PageView::repaint_rulers()
{
    if (!rulers_shown())
        return;
    top_ruler_->update();
    left_ruler_->update();
}

void PageView::scrollContentsBy(int dx, int dy)
{
    // The base class scrolls first, so that the rulers read the new position.
    QGraphicsView::scrollContentsBy(dx, dy);
    repaint_rulers();
    sync_markup_pages();
}

void PageView::_track_cursor(const QPoint& viewport_pos)
{
    if (!track_cursor && !rulers_shown())
        return;
    const QPointF scene = to_scene(QPointF(viewport_pos));
    if (PageItem* page = page_at(scene)) {
        // Kept when the cursor leaves the pages, so the rulers go on measuring from the last page
        // it was over.
        ruler_page_ = page->index;
        emit cursorMoved(page->index, scene - page->sceneBoundingRect().topLeft());
    } else {
        // Page -1 tells receivers that the cursor is over no page.
        emit cursorMoved(-1, QPointF(0, 0));
    }
    if (rulers_shown()) {
        top_ruler_->set_marker(viewport_pos);
        left_ruler_->set_marker(viewport_pos);
    }
}

void PageView::drawForeground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawForeground(painter, rect);
    // Zooming redraws the foreground too, so the rulers follow it from here.
    repaint_rulers();

    // The preview shows even while the placed guides are hidden.
    QList<Guide> lines = show_guides_ ? guides_ : QList<Guide>{};
    if (preview_)
        lines.append(*preview_);
    if ((items_.isEmpty() || !show_grid_) && lines.isEmpty())
        return;

    // Width 0: one device pixel at every zoom.
    const QPen major(GRID_COLOR, 0);
    const QPen minor(GRID_MINOR_COLOR, 0);
    const QPen guide(GUIDE_COLOR, 0);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    for (PageItem* item : std::as_const(items_)) {
        const QRectF box = item->sceneBoundingRect();
        // Pages outside the area being redrawn are skipped.
        if (!item->isVisible() || !box.intersects(rect))
            continue;
        if (show_grid_) {
            // In the page's own coordinates, so the grid turns with Rotate View.
            painter->save();
            // Combined with the view's transform, not put in its place, so zoom and scrolling stay
            // in effect.
            painter->setTransform(item->sceneTransform(), true);
            const QRectF page = item->boundingRect();
            painter->setClipRect(page, Qt::IntersectClip);
            for (const auto& [x, is_major] : grid_lines(page.width())) {
                painter->setPen(is_major ? major : minor);
                painter->drawLine(QPointF(page.left() + x, page.top()), QPointF(page.left() + x, page.bottom()));
            }
            for (const auto& [y, is_major] : grid_lines(page.height())) {
                painter->setPen(is_major ? major : minor);
                painter->drawLine(QPointF(page.left(), page.top() + y), QPointF(page.right(), page.top() + y));
            }
            painter->restore();
        }
        // The page transform has been undone by now, so guides are drawn in scene coordinates.
        painter->setPen(guide);
        // Guides belong to no single page: each is drawn on all the pages being painted, except
        // where it falls outside. One at 700 is left out on a page 600 high.
        for (const Guide& g : std::as_const(lines)) {
            if (g.axis == QStringLiteral("h")) {
                if (g.position >= 0 && g.position <= box.height())
                    painter->drawLine(QPointF(box.left(), box.top() + g.position),
                                      QPointF(box.right(), box.top() + g.position));
            } else if (g.position >= 0 && g.position <= box.width()) {
                painter->drawLine(QPointF(box.left() + g.position, box.top()),
                                  QPointF(box.left() + g.position, box.bottom()));
            }
        }
    }
    painter->restore();
}

}  // namespace vivuruzoriz
