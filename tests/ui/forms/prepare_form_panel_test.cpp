// The Prepare Form panel: its layout arithmetic, and its buttons and list on a real window.
#include "core/base/errors.h"
#include "core/forms/design.h"
#include "core/forms/fields.h"
#include "core/pages/page_coords.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/forms/form_design.h"
#include "ui/forms/prepare_form_panel.h"
#include "ui/services/tool_key.h"
#include "ui/shell/tool_panes.h"
#include "ui/viewer/page_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QToolBar>
#include <QMessageBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>

#include <functional>
#include <utility>
#include <vector>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

// Checks the form designer at three levels: plain rectangle functions, the design object and panel
// buttons of a real window, and mouse gestures on the page. The window tests share two fixtures
// that open a document, enter design mode and replace the properties question with a stub. From
// there a change goes through the designer or the tool bar into the session and the undo stack,
// and the tests read it back from both. The last two tests also save the file and have qpdf read
// the widget boxes, so the written coordinates are checked apart from the program's own reader.
TEST(FormLayoutTest, AlignKeepsTheFirstBoxAndMovesTheOthersToIt)
{
    const QList<QRectF> rects{{100, 100, 50, 20}, {10, 200, 30, 10}, {300, 50, 80, 40}};
    struct Case {
        QString how;
        QList<QRectF> expected;
    };
    // The first rect is the reference and keeps its size and place; each other rect keeps its size
    // and moves on one axis only. For "right" the shared edge is 100 + 50 = 150, so the 30 wide
    // box starts at 120 and the 80 wide one at 70. For "middle" the shared line is y = 110, which
    // gives tops 105 and 90.
    const QList<Case> cases{
        {"left", {{100, 100, 50, 20}, {100, 200, 30, 10}, {100, 50, 80, 40}}},
        {"right", {{100, 100, 50, 20}, {120, 200, 30, 10}, {70, 50, 80, 40}}},
        {"center", {{100, 100, 50, 20}, {110, 200, 30, 10}, {85, 50, 80, 40}}},
        {"top", {{100, 100, 50, 20}, {10, 100, 30, 10}, {300, 100, 80, 40}}},
        {"bottom", {{100, 100, 50, 20}, {10, 110, 30, 10}, {300, 80, 80, 40}}},
        {"middle", {{100, 100, 50, 20}, {10, 105, 30, 10}, {300, 90, 80, 40}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(align(rects, c.how), c.expected) << c.how.toStdString();
}

TEST(FormLayoutTest, DistributeSpacesTheMiddleOnesEvenly)
{
    // The list is deliberately out of order from left to right: spacing goes by position, while
    // results come back in the order given. The span runs from 0 to 120 and the widths add up to
    // 60, so both gaps are 30 and the middle box starts at 20 + 30 = 50.
    const QList<QRectF> across{{100, 0, 20, 10}, {0, 5, 20, 10}, {10, 9, 20, 10}};
    // Lefts 0, 10 and 100: the middle one goes to 50; the outer two stay; the order is kept.
    EXPECT_EQ(distribute(across, "across"), (QList<QRectF>{{100, 0, 20, 10}, {0, 5, 20, 10}, {50, 9, 20, 10}}));
    const QList<QRectF> down{{0, 0, 10, 10}, {0, 12, 10, 30}, {0, 100, 10, 20}};
    // Span 120, heights 60: gaps of 30.
    EXPECT_EQ(distribute(down, "down"), (QList<QRectF>{{0, 0, 10, 10}, {0, 40, 10, 30}, {0, 100, 10, 20}}));
    // Two boxes have nothing between them to space, so they come back as they were.
    EXPECT_EQ(distribute(down.mid(0, 2), "down"), down.mid(0, 2));
}

TEST(FormLayoutTest, CentreAndMatchSize)
{
    const QList<QRectF> rects{{0, 0, 100, 20}, {200, 100, 50, 50}};
    // The offsets are half of what the union leaves free: (612 - 250) / 2 = 181 across and (792 -
    // 150) / 2 = 321 down. Each rect is shifted by the same amount, and "across" or "down" applies
    // only its own offset.
    const QRectF page(0, 0, 612, 792);
    // The union is 250 x 150: it moves to (181, 321), the inner arrangement kept.
    EXPECT_EQ(center_on_page(rects, page, "both"), (QList<QRectF>{{181, 321, 100, 20}, {381, 421, 50, 50}}));
    EXPECT_EQ(center_on_page(rects, page, "across"), (QList<QRectF>{{181, 0, 100, 20}, {381, 100, 50, 50}}));
    EXPECT_EQ(center_on_page(rects, page, "down"), (QList<QRectF>{{0, 321, 100, 20}, {200, 421, 50, 50}}));
    // The first rect gives the size. The others take its width, height or both and keep their top
    // left corner, so only the size numbers of the second rect change.
    EXPECT_EQ(match_size(rects, "width"), (QList<QRectF>{{0, 0, 100, 20}, {200, 100, 100, 50}}));
    EXPECT_EQ(match_size(rects, "height"), (QList<QRectF>{{0, 0, 100, 20}, {200, 100, 50, 20}}));
    EXPECT_EQ(match_size(rects, "both"), (QList<QRectF>{{0, 0, 100, 20}, {200, 100, 100, 20}}));
}

namespace {

// Opens a two-page document in design mode and drives the designer directly, without the mouse.
// Fields are named in the tests, while the view and the panel work with overlay ids, so the
// helpers translate from one to the other.
class PrepareFormTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    FormDesign* design = nullptr;
    // The specs passed to the properties question, in order, so a test can tell whether it was
    // asked and with what.
    QList<forms::FieldSpec> asked;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        w = make_window();
        ASSERT_TRUE(w->open_file(pdf(QStringLiteral("form.pdf"), 2)));
        ASSERT_TRUE(w->edit->set_mode(Mode::DESIGN));
        design = w->form_panel->design();
        // Records the question and returns no changed spec, so no dialog waits for input and the
        // field stays as it was first made.
        design->ask_properties = [this](const forms::FieldSpec& spec) -> std::optional<forms::FieldSpec> {
            asked.append(spec);
            return std::nullopt;
        };
    }

    // Looks the id up afresh on each call, because an id carries the widget's object number and
    // that changes when the field is made again. An unknown name gives an empty string.
    QString id_of(const QString& name) { return design->_overlay_id(name).value_or(QString()); }
    // A field without a place gives a null rectangle, so a comparison with the expected box fails
    // instead of reading an empty optional.
    QRectF shown(const QString& name) { return design->field_place(id_of(name)).value_or(std::pair<int, QRectF>{}).second; }
    // Makes the named fields the view's group and then has the panel set its buttons for that
    // group. The order of names matters, since aligning takes the first box as its reference.
    void select(const QStringList& names)
    {
        QStringList ids;
        for (const QString& n : names)
            ids.append(id_of(n));
        w->view->set_group(ids);
        w->form_panel->update_buttons();
    }
};

}  // namespace

TEST_F(PrepareFormTest, AClickMakesAFieldOfTheStandardSizeAndAListAsksForItsChoices)
{
    // A box of 2 x 2 or of no size at all counts as a click: its corner is kept and the size
    // becomes 160 x 20. The number in the name goes up with each field of the kind.
    EXPECT_EQ(design->create_field(EditTool::TEXT_FIELD, 0, QRectF(100, 100, 2, 2)), "Text1");
    EXPECT_EQ(design->create_field(EditTool::TEXT_FIELD, 0, QRectF(100, 200, 0, 0)), "Text2");
    EXPECT_EQ(shown(QStringLiteral("Text1")), QRectF(100, 100, 160, 20));
    EXPECT_EQ(w->undo_stack()->text(0), "Add Text Field");
    EXPECT_TRUE(asked.isEmpty());

    const auto combo = design->create_field(EditTool::COMBO_FIELD, 1, QRectF(50, 50, 200, 30));
    EXPECT_EQ(combo, "Dropdown1");
    // Exactly one question has been asked after three fields: the two text fields did not ask, the
    // dropdown did, and its spec already held the three starting choices.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].options, (QStringList{"Choice 1", "Choice 2", "Choice 3"}));
    // Three fields, three steps: asking for the properties adds none when no changed spec comes
    // back. One undo therefore removes the whole dropdown.
    EXPECT_EQ(w->undo_stack()->count(), 3);
    w->undo_stack()->undo();
    EXPECT_FALSE(forms::field_names(*w->session()).contains("Dropdown1"));
}

TEST_F(PrepareFormTest, PanelButtonsFollowTheSelectionAndEachPressIsOneStep)
{
    design->create_field(EditTool::TEXT_FIELD, 0, QRectF(100, 100, 160, 20));
    design->create_field(EditTool::TEXT_FIELD, 0, QRectF(10, 200, 100, 20));
    design->create_field(EditTool::TEXT_FIELD, 0, QRectF(300, 400, 100, 20));
    FormPanel* panel = w->form_panel;
    panel->refresh();
    ASSERT_EQ(panel->fields->topLevelItemCount(), 1);
    EXPECT_EQ(panel->fields->topLevelItem(0)->text(0), "Page 1");
    EXPECT_EQ(panel->fields->topLevelItem(0)->childCount(), 3);

    // Each kind of button has its own least selection: centering needs one field, aligning and
    // matching need two, distributing needs three. The checks step through 1, 2 and 3 selected
    // fields and look on both sides of these limits.
    select({"Text1"});
    EXPECT_TRUE(panel->buttons.value("center:both")->isEnabled());
    EXPECT_FALSE(panel->buttons.value("align:left")->isEnabled());
    select({"Text1", "Text2"});
    EXPECT_TRUE(panel->buttons.value("match:both")->isEnabled());
    EXPECT_FALSE(panel->buttons.value("distribute:across")->isEnabled());
    select({"Text1", "Text2", "Text3"});
    EXPECT_TRUE(panel->buttons.value("distribute:down")->isEnabled());
    // The group set in the view is mirrored in the panel's list; child 2 is Text3, the field added
    // last to the selection.
    EXPECT_TRUE(panel->fields->topLevelItem(0)->child(2)->isSelected());

    // Steps are counted from here, so the index of the next step on the stack is this count.
    const int steps = w->undo_stack()->count();
    // Text1 is first in the group, so its left of 100 is the target: Text2 moves there from 10 and
    // Text3 from 300, both within a single step.
    panel->buttons.value("align:left")->click();
    ASSERT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_EQ(w->undo_stack()->text(steps), "Align Left");
    EXPECT_NEAR(shown("Text2").left(), 100, 0.01);
    EXPECT_NEAR(shown("Text3").left(), 100, 0.01);
    EXPECT_NEAR(shown("Text1").left(), 100, 0.01);
    // Nothing left to move: no step.
    panel->buttons.value("align:left")->click();
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);

    // The span from 100 to 420 is 320 and the heights take 60 of it, which leaves two gaps of 130.
    // The middle field then starts at 120 + 130 = 250.
    panel->buttons.value("distribute:down")->click();
    EXPECT_EQ(w->undo_stack()->text(steps + 1), "Distribute Down");
    // Tops 100, 200 and 400 with heights 20: the middle one goes to 250.
    EXPECT_NEAR(shown("Text2").top(), 250, 0.01);

    // Two presses that changed something need two undos: the first takes back the distributing,
    // the second the aligning. The press that moved nothing must not have left a step between
    // them.
    w->undo_stack()->undo();
    w->undo_stack()->undo();
    EXPECT_NEAR(shown("Text2").left(), 10, 0.01);
    EXPECT_NEAR(shown("Text2").top(), 200, 0.01);
    EXPECT_NEAR(shown("Text3").left(), 300, 0.01);
}

