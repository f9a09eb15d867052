/*
 * Checks the way from a PDF page to its words, search hits and selected text. The fixture writes
 * generated PDFs into a temporary directory and opens them as sessions; page_words reads the words
 * of one page, while build_pattern makes the expression that search_pages runs over the pages. The
 * tests fix reading order, boxes that ignore page rotation, matching across lines but not across
 * blocks, and format characters read as absent. Text is placed by PDF heights, counted up from the
 * bottom, but the boxes that come back count down from the top. The selection test needs no PDF
 * and uses hand-made words.
 */
#include "core/document/session.h"
#include "core/redaction/patterns.h"
#include "pdf_builder.h"
#include "core/text/text_search.h"
#include "core/text/words.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

class WordsSearch : public ::testing::Test {
protected:
    std::unique_ptr<PdfSession> open(const QByteArray& pdf)
    {
        // Each file gets a new name, as a test may open a second PDF while the session of the
        // first is still in use.
        return PdfSession::open(test::write_file(dir_, QStringLiteral("w%1.pdf").arg(++files_), pdf));
    }
    std::unique_ptr<PdfSession> open_pages(const QList<test::PageSpec>& pages) { return open(test::text_pdf(pages)); }

    static QStringList texts(const QList<Word>& words)
    {
        QStringList out;
        for (const Word& w : words)
            out.append(w.text);
        return out;
    }

    static QList<SearchHit> find(PdfSession& s, const QString& term, const PatternOptions& options = {})
    {
        // Without a page list the whole document is searched, in page order.
        return search_pages(s, build_pattern(term, options));
    }

    static QString pattern_error(const QString& term, const PatternOptions& options = {})
    {
        // Only PdfError is turned into text; an exception of another type escapes and fails the
        // test.
        try {
            build_pattern(term, options);
        } catch (const PdfError& e) {
            return e.message();
        }
        // Not an empty string, so that an error with an empty message cannot pass for success.
        return QStringLiteral("(no error)");
    }

    // Deleted with its files when the fixture goes. Googletest makes a new fixture for each test,
    // so files_ can start from 0 again without a clash of names.
    QTemporaryDir dir_;
    int files_ = 0;
};

test::PageSpec page_of(QList<test::TextItem> items, int rotate = 0)
{
    test::PageSpec p;
    p.items = std::move(items);
    p.rotate = rotate;
    return p;
}

TEST_F(WordsSearch, WordsComeInReadingOrder)
{
    // Content order differs from reading order; "raised" sits 2 points higher on line one.
    auto s = open_pages({page_of({
        {72, 700, 12, "Second line"},
        {300, 722, 12, "raised"},
        {72, 720, 12, "Hello World"},
        {300, 600, 12, "Right"},
        {72, 600, 12, "Left"},
    })});
    const QList<Word> words = page_words(*s, 0);
    // Sorting by height alone would put "raised", at 722, before "Hello" at 720. Heights this
    // close have to count as one line, which is then read from left to right.
    EXPECT_EQ(texts(words), QStringList({"Hello", "World", "raised", "Second", "line", "Left", "Right"}));
    EXPECT_EQ(words[0].block, words[1].block);
    EXPECT_EQ(words[0].line, words[1].line);
    EXPECT_LT(words[0].rect.right(), words[1].rect.left());
    EXPECT_NEAR(words[0].rect.left(), 72, 1);
    EXPECT_NEAR(words[0].rect.bottom(), 792 - 720, 4);  // y down from the top
    // The temporary session lives until the end of the full expression, so it is still open while
    // page_words reads from it.
    EXPECT_TRUE(page_words(*open_pages({page_of({})}), 0).isEmpty());
}

TEST_F(WordsSearch, WordsAndHitsOfARotatedPageAreUnrotated)
{
    const QList<test::TextItem> items = {{100, 500, 12, "turned words here"}};
    auto s = open_pages({page_of(items, 0), page_of(items, 90), page_of(items, 270)});
    const QList<Word> upright = page_words(*s, 0);
    ASSERT_EQ(upright.size(), 3);
    // Both pages draw the same content as page 0 under /Rotate 90 and 270, so their boxes must
    // equal those of the upright page and not follow the page as it is displayed.
    for (int page : {1, 2}) {
        const QList<Word> turned = page_words(*s, page);
        ASSERT_EQ(texts(turned), texts(upright));
        for (int i = 0; i < turned.size(); ++i) {
            EXPECT_NEAR(turned[i].rect.left(), upright[i].rect.left(), 0.01);
            EXPECT_NEAR(turned[i].rect.top(), upright[i].rect.top(), 0.01);
            EXPECT_NEAR(turned[i].rect.right(), upright[i].rect.right(), 0.01);
        }
    }
    const QList<SearchHit> hits = find(*s, "words");
    ASSERT_EQ(hits.size(), 3);
    // QRectF compares with a small tolerance of its own, so this is not a bit-for-bit check.
    EXPECT_EQ(hits[1].rects, hits[0].rects);
}

