// Retyping, moving, restyling, deleting and adding lines, and groups of lines, pictures,
// shapes and link areas lifted and put down together, also onto another page.
#include "core/editing/line_edits.h"
#include "core/editing/remove_lines.h"
#include "core/fonts/fallback.h"
#include "editing_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// Page 0: a paragraph of five 12 pt Helvetica lines with baselines at unrotated y 100, 114,
// ..., 156, a rule under the last one, a red picture and a link over the first line. Page 1
// is empty.
QByteArray two_pages()
{
    // Runs the line and group edits on a small two-page document and reads the page again after
    // each one. Lines, pictures, shapes and links are picked as values from the current page,
    // passed to an edit and then looked up anew, since the picked values do not follow the change.
    // Refused edits are checked for leaving the page as it was. Where poppler is installed, the
    // saved file is read as well. The content starts at PDF y 692, which is 792 - 692 = 100 from
    // the top, and each Td goes 14 further down.
    const QByteArray content = "BT /F1 12 Tf 72 692 Td (First line of it) Tj 0 -14 Td (Second line here) Tj "
                               "0 -14 Td (Third line here) Tj 0 -14 Td (Fourth line here) Tj "
                               "0 -14 Td (Fifth and last) Tj ET "
                               "0 0 0 RG 1 w 72 630 m 172 630 l S "
                               "q 40 0 0 20 300 500 cm /Im1 Do Q";
    // Both pages name the same resources, so the second has fonts and the picture at hand although
    // nothing is drawn on it yet.
    const QByteArray resources = "/Resources << /Font << /F1 6 0 R /F2 9 0 R >> /XObject << /Im1 7 0 R >> >>";
    // The second page has no /Contents at all, so whatever is put on it has to create its content
    // first.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + resources + " /Annots [8 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources + " >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Length 3 >>\nstream\n" + QByteArray("\xff\x00\x00", 3) + "\nendstream",
        "<< /Type /Annot /Subtype /Link /Rect [72 689 160 702] /Border [0 0 0] /A << /S /URI /URI (https://x.example) >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
    });
}

class LineEdits : public ::testing::Test {
protected:
    void SetUp() override { session = PdfSession::open(test::write_file(dir, "lines.pdf", two_pages())); }
    // Reads the page anew at each call, so it finds lines as they are after earlier edits. A line
    // that is not there is reported and an empty one returned, and the test goes on.
    TextLine line(const QString& text, int page = 0)
    {
        for (const TextLine& l : text_lines(*session, page))
            if (l.text == text)
                return l;
        ADD_FAILURE() << "no line " << text.toStdString();
        return {};
    }
    QStringList texts(int page = 0)
    {
        QStringList out;
        for (const TextLine& l : text_lines(*session, page))
            out << l.text;
        return out;
    }
    // Saves the session as it stands and leaves saved.pdf in the directory, where a test can
    // inspect it further. The qpdf check is left out when the tool is missing, but callers must
    // make sure of pdftotext themselves, or they get the failure text back.
    QString saved_text()
    {
        const QString path = dir.filePath("saved.pdf");
        session->doc().save(path, {.garbage = 1});
        if (test::tool_available("qpdf")) {
            EXPECT_EQ(test::run_tool("qpdf", {"--check", path}), 0);
        }
        return test::poppler_text(path);
    }
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
};

TEST_F(LineEdits, RetypingKeepsTheBaselineAndReadsBackInOrder)
{
    const TextLine third = line("Third line here");
    replace_line(*session, third, "Third line retyped");
    const TextLine now = line("Third line retyped");
    EXPECT_NEAR(now.origin.x(), 72, 0.01);
    // The third baseline is 100 + 2 * 14 = 128; retyping must not shift it.
    EXPECT_NEAR(now.origin.y(), 128, 0.01);
    EXPECT_EQ(now.size, 12);
    EXPECT_TRUE(session->is_modified());
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    // The retyped line must be read between its old neighbours, not at the end of the page.
    EXPECT_EQ(saved_text(), "First line of it\nSecond line here\nThird line retyped\nFourth line here\nFifth and last");
}

