#include "core/mupdf/document.h"
#include "core/output/export.h"
#include "core/output/export_formats.h"
#include "core/output/jpeg2000_writer.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

mupdf::Document open_pdf(const QByteArray& bytes)
{
    return mupdf::Document::open_bytes(bytes);
}

QString read_text(const QString& path)
{
    return QString::fromUtf8(test::read_file(path));
}

// xmllint's verdict on a file: empty when well-formed.
QString xml_problems(const QString& path)
{
    QByteArray output;
    const int rc = test::run_tool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}, &output);
    return rc == 0 ? QString() : QString::fromUtf8(output) + QStringLiteral(" (exit %1)").arg(rc);
}

// One line of text at (x, y) in 12-point Helvetica.
QByteArray text_at(double x, double y, const QByteArray& text, const QByteArray& font = "F1", double size = 12)
{
    return "BT /" + font + " " + QByteArray::number(size) + " Tf " + QByteArray::number(x) + " " +
           QByteArray::number(y) + " Td (" + text + ") Tj ET\n";
}


// What a web page holds, read back as XML: each table's rows of cell texts, the pictures'
// alternate texts, and the text of its paragraphs.
struct WebPage {
    QList<QList<QStringList>> tables;
    QStringList alts;
    QStringList paragraphs;
    QString error;
};

WebPage read_web_page(const QString& path)
{
    WebPage page;
    QXmlStreamReader xml(test::read_file(path));
    QString paragraph;
    bool in_paragraph = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("table"))
                page.tables.append(QList<QStringList>());
            else if (xml.name() == QLatin1String("tr"))
                page.tables.back().append(QStringList());
            else if (xml.name() == QLatin1String("td") || xml.name() == QLatin1String("th"))
                page.tables.back().back().append(xml.readElementText(QXmlStreamReader::IncludeChildElements));
            else if (xml.name() == QLatin1String("img"))
                page.alts.append(xml.attributes().value(QLatin1String("alt")).toString());
            else if (xml.name() == QLatin1String("p")) {
                in_paragraph = true;
                paragraph.clear();
            }
        } else if (xml.isCharacters() && in_paragraph) {
            paragraph += xml.text();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("p")) {
            in_paragraph = false;
            page.paragraphs.append(paragraph.simplified());
        }
    }
    if (xml.hasError())
        page.error = xml.errorString();
    return page;
}

}  // namespace

TEST(ExportHtml, TitleSectionsAndWellFormedPage)
{
    if (!test::tool_available(QStringLiteral("xmllint")))
        GTEST_SKIP() << "xmllint (libxml2-utils) isn't installed";
    QTemporaryDir dir;
    struct Case {
        QByteArray info;
        QString target;
        QString title;
    };
    const QList<Case> cases{
        {{}, dir.filePath("report.html"), "<title>report</title>"},
        {"/Title (A&B 'q' \"d\")", dir.filePath("titled.html"), "<title>A&amp;B &#39;q&#39; &quot;d&quot;</title>"},
    };
    for (const Case& c : cases) {
        mupdf::Document doc = open_pdf(test::content_pdf(
            {{300, 300, 0, text_at(20, 250, "Fish <&> \"chips\"") + "q 40 0 0 40 20 100 cm /Im1 Do Q\n"},
             {300, 300, 0, {}}},
            c.info));
        const QStringList written = export_document(doc, {0, 1}, c.target, ExportFormat::HTML);
        EXPECT_EQ(written, QStringList{c.target});
        const QString html = read_text(c.target);
        EXPECT_TRUE(html.startsWith("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"));
        EXPECT_TRUE(html.contains(c.title)) << html.left(300).toStdString();
        EXPECT_TRUE(html.contains("<section class=\"page\" id=\"page-1\">\n"));
        // The empty second page is an empty section after the rule.
        EXPECT_TRUE(html.contains("\n<hr/>\n<section class=\"page\" id=\"page-2\">\n\n</section>\n</body>\n</html>\n"))
            << html.right(200).toStdString();
        EXPECT_TRUE(html.contains("Fish &lt;&amp;&gt;"));
        EXPECT_TRUE(html.contains("data:image/"));
        EXPECT_EQ(xml_problems(c.target), QString());
    }
}

