/*
 * Builds small PDF forms object by object, runs them through listing, tab order, filling, saving
 * and flattening, and compares what comes back. Each test has its own form, so nothing carries
 * over from one to the next, and the object numbers given while building are the ones later used
 * to look at the raw dictionaries. A value set by field name is checked through the field API, in
 * the objects themselves, or in a saved file read by qpdf and poppler. Those outside readers may
 * be absent, in which case the checks that need them are left out or the test is skipped. The
 * name, label and date helpers are called directly with literal inputs.
 */
#include "core/base/errors.h"
#include "core/forms/fields.h"
#include "core/forms/fields_internal.h"
#include "core/forms/flatten.h"
#include "form_fixture.h"
#include "ppm.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;
using test::FormFile;

namespace {

// The reference returned points into the list passed in, so that list has to be a variable that
// outlives it. A name that isn't listed throws, which ends the test as failed instead of comparing
// against some default field.
const FormField& field(const QList<FormField>& fields, const QString& name)
{
    for (const FormField& f : fields)
        if (f.name == name)
            return f;
    throw std::runtime_error(("no field " + name).toStdString());
}

// An empty result means that no PdfError was thrown, so comparing it with an expected message also
// fails when a call that should be refused goes through. Other exceptions pass on to the test
// framework.
QString message_of(const std::function<void()>& run)
{
    try {
        run();
    } catch (const PdfError& e) {
        return e.message();
    }
    return {};
}

}  // namespace

TEST(FormFields, ListsEveryKindWithItsTypedValue)
{
    FormFile form(test::sample_form());
    const QList<FormField> fields = list_fields(*form.session);
    QStringList names;
    for (const FormField& f : fields)
        names << f.name + ":" + kind_value(f.kind);
    // Name and kind are joined into one string so that a single comparison covers the order of the
    // fields, their number and their kinds, and a failure prints the whole list.
    EXPECT_EQ(names, QStringList({"name:text", "agree:checkbox", "color:radio", "pick:combo", "many:list",
                                  "when:date", "sig:signature", "go:button", "one:list"}));

    const FormField& name = field(fields, "name");
    EXPECT_EQ(name.value, FieldValue(QString("Ann")));
    EXPECT_EQ(name.max_length, 5);
    EXPECT_EQ(name.widgets.first().rect, (FieldRect{100, 32, 300, 52}));
    EXPECT_EQ(field(fields, "agree").value, FieldValue(false));
    EXPECT_EQ(field(fields, "agree").widgets.first().on_state, QString("Yes"));

    const FormField& color = field(fields, "color");
    ASSERT_EQ(color.widgets.size(), 2);
    // A radio group with no button chosen holds no value at all, unlike an unticked checkbox,
    // which holds false. The push button further down holds none either.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(color.value));
    EXPECT_EQ(color.widgets[0].on_state, QString("red"));
    EXPECT_EQ(color.widgets[1].on_state, QString("On Blue"));

    const FormField& pick = field(fields, "pick");
    EXPECT_EQ(pick.value, FieldValue(QString("b")));
    // Options are the values that get stored, labels the texts shown for them, and both lists run
    // in parallel: index 2 is stored as "c" and shown as "Cee". An option without a text of its
    // own repeats its value as label.
    EXPECT_EQ(pick.options, QStringList({"a", "b", "c"}));
    EXPECT_EQ(pick.labels, QStringList({"a", "b", "Cee"}));
    EXPECT_TRUE(field(fields, "many").multiselect);
    EXPECT_EQ(field(fields, "many").value, FieldValue(QStringList()));
    EXPECT_EQ(field(fields, "when").date_format, "dd.mm.yyyy");
    EXPECT_TRUE(field(fields, "sig").required);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(field(fields, "go").value));
    // What counts as empty depends on the kind: nothing for a radio group, an empty list for a
    // multiple choice list, false for a checkbox.
    EXPECT_EQ(empty_value(color), FieldValue(std::monostate{}));
    EXPECT_EQ(empty_value(field(fields, "many")), FieldValue(QStringList()));
    EXPECT_EQ(empty_value(field(fields, "agree")), FieldValue(false));
}

