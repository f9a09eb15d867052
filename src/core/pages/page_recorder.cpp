#include "core/pages/page_recorder.h"

#include "core/base/error_log.h"
#include "core/document/lent_copy.h"
#include "core/mupdf/context.h"
#include "core/base/document_loan.h"
#include "core/mupdf/page_budget.h"
#include "core/mupdf/page_watch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace vivuruzoriz {

struct PageRecorder::Job {
    quint64 id = 0;
    PdfSession* session = nullptr;
    int index = 0;
    QSizeF draw_box;
    double draw_scale = 0.0;
    QPointer<QObject> receiver;
    std::function<void(RecordedPage)> done;
    // Set to stop the job: when cancelled, or when the owner called its documents back.
    std::shared_ptr<std::atomic<bool>> stop;
    std::unique_ptr<mupdf::DocumentLoan> loan;
    mupdf::DocumentLoan::Borrower borrowed;  // the worker's
    bool cancelled = false;  // the owner's thread only
};

namespace {

PageRecorder* g_recorder = nullptr;

}  // namespace

bool watch_problem(const mupdf::PageWatch& watch, QString& problem)
{
    if (watch.timed_out())
        problem = mupdf::PageTooSlow().message();
    else if (watch.exceeded())
        problem = mupdf::PageTooLarge().message();
    else
        return false;
    return true;
}

PageRecorder& PageRecorder::instance()
{
    if (!g_recorder) {
        g_recorder = new PageRecorder;
        // Joined while the application ends, before this thread's own data goes.
        qAddPostRoutine([] { delete std::exchange(g_recorder, nullptr); });
    }
    return *g_recorder;
}

PageRecorder* PageRecorder::existing() { return g_recorder; }

PageRecorder::PageRecorder()
{
    // Work put off while another worker had the documents goes on once they are back.
    connect(&LoanNotices::instance(), &LoanNotices::returned, this, &PageRecorder::start_next);
    worker_ = std::thread([this] { work(); });
}

PageRecorder::~PageRecorder()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        if (running_)
            running_->stop->store(true);
    }
    wake_.notify_all();
    worker_.join();
    kept_.clear();
    queue_.clear();
    running_.reset();
    jobs_.clear();
}

quint64 PageRecorder::record(PdfSession& session, int index, QObject* receiver, std::function<void(RecordedPage)> done,
                             const QSizeF& draw_box, double draw_scale)
{
    auto job = std::make_shared<Job>();
    job->id = ++next_id_;
    job->session = &session;
    job->index = index;
    job->draw_box = draw_box;
    job->draw_scale = draw_scale;
    job->receiver = receiver;
    job->done = std::move(done);
    jobs_.emplace(job->id, job);
    // A page to be shown goes before the small pictures of pages asked for so far.
    const auto before = draw_box.isEmpty() ? std::find_if(queue_.begin(), queue_.end(),
                                                          [](const auto& queued) { return !queued->draw_box.isEmpty(); })
                                           : queue_.end();
    queue_.insert(before, job);
    start_next();
    return job->id;
}

bool PageRecorder::keep_while_reading(std::shared_ptr<void> kept)
{
    if (!running_ || !mupdf::documents_lent())
        return false;
    kept_.push_back(std::move(kept));
    return true;
}

void PageRecorder::cancel(quint64 id)
{
    const auto it = jobs_.find(id);
    if (it == jobs_.end())
        return;
    const std::shared_ptr<Job> job = it->second;
    jobs_.erase(it);
    job->cancelled = true;
    if (job->stop)
        job->stop->store(true);
    std::erase(queue_, job);
}

void PageRecorder::forget(const PdfSession* session)
{
    std::vector<quint64> gone;
    for (const auto& [id, job] : jobs_)
        if (job->session == session)
            gone.push_back(id);
    for (quint64 id : gone)
        cancel(id);
}

void PageRecorder::start_next()
{
    if (running_ || queue_.empty())
        return;
    // Another worker has the documents: LoanNotices says when they are back.
    if (mupdf::documents_lent())
        return;
    std::shared_ptr<Job> job = queue_.front();
    queue_.pop_front();
    job->stop = std::make_shared<std::atomic<bool>>(false);
    job->loan = std::make_unique<mupdf::DocumentLoan>(job->stop);
    job->borrowed = job->loan->borrower();
    running_ = job;
    {
        const std::lock_guard lock(mutex_);
        handed_ = job;
    }
    wake_.notify_all();
}

