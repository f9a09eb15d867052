// The Edit and Prepare Form tool bars, the Edit PDF panel and the format bar's page lines,
// in a real window.
#include "core/editing/drawings.h"
#include "core/editing/text_lines.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_panel.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/text_format.h"
#include "ui/shell/tool_panes.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>
#include <QUndoStack>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// A line of text, the 2 x 2 picture drawn 100 x 50 pt, and a blue 2 pt rule.
QByteArray page_with_objects()
{
    // Both q ... Q pairs keep the picture's matrix and the rule's blue stroke from reaching later
    // operators. The matrix 100 0 0 50 72 500 stretches the image's unit square to 100 x 50 pt
    // with its lower left corner at (72, 500), measured from the bottom of the 792 pt high page.
    return content_pdf({{612, 792, 0,
                         "BT /F1 12 Tf 72 720 Td (Some words) Tj ET\n"
                         "q 100 0 0 50 72 500 cm /Im1 Do Q\n"
                         "q 0 0 1 RG 2 w 72 400 m 300 400 l S Q\n"}});
}

QStringList texts(const QList<QAction*>& actions)
{
    // Separators come out as "|", so comparing with this list also pins where a separator stands,
    // or that there is none. The texts are the raw ones, in which a shown & is doubled.
    QStringList out;
    for (QAction* action : actions)
        out.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    return out;
}

class EditUiTest : public MainWindowTest {
protected:
    // Borrowed from the window that open() makes. All three are null until open() has run, so a
    // test calls it first.
    MainWindow* w = nullptr;
    EditController* edit = nullptr;
    EditUi* ui = nullptr;

    // With edit_mode false the window stays in the mode it opens in, for tests that check how Edit
    // PDF is reached from there.
    void open(bool edit_mode = true)
    {
        w = make_window();
        // A failed ASSERT returns from open() alone, not from the test that called it; edit and ui
        // are then still null.
        ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("doc.pdf"), page_with_objects())));
        edit = w->edit;
        ui = w->edit_ui.get();
        if (edit_mode)
            w->markup_ui->set_mode(Mode::EDIT);
        flush();
    }
    // Ids of the page's objects as the controller lists them now.
    QString id_of(const QString& kind)
    {
        // Tries the ids "kind:0:0" to "kind:0:7" and returns the first one the controller can
        // resolve on the first page. An empty string means that none of the eight exists, so tests
        // that depend on an object check for that.
        for (int n = 0; n < 8; ++n) {
            const QString id = QStringLiteral("%1:0:%2").arg(kind).arg(n);
            if ((kind == QLatin1String("txt") && edit->_line(id)) || (kind == QLatin1String("img") && edit->_image(id)) ||
                (kind == QLatin1String("vec") && edit->_drawing(id)))
                return id;
        }
        return {};
    }
    void select(const QStringList& ids)
    {
        // A single id is made the selected markup as well as the group; several ids, or none, go
        // in through the group. The signal is then sent by hand with whatever the view now holds,
        // so that listeners such as the panel also hear of an emptied selection.
        if (ids.size() == 1)
            w->view->set_selected_markup(ids.first());
        w->view->set_group(ids);
        emit edit->selectionChanged(w->view->selected_markup());
        flush();
    }
    QString checked_eraser() const
    {
        // Returns an empty string when no entry is ticked, which is the expected answer for a
        // brush size the menu doesn't list.
        for (QAction* entry : ui->eraser_menu->actions())
            if (entry->isChecked())
                return entry->text();
        return {};
    }
};

