// Redacting a document made by pdflatex: words broken with a hyphen at a line end, small
// boxes with overlay text, and the destination names hyperref makes from the words.
#include "core/document/session.h"
#include "core/redaction/apply.h"
#include "core/redaction/hidden_names.h"
#include "core/redaction/sanitize.h"
#include "core/text/text_search.h"
#include "pdf_builder.h"
#include "producer_suite.h"
#include "producers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// "description" appears once, broken as "descrip-" / "tion" inside a narrow box; hyperref
// names a link target after it.
const QByteArray TEX = R"(\documentclass{article}
\usepackage{hyperref}
\hyphenation{de-scrip-tion}
\begin{document}
\section{Package}\hypertarget{fn.packageDescription}{}
\parbox{2.6cm}{Each manual has a long description of options.}

Secret year 1965 here. Tiny Qwxyz word.
See \hyperlink{fn.packageDescription}{there}.
\end{document}
)";

class TexRedaction : public test::ProducerSuite<TexRedaction> {
public:
    static QString produce(const QTemporaryDir& dir, QString* why) { return test::latex_pdf(dir, "manual", TEX, why); }

protected:
    TexRedaction() : ProducerSuite({"pdftotext"}) {}
    void SetUp() override
    {
        ProducerSuite::SetUp();
        if (!IsSkipped())
            session = PdfSession::open(document_copy("manual.pdf"));
    }
    QList<SearchHit> find(const QString& term) { return search_pages(*session, build_pattern(term)); }
    void mark(const QList<SearchHit>& hits)
    {
        QList<MarkSpec> specs;
        for (const SearchHit& h : hits)
            specs.append(make_spec(h.page, h.rects, "Search"));
        add_marks(*session, specs);
    }
    static QString text_of(const QString& pdf)
    {
        QByteArray out;
        EXPECT_EQ(test::run_tool("pdftotext", {pdf, "-"}, &out), 0);
        return QString::fromUtf8(out);
    }
    static QStringList failed_titles(const VerificationReport& report)
    {
        QStringList titles;
        for (const Check& c : report.failures())
            titles.append(c.title);
        return titles;
    }

    std::unique_ptr<PdfSession> session;
};

TEST_F(TexRedaction, AWordBrokenAtALineEndIsFoundRemovedAndItsNamesCanBeRenamed)
{
    // Both readers join the broken word, so it must be found and go.
    ASSERT_TRUE(text_of(document()).contains("description"));
    const QList<SearchHit> hits = find("description");
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].rects.size(), 2);  // "descrip-" and "tion"
    EXPECT_EQ(hits[0].text, "descrip-\ntion");
    mark(hits);
    mark(find("1965"));

    const QString out = work.filePath("manual_redacted.pdf");
    const RedactionResult r = redact_to_file(*session, out, RedactionOptions{});
    const QString text = text_of(out);
    for (const char* gone : {"description", "descrip", "tion of", "1965"})
        EXPECT_FALSE(text.contains(gone)) << gone << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains("Each manual has")) << text.toStdString();

    // The year's digits stand in object numbers and offsets of every file; only content counts.
    // The link target named after the word got a neutral name while the marks were applied.
    const VerificationReport& report = r.report;
    EXPECT_TRUE(report.passed()) << report.as_text().toStdString();
    EXPECT_TRUE(report.as_text().contains("[PASS] Term \"****\" removed")) << report.as_text().toStdString();
    EXPECT_EQ(r.renamed_destinations, QStringList{"fn.packageDescription"});
    EXPECT_TRUE(report.hidden_names.isEmpty());
    EXPECT_EQ(test::run_tool("qpdf", {"--check", out}), 0);
    QByteArray dests;
    ASSERT_EQ(test::run_tool("pdfinfo", {"-dests", out}, &dests), 0);
    EXPECT_FALSE(dests.contains("Description")) << dests.constData();
    // The link still leads to its target, now under a neutral name that poppler resolves.
    EXPECT_TRUE(dests.contains("\"d1\"")) << dests.constData();
    ASSERT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", out, work.filePath("q.pdf")}), 0);
    const QByteArray qdf = test::read_file(work.filePath("q.pdf"));
    EXPECT_TRUE(qdf.contains("/D (d1)")) << "the link's action names the renamed target";
    EXPECT_FALSE(qdf.toLower().contains("description"));
}

