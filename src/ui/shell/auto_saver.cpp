#include "ui/shell/auto_saver.h"

#include "core/document/session.h"
#include "core/base/error_log.h"
#include "core/storage/recovery_store.h"
#include "core/storage/settings.h"
#include "ui/services/document.h"
#include "ui/shell/main_window.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QSet>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace vivuruzoriz {

AutoSaver::AutoSaver(MainWindow* window_, const QString& root)
    : window(window_), store(root), timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, [this] { tick(); });
    apply_settings();
}

WindowHost* AutoSaver::host() const { return window; }

AutoSaver::~AutoSaver() = default;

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
    bool written = false;
    const QList<std::shared_ptr<Document>> held = window->documents;
    for (const auto& doc : held) {
        if (!doc->is_dirty()) {
            discard(doc.get());
            continue;
        }
        try {
            const QByteArray bytes = doc->session->recovery_bytes();
            if (!doc->autosave_entry) {
                QDir().mkpath(store.root());
                const QString id = storage::RecoveryStore::new_id();
                std::shared_ptr<QLockFile> lock(store.make_lock(id).release());
                // A lock that can't be had is no reason to skip the copy.
                lock->tryLock(0);
                doc->autosave_entry = id;
                doc->autosave_lock = lock;
            }
            store.write(*doc->autosave_entry, doc->session->path(), bytes);
            written = true;
        } catch (const std::exception&) {
            window->statusBar()->showMessage(QStringLiteral("Auto-save of %1 failed: %2")
                                                 .arg(doc->name(), error_text(std::current_exception())),
                                             8000);
            return false;
        }
    }
    if (written)
        window->statusBar()->showMessage(AUTOSAVED_MESSAGE, 3000);
    return written;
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
