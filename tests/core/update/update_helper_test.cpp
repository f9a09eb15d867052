/*
 * Drives an update from its command line to the installed version, on temporary folders. Prepared
 * lays out a root at 1.0 and a signed download of 1.2.0; helper_main() is given their paths as
 * words, returns 0 for success, 1 for a failed update and 2 for unusable words, and leaves its
 * outcome in a result file that read_result() takes up. install_updates() goes the whole way in
 * one call, fetching from a local HTTPS server and reporting through a line of text. The quoting
 * of words for the shell, AppleScript and Windows is checked apart from any install.
 */
#include "core/update/install.h"
#include "core/update/update_helper.h"
#include "core/update/windows_elevate.h"
#include "update_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::update;

namespace {

// A versions root at 1.0, and a download folder holding a signed release 1.2.0.
struct Prepared {
    // Has to stay the first member: root, folder and zip are built from it in the order of
    // declaration, and it is destroyed after them.
    QTemporaryDir dir;
    test::SigningKey key;
    QString root = dir.filePath("Root");
    QString folder = dir.filePath("updates");
    QString zip = dir.filePath("updates/VivuruzoRIZ-1.2.0.zip");

    // The members can be replaced to make an archive that is properly signed but must be refused.
    explicit Prepared(const QList<test::ZipMember>& members = {{EXE_NAME, "#!/bin/sh\n", true}})
    {
        test::put_file(root + "/versions/1.0/" + EXE_NAME, "old");
        // current.txt names the version in use, so the tests read it to see whether an install
        // took effect.
        test::put_file(root + "/current.txt", "1.0\n");
        QDir().mkpath(folder);
        test::write_zip(zip, members);
        // Built from the zip as it lies on disk, so size and digest match. It has to follow
        // write_zip(), and the signature has to be made over these same bytes.
        const QByteArray m = test::manifest_json("1.2.0", "VivuruzoRIZ-1.2.0.zip", test::read_or_missing(zip));
        test::put_file(folder + "/" + MANIFEST, m);
        test::put_file(folder + "/" + SIGNATURE, key.sign(m));
    }
    QStringList apply_args() const
    {
        // The first word stands for the program's own name, as in argv. The rest go by position:
        // mode, root, archive, manifest, signature, result file.
        return {"vivuruzoriz", APPLY, root, zip, folder + "/" + MANIFEST, folder + "/" + SIGNATURE,
                folder + "/" + RESULT_FILE};
    }
};

}  // namespace

TEST(UpdateHelper, ApplyModeInstallsAndWritesTheResult)
{
    Prepared p;
    ASSERT_TRUE(p.key.valid());
    EXPECT_EQ(helper_main(p.apply_args(), {std::nullopt, {}, p.key.public_key}), 0);
    EXPECT_EQ(test::read_or_missing(p.root + "/current.txt"), QByteArray("1.2.0\n"));
    // Reading also deletes the file, so the fields are taken from this copy, and the check further
    // down that the file is gone has to come after it.
    const auto result = read_result(p.folder);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value("ok").toBool(), true);
    EXPECT_EQ(result->value("message").toString(), QStringLiteral("VivuruzoRIZ was updated to version 1.2.0."));
    EXPECT_EQ(result->value("version").toString(), QStringLiteral("1.2.0"));
    EXPECT_FALSE(QFileInfo::exists(p.folder + "/" + RESULT_FILE)) << "a result is shown once";
    EXPECT_TRUE(QFileInfo::exists(p.zip)) << "the download stays where it was";
}

