// Hebrew and Arabic letters with numbers, a Latin name and a table, printed by Chromium and
// LibreOffice, come out of every export and a copy of the page's words in the order they were
// written: lines from their right end, numbers left to right inside them, punctuation where it
// stands, every lam-alef whole. Office files are read back by LibreOffice and unzip.
#include "core/mupdf/document.h"
#include "core/output/export.h"
#include "core/text/words.h"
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

// One letter feeds both html() and fodt(), so the same strings are what gets printed by either
// producer and what the exports are searched for. The texts go into the markup unescaped, so they
// must not hold "<" or "&".
struct Letter {
    const char* name;
    // Looked up whole with contains(), so a sentence that wrapped on the page could come out with
    // a line break inside it and be missed. The last one is also where the search for the table
    // starts.
    QStringList lines;  // the sentences as written, each on one printed line
    // Rows from top to bottom, each with its cells in the order they are written, so the first
    // cell is the one at the right. fodt() declares two columns, so rows hold two cells.
    QList<QStringList> table;
    // Must not be empty: it is the end mark that shows the table came out before the text that
    // follows it.
    QString after_table;
    // Set between single quotes in the web page's style and between double quotes in the text
    // document, so the name can hold neither.
    const char* font;
    const char* language;
};

// The same letter as a LibreOffice text document, right to left.
QByteArray fodt(const Letter& l)
{
    // Paragraphs name no style here, so they take their direction, font and size from the default
    // style below.
    QByteArray body;
    for (const QString& line : l.lines)
        body += "<text:p>" + line.toUtf8() + "</text:p>";
    body += "<table:table><table:table-column table:number-columns-repeated=\"2\"/>";
    for (const QStringList& row : l.table) {
        body += "<table:table-row>";
        for (const QString& cell : row)
            body += "<table:table-cell><text:p>" + cell.toUtf8() + "</text:p></table:table-cell>";
        body += "</table:table-row>";
    }
    body += "</table:table><text:p>" + l.after_table.toUtf8() + "</text:p>";
    // Hebrew and Arabic letters take the font, size and language of the "-complex" attributes,
    // while digits and Latin letters take the plain ones. Both are set alike, so one line's runs
    // don't differ in face or size.
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\" "
                      "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:styles>"
                      "<style:default-style style:family=\"paragraph\"><style:paragraph-properties style:writing-mode=\"rl-tb\"/>"
                      "<style:text-properties style:font-name=\"") + l.font + "\" style:font-name-complex=\"" + l.font +
           "\" fo:font-size=\"13pt\" style:font-size-complex=\"13pt\" style:language-complex=\"" + l.language +
           "\"/></style:default-style></office:styles><office:body><office:text>" + body +
           "</office:text></office:body></office:document>";
}

QByteArray html_table(const QList<QStringList>& rows)
{
    // Cells are written in reading order with no direction of their own; the dir attribute on the
    // page's root puts the first one at the right.
    QByteArray out = "<table>";
    for (const QStringList& row : rows) {
        out += "<tr>";
        for (const QString& cell : row)
            out += "<td>" + cell.toUtf8() + "</td>";
        out += "</tr>";
    }
    return out + "</table>";
}

// The letter as a web page, right to left.
QByteArray html(const Letter& l)
{
    // dir on the root element is inherited by the paragraphs and the table, so the single
    // attribute turns the whole page.
    QByteArray out = QByteArray("<!DOCTYPE html><html lang=\"") + l.language + "\" dir=\"rtl\"><head><meta charset=\"utf-8\">" +
                     "<style>body{font-size:14pt;font-family:'" + l.font + "'}table{border-collapse:collapse}"
                     "td{border:1px solid #000;padding:4px}</style></head><body>";
    for (const QString& line : l.lines)
        out += "<p>" + line.toUtf8() + "</p>";
    return out + html_table(l.table) + "<p>" + l.after_table.toUtf8() + "</p></body></html>";
}

