#include "core/forms/widget_appearances.h"
#include "core/forms/fields.h"
#include "core/mupdf/render.h"
#include "form_fixture.h"
#include "pdf_builder.h"
#include "poppler_words.h"
#include "ppm.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;
using test::FormFile;

namespace {

QByteArray normal_appearance(const FormFile& form, int widget)
{
    return form.obj(widget).get("AP").get("N").read_stream();
}

// Pixel (x, y) in PDF points from the page's top-left, at 2 pixels per point.
std::array<int, 3> pixel(const mupdf::RgbPixels& px, double x, double y)
{
    const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + int(y * 2) * px.stride + int(x * 2) * 3;
    return {p[0], p[1], p[2]};
}

bool is_highlight(const std::array<int, 3>& c)
{
    return std::abs(c[0] - 41) < 12 && std::abs(c[1] - 102) < 12 && std::abs(c[2] - 199) < 12;
}

}  // namespace

TEST(WidgetAppearances, ListBoxesShowTheirChoicesHighlighted)
{
    FormFile form(test::sample_form());
    set_field_value(*form.session, "one", QStringList{"y"});
    const QByteArray single = normal_appearance(form, 20);
    EXPECT_TRUE(single.startsWith("/Tx BMC\nq 1 1 198.00 98.00 re W n\n")) << single.constData();
    EXPECT_TRUE(single.contains("q 0.16 0.40 0.78 rg 1 76.00 198.00 11.50 re f Q")) << single.constData();
    EXPECT_TRUE(single.contains("BT 0 0 0 rg /Helv 10.00 Tf 2.00 89.00 Td (Ex) Tj ET"));
    EXPECT_TRUE(single.contains("BT 1 1 1 rg /Helv 10.00 Tf 2.00 77.50 Td (Why) Tj ET"));
    EXPECT_TRUE(single.endsWith("Q EMC"));

    // What a reader shows: the second row's band, drawn by us and not replaced by MuPDF.
    form.save_and_reopen();
    const mupdf::RgbPixels px = mupdf::render_page(form.session->doc(), 0, 2.0);
    EXPECT_TRUE(is_highlight(pixel(px, 500, 192 + 16)));   // row "Why"
    EXPECT_FALSE(is_highlight(pixel(px, 500, 192 + 5)));   // row "Ex"

    set_field_value(*form.session, "many", QStringList{"c", "a"});
    const QByteArray multi = normal_appearance(form, 16);
    EXPECT_EQ(multi.count("0.16 0.40 0.78 rg 1 "), 2);
    EXPECT_EQ(multi.count("BT 1 1 1 rg"), 2);
    EXPECT_EQ(multi.count("0.16 0.40 0.78 RG 1.2 w 1 J 1 j"), 2);
    EXPECT_TRUE(multi.contains("q 0.8 w 1 g 0.35 0.35 0.35 RG 3 78.00 7.50 7.50 re B Q")) << multi.constData();
    EXPECT_TRUE(multi.contains("13.50 77.50 Td (b) Tj")) << multi.constData();
}

TEST(WidgetAppearances, ListTextsAreEscapedAndRowsStopAtTheBottom)
{
    QMap<int, QByteArray> o = test::form_base("10 0 R", "10 0 R");
    o[10] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Ch /T (l) /Rect [10 10 110 40] /DA (/Helv 10 Tf 0 g) "
            "/Opt [(a\\) b) (back\\\\slash \\(x) (third) (fourth)] >>";
    FormFile form(test::objects_pdf(o));
    set_field_value(*form.session, "l", QStringList{"a) b"});
    const QByteArray ap = normal_appearance(form, 10);
    EXPECT_TRUE(ap.contains("(a\\) b) Tj")) << ap.constData();
    EXPECT_TRUE(ap.contains("(back\\\\slash \\(x) Tj")) << ap.constData();
    EXPECT_EQ(ap.count(" Tj "), 2);
    EXPECT_FALSE(ap.contains("third"));
    // The stream still reads as content: the chosen row is drawn.
    form.save_and_reopen();
    const mupdf::RgbPixels px = mupdf::render_page(form.session->doc(), 0, 2.0);
    EXPECT_TRUE(is_highlight(pixel(px, 100, 792 - 40 + 5)));
}

