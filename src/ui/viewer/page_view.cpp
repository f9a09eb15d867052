#include "ui/viewer/page_view.h"

#include "core/pages/page_recorder.h"
#include "ui/viewer/page_problems.h"

#include "core/document/lent_copy.h"
#include "core/document/page_sizes.h"
#include "core/document/session.h"
#include "ui/viewer/page_chunk.h"
#include "ui/viewer/page_scroll_bar.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

// Pools of views that have gone, each kept until its last drawing ends.
QList<QThreadPool*>& retired_pools()
{
    static QList<QThreadPool*> pools;
    return pools;
}

void retire_pool(QThreadPool* pool)
{
    pool->setParent(nullptr);
    if (pool->activeThreadCount() == 0) {
        delete pool;
        return;
    }
    QList<QThreadPool*>& pools = retired_pools();
    pools.append(pool);
    if (pools.size() > 1 || !QCoreApplication::instance())
        return;
    // Looked at now and then; whatever is left when the program ends is not waited for.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        QList<QThreadPool*>& left = retired_pools();
        for (qsizetype i = left.size() - 1; i >= 0; --i) {
            if (left[i]->activeThreadCount() == 0)
                delete left.takeAt(i);
        }
        if (left.isEmpty())
            timer->deleteLater();
    });
    timer->start();
}

struct ZoomModeName {
    ZoomMode mode;
    const char* value;
};
constexpr ZoomModeName ZOOM_MODES[] = {
    {ZoomMode::CUSTOM, "custom"},         {ZoomMode::FIT_WIDTH, "fit_width"},
    {ZoomMode::FIT_PAGE, "fit_page"},     {ZoomMode::FIT_HEIGHT, "fit_height"},
    {ZoomMode::FIT_VISIBLE, "fit_visible"},
};

struct LayoutInfo {
    LayoutMode mode;
    const char* value;
    int columns;
    bool paged;
    int rows_to_fit;
};
constexpr LayoutInfo LAYOUTS[] = {
    {LayoutMode::SINGLE, "single", 1, false, 1},           {LayoutMode::TWO_UP, "two_up", 2, false, 1},
    {LayoutMode::GRID_2X2, "grid_2x2", 2, false, 2},       {LayoutMode::SINGLE_PAGE, "single_page", 1, true, 1},
    {LayoutMode::TWO_PAGE, "two_page", 2, true, 1},
};

const LayoutInfo& info(LayoutMode mode)
{
    for (const LayoutInfo& l : LAYOUTS)
        if (l.mode == mode)
            return l;
    return LAYOUTS[0];
}

}  // namespace

QString zoom_mode_value(ZoomMode mode)
{
    for (const ZoomModeName& z : ZOOM_MODES)
        if (z.mode == mode)
            return QLatin1String(z.value);
    return QStringLiteral("custom");
}

QString layout_mode_value(LayoutMode mode) { return QLatin1String(info(mode).value); }

std::optional<LayoutMode> layout_mode_from_value(const QString& value)
{
    for (const LayoutInfo& l : LAYOUTS)
        if (value == QLatin1String(l.value))
            return l.mode;
    return std::nullopt;
}

int layout_columns(LayoutMode mode) { return info(mode).columns; }
bool layout_paged(LayoutMode mode) { return info(mode).paged; }
int layout_rows_to_fit(LayoutMode mode) { return info(mode).rows_to_fit; }

PageItem::PageItem(int index_, const QSizeF& size, PageView* view)
    : index(index_), rect_(QPointF(0, 0), size), view_(view)
{
    setZValue(0);
}

