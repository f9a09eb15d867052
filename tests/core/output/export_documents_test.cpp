#include "core/diagnostics/component_checks.h"
#include "core/mupdf/document.h"
#include "core/mupdf/structured_text.h"
#include "core/output/export.h"
#include "core/output/export_formats.h"
#include "core/output/export_rtf.h"
#include "core/output/export_word.h"
#include "core/recognition/ocr.h"
#include "pdf_builder.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

using test::zip_member;

// The text goes into a PDF string as it is, so callers must escape backslashes and unbalanced
// parentheses themselves. The closing newline lets several pieces be joined into one page.
QByteArray text_at(double x, double y, const QByteArray& text, const QByteArray& font = "F1", double size = 12,
                   const QByteArray& color = "0 g")
{
    return "BT " + color + " /" + font + " " + QByteArray::number(size) + " Tf " + QByteArray::number(x) + " " +
           QByteArray::number(y) + " Td (" + text + ") Tj ET\n";
}

// The text of one member of a ZIP file, through unzip.
bool zip_tests_clean(const QString& zip, QByteArray* output)
{
    // With -t unzip checks the stored data of each member against its checksum, and exit code 0
    // means no error. What it prints goes to output, for the failure message.
    return test::run_tool(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip}, output) == 0;
}

}  // namespace

