/*
 * Checks how words of the program's own OCR layer are listed, judged and rewritten in place.
 * ocr_words gives the layer's words in order, find_suspects picks out the doubtful ones, and
 * correct_words takes positions in that same list, while correct_at finds its word by a box on the
 * page. A recurring rule is that text outside the layer, visible or not, stays as it is. The last
 * tests check the small picture that word_picture renders of a word.
 */
#include "core/markup/markup.h"
#include "core/mupdf/text_page.h"
#include "core/recognition/ocr.h"
#include "core/spelling/ocr_correct.h"
#include "core/text/english_dictionary.h"
#include "core/spelling/speller.h"

#include "pdf_builder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

using namespace vivuruzoriz;
using namespace vivuruzoriz::ocr;

namespace {

// A page (turned when asked) with visible text, invisible text that other software wrote,
// and this program's layer holding three words.
struct Scan {
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;

    explicit Scan(int rotate = 0)
    {
        // Text mode 3 paints nothing, so "Othre" can be extracted but not seen, just like an OCR
        // layer. Its baseline is 500 up from the bottom of a page 792 high, which is 292 from the
        // top; boxes in these tests count from the top.
        const QByteArray content = "BT /F1 12 Tf 72 700 Td (Visible) Tj ET\n"
                                   "BT 3 Tr /F1 12 Tf 300 500 Td (Othre) Tj ET\n";
        session = PdfSession::open(test::write_file(dir, "in.pdf", test::content_pdf({{612, 792, rotate, content}})));
        // The order matters: the tests address these words as 0, 1 and 2.
        insert_ocr_text(*session, 0,
                        {{QRectF(72, 300, 60, 14), "Scaned"}, {QRectF(140, 300, 40, 14), "l0ve"},
                         {QRectF(190, 300, 40, 14), "page"}});
    }
    QString all_text() const
    {
        // Joins the characters of the whole page without separators, layer and other text alike,
        // so counting a word here also reveals a copy left behind by a rewrite.
        QString text;
        for (const auto& block : mupdf::extract_text(session->doc(), 0).blocks)
            for (const auto& line : block.lines)
                for (const auto& ch : line.chars)
                    text += QString::fromUcs4(&ch.c, 1);
        return text;
    }
    QStringList words() const
    {
        QStringList out;
        for (const LayerWord& w : ocr_words(session->doc(), 0))
            out << w.text;
        return out;
    }
};

}  // namespace

TEST(OcrCorrectTest, LooksWrongByCharactersAndDigits)
{
    // A digit with letters on both sides is suspicious, as in "l0ve" and "B2B". Digits at one end
    // pass, as in "1990s" and "A4", and so do brackets and commas around a word.
    const QList<std::pair<QString, bool>> cases{
        {"1st", false}, {"1990s", false}, {"10am", false}, {"A4", false},  {"3.5", false},  {"(word),", false},
        {"l0ve", true}, {"B2B", true},    {"wo|rd", true}, {"a~b", true},  {"\u2018tis", true}, {"\u0436\u0436", false},
        {"teh", false},  // no speller: only the character rules
    };
    for (const auto& [word, wrong] : cases)
        EXPECT_EQ(looks_wrong(word, nullptr), wrong) << word.toStdString();
    // Quotes, brackets and the exclamation mark are stripped from both ends, leaving the part that
    // can be looked up.
    EXPECT_EQ(word_core("\u201C(Hello!)\u201D"), "Hello");
}

TEST(OcrCorrectTest, ListsOnlyThisProgramsLayerWords)
{
    Scan scan;
    EXPECT_EQ(scan.words(), (QStringList{"Scaned", "l0ve", "page"}));
    const QList<LayerWord> words = ocr_words(scan.session->doc(), 0);
    // Compares centres, because the box read back from the text need not match the inserted one
    // exactly.
    EXPECT_TRUE(QRectF(72, 300, 60, 14).contains(words[0].rect.center()));
    EXPECT_GT(words[0].size, 1.0);
    // Nothing of the layer on a page that only other software recognized.
    QTemporaryDir dir;
    auto other = PdfSession::open(test::write_file(
        dir, "o.pdf", test::content_pdf({{612, 792, 0, "BT 3 Tr /F1 12 Tf 300 500 Td (Othre) Tj ET\n"}})));
    EXPECT_TRUE(ocr_words(other->doc(), 0).isEmpty());
    EXPECT_TRUE(find_suspects(other->doc(), {0}, nullptr).isEmpty());
}

TEST(OcrCorrectTest, FindsSuspectsWithSuggestions)
{
    try {
        text::EnglishDictionary::shared();
    } catch (const text::DictionaryUnavailable&) {
        GTEST_SKIP() << "Hunspell's English dictionary (hunspell-en-us) isn't installed";
    }
    Scan scan;
    const spelling::Speller speller;
    const QList<Suspect> found = find_suspects(scan.session->doc(), {0}, &speller);
    // "page" is spelled correctly and has no odd characters, so two of the three words remain.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].text, "Scaned");
    // The index is the word's position in ocr_words, the number correct_words expects.
    EXPECT_EQ(found[0].index, 0);
    EXPECT_TRUE(found[0].suggestions.contains("Scanned"));
    EXPECT_LE(found[0].suggestions.size(), 5);
    EXPECT_EQ(found[1].text, "l0ve");
    EXPECT_EQ(found[1].index, 1);
    int calls = 0;
    // A callback that returns false cancels the search: it isn't called again, and the result is
    // empty although the page holds two suspects.
    EXPECT_TRUE(find_suspects(scan.session->doc(), {0}, &speller, [&](int, int, const QString&) {
                    ++calls;
                    return false;
                }).isEmpty());
    EXPECT_EQ(calls, 1);
}

