#include "core/base/files.h"

#include "core/base/system_errors.h"

#include "core/base/errors.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vivuruzoriz::storage {
namespace {

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EBUSY; }

QString os_error(const QString& what, const QString& path, int err)
{
    return QStringLiteral("%1 %2: %3.").arg(what, path, system_error_clause(err));
}

// The pause before another attempt. On the application's main thread (the window's) its
// event loop goes on meanwhile, so the window still paints and its timers run; input and
// sockets are held back until the replacement is over, so nothing the user does lands in
// the middle of it. Other threads just wait.
void wait_before_retry(double s)
{
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(s));
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread() && QAbstractEventDispatcher::instance()) {
        QEventLoop loop;
        QTimer::singleShot(pause, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
        return;
    }
    std::this_thread::sleep_for(pause);
}

constexpr int RANDOM_LENGTH = 10;

QString random_part()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    QString out;
    for (int i = 0; i < RANDOM_LENGTH; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    return out;
}

// Exactly the names temp_path_beside makes; nothing else in a folder is ever swept.
bool is_our_temp_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.~vivuruzoriz-[a-z0-9_]{10}\\.(pdf|tmp)$"));
    return pattern.match(name).hasMatch();
}

// Each reserved temporary file stays open and locked (flock) by this process until it is
// moved into place or removed, so that another writer's sweep can tell it from the
// remains of a writer that was killed.
std::mutex g_held_mutex;
std::map<QString, int>& held_files()
{
    static std::map<QString, int> held;
    return held;
}

void hold(const QString& path, int fd)
{
    const std::lock_guard lock(g_held_mutex);
    auto [it, added] = held_files().emplace(path, fd);
    if (!added) {
        ::close(it->second);
        it->second = fd;
    }
}

bool is_held(const QString& path)
{
    const std::lock_guard lock(g_held_mutex);
    return held_files().count(path) != 0;
}

void let_go(const QString& path)
{
    int fd = -1;
    {
        const std::lock_guard lock(g_held_mutex);
        auto it = held_files().find(path);
        if (it == held_files().end())
            return;
        fd = it->second;
        held_files().erase(it);
    }
    ::close(fd);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes our temporary files in folder that no running writer holds: the remains of a
// save that was killed. A file is removed only while we hold its lock and the name still
// leads to the very file we locked.
void sweep_abandoned(const QString& folder)
{
    const QByteArray dir_name = QFile::encodeName(folder);
    DIR* dir = ::opendir(dir_name.constData());
    if (!dir)
        return;
    QStringList candidates;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (is_our_temp_name(name))
            candidates << folder + QLatin1Char('/') + name;
    }
    ::closedir(dir);
    for (const QString& path : candidates) {
        if (is_held(path))
            continue;
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(name.constData(), &named) == 0 &&
            same_file(opened, named))
            ::unlink(name.constData());
        ::close(fd);
    }
}

int umask_now()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const int mask = line.mid(6).trimmed().toInt(&ok, 8);
                if (ok)
                    return mask;
            }
        }
    }
    return 022;
}

// A finished temporary file takes the rights of the file it replaces (owner and group
// where we may set them), or the usual rights of a new file.
void take_rights_of(const QString& src, const QString& dst, NewFileRights new_rights)
{
    const QByteArray from = QFile::encodeName(src);
    struct stat target {};
    mode_t mode = 0;
    if (::stat(QFile::encodeName(dst).constData(), &target) == 0) {
        mode = target.st_mode & 0777;
        struct stat mine {};
        if (::stat(from.constData(), &mine) == 0 && (mine.st_uid != target.st_uid || mine.st_gid != target.st_gid)) {
            if (::chown(from.constData(), target.st_uid, target.st_gid) != 0 &&
                ::chown(from.constData(), uid_t(-1), target.st_gid) != 0)
                mode &= ~mode_t(070);  // the group rights were meant for another group
        }
    } else if (new_rights == NewFileRights::Usual) {
        mode = mode_t(0666 & ~umask_now());
    } else {
        mode = 0600;
    }
    if (::chmod(from.constData(), mode) != 0)
        throw PdfError(os_error(QStringLiteral("Could not set the rights of"), src, errno));
}

}  // namespace

void replace_with_retry(const QString& src, const QString& dst, NewFileRights new_rights)
{
    const QByteArray from = QFile::encodeName(src);
    const QByteArray to = QFile::encodeName(dst);
    const bool reserved = is_held(src);
    if (reserved)
        take_rights_of(src, dst, new_rights);
    for (std::size_t attempt = 0;; ++attempt) {
        if (::rename(from.constData(), to.constData()) == 0) {
            if (reserved)
                let_go(src);
            return;
        }
        const int err = errno;
        if (!is_permission_error(err) || attempt >= RETRY_DELAYS.size())
            throw PdfError(os_error(QStringLiteral("Could not replace"), dst, err));
        wait_before_retry(RETRY_DELAYS[attempt]);
    }
}

bool same_file_on_disk(const QString& a, const QString& b)
{
    struct stat left {};
    struct stat right {};
    return ::stat(QFile::encodeName(a).constData(), &left) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &right) == 0 && same_file(left, right);
}

void remove_quietly(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    for (std::size_t attempt = 0;; ++attempt) {
        if (::unlink(name.constData()) == 0) {
            let_go(path);
            return;
        }
        const int err = errno;
        if (err == ENOENT) {
            let_go(path);
            return;
        }
        if (!is_permission_error(err))
            throw PdfError(os_error(QStringLiteral("Could not remove"), path, err));
        if (attempt >= RETRY_DELAYS.size())
            return;
        wait_before_retry(RETRY_DELAYS[attempt]);
    }
}

QString temp_path_beside(const QString& target, const QString& suffix)
{
    const QString folder = QFileInfo(target).absolutePath();
    sweep_abandoned(folder);
    for (int tries = 0; tries < 100; ++tries) {
        const QString path = folder + QLatin1Char('/') + TEMP_PREFIX + random_part() + suffix;
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST)
                throw PdfError(os_error(QStringLiteral("Could not write in"), folder, errno));
            continue;
        }
        // Another writer's sweep may have taken the lock and removed the name between our
        // create and our lock; then the name no longer leads to our file.
        if (::flock(fd, LOCK_EX) == 0) {
            struct stat opened {};
            struct stat named {};
            if (::fstat(fd, &opened) != 0 || ::lstat(name.constData(), &named) != 0 || !same_file(opened, named)) {
                ::close(fd);
                continue;
            }
        }
        hold(path, fd);
        return path;
    }
    throw PdfError(QStringLiteral("Could not reserve a temporary file in %1.").arg(folder));
}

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
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw PdfError(os_error(QStringLiteral("Could not write"), path, err));
}

void write_bytes_atomic(const QString& target, const QByteArray& data, NewFileRights new_rights)
{
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        throw PdfError(QStringLiteral("Could not create the folder %1.").arg(folder));
    const QString tmp = temp_path_beside(target, QStringLiteral(".tmp"));
    try {
        write_into_reserved(tmp, data);
        replace_with_retry(tmp, target, new_rights);
    } catch (...) {
        remove_quietly(tmp);
        throw;
    }
    remove_quietly(tmp);
}

QString resolved_path(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace vivuruzoriz::storage
