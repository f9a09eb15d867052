/*
 * Installs signed releases into throwaway program folders and reads the result back from disk.
 * Installed lays out versions/ and current.txt; its install packs the given members, signs a
 * manifest for that archive and hands both to apply. apply unpacks beside the older versions, then
 * makes the new one current, and only then removes folders that are neither current, previous nor
 * in use. The lock files made by mark_running tell it which versions are in use. The failure tests
 * look for the opposite: current.txt and the version folders just as they were.
 */
#include "core/update/install.h"
#include "file_size_limit.h"
#include "update_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::update;

namespace {

// An install root with versions 0.9 and 1.0, 1.0 current, and a signed release 1.2.0.
struct Installed {
    // Has to stay the first member: the initial values of root and archive are built from it.
    QTemporaryDir dir;
    test::SigningKey key;
    QString root = dir.filePath("Program");
    QString archive = dir.filePath("VivuruzoRIZ-1.2.0.zip");

    // Both versions get an executable, because a version folder without one doesn't count as
    // complete.
    Installed()
    {
        test::put_file(root + "/versions/0.9/" + EXE_NAME);
        test::put_file(root + "/versions/1.0/" + EXE_NAME);
        test::put_file(root + "/current.txt", "1.0\n");
    }
    QString version_dir(const QString& v) const { return root + "/versions/" + v; }
    // Installs the members as a signed release.
    QString install(const QList<test::ZipMember>& members, const QString& version = "1.2.0",
                    const InstallProgress& progress = {})
    {
        // A test may install several times with other members, so the archive of the call before
        // is cleared away.
        QFile::remove(archive);
        // A function that returns a value can't use ASSERT_TRUE. This text is no version, so the
        // caller's comparison fails and shows the reason.
        if (!test::write_zip(archive, members))
            return "(zip not written)";
        QFile f(archive);
        f.open(QIODevice::ReadOnly);
        // The manifest is made from the bytes just written, so the checksum fits and a refusal
        // comes from the members or the version.
        const QByteArray m = test::manifest_json(version, "VivuruzoRIZ-1.2.0.zip", f.readAll());
        // Whatever apply throws goes on to the test, which looks at its text or type.
        return apply(root, archive, m, key.sign(m), key.public_key, progress);
    }
};

// The last value marks the member as executable, which the install has to carry over to the
// unpacked file.
const test::ZipMember EXE{EXE_NAME, "#!/bin/sh\n", true};

}  // namespace

// Two layouts have a root: an executable in versions/<version>/ belongs to the folder above
// versions, and one in Contents/MacOS belongs to the .app folder. The half bundle has the inner
// folders but no .app ending, so it has none.
TEST(UpdateInstallRoot, FromTheExecutablesPlace)
{
    QTemporaryDir dir;
    const QString versions_exe = dir.filePath("Root/versions/1.2.0/" + EXE_NAME);
    const QString bundle_exe = dir.filePath("Apps/Mine.app/Contents/MacOS/" + EXE_NAME);
    const QString plain_exe = dir.filePath("build/bin/" + EXE_NAME);
    const QString half_bundle = dir.filePath("Apps/Mine/Contents/MacOS/" + EXE_NAME);
    // The files have to exist, since a canonical path can only be worked out for something on
    // disk.
    for (const QString& p : {versions_exe, bundle_exe, plain_exe, half_bundle})
        test::put_file(p);
    // The expected path is made canonical as well, because the temporary folder may itself be
    // reached through a link.
    EXPECT_EQ(install_root(versions_exe), QFileInfo(dir.filePath("Root")).canonicalFilePath());
    EXPECT_EQ(install_root(bundle_exe), QFileInfo(dir.filePath("Apps/Mine.app")).canonicalFilePath());
    EXPECT_EQ(install_root(plain_exe), std::nullopt);
    EXPECT_EQ(install_root(half_bundle), std::nullopt);
    // The test program runs from a build folder: nothing to update.
    EXPECT_EQ(install_root(), std::nullopt);
    // A link to the executable counts where the real file is.
    ASSERT_TRUE(QFile::link(versions_exe, dir.filePath("link")));
    EXPECT_EQ(install_root(dir.filePath("link")), QFileInfo(dir.filePath("Root")).canonicalFilePath());
}

