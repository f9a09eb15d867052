/*
 * Exercises the life of a form field described by a FieldSpec: validation, creation, reading back,
 * moving, updating, replacing and deleting. Specs go into create_field or update_field, and
 * field_spec or get_field reads the result from the document, often after saving and reopening.
 * The spec that delete_field returns can be passed to create_field again, which is how undo is
 * tested. Other tests look at the raw PDF objects, to pin down which keys belong to a field and
 * which to its widgets, or start from forms laid out as another program might write them. Refusals
 * are compared by message and must leave the document unchanged.
 */
#include "core/forms/buttons.h"
#include "core/forms/design.h"
#include "core/forms/field_objects.h"
#include "core/forms/labelled_buttons.h"
#include "core/mupdf/content_objects.h"
#include "form_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;
using test::FormFile;

namespace {

// Returns an empty string when run() throws no PdfError, which the validation tests use as the
// expected text for accepted input.
QString message_of(const std::function<void()>& run)
{
    try {
        run();
    } catch (const PdfError& e) {
        return e.message();
    }
    return {};
}

// Two letter pages, the second turned by 90, and an empty form.
QByteArray blank_form()
{
    QMap<int, QByteArray> o = test::form_base("", "");
    // Replaces the page tree of the base form so that it also lists object 8. Page index 0 is then
    // object 3 and page index 1 the turned object 8.
    o[2] = "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>";
    o[8] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>";
    return test::objects_pdf(o);
}

// Sets just these four members and leaves the rest at the defaults of FieldSpec, so a test states
// only what matters to it. Rectangles are x0, y0, x1, y1 with y counted down from the top of the
// page, unlike /Rect in the file.
FieldSpec spec_of(FieldKind kind, const QString& name, const FieldRect& rect = {100, 100, 250, 120}, int page = 0)
{
    FieldSpec s;
    s.name = name;
    s.kind = kind;
    s.page = page;
    s.rect = rect;
    return s;
}

FieldSpec radio_spec(const QString& name, int page = 0)
{
    // The field's own rectangle repeats that of the first button, which is also what a group reads
    // back as. Options, rectangles and labels run in parallel, one entry per button, and the value
    // names an option, not a label.
    FieldSpec s = spec_of(FieldKind::RADIO, name, {100, 200, 280, 212.5}, page);
    s.options = {"Choice1", "Choice2"};
    s.option_rects = {{100, 200, 280, 212.5}, {100, 218.5, 280, 231}};
    s.labels = {"Yes, please", "No"};
    s.value = QStringLiteral("Choice2");
    return s;
}

bool near(const FieldRect& a, const FieldRect& b)
{
    // A hundredth of a point leaves room for three-decimal rounding but is far too little to hide
    // a misplaced field.
    return std::abs(a.x0 - b.x0) < 0.01 && std::abs(a.y0 - b.y0) < 0.01 && std::abs(a.x1 - b.x1) < 0.01 &&
           std::abs(a.y1 - b.y1) < 0.01;
}

// Rectangles read back carry the file's three decimals; compare them apart.
void expect_same_spec(FieldSpec got, FieldSpec want)
{
    EXPECT_TRUE(near(got.rect, want.rect)) << got.name.toStdString();
    // The sizes are asserted before the loop so that it can't index past the end of the shorter
    // list. A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(got.option_rects.size(), want.option_rects.size());
    for (qsizetype i = 0; i < got.option_rects.size(); ++i)
        EXPECT_TRUE(near(got.option_rects[i], want.option_rects[i]));
    ASSERT_EQ(got.extra_widgets.size(), want.extra_widgets.size());
    for (qsizetype i = 0; i < got.extra_widgets.size(); ++i) {
        EXPECT_EQ(got.extra_widgets[i].page, want.extra_widgets[i].page);
        EXPECT_TRUE(near(got.extra_widgets[i].rect, want.extra_widgets[i].rect));
    }
    // The rectangles were compared above with a tolerance, so the expected ones are copied over
    // before the exact comparison of everything else. Both specs are taken by value, so the
    // caller's stay as they are.
    got.rect = want.rect;
    got.option_rects = want.option_rects;
    got.extra_widgets = want.extra_widgets;
    EXPECT_EQ(got, want) << got.name.toStdString();
}

}  // namespace

