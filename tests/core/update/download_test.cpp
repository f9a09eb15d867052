/*
 * Runs the update check and the download against a local HTTPS server with a freshly signed
 * release. check fetches the manifest and its signature and gives back a release; download takes
 * that release and fills a folder with the archive and copies of both files. downloaded, refuse
 * and tidy_downloads then work from that folder without the server. The tests steer everything by
 * changing what the server answers between two calls. Error texts are compared word for word, so a
 * reworded message has to be changed here as well.
 */
#include "core/update/download.h"
#include "update_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::update;

namespace {

// A server with a signed release "1.2.0" whose archive is `archive`.
struct Served {
    test::HttpsServer server;
    test::SigningKey key;
    // 600000 bytes and the three of "end" make 600003, the total the progress checks below expect.
    QByteArray archive = QByteArray(600000, 'z') + "end";
    QByteArray manifest;
    Fetch fetch;

    Served()
    {
        manifest = test::manifest_json("1.2.0", "VivuruzoRIZ-1.2.0.zip", archive, ", \"notes\": \"Faster.\"");
        // The signature covers the exact bytes served, so the same manifest value has to go to
        // both arguments.
        serve_manifest(manifest, key.sign(manifest));
        server.set("/PDF/VivuruzoRIZ-1.2.0.zip", {200, archive, {}});
        // The fetch trusts the server's own authority file; https_fetch() without it refuses this
        // server's certificate.
        fetch = https_fetch(server.ca_file());
    }
    // Puts up both files without checking that they belong together, so a test can pair a manifest
    // with a signature made for other bytes.
    void serve_manifest(const QByteArray& m, const QByteArray& sig)
    {
        server.set("/PDF/" + MANIFEST, {200, m, {}});
        server.set("/PDF/" + SIGNATURE, {200, sig, {}});
    }
    // Asked by each test first, because a constructor can't use ASSERT_TRUE to stop the test.
    bool ready() const { return server.running() && key.valid(); }
};

}  // namespace

TEST(UpdateCheck, FindsANewerSignedRelease)
{
    Served s;
    ASSERT_TRUE(s.ready());
    const auto found = check(s.server.url(), QStringLiteral("1.1"), s.key.public_key, s.fetch);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->release.version, QStringLiteral("1.2.0"));
    EXPECT_EQ(found->release.notes, QStringLiteral("Faster."));
    EXPECT_EQ(found->manifest, s.manifest);
    // The manifest comes first, then its signature, once each. The check alone never asks for the
    // archive.
    EXPECT_EQ(s.server.requests(), (QStringList{"/PDF/" + MANIFEST, "/PDF/" + SIGNATURE}));
    // To the check 1.2 and 1.2.0 are equally new, so a running 1.2 is offered nothing.
    EXPECT_FALSE(check(s.server.url(), QStringLiteral("1.2"), s.key.public_key, s.fetch).has_value());

    // Trailing slashes of the address are dropped before the file name.
    EXPECT_TRUE(check(s.server.url() + "//", QStringLiteral("1.0"), s.key.public_key, s.fetch).has_value());
}

