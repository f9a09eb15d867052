// Retyped lines on common layouts, made by Chromium, groff and LibreOffice and read back by
// poppler: turned and slanted lines, letter-spaced headings, lines with bold and italic runs,
// table rows and Arabic ligatures.
#include "core/editing/line_edits.h"
#include "editing_fixtures.h"
#include "pdf_builder.h"
#include "poppler_words.h"
#include "ppm.h"
#include "producer_suite.h"
#include "producers.h"

#include <QRegularExpression>
#include <algorithm>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

class LineLayouts : public test::ProducerSuite<LineLayouts> {
protected:
    LineLayouts() : ProducerSuite({"pdftotext", "pdftoppm", "pdffonts", "qpdf"}) {}
};

using test::PlacedWord;
using test::poppler_words;

std::optional<PlacedWord> poppler_word(const QList<PlacedWord>& words, const QString& text)
{
    for (const PlacedWord& w : words)
        if (w.text == text)
            return w;
    return std::nullopt;
}

using test::all_lines;

using test::line_with;

void retype_word(PdfSession& s, const QString& find, const QString& from, const QString& to)
{
    const std::optional<TextLine> l = line_with(s, find);
    ASSERT_TRUE(l) << find.toStdString() << " not in " << all_lines(s).toStdString();
    QString text = l->text;
    replace_line(s, *l, text.replace(from, to));
}

// Page 1 rendered by pdftoppm at 72 dpi, one pixel a point.
mupdf::RgbPixels poppler_pixels(const QString& pdf)
{
    QByteArray out;
    test::run_tool("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", pdf}, &out);
    return test::read_ppm(out);
}

// The box of the dark pixels inside area (page points); null when there are none.
QRect ink_in(const mupdf::RgbPixels& px, const QRectF& area)
{
    QRect ink;
    const QRect cells = area.toAlignedRect().intersected(QRect(0, 0, px.width, px.height));
    for (int y = cells.top(); y <= cells.bottom(); ++y)
        for (int x = cells.left(); x <= cells.right(); ++x)
            if (quint8(px.samples[qsizetype(y) * px.stride + x * 3]) < 128)
                ink = ink.united(QRect(x, y, 1, 1));
    return ink;
}

constexpr const char* TURNED_HTML = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font-family: "DejaVu Sans", sans-serif; font-size: 12pt; margin: 40px }
.side { position: absolute; left: 30px; top: 400px; transform: rotate(-90deg); transform-origin: left top;
        font-size: 14pt }
.slant { position: absolute; left: 120px; top: 120px; transform: rotate(8deg); transform-origin: left top }
</style></head><body>
<div class="side">SIDEBAR LABEL</div>
<p class="slant">A slanted line of words</p>
</body></html>)";

// A label turned a quarter (a sidebar) leaves none of its old letters, and a line at 8° is
// written at 8°: its ink climbs as far as before.
TEST_F(LineLayouts, TurnedLinesAreCutAndWrittenAlongTheirDirection)
{
    QString why;
    const QString pdf = test::chromium_pdf(work, "turned.pdf", TURNED_HTML, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // Either line retyped first: the first keeps its letters as drawn, the second is written
    // after a first edit changed the page.
    for (const bool slant_first : {true, false}) {
        SCOPED_TRACE(slant_first ? "slanted line first" : "label first");
        auto session = PdfSession::open(pdf);
        const std::optional<TextLine> label = line_with(*session, "LABEL");
        const std::optional<TextLine> slant = line_with(*session, "slanted");
        ASSERT_TRUE(label && slant) << all_lines(*session).toStdString();
        EXPECT_EQ(label->text, "SIDEBAR LABEL");
        EXPECT_NEAR(label->direction.y(), -1, 1e-6);
        EXPECT_NEAR(slant->direction.y(), std::sin(8 * M_PI / 180), 1e-3);
        const QRect slant_before = ink_in(poppler_pixels(pdf), slant->rect.adjusted(-2, -2, 40, 8));

        if (slant_first)
            retype_word(*session, "slanted", "words", "letters");
        replace_line(*session, *line_with(*session, "LABEL"), "SIDEBAR NOTE");
        if (!slant_first)
            retype_word(*session, "slanted", "words", "letters");
        const QString saved = save(*session, QStringLiteral("turned-%1.pdf").arg(int(slant_first)));

        const QString text = test::poppler_text(saved);
        EXPECT_TRUE(text.contains("SIDEBAR NOTE")) << text.toStdString();
        EXPECT_FALSE(text.contains("LABEL") || text.contains("SID ") || text.contains("BEL")) << text.toStdString();
        // The label runs upwards: what "NOTE" leaves of the old label's length above it is blank.
        const std::optional<TextLine> note = line_with(*session, "NOTE");
        ASSERT_TRUE(note) << all_lines(*session).toStdString();
        const mupdf::RgbPixels after = poppler_pixels(saved);
        const QRectF left_over(label->rect.left(), label->rect.top(), label->rect.width(),
                               note->rect.top() - label->rect.top() - 1);
        EXPECT_TRUE(ink_in(after, left_over).isNull()) << "old letters above the new label";

        const std::optional<TextLine> slanted = line_with(*session, "letters");
        ASSERT_TRUE(slanted) << all_lines(*session).toStdString();
        EXPECT_NEAR(slanted->direction.y(), slant->direction.y(), 1e-3);
        const QRect slant_after = ink_in(after, slant->rect.adjusted(-2, -2, 40, 8));
        EXPECT_NEAR(slant_after.top(), slant_before.top(), 2);
        EXPECT_GT(slant_after.height(), slant_before.height() - 2) << "the line was written level";
    }
}

constexpr const char* SPACED_HTML = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font-family: "DejaVu Sans", sans-serif; margin: 40px }
h1 { letter-spacing: 0.3em; font-size: 20pt }
</style></head><body><h1>Spaced Heading</h1><p>Body text below.</p></body></html>)";