TEST(FieldSpecValidation, RefusesEachProblemWithItsMessage)
{
    const QString name_msg = "A field needs a name without dots, brackets or backslashes.";
    // Each change is applied to a text field that is valid by itself, so the message can be put
    // down to that one change.
    struct Case {
        const char* what;
        std::function<void(FieldSpec&)> change;
        QString message;
    };
    // An empty message means the spec is accepted: square brackets, outer spaces and Cyrillic
    // letters are all fine in a name, while dots, round brackets and backslashes are not.
    const QList<Case> cases{
        {"dot", [](FieldSpec& s) { s.name = "a.b"; }, name_msg},
        {"round bracket", [](FieldSpec& s) { s.name = "a(1)"; }, name_msg},
        {"backslash", [](FieldSpec& s) { s.name = "a\\b"; }, name_msg},
        {"blank", [](FieldSpec& s) { s.name = "  "; }, name_msg},
        {"square brackets and spaces", [](FieldSpec& s) { s.name = " a[0] "; }, ""},
        {"not Latin", [](FieldSpec& s) { s.name = "имя"; }, ""},
        {"combo without choices", [](FieldSpec& s) { s.kind = FieldKind::COMBO; }, "Add at least one choice."},
        {"list choice no font draws",
         [](FieldSpec& s) {
             s.kind = FieldKind::LIST;
             // The Polish and Japanese choices must get through, with the help of a font on the
             // computer. The message names just the last character, which lies in a private use
             // area where fonts normally have nothing to draw.
             s.options = {"Łódź", "日本", "Tea \U000F0001"};
         },
         "No font on this computer can draw \u201C\U000F0001\u201D (U+F0001). Nothing was changed: remove it or "
         "install a font that has it."},
        {"radio with a rectangle too many",
         [](FieldSpec& s) {
             s = radio_spec("r");
             // Three rectangles for two options: a mismatch between these counts gets the same
             // message as too few buttons.
             s.option_rects.append({0, 0, 10, 10});
         },
         "A radio group needs at least two buttons."},
        {"radio with one button",
         [](FieldSpec& s) {
             s = radio_spec("r");
             // The two labels of radio_spec remain, so they no longer match either. The expected
             // message shows that the number of buttons is checked before the number of labels.
             s.options = {"A"};
             s.option_rects = {{0, 0, 10, 10}};
         },
         "A radio group needs at least two buttons."},
        {"radio values alike",
         [](FieldSpec& s) {
             s = radio_spec("r");
             s.options = {"A", "A"};
         },
         "Each radio button needs its own value."},
        {"radio texts too few",
         [](FieldSpec& s) {
             s = radio_spec("r");
             s.options = {"A", "B", "C"};
             // The third rectangle keeps options and rectangles equal in number, so that
             // validation gets as far as the labels, of which there are still two.
             s.option_rects.append({0, 300, 10, 310});
         },
         "Each radio button needs its own text (it may be empty)."},
        {"date without format", [](FieldSpec& s) { s.kind = FieldKind::DATE; }, "Choose a date format."},
        {"button without address",
         [](FieldSpec& s) {
             s.kind = FieldKind::BUTTON;
             // Nothing but a space follows the prefix, and that counts as no address.
             s.action = "url: ";
         },
         "Type the web address the button opens."},
        {"no width", [](FieldSpec& s) { s.rect = {100, 100, 100, 120}; }, "A field needs a width and a height."},
    };
    for (const Case& c : cases) {
        // A new spec for each case keeps one case's change from reaching the next.
        FieldSpec s = spec_of(FieldKind::TEXT, "ok");
        c.change(s);
        EXPECT_EQ(message_of([&] { s.validate(); }), c.message) << c.what;
    }
}

TEST(FieldSpecValidation, DateFormatsReachTheScriptOnlyAsDateLetters)
{
    const QString refused =
        "A date format can hold only date letters, digits, spaces and separators, without quotes or backslashes.";
    FieldSpec s = spec_of(FieldKind::DATE, "when");
    // Time letters, commas, colons and slashes have to pass as well as plain dates, so a stricter
    // rule would break ordinary formats.
    for (const QString& format : {QString("mm/dd/yyyy"), QString("dd.mm.yy"), QString("d mmmm, yyyy"), QString("m/d/yy HH:MM tt")}) {
        s.date_format = format;
        EXPECT_EQ(message_of([&] { s.validate(); }), "") << format.toStdString();
    }
    // The format is written between double quotes in a script such as
    // AFDate_FormatEx("mm/dd/yyyy"). A quote would end that string early, a backslash would start
    // an escape, and line breaks, including U+2028, may not be allowed inside it, so each of these
    // is refused.
    for (const QString& format : {QString("mm\"); app.alert(1); (\""), QString("dd\\mm"), QString("dd\nmm"),
                                  QString("dd'mm"), QString("dd\u2028mm"), QString("dd\rmm")}) {
        s.date_format = format;
        EXPECT_EQ(message_of([&] { s.validate(); }), refused) << format.toStdString();
    }
}

TEST(FieldDesign, APlainDocumentGetsAForm)
{
    FormFile f(test::numbered_pdf(1));
    FieldSpec text = spec_of(FieldKind::TEXT, "First");
    text.value = QStringLiteral("typed");
    // The document has no form yet, so creating the first field also has to make /AcroForm with
    // its field list and the default font Helv.
    create_field(*f.session, text);
    EXPECT_TRUE(f.session->is_modified());
    f.save_and_reopen();
    EXPECT_EQ(get_field(*f.session, "First").value, FieldValue(QStringLiteral("typed")));
    const mupdf::Obj form = f.session->doc().catalog().get("AcroForm");
    EXPECT_TRUE(form.get("DR").get("Font").get("Helv").resolve().is_dict());
    EXPECT_EQ(form.get("Fields").resolve().len(), 1);
}