TEST(FormFields, TabOrderFollowsTabsAndThePageAsShown)
{
    // Widgets 10..13: with /Tabs /R the tops 100.4 and 99.6 (displayed) share a row.
    auto form_with = [](const QByteArray& page_extra) {
        QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R 13 0 R", "10 0 R 11 0 R 12 0 R 13 0 R", page_extra);
        const QByteArray w = "/Type /Annot /Subtype /Widget /FT /Tx /P 3 0 R ";
        o[10] = "<< " + w + "/T (low) /Rect [50 500 150 520] >>";
        // On a page 792 high this top is 792 - 691.6 = 100.4 from the upper edge, and that of
        // "left" is 792 - 692.4 = 99.6. They differ by 0.8, so a strict sort by height would still
        // put "left" first here; what the test pins is that both belong to one row.
        o[11] = "<< " + w + "/T (right) /Rect [300 671.6 400 691.6] >>";
        o[12] = "<< " + w + "/T (left) /Rect [100 672.4 200 692.4] >>";
        // Has no /T, so the field goes by a name made from its object number.
        o[13] = "<< " + w + "/Rect [100 300 200 320] >>";
        return test::objects_pdf(o);
    };
    auto order = [](const FormFile& f) {
        QStringList names;
        for (const auto& [name, xref] : tab_stops(*f.session))
            names << name;
        return names;
    };
    // Without /Tabs the widgets come in the order the page lists them, 10 to 13, wherever they
    // stand.
    EXPECT_EQ(order(FormFile(form_with(""))), QStringList({"low", "right", "left", "(unnamed 13)"}));
    EXPECT_EQ(order(FormFile(form_with("/Tabs /R"))), QStringList({"left", "right", "low", "(unnamed 13)"}));
    // Columns run by the left edge: "low" at 50, then "left" and the unnamed field both at 100
    // with the higher one first, then "right" at 300.
    EXPECT_EQ(order(FormFile(form_with("/Tabs /C"))), QStringList({"low", "left", "(unnamed 13)", "right"}));
    // Turned by 90 degrees, the page's bottom edge is shown on the left: rows run by x.
    EXPECT_EQ(order(FormFile(form_with("/Tabs /R /Rotate 90"))), QStringList({"low", "(unnamed 13)", "left", "right"}));

    FormFile unnamed(form_with(""));
    // The made-up name works as a key for reading and writing too, not just for display.
    set_field_value(*unnamed.session, "(unnamed 13)", QString("x"));
    EXPECT_EQ(get_field(*unnamed.session, "(unnamed 13)").value, FieldValue(QString("x")));
}

