// Lazy page renders: one turn of the event loop asks for the pages on screen that lack a
// render; the recorder's worker reads them as display lists, workers render them, and the
// results join a byte-bounded LRU cache.
#include "ui/viewer/page_view.h"
#include "ui/viewer/page_problems.h"

#include "core/base/error_log.h"
#include "core/document/page_sizes.h"
#include "core/document/session.h"
#include "core/mupdf/context.h"
#include "core/mupdf/page_budget.h"
#include "core/mupdf/page_watch.h"
#include "core/pages/page_recorder.h"
#include "core/pages/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace vivuruzoriz {
namespace {

// Pixels of dropped renders kept for reuse, at most this many bytes.
constexpr qint64 SPARE_BYTES = 32 * 1024 * 1024;
// Renders are kept for the pages within this many screens of the one shown (rows when
// paged): scrolling back a little finds them, and a long scroll recycles their pixels
// while they are still in the processor's cache instead of piling up fresh memory.
constexpr double KEPT_SCREENS = 2.0;

// A new page picture. Its pixels are first touched by a worker; on Linux they are asked
// for in 2 MB pages where the kernel allows it, so that a fresh picture costs a few page
// faults instead of hundreds (which can cost more than the render itself).
QImage new_picture(const QSize& size)
{
#ifdef __linux__
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    const size_t bytes = size_t(size.width()) * 4 * size_t(size.height());
    void* data = nullptr;
    if (bytes >= HUGE_PAGE && posix_memalign(&data, HUGE_PAGE, bytes) == 0) {
        madvise(data, bytes / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
        return QImage(static_cast<uchar*>(data), size.width(), size.height(), qsizetype(size.width()) * 4,
                      QImage::Format_RGB32, [](void* pixels) { std::free(pixels); }, data);
    }
#endif
    return QImage(size, QImage::Format_RGB32);
}

}  // namespace

qint64 PageView::pixmap_bytes(const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return 0;
    return qint64(pixmap.width()) * pixmap.height() * std::max(pixmap.depth(), 8) / 8;
}

bool PageView::drawn(int page) const
{
    const auto it = cache_.find(page);
    return it != cache_.end() && !it->second.stale;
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
    // Reading it again at another zoom would only stop again, after the same wait.
    if (page_problem(page_item(page)))
        return {};
    const double wanted = render_scale();
    auto it = cache_.find(page);
    const bool missing = it == cache_.end();
    if (missing || it->second.stale ||
        (std::abs(it->second.scale - wanted) > 0.001 && !settle_timer_.isActive())) {
        pending_.insert(page);
        if (!render_timer_.isActive())
            render_timer_.start();
    }
    if (missing)
        return {};
    cache_order_.splice(cache_order_.end(), cache_order_, it->second.order);
    // A page whose boxes changed shape would show its old picture stretched.
    if (it->second.stale && !it->second.pixmap.isNull() && page < items_.size()) {
        const QRectF box = items_[page]->boundingRect();
        const QSize old = it->second.pixmap.size();
        if (box.height() <= 0 || old.height() <= 0 ||
            std::abs(box.width() / box.height() - double(old.width()) / old.height()) > 0.01)
            return {};
    }
    return it->second.pixmap;
}

// Finished renders wait here for the GUI thread. A worker posts one call to take them
// only when none is on its way, so renders that finish close together arrive together
// and are shown by one repaint.
struct PageView::RenderResults {
    struct Done {
        quint64 job = 0;
        int page = 0;
        double scale = 0.0;
        std::shared_ptr<QImage> image;
        bool failed = false;
        QString problem;  // a page too large to draw
    };
    // Set when the view goes: drawings still running stop at their next expanded bytes.
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<Done> done;
    bool posted = false;
    std::unordered_set<quint64> unwanted;  // jobs to skip: their pages left the screen

