// A document written by Ghostscript, edited through the core and read back by poppler and
// qpdf: moved and turned pictures, retyped and moved lines, removed shapes and erasing.
#include "core/editing/line_edits.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// Two lines, a rule, a box, a disc, and one 64 x 64 picture drawn twice (Ghostscript stores
// it once).
constexpr const char* POSTSCRIPT = R"(%!PS
/Helvetica findfont 14 scalefont setfont
72 700 moveto (Quarterly report of the year) show
72 680 moveto (Second line with more words) show
2 setlinewidth 72 670 moveto 300 670 lineto stroke
1 0 0 setrgbcolor 350 600 100 50 rectfill
0 0 1 setrgbcolor newpath 400 400 40 0 360 arc fill
/row 192 string def
0 1 191 { row exch dup 3 mod 0 eq { 255 } { 40 } ifelse put } for
gsave 300 200 translate 128 64 scale 64 64 8 [64 0 0 -64 0 64] {row} false 3 colorimage grestore
gsave 100 200 translate 64 32 scale 64 64 8 [64 0 0 -64 0 64] {row} false 3 colorimage grestore
showpage
)";

// Runs a page through Ghostscript, makes several kinds of edit in one session, saves once, and
// judges the result first with outside tools and then by opening it again. The edits follow one
// another on the same page, so a picture or line picked at the start is looked up again before it
// is used after another edit. This helper supplies the picture rows that show whether the pixels
// came through unchanged.
QStringList image_rows(const QString& path)
{
    QByteArray out;
    test::run_tool("pdfimages", {"-list", path}, &out);
    QStringList rows = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    // pdfimages prints a row of column names and a row of dashes first. With no output at all this
    // gives an empty list.
    return rows.mid(2);
}

TEST(GhostscriptDocuments, EditedPagesReadBackWithOtherTools)
{
    // One missing tool skips the whole test, since the source page and the checks depend on them.
    for (const char* tool : {"gs", "pdfimages", "pdftotext", "qpdf"})
        if (!test::tool_available(tool))
            GTEST_SKIP() << tool << " is not installed";
    QTemporaryDir dir;
    const QString ps = test::write_file(dir, "page.ps", POSTSCRIPT);
    const QString source = dir.filePath("page.pdf");
    ASSERT_EQ(test::run_tool("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", source, ps}), 0);
    auto session = PdfSession::open(source);

    const QList<PageImage> images = page_images(*session, 0);
    ASSERT_EQ(images.size(), 2);
    // Both pictures are one stored object, so moving or turning one must not carry the other
    // along.
    ASSERT_EQ(images[0].xref, images[1].xref);
    move_image(*session, images[1], images[1].rect.translated(0, -100));
    // The move above has changed the page since images[0] was read, so the picture is looked up
    // again first.
    transform_image(*session, current_image(*session, images[0]), "rotate_cw");

    QList<TextLine> lines = text_lines(*session, 0);
    ASSERT_EQ(lines.size(), 2);
    replace_line(*session, lines[0], "Quarterly report, revised");
    // Retyping the first line has changed the page, so the second is looked up before it moves 40
    // down.
    move_line(*session, current_line(*session, lines[1]), 0, 40);

    const QList<PageDrawing> shapes = page_drawings(*session, 0);
    // The shapes come in drawing order: the rule, the box, then the disc. The indexes below rest
    // on that.
    ASSERT_EQ(shapes.size(), 3);
    remove_drawings(*session, 0, {shapes[0]});
    // Inside the disc, never crossing its outline.
    const QPointF centre = shapes[2].rect.center();
    // The stroke runs 20 to each side of the centre of a disc with radius 40, so even with its 6
    // added it ends well short of the edge.
    erase(*session, 0, {centre - QPointF(20, 0), centre + QPointF(20, 0)}, 6);

    const QString saved = dir.filePath("edited.pdf");
    session->doc().save(saved, {.garbage = 3, .compress = true});
    EXPECT_EQ(test::run_tool("qpdf", {"--check", saved}), 0);
    const QStringList rows = image_rows(saved);
    ASSERT_EQ(rows.size(), 2) << rows.join('\n').toStdString();
    // Size and colour space must be those of the source picture: moving and turning change its
    // placement, not its samples. simplified() closes up the column padding before the search.
    for (const QString& row : rows)
        EXPECT_TRUE(row.simplified().contains("image 64 64 rgb")) << row.toStdString();
    QByteArray text;
    test::run_tool("pdftotext", {"-layout", saved, "-"}, &text);
    const QStringList read = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(read.size(), 2);
    EXPECT_EQ(read[0].trimmed(), "Quarterly report, revised");
    EXPECT_EQ(read[1].trimmed(), "Second line with more words");

    auto reopened = PdfSession::open(saved);
    const QList<PageImage> placed = page_images(*reopened, 0);
    ASSERT_EQ(placed.size(), 2);
    // The picture that was moved is now listed first and the turned one second, the reverse of how
    // they were read.
    EXPECT_EQ(placed[0].rect, images[1].rect.translated(0, -100));
    const QRectF turned = placed[1].rect;
    EXPECT_NEAR(turned.center().x(), images[0].rect.center().x(), 0.01);
    // A quarter turn about the centre swaps the sides: a 128 x 64 picture becomes 64 x 128 around
    // the same point.
    EXPECT_NEAR(turned.width(), images[0].rect.height(), 0.01);
    EXPECT_EQ(page_drawings(*reopened, 0).size(), 1) << "the rule went, the disc the eraser touched went whole";
}

}  // namespace
