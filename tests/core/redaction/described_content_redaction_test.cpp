// What a tagged page says about its content besides the letters drawn: the actual text of
// a marked span in pdfTeX's content stream, and a picture's alternate text in LibreOffice's
// structure tree. Redacting the content takes them along; a check that finds one left names it.
// A found term that only actual text holds leaves that text, and the letters drawn stay.
#include "core/document/session.h"
#include "core/mupdf/redact_images.h"
#include "core/redaction/apply.h"
#include "core/redaction/marks.h"
#include "core/redaction/sanitize.h"
#include "core/text/text_search.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace vivuruzoriz;

namespace {

// What accsupp writes: the span's actual text in the page's own content, inline.
const QByteArray SPANS_TEX = R"(\documentclass{article}
\begin{document}
\pdfliteral page{/Span <</ActualText (Harriet Quimby actual)>> BDC}Harriet Quimby\pdfliteral page{EMC}
was the first woman to fly across the
\pdfliteral page{/Span <</ActualText (English Channel kept)>> BDC}English Channel\pdfliteral page{EMC} in 1912.
\end{document}
)";

// Builds a flat OpenDocument text as one string, with the picture embedded as base64 so that no
// second file is needed. Title and description carry the same words, so the alternate text holds
// the term whichever of the two the export takes.
QByteArray picture_report()
{
    QByteArray png;
    // The caller has to make sure that convert is there, since the exit code is not looked at
    // here. The picture is 120 by 60 pixels and its frame 1.5 by 0.75 inches, both two to one, so
    // it is placed undistorted at 80 pixels per inch.
    test::run_tool(QStringLiteral("convert"),
                   {QStringLiteral("-size"), QStringLiteral("120x60"), QStringLiteral("xc:#2850c8"), QStringLiteral("png:-")},
                   &png);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
           "<text:h text:outline-level=\"1\">Pilots</text:h>"
           "<text:p>The badge of the first pilot is shown below.</text:p>"
           "<text:p><draw:frame draw:name=\"Badge\" text:anchor-type=\"as-char\" svg:width=\"1.5in\" svg:height=\"0.75in\">"
           "<draw:image><office:binary-data>" +
           png.toBase64() +
           "</office:binary-data></draw:image><svg:title>Badge of Harriet Quimby 555-867-5309</svg:title>"
           "<svg:desc>Badge of Harriet Quimby 555-867-5309</svg:desc></draw:frame></text:p>"
           "<text:p>A second paragraph stays as it was.</text:p>"
           "</office:text></office:body></office:document>";
}

// Rewrites the file with its streams uncompressed, so that a plain byte search reaches the
// operators and inline property lists of the page content.
QByteArray qdf_of(const QString& pdf)
{
    QByteArray out;
    // With object streams disabled, each object is written out on its own instead of packed with
    // others; the final dash sends the result to standard output.
    test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf,
                                            QStringLiteral("-")},
                   &out);
    return out;
}

// Every object with its strings decoded (text strings are often UTF-16).
QByteArray json_of(const QString& pdf)
{
    QByteArray out;
    test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"), pdf}, &out);
    return out;
}

// Reads the page the way pdftotext does, which puts a span's actual text in place of the letters
// it draws. What comes back is therefore not proof of which letters are on the page as long as a
// span still has actual text.
QByteArray text_of(const QString& pdf)
{
    QByteArray out;
    EXPECT_EQ(test::run_tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}, &out), 0);
    return out;
}

// Returns true and names the first missing tool in why, which is otherwise left untouched. The
// skip itself has to stand in the test body, because GTEST_SKIP returns only from the function it
// is written in.
bool tools_missing(std::string* why)
{
    for (const char* tool : {"qpdf", "pdftotext"})
        if (!test::tool_available(QString::fromLatin1(tool))) {
            *why = std::string(tool) + " is not installed";
            return true;
        }
    return false;
}