QList<Letter> letters()
{
    // Shared by the two Arabic letters below, which differ in the font alone; a failure in just
    // one of them points at how that font's glyphs are extracted.
    const QStringList arabic{QStringLiteral("السلام عليكم، نود إعلامكم بموعد الاجتماع للاختبار."),
                             QStringLiteral("سيعقد الاجتماع يوم الأحد 15 مارس 2026 في الإدارة.")};
    const QList<QStringList> arabic_table{{QStringLiteral("البند"), QStringLiteral("العدد")},
                                          {QStringLiteral("الكتب"), QStringLiteral("12")}};
    // The third Hebrew sentence gathers the hard cases: a date, a time with a colon inside it, and
    // "A12", a left-to-right run whose full stop still belongs to the right-to-left sentence.
    return {
        {"Hebrew",
         {QStringLiteral("שלום רב, הפגישה ביום ראשון במשרד הראשי."), QStringLiteral("לכבוד מנהל המחלקה"),
          QStringLiteral("הפגישה תתקיים ביום ראשון, 15 במרץ 2026 בשעה 10:30 בחדר A12.")},
         {{QStringLiteral("שם"), QStringLiteral("כמות")}, {QStringLiteral("תפוחים"), QStringLiteral("42")}},
         QStringLiteral("בברכה ובכבוד רב."), "Noto Sans Hebrew", "he"},
        {"Arabic", arabic, arabic_table, QStringLiteral("مع خالص التحية."), "Noto Naskh Arabic", "ar"},
        // Its lam-alef is one glyph, which the extraction gives before the letter it follows.
        {"Arabic in DejaVu Sans", arabic, arabic_table, QStringLiteral("مع خالص التحية."), "DejaVu Sans", "ar"},
    };
}

// Text with the markup taken out, entities read, blanks made single: what a reader shows.
QString shown(QString markup)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Closing tags become line ends before the tags go, or neighbours would run together:
    // "<td>a</td><td>b</td>" gives "a" and "b" on two lines instead of "ab".
    markup.replace(QStringLiteral("</a:p>"), QStringLiteral("\n"))
        .replace(QStringLiteral("</p>"), QStringLiteral("\n"))
        .replace(QStringLiteral("</td>"), QStringLiteral("\n"));
    markup.remove(tag);
    markup.replace(QStringLiteral("&amp;"), QStringLiteral("&")).replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    QStringList lines;
    // Blanks are made single line by line, because simplified() on the whole text would turn the
    // line ends just made into blanks too.
    for (const QString& line : markup.split('\n'))
        lines << line.simplified();
    return lines.join('\n');
}

// The table's cells come after the letter's last line, row by row, each row from the cell
// written first (the right one), and the line after the table follows them.
void expect_table_in_order(const QString& what, const QString& text, const Letter& l)
{
    // Starts behind the last sentence, so a cell's text that also occurs in the sentences before
    // it can't count as the cell.
    qsizetype at = text.indexOf(l.lines.last());
    // A failed assertion leaves this helper, not the test that called it: the caller goes on with
    // its next export.
    ASSERT_GE(at, 0) << what.toStdString();
    at += l.lines.last().size();
    for (const QStringList& row : l.table)
        for (const QString& cell : row) {
            // Each search begins where the last hit ended. Were the second cell of a row written
            // before the first, the first would be found, and the search for the second would run
            // on from behind it and miss it.
            const qsizetype found = text.indexOf(cell, at);
            EXPECT_GE(found, 0) << what.toStdString() << ": " << cell.toStdString() << " out of order in\n"
                                << text.toStdString();
            // After a miss the position stays put, so one lost cell is reported once and the cells
            // after it are still checked against the last one found.
            if (found >= 0)
                at = found + cell.size();
        }
    EXPECT_GE(text.indexOf(l.after_table, at), 0) << what.toStdString();
}

}  // namespace

