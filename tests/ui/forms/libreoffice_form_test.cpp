// A form made with LibreOffice's form controls, filled in a window as a person does (clicks,
// typing, the dropdown's menu, picking in a list on the page), saved with the key, and read
// back with poppler, qpdf and Ghostscript.
#include "core/forms/fields.h"
#include "main_window_fixture.h"
#include "pdf_builder.h"
#include "ppm.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/forms/form_controller.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;

namespace {

// Text with a length limit, several lines of text, a check box, a radio group, an editable and
// a fixed dropdown, and a list of several choices.
const QByteArray FORM_FODT = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:ooo="http://openoffice.org/2004/office" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="gr1" style:family="graphic"><style:graphic-properties style:vertical-pos="top" style:vertical-rel="baseline"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <office:forms form:automatic-focus="false" form:apply-design-mode="false">
   <form:form form:name="Standard" form:control-implementation="ooo:com.sun.star.form.component.Form">
    <form:text form:name="Name" form:id="c1" xml:id="c1" form:max-length="12" form:control-implementation="ooo:com.sun.star.form.component.TextField"/>
    <form:textarea form:name="Comments" form:id="c2" xml:id="c2" form:control-implementation="ooo:com.sun.star.form.component.TextField"><form:properties><form:property form:property-name="MultiLine" office:value-type="boolean" office:boolean-value="true"/></form:properties></form:textarea>
    <form:checkbox form:name="Agree" form:id="c3" xml:id="c3" form:label="I agree" form:value="Yes" form:current-state="unchecked" form:control-implementation="ooo:com.sun.star.form.component.CheckBox"/>
    <form:radio form:name="Size" form:id="c4" xml:id="c4" form:label="Small" form:value="Small" form:control-implementation="ooo:com.sun.star.form.component.RadioButton"/>
    <form:radio form:name="Size" form:id="c5" xml:id="c5" form:label="Large" form:value="Large" form:control-implementation="ooo:com.sun.star.form.component.RadioButton"/>
    <form:combobox form:name="City" form:id="c6" xml:id="c6" form:dropdown="true" form:control-implementation="ooo:com.sun.star.form.component.ComboBox"><form:item form:label="Paris"/><form:item form:label="Rome"/><form:item form:label="Oslo"/></form:combobox>
    <form:listbox form:name="Colour" form:id="c7" xml:id="c7" form:dropdown="true" form:control-implementation="ooo:com.sun.star.form.component.ListBox"><form:option form:label="Red"/><form:option form:label="Green"/><form:option form:label="Blue"/></form:listbox>
    <form:listbox form:name="Fruits" form:id="c8" xml:id="c8" form:dropdown="false" form:multiple="true" form:control-implementation="ooo:com.sun.star.form.component.ListBox"><form:option form:label="Apple"/><form:option form:label="Banana"/><form:option form:label="Cherry"/></form:listbox>
   </form:form>
  </office:forms>
  <text:p>Name: <draw:control text:anchor-type="as-char" draw:z-index="0" draw:name="Shape1" draw:style-name="gr1" svg:width="6cm" svg:height="0.7cm" draw:control="c1"/></text:p>
  <text:p>Comments: <draw:control text:anchor-type="as-char" draw:z-index="1" draw:name="Shape2" draw:style-name="gr1" svg:width="10cm" svg:height="3cm" draw:control="c2"/></text:p>
  <text:p><draw:control text:anchor-type="as-char" draw:z-index="2" draw:name="Shape3" draw:style-name="gr1" svg:width="5cm" svg:height="0.6cm" draw:control="c3"/></text:p>
  <text:p><draw:control text:anchor-type="as-char" draw:z-index="3" draw:name="Shape4" draw:style-name="gr1" svg:width="4cm" svg:height="0.6cm" draw:control="c4"/> <draw:control text:anchor-type="as-char" draw:z-index="4" draw:name="Shape5" draw:style-name="gr1" svg:width="4cm" svg:height="0.6cm" draw:control="c5"/></text:p>
  <text:p>City: <draw:control text:anchor-type="as-char" draw:z-index="5" draw:name="Shape6" draw:style-name="gr1" svg:width="5cm" svg:height="0.7cm" draw:control="c6"/></text:p>
  <text:p>Colour: <draw:control text:anchor-type="as-char" draw:z-index="6" draw:name="Shape7" draw:style-name="gr1" svg:width="5cm" svg:height="0.7cm" draw:control="c7"/></text:p>
  <text:p>Fruits: <draw:control text:anchor-type="as-char" draw:z-index="7" draw:name="Shape8" draw:style-name="gr1" svg:width="5cm" svg:height="2cm" draw:control="c8"/></text:p>
 </office:text></office:body>
</office:document>
)";

