// Cutting a document's fonts down to the glyphs its pages show: what is cut is named as a
// subset everywhere readers look, what MuPDF leaves whole keeps its plain name.
#include "core/editing/text_fonts.h"
#include "core/fonts/type1_program.h"
#include "core/mupdf/convert_text.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Builds a one-page PDF in memory that shows the same word in two fonts, a composite one made from
// the Noto program and an embedded Type 1 one, then runs subset_fonts on it. The font dictionaries
// are then read back from the page and their names and program size checked. Where pdffonts is
// installed, the document is also written to disk and that tool has to agree. Both fonts must be
// on the page before the subsetting, which works from what is drawn.
const char* const TYPE1_FILE = "/usr/share/fonts/X11/Type1/NimbusRoman-Regular.pfb";

// Six capitals and a plus at the very start: "ABCDEF+NotoSans" passes, "NotoSans" doesn't.
bool tagged(const QByteArray& name) { return QRegularExpression("^[A-Z]{6}\\+").match(QString::fromLatin1(name)).hasMatch(); }

TEST(FontSubsets, CutFontsAreTaggedOnEveryNameAndWholeOnesAreNot)
{
    if (!QFileInfo::exists(TYPE1_FILE))
        GTEST_SKIP() << TYPE1_FILE << " is not installed";
    const auto type1 = type1_program(test::read_file(TYPE1_FILE));
    ASSERT_TRUE(type1);
    const QByteArray noto = editing::noto_program();

    mupdf::Document doc = mupdf::Document::create();
    const mupdf::TextFont sans = mupdf::TextFont::from_data(noto);
    mupdf::Obj fonts = doc.new_dict();
    fonts.put("F1", sans.add_composite(doc));
    // MuPDF cannot cut a Type 1 program.
    mupdf::Obj file_dict = doc.new_dict();
    // A Type 1 program has three sections in this order, and readers use the lengths to find where
    // the encrypted one starts and ends.
    file_dict.put_int("Length1", type1->clear_text);
    file_dict.put_int("Length2", type1->encrypted);
    file_dict.put_int("Length3", type1->trailer);
    mupdf::Obj fd = doc.new_dict();
    fd.put_name("Type", "FontDescriptor");
    fd.put_name("FontName", type1->font_name.constData());
    fd.put_int("Flags", 34);
    fd.put("FontFile", doc.add_stream(type1->data, file_dict));
    mupdf::Obj roman = doc.new_dict();
    roman.put_name("Type", "Font");
    roman.put_name("Subtype", "Type1");
    roman.put_name("BaseFont", type1->font_name.constData());
    roman.put_name("Encoding", "WinAnsiEncoding");
    roman.put("FontDescriptor", doc.add_object(fd));
    fonts.put("F2", doc.add_object(roman));
    mupdf::Obj resources = doc.new_dict();
    resources.put("Font", fonts);
    QByteArray glyphs;
    // The composite font is shown by glyph number, two bytes each, so every number is padded to
    // four hex digits: glyph 43 becomes "002b". F2 takes the plain letters instead.
    for (const QChar c : QStringLiteral("Hello"))
        glyphs += QByteArray::number(sans.glyph(c.unicode()), 16).rightJustified(4, '0');
    doc.insert_page(0, QRectF(0, 0, 300, 100), 0, resources,
                    "BT /F1 12 Tf 10 60 Td <" + glyphs + "> Tj ET BT /F2 12 Tf 10 30 Td (Hello) Tj ET");

    mupdf::subset_fonts(doc);

    const mupdf::Obj composite = doc.page_object(0).get_path("Resources/Font/F1").resolve();
    const mupdf::Obj cid = composite.get("DescendantFonts").resolve().at(0).resolve();
    const QByteArray base = composite.get("BaseFont").name();
    EXPECT_TRUE(tagged(base)) << base.toStdString();
    EXPECT_FALSE(base.contains(' ')) << base.toStdString();
    EXPECT_EQ(cid.get("BaseFont").name(), base);
    EXPECT_EQ(cid.get_path("FontDescriptor/FontName").name(), base);
    // A tag alone would also pass on an uncut program. The word needs just four different glyphs,
    // as "l" comes twice, so a real cut ends far below a tenth.
    EXPECT_LT(cid.get_path("FontDescriptor/FontFile2").read_stream().size(), noto.size() / 10);
    const mupdf::Obj simple = doc.page_object(0).get_path("Resources/Font/F2").resolve();
    EXPECT_EQ(simple.get("BaseFont").name(), type1->font_name);
    EXPECT_EQ(simple.get_path("FontDescriptor/FontName").name(), type1->font_name);

    // A return, not a skip: the checks above have already run and should count as a pass.
    if (!test::tool_available("pdffonts"))
        return;
    QTemporaryDir dir;
    const QString path = test::write_file(dir, "fonts.pdf", doc.write({.garbage = 4, .compress = true}));
    QByteArray out;
    ASSERT_EQ(test::run_tool("pdffonts", {path}, &out), 0);
    const QString table = QString::fromUtf8(out);
    // The three columns at the end say embedded, subset and has a Unicode map.
    EXPECT_TRUE(table.contains(QRegularExpression("[A-Z]{6}\\+NotoSans\\S* +CID TrueType +Identity-H +yes yes yes")))
        << out.toStdString();
    // The leading line break pins the name to the start of its row, so a tagged name can't match.
    // "yes no" means embedded but not a subset.
    EXPECT_TRUE(table.contains(QRegularExpression("\\n" + QRegularExpression::escape(type1->font_name) +
                                                  " +Type 1 +WinAnsi +yes no ")))
        << out.toStdString();
}

}  // namespace