TEST_F(PrepareFormTest, DeletingSeveralIsOneStepAndUndoBringsThemBack)
{
    for (int i = 0; i < 3; ++i)
        design->create_field(EditTool::CHECKBOX_FIELD, 0, QRectF(100, 100 + 40 * i, 14, 14));
    // Check2 is named twice on purpose. It is deleted and counted once, which is why the step
    // reads 3 fields and not 4.
    EXPECT_TRUE(design->delete_fields({"Check1", "Check2", "Check3", "Check2"}));
    EXPECT_EQ(w->undo_stack()->text(w->undo_stack()->count() - 1), "Delete 3 Fields");
    EXPECT_TRUE(forms::field_names(*w->session()).isEmpty());
    w->undo_stack()->undo();
    EXPECT_EQ(forms::field_names(*w->session()), (QSet<QString>{"Check1", "Check2", "Check3"}));
    // With no names there is nothing to delete, and the call reports that no change was made.
    EXPECT_FALSE(design->delete_fields({}));
}

TEST_F(PrepareFormTest, PropertiesThatCannotBeMadeAreShownAndChangeNothing)
{
    design->create_field(EditTool::TEXT_FIELD, 0, QRectF(100, 100, 160, 20));
    design->create_field(EditTool::TEXT_FIELD, 0, QRectF(100, 200, 160, 20));
    const int steps = w->undo_stack()->count();
    forms::FieldSpec spec = forms::field_spec(*w->session(), QStringLiteral("Text2"));
    // A spec equal to the field's present one is no change, so the call returns false and adds no
    // step.
    EXPECT_FALSE(design->change_field(QStringLiteral("Text2"), spec));
    // Text1 is already taken by the other field, so the rename is refused with a message box and
    // the undo stack stays as long as it was.
    spec.name = QStringLiteral("Text1");
    EXPECT_FALSE(design->change_field(QStringLiteral("Text2"), spec));
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Field Properties");
    EXPECT_EQ(w->undo_stack()->count(), steps);

    // A free name and a new tooltip go in together as one step, so a single undo brings the old
    // name back.
    spec.name = QStringLiteral("Phone");
    spec.tooltip = QStringLiteral("Your phone");
    EXPECT_TRUE(design->change_field(QStringLiteral("Text2"), spec));
    EXPECT_EQ(w->undo_stack()->text(steps), "Field Properties");
    w->undo_stack()->undo();
    EXPECT_EQ(forms::field_names(*w->session()), (QSet<QString>{"Text1", "Text2"}));
}

