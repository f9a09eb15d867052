// Lines drawn letter by letter from two partial copies of one font: the runs name the copy
// that really draws each letter, new text is laid out from the copies, and letters drawn
// back after a removal use a copy that inks them.
#include "core/editing/font_runs.h"
#include "core/editing/page_text_writer.h"
#include "core/editing/remove_lines.h"
#include "core/editing/text_fonts.h"
#include "core/fonts/fonts.h"
#include "core/fonts/sfnt.h"
#include "editing_fixtures.h"
#include "font_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// Builds a page holding one word whose letters come from two partial copies of the same font, then
// checks how that word is cut, laid out and redrawn. SetUp splits the font into a, with outlines
// for H, l and o, and b, with the outline for e, and writes "Hello" from them. The tests find the
// word again through line() and hand it to the run, layout and glyph functions. The unsplit font
// stays at hand as the ruler for expected positions.
class FontRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = test::open_page(dir, "BT /F1 12 Tf 72 700 Td (Plain Helvetica) Tj ET");
        const QByteArray noto = noto_program();
        a = test::outlines_only(noto, "Hlo");
        b = test::outlines_only(noto, "e");
        font = std::make_unique<mupdf::TextFont>(mupdf::TextFont::from_data(noto));
        // "Hello" at 20 pt from (100, 300), each letter from the copy that has its outline.
        PageTextWriter writer(doc(), 0);
        // The name is made from the program's bytes, so the two copies get different resource
        // names. show() below has to use the same name that use_program() was given for that copy.
        const QString na = resource_name_for_crc(sfnt::crc32(a));
        const QString nb = resource_name_for_crc(sfnt::crc32(b));
        writer.use_program(na, a);
        writer.use_program(nb, b);
        double x = 100;
        // The pen moves by the whole font's widths, whichever copy draws the letter, so the word
        // is evenly set and reads back as one line.
        for (const QChar ch : QStringLiteral("Hello")) {
            writer.show(ch == 'e' ? nb : na, ch, QPointF(x, 300), 20, {0, 0, 0}, 0);
            x += advance(ch.unicode());
        }
        writer.finish();
    }
    mupdf::Document& doc() { return session->doc(); }
    // The font gives widths per em and the word is set at 20 pt: a letter 0.5 em wide moves the
    // pen by 10.
    double advance(char32_t c) const { return font->advance(font->glyph(c)) * 20; }
    TextLine line(const QString& text)
    {
        for (const TextLine& l : text_lines(*session, 0))
            if (l.text == text)
                return l;
        // A fatal assertion cannot be used in a method that returns a value, so the test runs on
        // with an empty line after this failure.
        ADD_FAILURE() << "no line " << text.toStdString();
        return {};
    }

    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
    QByteArray a, b;
    std::unique_ptr<mupdf::TextFont> font;
};

TEST_F(FontRuns, ExistingLineIsCutWhereTheCopyChanges)
{
    const TextLine hello = line("Hello");
    ASSERT_EQ(font_candidates(doc(), 0, hello.font).size(), 2);
    const auto runs = font_runs(doc(), 0, hello);
    ASSERT_TRUE(runs.has_value());
    const double h = advance('H'), e = advance('e');
    // "llo" is one run because l and o share a copy; only the change to b and back to a cuts the
    // word.
    const QList<LetterRun> expected{
        {"H", QPointF(100, 300), a}, {"e", QPointF(100 + h, 300), b}, {"llo", QPointF(100 + h + e, 300), a}};
    ASSERT_EQ(runs->size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*runs)[i].text, expected[i].text);
        EXPECT_NEAR((*runs)[i].start.x(), expected[i].start.x(), 0.01);
        EXPECT_NEAR((*runs)[i].start.y(), expected[i].start.y(), 0.01);
        EXPECT_EQ((*runs)[i].program, expected[i].program) << i;
    }
    // One program behind the name: nothing to say.
    EXPECT_FALSE(font_runs(doc(), 0, line("Plain Helvetica")).has_value());
    EXPECT_FALSE(layout_font_runs(doc(), 0, line("Plain Helvetica"), "New").has_value());
}

TEST_F(FontRuns, NewTextIsLaidOutFromTheCopiesThatDrawIt)
{
    const TextLine hello = line("Hello");
    // The two blanks belong to no run. They show only in where "e" starts, which is after three
    // letters and two space widths.
    const auto runs = layout_font_runs(doc(), 0, hello, "Hol  e");
    ASSERT_TRUE(runs.has_value());
    ASSERT_EQ(runs->size(), 2);
    EXPECT_EQ((*runs)[0].text, "Hol");
    EXPECT_EQ((*runs)[0].program, a);
    EXPECT_NEAR((*runs)[0].start.x(), 100, 0.01);
    EXPECT_EQ((*runs)[1].text, "e");
    EXPECT_EQ((*runs)[1].program, b);
    const double space = advance(' ');
    EXPECT_NEAR((*runs)[1].start.x(), 100 + advance('H') + advance('o') + advance('l') + 2 * space, 0.01);
    // No copy draws an x.
    EXPECT_FALSE(layout_font_runs(doc(), 0, hello, "Hex").has_value());

    // The runs are drawn 100 lower, so the baseline goes from 300 to 400. The double blank reads
    // back as a single one.
    insert_font_runs(doc(), 0, *runs, 0, 100, 20, {0, 0, 0}, 0);
    const TextLine moved = line("Hol e");
    EXPECT_NEAR(moved.origin.y(), 400, 0.01);
}

TEST_F(FontRuns, LettersDrawnBackUseACopyThatInksThem)
{
    const QList<Glyph> letters = line_glyphs(doc(), 0, line("Hello"));
    ASSERT_EQ(letters.size(), 5);
    const GlyphFonts fonts = glyph_fonts(doc(), 0, letters);
    QList<QByteArray> programs;
    // A letter without a program becomes an empty array here, so it fails the comparison below
    // instead of being dropped from the list.
    for (const FontChoice& f : fonts)
        programs.append(f.program.value_or(QByteArray()));
    EXPECT_EQ(programs, (QList<QByteArray>{a, b, a, a, a}));

    // A line drawn across the word: removing it brings every letter of the word back.
    PageTextWriter writer(doc(), 0);
    writer.use_standard("helv");
    // The baseline at 296 is only 4 above that of "Hello", so the two words overlap and removing
    // one touches the letters of the other.
    writer.show("helv", "Strike", QPointF(105, 296), 20, {1, 0, 0}, 0);
    writer.finish();
    remove_lines(*session, 0, {line("Strike")});
    // The keys in want come from glyphs read before "Strike" was drawn, so equal lists mean the
    // same letters at the same places in the same order.
    QList<std::tuple<char32_t, qint64, qint64>> want, got;
    for (const Glyph& g : letters)
        want.append(g.key());
    for (const Glyph& g : line_glyphs(doc(), 0, line("Hello")))
        got.append(g.key());
    EXPECT_EQ(got, want);
}

}  // namespace