// The suite converts the form to PDF once, and the tests that use it copy it into their own folder
// before opening it, because they save over the file they open. The helpers below go through `w`,
// so a test must call make_window() and open_file() before using them. A test that needs another
// form makes its own from a changed copy of FORM_FODT.
class LibreOfficeFormTest : public test::MainWindowTest {
protected:
    // Static, so that the folder outlives the single tests. QTemporaryDir deletes its folder when
    // it is destroyed, so form_path is good only until TearDownTestSuite.
    static inline QTemporaryDir* made = nullptr;
    static inline QString form_path;
    static inline QString why;
    MainWindow* w = nullptr;

    static void SetUpTestSuite()
    {
        made = new QTemporaryDir;
        // A failed conversion isn't an error here. It leaves form_path empty and the reason in
        // `why`, and the tests that need the form skip themselves with that reason.
        form_path = test::libreoffice_pdf(*made, QStringLiteral("application.fodt"), FORM_FODT, &why);
    }
    static void TearDownTestSuite()
    {
        delete made;
        made = nullptr;
    }

    // Asks the controller again at every call instead of keeping a result, so a test sees the
    // field as it stands after the latest edit. The result is a reference, so a test that needs a
    // box after later edits copies the rect out.
    const FormField& field(const char* name) const
    {
        const FormField* f = w->forms->field(QString::fromUtf8(name));
        EXPECT_NE(f, nullptr) << name;
        return *f;
    }
    // Builds the key by which click() finds an overlay: the field's name and the PDF object number
    // of one of its widgets. The index matters for the radio group, whose two buttons share one
    // name. An index past the end gives object number 0, which is no usable object in a PDF.
    QString widget_key(const char* name, int index = 0) const
    {
        const QList<forms::WidgetRef> widgets = field(name).widgets;
        return field_key(QString::fromUtf8(name), index < widgets.size() ? widgets[index].xref : 0);
    }
    // A real click on a widget's overlay, at a point of it from its top-left corner (default: its centre).
    void click(const QString& key, std::optional<QPointF> at = std::nullopt)
    {
        auto* item = w->view->field_items().value(key);
        // A fatal assertion in a helper ends only the helper. The test's body carries on with the
        // failure recorded, so later checks may fail as a result of this one.
        ASSERT_NE(item, nullptr);
        // `at` is counted from the overlay's own corner: with a rect starting at (70, 100),
        // QPointF(5, 5) clicks at (75, 105) in the item's coordinates. Without it the click goes
        // to the centre.
        const QPointF point = at ? item->rect().topLeft() + *at : item->rect().center();
        // Scrolling comes before the mapping on the next line, since mapFromScene() depends on the
        // scroll position. Mapped first, the point would be that of the old view, and the click
        // could land elsewhere or outside the viewport.
        w->view->ensureVisible(item->sceneBoundingRect(), 10, 10);
        QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, w->view->mapFromScene(item->mapToScene(point)));
        flush();
    }
    void type(const QString& text)
    {
        // The keys go to the view, which as a graphics view passes them to whatever has the focus
        // in its scene. A field has to be opened with click() first.
        QTest::keyClicks(w->view, text);
        flush();
    }
    // Letters QTest can't name as keys, one key event each, as a keyboard layout or an input
    // method sends them to the open field editor.
    void type_letters(const QString& text)
    {
        // Unlike type(), this sends to the editor's input widget itself, so an editor must already
        // be open.
        QWidget* input = w->forms->editor_input();
        ASSERT_TRUE(input);
        // Goes by whole code points, not UTF-16 units. U+F0001 takes two units, DB80 and DC01, and
        // must arrive as one key event holding both, as halves sent apart aren't characters.
        for (const char32_t c : text.toUcs4()) {
            const QString letter = QString::fromUcs4(&c, 1);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, letter);
            // sendEvent() delivers at once and doesn't take ownership, so the events can live on
            // the stack.
            QApplication::sendEvent(input, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, letter);
            QApplication::sendEvent(input, &release);
        }
        flush();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(w->view, k, mods);
        flush();
    }
};