TEST(RtfWriter, EscapingFontsAndColours)
{
    struct Case {
        QString in;
        QString out;
    };
    // Braces and backslashes are RTF syntax and get a backslash; a tab becomes a control word, and
    // line breaks vanish. Other characters are written as signed 16-bit units, each with one "?"
    // for readers without Unicode. The emoji needs two: 0xD83D is 55357, and 55357 - 65536 =
    // -10179; 0xDE00 gives -8704.
    const QList<Case> cases{
        {"a{b}\\c", "a\\{b\\}\\\\c"},
        {"x\ty\n\rz", "x\\tab yz"},
        {QString::fromUcs4(U"\u00e9\u20ac"), "\\u233?\\u8364?"},
        {QString::fromUcs4(U"\U0001F600"), "\\u-10179?\\u-8704?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtf_escape(c.in), c.out) << c.in.toStdString();

    RtfBuilder rtf;
    // With no font requested, the table still holds Helvetica, because \deff0 needs an entry 0.
    // The lone ";" is color 0, the reader's default.
    EXPECT_EQ(rtf.document(), "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Helvetica;}}{\\colortbl ;}\\viewkind4\n}");
    // The first requested font takes index 0, so the Helvetica fallback is gone from the table at
    // the end. The subset prefix and the style suffix are cut, which makes this name and the next
    // both Arial.
    EXPECT_EQ(rtf.font("ABCDEF+Arial,Bold", 0), 0);
    // Arial is already known, so its index is reused and the serif flag has no effect: the table
    // below still says \fswiss.
    EXPECT_EQ(rtf.font("Arial-BoldMT", mupdf::SPAN_SERIF), 0);
    // Monospaced wins over serif when both flags are set, giving \fmodern.
    EXPECT_EQ(rtf.font("Courier", mupdf::SPAN_MONOSPACED | mupdf::SPAN_SERIF), 1);
    EXPECT_EQ(rtf.font("Times", mupdf::SPAN_SERIF), 2);
    EXPECT_EQ(rtf.font("", 0), 3);  // counts as Helvetica
    // Black uses the default entry 0 and adds nothing to the table. Other colors are numbered from
    // 1 and reused when asked for again.
    EXPECT_EQ(rtf.color(0x000000), 0);
    EXPECT_EQ(rtf.color(0xff8000), 1);
    EXPECT_EQ(rtf.color(0x0000ff), 2);
    EXPECT_EQ(rtf.color(0xff8000), 1);
    EXPECT_EQ(rtf.document(), "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier;}"
                              "{\\f2\\froman Times;}{\\f3\\fswiss Helvetica;}}{\\colortbl ;\\red255\\green128\\blue0;"
                              "\\red0\\green0\\blue255;}\\viewkind4\n}");
}

TEST(RtfWriter, PictureScaledToTheUsableWidth)
{
    mupdf::PageBlock block;
    block.kind = mupdf::PageBlockKind::Image;
    block.box = QRectF(0, 0, 300, 100);
    EXPECT_EQ(rtf_image(block, 128), QString());  // no bytes, no picture
    block.image = QByteArray("\x89PNG", 4);
    block.image_type = "png";
    // The 300-point width is cut to 128, and the height follows: 100 * 128 / 300 = 42.67 points.
    // RTF wants twips, 20 to the point, so the sizes are 2560 and 853. The image bytes are copied
    // as hex without being decoded, so four bytes are enough here.
    EXPECT_EQ(rtf_image(block, 128), "{\\pard\\sa120{\\pict\\pngblip\\picwgoal2560\\pichgoal853\n89504e47}\\par}\n");
    block.image_type = "jpeg";
    block.box = QRectF(0, 0, 50, 20);
    // A picture narrower than the limit isn't enlarged: 50 by 20 points becomes 1000 by 400 twips.
    // The format word follows image_type, not the bytes.
    EXPECT_EQ(rtf_image(block, 128), "{\\pard\\sa120{\\pict\\jpegblip\\picwgoal1000\\pichgoal400\n89504e47}\\par}\n");
}

TEST(RtfExport, ParagraphsRunsAndPages)
{
    QTemporaryDir dir;
    // The PDF string needs a doubled backslash to show one, hence four in the C++ literal. RTF
    // sizes are whole half points, so 12 becomes \fs24 and 10.25 becomes \fs20.
    const QByteArray page1 = text_at(20, 150, "a{b}\\\\c", "F1", 12) + text_at(20, 136, "world", "F2", 10.25, "1 0 0 rg");
    // The matrix stretches the picture to 300 by 100 points, wider than the page, so the export
    // has to scale it down.
    const QByteArray page2 = "q 300 0 0 100 0 0 cm /Im1 Do Q\n";
    mupdf::Document doc = mupdf::Document::open_bytes(test::content_pdf({{200, 200, 0, page1}, {200, 200, 0, page2}}));
    const QString target = dir.filePath("out.rtf");
    EXPECT_EQ(export_document(doc, {0, 1}, target, ExportFormat::RTF), QStringList{target});
    const QString rtf = QString::fromLatin1(test::read_file(target));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1\\froman Times;}}"
                               "{\\colortbl ;\\red255\\green0\\blue0;}\\viewkind4\n"))
        << rtf.left(200).toStdString();
    // Two lines of one block: one paragraph, the second run starting with a space.
    EXPECT_TRUE(rtf.contains("{\\pard\\sa120 {\\f0\\fs24\\cf0 a\\{b\\}\\\\c}{\\f1\\fs20\\cf1\\b\\i  world}\\par}\n"))
        << rtf.toStdString();
    // The 300-point picture on a 200-point page is 128 points wide.
    EXPECT_TRUE(rtf.contains("\\page\n{\\pard\\sa120{\\pict\\pngblip\\picwgoal2560\\pichgoal853\n89504e47"));
    // The file ends right after the last paragraph: \page stands between pages, not after the
    // final one.
    EXPECT_TRUE(rtf.endsWith("}\\par}\n}"));
}

TEST(WordExport, NotesNameTheDocumentsPages)
{
    // These are zero-based document pages, in export order. "page 2" in a message means the second
    // one exported, index 8, which a reader knows as page 9.
    const QList<int> pages{4, 8, 11};
    EXPECT_EQ(renumber_pages("reading page 2 failed", pages), "reading page 9 failed");
    // Page 4 lies beyond the three exported pages, so its number is kept.
    EXPECT_EQ(renumber_pages("page 4 failed; page 1 and page 3", pages), "page 4 failed; page 5 and page 12");
    // The match is on the whole lower-case word and the whole number: "Page", "subpage" and "page
    // 22" stay as they are.
    EXPECT_EQ(renumber_pages("Page 2 and subpage 2 and page 22", pages), "Page 2 and subpage 2 and page 22");
}

