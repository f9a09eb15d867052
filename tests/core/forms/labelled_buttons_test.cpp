/*
 * Checks how text beside checkboxes and radio buttons is wrapped, laid out, drawn and stored. The
 * layout tests call the pure functions with plain numbers, and the others build a small form,
 * change it through the field functions and look at its objects. The text isn't part of a button's
 * own look: it sits on the page in a "fieldlabel" mark whose spec names the field and the button,
 * and so must follow each rename, move and deletion. Where pdftoppm or pdftotext is installed, the
 * saved file is also drawn or read by that tool.
 */
#include "core/forms/design.h"
#include "core/fonts/fallback.h"
#include "core/forms/field_objects.h"
#include "core/forms/labelled_buttons.h"
#include "core/mupdf/content_objects.h"
#include "core/output/page_marks.h"
#include "form_fixture.h"
#include "ppm.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;
using test::FormFile;

namespace {

// The tolerance of 0.001 pt absorbs rounding from page conversions and from numbers stored in the
// PDF.
void expect_rect(const FieldRect& got, const FieldRect& want)
{
    EXPECT_NEAR(got.x0, want.x0, 0.001);
    EXPECT_NEAR(got.y0, want.y0, 0.001);
    EXPECT_NEAR(got.x1, want.x1, 0.001);
    EXPECT_NEAR(got.y1, want.y1, 0.001);
}

FieldRect frect(const QRectF& r) { return {r.left(), r.top(), r.right(), r.bottom()}; }
// FieldRect holds two corners, so the two-point constructor is needed; the four-number one would
// take x1 and y1 as width and height.
QRectF qrect(const FieldRect& r) { return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)); }

// A page of the saved file as pdftoppm draws it at 72 dpi.
mupdf::RgbPixels poppler_page(const QString& path, int page)
{
    // The folder is deleted on return, so the picture has to be read into memory before that.
    QTemporaryDir dir;
    const QString prefix = dir.filePath("p");
    // Pages count from 0 here and from 1 in pdftoppm. With -singlefile the output is plainly
    // "p.ppm", without a page number in its name. At 72 dpi one pixel is one point, so top-down
    // page coordinates serve as pixel coordinates.
    test::run_tool("pdftoppm", {"-r", "72", "-f", QString::number(page + 1), "-l", QString::number(page + 1),
                                "-singlefile", path, prefix});
    return test::read_ppm(test::read_file(prefix + ".ppm"));
}

// Counts the pixels whose red, green and blue are all below 110. The area must lie inside the
// picture, as no bounds are checked.
int dark_pixels(const mupdf::RgbPixels& px, const QRect& area)
{
    int dark = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=: QRect(75, 133,
    // 9, 9) covers columns 75 to 83.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const char* p = px.samples.constData() + y * px.stride + 3 * x;
            // Without the cast a signed char would turn a bright 200 into -56, which would count
            // as dark.
            if (uchar(p[0]) < 110 && uchar(p[1]) < 110 && uchar(p[2]) < 110)
                ++dark;
        }
    return dark;
}

// The spec texts of the page's "fieldlabel" marks, page by page; nothing is removed.
QStringList label_marks(PdfSession& session, int page)
{
    QStringList specs;
    // The callback sees the spec of each mark and answers false to keep it, so the removal
    // function serves as a plain listing.
    page_marks::remove_marks(session, "fieldlabel", QList<int>{page}, [&](const QString& spec) {
        specs << spec;
        return false;
    });
    // Sorting lets the tests compare lists without depending on the order in which marks are
    // stored.
    specs.sort();
    return specs;
}


}  // namespace

