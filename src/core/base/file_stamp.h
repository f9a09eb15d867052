#pragma once
// Telling one version of a file from another. A program that replaces a file leaves another
// file under its name; one that rewrites it in place changes its size, its times or its
// bytes: the change time moves with every write and every change of rights, and cannot be
// set back the way the modification time can; the first and last blocks' hash catches a
// rewrite on a file system whose times are coarse.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace vivuruzoriz::storage {

struct FileStamp {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified_ns = 0;
    qint64 changed_ns = 0;
    // Hash of the first and last STAMP_BLOCK bytes (the whole file when it is smaller than
    // two blocks); empty when the file can't be read.
    QByteArray content;
    bool operator==(const FileStamp&) const = default;
};

inline constexpr qint64 STAMP_BLOCK = 64 * 1024;

// What the name leads to now; a stamp that does not exist when nothing is there.
FileStamp file_stamp(const QString& path);

// The stamp of path just after `written` (a file stamped before it was moved there) was
// moved to it: a move sets the file's change time, so the same file is taken with its new
// time; anything else keeps `written`, so that what came in its place shows as a change.
FileStamp stamp_after_move(const FileStamp& written, const QString& path);

// The same bytes, told apart only by the change time: the file's rights changed, or (rarely)
// it was rewritten in its middle with its modification time put back.
bool differs_only_in_change_time(const FileStamp& a, const FileStamp& b);

// The whole file, and the stamp of exactly these bytes: a file another program is writing
// meanwhile is read again until it holds still. Throws PdfError when it can't be read.
QByteArray read_stamped(const QString& path, FileStamp& stamp);

// The file exists and its rights say it is not to be written: its owner's write right is off,
// or (for an ordinary user) the rights deny this process. Asked of the rights themselves, not
// of a failed write, so that it holds when the program runs as root, whom nothing refuses.
bool write_protected(const QString& path);

}  // namespace vivuruzoriz::storage
