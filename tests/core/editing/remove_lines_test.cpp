// Removing chosen lines: exactly their letters leave the page, letters of other text that
// the redaction took are drawn back where they were, and the user's marks stay unapplied.
#include "core/editing/carried_text.h"
#include "core/editing/remove_lines.h"
#include "core/editing/text_lines.h"
#include "core/mupdf/convert_text.h"
#include "core/redaction/marks.h"
#include "core/redaction/ocg.h"
#include "editing_fixtures.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// Keeps the order text_lines reports, so a test that compares whole lists also checks the order of
// the lines.
QStringList texts(const QList<TextLine>& lines)
{
    QStringList out;
    for (const TextLine& l : lines)
        out << l.text;
    return out;
}

// googletest builds a new fixture object for each test, so every test has its own directory and
// session. A test calls open() first, since line() and saved() dereference the session.
class RemoveLines : public ::testing::Test {
protected:
    void open(const QByteArray& content) { session = test::open_page(dir, content); }
    // Reads the page anew on each call, so a line looked up after a removal describes the page as
    // it now stands. The match is on the exact text and the first one wins. A miss records a
    // failure but doesn't stop the test, which then goes on with an empty TextLine.
    TextLine line(const QString& text)
    {
        for (const TextLine& l : text_lines(*session, 0))
            if (l.text == text)
                return l;
        ADD_FAILURE() << "no line " << text.toStdString();
        return {};
    }
    QString saved()
    {
        const QString path = dir.filePath("saved.pdf");
        session->doc().save(path, {.garbage = 1});
        return path;
    }
    // Declared before the session because members are destroyed in reverse order: the session goes
    // first, then the directory its files were written to.
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
};

// A line in Times drawn across the middle of a Helvetica line, and lines above and below
// whose descenders and ascenders reach towards it.
constexpr const char* CROWDED =
    "BT /F1 14 Tf 72 712 Td (Typography quietly) Tj ET "
    "BT /F1 14 Tf 72 700 Td (Remove this line please) Tj ET "
    "BT /F3 14 Tf 110 703 Td (Overlapping words stay) Tj ET "
    "BT /F1 14 Tf 72 688 Td (Hold the bottom) Tj ET";

// The Times line has its baseline at 703, only 3 pt above the chosen line at 700, and both are set
// at 14 pt, so taking the chosen letters reaches into its letters too. The lines at 712 and 688
// are near enough to be touched as well.
TEST_F(RemoveLines, OnlyTheChosenLineGoesAndOverlappingTextStaysWhole)
{
    open(CROWDED);
    // Checks the starting point: if the reader merged the two overlapping lines, the later checks
    // would say nothing about the removal.
    const QStringList before = texts(text_lines(*session, 0));
    ASSERT_TRUE(before.contains("Overlapping words stay")) << before.join('|').toStdString();
    // Taken before the removal, as this is the only record of where the letters stood. The line is
    // looked up again afterwards, because the page has changed by then.
    const QList<Glyph> other = line_glyphs(session->doc(), 0, line("Overlapping words stay"));
    remove_lines(*session, 0, {line("Remove this line please")});

    const QStringList after = texts(text_lines(*session, 0));
    EXPECT_FALSE(after.join('|').contains("Remove")) << after.join('|').toStdString();
    for (const char* kept : {"Typography quietly", "Overlapping words stay", "Hold the bottom"})
        EXPECT_TRUE(after.contains(kept)) << kept << " in " << after.join('|').toStdString();
    // The bystander's letters are back at their places to a tenth of a point.
    QList<std::tuple<char32_t, qint64, qint64>> want, got;
    for (const Glyph& g : other)
        want.append(g.key());
    for (const Glyph& g : line_glyphs(session->doc(), 0, line("Overlapping words stay")))
        got.append(g.key());
    // The lists are compared in order and in full, so a lost, doubled, shifted or reordered letter
    // each makes them differ.
    EXPECT_EQ(got, want);

    // The skip ends the test here, after the checks that need no outside tool, so their results
    // count even without pdftotext.
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "poppler-utils (pdftotext) is not installed";
    // Reads the saved file with a second PDF reader. One word from the start of the line and one
    // from its end are looked for, so a line removed only in part is caught too.
    const QString text = test::poppler_text(saved());
    EXPECT_FALSE(text.contains("Remove")) << text.toStdString();
    EXPECT_FALSE(text.contains("please")) << text.toStdString();
    EXPECT_TRUE(text.contains("Overlapping words stay")) << text.toStdString();
}

