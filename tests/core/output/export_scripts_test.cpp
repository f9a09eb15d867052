// Exports of right-to-left, Chinese/Japanese and justified documents, note marks without
// notes and the faces slides and Word files take, on documents LibreOffice, Chromium and pdflatex make, read
// back by LibreOffice and poppler.
#include "core/mupdf/document.h"
#include "core/output/export.h"
#include "core/output/font_kinds.h"
#include "core/output/table_finder.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

using test::zip_member;
using test::missing_tool;

// Whether fontconfig knows a font for the language (fc-list :lang=ar).
bool has_font_for(const char* lang)
{
    // The exit code alone doesn't tell whether a font was found, so the list must also name at
    // least one family.
    QByteArray out;
    return test::run_tool(QStringLiteral("fc-list"), {QStringLiteral(":lang=") + QLatin1String(lang), QStringLiteral("family")},
                          &out) == 0 &&
           !out.trimmed().isEmpty();
}

QString file_text(const QString& path)
{
    return QString::fromUtf8(test::read_file(path));
}

// Page numbers count from 0. Needed where a text may run over more than one page; the other tests
// export page 0 alone.
QList<int> all_pages(const mupdf::Document& doc)
{
    QList<int> pages;
    for (int i = 0; i < doc.page_count(); ++i)
        pages << i;
    return pages;
}