TEST(WidgetAppearances, BoxColoursAndRotationOfTheWidget)
{
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R", "10 0 R 11 0 R 12 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Sig ";
    o[10] = "<< " + w + "/T (turned) /Rect [0 0 200 100] /MK << /R 450 /BG [0.5] /BC [1 0 0] >> >>";
    o[11] = "<< " + w + "/T (cmyk) /Rect [0 200 200 245] /MK << /BG [0 0 0 1] /BC [0 0 1] >> >>";
    o[12] = "<< " + w + "/T (plain) /Rect [0 300 100 310] >>";
    FormFile form(test::objects_pdf(o));
    mupdf::Document& doc = form.session->doc();
    for (int xref : {10, 11, 12})
        draw_empty_signature(doc, xref);

    const mupdf::Obj turned = form.obj(10).get("AP").get("N");
    EXPECT_EQ(mupdf::object_text(turned.get("BBox")), "[0 0 100 200]");
    EXPECT_EQ(mupdf::object_text(turned.get("Matrix")), "[0 1 -1 0 0 0]");
    EXPECT_EQ(turned.get("Resources").get("Font").get("Helv").num(), 5);
    EXPECT_TRUE(turned.read_stream().startsWith("q 0.50 0.50 0.50 rg 0 0 100.00 200.00 re f Q\n"
                                                "q 1 w 1.00 0.00 0.00 RG 0.5 0.5 99.00 199.00 re s Q\n"));

    // 45 points high: text size 0.22 x 45 kept at 8, line at 0.28 x 45.
    const QByteArray cmyk = normal_appearance(form, 11);
    EXPECT_EQ(cmyk, "q 1 w 0.00 0.00 1.00 RG 0.5 0.5 199.00 44.00 re s Q\n"
                    "q 0.55 G 0.6 w 4 12.60 m 196.00 12.60 l S Q\n"
                    "BT 0.45 g /Helv 8.00 Tf 4 3.60 Td (Sign here) Tj ET");
    // 10 points high: size 3 at least, line at 1.4 x 3.
    EXPECT_TRUE(normal_appearance(form, 12).contains("/Helv 3.00 Tf 4 0.20 Td")) << normal_appearance(form, 12).constData();
}

