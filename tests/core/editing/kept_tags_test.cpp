// Lines retyped, moved or restyled on tagged pages stay in their structure elements, read back
// by poppler's structure reader: the new text in the element the old text was in, the other
// elements as they were, and the elements' own entries kept (the heading's title, which the
// content filter takes off an element whose letters it cuts or lifts).
#include "core/editing/line_edits.h"
#include "editing_fixtures.h"
#include "pdf_builder.h"
#include "producers.h"
#include "structure_text.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// One tagged page of Helvetica lines: the heading "Summary" (H1, MCID 0, titled "Overview
// title"), "First paragraph here." (P, MCID 1), "Second one." (P, MCID 2) and "Rising fuel
// prices changed the plan." (P, MCID 3). The content
// is drawn under a flipped transform, as Chromium draws its pages; `inside_text`
// opens MCID 3 inside its text object, as TeX's tagging does.
QByteArray tagged_page(bool inside_text, const QByteArray& heading_entries = {})
{
    // Edits single lines on tagged pages and compares the structure read from the saved file with
    // what it should be. Each case opens an unedited document, finds its line by exact text,
    // applies one edit and saves through saved(), which also has qpdf check the file. The
    // hand-made page gives control over marks and element entries, while the Chromium page shows
    // the same on a real producer's tags. Structure text, drawn text and raw element entries are
    // checked separately, because each can go wrong while the others look right.
    const QByteArray last = inside_text
                                ? "BT /P <</MCID 3>> BDC /F1 12 Tf 1 0 0 -1 72 142 Tm (Rising fuel prices changed "
                                  "the plan.) Tj EMC ET\n"
                                : "/P <</MCID 3>> BDC BT /F1 12 Tf 1 0 0 -1 72 142 Tm (Rising fuel prices changed "
                                  "the plan.) Tj ET EMC\n";
    // The outer matrix turns the y axis downwards and each Tm turns the letters upright again. The
    // heading at y 72 thus stands at 792 - 72 = 720 from the bottom of the page.
    const QByteArray content = "q 1 0 0 -1 0 792 cm\n"
                               "/H1 <</MCID 0>> BDC q 0 0 0 rg BT /F1 18 Tf 1 0 0 -1 72 72 Tm (Summary) Tj ET Q EMC\n"
                               "/P <</MCID 1>> BDC BT /F1 12 Tf 1 0 0 -1 72 102 Tm (First paragraph here.) Tj ET EMC\n"
                               "/P <</MCID 2>> BDC BT /F1 12 Tf 1 0 0 -1 72 122 Tm (Second one.) Tj ET EMC\n" +
                               last + "Q\n";
    // Objects are numbered from 1 in list order, so a new one in the middle shifts the references
    // after it. The array in object 8 is indexed by MCID: entry 0 is the heading, object 9, and
    // entry 3 the last paragraph, object 12. It has to agree with each element's own /K.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 6 0 R /MarkInfo << /Marked true >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /StructParents 0 "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /StructTreeRoot /K [7 0 R] /ParentTree 8 0 R >>",
        "<< /Type /StructElem /S /Document /P 6 0 R /K [9 0 R 10 0 R 11 0 R 12 0 R] >>",
        "<< /Nums [0 [9 0 R 10 0 R 11 0 R 12 0 R]] >>",
        "<< /Type /StructElem /S /H1 /P 7 0 R /Pg 3 0 R /K 0 /T (Overview title) " + heading_entries + ">>",
        "<< /Type /StructElem /S /P /P 7 0 R /Pg 3 0 R /K 1 >>",
        "<< /Type /StructElem /S /P /P 7 0 R /Pg 3 0 R /K 2 >>",
        "<< /Type /StructElem /S /P /P 7 0 R /Pg 3 0 R /K 3 >>",
    });
}

// The whole text has to match, unlike in test::line_with, which takes any line that contains the
// given part.
std::optional<TextLine> line_with(PdfSession& s, const QString& text)
{
    for (const TextLine& l : text_lines(s, 0))
        if (l.text == text)
            return l;
    return std::nullopt;
}

// A failed check is reported but the path is still returned, so the caller's own comparisons run
// too. A file already saved under the same name is replaced.
QString saved(PdfSession& s, const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    s.save_as(path);
    EXPECT_EQ(test::run_tool("qpdf", {"--check", path}), 0);
    return path;
}

