/*
 * Exercises push-button actions, picture fields and flattening on small PDFs built in memory as
 * maps from object number to source text. FormFile opens such a PDF, the forms functions change it
 * through its session or document, and the assertions read the raw PDF objects back. Results that
 * must hold for other readers are saved and reopened first, then rendered to pixels or passed to
 * qpdf and pdftotext where these are installed. Failing calls are turned into their message, so a
 * refusal is compared as plain text.
 */
#include "core/forms/buttons.h"
#include "core/forms/fields.h"
#include "core/forms/flatten.h"
#include "core/forms/xfa.h"
#include "core/mupdf/render.h"
#include "core/mupdf/rgba_pictures.h"
#include "form_fixture.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;
using test::FormFile;

namespace {

// Only PdfError is turned into text; another exception type passes through and fails the test. An
// empty result means that no PdfError was thrown, or one without a message.
QString message_of(const std::function<void()>& run)
{
    try {
        run();
    } catch (const PdfError& e) {
        return e.message();
    }
    return {};
}

// Buttons 10.. on one page, one per /A body given (empty: no /A).
QByteArray buttons_form(const QList<QByteArray>& actions, const QByteArray& extra_objects_from_30 = {})
{
    QByteArray annots;
    QByteArray fields;
    QMap<int, QByteArray> o;
    for (int i = 0; i < actions.size(); ++i) {
        const QByteArray num = QByteArray::number(10 + i);
        annots += num + " 0 R ";
        // Buttons are 20 pt high with 10 pt between them: i = 2 is object 12, named b12, from y 70
        // to 90. /Ff 65536 is the standard flag for a push button; without it /Btn would mean a
        // checkbox.
        o[10 + i] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Btn /Ff 65536 /T (b" + num + ") /Rect [10 " +
                    QByteArray::number(10 + 30 * i) + " 100 " + QByteArray::number(30 + 30 * i) + "] " +
                    (actions[i].isEmpty() ? QByteArray() : "/A " + actions[i]) + " >>";
    }
    // The same reference list serves as the page's annotations and as the form's fields, since
    // each button is field and widget in one object.
    QMap<int, QByteArray> all = test::form_base(annots, annots);
    for (auto it = o.begin(); it != o.end(); ++it)
        all[it.key()] = it.value();
    // Number 30 is fixed so that an action can refer to "30 0 R". With more than 20 actions,
    // button 30 would be replaced by this object.
    if (!extra_objects_from_30.isEmpty())
        all[30] = extra_objects_from_30;
    return test::objects_pdf(all);
}

// A picture 2 pixels wide and 2 high: red on top, blue below.
QByteArray red_over_blue_png()
{
    mupdf::RgbaPicture p;
    p.width = 2;
    p.height = 2;
    // The length must be given because the bytes contain zeros, and a plain C string would end at
    // the first. It is 2 x 2 pixels of 4 bytes, 16 in all, with the top row first.
    p.samples = QByteArray("\xff\x00\x00\xff\xff\x00\x00\xff\x00\x00\xff\xff\x00\x00\xff\xff", 16);
    return mupdf::encode_png(p);
}

enum class Colour { RED, BLUE, WHITE, OTHER };

Colour colour_at(const mupdf::RgbPixels& px, double x, double y)
{
    // Three bytes per pixel, with rows px.stride bytes apart. Reading them as unsigned keeps 255
    // from turning into -1 where char is signed. The point must lie inside the picture, as nothing
    // here checks it.
    const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + int(y) * px.stride + int(x) * 3;
    // A channel may differ by up to 39, which absorbs colour conversion and smoothing: (255, 30,
    // 0) still counts as RED, while (255, 40, 0) is OTHER.
    auto is = [&](int r, int g, int b) { return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40; };
    return is(255, 0, 0) ? Colour::RED : is(0, 0, 255) ? Colour::BLUE : is(255, 255, 255) ? Colour::WHITE : Colour::OTHER;
}

void expect_qpdf_check(const QString& file)
{
    // Without qpdf the check is left out and the test goes on, so a pass on such a computer says
    // nothing about the file's structure.
    if (!test::tool_available("qpdf"))
        return;
    QByteArray out;
    EXPECT_EQ(test::run_tool("qpdf", {"--check", file}, &out), 0) << out.constData();
}

}  // namespace

TEST(FormButtons, ActionsAreReadAsTheProgramNamesThem)
{
    FormFile form(buttons_form({
        "",
        "<< /S /ResetForm >>",
        "<< /S /Named /N /Print >>",
        "<< /S /URI /URI (https://example.org/a) >>",
        "<< /S /URI /URI 30 0 R >>",
        "<< /S /JavaScript /JS (this.getField\\(\"x\"\\).buttonImportIcon\\(\\);) >>",
        "<< /S /Named /N /NextPage >>",
        "<< /Type /Action >>",
    }, "<< /Length 16 >>\nstream\nhttps://from.run\nendstream"));
    const mupdf::Document& doc = form.session->doc();
    // A named action other than Print and a script without a picture import would both be "other";
    // an action without /S reads like no action at all. The script in object 15 counts as "image"
    // because of its buttonImportIcon call, without the IMAGE_KEY mark.
    const QStringList expected{"", "reset", "print", "url:https://example.org/a", "url:https://from.run", "image",
                               "other", ""};
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(button_action(doc, 10 + i), expected[i]) << i;
    // Object 10 has no /A, so here the mark alone makes it an image button.
    form.obj(10).put_bool(IMAGE_KEY, true);
    EXPECT_EQ(button_action(doc, 10), "image");
    EXPECT_EQ(ACTIONS.size(), 4);
    EXPECT_EQ(ACTIONS[3], qMakePair(QString("url"), QString("Open a web page")));
}

TEST(FormButtons, ActionsAreWrittenAsStandardActions)
{
    FormFile form(buttons_form({"<< /S /Named /N /NextPage >>", "", "", ""}));
    const mupdf::Document& doc = form.session->doc();
    // "other" stands for an action the program can't express, so setting it must leave the stored
    // /A alone rather than replace or remove it.
    set_button_action(doc, 10, "other");
    EXPECT_EQ(mupdf::object_text(form.obj(10).get("A")), "<</S/Named/N/NextPage>>");

    const struct {
        QString action;
        QString stored;
    } urls[] = {
        {"url:  example.org/form ", "https://example.org/form"},
        {"url:ftp://files.example.org", "ftp://files.example.org"},
        {"url:see http://x.y", "see http://x.y"},
        {"url:mailto:someone@example.org", "mailto:someone@example.org"},
    };
    for (const auto& u : urls) {
        set_button_action(doc, 11, u.action);
        EXPECT_EQ(form.obj(11).get("A").get("URI").text(), u.stored);
        EXPECT_EQ(button_action(doc, 11), "url:" + u.stored);
    }
    // A blank address must be refused before anything is written; the next line finds the mailto:
    // address of the last round still in place.
    EXPECT_EQ(message_of([&] { set_button_action(doc, 11, "url:   "); }), "Type the web address the button opens.");
    EXPECT_EQ(button_action(doc, 11), "url:mailto:someone@example.org");

    // An image button is stored in three places: the import script for other readers, the
    // IMAGE_KEY mark for this program, and /TP 1, which shows the icon without a caption.
    set_button_action(doc, 12, "image");
    EXPECT_EQ(mupdf::object_text(form.obj(12).get("A")), "<</S/JavaScript/JS(event.target.buttonImportIcon\\(\\);)>>");
    EXPECT_TRUE(form.obj(12).get(IMAGE_KEY).to_bool());
    EXPECT_EQ(form.obj(12).get("MK").get("TP").to_int(), 1);
    // Changing to another action has to drop the mark too, or button_action would go on answering
    // "image" whatever /A says.
    set_button_action(doc, 12, "reset");
    EXPECT_TRUE(form.obj(12).get(IMAGE_KEY).is_null());
    EXPECT_EQ(mupdf::object_text(form.obj(12).get("A")), "<</S/ResetForm>>");
    set_button_action(doc, 13, "print");
    EXPECT_EQ(mupdf::object_text(form.obj(13).get("A")), "<</S/Named/N/Print>>");
    set_button_action(doc, 13, "");
    EXPECT_TRUE(form.obj(13).get("A").is_null());

    // Other readers see the same actions.
    const QString saved = form.save_and_reopen();
    expect_qpdf_check(saved);
    EXPECT_EQ(button_action(form.session->doc(), 10), "other");
    EXPECT_EQ(button_action(form.session->doc(), 12), "reset");
}

TEST(FormButtons, ImageFieldShowsThePictureUprightOnATurnedPage)
{
    // A 144 x 108 field as displayed on a page turned by 90 degrees: 108 x 144 unrotated.
    QMap<int, QByteArray> o = test::form_base("10 0 R", "10 0 R", "/Rotate 90");
    o[10] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Btn /Ff 65536 /T (photo) /Rect [100 200 208 344] >>";
    FormFile form(test::objects_pdf(o));
    PdfSession& s = *form.session;
    set_button_action(s.doc(), 10, "image");

    const QByteArray png = red_over_blue_png();
    set_image(s, 0, 10, png);
    EXPECT_TRUE(s.is_modified());
    const mupdf::Obj look = form.obj(10).get("AP").get("N");
    EXPECT_EQ(mupdf::object_text(look.get("BBox")), "[0 0 108 144]");
    // The icon entry /MK /I and the normal appearance must be the same object, not two copies.
    EXPECT_EQ(form.obj(10).get("MK").get("I").num(), look.num());
    EXPECT_EQ(stored_picture(s.doc(), 10), png);
    const int first_picture = form.obj(10).get(PICTURE_KEY).num();
    // Setting the same bytes again must reuse the stored picture object instead of adding a second
    // copy to the file.
    set_image(s, 0, 10, png);
    EXPECT_EQ(form.obj(10).get(PICTURE_KEY).num(), first_picture);

    // Displayed, the field spans x 200..344 and y 100..208; the picture fills it less 1 pt
    // with its proportions (a square of 106 pt from x 219), red above blue.
    const QString saved = form.save_and_reopen();
    expect_qpdf_check(saved);
    const mupdf::RgbPixels px = mupdf::render_page(form.session->doc(), 0, 1.0);
    // The square spans y 101 to 207 with its middle at 154, so y 130 falls in the upper, red half
    // and y 180 in the lower, blue one. x 205 is inside the field but left of the picture, which
    // starts at 219, so the page shows through.
    EXPECT_EQ(colour_at(px, 270, 130), Colour::RED);
    EXPECT_EQ(colour_at(px, 270, 180), Colour::BLUE);
    EXPECT_EQ(colour_at(px, 205, 130), Colour::WHITE);

    PdfSession& again = *form.session;
    // Both refusals below, unreadable bytes and a field number not on the page, have to leave the
    // document byte for byte as it was.
    const QByteArray before = again.snapshot();
    const QString bad = message_of([&] { set_image(again, 0, 10, QByteArray("not a picture at all")); });
    EXPECT_TRUE(bad.startsWith("That picture couldn't be read: ")) << bad.toStdString();
    // The prefix must be followed by a reason, so the whole message has to be longer than the
    // prefix alone.
    EXPECT_GT(bad.size(), QString("That picture couldn't be read: ").size());
    EXPECT_EQ(message_of([&] { set_image(again, 0, 99, png); }), "That image field isn't on this page.");
    EXPECT_EQ(again.snapshot(), before);

    mupdf::RgbaPicture other;
    other.width = 1;
    other.height = 1;
    other.samples = QByteArray("\x00\xff\x00\xff", 4);
    set_image(again, 0, 10, mupdf::encode_png(other));
    EXPECT_NE(form.obj(10).get(PICTURE_KEY).num(), first_picture);

    // std::nullopt clears the field: icon and stored picture both go, and the new look shows a
    // prompt, which pdftotext finds in the saved file.
    set_image(again, 0, 10, std::nullopt);
    EXPECT_TRUE(form.obj(10).get("MK").get("I").is_null());
    EXPECT_TRUE(form.obj(10).get(PICTURE_KEY).is_null());
    EXPECT_EQ(stored_picture(again.doc(), 10), std::nullopt);
    const QString empty = form.save_and_reopen("empty.pdf");
    if (test::tool_available("pdftotext")) {
        QByteArray out;
        ASSERT_EQ(test::run_tool("pdftotext", {empty, "-"}, &out), 0);
        EXPECT_TRUE(out.simplified().contains("Click to choose a picture")) << out.constData();
    }
}

TEST(FormFlatten, BakesTheValuesAndRemovesTheForm)
{
    QMap<int, QByteArray> o;
    {
        // The sample form plus a square comment that must survive.
        FormFile sample(test::sample_form());
        set_field_value(*sample.session, "when", QString("04.03.2026"));
        set_field_value(*sample.session, "color", QString("On Blue"));
        sample.save_and_reopen();
        mupdf::Document& doc = sample.session->doc();
        mupdf::Obj square = doc.new_dict(4);
        square.put_name("Type", "Annot");
        square.put_name("Subtype", "Square");
        square.put("Rect", mupdf::parse_object(doc, "[400 100 500 200]"));
        doc.page_object(0).get("Annots").push(doc.add_object(square));
        doc.catalog().get("AcroForm").put("XFA", mupdf::parse_object(doc, "[(datasets) 7 0 R]"));
        doc.catalog().put_bool("NeedsRendering", false);
        // The square was pushed last, so index 10 means ten widgets precede it. Flattening has to
        // return that 10 and leave this one annotation, recognised by its object number.
        const int square_num = doc.page_object(0).get("Annots").at(10).num();

        // The /XFA entry beside ordinary fields makes the form a hybrid, so flattening is tested
        // with both kinds of form data present.
        ASSERT_EQ(xfa_kind(doc), XfaKind::HYBRID);
        EXPECT_EQ(flatten_forms(*sample.session), 10);
        EXPECT_TRUE(sample.session->is_modified());
        EXPECT_TRUE(doc.catalog().get("AcroForm").is_null());
        EXPECT_TRUE(doc.catalog().get("NeedsRendering").is_null());
        const mupdf::Obj annots = doc.page_object(0).get("Annots");
        ASSERT_EQ(annots.len(), 1);
        EXPECT_EQ(annots.at(0).num(), square_num);

        const QString saved = sample.save_and_reopen("flat.pdf");
        expect_qpdf_check(saved);
        if (test::tool_available("pdftotext")) {
            QByteArray out;
            ASSERT_EQ(test::run_tool("pdftotext", {saved, "-"}, &out), 0);
            // With the widgets gone, this text can come only from the page content, so finding it
            // shows that the values were drawn there.
            EXPECT_TRUE(out.contains("Ann")) << out.constData();
            EXPECT_TRUE(out.contains("04.03.2026")) << out.constData();
        }
        if (test::tool_available("qpdf")) {
            QByteArray out;
            ASSERT_EQ(test::run_tool("qpdf", {"--json", "--json-key=acroform", saved}, &out), 0);
            EXPECT_TRUE(out.contains("\"hasacroform\": false")) << out.constData();
        }
        // Flattened again: nothing left to do.
        sample.session->set_modified(false);
        EXPECT_EQ(flatten_forms(*sample.session), 0);
        EXPECT_FALSE(sample.session->is_modified());
    }
}
