/*
 * Checks how pages of a PDF become spreadsheet rows and then Excel, XML Spreadsheet 2003,
 * PowerPoint and old Word files. The input pages are mostly built in memory from raw content
 * streams, so each expected cell, coordinate and width follows from numbers in the test itself.
 * The spreadsheet tests climb in layers: text to number, spans to cells, page to rows, and then a
 * whole exported file. Row results are flattened to a single string in which text is quoted and
 * numbers are not, so a cell of the wrong type shows up as a mismatch. Tests that depend on
 * outside tools skip themselves when a tool they need isn't there.
 */
#include "core/mupdf/document.h"
#include "core/mupdf/export_writers.h"
#include "core/mupdf/render.h"
#include "core/output/export.h"
#include "core/output/export_formats.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

using test::zip_member;

// The text goes into a PDF string literal unescaped. Balanced parentheses such as "(1,234.50)" are
// legal there, but an unpaired one or a backslash would change or break the stream.
QByteArray text_at(double x, double y, const QByteArray& text, const QByteArray& font = "F1", double size = 10)
{
    return "BT /" + font + " " + QByteArray::number(size) + " Tf " + QByteArray::number(x) + " " +
           QByteArray::number(y) + " Td (" + text + ") Tj ET\n";
}

// A ruled table: rows of cells 100 points wide and 20 high, its top edge at `top` (PDF
// space, y up), left edge at x = 50.
QByteArray ruled_table(double top, const QList<QList<QByteArray>>& rows)
{
    QByteArray out = "0.5 w\n";
    // The column count comes from the first row, so there must be at least one row, and later rows
    // need at least as many cells as the first.
    const int cols = int(rows[0].size());
    const double bottom = top - 20 * rows.size();
    // Runs one past the last row because n rows need n + 1 lines. With top = 680 and 4 rows the
    // lines fall at 680, 660, 640, 620 and 600.
    for (int r = 0; r <= rows.size(); ++r)
        out += "50 " + QByteArray::number(top - 20 * r) + " m " + QByteArray::number(50 + 100 * cols) + " " +
               QByteArray::number(top - 20 * r) + " l S\n";
    for (int c = 0; c <= cols; ++c)
        out += QByteArray::number(50 + 100 * c) + " " + QByteArray::number(top) + " m " + QByteArray::number(50 + 100 * c) +
               " " + QByteArray::number(bottom) + " l S\n";
    for (int r = 0; r < rows.size(); ++r) {
        // The baseline sits 14 points below the cell's top edge and 5 points in from its left. For
        // top = 680, row 1, column 1 starts at (155, 646). An empty cell still emits a text
        // operator, but it draws nothing between its rules.
        for (int c = 0; c < cols; ++c)
            out += text_at(55 + 100 * c, top - 20 * r - 14, rows[r][c]);
    }
    return out;
}

QString row_text(const Row& row)
{
    QStringList parts;
    // The quotes keep the text '12' apart from the number 12. A row with no cells becomes an empty
    // string, so a blank row appears as " |  | " in the joined result.
    for (const Cell& c : row)
        parts << (c.typeId() == QMetaType::QString ? "'" + c.toString() + "'" : number_text(c));
    return parts.join(',');
}

// The rows as one line each, joined by " | ".
std::string rows_text(const QList<Row>& rows)
{
    QStringList out;
    for (const Row& r : rows)
        out << row_text(r);
    return out.join(" | ").toStdString();
}

// Text above, a table, text below: the page every spreadsheet test reads.
QByteArray report_page()
{
    // The table spans y = 680 down to 600, between the title at 700 and the last line at 560. That
    // last line is drawn in two fonts, with -300 in the TJ array moving the pen right by 300/1000
    // of 10 points, which is 3 points. The gap has no space character, yet the line must come out
    // as the single cell "Checked by".
    return text_at(50, 700, "Stock list") +
           ruled_table(680, {{"Item", "Count", "Price"}, {"Apples", "1,234", "$2.50"}, {"Pears", "(1,234.50)", "12%"},
                             {"Plums", "N/A", ""}}) +
           "BT /F1 10 Tf 50 560 Td [(Checked) -300] TJ /F3 10 Tf (by) Tj ET\n";
}

}  // namespace

