#pragma once
// Recovery copies of documents with unsaved changes, written every few minutes while the
// window runs and offered back at the next start when the program did not end normally.
#include "core/storage/recovery_store.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QTimer;

namespace vivuruzoriz {

class Document;
class MainWindow;
class WindowHost;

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
    // Writes a copy of every document with unsaved changes; whether any was written.
    bool tick();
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
};

}  // namespace vivuruzoriz
