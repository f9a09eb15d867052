// Lines with right-to-left letters read in the order they were written: the line's direction
// from its first strong letter (its layout deciding where either direction would do), numbers
// with their separators whole, vowel marks after the letter that carries them, joiners kept.
// Pages printed by Chromium and LibreOffice, read by Copy and the exports.
#include "core/mupdf/document.h"
#include "core/output/export.h"
#include "core/text/bidi_line.h"
#include "core/text/text_search.h"
#include "core/text/words.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

QString joined(const QStringList& units, const QList<int>& order)
{
    QString out;
    for (const int k : order)
        out += units[k];
    return out;
}

// The phrases as written, each on a line of its own; the first reads left to right.
const QString MIXED = QStringLiteral("Order 12345 להזמנה (2026-03-15)");
const QStringList PERSIAN{QStringLiteral("تاریخ ۱۴۰۳/۱۲/۲۵ کتاب‌های ما"),
                          QStringLiteral("کتاب‌های فارسی کلاس دوم را در کتابخانه‌ی ملی پیدا کنید.")};
const QStringList ARABIC{QStringLiteral("تَقْرِيرُ الله دولارًا ٣٫٧٥٪"), QStringLiteral("هاتف 03-5551234 يوم 2026-03-15 (تحية الصباح)")};

QByteArray page_html()
{
    QByteArray out = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font-size:16pt;"
                     "font-family:'Noto Sans'}.r{direction:rtl;text-align:right;font-family:'Noto Naskh Arabic'}"
                     "</style></head><body><p>" +
                     MIXED.toUtf8() + "</p>";
    for (const QString& line : PERSIAN + ARABIC)
        out += "<p class=\"r\">" + line.toUtf8() + "</p>";
    return out + "</body></html>";
}

QByteArray page_fodt()
{
    QByteArray body;
    for (const QString& line : PERSIAN + ARABIC)
        body += "<text:p>" + line.toUtf8() + "</text:p>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:styles>"
           "<style:default-style style:family=\"paragraph\"><style:paragraph-properties style:writing-mode=\"rl-tb\"/>"
           "<style:text-properties style:font-name=\"Noto Naskh Arabic\" style:font-name-complex=\"Noto Naskh Arabic\" "
           "fo:font-size=\"13pt\" style:font-size-complex=\"13pt\" style:language-complex=\"fa\"/></style:default-style>"
           "</office:styles><office:body><office:text>" +
           body + "</office:text></office:body></office:document>";
}

// Each line of the text with its blanks made single.
QString tidy(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split('\n'))
        lines << line.simplified();
    return lines.join('\n');
}

}  // namespace