TEST(LabelLayout, WrapsAtBreaksAndSpacesOnly)
{
    // "\r\n" is one break, not two, and a lone "\r" breaks as well.
    EXPECT_EQ(wrap_label("one\r\ntwo\rthree\nfour", 500, 10), (QStringList{"one", "two", "three", "four"}));
    // Text that fits keeps its double space; an empty text still gives one empty line.
    EXPECT_EQ(wrap_label("a  b", 500, 10), QStringList{"a  b"});
    EXPECT_EQ(wrap_label("", 500, 10), QStringList{""});
    EXPECT_EQ(wrap_label("a\n\nb", 500, 10), (QStringList{"a", "", "b"}));
    // "Extraordinarily" is wider than 30 pt at 10 pt and stays whole.
    EXPECT_EQ(wrap_label("An Extraordinarily long", 30, 10), (QStringList{"An", "Extraordinarily", "long"}));
}

TEST(LabelLayout, SizesAtTenPoints)
{
    // 46.5 is the 16.5 pt before the text plus 30 pt for the text itself.
    EXPECT_DOUBLE_EQ(radio_min_width(10), 46.5);
    // Size 0 gives the same one-line height as size 10. A second line adds 12, so 12.5 becomes
    // 24.5, and an empty text needs as much as one line.
    EXPECT_DOUBLE_EQ(radio_fit_height(180, "One", 0), 12.5);
    EXPECT_DOUBLE_EQ(radio_fit_height(180, "One\nTwo", 10), 24.5);
    EXPECT_DOUBLE_EQ(radio_fit_height(180, "", 10), 12.5);

    // Without text the circle goes to the middle of the area: 40 / 2 = 20 and 20 / 2 = 10.
    const RadioLayout empty = radio_layout(40, 20, "", 10);
    EXPECT_DOUBLE_EQ(empty.cx, 20);
    EXPECT_DOUBLE_EQ(empty.cy, 10);
    EXPECT_DOUBLE_EQ(empty.r, 5.75);
    EXPECT_TRUE(empty.lines.isEmpty());

    const RadioLayout one = radio_layout(180, 12.5, "One", 10);
    ASSERT_EQ(one.lines.size(), 1);
    // This y is measured up from the bottom of the area, while button_parts measures down from the
    // top of the text: 12.5 - 2.75 = 9.75.
    EXPECT_DOUBLE_EQ(one.lines[0].y, 2.75);
    EXPECT_DOUBLE_EQ(one.lines[0].x, 16.5);

    // Four lines in room for two: the lines below the area are left out.
    const RadioLayout cut = radio_layout(180, 24.5, "a\nb\nc\nd", 10);
    EXPECT_EQ(cut.lines.size(), 2);
}

TEST(LabelLayout, PartsOnPlainAndTurnedPages)
{
    const PageGeometry plain{0, 612, 792};
    // The 11.5 pt button starts 0.5 in from the left, and the text starts 16.5 in, which leaves
    // 180 - 16.5 = 163.5 for it.
    const ButtonParts parts = button_parts(plain, {100, 200, 280, 212.5}, "One line", 10);
    expect_rect(parts.button, {100.5, 200.7, 112, 212.2});
    ASSERT_TRUE(parts.text_rect);
    expect_rect(*parts.text_rect, {116.5, 200, 280, 212.5});
    EXPECT_DOUBLE_EQ(parts.text_width, 163.5);
    ASSERT_EQ(parts.lines.size(), 1);
    EXPECT_DOUBLE_EQ(parts.lines[0].x, 0);
    EXPECT_DOUBLE_EQ(parts.lines[0].y, 9.75);

    // On a page turned by 90 the layout is the same as displayed; stored unrotated.
    const PageGeometry turned{90, 612, 792};
    const FieldRect box = frect(from_display(turned, QRectF(QPointF(100, 200), QPointF(280, 212.5))));
    const ButtonParts t = button_parts(turned, box, "One line", 10);
    expect_rect(frect(to_display(turned, qrect(t.button))), {100.5, 200.7, 112, 212.2});
    expect_rect(frect(to_display(turned, qrect(*t.text_rect))), {116.5, 200, 280, 212.5});
    // Line positions are relative to the text's own rectangle, so turning the page doesn't change
    // them.
    EXPECT_EQ(t.lines, parts.lines);

    // An empty label has no text rectangle at all, so callers must test text_rect before using it.
    EXPECT_FALSE(button_parts(plain, {100, 200, 140, 220}, "", 10).text_rect);
}