TEST_F(PrepareFormTest, MovesFindTheirWidgetByItsBoxAfterItWasMadeAgain)
{
    design->create_field(EditTool::TEXT_FIELD, 0, QRectF(100, 100, 160, 20));
    // Behind its first four characters the id is a key that splits into the field's name and the
    // widget's object number, the pair that move_field takes.
    const auto [name, xref] = split_key(id_of(QStringLiteral("Text1")).mid(4));
    ASSERT_TRUE(design->move_field(name, xref, QRectF(200, 300, 160, 20)));
    // Deleting and undoing makes the field again under a new object number.
    ASSERT_TRUE(design->delete_field(QStringLiteral("Text1")));
    // The first undo remakes the deleted field, so the object number the move was made with no
    // longer names its widget. The undo and redo of the move must still reach the field, from y =
    // 300 back to 100 and forward again.
    w->undo_stack()->undo();
    w->undo_stack()->undo();  // the move
    EXPECT_EQ(shown(QStringLiteral("Text1")), QRectF(100, 100, 160, 20));
    w->undo_stack()->redo();
    EXPECT_EQ(shown(QStringLiteral("Text1")), QRectF(200, 300, 160, 20));
}

// Replaces the fixture's document with one that has a signature, then tries three ways of changing
// its fields. With each one declined, the document must be exactly as before; once one is
// accepted, the change goes through and the question is not repeated.
TEST_F(PrepareFormTest, OnASignedDocumentTheQuestionComesBeforeAnyChange)
{
    // Two pages, a signed signature field and a text field of our own on page 1.
    const QString path = write_file(
        dir, QStringLiteral("signed-form.pdf"),
        pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R] /SigFlags 3 >> >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 7 0 R] >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
            "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 6 0 R >>",
            "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
            "/Contents <00> >>",
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [100 600 260 620] /F 4 /P 3 0 R >>",
        }));
    ASSERT_TRUE(w->open_file(path));
    ASSERT_TRUE(w->session()->has_digital_signatures());
    ASSERT_TRUE(w->edit->set_mode(Mode::DESIGN));
    w->edit->refresh();
    // Taken after the signed file is open, since ids belong to the document shown. As it holds the
    // object number, comparing it later shows whether the field was remade, which the name alone
    // would not.
    const QString before = id_of(QStringLiteral("Name"));
    ASSERT_FALSE(before.isEmpty());

    // Each route to a field step, answered No: one question, no step, the field untouched
    // (a change made and taken back would have made the field again under a new number).
    const std::vector<std::pair<const char*, std::function<void()>>> routes{
        {"a field tool", [&] { design->create_field(EditTool::TEXT_FIELD, 0, QRectF(100, 300, 2, 2)); }},
        {"a drop on the other page", [&] { Q_EMIT w->view->markupMovedToPage(before, 1, QRectF(50, 60, 160, 20)); }},
        {"a panel move", [&] { design->place_fields({{before, 0, QRectF(10, 10, 160, 20)}}, "Move Field"); }},
    };
    for (const auto& [route, run] : routes) {
        SCOPED_TRACE(route);
        // Boxes from the route before are cleared and one new answer is queued, so the titles
        // below belong to this route alone.
        dialogs->boxes.clear();
        dialogs->answers = {QMessageBox::Cancel};
        run();
        ASSERT_EQ(box_titles(), QList<QString>{"Signed Document"});
        EXPECT_EQ(w->undo_stack()->count(), 0);
        EXPECT_EQ(id_of(QStringLiteral("Name")), before);
        EXPECT_EQ(forms::field_spec(*w->session(), QStringLiteral("Name")).page, 0);
        EXPECT_EQ(forms::field_names(*w->session()), (QSet<QString>{"Signature1", "Name"}));
        // Even a change that was made and undone could leave the document marked as modified, so
        // the flag is checked as well as the step count.
        EXPECT_FALSE(w->session()->is_modified());
    }

    // Yes once: the move is made and later steps do not ask again.
    dialogs->boxes.clear();
    dialogs->answers = {QMessageBox::Yes};
    // Of the two changes that follow, only this one asks: one box title and two steps at the end
    // show that the answer is remembered.
    Q_EMIT w->view->markupMovedToPage(before, 1, QRectF(50, 60, 160, 20));
    EXPECT_EQ(forms::field_spec(*w->session(), QStringLiteral("Name")).page, 1);
    EXPECT_EQ(design->create_field(EditTool::TEXT_FIELD, 0, QRectF(100, 300, 2, 2)), "Text1");
    EXPECT_EQ(box_titles(), QList<QString>{"Signed Document"});
    EXPECT_EQ(w->undo_stack()->count(), 2);
    // The document now differs from its file: a copy elsewhere must not be the old bytes.
    EXPECT_THROW(w->session()->save_as(dir.filePath(QStringLiteral("copy.pdf")), false), SignaturesWouldBreak);
}

