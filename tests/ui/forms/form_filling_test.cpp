// Form filling in a real window: the controller, its editors, the Fill Form panel and the
// field-value undo step, driven through clicks, keys and the panel, and read back from the
// document (and from the saved file).
#include "../../core/forms/form_fixture.h"
#include "core/forms/buttons.h"
#include "core/forms/design.h"
#include "core/forms/fields.h"
#include "core/forms/labelled_buttons.h"
#include "core/forms/xfa.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/commands/field_value_command.h"
#include "ui/forms/fill_form_panel.h"
#include "ui/forms/form_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDate>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIODevice>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QUndoStack>
#include <QUrl>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;

namespace {

// Page 1: "name" (text, required, MaxLen 5, "Ann"), "agree" (checkbox), "color" (radio: red,
// On Blue), "pick" (dropdown a/b/Cee, "b"), "many" (multi-select list a/b/c), "when" (date
// mm/dd/yyyy), "sig" (signature), "go" (reset button). Page 2: "notes" (multi-line text),
// "city" (editable dropdown), "locked" (read-only text), "web" (button opening `uri`).
QMap<int, QByteArray> form_objects(const QByteArray& uri = "(https://example.org/a)",
                                   const QByteArray& acroform_extra = {})
{
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R",
                                              "10 0 R 11 0 R 12 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 20 0 R 21 0 R "
                                              "22 0 R 23 0 R");
    o[2] = "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>";
    o[4] = "<< /Fields [10 0 R 11 0 R 12 0 R 15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 20 0 R 21 0 R 22 0 R 23 0 R] "
           "/DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) " +
           acroform_extra + " >>";
    o[8] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [20 0 R 21 0 R 22 0 R 23 0 R] >>";
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    const QByteArray w2 = "/Type /Annot /Subtype /Widget /P 8 0 R ";
    o[10] = "<< " + w + "/FT /Tx /Ff 2 /T (name) /Rect [100 740 300 760] /DA (/Helv 12 Tf 0 g) /MaxLen 5 /V (Ann) >>";
    o[11] = "<< " + w + "/FT /Btn /T (agree) /Rect [100 700 115 715] /AS /Off /AP << /N << /Yes 6 0 R /Off 7 0 R >> >> >>";
    o[12] = "<< /FT /Btn /Ff 49152 /T (color) /Kids [13 0 R 14 0 R] >>";
    o[13] = "<< " + w + "/Parent 12 0 R /Rect [100 660 115 675] /AS /Off /AP << /N << /red 6 0 R /Off 7 0 R >> >> >>";
    o[14] = "<< " + w + "/Parent 12 0 R /Rect [200 660 215 675] /AS /Off /AP << /N << /On#20Blue 6 0 R /Off 7 0 R >> >> >>";
    o[15] = "<< " + w + "/FT /Ch /Ff 131072 /T (pick) /Rect [100 620 300 640] /DA (/Helv 10 Tf 0 g) "
                        "/Opt [(a) (b) [(c) (Cee)]] /V (b) >>";
    o[16] = "<< " + w + "/FT /Ch /Ff 2097152 /T (many) /Rect [100 500 300 600] /DA (/Helv 10 Tf 0 g) /Opt [(a) (b) (c)] >>";
    o[17] = "<< " + w + "/FT /Tx /T (when) /Rect [100 460 300 480] /DA (/Helv 10 Tf 0 g) "
                        "/AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"mm/dd/yyyy\"\\);) >> >> >>";
    o[18] = "<< " + w + "/FT /Sig /T (sig) /Rect [100 380 300 425] >>";
    o[19] = "<< " + w + "/FT /Btn /Ff 65536 /T (go) /Rect [400 740 460 760] /A << /S /ResetForm >> >>";
    o[20] = "<< " + w2 + "/FT /Tx /Ff 4096 /T (notes) /Rect [100 600 400 700] /DA (/Helv 10 Tf 0 g) >>";
    o[21] = "<< " + w2 + "/FT /Ch /Ff 393216 /T (city) /Rect [100 560 300 580] /DA (/Helv 10 Tf 0 g) "
                         "/Opt [(Oslo) (Rome)] >>";
    o[22] = "<< " + w2 + "/FT /Tx /Ff 1 /T (locked) /Rect [100 520 300 540] /V (fixed) >>";
    o[23] = "<< " + w2 + "/FT /Btn /Ff 65536 /T (web) /Rect [400 520 460 540] /A << /S /URI /URI " + uri + " >> >>";
    return o;
}

QByteArray two_page_form(const QByteArray& uri = "(https://example.org/a)")
{
    return test::objects_pdf(form_objects(uri));
}

QString key(const char* name, int xref) { return field_key(QString::fromUtf8(name), xref); }

class FormFillingTest : public test::MainWindowTest {
protected:
    MainWindow* w = nullptr;
    QList<QUrl> opened;

    MainWindow* open_form(const QByteArray& bytes = two_page_form())
    {
        w = make_window();
        w->open_file(test::write_file(dir, QStringLiteral("form.pdf"), bytes));
        w->forms->open_url = [this](const QUrl& url) { opened.append(url); };
        return w;
    }
    FieldValue value(const char* name) const { return get_field(*w->session(), QString::fromUtf8(name)).value; }
    QString status() const { return w->statusBar()->currentMessage(); }
    // A real mouse press on the field's overlay, at a point of it in page coordinates (default: its centre).
    void click_field(const QString& field, std::optional<QPointF> at = std::nullopt)
    {
        auto* item = w->view->field_items().value(field);
        ASSERT_NE(item, nullptr);
        const QPointF point = at.value_or(item->rect().center());
        w->view->ensureVisible(item->sceneBoundingRect(), 10, 10);
        const QPoint pos = w->view->mapFromScene(item->mapToScene(point));
        QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, pos);
    }
    QLineEdit* line_edit() const
    {
        QWidget* input = w->forms->editor_input();
        return qobject_cast<QLineEdit*>(input);
    }
};

TEST_F(FormFillingTest, SetFieldValuesCommandNamesItsStepAndUndoesInReverse)
{
    open_form();
    QUndoStack* stack = w->undo_stack();
    w->push_command(new SetFieldValuesCommand(w, {{"name", QString("Ann"), QString("Bea")}}));
    EXPECT_EQ(stack->undoText(), QString::fromUtf8("Fill \u201cname\u201d"));
    EXPECT_EQ(value("name"), FieldValue(QString("Bea")));
    // Two changes of one field: only a reverse undo brings the first value back.
    w->push_command(new SetFieldValuesCommand(
        w, {{"name", QString("Bea"), QString("Cy")}, {"name", QString("Cy"), QString("Dee")}, {"agree", false, true}}));
    EXPECT_EQ(stack->undoText(), QString("Change 3 Fields"));
    EXPECT_EQ(value("name"), FieldValue(QString("Dee")));
    EXPECT_EQ(value("agree"), FieldValue(true));
    stack->undo();
    EXPECT_EQ(value("name"), FieldValue(QString("Bea")));
    EXPECT_EQ(value("agree"), FieldValue(false));
    // The panel follows every step.
    EXPECT_EQ(w->forms_panel->list->topLevelItem(0)->text(2), QString("Bea"));
    stack->undo();
    EXPECT_EQ(value("name"), FieldValue(QString("Ann")));
}

