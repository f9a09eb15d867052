#pragma once
// The commands and tool bars of the two modes that change the page: Edit PDF (add text, add
// pictures, the eraser and its sizes) and Prepare Form (the field tools).
#include "ui/editing/edit_tool.h"
#include "ui/services/roles.h"

#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QToolBar;
class QWidget;

namespace vivuruzoriz {

class EditController;
class MarkupUi;
class TextFormatter;
using EditUiRoles = Roles<DocumentSteps, UserMessages, UserLibraries, FeatureActions>;

struct FieldTool {
    EditTool tool;
    QString name;   // in the action's object name
    QString label;
    QSizeF size;    // points, when the box dragged is smaller than FIELD_CLICK
    QString base;   // of the new field's name
};

// In bar order.
inline const QList<FieldTool> FIELD_TOOLS{
    {EditTool::TEXT_FIELD, QStringLiteral("text"), QStringLiteral("Text Field"), {160, 20}, QStringLiteral("Text")},
    {EditTool::CHECKBOX_FIELD, QStringLiteral("checkbox"), QStringLiteral("Checkbox"), {14, 14}, QStringLiteral("Check")},
    {EditTool::RADIO_FIELD, QStringLiteral("radio"), QStringLiteral("Radio Buttons"), {180, 16}, QStringLiteral("Choice")},
    {EditTool::LIST_FIELD, QStringLiteral("list"), QStringLiteral("List Box"), {140, 60}, QStringLiteral("List")},
    {EditTool::COMBO_FIELD, QStringLiteral("combo"), QStringLiteral("Dropdown"), {140, 20}, QStringLiteral("Dropdown")},
    {EditTool::BUTTON_FIELD, QStringLiteral("button"), QStringLiteral("Button"), {90, 24}, QStringLiteral("Button")},
    {EditTool::IMAGE_FIELD, QStringLiteral("image_field"), QStringLiteral("Image Field"), {144, 108},
     QStringLiteral("Image")},
    {EditTool::DATE_FIELD, QStringLiteral("date"), QStringLiteral("Date"), {100, 20}, QStringLiteral("Date")},
    {EditTool::SIGNATURE_FIELD, QStringLiteral("signature"), QStringLiteral("Signature Field"), {180, 45},
     QStringLiteral("Signature")},
};
// A box narrower or lower than this (points) was a click: the field gets its standard size.
inline constexpr double FIELD_CLICK = 6.0;

// None for the tools that are not field tools.
std::optional<FieldTool> field_tool(EditTool tool);

inline const QString FORM_HELP = QStringLiteral(
    "Prepare Form makes fillable forms.\n\n"
    "• Pick a field tool (text field, checkbox, radio buttons, list box, dropdown, button, image, date, "
    "signature), then drag a box on the page, or click for the standard size.\n"
    "• Double-click a field for its name, choices and other properties. Drag it to move it, its corners to "
    "resize it.\n"
    "• Select several with a box around them or Shift+click, then use Align, Center, Match Size and "
    "Distribute in the panel on the right.\n"
    "• Detect Fields turns blank lines, boxes and check boxes on the pages into fields.\n"
    "• Edit text & images changes the page itself; T adds text to it.\n"
    "• Preview lets you fill in the form as people will. Click Edit to go back.");

struct EraserChoice {
    QString label;
    double size;
};
inline const QList<EraserChoice> ERASER_CHOICES{
    {QStringLiteral("Fine (4 pt)"), 4},   {QStringLiteral("Small (8 pt)"), 8},  {QStringLiteral("Medium (12 pt)"), 12},
    {QStringLiteral("Large (24 pt)"), 24}, {QStringLiteral("Huge (48 pt)"), 48},
};

// A quiet explanation beside the tools.
QLabel* _hint(const QString& text, QWidget* parent);

class EditUi {
public:
    EditUi(EditUiRoles window, EditController* edit);
    EditUi(const EditUi&) = delete;
    EditUi& operator=(const EditUi&) = delete;

    EditUiRoles w;
    QAction* act_mode_edit = nullptr;
    QAction* act_mode_design = nullptr;
    QToolBar* edit_toolbar = nullptr;
    QAction* act_add_text = nullptr;
    QAction* act_add_image = nullptr;
    QAction* act_erase = nullptr;
    QMenu* eraser_menu = nullptr;
    QActionGroup* eraser_group = nullptr;
    QToolBar* design_toolbar = nullptr;
    QActionGroup* field_group = nullptr;
    QAction* act_select_field = nullptr;
    QAction* act_edit_form_content = nullptr;
    QMap<EditTool, QAction*> field_actions;
    QAction* act_keep_field_tool = nullptr;
    QAction* act_detect_fields = nullptr;
    QAction* act_form_help = nullptr;
    QAction* act_preview_form = nullptr;
    // What the window does for Prepare Form's buttons, set where it builds its tool panes:
    // Edit text & images and Preview switched on or off, and Select leaving a side mode.
    // Detect Fields is bound by the window too.
    std::function<void(bool)> edit_form_content;
    std::function<void(bool)> preview_form;
    std::function<void()> fields_again;

    // Keep the bars in step with the controller.
    void tool_changed(const std::optional<EditTool>& tool);
    void eraser_size_changed(double size);

private:
    void make_mode_actions_();
    void make_edit_tools_(EditController* edit);
    void make_eraser_menu_(EditController* edit);
    void make_edit_toolbar_();
    void make_field_tools_(EditController* edit);
    void make_design_toolbar_();
    void fields_again_();
};

// Edit PDF's side of the parts Comment owns: Edit and Prepare Form join the mode switch,
// and the text format bars reach the selected page lines.
void join_mode_switch(MarkupUi& modes, EditUi& edit_ui, EditController& edit);
void serve_text_format(TextFormatter& text_format, EditController& edit);

}  // namespace vivuruzoriz
