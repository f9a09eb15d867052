// Editable page text lines: runs of one size and colour on one baseline (several fonts when
// one carries on another's words), invisible text and annotation text left out, coordinates
// unrotated.
#include "core/editing/text_lines.h"
#include "editing_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// Comparing these lists checks the number of lines, their text and their order in one go.
QStringList texts(const QList<TextLine>& lines)
{
    QStringList out;
    for (const TextLine& l : lines)
        out << l.text;
    return out;
}

// Members are destroyed in reverse order, so the session goes before the temporary folder that was
// handed to open_page.
class TextLines : public ::testing::Test {
protected:
    // Each call replaces the session of the call before, so a test can list many contents in a
    // row. The lines come back by value and outlive that swap. The extra objects are numbered from
    // 10, which is why the annotation test can write 10 0 R and 11 0 R.
    QList<TextLine> lines_of(const QByteArray& content, const QByteArray& page_extra = {},
                             const QList<QByteArray>& more = {})
    {
        session = test::open_page(dir, content, page_extra, more);
        return text_lines(*session, 0);
    }
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
};

TEST_F(TextLines, OneRunCarriesItsStyleAndBaseline)
{
    const QList<TextLine> lines = lines_of("BT /F3 12 Tf 1 0 0 rg 72 700 Td (Hello world) Tj ET");
    ASSERT_EQ(lines.size(), 1);
    const TextLine& l = lines[0];
    EXPECT_EQ(l.page, 0);
    EXPECT_EQ(l.text, "Hello world");
    EXPECT_EQ(l.font, "Times-Roman");
    EXPECT_DOUBLE_EQ(l.size, 12);
    EXPECT_EQ(l.color, (std::array<double, 3>{1, 0, 0}));
    EXPECT_NEAR(l.origin.x(), 72, 0.01);
    // PDF y runs upwards while lines count down from the page top: 792 - 700 = 92.
    EXPECT_NEAR(l.origin.y(), 92, 0.01);
    EXPECT_EQ(l.direction, QPointF(1, 0));
    EXPECT_EQ(l.family(), "serif");
    EXPECT_FALSE(l.bold());
    EXPECT_NEAR(l.rect.left(), 72, 0.5);
    // At 12 pt these words are about 57.7 pt wide in Times (4805 thousandths of the size), so the
    // right edge lies near 129.7.
    EXPECT_GT(l.rect.right(), 72 + 50);
    EXPECT_LT(l.rect.top(), 92);
    // The baseline runs inside the box, because room for descenders lies below it.
    EXPECT_GT(l.rect.bottom(), 92);
}

