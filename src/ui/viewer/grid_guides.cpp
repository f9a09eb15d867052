/*
 * Paints the grid and guide lines on a layer over the viewport, and keeps that layer and two
 * rulers aligned with it. Viewport and view events lead to place_, which sets geometry; scroll and
 * zoom signals lead to repaint_all_, and paintEvent reads the view's current transform afresh.
 * Guides carry an axis and a position but no page, so the same guide shows on each visible page
 * long enough to hold it. Pointer moves arrive through track, which remembers the page that
 * ruler_origin measures from.
 */
#include "ui/viewer/grid_guides.h"

#include "ui/viewer/page_view.h"

#include <QEvent>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace vivuruzoriz {

namespace {

// QAbstractScrollArea keeps its margin setter for subclasses; the rulers need it from here.
struct MarginAccess : QGraphicsView {
    using QAbstractScrollArea::setViewportMargins;
};

// Taken through the subclass, the member pointer still has the base class type, so it can be
// applied to a view that is no MarginAccess. The typed variable also picks the overload with four
// ints.
void set_margins(PageView* view, int left, int top)
{
    void (QAbstractScrollArea::*setter)(int, int, int, int) = &MarginAccess::setViewportMargins;
    (view->*setter)(left, top, 0, 0);
}

}  // namespace

QList<std::pair<double, bool>> grid_lines(double extent)
{
    QList<std::pair<double, bool>> out;
    // The small tolerance keeps the last line when an extent falls just short of a multiple. An
    // extent of 612 gives 35 lines, from 0 to 612, with 0, 72, 144 and so on as major ones.
    for (int n = 0; n * GRID_STEP <= extent + 1e-9; ++n)
        out.append({n * GRID_STEP, n % GRID_SUBDIVISIONS == 0});
    return out;
}

// Under the default rounding mode 9 goes to 0 and 27 to 36, since half a step and one and a half
// both round to an even count.
double snap_value(double value) { return std::nearbyint(value / GRID_STEP) * GRID_STEP; }

GridGuides::GridGuides(PageView* view) : QWidget(view), view_(view)
{
    setObjectName(QStringLiteral("gridGuides"));
    // The layer covers the viewport, so without this it would take the clicks meant for the pages.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    view_->viewport()->installEventFilter(this);
    view_->installEventFilter(this);
    view_->set_guides(this);
    connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &GridGuides::repaint_all_);
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, &GridGuides::repaint_all_);
    connect(view_, &PageView::zoomChanged, this, &GridGuides::repaint_all_);
    if (view_->scene())
        connect(view_->scene(), &QGraphicsScene::changed, this, [this] {
            if (drawing_())
                update();
        });
    place_();
    show();
}

// Qt drops the event filters of a deleted object by itself; the view may be half gone here.
GridGuides::~GridGuides() = default;

void GridGuides::set_grid(bool on)
{
    show_grid_ = on;
    update();
}

// The flag belongs to the PageView class rather than to one view, so a change here reaches all
// page views.
void GridGuides::set_snap(bool on) { PageView::set_snap(on); }

bool GridGuides::snap_to_grid() const { return PageView::snap_to_grid; }

void GridGuides::set_guides_shown(bool on)
{
    show_guides_ = on;
    update();
}

QPointF GridGuides::snapped(const QPointF& point) const { return PageView::snapped(point); }

void GridGuides::add_guide(const QString& axis, double position)
{
    guides_.append({axis, double(position)});
    update();
}

void GridGuides::clear_guides()
{
    guides_.clear();
    update();
}

std::optional<int> GridGuides::page_at(const QPointF& scene_point) const
{
    const QList<PageItem*>& items = view_->page_items();
    for (int i = 0; i < items.size(); ++i) {
        // The edges count as inside, so a point on an edge shared by two pages goes to the earlier
        // one.
        if (items[i]->isVisible() && items[i]->sceneBoundingRect().contains(scene_point))
            return i;
    }
    return std::nullopt;
}

std::optional<std::pair<int, double>> GridGuides::guide_position(const QString& axis, const QPoint& pos) const
{
    const QPointF scene = view_->mapToScene(pos);
    const std::optional<int> page = page_at(scene);
    if (!page)
        return std::nullopt;
    const QRectF box = view_->page_item(*page)->sceneBoundingRect();
    // Measured from the top or left of the page's upright box in the scene; with snapping on, 40
    // becomes 36.
    double position = axis == QStringLiteral("h") ? scene.y() - box.top() : scene.x() - box.left();
    if (PageView::snap_to_grid)
        position = snap_value(position);
    return std::pair{*page, position};
}

void GridGuides::preview_guide(const std::optional<Guide>& guide)
{
    preview_ = guide;
    update();
}

std::pair<QPointF, double> GridGuides::ruler_origin() const
{
    const double scale = view_->transform().m11();
    // Until the pointer has been over a page the current page serves, and a negative current page
    // is taken as 0.
    int page = ruler_page_.value_or(std::max(view_->current_page(), 0));
    PageItem* item = view_->page_item(page);
    if (!item)
        return {QPointF(0, 0), scale};
    const QPointF corner = item->sceneBoundingRect().topLeft();
    return {view_->viewportTransform().map(corner), scale};
}