// fullname -> value as qpdf gives it ("u:" text, "/" name, or choices joined by "|").
QMap<QString, QString> qpdf_values(const QByteArray& json)
{
    QMap<QString, QString> values;
    // Missing keys or unreadable JSON give an empty array, so the map comes back empty and the
    // comparisons in the test fail on empty strings instead of crashing.
    for (const QJsonValue& f : QJsonDocument::fromJson(json)["acroform"]["fields"].toArray()) {
        const QJsonObject o = f.toObject();
        // A list of several choices comes as an array: ["u:Banana", "u:Cherry"] becomes
        // "u:Banana|u:Cherry". If a fullname is listed more than once, the last value stays.
        values.insert(o["fullname"].toString(), o["value"].isArray() ? o["value"].toVariant().toStringList().join('|')
                                                                      : o["value"].toString());
    }
    return values;
}

// Dark pixels in the middle of the square at the left end of a widget's box (top-left origin;
// the page drawn at `scale` pixels a point), where a radio button shows its dot.
int dark_in_button(const mupdf::RgbPixels& px, const FieldRect& r, int scale)
{
    // The button is taken to be a square as high as the box, at its left end, with the label to
    // the right of it. For a box 17 points high at scale 2 the centre is 8.5 points in from the
    // left and top, and `reach` is int(17 * 2 / 6) = 5, so 11 by 11 pixels are looked at. That
    // middle third leaves out an outline drawn near the square's edge.
    const double side = r.y1 - r.y0;
    const int cx = int((r.x0 + side / 2) * scale);
    const int cy = int((r.y0 + side / 2) * scale);
    const int reach = std::max(1, int(side * scale / 6));
    int dark = 0;
    for (int y = cy - reach; y <= cy + reach; ++y)
        for (int x = cx - reach; x <= cx + reach; ++x) {
            // Points off the page are passed over, so a picture of no size gives 0, the same as an
            // empty button. Callers have to check the picture's width before they trust a zero.
            if (x < 0 || y < 0 || x >= px.width || y >= px.height)
                continue;
            // Rows are `stride` bytes apart, which may be more than width * 3. The bytes are read
            // as unsigned because a plain char may be signed, and white would then count as -1 and
            // pass for dark.
            const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
            // Dark means a mean below 100 over the three colours: a sum of 299 counts, 300
            // doesn't.
            dark += p[0] + p[1] + p[2] < 3 * 100;
        }
    return dark;
}

// Dark pixels inside a widget's box, a border's width in from its edges (top-left origin;
// the page drawn at `scale` pixels a point), where the field's value is drawn.
int dark_in_box(const mupdf::RgbPixels& px, const FieldRect& r, int scale)
{
    // In points, so at scale 2 it takes five pixels off each side. A box running from y 100 to
    // 119.8 is read from pixel row 205 up to, but not including, row 234. A box less than 5 points
    // wide or high has nothing left to count and gives 0.
    const double inset = 2.5;
    int dark = 0;
    for (int y = int((r.y0 + inset) * scale); y < int((r.y1 - inset) * scale); ++y)
        for (int x = int((r.x0 + inset) * scale); x < int((r.x1 - inset) * scale); ++x) {
            if (x < 0 || y < 0 || x >= px.width || y >= px.height)
                continue;
            const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
            // A milder limit than for the radio button's dot, a mean below 128, so that the
            // half-dark edges of thin letters count too.
            dark += p[0] + p[1] + p[2] < 3 * 128;
        }
    return dark;
}

// Page 1 as poppler draws it at 144 dpi.
mupdf::RgbPixels poppler_page(const QTemporaryDir& dir, const QString& path, const QString& name)
{
    // With -singlefile pdftoppm adds only ".ppm" to this root, with no page number. At 144 dpi a
    // point is two pixels, which is why callers pass a scale of 2. Using the same name twice in
    // one folder overwrites the earlier picture.
    const QString root = dir.filePath(name);
    QByteArray out;
    EXPECT_EQ(test::run_tool("pdftoppm", {"-r", "144", "-f", "1", "-l", "1", "-singlefile", path, root}, &out), 0);
    return test::read_ppm(test::read_file(root + QStringLiteral(".ppm")));
}

}  // namespace

