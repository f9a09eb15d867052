// Laid-out pages through the exports: slides' text boxes in the page's reading order, words
// broken at line ends joined in Rich Text, letter-spaced headings kept as words, the web
// page's serif and fixed-width faces, Rich Text fonts named by their families. Pages are made
// by Chromium and pdflatex; Office files are read back by LibreOffice and unzip.
#include "core/mupdf/document.h"
#include "core/output/export.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

using test::zip_member;
using test::file_text;
using test::missing_tool;

// What LibreOffice reads from a Word or Rich Text file, blanks made single.
QString office_text(const QString& file, QString* why)
{
    QTemporaryDir back;
    const QString txt = test::libreoffice_convert(file, "txt:Text (encoded):UTF8", back.path(), why);
    return txt.isEmpty() ? QString() : file_text(txt).simplified();
}

}  // namespace

// Six paragraphs in two columns, each starting with its number: the slide's text boxes come
// in the order the paragraphs are read, down the left column and then the right one.
TEST(SlideOrder, TextBoxesFollowTheReadingOrder)
{
    if (const QString tool = missing_tool({"unzip", "chromium"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font:11pt 'DejaVu Serif'}"
                      "div{column-count:2;column-gap:3em}p{margin:0 0 1.2em}</style></head><body><div>";
    const QStringList lengths{"short", "a much longer paragraph that runs over several lines of its column", "short",
                              "tiny", "a much longer paragraph that runs over several lines of its column, longer still",
                              "brief"};
    for (int i = 0; i < lengths.size(); ++i)
        html += QStringLiteral("<p>Paragraph%1 is %2 and says so in plain words.</p>").arg(i + 1).arg(lengths[i]).toUtf8();
    html += "</div></body></html>";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::chromium_pdf(dir, "columns.pdf", html, &why);
    ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString pptx = dir.filePath("columns.pptx");
    export_document(doc, {0}, pptx, ExportFormat::PPTX);
    static const QRegularExpression mark(QStringLiteral("Paragraph(\\d)"));
    QStringList order;
    for (auto m = mark.globalMatch(zip_member(pptx, "ppt/slides/slide1.xml")); m.hasNext();)
        order << m.next().captured(1);
    EXPECT_EQ(order, QStringList({"1", "2", "3", "4", "5", "6"}));
}

// A narrow pdflatex column breaks long words at line ends: Rich Text joins them as Word does,
// without the hyphen or a blank.
TEST(RichTextHyphens, WordsBrokenAtLineEndsAreJoined)
{
    if (const QString tool = missing_tool({"pdflatex", "soffice", "pdftotext"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    const QByteArray tex = "\\documentclass{article}\\begin{document}\\pagestyle{empty}\\begin{minipage}{2in}"
                           "The committee discussed the organization of the international conference, the "
                           "accommodation of participants, the documentation of presentations, the transportation "
                           "arrangements, and the responsibilities of the volunteers during registration."
                           "\\end{minipage}\\end{document}";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::latex_pdf(dir, "narrow.pdf", tex, &why);
    ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
    // The column must break words for the test to mean anything.
    QByteArray layout;
    test::run_tool("pdftotext", {"-layout", pdf, "-"}, &layout);
    static const QRegularExpression broken(QStringLiteral("[a-z]-\\n[a-z]"));
    ASSERT_TRUE(QString::fromUtf8(layout).contains(broken)) << layout.toStdString();

    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString rtf = dir.filePath("narrow.rtf");
    export_document(doc, {0}, rtf, ExportFormat::RTF);
    const QString text = office_text(rtf, &why);
    ASSERT_FALSE(text.isEmpty()) << why.toStdString();
    for (const char* word : {"organization", "documentation", "transportation", "The committee discussed the",
                             "the volunteers during registration."})
        EXPECT_TRUE(text.contains(QLatin1String(word))) << word << " in " << text.toStdString();
    static const QRegularExpression hyphen_blank(QStringLiteral("[a-z]- [a-z]"));
    EXPECT_FALSE(text.contains(hyphen_blank)) << text.toStdString();
}

// A letter-spaced heading keeps its two words in Word, Rich Text and the web page; the web
// page keeps serif and fixed-width text in such faces, and Rich Text names each font by its
// family.
TEST(LaidOutText, SpacedHeadingsAndFacesKeepTheirKind)
{
    if (const QString tool = missing_tool({"unzip", "chromium", "soffice"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    const QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font:12pt 'DejaVu Serif'}"
                            "h2{letter-spacing:0.35em;font-family:'DejaVu Sans'}code{font-family:'DejaVu Sans Mono'}"
                            "</style></head><body><h2>Planting Highlights</h2>"
                            "<p>The beds were planted in <code>April</code> and watered daily.</p></body></html>";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::chromium_pdf(dir, "garden.pdf", html, &why);
    ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));

    const QString docx = dir.filePath("garden.docx");
    export_document(doc, {0}, docx, ExportFormat::DOCX);
    EXPECT_TRUE(office_text(docx, &why).contains("Planting Highlights")) << why.toStdString();
    const QString rtf = dir.filePath("garden.rtf");
    export_document(doc, {0}, rtf, ExportFormat::RTF);
    EXPECT_TRUE(office_text(rtf, &why).contains("Planting Highlights")) << why.toStdString();
    const QString rtf_source = file_text(rtf);
    for (const char* family : {"DejaVu Serif;", "DejaVu Sans;", "DejaVu Sans Mono;"})
        EXPECT_TRUE(rtf_source.contains(QLatin1String(family))) << family << " in " << rtf_source.toStdString();

    const QString web = dir.filePath("garden.html");
    export_document(doc, {0}, web, ExportFormat::HTML);
    const QString page = file_text(web);
    EXPECT_TRUE(page.contains("body{font-family:serif;")) << page.toStdString();
    EXPECT_TRUE(page.contains("<span class=\"mono\">April</span>")) << page.toStdString();
    EXPECT_TRUE(page.contains("<p>The beds were planted in <span class=\"mono\">")) << page.toStdString();
    EXPECT_TRUE(page.contains(QRegularExpression(QStringLiteral("<h\\d><span class=\"sans\">Planting Highlights</span></h\\d>"))))
        << page.toStdString();
    EXPECT_TRUE(page.contains(".sans{font-family:sans-serif}.serif{font-family:serif}.mono{font-family:monospace}"))
        << page.toStdString();
}

// A one-line Japanese title set without space below it stays a paragraph of its own in the web
// page and in Word, though Japanese lines have no blanks to break at.
TEST(LaidOutText, OneLineTitleStaysItsOwnParagraph)
{
    if (const QString tool = missing_tool({"unzip", "chromium", "fc-list"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QByteArray fonts;
    test::run_tool("fc-list", {":lang=ja", "family"}, &fonts);
    if (fonts.trimmed().isEmpty())
        GTEST_SKIP() << "no font for Japanese is installed";
    const QString title = QStringLiteral("会議のお知らせ");
    const QString body = QStringLiteral("来週の月曜日に定例会議を開催します。参加者は資料を事前に確認してください。"
                                        "会議室は三階の大会議室です。時間に遅れないようにお願いいたします。");
    const QByteArray html = "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><style>body{font-size:12pt}"
                            "p{margin:0}</style></head><body><p>" + title.toUtf8() + "</p><p>" + body.toUtf8() +
                            "</p></body></html>";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::chromium_pdf(dir, "notice.pdf", html, &why);
    ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString web = dir.filePath("notice.html");
    export_document(doc, {0}, web, ExportFormat::HTML);
    EXPECT_TRUE(file_text(web).contains("<p>" + title + "</p>")) << file_text(web).toStdString();
    const QString docx = dir.filePath("notice.docx");
    export_document(doc, {0}, docx, ExportFormat::DOCX);
    static const QRegularExpression paragraph(QStringLiteral("<w:p[ >].*?</w:p>"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QStringList paragraphs;
    for (auto m = paragraph.globalMatch(zip_member(docx, "word/document.xml")); m.hasNext();)
        paragraphs << m.next().captured(0).remove(tag);
    EXPECT_TRUE(paragraphs.contains(title)) << paragraphs.join('\n').toStdString();
}


// Headings set as word processors set them by default, the smallest a point above the body and
// bold, keep their levels in the web page; a bold paragraph of the body's size stays one.
TEST(LaidOutText, SmallBoldHeadingsKeepTheirLevels)
{
    if (const QString tool = missing_tool({"soffice"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    const auto style = [](const char* name, const char* size, bool bold) {
        return QByteArray("<style:style style:name=\"") + name + "\" style:family=\"paragraph\"><style:paragraph-properties "
               "fo:margin-top=\"0.12in\" fo:margin-bottom=\"0.06in\"/><style:text-properties fo:font-size=\"" + size +
               "\"" + (bold ? " fo:font-weight=\"bold\"" : "") + "/></style:style>";
    };
    const auto heading = [](int level, const char* text) {
        return "<text:h text:style-name=\"H" + QByteArray::number(level) + "\" text:outline-level=\"" +
               QByteArray::number(level) + "\">" + text + "</text:h>";
    };
    const auto body = [](const char* text, const char* name = "Body") {
        return QByteArray("<text:p text:style-name=\"") + name + "\">" + text + "</text:p>";
    };
    const QByteArray fodt =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:styles>" +
        style("H1", "16pt", true) + style("H2", "13pt", true) + style("H3", "12pt", true) + style("Body", "11pt", false) +
        style("Strong", "11pt", true) + "</office:styles><office:body><office:text>" + heading(1, "Harbour report") +
        body("The ships that came in this week are listed in the harbour book, which the master keeps in the office.") +
        heading(2, "Arrivals") + body("Most ships arrived in the morning with the tide, and the pilots brought them in.") +
        heading(3, "Early ships") + body("Two ships came before dawn and waited outside the harbour wall for the light.") +
        body("Keep the quay clear at night.", "Strong") + heading(3, "Late ships") +
        body("One ship came after dark and was brought in by lantern, slowly and with care.") +
        "</office:text></office:body></office:document>";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::libreoffice_pdf(dir, "headings.fodt", fodt, &why);
    ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString web = dir.filePath("headings.html");
    export_document(doc, {0}, web, ExportFormat::HTML);
    const QString page = file_text(web);
    for (const char* expected : {"<h1>Harbour report</h1>", "<h2>Arrivals</h2>", "<h3>Early ships</h3>",
                                 "<h3>Late ships</h3>", "<p><b>Keep the quay clear at night.</b></p>"})
        EXPECT_TRUE(page.contains(QLatin1String(expected))) << expected << " in " << page.toStdString();
}
