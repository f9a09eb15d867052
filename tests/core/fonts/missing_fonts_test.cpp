// Fonts a file names but doesn't carry are drawn with fonts that have their characters:
// a standard Japanese font through its CJK ordering, and a font that numbers its glyphs
// (Identity-H) with only its ToUnicode map to say which characters they are.
#include "core/document/session.h"
#include "core/pages/render.h"
#include "core/text/words.h"
#include "pdf_builder.h"
#include "ppm.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Builds a one-page PDF whose single line of text uses one composite font. References between
// objects are written as fixed numbers that follow their order in the list: type0 becomes object
// 5, cid_font 6, the descriptor 7 and the ToUnicode map 8. The dictionaries passed in must use
// those same numbers.
QByteArray one_font_page(const QByteArray& shown, const QByteArray& type0, const QByteArray& cid_font,
                         const QByteArray& to_unicode = {})
{
    // The codes go out as a hex string, so bytes that would need escaping in a literal PDF string,
    // such as a parenthesis or backslash, can't break the content stream.
    const QByteArray content = "BT /F1 36 Tf 20 100 Td <" + shown.toHex() + "> Tj ET";
    // The position in this list is the object number, so a new object belongs at the end. The
    // descriptor names no font file, which is what makes the font a missing one.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
        ">> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        type0,
        cid_font,
        "<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [-100 -250 1000 900] /ItalicAngle 0 /Ascent 880 "
        "/Descent -120 /CapHeight 700 /StemV 80 >>",
    };
    // Object 8 exists only when a map is given, so a type0 dictionary may say "/ToUnicode 8 0 R"
    // only if its caller passes one.
    if (!to_unicode.isEmpty())
        objects.append("<< /Length " + QByteArray::number(to_unicode.size()) + " >>\nstream\n" + to_unicode +
                       "\nendstream");
    return test::pdf_from_objects(objects);
}

// Dark pixels of a picture of RGB rows.
int ink(const QByteArray& samples, int width, int height, int stride)
{
    // Testing the red sample is enough because the text is black on white. The cast to uchar
    // matters where char is signed: white, 255, would read as -1 there and count as dark. Rows are
    // stepped by stride, which may be larger than width * 3.
    int n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (uchar(samples[qsizetype(y) * stride + x * 3]) < 128)
                ++n;
    return n;
}

// Renders the first page at 50 dpi, since PDF units are 1/72 inch: the 300 by 200 page becomes
// about 208 by 139 pixels. Ink counts grow with resolution, so a count compared with this one must
// come from a picture of the same scale.
int our_ink(const QString& path)
{
    const std::unique_ptr<PdfSession> s = PdfSession::open(path);
    const RenderedPage page = render_page(*s, 0, 50.0 / 72.0);
    return ink(page.samples, page.width, page.height, page.stride);
}

bool cjk_font_installed()
{
    // U+4E2D is the first character of the Chinese text drawn below. A tool that can't start, runs
    // past a minute, fails or lists nothing gives false, and the test that asks is then skipped.
    QProcess fc_list;
    fc_list.start(QStringLiteral("fc-list"), {QStringLiteral(":charset=4e2d"), QStringLiteral("--format"),
                                               QStringLiteral("%{file}\\n")});
    return fc_list.waitForFinished(60000) && fc_list.exitStatus() == QProcess::NormalExit &&
           fc_list.exitCode() == 0 && !fc_list.readAllStandardOutput().trimmed().isEmpty();
}

// GoogleTest makes a new fixture for each test, so every test writes into its own directory, which
// is removed with its files when the test ends.
class MissingFonts : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

// Compares the amount of ink rather than the pixels, because the two renderers may choose
// different substitute fonts with different outlines.
TEST_F(MissingFonts, AStandardJapaneseFontDrawsItsCharactersAsPopplerDoes)
{
    if (!test::tool_available(QStringLiteral("pdftoppm")))
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    // "日本語テスト" in Shift-JIS.
    const QByteArray shift_jis = QByteArray::fromHex("93fa967b8cea836583588367");
    // The twelve bytes are six two-byte codes. The encoding turns them into Japan1 character
    // numbers, and the ordering is what tells a renderer which characters those are.
    const QString path = test::write_file(
        dir, QStringLiteral("heisei.pdf"),
        one_font_page(shift_jis,
                      "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3-90ms-RKSJ-H /Encoding /90ms-RKSJ-H "
                      "/DescendantFonts [6 0 R] >>",
                      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry "
                      "(Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>"));
    const mupdf::RgbPixels poppler = test::read_ppm(test::poppler_first_page(path));
    ASSERT_GT(poppler.width, 0);
    const int theirs = ink(poppler.samples, poppler.width, poppler.height, poppler.stride);
    // Without this floor a blank poppler page would give a tolerance of 0, and a blank page of
    // ours would pass.
    ASSERT_GT(theirs, 200) << "poppler drew no Japanese here";
    const int ours = our_ink(path);
    // A quarter either way: if poppler has 400 dark pixels, 300 to 500 are accepted.
    EXPECT_NEAR(ours, theirs, theirs / 4);
}