    // The GUI thread's own, never touched by the workers: pages being read by the page
    // recorder, with its jobs.
    QHash<int, quint64> recording;
    // `drawn_scale` is the scale the worker was asked to draw the page at; 0 when it only reads it.
    static void take_recording(PageView& view, int page, double drawn_scale, RecordedPage recorded);
    static void start_render(PageView& view, int page, double scale, std::shared_ptr<const PageRecording> list);
    static void cancel_recordings(PageView& view);
};

void PageView::render_next()
{
    if (!session_ || pending_.isEmpty()) {
        pending_.clear();
        return;
    }
    if (!results_)
        results_ = std::make_shared<RenderResults>();
    const QRectF visible = visible_scene_rect();
    const double scale = render_scale();
    // Renders still on their way for pages that left the screen are abandoned: during a
    // fast scroll the workers would otherwise fall behind with pages nobody sees.
    std::vector<quint64> abandoned;
    for (auto it = inflight_.begin(); it != inflight_.end();) {
        if (on_screen(it.key(), visible)) {
            ++it;
        } else {
            abandoned.push_back(it->job);
            it = inflight_.erase(it);
        }
    }
    if (!abandoned.empty()) {
        const std::lock_guard<std::mutex> lock(results_->mutex);
        results_->unwanted.insert(abandoned.begin(), abandoned.end());
    }
    // So are their recordings: one still reading its page stops at its next step.
    QHash<int, quint64>& recording = results_->recording;
    for (auto it = recording.begin(); it != recording.end();) {
        if (on_screen(it.key(), visible)) {
            ++it;
        } else {
            PageRecorder::instance().cancel(it.value());
            it = recording.erase(it);
        }
    }
    // Every page on screen that waits is asked for in this one tick, top to bottom. The
    // pages are read on the recorder's worker, one at a time, so that a page that takes
    // long to read never holds up the window.
    QList<int> pages = pending_.values();
    pending_.clear();
    std::sort(pages.begin(), pages.end());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const int page = pages[i];
        if (page >= items_.size() || !on_screen(page, visible))
            continue;
        if (auto it = cache_.find(page);
            it != cache_.end() && !it->second.stale && std::abs(it->second.scale - scale) <= 0.001)
            continue;
        if (auto it = inflight_.constFind(page); it != inflight_.constEnd() && std::abs(it->scale - scale) <= 0.001)
            continue;
        if (recording.contains(page))
            continue;  // rendered at the zoom of the moment it is read
        // A few renders at a time keep the pictures on their way (and their memory)
        // bounded when many pages are shown; the next result asks for the rest.
        if (inflight_.size() + recording.size() >= 2 * render_pool_->maxThreadCount()) {
            for (qsizetype j = i; j < pages.size(); ++j)
                pending_.insert(pages[j]);
            return;
        }
        // While no page is drawn yet (a document just opened or shown) the worker that reads
        // a page draws it too: the window's thread is busy laying out and painting the rest
        // of the window then, and a stop there in between would hold the first page up.
        const double draw_scale = cache_.empty() ? scale : 0.0;
        const quint64 job = PageRecorder::instance().record(
            *session_, page, this,
            [this, page, draw_scale](RecordedPage recorded) {
                RenderResults::take_recording(*this, page, draw_scale, std::move(recorded));
            },
            {}, draw_scale);
        recording.insert(page, job);
    }
}

