#include "core/base/errors.h"
#include "core/base/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "pdf_builder.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::storage;

namespace {
QStringList temp_leftovers(const QString& folder)
{
    return QDir(folder).entryList({TEMP_PREFIX + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
}
}  // namespace

TEST(SafeWriting, TempFileIsExclusiveOwnerOnlyAndBesideTarget)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("out.pdf");
    const QString a = temp_path_beside(target);
    const QString b = temp_path_beside(target, ".tmp");
    EXPECT_NE(a, b);
    EXPECT_EQ(QFileInfo(a).absolutePath(), QFileInfo(target).absolutePath());
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith(".~vivuruzoriz-"));
    EXPECT_TRUE(a.endsWith(".pdf"));
    EXPECT_TRUE(b.endsWith(".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

TEST(SafeWriting, WriteBytesAtomicCreatesFoldersAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("a/b/c/settings.json");
    write_bytes_atomic(target, "first");
    write_bytes_atomic(target, "second");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("second"));
    EXPECT_TRUE(temp_leftovers(dir.filePath("a/b/c")).isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // keeps the temporary file's rights
}

TEST(SafeWriting, ReadOnlyFolderGivesPdfErrorAndNoTempFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    QTemporaryDir dir;
    const QString folder = dir.filePath("locked");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_THROW(write_bytes_atomic(folder + "/x.json", "data"), PdfError);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(temp_leftovers(folder).isEmpty());
}

TEST(SafeWriting, UnwritablePlacesGiveAPdfError)
{
    QTemporaryDir dir;
    EXPECT_THROW(temp_path_beside(dir.filePath("nope/x.pdf")), PdfError);
    // /proc refuses new files even to root.
    EXPECT_THROW(write_bytes_atomic("/proc/self/vivuruzoriz.json", "data"), PdfError);
    EXPECT_THROW(write_bytes_atomic("/proc/vivuruzoriz-missing/x.json", "data"), PdfError);
}

TEST(SafeWriting, ReplaceAndRemove)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src");
    const QString dst = dir.filePath("dst");
    write_bytes_atomic(src, "new");
    write_bytes_atomic(dst, "old");
    replace_with_retry(src, dst);
    EXPECT_FALSE(QFile::exists(src));
    QFile f(dst);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
    remove_quietly(dst);
    EXPECT_FALSE(QFile::exists(dst));
    EXPECT_NO_THROW(remove_quietly(dst));  // already gone
    EXPECT_THROW(replace_with_retry(dir.filePath("missing"), dst), PdfError);
}

TEST(SafeWriting, NextReservationSweepsOnlyAbandonedTempFilesOfOurs)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("doc.pdf");
    const auto make = [&](const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("partial");
        return dir.filePath(name);
    };
    const QString abandoned_pdf = make(".~vivuruzoriz-abcdefgh12.pdf");
    const QString abandoned_tmp = make(".~vivuruzoriz-0123456789.tmp");
    // Names that are not exactly ours stay, whatever they look like.
    const QStringList foreign{make(".~vivuruzoriz-abc.pdf"), make(".~vivuruzoriz-abcdefgh12.pdf.bak"),
                              make(".~vivuruzoriz-ABCDEFGH12.pdf"), make("doc.pdf"), make("~vivuruzoriz-abcdefgh12.pdf")};
    const QString link = dir.filePath(".~vivuruzoriz-linklinkli.pdf");
    ASSERT_TRUE(QFile::link(dir.filePath("doc.pdf"), link));

    // One held by a writer in another process stays while it is held.
    const QString held_elsewhere = make(".~vivuruzoriz-heldheldhe.pdf");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(QFile::encodeName(held_elsewhere).constData(), O_RDONLY);
        ::flock(fd, LOCK_EX);
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // And one this process reserved and has not finished.
    const QString ours_in_use = temp_path_beside(target);

    const QString fresh = temp_path_beside(target);
    EXPECT_FALSE(QFile::exists(abandoned_pdf));
    EXPECT_FALSE(QFile::exists(abandoned_tmp));
    for (const QString& f : foreign)
        EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(held_elsewhere));
    EXPECT_TRUE(QFile::exists(ours_in_use));
    EXPECT_TRUE(QFile::exists(fresh));

    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    remove_quietly(ours_in_use);
    write_bytes_atomic(target, "done");
    EXPECT_FALSE(QFile::exists(held_elsewhere));  // its writer is gone now
    EXPECT_TRUE(QFile::exists(fresh));            // still reserved by this process
    remove_quietly(fresh);
}

TEST(SafeWriting, ReplacedFileKeepsTheTargetsRightsAndNewFilesGetTheUsualOnes)
{
    QTemporaryDir dir;
    const mode_t old_mask = ::umask(027);
    struct Case {
        int before;  // -1: no target yet
        NewFileRights rights;
        unsigned expected;
    };
    const Case cases[] = {
        {0600, NewFileRights::Usual, 0600},     {0640, NewFileRights::Usual, 0640},
        {0644, NewFileRights::OwnerOnly, 0644}, {0664, NewFileRights::Usual, 0664},
        {-1, NewFileRights::Usual, 0640},       {-1, NewFileRights::OwnerOnly, 0600},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString target = dir.filePath(QStringLiteral("t%1.pdf").arg(n++));
        if (c.before >= 0) {
            write_bytes_atomic(target, "old");
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode_t(c.before)), 0);
        }
        const QString tmp = temp_path_beside(target);
        write_into_reserved(tmp, "new");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(tmp).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);  // private while it is being written
        replace_with_retry(tmp, target, c.rights);
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected) << "before " << std::oct << c.before;
        EXPECT_EQ(test::read_file(target), QByteArray("new"));
    }
    ::umask(old_mask);
}
