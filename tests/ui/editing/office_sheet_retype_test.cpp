// A LibreOffice Calc sheet (a header and footer drawn in clipping bands, bordered cells, a
// merged title, a wide column under the footer's page number) retyped on the page in Edit PDF: the new values are drawn where the old ones
// were, measured by ink in poppler's picture of the saved file, and undoing and redoing
// every step stores no font twice.
#include "core/editing/text_lines.h"
#include "editing_window.h"
#include "ppm.h"
#include "producers.h"
#include "ui/editing/edit_controller.h"
#include "ui/markup/inline_editor.h"
#include "ui/viewer/page_view.h"

#include <QFile>
#include <QUndoStack>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// The test below looks lines up by their exact text, so "13,200.50" and "Quarterly Budget 2024"
// must match the literals it uses. The cells are typed as strings, which keeps the figures' commas
// and decimals as written here. The title is centred and bold over three columns, the figures are
// italic and set to the right, so the two retyped lines use different faces and alignments.
constexpr const char* BUDGET_FODS = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <style:style style:name="co1" style:family="table-column"><style:table-column-properties style:column-width="2.5cm"/></style:style>
 <style:style style:name="co2" style:family="table-column"><style:table-column-properties style:column-width="8cm"/></style:style>
 <style:style style:name="ce1" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000"/><style:paragraph-properties fo:text-align="center"/><style:text-properties fo:font-weight="bold" fo:font-size="14pt"/></style:style>
 <style:style style:name="ce2" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000"/></style:style>
 <style:style style:name="ce3" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000"/><style:paragraph-properties fo:text-align="end"/><style:text-properties fo:font-style="italic"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Budget">
<table:table-column table:style-name="co1"/><table:table-column table:style-name="co2"/><table:table-column table:style-name="co1"/>
<table:table-row><table:table-cell table:style-name="ce1" table:number-columns-spanned="3" office:value-type="string"><text:p>Quarterly Budget 2024</text:p></table:table-cell><table:covered-table-cell/><table:covered-table-cell/></table:table-row>
<table:table-row><table:table-cell table:style-name="ce2" office:value-type="string"><text:p>Rent</text:p></table:table-cell><table:table-cell table:style-name="ce3" office:value-type="string"><text:p>13,200.50</text:p></table:table-cell><table:table-cell table:style-name="ce2" office:value-type="string"><text:p>paid</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:style-name="ce2" office:value-type="string"><text:p>Travel</text:p></table:table-cell><table:table-cell table:style-name="ce3" office:value-type="string"><text:p>2,480.75</text:p></table:table-cell><table:table-cell table:style-name="ce2" office:value-type="string"><text:p>open</text:p></table:table-cell></table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)";

// Sets both the resolution poppler draws at (72 * 2 = 144 dpi) and the step from page points to
// pixels in `ink`; the two must agree or the boxes would land on the wrong pixels.
constexpr int SCALE = 2;  // pixels a point in poppler's picture

// Page 1 as poppler draws it.
mupdf::RgbPixels poppler_page(const QTemporaryDir& dir, const QString& pdf, const QString& name)
{
    // pdftoppm adds ".ppm" to this stem itself, and -singlefile keeps the page number out of the
    // name. Each call needs its own `name`, or a later picture replaces an earlier one.
    const QString root = dir.filePath(name);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(run_tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(72 * SCALE),
                                                    QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                    QStringLiteral("1"), QStringLiteral("-singlefile"), pdf, root}),
              0);
    return read_ppm(read_file(root + QStringLiteral(".ppm")));
}

// Dark pixels inside a box of the page (points, top-left origin).
int ink(const mupdf::RgbPixels& px, const QRectF& box)
{
    int dark = 0;
    // Edges are cut down to whole pixels and the far edge is left out: a box from 10.3 to 24.6
    // points covers rows 20 to 48.
    for (int y = int(box.top() * SCALE); y < int(box.bottom() * SCALE); ++y)
        for (int x = int(box.left() * SCALE); x < int(box.right() * SCALE); ++x) {
            // A box may reach past the picture; those pixels are passed over, so an empty picture
            // counts 0.
            if (x < 0 || y < 0 || x >= px.width || y >= px.height)
                continue;
            // Rows lie `stride` bytes apart, with three bytes a pixel. The cast to unsigned
            // matters: where char is signed, a white 255 would read as -1 and count as dark.
            const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
            // Dark means the channels average below 128: 100 + 120 + 140 = 360 is under 384 and
            // adds one, while 128 three times is 384 and adds nothing.
            dark += p[0] + p[1] + p[2] < 3 * 128;
        }
    return dark;
}