TEST(UpdateCheck, RefusalsAndNetworkFailures)
{
    Served s;
    ASSERT_TRUE(s.ready());
    const UpdateKey key = s.key.public_key;
    // An address of nothing but blanks counts as not set.
    EXPECT_EQ(test::update_error_of([&] { check(QStringLiteral("  "), "1.0", key, s.fetch); }),
              QStringLiteral("No update server address is set."));
    // The message shows the full address of the manifest, so the file name has already been joined
    // on when the scheme is refused.
    EXPECT_EQ(test::update_error_of([&] { check(QStringLiteral("http://127.0.0.1:1/PDF/"), "1.0", key, s.fetch); }),
              QStringLiteral("Updates are only fetched over HTTPS (not “http://127.0.0.1:1/PDF/%1”).").arg(MANIFEST));

    QByteArray flipped = s.manifest;
    // One changed bit under the signature of the untouched manifest is enough for a refusal.
    flipped[20] = char(flipped[20] ^ 1);
    s.serve_manifest(flipped, s.key.sign(s.manifest));
    EXPECT_EQ(test::update_error_of([&] { check(s.server.url(), "1.0", key, s.fetch); }),
              QStringLiteral("The update on the server isn't signed with VivuruzoRIZ's update key, so it wasn't installed."));

    const QString too_large = QStringLiteral("The update information on the server is far too large.");
    // One byte more than 1 MiB (1048576). The signature "x" is worthless too, but the size is what
    // gets reported.
    s.serve_manifest(QByteArray(1048577, ' '), "x");
    EXPECT_EQ(test::update_error_of([&] { check(s.server.url(), "1.0", key, s.fetch); }), too_large);
    // Now the manifest has 1048576 bytes, one fewer than before, and the signature has 4097, one
    // more than 4 KiB. Both files share one message.
    s.serve_manifest(QByteArray(1048576, ' '), QByteArray(4097, 'A'));
    EXPECT_EQ(test::update_error_of([&] { check(s.server.url(), "1.0", key, s.fetch); }), too_large);

    s.server.set("/PDF/" + MANIFEST, {404, "gone", {}});
    EXPECT_EQ(test::update_error_of([&] { check(s.server.url(), "1.0", key, s.fetch); }),
              QStringLiteral("VivuruzoRIZ couldn't reach the update server (HTTP 404)."));

    // A redirect to plain HTTP is never followed.
    // Every network failure is told in our words, never the network library's.
    s.server.set("/PDF/" + MANIFEST, {302, {}, "http://127.0.0.1:1/latest.json"});
    EXPECT_EQ(test::update_error_of([&] { check(s.server.url(), "1.0", key, s.fetch); }),
              QStringLiteral("VivuruzoRIZ couldn't reach the update server (the server sent it to an address that "
                             "isn't HTTPS)."));

    // Without the test authority the server's certificate is not trusted.
    s.serve_manifest(s.manifest, s.key.sign(s.manifest));
    // The good manifest and signature were just put back, so the certificate is the only thing
    // left to fail.
    EXPECT_EQ(test::update_error_of([&] { check(s.server.url(), "1.0", key, https_fetch()); }),
              QStringLiteral("VivuruzoRIZ couldn't reach the update server (the server's certificate couldn't be "
                             "trusted)."));
    // Nobody listens on port 1.
    EXPECT_EQ(test::update_error_of([&] { check("https://127.0.0.1:1/PDF/", "1.0", key, s.fetch); }),
              QStringLiteral("VivuruzoRIZ couldn't reach the update server (the server didn't accept the "
                             "connection)."));
    // A server that stops sending (the client's time-out, 28) and one that cuts the line (56).
    EXPECT_EQ(network_reason(28), QStringLiteral("the server didn't answer for 30 seconds"));
    EXPECT_EQ(network_reason(56), QStringLiteral("the connection broke off"));
    // The codes are handed in directly, since bringing about these failures for real would take a
    // long wait, a cut line or a failing name lookup.
    EXPECT_EQ(network_reason(6), QStringLiteral("the server's name couldn't be found; is the computer online?"));
}

// Every manifest here carries a valid signature, so it is the version text alone that gets it
// refused.
TEST(UpdateCheck, AVersionThatCouldntBeInstalledIsRefusedBeforeTheDownload)
{
    Served s;
    ASSERT_TRUE(s.ready());
    // A suffix, a word with a blank, and a dot with no number after it.
    for (const QString& version : {QStringLiteral("1.3.0-beta"), QStringLiteral("release 2"), QStringLiteral("1.3.")}) {
        const QByteArray m = test::manifest_json(version, "VivuruzoRIZ-1.2.0.zip", s.archive);
        s.serve_manifest(m, s.key.sign(m));
        EXPECT_EQ(test::update_error_of([&] { check(s.server.url(), "1.0", s.key.public_key, s.fetch); }),
                  QStringLiteral("“%1” isn't a version number.").arg(version));
    }
    // The server's list covers all three rounds, so one look after the loop is enough.
    EXPECT_FALSE(s.server.requests().contains("/PDF/VivuruzoRIZ-1.2.0.zip"));
}