TEST(FormFields, DateFormatsComeFromTheFieldsScripts)
{
    // The first list holds the page's widgets, the second the form's top fields. They differ for
    // the first field: widget 11 is on the page, while its parent 10 carries the name and the
    // script, so both must be found by going up from the widget.
    QMap<int, QByteArray> o = test::form_base("11 0 R 12 0 R 13 0 R", "10 0 R 12 0 R 13 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx ";
    // A keystroke script, with single quotes and blanks around the format, counts as much as a
    // format script with double quotes.
    o[10] = "<< /T (kept) /AA << /K << /S /JavaScript /JS (AFDate_KeystrokeEx( 'yyyy-mm-dd' );) >> >> >>";
    o[11] = "<< " + w + "/Parent 10 0 R /Rect [0 0 10 10] >>";
    o[12] = "<< " + w + "/T (stream) /Rect [0 20 10 30] /AA << /F << /S /JavaScript /JS 14 0 R >> >> >>";
    o[13] = "<< " + w + "/T (number) /Rect [0 40 10 50] /AA << /F << /S /JavaScript /JS (AFNumber_Format(2);) >> >> >>";
    // Here the script is a stream rather than a string. /Length has to equal the script's 30
    // bytes, so changing the text means changing the number.
    o[14] = "<< /Length 30 >>\nstream\nAFDate_FormatEx(\"d mmm yyyy\");\nendstream";
    FormFile form(test::objects_pdf(o));
    const QList<FormField> fields = list_fields(*form.session);
    EXPECT_EQ(field(fields, "kept").kind, FieldKind::DATE);
    EXPECT_EQ(field(fields, "kept").date_format, "yyyy-mm-dd");
    EXPECT_EQ(field(fields, "stream").date_format, "d mmm yyyy");
    // A format script alone doesn't make a date field: this one formats numbers, so the field
    // stays plain text with an empty date format.
    EXPECT_EQ(field(fields, "number").kind, FieldKind::TEXT);
    EXPECT_EQ(field(fields, "number").date_format, "");
    EXPECT_FALSE(field(fields, "number").multiline);
}

TEST(FormFields, TabStopsSkipButtonsSignaturesAndReadOnlyFields)
{
    FormFile form(test::sample_form());
    // put_int replaces the whole flag word, so the combo bit 131072 is written again along with
    // the read-only bit. Without it the field would turn into a list and the test would no longer
    // be about a read-only dropdown.
    form.obj(15).put_int("Ff", 131072 | FF_READ_ONLY);
    // A radio group gives one stop for each of its buttons, hence "color" twice with different
    // object numbers. The dropdown 15 is missing because it was just made read-only.
    QList<QPair<QString, int>> expected{{"name", 10}, {"agree", 11}, {"color", 13}, {"color", 14},
                                        {"many", 16}, {"when", 17},  {"one", 20}};
    EXPECT_EQ(tab_stops(*form.session), expected);
}

TEST(FormFields, WritesTextCheckboxAndRadioValuesWhereOtherReadersLook)
{
    FormFile form(test::sample_form());
    PdfSession& s = *form.session;
    // The call returns the value the field held before, here "Ann". The new one is cut to the
    // field's maximum of 5 characters, so "Barbara" is stored as "Barba".
    EXPECT_EQ(set_field_value(s, "name", QString("Barbara")), FieldValue(QString("Ann")));
    EXPECT_EQ(form.obj(10).get("V").text(), "Barba");
    EXPECT_TRUE(s.is_modified());

    set_field_value(s, "agree", true);
    EXPECT_EQ(form.obj(11).get("AS").name(), "Yes");
    EXPECT_EQ(form.obj(11).get("V").name(), "Yes");

    // The group's value belongs to the parent, object 12, while each button has only its own /AS,
    // which names its on state or Off. A button with a /V of its own could contradict the parent,
    // so 13 must have none.
    set_field_value(s, "color", QString("On Blue"));
    EXPECT_EQ(form.obj(13).get("AS").name(), "Off");
    EXPECT_EQ(form.obj(14).get("AS").name(), "On Blue");
    EXPECT_EQ(form.obj(12).get("V").name(), "On Blue");
    EXPECT_TRUE(form.obj(13).get("V").is_null());
    EXPECT_EQ(get_field(s, "color").value, FieldValue(QString("On Blue")));

    set_field_value(s, "color", QString("red"));
    EXPECT_EQ(form.obj(13).get("AS").name(), "red");
    EXPECT_EQ(form.obj(14).get("AS").name(), "Off");

    // Four ways to say that no button is chosen. All of them must write the name Off rather than
    // remove /V.
    for (const FieldValue& off : {FieldValue(std::monostate{}), FieldValue(QString()), FieldValue(false),
                                  FieldValue(QString("Off"))}) {
        // Choosing red again first gives each round something to clear; otherwise the later rounds
        // would pass on the Off left by the round before.
        set_field_value(s, "color", QString("red"));
        set_field_value(s, "color", off);
        EXPECT_EQ(form.obj(13).get("AS").name(), "Off");
        EXPECT_EQ(form.obj(12).get("V").name(), "Off");
    }

    set_field_value(s, "name", QString());
    // An emptied text field keeps /V as an empty string, whereas the choice fields tested below
    // lose the key.
    EXPECT_TRUE(form.obj(10).get("V").is_string());
    EXPECT_EQ(form.obj(10).get("V").text(), "");

    // The saved file keeps the names escaped and the values where qpdf and pdftotext find them.
    set_field_value(s, "name", QString("Zed"));
    set_field_value(s, "color", QString("On Blue"));
    const QString saved = form.save_and_reopen();
    EXPECT_EQ(form.obj(14).get("AS").name(), "On Blue");
    if (test::tool_available("qpdf")) {
        QByteArray out;
        // qpdf exits with 3 for mere warnings, so 0 asks for a file with neither errors nor
        // warnings.
        EXPECT_EQ(test::run_tool("qpdf", {"--check", saved}, &out), 0) << out.constData();
        // The name as written, with objects out of their compressed streams.
        const QString plain = saved + QStringLiteral(".plain.pdf");
        ASSERT_EQ(test::run_tool("qpdf", {"--object-streams=disable", "--stream-data=uncompress", saved, plain}, &out), 0);
        EXPECT_TRUE(test::read_file(plain).contains("/On#20Blue"));
        ASSERT_EQ(test::run_tool("qpdf", {"--json", "--json-key=acroform", saved}, &out), 0);
        // qpdf's JSON marks text strings with "u:" and shows the name decoded, with a blank,
        // whereas the bytes of the file hold it as #20.
        EXPECT_TRUE(out.contains("\"value\": \"u:Zed\"")) << out.constData();
        EXPECT_TRUE(out.contains("\"appearancestate\": \"/On Blue\"")) << out.constData();
    }
    if (test::tool_available("pdftotext")) {
        QByteArray out;
        ASSERT_EQ(test::run_tool("pdftotext", {saved, "-"}, &out), 0);
        EXPECT_TRUE(out.contains("Zed")) << out.constData();
    }
}

TEST(FormFields, FillingLeavesOtherViewersNothingToRedraw)
{
    // /NeedAppearances asks other viewers to draw every field from its value themselves, which
    // loses what was drawn here. Once filled, every widget has a look, so the flag goes.
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R", "10 0 R 11 0 R");
    // Object 4 is replaced as a whole, so the field list, the font resources and the default
    // appearance have to be given again next to the flag.
    o[4] = "<< /Fields [10 0 R 11 0 R] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) /NeedAppearances true >>";
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx /DA (/Helv 12 Tf 0 g) ";
    o[10] = "<< " + w + "/T (a) /Rect [100 740 300 760] >>";
    // A field drawn by nobody yet: left so, it would vanish in other viewers.
    o[11] = "<< " + w + "/T (b) /Rect [100 700 300 720] /V (Bare) >>";
    FormFile form(test::objects_pdf(o));
    set_field_value(*form.session, "a", QString("Filled"));
    EXPECT_FALSE(form.session->doc().catalog().get("AcroForm").get("NeedAppearances"));
    // Only "a" was filled, yet "b" must have a look as well: once the flag is gone, other viewers
    // no longer draw it from its /V.
    EXPECT_TRUE(form.obj(11).get("AP").get("N").is_stream());
    const QString saved = form.save_and_reopen();
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is needed to read the filled form back";
    QByteArray out;
    ASSERT_EQ(test::run_tool("pdftotext", {saved, "-"}, &out), 0);
    EXPECT_TRUE(out.contains("Filled")) << out.constData();
    EXPECT_TRUE(out.contains("Bare")) << out.constData();
}

// Producers that leave the drawing to the reader store an empty dictionary as a button's
// on look. Such buttons get looks of their own before the flag goes, so a box that is on,
// whether the producer set it or the user did, stays on in poppler after the save and after
// flattening; the buttons that are off stay empty.
TEST(FormFields, ButtonsWithoutADrawnOnLookAreDrawnOn)
{
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is needed to see how poppler draws the buttons";
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 13 0 R 14 0 R", "10 0 R 11 0 R 12 0 R");
    o[4] = "<< /Fields [10 0 R 11 0 R 12 0 R] /DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) "
           "/NeedAppearances true >>";
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R /DA (/ZaDb 0 Tf 0 g) /MK << /BC [1 0 0] >> ";
    o[10] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx /DA (/Helv 12 Tf 0 g) /T (name) /Rect [100 740 300 760] >>";
    o[11] = "<< " + w + "/FT /Btn /T (agree) /Rect [100 680 120 700] /V /Yes /AS /Yes /AP << /N << /Yes << >> >> >> >>";
    // The field itself is object 12, which has no place on the page; its two buttons 13 and 14 are
    // the widgets, and each names its on state as the key in its own /N.
    o[12] = "<< /FT /Btn /Ff 49152 /T (size) /Kids [13 0 R 14 0 R] >>";
    o[13] = "<< " + w + "/Parent 12 0 R /Rect [100 620 120 640] /AS /Off /AP << /N << /small << >> >> >> >>";
    o[14] = "<< " + w + "/Parent 12 0 R /Rect [200 620 220 640] /AS /Off /AP << /N << /large << >> >> >> >>";
    FormFile form(test::objects_pdf(o));
    // Filling a text field is enough to have the buttons drawn too. "agree" is never set here, so
    // its tick can come only from the state the producer stored.
    set_field_value(*form.session, "name", QString("Ann"));
    set_field_value(*form.session, "size", QString("large"));
    EXPECT_FALSE(form.session->doc().catalog().get("AcroForm").get("NeedAppearances"));
    // None of the three came with an Off look, so each one found here was added while filling.
    for (int button : {11, 13, 14})
        EXPECT_TRUE(form.obj(button).get("AP").get("N").get("Off").is_stream()) << button;
    // The tick names no font, so a flattened page keeps no unused one.
    EXPECT_FALSE(form.obj(11).get("AP").get("N").get("Yes").get("Resources").get("Font"));

    // Points from the top-left of the page, the frame left out.
    const auto ink = [](const mupdf::RgbPixels& px, double x0, double y0) {
        // Counts dark pixels in the inner 14 by 14 of a 20 by 20 button, leaving 3 at each side
        // for the frame. A pixel counts when all three channels are below 110, so the red of the
        // frame wouldn't count even where it reaches inwards.
        int dark = 0;
        for (int y = int(y0) + 3; y < int(y0) + 17; ++y)
            for (int x = int(x0) + 3; x < int(x0) + 17; ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
                dark += p[0] < 110 && p[1] < 110 && p[2] < 110;
            }
        return dark;
    };
    // The order matters: both rounds work on the same form, and flattening draws the widgets into
    // the page, so the round that looks at live fields has to come first.
    for (const char* when : {"saved", "flattened"}) {
        SCOPED_TRACE(when);
        if (QByteArray(when) == "flattened")
            flatten_forms(*form.session);
        const QString saved = form.save_and_reopen(QString::fromLatin1(when) + ".pdf");
        QByteArray out;
        const QString root = form.dir.filePath(QString::fromLatin1(when));
        // At 72 dpi one pixel is one point, so positions on the page serve as pixel positions.
        // With -singlefile the output is named root.ppm, without a page number.
        ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "72", "-singlefile", saved, root}, &out), 0) << out.constData();
        const mupdf::RgbPixels px = test::read_ppm(test::read_file(root + ".ppm"));
        // ink indexes the samples directly, so an image without any width has to end the test
        // here.
        ASSERT_GT(px.width, 0);
        // The box's upper edge is at 700 on a page 792 high, so it starts 92 from the top; the
        // radio buttons' edge at 640 gives 152.
        EXPECT_GT(ink(px, 100, 92), 4) << "the producer's checked box";
        EXPECT_EQ(ink(px, 100, 152), 0) << "the radio button that is off";
        EXPECT_GT(ink(px, 200, 152), 4) << "the chosen radio button";
    }
}