// Needs no poppler: the reference is our own rendering of the same characters through an ordering
// that identifies them.
TEST_F(MissingFonts, AGlyphNumberedFontWithoutItsProgramIsDrawnByAnInstalledFontWithItsCharacters)
{
    if (!cjk_font_installed())
        GTEST_SKIP() << "no installed font has Chinese characters (fonts-droid-fallback)";
    const QString text = QStringLiteral("中文测试");
    // The same characters twice: by the GB1 ordering MuPDF knows, and numbered 0x100.. in a
    // non-embedded "Arial" whose ToUnicode map alone names them.
    QByteArray ucs2;
    QByteArray numbered;
    QByteArray map = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /X def "
                     "1 begincodespacerange <0000> <FFFF> endcodespacerange " +
                     QByteArray::number(text.size()) + " beginbfchar\n";
    // For the first character, U+4E2D, ucs2 gets the bytes 4e 2d, numbered gets 01 00, and the map
    // gets "<0100> <4e2d>". The index fills just the low byte of the code, so this scheme holds at
    // most 256 characters.
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text[i].unicode();
        ucs2 += char(u >> 8);
        ucs2 += char(u & 0xff);
        numbered += char(0x01);
        numbered += char(i);
        map += QStringLiteral("<01%1> <%2>\n").arg(i, 2, 16, QLatin1Char('0')).arg(u, 4, 16, QLatin1Char('0')).toLatin1();
    }
    map += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    const QString known = test::write_file(
        dir, QStringLiteral("gb1.pdf"),
        one_font_page(ucs2,
                      "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /UniGB-UCS2-H /DescendantFonts "
                      "[6 0 R] >>",
                      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) "
                      "/Ordering (GB1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>"));
    // Identity-H passes the codes through as glyph numbers and the Identity ordering says nothing
    // about characters, so the map is the one link to the text. The font name and /DW match the
    // other file, which keeps the glyph spacing equal.
    const QString identity = test::write_file(
        dir, QStringLiteral("identity.pdf"),
        one_font_page(numbered,
                      "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H /DescendantFonts [6 0 "
                      "R] /ToUnicode 8 0 R >>",
                      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) "
                      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 /CIDToGIDMap /Identity "
                      ">>",
                      map));
    const int reference = our_ink(known);
    // Guards against two blank pages agreeing with each other.
    ASSERT_GT(reference, 200);
    EXPECT_NEAR(our_ink(identity), reference, reference / 4);
}



// A ToUnicode map naming codes 0x0101.. as the characters of `text`, in order; the codes
// shown for it.
std::pair<QByteArray, QByteArray> numbered_codes(const QString& text)
{
    QByteArray shown;
    QByteArray map = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /X def "
                     "1 begincodespacerange <0000> <FFFF> endcodespacerange " +
                     QByteArray::number(text.size()) + " beginbfchar\n";
    // Numbering starts at 1 here: in "Hello Arial" the H is shown as 01 01 and mapped by "<0101>
    // <0048>". The low byte limits a text to 255 UTF-16 units, and a character outside the BMP
    // would be split into two codes.
    for (int i = 0; i < text.size(); ++i) {
        shown += char(0x01);
        shown += char(i + 1);
        map += QStringLiteral("<01%1> <%2>\n")
                   .arg(i + 1, 2, 16, QLatin1Char('0'))
                   .arg(text[i].unicode(), 4, 16, QLatin1Char('0'))
                   .toLatin1();
    }
    map += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    return {shown, map};
}

