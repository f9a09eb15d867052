// The update helper run as the real program: the finish mode starts the apply mode, which
// refuses what this build's key didn't sign and says so in the result file, then starts
// the program again.
#include "core/update/install.h"
#include "core/update/update_helper.h"
#include "qtest_checks.h"
#include "update_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::update;

TEST(UpdateHelperRun, FinishModeRunsTheInstallingStep)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("Root");
    const QString folder = dir.filePath("updates");
    QDir().mkpath(root + "/versions/1.0");
    QDir().mkpath(folder);
    // The installed version, started again by --restart when there is no launcher.
    const QString marker = dir.filePath("restarted");
    QFile exe(root + "/versions/1.0/" + EXE_NAME);
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.write(("#!/bin/sh\necho \"$#\" > '" + marker + "'\n").toUtf8());
    exe.close();
    exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner);
    QFile current(root + "/current.txt");
    ASSERT_TRUE(current.open(QIODevice::WriteOnly));
    current.write("1.0\n");
    current.close();
    const QString zip = folder + "/VivuruzoRIZ-1.2.0.zip";
    ASSERT_TRUE(test::write_zip(zip, {{EXE_NAME, "x", true}}));
    // Signed with a key of this test, which the program doesn't trust.
    test::SigningKey stranger;
    ASSERT_TRUE(stranger.valid());
    QFile z(zip);
    ASSERT_TRUE(z.open(QIODevice::ReadOnly));
    const QByteArray manifest = test::manifest_json("1.2.0", "VivuruzoRIZ-1.2.0.zip", z.readAll());
    for (const auto& [name, bytes] : {std::pair{MANIFEST, manifest}, std::pair{SIGNATURE, stranger.sign(manifest)}}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QProcess helper;
    helper.start(QCoreApplication::applicationDirPath() + "/vivuruzoriz",
                 {FINISH, root, zip, folder + "/" + MANIFEST, folder + "/" + SIGNATURE, "--restart"});
    ASSERT_TRUE(helper.waitForFinished(60000));
    EXPECT_EQ(helper.exitCode(), 1);
    const auto result = read_result(folder);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value("ok").toBool(true), false);
    EXPECT_TRUE(result->value("message").toString().startsWith(QStringLiteral("The update couldn't be installed: ")))
        << result->value("message").toString().toStdString();
    QFile after(root + "/current.txt");
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), QByteArray("1.0\n"));
    EXPECT_FALSE(QFileInfo::exists(root + "/versions/1.2.0"));
    // The user gets the program back, updated or not, started without arguments.
    QFile started(marker);
    QTRY_VERIFY_WITH_TIMEOUT(started.exists(), 5000);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    EXPECT_EQ(started.readAll(), QByteArray("0\n"));
}