TEST(ExportHtml, HeadingsLinksAndRuledTablesOfAWebPage)
{
    if (!test::tool_available(QStringLiteral("xmllint")))
        GTEST_SKIP() << "xmllint (libxml2-utils) isn't installed";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::chromium_pdf(
        dir, QStringLiteral("linked.pdf"),
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font:12pt sans-serif}"
        "td{border:1px solid black;padding:4pt}table{border-collapse:collapse}</style></head><body>"
        "<h1>Quarterly figures</h1>"
        "<p>See <a href=\"https://example.com/one\">the first report</a>, the "
        "<a href=\"https://example.com/two\">second one</a> and <a href=\"https://example.com/3?a=1&amp;b=2\">a third</a> "
        "for the details.</p>"
        "<table><tr><td>Region</td><td>Growth</td></tr><tr><td>North</td><td>5.6%</td></tr>"
        "<tr><td>South</td><td>2.1%</td></tr></table><p>Closing words after the table.</p></body></html>",
        &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_file(pdf);
    const QString target = dir.filePath(QStringLiteral("linked.html"));
    export_document(doc, {0}, target, ExportFormat::HTML);
    EXPECT_EQ(xml_problems(target), "");
    const QString html = read_text(target);
    EXPECT_TRUE(html.contains("<h1>Quarterly figures</h1>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<a href=\"https://example.com/one\">the first report</a>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<a href=\"https://example.com/two\">second one</a>"));
    EXPECT_TRUE(html.contains("<a href=\"https://example.com/3?a=1&amp;b=2\">a third</a>"));
    EXPECT_EQ(html.count("<a "), 3);
    EXPECT_TRUE(html.contains("<table>\n<tr><td>Region</td><td>Growth</td></tr>\n<tr><td>North</td><td>5.6%</td></tr>\n"
                              "<tr><td>South</td><td>2.1%</td></tr>\n</table>"))
        << html.toStdString();
    // The table's words come once, in the table, between the text before and after it.
    EXPECT_EQ(html.count("North"), 1);
    EXPECT_LT(html.indexOf("for the details."), html.indexOf("<table>"));
    EXPECT_LT(html.indexOf("</table>"), html.indexOf("Closing words after the table."));
}