// Measures the ink in the Name box before and after filling it, so that the frame and anything
// else already drawn there doesn't count as the typed text. The letters lie partly outside
// Latin-1, so a font or an encoding without them would show up in the text or in the ink.
TEST_F(LibreOfficeFormTest, APolishValueTypedInTheFieldReadsBackAndIsDrawnByPoppler)
{
    if (form_path.isEmpty())
        GTEST_SKIP() << "No LibreOffice form: " << why.toStdString();
    for (const char* tool : {"pdftotext", "pdftoppm"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed to read the value back independently";
    const QString path = dir.filePath(QStringLiteral("polish.pdf"));
    ASSERT_TRUE(QFile::copy(form_path, path));
    // A copy takes over the permissions of its source, so the right to write is added for the save
    // further down.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    // Drawn before the window opens the file, so this is the form just as LibreOffice made it.
    const mupdf::RgbPixels blank = poppler_page(dir, path, QStringLiteral("blank"));
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    // The picture comes first but can be measured only now, as the box is known once the form is
    // open. The rect is copied, not referred to, because it is used again after the edit and the
    // save.
    const FieldRect box = field("Name").widgets.first().rect;
    const int blank_ink = dark_in_box(blank, box, 2);

    click(widget_key("Name"));
    type_letters(QStringLiteral("Łódź Gdańsk"));
    key(Qt::Key_Return);
    // Eleven letters make one step: the value is written when the editor closes, not at each key.
    EXPECT_EQ(w->undo_stack()->count(), 1);
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    flush();
    // From here on the file on disk is read. Had the save failed, the checks below would be
    // looking at the untouched copy, so the test stops here.
    ASSERT_TRUE(w->undo_stack()->isClean());

    QByteArray out;
    ASSERT_EQ(test::run_tool("pdftotext", {"-layout", path, "-"}, &out), 0);
    const QString text = QString::fromUtf8(out);
    EXPECT_TRUE(text.contains(QStringLiteral("Łódź Gdańsk"))) << out.constData();
    // Nothing in the form or in the typed name holds a middle dot, so one in the text would stand
    // in place of a letter that was lost.
    EXPECT_FALSE(text.contains(QChar(0xB7))) << out.constData();
    // Eleven letters at the field's size leave far more ink than its empty box.
    const mupdf::RgbPixels filled = poppler_page(dir, path, QStringLiteral("filled"));
    ASSERT_GT(filled.width, 0);
    EXPECT_GT(dark_in_box(filled, box, 2), blank_ink + 150) << "blank box: " << blank_ink;
}

TEST_F(LibreOfficeFormTest, ACharacterNoFontDrawsIsNamedAndTheFieldKeepsItsValue)
{
    if (form_path.isEmpty())
        GTEST_SKIP() << "No LibreOffice form: " << why.toStdString();
    const QString path = dir.filePath(QStringLiteral("refused.pdf"));
    ASSERT_TRUE(QFile::copy(form_path, path));
    w = make_window();
    ASSERT_TRUE(w->open_file(path));

    click(widget_key("Name"));
    // A private-use character outside the first plane, which no installed font draws.
    type_letters(QStringLiteral("Tea \U000F0001"));
    // Return asks for the value to be written, and that is when the missing letter is found. The
    // five characters are within the field's limit of 12, so the limit plays no part in the
    // refusal.
    key(Qt::Key_Return);

    // Waits with the event loop running, since the message may come after the key press has been
    // handled.
    QTRY_VERIFY(!dialogs->boxes.isEmpty());
    const test::AskedBox shown = dialogs->boxes.last();
    EXPECT_TRUE(shown.text.startsWith(QStringLiteral("No font on this computer can draw"))) << shown.text.toStdString();
    // The character must be named by its whole code point, not by the two UTF-16 halves it is
    // stored in.
    EXPECT_TRUE(shown.text.contains(QStringLiteral("U+F0001"))) << shown.text.toStdString();
    EXPECT_FALSE(shown.text.contains(QStringLiteral("didn't work"))) << shown.text.toStdString();
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_FALSE(w->session()->is_modified());
    // Read from the session's document, not from the controller's list of fields. Not even "Tea"
    // may have been kept, as the entry is refused whole. The type is tested first because std::get
    // throws if the variant holds something else.
    const FieldValue kept = get_field(*w->session(), QStringLiteral("Name")).value;
    EXPECT_FALSE(std::holds_alternative<QString>(kept) && std::get<QString>(kept).contains(QStringLiteral("Tea")));
}

TEST_F(LibreOfficeFormTest, FilledValuesShowInPopplerQpdfAndGhostscript)
{
    if (form_path.isEmpty())
        GTEST_SKIP() << "No LibreOffice form: " << why.toStdString();
    const QString path = dir.filePath(QStringLiteral("application.pdf"));
    ASSERT_TRUE(QFile::copy(form_path, path));
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    // Eight controls make seven fields, as the two Size buttons are one radio group.
    ASSERT_EQ(w->forms->fields().size(), 7);
    ASSERT_TRUE(field("Comments").multiline);
    ASSERT_EQ(field("Name").max_length, 12);

    // Typing past the limit stops at it; Enter writes.
    click(widget_key("Name"));
    // Fifteen characters against a limit of 12, which leaves "Ann Smith-Jo" for the checks below.
    type(QStringLiteral("Ann Smith-Jones"));
    key(Qt::Key_Return);
    // Return makes a new line in a box of several lines; Tab writes and moves on.
    click(widget_key("Comments"));
    // If this were a one-line editor, the Return below would write after "Line one", and the
    // second line would go elsewhere.
    ASSERT_TRUE(qobject_cast<QPlainTextEdit*>(w->forms->editor_input()));
    type(QStringLiteral("Line one"));
    key(Qt::Key_Return);
    type(QStringLiteral("Line two"));
    key(Qt::Key_Tab);
    click(widget_key("Agree"));
    // The order of the group's widgets isn't taken for granted. The button is found by the name of
    // its on state, and -1 is left if none has it.
    int large = -1;
    for (int i = 0; i < field("Size").widgets.size(); ++i)
        if (field("Size").widgets[i].on_state == QStringLiteral("Large"))
            large = i;
    ASSERT_GE(large, 0);
    click(widget_key("Size", large));
    // City is the editable dropdown, so its value is typed as text, with the click near the left
    // end of the box instead of its centre.
    click(widget_key("City"), QPointF(5, 5));
    type(QStringLiteral("Rome"));
    key(Qt::Key_Return);
    click(widget_key("Colour"));
    // The menu is already open when click() returns, so it must be shown without blocking. A menu
    // run with exec() would hold the test inside click().
    QMenu* menu = w->forms->choices_menu;
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions())
        if (action->text() == QLatin1String("Blue"))
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    flush();
    EXPECT_FALSE(menu->isVisible());
    // All three choices fit the list's box, so a click picks in it: lines of 8 × 1.15 points
    // from a point below its top.
    const QRectF list = w->view->field_rect(widget_key("Fruits"))->second;
    // Row 1, counted from 0, is Banana: its middle is 1 + 9.2 * 1.5 = 14.8 points below the top.
    // Cherry in row 2 is at 1 + 9.2 * 2.5 = 24. A change to the size or the spacing of the list's
    // text has to be carried over to these numbers.
    click(widget_key("Fruits"), QPointF(list.width() / 2, 1 + 9.2 * 1.5));
    click(widget_key("Fruits"), QPointF(list.width() / 2, 1 + 9.2 * 2.5));
    // One step for each of the six fields above and two for the list, where each click is a step
    // of its own.
    EXPECT_EQ(w->undo_stack()->count(), 8);
    // With two buttons, 1 - large is the index of the other one.
    const FieldRect small_box = field("Size").widgets[1 - large].rect;
    const FieldRect large_box = field("Size").widgets[large].rect;

    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    flush();
    EXPECT_TRUE(w->undo_stack()->isClean());

    // Looked for only now, so that the filling and saving in the window is still tested on a
    // computer without these tools.
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed to read the filled form back";
    QByteArray out;
    // qpdf gives 0 only if it found neither errors nor anything to warn about, so a warning fails
    // the test as well.
    ASSERT_EQ(test::run_tool("qpdf", {"--check", path}, &out), 0) << out.constData();
    ASSERT_EQ(test::run_tool("qpdf", {"--json", "--json-key=acroform", path}, &out), 0);
    const QMap<QString, QString> values = qpdf_values(out);
    EXPECT_EQ(values.value("Name"), "u:Ann Smith-Jo");
    EXPECT_EQ(values.value("Comments"), "u:Line one\nLine two");
    EXPECT_EQ(values.value("Agree"), "/Yes");
    EXPECT_EQ(values.value("Size"), "/Large");
    EXPECT_EQ(values.value("City"), "u:Rome");
    EXPECT_EQ(values.value("Colour"), "u:Blue");
    EXPECT_EQ(values.value("Fruits"), "u:Banana|u:Cherry");
    // Other viewers draw what the program drew instead of making their own.
    EXPECT_TRUE(out.contains("\"needappearances\": false")) << out.constData();

    ASSERT_EQ(test::run_tool("pdftotext", {"-layout", path, "-"}, &out), 0);
    for (const char* shown : {"Ann Smith-Jo", "Line one", "Line two", "Rome", "Blue"})
        EXPECT_TRUE(out.contains(shown)) << shown << "\n" << out.constData();

    // The chosen radio button is the one drawn filled.
    // To a file: poppler's warnings would end up in the picture's bytes.
    const QString root = dir.filePath(QStringLiteral("shown"));
    ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "144", "-f", "1", "-l", "1", "-singlefile", path, root}, &out), 0);
    const mupdf::RgbPixels page = test::read_ppm(test::read_file(root + QStringLiteral(".ppm")));
    // Without this the check for zero dark pixels below would pass on a picture that couldn't be
    // read.
    ASSERT_GT(page.width, 0);
    EXPECT_GT(dark_in_button(page, large_box, 2), 2);
    EXPECT_EQ(dark_in_button(page, small_box, 2), 0);

    // Ghostscript is an extra reader: where it is missing, the test passes on the others. -q keeps
    // its greeting out of the text that is searched.
    if (test::tool_available("gs")) {
        ASSERT_EQ(test::run_tool("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=txtwrite", "-sOutputFile=-", path}, &out),
                  0);
        for (const char* shown : {"Ann Smith-Jo", "Rome", "Blue"})
            EXPECT_TRUE(out.contains(shown)) << shown << "\n" << out.constData();
    }
}