TEST(WordExport, WritesADocxWithTheTextAndStages)
{
    QTemporaryDir dir;
    mupdf::Document doc = mupdf::Document::open_bytes(
        test::content_pdf({{300, 300, 0, text_at(20, 250, "Quarterly & <report>")}, {300, 300, 0, text_at(20, 250, "Second")}}));
    const QString target = dir.filePath("out.docx");
    QList<std::tuple<int, int, QString>> log;
    QStringList notes;
    // The pages are given in reverse, so the second must come first in the result. The callback
    // returns true to carry on.
    export_document(doc, {1, 0}, target, ExportFormat::DOCX, {},
                    [&log](int d, int t, const QString& s) {
                        log.append({d, t, s});
                        return true;
                    },
                    &notes);
    // Each entry is done, total and stage. The layout stage has no known total, reading reports
    // before each page, and writing reports at its start and end.
    const QList<std::tuple<int, int, QString>> expected{
        {0, 0, "Analyzing the page layout…"}, {0, 2, "Reading page"}, {1, 2, "Reading page"},
        {0, 2, "Writing page"},               {2, 2, "Writing page"}};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(notes.isEmpty());
    if (!test::tool_available(QStringLiteral("unzip")))
        GTEST_SKIP() << "unzip isn't installed";
    QByteArray check;
    EXPECT_TRUE(zip_tests_clean(target, &check)) << check.toStdString();
    const QString body = zip_member(target, "word/document.xml");
    // The text must be escaped for XML, or the ampersand and angle brackets would break the
    // document part.
    EXPECT_TRUE(body.contains("Quarterly &amp; &lt;report&gt;")) << body.left(2000).toStdString();
    EXPECT_LT(body.indexOf("Second"), body.indexOf("Quarterly"));
}

// The self-test's Word check runs the writer and the package repair with a picture.
TEST(WordExport, SelfTestCheckWritesAPictureThroughTheRepair)
{
    EXPECT_NO_THROW(checks::check_word_writer());
}

TEST(WordExport, CancelLeavesNoFile)
{
    QTemporaryDir dir;
    mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(3));
    const QString target = dir.filePath("out.docx");
    // Returning false at the named stage cancels there, once before any page is read and once when
    // writing begins.
    for (const QString& stage : {QStringLiteral("Reading page"), QStringLiteral("Writing page")}) {
        EXPECT_THROW(export_document(doc, {0, 1, 2}, target, ExportFormat::DOCX, {},
                                     [&stage](int, int, const QString& s) { return s != stage; }),
                     Canceled);
        // Hidden files are listed too, so a leftover temporary file would fail the test as well as
        // a partial target.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << stage.toStdString();
    }
}

TEST(WordExport, ScannedPagesReachTheWriterAsTextWhenRecognized)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "Tesseract language data isn't installed";
    if (!test::tool_available(QStringLiteral("unzip")))
        GTEST_SKIP() << "unzip isn't installed";
    QTemporaryDir dir;
    const mupdf::Document text = mupdf::Document::open_bytes(
        test::content_pdf({{300, 120, 0, text_at(20, 50, "Hello World", "F1", 28)}}));
    // The page is turned into a picture, so it has no text of its own and "Hello" can reach the
    // Word file through recognition alone.
    mupdf::Document scan = mupdf::Document::open_bytes(checks::picture_pdf(text, {0}, 200));
    struct Case {
        bool ocr;
        bool text, picture;
    };
    // With recognition on, the page arrives as text and its picture is left out; with it off, the
    // picture is all there is.
    for (const Case& c : QList<Case>{{true, true, false}, {false, false, true}}) {
        ExportOptions options;
        options.ocr_missing_text = c.ocr;
        const QString target = dir.filePath(c.ocr ? "ocr.docx" : "plain.docx");
        export_document(scan, {0}, target, ExportFormat::DOCX, options);
        QByteArray listing;
        test::run_tool(QStringLiteral("unzip"), {QStringLiteral("-l"), target}, &listing);
        EXPECT_EQ(zip_member(target, "word/document.xml").contains("Hello"), c.text) << c.ocr;
        // Word packages keep their pictures under word/media/, so the member list shows whether
        // one was stored.
        EXPECT_EQ(listing.contains("word/media/"), c.picture) << c.ocr << listing.toStdString();
    }
}