namespace {

const QColor OUTLINE(0, 0, 0, 90);

// The hairline border along the edge pixels of a device-pixel box. Translucent lines
// and fills go through Qt's span filler, which hands every tall span run to its thread
// pool (milliseconds per page); premultiplied one-pixel strips take the plain blend.
void draw_outline(QPainter* painter, const QRect& box, qreal ratio)
{
    if (box.width() < 1 || box.height() < 1)
        return;
    const QColor premultiplied = QColor::fromRgba(qPremultiply(OUTLINE.rgba()));
    QImage row(box.width(), 1, QImage::Format_ARGB32_Premultiplied);
    row.fill(premultiplied);
    row.setDevicePixelRatio(ratio);
    painter->drawImage(QPointF(box.topLeft()) / ratio, row);
    if (box.height() < 2)
        return;
    painter->drawImage(QPointF(box.left(), box.bottom()) / ratio, row);
    if (box.height() < 3)
        return;
    QImage column(1, box.height() - 2, QImage::Format_ARGB32_Premultiplied);
    column.fill(premultiplied);
    column.setDevicePixelRatio(ratio);
    painter->drawImage(QPointF(box.left(), box.top() + 1) / ratio, column);
    if (box.width() > 1)
        painter->drawImage(QPointF(box.right(), box.top() + 1) / ratio, column);
}

// A render is opaque and covers the whole sheet; without one the sheet is white.
void draw_sheet(QPainter* painter, const QRectF& sheet, const QPixmap& pixmap)
{
    if (pixmap.isNull()) {
        painter->fillRect(sheet, Qt::white);
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(sheet, pixmap, QRectF(pixmap.rect()));
}

// The sentence on the sheet of a page that can't be drawn, in the page's own coordinates so
// it turns and zooms with the page.
void draw_problem(QPainter* painter, const QRectF& sheet, const QString& problem)
{
    painter->save();
    painter->setPen(QColor(90, 90, 90));
    QFont font = painter->font();
    font.setPointSizeF(std::max(4.0, sheet.width() / 40.0));
    painter->setFont(font);
    const QRectF area = sheet.adjusted(sheet.width() / 10, 0, -sheet.width() / 10, 0);
    painter->drawText(area, Qt::AlignCenter | Qt::TextWordWrap, problem);
    painter->restore();
}

}  // namespace

void PageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QPixmap pixmap = view_->pixmap_for(index);
    if (!view_->markup_page_made(index) || !view_->highlight_page_made(index))
        view_->queue_markup_sync();
    painter->save();
    // World transform and pixel ratio, not deviceTransform(): that one also holds the
    // viewport's offset inside the window's backing store, which resetTransform() keeps.
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QTransform device = painter->transform() * QTransform::fromScale(ratio, ratio);
    const QRectF box = device.mapRect(rect_);
    // A half-turned view is a scale too, by -1: only positive scales are upright.
    if (device.type() <= QTransform::TxScale && device.m11() > 0 && device.m22() > 0) {
        // Upright: the sheet is a whole-pixel box, its outline drawn in device pixels.
        const QRect pixels(QPoint(qRound(box.left()), qRound(box.top())),
                           QPoint(qRound(box.right()) - 1, qRound(box.bottom()) - 1));
        if (!pixmap.isNull() && std::abs(box.width() - pixmap.width()) < 0.5 &&
            std::abs(box.height() - pixmap.height()) < 0.5) {
            // A render made for this zoom: copy it pixel for pixel.
            QPixmap exact = pixmap;
            exact.setDevicePixelRatio(ratio);
            const QPoint origin = box.topLeft().toPoint();
            painter->resetTransform();
            painter->drawPixmap(QPointF(origin) / ratio, exact);
            draw_outline(painter, QRect(origin, pixmap.size()), ratio);
        } else {
            draw_sheet(painter, rect_, pixmap);
            painter->resetTransform();
            draw_outline(painter, pixels, ratio);
        }
    } else {
        // A turned view: rare enough to stroke through the transform.
        draw_sheet(painter, rect_, pixmap);
        QPen outline(OUTLINE);
        outline.setWidth(0);
        painter->setPen(outline);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect_);
    }
    painter->restore();
    if (pixmap.isNull())
        if (const std::optional<QString> problem = page_problem(this))
            draw_problem(painter, rect_, *problem);
}