TEST_F(FormFillingTest, TabWalksEveryStopAcrossPagesAndWraps)
{
    open_form();
    const QStringList order{key("name", 10), key("agree", 11), key("color", 13), key("color", 14),
                            key("pick", 15), key("many", 16),  key("when", 17),  key("notes", 20),
                            key("city", 21)};
    QStringList seen;
    for (int i = 0; i < order.size() + 1; ++i) {
        emit w->view->fieldTab(true);
        seen.append(w->forms->active().value_or(QString()));
    }
    EXPECT_EQ(seen.mid(0, order.size()), order);
    EXPECT_EQ(seen.last(), order.first());  // past the last stop back to the first
    emit w->view->fieldTab(false);
    EXPECT_EQ(w->forms->active(), order.last());  // before the first: the last
    // Nothing was toggled or written by walking, and the focused overlay followed.
    EXPECT_EQ(value("agree"), FieldValue(false));
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(w->view->focused_field(), order.last());
    // From nothing active, Shift+Tab starts at the last stop.
    w->forms->deactivate();
    emit w->view->fieldTab(false);
    EXPECT_EQ(w->forms->active(), order.last());
}

TEST_F(FormFillingTest, TabOntoACheckboxFocusesItAndSpaceTogglesIt)
{
    open_form();
    w->forms->activate(key("name", 10), false);
    ASSERT_NE(line_edit(), nullptr);
    QTest::keyClick(line_edit(), Qt::Key_Tab);
    EXPECT_EQ(w->forms->active(), key("agree", 11));
    EXPECT_EQ(value("agree"), FieldValue(false));
    EXPECT_EQ(w->undo_stack()->count(), 0);  // the unchanged name wrote nothing
    emit w->view->fieldKey(key("agree", 11), Qt::Key_Space);
    EXPECT_EQ(value("agree"), FieldValue(true));
    emit w->view->fieldKey(key("agree", 11), Qt::Key_Escape);
    EXPECT_FALSE(w->forms->active());
}

TEST_F(FormFillingTest, TabOnThePageWithNoActiveFieldEntersTheForm)
{
    open_form();
    // The key goes where the user's key goes: to whatever holds the keyboard focus.
    const auto press = [this](Qt::KeyboardModifiers mods = Qt::NoModifier) {
        w->activateWindow();
        w->view->setFocus();
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w->view;
        QTest::keyClick(target, Qt::Key_Tab, mods);
    };
    press();
    EXPECT_EQ(w->forms->active(), key("name", 10));
    ASSERT_NE(line_edit(), nullptr);  // the first stop's editor is open
    w->forms->deactivate();
    press(Qt::ShiftModifier);
    EXPECT_EQ(w->forms->active(), key("city", 21));  // the last stop, on the second page
    // A focused checkbox without an editor moves on by the same key.
    w->forms->activate(key("agree", 11), false);
    press();
    EXPECT_EQ(w->forms->active(), key("color", 13));
    EXPECT_EQ(w->undo_stack()->count(), 0);

    // In Comment mode the fields are not filled, so Tab leaves them alone.
    w->forms->deactivate();
    w->markup->set_markup_mode(true);
    QSignalSpy tabs(w->view, &PageView::fieldTab);
    press();
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_FALSE(w->forms->active());
    w->markup->set_markup_mode(false);
    press();
    EXPECT_EQ(tabs.count(), 1);
    EXPECT_EQ(w->forms->active(), key("name", 10));

    // A page without fillable fields keeps the ordinary focus chain.
    w->close_document();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("plain.pdf"))));
    tabs.clear();
    press();
    EXPECT_EQ(tabs.count(), 0);
}

TEST_F(FormFillingTest, TypingAndEnterWritesOneStepThatUndoes)
{
    open_form();
    click_field(key("name", 10));
    QLineEdit* edit = line_edit();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->maxLength(), 5);
    EXPECT_EQ(edit->selectedText(), QString("Ann"));
    QTest::keyClicks(edit, "Zoe Smith");  // the sixth character on is not taken
    EXPECT_EQ(edit->text(), QString("Zoe S"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(value("name"), FieldValue(QString("Zoe S")));
    EXPECT_FALSE(w->forms->editor_live());
    EXPECT_EQ(w->forms->active(), key("name", 10));  // still focused
    EXPECT_EQ(w->undo_stack()->undoText(), QString::fromUtf8("Fill \u201cname\u201d"));
    w->undo_stack()->undo();
    EXPECT_EQ(value("name"), FieldValue(QString("Ann")));
    w->undo_stack()->redo();

    // The saved file holds the value for other readers too.
    const QString target = dir.filePath("filled.pdf");
    ASSERT_TRUE(w->save_as(target));
    auto reopened = PdfSession::open(target);
    EXPECT_EQ(get_field(*reopened, "name").value, FieldValue(QString("Zoe S")));
}

TEST_F(FormFillingTest, MultiLineTextKeepsReturnAndRefusesTextPastTheLimit)
{
    // A multi-line field with a maximum length: the plain editor cannot cap typing itself.
    QByteArray bytes = two_page_form();
    bytes.replace("/T (notes) ", "/T (notes) /MaxLen 8 ");
    open_form(bytes);
    w->forms->activate(key("notes", 20), true);
    auto* edit = qobject_cast<QPlainTextEdit*>(w->forms->editor_input());
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "one");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "two three");
    EXPECT_TRUE(w->forms->editor_live());  // Return was a line break
    emit w->view->fieldTab(true);
    EXPECT_EQ(status(), QString::fromUtf8("\u201cnotes\u201d takes at most 8 characters."));
    EXPECT_EQ(value("notes"), FieldValue(QString()));
    EXPECT_TRUE(w->forms->editor_live());  // kept for correcting
    edit->setPlainText("one\ntwo");
    emit w->view->fieldTab(true);
    EXPECT_EQ(value("notes"), FieldValue(QString("one\ntwo")));
    EXPECT_EQ(w->forms->active(), key("city", 21));
}

