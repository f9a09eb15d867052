// Redacting a web page printed by Chromium: a tagged document whose picture carries
// alternate text, and a phone number that the narrow paragraph wraps at its hyphen.
#include "core/document/session.h"
#include "core/mupdf/redact_images.h"
#include "core/redaction/apply.h"
#include "core/redaction/patterns.h"
#include "core/text/text_search.h"
#include "pdf_builder.h"
#include "producer_suite.h"
#include "producers.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// A 4 x 2 pixel picture.
const QByteArray HTML = R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Badge</title></head>
<body style="font: 16px sans-serif">
<p>Badge photo below.</p>
<img alt="Badge: SECRET CODE 4471, jane.doe@example.com" width="120" height="60" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAAkLAIDTbU1dwAAAABJRU5ErkJggg==">
<p style="width: 118px">Call (555) 867-5309. today</p>
<p>Office (555) 867-5309 too.</p>
</body></html>
)";

class WebPageRedaction : public test::ProducerSuite<WebPageRedaction> {
public:
    static QString produce(const QTemporaryDir& dir, QString* why) { return test::chromium_pdf(dir, "badge.pdf", HTML, why); }

protected:
    WebPageRedaction() : ProducerSuite({"pdftotext", "qpdf"}) {}
    void SetUp() override
    {
        ProducerSuite::SetUp();
        if (!IsSkipped())
            session = PdfSession::open(document_copy("badge.pdf"));
    }
    static QByteArray text_of(const QString& pdf, const QStringList& options = {})
    {
        QByteArray out;
        EXPECT_EQ(test::run_tool("pdftotext", QStringList(options) << pdf << "-", &out), 0);
        return out;
    }
    // The file written out by qpdf with every stream and string readable.
    static QByteArray qdf_of(const QString& pdf)
    {
        QByteArray out;
        test::run_tool("qpdf", {"--qdf", "--object-streams=disable", pdf, "-"}, &out);
        return out;
    }
    QList<SearchHit> hits_of(const QRegularExpression& pattern) { return search_pages(*session, pattern); }
    RedactionResult redact(const QList<SearchHit>& hits, const QList<MarkSpec>& more = {})
    {
        QList<MarkSpec> specs = more;
        for (const SearchHit& h : hits)
            specs.append(make_spec(h.page, h.rects, "Search"));
        add_marks(*session, specs);
        return redact_to_file(*session, work.filePath("badge_redacted.pdf"), {});
    }

    std::unique_ptr<PdfSession> session;
};

TEST_F(WebPageRedaction, APhoneNumberWrappedAtItsHyphenIsFoundByThePresetAndTheTerm)
{
    ASSERT_TRUE(text_of(document(), {"-layout"}).contains("867-\n5309")) << "the paragraph no longer wraps at the hyphen";
    const QList<SearchHit> phones = hits_of(preset("phone")->pattern);
    ASSERT_EQ(phones.size(), 2);
    EXPECT_EQ(phones[0].text, "(555) 867-\n5309");
    EXPECT_EQ(phones[0].rects.size(), 2);  // one box per line
    EXPECT_EQ(hits_of(build_pattern("867-5309")).size(), 2);

    const RedactionResult r = redact(phones);
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    // Read as laid out and with broken words joined ("8675309"): neither holds a piece.
    const QByteArray left = text_of(r.output) + text_of(r.output, {"-layout"});
    for (const char* gone : {"867", "5309"})
        EXPECT_FALSE(left.contains(gone)) << gone;
    EXPECT_TRUE(left.contains("Call")) << left.toStdString();
}

TEST_F(WebPageRedaction, AnUnmarkedWrappedNumberIsReportedAsUnmarked)
{
    // Only the number on one line is marked; the wrapped one is left where it is.
    QList<SearchHit> hits = hits_of(build_pattern("867-5309"));
    ASSERT_EQ(hits.size(), 2);
    hits.removeIf([](const SearchHit& h) { return h.rects.size() != 1; });
    const RedactionResult r = redact(hits);
    QStringList titles;
    for (const Check& c : r.report.checks)
        titles.append(status_value(c.status) + ": " + c.title);
    EXPECT_TRUE(titles.contains("warning: Term \"86****09\" still appears where it wasn't marked")) << r.report.as_text().toStdString();
    EXPECT_FALSE(r.report.as_text().contains("can still be extracted")) << r.report.as_text().toStdString();
}

TEST_F(WebPageRedaction, ARedactedPictureTakesItsAlternateTextAlong)
{
    ASSERT_TRUE(qdf_of(document()).contains("/Alt (Badge: SECRET CODE 4471")) << "the picture lost its alternate text";
    // An area over the middle of the page's only picture.
    const QList<mupdf::ImagePlacement> pictures = mupdf::image_placements(session->doc(), 0);
    ASSERT_EQ(pictures.size(), 1);
    const QRectF box = pictures[0].box;
    const QRectF middle = box.adjusted(box.width() / 4, box.height() / 4, -box.width() / 4, -box.height() / 4);
    const RedactionResult r = redact({}, {make_spec(0, {middle}, "Area")});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    // The check looked for the alternate text, and it is gone from the file.
    EXPECT_TRUE(r.report.as_text().contains("[PASS] Term \"Ba")) << r.report.as_text().toStdString();
    const QByteArray written = qdf_of(r.output);
    ASSERT_FALSE(written.isEmpty());
    EXPECT_FALSE(written.contains("SECRET CODE")) << "the alternate text stayed";
    EXPECT_TRUE(written.contains("/StructTreeRoot")) << "the tags themselves stay";
}

}  // namespace
