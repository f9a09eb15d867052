// Redacting a scanned page whose words a recognizer laid over the picture as invisible
// text (ocrmypdf): the marks and the check go by the printed ink, not by the text's boxes.
#include "core/document/session.h"
#include "core/redaction/apply.h"
#include "core/redaction/printed_ink.h"
#include "core/text/text_search.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

const QByteArray TEX = R"(\documentclass[12pt]{article}
\pagestyle{empty}
\begin{document}
\noindent Phone: (555) 867-5309.\\
Contact Margaret Thornbury today.\\
Mail jane.doe@example.com please.
\end{document}
)";

class ScanRedaction : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        path_ = new QString(make_scan(&why_));
    }
    static void TearDownTestSuite()
    {
        delete path_;
        delete dir_;
    }
    static QString make_scan(QString* why)
    {
        for (const char* tool : {"pdftoppm", "pdftotext", "tesseract"})
            if (!test::tool_available(tool)) {
                *why = QStringLiteral("%1 is not installed").arg(tool);
                return {};
            }
        const QString printed = test::latex_pdf(*dir_, "printed.pdf", TEX, why);
        if (printed.isEmpty())
            return {};
        const QString picture = page_picture(printed, "scan");
        const QString scan = test::img2pdf_pdf(*dir_, "scan.pdf", {picture}, why);
        if (scan.isEmpty())
            return {};
        return test::ocrmypdf_pdf(*dir_, "recognized.pdf", scan, why);
    }
    // Page 1 drawn gray at 300 dpi by poppler, as a PNG beside the PDF.
    static QString page_picture(const QString& pdf, const QString& stem)
    {
        const QString prefix = pdf.left(pdf.lastIndexOf('.')) + "-" + stem;
        EXPECT_EQ(test::run_tool("pdftoppm", {"-r", "300", "-gray", "-png", "-singlefile", "-f", "1", "-l", "1", pdf, prefix}), 0);
        return prefix + ".png";
    }
    // What tesseract reads on the drawn page.
    static QString text_read(const QString& pdf)
    {
        QByteArray out;
        EXPECT_EQ(test::run_tool("tesseract", {page_picture(pdf, "read"), "-"}, &out), 0);
        return QString::fromUtf8(out);
    }
    void SetUp() override
    {
        if (path_->isEmpty())
            GTEST_SKIP() << why_.toStdString();
        session = PdfSession::open(test::write_file(dir, "recognized.pdf", test::read_file(*path_)));
    }
    SearchHit find(const QString& term)
    {
        const QList<SearchHit> hits = search_pages(*session, build_pattern(term));
        EXPECT_EQ(hits.size(), 1) << term.toStdString();
        return hits.value(0);
    }
    RedactionResult redact(const QList<MarkSpec>& specs)
    {
        add_marks(*session, specs);
        return redact_to_file(*session, dir.filePath("redacted.pdf"), {});
    }

    static inline QTemporaryDir* dir_ = nullptr;
    static inline QString* path_ = nullptr;
    static inline QString why_;
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
};

TEST_F(ScanRedaction, MarksFromSearchCoverEveryPrintedLetterAndTheCheckSeesIt)
{
    QList<SearchHit> hits;
    for (const char* term : {"867-5309", "Margaret Thornbury", "jane.doe@example.com"})
        hits.append(find(term));
    const QList<SearchHit> recognized = hits;
    cover_printed_ink(session->doc(), hits);
    QList<MarkSpec> specs;
    for (qsizetype i = 0; i < hits.size(); ++i) {
        ASSERT_EQ(hits[i].rects.size(), 1);
        // The box holds the recognized text's box and reaches past it to the ink.
        EXPECT_TRUE(hits[i].rects[0].contains(recognized[i].rects[0])) << hits[i].text.toStdString();
        EXPECT_GT(hits[i].rects[0].width(), recognized[i].rects[0].width()) << hits[i].text.toStdString();
        specs.append(make_spec(hits[i].page, hits[i].rects, "Search"));
    }
    const RedactionResult r = redact(specs);
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    EXPECT_TRUE(r.report.as_text().contains("[PASS] Page 1: printed text under redactions is covered"))
        << r.report.as_text().toStdString();

    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {r.output, "-"}, &text), 0);
    for (const char* gone : {"5309", "Thornbury", "example"})
        EXPECT_FALSE(text.contains(gone)) << gone;
    // Nothing of the three shows in the picture: no digit of the number, no piece of the
    // name or the address, while the words around them still read.
    const QString read = text_read(r.output);
    EXPECT_TRUE(read.contains("Phone") && read.contains("today")) << read.toStdString();
    for (const char* piece : {"0", "3", "6", "7", "8", "9", "Marg", "Thorn", "bury", "jane", "doe", "exam", "com"})
        EXPECT_FALSE(read.contains(piece, Qt::CaseInsensitive)) << piece << " in: " << read.toStdString();
}

TEST_F(ScanRedaction, ABoxThatLeavesPartOfAPrintedWordFailsTheCheck)
{
    // The recognized text's own box, its last letter cut: the ink of "9" shows beside it.
    const SearchHit hit = find("867-5309");
    ASSERT_EQ(hit.rects.size(), 1);
    QRectF cut = hit.rects[0];
    cut.setRight(cut.right() - 0.3 * cut.width() / 8);
    const RedactionResult r = redact({make_spec(0, {cut}, "Search")});
    EXPECT_FALSE(r.report.passed());
    EXPECT_TRUE(r.report.as_text().contains("[FAIL] Page 1, redaction 1 of 1: printed text still shows beside the box"))
        << r.report.as_text().toStdString();
}

}  // namespace