TEST_F(FormFillingTest, DateEditorReadsShortYearsRejectsNonDatesAndEmpties)
{
    open_form();
    w->forms->activate(key("when", 17), true);
    QLineEdit* edit = line_edit();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->placeholderText(), QString("mm/dd/yyyy"));
    QTest::keyClicks(edit, "soon");
    QTest::keyClick(edit, Qt::Key_Return);
    const QString today = QDate::currentDate().toString("MM/dd/yyyy");
    EXPECT_EQ(status(), QString::fromUtf8("\u201csoon\u201d isn't a date. Use mm/dd/yyyy, e.g. ") + today + ".");
    EXPECT_EQ(w->undo_stack()->count(), 0);
    ASSERT_EQ(line_edit(), edit);  // the editor stays with the typed text
    EXPECT_EQ(edit->text(), QString("soon"));
    edit->setText("3/4/26");
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(value("when"), FieldValue(QString("03/04/2026")));

    // The calendar writes at once and keeps the editor; Tab then adds no second step.
    w->forms->activate(key("when", 17), true);
    auto* calendar = w->forms->editor()->findChild<QCalendarWidget*>();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->selectedDate(), QDate(2026, 3, 4));
    emit calendar->clicked(QDate(2026, 5, 17));
    EXPECT_EQ(value("when"), FieldValue(QString("05/17/2026")));
    EXPECT_TRUE(w->forms->editor_live());
    const int steps = w->undo_stack()->count();
    emit w->view->fieldTab(true);
    EXPECT_EQ(w->undo_stack()->count(), steps);

    w->forms->activate(key("when", 17), true);
    line_edit()->clear();
    QTest::keyClick(line_edit(), Qt::Key_Return);
    EXPECT_EQ(value("when"), FieldValue(QString()));
}

TEST_F(FormFillingTest, DropdownMenuWritesChoicesAndRefusesOthers)
{
    open_form();
    click_field(key("pick", 15));
    EXPECT_FALSE(w->forms->editor());  // a fixed list has only its menu
    QMenu* menu = w->forms->choices_menu;
    ASSERT_NE(menu, nullptr);
    QStringList labels;
    for (QAction* a : menu->actions())
        labels.append(a->isSeparator() ? QString("-") : a->text() + (a->isChecked() ? "*" : ""));
    EXPECT_EQ(labels, (QStringList{"(none)", "-", "a", "b*", "Cee"}));
    menu->actions().at(4)->trigger();
    EXPECT_EQ(value("pick"), FieldValue(QString("c")));
    menu->actions().at(0)->trigger();
    EXPECT_EQ(value("pick"), FieldValue(QString()));
    // A value the list does not hold is refused before anything is written.
    const int steps = w->undo_stack()->count();
    w->forms->set_value("pick", QString("zebra"));
    EXPECT_EQ(status(), QString("'zebra' isn't an option of pick."));
    EXPECT_EQ(w->undo_stack()->count(), steps);
    w->forms->set_value("many", QStringList{"a", "q"});
    EXPECT_EQ(status(), QString("'q' isn't an option of many."));
    EXPECT_EQ(w->undo_stack()->count(), steps);
}