void PageRecorder::work()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || handed_; });
            if (!handed_)
                return;
            job = std::move(handed_);
        }
        RecordedPage page;
        bool again = false;  // called back before it was done: recorded once more later
        if (!job->borrowed.begin()) {
            again = true;
        } else {
            if (job->stop->load()) {
                again = true;
            } else {
                // A picture decoded while the page is read (JPEG 2000) may take as long as
                // one decoded while it is drawn.
                const mupdf::PageWatch watch(job->stop.get(), RECORD_SECONDS, PAGE_MEMORY, DRAW_SECONDS);
                try {
                    page.recording = std::make_shared<const PageRecording>(
                        PageRecording::record(*job->session, job->index));
                } catch (const mupdf::PageTooLarge& e) {
                    page.problem = e.message();
                } catch (...) {
                    // A page that can't be read has no recording: its caller shows a plain sheet.
                    if (!watch.stopped() && !watch.timed_out() && !watch.exceeded())
                        log_recovered(QStringLiteral("Reading a page to show it"), std::current_exception(),
                                      QStringLiteral("The page is shown as a blank sheet."));
                }
                // MuPDF may go on without what it could not read: a part of a page is no page.
                again = watch.stopped();
                if (again || !page.problem.isEmpty() || watch_problem(watch, page.problem)) {
                    page.recording.reset();
                    mupdf::forget_decoded_pictures();
                }
            }
            job->borrowed.give_back();
        }
        if (page.recording && (!job->draw_box.isEmpty() || job->draw_scale > 0.0)) {
            const QRectF bounds = page.recording->bounds();
            double scale = job->draw_scale > 0.0
                               ? job->draw_scale
                               : std::min(job->draw_box.width() / std::max(bounds.width(), 1.0),
                                          job->draw_box.height() / std::max(bounds.height(), 1.0));
            const mupdf::PageWatch watch(job->stop.get(), DRAW_SECONDS, PAGE_MEMORY);
            drawing_ = true;
            const auto drawn = qScopeGuard([this] { drawing_ = false; });
            bool failed = false;
            try {
                const QRect box = page.recording->pixel_box(scale);
                QByteArray pixels(qsizetype(box.width()) * box.height() * 4, Qt::Uninitialized);
                page.recording->render_bgrx(scale, box, reinterpret_cast<unsigned char*>(pixels.data()),
                                            box.width() * 4, job->stop.get());
                page.size = box.size();
                page.bgrx = std::move(pixels);
            } catch (const mupdf::PageTooLarge& e) {
                page.problem = e.message();
                failed = true;
            } catch (...) {
                failed = true;
                if (!watch.stopped() && !watch.timed_out() && !watch.exceeded() && !job->stop->load())
                    log_recovered(job->draw_scale > 0.0 ? QStringLiteral("Drawing a page to show it")
                                                        : QStringLiteral("Drawing a page's small picture"),
                                  std::current_exception(),
                                  QStringLiteral("The page is shown as a blank sheet."));
            }
            // A draw stopped part way is no picture of the page: it is drawn again (a cancelled
            // job is dropped instead), and nothing it decoded in part is drawn from later.
            const bool stopped = watch.stopped() || job->stop->load();
            if (stopped)
                again = true;
            if (stopped || failed || watch_problem(watch, page.problem)) {
                page.size = {};
                page.bgrx.clear();
                mupdf::forget_decoded_pictures();
            }
            page.recording.reset();  // dropped here: a drawn page's caller wants its pixels only
        }
        QMetaObject::invokeMethod(
            this, [this, job, page = std::move(page), again]() mutable { finished(job, std::move(page), again); },
            Qt::QueuedConnection);
    }
}

void PageRecorder::finished(const std::shared_ptr<Job>& job, RecordedPage page, bool again)
{
    if (running_ == job)
        running_.reset();
    job->loan.reset();
    if (!job->cancelled && again) {
        queue_.push_front(job);
    } else if (!job->cancelled) {
        jobs_.erase(job->id);
        if (job->receiver && job->done)
            job->done(std::move(page));
    }
    // Dropped before the next loan begins: letting go of a recording calls the library.
    page = {};
    kept_.clear();
    // Work others put off while the documents were lent goes on.
    emit LoanNotices::instance().returned();
    start_next();
}

}  // namespace vivuruzoriz
