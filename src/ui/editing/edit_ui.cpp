/*
 * Creates the actions, menu and toolbars for editing pages and designing forms, and ties them to
 * the edit controller. A user's click goes from an action's triggered signal to the controller,
 * and the controller's toolChanged and eraserSizeChanged signals come back to set the check marks.
 * Choices that concern the rest of the window go out through callbacks that are tested before use,
 * so they may be unset. The toolbars take actions made by earlier steps, so the constructor's
 * order matters. Two free functions then connect the controller to the mode switch and to the text
 * formatter.
 */
#include "ui/editing/edit_ui.h"

#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/text_format.h"
#include "ui/services/icons.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

#include <cmath>

namespace vivuruzoriz {

namespace {

// Returns the same action, so that creating, naming and storing it fit in one statement.
QAction* named(QAction* action, const char* name)
{
    action->setObjectName(QLatin1String(name));
    return action;
}

}  // namespace

// Searches the table from the start and returns a copy of the matching entry. A tool that has no
// entry gives nullopt, so the result also tells whether a tool is a field tool.
std::optional<FieldTool> field_tool(EditTool tool)
{
    for (const FieldTool& t : FIELD_TOOLS)
        if (t.tool == tool)
            return t;
    return std::nullopt;
}

QLabel* _hint(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("  ") + text, parent);
    label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    // Mouse events pass through the label to the toolbar under it, and it takes no keyboard focus,
    // so the text behaves as plain background.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

// The design toolbar reuses act_add_text from make_edit_tools_ and the actions from
// make_field_tools_, so both must run before it. The two connections use edit_toolbar as their
// context and end with it, but their lambdas use `this`, so this object must last as long as the
// toolbar and the controller do.
EditUi::EditUi(EditUiRoles window, EditController* edit) : w(window)
{
    make_mode_actions_();
    make_edit_tools_(edit);
    make_eraser_menu_(edit);
    make_edit_toolbar_();
    make_field_tools_(edit);
    make_design_toolbar_();
    QObject::connect(edit, &EditController::toolChanged, edit_toolbar,
                     [this](const std::optional<EditTool>& tool) { tool_changed(tool); });
    QObject::connect(edit, &EditController::eraserSizeChanged, edit_toolbar,
                     [this](double size) { eraser_size_changed(size); });
}

// The two page-changing modes; the mode switch connects them.
void EditUi::make_mode_actions_()
{
    QMainWindow* frame = w.messages().frame();
    act_mode_edit = named(new QAction(QStringLiteral("Edit PDF"), frame), "act_mode_edit");
    act_mode_edit->setCheckable(true);
    act_mode_edit->setToolTip(QStringLiteral("Edit the page: retype text, add text, move, resize, replace or delete images"));
    act_mode_design = named(new QAction(QStringLiteral("Prepare Form"), frame), "act_mode_design");
    act_mode_design->setCheckable(true);
    act_mode_design->setToolTip(QStringLiteral("Create form fields and change their properties"));
}

// Edit PDF: adding text and images, and the eraser.
void EditUi::make_edit_tools_(EditController* edit)
{
    QMainWindow* frame = w.messages().frame();
    act_add_text = named(new QAction(fa::icon(QStringLiteral("font")), QStringLiteral("Add Text"), frame), "act_add_text");
    act_add_text->setToolTip(QStringLiteral("Click on the page and type new text"));
    QObject::connect(act_add_text, &QAction::triggered, edit, [edit] { edit->set_tool(EditTool::ADD_TEXT); });
    act_add_image = named(new QAction(fa::icon(QStringLiteral("image")), QStringLiteral("Add Image…"), frame), "act_add_image");
    QObject::connect(act_add_image, &QAction::triggered, edit, [edit] { edit->add_image(); });
    act_erase = named(new QAction(fa::icon(QStringLiteral("eraser")), QStringLiteral("Eraser"), frame), "act_erase");
    act_erase->setCheckable(true);
    act_erase->setToolTip(QStringLiteral("Eraser: drag over text, pictures, lines or boxes to erase them. The + and - "
                                         "keys change its size; Esc stops"));
    // triggered comes from the user's choice, not from setChecked(). When tool_changed() ticks or
    // clears the eraser, this handler therefore stays quiet and the tool is not set a second time.
    // Unchecking the action by hand puts the tool down.
    QObject::connect(act_erase, &QAction::triggered, edit, [edit](bool on) {
        if (on)
            edit->set_tool(EditTool::ERASE);
        else
            edit->set_tool(std::nullopt);
    });
    // Adding and erasing need a page.
    for (QAction* action : {act_add_text, act_add_image, act_erase}) {
        // Registering the action covers later changes of document; the line after it sets the
        // state for now, since a document may or may not be shown already.
        w.actions().enable_with_document(action);
        action->setEnabled(w.steps().shown_document() != nullptr);
    }
}

// The eraser's sizes.
void EditUi::make_eraser_menu_(EditController* edit)
{
    QMainWindow* frame = w.messages().frame();
    eraser_menu = new QMenu(QStringLiteral("Eraser size"), frame);
    eraser_menu->setObjectName(QStringLiteral("eraser_menu"));
    eraser_group = new QActionGroup(eraser_menu);
    eraser_group->setExclusive(true);
    for (const EraserChoice& choice : ERASER_CHOICES) {
        QAction* entry = eraser_menu->addAction(choice.label);
        entry->setCheckable(true);
        // The size is stored on the entry because eraser_size_changed() compares against it to
        // find the one to tick.
        entry->setData(choice.size);
        eraser_group->addAction(entry);
        const double size = choice.size;
        // Choosing a size also picks up the eraser, so the user need not press the Eraser action
        // as well. The size is set first, so it is already in place when the tool changes.
        QObject::connect(entry, &QAction::triggered, edit, [edit, size] {
            edit->set_eraser_size(size);
            edit->set_tool(EditTool::ERASE);
        });
    }
    // A size reached with + and - that the menu lacks leaves no entry checked, so the
    // group must allow none.
    eraser_group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    // The controller already has a size, and its signal is connected only after this method
    // returns, so the first tick is set by a direct call. It needs eraser_group and its entries to
    // exist.
    eraser_size_changed(edit->eraser_size());
}

void EditUi::make_edit_toolbar_()
{
    QMainWindow* frame = w.messages().frame();
    edit_toolbar = new QToolBar(QStringLiteral("Edit"), frame);
    edit_toolbar->setObjectName(QStringLiteral("editToolbar"));
    edit_toolbar->setMovable(false);
    // The bar starts hidden; it belongs to one mode and has to be shown when that mode is entered.
    edit_toolbar->hide();
    edit_toolbar->addAction(act_add_text);
    edit_toolbar->addAction(act_add_image);
    edit_toolbar->addSeparator();
    edit_toolbar->addWidget(_hint(QStringLiteral("Click a line of text to retype it (Enter to finish). Drag an image to "
                                                 "move it, its corners to resize it; right-click for more."),
                                  edit_toolbar));
}

// Prepare Form: selecting, the field tools, detecting fields, help and preview.
void EditUi::make_field_tools_(EditController* edit)
{
    QMainWindow* frame = w.messages().frame();
    field_group = new QActionGroup(frame);
    // Having nothing checked must be allowed: while the tool is ADD_TEXT or ERASE, tool_changed()
    // leaves the arrow and the field tools all unchecked.
    field_group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    act_select_field = named(new QAction(fa::icon(QStringLiteral("arrow-pointer")), QStringLiteral("Select"), frame),
                             "act_select_field");
    act_select_field->setCheckable(true);
    // The arrow stands for having no tool, which is the state the toolbar starts in.
    act_select_field->setChecked(true);
    act_select_field->setToolTip(QStringLiteral("Select, move and resize fields (a box or Shift+click selects several)"));
    field_group->addAction(act_select_field);
    QObject::connect(act_select_field, &QAction::triggered, edit, [this, edit] {
        // Going back to the fields comes before the tool is set, so that page content editing has
        // been left by the time the controller changes tool. The field tools below keep the same
        // order.
        fields_again_();
        edit->set_tool(std::nullopt);
    });
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut letter.
    // The action is not in field_group, so checking it does not by itself uncheck the current
    // field tool.
    act_edit_form_content = named(new QAction(fa::icon(QStringLiteral("pen-to-square")),
                                              QStringLiteral("Edit text && images"), frame),
                                  "act_edit_form_content");
    act_edit_form_content->setCheckable(true);
    act_edit_form_content->setToolTip(QStringLiteral("Edit text & images: change the page itself, then pick a field tool "
                                                     "or the arrow to go on with the fields"));
    // toggled also fires when code calls setChecked(), so the callback hears of the change whoever
    // made it. It is tested at each toggle, which lets the owner assign it after construction.
    QObject::connect(act_edit_form_content, &QAction::toggled, frame, [this](bool on) {
        if (edit_form_content)
            edit_form_content(on);
    });
    // The field tools' pictures, in FIELD_TOOLS order.
    static const QMap<EditTool, QString> field_icons{
        {EditTool::TEXT_FIELD, QStringLiteral("input-text")},      {EditTool::CHECKBOX_FIELD, QStringLiteral("square-check")},
        {EditTool::RADIO_FIELD, QStringLiteral("circle-dot")},     {EditTool::LIST_FIELD, QStringLiteral("list")},
        {EditTool::COMBO_FIELD, QStringLiteral("square-caret-down")}, {EditTool::BUTTON_FIELD, QStringLiteral("arrow-pointer")},
        {EditTool::IMAGE_FIELD, QStringLiteral("image")},         {EditTool::DATE_FIELD, QStringLiteral("calendar-days")},
        {EditTool::SIGNATURE_FIELD, QStringLiteral("signature")},
    };
    // One action is made for each table entry. A new field tool needs an entry in FIELD_TOOLS and
    // a picture in field_icons; without the picture, value() passes an empty icon name.
    for (const FieldTool& tool : FIELD_TOOLS) {
        auto* action = new QAction(fa::icon(field_icons.value(tool.tool)), tool.label, frame);
        action->setObjectName(QStringLiteral("field_tool_") + tool.name);
        action->setCheckable(true);
        action->setToolTip(QStringLiteral("Add a %1: drag a box on the page, or click for the standard size")
                               .arg(tool.label.toLower()));
        field_group->addAction(action);
        const EditTool key = tool.tool;
        QObject::connect(action, &QAction::triggered, edit, [this, edit, key] {
            fields_again_();
            edit->set_tool(key);
        });
        // Kept by tool so that make_design_toolbar_() can place the action and tool_changed() can
        // tick it.
        field_actions.insert(key, action);
    }
    act_keep_field_tool = named(new QAction(fa::icon(QStringLiteral("thumbtack")), QStringLiteral("Keep Tool Selected"), frame),
                                "act_keep_field_tool");
    act_keep_field_tool->setCheckable(true);
    // The stored choice is applied before the connection below is made, so setting it does not
    // write the setting back.
    act_keep_field_tool->setChecked(w.libraries().user_settings()->keep_form_tool);
    act_keep_field_tool->setToolTip(QStringLiteral("Keep Tool Selected: add one field after another with the same tool"));
    QObject::connect(act_keep_field_tool, &QAction::toggled, frame, [this](bool on) { w.libraries().user_settings()->keep_form_tool = on; });
    act_detect_fields = named(new QAction(fa::icon(QStringLiteral("wand-magic-sparkles")), QStringLiteral("Detect Fields"), frame),
                              "act_detect_fields");
    act_detect_fields->setToolTip(QStringLiteral("Look for blanks, boxes and lines to fill in on every page and make fields "
                                                 "of them (one undo step)"));
    w.actions().enable_with_document(act_detect_fields);
    act_detect_fields->setEnabled(w.steps().shown_document() != nullptr);
    act_form_help = named(new QAction(fa::icon(QStringLiteral("circle-question")), QStringLiteral("Help"), frame), "act_form_help");
    act_form_help->setToolTip(QStringLiteral("How Prepare Form works"));
    QObject::connect(act_form_help, &QAction::triggered, frame,
                     [this] { w.messages().show_message(QStringLiteral("Prepare Form"), FORM_HELP); });
    act_preview_form = named(new QAction(fa::icon(QStringLiteral("play")), QStringLiteral("Preview"), frame), "act_preview_form");
    act_preview_form->setCheckable(true);
    act_preview_form->setToolTip(
        QStringLiteral("Try the form: fill it in as people will (click Preview again to go on editing)"));
    // As with editing the page content, toggled reports changes made by code too, so clearing the
    // check mark from elsewhere also ends the preview through the callback.
    QObject::connect(act_preview_form, &QAction::toggled, frame, [this](bool on) {
        if (preview_form)
            preview_form(on);
    });
}

void EditUi::make_design_toolbar_()
{
    QMainWindow* frame = w.messages().frame();
    design_toolbar = new QToolBar(QStringLiteral("Prepare Form"), frame);
    design_toolbar->setObjectName(QStringLiteral("designToolbar"));
    design_toolbar->setMovable(false);
    design_toolbar->hide();
    design_toolbar->addAction(act_select_field);
    design_toolbar->addAction(act_edit_form_content);
    // This is the same action object as on the edit toolbar, so its enabled state and its handler
    // are shared by both bars.
    design_toolbar->addAction(act_add_text);
    // Going through FIELD_TOOLS gives the buttons the table's order, whatever order field_actions
    // keeps its keys in.
    for (const FieldTool& tool : FIELD_TOOLS)
        design_toolbar->addAction(field_actions.value(tool.tool));
    design_toolbar->addSeparator();
    design_toolbar->addAction(act_keep_field_tool);
    design_toolbar->addAction(act_detect_fields);
    design_toolbar->addAction(act_form_help);
}

// An empty optional equals no key, so having no tool clears the field tools and ticks the arrow.
// With TEXT_FIELD, that action alone is ticked among the field tools, and the arrow and eraser are
// cleared. With ADD_TEXT, everything handled here is cleared. setChecked() does not emit
// triggered, so none of this calls set_tool() again.
void EditUi::tool_changed(const std::optional<EditTool>& tool)
{
    for (auto it = field_actions.cbegin(); it != field_actions.cend(); ++it)
        it.value()->setChecked(tool == it.key());
    act_select_field->setChecked(!tool.has_value());
    act_erase->setChecked(tool == EditTool::ERASE);
}

void EditUi::eraser_size_changed(double size)
{
    // Sizes are doubles, so they are compared with a small tolerance instead of exactly. If the
    // menu offered 10 and 20, a size of 15 would differ by 5 from both and leave every entry
    // unchecked.
    for (QAction* entry : eraser_group->actions())
        entry->setChecked(std::abs(entry->data().toDouble() - size) < 1e-9);
}

void EditUi::fields_again_()
{
    if (fields_again)
        fields_again();
}

// The callbacks and handlers hold references or pointers to the objects passed in, so the
// controller must outlive any use of the two callbacks, and edit_ui must last as long as the
// modeChanged connection.
void join_mode_switch(MarkupUi& modes, EditUi& edit_ui, EditController& edit)
{
    modes.edit_mode = [&edit] { return edit.mode(); };
    modes.enter_edit_mode = [&edit](Mode mode) { edit.set_mode(mode); };
    // Joining the mode switch's group puts these two actions beside the modes already there, so
    // that checking one can clear another.
    modes.mode_group->addAction(edit_ui.act_mode_edit);
    modes.mode_group->addAction(edit_ui.act_mode_design);
    // The click goes to the mode switch, not straight to the controller, so entering these modes
    // takes the same route as its other modes.
    QObject::connect(edit_ui.act_mode_edit, &QAction::triggered, &modes, [m = &modes] { m->set_mode(Mode::EDIT); });
    QObject::connect(edit_ui.act_mode_design, &QAction::triggered, &modes, [m = &modes] { m->set_mode(Mode::DESIGN); });
    // The mode is read from the mode switch because it also knows the modes that are not the
    // controller's. Any mode other than EDIT, DESIGN or MARKUP ticks the form action. Only check
    // marks are set here, which does not emit triggered, so set_mode() is not called again.
    QObject::connect(&edit, &EditController::modeChanged, &modes, [m = &modes, e = &edit_ui] {
        const Mode now = m->mode();
        if (now == Mode::EDIT)
            e->act_mode_edit->setChecked(true);
        else if (now == Mode::DESIGN)
            e->act_mode_design->setChecked(true);
        else
            (now == Mode::MARKUP ? m->act_mode_markup : m->act_mode_form)->setChecked(true);
    });
}

// Gives the formatter its view of the selected page text as callbacks, so it asks the controller
// at the moment of use and holds no copy. They capture the controller by reference, so it must
// outlive their use.
void serve_text_format(TextFormatter& text_format, EditController& edit)
{
    TextFormatter::EditLines& lines = text_format.edit_lines;
    // Outside Edit mode the answer is an empty list, even if the controller still has objects
    // selected.
    lines.selected = [&edit] {
        return edit.mode() == Mode::EDIT ? edit.selected_objects().lines : QList<editing::TextLine>();
    };
    // Both tests are needed: Add Text is also on the Prepare Form toolbar, and there the tool can
    // be ADD_TEXT while the mode is not EDIT.
    lines.adding_text = [&edit] { return edit.mode() == Mode::EDIT && edit.tool() == EditTool::ADD_TEXT; };
    // The controller returns what underlines the line, and an empty result means it is not
    // underlined.
    lines.underlined = [&edit](const editing::TextLine& line) { return !edit.underlined(line).isEmpty(); };
    lines.toggle_underline = [&edit] { edit.toggle_underline(); };
    lines.recolor = [&edit](const std::array<double, 3>& color) { edit.recolor_selected(color); };
    lines.restyle = [&edit](const editing::Restyle& style) { edit.restyle_selected(style); };
    // The answers above depend on the tool, the mode and the selection, so a change in any of the
    // three has to prompt the formatter to look again.
    QObject::connect(&edit, &EditController::toolChanged, &text_format, &TextFormatter::schedule);
    QObject::connect(&edit, &EditController::modeChanged, &text_format, &TextFormatter::schedule);
    QObject::connect(&edit, &EditController::selectionChanged, &text_format, &TextFormatter::schedule);
}

}  // namespace vivuruzoriz