TEST(FormFields, CheckboxWithoutOnNameAndOwnNameUnderANamingNode)
{
    QMap<int, QByteArray> o = test::form_base("11 0 R", "10 0 R");
    o[10] = "<< /T (group) /Kids [11 0 R] >>";
    // This widget has a /T of its own, so it is a field under a node that merely adds "group" to
    // the name. Its value is therefore written to 11 and not to the parent, unlike that of a radio
    // group, whose buttons have no names.
    o[11] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /Parent 10 0 R /FT /Btn /T (box) /Rect [10 10 25 25] >>";
    FormFile form(test::objects_pdf(o));
    // With no look to take a name from, there is no on state to report, and ticking the box falls
    // back to "Yes".
    EXPECT_EQ(get_field(*form.session, "group.box").widgets.first().on_state, std::nullopt);
    set_field_value(*form.session, "group.box", true);
    EXPECT_EQ(form.obj(11).get("V").name(), "Yes");
    EXPECT_TRUE(form.obj(10).get("V").is_null());
    EXPECT_EQ(get_field(*form.session, "group.box").value, FieldValue(true));
    set_field_value(*form.session, "group.box", false);
    EXPECT_EQ(form.obj(11).get("V").name(), "Off");
}

TEST(FormFields, WritesChoiceValues)
{
    FormFile form(test::sample_form());
    PdfSession& s = *form.session;
    set_field_value(s, "many", QStringList({"b", "a"}));
    // /V keeps the order the values were given in, while /I lists their indexes in rising order: b
    // and a become [(b)(a)] and [0 1]. Either key may be written first, so both arrangements are
    // accepted.
    EXPECT_EQ(form.text(16).contains("/V[(b)(a)]/I[0 1]") || form.text(16).contains("/I[0 1]/V[(b)(a)]"), true)
        << form.text(16).constData();
    EXPECT_EQ(get_field(s, "many").value, FieldValue(QStringList({"b", "a"})));
    set_field_value(s, "many", std::monostate{});
    EXPECT_TRUE(form.obj(16).get("V").is_null());
    // The indexes must go together with the value; left behind, they would still mark options as
    // chosen.
    EXPECT_TRUE(form.obj(16).get("I").is_null());

    // "one" takes a single choice, so of several values the first is kept and the rest dropped.
    set_field_value(s, "one", QStringList({"y", "x"}));
    EXPECT_EQ(get_field(s, "one").value, FieldValue(QStringList({"y"})));
    set_field_value(s, "one", QStringList());
    EXPECT_TRUE(form.obj(20).get("V").is_null());

    set_field_value(s, "pick", QString("c"));
    EXPECT_EQ(get_field(s, "pick").value, FieldValue(QString("c")));

    // Read-only keeps the person filling in away (no tab stop), not the program.
    form.obj(15).put_int("Ff", 131072 | FF_READ_ONLY);
    form.obj(10).put_int("Ff", FF_READ_ONLY);
    set_field_value(s, "pick", QString("a"));
    set_field_value(s, "name", QString("Ro"));
    EXPECT_EQ(get_field(s, "pick").value, FieldValue(QString("a")));
    EXPECT_EQ(get_field(s, "name").value, FieldValue(QString("Ro")));
}