// Each export's text holds every sentence as written, the table's cells in their reading
// order, and the line that follows the table.
TEST(RightToLeftLetters, EveryExportAndCopyReadsAsWritten)
{
    if (const QString tool = missing_tool({"unzip", "soffice", "chromium"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    // Three letters by two producers make six documents, each with its own trace line in a
    // failure.
    for (const Letter& letter : letters()) {
        for (const char* producer : {"Chromium", "LibreOffice"}) {
            SCOPED_TRACE(std::string(letter.name) + " by " + producer);
            // New for each document, so no file of an earlier round is read by mistake; it is
            // deleted at the end of the round.
            QTemporaryDir dir;
            QString why;
            const QString pdf = QLatin1String(producer) == QLatin1String("Chromium")
                                    ? test::chromium_pdf(dir, "letter.pdf", html(letter), &why)
                                    : test::libreoffice_pdf(dir, "letter.fodt", fodt(letter), &why);
            // The tools are known to be installed by now, so a print that fails is an error here
            // and not a reason to skip.
            ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
            mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
            // The checks below take page 0 alone, so text that ran over to a second page would
            // look like text the export lost.
            ASSERT_EQ(doc.page_count(), 1);
            const QStringList expected = QStringList(letter.lines) << letter.after_table;
            // Tells whether the sentences are there, not in what order; expect_whole adds the
            // order of the table.
            const auto expect_all = [&](const QString& what, const QString& text) {
                for (const QString& line : expected)
                    EXPECT_TRUE(text.contains(line)) << what.toStdString() << " lacks " << line.toStdString() << " in\n"
                                                     << text.toStdString();
            };

            expect_all("copy", selection_text(reading_words(doc, 0)));
            const auto expect_whole = [&](const QString& what, const QString& text) {
                expect_all(what, text);
                expect_table_in_order(what, text, letter);
            };
            // The plain text files go through shown() as well, which evens out their blanks so one
            // comparison fits the three formats.
            for (const auto& [format, name] : {std::pair{ExportFormat::TXT, "letter.txt"},
                                               std::pair{ExportFormat::TXT_ACCESSIBLE, "accessible.txt"},
                                               std::pair{ExportFormat::HTML, "letter.html"}}) {
                const QString out = dir.filePath(name);
                export_document(doc, {0}, out, format);
                expect_whole(name, shown(file_text(out)));
            }
            for (const auto& [format, name] : {std::pair{ExportFormat::DOCX, "letter.docx"},
                                               std::pair{ExportFormat::RTF, "letter.rtf"}}) {
                const QString out = dir.filePath(name);
                export_document(doc, {0}, out, format);
                // Apart from dir, which already holds the letter.txt exported above: LibreOffice
                // names a converted file after its source. It is also new for each format, as both
                // sources are called "letter".
                QTemporaryDir back;
                const QString txt = test::libreoffice_convert(out, "txt:Text (encoded):UTF8", back.path(), &why);
                ASSERT_FALSE(txt.isEmpty()) << why.toStdString();
                QString text;
                for (const QString& line : file_text(txt).split('\n'))
                    text += line.simplified() + '\n';
                expect_whole(name, text);
            }
            const QString xlsx = dir.filePath("letter.xlsx");
            export_document(doc, {0}, xlsx, ExportFormat::XLSX);
            // shown() doesn't know the end of a shared string, so it is turned into a line end
            // first. The order of these strings need not be that of the cells, so only their
            // presence is checked.
            expect_all("letter.xlsx", shown(zip_member(xlsx, "xl/sharedStrings.xml").replace("</si>", "\n")));
            {
                QTemporaryDir back;
                // The order of the cells shows once the sheet is laid out in rows, so it is
                // checked on LibreOffice's reading of the workbook.
                const QString csv = test::libreoffice_convert(xlsx, "csv:Text - txt - csv (StarCalc):44,34,76", back.path(), &why);
                ASSERT_FALSE(csv.isEmpty()) << why.toStdString();
                expect_table_in_order("letter.xlsx", file_text(csv), letter);
            }
            const QString pptx = dir.filePath("letter.pptx");
            export_document(doc, {0}, pptx, ExportFormat::PPTX);
            expect_whole("letter.pptx", shown(zip_member(pptx, "ppt/slides/slide1.xml")));
        }
    }
}