// The rows of the first table of a web page (LibreOffice's or ours), cell texts without tags.
QList<QStringList> first_table(const QString& html)
{
    // The lazy group ends at the nearest closing tag, so this suits tables that hold no other
    // table. The dot matches line ends too, since LibreOffice spreads a table over many source
    // lines.
    static const QRegularExpression table(QStringLiteral("<table[^>]*>(.*?)</table>"),
                                          QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tr(QStringLiteral("<tr[^>]*>(.*?)</tr>"),
                                       QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Header and data cells count alike. The pattern is used inside a row's text only, where a
    // "<thead>" tag, which it would also match, doesn't occur.
    static const QRegularExpression td(QStringLiteral("<t[dh][^>]*>(.*?)</t[dh]>"),
                                       QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QList<QStringList> rows;
    const QRegularExpressionMatch m = table.match(html);
    // Without a table the loop doesn't start and the result is an empty list, which a comparison
    // with the expected rows then reports. An empty cell inside a row stays as an empty string, so
    // later cells keep their column.
    for (auto r = tr.globalMatch(m.captured(1)); m.hasMatch() && r.hasNext();) {
        QStringList cells;
        for (auto c = td.globalMatch(r.next().captured(1)); c.hasNext();)
            cells << c.next().captured(1).remove(tag).replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")).simplified();
        rows << cells;
    }
    return rows;
}

// With its vowel marks, the last one on the line's last letter.
const QString HEADING = QStringLiteral("الكِتَابُ المُفِيدُ");
// Long enough to wrap, with a full stop in the middle, a comma and a full stop at the end: an
// export that works line by line would break it, and one that orders by position would misplace
// its punctuation.
const QString FIRST = QStringLiteral("ارتفعت المبيعات في كل المناطق خلال الربع الأول من العام. ويتوقع الفريق نموا مماثلا "
                                     "في الربع القادم، مع افتتاح فروع جديدة في الشمال والجنوب.");
// Fits on one printed line, so even the exports that write a line at a time, slides and
// spreadsheet, must hold it whole.
const QString SECOND = QStringLiteral("افتتح فرع الشرق متأخرا لكنه حقق نموا جيدا. وسنراجع النتائج في نهاية العام.");

// An Arabic LibreOffice document: a heading and two paragraphs, the first wrapping onto a
// second line, right aligned. `spaced`: with the body text's space after each paragraph;
// otherwise the paragraphs follow each other without a gap.
QByteArray arabic_report(bool spaced)
{
    const QByteArray align = " fo:text-align=\"end\"";
    // Left out altogether when not spaced. The heading keeps its own margin in both forms, so only
    // the border between the two body paragraphs loses its gap.
    const QByteArray after = spaced ? " fo:margin-bottom=\"0.1in\"" : "";
    // The language "ar-EG" stands both in the document's properties and in the default style; the
    // test looks for it in the Word styles and on the web page. The heading is marked twice over:
    // by its outline level, and by a larger bold face that can still be seen when the PDF has no
    // tags.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:version=\"1.2\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.text\">"
           "<office:meta><dc:language>ar-EG</dc:language></office:meta><office:styles>"
           "<style:default-style style:family=\"paragraph\"><style:paragraph-properties style:writing-mode=\"rl-tb\"/>"
           "<style:text-properties style:font-name=\"DejaVu Sans\" style:font-name-complex=\"DejaVu Sans\" "
           "fo:language=\"ar\" fo:country=\"EG\" style:language-complex=\"ar\" style:country-complex=\"EG\"/>"
           "</style:default-style>"
           "<style:style style:name=\"Body\" style:family=\"paragraph\"><style:paragraph-properties "
           "style:writing-mode=\"rl-tb\"" + align + after + "/></style:style>"
           "<style:style style:name=\"Head\" style:family=\"paragraph\" style:default-outline-level=\"1\">"
           "<style:paragraph-properties style:writing-mode=\"rl-tb\" fo:margin-bottom=\"0.08in\"" + align + "/>"
           "<style:text-properties fo:font-size=\"18pt\" fo:font-weight=\"bold\" style:font-size-complex=\"18pt\" "
           "style:font-weight-complex=\"bold\"/></style:style></office:styles><office:body><office:text>"
           "<text:h text:style-name=\"Head\" text:outline-level=\"1\">" + HEADING.toUtf8() + "</text:h>"
           "<text:p text:style-name=\"Body\">" + FIRST.toUtf8() + "</text:p>"
           "<text:p text:style-name=\"Body\">" + SECOND.toUtf8() + "</text:p>"
           "</office:text></office:body></office:document>";
}

}  // namespace

// An Arabic document comes back from Word and the web page as its heading and two
// paragraphs, each whole, right to left, full stops where they end the sentences; LibreOffice
// reads the Word file back so, and the web page names the document's language. The slides'
// lines and the spreadsheet's rows read so too.
TEST(RightToLeftExport, ArabicReportKeepsItsParagraphsInOrder)
{
    if (const QString tool = missing_tool({"unzip", "soffice", "fc-list"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    // Without such a font the printed page would say nothing about how the exports treat Arabic.
    if (!has_font_for("ar"))
        GTEST_SKIP() << "no font for Arabic is installed";
    struct Variant {
        const char* name;
        bool spaced;
        bool tagged;  // the structure tree orders the page, its full stops before their line's letters
    };
    // Two untagged prints, with and without a gap to show where the first paragraph ends, and one
    // tagged print. All three must give the same results, so the checks below don't branch on the
    // variant.
    for (const Variant& v : {Variant{"spaced paragraphs", true, false}, Variant{"paragraphs without a gap", false, false},
                             Variant{"tagged", true, true}}) {
        SCOPED_TRACE(v.name);
        const bool spaced = v.spaced;
        QTemporaryDir dir;
        QString why;
        const QString pdf = test::libreoffice_pdf(dir, spaced ? "arabic.fodt" : "arabic-plain.fodt", arabic_report(spaced),
                                                  &why, v.tagged);
        // Skipping leaves the test function, so the variants after this one don't run either.
        if (pdf.isEmpty())
            GTEST_SKIP() << why.toStdString();
        mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));

        const QString docx = dir.filePath("arabic.docx");
        export_document(doc, {0}, docx, ExportFormat::DOCX);
        const QString body = zip_member(docx, "word/document.xml");
        // Three are the heading and the two body paragraphs. A fourth would mean, for instance,
        // that the first was cut where it wraps; two, that the body paragraphs were joined. The
        // closing bracket keeps "<w:pPr>" out of the count.
        EXPECT_EQ(body.count("<w:p>"), 3) << body.toStdString();
        EXPECT_EQ(body.count("<w:bidi/>"), 3) << body.toStdString();
        EXPECT_EQ(body.count("Heading1"), 1) << body.toStdString();
        EXPECT_TRUE(zip_member(docx, "word/styles.xml").contains("w:bidi=\"ar-EG\""));

        // This checks what another program makes of the file, where the counts above see just the
        // markup.
        const QString txt = test::libreoffice_convert(docx, "txt:Text (encoded):UTF8", dir.path(), &why);
        ASSERT_FALSE(txt.isEmpty()) << why.toStdString();
        // Takes out a byte order mark, which would otherwise cling to the heading, and the empty
        // lines, so what is left is one entry per paragraph.
        QStringList lines = file_text(txt).remove(QChar(0xFEFF)).split('\n', Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.trimmed();
        // Comparing the whole list catches a lost, split, joined or swapped paragraph at once. The
        // heading also proves that its vowel marks stayed on their letters.
        EXPECT_EQ(lines, QStringList({HEADING, FIRST, SECOND}));
        // LibreOffice names the page after its source, arabic.html, in the directory where the
        // export below writes a file of that name, so it has to be read before that export.
        const QString office_html = test::libreoffice_convert(docx, "html", dir.path(), &why);
        ASSERT_FALSE(office_html.isEmpty()) << why.toStdString();
        // Other attributes may stand before dir, as LibreOffice writes its own. Three again: the
        // heading and two paragraphs.
        static const QRegularExpression rtl_paragraph(QStringLiteral("<(p|h1)[^>]*dir=\"rtl\""));
        EXPECT_EQ(file_text(office_html).count(rtl_paragraph), 3);

        const QString web = dir.filePath("arabic.html");
        export_document(doc, {0}, web, ExportFormat::HTML);
        const QString html = file_text(web);
        // The tags are matched right up to the text on both sides, so a line break or a stray tag
        // inside a paragraph fails as surely as a wrong letter.
        EXPECT_TRUE(html.contains("<html lang=\"ar-EG\">")) << html.toStdString();
        EXPECT_TRUE(html.contains("<h1 dir=\"rtl\">" + HEADING + "</h1>")) << html.toStdString();
        EXPECT_TRUE(html.contains("<p dir=\"rtl\">" + FIRST + "</p>")) << html.toStdString();
        EXPECT_TRUE(html.contains("<p dir=\"rtl\">" + SECOND + "</p>")) << html.toStdString();

        // The slide's line of that one-line paragraph, read and set right to left.
        const QString pptx = dir.filePath("arabic.pptx");
        export_document(doc, {0}, pptx, ExportFormat::PPTX);
        // Closed by its bracket, the opening tag can't be taken for "<a:pPr>". The dot stops at
        // line ends here, so a paragraph is found when its markup stands on one line.
        static const QRegularExpression paragraph(QStringLiteral("<a:p>(.*?)</a:p>"));
        static const QRegularExpression run_text(QStringLiteral("<a:t>([^<]*)</a:t>"));
        QStringList slide_lines;
        // A line may be cut into several runs, so their texts are joined before comparing. The
        // prefix "rtl:" puts the direction into the same string: a line with the right words but
        // set left to right isn't found.
        for (auto m = paragraph.globalMatch(zip_member(pptx, "ppt/slides/slide1.xml")); m.hasNext();) {
            const QString p = m.next().captured(1);
            QString text;
            for (auto t = run_text.globalMatch(p); t.hasNext();)
                text += t.next().captured(1);
            slide_lines << (p.contains("rtl=\"1\"") ? QStringLiteral("rtl:") : QString()) + text.simplified();
        }
        // The first paragraph isn't looked for, since it wraps and a slide holds it as separate
        // lines.
        EXPECT_TRUE(slide_lines.contains("rtl:" + SECOND)) << slide_lines.join('\n').toStdString();

        // Accessible text keeps the full stops where they stand.
        const QString accessible = dir.filePath("arabic.txt");
        export_document(doc, {0}, accessible, ExportFormat::TXT_ACCESSIBLE);
        EXPECT_TRUE(file_text(accessible).contains(SECOND)) << file_text(accessible).toStdString();
        // section(' ', -3) gives the last three words with their full stop. That piece lies on the
        // paragraph's last printed line, so the check holds wherever the text wraps before it.
        EXPECT_TRUE(file_text(accessible).contains(FIRST.section(' ', -3))) << file_text(accessible).toStdString();

        // The spreadsheet's row of that one-line paragraph: its full stops where they stand.
        const QString sheet = dir.filePath("arabic.xml");
        export_document(doc, {0}, sheet, ExportFormat::XML_SPREADSHEET);
        // The sentence must fill its cell exactly, with nothing before or after it.
        EXPECT_TRUE(file_text(sheet).contains("<Data ss:Type=\"String\">" + SECOND + "</Data>")) << file_text(sheet).toStdString();
    }
}

// A Japanese table set without rules keeps its cells apart in the web page, in Word (read
// back by LibreOffice) and in the spreadsheet, as pdftotext keeps them; Japanese text runs on
// without blanks.
TEST(CjkExport, JapaneseTableCellsStayApart)
{
    // pdftotext is needed as a measure to compare with, not by the exports.
    if (const QString tool = missing_tool({"unzip", "soffice", "chromium", "pdftotext", "fc-list"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    if (!has_font_for("ja"))
        GTEST_SKIP() << "no font for Japanese is installed";
    QTemporaryDir dir;
    QString why;
    // The style gives the cells padding but no border, so no drawn line parts the columns and the
    // distance between the texts is what tells them apart.
    const QString pdf = test::chromium_pdf(
        dir, "ja.pdf",
        "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><style>td,th{padding:2px 6px}</style></head><body>"
        "<h1>\xe5\xa3\xb2\xe4\xb8\x8a\xe5\xa0\xb1\xe5\x91\x8a</h1>"
        "<table><tr><th>\xe5\x9c\xb0\xe5\x9f\x9f</th><th>\xe5\xa3\xb2\xe4\xb8\x8a</th></tr>"
        "<tr><td>\xe6\x9d\xb1\xe4\xba\xac</td><td>1200</td></tr><tr><td>\xe5\xa4\xa7\xe9\x98\xaa</td><td>950</td></tr>"
        "</table></body></html>",
        &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // First makes sure the print is a fair case: another reader must see a blank between the two
    // header cells. The tool's exit code isn't looked at, as an empty output fails the assertion
    // below.
    QByteArray layout;
    test::run_tool("pdftotext", {"-layout", "-enc", "UTF-8", pdf, "-"}, &layout);
    ASSERT_TRUE(QString::fromUtf8(layout).contains(QRegularExpression(QStringLiteral("地域\\s+売上"))));
    // The header row is one of the rows, since first_table() reads header cells like the others.
    // The heading above the table must not turn up in it.
    const QList<QStringList> expected{{"地域", "売上"}, {"東京", "1200"}, {"大阪", "950"}};
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));

    const QString web = dir.filePath("ja.html");
    export_document(doc, {0}, web, ExportFormat::HTML);
    // Read before the Word file is converted, because LibreOffice's page is also called ja.html
    // and goes to the same directory.
    EXPECT_EQ(first_table(file_text(web)), expected) << file_text(web).toStdString();
    const QString docx = dir.filePath("ja.docx");
    export_document(doc, {0}, docx, ExportFormat::DOCX);
    const QString office = test::libreoffice_convert(docx, "html", dir.path(), &why);
    ASSERT_FALSE(office.isEmpty()) << why.toStdString();
    EXPECT_EQ(first_table(file_text(office)), expected);
    const QString sheet = dir.filePath("ja.xml");
    export_document(doc, {0}, sheet, ExportFormat::XML_SPREADSHEET);
    const QString rows = file_text(sheet);
    // The heading has a cell to itself, and its four characters come without blanks between them.
    EXPECT_TRUE(rows.contains("<Data ss:Type=\"String\">売上報告</Data>")) << rows.toStdString();
    // Both cells in one string prove that they are neighbours in one row, with no empty cell
    // between them.
    EXPECT_TRUE(rows.contains("<Cell><Data ss:Type=\"String\">地域</Data></Cell><Cell><Data ss:Type=\"String\">売上</Data></Cell>"))
        << rows.toStdString();
}

// A Chinese and a Japanese notice: the workbook keeps the lines before and after the table, as
// LibreOffice reads the workbook back.
TEST(CjkExport, TheLinesAroundATableStayInTheWorkbook)
{
    if (const QString tool = missing_tool({"soffice", "chromium", "fc-list"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    // Each notice puts one line before and one after a table of three rows, and those two lines
    // are what an export that looks for tables could drop.
    const struct {
        const char* lang;
        QString before;
        QList<QStringList> table;
        QString after;
    } cases[] = {
        {"zh", QStringLiteral("关于调整办公时间的通知"), {{"部门", "人数"}, {"财务部", "12"}, {"人事部", "8"}},
         QStringLiteral("特此通知，谢谢合作。")},
        {"ja", QStringLiteral("会議日程変更のお知らせ"), {{"部署", "人数"}, {"営業部", "15"}, {"総務部", "6"}},
         QStringLiteral("以上、よろしくお願いいたします。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        if (!has_font_for(c.lang))
            GTEST_SKIP() << "no font for " << c.lang << " is installed";
        QByteArray rows;
        // join() puts the cell border between the texts only, so the outer tags are added here:
        // "部门" and "人数" become "<tr><td>部门</td><td>人数</td></tr>".
        for (const QStringList& row : c.table)
            rows += "<tr><td>" + row.join(QStringLiteral("</td><td>")).toUtf8() + "</td></tr>";
        QTemporaryDir dir;
        QString why;
        // Unlike the table of the test above, this one has borders, so its grid is drawn on the
        // page.
        const QString pdf = test::chromium_pdf(dir, "notice.pdf",
                                               QByteArray("<!DOCTYPE html><html lang=\"") + c.lang +
                                                   "\"><head><meta charset=\"utf-8\"><style>td{padding:2px 8px;border:1px solid}"
                                                   "</style></head><body><p>" + c.before.toUtf8() + "</p><table>" + rows +
                                                   "</table><p>" + c.after.toUtf8() + "</p></body></html>",
                                               &why);
        ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
        mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
        const QString xlsx = dir.filePath("notice.xlsx");
        export_document(doc, {0}, xlsx, ExportFormat::XLSX);
        const QString csv = test::libreoffice_convert(xlsx, "csv:Text - txt - csv (StarCalc):44,34,76", dir.path(), &why);
        ASSERT_FALSE(csv.isEmpty()) << why.toStdString();
        const QString text = file_text(csv);
        // Where in the sheet the lines stand is left open; they just have to be in it.
        for (const QString& line : {c.before, c.after})
            EXPECT_TRUE(text.contains(line)) << line.toStdString() << " in\n" << text.toStdString();
        // A row must read "财务部,12" in the converted sheet. An empty column between the two would
        // give "财务部,,12", and cells put in different rows would have a line end between them.
        for (const QStringList& row : c.table)
            EXPECT_TRUE(text.contains(row.join(QLatin1Char(',')))) << row.join(',').toStdString() << " in\n" << text.toStdString();
    }
}

// A ruled table's cells take each letter where it stands, when the text extraction gives two
// cells' text as one span without a blank between them.
TEST(CjkExport, RuledCellsSplitASpanByItsLetters)
{
    // Built by hand, so the odd span is certain to be there and the test runs without any tool or
    // font.
    mupdf::StructuredText page;
    page.size = QSizeF(200, 100);
    mupdf::PageSpan span;
    span.text = QStringLiteral("地域売上");
    span.size = 10;
    // The left edges come out at 12, 22, 52 and 62, each letter 10 wide: two letters end at 32 and
    // the next two begin at 52, with no blank character in the text to mark the gap.
    for (int i = 0; i < 4; ++i)
        span.chars << QRectF(12 + (i < 2 ? 0 : 40) + 10 * (i % 2), 14, 10, 10);
    // Runs from 12 to 80, across the rule at 45, so the box alone can't say which cell the text
    // belongs to; the letters' own boxes have to.
    span.box = QRectF(12, 14, 68, 10);
    mupdf::PageBlock block;
    block.lines << mupdf::PageLine{span.box, {span}};
    block.box = span.box;
    page.blocks << block;
    // Three level rules at 10, 30 and 50 and three upright ones at 10, 45 and 110 make two rows of
    // two cells. The letters, from 14 to 24 in height, lie in the upper row.
    const QList<QLineF> rules{{10, 10, 110, 10}, {10, 30, 110, 30}, {10, 50, 110, 50}, {10, 10, 10, 50},
                              {45, 10, 45, 50},  {110, 10, 110, 50}};
    const QList<FoundTable> tables = find_tables(rules, page);
    ASSERT_EQ(tables.size(), 1);
    // The lower row holds no text and must still be there, with an empty string for each cell.
    EXPECT_EQ(tables[0].rows, (QList<QStringList>{{"地域", "売上"}, {"", ""}}));
}

// Marks set small and high that lead to no footnote on the page (notes gathered at the end,
// a power) stay raised in Word and on the web page instead of joining the word before.
TEST(NoteMarks, MarksWithoutNotesStayRaised)
{
    if (const QString tool = missing_tool({"unzip", "pdflatex", "soffice"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    // The 1 has its note in a section of ordinary text further down, and the 2 is a power with no
    // note at all, so neither has a footnote to be linked with.
    const QString pdf = test::latex_pdf(dir, "marks.pdf",
                                        "\\documentclass{article}\\begin{document}\n"
                                        "The measured values follow the model closely\\textsuperscript{1} and the "
                                        "residuals stay small across the range of the experiment.\n\n"
                                        "The area is 5 m\\textsuperscript{2} here.\n\n"
                                        "\\section*{Notes}\n1. Within two per cent.\n\\end{document}\n",
                                        &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString web = dir.filePath("marks.html");
    export_document(doc, {0}, web, ExportFormat::HTML);
    const QString html = file_text(web);
    // No blank may come between the word and its mark, and the one after the mark must stay.
    EXPECT_TRUE(html.contains("closely<sup>1</sup> and")) << html.toStdString();
    EXPECT_TRUE(html.contains("5 m<sup>2</sup> here")) << html.toStdString();

    const QString docx = dir.filePath("marks.docx");
    export_document(doc, {0}, docx, ExportFormat::DOCX);
    // Despite its name this is the path of LibreOffice's web page. It is called marks.html like
    // our own export, whose text has already been read into html by now.
    const QString fodt = test::libreoffice_convert(docx, "html", dir.path(), &why);
    ASSERT_FALSE(fodt.isEmpty()) << why.toStdString();
    // Takes out every tag but <sup> and </sup>, so font tags that LibreOffice puts around or
    // inside the mark don't get in the way: "<sup><font>1</font></sup>" becomes "<sup>1</sup>".
    static const QRegularExpression tag(QStringLiteral("<(?!/?sup\\b)[^>]*>"));
    // LibreOffice breaks its source lines where it likes; simplified() turns those breaks into
    // single blanks so the phrases can be matched.
    const QString office = file_text(fodt).remove(tag).simplified();
    EXPECT_TRUE(office.contains("closely<sup>1</sup> and")) << office.toStdString();
    EXPECT_TRUE(office.contains("5 m<sup>2</sup> here")) << office.toStdString();
}

// Justified lines in LibreOffice's two columns have wide gaps, where the text extraction puts
// a blank of its own beside the page's: every export writes one blank per gap.
TEST(JustifiedExport, OneBlankPerGap)
{
    if (const QString tool = missing_tool({"unzip", "soffice", "pdftotext"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QByteArray paragraphs;
    const QByteArray words[] = {"river", "valley", "apples", "and", "a", "grain", "of", "town", "honey", "visitors"};
    // The text is computed, so it is the same on each run. The term w / 5 shifts the pick: 7 * w
    // alone would repeat the same ten words over and over. For p = 0 the first words are "river",
    // "town" and "a".
    for (int p = 0; p < 5; ++p) {
        paragraphs += "<text:p text:style-name=\"J\">";
        // The long word comes when w is 12, 25, 38, 51 and 64, five times in each paragraph. In a
        // narrow column it often has to move to the next line, which leaves wide gaps behind. The
        // source itself has one blank after each word.
        for (int w = 0; w < 70; ++w)
            paragraphs += words[(w * 7 + p * 3 + w / 5) % 10] + (w % 13 == 12 ? QByteArray(" counterrevolutionaries ") : QByteArray(" "));
        paragraphs += "end.</text:p>";
    }
    // Justified text in two columns of one section: the narrower the line, the more each of its
    // gaps is stretched.
    const QByteArray fodt =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:automatic-styles>"
        "<style:style style:name=\"J\" style:family=\"paragraph\"><style:paragraph-properties fo:text-align=\"justify\" "
        "fo:margin-bottom=\"0.08in\"/></style:style><style:style style:name=\"S\" style:family=\"section\">"
        "<style:section-properties><style:columns fo:column-count=\"2\" fo:column-gap=\"0.3in\"/></style:section-properties>"
        "</style:style></office:automatic-styles><office:body><office:text><text:section text:style-name=\"S\" "
        "text:name=\"S\">" + paragraphs + "</text:section></office:text></office:body></office:document>";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::libreoffice_pdf(dir, "justified.fodt", fodt, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    // Two or more blanks between two visible characters of one line. Blanks at the start or end of
    // a line, such as the indentation of markup, don't count.
    static const QRegularExpression doubled(QStringLiteral("\\S  +\\S"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    struct Case {
        ExportFormat format;
        const char* name;
        // Null when the exported file is itself the text, and not a package to unzip.
        const char* member;  // the part of a package that holds the text
        bool every_word;     // false: the text is kept once however often it comes
    };
    // The workbook is excused from the word count because its shared strings hold equal texts
    // once, which would make the number come out too low.
    for (const Case& c : QList<Case>{{ExportFormat::TXT, "j.txt", nullptr, true},
                                     {ExportFormat::XML_SPREADSHEET, "j.xml", nullptr, true},
                                     {ExportFormat::XLSX, "j.xlsx", "xl/sharedStrings.xml", false},
                                     {ExportFormat::HTML, "j.html", nullptr, true},
                                     {ExportFormat::DOCX, "j.docx", "word/document.xml", true}}) {
        SCOPED_TRACE(c.name);
        const QString target = dir.filePath(c.name);
        // Five paragraphs of some 75 words need not end on the first page, and the count below has
        // to see all of them.
        export_document(doc, all_pages(doc), target, c.format);
        QString text = c.member ? zip_member(target, c.member) : file_text(target);
        // Tags become line ends rather than nothing, so texts on either side of a tag aren't
        // joined into words or gaps that the document doesn't have.
        text.replace(tag, QStringLiteral("\n"));
        const QRegularExpressionMatch m = doubled.match(text);
        EXPECT_FALSE(m.hasMatch()) << m.captured().toStdString();
        if (c.every_word) {
            // Five paragraphs with five each. This guards against passing the check for gaps by
            // losing text, or by cutting the word in two.
            EXPECT_EQ(text.count("counterrevolutionaries"), 25);
        }
    }
}

// A font's kind comes from the font: the descriptor's serif bit, then the program's tables,
// then its names; a descriptor without the bit and nothing else telling means no serifs.
TEST(SlideFonts, KindFromTheFontItself)
{
    struct Case {
        // Empty stands for a font without a descriptor, which is not the same as a descriptor
        // whose bits are unset.
        std::optional<int> flags;
        int weight;
        const char* file;  // an installed font (fc-match pattern) as the embedded program, or none
        const char* name;
        // Empty means that nothing tells: a caller must be able to see this apart from a plain "no
        // serifs".
        std::optional<bool> serif;
        bool mono, bold;
    };
    // The name "Foo" tells nothing, so those rows test one source at a time. Flags 34 and 32
    // differ by the bit worth 2, and serif goes from true to false with it; with no flags it stays
    // unknown. In the rows with 4 the bit is unset, yet a telling name such as CMR10 or a serif
    // font program still makes the font a serif one.
    const QList<Case> cases{
        {4, 0, nullptr, "BAAAAA+LiberationSans", false, false, false},
        {4, 0, nullptr, "DAAAAA+LiberationSerif", true, false, false},
        {5, 0, nullptr, "EAAAAA+LiberationMono", false, true, false},
        {34, 0, nullptr, "ABCDEF+Foo", true, false, false},
        {4, 700, nullptr, "ABCDEF+Foo", false, false, true},
        {32, 0, nullptr, "ABCDEF+Foo", false, false, false},
        {std::nullopt, 0, nullptr, "ABCDEF+Foo", std::nullopt, false, false},
        {4, 0, nullptr, "CMR10", true, false, false},
        {4, 0, nullptr, "CMBX12", true, false, true},
        {4, 0, nullptr, "ArialMT", false, false, false},
        {4, 0, "Liberation Serif", "ABCDEF+Foo", true, false, false},
        {4, 0, "Liberation Sans:bold", "ABCDEF+Foo", false, false, true},
        {4, 0, "Liberation Mono", "ABCDEF+Foo", true, true, false},  // Courier's slab serifs
    };
    for (const Case& c : cases) {
        // Rows with a font program are named by it, since they share the name "Foo" with others.
        SCOPED_TRACE(c.file ? c.file : c.name);
        QByteArray program;
        if (c.file) {
            QByteArray found;
            // fc-match answers with the nearest font it has, even when the one asked for isn't
            // installed, so the answer has to be checked before it is used.
            test::run_tool("fc-match", {"-f", "%{file}", QLatin1String(c.file)}, &found);
            const QString path = QString::fromLocal8Bit(found);
            // "Liberation Sans:bold" is cut at the colon and loses its blank, and the path must
            // contain the "LiberationSans" that is left. A substitute's path doesn't, and its
            // tables would test the wrong font.
            if (!path.contains(QString::fromLatin1(c.file).section(':', 0, 0).remove(' ')) || !QFile::exists(path))
                continue;  // that font isn't installed here
            program = test::read_file(path);
        }
        // The program is empty for rows without a file, so flags, weight and name decide there.
        const FontKind kind = font_kind(c.flags, c.weight, program, QString::fromLatin1(c.name));
        EXPECT_EQ(kind.serif, c.serif);
        EXPECT_EQ(kind.mono, c.mono);
        EXPECT_EQ(kind.bold, c.bold);
    }
}

// Slides set each line in the face of its font's kind: Liberation Sans (a LibreOffice or
// Chromium subset without an OS/2 table, so MuPDF guesses serif) is Arial, not Times New Roman.
TEST(SlideFonts, FontsKeepTheirKindOnSlides)
{
    if (const QString tool = missing_tool({"unzip", "soffice", "chromium", "pdffonts"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    struct Line {
        const char* family;
        const char* face;
    };
    // The expected face depends on the kind alone: both sans serif families must become Arial and
    // both serif ones Times New Roman.
    const QList<Line> lines{{"Liberation Sans", "Arial"}, {"Liberation Serif", "Times New Roman"},
                            {"Liberation Mono", "Courier New"}, {"DejaVu Sans", "Arial"}, {"DejaVu Serif", "Times New Roman"}};
    QByteArray styles, body, web;
    // One line of text for each family, with its number in the text. That number is how the line
    // is found again on the slide, whatever order the export writes the lines in.
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray name = "F" + QByteArray::number(i);
        const QByteArray family = lines[i].family;
        const QByteArray text = "Line " + QByteArray::number(i) + " in " + family;
        styles += "<style:style style:name=\"" + name + "\" style:family=\"paragraph\"><style:text-properties "
                  "fo:font-family=\"'" + family + "'\"/></style:style>";
        body += "<text:p text:style-name=\"" + name + "\">" + text + "</text:p>";
        web += "<p style=\"font-family:'" + family + "'\">" + text + "</p>";
    }
    const QByteArray fodt =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:automatic-styles>" + styles +
        "</office:automatic-styles><office:body><office:text>" + body + "</office:text></office:body></office:document>";
    QTemporaryDir dir;
    QString why;
    struct Producer {
        const char* name;
        QString pdf;
    };
    // Both prints are made before the loop, from the same families and texts, so a difference
    // between the two comes from the producer.
    const QList<Producer> producers{
        {"LibreOffice", test::libreoffice_pdf(dir, "faces.fodt", fodt, &why)},
        {"Chromium", test::chromium_pdf(dir, "faces.pdf", "<!DOCTYPE html><html><body>" + web + "</body></html>", &why)}};
    for (const Producer& producer : producers) {
        SCOPED_TRACE(producer.name);
        if (producer.pdf.isEmpty())
            GTEST_SKIP() << why.toStdString();
        QByteArray fonts;
        test::run_tool("pdffonts", {producer.pdf}, &fonts);
        mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(producer.pdf));
        // Named after the producer, so the second slide file doesn't overwrite the first in the
        // shared directory.
        const QString pptx = dir.filePath(QStringLiteral("%1.pptx").arg(producer.name));
        export_document(doc, {0}, pptx, ExportFormat::PPTX);
        const QString slide = zip_member(pptx, "ppt/slides/slide1.xml");
        for (int i = 0; i < lines.size(); ++i) {
            // Font names in a PDF have no blanks, so "Liberation Sans" is looked up as
            // "LiberationSans". When the list lacks it, there is no sense in asking for that
            // family's face.
            if (!fonts.contains(QByteArray(lines[i].family).replace(" ", "")))
                continue;  // the producer set the line in a stand-in
            const QRegularExpression run(QStringLiteral("typeface=\"([^\"]*)\"[^<]*(?:<[^t][^>]*>)*<a:t>Line %1 ").arg(i));
            const QRegularExpressionMatch m = run.match(slide);
            ASSERT_TRUE(m.hasMatch()) << i << slide.toStdString();
            EXPECT_EQ(m.captured(1), lines[i].face) << lines[i].family;
        }
    }
}

// Word and web pages take bold and the face's kind from the font too: LibreOffice's bold
// Liberation Sans (a subset without an OS/2 table, which MuPDF takes for a serif face) is bold
// and sans serif, its regular Liberation Serif neither, its Liberation Mono fixed-pitch. The
// faces go by their family names, so LibreOffice sets the Word file in the same faces again.
TEST(WordFonts, RunsKeepTheirWeightAndKind)
{
    if (const QString tool = missing_tool({"unzip", "soffice", "pdffonts"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    // What one line must show in four places: the run's properties, the font table, the web pages
    // and the reprinted PDF.
    struct Line {
        const char* family;
        bool bold;
        // Must be spelled as the font table writes it, in small letters: the pattern that reads it
        // back takes nothing else.
        const char* kind;   // the face's family in the font table
        const char* pitch;
        const char* printed;  // the face LibreOffice prints the .docx in
    };
    // Only the sans serif line is bold, so the test sees both a weight that is lost and one that
    // is given to a line without it.
    const QList<Line> lines{{"Liberation Sans", true, "swiss", "variable", "LiberationSans-Bold"},
                            {"Liberation Serif", false, "roman", "variable", "LiberationSerif"},
                            {"Liberation Mono", false, "modern", "fixed", "LiberationMono"}};
    QByteArray styles, body;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray name = "F" + QByteArray::number(i);
        // The weight is written out for the regular lines too, so they don't depend on a default.
        styles += "<style:style style:name=\"" + name + "\" style:family=\"paragraph\"><style:text-properties "
                  "fo:font-family=\"'" + QByteArray(lines[i].family) + "'\" fo:font-weight=\"" +
                  (lines[i].bold ? "bold" : "normal") + "\"/></style:style>";
        body += "<text:p text:style-name=\"" + name + "\">Line " + QByteArray::number(i) + " of the text</text:p>";
    }
    const QByteArray fodt =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:automatic-styles>" + styles +
        "</office:automatic-styles><office:body><office:text>" + body + "</office:text></office:body></office:document>";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::libreoffice_pdf(dir, "weights.fodt", fodt, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QByteArray fonts;
    // Shows which families LibreOffice really put into the PDF; the loop below leaves out the
    // lines whose family is missing.
    test::run_tool("pdffonts", {pdf}, &fonts);
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString docx = dir.filePath(QStringLiteral("weights.docx"));
    export_document(doc, {0}, docx, ExportFormat::DOCX);
    const QString xml = zip_member(docx, "word/document.xml");
    const QString table = zip_member(docx, "word/fontTable.xml");
    // A directory of its own, because LibreOffice's files are called weights.html and weights.pdf,
    // like the web page exported below and the PDF printed from weights.fodt.
    const QString back = test::libreoffice_convert(docx, "html", dir.filePath("back"), &why);
    ASSERT_FALSE(back.isEmpty()) << why.toStdString();
    // Printing the Word file once more shows whether the names in it lead to the same faces, which
    // its markup alone can't tell.
    const QString reprinted = test::libreoffice_convert(docx, "pdf", dir.filePath("back"), &why);
    ASSERT_FALSE(reprinted.isEmpty()) << why.toStdString();
    QByteArray reprinted_fonts;
    test::run_tool("pdffonts", {reprinted}, &reprinted_fonts);
    const QString html = dir.filePath(QStringLiteral("weights.html"));
    export_document(doc, {0}, html, ExportFormat::HTML);
    // LibreOffice's reading of the Word file and our own web page go through the same check for
    // bold in the loop.
    const QList<std::pair<const char*, QString>> readers{{"LibreOffice", file_text(back)}, {"web page", file_text(html)}};
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].family);
        if (!fonts.contains(QByteArray(lines[i].family).replace(" ", "")))
            continue;  // LibreOffice set the line in a stand-in
        // The first group is the face's name, the second the rest of the run's properties. The
        // lookahead stops that second group at the first closing tag, so a bold mark from another
        // run can't slip in. The text must follow at once, which ties the properties to this line.
        const QRegularExpressionMatch run =
            QRegularExpression(QStringLiteral("<w:rPr><w:rFonts w:ascii=\"([^\"]*)\"[^>]*/>((?:(?!</w:rPr>).)*)</w:rPr><w:t[^>]*>Line %1 ").arg(i))
                .match(xml);
        ASSERT_TRUE(run.hasMatch()) << xml.toStdString();
        // Compared both ways: a missing bold fails, and so does one that shouldn't be there.
        EXPECT_EQ(run.captured(2).contains(QLatin1String("<w:b/>")), lines[i].bold);
        // Looks up the name the run uses, whatever it is, so a run pointing to a face the font
        // table doesn't describe fails here. The name is escaped because it becomes part of a
        // pattern.
        const QRegularExpressionMatch face =
            QRegularExpression(QStringLiteral("<w:font w:name=\"%1\"><w:family w:val=\"([a-z]+)\"/><w:pitch w:val=\"([a-z]+)\"/>")
                                   .arg(QRegularExpression::escape(run.captured(1))))
                .match(table);
        ASSERT_TRUE(face.hasMatch()) << table.toStdString();
        EXPECT_EQ(face.captured(1), QLatin1String(lines[i].kind));
        EXPECT_EQ(face.captured(2), QLatin1String(lines[i].pitch));
        // A subset's name comes after a plus sign and ends at a blank in the tool's list. With
        // both in the search, "LiberationSerif" isn't found in "LiberationSerif-Bold", so the
        // weight is checked as well.
        EXPECT_TRUE(reprinted_fonts.contains("+" + QByteArray(lines[i].printed) + " ")) << reprinted_fonts.toStdString();
        for (const auto& [reader, text] : readers) {
            // The bold tag is optional and must stand right before the text; when it is absent the
            // group has length 0, which reads as not bold. Any white space is accepted around the
            // number, since a page's source may break a line there.
            const QRegularExpressionMatch line = QRegularExpression(QStringLiteral("(<b>)?Line\\s+%1\\s").arg(i)).match(text);
            ASSERT_TRUE(line.hasMatch()) << reader << text.toStdString();
            EXPECT_EQ(line.capturedLength(1) > 0, lines[i].bold) << reader;
        }
    }
}