TEST(SpreadsheetCells, NumbersFromCellText)
{
    struct Case {
        QString in;
        QVariant out;
    };
    // Pairs a printed text with the cell expected from it. Parentheses mean negative, and commas
    // are dropped whatever their grouping, so "1,2,3" gives 123. "$-5" is a number while "-$5"
    // stays text. The 17-digit value stays text too; it is beyond the range where a double holds
    // every integer exactly. The euro literal is split in two because a hex escape would otherwise
    // swallow the 3 that follows it.
    const QList<Case> cases{
        {"1,234.50", 1234.5},       {"$99", qlonglong(99)},       {"12%", QVariant::fromValue(Percent{0.12, 0})},
        {"(5)", qlonglong(-5)},     {"$-5", qlonglong(-5)},       {"-$5", "-$5"},
        {"1,2,3", qlonglong(123)},  {"12.5.1", "12.5.1"},         {"(1,234.50)", -1234.5},
        {"N/A", "N/A"},             {" 7 ", qlonglong(7)},        {"\xe2\x82\xac" "3.25", 3.25},
        {"", ""},                   {"12345678901234567", "12345678901234567"},
        {"5.6%", QVariant::fromValue(Percent{0.056, 1})},  {"-2.25%", QVariant::fromValue(Percent{-0.0225, 2})},
    };
    for (const Case& c : cases) {
        const Cell got = number_cell(Cell(c.in));
        // The type is compared separately because QVariant equality can convert between numeric
        // types, so a double 99 could pass for the integer 99.
        EXPECT_EQ(got.typeId(), c.out.typeId()) << c.in.toStdString();
        EXPECT_EQ(got, c.out) << c.in.toStdString();
    }
    // A cell that already holds a number passes through unchanged.
    EXPECT_EQ(number_cell(Cell(2.5)), Cell(2.5));
    // A whole double prints without a decimal part, and a percentage prints as its fraction:
    // "5.6%" gives 0.056.
    const QList<std::pair<Cell, QString>> texts{
        {Cell(1234.5), "1234.5"}, {Cell(0.12), "0.12"}, {Cell(qlonglong(-5)), "-5"}, {Cell(3.0), "3"},
        {number_cell(Cell("5.6%")), "0.056"}};
    for (const auto& [cell, text] : texts)
        EXPECT_EQ(number_text(cell), text);
}

