/*
 * Checks how Ghostscript is found, given its strings, run and watched, and what its converted
 * copies contain. The search and run cases put shell scripts or empty files in temporary folders
 * in place of the real program, which lets them decide its output, exit code and duration. The
 * conversion cases need an installed Ghostscript and are skipped without one; they judge the copy,
 * the notes or exception that come with it, and in places that no temporary file stays behind.
 * Some tests change environment variables of the whole process, so these have to be put back
 * before the next test.
 */
#include "core/diagnostics/component_checks.h"
#include "core/mupdf/document.h"
#include "core/output/compliance.h"
#include "core/output/ghostscript.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

// A stand-in Ghostscript: a shell script with the given body.
QString fake_gs(const QTemporaryDir& dir, const QByteArray& body)
{
    const QString path = test::write_file(dir, "gs", "#!/bin/sh\n" + body);
    // A newly written file isn't executable, so without this the script couldn't be started.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void make_file(const QString& path)
{
    // Opening a file doesn't create its folders, so they are made first. The file stays empty,
    // because the search cases go by its name and place only.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT returns from this helper, not from the test that called it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Reads the variable when it is constructed, so it has to be declared before the test changes the
// environment.
struct EnvGuard {
    QByteArray old = qgetenv("VIVURUZORIZ_GHOSTSCRIPT");
    ~EnvGuard() { qputenv("VIVURUZORIZ_GHOSTSCRIPT", old); }
};

}  // namespace

TEST(GhostscriptFind, EnvironmentFirstButOnlyWhenTheFileExists)
{
    EnvGuard guard;
    QTemporaryDir dir;
    const QString gs = fake_gs(dir, "exit 0\n");
    qputenv("VIVURUZORIZ_GHOSTSCRIPT", gs.toUtf8());
    EXPECT_EQ(ghostscript::find(), gs);
    qputenv("VIVURUZORIZ_GHOSTSCRIPT", dir.filePath("missing").toUtf8());
    // A configured path without a file is passed over and the search goes on. It may find an
    // installed program or nothing, so the test can only say what the result is not.
    EXPECT_NE(ghostscript::find(), dir.filePath("missing"));
}

TEST(GhostscriptFind, ProgramFilesVersionsComparedAsNumbers)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("pf");
    const QString second = dir.filePath("pf86");
    // As text "9.56.1" sorts after "10.02.0"; compared as numbers 10 beats 9, and the second file
    // is the right answer.
    make_file(first + "/gs/gs9.56.1/bin/gswin64c.exe");
    make_file(first + "/gs/gs10.02.0/bin/gswin64c.exe");
    make_file(first + "/gs/gsnothing/bin/gswin32c.exe");
    make_file(second + "/gs/gs99/bin/gswin32c.exe");
    // The order of the folders outranks the version: gs99 in the second folder loses because the
    // first already has a match.
    EXPECT_EQ(ghostscript::newest_in_program_files({first, second}), first + "/gs/gs10.02.0/bin/gswin64c.exe");
    EXPECT_EQ(ghostscript::newest_in_program_files({dir.filePath("none"), second}), second + "/gs/gs99/bin/gswin32c.exe");
    EXPECT_EQ(ghostscript::newest_in_program_files({dir.filePath("none")}), std::nullopt);
    EXPECT_EQ(ghostscript::version("gs10.02.0"), QList<int>({10, 2, 0}));
    // A name without digits still gives one number, so it can be compared with the others and
    // ranks below every real version.
    EXPECT_EQ(ghostscript::version("gs"), QList<int>({0}));
}

TEST(GhostscriptHome, NewestVersionFolderHoldingTheDefinitionFiles)
{
    QTemporaryDir dir;
    const QString gs = fake_gs(dir, "exit 0\n");
    QDir().mkpath(dir.filePath("bin"));
    // The program moves into bin because its home is looked for in the share folder beside bin.
    QFile::rename(gs, dir.filePath("bin/gs"));
    make_file(dir.filePath("share/ghostscript/9.50/lib/PDFA_def.ps"));
    make_file(dir.filePath("share/ghostscript/10.0/lib/PDFA_def.ps"));
    // The highest number, but without the definition file, so 10.0 has to win. Against 9.50 it
    // wins only when compared as a number.
    QDir().mkpath(dir.filePath("share/ghostscript/11.0/lib"));  // no definition files
    // The temporary folder may be reached through a symbolic link, so the expected path is
    // resolved as well.
    EXPECT_EQ(ghostscript::home(dir.filePath("bin/gs")), QDir(dir.path()).canonicalPath() + "/share/ghostscript/10.0");
}