// Marks one word inside one of two spans and expects three things: the actual text of that span no
// longer holds the word, the other span keeps its own, and the neighbouring letters are still
// drawn.
TEST(DescribedContentRedaction, ARedactedWordTakesTheActualTextOfItsSpanAndOnlyThat)
{
    std::string missing;
    if (tools_missing(&missing))
        GTEST_SKIP() << missing;
    QTemporaryDir dir;
    QString why;
    const QString made = test::latex_pdf(dir, QStringLiteral("spans.pdf"), SPANS_TEX, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // Without this the later check that the term is gone from the extracted text would say nothing
    // about actual text.
    ASSERT_TRUE(text_of(made).contains("Harriet Quimby actual")) << "pdftotext no longer reads the span's actual text";

    // The session opens a copy, so the file as made stays available for the check of an unredacted
    // document below.
    auto session = PdfSession::open(test::write_file(dir, QStringLiteral("in.pdf"), test::read_file(made)));
    const QList<SearchHit> hits = search_pages(*session, build_pattern(QStringLiteral("Quimby")));
    // The term occurs twice in the file, once in the drawn letters and once in the actual text
    // over them, yet it has to count as one hit.
    ASSERT_EQ(hits.size(), 1);
    // Left in the file, the check names what still holds the term.
    QList<RedactionArea> areas;
    for (const QRectF& r : hits[0].rects)
        areas.append({hits[0].page, r});
    // Running the check on the untouched file shows that it can fail, which gives the passed
    // report further down its meaning.
    const QString left = verify_redaction(made, {QStringLiteral("Quimby")}, areas).as_text();
    EXPECT_TRUE(left.contains("actual text of a span in the content of page 1")) << left.toStdString();

    // The mark covers only the rectangles of the found word, not the whole span, so the first word
    // of the span lies outside it.
    add_marks(*session, {make_spec(hits[0].page, hits[0].rects, QStringLiteral("Search"))});
    const RedactionResult r = redact_to_file(*session, dir.filePath(QStringLiteral("out.pdf")), {});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    EXPECT_EQ(r.marks_applied, 1) << "the letters drawing the word stayed";

    const QByteArray written = qdf_of(r.output);
    // An empty output would satisfy each check that something is absent, so a failed qpdf run has
    // to stop the test here.
    ASSERT_FALSE(written.isEmpty());
    // TeX may split drawn words for kerning, so this search speaks mainly for the actual text; the
    // pdftotext reading below covers the letters.
    EXPECT_FALSE(written.contains("Quimby")) << "the span kept its actual text";
    EXPECT_TRUE(written.contains("English Channel kept")) << "a span away from the mark lost its text";
    EXPECT_TRUE(written.contains("BDC")) << "the marked content itself stays";
    const QByteArray text = text_of(r.output);
    EXPECT_FALSE(text.contains("Quimby")) << text.constData();
    EXPECT_TRUE(text.contains("Harriet")) << text.constData();
}

// The mark here is a bare rectangle with no search term behind it, so the alternate text has to be
// reached through the picture that the rectangle touches, not by looking for words.
TEST(DescribedContentRedaction, ARedactedPictureTakesTheAlternateTextOfItsFigureFromTheParentTree)
{
    std::string missing;
    if (tools_missing(&missing))
        GTEST_SKIP() << missing;
    // Has to come before picture_report(), which runs convert without checking for it.
    if (!test::tool_available(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    QTemporaryDir dir;
    QString why;
    const QString made = test::libreoffice_pdf(dir, QStringLiteral("badge.fodt"), picture_report(), &why, true);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // Guards the last checks: if the export had dropped the alternate text, its absence after
    // redaction would prove nothing.
    ASSERT_TRUE(json_of(made).contains("Badge of Harriet Quimby 555-867-5309")) << "the picture has no alternate text";

    // No areas are passed, so the term alone must be enough for the check to find the figure.
    const QString left = verify_redaction(made, {QStringLiteral("555-867-5309")}, {}).as_text();
    EXPECT_TRUE(left.contains("alternate text of a figure")) << left.toStdString();

    auto session = PdfSession::open(test::write_file(dir, QStringLiteral("in.pdf"), test::read_file(made)));
    const QList<mupdf::ImagePlacement> pictures = mupdf::image_placements(session->doc(), 0);
    ASSERT_EQ(pictures.size(), 1);
    const QRectF box = pictures[0].box;
    // Insets each side by a quarter, leaving the middle half in both directions. A box 108 wide
    // and 54 high loses 27 at left and right and 13.5 at top and bottom, which leaves 54 by 27.
    // Covering only part of the picture must still take its whole alternate text.
    const QRectF middle = box.adjusted(box.width() / 4, box.height() / 4, -box.width() / 4, -box.height() / 4);
    add_marks(*session, {make_spec(0, {middle}, QStringLiteral("Area"))});
    const RedactionResult r = redact_to_file(*session, dir.filePath(QStringLiteral("out.pdf")), {});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();

    const QByteArray written = json_of(r.output);
    ASSERT_FALSE(written.isEmpty());
    EXPECT_FALSE(written.contains("Quimby")) << "the figure kept its alternate text";
    // Dropping the entire structure tree would also remove the alternate text, so the tree is
    // required to survive.
    EXPECT_TRUE(written.contains("/StructTreeRoot")) << "the tags themselves stay";
    EXPECT_TRUE(text_of(r.output).contains("A second paragraph stays as it was.")) << text_of(r.output).constData();
}

// A found term that lives only in actual text, however the span names it, leaves that text;
// one the span's own letters draw goes with its letters.
TEST(DescribedContentRedaction, AFoundTermOnlyInActualTextLeavesItWhereverTheSpanKeepsIt)
{
    std::string missing;
    if (tools_missing(&missing))
        GTEST_SKIP() << missing;
    if (!test::tool_available(QStringLiteral("gs")))
        GTEST_SKIP() << "Ghostscript is not installed";
    // The letters spell a different word from the actual text, so in the cases using this the term
    // can be found in the actual text alone.
    const QByteArray drawn = "BT /F1 12 Tf 72 700 Td (Signature) Tj ET";
    // The first case loses its whole actual text, since nothing remains beside the term. The
    // second keeps the other word, without the space that stood before the term. In the third the
    // letters draw the term themselves, so the mark is applied to them and the actual text goes
    // entirely, including the word that was not searched for.
    const struct {
        const char* what;
        QByteArray content;
        QByteArray properties;  // the page's /Properties, when the span names its list
        bool taken_from_text;  // the term left the actual text, the letters stayed
        const char* actual;    // what the file keeps of the actual text; none: no actual text at all
        const char* seen;      // what Ghostscript reads of the letters afterwards
    } cases[] = {
        {"inline, the term the whole text", "/Span << /ActualText (Quimby) >> BDC " + drawn + " EMC", {}, true, nullptr,
         "Signature"},
        {"named list", "/Span /P1 BDC " + drawn + " EMC", "/Properties << /P1 << /ActualText (Harriet Quimby) >> >>", true,
         "/ActualText (Harriet)", "Signature"},
        {"letters drawing the term", "/Span << /ActualText (Quimby Harriet) >> BDC BT /F1 12 Tf 72 700 Td (Quimby) Tj ET EMC",
         {}, false, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        // The extra line sits 100 points below the span, outside the mark, and has to be readable
        // in each case afterwards. The stream length is taken from this finished string.
        const QByteArray content = c.content + "\nBT /F1 12 Tf 72 600 Td (Other words) Tj ET";
        // The references rely on the order of the list: the fourth entry is the content stream and
        // the fifth the font, so an entry added in between would shift them. The case's property
        // list lands in the page resources, where a span that names its list looks it up.
        const QString in = test::write_file(
            dir, QStringLiteral("in.pdf"),
            test::pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                    "/Resources << /Font << /F1 5 0 R >> " +
                                        c.properties + " >> >>",
                                    "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                                        "\nendstream",
                                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}));
        auto session = PdfSession::open(in);
        const QList<SearchHit> hits = search_pages(*session, build_pattern(QStringLiteral("Quimby")));
        ASSERT_EQ(hits.size(), 1);
        add_marks(*session, {make_found_spec(0, hits[0].rects, QStringLiteral("Search: \"Quimby\""))});
        SanitizeOptions every;
        const RedactionResult r = redact_to_file(*session, dir.filePath(QStringLiteral("out.pdf")), {}, every);
        EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
        // The report has to announce that text was taken out, and the title is compared literally,
        // so rewording it breaks this test. The third case expects no such entry.
        const bool said = std::any_of(r.report.checks.begin(), r.report.checks.end(), [](const Check& k) {
            return k.title == "Found text taken out of actual text";
        });
        EXPECT_EQ(said, c.taken_from_text) << r.report.as_text().toStdString();
        // A mark whose term was only in actual text removes no letters and is not counted as
        // applied.
        EXPECT_EQ(r.marks_applied, c.taken_from_text ? 0 : 1);

        const QByteArray text = text_of(r.output);
        QByteArray seen;
        // In the named list case pdftotext returns the word kept in the actual text, so it cannot
        // show that the letters stayed. Ghostscript's text device is the second reader that does.
        test::run_tool(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                              QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=txtwrite"),
                                              QStringLiteral("-sOutputFile=-"), r.output},
                       &seen);
        const QByteArray written = qdf_of(r.output);
        EXPECT_FALSE(written.contains("Quimby"));
        // A null expectation means that the key itself must be gone, not merely the term inside
        // it.
        if (c.actual)
            EXPECT_TRUE(written.contains(c.actual)) << written.constData();
        else
            EXPECT_FALSE(written.contains("/ActualText")) << written.constData();
        EXPECT_FALSE(text.contains("Quimby")) << text.constData();
        EXPECT_FALSE(seen.contains("Quimby")) << seen.constData();
        EXPECT_TRUE(seen.contains(c.seen)) << seen.constData();
        EXPECT_TRUE(seen.contains("Other words")) << seen.constData();
    }
}

}  // namespace