TEST_F(TexRedaction, ANameLeftInTheDestinationsIsReportedAndCanBeRenamedAfterwards)
{
    mark(find("1965"));
    const QString out = work.filePath("manual_redacted.pdf");
    redact_to_file(*session, out, RedactionOptions{});
    // A term the marks didn't name, found only in a link target's name.
    const VerificationReport report = verify_redaction(out, {QStringLiteral("packageDescription")}, {});
    EXPECT_EQ(failed_titles(report), QStringList{"Term \"pa**************on\" is left in named destinations"})
        << report.as_text().toStdString();
    EXPECT_EQ(report.hidden_names, QStringList{"fn.packageDescription"});

    const VerificationReport again = rename_hidden_names(report);
    EXPECT_TRUE(again.passed()) << again.as_text().toStdString();
    QByteArray dests;
    ASSERT_EQ(test::run_tool("pdfinfo", {"-dests", out}, &dests), 0);
    EXPECT_FALSE(dests.contains("Description")) << dests.constData();
    EXPECT_TRUE(dests.contains("\"d1\"")) << dests.constData();
}

TEST_F(TexRedaction, TheCheckCatchesABrokenWordLeftUnderItsMark)
{
    // The file as it was, checked as if the word had been removed.
    const QList<SearchHit> hits = find("description");
    ASSERT_EQ(hits.size(), 1);
    QList<RedactionArea> areas;
    for (const QRectF& r : hits[0].rects)
        areas.append({0, r});
    const VerificationReport report = verify_redaction(session->path(), {"descrip- tion"}, areas);
    bool caught = false;
    for (const Check& c : report.failures())
        caught = caught || c.title.startsWith("Term \"de*******on\"");
    EXPECT_TRUE(caught) << report.as_text().toStdString();
}

TEST_F(TexRedaction, OverlayTextIsShrunkToItsBoxOrLeftOutNeverCut)
{
    const QList<SearchHit> word = find("Qwxyz");
    ASSERT_EQ(word.size(), 1);
    mark(word);
    // A box too small for the overlay at any readable size, over empty paper.
    add_marks(*session, {make_spec(0, {QRectF(20, 20, 10, 5)}, "Area")});
    RedactionOptions options;
    options.overlay_text = "REDACTED";
    const QString out = work.filePath("boxes.pdf");
    const RedactionResult r = redact_to_file(*session, out, options);
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    ASSERT_EQ(r.report.inputs.overlays.size(), 1);
    EXPECT_TRUE(r.report.inputs.overlays[0].box.contains(word[0].rects[0].center()));

    const QString text = text_of(out);
    EXPECT_FALSE(text.contains("Qwxyz"));
    EXPECT_EQ(text.count("REDACTED"), 1) << text.toStdString();
    EXPECT_EQ(text.count("EDACTE"), 1) << text.toStdString();
    // The printed word lies inside its box on the rendered page, as poppler sees it.
    QByteArray bbox;
    ASSERT_EQ(test::run_tool("pdftotext", {"-bbox", out, "-"}, &bbox), 0);
    const QRegularExpression word_box(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">REDACTED<)re");
    const QRegularExpressionMatch m = word_box.match(QString::fromUtf8(bbox));
    ASSERT_TRUE(m.hasMatch()) << bbox.constData();
    const QRectF printed(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                         QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
    const QRectF box = r.report.inputs.overlays[0].box;
    EXPECT_GE(printed.left(), box.left()) << box.left() << " " << printed.left();
    EXPECT_LE(printed.right(), box.right()) << box.right() << " " << printed.right();
}

// A year that pdflatex also writes as drawing numbers: a kern of 199.03 pt is the TJ value
// -19903, one of 19.9 pt is -1990, and a figure has a path through x = 1990.27.
const QByteArray NUMBERS_TEX = R"(\documentclass{article}
\begin{document}
\hbox{Alpha\kern199.03pt Beta}
Gamma\kern19.9pt Delta

{\huge In 1990 the law was enacted.}

\pdfliteral{q 0.1 0 0 0.1 0 0 cm 0 0 1 rg 1990.27 100 m 2000 200 l 1500 300 l f Q}
\end{document}
)";