TEST(LabelLayout, MarkSpecIsCompactAsciiJson)
{
    EXPECT_EQ(label_spec("Size", "Choice1"), "{\"field\":\"Size\",\"button\":\"Choice1\"}");
    EXPECT_EQ(label_spec(QString::fromUtf8("Größe \"x\""), ""),
              "{\"field\":\"Gr\\u00f6\\u00dfe \\\"x\\\"\",\"button\":\"\"}");
}

TEST(LabelledButtons, LooksHaveTwoStatesAndNoText)
{
    FormFile f(test::sample_form());
    draw_radio_button(f.session->doc(), 13, "", 10, QStringLiteral("red"));
    const mupdf::Obj ap = f.obj(13).get("AP");
    // /N is the only entry left in /AP, with the on and off looks inside it.
    EXPECT_EQ(ap.resolve().dict_len(), 1);
    const mupdf::Obj on = ap.get("N").get("red");
    ASSERT_TRUE(on.is_stream());
    const QByteArray on_ops = on.read_stream();
    // The clip is the widget's own size, 115 - 100 by 675 - 660, and the circle's path starts 5.25
    // to the right of the centre at 7.5.
    EXPECT_TRUE(on_ops.startsWith("q 0 0 15.00 15.00 re W n\n")) << on_ops.constData();
    EXPECT_TRUE(on_ops.contains("q 1 g 0.35 G 1 w 12.75 7.50 m"));
    EXPECT_TRUE(on_ops.contains("q 0.15 g"));
    // Tj is the operator that shows text, and the look must have none.
    EXPECT_FALSE(on_ops.contains("Tj"));
    EXPECT_FALSE(ap.get("N").get("Off").read_stream().contains("q 0.15 g"));

    // With no state name given, the box keeps the "Yes" it already has in the sample form.
    draw_checkbox(f.session->doc(), 11, "", 10, std::nullopt);
    EXPECT_EQ(f.obj(11).get("MK").get("CA").string_bytes(), "4");
    EXPECT_TRUE(f.obj(11).get("AP").get("N").get("Yes").read_stream().contains("1 J 1 j"));
}

TEST(LabelledButtons, OlderStorageIsUpgradedWhereItStood)
{
    FormFile f(test::older_labelled_buttons_form());
    // Fields are listed by name, and "size" counts although its stored text is empty.
    EXPECT_EQ(old_style_buttons(*f.session), (QStringList{"agree", "size"}));
    EXPECT_EQ(upgrade_old_buttons(*f.session), 2);
    EXPECT_TRUE(old_style_buttons(*f.session).isEmpty());
    EXPECT_TRUE(f.session->is_modified());
    const mupdf::PageBoxes boxes = mupdf::page_boxes(f.session->doc(), 0);
    // PDF heights count from the bottom: the old top edge 592 is 792 - 592 = 200 from the top. The
    // label box still covers the whole old area, while /Rect has shrunk to the button.
    expect_rect(*label_box(f.session->doc(), 11), {100, 200, 280, 212.5});
    expect_rect(frect(unrotated_from_pdf(boxes, *number_rect(f.obj(11).get("Rect")))), {100.5, 200.7, 112, 212.2});
    // No text: the circle is centred in the old area.
    expect_rect(frect(unrotated_from_pdf(boxes, *number_rect(f.obj(13).get("Rect")))), {184.25, 300.5, 195.75, 312});
    EXPECT_EQ(get_field(*f.session, "agree").value, FieldValue(true));
    EXPECT_EQ(get_field(*f.session, "size").value, FieldValue(QStringLiteral("S")));
    // Only "agree" gets a mark, since "size" has no text to place. A second upgrade then finds
    // nothing left to do.
    EXPECT_EQ(label_marks(*f.session, 0), QStringList{R"({"field":"agree","button":""})"});
    EXPECT_EQ(upgrade_old_buttons(*f.session), 0);
}