class KeptTags : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests below can call these tools
    // without asking again.
    void SetUp() override
    {
        for (const char* tool : {"pdfinfo", "pdftotext", "qpdf"})
            if (!test::tool_available(tool))
                GTEST_SKIP() << tool << " is not installed";
    }
    QTemporaryDir dir;
};

TEST_F(KeptTags, RetypedMovedAndRestyledLinesStayInTheirElements)
{
    using Edit = std::function<void(PdfSession&, const TextLine&)>;
    const Edit retype_heading = [](PdfSession& s, const TextLine& l) { replace_line(s, l, QStringLiteral("Results")); };
    const Edit retype_word = [](PdfSession& s, const TextLine& l) {
        // Only "prices" becomes "costs"; the words before and after it stay the same, so this is
        // the case of a change in the middle of a line.
        replace_line(s, l, QStringLiteral("Rising fuel costs changed the plan."));
    };
    const Edit move = [](PdfSession& s, const TextLine& l) { move_line(s, l, 40, 300); };
    // Only bold is set; the other fields keep their defaults, and the text itself must not change.
    const Edit bold = [](PdfSession& s, const TextLine& l) { restyle_line(s, l, Restyle{.bold = true}); };
    struct Case {
        const char* name;
        bool inside_text;
        QString line;
        Edit edit;
        QStringList elements;
    };
    // The form structure_texts() gives: the element type, its title in quotes if it has one, a
    // colon and the text. A lost title therefore shows up as a difference too.
    const QStringList unchanged{"H1 \"Overview title\": Summary", "P: First paragraph here.", "P: Second one.",
                                "P: Rising fuel prices changed the plan."};
    // Swaps the text of one entry and keeps its label. with(0, "Results") turns H1 "Overview
    // title": Summary into H1 "Overview title": Results. The label must not contain a colon
    // followed by a blank, or it would be cut there.
    auto with = [&](int i, const QString& text) {
        QStringList out = unchanged;
        out[i] = out[i].section(": ", 0, 0) + ": " + text;
        return out;
    };
    // The moved lines expect the unchanged list: the order follows the structure tree, not the
    // place on the page, so a heading carried 300 down still comes first.
    const QList<Case> cases{
        {"heading retyped", false, "Summary", retype_heading, with(0, "Results")},
        {"one word of MCID 3 retyped", false, "Rising fuel prices changed the plan.", retype_word,
         with(3, "Rising fuel costs changed the plan.")},
        {"MCID 3 opened inside its text object", true, "Rising fuel prices changed the plan.", retype_word,
         with(3, "Rising fuel costs changed the plan.")},
        {"heading moved", false, "Summary", move, unchanged},
        {"paragraph moved", false, "First paragraph here.", move, unchanged},
        {"heading made bold", false, "Summary", bold, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each case, so that edits do not add up. The session of the case before
        // has ended by the time its file is overwritten.
        auto s = PdfSession::open(test::write_file(dir, "tagged.pdf", tagged_page(c.inside_text)));
        const std::optional<TextLine> line = line_with(*s, c.line);
        ASSERT_TRUE(line);
        c.edit(*s, *line);
        const QString path = saved(*s, dir, "edited.pdf");
        // Compared as one joined string, so that a failure prints the whole structure and an extra
        // or missing element shows as well.
        EXPECT_EQ(test::structure_texts(path).join(" | ").toStdString(), c.elements.join(" | ").toStdString());
        // Every text is drawn once: nothing left behind, nothing twice.
        const QString text = test::poppler_text(path).simplified();
        for (const QString& element : c.elements) {
            // Drops the label, which is not drawn on the page, and keeps everything after the
            // first colon and blank.
            const QString drawn = element.section(": ", 1);
            // A count of 0 means the line was lost, 2 that the old letters stayed under the new
            // ones.
            EXPECT_EQ(text.count(drawn), 1) << drawn.toStdString() << " in " << text.toStdString();
        }
    }
}

TEST_F(KeptTags, ChromiumParagraphKeepsItsMcid)
{
    QString why;
    // An empty path means no PDF could be made here, and why then holds the reason shown with the
    // skip.
    const QString pdf = test::chromium_pdf(
        dir, "tagged-chromium.pdf",
        "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"font-family: 'DejaVu Sans'; "
        "font-size: 12pt\"><h1>Summary</h1><p>First paragraph here.</p><p>Second one.</p>"
        "<p>Rising fuel prices changed the plan.</p></body></html>",
        &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // The expected list is taken from the PDF before the edit, so the test does not depend on how
    // Chromium labels its elements. It only requires four of them, the heading and three
    // paragraphs.
    const QStringList before = test::structure_texts(pdf);
    ASSERT_EQ(before.size(), 4) << before.join(" | ").toStdString();
    for (const auto& [from, to] : {std::pair{QStringLiteral("Summary"), QStringLiteral("Results")},
                                   std::pair{QStringLiteral("Rising fuel prices changed the plan."),
                                             QStringLiteral("Rising fuel costs changed the plan.")}}) {
        SCOPED_TRACE(from.toStdString());
        // Both rounds open the PDF as Chromium made it, because the result is saved under another
        // name. The second edit does not build on the first.
        auto s = PdfSession::open(pdf);
        const std::optional<TextLine> line = line_with(*s, from);
        ASSERT_TRUE(line);
        replace_line(*s, *line, to);
        QStringList expected = before;
        // The replacement runs over all entries, but each of the two texts occurs in just one of
        // them, so the other three must come back as they were.
        for (QString& e : expected)
            e.replace(from, to);
        EXPECT_EQ(test::structure_texts(saved(*s, dir, "retyped.pdf")).join(" | ").toStdString(), expected.join(" | ").toStdString());
    }
}

// An element that says what its letters read: retyped or deleted, the reading goes with the
// old letters (a reader would hear "Summary" over "Results"); moved, it stays. Every edit
// keeps the element's title, expansion, description and language, which the content filter
// takes off.
TEST_F(KeptTags, AnElementsEntriesStayAndItsActualTextGoesWithItsLetters)
{
    using Edit = std::function<void(PdfSession&, const TextLine&)>;
    const Edit retype_heading = [](PdfSession& s, const TextLine& l) { replace_line(s, l, QStringLiteral("Results")); };
    // A blank text takes the line away, so this case expects the same as deleting it.
    const Edit blank = [](PdfSession& s, const TextLine& l) { replace_line(s, l, QStringLiteral(" ")); };
    const Edit remove = [](PdfSession& s, const TextLine& l) { delete_line(s, l); };
    const Edit move = [](PdfSession& s, const TextLine& l) { move_line(s, l, 40, 300); };
    struct Case {
        const char* name;
        QString line;
        Edit edit;
        const char* actual;  // the element's /ActualText afterwards, none when it has none
    };
    const QList<Case> cases{
        {"heading retyped", "Summary", retype_heading, nullptr},
        {"heading moved", "Summary", move, "Summary"},
        {"heading deleted", "Summary", remove, nullptr},
        {"heading typed blank", "Summary", blank, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray entries = "/E (Sum) /Alt (The heading) /Lang (en-GB) ";
        // The reading is the same word as the heading's letters, so a stale one is only noticed by
        // looking at the entry itself, not at the drawn text.
        const QByteArray pdf = tagged_page(false, entries + "/ActualText (Summary) ");
        auto s = PdfSession::open(test::write_file(dir, "actual.pdf", pdf));
        const std::optional<TextLine> line = line_with(*s, c.line);
        ASSERT_TRUE(line);
        c.edit(*s, *line);
        const QString path = saved(*s, dir, "edited.pdf");
        QByteArray json;
        // The JSON form shows the objects' entries as plain text, which the structure and text
        // readers do not give.
        ASSERT_EQ(test::run_tool("qpdf", {"--json=2", "--json-key=qpdf", path}, &json), 0);
        const QString read = QString::fromUtf8(json);
        // qpdf writes text strings with "u:" in front; the group captures what follows, up to the
        // closing quote.
        static const QRegularExpression actual(QStringLiteral("\"/ActualText\": \"u:([^\"]*)\""));
        const QRegularExpressionMatch m = actual.match(read);
        if (c.actual) {
            // With no match the capture is empty, so a reading that was lost fails here too.
            EXPECT_EQ(m.captured(1).toStdString(), c.actual);
        } else {
            // The pattern is searched in the whole file, so the entry may not turn up on any other
            // object either.
            EXPECT_FALSE(m.hasMatch()) << m.captured(1).toStdString();
        }
        // These are required even when the heading was deleted or blanked: the element outlives
        // its letters.
        for (const char* kept : {"\"/T\": \"u:Overview title\"", "\"/E\": \"u:Sum\"", "\"/Alt\": \"u:The heading\"",
                                 "\"/Lang\": \"u:en-GB\""})
            EXPECT_TRUE(read.contains(QLatin1String(kept))) << kept;
    }
}

}  // namespace
