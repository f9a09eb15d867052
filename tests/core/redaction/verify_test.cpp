// The check of a written redacted file: its structure, every term in text, streams and
// objects, and the words and picture pixels under every box.
#include "core/mupdf/document.h"
#include "core/redaction/second_reader.h"
#include "core/redaction/verify.h"
#include "hidden_layer_pdf.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;


namespace {

// Corners are in points from the page's top left with y growing downwards, while the content
// streams below count y from the bottom. Text at y 720 on a 792-point page has its baseline at 72
// here, so a box from 55 to 80 covers it.
QRectF box(double x0, double y0, double x1, double y1) { return QRectF(QPointF(x0, y0), QPointF(x1, y1)); }

// zlib data of bytes (qCompress puts a four-byte length in front).
QByteArray deflated(const QByteArray& bytes) { return qCompress(bytes).mid(4); }

// One letter-size page per content, Helvetica as /F1, optional extra objects after them
// (numbered from 3 + 2 * pages) and extra page keys.
QByteArray pages_pdf(const QList<QByteArray>& contents, const QList<QByteArray>& extra = {},
                     const QByteArray& page_extra = {})
{
    // Page i is object 3 + 2i and its content 4 + 2i; the extra objects follow and the font comes
    // last. Two pages with one extra give pages 3 and 5, contents 4 and 6, extra 7 and font 8.
    // Tests name these numbers in their expected details, so changing the layout changes what they
    // must expect.
    QList<QByteArray> objs = test::catalog_and_pages(int(contents.size()), 3, 2);
    const int font = 3 + 2 * int(contents.size()) + int(extra.size());
    for (int i = 0; i < contents.size(); ++i) {
        // page_extra lands inside the /Resources dictionary, which suits "/XObject << /Im1 5 0 R
        // >>". A key of the page itself, such as /Annots, has to be spliced in after /Contents
        // instead, as some tests do with replace().
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                    QByteArray::number(font) + " 0 R >> " + page_extra + " >> /Contents " +
                    QByteArray::number(4 + 2 * i) + " 0 R >>";
        objs << "<< /Length " + QByteArray::number(contents[i].size()) + " >>\nstream\n" + contents[i] + "\nendstream";
    }
    // The extras must go in before the font, because the font's number was worked out above by
    // counting them.
    objs << extra;
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    return test::pdf_from_objects(objs);
}

// x and y are the baseline's start in PDF space, with y up from the bottom edge. The text goes
// into the string literal unescaped, so it must hold no backslash or unbalanced parenthesis.
QByteArray text_at(double x, double y, const QByteArray& text)
{
    // BT resets the text matrix, so Td here is measured from the page's origin. Pieces can
    // therefore be joined in any order without shifting each other.
    return "BT /F1 12 Tf " + QByteArray::number(x) + " " + QByteArray::number(y) + " Td (" + text + ") Tj ET\n";
}

class Verification : public ::testing::Test {
protected:
    // The counter gives each file its own name, so a test that writes several outputs doesn't
    // overwrite an earlier one. The files live as long as the fixture's temporary directory.
    QString write(const QByteArray& bytes) { return test::write_file(dir, QStringLiteral("out%1.pdf").arg(++n), bytes); }
    QTemporaryDir dir;
    int n = 0;
};

// Reduces a report to one "[STATUS] title" string per check, in report order. Comparing the whole
// list then catches a check that is missing, added or moved, as well as one with the wrong status.
QStringList titles(const VerificationReport& r)
{
    QStringList out;
    for (const Check& c : r.checks)
        out.append(QLatin1Char('[') + status_value(c.status).toUpper() + "] " + c.title);
    return out;
}

TEST_F(Verification, StructureChecksAndTheReportsTextForm)
{
    const QByteArray clean = pages_pdf({text_at(72, 720, "Hello world")});
    const QString path = write(clean);
    // Without terms and areas only the structure is looked at. The warning that nothing was asked
    // for keeps an empty request from reading like a full pass, yet it doesn't make passed()
    // false.
    const VerificationReport empty = verify_redaction(path, {}, {});
    EXPECT_EQ(empty.as_text(), "Redaction verification: " + path +
                                   "\nPassed with 1 warning(s).\n\n"
                                   "[PASS] Single revision\n    No earlier versions are kept in the file.\n"
                                   "[WARNING] Nothing to verify\n    No redaction marks were given.");
    EXPECT_TRUE(empty.passed());
    EXPECT_EQ(empty.warnings().size(), 1);

    // An update appended to the file, and a redaction annotation that was never applied.
    const QByteArray annotated = pages_pdf({text_at(72, 720, "Hello world")}, {}, {});
    QByteArray with_mark = annotated;
    // The page dictionary ends in "/Contents 4 0 R >>", so the annotation is put in just before
    // its closing brackets. It is written inline and needs no object number, so the numbering
    // stays as it was.
    with_mark.replace("/Contents 4 0 R >>", "/Contents 4 0 R /Annots [<< /Type /Annot /Subtype /Redact /Rect [0 0 50 50] >>] >>");
    // The appended bytes bring a second %%EOF marker, which is why two revisions are expected. The
    // box at 300,300 lies far from the only line of text, so its area check passes and the two
    // failures come from the structure alone.
    const VerificationReport bad = verify_redaction(write(with_mark + "% update\n%%EOF\n"), {}, {QPair<int, QRectF>(0, box(300, 300, 310, 310))});
    EXPECT_EQ(titles(bad), (QStringList{"[FAIL] Earlier revisions present", "[FAIL] Unapplied redaction marks remain",
                                       "[PASS] Page 1: no text under 1 redaction(s)"}));
    EXPECT_EQ(bad.checks[0].detail, "The file has 2 revisions.");
    EXPECT_EQ(bad.checks[1].detail, "1 mark(s) were not applied.");
    EXPECT_FALSE(bad.passed());
    EXPECT_EQ(bad.summary(), "FAILED: 2 problem(s) found. Do not share this file.");

    // Built by hand to get the summary of a report with neither failures nor warnings; a single
    // warning would change the wording, as the first report above shows.
    VerificationReport all_pass;
    all_pass.checks = {{Status::Pass, "a", ""}};
    EXPECT_EQ(all_pass.summary(), "Passed: no redacted content could be found in the output.");
}

TEST_F(Verification, TermsAreJudgedByWhereTheyCanStillBeFound)
{
    // Page 1: a word under the box and a word outside; page 2: the outside word once more.
    // Object 7 is an unused compressed stream that still holds a removed word.
    const QByteArray hidden = "BT (Leftoverword) Tj ET";
    // The baselines are 72, 192 and 292 points from the top of page 1, so the box from 55 to 80
    // covers "Undermark" alone. The extra stream is compressed, so its word can't be found in the
    // raw bytes and has to be inflated first.
    const QByteArray pdf = pages_pdf({text_at(72, 720, "Undermark") + text_at(72, 600, "Outsider") +
                                          text_at(72, 500, "Run together"),
                                      text_at(72, 720, "Outsider")},
                                     {"<< /Length " + QByteArray::number(deflated(hidden).size()) +
                                      " /Filter /FlateDecode >>\nstream\n" + deflated(hidden) + "\nendstream"});
    const QString path = write(pdf);
    const QList<RedactionArea> areas{{0, box(60, 55, 200, 80)}};
    // " abc" and "abc " differ only in outer spaces and must give one line, not two. "Runtogether"
    // is written with a space on the page, so finding it shows that gaps between words don't hide
    // a term.
    const VerificationReport r = verify_redaction(path, {"Undermark", " abc", "abc ", "Outsider", "Leftoverword", "Runtogether", "Gone"}, areas);
    // The structure check comes first, then the terms in the order they were given. Titles mask
    // the term so the report doesn't repeat it: the nine letters of "Undermark" keep two at each
    // end, "Un*****rk", and four letters or fewer become stars entirely. Streams are counted from
    // zero, so #2 is the one after the two page contents.
    const QList<Check> want = {
        {Status::Pass, "Single revision", "No earlier versions are kept in the file."},
        {Status::Fail, "Term \"Un*****rk\" is still readable under a redaction", "Pages [1]"},
        {Status::Pass, "Term \"***\" (short)", "Too short to search reliably; covered by the area checks."},
        {Status::Warn, "Term \"Ou****er\" still appears where it wasn't marked",
         "Unmarked occurrence(s) on page(s) [1, 2]. Mark them if they should go."},
        {Status::Fail, "Term \"Le********rd\" can still be extracted", "file data (stream #2 (Flate), object 7 stream)"},
        {Status::Fail, "Term \"Ru*******er\" can still be extracted", "MuPDF text on page(s) [1]; poppler text on page(s) [1]"},
        {Status::Pass, "Term \"****\" removed", "Not found by MuPDF, poppler, or in the file data."},
    };
    // Stops the test here if checks are missing, since the loop would otherwise index past the end
    // of the list.
    ASSERT_GE(r.checks.size(), want.size());
    for (qsizetype i = 0; i < want.size(); ++i) {
        // The fields are compared one by one, and the strings as std::string, so that a failure
        // prints readable text and the index of the check.
        EXPECT_EQ(r.checks[i].status, want[i].status) << i;
        EXPECT_EQ(r.checks[i].title.toStdString(), want[i].title.toStdString()) << i;
        EXPECT_EQ(r.checks[i].detail.toStdString(), want[i].detail.toStdString()) << i;
    }
    // The area check then finds the word under the box.
    EXPECT_EQ(r.checks.size(), want.size() + 1);
}

TEST_F(Verification, FileDataCountsWhereContentLivesNotTheFilesStructure)
{
    QByteArray padded = text_at(72, 720, "Hello");
    // Filled with spaces, which draw nothing, until the stream is exactly 1965 bytes long. The
    // page object's "/Length 1965" is then the one place where the searched number stands.
    padded += QByteArray(1965 - padded.size(), ' ');
    // The name stands twice, once in the catalog's name tree and once in the link that jumps to
    // it. The page has no content, so a hit can't come from drawn text.
    const auto dests = [](const QByteArray& name) {
        return test::pdf_from_objects(
            {"<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(" + name + ") [3 0 R /Fit]] >> >> >>",
             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
             "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D (" + name + ") >> >>"});
    };
    // The first and third cases hold 1965 only as a length or as drawing operands, and must pass.
    // The others hold the term in a string or a name. "hushname" is found in /Hushname, so case
    // doesn't matter, and "Description" is found inside a longer name.
    const struct {
        const char* what;
        QByteArray pdf;
        QString term;
        Check want;
    } cases[] = {
        {"a stream's length", pages_pdf({padded}), "1965",
         {Status::Pass, "Term \"****\" removed", "Not found by MuPDF, poppler, or in the file data."}},
        {"a string", pages_pdf({padded}, {"<< /Title (Born 1965) >>"}), "1965",
         {Status::Fail, "Term \"****\" can still be extracted", "file data (raw file bytes, object 5)"}},
        // Kerning in TJ, a path's coordinate and a colour in content are drawing, not text.
        {"numbers that draw", pages_pdf({"BT /F1 12 Tf 72 720 Td [(Hello) -1965 (x)] TJ ET 0.1965 g 1965.27 10 m 20 20 l S\n"}),
         "1965", {Status::Pass, "Term \"****\" removed", "Not found by MuPDF, poppler, or in the file data."}},
        {"a string in a form no page draws",
         pages_pdf({text_at(72, 720, "Hello")},
                   {"<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] /Length 20 >>\nstream\nBT (Born 1965) Tj ET\nendstream"}),
         "1965", {Status::Fail, "Term \"****\" can still be extracted", "file data (stream #1, object 5 stream)"}},
        {"a name", pages_pdf({text_at(72, 720, "Hello")}, {"<< /Type /Hushname >>"}), "hushname",
         {Status::Fail, "Term \"hu****me\" can still be extracted", "file data (raw file bytes, object 5)"}},
        {"a destination name", dests("fn.packageDescription"), "Description",
         {Status::Fail, "Term \"De*******on\" is left in named destinations",
          "Only in names that links use to reach a place, which pages don't show but tools list: "
          "fn.packageDescription."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VerificationReport r = verify_redaction(write(c.pdf), {c.term}, {});
        // One check for the structure and one for the term, with no areas given. The exact count
        // also shows that the term isn't reported twice, and it makes index 1 below valid.
        ASSERT_EQ(r.checks.size(), 2) << r.as_text().toStdString();
        EXPECT_EQ(r.checks[1], c.want) << r.checks[1].title.toStdString() << " / " << r.checks[1].detail.toStdString();
        // hidden_names must be filled just when the verdict is about named destinations, so it is
        // expected to be empty for the "removed" and "extracted" verdicts.
        EXPECT_EQ(r.hidden_names.isEmpty(), c.want.title.contains("removed") || c.want.title.contains("extracted"));
    }
}

TEST_F(Verification, WordsUnderBoxesAreLeftoversUnlessTheyAreTheOverlay)
{
    const QByteArray long_text(81, 'W');
    // The baselines are 72, 392 and 492 points from the top. The last run is set at 4 points so
    // that its 81 letters fit on the page as one unbroken word.
    const QByteArray pdf = pages_pdf({text_at(72, 720, "REDACTED Redacted") + text_at(20, 400, long_text.left(40)) +
                                      "BT /F1 4 Tf 20 300 Td (" + long_text + ") Tj ET\n"});
    const QString path = write(pdf);
    const QList<RedactionArea> areas{
        {0, box(60, 55, 200, 80)},   // both words
        {0, box(300, 300, 301.5, 400)},  // too narrow to look into
        {0, box(10, 480, 600, 500)},   // 81 letters as one word
        {6, box(10, 10, 20, 20)},      // beyond the last page
    };
    // The overlay is matched with its exact case: "REDACTED" is taken for the printed label, while
    // "Redacted" beside it is reported. The narrow box gets no line of its own but still counts,
    // hence "1 of 3" and "3 of 3". The area with index 6 is reported as page 7 and stays out of
    // page 1's count.
    const VerificationReport r = verify_redaction(path, {}, areas, "REDACTED");
    EXPECT_EQ(titles(r), (QStringList{"[PASS] Single revision", "[FAIL] Page 1, redaction 1 of 3: text remains under the box",
                                     "[FAIL] Page 1, redaction 3 of 3: text remains under the box",
                                     "[FAIL] Page 7 missing from output"}));
    // The place given is that of the box, not of the word, in inches: 60 / 72 is 0.8, 200 / 72 is
    // 2.8, 55 / 72 is 0.8 and 80 / 72 is 1.1.
    EXPECT_EQ(r.checks[1].detail, "Found \"Redacted\" (box 0.8–2.8 in from the left, 0.8–1.1 in from the top).");
    // A long find is cut to 80 characters, the ellipsis included, so 81 letters show as 79 and
    // "…".
    EXPECT_EQ(r.checks[2].detail, "Found \"" + QString(79, 'W') + "…\" (box 0.1–8.3 in from the left, 6.7–6.9 in from the top).");

    // Without the overlay, and a box around only the 40-letter run: shown whole.
    const VerificationReport plain = verify_redaction(path, {}, {{0, box(10, 370, 600, 395)}});
    // The structure check and one area check; the second is read below, so the test must stop if
    // it isn't there.
    ASSERT_EQ(plain.checks.size(), 2);
    EXPECT_EQ(plain.checks[1].detail.count('W'), 40);
}

TEST_F(Verification, TheOverlayTextIsNoLeftoverButTheSameWordElsewhereIs)
{
    // The program printed "REDACTED" in the box; "acted" lies inside it.
    const QByteArray printed = text_at(72, 720, "REDACTED") + text_at(72, 600, "Kept words");
    const QByteArray unused_form =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] /Length 20 >>\nstream\nBT (REDACTED) Tj ET\nendstream";
    const QList<RedactionArea> areas{{0, box(60, 55, 200, 80)}};
    // Both terms are parts of the label, which the page still shows under the box. Without the
    // overlay text passed in, they would count as readable under a redaction.
    const VerificationReport clean = verify_redaction(write(pages_pdf({printed})), {"acted", "dacted"}, areas, "REDACTED");
    EXPECT_TRUE(clean.passed()) << clean.as_text().toStdString();
    // The same page, now with a form that no page draws. The label is excused where it was printed
    // in the box, not wherever the word turns up in the file.
    const VerificationReport left = verify_redaction(write(pages_pdf({printed}, {unused_form})), {"acted"}, areas, "REDACTED");
    ASSERT_EQ(left.failures().size(), 1) << left.as_text().toStdString();
    // Only the form's stream is named. The page's own content holds the word as well but must not
    // be listed, or each labelled output would fail for a term inside its label.
    EXPECT_EQ(left.failures()[0].detail, "file data (stream #1, object 5 stream)");
}

TEST_F(Verification, TextAwayFromTheBoxesMustStayWhereItWas)
{
    const QByteArray marked = text_at(72, 720, "Secret");
    const QByteArray rest = text_at(72, 600, "Stays here") + text_at(300, 720, "Beside");
    auto before_doc = mupdf::Document::open_bytes(pages_pdf({marked + rest}));
    // One entry per page, in page order; an entry without a value would stand for a page whose
    // words couldn't be read.
    const QList<std::optional<QList<PlacedWord>>> before{page_words(before_doc, 0)};
    ASSERT_TRUE(before[0]);
    // "Secret", "Stays", "here" and "Beside". The expected changes below rest on the text being
    // split this way.
    ASSERT_EQ(before[0]->size(), 4);
    // The box ends at x 140, so "Beside", which starts at 300 on the same line as "Secret", lies
    // outside it and has to stay.
    const QList<RedactionArea> areas{{0, box(60, 55, 140, 80)}};
    const struct {
        const char* what;
        QByteArray content;
        QString changed;  // the detail, empty when nothing changed
    } cases[] = {
        {"only the marked word went", rest, {}},
        {"a line moved", text_at(72, 580, "Stays here") + text_at(300, 720, "Beside"),
         "2 word(s) gone from where they were: \"Stays\", \"here\". 2 word(s) where none were: \"Stays\", \"here\"."},
        {"a word went", text_at(72, 600, "Stays here"), "1 word(s) gone from where they were: \"Beside\"."},
        {"a word appeared", rest + text_at(72, 400, "Revealed"), "1 word(s) where none were: \"Revealed\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The inputs are, in order, the terms, the areas, the overlay text and the words before
        // redaction. With no terms given, a failure can come only from the structure, the area or
        // the comparison of words.
        const VerificationReport r = verify_inputs(write(pages_pdf({c.content})), VerificationInputs{{}, areas, {}, before});
        const QList<Check> failed = r.failures();
        if (c.changed.isEmpty()) {
            EXPECT_TRUE(r.passed()) << r.as_text().toStdString();
            continue;
        }
        // However many words changed on the page, they share one check. The moved line shows as
        // two words gone and two new ones, because words are matched by place as well as by text.
        ASSERT_EQ(failed.size(), 1) << r.as_text().toStdString();
        EXPECT_EQ(failed[0].title, "Page 1: visible text changed outside the redactions");
        EXPECT_EQ(failed[0].detail.toStdString(), c.changed.toStdString());
        EXPECT_EQ(r.summary(), "FAILED: 1 problem(s) found. Do not share this file.");
    }
}

TEST_F(Verification, WhatIsComparedIsTheLettersDrawnNotTheActualTextReadInTheirPlace)
{
    const QByteArray signature = text_at(72, 600, "Signature");
    // A reader that honours /ActualText gets "Harriet Quimby" here, although the letters drawn
    // spell "Signature".
    const QByteArray spanned = "/Span << /ActualText (Harriet Quimby) >> BDC " + signature + " EMC ";
    auto before_doc = mupdf::Document::open_bytes(pages_pdf({text_at(72, 720, "Secret") + spanned}));
    const QList<std::optional<QList<PlacedWord>>> before{page_words(before_doc, 0)};
    const QList<RedactionArea> areas{{0, box(60, 55, 140, 80)}};
    // The actual text taken out: the page shows what it showed.
    const VerificationReport kept = verify_inputs(write(pages_pdf({signature})), VerificationInputs{{"Quimby"}, areas, {}, before});
    EXPECT_TRUE(kept.passed()) << kept.as_text().toStdString();
    EXPECT_TRUE(kept.warnings().isEmpty()) << kept.as_text().toStdString();
    // A drawn letter taken is still a change, with or without the span around it.
    const VerificationReport cut =
        verify_inputs(write(pages_pdf({"/Span << /ActualText (Harriet) >> BDC " + text_at(72, 600, "Signatur") + " EMC"})),
                      VerificationInputs{{"Quimby"}, areas, {}, before});
    ASSERT_EQ(cut.failures().size(), 1) << cut.as_text().toStdString();
    // The shortened "Signatur" still stands where the word stood, so it isn't listed as a new
    // word; only the loss is named.
    EXPECT_EQ(cut.failures()[0].detail.toStdString(), "1 word(s) gone from where they were: \"Signature\".");
}

TEST_F(Verification, LettersBesideABoxAreComparedThoughTheirWordReadsDifferently)
{
    // Before, "c", an enclosing circle and the year read as one word touching the box (TeX
    // draws its copyright sign so); once the year went, "c" reads alone. It did not move.
    const QString out = write(pages_pdf({text_at(72, 720, "c")}));
    auto after_doc = mupdf::Document::open_bytes(pages_pdf({text_at(72, 720, "c")}));
    const std::optional<QList<PlacedWord>> alone = page_words(after_doc, 0);
    ASSERT_TRUE(alone && alone->size() == 1);
    // The place of "c" is measured from a real page rather than written down, so the word built
    // below lines up with the output exactly.
    const QRectF c = alone->at(0).box;
    // Starts 3 points to the right of "c" and serves as the redaction box further down, so "c"
    // itself is never under it.
    const QRectF year(c.right() + 3, c.top(), 24, c.height());
    // Holds the whole text, the joined box, and then the letters with one box each; the two lists
    // must stay the same length. The joined box overlaps the redaction though the box of "c"
    // doesn't, so the comparison has to go letter by letter.
    const PlacedWord joined{QString::fromUtf8("c\u20dd1990"), c.united(year),
                            {"c", QString::fromUtf8("\u20dd"), "1", "9", "9", "0"},
                            {c, c.adjusted(-2, -2, 2, 2), year, year, year, year}};
    const VerificationReport r = verify_inputs(out, VerificationInputs{{}, {{0, year}}, {}, {QList<PlacedWord>{joined}}});
    EXPECT_TRUE(r.passed()) << r.as_text().toStdString();
    // The same "c" moved a line down is still a change.
    const QString moved = write(pages_pdf({text_at(72, 700, "c")}));
    // The new baseline is 20 points lower while the word before is unchanged. This guards against
    // a letter comparison so lenient that it would accept "c" anywhere on the page.
    const VerificationReport m = verify_inputs(moved, VerificationInputs{{}, {{0, year}}, {}, {QList<PlacedWord>{joined}}});
    EXPECT_FALSE(m.passed()) << m.as_text().toStdString();
}

TEST_F(Verification, PicturesUnderBoxesMustBeOneColour)
{
    // A 20 x 20 picture of one colour drawn over 200 x 200 points; one pixel may differ.
    const auto picture_pdf = [](int x, int y, int delta) {
        QByteArray pixels;
        for (int row = 0; row < 20; ++row)
            for (int col = 0; col < 20; ++col) {
                // Only the first colour component of the chosen pixel changes, by delta, so the
                // smallest difference in a single channel is what gets tested.
                pixels += char(100 + (row == y && col == x ? delta : 0));
                pixels += char(150);
                pixels += char(200);
            }
        // Hex digits keep the picture's bytes printable inside the object, and ">" is the end mark
        // that ASCIIHexDecode expects. The length below counts it too.
        const QByteArray hex = pixels.toHex() + ">";
        // The matrix puts the picture's lower left corner at 100,92 and makes it 200 points wide
        // and high. From the top of the page it spans 792 - 292 = 500 to 700, which is exactly the
        // box given to the check. As the first extra object on a one-page file, the picture is
        // object 5.
        return pages_pdf({"q 200 0 0 200 100 92 cm /Im1 Do Q\n"},
                         {"<< /Type /XObject /Subtype /Image /Width 20 /Height 20 /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 /Filter /ASCIIHexDecode /Length " +
                          QByteArray::number(hex.size()) + " >>\nstream\n" + hex + "\nendstream"},
                         "/XObject << /Im1 5 0 R >>");
    };
    struct Case {
        int x, y, delta;
        const char* verdict;
    };
    // Differences of 3 and 4 sit on either side of the tolerance: 3 still counts as one colour and
    // 4 doesn't. The last case has a large difference, but in a pixel so near the edge that it
    // isn't judged.
    const QList<Case> cases = {
        {10, 10, 0, "[PASS] Page 1: image areas under redactions are blank"},
        {10, 10, 4, "[FAIL] Page 1: image content remains under a redaction"},
        {10, 10, 3, "[PASS] Page 1: image areas under redactions are blank"},
        {1, 1, 50, "[PASS] Page 1: image areas under redactions are blank"},  // inside the 2-pixel border
    };
    for (const Case& c : cases) {
        const VerificationReport r = verify_redaction(write(picture_pdf(c.x, c.y, c.delta)), {}, {{0, box(100, 500, 300, 700)}});
        ASSERT_FALSE(r.checks.isEmpty());
        // The picture check follows the structure and text checks, so it is the last title.
        EXPECT_EQ(titles(r).last().toStdString(), c.verdict) << r.checks.last().detail.toStdString() << " " << c.x << "," << c.y << " by " << c.delta;
        if (r.checks.last().status == Status::Fail) {
            EXPECT_EQ(r.checks.last().detail, "image 5");
        }
    }
}

TEST_F(Verification, UnreadableInputIsReportedNotCrashed)
{
    // A file that can't be opened at all ends in an exception, not in a report, so a caller can't
    // mistake it for a finished check.
    EXPECT_THROW(verify_redaction(dir.filePath("missing.pdf"), {"term"}, {}), PdfError);
    // The second reader, by contrast, doesn't throw: it hands back a result without pages and with
    // a reason, which lets the verification go on without it.
    const SecondReading garbage = read_with_second_parser("not a pdf at all");
    EXPECT_FALSE(garbage.pages.has_value());
    EXPECT_FALSE(garbage.error.isEmpty());
    // Expectations such as "poppler text on page(s) [1]" in this suite hold only where the second
    // reader is present.
    EXPECT_FALSE(second_parser_version().isEmpty());
}

// A damaged file that MuPDF mends on opening but the second reader cannot open (no
// cross-reference table, no trailer): the report carries the reader's warning with its
// reason, MuPDF's own checks still run, and nothing is judged on the missing reading.
TEST_F(Verification, AFileTheSecondReaderCannotOpenGetsItsWarningAndTheOtherChecks)
{
    QByteArray bytes = pages_pdf({text_at(72, 720, "Leftover") + text_at(72, 500, "Unmarked words")});
    // Searching for the newline too keeps the match off "startxref", which comes later in the
    // file. The + 1 leaves that newline in place, and the table, the trailer and the old end mark
    // are cut away.
    bytes.truncate(bytes.lastIndexOf("\nxref") + 1);
    // With just one end mark put back, the file still counts as a single revision.
    bytes += "%%EOF\n";
    const QString path = write(bytes);
    // Read directly first, to prove that the damage really stops this reader and to get its reason
    // for the comparison below, so that no wording of the library is fixed in the test.
    const SecondReading direct = read_with_second_parser(bytes);
    ASSERT_FALSE(direct.pages.has_value());
    ASSERT_FALSE(direct.error.isEmpty());

    // "Leftover" has its baseline 72 points from the top, under the box; "Unmarked words" is at
    // 292, outside it. One gives a failure and the other a warning, both from MuPDF's reading
    // alone.
    const VerificationReport r = verify_redaction(path, {"Unmarked"}, {{0, box(70, 60, 200, 80)}});
    EXPECT_EQ(titles(r), (QStringList{
                             "[PASS] Single revision",
                             "[WARNING] Second parser (poppler) couldn't read the file",
                             "[WARNING] Term \"Un****ed\" still appears where it wasn't marked",
                             "[FAIL] Page 1, redaction 1 of 1: text remains under the box",
                         }))
        << r.as_text().toStdString();
    ASSERT_GE(r.checks.size(), 2);
    EXPECT_EQ(r.checks[1].detail, direct.error);
    // Warnings aren't counted as problems: the report has two of them and one failure.
    EXPECT_EQ(r.summary(), "FAILED: 1 problem(s) found. Do not share this file.");
}

}  // namespace

// The check of one term: the line about it that passes or fails (warnings are said apart).
std::optional<Check> term_verdict(const VerificationReport& r, const QString& masked)
{
    // A term can have both a warning and a verdict, so warnings are passed over and the first
    // other line wins. The closing quote in the prefix keeps the mask from matching the start of a
    // longer one.
    for (const Check& c : r.checks)
        if (c.title.startsWith("Term \"" + masked + "\"") && c.status != Status::Warn)
            return c;
    // No value means that the term had at most a warning, which some tests below expect.
    return std::nullopt;
}

TEST_F(Verification, TextOutOfSightIsReadThroughItsFontAndNamedByItsLayer)
{
    using test::Concealment;
    const struct {
        const char* what;
        Concealment how;
        QString holder;
    } cases[] = {
        {"subset TrueType in an off layer", Concealment::OffLayer, "layer \"Reserve\" on page 1"},
        {"Identity-H under an all-off membership", Concealment::AllOffMembership, "layer \"Crew\" on page 1"},
        {"Identity-H under a visibility expression", Concealment::Expression, "layer \"Crew\" on page 1"},
        {"a layer in a hidden note's appearance", Concealment::HiddenNoteLayer,
         "layer \"Reserve\" in the appearance of the note on page 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The codes spell nothing in any single-byte or UTF-16 reading: only the font's map does.
        const QByteArray pdf = test::encoded_layer_pdf(c.how);
        // Makes sure the name isn't readable in the raw bytes, or the failure expected below could
        // come from a plain byte search and prove nothing about the font's map.
        ASSERT_FALSE(pdf.contains("Quimby"));
        const VerificationReport left = verify_redaction(write(pdf), {"Harriet Quimby"}, {});
        // Fourteen characters, the space included: two kept at each end and ten stars between.
        const std::optional<Check> failed = term_verdict(left, "Ha**********by");
        ASSERT_TRUE(failed) << left.as_text().toStdString();
        EXPECT_EQ(failed->status, Status::Fail) << left.as_text().toStdString();
        EXPECT_EQ(failed->title, "Term \"Ha**********by\" can still be extracted");
        EXPECT_TRUE(failed->detail.contains(c.holder)) << failed->detail.toStdString();
        // The second reader sees it too once every layer and note is shown (MuPDF's own view
        // ignores visibility expressions: it shows the line, and the page's warning says so).
        if (!second_parser_version().isEmpty()) {
            EXPECT_TRUE(failed->detail.contains("poppler text on page(s) [1]") ||
                        titles(left).contains("[WARNING] Term \"Ha**********by\" still appears where it wasn't marked"))
                << left.as_text().toStdString();
        }

        // The same layout built without the name. It must pass, so the failure above comes from
        // the hidden text and not from the layers or fonts themselves.
        const VerificationReport gone = verify_redaction(write(test::encoded_layer_pdf(c.how, false)), {"Harriet Quimby"}, {});
        EXPECT_TRUE(gone.passed()) << gone.as_text().toStdString();
        // Compares an optional with a check, so a report with no verdict on the term fails here
        // too.
        EXPECT_EQ(term_verdict(gone, "Ha**********by"),
                  (Check{Status::Pass, "Term \"Ha**********by\" removed", "Not found by MuPDF, poppler, or in the file data."}));
    }
}

TEST_F(Verification, ATermShownWhereItWasNotMarkedIsStillSoughtEverywhereElse)
{
    const QByteArray page = text_at(72, 720, "Pilot Harriet Quimby");
    // The annotation is the first extra object of a one-page file, hence object 5. The reference
    // to it is spliced in after /Contents because pages_pdf() has no parameter that reaches the
    // page dictionary itself.
    const auto annotated = [&](const QByteArray& annot) {
        QByteArray pdf = pages_pdf({page}, {annot}, "");
        return pdf.replace("/Contents 4 0 R >>", "/Contents 4 0 R /Annots [5 0 R] >>");
    };
    // The annotation cases hide the name in places that the page doesn't show as text. Some spell
    // it differently: "harriet_quimby" has an underscore and lower case, and the web address has
    // "%20" for the space, yet each has to be found.
    const struct {
        const char* what;
        QByteArray pdf;
        QString holder;  // empty: nothing else holds it
    } cases[] = {
        {"nothing else", pages_pdf({page}), ""},
        {"a field's tooltip", annotated("<< /Type /Annot /Subtype /Widget /FT /Tx /T (pilot) /TU (Name: Harriet Quimby) "
                                        "/Rect [72 600 200 620] >>"),
         "field name"},
        {"a list's choices", annotated("<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (who) "
                                       "/Opt [(Harriet Quimby) (Amelia Earhart)] /Rect [72 600 200 620] >>"),
         "form field"},
        {"a launch target", annotated("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] "
                                      "/A << /S /Launch /F (harriet_quimby.sh) >> >>"),
         "link on page 1"},
        {"a submit target", annotated("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /A << /S /SubmitForm "
                                      "/F << /FS /URL /F (https://example.org/?who=Harriet%20Quimby) >> >> >>"),
         "link on page 1"},
        {"another file's place", annotated("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] "
                                           "/A << /S /GoToR /F (Harriet Quimby.pdf) /D [0 /Fit] >> >>"),
         "link on page 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VerificationReport r = verify_redaction(write(c.pdf), {"Harriet Quimby"}, {});
        // The page shows the name in every case and no area was given, so this warning is expected
        // whatever else holds it.
        EXPECT_TRUE(titles(r).contains("[WARNING] Term \"Ha**********by\" still appears where it wasn't marked"))
            << r.as_text().toStdString();
        const std::optional<Check> verdict = term_verdict(r, "Ha**********by");
        if (c.holder.isEmpty()) {
            // The page's own words are said by the warning, not again as file data.
            EXPECT_FALSE(verdict) << r.as_text().toStdString();
            EXPECT_TRUE(r.passed()) << r.as_text().toStdString();
            continue;
        }
        ASSERT_TRUE(verdict) << r.as_text().toStdString();
        EXPECT_EQ(verdict->status, Status::Fail);
        EXPECT_TRUE(verdict->detail.contains(c.holder)) << verdict->detail.toStdString();
        // The words on the page already have their warning; listing them again in the failure
        // would blur which place still needs attention.
        EXPECT_FALSE(verdict->detail.contains("text on page(s)")) << verdict->detail.toStdString();
    }
}

TEST_F(Verification, MapsFromCodesToLettersHoldNoText)
{
    // The TrueType font's ToUnicode map says "beginbfchar"; the page never does.
    const QByteArray pdf = test::encoded_layer_pdf(test::Concealment::OffLayer, false);
    // Without this, the test would pass for a file that lacks the map or has it compressed, where
    // the terms couldn't be seen anyway.
    ASSERT_TRUE(pdf.contains("beginbfchar"));
    // Both terms are parts of operators from the map's own syntax. A check that took every stream
    // for text would report them for nearly any file with such a font.
    const VerificationReport r = verify_redaction(write(pdf), {"bfchar", "codespacerange"}, {});
    EXPECT_TRUE(r.passed()) << r.as_text().toStdString();
}