// Letter-spaced lines (CSS letter-spacing; a PDF's Tc and Tw) read as their words, and a word
// retyped in them keeps the spacing, the word spaces and the weight.
TEST_F(LineLayouts, LetterSpacedLinesReadAsWordsAndKeepTheirSpacing)
{
    struct Case {
        test::Produced made;
        QString line;
        QString old_word;
        QString new_word;
    };
    const QByteArray tracked = "BT /F2 18 Tf 2.5 Tc 3 Tw 72 700 Td (Tracked Words Here) Tj ET\n"
                               "BT /F1 12 Tf 72 600 Td (Plain words below) Tj ET\n"
                               "BT /F1 12 Tf 72 500 Td (1 2 3 4 5 6) Tj ET\n";
    const QList<Case> cases{
        {test::produced("Chromium",
                        [&](QString* w) { return test::chromium_pdf(work, "spaced.pdf", SPACED_HTML, w); }),
         "Spaced Heading", "Heading", "Headings"},
        {test::produced("Tc and Tw",
                        [&](QString*) {
                            return test::write_file(work, "tracked.pdf", test::content_pdf({{612, 792, 0, tracked}}));
                        }),
         "Tracked Words Here", "Words", "Sword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made.producer);
        if (!c.made.made())
            continue;
        auto session = PdfSession::open(c.made.pdf);
        const std::optional<TextLine> line = line_with(*session, c.line.section(' ', 0, 0));
        ASSERT_TRUE(line) << all_lines(*session).toStdString();
        EXPECT_EQ(line->text, c.line);
        // Digits a space apart are words, not a letter-spaced number.
        if (c.made.producer == std::string("Tc and Tw")) {
            const std::optional<TextLine> digits = line_with(*session, "1 2");
            ASSERT_TRUE(digits) << all_lines(*session).toStdString();
            EXPECT_EQ(digits->text, "1 2 3 4 5 6");
        }
        const QList<PlacedWord> before = poppler_words(c.made.pdf);
        const std::optional<PlacedWord> first = poppler_word(before, c.line.section(' ', 0, 0));
        const std::optional<PlacedWord> old_word = poppler_word(before, c.old_word);
        ASSERT_TRUE(first && old_word);

        QString retyped = c.line;
        replace_line(*session, *line, retyped.replace(c.old_word, c.new_word));
        const QString saved = save(*session, QStringLiteral("%1.pdf").arg(c.made.producer).remove(' '));
        EXPECT_TRUE(test::poppler_text(saved).contains(retyped)) << test::poppler_text(saved).toStdString();
        const QList<PlacedWord> after = poppler_words(saved);
        const std::optional<PlacedWord> new_first = poppler_word(after, c.line.section(' ', 0, 0));
        const std::optional<PlacedWord> new_word = poppler_word(after, c.new_word);
        ASSERT_TRUE(new_first && new_word);
        // The same gap between the words, and letters (much the same ones) as far apart as before:
        // a font the subset lacks letters for may be a little narrower, the spacing is not.
        EXPECT_NEAR(new_word->box.left() - new_first->box.right(), old_word->box.left() - first->box.right(), 1.5);
        const double old_pitch = old_word->box.width() / c.old_word.size();
        const double new_pitch = new_word->box.width() / c.new_word.size();
        EXPECT_NEAR(new_pitch, old_pitch, 0.15 * old_pitch);
        EXPECT_TRUE(test::poppler_fonts(saved).contains("Bold")) << test::poppler_fonts(saved).toStdString();
    }
}

constexpr const char* OFFICE_RUNS = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
<style:style style:name="T2" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p>Rising fuel <text:span text:style-name="T1">transport</text:span> prices and <text:span
text:style-name="T2">freight</text:span> costs.</text:p>
</office:text></office:body></office:document>
)";

