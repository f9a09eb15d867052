/*
 * Replaces files so that readers find either the old content or the complete new one.
 * write_bytes_atomic reserves a temporary file in the target's own folder, writes and syncs it,
 * then renames it over the target. Renames and removals that fail with a permission or busy error
 * are repeated after the waits in RETRY_DELAYS. Other failures mostly surface as PdfError with the
 * system's message, so errno is copied before a further call can change it.
 */
#include "core/storage/files.h"

#include "core/document/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vivuruzoriz::storage {
namespace {

// These errors count as possibly passing, so callers wait and try again; other codes are handled
// at once.
bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EBUSY; }

QString os_error(const QString& what, const QString& path, int err)
{
    return QStringLiteral("%1 %2: %3.").arg(what, path, QString::fromLocal8Bit(std::strerror(err)));
}

void sleep_seconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

QString random_part()
{
    // sizeof counts the terminating null, so one is subtracted to keep it out of the draw. Ten
    // characters are picked from 37.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    QString out;
    for (int i = 0; i < 10; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    return out;
}

}  // namespace

void replace_with_retry(const QString& src, const QString& dst)
{
    const QByteArray from = QFile::encodeName(src);
    const QByteArray to = QFile::encodeName(dst);
    for (std::size_t attempt = 0;; ++attempt) {
        if (::rename(from.constData(), to.constData()) == 0)
            return;
        const int err = errno;
        // With n delays there are n + 1 attempts: the last one has no delay left and throws.
        if (!is_permission_error(err) || attempt >= RETRY_DELAYS.size())
            throw PdfError(os_error(QStringLiteral("Could not replace"), dst, err));
        sleep_seconds(RETRY_DELAYS[attempt]);
    }
}

// A file that is already gone counts as removed. A permission or busy error that outlasts the
// retries is given up silently, leaving the file in place, while other errors throw.
void remove_quietly(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    for (std::size_t attempt = 0;; ++attempt) {
        if (::unlink(name.constData()) == 0)
            return;
        const int err = errno;
        if (err == ENOENT)
            return;
        if (!is_permission_error(err))
            throw PdfError(os_error(QStringLiteral("Could not remove"), path, err));
        if (attempt >= RETRY_DELAYS.size())
            return;
        sleep_seconds(RETRY_DELAYS[attempt]);
    }
}

// Creates the file, not just a name, so the caller owns an empty file and has to fill or remove
// it. It sits beside the target because rename() can't cross file systems.
QString temp_path_beside(const QString& target, const QString& suffix)
{
    const QString folder = QFileInfo(target).absolutePath();
    for (int tries = 0; tries < 100; ++tries) {
        const QString path = folder + QLatin1Char('/') + TEMP_PREFIX + random_part() + suffix;
        // O_EXCL makes the check and the creation one step, so two processes can't reserve the
        // same name.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name collision is worth another random name; a missing or read-only folder would
        // fail the same way each time.
        if (errno != EEXIST)
            throw PdfError(os_error(QStringLiteral("Could not write in"), folder, errno));
    }
    throw PdfError(QStringLiteral("Could not reserve a temporary file in %1.").arg(folder));
}

// There is no O_CREAT: the path must already exist, as temp_path_beside leaves it.
void write_into_reserved(const QString& path, const QByteArray& data)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        throw PdfError(os_error(QStringLiteral("Could not write"), path, errno));
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw PdfError(os_error(QStringLiteral("Could not write"), path, err));
        }
        done += n;
    }
    // The data must reach the disk before the caller renames the file, or a power loss could leave
    // the target's name on incomplete content.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        throw PdfError(os_error(QStringLiteral("Could not write"), path, err));
    }
    if (::close(fd) != 0)
        throw PdfError(os_error(QStringLiteral("Could not write"), path, errno));
}

void sync_file(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw PdfError(os_error(QStringLiteral("Could not write"), path, errno));
    const int rc = ::fsync(fd);
    // close() may overwrite errno, so the result of fsync is kept first.
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw PdfError(os_error(QStringLiteral("Could not write"), path, err));
}

void write_bytes_atomic(const QString& target, const QByteArray& data)
{
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        throw PdfError(QStringLiteral("Could not create the folder %1.").arg(folder));
    const QString tmp = temp_path_beside(target, QStringLiteral(".tmp"));
    try {
        write_into_reserved(tmp, data);
        replace_with_retry(tmp, target);
    } catch (...) {
        remove_quietly(tmp);
        throw;
    }
    // After a successful rename the temporary name is normally gone, and remove_quietly accepts
    // that.
    remove_quietly(tmp);
}

}  // namespace vivuruzoriz::storage