TEST_F(EditUiTest, BarsHoldTheirToolsInOrder)
{
    open(false);
    EXPECT_EQ(ui->edit_toolbar->objectName(), QStringLiteral("tool_edit"));
    EXPECT_FALSE(ui->edit_toolbar->isMovable());
    // The design bar is checked in two slices: entries 0 to 2 here, then the nine field tools from
    // entry 3 on. What follows entry 11 is left open, so adding an action at the end doesn't break
    // this test, while inserting one earlier does.
    EXPECT_EQ(texts(ui->design_toolbar->actions()).mid(0, 3),
              (QStringList{"Select", "Edit text && images", "Add Text"}));
    QStringList fields;
    for (QAction* action : ui->design_toolbar->actions().mid(3, 9))
        fields.append(action->text());
    EXPECT_EQ(fields, (QStringList{"Text Field", "Checkbox", "Radio Buttons", "List Box", "Dropdown", "Button",
                                   "Image Field", "Date", "Signature Field"}));
    EXPECT_EQ(ui->field_actions.value(EditTool::CHECKBOX_FIELD)->toolTip(),
              QStringLiteral("Add a checkbox: drag a box on the page, or click for the standard size"));
    // No tool has been picked yet, so Select stands for "no field tool", and the eraser menu below
    // already ticks its starting size of 12 pt.
    EXPECT_TRUE(ui->act_select_field->isChecked());
    EXPECT_EQ(texts(ui->eraser_menu->actions()),
              (QStringList{"Fine (4 pt)", "Small (8 pt)", "Medium (12 pt)", "Large (24 pt)", "Huge (48 pt)"}));
    EXPECT_EQ(checked_eraser(), QStringLiteral("Medium (12 pt)"));

    ui->act_form_help->trigger();
    // The message is read back from the fixture's recorded boxes. The size is asserted first
    // because first() on an empty list is undefined.
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes.first().title, QStringLiteral("Prepare Form"));
    EXPECT_EQ(dialogs->boxes.first().text,
              QStringLiteral(
                  "Prepare Form makes fillable forms.\n\n"
                  "• Pick a field tool (text field, checkbox, radio buttons, list box, dropdown, button, image, date, "
                  "signature), then drag a box on the page, or click for the standard size.\n"
                  "• Double-click a field for its name, choices and other properties. Drag it to move it, its corners "
                  "to resize it.\n"
                  "• Select several with a box around them or Shift+click, then use Align, Center, Match Size and "
                  "Distribute in the panel on the right.\n"
                  "• Detect Fields turns blank lines, boxes and check boxes on the pages into fields.\n"
                  "• Edit text & images changes the page itself; T adds text to it.\n"
                  "• Preview lets you fill in the form as people will. Click Edit to go back."));

    // The setting is read straight after the trigger: the action must write it at once, not when
    // the window closes.
    ui->act_keep_field_tool->trigger();
    EXPECT_TRUE(w->settings->keep_form_tool);
}

TEST_F(EditUiTest, EditToolFromTheStripShowsItsBarWithTheEraserAndItsSizes)
{
    open(false);
    QAction* strip = w->tool_panes->strip_actions.value(ToolKey::EDIT);
    // trigger() does nothing on a disabled action, so this check makes a disabled strip button
    // fail here and not in the mode checks that follow.
    ASSERT_TRUE(strip->isEnabled());
    strip->trigger();
    flush();
    EXPECT_EQ(edit->mode(), Mode::EDIT);
    EXPECT_TRUE(ui->act_mode_edit->isChecked());
    EXPECT_TRUE(ui->edit_toolbar->isVisible());
    EXPECT_TRUE(w->_edit_dock->isVisible());
    QStringList shown;
    QToolButton* eraser = nullptr;
    QAction* edit_objects = nullptr;
    QMap<QString, QStringList> menus;
    // Marks an entry that opens a submenu with " >", which is how Background is told from a plain
    // command in the More menu.
    const auto entries = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            out.append(a->menu() ? a->text() + QStringLiteral(" >") : a->text());
        return out;
    };
    // Buttons with a default action are listed by that action's text; those without one but with a
    // menu are keyed by their own text. The Eraser has both, so it falls in the first group, and
    // its menu has to be compared separately through its object name.
    for (QToolButton* button : ui->edit_toolbar->findChildren<QToolButton*>()) {
        if (button->defaultAction()) {
            shown.append(button->defaultAction()->text());
            if (button->defaultAction()->objectName() == QLatin1String("act_edit_objects"))
                edit_objects = button->defaultAction();
        } else if (button->menu()) {
            menus.insert(button->text(), entries(button->menu()));
        }
        if (button->objectName() == QLatin1String("eraser_button"))
            eraser = button;
    }
    EXPECT_EQ(shown, (QStringList{"Edit", "Add Text", "Add Image…", "Eraser", "Crop page"}));
    ASSERT_NE(eraser, nullptr);
    EXPECT_EQ(eraser->menu(), ui->eraser_menu);
    EXPECT_EQ(menus.value(QStringLiteral("Header && Footer")),
              (QStringList{"Add…", w->act_header_update->text(), w->act_header_remove->text()}));
    EXPECT_EQ(menus.value(QStringLiteral("Watermark")),
              (QStringList{"Add…", w->act_watermark_update->text(), w->act_watermark_remove->text()}));
    EXPECT_EQ(menus.value(QStringLiteral("More")),
              (QStringList{w->act_page_numbers->text(), w->act_bates->text(), "Background >"}));
    // Edit puts down whatever tool was picked: clicks edit text and move images again.
    ASSERT_NE(edit_objects, nullptr);
    // A tool is armed first, so that the empty tool afterwards is the work of the Edit action and
    // not just the starting state.
    edit->set_tool(EditTool::ADD_TEXT);
    edit_objects->trigger();
    EXPECT_EQ(edit->tool(), std::nullopt);

    // A size from the menu turns the eraser on with that brush; + goes past the menu's sizes.
    ui->eraser_menu->actions().at(3)->trigger();
    // Entry 3, counted from zero, is Large (24 pt). The controller's size, the view's brush, the
    // Eraser button and the menu tick must agree on it after this one trigger.
    EXPECT_EQ(edit->tool(), EditTool::ERASE);
    EXPECT_DOUBLE_EQ(edit->eraser_size(), 24.0);
    EXPECT_EQ(w->view->brush(), std::optional<double>(24.0));
    EXPECT_TRUE(ui->act_erase->isChecked());
    EXPECT_EQ(checked_eraser(), QStringLiteral("Large (24 pt)"));
    // One step up from 24 gives 32, which is not among 4, 8, 12, 24 and 48. The old tick therefore
    // has to go, and checked_eraser() returns an empty string.
    edit->step_eraser(1);
    EXPECT_DOUBLE_EQ(edit->eraser_size(), 32.0);
    EXPECT_EQ(checked_eraser(), QString());

    // Esc in the view drops the tool: the Eraser and the field tools follow.
    edit->set_tool(EditTool::CHECKBOX_FIELD);
    // The tool buttons exclude one another across both bars: arming the checkbox tool must release
    // Select and also the Eraser, which was still on from the steps above.
    EXPECT_TRUE(ui->field_actions.value(EditTool::CHECKBOX_FIELD)->isChecked());
    EXPECT_FALSE(ui->act_select_field->isChecked());
    EXPECT_FALSE(ui->act_erase->isChecked());
    // The view's signal is emitted directly in place of a key press. What is tested is that the
    // controller drops its tool and that the buttons on the bars follow.
    emit w->view->drawToolCanceled();
    EXPECT_EQ(edit->tool(), std::nullopt);
    EXPECT_FALSE(ui->field_actions.value(EditTool::CHECKBOX_FIELD)->isChecked());
    EXPECT_TRUE(ui->act_select_field->isChecked());
}

