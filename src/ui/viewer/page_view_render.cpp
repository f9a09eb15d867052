// Lazy page renders: the view records one page per turn of the event loop as a display
// list, a worker renders it, and the result joins a byte-bounded LRU cache.
#include "ui/viewer/page_view.h"

#include "document.h"
#include "render.h"


#include <algorithm>
#include <cmath>
#include <memory>

namespace vivuruzoriz {
namespace {

// Pixels of dropped renders kept for reuse, at most this many bytes.
constexpr qint64 SPARE_BYTES = 32 * 1024 * 1024;

}  // namespace

qint64 PageView::pixmap_bytes(const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return 0;
    return qint64(pixmap.width()) * pixmap.height() * std::max(pixmap.depth(), 8) / 8;
}

bool PageView::on_screen(int page, const QRectF& visible) const
{
    if (page < 0 || page >= items_.size())
        return false;
    const PageItem* item = items_[page];
    return item->isVisible() && item->sceneBoundingRect().intersects(visible);
}

QPixmap PageView::pixmap_for(int page)
{
    const double wanted = render_scale();
    auto it = cache_.find(page);
    const bool missing = it == cache_.end();
    if (missing || (std::abs(it->second.scale - wanted) > 0.001 && !settle_timer_.isActive())) {
        pending_.insert(page);
        if (!render_timer_.isActive())
            render_timer_.start();
    }
    if (missing)
        return {};
    cache_order_.splice(cache_order_.end(), cache_order_, it->second.order);
    return it->second.pixmap;
}

void PageView::render_next()
{
    if (!session_ || pending_.isEmpty()) {
        pending_.clear();
        return;
    }
    // Waiting for a worker: the next result starts the tick again.
    if (inflight_.size() >= render_pool_.maxThreadCount())
        return;
    const QRectF visible = visible_scene_rect();
    const double scale = render_scale();
    while (!pending_.isEmpty()) {
        const int page = *pending_.constBegin();
        pending_.erase(pending_.constBegin());
        if (page >= items_.size() || !on_screen(page, visible))
            continue;
        if (auto it = cache_.find(page); it != cache_.end() && std::abs(it->second.scale - scale) <= 0.001)
            continue;
        if (auto it = inflight_.constFind(page); it != inflight_.constEnd() && std::abs(it->scale - scale) <= 0.001)
            continue;

        std::shared_ptr<const PageRecording> list;
        try {
            list = std::make_shared<const PageRecording>(PageRecording::record(*session_, page));
        } catch (const std::exception&) {
            // A page that cannot be read stays a plain sheet until the zoom changes.
            inflight_.remove(page);
            store_render(page, scale, QPixmap());
            break;
        }
        const quint64 job = ++next_job_;
        inflight_.insert(page, Inflight{job, scale});
        // The pixels are allocated (and later freed) here, so the workers keep no memory of their own.
        double used_scale = scale;
        const QRect box = list->pixel_box(used_scale);
        std::shared_ptr<QImage> image;
        for (qsizetype i = 0; i < spare_images_.size(); ++i) {
            if (spare_images_[i].size() == box.size()) {
                image = std::make_shared<QImage>(spare_images_.takeAt(i));
                break;
            }
        }
        if (!image)
            image = std::make_shared<QImage>(box.size(), QImage::Format_RGB32);
        render_pool_.start([this, list = std::move(list), image, box, job, page, scale, used_scale]() mutable {
            bool failed = image->isNull();
            try {
                // MuPDF draws straight into the image's pixels: no copy or conversion after.
                if (!failed)
                    list->render_bgrx(used_scale, box, image->bits(), int(image->bytesPerLine()));
            } catch (...) {
                failed = true;
            }
            list.reset();
            QMetaObject::invokeMethod(
                this, [this, job, page, scale, image, failed] { take_render(job, page, scale, *image, failed); },
                Qt::QueuedConnection);
            image.reset();
        });
        break;
    }
    if (!pending_.isEmpty() && inflight_.size() < render_pool_.maxThreadCount())
        render_timer_.start();
}

void PageView::take_render(quint64 job, int page, double scale, const QImage& image, bool failed)
{
    auto it = inflight_.find(page);
    if (it != inflight_.end() && it->job == job) {
        inflight_.erase(it);
        store_render(page, scale, failed ? QPixmap() : QPixmap::fromImage(image, Qt::NoFormatConversion));
    }
    if (!pending_.isEmpty() && !render_timer_.isActive())
        render_timer_.start();
}

void PageView::store_render(int page, double scale, const QPixmap& pixmap)
{
    drop_render(page);
    cache_order_.push_back(page);
    cache_.emplace(page, CacheEntry{scale, pixmap, std::prev(cache_order_.end())});
    trim_cache(visible_scene_rect());
    if (PageItem* item = page_item(page))
        item->update();
    // The page now shows what its previews stood in for.
    _drop_lingering(page);
}

void PageView::drop_render(int page)
{
    auto it = cache_.find(page);
    if (it == cache_.end())
        return;
    // Fresh memory costs a page fault per 4 KB: keep a few dropped pictures' pixels.
    QImage pixels = it->second.pixmap.toImage();
    it->second.pixmap = QPixmap();
    cache_order_.erase(it->second.order);
    cache_.erase(it);
    if (pixels.format() != QImage::Format_RGB32)
        return;
    qint64 spare = pixels.sizeInBytes();
    for (const QImage& image : std::as_const(spare_images_))
        spare += image.sizeInBytes();
    if (spare <= SPARE_BYTES)
        spare_images_.append(std::move(pixels));
}

void PageView::clear_renders()
{
    spare_images_.clear();
    cache_.clear();
    cache_order_.clear();
    pending_.clear();
    inflight_.clear();  // results still on their way are dropped when they arrive
}

qint64 PageView::cache_bytes() const
{
    qint64 total = 0;
    for (const auto& [page, entry] : cache_)
        total += pixmap_bytes(entry.pixmap);
    return total;
}

void PageView::set_cache_limit(int megabytes)
{
    cache_limit_ = qint64(std::max(16, megabytes)) * 1024 * 1024;
    trim_cache();
}

void PageView::trim_cache(std::optional<QRectF> visible)
{
    qint64 total = cache_bytes();
    if (total <= cache_limit_)
        return;
    const QRectF shown = visible ? *visible : visible_scene_rect();
    for (auto order = cache_order_.begin(); order != cache_order_.end() && total > cache_limit_;) {
        const int page = *order;
        ++order;
        if (on_screen(page, shown))
            continue;  // dropping it would only render it again at once
        total -= pixmap_bytes(cache_.at(page).pixmap);
        drop_render(page);
    }
}

void PageView::refresh()
{
    clear_renders();
    viewport()->update();
}

void PageView::refresh_page(int index)
{
    drop_render(index);
    inflight_.remove(index);
    if (PageItem* item = page_item(index))
        item->update();
}

}  // namespace vivuruzoriz
