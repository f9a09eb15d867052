#include "ui/services/background_tasks.h"

#include "core/base/progress.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace vivuruzoriz {
namespace {

constexpr auto REPAINT_WAIT = std::chrono::milliseconds(500);
const QString ELLIPSIS = QStringLiteral("\u2026");

// The dialog both runners share. Cancel (or closing the dialog) sets `canceled`, but only
// while the job may still be stopped: a job without Cancel, or one past commit(), must
// not come back as cancelled after it has done its work.
class TaskDialog {
public:
    TaskDialog(QWidget* parent, const QString& title, const QString& label, bool cancelable, Describe describe)
        : label_(label), describe_(describe ? std::move(describe) : page_progress_text(label))
    {
        dialog_ = new QProgressDialog(parent);
        dialog_->setWindowTitle(title);
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setMinimumDuration(0);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumWidth(380);
        auto* bar = new QProgressBar;
        bar->setTextVisible(false);
        dialog_->setBar(bar);
        // A long stage wraps instead of widening the dialog past the screen.
        auto* text = new QLabel;
        text->setWordWrap(true);
        dialog_->setLabel(text);
        dialog_->setRange(0, 0);
        dialog_->setLabelText(label + QStringLiteral("\nStarting") + ELLIPSIS);
        if (cancelable) {
            dialog_->setCancelButtonText(QStringLiteral("Cancel"));
            cancel_connection_ = QObject::connect(dialog_, &QProgressDialog::canceled, dialog_, [this] {
                if (!committed_)
                    canceled_ = true;
            });
        } else {
            dialog_->setCancelButton(nullptr);
        }
        dialog_->show();
        keep_on_screen();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    ~TaskDialog() { close(); }

    void show_values(int done, int total, const QString& stage)
    {
        if (!dialog_)
            return;
        if (total > 0) {
            dialog_->setRange(0, total);
            dialog_->setValue(std::min(done, total));
        } else {
            dialog_->setRange(0, 0);
        }
        // describe gives both lines; a stage sits under the label.
        dialog_->setLabelText(stage.isEmpty() ? describe_(done, total)
                                              : label_ + QLatin1Char('\n') + stage_text(stage, done, total));
        keep_on_screen();
        dialog_->repaint();
        QCoreApplication::processEvents();
    }

    void commit()
    {
        forget_cancel();
        QObject::disconnect(cancel_connection_);
        if (dialog_)
            dialog_->setCancelButton(nullptr);
    }

    // The part of commit() a worker may do itself: from here on a Cancel counts for nothing.
    void forget_cancel()
    {
        committed_ = true;
        canceled_ = false;
    }

    bool canceled() const { return canceled_.load() && !committed_.load(); }
    void request_cancel() { canceled_ = true; }

    // Whether the task was cancelled, read before the dialog goes.
    bool close()
    {
        const bool was_canceled = canceled();
        QObject::disconnect(cancel_connection_);
        if (dialog_) {
            dialog_->close();
            dialog_->deleteLater();
            dialog_.clear();
        }
        return was_canceled;
    }

    QProgressDialog* dialog() const { return dialog_; }

private:
    QString label_;
    Describe describe_;
    QPointer<QProgressDialog> dialog_;
    QMetaObject::Connection cancel_connection_;
    std::atomic<bool> canceled_{false};
    std::atomic<bool> committed_{false};

    // A longer text widens the dialog to the right of where it was centred: it is moved
    // back inside the screen's free area, never past its edges.
    void keep_on_screen()
    {
        if (!dialog_)
            return;
        const QScreen* screen = dialog_->screen();
        if (!screen)
            return;
        const QRect free = screen->availableGeometry();
        const QRect frame = dialog_->frameGeometry();
        if (free.contains(frame))
            return;
        const int x = std::max(free.left(), std::min(frame.left(), free.right() - frame.width() + 1));
        const int y = std::max(free.top(), std::min(frame.top(), free.bottom() - frame.height() + 1));
        dialog_->move(dialog_->pos() + QPoint(x - frame.left(), y - frame.top()));
    }
};

class GuiProgress final : public CommittableProgress {
public:
    explicit GuiProgress(TaskDialog& dialog) : dialog_(dialog) {}
    bool operator()(int done, int total, const QString& stage) override
    {
        dialog_.show_values(done, total, stage);
        return !dialog_.canceled();
    }
    void commit() override { dialog_.commit(); }

private:
    TaskDialog& dialog_;
};

}  // namespace

// Carries the worker's progress, its commit and its end to the GUI thread.
class TaskBridge : public QObject {
    Q_OBJECT
signals:
    void progressed(int done, int total, const QString& stage);
    void committed();
    void finished();
};

namespace {

// The worker's callback: ask the GUI to show the values, give it up to half a second to
// paint them, then answer whether Cancel is still unpressed.
class WorkerProgress final : public CommittableProgress {
public:
    WorkerProgress(TaskBridge& bridge, TaskDialog& dialog) : bridge_(bridge), dialog_(dialog) {}

    bool operator()(int done, int total, const QString& stage) override
    {
        {
            std::lock_guard lock(mutex_);
            shown_ = false;
        }
        emit bridge_.progressed(done, total, stage);
        {
            std::unique_lock lock(mutex_);
            shown_changed_.wait_for(lock, REPAINT_WAIT, [this] { return shown_; });
        }
        return !dialog_.canceled();
    }