TEST(FormFields, RefusesValuesAndFieldsItCannotFill)
{
    FormFile form(test::sample_form());
    PdfSession& s = *form.session;
    const struct {
        QString name;
        FieldValue value;
        QString message;
    } cases[] = {
        {"nobody", QString("x"), "No form field named 'nobody'."},
        {"it's", QString("x"), "No form field named \"it's\"."},
        {"go", QString("x"), "go can't be filled in."},
        {"sig", QString("x"), "sig can't be filled in."},
        {"color", QString("green"), "'green' isn't an option of color."},
        {"pick", QString("zz"), "'zz' isn't an option of pick."},
        {"many", QStringList({"a", "q", "r"}), "'q' isn't an option of many."},
    };
    // Comparing whole snapshots shows that values are checked before anything is written, even
    // when part of a list is valid.
    const QByteArray before = s.snapshot();
    for (const auto& c : cases)
        EXPECT_EQ(message_of([&] { set_field_value(s, c.name, c.value); }), c.message) << c.name.toStdString();
    EXPECT_FALSE(s.is_modified());
    EXPECT_EQ(form.obj(16).get("V").is_null(), true);
    EXPECT_EQ(s.snapshot(), before);

    // With the edit flag a dropdown takes free text, so "zz", refused a moment ago, is now stored.
    form.obj(15).put_int("Ff", 131072 | FF_COMBO_EDIT);
    set_field_value(s, "pick", QString("zz"));
    EXPECT_EQ(get_field(s, "pick").value, FieldValue(QString("zz")));
}