// Tagged documents say which text is a table's cell and what a picture shows: LibreOffice's
// and Chromium's tagged PDFs of a table without rules (a cell of several lines, an empty cell)
// and a picture with an alternate text give the web page that table, cell by cell, and the
// picture's alternate text.
TEST(ExportHtml, TaggedTablesAndFigureAltTexts)
{
    if (const QString tool = test::missing_tool({"convert"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QByteArray png;
    test::run_tool(QStringLiteral("convert"),
                   {QStringLiteral("-size"), QStringLiteral("120x60"), QStringLiteral("xc:#2850c8"), QStringLiteral("png:-")},
                   &png);
    const QByteArray alt = "Blue badge of the harbour master & crew";
    const QByteArray long_cell = "Timber from the eastern forests, stacked in three holds and tied down against the weather";
    const auto cell = [](const QByteArray& text) {
        return "<table:table-cell>" + (text.isEmpty() ? QByteArray() : "<text:p>" + text + "</text:p>") + "</table:table-cell>";
    };
    const QByteArray fodt =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
        "<text:h text:outline-level=\"1\">Harbour report</text:h>"
        "<text:p>The ships that came in this week are listed below.</text:p>"
        "<table:table table:name=\"Ships\"><table:table-column table:number-columns-repeated=\"3\"/>"
        "<table:table-row>" + cell("Ship") + cell("Cargo") + cell("Berth") + "</table:table-row>"
        "<table:table-row>" + cell("Northern Star") + cell(long_cell) + cell("4") + "</table:table-row>"
        "<table:table-row>" + cell("Gull") + cell({}) + cell("12") + "</table:table-row>"
        "</table:table><text:p>The harbour master's badge is shown below.</text:p>"
        "<text:p><draw:frame draw:name=\"Badge\" text:anchor-type=\"as-char\" svg:width=\"1.5in\" svg:height=\"0.75in\">"
        "<draw:image><office:binary-data>" + png.toBase64() + "</office:binary-data></draw:image>"
        "<svg:desc>Blue badge of the harbour master &amp; crew</svg:desc></draw:frame></text:p>"
        "<text:p>Closing words after the badge.</text:p></office:text></office:body></office:document>";
    const QByteArray html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font:12pt sans-serif}"
        "td,th{padding:2pt 12pt;text-align:left;vertical-align:top}</style></head><body>"
        "<h1>Harbour report</h1><p>The ships that came in this week are listed below.</p>"
        "<table><tr><th>Ship</th><th>Cargo</th><th>Berth</th></tr>"
        "<tr><td>Northern Star</td><td style=\"width:14em\">" + long_cell + "</td><td>4</td></tr>"
        "<tr><td>Gull</td><td></td><td>12</td></tr></table>"
        "<p>The harbour master's badge is shown below.</p>"
        "<p><img src=\"data:image/png;base64," + png.toBase64() + "\" alt=\"Blue badge of the harbour master &amp; crew\"></p>"
        "<p>Closing words after the badge.</p></body></html>";
    const QList<QStringList> rows{{"Ship", "Cargo", "Berth"}, {"Northern Star", QString::fromLatin1(long_cell), "4"}, {"Gull", "", "12"}};

    QTemporaryDir dir;
    for (const bool office : {true, false}) {
        SCOPED_TRACE(office ? "LibreOffice" : "Chromium");
        const char* producer = office ? "soffice" : "chromium";
        if (!test::tool_available(QString::fromLatin1(producer))) {
            ADD_FAILURE() << producer << " isn't installed";
            continue;
        }
        QString why;
        const QString pdf = office ? test::libreoffice_pdf(dir, QStringLiteral("harbour.fodt"), fodt, &why, true)
                                   : test::chromium_pdf(dir, QStringLiteral("harbour.pdf"), html, &why);
        ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
        mupdf::Document doc = mupdf::Document::open_file(pdf);
        const QString target = dir.filePath(QStringLiteral("harbour.html"));
        export_document(doc, {0}, target, ExportFormat::HTML);
        const WebPage page = read_web_page(target);
        ASSERT_EQ(page.error, QString()) << read_text(target).toStdString();
        ASSERT_EQ(page.tables.size(), 1) << read_text(target).toStdString();
        const auto shown = [](const QList<QStringList>& cells) {
            QStringList lines;
            for (const QStringList& row : cells)
                lines << row.join(QStringLiteral(" | "));
            return lines.join('\n').toStdString();
        };
        EXPECT_EQ(shown(page.tables[0]), shown(rows));
        EXPECT_EQ(page.alts.join('\n').toStdString(), alt.toStdString());
        // The cells' text is in the table only, and the paragraphs around it stay in their places.
        EXPECT_EQ(read_text(target).count("Northern Star"), 1);
        const qsizetype before = page.paragraphs.indexOf("The ships that came in this week are listed below.");
        EXPECT_GE(before, 0) << page.paragraphs.join('\n').toStdString();
        EXPECT_LT(read_text(target).indexOf("listed below."), read_text(target).indexOf("<table>"));
        EXPECT_LT(read_text(target).indexOf("</table>"), read_text(target).indexOf("badge is shown below."));
    }

    // A right-to-left table (with a header row, which Chromium tags as a table) is a
    // right-to-left table of the page: its cells in the order written, from the right one, so
    // a reader shows them where the page does and reads them in order.
    if (!test::tool_available(QStringLiteral("chromium")))
        return;
    QString why;
    const QString hebrew = test::chromium_pdf(
        dir, QStringLiteral("hebrew.pdf"),
        "<!DOCTYPE html><html dir=\"rtl\" lang=\"he\"><head><meta charset=\"utf-8\"><style>body{font:12pt sans-serif}"
        "td{padding:2pt 12pt}</style></head><body><p>\u05d4\u05de\u05dc\u05d0\u05d9 \u05d1\u05de\u05d7\u05e1\u05df:</p>"
        "<table><tr><th>\u05e4\u05e8\u05d9</th><th>\u05db\u05de\u05d5\u05ea</th><th>\u05de\u05d3\u05e3</th></tr>"
        "<tr><td>\u05ea\u05e4\u05d5\u05d7\u05d9\u05dd</td><td>120</td><td>\u05e2\u05dc\u05d9\u05d5\u05df</td></tr></table>"
        "<p>\u05e1\u05d5\u05e3.</p></body></html>",
        &why);
    ASSERT_FALSE(hebrew.isEmpty()) << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_file(hebrew);
    const QString target = dir.filePath(QStringLiteral("hebrew.html"));
    export_document(doc, {0}, target, ExportFormat::HTML);
    const WebPage page = read_web_page(target);
    ASSERT_EQ(page.tables.size(), 1) << read_text(target).toStdString();
    const QList<QStringList> written_rows{{QStringLiteral("\u05e4\u05e8\u05d9"), QStringLiteral("\u05db\u05de\u05d5\u05ea"), QStringLiteral("\u05de\u05d3\u05e3")},
                                          {QStringLiteral("\u05ea\u05e4\u05d5\u05d7\u05d9\u05dd"), QStringLiteral("120"), QStringLiteral("\u05e2\u05dc\u05d9\u05d5\u05df")}};
    EXPECT_TRUE(page.tables[0] == written_rows) << read_text(target).toStdString();
    EXPECT_TRUE(read_text(target).contains("<div dir=\"rtl\"><table>")) << read_text(target).toStdString();
}

TEST(ExportXml, StructureBoxesAndEscaping)
{
    QTemporaryDir dir;
    // A 90-degree page: 200 wide and 400 high unrotated, so 400 x 200 as shown.
    const QByteArray content = text_at(20, 350, "Bold & <italic>", "F2", 10) +
                               "BT /F1 12 Tf 20 300 Td (   ) Tj ET\n"  // spaces only
                               "q 50 0 0 50 100 100 cm /Im1 Do Q\n";
    mupdf::Document doc = open_pdf(test::content_pdf({{200, 400, 90, content}, {100, 100, 0, {}}}));
    const QString target = dir.filePath("s.xml");
    export_xml(doc, {0, 1}, target);
    const QString xml = read_text(target);
    const QStringList lines = xml.split('\n');
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(lines[1], "<document title=\"s\" pages=\"2\">");
    EXPECT_EQ(lines[2], "  <page number=\"1\" width=\"400.00\" height=\"200.00\">");
    // The picture at unrotated (100, 250)-(150, 300) is shown at x 100..150, y 100..150.
    EXPECT_TRUE(xml.contains("    <image x=\"100.0\" y=\"100.0\" width=\"50.0\" height=\"50.0\"/>\n")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<span font=\"Times-BoldItalic\" size=\"10.0\" color=\"#000000\" bold=\"true\" "
                             "italic=\"true\">Bold &amp; &lt;italic&gt;</span>"))
        << xml.toStdString();
    // The line of spaces stays, without a span.
    EXPECT_TRUE(xml.contains("      <line>\n      </line>\n"));
    EXPECT_TRUE(xml.endsWith("  <page number=\"2\" width=\"100.00\" height=\"100.00\">\n  </page>\n</document>\n"));
    if (test::tool_available(QStringLiteral("xmllint"))) {
        EXPECT_EQ(xml_problems(target), QString());
    }
}

TEST(ExportXml, EscapingDropsWhatXmlForbids)
{
    struct Case {
        QString in;
        bool attribute;
        QString out;
    };
    const QList<Case> cases{
        {"a&b<c>d\"e", false, "a&amp;b&lt;c&gt;d\"e"},
        {"a\"b", true, "a&quot;b"},
        {QString("x") + QChar(0x01) + QChar(0x0B) + "y\tz\n", false, "xy\tz\n"},
        {QString("u") + QChar(0xFFFE) + QChar(0xD800) + "v", false, "uv"},
        {QString::fromUcs4(U"\U0001F600 \u00e9\u4e2d"), false, QString::fromUcs4(U"\U0001F600 \u00e9\u4e2d")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xml_escape(c.in, c.attribute), c.out) << c.in.toStdString();
}

TEST(ExportAccessibleText, ParagraphsInReadingOrder)
{
    QTemporaryDir dir;
    // One block of three lines (hyphenated words), a picture below, a second block further down.
    const QByteArray content = text_at(20, 550, "The infor-") + text_at(20, 536, "mation on Anti-") +
                               text_at(20, 522, "Virus tools") + "q 30 0 0 30 20 400 cm /Im1 Do Q\n" +
                               text_at(20, 200, "Last words");
    mupdf::Document doc = open_pdf(test::content_pdf({{400, 600, 0, content}, {400, 600, 0, {}}}));
    EXPECT_EQ(paragraphs(doc, 0),
              (QStringList{"The information on Anti- Virus tools", "[Picture]", "Last words"}));
    const QString target = dir.filePath("a.txt");
    QList<std::tuple<int, int, QString>> log;
    export_document(doc, {1, 0}, target, ExportFormat::TXT_ACCESSIBLE, {},
                    [&log](int d, int t, const QString& s) {
                        log.append({d, t, s});
                        return true;
                    });
    EXPECT_EQ(read_text(target), "Page 2\n\n\n\n\nPage 1\n\nThe information on Anti- Virus tools\n\n[Picture]\n\nLast words\n");
    const QList<std::tuple<int, int, QString>> expected{
        {0, 2, "Exporting page"}, {1, 2, "Exporting page"}, {2, 2, "Exporting page"}};
    EXPECT_EQ(log, expected);
}

TEST(ExportJpeg2000, RatioFromQuality)
{
    const QList<std::pair<int, double>> cases{{85, 6}, {95, 2}, {100, 1}, {10, 36}};
    for (const auto& [quality, ratio] : cases)
        EXPECT_DOUBLE_EQ(jpeg2000_ratio(quality), ratio) << quality;
}

TEST(ExportJpeg2000, OneFilePerPageReadBack)
{
    QTemporaryDir dir;
    mupdf::Document doc = open_pdf(test::numbered_pdf(2));
    ExportOptions options;
    options.dpi = 36;
    const QStringList names = export_document(doc, {0, 1}, dir.filePath("scan.jp2"), ExportFormat::JPX, options);
    EXPECT_EQ(names, (QStringList{dir.filePath("scan_p001.jp2"), dir.filePath("scan_p002.jp2")}));
    for (const QString& name : names) {
        const QByteArray bytes = test::read_file(name);
        // The JP2 signature box.
        ASSERT_TRUE(bytes.startsWith(QByteArray("\x00\x00\x00\x0cjP  \r\n\x87\n", 12))) << name.toStdString();
        const mupdf::Document back = mupdf::Document::open_file(name);
        const QRectF box = back.page_bounds(0);
        EXPECT_NEAR(box.width(), 306, 1);  // 612 points at 36 dpi = 306 pixels, shown at 72 dpi
        EXPECT_NEAR(box.height(), 396, 1);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}