TEST(LabelledButtons, RedrawKeepsOtherKindsLooks)
{
    FormFile f(test::sample_form());
    set_field_value(*f.session, "many", QStringList{"b"});
    redraw(*f.session, "many");
    EXPECT_TRUE(f.obj(16).get("AP").get("N").read_stream().contains("0.16 0.40 0.78"));
    // The signature field gets a value and a look of its own. After the redraw /N must still point
    // to object 6, or a signed field would lose its appearance.
    f.obj(18).put("V", mupdf::parse_object(f.session->doc(), "<< /Type /Sig >>"));
    f.obj(18).put("AP", mupdf::parse_object(f.session->doc(), "<< /N 6 0 R >>"));
    redraw(*f.session, "sig");
    EXPECT_EQ(f.obj(18).get("AP").get("N").num(), 6);
}

TEST(LabelledButtons, AnotherReaderShowsTickedBoxesTicked)
{
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm isn't installed";
    QMap<int, QByteArray> o = test::form_base("", "");
    FormFile f(test::objects_pdf(o));
    FieldSpec on;
    on.name = "on";
    on.kind = FieldKind::CHECKBOX;
    on.rect = {72, 130, 87, 145};
    on.value = true;
    create_field(*f.session, on);
    FieldSpec off = on;
    off.name = "off";
    off.rect = {100, 130, 115, 145};
    off.value = false;
    create_field(*f.session, off);
    const QString path = f.save_and_reopen();
    const mupdf::RgbPixels px = poppler_page(path, 0);
    ASSERT_GT(px.width, 0);
    // The areas start 3 pt inside each 15 pt box, so its border isn't counted as a tick.
    EXPECT_GT(dark_pixels(px, QRect(75, 133, 9, 9)), 4);
    EXPECT_EQ(dark_pixels(px, QRect(103, 133, 9, 9)), 0);
}

TEST(LabelledButtons, TextMarksFollowTheField)
{
    QMap<int, QByteArray> o = test::form_base("", "");
    o[2] = "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>";
    o[8] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    FormFile f(test::objects_pdf(o));
    FieldSpec radio;
    radio.name = "Size";
    radio.kind = FieldKind::RADIO;
    radio.options = {"S", "M"};
    radio.option_rects = {{100, 200, 280, 212.5}, {100, 218.5, 280, 231}};
    radio.rect = radio.option_rects.first();
    // "M" has no text, so the group yields one mark, for "S". A checkbox's mark has an empty
    // button name.
    radio.labels = {"Small", ""};
    create_field(*f.session, radio);
    FieldSpec news;
    news.name = "News";
    news.kind = FieldKind::CHECKBOX;
    news.rect = {100, 300, 280, 312.5};
    news.labels = {"Send me news"};
    news.value = true;
    create_field(*f.session, news);
    EXPECT_EQ(label_marks(*f.session, 0), (QStringList{R"({"field":"News","button":""})",
                                                       R"({"field":"Size","button":"S"})"}));

    FieldSpec letters = news;
    letters.name = "Letters";
    // Renaming must rewrite the mark's spec too, or the text would stay behind under the name
    // "News".
    update_field(*f.session, "News", letters);
    EXPECT_EQ(label_marks(*f.session, 0), (QStringList{R"({"field":"Letters","button":""})",
                                                       R"({"field":"Size","button":"S"})"}));
    EXPECT_EQ(get_field(*f.session, "Letters").value, FieldValue(true));

    // A mark of the field left on another page goes with the next drawing.
    page_marks::place_mark(*f.session, 1, QRectF(100, 100, 50, 12), label_source(50, 12, {}, 10), "fieldlabel",
                           label_spec("Size", "S"));
    const int first = get_field(*f.session, "Size").widgets.first().xref;
    // Only the first button moves, on page 0, yet the stray mark on page 1 has to go. Two marks
    // remain: the one of "Letters" and the one of "S" at its new place.
    move_widget(*f.session, 0, first, {100, 400, 280, 412.5});
    EXPECT_TRUE(label_marks(*f.session, 1).isEmpty());
    EXPECT_EQ(label_marks(*f.session, 0).size(), 2);

    if (test::tool_available("pdftoppm")) {
        // Reopening replaces the session, so anything taken from the old one must not be used
        // after this.
        const QString path = f.save_and_reopen();
        const mupdf::RgbPixels px = poppler_page(path, 0);
        // "Send me news" beside its box, "Small" beside the moved button.
        EXPECT_GT(dark_pixels(px, QRect(117, 300, 60, 12)), 20);
        EXPECT_GT(dark_pixels(px, QRect(117, 400, 30, 12)), 10);
        // The old place of "Small" must be empty, which shows that its text was moved and not
        // drawn twice.
        EXPECT_EQ(dark_pixels(px, QRect(117, 200, 60, 12)), 0);
    }
    // Deleting the field takes its mark along and leaves that of "Letters" alone.
    delete_field(*f.session, "Size");
    EXPECT_EQ(label_marks(*f.session, 0), QStringList{R"({"field":"Letters","button":""})"});
}