TEST(FormFields, BrokenFieldTreesAreListedAsFarAsTheyRead)
{
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 16 0 R 20 0 R", "15 0 R 16 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    o[10] = "<< " + w + "/T (notype) /Rect [0 0 10 10] >>";
    // A negative /MaxLen counts as no limit and is reported as 0.
    o[11] = "<< " + w + "/FT /Tx /Rect [0 20 10 30] /MaxLen -4 /V (kept) >>";
    // Only entries that read as an option survive: the plain string gives "ok" for both value and
    // label, the array gives "e" and "Ee" with its third item ignored, and the empty array, the
    // number and the dictionary are passed over.
    o[12] = "<< " + w + "/FT /Ch /T (odd) /Rect [0 40 10 50] /Opt [[] 7 (ok) [(e) (Ee) (extra)] << >>] >>";
    o[13] = "<< " + w + "/FT /Tx /T (loop) /Parent 15 0 R /Rect [0 60 10 70] /MaxLen 0 >>";
    // The rectangle has three numbers and reads as an empty one. The script's date format is an
    // empty string, so the field stays text.
    o[14] = "<< " + w + "/FT /Tx /T (bad) /Rect [0 80 10] /AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"\"\\)) >> >> >>";
    // Objects 15 and 17 name each other as parent. Building the name must stop on meeting a node
    // again, which gives "q.p.loop" rather than an endless climb.
    o[15] = "<< /T (p) /Parent 17 0 R /Kids [13 0 R] >>";
    o[16] = "<< " + w + "/FT /Tx /T (ghost) /Rect [0 90 10 100] >>";
    o[17] = "<< /T (q) /Parent 15 0 R >>";
    o[20] = "<< " + w + "/FT /Tx /T (nofont) /Rect [0 0 50 20] /DA (/NoSuch 12 Tf 0 g) >>";
    // Listed in /Fields, but its page is gone from the page tree.
    o[18] = "<< /Type /Page /MediaBox [0 0 10 10] /Annots [19 0 R] >>";
    o[19] = "<< " + w + "/FT /Tx /T (orphan) /P 18 0 R /Rect [0 0 5 5] >>";
    // This form has no font resources, so the font named by "nofont" can't be found anywhere;
    // filling that field must work all the same.
    o[4] = "<< /Fields [15 0 R 16 0 R 19 0 R] >>";
    FormFile form(test::objects_pdf(o));
    // The listing follows the page's widgets, not /Fields: "odd", "bad" and "nofont" appear though
    // /Fields doesn't mention them, and "orphan" doesn't though it does. Object 10 is left out
    // because nothing gives it a field type.
    const QList<FormField> fields = list_fields(*form.session);
    QStringList names;
    for (const FormField& f : fields)
        names << f.name;
    EXPECT_EQ(names, QStringList({"(unnamed 11)", "odd", "q.p.loop", "bad", "ghost", "nofont"}));
    EXPECT_EQ(field(fields, "(unnamed 11)").max_length, 0);
    EXPECT_EQ(field(fields, "odd").options, QStringList({"ok", "e"}));
    EXPECT_EQ(field(fields, "odd").labels, QStringList({"ok", "Ee"}));
    EXPECT_EQ(field(fields, "bad").kind, FieldKind::TEXT);
    EXPECT_EQ(field(fields, "bad").widgets.first().rect, FieldRect{});
    // A field whose parents loop is refused before anything is written; the others fill.
    const QByteArray before = form.session->snapshot();
    EXPECT_EQ(message_of([&] { set_field_value(*form.session, "q.p.loop", QString("x")); }),
              "q.p.loop can't be filled in.");
    EXPECT_EQ(form.session->snapshot(), before);
    set_field_value(*form.session, "ghost", QString("filled"));
    set_field_value(*form.session, "bad", QString("too"));
    EXPECT_EQ(get_field(*form.session, "ghost").value, FieldValue(QString("filled")));
    EXPECT_EQ(get_field(*form.session, "bad").value, FieldValue(QString("too")));
    set_field_value(*form.session, "nofont", QString("any"));
    EXPECT_EQ(get_field(*form.session, "nofont").value, FieldValue(QString("any")));
}