// Rows of a table set in one text object with kerned gaps, the first letters standing on a
// twentieth of a point: the filter writes the rows it keeps again, and none of their letters
// may come back a second time over itself.
TEST_F(RemoveLines, RowsAroundTheLineAreDrawnOnce)
{
    // A number in a TJ array is subtracted in thousandths of the font size: at 10 pt, -2161 moves
    // the next string 21.61 pt to the right. The gaps are read as single spaces, which is why the
    // second row is found as "Summer 80 5.1".
    open("BT /F1 10 Tf 72.05 700.05 Td [(Spring)-2161(92)-1992(4.2)]TJ 0 -11.955 Td [(Summer)-2383(80)-1992(5.1)]TJ "
         "0 -11.955 Td [(Autumn)-1858(150)-1992(3.7)]TJ 0 -11.955 Td [(Winter)-2939(43)-1992(2.9)]TJ ET");
    const TextLine row = line("Summer 80 5.1");
    // The expected letters are those of the whole page less the ones whose key belongs to the
    // chosen row. That leaves 11, 12 and 11 letters for the three other rows, 34 in all.
    QList<std::tuple<char32_t, qint64, qint64>> want;
    const QList<Glyph> own = line_glyphs(session->doc(), 0, row);
    for (const Glyph& g : page_glyphs(session->doc(), 0))
        if (std::none_of(own.cbegin(), own.cend(), [&](const Glyph& o) { return o.key() == g.key(); }))
            want.append(g.key());
    remove_lines(*session, 0, {row});
    QList<std::tuple<char32_t, qint64, qint64>> got;
    for (const Glyph& g : page_glyphs(session->doc(), 0))
        got.append(g.key());
    // Each letter once, within a hair of where it was.
    ASSERT_EQ(got.size(), want.size()) << texts(text_lines(*session, 0)).join('|').toStdString();
    // Letters that are drawn again may come later in the page than before, so both lists are
    // sorted by character and then place to pair them up.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_EQ(std::get<0>(got[i]), std::get<0>(want[i]));
        // One unit of slack is needed because the letters start on a rounding edge: 72.05 pt is
        // 720.5 tenths, so the smallest change in the arithmetic can tip the key to either
        // neighbour.
        EXPECT_LE(std::abs(std::get<1>(got[i]) - std::get<1>(want[i])), 1);
        EXPECT_LE(std::abs(std::get<2>(got[i]) - std::get<2>(want[i])), 1);
    }
    EXPECT_EQ(texts(text_lines(*session, 0)), (QStringList{"Spring 92 4.2", "Autumn 150 3.7", "Winter 43 2.9"}));
}

// Since lines are removed by way of redaction, a mark the user has set but not applied could be
// carried out along with them. This test checks that the mark is still listed and that the text
// under it is still there.
TEST_F(RemoveLines, PendingMarksSurviveUnapplied)
{
    open(CROWDED);
    // A mark over the bottom line (unrotated: baseline at 104).
    const MarkSpec spec = make_spec(0, {RectTuple{72, 92, 200, 108}}, "Client name");
    add_mark(*session, spec);
    remove_lines(*session, 0, {line("Remove this line please")});
    const QList<Mark> marks = list_marks(*session, QList<int>{0});
    ASSERT_EQ(marks.size(), 1);
    // Compares the whole spec, so a mark put back with another rectangle or label would fail, not
    // just a missing one.
    EXPECT_EQ(marks[0].spec(), spec);
    EXPECT_TRUE(texts(text_lines(*session, 0)).contains("Hold the bottom"));
}