TEST(FieldDesign, UniqueNames)
{
    FormFile f(blank_form());
    // An empty base falls back to "Field", and the dot, which names can't hold, becomes an
    // underscore. Numbering starts at 1 even when nothing is in the way.
    EXPECT_EQ(unique_name(*f.session, ""), "Field1");
    EXPECT_EQ(unique_name(*f.session, "a.b"), "a_b1");
    create_field(*f.session, spec_of(FieldKind::TEXT, "Text1"));
    create_field(*f.session, spec_of(FieldKind::TEXT, "Text2", {100, 150, 250, 170}));
    // Text1 and Text2 are taken, so the first free number is 3.
    EXPECT_EQ(unique_name(*f.session, "Text"), "Text3");
}

TEST(FieldDesign, EveryKindReadsBackAsItsSpecAndSurvivesDeleteAndUndo)
{
    FormFile f(blank_form());
    QList<FieldSpec> specs;
    FieldSpec text = spec_of(FieldKind::TEXT, "Name", {72, 72, 300, 92});
    text.value = QStringLiteral("Ann");
    text.tooltip = "Your name";
    text.required = true;
    text.multiline = true;
    text.max_length = 20;
    text.font_size = 12;
    // A second place for the same field, on page index 1. It forces the form with a parent object
    // and two widgets, which is checked below.
    text.extra_widgets = {{1, {72, 72, 300, 92}}};
    specs << text;
    FieldSpec date = spec_of(FieldKind::DATE, "Born", {72, 100, 200, 120});
    date.date_format = "mm/dd/yyyy";
    date.value = QStringLiteral("01/02/2003");
    specs << date;
    FieldSpec box = spec_of(FieldKind::CHECKBOX, "Agree", {72, 130, 87, 145});
    box.value = true;
    box.read_only = true;
    specs << box;
    FieldSpec labelled = spec_of(FieldKind::CHECKBOX, "News", {72, 150, 252, 162.5});
    labelled.value = false;
    // Unlike "Agree", this checkbox has its text beside it, so the rectangle covers box and text
    // together and must read back as that whole area.
    labelled.labels = {"Send me news"};
    specs << labelled;
    FieldSpec combo = spec_of(FieldKind::COMBO, "Pick", {72, 170, 200, 190});
    combo.options = {"a", "b"};
    combo.value = QStringLiteral("b");
    combo.editable_combo = true;
    specs << combo;
    FieldSpec list = spec_of(FieldKind::LIST, "Many", {72, 200, 200, 260});
    list.options = {"x", "y", "z"};
    list.multiselect = true;
    list.value = QStringList{"x", "z"};
    specs << list;
    specs << spec_of(FieldKind::SIGNATURE, "Sig", {300, 300, 500, 345});
    FieldSpec push = spec_of(FieldKind::BUTTON, "Go", {400, 72, 460, 92});
    push.caption = "Clear";
    push.action = "reset";
    specs << push;
    FieldSpec image = spec_of(FieldKind::BUTTON, "Photo", {400, 100, 500, 200});
    image.action = "image";
    specs << image;
    FieldSpec radio = radio_spec("Size");
    radio.option_rects = {{300, 400, 480, 412.5}, {300, 418.5, 480, 431}};
    // Must follow the moved buttons, since a group reads back with its first button's rectangle as
    // its own.
    radio.rect = radio.option_rects.first();
    specs << radio;
    // 30 wide and 200 high in unrotated coordinates. On the page turned by 90 degrees this shows
    // as a wide, low field, the case where text could end up lying on its side.
    FieldSpec turned = spec_of(FieldKind::TEXT, "Across", {100, 100, 130, 300}, 1);
    turned.value = QStringLiteral("upright");
    specs << turned;

    // All fields are created before the first is deleted, so each deletion happens with the others
    // around it and would show if it took a neighbour along.
    for (const FieldSpec& s : specs)
        create_field(*f.session, s);
    // A field shown in two places is one field with two widgets, filled together.
    const FormField name = get_field(*f.session, "Name");
    ASSERT_EQ(name.widgets.size(), 2);
    // Name and value have to sit on the shared parent; if each widget had its own, filling one
    // place would leave the other behind.
    const mupdf::Obj parent = f.obj(name.widgets[0].xref).get("Parent");
    EXPECT_EQ(f.obj(name.widgets[1].xref).get("Parent").num(), parent.num());
    EXPECT_EQ(parent.get("T").text(), "Name");
    set_field_value(*f.session, "Name", QStringLiteral("Bo"));
    EXPECT_EQ(parent.get("V").text(), "Bo");
    // Puts the original value back, because the loop below compares the field with its spec, which
    // says "Ann".
    set_field_value(*f.session, "Name", QStringLiteral("Ann"));
    for (const FieldSpec& s : specs) {
        SCOPED_TRACE(s.name.toStdString());
        expect_same_spec(field_spec(*f.session, s.name), s);
        // The returned spec is all that undo has to work with, so whatever it failed to carry
        // would be missing after create_field and show in the second comparison.
        const FieldSpec deleted = delete_field(*f.session, s.name);
        EXPECT_FALSE(field_names(*f.session).contains(s.name));
        create_field(*f.session, deleted);
        expect_same_spec(field_spec(*f.session, s.name), s);
    }
    // Nothing lost or doubled on the way, and the saved file reads back the same.
    f.save_and_reopen();
    // Both counts must equal the number of specs. A widget listed as a field of its own, or an
    // entry left over from a deletion, would make /Fields longer, and the field with two widgets
    // still counts once.
    EXPECT_EQ(field_names(*f.session).size(), specs.size());
    EXPECT_EQ(f.session->doc().catalog().get("AcroForm").get("Fields").resolve().len(), specs.size());
    for (const FieldSpec& s : specs)
        expect_same_spec(field_spec(*f.session, s.name), s);
}