TEST(FormFields, NamesAndLabelKeys)
{
    EXPECT_EQ(_pdf_name("On Blue"), "/On#20Blue");
    EXPECT_EQ(_pdf_name("a.b-c_d1"), "/a.b-c_d1");
    // The letter é stays as it is, while # itself has to be escaped because it starts an escape.
    // The euro sign is written as its three UTF-8 bytes, E2 82 AC.
    EXPECT_EQ(_pdf_name(QString::fromUtf8("né#")), QString::fromUtf8("/né#23"));
    EXPECT_EQ(_pdf_name(QString::fromUtf8("x€")), "/x#E2#82#AC");
    EXPECT_EQ(_name_text("On Blue"), "On Blue");
    EXPECT_EQ(_name_text("caf\xc3\xa9"), QString::fromUtf8("café"));
    // A lone E9 byte isn't valid UTF-8, so it is read as the single-byte é instead of being lost.
    EXPECT_EQ(_name_text("caf\xe9"), QString::fromUtf8("café"));
    EXPECT_EQ(_name_text(_pdf_name_bytes(QString::fromUtf8("é€"))), QString::fromUtf8("é€"));

    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R", "10 0 R 11 0 R");
    o[10] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Btn /T (yes) /Rect [10 10 25 25] /DA (0 g /Helv 9.5 Tf) "
            "/VAVILabel (I agree) /VAVIBox [10 60 120 80] >>";
    o[11] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Btn /T (old) /Rect [10 100 25 115] "
            "/VAVILabel (Old) /VAVIBox [1 2 3] /DA (/Helv Tf) >>";
    FormFile form(test::objects_pdf(o));
    mupdf::Document& doc = form.session->doc();
    EXPECT_EQ(radio_label(doc, 10), QString("I agree"));
    EXPECT_EQ(label_box(doc, 10), (FieldRect{10, 60, 120, 80}));
    // A box needs four numbers; with three it counts as absent, and the field's rectangle comes
    // from /Rect.
    EXPECT_EQ(label_box(doc, 11), std::nullopt);
    EXPECT_EQ(get_field(*form.session, "yes").widgets.first().rect, (FieldRect{10, 60, 120, 80}));
    // /Rect counts from the bottom of the page and the result from the top: 792 - 115 = 677 and
    // 792 - 100 = 692. A label box is already stored from the top and is returned unturned.
    EXPECT_EQ(get_field(*form.session, "old").widgets.first().rect, (FieldRect{10, 677, 25, 692}));
    // The size is the number before Tf, even when a colour comes first. With no number there it
    // reads as 0.
    EXPECT_EQ(da_size(doc, 10), 9.5);
    EXPECT_EQ(da_size(doc, 11), 0);
    set_label_box(doc, 11, FieldRect{1.23456, 2, 3, 4});
    // Coordinates are written with three decimals at most, so 1.23456 becomes 1.235.
    EXPECT_EQ(form.text(11).contains("/VAVIBox[1.235 2 3 4]"), true) << form.text(11).constData();
    EXPECT_EQ(_parent_xref(doc, 10), std::nullopt);
    EXPECT_EQ(_helv_font_xref(doc), 5);
}

