// Redacting a report that LibreOffice set with ligatures: its "fi", "ff" and "fl" are single
// glyphs, each standing for two letters.
#include "core/document/session.h"
#include "core/redaction/apply.h"
#include "core/redaction/patterns.h"
#include "core/text/text_search.h"
#include "pdf_builder.h"
#include "producer_suite.h"
#include "producers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// The text is kept as flat XML so that it can be read here. It names DejaVu Serif because whether
// "fi" becomes one glyph depends on the font. "finance" in the first paragraph has to remain the
// first "fi" of the document, since a test below takes the first hit, and the third paragraph is
// full of ligatures but holds nothing that gets marked.
const QByteArray FODT = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name="DejaVu Serif" svg:font-family="'DejaVu Serif'"/></office:font-face-decls>
<office:styles><style:style style:name="Standard" style:family="paragraph"><style:text-properties style:font-name="DejaVu Serif" fo:font-size="12pt"/></style:style></office:styles>
<office:body><office:text>
<text:p text:style-name="Standard">Quarterly finance report by Harriet Quimby.</text:p>
<text:p text:style-name="Standard">Write to finance@example.com or call (555) 867-5309 for the office files.</text:p>
<text:p text:style-name="Standard">The firm's first flights were fine; affine offices filed efficient reports.</text:p>
</office:text></office:body></office:document>
)";

// LibreOffice sets the report through produce(), and each test then marks hits in a session over
// its own copy, redacts to a file and compares the text that pdftotext reads from it.
class LigatureRedaction : public test::ProducerSuite<LigatureRedaction> {
public:
    static QString produce(const QTemporaryDir& dir, QString* why) { return test::libreoffice_pdf(dir, "report.fodt", FODT, why); }

protected:
    LigatureRedaction() : ProducerSuite({"pdftotext", "qpdf"}) {}
    void SetUp() override
    {
        ProducerSuite::SetUp();
        // The base may have skipped the test already, and that return ends only its own SetUp(),
        // so this one has to stop by itself before it uses the document.
        if (IsSkipped())
            return;
        // The glyph for "fi" is mapped to both its letters.
        QByteArray qdf;
        // The map from glyphs to letters is normally compressed; this form makes it searchable as
        // plain bytes.
        test::run_tool("qpdf", {"--qdf", "--object-streams=disable", document(), "-"}, &qdf);
        // 0066 is "f" and 0069 is "i", so this entry gives one glyph two letters. Without it the
        // letters are separate glyphs and the tests would say nothing about ligatures.
        if (!qdf.contains("<00660069>"))
            GTEST_SKIP() << "LibreOffice set the report without an \"fi\" ligature (is DejaVu Serif installed?)";
        session = PdfSession::open(document_copy("report.pdf"));
    }
    // Runs of spaces and line breaks become single spaces, so the expected phrases match wherever
    // the lines happen to break.
    static QString text_of(const QString& pdf)
    {
        QByteArray out;
        EXPECT_EQ(test::run_tool("pdftotext", {pdf, "-"}, &out), 0);
        return QString::fromUtf8(out).simplified();
    }
    // Adds to the marks already in the session, so a test can call it once for each kind of hit
    // and redact them all together.
    void mark(const QList<SearchHit>& hits, const QString& label)
    {
        QList<MarkSpec> specs;
        for (const SearchHit& h : hits)
            specs.append(make_spec(h.page, h.rects, label));
        add_marks(*session, specs);
    }

    std::unique_ptr<PdfSession> session;
};

TEST_F(LigatureRedaction, MarkedWordsStartingWithALigatureLeaveTheRestInPlace)
{
    // The email address starts with "fi", so its mark begins on a glyph that stands for two
    // letters.
    for (const char* key : {"phone", "email"})
        mark(search_pages(*session, preset(key)->pattern), preset(key)->label);
    mark(search_pages(*session, build_pattern("Harriet Quimby")), "Search");
    const RedactionResult r = redact_to_file(*session, work.filePath("report_redacted.pdf"), {});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    EXPECT_TRUE(r.report.warnings().isEmpty()) << r.report.as_text().toStdString();

    const QString after = text_of(r.output);
    // "finance@" carries the at sign because the word "finance" alone must stay in the first line.
    for (const char* gone : {"finance@", "example.com", "867", "5309", "Quimby"})
        EXPECT_FALSE(after.contains(gone)) << gone << "\n" << after.toStdString();
    // These phrases border on the marks or hold ligatures of their own. A glyph removed too many,
    // or one given the wrong letters, would break them.
    for (const char* kept : {"Quarterly finance report by", "Write to", "for the office files.",
                             "The firm's first flights were fine; affine offices filed efficient reports."})
        EXPECT_TRUE(after.contains(kept)) << kept << "\n" << after.toStdString();
}

TEST_F(LigatureRedaction, ABoxOverTheMiddleOfALigatureTakesTheGlyphWithBothLetters)
{
    // The first "fi" is the glyph starting "finance" on the first line; the box leaves its
    // end, where the second letter is read, well outside.
    const QList<SearchHit> fi = search_pages(*session, build_pattern("fi"));
    ASSERT_FALSE(fi.isEmpty());
    // One rectangle means that the match lies on one line, so the box below can be worked out from
    // it alone.
    ASSERT_EQ(fi[0].rects.size(), 1);
    const QRectF glyph = fi[0].rects[0];
    // Starts a quarter of the way in and is half as wide as the glyph. For a glyph from 100 to 108
    // the box would run from 102 to 106, touching neither edge.
    add_marks(*session, {make_spec(0, {QRectF(glyph.left() + glyph.width() / 4, glyph.top(), glyph.width() / 2, glyph.height())}, "Area")});
    const RedactionResult r = redact_to_file(*session, work.filePath("report_redacted.pdf"), {});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();

    const QString after = text_of(r.output);
    // "finance" becomes "nance": a glyph can't be split, so a box over its middle takes both
    // letters and leaves the next one in place.
    EXPECT_TRUE(after.startsWith("Quarterly nance report by Harriet Quimby.")) << after.toStdString();
    // The address begins with the same two letters, and it must stay whole because the box lies
    // elsewhere.
    EXPECT_TRUE(after.contains("Write to finance@example.com")) << after.toStdString();
}

}  // namespace
