/*
 * Checks, against real files, how a profile folder is located, created and filled from older
 * folders, and how recovery copies are written, listed, restored, discarded and locked. The
 * migration tests call ensure() before migrate_legacy(), so the target exists when files arrive.
 * The recovery tests pass an id from new_id() to write(), then give the returned entry to
 * restore_to() or its id to discard(), while entries() reads the state back from disk. Files live
 * in a QTemporaryDir per test, but environment variables and the umask belong to the whole
 * process.
 */
#include "core/base/errors.h"
#include "core/storage/profile.h"
#include "core/storage/recovery_store.h"
#include "pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::storage;

namespace {

// Makes the parent folders first, since QFile::open() creates only the file itself. An existing
// file is emptied and rewritten. A failed open ends only this helper, because ASSERT_TRUE returns
// from the function it stands in; the calling test runs on.
void write_all(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Text without an offset is read as local time, and text that does not parse gives an invalid
// QDateTime.
QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

}  // namespace

TEST(Profile, EnsureCreatesTheLayoutAndFailsClearlyWhereItCannot)
{
    QTemporaryDir dir;
    const Profile p{dir.filePath("deep/profile")};
    EXPECT_EQ(&p.ensure(), &p);
    EXPECT_EQ(p.settings_dir(), p.root);
    EXPECT_TRUE(QFileInfo(p.signatures_dir()).isDir());
    EXPECT_TRUE(QFileInfo(p.stamps_dir()).isDir());
    EXPECT_TRUE(QFileInfo(p.trusted_certs_dir()).isDir());
    EXPECT_EQ(QFileInfo(p.trusted_certs_dir()).fileName(), "trusted-certificates");
    p.ensure();  // existing folders are no error

    // A regular file stands where a parent folder is needed, so creating the layout fails for
    // every user, the superuser included.
    write_all(dir.filePath("plain-file"), "x");
    EXPECT_THROW(Profile{dir.filePath("plain-file/profile")}.ensure(), PdfError);
}

TEST(Profile, AFolderThatCannotBeWrittenIsReported)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    QTemporaryDir dir;
    const Profile p{dir.filePath("locked")};
    p.ensure();
    ::chmod(QFile::encodeName(p.root).constData(), 0500);
    // The first ensure() already made the folders, so nothing is left to create and the error must
    // come from the root not being writable. The mode is given back afterwards, or the
    // QTemporaryDir could not delete what lies inside.
    EXPECT_THROW(p.ensure(), PdfError);
    ::chmod(QFile::encodeName(p.root).constData(), 0700);
}

TEST(Profile, RootComesFromTheEnvironmentWithExpansion)
{
    const QByteArray old = qgetenv("VIVURUZORIZ_PROFILE_DIR");
    qputenv("VIVURUZORIZ_TEST_BASE", "/srv/base");
    qputenv("VIVURUZORIZ_PROFILE_DIR", "~/vv");
    EXPECT_EQ(profile_root_from_environment(), QDir::homePath() + "/vv");
    // Both $NAME and ${NAME} are replaced, and an unset variable stays as written. The base begins
    // with a slash, so "/p/" followed by "/srv/base" gives "/p//srv/base": the doubled slash is
    // kept.
    qputenv("VIVURUZORIZ_PROFILE_DIR", "$VIVURUZORIZ_TEST_BASE/p/${VIVURUZORIZ_TEST_BASE}/$NO_SUCH_VARIABLE_X");
    EXPECT_EQ(profile_root_from_environment(), "/srv/base/p//srv/base/$NO_SUCH_VARIABLE_X");
    // A value of blanks counts as not set, so some usable default must come back instead of the
    // blanks.
    qputenv("VIVURUZORIZ_PROFILE_DIR", "   ");
    EXPECT_FALSE(profile_root_from_environment().trimmed().isEmpty());
    EXPECT_NE(profile_root_from_environment(), "   ");
    qputenv("VIVURUZORIZ_PROFILE_DIR", old);
    qunsetenv("VIVURUZORIZ_TEST_BASE");
}