TEST(WidgetAppearances, TickingLabelledCheckboxes)
{
    QMap<int, QByteArray> o = test::form_base("10 0 R 12 0 R", "10 0 R 11 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Btn ";
    o[10] = "<< " + w + "/T (alone) /Rect [0 0 10 10] /VAVILabel (Alone) >>";
    o[11] = "<< /T (parent) /Kids [12 0 R] >>";
    o[12] = "<< " + w + "/Parent 11 0 R /Rect [0 20 10 30] /VAVILabel (Kid) /AP << /N << /Ja 6 0 R /Off 7 0 R >> >> >>";
    FormFile form(test::objects_pdf(o));
    const mupdf::Document& doc = form.session->doc();
    set_checkbox_state(doc, 10, std::nullopt, true);
    EXPECT_EQ(form.obj(10).get("AS").name(), "Yes");
    EXPECT_EQ(form.obj(10).get("V").name(), "Yes");
    set_checkbox_state(doc, 10, std::nullopt, false);
    EXPECT_EQ(form.obj(10).get("AS").name(), "Off");
    EXPECT_EQ(form.obj(10).get("V").name(), "Off");

    // Through the field model a labelled box keeps its drawn states.
    set_field_value(*form.session, "parent", true);
    EXPECT_EQ(form.obj(12).get("AS").name(), "Ja");
    EXPECT_EQ(form.obj(11).get("V").name(), "Ja");
    EXPECT_TRUE(form.obj(12).get("V").is_null());
    EXPECT_EQ(form.obj(12).get("AP").get("N").get("Ja").num(), 6);
}

// Letters the standard font lacks are drawn in a font that has them, on the baseline the
// standard font's letters use: a value's and a list row's lowest ink, drawn by poppler, is
// where the same word without accents has it.
TEST(WidgetAppearances, TextInOtherFontsSitsOnTheStandardFontsBaseline)
{
    for (const char* tool : {"pdftoppm", "pdftotext"})
        if (!test::tool_available(tool))
            GTEST_SKIP() << tool << " is needed to see where poppler draws the text";
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R", "10 0 R 11 0 R 12 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    o[10] = "<< " + w + "/FT /Tx /T (plain) /Rect [100 700 200 730] /DA (/Helv 18 Tf 0 g) >>";
    o[11] = "<< " + w + "/FT /Tx /T (accented) /Rect [300 700 400 730] /DA (/Helv 18 Tf 0 g) >>";
    o[12] = "<< " + w + "/FT /Ch /T (list) /Rect [100 500 250 600] /DA (/Helv 18 Tf 0 g) "
                        "/Opt [(Lodz) <FEFF0141006F0064007A>] >>";
    FormFile form(test::objects_pdf(o));
    set_field_value(*form.session, "plain", QStringLiteral("Lodz"));
    set_field_value(*form.session, "accented", QStringLiteral("Łodz"));
    set_field_value(*form.session, "list", QStringList{});
    const QString saved = form.save_and_reopen();

    QByteArray out;
    ASSERT_EQ(test::run_tool("pdftotext", {saved, "-"}, &out), 0);
    EXPECT_EQ(QString::fromUtf8(out).count(QStringLiteral("Łodz")), 2) << out.constData();
    const QString root = form.dir.filePath("drawn");
    ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "144", "-singlefile", saved, root}, &out), 0);
    const mupdf::RgbPixels px = test::read_ppm(test::read_file(root + ".ppm"));
    ASSERT_GT(px.width, 0);
    // The lowest dark pixel row between x0 and x1 and from y0 down to y1 (points from the top).
    const auto lowest_ink = [&](double x0, double x1, double y0, double y1) {
        int lowest = -1;
        for (int y = int(y0 * 2); y < int(y1 * 2); ++y)
            for (int x = int(x0 * 2); x < int(x1 * 2); ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
                if (p[0] + p[1] + p[2] < 3 * 128)
                    lowest = y;
            }
        return lowest;
    };
    // Inside the boxes' borders: the fields span 62..92 pt from the top, the list 192..292.
    const int plain = lowest_ink(102, 198, 64, 90);
    const int accented = lowest_ink(302, 398, 64, 90);
    ASSERT_GT(plain, 0);
    EXPECT_NEAR(accented, plain, 1.5) << "2 pixels a point";
    const double row = 1.15 * 18;
    const int first = lowest_ink(102, 248, 194, 192 + 1 + row);
    const int second = lowest_ink(102, 248, 192 + 1 + row, 192 + 1 + 2 * row);
    ASSERT_GT(first, 0);
    EXPECT_NEAR(second - first, 2 * row, 1.5);
}

namespace {

using test::PlacedWord;
using test::poppler_words;

}  // namespace