TEST_F(RemoveLines, InvisibleLayerAroundTheLineStaysInvisible)
{
    // "3 Tr" sets the text mode that paints nothing, as scanned pages use for their recognised
    // words. The first invisible string starts at the same point as the visible line, so its
    // letters are taken along with it; the second lies 10 pt lower.
    open("BT /F1 12 Tf 72 700 Td (Visible scan words) Tj ET "
         "BT /F1 12 Tf 3 Tr 72 700 Td (ocr under) Tj 0 -10 Td (ocr below) Tj ET");
    remove_lines(*session, 0, {line("Visible scan words")});
    // text_lines leaves invisible text out, so the page has no lines now although its letters
    // remain. They have to be read through page_glyphs instead.
    EXPECT_TRUE(text_lines(*session, 0).isEmpty());
    QString invisible;
    for (const Glyph& g : page_glyphs(session->doc(), 0)) {
        // A letter drawn back in the normal text mode would suddenly show on the page, and this is
        // where it would be caught.
        EXPECT_TRUE(g.invisible) << char(g.c);
        invisible += QString::fromUcs4(&g.c, 1);
    }
    // The letters taken with the line are drawn back after the rest.
    EXPECT_EQ(invisible.size(), 16);
    EXPECT_TRUE(invisible.contains("ocrunder")) << invisible.toStdString();
    EXPECT_TRUE(invisible.contains("ocrbelow")) << invisible.toStdString();
}

TEST_F(RemoveLines, SeveralLinesGoInOneCall)
{
    open(CROWDED);
    // Both lines are looked up before the call starts, so neither is read from a page that has
    // already been changed.
    remove_lines(*session, 0, {line("Typography quietly"), line("Hold the bottom")});
    // The line at 700 is expected before the one at 703, although that one stands higher: the
    // order follows the drawing, not the height.
    EXPECT_EQ(texts(text_lines(*session, 0)), (QStringList{"Remove this line please", "Overlapping words stay"}));
}

TEST_F(RemoveLines, MovingLettersReadBackAsTheLineOrNothing)
{
    // The change from 12 to 9 pt and back splits the row into three lines, and the spaces at the
    // joins belong to none of them.
    open("BT /F1 12 Tf 72 700 Td (Mixed ) Tj /F1 9 Tf (small) Tj /F1 12 Tf ( text) Tj ET");
    const QList<TextLine> lines = text_lines(*session, 0);
    ASSERT_EQ(texts(lines), (QStringList{"Mixed", "small", "text"}));
    // The result pairs the letters with the fonts to set them in: five letters for "Mixed", with
    // Helvetica under its short name "helv".
    const auto moving = moving_glyphs(session->doc(), lines[0]);
    ASSERT_TRUE(moving.has_value());
    EXPECT_EQ(moving->first.size(), 5);
    EXPECT_EQ(moving->second.first().name, "helv");
    // The place is still that of "Mixed", but the text claims more than the letters there spell.
    // Nothing may be returned then, or the move would put down something other than the line.
    TextLine wrong = lines[0];
    wrong.text = "Mixed small";
    EXPECT_FALSE(moving_glyphs(session->doc(), wrong).has_value());
}

