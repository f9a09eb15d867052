/*
 * Checks the file helpers against a real folder, looking at results and at what is left behind.
 * write_bytes_atomic must leave either the finished file or an error, with no temporary file
 * beside it. The tests cover both halves, the creation of a temporary file next to its target and
 * the replacement of one file by another, as well as places where writing is refused. Failures
 * have to arrive as PdfError, except in remove_quietly, which accepts a file that is already gone.
 */
#include "core/document/errors.h"
#include "core/storage/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::storage;

namespace {
QStringList temp_leftovers(const QString& folder)
{
    // The prefix begins with a dot, so without the Hidden filter these files wouldn't be listed
    // and the checks would pass for the wrong reason.
    return QDir(folder).entryList({TEMP_PREFIX + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
}
}  // namespace

TEST(SafeWriting, TempFileIsExclusiveOwnerOnlyAndBesideTarget)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("out.pdf");
    // The first file still exists when the second is requested, so the names must differ. Without
    // a given suffix the target's own extension is used.
    const QString a = temp_path_beside(target);
    const QString b = temp_path_beside(target, ".tmp");
    EXPECT_NE(a, b);
    // Being in the target's folder keeps both on one file system, which a rename needs to replace
    // the target in one step.
    EXPECT_EQ(QFileInfo(a).absolutePath(), QFileInfo(target).absolutePath());
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith(".~vivuruzoriz-"));
    EXPECT_TRUE(a.endsWith(".pdf"));
    EXPECT_TRUE(b.endsWith(".tmp"));
    struct stat st {};
    // Succeeds only if the file has really been created; a reserved name alone wouldn't do.
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
}

TEST(SafeWriting, WriteBytesAtomicCreatesFoldersAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("a/b/c/settings.json");
    write_bytes_atomic(target, "first");
    // The second write goes over an existing file and must replace its content completely.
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
    // Reading and entering stay allowed and writing is taken away, so creating the temporary file
    // is what fails.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_THROW(write_bytes_atomic(folder + "/x.json", "data"), PdfError);
    // Write permission has to come back before the end, or the temporary folder couldn't clean up
    // what is inside.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(temp_leftovers(folder).isEmpty());
}

TEST(SafeWriting, UnwritablePlacesGiveAPdfError)
{
    QTemporaryDir dir;
    // Unlike write_bytes_atomic, this function doesn't create a missing folder.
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
    // The destination exists beforehand, so the replacement has to overwrite it and not fail on
    // it.
    write_bytes_atomic(dst, "old");
    replace_with_retry(src, dst);
    EXPECT_FALSE(QFile::exists(src));
    QFile f(dst);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
    remove_quietly(dst);
    EXPECT_FALSE(QFile::exists(dst));
    EXPECT_NO_THROW(remove_quietly(dst));  // already gone
    // A missing source is an error, whereas removing a missing file, just above, is not.
    EXPECT_THROW(replace_with_retry(dir.filePath("missing"), dst), PdfError);
}