TEST(UpdateDownload, RefusedAndInstalledDownloadsAreLetGo)
{
    Served s;
    ASSERT_TRUE(s.ready());
    QTemporaryDir dir;
    const QString folder = dir.filePath("updates");
    const auto release = check(s.server.url(), "1.0", s.key.public_key, s.fetch);
    ASSERT_TRUE(release);
    // The folder doesn't exist yet; download makes it. The empty progress argument means nobody is
    // told and nobody can cancel.
    const QString archive = download(s.server.url(), *release, folder, {}, s.fetch);
    const QStringList all{MANIFEST, SIGNATURE, "VivuruzoRIZ-1.2.0.zip"};
    // Lists what the download left, hidden files included. The refusal note is taken out, because
    // it isn't part of the download and would keep the list from being empty.
    auto left = [&] {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(REFUSED_FILE);
        names.sort();
        return names;
    };
    // Both lists are sorted the same way, so the comparison doesn't depend on how the file name
    // constants begin.
    QStringList sorted = all;
    sorted.sort();

    // Still newer than the running version and not refused: kept.
    tidy_downloads(folder, "1.1", s.key.public_key);
    EXPECT_EQ(left(), sorted);

    // Refused: not offered, and once tidied gone; a newer release is offered again.
    refuse(folder, "1.2.0");
    EXPECT_EQ(refused_version(folder), std::optional<QString>("1.2.0"));
    EXPECT_TRUE(is_refused(folder, "1.2.0"));
    // Refusing 1.2.0 covers lower versions too, such as 1.1.9, but not 1.2.1.
    EXPECT_TRUE(is_refused(folder, "1.1.9"));
    EXPECT_FALSE(is_refused(folder, "1.2.1"));
    // The files are still complete and 1.2.0 is newer than 1.1, so only the refusal holds the
    // offer back.
    EXPECT_FALSE(downloaded(folder, "1.1", s.key.public_key));
    tidy_downloads(folder, "1.1", s.key.public_key);
    EXPECT_TRUE(left().isEmpty()) << left().join(',').toStdString();

    // Installed: the archive goes at the next start.
    QFile::remove(QDir(folder).filePath(REFUSED_FILE));
    // The folder was emptied, so the archive is fetched again under the same path. The note had to
    // go first so that the next tidying removes the files for being installed, not for being
    // refused.
    EXPECT_EQ(download(s.server.url(), *release, folder, {}, s.fetch), archive);
    // The running version now equals the downloaded one, which is no longer newer.
    tidy_downloads(folder, "1.2.0", s.key.public_key);
    EXPECT_TRUE(left().isEmpty()) << left().join(',').toStdString();
}

TEST(UpdateDownload, VerifiedArchiveAndManifestCopies)
{
    Served s;
    ASSERT_TRUE(s.ready());
    QTemporaryDir dir;
    // Two levels are missing here, so download has to make the parent folder as well.
    const QString folder = dir.filePath("updates/sub");
    const auto release = check(s.server.url(), "1.0", s.key.public_key, s.fetch);
    ASSERT_TRUE(release);
    QList<std::pair<qint64, qint64>> told;
    // The callback gets the bytes done and the total, and true means go on; false would cancel.
    const QString path = download(s.server.url(), *release, folder,
                                  [&](qint64 done, qint64 total) { told << std::pair{done, total}; return true; }, s.fetch);
    EXPECT_EQ(path, QDir(folder).filePath("VivuruzoRIZ-1.2.0.zip"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), s.archive);
    f.close();
    ASSERT_FALSE(told.isEmpty());
    EXPECT_EQ(told.last(), (std::pair<qint64, qint64>{600003, 600003}));
    EXPECT_FALSE(QFileInfo::exists(path + ".part"));
    QFile copy(QDir(folder).filePath(MANIFEST));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The copy has to match byte for byte, as its signature is checked again when downloaded reads
    // the folder.
    EXPECT_EQ(copy.readAll(), s.manifest);

    // A second download of a complete archive asks nobody and reports size of size once.
    const qsizetype asked = s.server.requests().size();
    told.clear();
    EXPECT_EQ(download(s.server.url(), *release, folder,
                       [&](qint64 done, qint64 total) { told << std::pair{done, total}; return true; }, s.fetch),
              path);
    EXPECT_EQ(s.server.requests().size(), asked);
    EXPECT_EQ(told, (QList<std::pair<qint64, qint64>>{{600003, 600003}}));

    // The earlier download is offered only while it is newer and still matches.
    const auto earlier = downloaded(folder, "1.1", s.key.public_key);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->archive, path);
    EXPECT_EQ(earlier->release, *release);
    EXPECT_FALSE(downloaded(folder, "1.2", s.key.public_key));
    // ReadWrite keeps the content, where WriteOnly alone would empty the file. The "x" replaces
    // one 'z' at offset 5, so the size stays 600003 and only the checksum can show the change.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(5);
    f.write("x");
    f.close();
    EXPECT_FALSE(downloaded(folder, "1.1", s.key.public_key));
}