void PageView::drawBackground(QPainter* painter, const QRectF& rect)
{
    const QTransform device = painter->transform();
    // Only an upright view lines the pages up with whole pixels.
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m22() <= 0) {
        QGraphicsView::drawBackground(painter, rect);
        return;
    }
    // Every page paints its whole sheet opaquely: filling the background under it first
    // would write each pixel of the screen twice. A 2-pixel margin inside the sheet's
    // edge absorbs rounding; the page paints over it.
    QRegion fill(device.mapRect(rect).toAlignedRect());
    for (const QGraphicsItem* found : scene_->items(rect, Qt::IntersectsItemBoundingRect)) {
        const auto* item = dynamic_cast<const PageItem*>(found);
        if (!item || !item->isVisible() || item->effectiveOpacity() < 1.0)
            continue;
        const QRect sheet = device.mapRect(item->sceneBoundingRect()).toAlignedRect().adjusted(2, 2, -2, -2);
        if (sheet.intersects(fill.boundingRect()))
            fill -= sheet;
    }
    painter->save();
    painter->resetTransform();
    for (const QRect& part : fill)
        painter->fillRect(part, backgroundBrush());
    painter->restore();
}

PageView::PageView(QWidget* parent) : QGraphicsView(parent), scene_(new QGraphicsScene(this))
{
    // Before anything connects to the bars: the cheap ones replace the originals.
    setVerticalScrollBar(new PageScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new PageScrollBar(Qt::Horizontal, this));
    // Pages are grouped in runs instead; see PageChunk.
    scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(scene_);
    setBackgroundBrush(BACKGROUND);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setDragMode(QGraphicsView::NoDrag);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    viewport()->setMouseTracking(true);
    // The background brush covers every exposed pixel: no fill of the viewport first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setTransformationAnchor(QGraphicsView::NoAnchor);

    auto_timer_.setObjectName(QStringLiteral("auto_timer"));
    auto_timer_.setInterval(16);
    connect(&auto_timer_, &QTimer::timeout, this, &PageView::auto_tick);
    render_timer_.setObjectName(QStringLiteral("render_timer"));
    render_timer_.setSingleShot(true);
    render_timer_.setInterval(0);
    connect(&render_timer_, &QTimer::timeout, this, &PageView::render_next);
    // Pages put off while the document was lent for a copy are recorded once it is back.
    connect(&LoanNotices::instance(), &LoanNotices::returned, this, [this] {
        if (!pending_.isEmpty() && !render_timer_.isActive())
            render_timer_.start();
    });
    settle_timer_.setObjectName(QStringLiteral("settle_timer"));
    settle_timer_.setSingleShot(true);
    settle_timer_.setInterval(SETTLE_MS);
    connect(&settle_timer_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    auto_timer_.setParent(this);
    render_timer_.setParent(this);
    settle_timer_.setParent(this);

    // Workers render recorded pages; the document itself stays on this thread.
    render_pool_ = new QThreadPool(this);
    render_pool_->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    render_pool_->setObjectName(QStringLiteral("render_pool"));
    link_ = std::make_shared<Link>();
    link_->view = this;

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update_current_page(); });
    // The brush circle keeps its size on the page.
    connect(this, &PageView::zoomChanged, this, [this] {
        if (brush_)
            update_cursor();
    });
}

PageView::~PageView()
{
    // Drawings still running stop at their next step and post nowhere from now on. One
    // inside a decoder that can't be stopped is not waited for: its pool goes once it ends.
    clear_renders();
    {
        const std::lock_guard<std::mutex> lock(link_->mutex);
        link_->view = nullptr;
    }
    retire_pool(render_pool_);
    auto_timer_.setParent(nullptr);
    render_timer_.setParent(nullptr);
    settle_timer_.setParent(nullptr);
}