// LibreOffice stores empty looks for its dropdowns and lists and leaves the drawing to the
// reader. Filling only the name and saving must leave the chosen "Green" and the list's
// choices drawn for every reader, and so must Flatten Form afterwards.
TEST_F(LibreOfficeFormTest, UntouchedChoicesStayShownAfterASaveAndFlattening)
{
    for (const char* tool : {"pdftotext", "pdftoppm"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed to read the saved form back";
    QTemporaryDir made_here;
    // The template is copied because replace() changes the array in place. It does nothing if the
    // option isn't spelled exactly like this in FORM_FODT, and the check that Colour is "Green"
    // catches that.
    const QByteArray fodt = QByteArray(FORM_FODT).replace(
        R"(<form:option form:label="Green"/>)",
        R"(<form:option form:label="Green" form:selected="true" form:current-selected="true"/>)");
    QString reason;
    const QString made_path = test::libreoffice_pdf(made_here, QStringLiteral("chosen.fodt"), fodt, &reason);
    if (made_path.isEmpty())
        GTEST_SKIP() << "No LibreOffice form: " << reason.toStdString();
    const QString path = dir.filePath(QStringLiteral("chosen.pdf"));
    ASSERT_TRUE(QFile::copy(made_path, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    ASSERT_EQ(field("Colour").value, FieldValue(QString("Green")));
    // Both boxes are copied now because they are needed once more after flattening, when the form
    // has no fields left to ask.
    const FieldRect colour = field("Colour").widgets.value(0).rect;
    const FieldRect fruits = field("Fruits").widgets.value(0).rect;

    // Name is the only field touched, so whatever is drawn for Colour and Fruits in the saved file
    // comes from the save and not from an edit of theirs.
    click(widget_key("Name"));
    type(QStringLiteral("Ann"));
    key(Qt::Key_Return);
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    flush();
    ASSERT_TRUE(w->undo_stack()->isClean());

    // Dark pixels inside a widget's box in poppler's drawing at 2 pixels a point.
    const auto dark_in = [&](const QString& file, const FieldRect& r) {
        const QString root = dir.filePath(QStringLiteral("drawn"));
        // The same name serves for both calls, so an old picture is removed first and can't be
        // measured in place of one that wasn't made.
        QFile::remove(root + QStringLiteral(".ppm"));
        if (test::run_tool("pdftoppm", {"-r", "144", "-f", "1", "-l", "1", "-singlefile", file, root}) != 0)
            return -1;
        const mupdf::RgbPixels px = test::read_ppm(test::read_file(root + QStringLiteral(".ppm")));
        int dark = 0;
        // Three pixels, or 1.5 points, are left out along each edge for the frame. For y from 100
        // to 120 that reads rows 203 to 236.
        for (int y = int(r.y0 * 2) + 3; y < int(r.y1 * 2) - 3 && y < px.height; ++y)
            for (int x = int(r.x0 * 2) + 3; x < int(r.x1 * 2) - 3 && x < px.width; ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
                dark += p[0] + p[1] + p[2] < 3 * 128;
            }
        return dark;
    };
    // Run twice, before and after flattening, on the same file and boxes. The labels "Colour:" and
    // "Fruits:" are ordinary page text, looked for to see that the rest of the page is still there
    // as well.
    const auto expect_shown = [&](const QString& file) {
        QByteArray out;
        ASSERT_EQ(test::run_tool("pdftotext", {"-layout", file, "-"}, &out), 0);
        for (const char* shown : {"Ann", "Green", "Apple", "Banana", "Cherry", "Colour:", "Fruits:"})
            EXPECT_TRUE(out.contains(shown)) << shown << "\n" << out.constData();
        EXPECT_GT(dark_in(file, colour), 20) << "the dropdown's choice";
        EXPECT_GT(dark_in(file, fruits), 60) << "the list's choices";
    };
    expect_shown(path);
    if (test::tool_available("qpdf")) {
        QByteArray out;
        ASSERT_EQ(test::run_tool("qpdf", {"--json", "--json-key=acroform", path}, &out), 0);
        // The form came asking readers to draw the fields themselves. Once the looks are stored
        // that request has to be off, or a reader may put its own drawing in their place.
        EXPECT_TRUE(out.contains("\"needappearances\": false")) << out.constData();
    }

    // Flatten Form from the menu keeps what the fields showed.
    dialogs->answers = {QMessageBox::Yes};
    w->act_flatten_form->trigger();
    flush();
    ASSERT_TRUE(w->forms->fields().isEmpty());
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    flush();
    ASSERT_TRUE(w->undo_stack()->isClean());
    // There are no fields now, so what is found this time is part of the page itself.
    expect_shown(path);
}

// The choices of a LibreOffice dropdown and list in Polish, Russian and Japanese: picked in the
// window, they are drawn in fonts that have their letters, read back by poppler, and kept by
// Flatten Form.
TEST_F(LibreOfficeFormTest, ChoicesInOtherScriptsAreDrawnForPopplerAndKeptByFlattening)
{
    for (const char* tool : {"pdftotext", "pdftoppm"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed to read the saved form back";
    const QByteArray choices =
        R"(<form:option form:label="Łódź"/><form:option form:label="Привет"/><form:option form:label="日本"/>)";
    // The same three options go into the dropdown and the list. A replacement that finds no match
    // leaves the English choices in place, which the check of the list's options shows for Fruits.
    const QByteArray fodt =
        QByteArray(FORM_FODT)
            .replace(R"(<form:option form:label="Red"/><form:option form:label="Green"/><form:option form:label="Blue"/>)",
                     choices)
            .replace(R"(<form:option form:label="Apple"/><form:option form:label="Banana"/><form:option form:label="Cherry"/>)",
                     choices);
    QTemporaryDir made_here;
    QString reason;
    const QString made_path = test::libreoffice_pdf(made_here, QStringLiteral("scripts.fodt"), fodt, &reason);
    if (made_path.isEmpty())
        GTEST_SKIP() << "No LibreOffice form: " << reason.toStdString();
    const QString path = dir.filePath(QStringLiteral("scripts.pdf"));
    ASSERT_TRUE(QFile::copy(made_path, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    ASSERT_EQ(field("Fruits").options, (QStringList{"Łódź", "Привет", "日本"}));
    // The save key reaches only the active window.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    const FieldRect colour = field("Colour").widgets.value(0).rect;
    const FieldRect fruits = field("Fruits").widgets.value(0).rect;

    click(widget_key("Colour"));
    QMenu* menu = w->forms->choices_menu;
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("日本"))
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    flush();
    const QRectF list = w->view->field_rect(widget_key("Fruits"))->second;
    // The middle of row 1, 14.8 points below the top, which is "Привет" here.
    click(widget_key("Fruits"), QPointF(list.width() / 2, 1 + 9.2 * 1.5));
    EXPECT_EQ(w->undo_stack()->count(), 2);
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    flush();
    ASSERT_TRUE(w->undo_stack()->isClean());

    const auto expect_shown = [&](const QString& file) {
        QByteArray out;
        ASSERT_EQ(test::run_tool("pdftotext", {"-layout", file, "-"}, &out), 0);
        const QString text = QString::fromUtf8(out);
        EXPECT_TRUE(text.contains(QStringLiteral("Łódź"))) << out.constData();
        EXPECT_TRUE(text.contains(QStringLiteral("Привет"))) << out.constData();
        // Once as the dropdown's choice and once as a row of the list. The other two words stand
        // only in the list, so finding them at all is enough.
        EXPECT_EQ(text.count(QStringLiteral("日本")), 2) << "the dropdown's choice and the list's\n" << out.constData();
        // The form has no question mark of its own, so one would mean a letter that was replaced
        // on the way.
        EXPECT_FALSE(text.contains(QLatin1Char('?'))) << out.constData();
        const mupdf::RgbPixels page = poppler_page(dir, file, QStringLiteral("drawn"));
        ASSERT_GT(page.width, 0);
        EXPECT_GT(dark_in_box(page, colour, 2), 20) << "the dropdown's choice";
        // Each of the list's three rows has letters in poppler's drawing.
        for (int row = 0; row < 3; ++row) {
            // dark_in_box takes 2.5 points off the top and the bottom, so 5 are added to keep a
            // band one row high. Row 0 is read from 3.5 to 12.7 points below the top of the box
            // and row 1 from 12.7 to 21.9, so the bands meet without overlapping.
            const double top = fruits.y0 + 1 + 9.2 * row;
            EXPECT_GT(dark_in_box(page, FieldRect{fruits.x0, top, fruits.x1, top + 9.2 + 5}, 2), 10) << row;
        }
    };
    expect_shown(path);

    dialogs->answers = {QMessageBox::Yes};
    w->act_flatten_form->trigger();
    flush();
    ASSERT_TRUE(w->forms->fields().isEmpty());
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    flush();
    ASSERT_TRUE(w->undo_stack()->isClean());
    expect_shown(path);
}

// LibreOffice stores a form's values with empty looks and asks the reader to draw them. The
// window shows them as the form opens, without a step to undo or a change to save, and the
// file is left as it was until the user saves.
TEST_F(LibreOfficeFormTest, StoredValuesShowAsTheFormOpensAndTheFileWaitsForASave)
{
    if (!test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext is needed to read the saved form back";
    // The values are put in as UTF-8 bytes, to agree with the encoding named in the XML's first
    // line. The checks after opening show whether both replacements took hold.
    const QByteArray fodt =
        QByteArray(FORM_FODT)
            .replace(R"(form:name="Name" form:id="c1")",
                     QStringLiteral(R"(form:name="Name" form:current-value="Zażółć gęślą" form:id="c1")").toUtf8())
            .replace(R"(form:name="Comments" form:id="c2")",
                     QStringLiteral(R"(form:name="Comments" form:current-value="Иван Петров" form:id="c2")").toUtf8());
    QTemporaryDir made_here;
    QString reason;
    const QString made_path = test::libreoffice_pdf(made_here, QStringLiteral("stored.fodt"), fodt, &reason);
    if (made_path.isEmpty())
        GTEST_SKIP() << "No LibreOffice form: " << reason.toStdString();
    const QString path = dir.filePath(QStringLiteral("stored.pdf"));
    ASSERT_TRUE(QFile::copy(made_path, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // Taken before the window opens the file, to be compared byte for byte once the values are on
    // the screen.
    const QByteArray as_made = test::read_file(path);
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    ASSERT_EQ(field("Name").value, FieldValue(QStringLiteral("Zażółć gęślą")));
    ASSERT_EQ(field("Comments").value, FieldValue(QStringLiteral("Иван Петров")));

    // Ink inside each box as the page view shows it, the frame left out.
    const auto shown_ink = [&](const char* name) {
        auto* item = w->view->field_items().value(widget_key(name));
        if (!item)
            return -1;
        // Only what is scrolled into view can be grabbed, and the box must be mapped after the
        // scrolling.
        w->view->ensureVisible(item->sceneBoundingRect(), 10, 10);
        flush();
        const QRect box = w->view->mapFromScene(item->sceneBoundingRect()).boundingRect().adjusted(4, 4, -4, -4);
        const QImage shot = w->view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int dark = 0;
        // A box at this zoom may reach past the viewport, so the loops are cut to the picture. The
        // ends are included because QRect's bottom() and right() are the last pixel inside.
        for (int y = std::max(box.top(), 0); y <= std::min(box.bottom(), shot.height() - 1); ++y)
            for (int x = std::max(box.left(), 0); x <= std::min(box.right(), shot.width() - 1); ++x)
                dark += qGray(shot.pixel(x, y)) < 110;
        return dark;
    };
    // Large enough that an 8-point value has strokes of whole dark pixels.
    w->view->set_zoom(3.0);
    // Drawing may finish after the file is open, so the measurement is repeated until there is
    // enough ink or the time runs out.
    QTRY_VERIFY2(shown_ink("Name") > 40, "the name is drawn in its box");
    QTRY_VERIFY2(shown_ink("Comments") > 40, "the comment is drawn in its box");
    // These three checks come after the ink has been seen. Made earlier, they could pass simply
    // because nothing had been drawn yet.
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_FALSE(w->session()->is_modified());
    EXPECT_EQ(test::read_file(path), as_made);

    w->activateWindow();
    // Saved without an edit by the user: both values, in two scripts, must be readable in the file
    // afterwards.
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    flush();
    QByteArray out;
    ASSERT_EQ(test::run_tool("pdftotext", {path, "-"}, &out), 0);
    EXPECT_TRUE(QString::fromUtf8(out).contains(QStringLiteral("Zażółć gęślą"))) << out.constData();
    EXPECT_TRUE(QString::fromUtf8(out).contains(QStringLiteral("Иван Петров"))) << out.constData();
}
