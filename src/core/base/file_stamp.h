#pragma once
// Telling one version of a file from another. A program that replaces a file leaves another
// file under its name; one that rewrites it in place changes its size or its time.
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
    bool operator==(const FileStamp&) const = default;
};

// What the name leads to now; a stamp that does not exist when nothing is there.
FileStamp file_stamp(const QString& path);

// The whole file, and the stamp of exactly these bytes: a file another program is writing
// meanwhile is read again until it holds still. Throws PdfError when it can't be read.
QByteArray read_stamped(const QString& path, FileStamp& stamp);

}  // namespace vivuruzoriz::storage