// Button texts and captions in letters Helvetica lacks are drawn in fonts that have them, so
// other readers read them; a text no installed font draws is refused before the field is made.
TEST(LabelledButtons, TextsAndCaptionsInOtherScriptsReadBackInPoppler)
{
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is needed to read the drawn texts back";
    FormFile f(test::objects_pdf(test::form_base("", "")));
    FieldSpec radio;
    radio.name = "Town";
    radio.kind = FieldKind::RADIO;
    radio.options = {"A", "B"};
    radio.option_rects = {{100, 200, 300, 212.5}, {100, 218.5, 300, 231}};
    radio.rect = radio.option_rects.first();
    // The second label mixes Japanese, an arrow and a sum sign, so one text may need more than one
    // font.
    radio.labels = {"Łódź", "日本 → ∑"};
    create_field(*f.session, radio);
    FieldSpec agree;
    agree.name = "Agree";
    agree.kind = FieldKind::CHECKBOX;
    agree.rect = {100, 300, 300, 312.5};
    agree.labels = {"Привет Ωmega"};
    create_field(*f.session, agree);
    FieldSpec go;
    go.name = "Go";
    go.kind = FieldKind::BUTTON;
    go.rect = {100, 400, 300, 430};
    go.caption = "Dalej Łódź";
    create_field(*f.session, go);
    const QString path = f.save_and_reopen();
    QByteArray out;
    ASSERT_EQ(test::run_tool("pdftotext", {"-layout", path, "-"}, &out), 0);
    const QString text = QString::fromUtf8(out);
    for (const QString& label : {QStringLiteral("Łódź"), QStringLiteral("日本 → ∑"), QStringLiteral("Привет Ωmega"),
                                 QStringLiteral("Dalej Łódź")})
        EXPECT_TRUE(text.contains(label)) << label.toStdString() << "\n" << out.constData();
    // A question mark or a middle dot would mean that a substitute was written in place of a
    // letter.
    EXPECT_FALSE(text.contains(QLatin1Char('?')) || text.contains(QChar(0xB7))) << out.constData();

    // The copy has a new name, so the refusal can't come from a name already taken. U+F0001 is a
    // private-use character, with no standard shape that a font would be expected to have.
    FieldSpec odd = agree;
    odd.name = "Odd";
    odd.labels = {"Tea \U000F0001"};
    EXPECT_THROW(create_field(*f.session, odd), MissingCharacters);
    EXPECT_FALSE(field_names(*f.session).contains("Odd"));
}