TEST_F(FormFillingTest, EditableDropdownOpensItsMenuOnlyFromTheArrowOrF4)
{
    open_form();
    w->view->go_to_page(1);
    const QRectF rect = w->view->field_rect(key("city", 21))->second;
    click_field(key("city", 21), QPointF(rect.left() + 5, rect.center().y()));
    ASSERT_NE(line_edit(), nullptr);
    EXPECT_EQ(line_edit()->placeholderText(), QString::fromUtf8("Choose or type\u2026"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->forms->choices_menu);
    QTest::keyClick(line_edit(), Qt::Key_F4);
    ASSERT_TRUE(w->forms->choices_menu);
    w->forms->choices_menu->actions().at(3)->trigger();  // Rome
    EXPECT_EQ(line_edit()->text(), QString("Rome"));
    EXPECT_EQ(value("city"), FieldValue(QString("Rome")));
    w->forms->choices_menu->close();
    w->forms->choices_menu->deleteLater();
    flush();

    click_field(key("city", 21), QPointF(rect.right() - 3, rect.center().y()));
    QTRY_VERIFY(w->forms->choices_menu);
    // A typed town not in the list is fine in an editable dropdown.
    line_edit()->setText("Bergen");
    QTest::keyClick(line_edit(), Qt::Key_Return);
    EXPECT_EQ(value("city"), FieldValue(QString("Bergen")));
    // In a text field F4 does nothing.
    w->forms->choices_menu->deleteLater();
    flush();
    w->forms->activate(key("name", 10), true);
    QTest::keyClick(line_edit(), Qt::Key_F4);
    EXPECT_FALSE(w->forms->choices_menu);
}

// A choice typed as the list shows it stores what picking it stores: the export value. Other
// text typed into an editable dropdown stays as typed.
TEST_F(FormFillingTest, TypingAnOptionsLabelIntoAnEditableDropdownStoresItsExportValue)
{
    QByteArray bytes = two_page_form();
    bytes.replace("/Opt [(Oslo) (Rome)]", "/Opt [[(OSL) (Oslo)] [(ROM) (Rome)]]");
    open_form(bytes);
    w->view->go_to_page(1);
    const QRectF rect = w->view->field_rect(key("city", 21))->second;
    struct Case {
        const char* typed;
        const char* stored;
        const char* shown;  // in the Fill Form panel
    };
    for (const Case& c : {Case{"Oslo", "OSL", "Oslo"}, Case{"ROM", "ROM", "Rome"}, Case{"Bergen", "Bergen", "Bergen"}}) {
        SCOPED_TRACE(c.typed);
        click_field(key("city", 21), QPointF(rect.left() + 5, rect.center().y()));
        ASSERT_NE(line_edit(), nullptr);
        line_edit()->selectAll();
        QTest::keyClicks(line_edit(), QString::fromUtf8(c.typed));
        QTest::keyClick(line_edit(), Qt::Key_Return);
        flush();
        EXPECT_EQ(value("city"), FieldValue(QString::fromUtf8(c.stored)));
        EXPECT_EQ(w->forms_panel->list->topLevelItem(9)->text(2), QString::fromUtf8(c.shown));
    }
    const QString target = dir.filePath("typed.pdf");
    w->undo_stack()->undo();
    ASSERT_TRUE(w->save_as(target));
    EXPECT_EQ(get_field(*PdfSession::open(target), "city").value, FieldValue(QString("ROM")));
}

TEST_F(FormFillingTest, ListBoxPicksOnThePageAndInItsEditor)
{
    open_form();
    // 10-point text: lines of 11.5 points from 1 point below the top.
    const QRectF rect = w->view->field_rect(key("many", 16))->second;
    click_field(key("many", 16), QPointF(rect.center().x(), rect.top() + 1 + 11.5 * 1.5));
    EXPECT_EQ(value("many"), FieldValue(QStringList{"b"}));
    click_field(key("many", 16), QPointF(rect.center().x(), rect.top() + 1 + 11.5 * 0.5));
    EXPECT_EQ(value("many"), FieldValue(QStringList{"a", "b"}));
    click_field(key("many", 16), QPointF(rect.center().x(), rect.top() + 1 + 11.5 * 1.5));
    EXPECT_EQ(value("many"), FieldValue(QStringList{"a"}));
    const int steps = w->undo_stack()->count();
    EXPECT_EQ(steps, 3);
    click_field(key("many", 16), QPointF(rect.center().x(), rect.bottom() - 3));  // below the last choice
    EXPECT_EQ(w->undo_stack()->count(), steps);
    EXPECT_EQ(w->forms_panel->list->topLevelItem(4)->text(2), QString("a"));

    // From the panel the list editor opens; each click toggles one entry, one step each.
    w->forms->activate(key("many", 16), false);
    auto* list = qobject_cast<QListWidget*>(w->forms->editor_input());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    list->item(2)->setSelected(true);
    EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(value("many"), FieldValue(QStringList{"a", "c"}));
    list->item(0)->setSelected(false);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(value("many"), FieldValue(QStringList{"c"}));
    EXPECT_EQ(w->undo_stack()->count(), steps + 2);
}

TEST_F(FormFillingTest, EditorsShowTextAtTheSizeTheFieldDrawsIt)
{
    open_form();
    // In the page view one pixel of an editor is one point of the page.
    const struct {
        const char* name;
        int xref;
        int size;
    } cases[] = {{"name", 10, 12}, {"notes", 20, 10}, {"city", 21, 10}, {"when", 17, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click_field(key(c.name, c.xref));
        QWidget* input = w->forms->editor_input();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(QFontInfo(input->font()).pixelSize(), c.size);
        if (auto* text = qobject_cast<QPlainTextEdit*>(input)) {
            EXPECT_EQ(QFontInfo(text->document()->defaultFont()).pixelSize(), c.size);
        }
        w->forms->cancel_edit();
    }
}

// Small fields, as other programs make them: a one-line box 12 points high, a list of 8-point
// text whose box shows four of its six choices, and a date box; each reached with Tab.
TEST_F(FormFillingTest, EditorsOpenedByTabFitTheirField)
{
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R", "10 0 R 11 0 R 12 0 R");
    const QByteArray widget = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    o[10] = "<< " + widget + "/FT /Tx /T (first) /Rect [100 700 300 712] /DA (/Helv 0 Tf 0 g) >>";
    o[11] = "<< " + widget + "/FT /Ch /T (list) /Rect [100 600 300 639] /DA (/Helv 8 Tf 0 g) "
                             "/Opt [(Apple) (Banana) (Cherry) (Date) (Elder) (Fig)] >>";
    o[12] = "<< " + widget + "/FT /Tx /T (when) /Rect [100 500 300 512] /DA (/Helv 0 Tf 0 g) "
                             "/AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"dd.mm.yyyy\"\\);) >> >> >>";
    open_form(test::objects_pdf(o));
    // A line of text, descenders included, inside the frame, at about the field's own 8.4 points.
    const auto line_fits = [](QLineEdit* edit) {
        ASSERT_NE(edit, nullptr);
        const QFontMetrics metrics(edit->font());
        EXPECT_LE(metrics.ascent() + metrics.descent() - 1, edit->height() - 2);
        EXPECT_GE(QFontInfo(edit->font()).pixelSize(), 7);
    };
    click_field(key("first", 10));
    line_fits(line_edit());

    QTest::keyClick(w->forms->editor_input(), Qt::Key_Tab);
    flush();
    auto* list = qobject_cast<QListWidget*>(w->forms->editor_input());
    ASSERT_NE(list, nullptr);
    EXPECT_LE(QFontInfo(list->font()).pixelSize(), 8);
    EXPECT_EQ(list->height(), 39);
    int whole = 0;
    for (int i = 0; i < list->count(); ++i)
        whole += list->viewport()->rect().contains(list->visualItemRect(list->item(i)));
    EXPECT_EQ(whole, 4);
    for (int i = 0; i + 1 < 4; ++i)
        EXPECT_LT(list->visualItemRect(list->item(i)).bottom(), list->visualItemRect(list->item(i + 1)).top()) << i;

    QTest::keyClick(w->forms->editor_input(), Qt::Key_Tab);
    flush();
    line_fits(line_edit());
    EXPECT_EQ(line_edit()->placeholderText(), QString("dd.mm.yyyy"));
}

TEST_F(FormFillingTest, ListEditorsTakeArrowsSpaceHomeEndAndTyping)
{
    // Five choices do not fit these boxes, so a click opens the list editor.
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R", "10 0 R 11 0 R");
    const QByteArray widget = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Ch /DA (/Helv 10 Tf 0 g) ";
    o[10] = "<< " + widget + "/T (one) /Rect [100 600 300 650] /Opt [(Apple) (Banana) (Cherry) (Date) (Elder)] >>";
    o[11] = "<< " + widget + "/Ff 2097152 /T (many) /Rect [100 500 300 550] /Opt [(a) (b) (c) (d) (e)] >>";
    open_form(test::objects_pdf(o));
    const auto press = [this](const QList<QPair<int, QString>>& keys) {
        for (const auto& [code, text] : keys) {
            if (text.isEmpty())
                QTest::keyClick(w->view, Qt::Key(code));
            else
                QTest::keyClicks(w->view, text);
            flush();
        }
    };
    click_field(key("one", 10));
    auto* list = qobject_cast<QListWidget*>(w->forms->editor_input());
    ASSERT_NE(list, nullptr);
    // Text at the field's size in rows one under the other, as many whole ones as the field
    // shows (four lines of 11.5 points).
    EXPECT_EQ(QFontInfo(list->font()).pixelSize(), 10);
    int whole = 0;
    for (int i = 0; i + 1 < list->count(); ++i) {
        const QRect row = list->visualItemRect(list->item(i));
        whole += list->viewport()->rect().contains(row);
        EXPECT_LT(row.bottom(), list->visualItemRect(list->item(i + 1)).top()) << i;
    }
    EXPECT_EQ(whole, 4);
    const struct {
        QList<QPair<int, QString>> keys;
        const char* chosen;
    } single[] = {
        // Nothing chosen yet: the keys start on the first choice.
        {{{0, "c"}}, "Cherry"},         {{{Qt::Key_Down, {}}}, "Date"}, {{{Qt::Key_End, {}}}, "Elder"},
        {{{Qt::Key_Home, {}}}, "Apple"}, {{{Qt::Key_Down, {}}}, "Banana"}, {{{Qt::Key_Up, {}}}, "Apple"},
    };
    for (const auto& step : single) {
        press(step.keys);
        EXPECT_EQ(value("one"), FieldValue(QStringList{step.chosen}));
    }
    // Every change is a step of its own, and the editor stays.
    EXPECT_EQ(w->undo_stack()->count(), 6);
    EXPECT_EQ(w->forms->editor_input(), list);

    // Choosing several: the arrows and typing move, Space takes or drops the choice.
    w->forms->cancel_edit();
    click_field(key("many", 11));
    list = qobject_cast<QListWidget*>(w->forms->editor_input());
    ASSERT_NE(list, nullptr);
    press({{0, "d"}});
    EXPECT_EQ(value("many"), FieldValue(QStringList{}));
    press({{Qt::Key_Space, {}}});
    EXPECT_EQ(value("many"), FieldValue(QStringList{"d"}));
    press({{Qt::Key_Home, {}}, {Qt::Key_Space, {}}, {Qt::Key_Down, {}}, {Qt::Key_Down, {}}, {Qt::Key_Space, {}}});
    EXPECT_EQ(value("many"), FieldValue(QStringList{"a", "c", "d"}));
    EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
    press({{Qt::Key_Home, {}}, {Qt::Key_Space, {}}});
    EXPECT_EQ(value("many"), FieldValue(QStringList{"c", "d"}));
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    // Opened again, the keys start from the first choice taken.
    w->forms->cancel_edit();
    click_field(key("many", 11));
    list = qobject_cast<QListWidget*>(w->forms->editor_input());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentRow(), 2);
}

TEST_F(FormFillingTest, RadioClicksChooseAndNeverEmptyTheGroup)
{
    open_form();
    click_field(key("color", 14));
    EXPECT_EQ(value("color"), FieldValue(QString("On Blue")));
    click_field(key("color", 14));
    EXPECT_EQ(w->undo_stack()->count(), 1);
    click_field(key("color", 13));
    EXPECT_EQ(value("color"), FieldValue(QString("red")));
    EXPECT_EQ(w->forms_panel->list->topLevelItem(2)->text(2), QString("red"));
}

TEST_F(FormFillingTest, ButtonsOpenOnlyWebAndMailAddressesAfterAsking)
{
    const struct {
        QByteArray uri;
        bool allowed;
    } cases[] = {
        {"(https://example.org/a)", true},
        {"(http://example.org/<b>x</b>)", true},
        {"(mailto:someone@example.org)", true},
        {"(FILE:///etc/passwd)", false},
        {"(file:///tmp/x.pdf)", false},
        {"(calc.exe)", false},
        {"(smb://server/share)", false},
        {"(javascript:alert\\(1\\))", false},
        {"(ms-settings:privacy)", false},
        {"(https:)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri.toStdString());
        open_form(two_page_form(c.uri));
        opened.clear();
        dialogs->boxes.clear();
        dialogs->answers = {QMessageBox::Yes};
        w->forms->activate(key("web", 23), true);
        ASSERT_EQ(dialogs->boxes.size(), 1);
        const QString address = QString::fromLatin1(c.uri.mid(1, c.uri.size() - 2)).remove('\\');
        if (c.allowed) {
            EXPECT_EQ(dialogs->boxes[0].title, QString("Open Link"));
            EXPECT_EQ(dialogs->boxes[0].text, "Open this address in your web browser?\n\n" + address);
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened[0], QUrl(address));
        } else {
            EXPECT_EQ(dialogs->boxes[0].title, QString("Link"));
            EXPECT_EQ(dialogs->boxes[0].text,
                      QString("This link points to another file or program, which VivuruzoRIZ doesn't open for safety."));
            EXPECT_TRUE(opened.isEmpty());
        }
        w->close_document();
    }
    // Cancel at the question opens nothing.
    open_form();
    opened.clear();
    dialogs->answers = {QMessageBox::Cancel};
    w->forms->activate(key("web", 23), true);
    EXPECT_TRUE(opened.isEmpty());
}

// One image field "photo" (10); `signed_doc` adds a signed signature field.
QByteArray picture_form(bool signed_doc = false)
{
    QMap<int, QByteArray> o = test::form_base(signed_doc ? "10 0 R 11 0 R" : "10 0 R",
                                              signed_doc ? "10 0 R 11 0 R" : "10 0 R");
    o[10] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Btn /Ff 65536 /T (photo) /Rect [100 500 244 608] "
            "/A << /S /JavaScript /JS (event.target.buttonImportIcon\\(\\);) >> >>";
    if (signed_doc) {
        o[11] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Sig /T (sig) /Rect [0 0 0 0] /V 12 0 R >>";
        o[12] = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
                "/Contents <00> >>";
    }
    return test::objects_pdf(o);
}

TEST_F(FormFillingTest, ChoosePictureIsOneStepThatUndoesAndNeverOutlivesARefusal)
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString png_path = dir.filePath("photo.png");
    ASSERT_TRUE(image.save(png_path));
    QFile file(png_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    const auto picture = [this] {
        const int xref = get_field(*w->session(), "photo").widgets.value(0).xref;
        return stored_picture(w->session()->doc(), xref);
    };

    open_form(picture_form());
    // Cancelled file dialog, then a file that cannot be read: nothing changes.
    dialogs->files_to_open = {};
    click_field(key("photo", 10));
    dialogs->files_to_open = {dir.filePath("missing.png")};
    click_field(key("photo", 10));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QString("Choose a Picture"));
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith("That picture couldn't be read: ")) << dialogs->boxes[0].text.toStdString();
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(picture(), std::nullopt);
    // A file that is no picture gets a plain sentence, not a fault report with the log.
    const QString broken = test::write_file(dir, "broken.png", "\x89PNG\r\n\x1a\n this is no picture");
    dialogs->files_to_open = {broken};
    click_field(key("photo", 10));
    ASSERT_EQ(dialogs->boxes.size(), 2);
    EXPECT_EQ(dialogs->boxes[1].title, QString("Choose a Picture"));
    EXPECT_TRUE(dialogs->boxes[1].text.startsWith("That picture couldn't be read: ")) << dialogs->boxes[1].text.toStdString();
    EXPECT_FALSE(dialogs->boxes[1].text.contains("Error")) << dialogs->boxes[1].text.toStdString();
    EXPECT_FALSE(dialogs->boxes[1].text.contains(".log")) << dialogs->boxes[1].text.toStdString();
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(picture(), std::nullopt);

    dialogs->files_to_open = {png_path};
    click_field(key("photo", 10));
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->undoText(), QString("Choose Picture"));
    EXPECT_EQ(picture(), png);
    w->undo_stack()->undo();
    EXPECT_EQ(picture(), std::nullopt);
    w->undo_stack()->redo();
    EXPECT_EQ(picture(), png);
    const QString target = dir.filePath("photo-filled.pdf");
    ASSERT_TRUE(w->save_as(target));
    auto reopened = PdfSession::open(target);
    EXPECT_EQ(stored_picture(reopened->doc(), get_field(*reopened, "photo").widgets.value(0).xref), png);
    w->close_document();

    // Declining to change a signed document leaves no picture behind either.
    open_form(picture_form(true));
    dialogs->boxes.clear();
    dialogs->answers = {QMessageBox::Cancel};
    click_field(key("photo", 10));
    EXPECT_EQ(box_titles(), QList<QString>{QStringLiteral("Signed Document")});
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(picture(), std::nullopt);
}

