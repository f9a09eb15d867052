#pragma once
// Slow jobs behind a window-modal progress dialog with real counts and Cancel: on a
// worker thread for work on a copy of the document, or on the GUI thread for work that
// needs the open session.
#include "core/base/errors.h"
#include "core/document/lent_copy.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

class QThread;
class QWidget;

namespace vivuruzoriz {

// The dialog's text for (done, total): the activity, a newline, then the count.
using Describe = std::function<QString(int done, int total)>;

// What a job calls as it goes: done items so far, the total (0 when it can't be counted)
// and an optional stage ("Writing file"). Answers false once the user pressed Cancel.
class TaskProgress {
public:
    virtual ~TaskProgress() = default;
    virtual bool operator()(int done, int total, const QString& stage = QString()) = 0;

    // The same callback for functions that take a plain progress function.
    std::function<bool(int, int, const QString&)> callback()
    {
        return [this](int done, int total, const QString& stage) { return (*this)(done, total, stage); };
    }
};

// The GUI-thread job's callback. commit() removes Cancel: from there on stopping would
// leave things worse, so a Cancel pressed earlier is forgotten.
class CommittableProgress : public TaskProgress {
public:
    virtual void commit() = 0;
};

// "{activity}\n{verb} {n} of {total}", with the document page in parentheses when the
// job's pages are not simply the first ones in order.
Describe page_progress_text(const QString& activity, std::optional<QList<int>> pages = std::nullopt,
                            const QString& verb = QStringLiteral("Working on page"));

namespace detail {
void run_worker_job(QWidget* parent, const QString& title, const QString& label,
                    const std::function<void(CommittableProgress&)>& job, bool cancelable, Describe describe);
// The same; before_start runs on the GUI thread just before the worker starts.
void run_worker_job(QWidget* parent, const QString& title, const QString& label,
                    const std::function<void(CommittableProgress&)>& job, bool cancelable, Describe describe,
                    const std::function<void()>& before_start);
void run_gui_job(QWidget* parent, const QString& title, const QString& label,
                 const std::function<void(CommittableProgress&)>& job, bool cancelable, Describe describe);

template <class Progress, class Work, class Runner>
auto run_job(Runner runner, QWidget* parent, const QString& title, const QString& label, Work& work,
             bool cancelable, Describe describe)
{
    using Result = std::invoke_result_t<Work&, Progress&>;
    if constexpr (std::is_void_v<Result>) {
        runner(parent, title, label, [&work](Progress& p) { work(p); }, cancelable, std::move(describe));
    } else {
        std::optional<Result> result;
        runner(parent, title, label, [&](Progress& p) { result.emplace(work(p)); }, cancelable,
               std::move(describe));
        return std::move(*result);
    }
}
}  // namespace detail

// Runs work(TaskProgress&) on a worker thread named "vivuruzoriz-{title}" while the GUI
// keeps running, and returns its result. The work must not touch widgets or the open
// session. Rethrows the work's own error (even after Cancel); else throws Canceled (a
// PdfError, so callers catch it first) when Cancel was pressed before the work's commit(),
// if it calls that (the progress is a CommittableProgress). The worker has always ended
// when this returns, also when the application is told to quit meanwhile (the work is
// then cancelled).
template <class Work>
auto run_in_background(QWidget* parent, const QString& title, const QString& label, Work&& work,
                       bool cancelable = true, Describe describe = {})
{
    void (*runner)(QWidget*, const QString&, const QString&, const std::function<void(CommittableProgress&)>&, bool,
                   Describe) = detail::run_worker_job;
    return detail::run_job<CommittableProgress>(runner, parent, title, label, work, cancelable, std::move(describe));
}

// run_in_background for work on a copy of the open document: work(QByteArray bytes,
// CommittableProgress&) gets the session's document written with `options`. The writing
// is the worker's first step too, while the session is lent to it (LentCopy; the waits
// and their bound are mupdf::DocumentLoan's) and the window keeps answering.
template <class Work>
auto run_on_copy(QWidget* parent, PdfSession& session, const mupdf::WriteOptions& options, const QString& title,
                 const QString& label, Work&& work, bool cancelable = true, Describe describe = {})
{
    std::optional<LentCopy> lent;
    auto on_copy = [&](CommittableProgress& progress) { return work(lent->take(), progress); };
    const auto runner = [&](QWidget* p, const QString& t, const QString& l,
                            const std::function<void(CommittableProgress&)>& job, bool c, Describe d) {
        detail::run_worker_job(p, t, l, job, c, std::move(d), [&] { lent.emplace(session, options); });
    };
    return detail::run_job<CommittableProgress>(runner, parent, title, label, on_copy, cancelable,
                                                std::move(describe));
}

// Runs work(CommittableProgress&) on the GUI thread behind the same dialog; same results.
template <class Work>
auto run_with_progress(QWidget* parent, const QString& title, const QString& label, Work&& work,
                       bool cancelable = true, Describe describe = {})
{
    return detail::run_job<CommittableProgress>(detail::run_gui_job, parent, title, label, work, cancelable,
                                                std::move(describe));
}

// How a worker answers its owner (a window, a dialog) without the owner ever waiting for it:
// the owner closes the gate as it goes, and what the worker sends after that is dropped.
// Shared by the owner and its workers.
class WorkerGate {
public:
    explicit WorkerGate(QObject* owner) : owner_(owner) {}

    // On a worker: queues call(), to run on the owner's thread; false once the owner is going.
    template <class Call>
    bool post(Call&& call)
    {
        const std::lock_guard lock(mutex_);
        if (!owner_)
            return false;
        return QMetaObject::invokeMethod(owner_, std::forward<Call>(call), Qt::QueuedConnection);
    }
    // On the owner's thread, as it goes.
    void close()
    {
        const std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* owner_;
};

// Takes over a worker whose owner goes before the worker ends (told to stop, it ends by itself
// soon). It is joined once it has ended, and at the latest as the application ends, never
// waited for meanwhile; `then` runs after the join, on the calling thread.
void keep_until_finished(std::unique_ptr<QThread> worker, std::function<void()> then = {});

// The end of a worker that answers a window without a dialog: runs work() on the worker, then
// queues answer(result, failure) through `gate`, where result is what work() gave (none when
// it threw) and failure the error's text (empty when it did not). Nothing is queued once
// `stop` is set: the receiver has moved on to other work, or is going.
template <class Work, class Answer>
void answer_from_worker(WorkerGate& gate, const std::atomic<bool>& stop, Work&& work, Answer&& answer)
{
    std::optional<std::invoke_result_t<Work&>> result;
    QString failure;
    try {
        result.emplace(work());
    } catch (const PdfError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (stop.load())
        return;
    gate.post([answer = std::forward<Answer>(answer), result = std::move(result), failure] { answer(result, failure); });
}

}  // namespace vivuruzoriz