// current.txt decides as long as it names a complete version; otherwise the highest complete
// folder is taken.
TEST(UpdateInstallRoot, CurrentVersion)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("R");
    test::put_file(root + "/versions/1.2/" + EXE_NAME);
    test::put_file(root + "/versions/1.2.1/" + EXE_NAME);
    test::put_file(root + "/versions/1.3/readme.txt");  // not complete
    // This one has an executable and the highest number, but its name isn't a plain version. If it
    // counted, 9.9.partial would win over 1.2.1.
    test::put_file(root + "/versions/9.9.partial/" + EXE_NAME);
    EXPECT_EQ(current_version(root), QStringLiteral("1.2.1"));
    // A version without its executable, a path out of the folder, and an empty file: each falls
    // back to 1.2.1.
    for (const QByteArray& text : {QByteArray("1.3\n"), QByteArray("../../x\n"), QByteArray("")}) {
        test::put_file(root + "/current.txt", text);
        EXPECT_EQ(current_version(root), QStringLiteral("1.2.1")) << text.constData();
    }
    // Blanks around the version are dropped. 1.2 is chosen although 1.2.1 is there and higher.
    test::put_file(root + "/current.txt", " 1.2 \n");
    EXPECT_EQ(current_version(root), QStringLiteral("1.2"));
    EXPECT_EQ(current_version(dir.filePath("empty")), std::nullopt);

    // A prefix is the lower version.
    const QString other = dir.filePath("O");
    test::put_file(other + "/versions/1.2/" + EXE_NAME);
    test::put_file(other + "/versions/1.2.0/" + EXE_NAME);
    // The two count as equally new in the update check, but here one has to be picked, and the
    // longer one wins.
    EXPECT_EQ(current_version(other), QStringLiteral("1.2.0"));
}