TEST(TexNumbers, DrawingNumbersAndTheOverlayTextAreNoLeftovers)
{
    QTemporaryDir dir;
    QString why;
    const QString made = test::latex_pdf(dir, "numbers.pdf", NUMBERS_TEX, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!test::tool_available("pdftotext") || !test::tool_available("qpdf"))
        GTEST_SKIP() << "pdftotext or qpdf is not installed";
    auto session = PdfSession::open(test::write_file(dir, "in.pdf", test::read_file(made)));
    // "acted" lies inside the overlay text "REDACTED".
    for (const char* term : {"1990", "acted"}) {
        const QList<SearchHit> hits = search_pages(*session, build_pattern(term));
        ASSERT_EQ(hits.size(), 1) << term;
        add_marks(*session, {make_spec(hits[0].page, hits[0].rects, "Search")});
    }
    RedactionOptions options;
    options.overlay_text = "REDACTED";
    const QString out = dir.filePath("out.pdf");
    const RedactionResult r = redact_to_file(*session, out, options);
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    EXPECT_TRUE(r.report.warnings().isEmpty()) << r.report.as_text().toStdString();
    ASSERT_FALSE(r.report.inputs.overlays.isEmpty());

    // Poppler and mutool agree: the year and the marked letters are gone, the overlay shows.
    QByteArray text, mu;
    ASSERT_EQ(test::run_tool("pdftotext", {out, "-"}, &text), 0);
    ASSERT_EQ(test::run_tool(VIVURUZORIZ_TEST_MUTOOL, {"draw", "-q", "-F", "txt", out}, &mu), 0);
    for (const QByteArray& read : {text, mu}) {
        EXPECT_FALSE(read.contains("1990")) << read.constData();
        EXPECT_FALSE(read.contains("enacted")) << read.constData();
        EXPECT_TRUE(read.contains("REDACTED")) << read.constData();
        EXPECT_TRUE(read.contains("Gamma")) << read.constData();
    }
    // The numbers that drew the page are still there: the check looked past them.
    ASSERT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", out, dir.filePath("q.pdf")}), 0);
    const QByteArray plain = test::read_file(dir.filePath("q.pdf"));
    EXPECT_TRUE(plain.contains("-19903")) << "kerning";
    EXPECT_TRUE(plain.contains("1990.27")) << "figure";
    EXPECT_TRUE(plain.contains("(REDACTED)")) << "overlay";

    // The same check still finds the year where it is text: in the file before redacting.
    const QList<SearchHit> year = search_pages(*session, build_pattern("1990"));
    ASSERT_EQ(year.size(), 1);
    QList<RedactionArea> areas;
    for (const QRectF& rect : year[0].rects)
        areas.append({year[0].page, rect});
    const VerificationReport before = verify_redaction(made, {"1990"}, areas, "REDACTED");
    EXPECT_FALSE(before.passed()) << before.as_text().toStdString();
}

}  // namespace

namespace {

// TeX draws © as a "c" inside a large circle, and accents as a second glyph over the letter;
// a page rewritten by redaction is read with those pieces composed or split differently.
const QByteArray COMPOSED_TEX = R"(\documentclass{article}
\begin{document}
\noindent Copyright \copyright~1990 by the author. Caf\'e na\"ive r\^ole \c{c}a.\par
\noindent Also \copyright{}1990 and \AA ngstr\"om near 1990 here.
\end{document}
)";

TEST(TexComposedGlyphs, TextBesideTheBoxesReadsTheSameWithItsComposedGlyphs)
{
    QTemporaryDir dir;
    QString why;
    const QString made = test::latex_pdf(dir, "composed.pdf", COMPOSED_TEX, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    auto session = PdfSession::open(test::write_file(dir, "in.pdf", test::read_file(made)));
    const QList<SearchHit> hits = search_pages(*session, build_pattern("1990"));
    ASSERT_EQ(hits.size(), 3);
    for (const SearchHit& h : hits)
        add_marks(*session, {make_spec(h.page, h.rects, "Search")});
    const RedactionResult r = redact_to_file(*session, dir.filePath("out.pdf"), {});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {r.output, "-"}, &text), 0);
    EXPECT_FALSE(text.contains("1990")) << text.constData();
    EXPECT_TRUE(text.contains("Copyright")) << text.constData();
}

