#include "core/base/file_stamp.h"

#include "core/base/errors.h"
#include "core/base/system_errors.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vivuruzoriz::storage {
namespace {

qint64 nanoseconds(const struct timespec& t) { return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_nsec); }

// Where the tail block starts: the two blocks overlap in a file smaller than both.
qint64 tail_start(qint64 size) { return size > STAMP_BLOCK ? size - STAMP_BLOCK : 0; }

QByteArray content_check(QByteArrayView head, QByteArrayView tail)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(head);
    hash.addData(tail);
    return hash.result();
}

bool read_at(int fd, char* into, qint64 length, qint64 offset)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, into + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The hash of the open file's blocks; empty when they can't be read as the size says.
QByteArray content_of(int fd, qint64 size)
{
    const qint64 head_length = qMin(size, STAMP_BLOCK);
    const qint64 tail_from = tail_start(size);
    QByteArray head(qsizetype(head_length), Qt::Uninitialized);
    QByteArray tail(qsizetype(size - tail_from), Qt::Uninitialized);
    if (!read_at(fd, head.data(), head.size(), 0) || !read_at(fd, tail.data(), tail.size(), tail_from))
        return {};
    return content_check(head, tail);
}

FileStamp stamp_of(const struct stat& st)
{
    FileStamp s;
    s.exists = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.modified_ns = nanoseconds(st.st_mtim);
    s.changed_ns = nanoseconds(st.st_ctim);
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
    if (done != data.size() || extra != 0 || !(stamp_of(after) == stamp))
        return false;
    const qint64 size = data.size();
    stamp.content = content_check(QByteArrayView(data).first(qMin(size, STAMP_BLOCK)),
                                  QByteArrayView(data).sliced(tail_start(size)));
    return true;
}

}  // namespace

FileStamp file_stamp(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode))
        return stamp_of(st);
    // Not blocking: the name may have become a pipe since the stat.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return stamp_of(st);
    // The times and the blocks of one file, whatever the name leads to meanwhile.
    struct stat opened {};
    FileStamp s = stamp_of(st);
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        s = stamp_of(opened);
        s.content = content_of(fd, s.size);
    }
    ::close(fd);
    return s;
}

FileStamp stamp_after_move(const FileStamp& written, const QString& path)
{
    const FileStamp now = file_stamp(path);
    return differs_only_in_change_time(now, written) ? now : written;
}

bool differs_only_in_change_time(const FileStamp& a, const FileStamp& b)
{
    FileStamp same_time = a;
    same_time.changed_ns = b.changed_ns;
    return same_time == b;
}

bool write_protected(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & S_IWUSR) == 0)
        return true;
    // Root is refused nothing, so access() would always say yes; an ordinary user is also
    // held by the group and other rights and by access lists.
    return ::geteuid() != 0 && ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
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