TEST(FieldDesign, RadioGroupIsOneFieldWithNamelessButtons)
{
    FormFile f(blank_form());
    // The name is outside ASCII, so reading /T back also tests how text is encoded.
    const QString name = QString::fromUtf8("Größe");
    FieldSpec s = radio_spec(name);
    create_field(*f.session, s);
    const FormField field = get_field(*f.session, name);
    ASSERT_EQ(field.widgets.size(), 2);
    const mupdf::Obj first = f.obj(field.widgets[0].xref);
    const mupdf::Obj second = f.obj(field.widgets[1].xref);
    const mupdf::Obj group = first.get("Parent");
    ASSERT_TRUE(group.is_indirect());
    EXPECT_EQ(group.get("V").name(), "Choice2");
    // 49152 is 32768 for a radio group plus 16384, which keeps a click on the chosen button from
    // switching it off.
    EXPECT_EQ(group.get("Ff").to_int(), 49152);
    EXPECT_EQ(group.get("T").text(), name);
    // /AS is the state each button shows. It has to agree with /V on the group: the chosen button
    // has the option's name and the other has Off.
    EXPECT_EQ(second.get("AS").name(), "Choice2");
    EXPECT_EQ(first.get("AS").name(), "Off");
    // Name, type, flags, value and tooltip belong to the group alone. A button with its own /T
    // would be a separate field below the group instead of one of its choices.
    for (const mupdf::Obj& w : {first, second}) {
        for (const char* key : {"T", "FT", "Ff", "V", "TU"})
            EXPECT_TRUE(w.resolve().get(key).is_null()) << key;
        EXPECT_EQ(w.get("MK").get("CA").string_bytes(), "l");
    }
    const mupdf::Obj fields = f.session->doc().catalog().get("AcroForm").get("Fields").resolve();
    QList<int> listed;
    for (int i = 0; i < fields.len(); ++i)
        listed << fields.at(i).num();
    // The field list holds the group and not its buttons, which are reached through the group.
    EXPECT_EQ(listed, QList<int>{group.num()});

    // A value that is no option leaves every button off.
    s.name = "Other";
    s.value = QStringLiteral("Choice9");
    s.option_rects = {{300, 200, 480, 212.5}, {300, 218.5, 480, 231}};
    create_field(*f.session, s);
    const FormField other = get_field(*f.session, "Other");
    // The file says /Off where the program reads no value at all, hence the std::monostate below.
    EXPECT_EQ(f.obj(other.widgets[0].xref).get("Parent").get("V").name(), "Off");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(other.value));
}