TEST(UpdateInstallRoot, BundleVersionAndTeamFromToolOutput)
{
    // The nested 0.0.1 stands before the real 1.4.2, so taking the first match in the text would
    // give the wrong version. The line break between key and value has to be skipped too.
    const QByteArray plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleVersion</key><string>77</string>
  <key>Nested</key><dict><key>CFBundleShortVersionString</key><string>0.0.1</string></dict>
  <key>CFBundleShortVersionString</key>
  <string>1.4.2</string>
</dict></plist>)";
    EXPECT_EQ(plist_short_version(plist), QStringLiteral("1.4.2"));
    // A version of nothing but blanks counts as none.
    EXPECT_EQ(plist_short_version("<plist><dict><key>CFBundleShortVersionString</key><string> </string></dict></plist>"),
              std::nullopt);
    EXPECT_EQ(plist_short_version("not xml"), std::nullopt);

    QTemporaryDir dir;
    test::put_file(dir.filePath("A.app/Contents/Info.plist"), plist);
    // For a bundle the version comes from Contents/Info.plist; there is no versions folder or
    // current.txt here.
    EXPECT_EQ(current_version(dir.filePath("A.app")), QStringLiteral("1.4.2"));
    EXPECT_TRUE(is_app_bundle(dir.filePath("A.app")));

    struct Case {
        QString output;
        std::optional<QString> team;
    };
    // The key counts only at the very start of a line, so "XTeamIdentifier" and the indented one
    // give nothing. "not set" means no team, and a carriage return at the end isn't part of the
    // name.
    const QList<Case> cases{
        {"Executable=/A.app/Contents/MacOS/VivuruzoRIZ\nTeamIdentifier=AB12CD34EF\nSealed Resources version=2\n", "AB12CD34EF"},
        {"Signature=adhoc\nTeamIdentifier=not set\n", std::nullopt},
        {"Identifier=x\n", std::nullopt},
        {"XTeamIdentifier=ZZ\n TeamIdentifier=YY\n", std::nullopt},
        {"TeamIdentifier=QQ\r\n", "QQ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(team_id_from(c.output), c.team) << c.output.toStdString();
}

TEST(UpdateApply, InstallsANewVersionBeside)
{
    Installed in;
    ASSERT_TRUE(in.key.valid());
    QList<int> told;
    // Each report is packed into one number, done times ten plus total, so 2 of 3 becomes 23. The
    // docs entry counts as a member like the files.
    const QString version = in.install({EXE, {"lib/data.bin", "data"}, {"docs", {}, false, {}, true}}, "1.2.0",
                                       [&](int done, int total, const QString&) { told << done * 10 + total; return false; });
    EXPECT_EQ(version, QStringLiteral("1.2.0"));
    EXPECT_EQ(told, (QList<int>{13, 23, 33})) << "members done of three, and a false answer doesn't cancel";
    EXPECT_EQ(test::read_or_missing(in.root + "/current.txt"), QByteArray("1.2.0\n"));
    EXPECT_EQ(test::read_or_missing(in.version_dir("1.2.0") + "/lib/data.bin"), QByteArray("data"));
    EXPECT_TRUE(QFileInfo(in.version_dir("1.2.0") + "/" + EXE_NAME).isExecutable());
    // The previous version may still be running in another session: it stays.
    EXPECT_TRUE(QFileInfo::exists(in.version_dir("1.0")));
    // 0.9 is neither the new nor the previous version, and no running copy has marked it.
    EXPECT_FALSE(QFileInfo::exists(in.version_dir("0.9")));
    EXPECT_EQ(QDir(in.root + "/versions").entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"1.0", "1.2.0"}));
    EXPECT_FALSE(QFileInfo::exists(in.root + "/current.txt.new"));

    // Installing it again reuses the complete folder: current.txt is rewritten, 1.0 goes.
    test::put_file(in.version_dir("1.2.0") + "/marker", "kept");
    // With 1.2.0 already current, the previous version is the new one itself, and nothing protects
    // 1.0 any longer.
    test::put_file(in.root + "/current.txt", "1.2.0\n");
    // Leftover folders whose names aren't plain versions are cleared away by an install as well.
    QDir().mkpath(in.root + "/versions/0.5.old");
    // This archive holds the executable alone while the folder holds more; extra files don't keep
    // it from being reused.
    EXPECT_EQ(in.install({EXE}), QStringLiteral("1.2.0"));
    EXPECT_EQ(test::read_or_missing(in.version_dir("1.2.0") + "/marker"), QByteArray("kept"));
    EXPECT_EQ(QDir(in.root + "/versions").entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"1.2.0"}));
}

// A copy still running an older version keeps its folder through later installs, however
// many versions ago it was current; the folder goes once no copy uses it.
TEST(UpdateApply, FoldersOfRunningCopiesStay)
{
    Installed in;
    ASSERT_TRUE(in.key.valid());
    // This process runs 0.9; a copy that ran 1.0 was killed with its mark left behind.
    std::unique_ptr<QLockFile> mark = mark_running(in.root, "0.9");
    ASSERT_TRUE(mark);
    // A mark carries its process number, so a dead copy's mark has to come from a real second
    // process.
    const pid_t child = ::fork();
    if (child == 0) {
        // release() keeps the lock file object from being destroyed, which would remove the mark.
        // _exit then ends the child without running the test program's clean-up, as if it had been
        // killed.
        auto left = mark_running(in.root, "1.0").release();
        ::_exit(left ? 0 : 1);
    }
    int status = 0;
    // The child has to be gone and collected before the marks are read; until then its process
    // number still exists and its mark could count.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Shows that the child did get its mark, so that ignoring it afterwards means something.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(versions_in_use(in.root), QSet<QString>{"0.9"}) << "the dead copy's mark doesn't count";
    // Reading the marks also deletes the dead one, so only this process's file is left, named
    // after version and process number.
    EXPECT_EQ(QDir(in.root + "/running").entryList(QDir::Files), (QStringList{QStringLiteral("0.9-%1.lock").arg(::getpid())}));

    EXPECT_EQ(in.install({EXE}, "1.2.0"), QStringLiteral("1.2.0"));
    // 1.0 was kept as the previous version by the first install and goes with this one, where
    // 1.2.0 is the previous. 0.9 stays through both only because of its mark.
    EXPECT_EQ(in.install({EXE}, "1.3.0"), QStringLiteral("1.3.0"));
    EXPECT_EQ(QDir(in.root + "/versions").entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"0.9", "1.2.0", "1.3.0"}));
    EXPECT_EQ(test::read_or_missing(in.version_dir("0.9") + "/" + EXE_NAME), QByteArray("x"));

    // Lets go of the lock, so 0.9 has nothing left to keep it at the next install. 1.2.0 goes then
    // too, as 1.3.0 is the previous version.
    mark.reset();
    EXPECT_EQ(in.install({EXE}, "1.4.0"), QStringLiteral("1.4.0"));
    EXPECT_EQ(QDir(in.root + "/versions").entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"1.3.0", "1.4.0"}));
}