namespace {

// Prepare Form as the user reaches it: its strip button, a field tool's button, the mouse.
class FieldToolsTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        w = make_window();
        ASSERT_TRUE(w->open_file(pdf(QStringLiteral("form.pdf"), 1)));
        click_button(w->tool_panes->strip, w->tool_panes->strip_actions.value(ToolKey::PREPARE_FORM));
        // The checks inside click_button end only that helper when they fail, not its caller, so
        // the result of the click is checked again here.
        ASSERT_EQ(w->edit->mode(), Mode::DESIGN);
        // Lists, radio groups and buttons open their properties at once: leave them as made.
        w->form_panel->design()->ask_properties = [](const forms::FieldSpec&) { return std::nullopt; };
    }

    // Clicks the widget the bar made for the action instead of triggering the action, so a button
    // that is missing or hidden fails the test.
    static void click_button(QToolBar* bar, QAction* action)
    {
        ASSERT_NE(action, nullptr);
        QWidget* button = bar->widgetForAction(action);
        ASSERT_NE(button, nullptr) << action->objectName().toStdString();
        ASSERT_TRUE(button->isVisible()) << action->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        flush();
    }

    // Maps a point in the first page's display coordinates through the scene to the viewport. The
    // result depends on the scroll position, so it has to be worked out after any scrolling.
    QPoint at(QPointF shown) const { return w->view->mapFromScene(w->view->page_item(0)->mapToScene(shown)); }

    // A list, not a set, so that a test can take away the names from before a gesture and see
    // exactly what the gesture added.
    QStringList field_names() const
    {
        QStringList out;
        for (const forms::FormField& f : forms::list_fields(*w->session()))
            out.append(f.name);
        return out;
    }
};

}  // namespace

