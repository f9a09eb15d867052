#pragma once
// Safe writing: every file is written beside its target and moved into place in one step.
#include <QByteArray>
#include <QString>
#include <array>

namespace vivuruzoriz::storage {

// Delays between attempts when a replace or remove is refused with a permission error
// (sync clients and virus scanners hold files briefly).
inline constexpr std::array<double, 6> RETRY_DELAYS{0.05, 0.1, 0.2, 0.4, 0.8, 1.5};

inline const QString TEMP_PREFIX = QStringLiteral(".~vivuruzoriz-");

// Rights of a file that did not exist before: the usual ones (umask) for the user's
// documents, owner-only for the program's own data (settings, recovery copies, signatures).
enum class NewFileRights { Usual, OwnerOnly };

// Moves src over dst atomically; retries permission errors, then throws PdfError. Between
// attempts the main thread's event loop runs on, without input (see files.cpp). A file
// reserved by temp_path_beside first takes dst's rights (and owner and group where the
// process may set them), or `new_rights` when dst does not exist.
void replace_with_retry(const QString& src, const QString& dst, NewFileRights new_rights = NewFileRights::Usual);

// The file's real path with links followed, or its clean absolute path while it does not
// exist: what tells whether two names are one file.
QString resolved_path(const QString& path);

// Both names lead to one existing file (a link, a hard link or the same path): the same
// device and inode.
bool same_file_on_disk(const QString& a, const QString& b);

// Deletes path if it exists; gives up silently if it stays refused.
void remove_quietly(const QString& path);

// Reserves a new empty owner-only file ".~vivuruzoriz-XXXX<suffix>" in target's folder and
// keeps it locked until it is moved into place or removed. First removes the temporary
// files of writers that were killed (ours by name and no longer locked by anyone).
QString temp_path_beside(const QString& target, const QString& suffix = QStringLiteral(".pdf"));

// Fills a file reserved by temp_path_beside (keeping its owner-only rights) and flushes it.
void write_into_reserved(const QString& path, const QByteArray& data);
// Flushes a finished file to disk, so that a rename cannot overtake its data.
void sync_file(const QString& path);

// Writes the whole file through a temporary file; creates missing folders.
void write_bytes_atomic(const QString& target, const QByteArray& data,
                        NewFileRights new_rights = NewFileRights::OwnerOnly);

}  // namespace vivuruzoriz::storage