TEST_F(LineEdits, RetypingRefusesLineFeedsIgnoresSpacingAndDeletesWhenBlank)
{
    const TextLine second = line("Second line here");
    // Caught by hand because the wording is checked as well as the type. Without an exception the
    // failure line below is reached.
    try {
        replace_line(*session, second, "Two\nlines");
        ADD_FAILURE() << "a line feed went through";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Replace one line at a time (use Add Text for more lines).");
    }
    // Extra blanks alone are no change: nothing is written and the session stays unmodified. This
    // has to be tested before the blank text below, which does modify it.
    EXPECT_FALSE(replace_line(*session, second, "  Second   line here ").changed());
    EXPECT_FALSE(session->is_modified());
    // A text of nothing but blanks deletes the line and does count as a change.
    EXPECT_TRUE(replace_line(*session, second, "   ").changed());
    EXPECT_EQ(texts(), (QStringList{"First line of it", "Third line here", "Fourth line here", "Fifth and last"}));
    // The line was picked before it went: refused, and nothing else at its place is taken.
    EXPECT_THROW(move_line(*session, second, 0, 5), PdfError);
    // Still four lines: the refused move took no other line in place of the missing one.
    EXPECT_EQ(texts().size(), 4);
}

TEST_F(LineEdits, MovingALineCarriesItsLettersByTheOffset)
{
    const TextLine first = line("First line of it");
    const EditResult result = move_line(*session, first, 10, 200);
    EXPECT_EQ(result.pages, QList<int>{0});
    const TextLine moved = line("First line of it");
    // The offsets are added to the old origin: 72 + 10 = 82 across and 100 + 200 = 300 down.
    EXPECT_NEAR(moved.origin.x(), 82, 0.01);
    EXPECT_NEAR(moved.origin.y(), 300, 0.01);
    // The same width and font show that the letters were carried over, not set again in another
    // face.
    EXPECT_NEAR(moved.rect.width(), first.rect.width(), 0.01);
    EXPECT_EQ(moved.font, first.font);
    EXPECT_TRUE(texts().contains("Second line here"));

    try {
        // Pages count from 0, so 2 is the first number past the end of this document.
        move_line(*session, line("Second line here"), 0, 0, 2);
        ADD_FAILURE() << "moved onto a page that does not exist";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Page out of range.");
    }
    // The target page must be refused before the line is lifted, or the text would be lost.
    EXPECT_TRUE(texts().contains("Second line here"));
}

TEST_F(LineEdits, ALigatureMovesAsOneGlyphAndReadsAsItsLetters)
{
    // Noto Sans drawing "ff" and "ffi" as single glyphs.
    insert_text(session->doc(), 0, {72, 400}, QStringLiteral("e\uFB00ective o\uFB03ce"), NOTO_RESOURCE,
                noto_program(), 12, {0, 0, 0}, 0);
    // The ligatures are found by their plain letters: what was typed as one character reads back
    // as "ff" or "ffi".
    const TextLine before = line("effective office");
    move_line(*session, before, 0, 50);
    const TextLine moved = line("effective office");
    EXPECT_NEAR(moved.rect.width(), before.rect.width(), 0.01);
    QStringList glyphs;
    // A glyph keeps its first character in c and the rest in tail, so "ffi" is one entry. The
    // fifteen letters give twelve glyphs, and the blank between the words is not among them.
    for (const Glyph& g : line_glyphs(session->doc(), 0, moved))
        glyphs << QString::fromUcs4(&g.c, 1) + g.tail;
    EXPECT_EQ(glyphs, (QStringList{"e", "ff", "e", "c", "t", "i", "v", "e", "o", "ffi", "c", "e"}));
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "needs pdftotext";
    EXPECT_TRUE(saved_text().simplified().contains("effective office"));
}

TEST_F(LineEdits, AParagraphMovedDownByOneLineStaysReadable)
{
    QList<LineMove> moves;
    // An empty page value keeps the line on its own page.
    for (const TextLine& l : text_lines(*session, 0))
        moves.append({l, 0, 14, std::nullopt});
    ASSERT_EQ(moves.size(), 5);
    // Each line lands where the next one stood, the first going from 100 to 114. Moved one by one,
    // they would come to lie on lines still waiting to be moved, so they go in a single call.
    move_group(*session, moves, {});
    const QList<TextLine> now = text_lines(*session, 0);
    ASSERT_EQ(now.size(), 5);
    for (int i = 0; i < 5; ++i) {
        // Matching by index also proves that the reading order survived the move.
        EXPECT_EQ(now[i].text, moves[i].line.text);
        EXPECT_NEAR(now[i].origin.y(), moves[i].line.origin.y() + 14, 0.01);
    }
}