void PageView::set_session(PdfSession* session, bool upright, const std::optional<ViewState>& state)
{
    back_.clear();
    forward_.clear();
    emit historyChanged();
    // The shown document set again in its own place was replaced: its pages may differ.
    const bool replaced = session && session == session_;
    if (!replaced)
        park_renders();
    clear_renders();
    if (replaced) {
        drop_page_sizes(*session);
        drop_parked(session->id());
        drop_parked_scene(session->id());
    } else {
        park_scene();
    }
    session_ = session;
    if (!session_ && !page_shown_waiters_.isEmpty())
        release_page_shown_waiters_();  // no page will be painted
    if (state) {
        rotation_ = ((state->rotation % 360) + 360) % 360;
        back_ = state->back;
        forward_ = state->forward;
        emit historyChanged();
    } else if (upright || !session_) {
        rotation_ = 0;
    }
    if (!unpark_scene())
        build_items();
    if (!session_)
        return;
    if (!state) {
        // Opening is no jump: the emptied history stays empty.
        jumping_ = true;
        apply_zoom_mode();
        go_to_page(0);
        jumping_ = false;
        update_current_page();
        // Asked for now rather than by the first paint, the first page renders while the
        // window still draws everything around it.
        if (isVisible() && current_page_ >= 0)
            pixmap_for(current_page_);
        return;
    }
    if (state->mode == ZoomMode::CUSTOM) {
        set_zoom(state->zoom, ZoomMode::CUSTOM);
    } else {
        zoom_mode_ = state->mode;
        apply_zoom_mode();
    }
    horizontalScrollBar()->setValue(state->h);
    verticalScrollBar()->setValue(state->v);
    unpark_renders();
    update_current_page();
}

void PageView::take_page_sizes()
{
    if (!session_ || items_.isEmpty() || page_sizes_provisional(*session_))
        return;
    const QList<QSizeF> sizes = page_sizes(*session_);
    bool same = sizes.size() == items_.size();
    for (qsizetype i = 0; same && i < sizes.size(); ++i)
        same = items_[i]->boundingRect().size() == sizes[i];
    if (same)
        return;
    const int page = std::clamp(current_page_, 0, int(std::min(sizes.size(), items_.size())) - 1);
    // The same point of the page shown stays at the top of the screen, across as much of
    // the page's width as before.
    const QRectF before = items_[page]->sceneBoundingRect();
    const QPointF corner = mapToScene(QPoint(0, 0));
    const double down = (corner.y() - before.top()) / before.height();
    const double across = horizontalScrollBar()->maximum() > 0
                              ? double(horizontalScrollBar()->value()) / horizontalScrollBar()->maximum()
                              : 0.5;
    // Renders of pages whose size changed are of the wrong shape.
    for (qsizetype i = 0; i < std::min(sizes.size(), items_.size()); ++i)
        if (items_[i]->boundingRect().size() != sizes[i])
            drop_render(int(i));
    build_items();
    current_page_ = page;
    apply_zoom_mode();
    if (is_paged()) {
        current_page_ = -1;
        go_to_page(page);
    } else {
        const QRectF after = items_[page]->sceneBoundingRect();
        scroll_to_scene_y(after.top() + down * after.height());
        horizontalScrollBar()->setValue(qRound(across * horizontalScrollBar()->maximum()));
        current_page_ = -1;
        update_current_page(page);
    }
    viewport()->update();
}

void PageView::forget(PdfSession* session)
{
    if (!session)
        return;
    if (PageRecorder* recorder = PageRecorder::existing())
        recorder->forget(session);
    drop_page_sizes(*session);
    drop_parked(session->id());
    drop_parked_scene(session->id());
}

ViewState PageView::view_state() const
{
    ViewState s;
    s.rotation = rotation_;
    s.zoom = zoom_;
    s.mode = zoom_mode_;
    s.h = horizontalScrollBar()->value();
    s.v = verticalScrollBar()->value();
    s.back = back_;
    s.forward = forward_;
    return s;
}