TEST(Selection, TextAndLineBoxesOfWords)
{
    // Words that agree in both numbers after the text belong to one line.
    const Word a{QRectF(0, 0, 10, 10), "a", 0, 0};
    const Word b{QRectF(12, 0, 10, 12), "b", 0, 0};
    const Word near{QRectF(0, 21, 10, 10), "near", 1, 0};  // gap 9 = 0.9 x 10 exactly
    const Word far{QRectF(0, 21.5, 10, 10), "far", 1, 0};  // gap 9.5
    EXPECT_EQ(selection_text({}), "");
    EXPECT_EQ(selection_text({a}), "a");
    EXPECT_EQ(selection_text({a, b}), "a b");
    // A gap of exactly 0.9 x the previous word's height is still one line break.
    EXPECT_EQ(selection_text({a, Word{QRectF(0, 19, 5, 5), "n", 0, 1}}), "a\nn");
    EXPECT_EQ(selection_text({a, Word{QRectF(0, 19.5, 5, 5), "p", 0, 1}}), "a\n\np");
    // The size of the gap decides, not which of the two numbers changes: "n" and "near" differ
    // from their predecessors in different ones, yet both follow a gap of 9 and get one break,
    // while 9.5 adds an empty line for "p" and "far". The limit comes from the word before; the
    // height of "n" itself, 5, would give 4.5.
    EXPECT_EQ(selection_text({Word{QRectF(0, 2, 10, 10), "x", 0, 0}, near}), "x\nnear");
    EXPECT_EQ(selection_text({Word{QRectF(0, 2, 10, 10), "x", 0, 0}, far}), "x\n\nfar");

    const Word c{QRectF(30, 1, 5, 5), "c", 1, 0};
    const Word d{QRectF(50, 0, 5, 5), "d", 0, 0};
    // "d" follows "c" but carries the numbers of "a" and "b", so it widens their box: the right
    // edge is 50 + 5 = 55 and the bottom 12 comes from "b", the tallest. Lines are listed in the
    // order of their first words.
    EXPECT_EQ(line_rects({a, b, c, d}),
              QList<QRectF>({QRectF(QPointF(0, 0), QPointF(55, 12)), QRectF(30, 1, 5, 5)}));
    EXPECT_TRUE(line_rects({}).isEmpty());
}

TEST_F(WordsSearch, PatternsAndTheirErrors)
{
    EXPECT_EQ(pattern_error(""), "Enter something to search for.");
    // A term of white space alone is refused just like an empty one.
    EXPECT_EQ(pattern_error(" \t "), "Enter something to search for.");
    EXPECT_TRUE(pattern_error("(", {.regex = true}).startsWith("Invalid regular expression: "));
    EXPECT_EQ(pattern_error("(", {}), "(no error)");  // literal terms are escaped
    // In a literal term a run of blanks stands for any white space, line breaks included, and the
    // match may begin in the middle of a word.
    EXPECT_TRUE(build_pattern("a.b  c").match("xa.b\n \tc").hasMatch());
    EXPECT_FALSE(build_pattern("a.b").match("axb").hasMatch());
    // Case is ignored unless asked for, and that holds for accented letters too.
    EXPECT_TRUE(build_pattern("ÉTÉ").match("été").hasMatch());
    EXPECT_FALSE(build_pattern("ÉTÉ", {.case_sensitive = true}).match("été").hasMatch());
    EXPECT_TRUE(build_pattern("(?<=x)\\p{Lu}", {.regex = true}).match("xA").hasMatch());
}