// A line set in several fonts (a bold and an italic word) moves as one: a longer word pushes
// every run after it, a shorter one closes them up, each gap staying the gap it was.
TEST_F(LineLayouts, EveryRunOfALineMovesWithARetypedWord)
{
    struct Case {
        test::Produced made;
        QString find;
        QString old_text;
        QString new_text;
        QStringList after;  // the words that follow, in order
    };
    const QList<Case> cases{
        {test::produced("groff",
                        [&](QString* w) {
                            return test::groff_pdf(work, "groff-runs.pdf",
                                                   "It has \\fBbold\\fP and \\fIitalic\\fP runs in one line.\n", {}, w);
                        }),
         "It has", "It", "Everything", {"has", "bold", "and", "italic", "runs"}},
        {test::produced("LibreOffice",
                        [&](QString* w) { return test::libreoffice_pdf(work, "office-runs.fodt", OFFICE_RUNS, w); }),
         "transport", "transport", "oil", {"prices", "and", "freight", "costs."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made.producer);
        if (!c.made.made())
            continue;
        auto session = PdfSession::open(c.made.pdf);
        const QList<PlacedWord> before = poppler_words(c.made.pdf);
        retype_word(*session, c.find, c.old_text, c.new_text);
        const QString saved = save(*session, QStringLiteral("%1-runs.pdf").arg(c.made.producer));
        const QList<PlacedWord> after = poppler_words(saved);
        QStringList chain{c.new_text};
        chain += c.after;
        QStringList old_chain{c.old_text};
        old_chain += c.after;
        for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
            SCOPED_TRACE(chain[i + 1].toStdString());
            const std::optional<PlacedWord> a = poppler_word(after, chain[i]);
            const std::optional<PlacedWord> b = poppler_word(after, chain[i + 1]);
            const std::optional<PlacedWord> old_a = poppler_word(before, old_chain[i]);
            const std::optional<PlacedWord> old_b = poppler_word(before, old_chain[i + 1]);
            ASSERT_TRUE(a && b && old_a && old_b) << test::poppler_text(saved).toStdString();
            EXPECT_NEAR(b->box.left() - a->box.right(), old_b->box.left() - old_a->box.right(), 0.3);
            EXPECT_NEAR(b->box.top(), old_b->box.top(), 0.3);
        }
    }
}

constexpr const char* OFFICE_JUSTIFIED = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="J" style:family="paragraph"><style:paragraph-properties fo:text-align="justify"/></style:style>
<style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p text:style-name="J">The quarterly review alpha covers <text:span text:style-name="B">budgets</text:span>, staffing
and the planned expansion of the northern warehouse, along with several smaller projects that the committee asked us
to examine in detail before the next meeting takes place in spring, when the board returns.</text:p>
<text:p text:style-name="J">Our second report gamma describes the new reading room, the archive of maps and letters,
the volunteers who sort them every week, and the small grants that keep the whole effort going through the winter.</text:p>
<text:p>Ragged beta words stay here.</text:p>
</office:text></office:body></office:document>
)";

// The words poppler reads on the line whose middle is at `centre`, left to right.
QList<PlacedWord> line_of(const QList<PlacedWord>& words, double centre)
{
    QList<PlacedWord> out;
    for (const PlacedWord& w : words)
        if (std::abs(w.box.center().y() - centre) < 3)
            out.append(w);
    std::sort(out.begin(), out.end(),
              [](const PlacedWord& a, const PlacedWord& b) { return a.box.left() < b.box.left(); });
    return out;
}