// A page that also draws a form (an earlier edit's carried words, say): a line's letters are
// still carried as drawn, without the form and its words, and a string that reads like a form
// drawing stays as it is.
TEST_F(RemoveLines, LettersAreCarriedPastTheFormsOfThePage)
{
    // The page really draws /X1 once, shifted down by 20 pt, and the text line contains the same
    // characters inside a string. Only the first is an operator.
    open("q 1 0 0 1 0 -20 cm /X1 Do Q BT /F1 12 Tf 72 700 Td (Keep /X1 Do here) Tj ET");
    const TextLine kept = line("Keep /X1 Do here");
    const std::optional<CarriedLetters> carried = carry_glyphs(session->doc(), 0, line_glyphs(session->doc(), 0, kept));
    ASSERT_TRUE(carried) << "the page's form stopped the carry";
    const QByteArray& content = carried->lifted.content;
    // The word from the line must still be there as a string operand of its own.
    EXPECT_TRUE(content.contains("(Do)")) << content.constData();
    // Cuts out every parenthesised string, leaving only operators, names and numbers. A "Do" found
    // in what remains would therefore be a form being drawn. The pattern stops at the first
    // closing parenthesis, which is enough as the line has none in its text.
    const QString outside = QString::fromLatin1(content).remove(QRegularExpression(QStringLiteral(R"(\([^)]*\))")));
    EXPECT_FALSE(outside.contains("Do")) << content.constData();

    // Put down 30 pt lower: the form's words stay drawn once, the line is drawn twice.
    put_carried(session->doc(), *carried, 0, 0, 30);
    QStringList all = texts(text_lines(*session, 0));
    // Sorted so that the check doesn't depend on where the carried copy lands in the drawing
    // order. Carrying only copies, so the original line is still there beside the new one.
    all.sort();
    EXPECT_EQ(all, (QStringList{"In a form", "Keep /X1 Do here", "Keep /X1 Do here"}));
}

}  // namespace

namespace {

// Both pages use the same content stream (5 0), resources (6 0) and form (8 0), the objects being
// numbered by their place in the list. A removal that changed any of these in place would also
// take the words from the second page, so the first page needs its own versions.
TEST(RemoveLinesShared, TextInAFormSharedWithAnotherPageStaysThere)
{
    const QByteArray form = "BT /F1 10 Tf 72 100 Td (Shared form words) Tj ET";
    const QByteArray content = "q /X1 Do Q";
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources 6 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Font << /F1 7 0 R >> /XObject << /X1 8 0 R >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >> /Length " +
            QByteArray::number(form.size()) + " >>\nstream\n" + form + "\nendstream",
    });
    QTemporaryDir dir;
    auto session = PdfSession::open(test::write_file(dir, "shared.pdf", pdf));
    const QList<TextLine> lines = text_lines(*session, 0);
    ASSERT_EQ(texts(lines), QStringList{"Shared form words"});
    remove_lines(*session, 0, lines);
    EXPECT_TRUE(text_lines(*session, 0).isEmpty());
    // Page 1 was never passed to remove_lines, so it must read just as before.
    EXPECT_EQ(texts(text_lines(*session, 1)), QStringList{"Shared form words"});
}

}  // namespace

namespace {

TEST(RemoveLinesType1, LettersOfAnEmbeddedType1FontComeBack)
{
    QFile t1(QStringLiteral("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"));
    if (!t1.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "fonts-urw-base35 is not installed";
    const QByteArray program = t1.readAll();
    QTemporaryDir dir;
    // /T3 is the first of the extra objects. The references show how they are numbered: the font
    // is object 10, its descriptor 11 and the font program 12, so adding or reordering objects
    // means changing these numbers. "Removed" is drawn 3 pt above the other baseline and across
    // its letters, so some of them have to be drawn back in the embedded font.
    auto session = test::open_page(
        dir, "BT /T3 14 Tf 72 700 Td (Type one text) Tj ET BT /F1 14 Tf 80 703 Td (Removed) Tj ET", {},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 32 /LastChar 126 "
         "/Encoding /WinAnsiEncoding /FontDescriptor 11 0 R >>",
         "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 32 /FontBBox [-200 -300 1200 1000] "
         "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile 12 0 R >>",
         "<< /Length " + QByteArray::number(program.size()) + " >>\nstream\n" + program + "\nendstream"});
    TextLine removed;
    for (const TextLine& l : text_lines(*session, 0))
        if (l.text == "Removed")
            removed = l;
    ASSERT_EQ(removed.text, "Removed");
    remove_lines(*session, 0, {removed});
    QList<Glyph> left = page_glyphs(session->doc(), 0);
    // Letters drawn back may follow the untouched ones in the page, but all stand on one baseline,
    // so sorting by x restores the reading order. Spaces aren't among the glyphs, hence
    // "Typeonetext".
    std::stable_sort(left.begin(), left.end(), [](const Glyph& a, const Glyph& b) { return a.at.x() < b.at.x(); });
    QString text;
    for (const Glyph& g : left)
        text += QString::fromUcs4(&g.c, 1);
    EXPECT_EQ(text, "Typeonetext");
}

}  // namespace