TEST_F(LineEdits, AGroupGoesOntoAnotherPageTogether)
{
    const TextLine first = line("First line of it");
    const QList<PageImage> images = page_images(*session, 0);
    const QList<PageDrawing> rule = page_drawings(*session, 0);
    // The link is found by the area it covers, since it is an annotation and not part of the line.
    const QList<PageLink> links = links_over(*session, 0, first.rect);
    ASSERT_EQ(images.size(), 1);
    ASSERT_EQ(rule.size(), 1);
    ASSERT_EQ(links.size(), 1);

    // Each entry holds the object, its offset across and down, and the page it goes to.
    const EditResult result = move_group(*session, {{first, 5, 5, 1}}, {{images[0], 5, 5, 1}},
                                         {{rule[0], 5, 5, 1}}, {{links[0], 5, 5, 1}});
    // A move between pages is reported as touching the whole document, and both the page left and
    // the page reached are listed.
    EXPECT_TRUE(result.whole_document);
    EXPECT_EQ(result.pages, (QList<int>{0, 1}));

    // Lifted from the first page, not copied: each kind of object must be gone there before the
    // second page is looked at.
    EXPECT_FALSE(texts(0).contains("First line of it"));
    EXPECT_TRUE(page_images(*session, 0).isEmpty());
    EXPECT_TRUE(page_drawings(*session, 0).isEmpty());
    EXPECT_TRUE(page_links(*session, 0).isEmpty());

    EXPECT_EQ(texts(1), QStringList{"First line of it"});
    EXPECT_NEAR(line("First line of it", 1).origin.y(), first.origin.y() + 5, 0.01);
    const QList<PageImage> placed = page_images(*session, 1);
    ASSERT_EQ(placed.size(), 1);
    EXPECT_EQ(placed[0].rect, images[0].rect.translated(5, 5));
    const QList<PageDrawing> drawn = page_drawings(*session, 1);
    ASSERT_EQ(drawn.size(), 1);
    EXPECT_NEAR(drawn[0].rect.top(), rule[0].rect.top() + 5, 0.01);
    const QList<PageLink> moved = page_links(*session, 1);
    ASSERT_EQ(moved.size(), 1);
    // The link has to arrive with its target, not just as an area of the right size.
    EXPECT_EQ(moved[0].uri, "https://x.example");
    EXPECT_NEAR(moved[0].from.top(), links[0].from.top() + 5, 0.01);

    if (test::tool_available("pdftotext")) {
        EXPECT_TRUE(saved_text().contains("First line of it"));
    }
}

TEST_F(LineEdits, DeletingAGroupTakesEverythingGiven)
{
    const TextLine fifth = line("Fifth and last");
    // The picture, the shape and the link have no tie to the fifth line; the link even lies over
    // the first. They go because they were given, not because of where they are.
    delete_group(*session, {fifth}, page_images(*session, 0), page_drawings(*session, 0), page_links(*session, 0));
    // The first line stays although the link over it was deleted.
    EXPECT_EQ(texts().size(), 4);
    EXPECT_FALSE(texts().contains("Fifth and last"));
    EXPECT_TRUE(page_images(*session, 0).isEmpty());
    EXPECT_TRUE(page_drawings(*session, 0).isEmpty());
    EXPECT_TRUE(page_links(*session, 0).isEmpty());
    EXPECT_TRUE(session->is_modified());
}