void PageView::RenderResults::take_recording(PageView& view, int page, double drawn_scale, RecordedPage recorded)
{
    if (view.results_)
        view.results_->recording.remove(page);
    const double scale = view.render_scale();
    if (!recorded.problem.isEmpty()) {
        view.inflight_.remove(page);
        if (PageItem* item = view.page_item(page))
            item->setData(PAGE_PROBLEM_KEY, recorded.problem);
        view.store_render(page, scale, QPixmap());
    } else if (!recorded.bgrx.isEmpty()) {
        // Drawn where it was read, at the zoom of the moment it was asked for: painting it
        // at another zoom asks for it again.
        view.inflight_.remove(page);
        // The picture keeps the worker's pixels for as long as it lives: no copy.
        auto* held = new QByteArray(std::move(recorded.bgrx));
        QImage pixels(
            reinterpret_cast<uchar*>(held->data()), recorded.size.width(), recorded.size.height(),
            recorded.size.width() * 4, QImage::Format_RGB32, [](void* bytes) { delete static_cast<QByteArray*>(bytes); },
            held);
        view.store_render(page, drawn_scale, QPixmap::fromImage(std::move(pixels), Qt::NoFormatConversion));
    } else if (!recorded.recording) {
        // A page that cannot be read stays a plain sheet until the zoom changes.
        view.inflight_.remove(page);
        view.store_render(page, scale, QPixmap());
    } else if (view.session_ && view.on_screen(page, view.visible_scene_rect())) {
        start_render(view, page, scale, std::move(recorded.recording));
    }
    // Asked for again when it comes back on screen.
    if (!view.pending_.isEmpty() && !view.render_timer_.isActive())
        view.render_timer_.start();
}

void PageView::RenderResults::start_render(PageView& view, int page, double scale,
                                           std::shared_ptr<const PageRecording> list)
{
    if (!view.results_)
        view.results_ = std::make_shared<RenderResults>();
    const quint64 job = ++view.next_job_;
    view.inflight_.insert(page, Inflight{job, scale});
    // The pixels are allocated (and later freed) here, so the workers keep no memory of their own.
    double used_scale = scale;
    QRect box;
    try {
        box = list->pixel_box(used_scale);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Sizing page %1 for the screen").arg(page + 1), std::current_exception(),
                      QStringLiteral("The page is shown blank."));
        view.inflight_.remove(page);
        view.store_render(page, scale, QPixmap());
        return;
    }
    std::shared_ptr<QImage> image;
    // The last one dropped is likeliest still in the processor's cache.
    for (qsizetype k = view.spare_images_.size() - 1; k >= 0; --k) {
        if (view.spare_images_[k].size() == box.size()) {
            image = std::make_shared<QImage>(view.spare_images_.takeAt(k));
            break;
        }
    }
    if (!image)
        image = std::make_shared<QImage>(new_picture(box.size()));
    view.render_pool_->start([link = view.link_, results = view.results_, list = std::move(list),
                              image = std::move(image), box, job, page, scale, used_scale]() mutable {
        bool failed = image->isNull();
        QString problem;
        {
            const std::lock_guard<std::mutex> lock(results->mutex);
            if (results->unwanted.erase(job) > 0)
                failed = true;  // dropped when it arrives; its pixels are reused
        }
        if (results->stopping)
            failed = true;  // the view cleared its drawings before this one began
        {
            // A drawing past the screen's bounds of time and memory says so in place of the page.
            const mupdf::PageWatch watch(&results->stopping, DRAW_SECONDS, PAGE_MEMORY);
            try {
                // MuPDF draws straight into the image's pixels: no copy or conversion after.
                if (!failed)
                    list->render_bgrx(used_scale, box, image->bits(), int(image->bytesPerLine()),
                                      &results->stopping);
            } catch (const mupdf::PageTooLarge& e) {
                failed = true;
                problem = e.message();
            } catch (...) {
                failed = true;
                // A drawing the view stopped on purpose is no failure worth a record.
                if (!results->stopping)
                    log_recovered(QStringLiteral("Drawing page %1").arg(page + 1), std::current_exception(),
                                  QStringLiteral("The page is shown as not drawn."));
            }
            if (!watch.stopped() && watch_problem(watch, problem))
                failed = true;
        }
        list.reset();
        bool post = false;
        {
            const std::lock_guard<std::mutex> lock(results->mutex);
            results->done.push_back({job, page, scale, std::move(image), failed, std::move(problem)});
            post = !std::exchange(results->posted, true);
        }
        if (post) {
            const std::lock_guard<std::mutex> lock(link->mutex);
            if (PageView* self = link->view)
                QMetaObject::invokeMethod(self, [self] { self->take_renders(); }, Qt::QueuedConnection);
        }
    });
}