namespace {

// The page is turned by 90 degrees and its crop box doesn't start at the origin, so coordinates
// that took in either one would miss the line or put the new text elsewhere.
TEST(RemoveLinesRotated, TurnedAndCroppedPagesUseUnrotatedCoordinates)
{
    QTemporaryDir dir;
    auto session = test::open_page(dir,
                                   "BT /F1 12 Tf 72 700 Td (First line here) Tj ET "
                                   "BT /F1 12 Tf 72 686 Td (Second line here) Tj ET",
                                   "/Rotate 90 /CropBox [20 30 600 780]");
    QList<TextLine> lines = text_lines(*session, 0);
    ASSERT_EQ(texts(lines), (QStringList{"First line here", "Second line here"}));
    remove_lines(*session, 0, {lines[0]});
    EXPECT_EQ(texts(text_lines(*session, 0)), QStringList{"Second line here"});
    insert_text(session->doc(), 0, QPointF(50, 300), "Written", "helv", std::nullopt, 12, {0, 0, 0}, 0);
    lines = text_lines(*session, 0);
    const auto written = std::find_if(lines.cbegin(), lines.cend(), [](const TextLine& l) { return l.text == "Written"; });
    // Fatal, because the checks below dereference the iterator, which points into lines; that list
    // must not be reassigned while it is in use.
    ASSERT_NE(written, lines.cend());
    EXPECT_NEAR(written->origin.x(), 50, 0.01);
    EXPECT_NEAR(written->origin.y(), 300, 0.01);
    // The text still runs along the x axis, as it would on an unturned page; with the rotation
    // mixed in, the direction would be vertical.
    EXPECT_EQ(written->direction, QPointF(1, 0));
}

}  // namespace

