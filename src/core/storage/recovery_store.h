#pragma once
// Auto-saved copies of documents with unsaved changes, kept until the document is saved,
// closed, or restored after a crash.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QLockFile;

namespace vivuruzoriz::storage {

struct RecoveryEntry {
    QString entry_id;
    QString original;  // the document's path
    QDateTime saved_at;  // local time
    QString pdf;       // the copy

    QString name() const;  // file name of the original
    bool operator==(const RecoveryEntry&) const = default;
};

class RecoveryStore {
public:
    explicit RecoveryStore(QString root);

    const QString& root() const { return root_; }

    // 32 lowercase hexadecimal digits of a random UUID.
    static QString new_id();
    QString lock_path(const QString& entry_id) const;
    // A lock on the entry that only a dead owner makes stale (age never does).
    std::unique_ptr<QLockFile> make_lock(const QString& entry_id) const;

    // Writes the copy, then the record naming it. Throws PdfError on failure.
    RecoveryEntry write(const QString& entry_id, const QString& original, const QByteArray& data,
                        const std::optional<QDateTime>& now = std::nullopt) const;
    // Newest first; bad records are skipped, records without their copy are removed.
    QList<RecoveryEntry> entries() const;
    void discard(const QString& entry_id) const;
    // Writes the copy as "{stem} (recovered).pdf" beside the original (or into the
    // fallback folder when the original's folder is gone), then drops the entry.
    QString restore_to(const RecoveryEntry& entry, const QString& fallback_folder) const;

private:
    QString file(const QString& entry_id, const char* suffix) const;

    QString root_;
};

}  // namespace vivuruzoriz::storage