TEST(FieldDesign, RefusalsLeaveTheDocumentAsItWas)
{
    FormFile f(blank_form());
    create_field(*f.session, spec_of(FieldKind::TEXT, "Taken"));
    // The written bytes are the measure: after all the refusals up to the second write, the output
    // must be identical, so a check that came after a first change would fail here.
    const QByteArray before = f.session->doc().write({});
    EXPECT_EQ(message_of([&] { create_field(*f.session, spec_of(FieldKind::TEXT, "Taken", {1, 1, 50, 20})); }),
              "There is already a field named 'Taken'.");
    EXPECT_EQ(message_of([&] { create_field(*f.session, spec_of(FieldKind::TEXT, "Far", {1, 1, 50, 20}, 7)); }),
              "That page isn't in the document.");
    EXPECT_EQ(message_of([&] { create_field(*f.session, spec_of(FieldKind::TEXT, "a.b")); }),
              "A field needs a name without dots, brackets or backslashes.");
    EXPECT_EQ(message_of([&] { field_spec(*f.session, "Gone"); }), "No form field named 'Gone'.");
    EXPECT_EQ(message_of([&] { move_widget(*f.session, 0, 9999, {0, 0, 10, 10}); }),
              "That field is no longer on the page.");
    FieldSpec other_kind = spec_of(FieldKind::CHECKBOX, "Taken");
    EXPECT_EQ(message_of([&] { update_field(*f.session, "Taken", other_kind); }),
              "Changing the kind of field means recreating it.");
    FieldSpec bad = spec_of(FieldKind::COMBO, "New");
    // The combo has no choices, so it has to be refused before "Taken" is deleted to make room for
    // it.
    EXPECT_EQ(message_of([&] { replace_field(*f.session, "Taken", bad); }), "Add at least one choice.");
    EXPECT_EQ(f.session->doc().write({}), before);

    // A failure after the widget was made takes it away again; a replacement that fails
    // that late puts the old field back.
    const FieldSpec taken = field_spec(*f.session, "Taken");
    FieldSpec late = spec_of(FieldKind::LIST, "Late", {300, 300, 400, 360});
    late.options = {"a", "b"};
    // Choice "q" isn't among the options, but validation lets it through. The failure comes only
    // when the value is set, after the widget exists, which makes this the late case.
    late.value = QStringList{"q"};
    EXPECT_EQ(message_of([&] { create_field(*f.session, late); }), "'q' isn't an option of Late.");
    EXPECT_EQ(field_names(*f.session), QSet<QString>{"Taken"});
    EXPECT_EQ(message_of([&] { replace_field(*f.session, "Taken", late); }), "'q' isn't an option of Late.");
    EXPECT_EQ(field_names(*f.session), QSet<QString>{"Taken"});
    EXPECT_EQ(field_spec(*f.session, "Taken"), taken);
    // One annotation and one field entry: neither the half-made list nor a second copy of the
    // restored field may remain.
    EXPECT_EQ(f.session->doc().page_object(0).get("Annots").resolve().len(), 1);
    EXPECT_EQ(f.session->doc().catalog().get("AcroForm").get("Fields").resolve().len(), 1);
}