TEST(Profile, MigrationCopiesMissingFilesOnlyWithTimesAndPermissions)
{
    QTemporaryDir dir;
    const Profile p{dir.filePath("profile")};
    p.ensure();
    const QString old = dir.filePath("old");
    write_all(old + "/settings.json", "{\"old\": true}");
    write_all(old + "/stamps/stamps.json", "[]");
    write_all(old + "/signatures/sig.png", "png");
    // The one file present on both sides; the differing contents show which of them survived.
    write_all(p.root + "/settings.json", "{\"new\": true}");
    ::chmod(QFile::encodeName(old + "/signatures/sig.png").constData(), 0640);
    // Years in the past, so a copy that merely got the current time could not match.
    const QDateTime stamp = at("2020-05-06T07:08:09");
    {
        QFile f(old + "/stamps/stamps.json");
        // setFileTime() needs an open file, and WriteOnly alone would empty it.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(stamp, QFileDevice::FileModificationTime);
    }

    // A folder that does not exist and the profile itself are both passed over without error. The
    // result lists target paths, signatures before stamps although stamps.json was written first,
    // and leaves out settings.json because the profile already has one.
    const QStringList copied = migrate_legacy(p, {dir.filePath("missing"), p.root, old});
    EXPECT_EQ(copied, QStringList({p.root + "/signatures/sig.png", p.root + "/stamps/stamps.json"}));
    EXPECT_EQ(test::read_file(p.root + "/settings.json"), "{\"new\": true}");  // never overwritten
    EXPECT_EQ(test::read_file(p.root + "/stamps/stamps.json"), "[]");
    EXPECT_EQ(QFileInfo(p.root + "/stamps/stamps.json").lastModified(), stamp);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(p.root + "/signatures/sig.png").constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. A new file under the common
    // umask 022 would get 0644, so 0640 points to the source's rights.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Every start copies again what the profile lost, and nothing else.
    QFile::remove(p.root + "/stamps/stamps.json");
    EXPECT_EQ(migrate_legacy(p, {old}), QStringList({p.root + "/stamps/stamps.json"}));
    EXPECT_TRUE(migrate_legacy(p, {old}).isEmpty());
}

TEST(Profile, MigrationNeverCopiesAProfileInsideTheOlderFolderIntoItself)
{
    QTemporaryDir dir;
    const QString old = dir.filePath("config");
    const Profile p{old + "/profile"};
    p.ensure();
    write_all(old + "/a.txt", "a");
    write_all(p.root + "/settings.json", "{}");
    // The profile lies inside the folder being copied, so a plain walk would also meet
    // profile/settings.json and put it at profile/profile/settings.json. Only a.txt may be taken.
    EXPECT_EQ(migrate_legacy(p, {old}), QStringList({p.root + "/a.txt"}));
    EXPECT_FALSE(QFileInfo::exists(p.root + "/profile"));
}

TEST(RecoveryStore, WritesCopyAndRecordInTheirExactForm)
{
    QTemporaryDir dir;
    const RecoveryStore store(dir.filePath("recovery"));
    EXPECT_FALSE(QFileInfo::exists(store.root()));  // the constructor creates nothing
    const QString id = RecoveryStore::new_id();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch());
    EXPECT_NE(id, RecoveryStore::new_id());
    EXPECT_EQ(store.lock_path(id), store.root() + "/" + id + ".lock");

    // An accent, a quote, a backslash, a euro sign and a character beyond 16 bits each need a
    // different treatment in the JSON record.
    const QString original = QString::fromUtf8("/docs/Ré\"port\\ €𝄞.pdf");
    const RecoveryEntry e = store.write(id, original, "%PDF-1.7 bytes", at("2026-03-04T05:06:07.890"));
    EXPECT_EQ(e.entry_id, id);
    EXPECT_EQ(e.pdf, store.root() + "/" + id + ".pdf");
    EXPECT_EQ(e.name(), QString::fromUtf8("Ré\"port\\ €𝄞.pdf"));
    // The fraction is cut off, not rounded: 07.890 becomes 07, not 08.
    EXPECT_EQ(e.saved_at, at("2026-03-04T05:06:07"));
    EXPECT_EQ(test::read_file(e.pdf), "%PDF-1.7 bytes");
    EXPECT_EQ(test::read_file(store.root() + "/" + id + ".json"),
              "{\"original\": \"/docs/R\\u00e9\\\"port\\\\ \\u20ac\\ud834\\udd1e.pdf\", "
              "\"saved_at\": \"2026-03-04T05:06:07\"}");
    EXPECT_EQ(store.entries(), QList<RecoveryEntry>({e}));

    // The id becomes part of file names, so one with path parts would land outside the root and
    // has to be refused.
    EXPECT_THROW(store.write("../escape", original, "x"), PdfError);
}

