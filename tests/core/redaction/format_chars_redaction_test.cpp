// Redacting a web page printed by Chromium whose words hold invisible format characters: a
// soft hyphen that does not break its line, and a zero-width space inside a phone number.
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

// The words each test looks for are fixed here. The first paragraph spells the name plainly, the
// second holds a soft hyphen inside "Quimby", and the third puts a zero-width space before the
// phone number's first hyphen. The other words of the three paragraphs are what must survive the
// redaction.
const QByteArray HTML = R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Pilots</title></head>
<body style="font: 16px sans-serif">
<p>Pilot Harriet Quimby flew the Channel.</p>
<p>Harriet Quim&shy;by was the first woman licensed.</p>
<p>Reach the club at 555&#8203;-867-5309 on weekdays.</p>
</body></html>
)";

// Passes itself to ProducerSuite, which is given produce() to make the PDF and the names of the
// tools the tests run. Each test works on a session over a copy of that PDF, so marks added in one
// test aren't in the session of the next.
class FormatCharsRedaction : public test::ProducerSuite<FormatCharsRedaction> {
public:
    static QString produce(const QTemporaryDir& dir, QString* why) { return test::chromium_pdf(dir, "pilots.pdf", HTML, why); }

protected:
    FormatCharsRedaction() : ProducerSuite({"pdftotext", "qpdf"}) {}
    void SetUp() override
    {
        ProducerSuite::SetUp();
        // A skip in the base SetUp() returns only from that function, so control still arrives
        // here. Without the test a session would be opened on a document that was never produced.
        if (!IsSkipped())
            session = PdfSession::open(document_copy("pilots.pdf"));
    }
    // A failed run is recorded with EXPECT rather than ASSERT, because ASSERT needs a function
    // that returns void. The test then goes on with whatever text was printed.
    static QString text_of(const QString& pdf)
    {
        QByteArray out;
        EXPECT_EQ(test::run_tool("pdftotext", {pdf, "-"}, &out), 0);
        return QString::fromUtf8(out);
    }
    // One hit becomes one mark holding all its rectangles. The marks stay in the session, so a
    // second call in the same test would redact the first call's hits as well.
    RedactionResult redact(const QList<SearchHit>& hits)
    {
        QList<MarkSpec> specs;
        for (const SearchHit& h : hits)
            specs.append(make_spec(h.page, h.rects, "Search"));
        add_marks(*session, specs);
        return redact_to_file(*session, work.filePath("pilots_redacted.pdf"), {});
    }

    std::unique_ptr<PdfSession> session;
};

TEST_F(FormatCharsRedaction, WordsHoldingFormatCharactersAreFoundRemovedAndVerified)
{
    const QString before = text_of(document());
    // If the printed file had lost these characters, the rest of the test would pass without
    // trying anything special, so their presence is required first.
    ASSERT_TRUE(before.contains(QStringLiteral("Quim\u00ADby"))) << "Chromium no longer keeps the soft hyphen";
    ASSERT_TRUE(before.contains(QStringLiteral("555\u200B-867"))) << "Chromium no longer keeps the zero-width space";

    const QList<SearchHit> names = search_pages(*session, build_pattern("Harriet Quimby"));
    const QList<SearchHit> phones = search_pages(*session, preset("phone")->pattern);
    // The pattern holds no soft hyphen, yet it has to find both the plain name and the one with
    // the hyphen.
    ASSERT_EQ(names.size(), 2);
    ASSERT_EQ(phones.size(), 1);
    // The hit's text comes without the zero-width space that the page holds between "555" and the
    // hyphen.
    EXPECT_EQ(phones[0].text, "555-867-5309");

    const RedactionResult r = redact(names + phones);
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    EXPECT_TRUE(r.report.warnings().isEmpty()) << r.report.as_text().toStdString();
    const QString after = text_of(r.output);
    // "Quim" is looked for instead of "Quimby", because a surviving name with a soft hyphen after
    // the "m" wouldn't contain the whole word.
    for (const char* gone : {"Quim", "Harriet", "867", "5309"})
        EXPECT_FALSE(after.contains(gone)) << gone << "\n" << after.toStdString();
    for (const char* kept : {"Pilot", "was the first woman licensed.", "Reach the club at", "on weekdays."})
        EXPECT_TRUE(after.contains(kept)) << kept << "\n" << after.toStdString();
}

TEST_F(FormatCharsRedaction, AnUnmarkedSoftHyphenedNameIsReportedAsStillThere)
{
    // Only the name without a soft hyphen is marked.
    QList<SearchHit> names = search_pages(*session, build_pattern("Harriet Quimby"));
    names.removeIf([](const SearchHit& h) { return h.context.contains("licensed"); });
    ASSERT_EQ(names.size(), 1);
    const RedactionResult r = redact(names);
    ASSERT_TRUE(text_of(r.output).contains(QStringLiteral("Quim\u00ADby")));
    const QString report = r.report.as_text();
    // The report masks the term: "Harriet Quimby" has 14 characters, shown as the first two, ten
    // asterisks and the last two.
    EXPECT_TRUE(report.contains("[WARNING] Term \"Ha**********by\" still appears where it wasn't marked")) << report.toStdString();
    EXPECT_FALSE(report.contains("Term \"Ha**********by\" removed")) << report.toStdString();
    // An occurrence nobody marked is a warning and not a failure, so the report as a whole still
    // passes.
    EXPECT_TRUE(r.report.passed()) << report.toStdString();
}

}  // namespace