constexpr const char* LATEX_JUSTIFIED = R"(\documentclass{article}
\begin{document}
The quarterly review alpha covers \textbf{budgets}, staffing and the planned expansion of the northern
warehouse, along with several smaller projects that the committee asked us to examine in detail before
the next meeting takes place in spring, when the board returns.

Our second report gamma describes the new reading room, the archive of maps and letters, the volunteers
who sort them every week, and the small grants that keep the whole work going through the winter.

{\raggedright Ragged beta words stay here.\par}
\end{document}
)";

// A word retyped in a full line of a justified paragraph (in one font, or followed by a bold
// word) leaves the line on its measure: the words after it share the difference and the last
// ends where it did. A ragged line closes up or makes room instead.
TEST_F(LineLayouts, JustifiedLinesKeepTheirMeasure)
{
    struct Case {
        QString from;
        QString to;
        bool keeps_measure;  // else the words after it keep their gap
    };
    struct Document {
        test::Produced made;
        QList<Case> cases;
    };
    // The bold line's runs share as wholes, so that line takes less before it is pushed. A
    // word too long for the gaps to take pushes the rest of a justified line on as well.
    const QList<Document> documents{
        {test::produced("LibreOffice",
                        [&](QString* w) { return test::libreoffice_pdf(work, "justified.fodt", OFFICE_JUSTIFIED, w); }),
         {{"alpha", "a", true},
          {"alpha", "alphas", true},
          {"gamma", "g", true},
          {"gamma", "gammaray", true},
          {"gamma", "gammagammas", false},
          {"beta", "b", false},
          {"beta", "betamax", false}}},
        {test::produced("pdflatex",
                        [&](QString* w) { return test::latex_pdf(work, "justified.pdf", LATEX_JUSTIFIED, w); }),
         {{"alpha", "a", true}, {"gamma", "g", true}, {"gamma", "gammas", true}, {"beta", "b", false}}},
    };
    for (const Document& doc : documents) {
        if (!doc.made.made())
            continue;
        const QList<PlacedWord> before = poppler_words(doc.made.pdf);
        for (const Case& c : doc.cases) {
            SCOPED_TRACE(QStringLiteral("%1: %2 -> %3").arg(doc.made.producer, c.from, c.to).toStdString());
            const std::optional<PlacedWord> old_word = poppler_word(before, c.from);
            ASSERT_TRUE(old_word) << test::poppler_text(doc.made.pdf).toStdString();
            const double centre = old_word->box.center().y();
            const QList<PlacedWord> old_line = line_of(before, centre);
            auto session = PdfSession::open(doc.made.pdf);
            retype_word(*session, c.from, c.from, c.to);
            const QString saved = save(*session, QStringLiteral("justified-%1-%2.pdf").arg(doc.made.producer, c.to));
            const QList<PlacedWord> line = line_of(poppler_words(saved), centre);
            ASSERT_EQ(line.size(), old_line.size()) << test::poppler_text(saved).toStdString();
            qsizetype at = -1;
            for (qsizetype i = 0; i < line.size(); ++i) {
                EXPECT_EQ(line[i].text, old_line[i].text == c.from ? c.to : old_line[i].text);
                if (line[i].text == c.to)
                    at = i;
                if (i > 0) {
                    EXPECT_GT(line[i].box.left(), line[i - 1].box.right() + 1) << line[i].text.toStdString();
                }
            }
            ASSERT_TRUE(at >= 0 && at + 1 < line.size());
            EXPECT_NEAR(line.front().box.left(), old_line.front().box.left(), 0.05);
            if (c.keeps_measure) {
                EXPECT_NEAR(line.back().box.right(), old_line.back().box.right(), 1);
            } else {
                EXPECT_NEAR(line[at + 1].box.left() - line[at].box.right(),
                            old_line[at + 1].box.left() - old_line[at].box.right(), 0.3);
            }
        }
    }
}

constexpr const char* TABLE_HTML = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font-family: "DejaVu Sans", sans-serif; font-size: 12pt; margin: 40px }
table { border-collapse: collapse } td { border: 1px solid black; padding: 2px 6px }
</style></head><body><table><tr><td>Ada</td><td>Engineer</td><td>Manager</td></tr></table></body></html>)";