TEST(RtfExport, RecognizedPagesBecomeParagraphsOfPlainText)
{
    QTemporaryDir dir;
    // Only the second page counts as scanned; its text comes from the recognizer.
    set_page_recognizer(PageRecognizer{
        [](const mupdf::Document&, int index) { return index == 1; },
        [](const mupdf::Document&, int, const QString& language) {
            // An empty line, even one holding a space, separates paragraphs, and other white space
            // shrinks to one space. The final newline is therefore still visible as the space
            // before the last \par. Adding the language to the text shows that the option got
            // through.
            return QString("First  part\nof {it}\n\n \n\nSecond\tpart \u00e9 " + language + "\n");
        }});
    mupdf::Document doc = mupdf::Document::open_bytes(
        test::content_pdf({{200, 200, 0, text_at(20, 150, "Typed")}, {200, 200, 0, text_at(20, 150, "Hidden")}}));
    const QString target = dir.filePath("ocr.rtf");
    ExportOptions options;
    options.ocr_missing_text = true;
    options.ocr_language = "deu";
    export_document(doc, {0, 1}, target, ExportFormat::RTF, options);
    // The recognizer is shared state outside this test, so it is cleared as soon as the export is
    // done; otherwise later exports would get this one.
    set_page_recognizer(std::nullopt);
    const QString rtf = QString::fromLatin1(test::read_file(target));
    EXPECT_TRUE(rtf.contains("{\\f0\\fs24\\cf0 Typed}"));
    EXPECT_TRUE(rtf.contains("\\page\n{\\pard\\sa120\\f0\\fs22 First part of \\{it\\}\\par}\n"
                             "{\\pard\\sa120\\f0\\fs22 Second part \\u233? deu \\par}\n}"))
        << rtf.toStdString();
    // The second page has real text, but recognized text replaces it and isn't added to it.
    EXPECT_FALSE(rtf.contains("Hidden"));
}

TEST(ExportBadInput, BlankPagesStillGiveWellFormedFiles)
{
    const bool unzip = test::tool_available(QStringLiteral("unzip"));
    const bool xmllint = test::tool_available(QStringLiteral("xmllint"));
    if (!unzip || !xmllint)
        GTEST_SKIP() << "unzip and xmllint are needed to read the files back";
    QTemporaryDir dir;
    // Both pages are empty and the second is rotated by 90 degrees, so the writers have no content
    // to lean on.
    mupdf::Document doc = mupdf::Document::open_bytes(test::content_pdf({{300, 300, 0, {}}, {300, 300, 90, {}}}));
    struct Case {
        ExportFormat fmt;
        QString name;
        bool zip;
    };
    const QList<Case> cases{{ExportFormat::DOCX, "b.docx", true},        {ExportFormat::XLSX, "b.xlsx", true},
                            {ExportFormat::PPTX, "b.pptx", true},        {ExportFormat::HTML, "b.html", false},
                            {ExportFormat::XML, "b.xml", false},         {ExportFormat::XML_SPREADSHEET, "s.xml", false}};
    for (const Case& c : cases) {
        const QString target = dir.filePath(c.name);
        export_document(doc, {0, 1}, target, c.fmt);
        QByteArray output;
        // The Office formats are ZIP packages and go to unzip. The rest go to xmllint, which
        // parses without printing, so the HTML must be well-formed XML too.
        const int rc = c.zip ? test::run_tool("unzip", {"-tq", target}, &output)
                             : test::run_tool("xmllint", {"--noout", target}, &output);
        EXPECT_EQ(rc, 0) << c.name.toStdString() << ": " << output.toStdString();
    }
    const QString rtf = dir.filePath("b.rtf");
    export_document(doc, {0, 1}, rtf, ExportFormat::RTF);
    // Two empty pages leave just the header and the single \page between them, with the fallback
    // font still in the table.
    EXPECT_EQ(QString::fromLatin1(test::read_file(rtf)),
              "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Helvetica;}}{\\colortbl ;}\\viewkind4\n\\page\n}");
}