TEST_F(FieldToolsTest, EveryFieldToolMakesItsFieldByClickAndByDrag)
{
    struct Case {
        const char* action;
        forms::FieldKind kind;
        const char* button_action;  // what a push button does
        const char* step;
    };
    const Case cases[] = {
        {"field_tool_text", forms::FieldKind::TEXT, "", "Add Text Field"},
        {"field_tool_checkbox", forms::FieldKind::CHECKBOX, "", "Add Checkbox"},
        {"field_tool_radio", forms::FieldKind::RADIO, "", "Add Radio Buttons"},
        {"field_tool_list", forms::FieldKind::LIST, "", "Add List Box"},
        {"field_tool_combo", forms::FieldKind::COMBO, "", "Add Dropdown"},
        {"field_tool_button", forms::FieldKind::BUTTON, "", "Add Button"},
        {"field_tool_image_field", forms::FieldKind::BUTTON, "image", "Add Image Field"},
        {"field_tool_date", forms::FieldKind::DATE, "", "Add Date"},
        {"field_tool_signature", forms::FieldKind::SIGNATURE, "", "Add Signature Field"},
    };
    // Every tool on the bar is in the table.
    EXPECT_EQ(w->edit_ui->field_actions.size(), std::size(cases));
    QWidget* port = w->view->viewport();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QAction* tool = w->findChild<QAction*>(QLatin1String(c.action));
        struct Gesture {
            const char* how;
            QPointF from, to;
        };
        // The click starts and ends on one point, while the drag covers 200 x 60. They lie 300
        // apart down the page, so the two gestures start in different places.
        for (const Gesture& g : {Gesture{"click", {100, 100}, {100, 100}}, Gesture{"drag", {100, 400}, {300, 460}}}) {
            SCOPED_TRACE(g.how);
            const QStringList before = field_names();
            // The tool is picked again for each gesture because it is put down once its field is
            // made, as the last check of the loop shows.
            click_button(w->edit_ui->design_toolbar, tool);
            ASSERT_TRUE(w->edit->tool());
            QTest::mousePress(port, Qt::LeftButton, {}, at(g.from));
            // The pointer moves in quarters, as a hand would, instead of jumping: the drag passes
            // (150, 415), (200, 430) and (250, 445) before it reaches (300, 460).
            for (int i = 1; i <= 4; ++i)
                QTest::mouseMove(port, at(g.from + (g.to - g.from) * i / 4));
            QTest::mouseRelease(port, Qt::LeftButton, {}, at(g.to));
            flush();
            QStringList added = field_names();
            for (const QString& name : before)
                added.removeOne(name);
            ASSERT_EQ(added.size(), 1) << added.join(u',').toStdString();
            const forms::FieldSpec spec = forms::field_spec(*w->session(), added.first());
            EXPECT_EQ(spec.kind, c.kind);
            // An image field is of the same kind as a push button, and only its action "image"
            // tells the two apart.
            EXPECT_EQ(spec.action, QLatin1String(c.button_action));
            EXPECT_EQ(spec.page, 0);
            // Radio buttons are left out because their tool makes more than one button, so the
            // dragged box is not the rect of a single widget.
            if (QLatin1String(g.how) == QLatin1String("drag") && c.kind != forms::FieldKind::RADIO) {
                EXPECT_NEAR(spec.rect.x1 - spec.rect.x0, 200, 0.5);
                EXPECT_NEAR(spec.rect.y1 - spec.rect.y0, 60, 0.5);
            }
            // The step before the stack's index is the one done last.
            EXPECT_EQ(w->undo_stack()->text(w->undo_stack()->index() - 1), QLatin1String(c.step));
            EXPECT_FALSE(w->edit->tool());
        }
    }
}

