// A heading of LibreOffice's tagged export retyped on the page in Edit PDF, then undone, redone
// and saved with the keys in every order: the structure tree holds the new text, and the file
// holds each font once, as a plain retype and save does (read back by poppler and qpdf).
#include "core/editing/text_lines.h"
#include "editing_window.h"
#include "producers.h"
#include "structure_text.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/inline_editor.h"
#include "ui/viewer/page_view.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUndoStack>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// The heading comes first because the test expects "H1: Summary" as the first entry of the
// structure tree. The paragraphs after it are there to show that their entries survive the retype
// unchanged.
constexpr const char* REPORT_FODT = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:h text:outline-level="1">Summary</text:h>
<text:p>Rising fuel prices changed how the fleet was run in the second half of the year, and this paragraph runs over two lines of the page to show it.</text:p>
<text:p>Closing words.</text:p>
</office:text></office:body></office:document>
)";

// One Impress slide: LibreOffice hangs its resources on the page tree and lets the page share them.
constexpr const char* SLIDE_FODP = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:automatic-styles>
<style:style style:name="T1" style:family="text"><style:text-properties fo:font-size="40pt" fo:font-weight="bold"/></style:style>
</office:automatic-styles>
<office:body><office:presentation>
<draw:page draw:name="page1">
<draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p><text:span text:style-name="T1">Quarterly Review</text:span></text:p></draw:text-box></draw:frame>
<draw:frame svg:x="2cm" svg:y="6cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Sales grew in every region.</text:p></draw:text-box></draw:frame>
</draw:page>
</office:presentation></office:body></office:document>
)";

// The font programs a file embeds, however it stores them.
int font_programs(const QString& pdf, const QString& scratch)
{
    // Rewrites the file with its streams unpacked and its objects outside object streams, so the
    // font keys can be found by a plain text search. `scratch` receives the copy and must be a
    // different path from `pdf`.
    if (run_tool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf,
                                          scratch}) > 2)
        return -1;
    QFile file(scratch);
    // -1 tells a failed reading from a file that embeds no font, which gives 0.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Latin-1 turns each byte into one character, so binary streams do no harm. The pattern takes
    // /FontFile, /FontFile2 and /FontFile3 followed by white space; "/FontFile2 12 0 R" counts
    // one.
    return int(QString::fromLatin1(file.readAll()).count(QRegularExpression(QStringLiteral("/FontFile[23]?\\s"))));
}

// pdffonts' rows without the object numbers: name, type, encoding and embedding.
QStringList fonts_of(const QString& pdf)
{
    QByteArray out;
    run_tool(QStringLiteral("pdffonts"), {pdf}, &out);
    QStringList rows = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts).mid(2);
    // simplified() shrinks the column padding to single spaces, so the last two fields are the
    // object number and generation: "ABCDEF+Sans TrueType WinAnsi yes yes yes 12 0" ends at the
    // third "yes". Those numbers may change from save to save without the font changing.
    for (QString& row : rows)
        row = row.simplified().section(' ', 0, -3);
    // Rows keep their order, their duplicates and their subset tags, so a comparison is stricter
    // than one by name alone.
    return rows;
}

