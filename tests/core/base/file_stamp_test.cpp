// Versions of a file told apart: by the stamp taken with the bytes read, and by the one
// looked up later, which must agree exactly while nothing changed.
#include "core/base/file_stamp.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace vivuruzoriz::storage;

namespace {

QByteArray pattern(qint64 size)
{
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[qsizetype(i)] = char((i * 7919) >> 3);
    return out;
}

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Bytes changed in place, the modification time put back.
void poke(const QString& path, qint64 offset)
{
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(offset));
    f.write("!");
    f.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// File times come from the kernel's coarse clock: a change in the same tick as the last one
// would carry the same change time. Waits for the tick to pass.
void wait_past_change_time(const FileStamp& stamp)
{
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (qint64(now.tv_sec) * 1000000000 + now.tv_nsec > stamp.changed_ns)
            return;
    }
}

}  // namespace

// Around the block size (the head and tail blocks overlap, touch, or leave a middle out).
TEST(FileStamp, StampOfTheBytesReadEqualsTheStampLookedUpLater)
{
    QTemporaryDir dir;
    for (const qint64 size : {0, 1, 65535, 65536, 65537, 131072, 131073, 300000}) {
        SCOPED_TRACE(size);
        const QString path = write(dir, QStringLiteral("f%1.bin").arg(size), pattern(size));
        FileStamp read;
        EXPECT_EQ(read_stamped(path, read), pattern(size));
        EXPECT_EQ(read, file_stamp(path));
        EXPECT_FALSE(read.content.isEmpty());
    }
}

TEST(FileStamp, QuietRewritesAndRightsChangesAreNoticed)
{
    QTemporaryDir dir;
    const struct {
        const char* what;
        std::function<void(const QString&)> change;
        bool only_change_time;
    } cases[] = {
        {"a byte in the middle", [](const QString& p) { poke(p, 150000); }, true},
        {"a byte in the last block", [](const QString& p) { poke(p, 299990); }, false},
        {"a byte in the first block", [](const QString& p) { poke(p, 10); }, false},
        {"rights", [](const QString& p) { ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0600), 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = write(dir, QString::fromLatin1(c.what), pattern(300000));
        const FileStamp before = file_stamp(path);
        EXPECT_EQ(file_stamp(path), before) << "nothing changed yet";
        wait_past_change_time(before);
        c.change(path);
        const FileStamp after = file_stamp(path);
        EXPECT_EQ(after.modified_ns, before.modified_ns);
        EXPECT_NE(after, before);
        EXPECT_EQ(differs_only_in_change_time(after, before), c.only_change_time);
    }
}

// The rights decide, also for root (whom access() never refuses).
TEST(FileStamp, WriteProtectionIsReadFromTheRights)
{
    QTemporaryDir dir;
    const struct {
        mode_t mode;
        bool write_protected;
    } cases[] = {{0644, false}, {0600, false}, {0444, true}, {0464, true}, {0400, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const QString path = write(dir, QStringLiteral("m%1.pdf").arg(c.mode, 0, 8), "x");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        EXPECT_EQ(write_protected(path), c.write_protected);
    }
    EXPECT_FALSE(write_protected(dir.filePath(QStringLiteral("absent.pdf"))));
}