// Lines in fonts a file names but doesn't carry are drawn and read wherever poppler draws and
// reads them: a glyph-numbered "Arial" with Latin letters (and with a few beyond Latin), and
// the standard Japanese font under its Shift-JIS and Unicode CMaps, with or without the
// descriptor its CIDFont should have.
TEST_F(MissingFonts, LinesPopplerDrawsAreDrawnHereToo)
{
    if (!test::tool_available(QStringLiteral("pdftoppm")) || !test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftoppm and pdftotext (poppler-utils) are needed";
    // Refers to object 8, so every case that uses this dictionary has to supply a ToUnicode map.
    const QByteArray arial_type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H "
                                   "/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>";
    // With no width array, each glyph advances 0.556 * 36, about 20 points. The longest line, 14
    // characters from x = 20, ends at about 300, the page's right edge.
    const QByteArray arial_cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry "
                                 "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 556 "
                                 "/CIDToGIDMap /Identity >>";
    const QByteArray heisei_cid = "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << "
                                  "/Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R "
                                  "/DW 1000 >>";
    const QString japanese = QStringLiteral("日本語テスト");
    // High byte first, as the UCS-2 CMap reads its codes: U+65E5 becomes 65 e5.
    QByteArray utf16;
    for (const QChar c : japanese)
        utf16 += char(c.unicode() >> 8), utf16 += char(c.unicode() & 0xff);
    // The label `what` also becomes the file name, so labels should stay distinct after
    // punctuation is replaced. An empty to_unicode leaves object 8 out of the file.
    struct Case {
        const char* what;
        QByteArray shown;
        QByteArray type0;
        QByteArray cid_font;
        QByteArray to_unicode;
    };
    const auto latin = numbered_codes(QStringLiteral("Hello Arial"));
    const auto polish = numbered_codes(QStringLiteral("Zażółć – jaźń"));
    // Characters beyond any one font: the Latin ones still need a font that has them.
    const auto mixed = numbered_codes(QStringLiteral("Hello World 日本"));
    const auto ticked = numbered_codes(QStringLiteral("10 € – ✓ ok"));
    const QList<Case> cases{
        {"Arial, Latin", latin.first, arial_type0, arial_cid, latin.second},
        {"Arial, Polish and a dash", polish.first, arial_type0, arial_cid, polish.second},
        {"Arial, Latin and two Japanese characters", mixed.first, arial_type0, arial_cid, mixed.second},
        {"Arial, Latin and a check mark", ticked.first, arial_type0, arial_cid, ticked.second},
        {"HeiseiMin-W3, 90ms-RKSJ-H", QByteArray::fromHex("93fa967b8cea836583588367"),
         "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /90ms-RKSJ-H /DescendantFonts [6 0 R] >>",
         heisei_cid, {}},
        // Producers leave the descriptor out of the standard Japanese fonts.
        {"HeiseiMin-W3 without a descriptor, 90ms-RKSJ-H", QByteArray::fromHex("93fa967b8cea836583588367"),
         "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3-90ms-RKSJ-H /Encoding /90ms-RKSJ-H "
         "/DescendantFonts [6 0 R] >>",
         "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry (Adobe) "
         "/Ordering (Japan1) /Supplement 2 >> /DW 1000 >>",
         {}},
        {"HeiseiMin-W3, UniJIS-UCS2-H", utf16,
         "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H /DescendantFonts [6 0 R] >>",
         heisei_cid, {}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message. A failed ASSERT below leaves the whole test, so
        // later cases don't run, while a failed EXPECT lets the loop go on.
        SCOPED_TRACE(c.what);
        // Runs of non-word characters become one underscore: "Arial, Latin" is saved as
        // "Arial_Latin.pdf".
        const QString path = test::write_file(dir, QString::fromLatin1(c.what).replace(QRegularExpression("\\W+"), "_") + ".pdf",
                                              one_font_page(c.shown, c.type0, c.cid_font, c.to_unicode));
        // poppler warns about the missing font on its error stream: the picture goes to a file.
        const QString root = path.chopped(4);
        // The root is the path without ".pdf", and -singlefile keeps a page number out of the
        // output name, so the picture is found at root + ".ppm". The 50 dpi must match the scale
        // in our_ink.
        ASSERT_EQ(test::run_tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"),
                                                              QStringLiteral("-singlefile"), path, root}),
                  0);
        const mupdf::RgbPixels poppler = test::read_ppm(test::read_file(root + ".ppm"));
        ASSERT_GT(poppler.width, 0);
        const int theirs = ink(poppler.samples, poppler.width, poppler.height, poppler.stride);
        ASSERT_GT(theirs, 200) << "poppler drew nothing here";
        // The tolerance is a third here, wider than the quarter used in the tests above.
        EXPECT_NEAR(our_ink(path), theirs, theirs / 3);
        // The words read the same as poppler reads them.
        QByteArray out;
        // The "-" sends the text to standard output, where it is captured in `out`.
        ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &out), 0);
        const std::unique_ptr<PdfSession> s = PdfSession::open(path);
        // Simplifying both sides reduces line breaks, repeated spaces and the form feed pdftotext
        // puts after a page to single spaces or nothing, so the words and their order are
        // compared, not the layout.
        EXPECT_EQ(selection_text(page_words(*s, 0)).simplified(), QString::fromUtf8(out).simplified());
    }
}

}  // namespace