TEST(GhostscriptStrings, PathsAndTitlesQuoted)
{
    // Printable ASCII stays readable, with brackets and backslashes escaped. A single character
    // outside it, even a tab, turns the whole text into hex. U+1F600 doesn't fit into 16 bits and
    // becomes the pair D83D DE00.
    const struct {
        QString text;
        QString quoted;
    } titles[] = {
        {"Report (final)", "(Report \\(final\\))"},
        {"a\\b", "(a\\\\b)"},
        {"", "()"},
        // Beyond printable ASCII: UTF-16BE after the byte order mark, in hex.
        {"Z\u00fcrich", "<FEFF005A00FC0072006900630068>"},
        {"Tab\t", "<FEFF0054006100620009>"},
        {"\U0001F600", "<FEFFD83DDE00>"},
    };
    for (const auto& t : titles)
        EXPECT_EQ(ghostscript::ps_string(t.text), t.quoted) << t.text.toStdString();
    EXPECT_EQ(ghostscript::ps_path("/gs/share (x)/srgb.icc"), "(/gs/share \\(x\\)/srgb.icc)");
    // Paths keep their bytes instead of going to UTF-16: the letter is C3 BC in UTF-8, written in
    // octal as \303\274.
    EXPECT_EQ(ghostscript::ps_path("/home/j\u00fcrgen/a\\b.icc"), "(/home/j\\303\\274rgen/a\\\\b.icc)");
}

TEST(GhostscriptRun, PageLinesReportProgressAndBannersAreDropped)
{
    QTemporaryDir dir;
    const QString gs = fake_gs(dir,
                               "echo 'GPL Ghostscript 10.00.0 (2022-09-21)'\n"
                               "echo 'Copyright (C) 2022 Artifex'\n"
                               "echo 'Page 3'\n"
                               "echo '   **** Warning: font substituted'\n"
                               "echo 'GPL Ghostscript 10.00.0: Annotation set to non-printing,'\n"
                               "echo ' not permitted in PDF/A, annotation will not be present in output file'\n"
                               "echo ''\n"
                               "exit 0\n");
    QList<std::pair<int, int>> seen;
    // The first entry of the list is the program itself, and 10 is the number of pages expected,
    // which comes back as the total in each call.
    const QStringList kept = ghostscript::run({gs}, 10, [&](int done, int total, const QString& stage) {
        EXPECT_EQ(stage, "Converting page");
        seen.append({done, total});
        return true;
    }, "Converting page");
    // A note that names the product keeps its text, joined with the line it runs on to.
    EXPECT_EQ(kept, (QStringList{"   **** Warning: font substituted",
                                 "Annotation set to non-printing, not permitted in PDF/A, annotation will not be "
                                 "present in output file"}));
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.front(), std::make_pair(0, 10));
    // "Page 3" means that the third page is starting, so two are done. The lower bound on the
    // calls above leaves room for further calls while the program is running.
    EXPECT_TRUE(seen.contains(std::make_pair(2, 10)));
}

TEST(GhostscriptRun, FailureNamesTheLastEightMessages)
{
    QTemporaryDir dir;
    // Ten messages and a failing exit code: only the last eight, 3 to 10, go into the error.
    const QString gs = fake_gs(dir, "for i in 1 2 3 4 5 6 7 8 9 10; do echo \"problem $i\"; done\nexit 1\n");
    try {
        ghostscript::run({gs}, 1, {}, "x");
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Ghostscript couldn't convert the document:\nproblem 3\nproblem 4\nproblem 5\n"
                               "problem 6\nproblem 7\nproblem 8\nproblem 9\nproblem 10");
    }
    // A program that can't be started must end in the same exception type as one that fails.
    EXPECT_THROW(ghostscript::run({dir.filePath("absent")}, 1, {}, "x"), PdfError);
}

