/*
 * Keeps auto-saved copies of documents as pairs of files in one folder: "{id}.pdf" with the
 * content and "{id}.json" with the original's path and the save time. write() stores both,
 * entries() rebuilds the list from the records, and restore_to() turns a copy back into a document
 * and then discards the pair. The store holds nothing but its root path, so the folder itself is
 * the state, and separate instances on the same root see the same entries. Paths built from a
 * caller's id pass through file(), which checks the id first.
 */
#include "core/storage/recovery_store.h"

#include "core/base/errors.h"
#include "core/base/error_log.h"
#include "core/base/files.h"
#include "core/storage/json_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QUuid>

#include <algorithm>

namespace vivuruzoriz::storage {
namespace {

// Ids become file names: nothing that could leave the folder.
void check_id(const QString& entry_id)
{
    // Both kinds of slash are refused, and so is a leading dot, which rules out ".." as well as
    // hidden names. The null character is refused because it would end the name early in system
    // calls.
    if (entry_id.isEmpty() || entry_id.startsWith(QLatin1Char('.')) || entry_id.contains(QLatin1Char('/')) ||
        entry_id.contains(QLatin1Char('\\')) || entry_id.contains(QChar(0)))
        throw PdfError(QStringLiteral("“%1” isn't a recovery entry.").arg(entry_id));
}


}  // namespace

QString RecoveryEntry::name() const { return QFileInfo(original).fileName(); }

RecoveryStore::RecoveryStore(QString root) : root_(std::move(root)) {}

QString RecoveryStore::new_id() { return QUuid::createUuid().toString(QUuid::Id128); }

QString RecoveryStore::file(const QString& entry_id, const char* suffix) const
{
    check_id(entry_id);
    return QDir(root_).filePath(entry_id + QLatin1String(suffix));
}

QString RecoveryStore::lock_path(const QString& entry_id) const { return file(entry_id, ".lock"); }

std::unique_ptr<QLockFile> RecoveryStore::make_lock(const QString& entry_id) const
{
    auto lock = std::make_unique<QLockFile>(lock_path(entry_id));
    // Zero turns off ageing. With Qt's default of thirty seconds, the lock of a document that
    // stays open longer could be taken over. The lock is returned without being taken, so the
    // caller has to lock it and keep the object alive.
    lock->setStaleLockTime(0);
    return lock;
}

RecoveryEntry RecoveryStore::write(const QString& entry_id, const QString& original, const QByteArray& data,
                                   const std::optional<QDateTime>& now) const
{
    // Both paths are built before anything is written, so a bad id throws without even creating
    // the folder.
    const QString pdf = file(entry_id, ".pdf");
    const QString record = file(entry_id, ".json");
    if (!QDir().mkpath(root_))
        throw PdfError(QStringLiteral("The recovery folder %1 couldn't be created.").arg(QDir::toNativeSeparators(root_)));
    const QDateTime when = now.value_or(QDateTime::currentDateTime());
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));

    // The copy is complete before any record names it.
    write_bytes_atomic(pdf, data);
    const QByteArray json = "{\"original\": " + ascii_json_string(original) +
                            ", \"saved_at\": " + ascii_json_string(stamp) + "}";
    write_bytes_atomic(record, json);
    // The time is read back from its own stamp, which has whole seconds: 12:00:05.700 becomes
    // 12:00:05. The returned entry thus carries the same time that entries() will later read from
    // the record.
    return RecoveryEntry{entry_id, original, QDateTime::fromString(stamp, Qt::ISODate), pdf};
}

QList<RecoveryEntry> RecoveryStore::entries() const
{
    QList<RecoveryEntry> out;
    const QDir dir(root_);
    if (!dir.exists())
        return out;
    const QStringList records = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : records) {
        // Cuts the five characters of ".json", so "ab12.json" gives "ab12". Ids that are empty or
        // start with a dot are skipped because check_id would refuse them later.
        const QString id = name.chopped(5);
        if (id.isEmpty() || id.startsWith(QLatin1Char('.')))
            continue;
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
        f.close();
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            continue;
        const QJsonObject obj = doc.object();
        const QJsonValue original = obj.value(QStringLiteral("original"));
        const QJsonValue saved = obj.value(QStringLiteral("saved_at"));
        // value() gives an undefined value for a missing key, so this catches absent fields as
        // well as wrongly typed ones.
        if (!original.isString() || !saved.isString())
            continue;
        const QDateTime saved_at = QDateTime::fromString(saved.toString(), Qt::ISODate);
        if (!saved_at.isValid())
            continue;
        const QString pdf = dir.filePath(id + QStringLiteral(".pdf"));
        // A record is useless without its copy, so it is removed here and the entry left out,
        // whether or not the removal works.
        if (!QFileInfo(pdf).isFile()) {
            try {
                remove_quietly(f.fileName());
            } catch (const PdfError&) {
                log_recovered(QStringLiteral("Removing a recovery record without its PDF"), std::current_exception(),
                              QStringLiteral("Listing never fails over a record it could not tidy away."));
            }
            continue;
        }
        out.append(RecoveryEntry{id, original.toString(), saved_at, pdf});
    }
    // Stamps have whole seconds, so ties can happen; the stable sort keeps those in file-name
    // order.
    std::stable_sort(out.begin(), out.end(),
                     [](const RecoveryEntry& a, const RecoveryEntry& b) { return a.saved_at > b.saved_at; });
    return out;
}

void RecoveryStore::discard(const QString& entry_id) const
{
    // The copy goes first: if the second removal doesn't happen, the record left behind is tidied
    // by entries(). The other way round, a PDF would stay that no listing finds.
    remove_quietly(file(entry_id, ".pdf"));
    remove_quietly(file(entry_id, ".json"));
}

QString RecoveryStore::restore_to(const RecoveryEntry& entry, const QString& fallback_folder) const
{
    const QFileInfo original(entry.original);
    // An empty original path would resolve against the current directory, so it must lead to the
    // fallback folder too.
    const QString folder = original.absoluteDir().exists() && !entry.original.isEmpty()
                               ? original.absolutePath()
                               : fallback_folder;
    const QString name = original.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The extension is cut only if the dot has text on both sides: "plan.v2.pdf" gives "plan.v2",
    // while ".pdf" and "plan." stay whole.
    QString stem = dot > 0 && dot < name.size() - 1 ? name.left(dot) : name;
    if (stem.isEmpty())
        stem = QStringLiteral("Document");

    const QDir dir(folder);
    QString target = dir.filePath(stem + QStringLiteral(" (recovered).pdf"));
    // Numbering starts at 2, so a second restore of "plan" becomes "plan (recovered 2).pdf". The
    // link test also steps past dangling links, which exists() reports as missing.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = dir.filePath(QStringLiteral("%1 (recovered %2).pdf").arg(stem).arg(n));

    QFile copy(entry.pdf);
    if (!copy.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(entry.pdf), copy.errorString()));
    // The copy is read completely, and its error state checked, before the target is created, so a
    // failed read leaves no partial document behind.
    const QByteArray data = copy.readAll();
    if (copy.error() != QFileDevice::NoError)
        throw PdfError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(entry.pdf), copy.errorString()));
    copy.close();

    // The restored file is the user's document again: it takes the original's rights, or
    // the usual ones where the original is gone.
    write_bytes_atomic(target, data, NewFileRights::Usual);
    if (original.exists() && !entry.original.isEmpty())
        QFile::setPermissions(target, QFile::permissions(entry.original));
    // The entry is dropped last, so an exception thrown above leaves the copy and its record
    // available for another try.
    discard(entry.entry_id);
    return target;
}

}  // namespace vivuruzoriz::storage