// The program's own look of a text value follows the field's entries: its alignment, its
// size (automatic when 0), comb cells and lines; poppler finds each word where it belongs,
// in the standard font or in an embedded one.
TEST(WidgetAppearances, TextValuesAreLaidOutAsTheFieldAsks)
{
    for (const char* tool : {"pdftotext", "pdffonts"})
        if (!test::tool_available(tool))
            GTEST_SKIP() << tool << " is needed to read the drawn values back";
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R", "10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx ";
    o[10] = "<< " + w + "/T (left) /DA (/Helv 12 Tf 0 g) /Rect [100 700 300 720] >>";
    o[11] = "<< " + w + "/T (centre) /Q 1 /DA (/Helv 12 Tf 0 g) /Rect [100 660 300 680] >>";
    o[12] = "<< " + w + "/T (right) /Q 2 /DA (/Helv 12 Tf 0 g) /Rect [100 620 300 640] /MK << /BC [0 0 1] >> >>";
    o[13] = "<< " + w + "/T (auto) /DA (/Helv 0 Tf 0 g) /Rect [100 540 300 580] >>";
    o[14] = "<< " + w + "/T (comb) /Ff 16777216 /MaxLen 5 /DA (/Helv 12 Tf 0 g) /Rect [100 500 200 520] >>";
    o[15] = "<< " + w + "/T (lines) /Ff 4096 /DA (/Helv 12 Tf 0 g) /Rect [100 300 300 400] >>";
    FormFile form(test::objects_pdf(o));
    set_field_value(*form.session, "left", QStringLiteral("Łódź"));
    set_field_value(*form.session, "centre", QStringLiteral("Αθήνα"));
    set_field_value(*form.session, "right", QStringLiteral("Kyiv"));
    set_field_value(*form.session, "auto", QStringLiteral("Big"));
    set_field_value(*form.session, "comb", QStringLiteral("12345"));
    set_field_value(*form.session, "lines", QStringLiteral("first line\nsecond"));
    const QString saved = form.save_and_reopen();
    EXPECT_EQ(get_field(*form.session, "left").value, FieldValue(QStringLiteral("Łódź")));
    EXPECT_EQ(get_field(*form.session, "lines").value, FieldValue(QStringLiteral("first line\nsecond")));

    QMap<QString, QRectF> at;
    QList<QRectF> digits;
    for (const PlacedWord& word : poppler_words(saved)) {
        if (word.text.size() == 1 && word.text[0].isDigit())
            digits.append(word.box);
        else
            at.insert(word.text, word.box);
    }
    for (const char* word : {"Łódź", "Αθήνα", "Kyiv", "Big", "first", "second"})
        ASSERT_TRUE(at.contains(QString::fromUtf8(word))) << word << " in " << QStringList(at.keys()).join(' ').toStdString();
    // Rows from the top of the page: left 72-92, centre 112-132, right 152-172, auto 212-252.
    EXPECT_NEAR(at["Łódź"].left(), 102, 1.5);
    EXPECT_NEAR(at["Łódź"].center().y(), 82, 3);
    EXPECT_NEAR(at["Αθήνα"].center().x(), 200, 1.5);
    EXPECT_NEAR(at["Kyiv"].right(), 298, 1.5);
    // An automatic size fills the box's height (less its padding) for a short word.
    EXPECT_NEAR(at["Big"].height() / at["Kyiv"].height(), 36.0 / 12, 0.3);
    EXPECT_NEAR(at["Big"].center().y(), 232, 4);
    // Comb cells of 20 points, one digit centred in each.
    ASSERT_EQ(digits.size(), 5);
    std::sort(digits.begin(), digits.end(), [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(digits[i].center().x(), 110 + 20 * i, 1.5) << i;
    // Lines from the box's top, one line's height apart.
    EXPECT_GE(at["first"].top(), 392);
    EXPECT_LT(at["first"].top(), 392 + 10);
    EXPECT_NEAR(at["second"].top() - at["first"].top(), 1.116 * 12, 2);

    // Values the standard Helvetica draws use it, which every reader has; others come with
    // their fonts.
    QByteArray fonts;
    ASSERT_EQ(test::run_tool("pdffonts", {saved}, &fonts), 0);
    int embedded = 0;
    for (const QByteArray& line : fonts.split('\n').mid(2)) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 6)
            continue;
        if (parts[parts.size() - 5] == "yes")
            ++embedded;
        else
            EXPECT_TRUE(line.startsWith("Helvetica ")) << "not embedded: " << line.constData();
    }
    EXPECT_GE(embedded, 2) << fonts.constData();
}
