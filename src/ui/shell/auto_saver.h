#pragma once
// Recovery copies of documents with unsaved changes, written every few minutes while the
// window runs and offered back at the next start when the program did not end normally.
#include "core/storage/recovery_store.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QTimer;

namespace vivuruzoriz {

class Document;
class MainWindow;
class WindowHost;
class WorkerGate;

inline const QString AUTOSAVED_MESSAGE = QStringLiteral("Unsaved changes auto-saved for recovery.");

// One per window. A document's entry and lock live on the document, so they move with it
// when its tab moves to another window.
class AutoSaver : public QObject {
    Q_OBJECT

public:
    AutoSaver(MainWindow* window, const QString& root);
    ~AutoSaver() override;

    // Reads autosave_minutes again: 0 (or less) stops the timer and drops the shown
    // document's copy.
    void apply_settings();
    // Writes a copy of every document with unsaved changes, one document at a time on a
    // worker while the window goes on; whether any has a copy to write. The status bar says
    // when each is written or failed (failures go to the log too).
    bool tick();
    // Whether a copy is being written or waits its turn.
    bool busy() const;
    // The document was saved or closed: its copy and lock go.
    void discard(Document* doc);
    void discard();  // the shown document

    // Entries left by processes that no longer run, newest first.
    QList<storage::RecoveryEntry> leftovers() const;
    // The first-turn question after a crash (recovery_offer.cpp).
    void offer_recovery();
    // Writes the copy beside its original and opens it; none when it couldn't be written.
    std::optional<QString> restore(const storage::RecoveryEntry& entry);

    MainWindow* window;
    // The same window as the features see it (for recovery_offer.cpp).
    WindowHost* host() const;
    storage::RecoveryStore store;
    QTimer* timer;

private:
    struct Job;
    void start_next();
    void start(const std::shared_ptr<Document>& doc);
    void finish(bool written, const QString& failure);
    // The job's entry is no longer the document's (saved, closed or turned off meanwhile):
    // what the worker wrote goes too.
    void drop_stale(const Job& job);

    QList<std::weak_ptr<Document>> waiting_;
    std::unique_ptr<Job> running_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<WorkerGate> gate_;
};

}  // namespace vivuruzoriz
