/*
 * Checks that the self-test report turns the outcome of a callable into one line of text, and that
 * the component checks behind it get real answers from the linked libraries and the data files. A
 * check either returns a short detail text or throws, and the report makes an OK, SKIP or FAIL
 * line of that. The tests build a report, run checks through it, and compare lines, the failure
 * count and the saved file. Other tests call the component checks directly and look at the
 * returned version text, which depends on the libraries installed.
 */
#include "core/base/errors.h"
#include "core/diagnostics/component_checks.h"
#include "core/diagnostics/self_test_report.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vivuruzoriz;

namespace {

// The program's resources folder in the source tree.
QString resources_dir() { return QDir::cleanPath(QStringLiteral(VIVURUZORIZ_FIXTURES "/../../resources")); }

QString only_check_line(const SelfTestReport::Test& test, bool optional = false)
{
    SelfTestReport report;
    report.check(QStringLiteral("import Thing"), test, optional);
    return report.lines().value(0);
}

}  // namespace

TEST(SelfTestReport, LinesForEachOutcome)
{
    struct Case {
        SelfTestReport::Test test;
        bool optional;
        const char* pattern;
    };
    // An empty return leaves out the colon, while a text such as "v1.2" follows it. A skipped
    // check shows just the message; a failed one puts the exception's type name first, which then
    // stands alone when the message is empty. Lambdas that only throw need the written return
    // type, since it would otherwise be deduced as void.
    const QList<Case> cases{
        {[] { return QString(); }, false, R"(^OK    import Thing \(\d+\.\d s\)$)"},
        {[] { return QStringLiteral("v1.2"); }, false, R"(^OK    import Thing: v1\.2 \(\d+\.\d s\)$)"},
        {[]() -> QString { throw std::runtime_error("no voices"); }, true, R"(^SKIP  import Thing: no voices$)"},
        {[]() -> QString { throw checks::CheckFailed(QStringLiteral("broken")); }, false,
         R"(^FAIL  import Thing: CheckFailed: broken$)"},
        {[]() -> QString { throw std::runtime_error(""); }, false, R"(^FAIL  import Thing: runtime_error$)"},
    };
    for (const Case& c : cases) {
        const QString line = only_check_line(c.test, c.optional);
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(line).hasMatch()) << line.toStdString();
    }
}