TEST(SpreadsheetRows, SpansJoinOrSplitByTheirGap)
{
    auto span = [](const QString& text, double left, double right, double size) {
        mupdf::PageSpan s;
        s.text = text;
        // All boxes share the same top at 0, so only the horizontal gap differs between the spans
        // of a case.
        s.box = QRectF(QPointF(left, 0), QPointF(right, size));
        s.size = size;
        return s;
    };
    struct Case {
        QList<mupdf::PageSpan> spans;
        std::string cells;
    };
    // At size 10 a gap of 33 - 30 = 3 joins two spans with a space, and 50 - 30 = 20 starts a new
    // cell. An overlap counts as a small gap, so it joins. Blank spans make no cell, and the text
    // that remains is trimmed.
    const QList<Case> cases{
        {{span("Total", 0, 30, 10), span("due", 33, 50, 10)}, "'Total due'"},     // 3 points apart
        {{span("Total", 0, 30, 10), span("42", 50, 60, 10)}, "'Total','42'"},     // 20 points apart
        {{span("a", 0, 30, 10), span("b", 20, 40, 10)}, "'a b'"},                 // overlapping
        {{span("  ", 0, 5, 10), span(" x ", 100, 110, 10), span("", 111, 112, 10)}, "'x'"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        mupdf::PageLine line;
        line.spans = c.spans;
        EXPECT_EQ(rows_text({line_cells(line)}), c.cells);
    }
}

TEST(SpreadsheetRows, TablesCellForCellAndLinesAsRows)
{
    mupdf::Document doc = mupdf::Document::open_bytes(test::content_pdf(
        {{612, 792, 0, report_page()}, {612, 792, 0, ruled_table(700, {{"A", "1"}, {"B", "2"}})}, {612, 792, 0, {}}}));
    // A blank row separates the ruled table from the text on either side. The empty price of the
    // plums stays as '' because its ruled cell exists, unlike a trailing gap in a table without
    // rules.
    EXPECT_EQ(rows_text(page_rows(doc, 0)), "'Stock list' |  | 'Item','Count','Price' | 'Apples',1234,2.5 | "
                                            "'Pears',-1234.5,0.12 | 'Plums','N/A','' |  | 'Checked by'");
    // A table alone: no blank row before it.
    EXPECT_EQ(rows_text(page_rows(doc, 1)), "'A',1 | 'B',2");
    EXPECT_TRUE(page_rows(doc, 2).isEmpty());
}

// A table without rules: cells set at column positions, some rows lacking a cell. The
// missing cell leaves its column empty; the later cells stay in their own columns.
TEST(SpreadsheetRows, TableWithoutRulesKeepsItsColumnsWhereACellIsMissing)
{
    struct Line {
        QList<QByteArray> cells;  // empty: no cell in that column
    };
    // Columns start at x = 50, 200 and 350, with rows 16 points apart. An empty entry draws
    // nothing at all, so the column has to be worked out from the positions of the other cells.
    const QList<Line> table{{{"Name", "Count", "Note"}},
                            {{"Apples", "12", "fresh"}},
                            {{"Pears", "", "late"}},
                            {{"", "7", "boxed"}},
                            {{"Plums", "3", ""}},
                            {{"Figs", "", ""}},
                            {{"Limes", "5", "sour"}}};
    QByteArray content = text_at(50, 740, "Fruit on hand");
    for (int r = 0; r < table.size(); ++r)
        for (int c = 0; c < 3; ++c)
            if (!table[r].cells[c].isEmpty())
                content += text_at(50 + 150 * c, 700 - 16 * r, table[r].cells[c]);
    content += text_at(50, 560, "Checked by the clerk");
    mupdf::Document doc = mupdf::Document::open_bytes(test::content_pdf({{612, 792, 0, content}}));
    // A gap before a later cell is filled with '', as in 'Pears','','late', but nothing is added
    // after a row's last cell, so the figs have one cell. No blank rows surround this table,
    // unlike a ruled one.
    EXPECT_EQ(rows_text(page_rows(doc, 0)),
              "'Fruit on hand' | 'Name','Count','Note' | 'Apples',12,'fresh' | 'Pears','','late' | '',7,'boxed' | "
              "'Plums',3 | 'Figs' | 'Limes',5,'sour' | 'Checked by the clerk'");
}

// The same from a web page, through the Excel file as LibreOffice reads it.
TEST(SpreadsheetExport, ExcelKeepsTheColumnsOfATableWithoutRules)
{
    for (const char* tool : {"soffice"}) {
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    }
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::chromium_pdf(
        dir, QStringLiteral("sales.pdf"),
        "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{font:11pt \"DejaVu Sans\",sans-serif}"
        "td,th{padding:3pt 20pt 3pt 0;text-align:left}</style></head><body><p>Sales by region</p><table>"
        "<tr><th>Region</th><th>Units</th><th>Growth</th><th>Note</th></tr>"
        "<tr><td>North</td><td>120</td><td>5.6%</td><td>steady</td></tr>"
        "<tr><td>South</td><td></td><td>2.1%</td><td>late</td></tr>"
        "<tr><td>East</td><td>95</td><td></td><td>new</td></tr>"
        "<tr><td></td><td>40</td><td>1.5%</td><td>shared</td></tr>"
        "<tr><td>West</td><td>88</td><td>3.0%</td><td>ok</td></tr>"
        "</table><p>Figures are provisional.</p></body></html>",
        &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_file(pdf);
    const QString target = dir.filePath(QStringLiteral("sales.xlsx"));
    export_document(doc, {0}, target, ExportFormat::XLSX);
    // The 44 and 34 after the filter name are the character codes of the comma and the double
    // quote. The clean-up below relies on the comma as separator.
    const QString csv = test::libreoffice_convert(target, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                                                  dir.path(), &why);
    // No output file at all is taken as a missing Calc and skips the test; any other failure
    // reaches the assertion after it.
    if (csv.isEmpty() && why.contains("wrote no"))
        GTEST_SKIP() << "LibreOffice can't open Excel files here (Calc isn't installed): " << why.toStdString();
    ASSERT_FALSE(csv.isEmpty()) << why.toStdString();
    QStringList rows;
    for (QString line : QString::fromUtf8(test::read_file(csv)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line = line.trimmed();
        // CSV rows are padded to the widest row, so "Sales by region,,," is cut back to its text.
        // Leading commas stay, since they show that the first cell is empty. A row made of commas
        // alone would survive as an empty entry and fail the comparison.
        while (line.endsWith(QLatin1Char(',')))
            line.chop(1);
        rows << line;
    }
    // The CSV carries cells as displayed, so "3.0%" rather than 3% or 0.03 shows that the printed
    // decimals reached the Excel file.
    const QStringList expected{"Sales by region", "Region,Units,Growth,Note", "North,120,5.6%,steady",
                               "South,,2.1%,late", "East,95,,new", ",40,1.5%,shared", "West,88,3.0%,ok",
                               "Figures are provisional."};
    EXPECT_EQ(rows, expected) << rows.join(QLatin1Char('\n')).toStdString();
}

TEST(SpreadsheetExport, XmlSpreadsheet2003)
{
    QTemporaryDir dir;
    mupdf::Document doc = mupdf::Document::open_bytes(
        test::content_pdf({{612, 792, 0, {}}, {612, 792, 0, ruled_table(700, {{"A&B", "1.5"}, {"<x>", "2"}})}}));
    const QString target = dir.filePath("book.xml");
    // Page indexes count from 0, and sheets follow the order of the list while keeping the page's
    // own number in their name. So {1, 0} gives "Page 2" and then "Page 1", and the empty page
    // still gets a sheet, with an empty table.
    export_document(doc, {1, 0}, target, ExportFormat::XML_SPREADSHEET);
    EXPECT_EQ(QString::fromUtf8(test::read_file(target)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<?mso-application progid=\"Excel.Sheet\"?>\n"
              "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
              "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
              " <Worksheet ss:Name=\"Page 2\"><Table>\n"
              "  <Row><Cell><Data ss:Type=\"String\">A&amp;B</Data></Cell><Cell><Data ss:Type=\"Number\">1.5</Data></Cell></Row>\n"
              "  <Row><Cell><Data ss:Type=\"String\">&lt;x&gt;</Data></Cell><Cell><Data ss:Type=\"Number\">2</Data></Cell></Row>\n"
              " </Table></Worksheet>\n"
              " <Worksheet ss:Name=\"Page 1\"><Table>\n"
              " </Table></Worksheet>\n"
              "</Workbook>\n");
}

TEST(SpreadsheetExport, ExcelWorkbookNumbersAsNumbers)
{
    if (!test::tool_available(QStringLiteral("unzip")))
        GTEST_SKIP() << "unzip isn't installed";
    QTemporaryDir dir;
    const QByteArray wide = QByteArray(70, 'w');
    mupdf::Document doc = mupdf::Document::open_bytes(test::content_pdf(
        {{612, 792, 0, {}}, {612, 792, 0, {}}, {612, 792, 0, report_page()}, {612, 792, 0, {}}, {612, 792, 0, {}},
         {612, 792, 0, {}}, {792, 612, 0, text_at(10, 500, wide, "F1", 4) + text_at(10, 480, "5.6%", "F1", 4)}}));
    const QString target = dir.filePath("book.xlsx");
    export_document(doc, {2, 6}, target, ExportFormat::XLSX);
    QByteArray check;
    ASSERT_EQ(test::run_tool("unzip", {"-tq", target}, &check), 0) << check.toStdString();
    const QString workbook = zip_member(target, "xl/workbook.xml");
    // indexOf returns -1 for a missing name. The next check rules that out for "Page 3", and a
    // missing "Page 7" would fail here because nothing is less than -1 except a smaller number.
    EXPECT_LT(workbook.indexOf("name=\"Page 3\""), workbook.indexOf("name=\"Page 7\""));
    EXPECT_GE(workbook.indexOf("name=\"Page 3\""), 0);
    const QString sheet = zip_member(target, "xl/worksheets/sheet1.xml");
    // Apples' count and the pears' price are numeric cells; strings are shared strings.
    EXPECT_TRUE(sheet.contains("<c r=\"B4\"><v>1234</v></c>")) << sheet.toStdString();
    // Row 1 is the title, row 2 is blank and row 3 is the header, so the apples are in row 4 and
    // the pears in row 5.
    EXPECT_TRUE(sheet.contains("<c r=\"B5\"><v>-1234.5</v></c>"));
    // Percentages are numbers shown as percentages, with the decimals they were printed with.
    EXPECT_TRUE(sheet.contains(QRegularExpression("<c r=\"C5\" s=\"\\d+\"><v>0.12</v></c>"))) << sheet.toStdString();
    // Text cells hold an index into the shared string table, so the pattern accepts whatever index
    // the word was given.
    EXPECT_TRUE(sheet.contains(QRegularExpression("<c r=\"A4\" t=\"s\"><v>\\d+</v></c>")));
    // Column widths in character units: the narrow column is 8, "Checked by" makes 12.
    const QString sheet2 = zip_member(target, "xl/worksheets/sheet2.xml");
    // The 70 characters are capped at 60, plus the 0.7109375 that every width checked here
    // carries.
    EXPECT_TRUE(sheet2.contains("<col min=\"1\" max=\"1\" width=\"60.7109375\" customWidth=\"1\"/>")) << sheet2.toStdString();
    EXPECT_TRUE(sheet2.contains(QRegularExpression("<c r=\"A2\" s=\"\\d+\"><v>0.056</v></c>"))) << sheet2.toStdString();
    EXPECT_TRUE(zip_member(target, "xl/styles.xml").contains("formatCode=\"0.0%\""));
    EXPECT_TRUE(sheet.contains("<col min=\"1\" max=\"1\" width=\"12.7109375\" customWidth=\"1\"/>")) << sheet.toStdString();
    // The longest value in column B is "-1234.5" with 7 characters, giving 9, just as the 10
    // characters of "Checked by" give 12.
    EXPECT_TRUE(sheet.contains("<col min=\"2\" max=\"2\" width=\"9.7109375\" customWidth=\"1\"/>"));
}

TEST(PowerPointExport, SlidesPicturesAndTextBoxes)
{
    if (!test::tool_available(QStringLiteral("unzip")))
        GTEST_SKIP() << "unzip isn't installed";
    QTemporaryDir dir;
    // A landscape page with a red box and text, then a portrait page.
    const QByteArray first = "1 0 0 rg 100 100 50 50 re f\n" + text_at(300, 500, "Hello <slide>", "F2", 20) +
                             text_at(300, 470, "second line", "F1", 20);
    mupdf::Document doc = mupdf::Document::open_bytes(
        test::content_pdf({{842, 595, 0, first}, {595, 842, 0, text_at(100, 700, "Portrait")}}));
    const QString target = dir.filePath("deck.pptx");
    ExportOptions options;
    // At 36 dpi one pixel covers 2 points, which the pixel checks further down depend on.
    options.dpi = 36;
    export_document(doc, {0, 1}, target, ExportFormat::PPTX, options);
    QByteArray check;
    ASSERT_EQ(test::run_tool("unzip", {"-tq", target}, &check), 0) << check.toStdString();
    // Slide sizes are in EMU, 12700 to a point: 842 x 12700 = 10693400 and 595 x 12700 = 7556500.
    // The first page sets the size for the whole deck.
    EXPECT_TRUE(zip_member(target, "ppt/presentation.xml").contains("<p:sldSz cx=\"10693400\" cy=\"7556500\"/>"));
    const QString slide1 = zip_member(target, "ppt/slides/slide1.xml");
    EXPECT_TRUE(slide1.contains("<a:t>Hello &lt;slide&gt;</a:t>")) << slide1.toStdString();
    // Font size is in hundredths of a point, so 20 points is written as 2000.
    EXPECT_TRUE(slide1.contains("sz=\"2000\" b=\"1\" i=\"1\"")) << slide1.toStdString();
    EXPECT_TRUE(slide1.contains("<a:ext cx=\"10693400\" cy=\"7556500\"/>"));  // the picture covers the slide
    // The second page is stretched to the landscape slide: x by 10693400/595, y by 7556500/842.
    const QString slide2 = zip_member(target, "ppt/slides/slide2.xml");
    EXPECT_TRUE(slide2.contains("<a:t>Portrait</a:t>"));
    // 100 x 10693400 / 595 is about 1797210.08, and the cast truncates it to 1797210.
    EXPECT_TRUE(slide2.contains(QStringLiteral("<a:off x=\"%1\"").arg(int(100.0 * 10693400 / 595)))) << slide2.toStdString();
    for (const char* part : {"ppt/slideLayouts/slideLayout1.xml", "ppt/slideMasters/slideMaster1.xml",
                                "ppt/theme/theme1.xml", "[Content_Types].xml"})
        EXPECT_FALSE(zip_member(target, part).isEmpty()) << part;
    // xmllint is an extra check that the parts are well-formed; without it the rest of the test
    // still runs.
    if (test::tool_available(QStringLiteral("xmllint"))) {
        const QString extracted = dir.filePath("x");
        QDir().mkpath(extracted);
        test::run_tool("unzip", {"-q", target, "-d", extracted});
        for (const char* part : {"ppt/slides/slide1.xml", "ppt/presentation.xml", "[Content_Types].xml"})
            EXPECT_EQ(test::run_tool("xmllint", {"--noout", QDir(extracted).filePath(part)}), 0) << part;
    }
    // The slide picture keeps the red box and loses the text.
    QByteArray png;
    test::run_tool("unzip", {"-p", target, "ppt/media/image1.png"}, &png);
    const mupdf::Document picture = mupdf::Document::open_bytes(png, "image/png");
    const mupdf::RgbPixels pixels = mupdf::render_page(picture, 0, 1.0);
    // Takes points measured from the top left, so callers turn a PDF y around with 595 - y. The
    // middle of the red box, (125, 125), becomes pixel (62, 235). Samples are three bytes per
    // pixel and are read as uchar because a signed char would turn 255 into -1.
    auto at = [&](double x_pt, double y_pt) {
        const int x = int(x_pt / 2), y = int(y_pt / 2);  // 36 dpi
        const char* p = pixels.samples.constData() + y * pixels.stride + x * 3;
        return QString("%1,%2,%3").arg(uchar(p[0])).arg(uchar(p[1])).arg(uchar(p[2]));
    };
    EXPECT_EQ(at(125, 595 - 125), "255,0,0");
    int dark = 0;
    // Covers PDF y from 520 down to 460 and x from 300 to 600, which takes in both text lines with
    // baselines at 500 and 470. The red box lies outside this area, so any dark pixel would be
    // leftover text.
    for (int y = int((595 - 520) / 2); y < int((595 - 460) / 2); ++y)
        for (int x = 150; x < 300; ++x)
            dark += uchar(pixels.samples[y * pixels.stride + x * 3]) < 128 ? 1 : 0;
    EXPECT_EQ(dark, 0);
}

TEST(PowerPointExport, SlideSizeStaysWithinWhatPowerPointOpens)
{
    if (!test::tool_available(QStringLiteral("unzip")))
        GTEST_SKIP() << "unzip isn't installed";
    QTemporaryDir dir;
    struct Case {
        double width, height;
        QString size;
    };
    // Each side is limited on its own, without keeping the proportions: 36 points would be 457200
    // EMU and is raised to 914400, while 5000 points would be 63500000 and is lowered to 51206400.
    // The letter page is within both limits and stays exact. Both cases write the same file name,
    // so the second export must replace the first.
    for (const Case& c : QList<Case>{{36, 5000, "cx=\"914400\" cy=\"51206400\""}, {612, 792, "cx=\"7772400\" cy=\"10058400\""}}) {
        mupdf::Document doc = mupdf::Document::open_bytes(test::content_pdf({{c.width, c.height, 0, {}}}));
        const QString target = dir.filePath("s.pptx");
        ExportOptions options;
        options.dpi = 10;
        export_document(doc, {0}, target, ExportFormat::PPTX, options);
        EXPECT_TRUE(zip_member(target, "ppt/presentation.xml").contains("<p:sldSz " + c.size + "/>")) << c.width;
    }
}

TEST(WordOldExport, FailsWithoutWordAndLeavesNoWorkFolder)
{
    QTemporaryDir dir;
    mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(1));
    // The folders are listed before the export and compared afterwards, so ones left by an earlier
    // run don't matter.
    const QStringList before = QDir(QDir::tempPath()).entryList({"vivuruzoriz-word-*"}, QDir::Dirs);
    try {
        export_document(doc, {0}, dir.filePath("old.doc"), ExportFormat::DOC);
        // Reached if the export succeeds, so this test expects a computer without Word.
        FAIL() << "exported without Word";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Word 97-2003 needs Microsoft Word on this computer.");
    }
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({"vivuruzoriz-word-*"}, QDir::Dirs), before);
    // Hidden files are included so that a partly written output under a hidden name would also be
    // noticed.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
