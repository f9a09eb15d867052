#include "core/base/file_stamp.h"

#include "core/base/errors.h"
#include "core/base/system_errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vivuruzoriz::storage {
namespace {

FileStamp stamp_of(const struct stat& st)
{
    FileStamp s;
    s.exists = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.modified_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    return s;
}

PdfError unreadable(const QString& path, int err)
{
    return PdfError(QStringLiteral("Could not read %1: %2.").arg(path, system_error_clause(err)));
}

// One pass: the bytes, and whether the file held still while they were read.
bool read_once(int fd, const QString& path, QByteArray& data, FileStamp& stamp)
{
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        throw unreadable(path, errno);
    if (!S_ISREG(before.st_mode))
        throw PdfError(QStringLiteral("%1 is not a file.").arg(path));
    data = QByteArray(qsizetype(before.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + done, size_t(data.size() - done), off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw unreadable(path, errno);
        }
        if (n == 0)
            break;
        done += n;
    }
    // A file that grew meanwhile has more past the end read.
    char more = 0;
    const ssize_t extra = ::pread(fd, &more, 1, off_t(done));
    struct stat after {};
    if (::fstat(fd, &after) != 0)
        throw unreadable(path, errno);
    stamp = stamp_of(before);
    return done == data.size() && extra == 0 && stamp_of(after) == stamp;
}

}  // namespace

FileStamp file_stamp(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return stamp_of(st);
}

QByteArray read_stamped(const QString& path, FileStamp& stamp)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw unreadable(path, errno);
    QByteArray data;
    try {
        // A writer that never stops is not waited for without end.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (read_once(fd, path, data, stamp)) {
                ::close(fd);
                return data;
            }
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    throw PdfError(QStringLiteral("%1 kept changing while it was read. Try again once the program writing it has "
                                  "finished.")
                       .arg(QFileInfo(path).fileName()));
}

}  // namespace vivuruzoriz::storage