// A table row is a line per cell: retyping one cell leaves the others where they were.
TEST_F(LineLayouts, TableRowsStayInTheirCells)
{
    QString why;
    const QString pdf = test::chromium_pdf(work, "table.pdf", TABLE_HTML, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    auto session = PdfSession::open(pdf);
    for (const QString cell : {"Ada", "Engineer", "Manager"}) {
        const std::optional<TextLine> l = line_with(*session, cell);
        ASSERT_TRUE(l) << all_lines(*session).toStdString();
        EXPECT_EQ(l->text, cell);
    }
    const QList<PlacedWord> before = poppler_words(pdf);
    replace_line(*session, *line_with(*session, "Engineer"), "Engineers");
    const QString saved = save(*session, "table-retyped.pdf");
    const QList<PlacedWord> after = poppler_words(saved);
    for (const QString cell : {"Ada", "Manager"}) {
        SCOPED_TRACE(cell.toStdString());
        const std::optional<PlacedWord> was = poppler_word(before, cell);
        const std::optional<PlacedWord> is = poppler_word(after, cell);
        ASSERT_TRUE(was && is) << test::poppler_text(saved).toStdString();
        EXPECT_NEAR(is->box.left(), was->box.left(), 0.05);
        EXPECT_NEAR(is->box.right(), was->box.right(), 0.05);
    }
    EXPECT_TRUE(poppler_word(after, "Engineers")) << test::poppler_text(saved).toStdString();
}

// Arabic in Noto Naskh, whose lam-alef ligature MuPDF lists with its alef at the glyph's
// start: the word reads as written, and retyping another word of the line leaves it whole.
TEST_F(LineLayouts, ArabicLigaturesStayInTheirWord)
{
    QString why;
    const QString pdf = test::chromium_pdf(
        work, "naskh.pdf",
        R"(<!doctype html><html><head><meta charset="utf-8"></head><body style="font-size:12pt">
<p dir="rtl" lang="ar" style="font-family: 'Noto Naskh Arabic'">هذا نص للاختبار فقط</p></body></html>)",
        &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!test::poppler_fonts(pdf).contains("NotoNaskhArabic"))
        GTEST_SKIP() << "Noto Naskh Arabic is not installed";
    auto session = PdfSession::open(pdf);
    const std::optional<TextLine> line = line_with(*session, QStringLiteral("فقط"));
    ASSERT_TRUE(line) << all_lines(*session).toStdString();
    EXPECT_EQ(line->text, QStringLiteral("هذا نص للاختبار فقط"));
    replace_line(*session, *line, QStringLiteral("هذا نص للاختبار الآن"));
    const QString saved = save(*session, "naskh-retyped.pdf");
    const QString text = test::poppler_text(saved);
    // poppler reads a lam-alef glyph in either order; the letters after it are the test.
    EXPECT_TRUE(text.contains(QStringLiteral("ختبار"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("خاتبار"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("هذا نص"))) << text.toStdString();
}

constexpr const char* OFFICE_REPORT = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="J" style:family="paragraph"><style:paragraph-properties fo:text-align="justify"/></style:style>
<text:list-style style:name="D"><text:list-level-style-bullet text:level="1" text:bullet-char="•">
<style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
<style:list-level-label-alignment text:label-followed-by="listtab" text:list-tab-stop-position="0.5in"
 fo:text-indent="-0.25in" fo:margin-left="0.5in"/></style:list-level-properties></text:list-level-style-bullet></text:list-style>
</office:automatic-styles>
<office:body><office:text>
<text:h text:outline-level="1">Orchard Report</text:h>
<text:p text:style-name="J">The orchard keeps twelve rows of apple trees along the southern slope, and every row is
pruned by hand during the cold months so that the fruit ripens evenly when the summer sun returns to the valley.</text:p>
<text:list>
<text:list-item><text:p>Apples picked in early autumn</text:p></text:list-item>
<text:list-item><text:p>Pears stored in the cellar</text:p></text:list-item>
</text:list>
<text:list text:style-name="D">
<text:list-item><text:p>Plums dried in the sun</text:p></text:list-item>
</text:list>
</office:text></office:body></office:document>
)";

// A tagged Writer page whose heading was retyped first (its last word now drawn from a form
// of its own): a later retype still moves only the words it must. A justified line keeps its
// measure and list items the gap after their bullet (one in a font of its own, one drawn in
// the line's font) when a word goes, as poppler places their words.
TEST_F(LineLayouts, LinesRetypedAfterAnotherEditKeepTheirLayout)
{
    QString why;
    const QString pdf = test::libreoffice_pdf(work, "report.fodt", OFFICE_REPORT, &why, true);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QList<PlacedWord> before = poppler_words(pdf);
    const std::optional<PlacedWord> twelve = poppler_word(before, "twelve");
    const std::optional<PlacedWord> apples = poppler_word(before, "Apples");
    const std::optional<PlacedWord> plums = poppler_word(before, "Plums");
    ASSERT_TRUE(twelve && apples && plums) << test::poppler_text(pdf).toStdString();
    const QList<PlacedWord> justified = line_of(before, twelve->box.center().y());
    const QList<PlacedWord> item = line_of(before, apples->box.center().y());
    const QList<PlacedWord> bulleted = line_of(before, plums->box.center().y());
    ASSERT_GE(item.size(), 2);
    ASSERT_EQ(bulleted.size(), 6) << "the bullet and five words";

    auto session = PdfSession::open(pdf);
    retype_word(*session, "Orchard", "Orchard", "Orchards");
    retype_word(*session, "twelve", "twelve", "eleven");
    retype_word(*session, "Apples", "early ", "");
    retype_word(*session, "Plums", " in the sun", "");
    const QString saved = save(*session, "report-edited.pdf");
    const QList<PlacedWord> after = poppler_words(saved);

    const QList<PlacedWord> line = line_of(after, twelve->box.center().y());
    ASSERT_EQ(line.size(), justified.size()) << test::poppler_text(saved).toStdString();
    EXPECT_EQ(line[3].text, "eleven");
    EXPECT_NEAR(line.front().box.left(), justified.front().box.left(), 0.05);
    EXPECT_NEAR(line.back().box.right(), justified.back().box.right(), 1) << "the line stops short of its measure";

    const QList<PlacedWord> retyped = line_of(after, apples->box.center().y());
    ASSERT_EQ(retyped.size(), item.size() - 1) << test::poppler_text(saved).toStdString();
    // The bullet, then the first word where it was.
    EXPECT_NEAR(retyped[0].box.left(), item[0].box.left(), 0.05);
    EXPECT_EQ(retyped[1].text, "Apples");
    EXPECT_NEAR(retyped[1].box.left(), item[1].box.left(), 0.3);
    EXPECT_EQ(retyped.back().text, "autumn");

    const QList<PlacedWord> shortened = line_of(after, plums->box.center().y());
    ASSERT_EQ(shortened.size(), 3) << test::poppler_text(saved).toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shortened[i].text, bulleted[i].text);
        EXPECT_NEAR(shortened[i].box.left(), bulleted[i].box.left(), 0.05) << shortened[i].text.toStdString();
    }
}