TEST(OcrCorrectTest, CorrectionRewritesTheLayerAndLeavesOtherTextAlone)
{
    // Runs upright and turned by 90 degrees, since the new word has to be placed correctly in both
    // cases.
    for (const int rotate : {0, 90}) {
        Scan scan(rotate);
        const QList<LayerWord> before = ocr_words(scan.session->doc(), 0);
        // Cleared so that the flag shows what correct_words does and not what building the page
        // did.
        scan.session->set_modified(false);
        // Word 0 already reads "Scaned", and there is no word 7. Neither counts as a change, so
        // the document stays unmodified.
        EXPECT_EQ(correct_words(*scan.session, 0, {{0, "Scaned"}, {7, "x"}}), 0);  // nothing differs
        EXPECT_FALSE(scan.session->is_modified());

        // An empty replacement deletes the word and counts as a correction, which makes two.
        EXPECT_EQ(correct_words(*scan.session, 0, {{0, "Scanned-and-checked"}, {1, ""}}), 2);
        EXPECT_TRUE(scan.session->is_modified());
        EXPECT_EQ(scan.words(), (QStringList{"Scanned-and-checked", "page"})) << rotate;
        const QList<LayerWord> after = ocr_words(scan.session->doc(), 0);
        // The longer word is smaller, fills the old width, and starts where the old one did.
        EXPECT_LT(after[0].size, before[0].size);
        EXPECT_GE(after[0].size, 1.0);
        EXPECT_NEAR(after[0].origin.x(), before[0].origin.x(), 0.6);
        EXPECT_NEAR(after[0].origin.y(), before[0].origin.y(), 0.6);
        // Deleting "l0ve" moves "page" from position 2 to position 1. Its size must survive the
        // rewrite, as its text didn't change.
        EXPECT_NEAR(after[1].size, before[2].size, 0.01);
        // The other program's invisible text is still there, once.
        const QString text = scan.all_text();
        EXPECT_EQ(text.count("Othre"), 1);
        // One copy shows that the old layer was replaced and the new one not simply added on top.
        EXPECT_EQ(text.count("page"), 1);
        EXPECT_FALSE(text.contains("l0ve"));
    }
}

TEST(OcrCorrectTest, CorrectAtFindsTheWordUnderTheBox)
{
    Scan scan;
    const QRectF box = ocr_words(scan.session->doc(), 0)[1].rect;
    // Moved down by 200, the box meets no word, so nothing is changed even though "l0ve" exists on
    // the page.
    EXPECT_EQ(correct_at(*scan.session, 0, box.translated(0, 200), "l0ve", "love"), 0);  // nothing there
    // The text to replace may be part of a word: the box picks "l0ve", and swapping its "0" for
    // "o" gives "love".
    EXPECT_EQ(correct_at(*scan.session, 0, box, "0", "o"), 1);
    EXPECT_EQ(scan.words(), (QStringList{"Scaned", "love", "page"}));
    // The other program's word is never rewritten.
    EXPECT_EQ(correct_at(*scan.session, 0, QRectF(300, 280, 40, 14), "Othre", "Other"), 0);
}

TEST(OcrCorrectTest, WithoutTheLayerGroupNothingIsRewritten)
{
    Scan scan;
    // Sanitising drops the document's list of groups: the layer can't be found by name.
    scan.session->doc().catalog().del("OCProperties");
    // Cleared after the catalog was edited, so a set flag below could come only from
    // correct_words.
    scan.session->set_modified(false);
    // With no way to find the layer the call reports 0 corrections, and the next checks make sure
    // that it neither marked nor changed the document.
    EXPECT_EQ(correct_words(*scan.session, 0, {{0, "Scanned"}}), 0);
    EXPECT_FALSE(scan.session->is_modified());
    EXPECT_EQ(scan.all_text().count("Scaned"), 1);
}

TEST(OcrCorrectTest, WordPictureShowsTheWordUpright)
{
    Scan scan(90);
    const QRectF box = ocr_words(scan.session->doc(), 0)[0].rect;
    const QByteArray png = word_picture(*scan.session, 0, box);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    // Width and height from the PNG header: wider than high, as the word is shown.
    auto be32 = [&](int at) {
        // PNG stores numbers with the highest byte first. The cast to quint8 matters where char is
        // signed: a byte of 0x80 or more would otherwise spread its sign bit over the higher
        // bytes.
        return (quint32(quint8(png[at])) << 24) | (quint32(quint8(png[at + 1])) << 16) |
               (quint32(quint8(png[at + 2])) << 8) | quint32(quint8(png[at + 3]));
    };
    // The 8-byte signature and the 8 bytes of chunk length and type come first, so the width
    // starts at byte 16 and the height at byte 20.
    EXPECT_GT(be32(16), be32(20));
}

TEST(OcrCorrectTest, WordPictureLeavesAnnotationsOut)
{
    Scan scan;
    const QRectF box = ocr_words(scan.session->doc(), 0)[0].rect;
    // Taken before the box is added, as the reference for the comparison at the end.
    const QByteArray before = word_picture(*scan.session, 0, box);
    // A filled box over the word, as a highlight or a cover-up would lie on the scan.
    Style black;
    black.color = {0, 0, 0};
    black.fill = Color{0, 0, 0};
    // The box spans 50 to 250 across and 280 to 330 down, so it covers the whole word, inserted at
    // 72 to 132 and 300 to 314. If annotations were drawn, the picture would turn black.
    add_markup(*scan.session,
               {.mark_id = new_id(), .page = 0, .kind = Kind::RECT, .rect = {50, 280, 250, 330}, .style = black});
    EXPECT_EQ(word_picture(*scan.session, 0, box), before);
}