TEST(RecoveryStore, ListsNewestFirstAndTidiesRecordsWithoutCopies)
{
    QTemporaryDir dir;
    const RecoveryStore store(dir.filePath("recovery"));
    EXPECT_TRUE(store.entries().isEmpty());  // no folder yet

    const RecoveryEntry older = store.write(RecoveryStore::new_id(), "/a/Old.pdf", "1", at("2026-01-01T10:00:00"));
    const RecoveryEntry newer = store.write(RecoveryStore::new_id(), "/a/New.pdf", "2", at("2026-01-02T09:00:00"));
    // This has the latest time of the three, so it would head the list if a record without its
    // copy were still shown.
    const RecoveryEntry orphan = store.write(RecoveryStore::new_id(), "/a/Gone.pdf", "3", at("2026-01-03T09:00:00"));
    QFile::remove(orphan.pdf);
    // These files must be neither listed nor deleted: a record that does not parse, one without
    // saved_at, and a copy without a record. The pair under sub is complete, but subfolders are
    // not searched.
    write_all(store.root() + "/broken.json", "{not json");
    write_all(store.root() + "/nokey.json", "{\"original\": \"/x.pdf\"}");
    write_all(store.root() + "/nokey.pdf", "x");
    write_all(store.root() + "/lonely.pdf", "x");
    write_all(store.root() + "/sub/deep.json", "{\"original\": \"/y.pdf\", \"saved_at\": \"2026-01-01T00:00:00\"}");
    write_all(store.root() + "/sub/deep.pdf", "y");

    // Listing also tidies: this call deletes the orphan's record, which the next check relies on.
    EXPECT_EQ(store.entries(), QList<RecoveryEntry>({newer, older}));
    EXPECT_FALSE(QFileInfo::exists(store.root() + "/" + orphan.entry_id + ".json"));
    EXPECT_TRUE(QFileInfo::exists(store.root() + "/broken.json"));
    EXPECT_TRUE(QFileInfo::exists(store.root() + "/nokey.json"));
    EXPECT_TRUE(QFileInfo::exists(store.root() + "/lonely.pdf"));

    store.discard(older.entry_id);
    EXPECT_FALSE(QFileInfo::exists(older.pdf));
    EXPECT_EQ(store.entries(), QList<RecoveryEntry>({newer}));
    store.discard(older.entry_id);  // twice is harmless
}

TEST(RecoveryStore, RestoreNamesCopiesBesideTheOriginalOrInTheFallback)
{
    QTemporaryDir dir;
    const RecoveryStore store(dir.filePath("recovery"));
    const QString docs = dir.filePath("docs");
    write_all(docs + "/Report.pdf", "original");
    write_all(docs + "/Report (recovered).pdf", "earlier");

    const RecoveryEntry a = store.write(RecoveryStore::new_id(), docs + "/Report.pdf", "copy A");
    const RecoveryEntry b = store.write(RecoveryStore::new_id(), docs + "/Report.pdf", "copy B");
    // "Report (recovered).pdf" is taken, so numbering goes on at 2, and the next restore finds 2
    // taken and uses 3. The fallback is not used while the original's folder exists.
    EXPECT_EQ(store.restore_to(a, dir.filePath("fallback")), docs + "/Report (recovered 2).pdf");
    EXPECT_EQ(store.restore_to(b, dir.filePath("fallback")), docs + "/Report (recovered 3).pdf");
    EXPECT_EQ(test::read_file(docs + "/Report (recovered 2).pdf"), "copy A");
    EXPECT_EQ(test::read_file(docs + "/Report (recovered 3).pdf"), "copy B");
    EXPECT_EQ(test::read_file(docs + "/Report.pdf"), "original");
    EXPECT_EQ(test::read_file(docs + "/Report (recovered).pdf"), "earlier");
    // A successful restore uses up its entry.
    EXPECT_TRUE(store.entries().isEmpty());

    const RecoveryEntry gone = store.write(RecoveryStore::new_id(), dir.filePath("vanished/Plan.v2.pdf"), "plan");
    // The original's folder is missing, so the copy goes to the fallback, which is created on
    // demand. Only the last suffix is split off: "Plan.v2.pdf" becomes "Plan.v2", the mark, then
    // ".pdf".
    EXPECT_EQ(store.restore_to(gone, dir.filePath("fallback")), dir.filePath("fallback/Plan.v2 (recovered).pdf"));
    const RecoveryEntry unnamed = store.write(RecoveryStore::new_id(), "", "blank");
    EXPECT_EQ(store.restore_to(unnamed, dir.filePath("fallback")), dir.filePath("fallback/Document (recovered).pdf"));

    // A copy that cannot be read keeps its entry.
    const RecoveryEntry broken = store.write(RecoveryStore::new_id(), docs + "/X.pdf", "x");
    QFile::remove(broken.pdf);
    EXPECT_THROW(store.restore_to(broken, docs), PdfError);
    // The failed restore must not leave an empty or partial file under the name it would have
    // used.
    EXPECT_FALSE(QFileInfo::exists(docs + "/X (recovered).pdf"));
}