TEST_F(TextLines, RunsSplitAndJoinByFontGapAndBaseline)
{
    struct Case {
        const char* what;
        QByteArray content;
        QStringList expected;
    };
    // Helvetica's widths give the gaps at size 10. "Left" is 16.68 pt wide and ends at 88.68, so
    // "Right" at 160 leaves 71.3 pt, over the limit of 30, while at 100 it leaves 11.3 and joins
    // with a space. "wor" ends at 88.11: a "d" at 90.11 is 2 pt off and gets a space, one at 88.2
    // is 0.09 off and gets none. Across two fonts the limit is tighter, so 12.3 pt already splits.
    // "Over" starts inside "Under", and that backward step splits too.
    const QList<Case> cases{
        {"a bold word inside a sentence", "BT /F1 12 Tf 72 700 Td (Plain ) Tj /F2 12 Tf (bold) Tj /F1 12 Tf ( text) Tj ET",
         {"Plain", "bold", "text"}},
        {"a gap of more than three sizes", "BT /F1 10 Tf 72 700 Td (Left) Tj ET BT /F1 10 Tf 160 700 Td (Right) Tj ET",
         {"Left", "Right"}},
        {"a gap under three sizes gets a space", "BT /F1 10 Tf 72 700 Td (Left) Tj ET BT /F1 10 Tf 100 700 Td (Right) Tj ET",
         {"Left Right"}},
        {"pieces 2 pt apart at size 10", "BT /F1 10 Tf 72 700 Td (wor) Tj ET BT /F1 10 Tf 90.11 700 Td (d) Tj ET",
         {"wor d"}},
        {"pieces touching", "BT /F1 10 Tf 72 700 Td (wor) Tj ET BT /F1 10 Tf 88.2 700 Td (d) Tj ET", {"word"}},
        {"text drawn over text", "BT /F1 10 Tf 72 700 Td (Under) Tj ET BT /F1 10 Tf 76 700 Td (Over) Tj ET",
         {"Under", "Over"}},
        {"double spaces collapse", "BT /F1 10 Tf 72 700 Td (A  B   C) Tj ET", {"A B C"}},
        {"outer blanks go, inner stay", "BT /F1 10 Tf 72 700 Td ( A B ) Tj ET", {"A B"}},
        {"invisible text only", "BT /F1 10 Tf 3 Tr 72 700 Td (hidden words) Tj ET", {}},
        {"an OCR layer under visible text",
         "BT /F1 10 Tf 72 700 Td (Seen) Tj ET BT /F1 10 Tf 3 Tr 72 600 Td (unseen) Tj ET", {"Seen"}},
        {"text in a form XObject", "q /X1 Do Q", {"In a form"}},
        {"fonts of one style a word space apart", "BT /F1 12 Tf 72 700 Td (Tea ) Tj /F3 12 Tf (and) Tj /F1 12 Tf ( cake) Tj ET",
         {"Tea and cake"}},
        {"a sign in a regular font on a bold line", "BT /F2 12 Tf 72 700 Td (Bold ) Tj /T3 12 Tf (\245) Tj ET",
         {"Bold \u221E"}},
        {"another font a wide gap apart", "BT /F1 10 Tf 72 700 Td (Left) Tj ET BT /F3 10 Tf 101 700 Td (Right) Tj ET",
         {"Left", "Right"}},
        {"a bullet in a font of its own", "BT /T3 10 Tf 72 700 Td (\267) Tj /F1 10 Tf 0 0 Td ( Item) Tj ET",
         {"\u2022", "Item"}},
        {"other colours split", "BT /F1 10 Tf 72 700 Td (Red) Tj 0 0 1 rg (Blue) Tj ET", {"Red", "Blue"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(lines_of(c.content)), c.expected) << c.what;
    // A monospaced font's word space after a word in another font (DejaVu Sans Mono's is 0.602 em).
    QByteArray widths;
    // The codes 32 to 122 make 91 widths, which must match FirstChar and LastChar in the font
    // below.
    for (char c = ' '; c <= 'z'; ++c)
        widths += " 602";
    // The blank is 6.02 pt wide here, and the change of font must still count as a word space and
    // not as a wide gap.
    EXPECT_EQ(texts(lines_of("BT /F3 10 Tf 72 700 Td (quick) Tj /T3 10 Tf ( data) Tj ET", {},
                             {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 32 /LastChar 122 /Widths [" +
                              widths + " ] >>"})),
              QStringList{"quick data"});
    // A line of several fonts keeps its runs, each with its own font and stretch.
    const QList<TextLine> mixed = lines_of("BT /F1 12 Tf 72 700 Td (Tea ) Tj /F3 12 Tf (and) Tj /F1 12 Tf ( cake) Tj ET");
    // The checks below index the first line, so an empty list has to stop the test here.
    ASSERT_EQ(mixed.size(), 1);
    QStringList runs;
    for (const LineRun& r : mixed[0].runs)
        runs << r.font + ":" + r.text;
    // A run's text loses its outer blanks: "Tea " is stored as "Tea", although the line's own text
    // keeps the space between the words.
    EXPECT_EQ(runs, (QStringList{"Helvetica:Tea", "Times-Roman:and", "Helvetica:cake"}));
    // The blank between two words belongs to neither box, so the boxes leave a gap.
    EXPECT_LT(mixed[0].runs[0].rect.right(), mixed[0].runs[1].rect.left());
    EXPECT_EQ(mixed[0].font, "Helvetica");
}

// Baselines are matched after rounding to whole points from the page top: 792 - 681.6 = 110.4 and
// 792 - 681.7 = 110.3 both give 110, while 792 - 681.4 = 110.6 gives 111. "Alpha" ends at 97.57,
// so "Beta" at 97.6 touches it and gets no space. The results run down the page, not in drawing
// order.
TEST_F(TextLines, PiecesInSeparateBlocksJoinOnTheSameWholePointBaseline)
{
    // Text elsewhere in between puts the second piece into a block of its own.
    EXPECT_EQ(texts(lines_of("BT /F1 10 Tf 72 681.6 Td (Alpha) Tj ET BT /F1 10 Tf 72 300 Td (Zed) Tj ET "
                             "BT /F1 10 Tf 97.6 681.7 Td (Beta) Tj ET")),
              (QStringList{"AlphaBeta", "Zed"}));
    // 0.2 pt apart, but 110 and 111 to the nearest point.
    EXPECT_EQ(texts(lines_of("BT /F1 10 Tf 72 681.6 Td (Alpha) Tj ET BT /F1 10 Tf 72 300 Td (Zed) Tj ET "
                             "BT /F1 10 Tf 97.6 681.4 Td (Beta) Tj ET")),
              (QStringList{"Alpha", "Beta", "Zed"}));
}

TEST_F(TextLines, UpwardTextKeepsUnrotatedBoxAndDirection)
{
    // The matrix turns the writing direction from right to up. With y counted downwards, up is (0,
    // -1), and the start at 300 becomes 792 - 300 = 492.
    const QList<TextLine> lines = lines_of("BT /F1 12 Tf 0 1 -1 0 100 300 Tm (Upwards) Tj ET");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].text, "Upwards");
    EXPECT_NEAR(lines[0].direction.x(), 0, 1e-6);
    EXPECT_NEAR(lines[0].direction.y(), -1, 1e-6);
    EXPECT_NEAR(lines[0].origin.x(), 100, 0.01);
    EXPECT_NEAR(lines[0].origin.y(), 492, 0.01);
    EXPECT_GT(lines[0].rect.height(), lines[0].rect.width());
}

TEST_F(TextLines, RotatedPageReportsUnrotatedCoordinates)
{
    // The numbers match those of the same text on an unturned page, so /Rotate must not leak into
    // the origin or the direction.
    const QList<TextLine> lines = lines_of("BT /F1 12 Tf 72 700 Td (Turned) Tj ET", "/Rotate 90");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_NEAR(lines[0].origin.x(), 72, 0.01);
    EXPECT_NEAR(lines[0].origin.y(), 92, 0.01);
    EXPECT_EQ(lines[0].direction, QPointF(1, 0));
}

TEST_F(TextLines, AnnotationTextIsNotPageText)
{
    // The page's own content is empty, so a line in the result could come only from the annotation
    // or its appearance stream.
    const QByteArray ap = "BT /F1 12 Tf 5 5 Td (Annotation words) Tj ET";
    const QList<TextLine> lines = lines_of(
        "", "/Annots [10 0 R]",
        {"<< /Type /Annot /Subtype /FreeText /Rect [72 600 300 630] /DA (/Helv 12 Tf 0 g) /Contents (Annotation "
         "words) /AP << /N 11 0 R >> >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 228 30] /Resources << /Font << /F1 5 0 R >> >> /Length " +
             QByteArray::number(ap.size()) + " >>\nstream\n" + ap + "\nendstream"});
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(TextLines, OddFontsNeverBreakTheListing)
{
    // A Type 3 font drawing boxes, with and without a ToUnicode map, beside ordinary text.
    const QByteArray glyph = "500 0 0 0 400 600 d1 0 0 400 600 re f";
    // Both codes draw the same procedure /g, so its name says nothing about the character meant.
    // The check asks just for the ordinary line and leaves open what the boxes are listed as.
    const QList<TextLine> lines = lines_of(
        "BT /T3 12 Tf 72 700 Td (ab) Tj ET BT /F1 12 Tf 72 650 Td (Plain) Tj ET", "",
        {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 600] /FontMatrix [0.001 0 0 0.001 0 0] "
         "/CharProcs << /g 11 0 R >> /Encoding << /Differences [97 /g /g] >> /FirstChar 97 /LastChar 98 "
         "/Widths [500 500] >>",
         "<< /Length " + QByteArray::number(glyph.size()) + " >>\nstream\n" + glyph + "\nendstream"});
    EXPECT_TRUE(texts(lines).contains("Plain"));
}

TEST(TextLineStyle, FamilyBoldAndItalicFromNameAndFlags)
{
    struct Case {
        QString font;
        int flags;
        QString family;
        bool bold;
        bool italic;
    };
    // Name and flags both count. Flag 8 alone gives mono, and 4, 16 and 2 together give serif,
    // bold and italic, while 1 and 32 change nothing. These are not the bits of a PDF font
    // descriptor, where 1 means fixed pitch. In "DejaVuSansMono" the Mono wins over the Sans.
    const QList<Case> cases{
        {"ABCDEF+Arial", 0, "sans", false, false},
        {"Courier-Bold", 0, "mono", true, false},
        {"Anything", 8, "mono", false, false},
        {"Times-Italic", 0, "serif", false, true},
        {"NotoSerif", 0, "serif", false, false},
        {"NotoSans-Oblique", 0, "sans", false, true},
        {"Plain", 4 | 16 | 2, "serif", true, true},
        {"DejaVuSansMono", 0, "mono", false, false},
        {"Plain", 1 | 32, "sans", false, false},
    };
    for (const Case& c : cases) {
        TextLine l;
        l.font = c.font;
        l.flags = c.flags;
        EXPECT_EQ(l.family(), c.family) << c.font.toStdString();
        EXPECT_EQ(l.bold(), c.bold) << c.font.toStdString();
        EXPECT_EQ(l.italic(), c.italic) << c.font.toStdString();
    }
}

// The subset tag and the style words go first. A standard font then gets the spelling of the
// family list, "Times Roman", and another name keeps its bare stem.
TEST(TextLineStyle, FormatFamilyOfALine)
{
    TextLine l;
    l.font = "ABCDEF+Helvetica-Bold";
    EXPECT_EQ(line_font(l), "Helvetica");
    l.font = "Times-Roman";
    EXPECT_EQ(line_font(l), "Times Roman");
    l.font = "QWERTY+Frutiger-Light";
    EXPECT_EQ(line_font(l), "Frutiger");
}

}  // namespace