TEST_F(EditUiTest, EditMenuSwitchesToEditPdfBeforeAddingText)
{
    open(false);
    QAction* add_text = nullptr;
    // Menus and entries are found by their text with the & of the keyboard mnemonic in it, so
    // moving a mnemonic makes the lookup fail at the null check below.
    for (QAction* menu : w->menuBar()->actions()) {
        if (menu->text() != QLatin1String("&Edit"))
            continue;
        for (QAction* entry : menu->menu()->actions()) {
            if (entry->text() == QLatin1String("A&dd Text"))
                add_text = entry;
            // The menu must hold the very action the bar uses, not a second one with the same
            // text, so that its tick and enabled state are shared.
            if (entry->text() == QLatin1String("Ed&it PDF")) {
                EXPECT_EQ(entry, ui->act_mode_edit);
            }
        }
    }
    ASSERT_NE(add_text, nullptr);
    ASSERT_TRUE(add_text->isEnabled());
    add_text->trigger();
    // The window was opened outside Edit PDF, so one trigger has to do both: change the mode and
    // leave the tool armed afterwards. The view then waits for a point, not for a dragged box.
    EXPECT_EQ(edit->mode(), Mode::EDIT);
    EXPECT_EQ(edit->tool(), EditTool::ADD_TEXT);
    EXPECT_EQ(w->view->draw_tool(), DrawKind::POINT);
}