void PageView::apply_page_mapping(const QList<std::optional<int>>& mapping, int focus)
{
    if (session_)
        remap_page_sizes(*session_, mapping);
    // Renders of pages that survive move to their new indices, in page order.
    std::unordered_map<int, CacheEntry> old;
    old.swap(cache_);
    cache_order_.clear();
    inflight_.clear();
    pending_.clear();
    for (int i = 0; i < mapping.size(); ++i) {
        if (!mapping[i])
            continue;
        auto it = old.find(*mapping[i]);
        if (it == old.end())
            continue;
        CacheEntry entry = it->second;
        cache_order_.push_back(i);
        entry.order = std::prev(cache_order_.end());
        cache_.emplace(i, entry);
    }
    build_items();
    if (items_.isEmpty()) {
        viewport()->update();
        return;
    }
    current_page_ = std::clamp(focus, 0, int(items_.size()) - 1);
    apply_zoom_mode();
    go_to_page(current_page_);
    emit currentPageChanged(current_page_);
    viewport()->update();
}

void PageView::set_layout(LayoutMode mode, std::optional<bool> cover_separate)
{
    if (cover_separate)
        cover_separate_ = *cover_separate;
    layout_ = mode;
    if (mode == LayoutMode::GRID_2X2)
        zoom_mode_ = ZoomMode::FIT_PAGE;
    relayout_keeping_page();
    viewport()->update();
}

void PageView::set_show_gaps(bool on)
{
    if (on == gaps_shown_)
        return;
    gaps_shown_ = on;
    if (session_)
        relayout_keeping_page();
}

void PageView::rotate_view(int degrees)
{
    rotation_ = (((rotation_ + degrees) % 360) + 360) % 360;
    if (!session_)
        return;
    relayout_keeping_page();
    viewport()->update();
}

void PageView::relayout_keeping_page()
{
    const int keep = std::max(current_page_, 0);
    build_items();
    if (!session_ || items_.isEmpty())
        return;
    current_page_ = std::min(keep, int(items_.size()) - 1);
    apply_zoom_mode();
    go_to_page(current_page_);
}