TEST_F(FormFillingTest, ResetButtonAndClearFormEmptyEveryFieldInOneStep)
{
    open_form();
    w->forms->set_value("agree", true);
    w->forms->set_value("color", QString("red"));
    click_field(key("go", 19));
    EXPECT_EQ(w->undo_stack()->undoText(), QString("Clear Form"));
    EXPECT_EQ(value("name"), FieldValue(QString()));
    EXPECT_EQ(value("agree"), FieldValue(false));
    EXPECT_EQ(value("color"), FieldValue());
    EXPECT_EQ(value("pick"), FieldValue(QString()));
    EXPECT_EQ(value("locked"), FieldValue(QString("fixed")));  // read-only stays
    const int steps = w->undo_stack()->count();
    w->act_clear_form->trigger();  // nothing left to clear: no step
    EXPECT_EQ(w->undo_stack()->count(), steps);
    w->undo_stack()->undo();
    EXPECT_EQ(value("name"), FieldValue(QString("Ann")));
    EXPECT_EQ(value("color"), FieldValue(QString("red")));
}

TEST_F(FormFillingTest, ReadOnlyAndSignatureFieldsOnlySayWhy)
{
    open_form();
    for (const QString& k : {key("locked", 22), key("sig", 18)}) {
        w->forms->activate(k, true);
        EXPECT_EQ(status(), QString::fromUtf8("\u201c%1\u201d is read-only.").arg(split_key(k).first));
        EXPECT_FALSE(w->forms->active());
    }
    // A button's row in the panel does not press it.
    QTreeWidget* list = w->forms_panel->list;
    QTreeWidgetItem* go = list->findItems("go", Qt::MatchExactly).value(0);
    ASSERT_NE(go, nullptr);
    emit list->itemClicked(go, 0);
    EXPECT_EQ(status(), QString::fromUtf8("\u201cgo\u201d is read-only."));
    EXPECT_EQ(value("name"), FieldValue(QString("Ann")));
}