    void commit() override
    {
        dialog_.forget_cancel();
        emit bridge_.committed();
    }

    void mark_shown()
    {
        {
            std::lock_guard lock(mutex_);
            shown_ = true;
        }
        shown_changed_.notify_all();
    }

private:
    TaskBridge& bridge_;
    TaskDialog& dialog_;
    std::mutex mutex_;
    std::condition_variable shown_changed_;
    bool shown_ = false;
};

}  // namespace

Describe page_progress_text(const QString& activity, std::optional<QList<int>> pages, const QString& verb)
{
    return [activity, pages = std::move(pages), verb](int done, int total) {
        if (total <= 0)
            return activity + QStringLiteral("\nWorking") + ELLIPSIS;
        if (done >= total)
            return QStringLiteral("%1\nFinishing (%2 of %2 pages done)%3").arg(activity).arg(total).arg(ELLIPSIS);
        QString text = QStringLiteral("%1\n%2 %3 of %4").arg(activity, verb).arg(done + 1).arg(total);
        if (pages && done >= 0 && done < pages->size() && pages->at(done) != done)
            text += QStringLiteral(" (page %1 of the document)").arg(pages->at(done) + 1);
        return text;
    };
}

namespace detail {

void run_worker_job(QWidget* parent, const QString& title, const QString& label,
                    const std::function<void(CommittableProgress&)>& job, bool cancelable, Describe describe)
{
    run_worker_job(parent, title, label, job, cancelable, std::move(describe), {});
}

void run_worker_job(QWidget* parent, const QString& title, const QString& label,
                    const std::function<void(CommittableProgress&)>& job, bool cancelable, Describe describe,
                    const std::function<void()>& before_start)
{
    TaskBridge bridge;
    TaskDialog dialog(parent, title, label, cancelable, std::move(describe));
    WorkerProgress progress(bridge, dialog);
    QObject::connect(
        &bridge, &TaskBridge::progressed, &bridge,
        [&](int done, int total, const QString& stage) {
            dialog.show_values(done, total, stage);
            progress.mark_shown();
        },
        Qt::QueuedConnection);
    QObject::connect(&bridge, &TaskBridge::committed, &bridge, [&] { dialog.commit(); }, Qt::QueuedConnection);

    std::exception_ptr error;
    std::atomic<bool> ended{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            job(progress);
        } catch (...) {
            error = std::current_exception();
        }
        ended = true;
        emit bridge.finished();
    }));
    worker->setObjectName(QStringLiteral("vivuruzoriz-") + title);

    QEventLoop loop;
    QObject::connect(&bridge, &TaskBridge::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (before_start)
        before_start();
    worker->start();
    loop.exec();
    if (!ended) {
        // The loop was ended from outside (the application is quitting): stop the work
        // at its next progress call rather than leave it running past exit.
        dialog.request_cancel();
    }
    worker->wait();
    const bool canceled = dialog.close();
    if (error)
        std::rethrow_exception(error);
    if (canceled)
        throw Canceled();
}

void run_gui_job(QWidget* parent, const QString& title, const QString& label,
                 const std::function<void(CommittableProgress&)>& job, bool cancelable, Describe describe)
{
    TaskDialog dialog(parent, title, label, cancelable, std::move(describe));
    GuiProgress progress(dialog);
    try {
        job(progress);
    } catch (...) {
        dialog.close();
        throw;
    }
    if (dialog.close())
        throw Canceled();
}

}  // namespace detail

namespace {

// Workers whose owners went first, until each has ended. Lives on the thread that made it.
class KeptWorkers : public QObject {
public:
    static KeptWorkers* instance()
    {
        static QPointer<KeptWorkers> kept;
        if (!kept) {
            kept = new KeptWorkers;
            // The last of them are joined while the application ends, before the threads'
            // library contexts and the process's go.
            qAddPostRoutine([] {
                if (kept)
                    delete kept.data();
            });
        }
        return kept;
    }

    void keep(std::unique_ptr<QThread> worker, std::function<void()> then)
    {
        QThread* thread = worker.get();
        workers_.push_back({std::move(worker), std::move(then)});
        connect(thread, &QThread::finished, this, [this, thread] { join(thread); }, Qt::QueuedConnection);
        if (thread->isFinished())
            join(thread);
    }

    ~KeptWorkers() override
    {
        for (Kept& kept : workers_) {
            kept.worker->wait();
            if (kept.then)
                kept.then();
        }
    }

private:
    struct Kept {
        std::unique_ptr<QThread> worker;
        std::function<void()> then;
    };

    void join(QThread* thread)
    {
        const auto it = std::find_if(workers_.begin(), workers_.end(),
                                     [thread](const Kept& kept) { return kept.worker.get() == thread; });
        if (it == workers_.end())
            return;
        Kept kept = std::move(*it);
        workers_.erase(it);
        kept.worker->wait();  // it has ended: finishing was its last act
        if (kept.then)
            kept.then();
    }

    std::vector<Kept> workers_;
};

}  // namespace

void keep_until_finished(std::unique_ptr<QThread> worker, std::function<void()> then)
{
    if (!worker)
        return;
    if (!QCoreApplication::instance() || worker->isFinished() || !worker->isRunning()) {
        worker->wait();
        if (then)
            then();
        return;
    }
    KeptWorkers::instance()->keep(std::move(worker), std::move(then));
}

}  // namespace vivuruzoriz

#include "background_tasks.moc"