TEST(UpdateHelper, ApplyModeFailuresEndInTheResult)
{
    // The second member would land beside the new version: unpacked in versions/1.2.0.partial,
    // "../x" means versions/x. The archive is signed, so the refusal comes from its contents and
    // not from the signature.
    Prepared p({{EXE_NAME, "#!/bin/sh\n", true}, {"../x", "evil"}});
    ASSERT_TRUE(p.key.valid());
    EXPECT_EQ(helper_main(p.apply_args(), {std::nullopt, {}, p.key.public_key}), 1);
    auto result = read_result(p.folder);
    ASSERT_TRUE(result);
    // The default of true makes a missing or non-boolean "ok" fail the test instead of passing for
    // false.
    EXPECT_EQ(result->value("ok").toBool(true), false);
    EXPECT_EQ(result->value("message").toString(),
              QStringLiteral("The update couldn't be installed: The update holds a file outside its folder (../x)."));
    // Nothing was installed, so "version" is empty, and the turned-down version stands under
    // "refused" instead.
    EXPECT_EQ(result->value("version").toString(), QString());
    EXPECT_EQ(result->value("refused").toString(), QStringLiteral("1.2.0")) << "not to be offered again";
    EXPECT_FALSE(QFileInfo::exists(p.root + "/versions/1.2.0.partial"));
    EXPECT_EQ(test::read_or_missing(p.root + "/current.txt"), QByteArray("1.0\n"));
    EXPECT_FALSE(QFileInfo::exists(p.root + "/versions/x"));

    // One flipped manifest byte.
    QByteArray m = test::read_or_missing(p.folder + "/" + MANIFEST);
    // The signature file stays as it was and no longer fits. The archive still holds "../x", so
    // the message also shows that the signature is checked before the archive's contents are
    // judged.
    m[12] = char(m[12] ^ 1);
    test::put_file(p.folder + "/" + MANIFEST, m);
    EXPECT_EQ(helper_main(p.apply_args(), {std::nullopt, {}, p.key.public_key}), 1);
    result = read_result(p.folder);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value("message").toString(),
              QStringLiteral("The update couldn't be installed: The update on the server isn't signed with "
                             "VivuruzoRIZ's update key, so it wasn't installed."));
    EXPECT_FALSE(result->contains("refused")) << "an unsigned manifest names no version to trust";

    // A result file left as a link is replaced, never written through.
    const QString elsewhere = p.dir.filePath("elsewhere");
    test::put_file(elsewhere, "untouched");
    // The link can be made because read_result() has just removed the file of that name. The
    // manifest is still the altered one, so the run below fails and has a result to write.
    ASSERT_TRUE(QFile::link(elsewhere, p.folder + "/" + RESULT_FILE));
    EXPECT_EQ(helper_main(p.apply_args(), {std::nullopt, {}, p.key.public_key}), 1);
    EXPECT_EQ(test::read_or_missing(elsewhere), QByteArray("untouched"));
    EXPECT_FALSE(QFileInfo(p.folder + "/" + RESULT_FILE).isSymLink());
}

TEST(UpdateHelper, TooFewWordsDoNothing)
{
    Prepared p;
    const QString m = p.folder + "/" + MANIFEST, s = p.folder + "/" + SIGNATURE;
    // In turn: no signature, an option without its value, a process number that isn't a number, no
    // result path, and a mode with nothing after it.
    const QList<QStringList> cases{
        {"x", FINISH, p.root, p.zip, m},
        {"x", FINISH, p.root, p.zip, m, s, "--wait-pid"},
        {"x", FINISH, p.root, p.zip, m, s, "--wait-pid", "soon"},
        {"x", APPLY, p.root, p.zip, m, s},
        {"x", APPLY},
    };
    // One Prepared serves all the cases, which works because each must leave the root and the
    // download folder as they were. The checks run after every case to hold that.
    for (const QStringList& args : cases) {
        EXPECT_EQ(helper_main(args, {std::nullopt, {}, p.key.public_key}), 2) << args.join(' ').toStdString();
        EXPECT_EQ(test::read_or_missing(p.root + "/current.txt"), QByteArray("1.0\n"));
        EXPECT_FALSE(QFileInfo::exists(p.folder + "/" + RESULT_FILE));
    }
}

TEST(UpdateHelper, ResultFileIsReadOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(RESULT_FILE);
    EXPECT_EQ(read_result(dir.path()), std::nullopt);
    // Text that can't be parsed gives no result but is left in place, while valid JSON of the
    // wrong kind, as below, is removed.
    test::put_file(path, "{broken");
    EXPECT_EQ(read_result(dir.path()), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(path)) << "an unreadable result stays";
    test::put_file(path, "[1]");
    EXPECT_EQ(read_result(dir.path()), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path)) << "a result that isn't an object is dropped";
    // The previous file is gone by now, so this makes a new one. No version is passed, which is
    // written as an empty text, and there is no "refused" key.
    write_result(path, false, QStringLiteral("Nope."));
    // QJsonObject keeps its keys sorted, so the order in the file is alphabetical and not the
    // order of the arguments.
    EXPECT_EQ(test::read_or_missing(path), QByteArray("{\"message\":\"Nope.\",\"ok\":false,\"version\":\"\"}\n"));
}