void PageView::take_renders()
{
    if (!results_)
        return;  // cleared since: results of the drawings from before go nowhere
    std::vector<RenderResults::Done> done;
    {
        const std::lock_guard<std::mutex> lock(results_->mutex);
        done.swap(results_->done);
        results_->posted = false;
        for (const RenderResults::Done& d : done)
            results_->unwanted.erase(d.job);  // abandoned after its worker had finished
    }
    const QRectF visible = visible_scene_rect();
    QRectF changed;
    bool stored = false;
    for (RenderResults::Done& d : done) {
        auto it = inflight_.find(d.page);
        if (it == inflight_.end() || it->job != d.job) {
            // Stale: the page was dropped, the zoom moved on or another document is shown.
            if (d.image && !d.image->isNull())
                spare(std::move(*d.image));
            continue;
        }
        inflight_.erase(it);
        if (!d.problem.isEmpty())
            if (PageItem* item = page_item(d.page))
                item->setData(PAGE_PROBLEM_KEY, d.problem);
        keep_render(d.page, d.scale,
                    d.failed ? QPixmap() : QPixmap::fromImage(std::move(*d.image), Qt::NoFormatConversion));
        stored = true;
        if (on_screen(d.page, visible))
            changed |= items_[d.page]->sceneBoundingRect();
    }
    if (stored)
        trim_cache(visible);
    // One rectangle for the whole batch: a many-piece update region sends Qt's painter
    // down its slow clipped paths.
    if (!changed.isEmpty())
        scene_->update(changed);
    if (!pending_.isEmpty() && !render_timer_.isActive())
        render_timer_.start();
}

void PageView::keep_render(int page, double scale, const QPixmap& pixmap)
{
    drop_render(page);
    cache_order_.push_back(page);
    cache_.emplace(page, CacheEntry{scale, pixmap, std::prev(cache_order_.end())});
}

void PageView::store_render(int page, double scale, const QPixmap& pixmap)
{
    keep_render(page, scale, pixmap);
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
    spare(std::move(pixels));
}

void PageView::spare(QImage&& pixels)
{
    if (pixels.format() != QImage::Format_RGB32)
        return;
    qint64 bytes = pixels.sizeInBytes();
    for (const QImage& image : std::as_const(spare_images_))
        bytes += image.sizeInBytes();
    if (bytes <= SPARE_BYTES)
        spare_images_.append(std::move(pixels));
}

void PageView::clear_renders()
{
    for (PageItem* item : std::as_const(items_))
        item->setData(PAGE_PROBLEM_KEY, QVariant());
    // Drawings still running are of no use now: those that take long stop at their next
    // expanded bytes, and their results go to a set of their own, which nobody takes.
    RenderResults::cancel_recordings(*this);
    if (results_) {
        results_->stopping = true;
        results_.reset();
    }
    spare_images_.clear();
    cache_.clear();
    cache_order_.clear();
    pending_.clear();
    inflight_.clear();  // results still on their way are dropped when they arrive
}

void PageView::RenderResults::cancel_recordings(PageView& view)
{
    if (!view.results_)
        return;
    if (PageRecorder* recorder = PageRecorder::existing())
        for (const quint64 job : std::as_const(view.results_->recording))
            recorder->cancel(job);
    view.results_->recording.clear();
}

void PageView::park_renders()
{
    if (!session_)
        return;
    drop_parked(session_->id());
    const QRectF shown = visible_scene_rect();
    Parked parked{session_->id(), {}};
    for (const auto& [page, entry] : cache_)
        if (!entry.pixmap.isNull() && on_screen(page, shown))
            parked.renders.emplace_back(page, entry.scale, entry.pixmap);
    if (parked.renders.empty())
        return;
    parked_.push_front(std::move(parked));
    // Within a part of the render cache's budget, always keeping the last document left.
    qint64 total = 0;
    for (auto it = parked_.begin(); it != parked_.end();) {
        qint64 bytes = 0;
        for (const auto& [page, scale, pixmap] : it->renders)
            bytes += pixmap_bytes(pixmap);
        const bool first = it == parked_.begin();
        if (!first && (total + bytes > cache_limit_ / 2 || std::distance(parked_.begin(), it) >= PARKED_DOCUMENTS)) {
            it = parked_.erase(it);
            continue;
        }
        total += bytes;
        ++it;
    }
}

