/*
 * Builds a small PDF whose misspellings sit in different kinds of text, then checks what
 * find_issues reports and in what order. Each issue carries where it was found, its page, word,
 * offset and source text, and issue_is_current compares that record with the session as it stands
 * now. The session tests pick issues by position in the returned list, so they depend on that
 * order. The last test needs no PDF: it builds issues by hand to check the shortened context and
 * the word replacement.
 */
#include "core/forms/design.h"
#include "core/markup/markup.h"
#include "core/recognition/ocr.h"
#include "core/spelling/issues.h"
#include "core/text/english_dictionary.h"

#include "pdf_builder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

using namespace vivuruzoriz;
using namespace vivuruzoriz::spelling;
using namespace vivuruzoriz::text;

namespace {

// Two pages: page 1 has a misspelled line, a note, a stamp and a text field; page 2 has
// a correct line and an invisible OCR line with one misspelling.
struct Document {
    // Declared before the session, so it is destroyed after it: the folder with in.pdf is still
    // there while the session closes.
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
    // Set before the constructor body runs, so the note is created with this id and the test can
    // look for it as the issue's target.
    QString note_id = new_id();

    Document()
    {
        const QByteArray pdf = test::text_pdf({
            test::PageSpec{.items = {{72, 720, 12, "We recieve goods daily"}}},
            test::PageSpec{.items = {{72, 720, 12, "All is well here"}}},
        });
        session = PdfSession::open(test::write_file(dir, "in.pdf", pdf));
        MarkupSpec note{.mark_id = note_id, .page = 0, .kind = Kind::NOTE, .rect = {100, 100, 120, 120}};
        note.text = "Plese check the totl";
        add_markup(*session, note);
        MarkupSpec stamp{.mark_id = new_id(), .page = 0, .kind = Kind::STAMP, .rect = {250, 300, 280, 360}};
        stamp.text = "Stmped";
        stamp.source = test::green_source();
        add_markup(*session, stamp);
        forms::FieldSpec field{.name = "Address", .kind = forms::FieldKind::TEXT, .page = 0,
                               .rect = {72, 200, 300, 220}};
        field.value = QStringLiteral("Main Stret 5");
        forms::create_field(*session, field);
        // Pages count from 0, so this layer goes on the second page. "Scaned" is misspelled and
        // "page" is correct.
        ocr::insert_ocr_text(*session, 1, {{QRectF(72, 300, 40, 12), "Scaned"}, {QRectF(120, 300, 40, 12), "page"}});
    }
};

}  // namespace

TEST(FindIssuesTest, FindsCommentsFieldsPageTextAndOcrTextPageByPage)
{
    try {
        // Called just for its exception: without the dictionary no word could be judged, so the
        // test is skipped instead of failing.
        EnglishDictionary::shared();
    } catch (const DictionaryUnavailable&) {
        GTEST_SKIP() << "Hunspell's English dictionary (hunspell-en-us) isn't installed";
    }
    Document d;
    const Speller speller;

    QStringList without;
    // Without the third argument, comments and fields are searched but not the page's own text or
    // the OCR layer.
    for (const Issue& i : find_issues(*d.session, speller))
        without << QStringLiteral("%1 %2 %3 %4").arg(i.where).arg(i.page).arg(i.target, i.word);
    EXPECT_EQ(without, (QStringList{"comment 0 " + d.note_id + " Plese", "comment 0 " + d.note_id + " totl",
                                    "field 0 Address Stret"}));

    // The same three issues come first, then the page text of page 0, then the OCR word of page 1.
    // Five in all leaves no room for the stamp's "Stmped", which isn't reported.
    const QList<Issue> all = find_issues(*d.session, speller, true);
    ASSERT_EQ(all.size(), 5);
    const Issue& page = all[3];
    EXPECT_EQ(page.where, "page");
    EXPECT_EQ(page.word, "recieve");
    // The offset counts from the start of the line: "We " takes positions 0 to 2.
    EXPECT_EQ(page.start, 3);
    EXPECT_EQ(page.text, "We recieve goods daily");
    ASSERT_TRUE(page.line && page.rect);
    // The word's own box, inside its line and narrower than it.
    EXPECT_TRUE(page.line->rect.adjusted(-1, -1, 1, 1).contains(*page.rect));
    // The word has 7 of the line's 22 characters, so a box wider than half the line would mean the
    // whole line was returned.
    EXPECT_LT(page.rect->width(), page.line->rect.width() / 2);

    const Issue& ocr = all[4];
    EXPECT_EQ(ocr.where, "ocr");
    EXPECT_EQ(ocr.page, 1);
    EXPECT_EQ(ocr.word, "Scaned");
    ASSERT_TRUE(ocr.rect);
    // An OCR issue is located by its rectangle alone; page text has a line as well.
    EXPECT_FALSE(ocr.line);
    EXPECT_TRUE(QRectF(70, 295, 50, 22).contains(ocr.rect->center()));

    for (const Issue& i : all)
        EXPECT_TRUE(issue_is_current(*d.session, i)) << i.word.toStdString();
}