// The executable that installs keeps its own folder even without a mark.
TEST(UpdateApply, TheInstallingExecutablesOwnFolderStays)
{
    Installed in;
    EXPECT_EQ(version_of(in.root, in.version_dir("0.9") + "/" + EXE_NAME), std::optional<QString>("0.9"));
    EXPECT_EQ(version_of(in.root, in.dir.filePath("elsewhere/" + EXE_NAME)), std::nullopt);
    EXPECT_EQ(version_of(in.root), std::nullopt) << "the test runs from the build folder";
    // No mark was made here; the path of the executable alone puts 0.9 in the set.
    EXPECT_EQ(versions_in_use(in.root, in.version_dir("0.9") + "/" + EXE_NAME), QSet<QString>{"0.9"});
    // The version becomes part of the lock file's name, so one with a path in it gets no mark.
    EXPECT_EQ(mark_running(in.root, "../x"), nullptr);
}

// Each package is signed and matches its checksum, so it is refused for its members alone. Nothing
// on disk may differ afterwards, inside the root or outside.
TEST(UpdateApply, RefusedArchivesChangeNothing)
{
    Installed in;
    ASSERT_TRUE(in.key.valid());
    const QString outside = QStringLiteral("The update holds a file outside its folder (%1).");
    const QString special = QStringLiteral("The update holds a link or a special file (%1), so it wasn't installed.");
    struct Case {
        QList<test::ZipMember> members;
        QString message;
    };
    // In all but the last case a good executable comes before the bad member, so an install that
    // simply stopped there would leave it behind in the staging folder.
    const QList<Case> cases{
        {{EXE, {"../x", "evil"}}, outside.arg("../x")},
        {{EXE, {"lib/../../../x", "evil"}}, outside.arg("lib/../../../x")},
        {{EXE, {in.dir.filePath("abs"), "evil"}}, outside.arg(in.dir.filePath("abs"))},
        // Backslashes count as separators; the ZIP library names the member with slashes.
        {{EXE, {"lib\\..\\..\\x", "evil"}}, outside.arg("lib/../../x")},
        {{EXE, {"link", {}, false, in.dir.filePath("target")}}, special.arg("link")},
        {{{"lib/data.bin", "data"}}, QStringLiteral("The update has no %1, so it wasn't installed.").arg(EXE_NAME)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::update_error_of([&] { in.install(c.members); }).toStdString(), c.message.toStdString());
        EXPECT_EQ(test::read_or_missing(in.root + "/current.txt"), QByteArray("1.0\n"));
        EXPECT_FALSE(QFileInfo::exists(in.version_dir("1.2.0")));
        EXPECT_FALSE(QFileInfo::exists(in.dir.filePath("x")));
        // From versions/1.2.0.partial/lib, the three steps up in lib/../../../x lead to the root,
        // so the file would turn up here.
        EXPECT_FALSE(QFileInfo::exists(in.root + "/x"));
        EXPECT_FALSE(QFileInfo::exists(in.dir.filePath("abs")));
        EXPECT_TRUE(QFileInfo::exists(in.version_dir("0.9"))) << "nothing is removed before the install succeeds";
        EXPECT_FALSE(QFileInfo::exists(in.version_dir("1.2.0.partial"))) << "a refused package leaves no staging";
        // The package is refused as such, with its version, so the program can remember it.
        try {
            // The same package goes in a second time, because the first call compared only the
            // text and this one needs the exception's type. Any other type isn't caught and fails
            // the test.
            in.install(c.members);
            ADD_FAILURE() << "installed";
        } catch (const PackageRefused& e) {
            EXPECT_EQ(e.version(), QStringLiteral("1.2.0"));
        }
    }

    // A signed version that is not plain never names a folder.
    EXPECT_EQ(test::update_error_of([&] { in.install({EXE}, "1.2/../../x"); }),
              QStringLiteral("“1.2/../../x” isn't a version number."));
    // An archive that differs from the signed manifest.
    ASSERT_TRUE(test::write_zip(in.archive, {EXE}));
    // The signature is right for this manifest, but the manifest describes other bytes. apply is
    // called directly, since install would make a manifest that fits the archive.
    const QByteArray m = test::manifest_json("1.2.0", "VivuruzoRIZ-1.2.0.zip", "other bytes");
    EXPECT_EQ(test::update_error_of([&] { apply(in.root, in.archive, m, in.key.sign(m), in.key.public_key); }),
              QStringLiteral("The downloaded update doesn't match its checksum, so it wasn't installed."));
    EXPECT_EQ(test::read_or_missing(in.root + "/current.txt"), QByteArray("1.0\n"));
}