TEST(FormDates, ParsesAndFormatsInTheFieldsNotation)
{
    // Each row holds the typed text, the field's format and the date expected, or none. The format
    // decides between day first and month first, yet a year-first date is read under any of these
    // formats' separators, as " 2026-03-04 " under dd.mm.yyyy. Two-digit years split between
    // centuries: 26 gives 2026 and 69 gives 1969. The weekday isn't checked, since 4 March 2026 is
    // a Wednesday. A day that doesn't exist or a three-digit year gives no date.
    const struct {
        QString text;
        QString format;
        std::optional<QDate> date;
    } parses[] = {
        {"3/4/2026", "mm/dd/yyyy", QDate(2026, 3, 4)},
        {" 2026-03-04 ", "dd.mm.yyyy", QDate(2026, 3, 4)},
        {"04.03.2026", "dd.mm.yyyy", QDate(2026, 3, 4)},
        {"3/4/26", "", QDate(2026, 3, 4)},
        {"3/4/69", "", QDate(1969, 3, 4)},
        {"4-MAR-2026", "", QDate(2026, 3, 4)},
        {"march  4, 2026", "", QDate(2026, 3, 4)},
        {"Friday, 4 March 2026", "dddd, d mmmm yyyy", QDate(2026, 3, 4)},
        {"02/30/2026", "mm/dd/yyyy", std::nullopt},
        {"", "mm/dd/yyyy", std::nullopt},
        {"tomorrow", "mm/dd/yyyy", std::nullopt},
        {"3/4/226", "mm/dd/yyyy", std::nullopt},
    };
    for (const auto& c : parses)
        EXPECT_EQ(parse_date(c.text, c.format), c.date) << c.text.toStdString();

    const QDate d(2026, 3, 4);
    EXPECT_EQ(format_date(d, "d mmm yyyy"), "4 Mar 2026");
    // An empty format falls back to month, day and four-digit year.
    EXPECT_EQ(format_date(d, ""), "03/04/2026");
    // Only lower-case codes are replaced, so the time part HH:MM stays as written and its MM isn't
    // taken for the month.
    EXPECT_EQ(format_date(d, "dddd, mmmm d, yy HH:MM"), "Wednesday, March 4, 26 HH:MM");
    EXPECT_EQ(format_date(d, "ddd m/d"), "Wed 3/4");
}