TEST(GhostscriptRun, CancelKillsAChildThatHangsOrPrintsPages)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath("still-running");
    // The script prints one page line and then goes silent, so the callback has to be asked while
    // waiting too. Otherwise the cancel would come only after the 30 seconds, when the marker
    // already exists.
    const QString gs = fake_gs(dir, "echo 'Page 1'\nsleep 30\ntouch '" + marker.toUtf8() + "'\n");
    int calls = 0;
    EXPECT_THROW(ghostscript::run({gs}, 5, [&](int, int, const QString&) { return ++calls < 3; }, "x"),
                 Canceled);
    // Killed in its sleep: it never went on to leave the marker.
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(GhostscriptConvert, RefusesBeforeRunning)
{
    QTemporaryDir dir;
    mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(2));
    try {
        // There is no skip for a missing Ghostscript in this test: both refusals have to come
        // before the program is needed.
        ghostscript::convert_standard(doc, dir.filePath("a.pdf"), "pdfz");
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Unknown standard 'pdfz'.");
    }
    try {
        ghostscript::to_postscript(doc, {0, 1}, dir.filePath("a.eps"), true);
        FAIL();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Encapsulated PostScript holds one page: choose a single page.");
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(GhostscriptConvert, StandardCopiesWithTheRealGhostscript)
{
    if (!ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    QTemporaryDir dir;
    mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(2));
    struct Case {
        QString key;
        QByteArray marker;
    };
    for (const Case& c : QList<Case>{{"pdfa", "pdfaid:part"}, {"pdfx", "GTS_PDFX"}, {"pdfe", "PDF/E-1"}}) {
        const QString target = dir.filePath(c.key + ".pdf");
        QList<int> ticks;
        ghostscript::convert_standard(doc, target, c.key, [&](int done, int, const QString&) {
            ticks.append(done);
            return true;
        });
        const mupdf::Document back = mupdf::Document::open_file(target);
        EXPECT_EQ(back.page_count(), 2) << c.key.toStdString();
        // The marker sits in the (compressed) XMP or the output intent: let qpdf expand it.
        QByteArray expanded;
        if (test::tool_available("qpdf")) {
            // This form of the file has its streams uncompressed and no objects packed into
            // streams, so a plain search of the bytes can find the marker.
            ASSERT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", target, dir.filePath("q.pdf")}), 0);
            expanded = test::read_file(dir.filePath("q.pdf"));
            EXPECT_TRUE(expanded.contains(c.marker)) << c.key.toStdString();
        }
    }
    // The temporary names begin with a dot, so they are listed only with the Hidden filter.
    EXPECT_EQ(QDir(dir.path()).entryList({".~vivuruzoriz-*"}, QDir::Files | QDir::Hidden), QStringList{});
}

TEST(GhostscriptConvert, LinksGhostscriptWouldDropStopTheCopyBeforeItIsWritten)
{
    if (!ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    QTemporaryDir dir;
    QString why;
    const QString manual = test::latex_linked_manual(dir, &why);
    if (manual.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const auto before = test::qpdf_link_flags(manual, &why);
    if (!before)
        GTEST_SKIP() << why.toStdString();
    // Fewer links would make a poor test, as the comparison of counts below could hold by chance.
    ASSERT_GE(before->size(), 5);
    // pdflatex writes links without /F, which PDF/A treats as not printing: Ghostscript
    // leaves every one of them out.
    mupdf::Document doc = mupdf::Document::open_file(manual);
    EXPECT_EQ(ghostscript::count_links(doc), before->size());
    const QString target = dir.filePath("manual_pdfa.pdf");
    try {
        ghostscript::convert_standard(doc, target, "pdfa");
        ADD_FAILURE() << "the copy was written without its links";
    } catch (const ghostscript::LinksWouldBeLost& e) {
        EXPECT_EQ(e.lost, before->size());
        // One call to arg fills both places, since it replaces every %1. All links are lost, so
        // both numbers are the same.
        EXPECT_EQ(e.message(), QStringLiteral("The converted copy would lose %1 of the document's %1 links "
                                              "(Ghostscript left them out).")
                                   .arg(before->size()));
    }
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(QDir(dir.path()).entryList({".~vivuruzoriz-*"}, QDir::Files | QDir::Hidden), QStringList{});

    // Asked for anyway, the copy is written without them.
    ghostscript::convert_standard(doc, target, "pdfa", {}, {.allow_lost_links = true});
    // Without a result from qpdf the value is {-1}, which differs from the empty list, so a failed
    // reading can't pass as "no links".
    EXPECT_EQ(test::qpdf_link_flags(target, &why).value_or(QList<int>{-1}), QList<int>{});
}

namespace {

// The text of the copy's XMP packet, after qpdf expanded it; empty without qpdf.
QString xmp_of(const QTemporaryDir& dir, const QString& path)
{
    if (!test::tool_available("qpdf"))
        return {};
    // The prefix keeps the expanded file apart from the copy, which may lie in the same folder
    // under the same name.
    const QString expanded = dir.filePath("xmp-" + QFileInfo(path).fileName());
    EXPECT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", path, expanded}), 0);
    const QByteArray bytes = test::read_file(expanded);
    const qsizetype begin = bytes.indexOf("<x:xmpmeta");
    const qsizetype end = bytes.indexOf("</x:xmpmeta>", begin);
    // Both ends must be found, otherwise the result is empty. The closing tag itself isn't
    // included.
    return begin < 0 || end < 0 ? QString() : QString::fromUtf8(bytes.mid(begin, end - begin));
}

}  // namespace

TEST(GhostscriptConvert, TitlesBeyondAsciiReachTheCopyAndItsXmp)
{
    if (!ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    if (!test::tool_available("pdfinfo"))
        GTEST_SKIP() << "pdfinfo is not installed";
    QTemporaryDir dir;
    // Combines what quoting can get wrong: a letter beyond ASCII, brackets and a backslash.
    const QString title = QStringLiteral("Audit Title Z\u00fcrich (draft) \\ 2");
    for (const QString standard : {"pdfa", "pdfx"}) {
        SCOPED_TRACE(standard.toStdString());
        mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(1));
        // The information dictionary is added as an object of its own and the trailer gets a
        // reference to it. The texts are then put into the resolved dictionary.
        const mupdf::Obj ref = doc.add_object(doc.new_dict());
        doc.trailer().put("Info", ref);
        mupdf::Obj info = ref.resolve();
        info.put_text("Title", title);
        info.put_text("Author", QStringLiteral("Ann"));
        // Makes sure the title is in the source, so that a later mismatch can be blamed on the
        // conversion.
        ASSERT_EQ(doc.metadata("info:Title"), title);
        const QString target = dir.filePath(standard + ".pdf");
        const QStringList notes = ghostscript::convert_standard(doc, target, standard);
        for (const QString& note : notes)
            EXPECT_FALSE(note.contains("DOCINFO")) << note.toStdString();
        QByteArray out;
        ASSERT_EQ(test::run_tool("pdfinfo", {target}, &out), 0);
        QMap<QString, QString> fields;
        for (const QString& line : QString::fromUtf8(out).split('\n'))
            fields.insert(line.section(':', 0, 0), line.section(':', 1).trimmed());
        EXPECT_EQ(fields.value("Title"), title);
        EXPECT_EQ(fields.value("Author"), "Ann");
        const QString xmp = xmp_of(dir, target);
        if (standard == "pdfa" && test::tool_available("qpdf")) {
            EXPECT_TRUE(xmp.contains(QStringLiteral("<rdf:li xml:lang='x-default'>") + title + QStringLiteral("</rdf:li>")))
                << xmp.toStdString();
            EXPECT_TRUE(xmp.contains("pdfaid:part='2'")) << xmp.toStdString();
        }
        if (test::tool_available("qpdf")) {
            EXPECT_EQ(test::run_tool("qpdf", {"--check", target}), 0);
        }
    }
}

TEST(GhostscriptConvert, PressCopyOfALinkedManualIsPdfxWithoutItsLinks)
{
    if (!ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    QTemporaryDir dir;
    QString why;
    const QString manual = test::latex_linked_manual(dir, &why);
    if (manual.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_file(manual);
    // Counted before the fix, which takes the links out of this same document.
    const int links = ghostscript::count_links(doc);
    ASSERT_GE(links, 5);
    // As Save as PDF/X does it: the copy is fixed, then converted.
    const QStringList changes = compliance::fix_copy(doc, "pdfx");
    EXPECT_TRUE(changes.contains(QStringLiteral("Removed %1 link(s) (PDF/X allows none on the printed page).").arg(links)))
        << changes.join('\n').toStdString();
    const QString target = dir.filePath("manual_pdfx.pdf");
    const QStringList notes = ghostscript::convert_standard(doc, target, "pdfx");
    // The conversion may succeed and still give up the standard with only a note, so the notes are
    // searched for both signs of that.
    for (const QString& note : notes) {
        EXPECT_FALSE(note.contains("reverting to normal PDF output")) << note.toStdString();
        EXPECT_FALSE(note.contains("not permitted in PDF/X")) << note.toStdString();
    }
    if (test::tool_available("qpdf")) {
        ASSERT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", target, dir.filePath("q.pdf")}), 0);
        const QByteArray expanded = test::read_file(dir.filePath("q.pdf"));
        EXPECT_TRUE(expanded.contains("/GTS_PDFXVersion"));
        EXPECT_TRUE(expanded.contains("/GTS_PDFX"));
        EXPECT_EQ(test::qpdf_link_flags(target, &why).value_or(QList<int>{-1}), QList<int>{});
    }
}

TEST(GhostscriptCheck, SelfTestConvertsOrSaysGhostscriptIsMissing)
{
    EnvGuard guard;
    // The guard covers only the configured path, so PATH is saved by hand.
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir empty;
    qunsetenv("VIVURUZORIZ_GHOSTSCRIPT");
    qputenv("PATH", empty.path().toUtf8());
    try {
        checks::check_ghostscript();
        ADD_FAILURE() << "no Ghostscript, yet the check passed";
    } catch (const checks::CheckFailed& e) {
        EXPECT_STREQ(e.what(), "Ghostscript wasn't found");
    }
    // Restored before the second half, which needs the real search path. The configured path stays
    // unset until the guard puts it back.
    qputenv("PATH", path);
    if (!ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    // On success the check returns the path of the program it used, which must be the one the
    // search finds.
    EXPECT_EQ(checks::check_ghostscript(), *ghostscript::find());
}
