#pragma once
// Pages recorded on a worker thread, so that a page that takes long to read never holds up
// the thread that owns the documents. The worker borrows them for one page at a time under
// a loan the owner may call back (mupdf::DocumentLoan); a page called back is recorded
// again afterwards.
#include "core/pages/render.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSizeF>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vivuruzoriz {

namespace mupdf {
class PageWatch;
}  // namespace mupdf

// A page recorded (and, when asked, drawn) off the session's thread.
struct RecordedPage {
    // None when the page could not be read or shown.
    std::shared_ptr<const PageRecording> recording;
    // Why the page can't be shown (it expands too far or takes too long); empty otherwise.
    QString problem;
    // The page drawn at the scale asked for: pixels of 4 bytes (blue, green, red, 255).
    QSize size;
    QByteArray bgrx;
};

// After page work under `watch`: whether it went past a bound, and then the sentence why
// the page can't be shown.
bool watch_problem(const mupdf::PageWatch& watch, QString& problem);

// Limits on one page shown on screen: the time to read it from its document and to draw
// what was read, and the library memory each may take. A page past them is shown with a
// sentence instead; a picture that needs more memory to be decoded would also take minutes.
// A picture whose decoder can't be stopped is refused beforehand when it would take a slow
// machine longer than the drawing limit.
inline constexpr double RECORD_SECONDS = 10.0;
inline constexpr double DRAW_SECONDS = 20.0;
inline constexpr std::size_t PAGE_MEMORY = std::size_t(1) << 30;

class PageRecorder : public QObject {
    Q_OBJECT
public:
    // The recorder of the calling thread's documents, made on first use; one per thread,
    // since a thread lends all its documents at once.
    static PageRecorder& instance();
    // The recorder if one was made (none once the application has ended).
    static PageRecorder* existing();
    ~PageRecorder() override;

    // Records page `index` of `session` on the worker, in the order asked (pages to be
    // drawn there after those that are not); `done` runs on
    // this thread unless the job was cancelled or `receiver` is gone. With a `draw_box`
    // (pixels) the page is drawn there too, as large as fits in the box; with a
    // `draw_scale` (pixels per point) it is drawn at that scale, as render_bgrx() draws it.
    // The session must stay until the job is cancelled or done (forget() cancels them all).
    quint64 record(PdfSession& session, int index, QObject* receiver, std::function<void(RecordedPage)> done,
                   const QSizeF& draw_box = {}, double draw_scale = 0.0);
    // Ends a job: a queued one never starts, a running one stops at its next step.
    void cancel(quint64 job);
    // Cancels every job of a session that goes.
    void forget(const PdfSession* session);
    // Whether a page is being recorded or drawn just now.
    bool busy() const { return running_ != nullptr; }
    // Whether the worker is drawing a page it has read, just now.
    bool drawing() const { return drawing_.load(); }
    // While a page is read under a loan of this thread's documents, takes `kept` (the last
    // owner of a document being closed) and lets it go on this thread once the worker is
    // done, so that closing never waits for a page: a decoder may not stop for seconds.
    // False, keeping nothing, when no page is being read.
    bool keep_while_reading(std::shared_ptr<void> kept);
    // Jobs not yet done (queued or running).
    int jobs() const { return int(jobs_.size()); }

private:
    struct Job;
    PageRecorder();
    void start_next();
    void finished(const std::shared_ptr<Job>& job, RecordedPage page, bool again);
    void work();

    std::unordered_map<quint64, std::shared_ptr<Job>> jobs_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> running_;
    std::vector<std::shared_ptr<void>> kept_;  // let go of once the running job is done
    quint64 next_id_ = 0;

    // Shared with the worker.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Job> handed_;
    bool quit_ = false;
    std::atomic<bool> drawing_{false};
    std::thread worker_;
};

}  // namespace vivuruzoriz
