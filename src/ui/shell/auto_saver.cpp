#include "ui/shell/auto_saver.h"

#include "core/document/lent_copy.h"
#include "core/document/session.h"
#include "core/mupdf/context.h"
#include "core/base/error_log.h"
#include "core/storage/recovery_store.h"
#include "core/storage/settings.h"
#include "ui/services/background_tasks.h"
#include "ui/services/document.h"
#include "ui/shell/main_window.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QSet>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace vivuruzoriz {

namespace {

void discard_quietly(const storage::RecoveryStore& store, const QString& entry)
{
    try {
        store.discard(entry);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Removing a recovery copy"), std::current_exception(),
                      QStringLiteral("A copy left behind is offered once more at most."));
    }
}

}  // namespace

struct AutoSaver::Job {
    std::shared_ptr<Document> doc;  // kept open until the worker is done with it
    QString entry;
    std::unique_ptr<QThread> worker;
};

AutoSaver::AutoSaver(MainWindow* window_, const QString& root)
    : window(window_), store(root), timer(new QTimer(this)), stop_(std::make_shared<std::atomic<bool>>(false)),
      gate_(std::make_shared<WorkerGate>(this))
{
    connect(timer, &QTimer::timeout, this, [this] { tick(); });
    // A copy put off while the documents were lent to other work goes once they are back.
    connect(&LoanNotices::instance(), &LoanNotices::returned, this, [this] { start_next(); }, Qt::QueuedConnection);
    apply_settings();
}

WindowHost* AutoSaver::host() const { return window; }

AutoSaver::~AutoSaver()
{
    // Never waited for: a copy still being written is finished by its worker, and a copy of a
    // document closed meanwhile goes once it is written.
    gate_->close();
    stop_->store(true);
    if (running_) {
        running_->doc->autosaving = false;
        keep_until_finished(std::move(running_->worker),
                            [store = store, doc = running_->doc, entry = running_->entry] {
                                if (doc->autosave_entry != entry)
                                    discard_quietly(store, entry);
                            });
    }
}

void AutoSaver::apply_settings()
{
    const int minutes = std::max(0, window->settings ? window->settings->autosave_minutes : 0);
    if (minutes > 0) {
        timer->start(minutes * 60000);
        return;
    }
    timer->stop();
    discard();
}

bool AutoSaver::tick()
{
    // A dialog may be half-way through changing a document; the next period catches up.
    if (QApplication::activeModalWidget())
        return false;
    bool unsaved = false;
    const QList<std::shared_ptr<Document>> held = window->documents;
    for (const auto& doc : held) {
        if (!doc->is_dirty()) {
            discard(doc.get());
            continue;
        }
        unsaved = true;
        const bool queued = std::any_of(waiting_.begin(), waiting_.end(),
                                        [&](const std::weak_ptr<Document>& w) { return w.lock() == doc; });
        // One copy of a document at a time: one being written is followed by the next tick.
        if (!queued && !doc->autosaving)
            waiting_.append(doc);
    }
    start_next();
    return unsaved;
}

bool AutoSaver::busy() const { return running_ || !waiting_.isEmpty(); }

void AutoSaver::start_next()
{
    // The window's thread lends all its documents at once, and one loan at a time: while
    // other work holds them, the copy waits for their return rather than the window.
    if (running_ || stop_->load() || QApplication::activeModalWidget() || mupdf::documents_lent())
        return;
    while (!waiting_.isEmpty()) {
        const std::shared_ptr<Document> doc = waiting_.takeFirst().lock();
        if (doc && doc->session && !doc->autosaving && doc->is_dirty()) {
            start(doc);
            return;
        }
    }
}