PageItem* PageView::page_item(int index) const
{
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

void PageView::park_scene()
{
    if (!session_ || items_.isEmpty() || is_paged())
        return;
    drop_parked_scene(session_->id());
    // What the scene's clearing would have deleted: everything on the pages.
    for (PageItem* page : std::as_const(items_)) {
        const QList<QGraphicsItem*> on_page = page->childItems();
        if (!on_page.isEmpty())
            qDeleteAll(on_page);
    }
    ++scene_builds_;
    ParkedScene parked{session_->id(), scene_, items_, row_tops_, row_heights_, row_first_page_, page_row_,
                       content_width_, page_sizes(*session_), rotation_, layout_, cover_separate_, gaps_shown_};
    parked_scenes_.push_front(std::move(parked));
    while (parked_scenes_.size() > PARKED_DOCUMENTS) {
        delete parked_scenes_.back().scene;
        parked_scenes_.pop_back();
    }
    items_.clear();
    scene_ = new QGraphicsScene(this);
    scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(scene_);
}

bool PageView::unpark_scene()
{
    if (!session_ || is_paged())
        return false;
    const auto it = std::find_if(parked_scenes_.begin(), parked_scenes_.end(),
                                 [this](const ParkedScene& p) { return p.session == session_->id(); });
    if (it == parked_scenes_.end())
        return false;
    const QList<QSizeF> sizes = page_sizes(*session_);
    if (it->rotation != rotation_ || it->layout != layout_ || it->cover_separate != cover_separate_ ||
        it->gaps_shown != gaps_shown_ || (sizes.constData() != it->sizes.constData() && sizes != it->sizes)) {
        drop_parked_scene(session_->id());
        return false;
    }
    ++scene_builds_;
    QGraphicsScene* empty = scene_;
    scene_ = it->scene;
    setScene(scene_);
    delete empty;
    items_ = std::move(it->items);
    row_tops_ = std::move(it->row_tops);
    row_heights_ = std::move(it->row_heights);
    row_first_page_ = std::move(it->row_first_page);
    page_row_ = std::move(it->page_row);
    content_width_ = it->content_width;
    parked_scenes_.erase(it);
    pending_.clear();
    shown_row_.reset();
    current_page_ = -1;
    rebuild_overlays();
    return true;
}

void PageView::drop_parked_scene(quint64 session)
{
    for (auto it = parked_scenes_.begin(); it != parked_scenes_.end();) {
        if (it->session == session) {
            delete it->scene;
            it = parked_scenes_.erase(it);
        } else {
            ++it;
        }
    }
}

void PageView::build_items()
{
    ++scene_builds_;
    scene_->clear();
    items_.clear();
    row_tops_.clear();
    row_heights_.clear();
    row_first_page_.clear();
    page_row_.clear();
    pending_.clear();
    shown_row_.reset();
    current_page_ = -1;
    content_width_ = 0.0;
    if (!session_) {
        scene_->setSceneRect(QRectF());
        rebuild_overlays();
        return;
    }

    const QList<QSizeF> sizes = page_sizes(*session_);
    const int count = int(sizes.size());
    const int columns = layout_columns(layout_);
    const int offset = (columns == 2 && cover_separate_) ? 1 : 0;
    const double g = page_gap();
    const bool turned = rotation_ == 90 || rotation_ == 270;

    QList<QSizeF> layout_sizes;
    layout_sizes.reserve(count);
    double widest = 0.0;
    for (int i = 0; i < count; ++i) {
        const QSizeF size = sizes[i];
        const QSizeF shown = turned ? size.transposed() : size;
        layout_sizes.append(shown);
        widest = std::max(widest, shown.width());
        const int row = (i + offset) / columns;
        page_row_.append(row);
        if (row >= row_heights_.size()) {
            row_heights_.append(shown.height());
            row_first_page_.append(i);
        } else {
            row_heights_[row] = std::max(row_heights_[row], shown.height());
        }
    }

    double y = PAGE_GAP;
    for (int r = 0; r < row_heights_.size(); ++r) {
        row_tops_.append(y);
        y += row_heights_[r] + (r + 1 < row_heights_.size() ? g : 0.0);
    }
    const double scene_height = y + PAGE_GAP;
    content_width_ = columns == 1 ? widest : 2 * widest + g;
    // The scene's extent first, and each item placed before it joins the scene: the
    // scene then neither grows its rectangle nor re-indexes an item per page.
    scene_->setSceneRect(-content_width_ / 2 - PAGE_GAP, 0, content_width_ + 2 * PAGE_GAP, scene_height);

    items_.reserve(count);
    QList<PageItem*> run;
    QRectF run_extent;
    const auto close_run = [&] {
        if (run.isEmpty())
            return;
        auto* chunk = new PageChunk(run_extent);
        for (PageItem* page : std::as_const(run))
            page->setParentItem(chunk);
        scene_->addItem(chunk);
        run.clear();
        run_extent = QRectF();
    };
    for (int i = 0; i < count; ++i) {
        const QSizeF shown = layout_sizes[i];
        const int row = page_row_[i];
        const int column = (i + offset) % columns;
        double left;
        if (columns == 1)
            left = -shown.width() / 2;
        else if (column == 0)
            left = -shown.width() - g / 2;
        else
            left = g / 2;
        const double top = row_tops_[row] + (row_heights_[row] - shown.height()) / 2;

        auto* item = new PageItem(i, sizes[i], this);
        if (rotation_ != 0) {
            const QPointF centre = item->boundingRect().center();
            item->setTransform(
                QTransform().translate(centre.x(), centre.y()).rotate(rotation_).translate(-centre.x(), -centre.y()));
            const QRectF box = item->mapRectToScene(item->boundingRect());
            item->setPos(left - box.left(), top - box.top());
        } else {
            item->setPos(left, top);
        }
        items_.append(item);
        run.append(item);
        run_extent = run_extent.united(item->sceneBoundingRect());
        if (run.size() == PageChunk::PAGES)
            close_run();
    }
    close_run();

    rebuild_overlays();
    if (is_paged())
        show_row(0, false);
}

bool PageView::drawings_left()
{
    for (const QThreadPool* pool : std::as_const(retired_pools()))
        if (pool->activeThreadCount() > 0)
            return true;
    return false;
}

}  // namespace vivuruzoriz