TEST(UpdateHelper, CommandLines)
{
    const QStringList finish = finish_command("/R", "/d/a.zip", "/d", 4242, true);
    // The first word is the running program's path, which differs between machines, so it is left
    // out here and compared with self_path() below. The manifest and signature paths are derived
    // from the folder.
    EXPECT_EQ(finish.mid(1), (QStringList{"--finish-update", "/R", "/d/a.zip", "/d/" + MANIFEST, "/d/" + SIGNATURE,
                                          "--wait-pid", "4242", "--restart"}));
    EXPECT_EQ(finish.first(), self_path());
    EXPECT_FALSE(finish_command("/R", "/d/a.zip", "/d", 1, false).contains("--restart"));

    struct Case {
        QString word;
        QString shell;
    };
    // An empty word needs '' or it would vanish from the command. Inside single quotes a double
    // quote and a backslash are plain characters, but a single quote can't appear, so the quoting
    // is closed, the quote is put in double quotes, and the quoting is opened again.
    const QList<Case> words{
        {"/Applications/VivuruzoRIZ.app", "/Applications/VivuruzoRIZ.app"},
        {"", "''"},
        {"my file", "'my file'"},
        {"it's", "'it'\"'\"'s'"},
        {"a\"b\\c", "'a\"b\\c'"},
    };
    for (const Case& c : words)
        EXPECT_EQ(shell_quote(c.word), c.shell) << c.word.toStdString();
    // Two layers: each word is quoted for the shell, then the whole command is escaped as an
    // AppleScript string. So a"b\c first becomes 'a"b\c' and then 'a\"b\\c'.
    EXPECT_EQ(admin_script({"/A B/x", "a\"b\\c"}),
              QStringLiteral("do shell script \"'/A B/x' 'a\\\"b\\\\c'\" with administrator privileges with prompt "
                             "\"VivuruzoRIZ needs an administrator to install its update.\""));

    // The Microsoft C runtime's rules.
    const QList<Case> windows{
        {"plain", "plain"},
        {"", "\"\""},
        {"C:\\Program Files\\V", "\"C:\\Program Files\\V\""},
        {"a\"b", "\"a\\\"b\""},
        {"end\\ ", "\"end\\ \""},
        {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
        {"x\\\\\"y", "\"x\\\\\\\\\\\"y\""},
    };
    for (const Case& c : windows)
        EXPECT_EQ(windows_command_line({c.word}), c.shell) << c.word.toStdString();
    EXPECT_EQ(windows_command_line({"a", "b c"}), QStringLiteral("a \"b c\""));
}

TEST(UpdateHelper, UnattendedMode)
{
    test::HttpsServer server;
    ASSERT_TRUE(server.running());
    Prepared p;
    ASSERT_TRUE(p.key.valid());
    const QString exe = p.root + "/versions/1.0/" + EXE_NAME;
    // The fetch is given the test server's own certificate file, and the key is the one that
    // signed the prepared manifest.
    const InstallSetup setup{exe, https_fetch(server.ca_file()), p.key.public_key};
    QString line;

    // The program's path has no versions folder above it, so there is nothing to update. That is
    // code 2, apart from a failed update's 1.
    EXPECT_EQ(install_updates({p.dir.filePath("plain/" + EXE_NAME), setup.fetch, setup.key}, line), 2);
    EXPECT_EQ(line, QStringLiteral("This copy of VivuruzoRIZ isn't installed in a versions folder: nothing to update."));

    qputenv(URL_ENV_VAR, " ");
    EXPECT_EQ(install_updates(setup, line), 1);
    EXPECT_EQ(line, QStringLiteral("Update failed: No update server address is set."));

    qputenv(URL_ENV_VAR, server.url().toUtf8());
    // Serves the prepared files byte for byte; anything else would break the signature or the
    // digest.
    server.set("/PDF/" + MANIFEST, {200, test::read_or_missing(p.folder + "/" + MANIFEST), {}});
    server.set("/PDF/" + SIGNATURE, {200, test::read_or_missing(p.folder + "/" + SIGNATURE), {}});
    server.set("/PDF/VivuruzoRIZ-1.2.0.zip", {200, test::read_or_missing(p.zip), {}});
    EXPECT_EQ(install_updates(setup, line), 0);
    EXPECT_EQ(line, QStringLiteral("VivuruzoRIZ was updated to version 1.2.0."));
    EXPECT_EQ(test::read_or_missing(p.root + "/current.txt"), QByteArray("1.2.0\n"));
    EXPECT_TRUE(QDir(QDir::tempPath()).entryList({"vivuruzoriz-update-*"}).isEmpty()) << "the work folder is removed";

    // The setup still names the program under versions/1.0, yet nothing newer is found, because
    // the first run moved the root to 1.2.0. Being up to date counts as success.
    EXPECT_EQ(install_updates(setup, line), 0);
    EXPECT_EQ(line, QStringLiteral("VivuruzoRIZ 1.2.0 is the latest version."));

    server.set("/PDF/" + MANIFEST, {503, "busy", {}});
    EXPECT_EQ(install_updates(setup, line), 1);
    EXPECT_EQ(line, QStringLiteral("Update failed: VivuruzoRIZ couldn't reach the update server (HTTP 503)."));
    // The variable belongs to the whole process and would reach the tests that run later.
    qunsetenv(URL_ENV_VAR);
}