// A restored copy is the user's document again: the original's rights, never owner-only.
TEST(RecoveryStore, RestoredCopyTakesTheOriginalsRights)
{
    QTemporaryDir dir;
    const RecoveryStore store(dir.filePath("store"));
    for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0600)}) {
        SCOPED_TRACE(mode);
        // The mode is written in octal, so 0644 gives Doc644.pdf and each round has its own
        // original. The trace above shows it in decimal, 420.
        const QString original = dir.filePath(QStringLiteral("Doc%1.pdf").arg(mode, 0, 8));
        write_all(original, "original");
        ASSERT_EQ(::chmod(QFile::encodeName(original).constData(), mode), 0);
        const RecoveryEntry entry = store.write(RecoveryStore::new_id(), original, "copy");
        const QString restored = store.restore_to(entry, dir.filePath("fallback"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(restored).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
    // Without an original the usual rights of a new document apply.
    const mode_t mask = ::umask(022);
    const RecoveryEntry gone = store.write(RecoveryStore::new_id(), dir.filePath("gone/Plan.pdf"), "plan");
    const QString restored = store.restore_to(gone, dir.filePath("fallback"));
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(restored).constData(), &st), 0);
    // 0666 less the umask 022 gives 0644. The mask was fixed for the restore because the result
    // would otherwise depend on the setting of whoever runs the test.
    EXPECT_EQ(st.st_mode & 0777, mode_t(0644));
}

TEST(RecoveryStore, LocksOfLiveOwnersHoldAndDeadOwnersAreStaleAtOnce)
{
    QTemporaryDir dir;
    const RecoveryStore store(dir.path());
    const QString id = RecoveryStore::new_id();
    auto held = store.make_lock(id);
    ASSERT_TRUE(held->tryLock(0));
    EXPECT_TRUE(QFileInfo::exists(store.lock_path(id)));

    // Another owner in this process sees it taken.
    auto other = store.make_lock(id);
    // A timeout of 0 makes tryLock() answer at once instead of waiting for the holder.
    EXPECT_FALSE(other->tryLock(0));
    held->unlock();
    EXPECT_FALSE(QFileInfo::exists(store.lock_path(id)));

    // A lock left by a process that ended without releasing it is taken over at once,
    // whatever its age.
    const pid_t child = ::fork();
    // _exit() skips destructors, so the lock file stays behind as after a crash, and the child
    // never runs the rest of the test program. Its exit code tells the parent whether it got the
    // lock.
    if (child == 0) {
        auto lock = store.make_lock(id);
        ::_exit(lock->tryLock(0) ? 0 : 1);
    }
    // Waiting also reaps the child; until then its process id would still exist and the owner
    // could pass for alive.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without a leftover file the last tryLock() would succeed without proving anything.
    ASSERT_TRUE(QFileInfo::exists(store.lock_path(id)));
    auto after_crash = store.make_lock(id);
    EXPECT_TRUE(after_crash->tryLock(0));
}