TEST_F(EditUiTest, PanelButtonsFollowWhatIsSelected)
{
    open();
    EditPanel* panel = w->edit_panel;
    const QString line = id_of(QStringLiteral("txt"));
    const QString image = id_of(QStringLiteral("img"));
    const QString shape = id_of(QStringLiteral("vec"));
    ASSERT_FALSE(line.isEmpty());
    ASSERT_FALSE(image.isEmpty());
    ASSERT_FALSE(shape.isEmpty());
    // One row per selection, with the expected state of the buttons and the hint. Replace needs
    // exactly one image. Flipping and rotating need an image or a shape, and a text line selected
    // along with the image doesn't block them. The colour button is on in the shape row alone, and
    // the hint shows when nothing is selected.
    struct Case {
        const char* name;
        QStringList ids;
        bool del, replace, turn, color, hint;
    };
    const QList<Case> cases{
        {"nothing", {}, false, false, false, false, true},
        {"one image", {image}, true, true, true, false, false},
        {"image and line", {image, line}, true, false, true, false, false},
        {"only a line", {line}, true, false, false, false, false},
        {"a shape", {shape}, true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.ids);
        EXPECT_EQ(panel->object_buttons.value("delete")->isEnabled(), c.del);
        EXPECT_EQ(panel->object_buttons.value("replace")->isEnabled(), c.replace);
        for (const char* key : {"flip_v", "flip_h", "rotate_ccw", "rotate_cw"})
            EXPECT_EQ(panel->object_buttons.value(QLatin1String(key))->isEnabled(), c.turn) << key;
        EXPECT_EQ(panel->color->isEnabled(), c.color);
        // isVisibleTo() asks whether the hint would show if the panel did, so the result doesn't
        // depend on the dock being open.
        EXPECT_EQ(panel->objects_hint->isVisibleTo(panel), c.hint);
    }

    // Outside Edit PDF nothing can be worked on, but OCR and the outlines stay.
    select({image});
    // The image selected just before would enable Delete, Replace and the turning buttons in Edit
    // PDF, so finding them disabled now is due to the mode and not to an empty selection.
    w->markup_ui->set_mode(Mode::FORM);
    flush();
    for (QPushButton* button : panel->object_buttons)
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    EXPECT_FALSE(panel->color->isEnabled());
    EXPECT_TRUE(panel->objects_hint->isVisibleTo(panel));
    EXPECT_TRUE(panel->ocr->isEnabled());
    EXPECT_TRUE(panel->bounds->isEnabled());
}

TEST_F(EditUiTest, ShapeColorRecolorsTheSelectedLineAndRule)
{
    open();
    const QString line = id_of(QStringLiteral("txt"));
    const QString shape = id_of(QStringLiteral("vec"));
    select({line, shape});
    ASSERT_TRUE(w->edit_panel->color->isEnabled());
    // The dialog starts on the rule's own blue.
    QString asked;
    QColor started;
    // The handler is set up before the click because the colour dialog is modal: the click doesn't
    // return until the dialog closes. Title and starting colour are copied out, to be checked once
    // it has gone.
    when_modal<QColorDialog>([&](QColorDialog* dialog) {
        asked = dialog->windowTitle();
        started = dialog->currentColor();
        dialog->setCurrentColor(QColor(255, 0, 0));
        dialog->accept();
    });
    QTest::mouseClick(w->edit_panel->color, Qt::LeftButton);
    flush();
    EXPECT_EQ(asked, QStringLiteral("Shape Color"));
    EXPECT_EQ(started, QColor(0, 0, 255));
    // index() is where the next command would go, so index() - 1 is the step just made.
    EXPECT_EQ(w->undo_stack()->text(w->undo_stack()->index() - 1), QStringLiteral("Change Color"));
    // Lines and drawings are read again from the document, as the change rewrote the page. The
    // text had PDF's default black, so its red component going from 0 to 1 shows the change.
    const editing::TextLine after = editing::text_lines(*w->session(), 0).first();
    EXPECT_NEAR(after.color[0], 1.0, 0.01);
    EXPECT_NEAR(after.color[2], 0.0, 0.01);
    bool red_rule = false;
    // The rule is looked for among all the page's drawings, so its place in the list doesn't
    // matter. Drawings without a stroke colour are passed over before the colour is read.
    for (const editing::PageDrawing& drawing : editing::page_drawings(*w->session(), 0))
        red_rule = red_rule || (drawing.path.color && (*drawing.path.color)[0] > 0.99 && (*drawing.path.color)[2] < 0.01);
    EXPECT_TRUE(red_rule);
}