// A click near the page's lower right corner still makes the whole field on the page: the
// signature field's standard box and the radio tool's second button are moved up and left
// into it rather than hanging over the edge.
TEST_F(FieldToolsTest, AFieldClickedNearTheCornerLiesWhollyOnThePage)
{
    const PageGeometry geometry = page_geometry(*w->session(), 0);
    const QSizeF page = geometry.displayed_size();
    QWidget* port = w->view->viewport();
    for (const char* action : {"field_tool_signature", "field_tool_radio", "field_tool_text", "field_tool_image_field"}) {
        SCOPED_TRACE(action);
        const QStringList before = field_names();
        click_button(w->edit_ui->design_toolbar, w->findChild<QAction*>(QLatin1String(action)));
        // The corner has to be scrolled into view before its viewport point is worked out, or the
        // click could fall outside the visible part of the page.
        w->view->ensureVisible(w->view->page_item(0)->mapRectToScene(QRectF(page.width() - 40, page.height() - 40, 40, 40)));
        const QPoint corner = at({page.width() - 3, page.height() - 3});
        QTest::mouseClick(port, Qt::LeftButton, {}, corner);
        flush();
        QStringList added = field_names();
        for (const QString& name : before)
            added.removeOne(name);
        ASSERT_EQ(added.size(), 1);
        const forms::FormField field = forms::get_field(*w->session(), added.first());
        ASSERT_FALSE(field.widgets.isEmpty());
        // Starts null, and uniting a null rectangle with another gives the other, so this grows to
        // the box around all the field's widgets.
        QRectF all;
        for (const forms::WidgetRef& widget : field.widgets) {
            // The stored box is in the page's own space, where y grows upward. It is converted to
            // display coordinates so that it can be held against the displayed page size.
            const QRectF r = to_display(geometry, QRectF(QPointF(widget.rect.x0, widget.rect.y0),
                                                         QPointF(widget.rect.x1, widget.rect.y1)).normalized());
            EXPECT_GE(r.left(), 0);
            EXPECT_GE(r.top(), 0);
            EXPECT_LE(r.right(), page.width() + 0.01);
            EXPECT_LE(r.bottom(), page.height() + 0.01);
            all = all.united(r);
        }
        // Moved only as far as needed: the field ends at the page's corner.
        EXPECT_NEAR(all.right(), page.width(), 0.5);
        EXPECT_NEAR(all.bottom(), page.height(), 0.5);
    }
    // Other readers find every widget of the saved file on its page.
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed; it reads the saved widgets back";
    // The raw /Rect values below are compared with the displayed width and height, which match the
    // page's own axes only when the page is not turned.
    ASSERT_EQ(geometry.rotation, 0);
    const QString saved = dir.filePath(QStringLiteral("placed.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    QByteArray json;
    ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {"--json=2", "--json-key=qpdf", saved}, &json), 0);
    // In version 2 of qpdf's JSON the "qpdf" entry is an array whose second element maps object
    // names to objects.
    const QJsonObject objects = QJsonDocument::fromJson(json).object().value("qpdf").toArray().at(1).toObject();
    int widgets = 0;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        // Stream objects have no "value" entry, so they give an empty dictionary here and are
        // skipped by the subtype check.
        const QJsonObject dict = it.value().toObject().value("value").toObject();
        if (dict.value("/Subtype").toString() != QLatin1String("/Widget"))
            continue;
        ++widgets;
        const QJsonArray r = dict.value("/Rect").toArray();
        ASSERT_EQ(r.size(), 4);
        // A /Rect may name any two opposite corners, so the smaller and larger of each pair are
        // taken before comparing.
        EXPECT_GE(std::min(r[0].toDouble(), r[2].toDouble()), -0.01) << it.key().toStdString();
        EXPECT_GE(std::min(r[1].toDouble(), r[3].toDouble()), -0.01) << it.key().toStdString();
        EXPECT_LE(std::max(r[0].toDouble(), r[2].toDouble()), page.width() + 0.01) << it.key().toStdString();
        EXPECT_LE(std::max(r[1].toDouble(), r[3].toDouble()), page.height() + 0.01) << it.key().toStdString();
    }
    // One widget each for the signature, text and image fields and two for the radio group make
    // five. The count also keeps the loop from passing without having found any.
    EXPECT_GE(widgets, 5);
}