TEST_F(WordsSearch, MatchesAcrossLinesOfABlockButNotAcrossBlocks)
{
    // Baselines 14 points apart at size 12 keep the first two lines in one block; "epsilon", some
    // 400 points further down, starts another.
    auto s = open_pages({page_of({
        {72, 720, 12, "alpha beta"},
        {72, 706, 12, "gamma   delta"},
        {72, 300, 12, "epsilon"},
    })});
    const QList<SearchHit> hits = find(*s, "beta gamma");
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].page, 0);
    // The text of a hit keeps the line break, while its context reduces each run of white space to
    // one space, including the three before "delta".
    EXPECT_EQ(hits[0].text, "beta\ngamma");
    // One box for each line touched, since a single box around both would also cover words that
    // did not match.
    ASSERT_EQ(hits[0].rects.size(), 2);
    EXPECT_LT(hits[0].rects[0].top(), hits[0].rects[1].top());
    EXPECT_EQ(hits[0].context, "alpha beta gamma delta");
    EXPECT_TRUE(find(*s, "delta epsilon").isEmpty());

    // Matches of zero length and matches of white space alone give nothing.
    EXPECT_TRUE(find(*s, "x*", {.regex = true}).isEmpty());
    // There is one l each in "alpha", "delta" and "epsilon". The pattern also matches the empty
    // string at the places between them, and the search must move on past those.
    const QList<SearchHit> ells = find(*s, "l*", {.regex = true});
    ASSERT_EQ(ells.size(), 3);
    EXPECT_EQ(ells[0].text, "l");
    EXPECT_TRUE(find(*s, " +", {.regex = true}).isEmpty());
}

TEST_F(WordsSearch, WholeWordsAndCase)
{
    auto s = open_pages({page_of({{72, 720, 12, "cat concat cat. cat5 cat_ Cat catalog"}})});
    // Every item on the line contains the term once, "concat" and "catalog" included; minding case
    // takes away just "Cat".
    EXPECT_EQ(find(*s, "cat").size(), 7);
    EXPECT_EQ(find(*s, "cat", {.case_sensitive = true}).size(), 6);
    // A digit or an underscore continues a word and a full stop ends it, so "cat", "cat." and
    // "Cat" remain while "cat5" and "cat_" do not.
    const QList<SearchHit> whole = find(*s, "cat", {.whole_word = true});
    ASSERT_EQ(whole.size(), 3);
    EXPECT_EQ(whole[2].text, "Cat");
    EXPECT_LT(whole[0].rects[0].right(), whole[1].rects[0].left());
    EXPECT_EQ(find(*s, "cat", {.case_sensitive = true, .whole_word = true}).size(), 2);
}

TEST_F(WordsSearch, HitsFollowTheGivenPagesAndKeepShortContext)
{
    // At 157 characters this is longer than the 120 a context holds. Size 4 keeps it on the page:
    // at size 12 the z's alone, half an em each, would take 900 points of a width of 612.
    const QByteArray long_line = "needle " + QByteArray(150, 'z');
    auto s = open_pages({page_of({{72, 720, 12, "needle one"}}), page_of({{20, 720, 4, long_line}})});
    // Hits come in the order of this list, not in that of the document.
    const QList<SearchHit> hits = search_pages(*s, build_pattern("needle"), QList<int>{1, 0});
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].page, 1);
    EXPECT_EQ(hits[1].page, 0);
    EXPECT_EQ(hits[0].context.size(), 120);
    EXPECT_TRUE(hits[0].context.startsWith("needle zzz"));
    EXPECT_EQ(hits[1].context, "needle one");
    EXPECT_EQ(search_pages(*s, build_pattern("needle")).front().page, 0);
}

