/*
 * Checks how a signed manifest turns into a Release: verify() takes the manifest bytes, a
 * signature and a public key, and either returns the fields or fails with a text that the tests
 * compare word for word through update_error_of(). The signature covers exact bytes, so a test
 * that alters a manifest has to sign it again unless the signature failure is what it wants to
 * see. Around this stand the rules for comparing versions, naming the manifest, choosing the
 * server address and reading the key file. The address test works on an environment variable
 * shared by the whole process, so it clears it before and after use.
 */
#include "core/update/manifest.h"
#include "update_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::update;

namespace {

// Truncates because tests write the same path several times with texts of different length. The
// file is closed when f goes out of scope, so the bytes are on disk before the caller reads them.
// A failed open leaves this helper but not the calling test.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

TEST(UpdateVersions, ParsedAndCompared)
{
    // The runs of digits are picked out and the words between them dropped, so text without a
    // digit gives an empty list.
    EXPECT_EQ(parse_version(QStringLiteral("release 2 build 3")), (QList<qint64>{2, 3}));
    EXPECT_EQ(parse_version(QStringLiteral("1.10.0")), (QList<qint64>{1, 10, 0}));
    EXPECT_TRUE(parse_version(QStringLiteral("beta")).isEmpty());
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Parts compare as numbers: 1.10 beats 1.9 because 10 > 9, though as text it would sort lower.
    // A missing part counts as zero, so 1.2 and 1.2.0 are equal and neither is newer than the
    // other.
    for (const Case& c : {Case{"1.10", "1.9", true}, Case{"2", "1.99.99", true}, Case{"1.2.0", "1.2", false},
                          Case{"1.2", "1.2.0", false}, Case{"1.2.1", "1.2", true}, Case{"0.9", "1.0", false}})
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    EXPECT_TRUE(is_plain_version(QStringLiteral("1.2.10")));
    // A version also becomes a folder name under versions, so path steps, an empty text and a
    // trailing blank have to be turned down here.
    for (const char* odd : {"1..2", "../1", "1.2/..", "1.2 ", "", "v1"})
        EXPECT_FALSE(is_plain_version(odd)) << odd;
}

TEST(UpdateManifest, VerifiedBeforeRead)
{
    test::SigningKey key;
    ASSERT_TRUE(key.valid());
    // The extra text is spliced in as further fields. The unknown field "extra" must not make
    // verify() fail.
    const QByteArray manifest = test::manifest_json("1.2.0", "VivuruzoRIZ-1.2.0.zip", "archive bytes",
                                                    ", \"notes\": \"<b>Faster</b>\", \"extra\": 1");
    const QByteArray signature = key.sign(manifest);
    // The signature text ends in a line break, and verify() below has to accept it as it is.
    ASSERT_TRUE(signature.endsWith('\n'));

    const Release release = verify(manifest, signature, key.public_key);
    EXPECT_EQ(release.version, QStringLiteral("1.2.0"));
    EXPECT_EQ(release.file, QStringLiteral("VivuruzoRIZ-1.2.0.zip"));
    // "archive bytes" is 13 bytes long; the size comes from the manifest, since verify() is never
    // given the archive.
    EXPECT_EQ(release.size, 13);
    // The manifest gives the digest in upper case; it is kept in lower case.
    EXPECT_EQ(release.sha256, QString::fromLatin1(QCryptographicHash::hash("archive bytes", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(release.notes, QStringLiteral("<b>Faster</b>"));

    const QString unsigned_text =
        QStringLiteral("The update on the server isn't signed with VivuruzoRIZ's update key, so it wasn't installed.");
    // One changed bit keeps the length and leaves the old signature in place, so only the
    // signature check can notice it. Text that isn't base64 and a key from another pair end in the
    // same message.
    QByteArray flipped = manifest;
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_EQ(test::update_error_of([&] { verify(flipped, signature, key.public_key); }), unsigned_text);
    EXPECT_EQ(test::update_error_of([&] { verify(manifest, "not base64!", key.public_key); }), unsigned_text);
    test::SigningKey other;
    EXPECT_EQ(test::update_error_of([&] { verify(manifest, signature, other.public_key); }), unsigned_text);
}

TEST(UpdateManifest, RefusedWithItsReason)
{
    // The manifests here are signed with the matching key, so the signature passes and the check
    // of the contents is what refuses them.
    test::SigningKey key;
    ASSERT_TRUE(key.valid());
    const QString platform = PLATFORM;
    struct Case {
        QByteArray manifest;
        QString message;
    };
    const QString wrap = QStringLiteral("The update information on the server can't be read (%1).");
    // Each case breaks one field and leaves the rest good, so the message can come from that field
    // alone. The first has no platform, which counts as windows. A version without digits has its
    // own sentence, outside the common wrapping.
    const QList<Case> cases{
        {R"({"app": "VivuruzoRIZ", "version": "1.2", "file": "a.zip", "size": 1, "sha256": "ab"})",
         wrap.arg(QStringLiteral("it's for windows, not ") + platform)},
        {QStringLiteral(R"({"app": "Other", "platform": "%1", "version": "1.2", "file": "a.zip", "size": 1, "sha256": "ab"})")
             .arg(platform).toUtf8(),
         wrap.arg(QStringLiteral("it's for 'Other'"))},
        {QStringLiteral(R"({"app": "VivuruzoRIZ", "platform": "%1", "file": "a.zip", "size": 1, "sha256": "ab"})")
             .arg(platform).toUtf8(),
         wrap.arg(QStringLiteral("'version'"))},
        {QStringLiteral(R"({"app": "VivuruzoRIZ", "platform": "%1", "version": "beta", "file": "a.zip", "size": 1, "sha256": "ab"})")
             .arg(platform).toUtf8(),
         QStringLiteral("“beta” isn't a version number.")},
        {QStringLiteral(R"({"app": "VivuruzoRIZ", "platform": "%1", "version": "1", "file": "a.zip", "size": "x", "sha256": "ab"})")
             .arg(platform).toUtf8(),
         wrap.arg(QStringLiteral("'size' isn't a whole number"))},
        {"[1, 2]", wrap.arg(QStringLiteral("it isn't a JSON object"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::update_error_of([&] { verify(c.manifest, key.sign(c.manifest), key.public_key); }), c.message)
            << c.manifest.constData();

    // Names that could reach another folder or a stream of a file are odd.
    for (const char* file : {"../x.zip", "sub/x.zip", "sub\\x.zip", ".hidden.zip", "c:x.zip", "a\tb.zip"}) {
        // The name is put into raw JSON, so its backslashes are doubled and a tab is written as
        // \t. Backslashes go first; the other way round, the one added for the tab would be
        // doubled too. The expected message holds the name unescaped again.
        const QByteArray m = QStringLiteral(R"({"app": "VivuruzoRIZ", "platform": "%1", "version": "1", "file": "%2", "size": 1, "sha256": "ab"})")
                                 .arg(platform, QString::fromLatin1(file).replace("\\", "\\\\").replace("\t", "\\t"))
                                 .toUtf8();
        EXPECT_EQ(test::update_error_of([&] { verify(m, key.sign(m), key.public_key); }),
                  wrap.arg(QStringLiteral("odd file name '%1'").arg(QString::fromLatin1(file))))
            << file;
    }
    // Numbers are taken as they come: a version as its text, a size cut to its whole part.
    const QByteArray numbers = QStringLiteral(R"({"app": "VivuruzoRIZ", "platform": "%1", "version": 2, "file": "a.zip", "size": 12.9, "sha256": "AB"})")
                                   .arg(platform).toUtf8();
    // The digest comes back in lower case, the form toHex() gives, so the two can be compared as
    // plain text.
    const Release r = verify(numbers, key.sign(numbers), key.public_key);
    EXPECT_EQ(r.version, QStringLiteral("2"));
    EXPECT_EQ(r.size, 12);
    EXPECT_EQ(r.sha256, QStringLiteral("ab"));
}

TEST(UpdateManifest, EachSystemHasItsOwnManifest)
{
    // Windows has the bare name; other systems have theirs put in before the extension.
    EXPECT_EQ(manifest_name(QStringLiteral("macos")), QStringLiteral("latest-macos.json"));
    EXPECT_EQ(manifest_name(QStringLiteral("windows")), QStringLiteral("latest.json"));
#if defined(Q_OS_LINUX)
    // These constants depend on the system the tests are built for, so their values are pinned on
    // Linux alone.
    EXPECT_EQ(MANIFEST, QStringLiteral("latest-linux.json"));
    EXPECT_EQ(SIGNATURE, QStringLiteral("latest-linux.json.sig"));
#endif
}

TEST(UpdateServerAddress, EnvironmentThenConfigThenDefault)
{
    QTemporaryDir root;
    const QString def = QStringLiteral("https://default.example/PDF/");
    // A value inherited from the shell would win over the cases that follow.
    qunsetenv(URL_ENV_VAR);
    // The folder is still empty here, so there is no update.json and the default is used.
    EXPECT_EQ(configured_url(root.path(), def), def);
    write(root.filePath("update.json"), R"({"url": "  https://admin.example/u/  "})");
    EXPECT_EQ(configured_url(root.path(), def), QStringLiteral("https://admin.example/u/"));
    // Without a root there is no folder to look for update.json in, so the default holds although
    // the file exists.
    EXPECT_EQ(configured_url(std::nullopt, def), def);
    // update.json still names a server at this point, so a blank variable overrides both the file
    // and the default.
    qputenv(URL_ENV_VAR, "   ");
    EXPECT_EQ(configured_url(root.path(), def), QString()) << "blanks in the variable mean no server";
    qputenv(URL_ENV_VAR, " https://env.example/ ");
    EXPECT_EQ(configured_url(root.path(), def), QStringLiteral("https://env.example/"));
    qunsetenv(URL_ENV_VAR);
    // With the variable gone the file decides again. Blank, broken or non-object contents fall
    // back to the default, unlike a blank variable, which switches the server off.
    for (const QByteArray& config : {QByteArray(R"({"url": "  "})"), QByteArray("{bad json"), QByteArray("[\"x\"]")}) {
        write(root.filePath("update.json"), config);
        EXPECT_EQ(configured_url(root.path(), def), def) << config.constData();
    }
}

TEST(UpdateKeyFile, ReadOrRefused)
{
    QTemporaryDir dir;
    test::SigningKey key;
    ASSERT_TRUE(key.valid());
    const QString path = dir.filePath("update_key.pub");
    // Blanks and line breaks around the key text are ignored.
    write(path, "\n  " + key.public_text() + "  \n");
    EXPECT_EQ(public_key(path), key.public_key);

    EXPECT_EQ(test::update_error_of([&] { public_key(dir.filePath("missing.pub")); }),
              QStringLiteral("This copy of VivuruzoRIZ has no update key, so it can't check that an update is genuine."));
    const QString damaged = QStringLiteral("VivuruzoRIZ's update key is damaged: ");
    struct Case {
        QByteArray text;
        QString reason;
    };
    // The cases follow the order of the checks, each getting past the ones before it: bytes above
    // 127, then ASCII outside the base64 alphabet, then good base64 that decodes to 16 bytes.
    for (const Case& c : {Case{"\xc3\xa9", "it isn't ASCII text."}, Case{"%%%%", "it isn't base64 text."},
                          Case{QByteArray(16, 'a').toBase64(), "it holds 16 bytes, not 32."}}) {
        write(path, c.text);
        EXPECT_EQ(test::update_error_of([&] { public_key(path); }), damaged + c.reason) << c.text.constData();
    }
    // Only the file name is pinned, not the folder it lies in.
    EXPECT_TRUE(key_path().endsWith(QStringLiteral("update_key.pub")));
}