namespace {

// DejaVu Sans as an Identity-H composite font with no ToUnicode map: MuPDF reads its letters
// as U+FFFD, so nothing but the original drawing can show them.
std::unique_ptr<PdfSession> unnamed_letters_page(const QTemporaryDir& dir, const QByteArray& program,
                                                 const QByteArray& others)
{
    const mupdf::TextFont font = mupdf::TextFont::from_data(program);
    QByteArray codes;
    // With Identity-H and an identity CIDToGIDMap, each two-byte code is the glyph number itself,
    // written as four hex digits: glyph 0x58 becomes "0058". Without the zero padding the codes
    // would run into each other.
    for (const char c : QByteArray("Unnamed"))
        codes += QByteArray::number(font.glyph(char32_t(c)), 16).rightJustified(4, '0');
    return test::open_page(
        dir, "BT /T3 14 Tf 72 700 Td <" + codes + "> Tj ET " + others, {},
        {"<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
         "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
         "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 12 0 R /CIDToGIDMap /Identity /DW 650 >>",
         "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
         "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 13 0 R >>",
         "<< /Length " + QByteArray::number(program.size()) + " >>\nstream\n" + program + "\nendstream"});
}

// Selects by font name, so a letter redrawn in another font drops out of the list and the
// comparison with the earlier one fails.
QList<Glyph> dejavu_letters(const PdfSession& session)
{
    QList<Glyph> out;
    for (const Glyph& g : page_glyphs(session.doc(), 0))
        if (g.font.contains("DejaVu"))
            out.append(g);
    return out;
}

// Letters read as U+FFFD can't be written again from their character. Where the removal would take
// some of them, it has to be refused; where they are out of reach, it goes ahead. The two cases
// differ in the baseline of the Helvetica line: 703 against the letters' 700, and 500.
TEST(RemoveLinesUnnamed, LettersWithoutACharacterAreNeverRedrawnAsReplacements)
{
    QFile ttf(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (!ttf.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const QByteArray program = ttf.readAll();
    const QString other = QStringLiteral("Removed");
    struct Case {
        const char* name;
        QByteArray content;  // a Helvetica line beside the unnamed letters
        bool refused;
    };
    for (const Case& t : {Case{"across the letters", "BT /F1 14 Tf 80 703 Td (Removed) Tj ET", true},
                          Case{"far below them", "BT /F1 14 Tf 72 500 Td (Removed) Tj ET", false}}) {
        SCOPED_TRACE(t.name);
        QTemporaryDir dir;
        auto session = unnamed_letters_page(dir, program, t.content);
        const QList<Glyph> unnamed = dejavu_letters(*session);
        ASSERT_EQ(unnamed.size(), 7);
        for (const Glyph& g : unnamed)
            ASSERT_EQ(g.c, char32_t(0xFFFD)) << "the fixture's letters must have no character";
        TextLine removed;
        for (const TextLine& l : text_lines(*session, 0))
            if (l.text == other)
                removed = l;
        ASSERT_EQ(removed.text, other);
        // Kept to show that a refusal leaves the page's content byte for byte as it was, with no
        // half-done removal.
        const QByteArray content = page_content(session->doc(), 0);

        if (t.refused) {
            try {
                remove_lines(*session, 0, {removed});
                // Reached only if nothing was thrown. An exception of another type isn't caught
                // here and fails the test through googletest.
                ADD_FAILURE() << "the removal went ahead";
            } catch (const PdfError& e) {
                EXPECT_EQ(e.message(), "The line cannot be removed without damaging nearby text whose letters the "
                                       "document does not identify.");
            }
            EXPECT_EQ(page_content(session->doc(), 0), content);
        } else {
            remove_lines(*session, 0, {removed});
            for (const TextLine& l : text_lines(*session, 0))
                EXPECT_NE(l.text, other);
        }
        // The unnamed letters are the page's original drawing, at their places, and no
        // replacement font came onto the page.
        EXPECT_EQ(dejavu_letters(*session), unnamed);
        const QString saved = dir.filePath("saved.pdf");
        session->doc().save(saved, {.garbage = 1});
        // Searches the raw bytes of the saved file, so a replacement font would be noticed even if
        // no letter on the page used it.
        EXPECT_FALSE(test::read_file(saved).contains("VAVINoto"));
    }
}

// Moving a line means writing its letters again, which can't be done from U+FFFD, so moving_glyphs
// has to return nothing rather than replacement signs.
TEST(RemoveLinesUnnamed, LettersWithoutACharacterAreNotMovedAsReplacements)
{
    QFile ttf(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (!ttf.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    QTemporaryDir dir;
    auto session = unnamed_letters_page(dir, ttf.readAll(), {});
    const QList<TextLine> lines = text_lines(*session, 0);
    // Fatal, as lines[0] is read next. The page has no other text, so the unnamed letters must
    // form its one line.
    ASSERT_EQ(lines.size(), 1);
    ASSERT_TRUE(lines[0].text.contains(QChar(0xFFFD))) << "the fixture's letters must have no character";
    EXPECT_FALSE(moving_glyphs(session->doc(), lines[0]));
}

}  // namespace