constexpr const char* TILTED_HTML = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font-family: "Liberation Sans", "DejaVu Sans", sans-serif; font-size: 12pt; margin: 40px }
.tilt { position: absolute; left: 120px; top: 160px; transform: rotate(8deg); transform-origin: left top }
</style></head><body><p>Plain words on a line.</p><p class="tilt">Tilted warning text</p></body></html>)";

// A word retyped in a line at 8°: the words after it keep a word space before them, which a
// reader following the content (pdftotext -raw) takes for one.
TEST_F(LineLayouts, SlantedLinesKeepTheSpaceAfterARetypedWord)
{
    QString why;
    const QString pdf = test::chromium_pdf(work, "tilted.pdf", TILTED_HTML, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const struct {
        const char* from;
        const char* to;
        const char* reads;
    } cases[] = {
        {"warning", "alert", "Tilted alert text"},
        {"Tilted", "Slanted", "Slanted warning text"},
        {"warning", "warnings", "Tilted warnings text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        auto session = PdfSession::open(pdf);
        retype_word(*session, "Tilted", c.from, c.to);
        const QString saved = save(*session, QStringLiteral("tilted-%1.pdf").arg(c.to));
        QByteArray raw;
        ASSERT_EQ(test::run_tool("pdftotext", {"-raw", saved, "-"}, &raw), 0);
        EXPECT_TRUE(QString::fromUtf8(raw).contains(c.reads)) << raw.constData();
    }
}

}  // namespace