TEST_F(FormFillingTest, FlattenAsksAndUndoBringsTheFieldsBack)
{
    open_form();
    dialogs->answers = {QMessageBox::Cancel};
    w->act_flatten_form->trigger();
    EXPECT_EQ(dialogs->boxes.last().title, QString("Flatten Form"));
    EXPECT_EQ(w->forms->fields().size(), 12);
    dialogs->answers = {QMessageBox::Yes};
    w->act_flatten_form->trigger();
    EXPECT_TRUE(w->forms->fields().isEmpty());
    EXPECT_EQ(status(), QString("Form flattened. Save to keep the change; Undo brings the fields back."));
    EXPECT_EQ(w->undo_stack()->undoText(), QString("Flatten Form"));
    EXPECT_EQ(w->forms_panel->status->text(), QString("This document has no form fields."));
    EXPECT_FALSE(w->forms_panel->clear_button->isEnabled());
    w->undo_stack()->undo();
    EXPECT_EQ(w->forms->fields().size(), 12);
}

// groff puts the fonts in the page tree's /Resources, which its pages inherit, and the labels
// of buttons made here are marks placed there too. Flattening draws the fields into the page
// and must keep all of that drawn.
TEST_F(FormFillingTest, FlattenKeepsWhatAGroffPageInherits)
{
    for (const char* tool : {"pdftotext", "pdffonts"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed to read the flattened page back";
    QString why;
    const QString made = test::groff_pdf(dir, QStringLiteral("groff.pdf"),
                                         ".LP\nPlease write your name in the box below.\n.sp 6\n"
                                         "Membership number and signature follow.\n",
                                         {QStringLiteral("-ms")}, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    {
        test::FormFile setup(test::read_file(made));
        const mupdf::Document& doc = setup.session->doc();
        ASSERT_FALSE(doc.page_object(0).get("Resources")) << "groff's page inherits its resources";
        FieldSpec name;
        name.name = QStringLiteral("Name");
        name.rect = {72, 120, 300, 140};
        create_field(*setup.session, name);
        FieldSpec news;
        news.name = QStringLiteral("News");
        news.kind = FieldKind::CHECKBOX;
        news.rect = {72, 400, 252, 412.5};
        news.labels = {QStringLiteral("Send me news")};
        create_field(*setup.session, news);
        test::write_file(dir, QStringLiteral("form.pdf"), test::read_file(setup.save_and_reopen()));
    }
    w = make_window();
    const QString path = dir.filePath(QStringLiteral("form.pdf"));
    ASSERT_TRUE(w->open_file(path));
    w->forms->set_value(QStringLiteral("Name"), QString("Ann Smith"));
    w->forms->set_value(QStringLiteral("News"), true);
    dialogs->answers = {QMessageBox::Yes};
    w->act_flatten_form->trigger();
    ASSERT_TRUE(w->forms->fields().isEmpty());
    ASSERT_TRUE(w->save());

    QByteArray out;
    ASSERT_EQ(test::run_tool("pdftotext", {path, "-"}, &out), 0);
    const QByteArray text = out.simplified();
    for (const char* shown : {"Please write your name in the box below.", "Membership number and signature follow.",
                              "Send me news", "Ann Smith"})
        EXPECT_TRUE(text.contains(shown)) << shown << "\n" << out.constData();
    ASSERT_EQ(test::run_tool("pdffonts", {path}, &out), 0);
    EXPECT_TRUE(out.contains("Times-Roman")) << out.constData();
    if (test::tool_available("qpdf")) {
        EXPECT_EQ(test::run_tool("qpdf", {"--check", path}, &out), 0) << out.constData();
        ASSERT_EQ(test::run_tool("qpdf", {"--json", "--json-key=acroform", path}, &out), 0);
        EXPECT_TRUE(out.contains("\"hasacroform\": false")) << out.constData();
    }
}

TEST_F(FormFillingTest, PanelListsKindsValuesAndEmptyRequiredFields)
{
    QByteArray bytes = two_page_form();
    bytes.replace("/T (agree) ", "/T (agree) /Ff 2 ");
    open_form(bytes);
    FormsPanel* panel = w->forms_panel;
    QStringList rows;
    for (int i = 0; i < panel->list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = panel->list->topLevelItem(i);
        rows.append(row->text(0) + "|" + row->text(1) + "|" + row->text(2));
    }
    EXPECT_EQ(rows, (QStringList{
                        QString::fromUtf8("name *|Text|Ann"),
                        QString::fromUtf8("agree *|Checkbox|\u2610"),
                        QString::fromUtf8("color|Choice (radio)|\u2014"),
                        "pick|Dropdown|b",
                        "many|List|",
                        "when|Date|",
                        "sig|Signature|",
                        "go|Button|",
                        "notes|Text|",
                        "city|Dropdown|",
                        "locked|Text|fixed",
                        "web|Button|",
                    }));
    EXPECT_EQ(panel->list->topLevelItem(10)->toolTip(0), QString("Read-only"));
    EXPECT_EQ(panel->list->topLevelItem(6)->toolTip(0), QString("Not fillable here"));
    EXPECT_EQ(panel->status->text(), QString("12 fields. Click a field on the page or here to fill it; Tab moves to the "
                                             "next.\nRequired (*) and still empty: 1."));
    w->forms->set_value("agree", true);
    w->forms->set_value("many", QStringList{"a", "c"});
    w->forms->set_value("pick", QString("c"));
    EXPECT_EQ(panel->list->topLevelItem(1)->text(2), QString::fromUtf8("\u2611 checked"));
    EXPECT_EQ(panel->list->topLevelItem(3)->text(2), QString("Cee"));
    EXPECT_EQ(panel->list->topLevelItem(4)->text(2), QString("a, c"));
    EXPECT_FALSE(panel->status->text().contains("Required"));

    // A checkbox row focuses its field without changing it; a field chosen on the page marks its row.
    emit panel->list->itemClicked(panel->list->topLevelItem(1), 0);
    EXPECT_EQ(w->forms->active(), key("agree", 11));
    EXPECT_EQ(value("agree"), FieldValue(true));
    click_field(key("name", 10));
    EXPECT_EQ(panel->list->currentItem(), panel->list->topLevelItem(0));

    // The highlight box and the menu command follow each other and the setting.
    panel->highlight->setChecked(false);
    EXPECT_FALSE(w->view->fields_highlighted());
    EXPECT_FALSE(w->act_highlight_fields->isChecked());
    EXPECT_FALSE(w->settings->highlight_fields);
}

TEST_F(FormFillingTest, PanelWithoutFieldsOrWithOne)
{
    w = make_window();
    w->open_file(pdf("plain.pdf"));
    EXPECT_EQ(w->forms_panel->status->text(), QString("This document has no form fields."));
    EXPECT_FALSE(w->forms_panel->clear_button->isEnabled());
    EXPECT_FALSE(w->forms_panel->flatten_button->isEnabled());
    w->close_document();
    QMap<int, QByteArray> o = test::form_base("10 0 R", "10 0 R");
    o[10] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx /T (only) /Rect [10 10 100 30] >>";
    w->open_file(test::write_file(dir, "one.pdf", test::objects_pdf(o)));
    EXPECT_EQ(w->forms_panel->status->text(),
              QString("1 field. Click a field on the page or here to fill it; Tab moves to the next."));
}

TEST_F(FormFillingTest, ClosingWithAnOpenEditorWritesItOrLeavesTheFileAlone)
{
    open_form();
    w->forms->activate(key("name", 10), true);
    line_edit()->setText("Kim");
    w->act_save->trigger();  // the save writes the open editor first
    EXPECT_EQ(get_field(*PdfSession::open(dir.filePath("form.pdf")), "name").value, FieldValue(QString("Kim")));

    // A date that does not parse is not written, and closing goes on without it.
    w->forms->activate(key("when", 17), true);
    line_edit()->setText("next week");
    // Nothing written, so no unsaved-changes question (unanswered, it would cancel the close).
    EXPECT_TRUE(w->close_document());
    flush();
    EXPECT_FALSE(w->forms->editor());
    EXPECT_TRUE(w->forms->fields().isEmpty());
    EXPECT_EQ(get_field(*PdfSession::open(dir.filePath("form.pdf")), "when").value, FieldValue(QString()));
}

TEST(FormEditorLook, TextSizeComesFromTheLookThenTheFieldThenTheBox)
{
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R", "10 0 R 11 0 R 12 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx ";
    o[10] = "<< " + w + "/T (a) /Rect [0 0 100 20] /DA (/Helv 14 Tf 0 g) /AP << /N 13 0 R >> >>";
    o[11] = "<< " + w + "/T (b) /Rect [0 0 100 20] /DA (/Helv 14 Tf 0 g) >>";
    o[12] = "<< " + w + "/T (c) /Rect [0 0 100 20] >>";
    const QByteArray look = "/Tx BMC q BT /Helv_2 9.5 Tf 0 g 2 5 Td (x) Tj ET Q EMC";
    o[13] = "<< /Type /XObject /Subtype /Form /BBox [0 0 100 20] /Length " + QByteArray::number(look.size()) +
            " >>\nstream\n" + look + "\nendstream";
    test::FormFile file(test::objects_pdf(o));
    const mupdf::Document& doc = file.session->doc();
    const struct {
        int xref;
        double height;
        bool multiline;
        double size;
    } cases[] = {
        {10, 20, false, 9.5},  // the drawn look wins over /DA
        {11, 20, false, 14},   // else the field's own /DA
        {12, 20, true, 12},    // multi-line without a size
        {12, 20, false, 14},   // 0.7 of the height
        {12, 50, false, 24},   // at most 24
        {12, 5, false, 6},     // at least 6
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(appearance_text_size(doc, c.xref, QRectF(0, 0, 100, c.height), c.multiline), c.size)
            << c.xref << " " << c.height;
    EXPECT_EQ(editor_style(), QString("font-family: Helvetica, Arial; color: black; background: white; border: 1px "
                                      "solid #1e5adc; padding: 0px 0px 0px 1px; margin: 0px;"));
}

TEST(FormEditorLook, XfaValuesAndFieldKeys)
{
    FormField check{.name = "c", .kind = FieldKind::CHECKBOX, .value = true};
    FormField radio{.name = "r", .kind = FieldKind::RADIO};
    FormField list{.name = "l", .kind = FieldKind::LIST, .value = QStringList{"a", "b"}};
    FormField text{.name = "t", .kind = FieldKind::TEXT, .value = QString("hi")};
    FormField sig{.name = "s", .kind = FieldKind::SIGNATURE};
    EXPECT_EQ(xfa_values({check, radio, list, text, sig}),
              (QList<QPair<QString, QString>>{{"c", "1"}, {"r", ""}, {"l", "a\nb"}, {"t", "hi"}}));
    // A name holding a NUL itself still splits at the last one.
    const QString name = QString("odd") + QChar(0) + "name";
    EXPECT_EQ(split_key(field_key(name, 57)), std::make_pair(name, 57));
}

QByteArray stream_object(const QByteArray& data)
{
    return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

TEST_F(FormFillingTest, HybridFormAsksOnceAboutItsXfaCopyPerShowing)
{
    QMap<int, QByteArray> o = form_objects("(https://example.org/a)", "/XFA [(template) 25 0 R (datasets) 24 0 R]");
    o[24] = stream_object("<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1>"
                          "<name>old</name></form1></xfa:data></xfa:datasets>");
    o[25] = stream_object("<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"/>");
    open_form(test::objects_pdf(o));
    const QString path = w->session()->path();
    EXPECT_TRUE(w->forms_panel->note->isVisibleTo(w->forms_panel));
    EXPECT_EQ(w->forms_panel->note->text(), QString("This form also has an XFA copy. When you save, you'll be asked "
                                                    "whether it will be submitted electronically."));
    w->forms->set_value("name", QString("Bea"));

    dialogs->answers = {QMessageBox::Cancel};
    EXPECT_FALSE(w->save());
    EXPECT_EQ(dialogs->boxes.last().title, QString("Form Submission"));
    EXPECT_EQ(get_field(*PdfSession::open(path), "name").value, FieldValue(QString("Ann")));

    dialogs->answers = {QMessageBox::Yes};
    ASSERT_TRUE(w->save());
    // Eight fillable fields have no place in this XFA data: the first five are named, after
    // the save's own message rather than under it.
    EXPECT_EQ(status(), QString::fromUtf8("Saved form.pdf. Couldn't match 8 field(s) in the XFA data: agree, city, "
                                          "color, locked, many\u2026"));
    // The next save in this showing asks nothing, and the panel says so.
    EXPECT_EQ(w->forms_panel->note->text(), QString("This form also has an XFA copy. Saving copies your entries "
                                                    "into it."));
    {
        auto saved = PdfSession::open(path);
        EXPECT_EQ(xfa_kind(saved->doc()), XfaKind::HYBRID);
        EXPECT_TRUE(saved->doc().object(24).read_stream().contains("<name>Bea</name>"));
    }
    const qsizetype asked = dialogs->boxes.size();
    w->forms->set_value("name", QString("Cy"));
    ASSERT_TRUE(w->save());
    EXPECT_EQ(dialogs->boxes.size(), asked);

    // Another document shown in between: the question comes again; No drops the XFA part.
    w->open_file(pdf("other.pdf"));
    w->_activate(w->documents.first().get());
    w->forms->set_value("name", QString("Dee"));
    dialogs->answers = {QMessageBox::No};
    ASSERT_TRUE(w->save());
    EXPECT_EQ(dialogs->boxes.size(), asked + 1);
    EXPECT_FALSE(w->forms_panel->note->isVisibleTo(w->forms_panel));
    EXPECT_EQ(xfa_kind(PdfSession::open(path)->doc()), XfaKind::NONE);
}

// A checkbox and a radio group whose label text still sits in their own looks, as an earlier
// version stored them: opening the file brings both to the current form in one undo step.
TEST_F(FormFillingTest, OpeningUpdatesOlderLabelledButtonsInOneStep)
{
    open_form(test::older_labelled_buttons_form());
    ASSERT_NE(w->session(), nullptr);
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Update Form Buttons"));
    EXPECT_TRUE(old_style_buttons(*w->session()).isEmpty());
    EXPECT_TRUE(status().startsWith(QStringLiteral("Radio buttons and checkboxes made by an earlier version")))
        << status().toStdString();
    w->undo_stack()->undo();
    EXPECT_EQ(old_style_buttons(*w->session()), (QStringList{"agree", "size"}));
}

}  // namespace

// A form whose "Mirror" copies "Source" through a calculation, and whose "Amount" checks its
// keys with a number script: the program runs neither, and says so as the form opens and,
// once, when a field a calculation reads is changed. Date formats, which it does handle,
// are no such script.
TEST_F(FormFillingTest, ScriptsThatDontRunAreMentionedOnceAsTheFormOpensAndOnAChange)
{
    open_form();
    EXPECT_FALSE(status().contains("script")) << status().toStdString();

    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R", "10 0 R 11 0 R 12 0 R");
    const QByteArray widget = "/Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx /DA (/Helv 12 Tf 0 g) ";
    o[10] = "<< " + widget + "/T (Source) /Rect [100 700 300 720] >>";
    o[11] = "<< " + widget + "/T (Mirror) /Rect [100 660 300 680] "
                             "/AA << /C << /S /JavaScript /JS (event.value = this.getField\\(\"Source\"\\).value;) >> >> >>";
    o[12] = "<< " + widget + "/T (Amount) /Rect [100 620 300 640] "
                             "/AA << /K << /S /JavaScript /JS (AFNumber_Keystroke\\(2, 0, 0, 0, \"\", true\\);) >> >> >>";
    w->open_file(test::write_file(dir, QStringLiteral("scripted.pdf"), test::objects_pdf(o)));
    EXPECT_TRUE(status().contains(QString::fromUtf8("doesn't run form scripts"))) << status().toStdString();
    EXPECT_TRUE(status().contains(QString::fromUtf8("\u201cMirror\u201d"))) << status().toStdString();
    EXPECT_TRUE(status().contains(QString::fromUtf8("\u201cAmount\u201d"))) << status().toStdString();
    EXPECT_FALSE(status().contains(QString::fromUtf8("\u201cSource\u201d"))) << status().toStdString();
    w->statusBar()->clearMessage();

    // Typed into Source through its editor: Mirror stays empty, and the notice says why.
    click_field(key("Source", 10));
    ASSERT_NE(line_edit(), nullptr);
    QTest::keyClicks(line_edit(), "abc");
    QTest::keyClick(line_edit(), Qt::Key_Return);
    EXPECT_EQ(value("Source"), FieldValue(QString("abc")));
    EXPECT_EQ(value("Mirror"), FieldValue(QString()));
    EXPECT_EQ(status(), QString::fromUtf8("\u201cMirror\u201d is worked out from \u201cSource\u201d by a script made for "
                                          "another program; VivuruzoRIZ doesn't run form scripts, so fill it in "
                                          "yourself."));
    // Said once: the next change says nothing more.
    w->statusBar()->clearMessage();
    click_field(key("Amount", 12));
    ASSERT_NE(line_edit(), nullptr);
    QTest::keyClicks(line_edit(), "12");
    QTest::keyClick(line_edit(), Qt::Key_Return);
    EXPECT_EQ(value("Amount"), FieldValue(QString("12")));
    EXPECT_FALSE(status().contains("script")) << status().toStdString();
}