// Narrows the base fixture for these tests: opening also waits for the window to be active, and a
// retype must leave exactly one undo step.
class RetypeTagsTest : public EditingWindowTest {
protected:
    void open_editing(const QString& path)
    {
        // Named in full because this method hides the base one; a bare call would call itself
        // without end.
        EditingWindowTest::open_editing(path);
        w->activateWindow();
        // Qt gives keyboard shortcuts to the active window, so keys sent before this could be
        // lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    // Double-click on the line, type over it, Return: one step.
    void retype(const QString& from, const QString& to)
    {
        ASSERT_NO_FATAL_FAILURE(retype_on_page(from, to));
        // A refused retype leaves 0 here. The check also means this helper works once per opened
        // document, as a second retype would make the count 2.
        ASSERT_EQ(w->undo_stack()->count(), 1);
    }
};

TEST_F(RetypeTagsTest, RetypedHeadingStaysTaggedAndUndoRedoStoreNoSecondFont)
{
    for (const char* tool : {"pdfinfo", "pdffonts", "qpdf"})
        if (!tool_available(tool))
            GTEST_SKIP() << tool << " is not installed";
    QString why;
    const QString source = libreoffice_pdf(dir, QStringLiteral("report.fodt"), REPORT_FODT, &why, true);
    if (source.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QStringList before = structure_texts(source);
    // Must come before first(), which is not valid on an empty list.
    ASSERT_FALSE(before.isEmpty());
    ASSERT_EQ(before.first(), QStringLiteral("H1: Summary"));
    // Only the heading's entry is changed, so the later comparison also fails if another element
    // loses or changes its text.
    QStringList expected = before;
    expected.first() = QStringLiteral("H1: Results");

    struct Case {
        const char* name;
        QStringList keys;  // after the retype, the last one a save
    };
    // There is one step to undo, and each list ends with it redone and saved. The last case writes
    // the file without the new heading first, so the redo has to work on a document whose saved
    // form no longer holds it.
    const QList<Case> cases{
        {"retyped and saved", {"save"}},
        {"undone and redone", {"undo", "redo", "save"}},
        {"saved, undone and redone", {"save", "undo", "redo", "save"}},
        {"undone, saved and redone", {"undo", "save", "redo", "save"}},
    };
    // Filled by the first case, the plain retype and save, and the measure for the rest; that case
    // must stay first.
    qint64 plain_size = 0;
    int plain_programs = 0;
    QStringList plain_fonts;
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("report-%1.pdf").arg(i));
        ASSERT_TRUE(QFile::copy(source, path));
        ASSERT_NO_FATAL_FAILURE(open_editing(path));
        // "Results" needs letters that "Summary" does not have, such as R and t, so a font subset
        // cut for the old heading alone would not be enough.
        ASSERT_NO_FATAL_FAILURE(retype(QStringLiteral("Summary"), QStringLiteral("Results")));
        for (const QString& k : c.keys)
            ASSERT_NO_FATAL_FAILURE(key(k));
        ASSERT_EQ(w->undo_stack()->index(), 1);
        // The window is closed before the outside tools read the file, and the next case opens its
        // own copy.
        w->close();
        flush();

        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}), 0);
        // Joined into one string so that a failure prints both trees in full.
        EXPECT_EQ(structure_texts(path).join(" | ").toStdString(), expected.join(" | ").toStdString());
        // Measured on the saved file itself, not on the unpacked copy made next.
        const qint64 size = QFileInfo(path).size();
        const int programs = font_programs(path, dir.filePath(QStringLiteral("plain-%1.pdf").arg(i)));
        if (i == 0) {
            plain_size = size;
            plain_programs = programs;
            plain_fonts = fonts_of(path);
            // Without this, counts of 0 or -1 in every case would agree and the equality below
            // would pass while proving nothing.
            EXPECT_GT(plain_programs, 0);
            continue;
        }
        // The same fonts, each stored once; the content may be packed a little differently.
        EXPECT_EQ(programs, plain_programs);
        EXPECT_EQ(fonts_of(path), plain_fonts);
        // Allows under five percent of growth: from 40,000 bytes the file must stay below 42,000.
        // This sees what the font count cannot, since qpdf leaves unreferenced objects out of its
        // rewritten copy, and a leftover font would show only in the size.
        EXPECT_LT(size, plain_size + plain_size / 20) << size << " bytes against " << plain_size;
    }
}

// The slide's title retyped, then undone and redone with a save after each step: the file
// holds each font program once, however the page came by its resources.
TEST_F(RetypeTagsTest, UndoAndRedoAcrossSavesOnASlideStoreNoSecondFont)
{
    for (const char* tool : {"pdffonts", "qpdf"})
        if (!tool_available(tool))
            GTEST_SKIP() << tool << " is not installed";
    QString why;
    const QString source = libreoffice_pdf(dir, QStringLiteral("slide.fodp"), SLIDE_FODP, &why);
    if (source.isEmpty())
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char* name;
        QStringList keys;
    };
    // The second case saves the retyped, the undone and the redone state in turn. The third undoes
    // twice and redoes twice around a save of the undone state. Both end with the title retyped,
    // so they can be held against the first.
    const QList<Case> cases{
        {"retyped and saved", {"save"}},
        {"saved after each step", {"save", "undo", "save", "redo", "save"}},
        {"saved, undone twice and redone", {"save", "undo", "redo", "undo", "save", "redo", "save"}},
    };
    int plain_programs = 0;
    qint64 plain_size = 0;
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("slide-%1.pdf").arg(i));
        ASSERT_TRUE(QFile::copy(source, path));
        ASSERT_NO_FATAL_FAILURE(open_editing(path));
        // Y and O do not occur in the old title, so its own subset may not be able to draw the new
        // one.
        ASSERT_NO_FATAL_FAILURE(retype(QStringLiteral("Quarterly Review"), QStringLiteral("Yearly Overview")));
        for (const QString& k : c.keys)
            ASSERT_NO_FATAL_FAILURE(key(k));
        w->close();
        flush();
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}), 0);
        const int programs = font_programs(path, dir.filePath(QStringLiteral("slide-plain-%1.pdf").arg(i)));
        const qint64 size = QFileInfo(path).size();
        if (i == 0) {
            plain_programs = programs;
            plain_size = size;
            // Keeps the baseline meaningful: -1 for a failed reading or 0 for no embedded font
            // stops here as a failure.
            EXPECT_GT(programs, 0);
            continue;
        }
        // One more than the baseline would mean that a save, undo or redo had added a font the
        // page already had.
        EXPECT_EQ(programs, plain_programs);
        EXPECT_LT(size, plain_size + plain_size / 20) << size << " bytes against " << plain_size;
    }
}

}  // namespace
}  // namespace vivuruzoriz::test