TEST(FieldDesign, DeletingOneFieldOfADottedNameKeepsItsSibling)
{
    QMap<int, QByteArray> o = test::form_base("11 0 R 12 0 R", "10 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R /Parent 10 0 R /FT /Tx ";
    // Object 10 only groups: it has a name and children but no type or widget. The full names are
    // put together from it, as in Address.Street.
    o[10] = "<< /T (Address) /Kids [11 0 R 12 0 R] >>";
    o[11] = "<< " + w + "/T (Street) /Rect [100 700 300 720] >>";
    o[12] = "<< " + w + "/T (City) /Rect [100 670 300 690] >>";
    FormFile f(test::objects_pdf(o));
    const FieldSpec street = delete_field(*f.session, "Address.Street");
    EXPECT_EQ(field_names(*f.session), QSet<QString>{"Address.City"});
    // Reads the list anew at each call, so the same check serves before and after the undo.
    auto top_fields = [&] { return mupdf::object_text(f.session->doc().catalog().get("AcroForm").get("Fields")); };
    // The parent has to stay listed while City still hangs below it; removing it would take City
    // out of the form.
    EXPECT_EQ(top_fields(), "[10 0 R]");

    // Undoing the deletion puts the field back under its parent.
    create_field(*f.session, street);
    EXPECT_EQ(field_names(*f.session), (QSet<QString>{"Address.City", "Address.Street"}));
    EXPECT_EQ(top_fields(), "[10 0 R]");
    expect_same_spec(field_spec(*f.session, "Address.Street"), street);
    // Without such a parent a dotted name stays refused.
    FieldSpec loose = street;
    loose.name = "Nowhere.Street";
    EXPECT_EQ(message_of([&] { create_field(*f.session, loose); }),
              "A field needs a name without dots, brackets or backslashes.");
}

TEST(FieldDesign, RadioGroupOfAnotherProgramKeepsEachButtonOnItsPage)
{
    QMap<int, QByteArray> o = test::form_base("13 0 R", "12 0 R");
    o[2] = "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>";
    // Each page lists just its own button, while the group in object 12 ties the two together
    // across pages.
    o[8] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [14 0 R] >>";
    const QByteArray w = "/Type /Annot /Subtype /Widget /Parent 12 0 R ";
    o[12] = "<< /FT /Btn /Ff 49152 /T (side) /V /b /Kids [13 0 R 14 0 R] >>";
    // This button is off, so its option can't be read from /AS. The name comes from the other key
    // of /N: a here, and b for the second button.
    o[13] = "<< " + w + "/P 3 0 R /Rect [100 660 115 675] /AS /Off /AP << /N << /a 6 0 R /Off 7 0 R >> >> >>";
    o[14] = "<< " + w + "/P 8 0 R /Rect [200 660 215 675] /AS /b /AP << /N << /b 6 0 R /Off 7 0 R >> >> >>";
    FormFile f(test::objects_pdf(o));
    const FieldSpec spec = delete_field(*f.session, "side");
    // The spec remembers a page for each button. Without that, undo would put both on one page.
    EXPECT_EQ(spec.option_pages, (QList<int>{0, 1}));
    create_field(*f.session, spec);
    const FormField field = get_field(*f.session, "side");
    ASSERT_EQ(field.widgets.size(), 2);
    EXPECT_EQ(field.widgets[0].page, 0);
    EXPECT_EQ(field.widgets[1].page, 1);
    EXPECT_EQ(field.value, FieldValue(QStringLiteral("b")));
    EXPECT_EQ(field_spec(*f.session, "side").option_pages, (QList<int>{0, 1}));
}

TEST(FieldDesign, DateActionsCarryTheFormat)
{
    FormFile f(blank_form());
    FieldSpec date = spec_of(FieldKind::DATE, "d");
    date.date_format = "mm/dd/yyyy";
    create_field(*f.session, date);
    const int xref = get_field(*f.session, "d").widgets.first().xref;
    // The format has to stand in two scripts: /F lays out the finished date and /K checks it while
    // it is typed. An update must keep them the same.
    EXPECT_EQ(f.obj(xref).get("AA").get("F").get("JS").string_bytes(), "AFDate_FormatEx(\"mm/dd/yyyy\");");
    EXPECT_EQ(f.obj(xref).get("AA").get("K").get("JS").string_bytes(), "AFDate_KeystrokeEx(\"mm/dd/yyyy\");");
    date.date_format = "yyyy-mm-dd";
    update_field(*f.session, "d", date);
    // Read through the old object number on purpose: a changed format is written into the existing
    // widget, not into a new one.
    EXPECT_EQ(f.obj(xref).get("AA").get("F").get("JS").string_bytes(), "AFDate_FormatEx(\"yyyy-mm-dd\");");
    EXPECT_EQ(get_field(*f.session, "d").date_format, "yyyy-mm-dd");

    // A format another program wrote stays as it is through other changes.
    const QString latin = QString::fromUtf8("d° mmmm yyyy");
    // Written as Latin-1 bytes, as another program might do, with a degree sign that has to
    // survive reading and writing.
    const mupdf::Obj js = mupdf::Document::new_string("AFDate_FormatEx(\"" + latin.toLatin1() + "\");");
    f.obj(xref).get("AA").get("F").put("JS", js);
    f.obj(xref).get("AA").get("K").put("JS", js);
    FieldSpec foreign = field_spec(*f.session, "d");
    EXPECT_EQ(foreign.date_format, latin);
    foreign.tooltip = "When";
    // Only the tooltip differs from what was read, so the scripts must come through byte for byte.
    update_field(*f.session, "d", foreign);
    EXPECT_EQ(f.obj(xref).get("AA").get("F").get("JS").string_bytes(), "AFDate_FormatEx(\"" + latin.toLatin1() + "\");");
    // Keeping a foreign format holds only while it is unchanged; a new one has to pass validation,
    // and the quote fails it.
    foreign.date_format = "dd \"x";
    EXPECT_NE(message_of([&] { update_field(*f.session, "d", foreign); }), "");
}

TEST(FieldDesign, MovingKeepsActionsStatesAndLabelledAreas)
{
    FormFile f(blank_form());
    FieldSpec push = spec_of(FieldKind::BUTTON, "Reset", {400, 72, 460, 92});
    push.action = "reset";
    create_field(*f.session, push);
    FieldSpec box = spec_of(FieldKind::CHECKBOX, "Ticked", {72, 130, 87, 145});
    box.value = true;
    create_field(*f.session, box);
    create_field(*f.session, radio_spec("Size"));

    const int push_xref = get_field(*f.session, "Reset").widgets.first().xref;
    // move_widget returns the place the widget had before, which is what a caller needs to move it
    // back.
    EXPECT_TRUE(near(move_widget(*f.session, 0, push_xref, {300, 300, 360, 320}), {400, 72, 460, 92}));
    EXPECT_EQ(button_action(f.session->doc(), push_xref), "reset");
    EXPECT_TRUE(near(get_field(*f.session, "Reset").widgets.first().rect, {300, 300, 360, 320}));

    const int box_xref = get_field(*f.session, "Ticked").widgets.first().xref;
    // The state must survive even though the look is placed anew, so a ticked box can't come out
    // empty.
    move_widget(*f.session, 0, box_xref, {72, 400, 87, 415});
    EXPECT_EQ(get_field(*f.session, "Ticked").value, FieldValue(true));

    const int radio_xref = get_field(*f.session, "Size").widgets.first().xref;
    // For a labelled button the rectangle given and the one returned both mean the whole area with
    // its text, 180 pt wide, not the small circle that is the actual widget.
    EXPECT_TRUE(near(move_widget(*f.session, 0, radio_xref, {100, 500, 280, 512.5}), {100, 200, 280, 212.5}));
    const FormField size = get_field(*f.session, "Size");
    EXPECT_TRUE(near(size.widgets.first().rect, {100, 500, 280, 512.5}));
    // The widget itself is only the circle at the left of the new area.
    const QRectF circle = unrotated_from_pdf(mupdf::page_boxes(f.session->doc(), 0),
                                             *number_rect(f.obj(radio_xref).get("Rect")));
    // The circle sits 0.5 pt in from the left edge of the new area, which starts at x 100, and 0.7
    // pt below its top at y 500.
    EXPECT_NEAR(circle.left(), 100.5, 0.01);
    EXPECT_NEAR(circle.top(), 500.7, 0.01);
    EXPECT_EQ(size.value, FieldValue(QStringLiteral("Choice2")));
}

TEST(FieldDesign, UpdatingInPlace)
{
    FormFile f(blank_form());
    FieldSpec labelled = spec_of(FieldKind::CHECKBOX, "News", {72, 150, 252, 162.5});
    labelled.labels = {"Send me news"};
    labelled.value = true;
    create_field(*f.session, labelled);
    FieldSpec renamed = labelled;
    renamed.name = "Letters";
    renamed.tooltip = "Tick for letters";
    renamed.required = true;
    renamed.value = false;  // never changed by an update
    update_field(*f.session, "News", renamed);
    const FieldSpec now = field_spec(*f.session, "Letters");
    // The update asked for false, but the tick stays: a value is changed through set_field_value,
    // not by an update.
    EXPECT_EQ(now.value, FieldValue(true));
    EXPECT_EQ(now.tooltip, "Tick for letters");
    EXPECT_TRUE(now.required);
    EXPECT_EQ(now.labels, QStringList{"Send me news"});
    EXPECT_FALSE(field_names(*f.session).contains("News"));

    create_field(*f.session, radio_spec("Size"));
    FieldSpec group = field_spec(*f.session, "Size");
    // Renames the group and locks it in one update; neither may lose the chosen option.
    group.name = "Fit";
    group.read_only = true;
    update_field(*f.session, "Size", group);
    const FormField fit = get_field(*f.session, "Fit");
    EXPECT_EQ(fit.value, FieldValue(QStringLiteral("Choice2")));
    EXPECT_TRUE(fit.read_only);
    // The spec of "Letters" is wrong twice, in kind and in a name already taken. The message shows
    // that the kind is checked first.
    EXPECT_EQ(message_of([&] { update_field(*f.session, "Fit", field_spec(*f.session, "Letters")); }),
              "Changing the kind of field means recreating it.");
    FieldSpec clash = field_spec(*f.session, "Fit");
    // Here the kind fits, so only the name stands in the way.
    clash.name = "Letters";
    EXPECT_EQ(message_of([&] { update_field(*f.session, "Fit", clash); }), "There is already a field named 'Letters'.");
}

TEST(FieldDesign, UpdatingButtonsKeepsForeignActionsAndRemakesImageFields)
{
    FormFile f(test::sample_form());  // "go" resets the form, set by another program
    // A script that imports no picture, so the button reads as "other". Object 19 is the "go"
    // button of the sample form.
    f.obj(19).put("A", mupdf::parse_object(f.session->doc(), "<< /S /JavaScript /JS (app.beep\\(\\);) >>"));
    FieldSpec go = field_spec(*f.session, "go");
    EXPECT_EQ(go.action, "other");
    go.caption = "Beep";
    // The caption changes but the action is still "other", which tells the update to keep the
    // script it can't describe.
    update_field(*f.session, "go", go);
    EXPECT_EQ(button_action(f.session->doc(), 19), "other");
    EXPECT_EQ(f.obj(19).get("MK").get("CA").text(), "Beep");

    go.action = "image";
    update_field(*f.session, "go", go);
    const FormField image = get_field(*f.session, "go");
    // Turning a button into an image field replaces it, so its object number changes. Code that
    // holds a widget number across such an update has to look it up again.
    EXPECT_NE(image.widgets.first().xref, 19);
    EXPECT_EQ(button_action(f.session->doc(), image.widgets.first().xref), "image");
}

TEST(FieldDesign, ASignedSignatureKeepsItsLookThroughMovesAndChanges)
{
    FormFile f(test::sample_form());
    // Any /V makes the field count as signed. The look is pointed at object 6 so that a redrawn
    // one would show as a different reference.
    f.obj(18).put("V", mupdf::parse_object(f.session->doc(), "<< /Type /Sig >>"));
    f.obj(18).put("AP", mupdf::parse_object(f.session->doc(), "<< /N 6 0 R >>"));
    move_widget(*f.session, 0, 18, {100, 400, 300, 445});
    FieldSpec sig = field_spec(*f.session, "sig");
    sig.tooltip = "Sign";
    update_field(*f.session, "sig", sig);
    // Neither the move nor the new tooltip may draw the look again, as a signature's look is part
    // of what was signed.
    EXPECT_EQ(mupdf::object_text(f.obj(18).get("AP")), "<</N 6 0 R>>");
}

TEST(FieldDesign, UpdatingAFieldWithADottedNameKeepsTheName)
{
    QMap<int, QByteArray> o = test::form_base("11 0 R", "10 0 R");
    o[10] = "<< /T (Address) /Kids [11 0 R] >>";
    o[11] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /Parent 10 0 R /FT /Tx /T (Street) /Rect [100 700 300 720] >>";
    FormFile f(test::objects_pdf(o));
    FieldSpec s = field_spec(*f.session, "Address.Street");
    s.tooltip = "Street and number";
    // The spec still holds the dotted name, which create_field would refuse without a matching
    // parent. An update accepts it because the name hasn't changed.
    update_field(*f.session, "Address.Street", s);
    EXPECT_EQ(field_spec(*f.session, "Address.Street").tooltip, "Street and number");
    // A name without dots is taken as the whole new name, not as a new last part, so the field
    // leaves Address and becomes plain "Street".
    s.name = "Street";
    update_field(*f.session, "Address.Street", s);
    EXPECT_EQ(field_names(*f.session), QSet<QString>{"Street"});
}

TEST(FieldFitting, RadioGroupsAndCheckboxesFitTheirText)
{
    FormFile f(blank_form());
    FieldSpec radio = radio_spec("r");
    radio.labels = {"One", "Two"};
    // With the corner at (100, 200) and a width of 180, x ends at 280. Rows are 12.5 pt high with
    // 6 pt between them, so the second starts at 200 + 12.5 + 6 = 218.5.
    const FieldSpec fitted = fit_radio(*f.session, radio, QPointF(100, 200), 180.0);
    ASSERT_EQ(fitted.option_rects.size(), 2);
    EXPECT_TRUE(near(fitted.option_rects[0], {100, 200, 280, 212.5}));
    EXPECT_TRUE(near(fitted.option_rects[1], {100, 218.5, 280, 231}));
    EXPECT_TRUE(near(fitted.rect, {100, 200, 280, 212.5}));
    // Without labels there is no text to fit, so the spec has to come back unchanged.
    radio.labels.clear();
    EXPECT_EQ(fit_radio(*f.session, radio), radio);

    FieldSpec box = spec_of(FieldKind::CHECKBOX, "c", {560, 100, 575, 115});
    box.labels = {"Text"};
    // A width of 180 from x 560 would end at 740, beyond the page's 612. The area is moved left
    // until it ends 4 pt inside the edge: 608 - 180 = 428.
    EXPECT_TRUE(near(fit_checkbox(*f.session, box).rect, {428, 100, 608, 112.5}));
    // Blank text needs no room, so only a 12.5 pt square is left. Its top at y 2 is closer to the
    // edge than 4 pt, so it moves down to 4.
    box.labels = {" "};
    box.rect = {100, 2, 115, 17};
    EXPECT_TRUE(near(fit_checkbox(*f.session, box).rect, {100, 4, 112.5, 16.5}));
    box.labels.clear();
    EXPECT_EQ(fit_checkbox(*f.session, box), box);
}

TEST(FieldDesign, OtherToolsReadTheFields)
{
    if (!test::tool_available("qpdf"))
        GTEST_SKIP() << "qpdf isn't installed";
    FormFile f(blank_form());
    FieldSpec text = spec_of(FieldKind::TEXT, "Name");
    text.multiline = true;
    text.required = true;
    create_field(*f.session, text);
    create_field(*f.session, radio_spec("Size"));
    FieldSpec combo = spec_of(FieldKind::COMBO, "Pick", {72, 300, 200, 320});
    combo.options = {"a", "b"};
    create_field(*f.session, combo);
    const QString path = f.save_and_reopen();
    QByteArray out;
    ASSERT_EQ(test::run_tool("qpdf", {"--json", "--json-key=acroform", path}, &out), 0) << out.constData();
    // Keyed by the full name, so entries that share a name, such as the buttons of one group, fall
    // together into one.
    QMap<QString, QPair<QString, int>> seen;  // name -> (/FT, /Ff)
    const QJsonArray fields = QJsonDocument::fromJson(out).object()["acroform"].toObject()["fields"].toArray();
    for (const QJsonValue& v : fields) {
        const QJsonObject o = v.toObject();
        seen[o["fullname"].toString()] = {o["fieldtype"].toString(), o["fieldflags"].toInt()};
    }
    // 4098 is 4096 for several lines plus 2 for required. Below, 49152 is the radio group's pair
    // of flags and 131072 marks a choice field as a combo box.
    EXPECT_EQ(seen.value("Name"), (QPair<QString, int>{"/Tx", 4098}));
    EXPECT_EQ(seen.value("Size"), (QPair<QString, int>{"/Btn", 49152}));
    EXPECT_EQ(seen.value("Pick"), (QPair<QString, int>{"/Ch", 131072}));
    EXPECT_EQ(test::run_tool("qpdf", {"--check", path}, &out), 0) << out.constData();
}