// The units stand left to right as on the page; the line reads from the end its first
// strong letter gives, and where both ends could start it, from the side it keeps to.
TEST(RightToLeftReading, LineDirectionFromItsFirstLetter)
{
    const QStringList mixed{"Order", " ", "12345", " ", QStringLiteral("\u05D4\u05E0\u05DE\u05D6\u05D4\u05DC")};
    const QStringList hebrew_then_latin{QStringLiteral("\u05D0\u05D1\u05D2"), " ", "Word"};
    const QStringList latin_round_hebrew{"Order", " ", QStringLiteral("\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6"), " ", "now"};
    struct Case {
        const char* what;
        QStringList units;
        LineSide side;
        bool rtl;
        QList<int> order;
    } cases[] = {
        // More Hebrew letters than Latin ones, yet a left-aligned line that starts with a
        // Latin word reads left to right.
        {"mixed, left-aligned", mixed, LineSide::Left, false, {0, 1, 2, 3, 4}},
        {"mixed, right-aligned", mixed, LineSide::Right, true, {4, 3, 2, 1, 0}},
        // Only a left-to-right reading starts with its own direction's letter.
        {"Latin at both ends", latin_round_hebrew, LineSide::Right, false, {0, 1, 2, 3, 4}},
        {"Hebrew at the left end", hebrew_then_latin, LineSide::Right, true, {2, 1, 0}},
        {"Hebrew alone", {QStringLiteral("\u05D0"), " ", QStringLiteral("\u05D1")}, LineSide::Unknown, true, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LineOrder got = reading_sequence(c.units, c.side);
        EXPECT_EQ(got.right_to_left, c.rtl);
        EXPECT_EQ(joined(c.units, got.order), joined(c.units, c.order));
    }
}

// Every phrase comes out whole through Copy and the text exports, on a page printed by
// Chromium (the mixed line left-aligned, the others right to left) and by LibreOffice.
TEST(RightToLeftReading, PhrasesWholeThroughCopyAndExports)
{
    if (const QString tool = test::missing_tool({"soffice", "chromium"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    for (const char* producer : {"Chromium", "LibreOffice"}) {
        SCOPED_TRACE(producer);
        const bool chromium = QLatin1String(producer) == QLatin1String("Chromium");
        QTemporaryDir dir;
        QString why;
        const QString pdf = chromium ? test::chromium_pdf(dir, "page.pdf", page_html(), &why)
                                     : test::libreoffice_pdf(dir, "page.fodt", page_fodt(), &why);
        ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
        mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
        QStringList expected = PERSIAN + ARABIC;
        if (chromium)
            expected.prepend(MIXED);
        const auto expect_all = [&](const QString& what, const QString& text) {
            for (const QString& line : expected)
                EXPECT_TRUE(text.contains(line)) << what.toStdString() << " lacks\n"
                                                 << line.toStdString() << " in\n"
                                                 << text.toStdString();
        };
        expect_all("copy", tidy(selection_text(reading_words(doc, 0))));
        for (const auto& [format, name] : {std::pair{ExportFormat::TXT, "page.txt"},
                                           std::pair{ExportFormat::TXT_ACCESSIBLE, "accessible.txt"}}) {
            const QString out = dir.filePath(name);
            export_document(doc, {0}, out, format);
            expect_all(name, tidy(test::file_text(out)));
        }
        // Find matches the phrases as shown: typed with the non-joiner the page has, without
        // the vowel marks it has, or with them; numbers and brackets as typed.
        for (const QString& term : {QStringLiteral("کتاب‌های"), QStringLiteral("کتابخانه‌ی"), QStringLiteral("۱۴۰۳/۱۲/۲۵"),
                                    QStringLiteral("2026-03-15"), QStringLiteral("03-5551234"), QStringLiteral("٣٫٧٥٪"),
                                    QStringLiteral("(تحية الصباح)"), QStringLiteral("تقرير"), QStringLiteral("تَقْرِيرُ")}) {
            const QList<SearchHit> hits = search_page(doc, 0, build_pattern(term));
            EXPECT_FALSE(hits.isEmpty()) << "no match for " << term.toStdString();
        }
    }
}

namespace {

const QStringList HEBREW_PARAGRAPHS{
    QStringLiteral("הפגישה השנתית של הוועד תתקיים השנה באולם הגדול של העירייה. כל החברים מוזמנים להגיע בזמן "
                   "ולהביא איתם את המסמכים שנשלחו אליהם בדואר לפני שבועיים, כדי שנוכל לדון בהם בצורה מסודרת ויעילה."),
    QStringLiteral("לאחר הדיון יוגש כיבוד קל לכל המשתתפים. אנו מבקשים מכל מי שאינו יכול להגיע להודיע על כך מראש "
                   "למזכירות, בטלפון או בדואר אלקטרוני, לא יאוחר מיום חמישי בשבוע הבא."),
    QStringLiteral("בברכה, הנהלת הוועד"),
};

QByteArray hebrew_html()
{
    QByteArray out = "<!DOCTYPE html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\"><style>"
                     "body{font-size:14pt;font-family:'Noto Sans Hebrew';width:14cm}</style></head><body>";
    for (const QString& p : HEBREW_PARAGRAPHS)
        out += "<p>" + p.toUtf8() + "</p>";
    return out + "</body></html>";
}

// The text's paragraphs (parted by blank lines), each run onto one line.
QStringList paragraphs(const QString& text)
{
    QStringList out;
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("\\n\\s*\\n"))))
        if (!part.trimmed().isEmpty())
            out << part.simplified();
    return out;
}

}  // namespace

// Paragraphs of several right-to-left lines stay whole and apart in Accessible text, and
// Rich Text marks them right to left, so that LibreOffice lays them out that way.
TEST(RightToLeftReading, ParagraphsKeepTheirBreaksAndDirection)
{
    if (const QString tool = test::missing_tool({"soffice", "chromium"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::chromium_pdf(dir, "letter.pdf", hebrew_html(), &why);
    ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString accessible = dir.filePath("accessible.txt");
    export_document(doc, {0}, accessible, ExportFormat::TXT_ACCESSIBLE);
    const QStringList read_out = paragraphs(test::file_text(accessible));
    EXPECT_EQ(read_out.mid(1).join('\n').toStdString(), HEBREW_PARAGRAPHS.join('\n').toStdString());
    EXPECT_EQ(read_out.value(0), QStringLiteral("Page 1"));

    const QString rtf = dir.filePath("letter.rtf");
    export_document(doc, {0}, rtf, ExportFormat::RTF);
    QTemporaryDir back;
    const QString fodt = test::libreoffice_convert(rtf, "fodt", back.path(), &why);
    ASSERT_FALSE(fodt.isEmpty()) << why.toStdString();
    const QString read = test::file_text(fodt);
    // Every paragraph style LibreOffice made for the text runs right to left.
    static const QRegularExpression modes(QStringLiteral("style:writing-mode=\"([^\"]*)\""));
    QStringList found;
    for (auto it = modes.globalMatch(read); it.hasNext();)
        found << it.next().captured(1);
    EXPECT_TRUE(found.contains(QStringLiteral("rl-tb"))) << found.join(' ').toStdString();
    const QString txt = test::libreoffice_convert(rtf, "txt:Text (encoded):UTF8", back.path(), &why);
    ASSERT_FALSE(txt.isEmpty()) << why.toStdString();
    QStringList lines;
    for (const QString& line : test::file_text(txt).split('\n'))
        if (!line.trimmed().isEmpty())
            lines << line.simplified();
    EXPECT_EQ(lines.join('\n').toStdString(), HEBREW_PARAGRAPHS.join('\n').toStdString());
}

// LibreOffice sets right-to-left paragraphs without spacing, flush left: Word's paragraphs end
// where a line ends short of the ragged (right) side.
TEST(RightToLeftReading, WordBreaksParagraphsSetFlushLeft)
{
    if (const QString tool = test::missing_tool({"soffice"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    QByteArray body;
    for (const QString& p : HEBREW_PARAGRAPHS)
        body += "<text:p>" + p.toUtf8() + "</text:p>";
    QByteArray fodt = page_fodt();
    const qsizetype from = fodt.indexOf("<office:text>") + qsizetype(strlen("<office:text>"));
    fodt = fodt.left(from) + body + fodt.mid(fodt.indexOf("</office:text>"));
    fodt.replace("Noto Naskh Arabic", "Noto Sans Hebrew").replace("\"fa\"", "\"he\"");
    const QString pdf = test::libreoffice_pdf(dir, "letter.fodt", fodt, &why);
    ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString docx = dir.filePath("letter.docx");
    export_document(doc, {0}, docx, ExportFormat::DOCX);
    QTemporaryDir back;
    const QString txt = test::libreoffice_convert(docx, "txt:Text (encoded):UTF8", back.path(), &why);
    ASSERT_FALSE(txt.isEmpty()) << why.toStdString();
    QStringList lines;
    for (const QString& line : test::file_text(txt).split('\n'))
        if (!line.trimmed().isEmpty())
            lines << line.simplified().remove(QChar(0xFEFF));
    ASSERT_GE(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0].toStdString(), HEBREW_PARAGRAPHS[0].toStdString());
    EXPECT_TRUE(lines[1].startsWith(HEBREW_PARAGRAPHS[1])) << lines[1].toStdString();
}

// A term matches the page's text with format characters left out on both sides and with
// vowel marks the term doesn't have; marks it has must be there.
TEST(RightToLeftReading, TermsIgnoreJoinersAndMarksNotTyped)
{
    struct Case {
        QString term;
        QString text;
        bool found;
    } cases[] = {
        {QStringLiteral("\u06A9\u062A\u0627\u0628\u200C\u0647\u0627\u06CC"), QStringLiteral("\u0627\u06CC\u0646 \u06A9\u062A\u0627\u0628\u0647\u0627\u06CC"), true},
        {QStringLiteral("\u062A\u0642\u0631\u064A\u0631"), QStringLiteral("\u062A\u064E\u0642\u0652\u0631\u0650\u064A\u0631\u064F"), true},
        {QStringLiteral("\u062A\u064E\u0642\u0652\u0631\u0650\u064A\u0631\u064F"), QStringLiteral("\u062A\u064E\u0642\u0652\u0631\u0650\u064A\u0631\u064F"), true},
        {QStringLiteral("\u062A\u064E\u0642"), QStringLiteral("\u062A\u0642"), false},  // a typed mark the page lacks
        {QStringLiteral("(\u062A\u062D\u064A\u0629)"), QStringLiteral("\u0641\u064A (\u062A\u062D\u064A\u0629)"), true},
        {QStringLiteral("2026-03-15"), QStringLiteral("\u064A\u0648\u0645 2026-03-15"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term.toStdString());
        EXPECT_EQ(build_pattern(c.term).match(c.text).hasMatch(), c.found);
    }
    EXPECT_THROW(build_pattern(QStringLiteral("\u200C")), PdfError);
}