// Invisible format characters inside words, each drawn as a blank glyph of no width from a
// font of its own whose /ToUnicode names it, as producers write them.
TEST_F(WordsSearch, FormatCharactersInsideWordsAreReadAsAbsent)
{
    const struct {
        const char* name;
        char16_t c;
    } cases[] = {{"soft hyphen", 0x00AD},      {"zero-width space", 0x200B}, {"zero-width non-joiner", 0x200C},
                 {"zero-width joiner", 0x200D}, {"word joiner", 0x2060},      {"byte-order mark", 0xFEFF},
                 {"left-to-right mark", 0x200E}};
    const int n = int(std::size(cases));
    // Maps the codes from 0x80 upward, one for each case. The number before beginbfchar has to
    // agree with the lines added by the loop.
    QByteArray to_unicode = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "/CMapName /Invisible def /CMapType 2 def\n"
                            "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                            QByteArray::number(n) + " beginbfchar\n";
    QByteArray widths, names;
    for (int i = 0; i < n; ++i) {
        // The target is one UTF-16 unit and needs four hex digits, so 0xAD is written as 00ad.
        to_unicode += "<" + QByteArray::number(0x80 + i, 16) + "> <" +
                      QByteArray::number(int(cases[i].c), 16).rightJustified(4, '0') + ">\n";
        widths += "0 ";
        names += "/space ";
    }
    to_unicode += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    // A control line without any, then for each character a name and a phone number holding it.
    QByteArray content = "BT /F1 12 Tf 72 740 Td (Pilot Harriet Quimby flew.) Tj ET\n";
    for (int i = 0; i < n; ++i) {
        // The same code as in the map, now as an octal escape inside a PDF string: 0200 is 0x80,
        // so the second case is written \201.
        const QByteArray code = "\\" + QByteArray::number(0200 + i, 8);
        const QByteArray y = QByteArray::number(700 - 40 * i);
        // Each Tj goes on where the last one ended. With a width of 0 for the glyph from /F2, both
        // halves of the word touch as if nothing stood between them.
        content += "BT /F1 12 Tf 72 " + y + " Td (Pilot Harriet Quim) Tj /F2 12 Tf (" + code +
                   ") Tj /F1 12 Tf (by flew.) Tj ET\n";
        content += "BT /F1 12 Tf 300 " + y + " Td (Call 555) Tj /F2 12 Tf (" + code +
                   ") Tj /F1 12 Tf (-867-5309 now.) Tj ET\n";
    }
    auto s = open(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 128 /LastChar " + QByteArray::number(127 + n) +
            " /Widths [" + widths + "] /Encoding << /Differences [128 " + names + "] >> /ToUnicode 7 0 R >>",
        "<< /Length " + QByteArray::number(to_unicode.size()) + " >>\nstream\n" + to_unicode + "\nendstream",
    }));

    const QList<SearchHit> names_found = find(*s, "Harriet Quimby");
    const QList<SearchHit> phones = search_pages(*s, preset("phone")->pattern);
    // One more than the cases, for the control line. It is the highest on the page and so comes
    // first, which is why case i is names_found[i + 1] but phones[i].
    ASSERT_EQ(names_found.size(), n + 1);
    ASSERT_EQ(phones.size(), n);
    const QRectF plain = names_found[0].rects.value(0);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        const SearchHit& name = names_found[i + 1];
        EXPECT_EQ(name.text, "Harriet Quimby");
        // The phone number on the same baseline, starting at 300, stays out of the context.
        EXPECT_EQ(name.context, "Pilot Harriet Quimby flew.");
        // The box is the visible word's, the same as where no such character stands.
        ASSERT_EQ(name.rects.size(), 1);
        EXPECT_NEAR(name.rects[0].left(), plain.left(), 0.01);
        EXPECT_NEAR(name.rects[0].right(), plain.right(), 0.01);
        EXPECT_NEAR(name.rects[0].height(), plain.height(), 0.01);
        // The pattern has to match straight across the character, and the text returned no longer
        // holds it.
        EXPECT_EQ(phones[i].text, "555-867-5309");
    }
    // Inside a word it joins the letters around it: no word ends there.
    EXPECT_EQ(find(*s, "Quim", {.whole_word = true}).size(), 0);
    EXPECT_EQ(find(*s, "Quimby", {.whole_word = true}).size(), n + 1);
}

TEST_F(WordsSearch, ScannedPagesHaveImagesButNoText)
{
    const QByteArray image = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray"
                             " /BitsPerComponent 8 /Length 1 >>\nstream\n\x00\nendstream";
    // An image fills a unit square in PDF, so cm scales it to 100 by 100 points; q and Q keep that
    // scaling away from the text drawn after it.
    const QByteArray draw = "q 100 0 0 100 0 0 cm /Im1 Do Q";
    const QByteArray with_text = draw + " BT /F1 12 Tf 72 720 Td (words) Tj ET";
    // Shows glyphs, but blank ones only, which must not count as text.
    const QByteArray spaces = draw + " BT /F1 12 Tf 72 720 Td (   ) Tj ET";
    auto content = [](const QByteArray& c) {
        return "<< /Length " + QByteArray::number(c.size()) + " >>\nstream\n" + c + "\nendstream";
    };
    const QByteArray res = " /Resources << /XObject << /Im1 4 0 R >> /Font << /F1 5 0 R >> >>";
    // Objects are numbered by their position here: 3, 6, 8 and 10 are the pages, and 7, 9, 11 and
    // 12 their contents in the same order. An object put in between would shift all references to
    // those after it.
    auto s = open(test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R 8 0 R 10 0 R] /Count 4 /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 7 0 R" + res + " >>",
        image,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /Contents 9 0 R" + res + " >>",
        content(draw),
        "<< /Type /Page /Parent 2 0 R /Contents 11 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        content(with_text),
        "<< /Type /Page /Parent 2 0 R /Contents 12 0 R" + res + " >>",
        content("BT /F1 12 Tf 72 720 Td (words) Tj ET"),
        content(spaces),
    }));
    EXPECT_TRUE(page_has_images_but_no_text(*s, 0));
    EXPECT_FALSE(page_has_images_but_no_text(*s, 1));  // image and text
    EXPECT_FALSE(page_has_images_but_no_text(*s, 2));  // text only
    EXPECT_TRUE(page_has_images_but_no_text(*s, 3));   // image and blanks
}

}  // namespace