QWidget* GridGuides::ruler_viewport() const { return view_->viewport(); }

void GridGuides::set_rulers(bool on)
{
    if (!top_) {
        top_ = new Ruler(this, QStringLiteral("h"), view_);
        left_ = new Ruler(this, QStringLiteral("v"), view_);
        top_->hide();
        left_->hide();
    }
    // The margins move the viewport, so they must be set before place_ reads its geometry.
    set_margins(view_, on ? RULER_SIZE : 0, on ? RULER_SIZE : 0);
    top_->setVisible(on);
    left_->setVisible(on);
    place_();
}

// isHidden looks at the ruler's own state, so the answer stays true while the window around it is
// not shown.
bool GridGuides::rulers_shown() const { return top_ && !top_->isHidden(); }

Ruler* GridGuides::ruler(const QString& orientation) const
{
    return orientation == QStringLiteral("h") ? top_.data() : left_.data();
}

void GridGuides::track(const QPoint& viewport_pos)
{
    const QPointF scene = view_->mapToScene(viewport_pos);
    const std::optional<int> page = page_at(scene);
    if (!page) {
        emit cursorMoved(-1, QPointF(0, 0));
    } else {
        // Set before the signal, so a slot that asks for ruler_origin gets the new page. Off the
        // pages it keeps its last value.
        ruler_page_ = *page;
        const QRectF box = view_->page_item(*page)->sceneBoundingRect();
        emit cursorMoved(*page, scene - box.topLeft());
    }
    if (rulers_shown()) {
        top_->set_marker(viewport_pos);
        left_->set_marker(viewport_pos);
    }
}

void GridGuides::place_()
{
    const QRect vp = view_->viewport()->geometry();
    setGeometry(vp);
    raise();
    if (top_) {
        top_->setGeometry(vp.left(), vp.top() - RULER_SIZE, vp.width(), RULER_SIZE);
        left_->setGeometry(vp.left() - RULER_SIZE, vp.top(), RULER_SIZE, vp.height());
        top_->update();
        left_->update();
    }
}

bool GridGuides::drawing_() const { return show_grid_ || (show_guides_ && !guides_.isEmpty()) || preview_; }

void GridGuides::repaint_all_()
{
    // Over an empty layer the viewport repaints on its own.
    if (drawing_())
        update();
    if (rulers_shown()) {
        top_->update();
        left_->update();
    }
}

bool GridGuides::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_->viewport()) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            place_();
    } else if (watched == view_ && event->type() == QEvent::Resize) {
        place_();
    }
    // False lets the watched widget handle the event as well.
    return false;
}

void GridGuides::paintEvent(QPaintEvent* event)
{
    if (rulers_shown()) {
        top_->update();
        left_->update();
    }
    QList<Guide> lines = show_guides_ ? guides_ : QList<Guide>{};
    if (preview_)
        lines.append(*preview_);
    const QList<PageItem*>& items = view_->page_items();
    if ((items.isEmpty() || !show_grid_) && lines.isEmpty())
        return;

    const QTransform to_viewport = view_->viewportTransform();
    const QRectF exposed = to_viewport.inverted().mapRect(QRectF(event->rect()));
    QPainter painter(this);
    // Width 0 makes a cosmetic pen, one pixel wide at any zoom.
    QPen major(GRID_COLOR, 0);
    QPen minor(GRID_MINOR_COLOR, 0);
    QPen guide(GUIDE_COLOR, 0);
    for (PageItem* item : items) {
        const QRectF box = item->sceneBoundingRect();
        if (!item->isVisible() || !box.intersects(exposed))
            continue;
        if (show_grid_) {
            // In the page's own coordinates, so the grid turns with the page.
            painter.save();
            // Qt applies the left factor first: page to scene, then scene to viewport.
            painter.setTransform(item->sceneTransform() * to_viewport);
            const QRectF page = item->boundingRect();
            painter.setClipRect(page);
            for (const auto& [x, is_major] : grid_lines(page.width())) {
                painter.setPen(is_major ? major : minor);
                painter.drawLine(QPointF(page.left() + x, page.top()), QPointF(page.left() + x, page.bottom()));
            }
            for (const auto& [y, is_major] : grid_lines(page.height())) {
                painter.setPen(is_major ? major : minor);
                painter.drawLine(QPointF(page.left(), page.top() + y), QPointF(page.right(), page.top() + y));
            }
            painter.restore();
        }
        // Replaces the transform rather than adding to it: guides use the page's box in the scene
        // and do not turn with the page.
        painter.setTransform(to_viewport);
        painter.setPen(guide);
        for (const Guide& g : lines) {
            if (g.axis == QStringLiteral("h")) {
                // A guide at 700 is drawn across a page 792 high and left out on one 612 high.
                if (g.position >= 0 && g.position <= box.height())
                    painter.drawLine(QPointF(box.left(), box.top() + g.position),
                                     QPointF(box.right(), box.top() + g.position));
            } else if (g.position >= 0 && g.position <= box.width()) {
                painter.drawLine(QPointF(box.left() + g.position, box.top()),
                                 QPointF(box.left() + g.position, box.bottom()));
            }
        }
    }
}

}  // namespace vivuruzoriz