void AutoSaver::start(const std::shared_ptr<Document>& doc)
{
    std::shared_ptr<LentRecovery> lent;
    try {
        if (!doc->autosave_entry) {
            QDir().mkpath(store.root());
            const QString id = storage::RecoveryStore::new_id();
            std::shared_ptr<QLockFile> lock(store.make_lock(id).release());
            // A lock that can't be had is no reason to skip the copy.
            lock->tryLock(0);
            doc->autosave_entry = id;
            doc->autosave_lock = lock;
        }
        lent = std::make_shared<LentRecovery>(*doc->session);
    } catch (const std::exception&) {
        const QString name = doc->name();
        log_recovered(QStringLiteral("Auto-saving %1").arg(name), std::current_exception(),
                      QStringLiteral("The next auto-save tries again."));
        window->statusBar()->showMessage(
            QStringLiteral("Auto-save of %1 failed: %2").arg(name, error_text(std::current_exception())), 8000);
        return;
    }
    doc->autosaving = true;
    running_ = std::make_unique<Job>();
    running_->doc = doc;
    running_->entry = *doc->autosave_entry;
    const storage::RecoveryStore target = store;
    const QString entry = running_->entry;
    const QString original = doc->session->path();
    const QString name = doc->name();
    running_->worker.reset(QThread::create([this, gate = gate_, lent, stop = stop_, target, entry, original, name] {
        QString failure;
        try {
            target.write(entry, original, lent->take());
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Auto-saving %1").arg(name), std::current_exception(),
                          QStringLiteral("The next auto-save tries again."));
            failure = error_text(std::current_exception());
        }
        if (!stop->load())
            gate->post([this, failure] { finish(failure.isEmpty(), failure); });
    }));
    running_->worker->setObjectName(QStringLiteral("vivuruzoriz-auto-save"));
    running_->worker->start();
}

void AutoSaver::finish(bool written, const QString& failure)
{
    const std::unique_ptr<Job> job = std::move(running_);
    if (!job)
        return;
    job->worker->wait();  // its answer was its last act
    job->doc->autosaving = false;
    if (job->doc->autosave_entry != job->entry)
        drop_stale(*job);
    else if (written)
        window->statusBar()->showMessage(AUTOSAVED_MESSAGE, 3000);
    else
        window->statusBar()->showMessage(QStringLiteral("Auto-save of %1 failed: %2").arg(job->doc->name(), failure),
                                         8000);
    start_next();
}

void AutoSaver::drop_stale(const Job& job)
{
    if (job.doc->autosave_entry != job.entry)
        discard_quietly(store, job.entry);
}

void AutoSaver::discard() { discard(window->document); }

void AutoSaver::discard(Document* doc)
{
    if (!doc || !doc->autosave_entry)
        return;
    try {
        store.discard(*doc->autosave_entry);
    } catch (const std::exception&) {
        // Saving or closing goes on; a copy left behind is offered once more at most.
        qWarning("VivuruzoRIZ: couldn't remove the recovery copy of %s: %s", qUtf8Printable(doc->name()),
                 qUtf8Printable(error_text(std::current_exception())));
    }
    // Releasing the lock deletes its file.
    doc->autosave_lock.reset();
    doc->autosave_entry.reset();
}

QList<storage::RecoveryEntry> AutoSaver::leftovers() const
{
    QSet<QString> live;
    for (const auto& [w, doc] : MainWindow::all_documents()) {
        if (doc->autosave_entry)
            live.insert(*doc->autosave_entry);
    }
    for (const auto& doc : window->documents) {
        if (doc->autosave_entry)
            live.insert(*doc->autosave_entry);
    }
    QList<storage::RecoveryEntry> out;
    for (const storage::RecoveryEntry& entry : store.entries()) {
        if (live.contains(entry.entry_id))
            continue;
        // Only a lock whose process is gone (or no lock at all) can be taken: the entry of
        // a window in another running copy stays out of the offer.
        const std::unique_ptr<QLockFile> lock = store.make_lock(entry.entry_id);
        if (!lock->tryLock(0))
            continue;
        lock->unlock();
        out.append(entry);
    }
    return out;
}

}  // namespace vivuruzoriz