TEST_F(LineEdits, AGroupWithAnObjectThatIsGoneChangesNothing)
{
    const QList<PageImage> images = page_images(*session, 0);
    ASSERT_EQ(images.size(), 1);
    // From here on images[0] describes a picture that is no longer on the page. The lines are read
    // after this deletion, so they are the state that the refused calls must leave.
    delete_image(*session, images[0]);
    const QList<TextLine> before = text_lines(*session, 0);
    EXPECT_THROW(delete_group(*session, {before[0]}, images), PdfError);
    // The line in this group could be moved, but one object that is gone stops the whole group.
    EXPECT_THROW(move_group(*session, {{before[1], 0, 10, std::nullopt}}, {{images[0], 0, 10, std::nullopt}}),
                 PdfError);
    // Whole lines are compared, not just their texts, so a line that was shifted or drawn again
    // differently would show.
    EXPECT_EQ(text_lines(*session, 0), before);
}

TEST_F(LineEdits, RestylingChangesOnlyWhatIsGiven)
{
    // A size of 0 means that the size stays as it is, here 12.
    restyle_line(*session, line("Second line here"), Restyle{.size = 0, .bold = true});
    TextLine now = line("Second line here");
    EXPECT_EQ(now.size, 12);
    EXPECT_TRUE(now.bold());
    EXPECT_EQ(now.family(), "sans");
    EXPECT_NEAR(now.origin.y(), 114, 0.01);

    // Bold is not given this time, so the line has to keep it from the restyling before.
    restyle_line(*session, now, Restyle{.size = 16, .color = std::array<double, 3>{1, 0, 0}, .family = "serif"});
    now = line("Second line here");
    EXPECT_EQ(now.size, 16);
    EXPECT_EQ(now.color, (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(now.family(), "serif");
    // Size, colour and family have all changed by now; the weight is the one thing carried over.
    EXPECT_TRUE(now.bold());
}

TEST_F(LineEdits, RestylingIntoAnotherFamilyEmbedsItsFace)
{
    restyle_line(*session, line("Third line here"), Restyle{.font = QStringLiteral("Noto Sans")});
    TextLine now = line("Third line here");
    // The name is only searched for "Noto", as the font's full name in the file can be longer.
    EXPECT_TRUE(now.font.contains("Noto")) << now.font.toStdString();
    EXPECT_NEAR(now.origin.y(), 128, 0.01);
    EXPECT_EQ(now.size, 12);
    EXPECT_EQ(now.family(), "sans");
    // Our own families are not restyled within: bold takes the standard sans face.
    restyle_line(*session, now, Restyle{.bold = true});
    now = line("Third line here");
    // The family asked for before does not last: making the line bold replaces the Noto face with
    // Helvetica-Bold.
    EXPECT_EQ(now.font, "Helvetica-Bold");
    if (test::tool_available("pdftotext")) {
        EXPECT_TRUE(saved_text().contains("Third line here"));
    }
}

TEST_F(LineEdits, NewTextKeepsEmptyLinesAsSpace)
{
    // The point is the top left corner of the text, not its first baseline.
    add_text(*session, 1, QPointF(100, 100), "A\n\nB", NewText{.size = 10});
    const QList<TextLine> lines = text_lines(*session, 1);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].text, "A");
    EXPECT_NEAR(lines[0].origin.y(), 109, 0.01);
    EXPECT_EQ(lines[1].text, "B");
    // Lines of 10 pt text are 12 apart. From the first baseline at 109 the empty line takes one
    // step and B the next: 109 + 2 * 12 = 133.
    EXPECT_NEAR(lines[1].origin.y(), 133, 0.01);
    EXPECT_NEAR(lines[1].origin.x(), 100, 0.01);
}

// A Courier line begins with a blank that stands inside the Helvetica line's box: moving
// the Helvetica line takes the blank, and the Courier line, picked before, is still found.
TEST(LineEditsNeighbours, ALinePickedBeforeANeighbourMovedIsFoundAgain)
{
    QTemporaryDir dir;
    auto session = test::open_page(dir, "BT /F1 12 Tf 72 700 Td (Move this) Tj ET BT /F4 12 Tf 115 700 Td ( NEXT) Tj ET");
    const QList<TextLine> lines = text_lines(*session, 0);
    ASSERT_EQ(lines.size(), 2);
    ASSERT_EQ(lines[1].text.trimmed(), "NEXT");
    move_line(*session, lines[0], 0, 100);
    // lines[1] was read before the first move and is used on purpose without looking it up again.
    move_line(*session, lines[1], 0, 50);
    QStringList moved;
    for (const TextLine& l : text_lines(*session, 0))
        moved << QStringLiteral("%1@%2").arg(l.text.trimmed()).arg(l.origin.y());
    EXPECT_TRUE(moved.contains("Move this@192")) << moved.join(' ').toStdString();
    EXPECT_TRUE(moved.contains("NEXT@142")) << moved.join(' ').toStdString();
}

}  // namespace