TEST(FindIssuesTest, AnIssueGoesStaleWhenItsTextChanges)
{
    try {
        EnglishDictionary::shared();
    } catch (const DictionaryUnavailable&) {
        GTEST_SKIP() << "Hunspell's English dictionary (hunspell-en-us) isn't installed";
    }
    Document d;
    const Speller speller;
    const QList<Issue> all = find_issues(*d.session, speller, true);
    // The positions used below hold only for this full list: 0 is the note, 2 the field, 3 the
    // page line and 4 the OCR word.
    ASSERT_EQ(all.size(), 5);
    // The corrected value no longer contains "Stret", so the issue recorded from the old value
    // must not count as current.
    forms::set_field_value(*d.session, "Address", QStringLiteral("Main Street 5"));
    EXPECT_FALSE(issue_is_current(*d.session, all[2]));
    ocr::remove_ocr_text(*d.session, {1});
    EXPECT_FALSE(issue_is_current(*d.session, all[4]));
    // A copy, so that shifting its line leaves the list as it was. The text still matches; the
    // place 40 units away is what makes it stale.
    Issue moved = all[3];
    moved.line->rect.translate(0, 40);
    EXPECT_FALSE(issue_is_current(*d.session, moved));
    Issue gone = all[0];
    // The document has two pages. A page number past the end must give false, not an exception.
    gone.page = 7;
    EXPECT_FALSE(issue_is_current(*d.session, gone));
    // The note wasn't touched, so changes to the field and the OCR layer don't make its issue
    // stale.
    EXPECT_TRUE(issue_is_current(*d.session, all[0]));
}

TEST(IssueTest, ContextAndReplacement)
{
    const QString hundred = "teh" + QString(97, 'x');
    // The context keeps 30 characters on either side of the word. Here nothing precedes "teh", so
    // there is no leading ellipsis, and 30 of the 97 letters that follow are kept.
    const Issue first{.where = "comment", .word = "teh", .start = 0, .text = hundred};
    EXPECT_EQ(first.context(), "teh" + QString(30, 'x') + "…");

    const QString text = QString(40, 'a') + " teh\nend";
    // The 30 characters before offset 41 are 29 letters and the space. The line break turns into a
    // space, and the short rest fits, so no ellipsis ends it.
    const Issue middle{.where = "comment", .word = "teh", .start = 41, .text = text};
    EXPECT_EQ(middle.context(), "…" + QString(29, 'a') + " teh end");

    // The recorded offset is tried first. In "and teh teh" position 4 holds the word, so the
    // second "teh" stays; in "teh and teh" position 4 holds "and", so the search starts over from
    // the beginning.
    const Issue at{.word = "teh", .start = 4};
    const QList<std::tuple<QString, QString>> cases{
        {"and teh teh", "and the teh"},  // still at its offset
        {"teh and teh", "the and teh"},  // moved: the first occurrence
        {"nothing here", "nothing here"},
    };
    for (const auto& [before, after] : cases)
        EXPECT_EQ(replace_word(before, at, "the"), after) << before.toStdString();
}