TEST(UpdateApply, CurrentFileIsNeverWrittenThroughALink)
{
    Installed in;
    ASSERT_TRUE(in.key.valid());
    const QString elsewhere = in.dir.filePath("elsewhere.txt");
    test::put_file(elsewhere, "untouched");
    // current.txt is first written under this name. Opening it through the link would overwrite
    // elsewhere.txt, so the link has to be removed beforehand.
    ASSERT_TRUE(QFile::link(elsewhere, in.root + "/current.txt.new"));
    EXPECT_EQ(in.install({EXE}), QStringLiteral("1.2.0"));
    EXPECT_EQ(test::read_or_missing(elsewhere), QByteArray("untouched"));
    EXPECT_EQ(test::read_or_missing(in.root + "/current.txt"), QByteArray("1.2.0\n"));
}

namespace {

// Lists every folder by name, staging folders included, so a leftover of a failed install shows up
// in the comparison.
QStringList version_folders(const QString& root)
{
    return QDir(root + "/versions").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

// An install is all or nothing: wherever it fails, the previous version stays current and
// no folder of the new one is left, and the failure says why in our words. A later install
// with room on the disk unpacks the whole release.
TEST(UpdateApply, AFailedInstallLeavesThePreviousOneAsItWas)
{
    Installed in;
    ASSERT_TRUE(in.key.valid());
    const QByteArray big(100000, 'b');
    const QByteArray last(5000, 'k');  // small enough to wait in the file's buffer until it is closed
    const QList<test::ZipMember> members{EXE, {"lib/big.bin", big}, {"resources/update/update_key.pub", last}};
    // The message names the versions folder, not the staging folder or the member that didn't fit.
    const QString full = QStringLiteral("The new version couldn't be written into %1: the disk is full.")
                             .arg(QDir::toNativeSeparators(in.root + "/versions"));
    struct Case {
        const char* what;
        QList<test::ZipMember> members;
        std::function<void()> block;  // makes the install fail
        rlim_t room;                  // file size limit while installing; 0 for none
        QString message;
    };
    // The 100000 bytes of big.bin go past the limit of 50000 during writing. The 5000 bytes of the
    // last member go past 4096 only once the buffer is written out on closing. In the third case a
    // folder that isn't empty holds the name of the new file, so it can't simply be replaced.
    const QList<Case> cases{
        {"disk full at a big member", members, [] {}, 50000, full},
        {"disk full as the last member is closed", {EXE, {"resources/update/update_key.pub", last}}, [] {}, 4096, full},
        {"current.txt.new can't be made", members, [&] { QDir().mkpath(in.root + "/current.txt.new/x"); }, 0,
         QStringLiteral("%1 couldn't be written: file exists.").arg(QDir::toNativeSeparators(in.root + "/current.txt"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.block();
        QString message;
        if (c.room) {
            // The archive is written before the disk "fills".
            QFile::remove(in.archive);
            ASSERT_TRUE(test::write_zip(in.archive, c.members));
            QFile f(in.archive);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray m = test::manifest_json("1.2.0", "VivuruzoRIZ-1.2.0.zip", f.readAll());
            // Holds only to the end of this block. The archive had to be finished before it, or
            // writing the archive would run into the limit instead of the install.
            test::FileSizeLimit limit(c.room);
            message = test::update_error_of([&] { apply(in.root, in.archive, m, in.key.sign(m), in.key.public_key); });
        } else {
            message = test::update_error_of([&] { in.install(c.members); });
        }
        EXPECT_EQ(message.toStdString(), c.message.toStdString());
        EXPECT_EQ(test::read_or_missing(in.root + "/current.txt"), QByteArray("1.0\n"));
        EXPECT_EQ(current_version(in.root), QStringLiteral("1.0"));
        // 0.9 is still there too: old versions are removed only after an install has succeeded.
        EXPECT_EQ(version_folders(in.root), (QStringList{"0.9", "1.0"}));
        // Clears the obstacle of the last case so that the install after the loop can work; in the
        // other cases there is nothing to remove.
        QDir(in.root + "/current.txt.new").removeRecursively();
    }

    // A folder an earlier, broken install left with the executable in it is not taken as the
    // version: the release is unpacked again over it.
    test::put_file(in.version_dir("1.2.0") + "/" + EXE_NAME, "#!/bin/sh\n");
    // The executable equals the one in the archive, but this file has 0 bytes instead of 5000 and
    // big.bin is missing. Looking for the executable alone would take the folder as complete.
    test::put_file(in.version_dir("1.2.0") + "/resources/update/update_key.pub", "");
    EXPECT_EQ(in.install(members), QStringLiteral("1.2.0"));
    EXPECT_EQ(test::read_or_missing(in.version_dir("1.2.0") + "/resources/update/update_key.pub"), last);
    EXPECT_EQ(test::read_or_missing(in.version_dir("1.2.0") + "/lib/big.bin"), big);
    EXPECT_EQ(test::read_or_missing(in.root + "/current.txt"), QByteArray("1.2.0\n"));
    EXPECT_EQ(version_folders(in.root), (QStringList{"1.0", "1.2.0"}));
}

// When current.txt can't be replaced, the new version's folder, already in place, goes
// again, and what stood there before comes back.
TEST(UpdateApply, ANewVersionIsTakenBackWhenItCantBeMadeCurrent)
{
    Installed in;
    ASSERT_TRUE(in.key.valid());
    // The content differs from the archive's executable, so the folder isn't reused but moved
    // aside, and "old" shows later that it came back.
    test::put_file(in.version_dir("1.2.0") + "/" + EXE_NAME, "old");
    QFile::remove(in.root + "/current.txt");
    // A folder with something in it can't be replaced by a file, while current.txt.new can still
    // be written. The install therefore fails at its last step, with the new folder already in
    // place.
    test::put_file(in.root + "/current.txt/inside", "a folder in its place");
    EXPECT_EQ(test::update_error_of([&] { in.install({EXE, {"lib/data.bin", "data"}}); }),
              QStringLiteral("%1 couldn't be replaced.").arg(QDir::toNativeSeparators(in.root + "/current.txt")));
    EXPECT_EQ(test::read_or_missing(in.version_dir("1.2.0") + "/" + EXE_NAME), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(in.version_dir("1.2.0") + "/lib/data.bin"));
    // No second folder for the version that was set aside may be left, and 0.9 stays because the
    // install failed.
    EXPECT_EQ(version_folders(in.root), (QStringList{"0.9", "1.0", "1.2.0"}));
    EXPECT_FALSE(QFileInfo::exists(in.root + "/current.txt.new"));
}