// Text beyond Latin-1 takes, run by run, an installed font that has it: poppler reads every
// character back, and every font but the standard ones is embedded.
TEST_F(LineEdits, RetypingInOtherScriptsDrawsEveryCharacterInEmbeddedFonts)
{
    if (!test::tool_available("pdftotext") || !test::tool_available("pdffonts"))
        GTEST_SKIP() << "needs pdftotext and pdffonts";
    struct Case {
        const char* line;
        QString typed;
        Restyle style;
    };
    // The first case mixes signs, Greek and Japanese within Latin text, the second has Cyrillic
    // and Polish letters, and the third draws such a mix in bold.
    const QList<Case> cases{
        {"Second line here", QStringLiteral("A suite \u2192 \u2211 \u2264 \u03A9 \u65E5\u672C done"), {}},
        {"Third line here", QStringLiteral("\u041F\u0420\u0418\u0412\u0415\u0422 \u0141\u00F3d\u017A Gda\u0144sk"), {}},
        {"Fourth line here", QStringLiteral("Bold \u2192 \u03A9\u03B1 \u65E5\u672C"), Restyle{.bold = true}},
    };
    for (const Case& c : cases) {
        // The bold case is restyled before it is retyped, so the new text has to find bold or
        // substitute faces by itself. The line is looked up again for the retyping because the
        // restyling has redrawn it.
        if (c.style.bold)
            restyle_line(*session, line(c.line), c.style);
        replace_line(*session, line(c.line), c.typed);
    }
    // Each reads back as one line, however many fonts draw it.
    for (const Case& c : cases)
        EXPECT_TRUE(texts().contains(c.typed)) << c.typed.toStdString() << " in " << texts().join('|').toStdString();
    // This call also writes the saved.pdf that pdffonts reads further down, so it must come first.
    const QString text = saved_text();
    for (const Case& c : cases)
        EXPECT_TRUE(text.contains(c.typed)) << c.typed.toStdString() << " in " << text.toStdString();
    // U+FFFD is what stands in for a character that could not be read back.
    EXPECT_FALSE(text.contains(QChar(0xFFFD)));
    QByteArray fonts;
    test::run_tool("pdffonts", {dir.filePath("saved.pdf")}, &fonts);
    // The first two rows of the table are the column names and a row of dashes.
    for (const QByteArray& row : fonts.split('\n').mid(2)) {
        // The page's own standard fonts are listed without being embedded. An embedded subset
        // carries a prefix such as ABCDEF+ before its name, so it is not passed over here.
        if (row.trimmed().isEmpty() || row.startsWith("Helvetica") || row.startsWith("Times"))
            continue;
        EXPECT_TRUE(row.contains(" yes yes ") || row.contains(" yes no ")) << row.toStdString();
    }
}

TEST_F(LineEdits, ACharacterNoFontDrawsIsNamedAndNothingChanges)
{
    const QString typed = QStringLiteral("Tea \U000F0001 time");  // a private-use plane character
    try {
        replace_line(*session, line("Second line here"), typed);
        ADD_FAILURE() << "the line was written";
    } catch (const MissingCharacters& e) {
        // Only the character that cannot be drawn is named, not the text around it. It lies beyond
        // U+FFFF and so takes two QChars, which have to stay together.
        EXPECT_EQ(e.characters(), QStringLiteral("\U000F0001"));
        // The character itself would not be visible in a message, so its code has to be there.
        EXPECT_TRUE(e.message().contains("U+F0001")) << e.message().toStdString();
    }
    // The fonts must be settled for the whole text before the old line is touched; otherwise the
    // refusal would leave the page without it.
    EXPECT_FALSE(session->is_modified());
    EXPECT_TRUE(texts().contains("Second line here"));
}