void PageView::unpark_renders()
{
    if (!session_)
        return;
    const auto it = std::find_if(parked_.begin(), parked_.end(),
                                 [id = session_->id()](const Parked& p) { return p.session == id; });
    if (it == parked_.end())
        return;
    for (const auto& [page, scale, pixmap] : it->renders)
        if (page < items_.size())
            keep_render(page, scale, pixmap);
    parked_.erase(it);
}

void PageView::drop_parked(quint64 session)
{
    parked_.remove_if([session](const Parked& p) { return p.session == session; });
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

std::optional<std::pair<int, int>> PageView::kept_pages() const
{
    if (is_paged() && shown_row_) {
        const int rows = int(row_first_page_.size());
        const int first = std::max(0, *shown_row_ - int(KEPT_SCREENS));
        const int last = std::min(rows - 1, *shown_row_ + int(KEPT_SCREENS));
        const int last_page = last + 1 < rows ? row_first_page_[last + 1] - 1 : int(items_.size()) - 1;
        return std::pair{row_first_page_[first], last_page};
    }
    return pages_near(KEPT_SCREENS);
}

void PageView::request_shown_renders()
{
    if (!session_ || !isVisible())
        return;
    const std::optional<std::pair<int, int>> shown = pages_near(0.0);
    if (!shown)
        return;
    const QRectF visible = visible_scene_rect();
    bool wanted = false;
    for (int page = shown->first; page <= shown->second; ++page) {
        if (!drawn(page) && !inflight_.contains(page) && on_screen(page, visible)) {
            pending_.insert(page);
            wanted = true;
        }
    }
    if (wanted) {
        render_timer_.stop();
        render_next();
    }
}

void PageView::paintEvent(QPaintEvent* event)
{
    request_shown_renders();
    QGraphicsView::paintEvent(event);
    // A failed render counts as shown too: its sheet is all there will be.
    if (!page_shown_waiters_.isEmpty() && current_page_ >= 0 && drawn(current_page_))
        release_page_shown_waiters_();
}

void PageView::when_page_shown(std::function<void()> done)
{
    page_shown_waiters_.append(std::move(done));
    if (!session_ || !isVisible() || current_page_ < 0)
        release_page_shown_waiters_();
}

void PageView::release_page_shown_waiters_()
{
    // Queued, so the paint that showed the page reaches the screen first.
    QTimer::singleShot(0, this, [waiters = std::exchange(page_shown_waiters_, {})] {
        for (const std::function<void()>& done : waiters)
            done();
    });
}

void PageView::trim_cache(std::optional<QRectF> visible)
{
    const QRectF shown = visible ? *visible : visible_scene_rect();
    if (const std::optional<std::pair<int, int>> kept = kept_pages()) {
        for (auto order = cache_order_.begin(); order != cache_order_.end();) {
            const int page = *order;
            ++order;
            if ((page < kept->first || page > kept->second) && !on_screen(page, shown))
                drop_render(page);
        }
    }
    qint64 total = cache_bytes();
    if (total <= cache_limit_)
        return;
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
    // A content change may move the page's boxes too.
    if (session_)
        reread_page_size(*session_, index);
    if (auto it = cache_.find(index); it != cache_.end())
        it->second.stale = true;
    inflight_.remove(index);
    // A recording under way may have read the page before the change.
    if (results_) {
        if (const auto it = results_->recording.constFind(index); it != results_->recording.constEnd()) {
            if (PageRecorder* recorder = PageRecorder::existing())
                recorder->cancel(*it);
            results_->recording.remove(index);
        }
    }
    if (PageItem* item = page_item(index)) {
        item->setData(PAGE_PROBLEM_KEY, QVariant());
        item->update();
    }
}

}  // namespace vivuruzoriz