TEST(SelfTestReport, OnlyRequiredFailuresCountAndTheResultSaysHowMany)
{
    SelfTestReport report;
    report.check(QStringLiteral("a"), [] { return QString(); });
    report.check(QStringLiteral("voice"), []() -> QString { throw std::runtime_error("x"); }, true);
    // Adds the RESULT line, so it has to run before lines().last() is compared.
    report.finish();
    EXPECT_EQ(report.failures(), 0);
    EXPECT_EQ(report.lines().last(), QStringLiteral("RESULT: all passed"));

    SelfTestReport failing;
    // Both checks have the same name and still count as two failures.
    for (int i = 0; i < 2; ++i)
        failing.check(QStringLiteral("b"), []() -> QString { throw PdfError(QStringLiteral("no")); });
    failing.finish();
    EXPECT_EQ(failing.failures(), 2);
    EXPECT_EQ(failing.lines().last(), QStringLiteral("RESULT: 2 failed"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    failing.write(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is read without text mode, so this compares exact bytes: UTF-8, one newline between
    // lines and one at the end.
    EXPECT_EQ(f.readAll(), (failing.lines().join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

TEST(SelfTestReport, MissingDataFilesAreListedInOneFailure)
{
    QTemporaryDir resources;
    // QFile::copy doesn't create folders, so the target folder must exist before the fonts are
    // copied.
    QDir().mkpath(resources.filePath(QStringLiteral("fonts")));
    const QString source = resources_dir();
    for (const QString& font : checks::program_fonts())
        QFile::copy(QDir(source).filePath(font), resources.filePath(font));
    // With the whole set in place the check returns the folder it was given.
    EXPECT_EQ(checks::check_data_files(resources.path()), resources.path());

    // One file gone, one that is no font at all.
    QFile::remove(resources.filePath(QStringLiteral("fonts/Caveat.ttf")));
    QFile broken(resources.filePath(QStringLiteral("fonts/NotoSerif.ttf")));
    // Truncating keeps the file but drops the copied font. The check must look at the content,
    // since a file that merely exists is still listed as missing.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a font at all\n");
    // Closing flushes the text to disk before the check reads the file.
    broken.close();
    SelfTestReport report;
    report.check(QStringLiteral("Program data files"), [&] { return checks::check_data_files(resources.path()); });
    // Both problems share one line. NotoSerif comes first although Caveat was removed earlier, so
    // the order isn't that of the changes made here.
    EXPECT_EQ(report.lines().value(0),
              QStringLiteral("FAIL  Program data files: MissingFiles: missing fonts/NotoSerif.ttf, fonts/Caveat.ttf"));
}

TEST(SelfTestReport, LinkedComponentsWork)
{
    // Most of these compare a prefix, which lets a patch release of the library pass; OpenCV and
    // libp11 must match in full.
    EXPECT_TRUE(checks::check_mupdf().startsWith(QStringLiteral("MuPDF 1.25")));
    EXPECT_TRUE(checks::check_openssl().startsWith(QStringLiteral("OpenSSL 3")));
    EXPECT_TRUE(checks::check_second_parser().startsWith(QStringLiteral("poppler 22."))) << checks::check_second_parser().toStdString();
    EXPECT_EQ(checks::check_opencv(), QStringLiteral("OpenCV 4.6.0"));
    EXPECT_TRUE(checks::check_font_subsetter(resources_dir()).startsWith(QStringLiteral("HarfBuzz")));
    EXPECT_NO_THROW(checks::check_time_zones());
    EXPECT_EQ(checks::check_pkcs11_client(), QStringLiteral("libp11"));
    EXPECT_TRUE(checks::check_signing().startsWith(QStringLiteral("MuPDF 1.25")));
    // A folder without fonts gives the subsetter nothing to work on, which must end in an
    // exception and not in a version text.
    QTemporaryDir empty;
    EXPECT_THROW(checks::check_font_subsetter(empty.path()), checks::CheckFailed);
}

// The image libraries, the path validator, the phoneme converter and the CA bundle each
// answer for real, reported like every other line.
TEST(SelfTestReport, FormatTrustAndPhonemeChecks)
{
    EXPECT_TRUE(checks::check_tiff().startsWith(QStringLiteral("LIBTIFF, Version 4"))) << checks::check_tiff().toStdString();
    EXPECT_TRUE(checks::check_jpeg2000().startsWith(QStringLiteral("OpenJPEG 2."))) << checks::check_jpeg2000().toStdString();
    EXPECT_TRUE(checks::check_certificate_paths().startsWith(QStringLiteral("OpenSSL 3")));
    // espeak-ng's American English for "hello world".
    EXPECT_EQ(checks::check_phonemes(), QStringLiteral("həlˈoʊ wˈɜːld"));

    const QString system = checks::check_ca_bundle();
    // Two digits or more means at least ten certificates, and the slash requires an absolute path.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{2,} certificates in /")).match(system).hasMatch())
        << system.toStdString();
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.pem"));
    QFile f(empty);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no certificates here\n");
    f.close();
    SelfTestReport report;
    report.check(QStringLiteral("Trusted CA certificates"), [&] { return checks::check_ca_bundle(empty); });
    // gone.pem is never created, so this is the unreadable case, reported differently from a
    // readable file without certificates.
    report.check(QStringLiteral("Trusted CA certificates"),
                 [&] { return checks::check_ca_bundle(dir.filePath(QStringLiteral("gone.pem"))); });
    EXPECT_EQ(report.lines().value(0),
              QStringLiteral("FAIL  Trusted CA certificates: CheckFailed: %1 holds no certificates").arg(empty));
    EXPECT_TRUE(report.lines().value(1).endsWith(QStringLiteral("gone.pem can't be read")));
    EXPECT_EQ(report.failures(), 2);
}