// The same release is downloaded each time while the server's answer for the archive goes wrong in
// a different way. The target is the temporary folder itself, empty at the start, so whatever is
// found there came from the download.
TEST(UpdateDownload, BadDownloadsLeaveNothing)
{
    Served s;
    ASSERT_TRUE(s.ready());
    QTemporaryDir dir;
    const auto release = check(s.server.url(), "1.0", s.key.public_key, s.fetch);
    ASSERT_TRUE(release);
    const QString target = dir.filePath("VivuruzoRIZ-1.2.0.zip");
    auto left = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); };

    struct Case {
        QByteArray body;
        int status;
        QString message;
    };
    // Same length as the real archive and different in the first byte only, so the size can't give
    // it away.
    QByteArray wrong = s.archive;
    wrong[0] = 'y';
    // The bodies are 900003 bytes instead of 600003, the right size with one wrong byte, only 10
    // bytes, and an error status. A body that is too short gets the checksum message, not one of
    // its own.
    const QList<Case> cases{
        {s.archive + QByteArray(300000, 'x'), 200,
         QStringLiteral("The download is larger than the update information says: it was thrown away.")},
        {wrong, 200, QStringLiteral("The downloaded update doesn't match its checksum: it was thrown away. Try again later.")},
        {s.archive.left(10), 200,
         QStringLiteral("The downloaded update doesn't match its checksum: it was thrown away. Try again later.")},
        {"no", 500, QStringLiteral("The download didn't finish (HTTP 500).")},
    };
    for (const Case& c : cases) {
        s.server.set("/PDF/VivuruzoRIZ-1.2.0.zip", {c.status, c.body, {}});
        EXPECT_EQ(test::update_error_of([&] { download(s.server.url(), *release, dir.path(), {}, s.fetch); }), c.message);
        EXPECT_TRUE(left().isEmpty()) << left().join(',').toStdString();
    }

    // Cancel after the first block: the folder is as before.
    s.server.set("/PDF/VivuruzoRIZ-1.2.0.zip", {200, s.archive, {}});
    int calls = 0;
    // ++calls < 1 is already false at the first call, as 1 < 1. A cancel arrives as its own
    // exception type, so callers can tell it from a failure.
    EXPECT_THROW(download(s.server.url(), *release, dir.path(), [&](qint64, qint64) { return ++calls < 1; }, s.fetch),
                 Canceled);
    // After the answer false, progress isn't asked again.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(left().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));
}

// A server that stops sending halfway leaves the download waiting; a Cancel given while
// nothing arrives stops it at once, not at the network time-out, and leaves nothing.
TEST(UpdateDownload, CancelStopsAStalledDownload)
{
    Served s;
    ASSERT_TRUE(s.ready());
    QTemporaryDir dir;
    const auto release = check(s.server.url(), "1.0", s.key.public_key, s.fetch);
    ASSERT_TRUE(release);
    // The server sends 100000 of the 600003 bytes and then goes silent with the connection still
    // open.
    constexpr qint64 SENT = 100000;
    s.server.set("/PDF/VivuruzoRIZ-1.2.0.zip", {200, s.archive, {}, SENT});
    int asked_after_stall = 0;
    // Below 100000 the answer is true and nothing is counted. At 100000 the first call gives 1 < 2
    // and goes on; the second gives 2 < 2 and cancels.
    auto cancel_while_stalled = [&](qint64 done, qint64) {
        // The call for the last block that came goes on; the next one comes while nothing
        // arrives, and cancels.
        return done < SENT || ++asked_after_stall < 2;
    };
    EXPECT_THROW(download(s.server.url(), *release, dir.path(), cancel_while_stalled, s.fetch), Canceled);
    EXPECT_EQ(asked_after_stall, 2);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Any request: a sink asked while the server is silent stops it.
    s.server.set("/PDF/" + MANIFEST, {200, s.manifest, {}, 10});
    qsizetype got = 0;
    bool stopped = false;
    // A call with size 0 means that nothing has arrived for the moment. The sink stops only once
    // the 10 bytes are in and such a call comes, and fetch then returns without throwing.
    s.fetch(s.server.url() + MANIFEST, [&](const char*, qsizetype size) {
        got += size;
        stopped = got == 10 && size == 0;
        return !stopped;
    });
    EXPECT_TRUE(stopped);
}