// Apply Redactions with every Sanitize option: the attachment goes from the list of files
// and the catalog's /AF alike, and the report says so only after looking.
TEST(TexAttachment, ApplyRemovesAnAttachmentTheCatalogNamesAndChecksItIsGone)
{
    QTemporaryDir dir;
    QString why;
    const QString made = test::latex_attached_file_pdf(dir, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    auto session = PdfSession::open(test::write_file(dir, "in.pdf", test::read_file(made)));
    const QList<SearchHit> hits = search_pages(*session, build_pattern("Quimby"));
    ASSERT_EQ(hits.size(), 1);
    add_marks(*session, {make_spec(hits[0].page, hits[0].rects, "Search")});

    const QString out = dir.filePath("out.pdf");
    const RedactionResult r = redact_to_file(*session, out, RedactionOptions{}, SanitizeOptions{});
    ASSERT_TRUE(r.sanitized);
    EXPECT_EQ(r.sanitized->count("embedded_files"), 1);
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    const QString text = r.report.as_text();
    EXPECT_TRUE(text.contains("[PASS] Attachment \"quimby-notes.txt\" removed")) << text.toStdString();
    EXPECT_TRUE(text.contains("[PASS] No attachments left")) << text.toStdString();
    // Checking the file again (as after renaming hidden names) looks for the attachment too.
    const QString again = verify_inputs(out, r.report.inputs).as_text();
    EXPECT_TRUE(again.contains("[PASS] Attachment \"quimby-notes.txt\" removed")) << again.toStdString();

    ASSERT_EQ(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", out, dir.filePath("q.pdf")}), 0);
    const QByteArray plain = test::read_file(dir.filePath("q.pdf"));
    for (const char* gone : {"Quimby", "quimby-notes.txt", "Bleriot", "/AF", "/EmbeddedFile"})
        EXPECT_FALSE(plain.contains(gone)) << gone;
    EXPECT_TRUE(plain.contains("Channel"));
}

}  // namespace

namespace {

// Pages labelled with the name, and hyperref's page targets named after the labels.
const QByteArray LABELLED_TEX = R"(\documentclass{article}
\usepackage{hyperref}
\renewcommand{\thepage}{Quimby-\arabic{page}}
\pagestyle{empty}
\begin{document}
Harriet Quimby flew across the English Channel.
\newpage
A second page about the flight.
\end{document}
)";

}  // namespace

TEST(TexPageLabels, APageLabelAndADestinationNameHoldingTheTermLoseIt)
{
    QTemporaryDir dir;
    QString why;
    const QString made = test::latex_pdf(dir, "labelled.pdf", LABELLED_TEX, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf is not installed";
    // Strings decoded: the label is written in UTF-16.
    QByteArray before;
    ASSERT_EQ(test::run_tool("qpdf", {"--json=2", "--json-key=qpdf", made}, &before), 0);
    ASSERT_TRUE(before.contains("\"/P\": \"u:Quimby-\"")) << "hyperref wrote no page label";
    ASSERT_TRUE(before.contains("page.Quimby-1")) << "hyperref named no page target";

    auto session = PdfSession::open(test::write_file(dir, "in.pdf", test::read_file(made)));
    const QList<SearchHit> hits = search_pages(*session, build_pattern("Quimby"));
    ASSERT_EQ(hits.size(), 1);
    add_marks(*session, {make_spec(hits[0].page, hits[0].rects, "Search")});
    const RedactionResult r = redact_to_file(*session, dir.filePath("out.pdf"), RedactionOptions{});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    EXPECT_EQ(r.removed_labels, QStringList{"Quimby-"});
    EXPECT_TRUE(r.renamed_destinations.contains("page.Quimby-1")) << r.renamed_destinations.join(", ").toStdString();

    QByteArray after;
    ASSERT_EQ(test::run_tool("qpdf", {"--json=2", "--json-key=qpdf", r.output}, &after), 0);
    EXPECT_FALSE(after.contains("Quimby"));
    EXPECT_TRUE(after.contains("/PageLabels")) << "the pages lost their numbering";
    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {r.output, "-"}, &text), 0);
    EXPECT_TRUE(text.contains("second page")) << text.constData();
}