// A page whose /UserUnit makes each unit of its space several points: a field dragged out
// with the mouse shows where it was drawn, and its saved /Rect, read by qpdf, is that place
// in the page's own units.
TEST_F(FieldToolsTest, AFieldDrawnOnAPageWithItsOwnUnitLandsWhereDrawn)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed; it reads the saved field back";
    for (const double unit : {2.0, 1.5}) {
        SCOPED_TRACE(unit);
        const QByteArray page =
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /UserUnit " + QByteArray::number(unit) + " >>";
        const QString name = QStringLiteral("unit%1.pdf").arg(unit);
        // Each unit gets a window of its own, and the helpers follow because they read w. The
        // properties stub is not set on it, which does no harm as the text tool does not ask.
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(
            dir, name, pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page}))));
        click_button(w->tool_panes->strip, w->tool_panes->strip_actions.value(ToolKey::PREPARE_FORM));
        ASSERT_EQ(w->edit->mode(), Mode::DESIGN);
        const PageGeometry geometry = page_geometry(*w->session(), 0);
        // Shows that the unit is taken into account at all: the page is 1224 wide on display for a
        // unit of 2 and 918 for 1.5.
        ASSERT_NEAR(geometry.displayed_size().width(), 612 * unit, 0.01);

        click_button(w->edit_ui->design_toolbar, w->findChild<QAction*>(QStringLiteral("field_tool_text")));
        QWidget* port = w->view->viewport();
        const QPointF from(100, 100), to(300, 160);
        QTest::mousePress(port, Qt::LeftButton, {}, at(from));
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(port, at(from + (to - from) * i / 4));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(to));
        flush();
        const QStringList added = field_names();
        ASSERT_EQ(added.size(), 1);
        // The mouse lands within a screen pixel of the point aimed at.
        const double pixel = 1.5 / (w->view->zoom() * w->view->logicalDpiX() / 72.0);
        const forms::FieldSpec spec = forms::field_spec(*w->session(), added.first());
        const QRectF shown = to_display(geometry, QRectF(QPointF(spec.rect.x0, spec.rect.y0), QPointF(spec.rect.x1, spec.rect.y1)).normalized());
        EXPECT_NEAR(shown.left(), from.x(), pixel);
        EXPECT_NEAR(shown.top(), from.y(), pixel);
        EXPECT_NEAR(shown.right(), to.x(), pixel);
        EXPECT_NEAR(shown.bottom(), to.y(), pixel);

        const QString saved = dir.filePath(QStringLiteral("field-") + name);
        ASSERT_TRUE(w->save_as(saved));
        QByteArray json;
        ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {"--json=2", "--json-key=qpdf", saved}, &json), 0);
        const QJsonObject objects = QJsonDocument::fromJson(json).object().value("qpdf").toArray().at(1).toObject();
        QList<QJsonArray> rects;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject dict = it.value().toObject().value("value").toObject();
            if (dict.value("/Subtype").toString() == QLatin1String("/Widget"))
                rects.append(dict.value("/Rect").toArray());
        }
        ASSERT_EQ(rects.size(), 1);
        ASSERT_EQ(rects[0].size(), 4);
        const QRectF written = QRectF(QPointF(rects[0][0].toDouble(), rects[0][1].toDouble()),
                                      QPointF(rects[0][2].toDouble(), rects[0][3].toDouble())).normalized();
        // Display points are divided by the unit, and y is turned over from the page height of
        // 792. For a unit of 2 the box runs from 50 to 150 across and from 792 - 80 = 712 to 792 -
        // 50 = 742 in height. In this upward space top() is the smaller y, so it pairs with the
        // lower edge as drawn.
        EXPECT_NEAR(written.left(), from.x() / unit, pixel / unit);
        EXPECT_NEAR(written.right(), to.x() / unit, pixel / unit);
        EXPECT_NEAR(written.top(), 792 - to.y() / unit, pixel / unit);
        EXPECT_NEAR(written.bottom(), 792 - from.y() / unit, pixel / unit);
    }
}