// pdffonts' font names, subset tags left off.
QStringList font_names(const QString& pdf)
{
    QByteArray out;
    run_tool(QStringLiteral("pdffonts"), {pdf}, &out);
    QStringList names;
    // The first two lines are pdffonts' headings. A name such as "ABCDEF+Sans" becomes "Sans"; one
    // without a tag stays whole.
    for (const QString& row : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts).mid(2))
        names.append(row.section(' ', 0, 0).section('+', -1));
    // Sorted so that the order of the fonts in the file does not matter. Duplicates stay in, so a
    // font stored twice makes the list longer.
    names.sort();
    return names;
}

class OfficeSheetRetypeTest : public EditingWindowTest {
protected:
    // Reads the session's current first page, so a document must be open, and text that has been
    // retyped is no longer found under its old wording. The first exact match wins.
    editing::TextLine line_named(const QString& text) const
    {
        for (const editing::TextLine& line : editing::text_lines(*w->session(), 0))
            if (line.text == text)
                return line;
        ADD_FAILURE() << "no line " << text.toStdString();
        return {};
    }
};

TEST_F(OfficeSheetRetypeTest, RetypedCellAndMergedTitleAreDrawnWhereTheOldTextWas)
{
    // A machine without the tools skips the test instead of failing it.
    if (const QString tool = missing_tool({"pdftoppm", "pdftotext", "pdffonts", "qpdf"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed";
    QString why;
    const QString source = libreoffice_pdf(dir, QStringLiteral("budget.fods"), BUDGET_FODS, &why);
    if (source.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // One picture of the source serves all the cases, since each starts from a fresh copy of it.
    const mupdf::RgbPixels before = poppler_page(dir, source, QStringLiteral("before"));

    struct Case {
        const char* name;
        QStringList keys;  // after both retypes, the last one a save
    };
    // Two retypes mean two steps on the stack, so two undos bring back the original. Every list
    // redoes what it undid and then saves, so the file on disk must end with both new values. The
    // last case also saves in the undone state, which makes the final save put the new text back
    // over a file that had lost it.
    const QList<Case> cases{
        {"retyped and saved", {"save"}},
        {"every step undone and redone", {"undo", "undo", "redo", "redo", "save"}},
        {"saved, undone and redone", {"save", "undo", "undo", "save", "redo", "redo", "save"}},
    };
    QStringList plain_fonts;
    // The first case has to be the plain retype: it supplies the font list the others are compared
    // with.
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("budget-%1.pdf").arg(i));
        ASSERT_TRUE(QFile::copy(source, path));
        // QFile::copy carries the source's permissions over, so a read-only source would give a
        // copy that cannot be saved to.
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
        ASSERT_NO_FATAL_FAILURE(open_editing(path));
        // Both boxes are taken before any typing, while the old texts can still be found; they
        // mark where the new ink has to be.
        const QRectF cell = line_named(QStringLiteral("13,200.50")).rect;
        const QRectF title = line_named(QStringLiteral("Quarterly Budget 2024")).rect;
        // The new figure needs a 9 and the new title a 5, which the old ones lack, so a font
        // subset cut for the old text alone would not have the glyphs.
        ASSERT_NO_FATAL_FAILURE(retype_on_page(QStringLiteral("13,200.50"), QStringLiteral("13,950.25")));
        ASSERT_NO_FATAL_FAILURE(retype_on_page(QStringLiteral("Quarterly Budget 2024"), QStringLiteral("Quarterly Budget 2025"), true));
        ASSERT_EQ(w->undo_stack()->count(), 2);
        for (const QString& k : c.keys)
            ASSERT_NO_FATAL_FAILURE(key(k));
        // Both steps are applied again; otherwise the checks below would be reading a file with
        // old text in it.
        ASSERT_EQ(w->undo_stack()->index(), 2);
        w->close();
        flush();

        // qpdf returns 0 only when it finds neither errors nor warnings.
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}), 0);
        QByteArray text;
        ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &text), 0);
        EXPECT_TRUE(text.contains("13,950.25")) << text.constData();
        EXPECT_TRUE(text.contains("Quarterly Budget 2025")) << text.constData();
        // Ink, not text: the new values are drawn, about as darkly as the old ones were.
        const mupdf::RgbPixels after = poppler_page(dir, path, QStringLiteral("after-%1").arg(i));
        // The old boxes are laid over both pictures, so a value drawn elsewhere on the page does
        // not count.
        for (const auto& [what, box] : {std::pair{"cell", cell}, std::pair{"title", title}}) {
            const int was = ink(before, box);
            // Guards the comparison below: with almost no ink in the source's box, half of it
            // would be a bar that proves nothing.
            ASSERT_GT(was, 20) << what;
            // Half leaves room for different digits: 300 dark pixels before ask for more than 150
            // after.
            EXPECT_GT(ink(after, box), was / 2) << what << ": " << ink(after, box) << " dark pixels against " << was;
        }
        // Undoing and redoing stores no font a second time: the fonts of a plain retype.
        const QStringList fonts = font_names(path);
        if (i == 0)
            plain_fonts = fonts;
        else
            EXPECT_EQ(fonts, plain_fonts);
    }
}

}  // namespace
}  // namespace vivuruzoriz::test