TEST_F(EditUiTest, ARecoloredShapeStaysSelectedAndLeavesNoFillBehind)
{
    // A green box filled and then outlined by two operators, as office programs draw a shape.
    w = make_window();
    ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("box.pdf"),
                                        content_pdf({{612, 792, 0,
                                                      "q 0 0.6 0 rg 100 500 120 60 re f Q\n"
                                                      "q 0 0 0 RG 1 w 100 500 120 60 re S Q\n"}}))));
    edit = w->edit;
    w->markup_ui->set_mode(Mode::EDIT);
    // The whole page is fitted so that the point clicked below lies inside the viewport.
    w->view->fit_page();
    flush();
    const QString outline = id_of(QStringLiteral("vec"));
    const auto place = w->view->markup_rect(outline);
    ASSERT_TRUE(place);
    // A real click picks the shape by its left edge, one point in and eight down from the top left
    // corner. The point goes from the page item to the scene and from there to viewport pixels.
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {},
                      w->view->mapFromScene(w->view->page_item(0)->mapToScene(place->second.topLeft() + QPointF(1, 8))));
    flush();
    // Looks the selection up afresh on each call, because recolouring rewrites the page. The
    // result is empty when nothing is selected and also when the selected id no longer names a
    // drawing.
    auto selected = [&]() -> std::optional<editing::PageDrawing> {
        const std::optional<QString> id = w->view->selected_markup();
        return id ? edit->_drawing(*id) : std::nullopt;
    };
    ASSERT_TRUE(selected());
    ASSERT_TRUE(selected()->path.color);

    // Twice, so the second colour shows which shape the selection held after the first.
    for (const QColor& chosen : {QColor(255, 0, 0), QColor(0, 0, 255)}) {
        when_modal<QColorDialog>([&](QColorDialog* dialog) {
            dialog->setCurrentColor(chosen);
            dialog->accept();
        });
        QTest::mouseClick(w->edit_panel->color, Qt::LeftButton);
        flush();
        EXPECT_EQ(w->undo_stack()->text(w->undo_stack()->index() - 1), QStringLiteral("Change Color"));
        // The two asserts tell two failures apart: no drawing selected at all, or a drawing
        // without a stroke colour, which would be a bare fill.
        const std::optional<editing::PageDrawing> now = selected();
        ASSERT_TRUE(now) << "the selection was dropped";
        ASSERT_TRUE(now->path.color) << "the selection went over to a fill left behind";
        EXPECT_EQ(QColor::fromRgbF(float((*now->path.color)[0]), float((*now->path.color)[1]),
                                   float((*now->path.color)[2])),
                  chosen);
        EXPECT_TRUE(w->edit_panel->color->isEnabled());
    }
    // One shape still, its fill green: none left behind under the recoloured outline.
    const QList<editing::PageDrawing> drawings = editing::page_drawings(*w->session(), 0);
    // The fill and the outline were painted by two operators, yet count as one drawing with both a
    // fill and a stroke colour. A count of 2 would mean the recoloured outline had come apart from
    // its fill.
    ASSERT_EQ(drawings.size(), 1);
    ASSERT_TRUE(drawings[0].path.fill);
    EXPECT_NEAR((*drawings[0].path.fill)[1], 0.6, 0.01);
}

TEST_F(EditUiTest, FormatBarWorksOnSelectedPageLines)
{
    open();
    const QString line = id_of(QStringLiteral("txt"));
    select({line});
    TextFormatBar* bar = w->edit_panel->format_bar;
    // The format bar serves several kinds of target; "lines" means that it now works on selected
    // page text. Strikeout is not offered for that target, while Bold and Underline are.
    EXPECT_EQ(w->text_format->target().kind, QStringLiteral("lines"));
    EXPECT_FALSE(w->edit_panel->format_hint->isVisibleTo(w->edit_panel));
    EXPECT_FALSE(bar->buttons.value("strikeout")->isEnabled());
    EXPECT_TRUE(bar->buttons.value("bold")->isEnabled());
    EXPECT_FALSE(bar->buttons.value("bold")->isChecked());
    EXPECT_FALSE(bar->buttons.value("underline")->isChecked());
    EXPECT_EQ(bar->size_box->currentText(), QStringLiteral("12"));

    QTest::mouseClick(bar->buttons.value("bold"), Qt::LeftButton);
    flush();
    EXPECT_EQ(w->undo_stack()->text(w->undo_stack()->index() - 1), QStringLiteral("Format Text"));
    // The line is read again from the document: making it bold must leave its words unchanged.
    const editing::TextLine bold = editing::text_lines(*w->session(), 0).first();
    EXPECT_EQ(bold.text, QStringLiteral("Some words"));
    EXPECT_TRUE(bold.bold());

    // The line stays selected, so Underline applies to it next.
    ASSERT_EQ(w->text_format->target().kind, QStringLiteral("lines"));
    QTest::mouseClick(bar->buttons.value("underline"), Qt::LeftButton);
    flush();
    EXPECT_EQ(w->undo_stack()->text(w->undo_stack()->index() - 1), QStringLiteral("Underline"));
    // The bar is refreshed by hand so that the Underline button shows what the page now holds,
    // before its state is read.
    w->text_format->update();
    EXPECT_TRUE(bar->buttons.value("underline")->isChecked());
}

}  // namespace
}  // namespace vivuruzoriz::test
