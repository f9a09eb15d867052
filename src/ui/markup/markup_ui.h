#pragma once
// The window's holder of the Comment commands: the Fill & Sign and Comment mode actions,
// the Comment toolbar with its tools, drawing drop-down and Color, Line Thickness and Text
// menus, and the menu of saved signatures and initials. It keeps no document state: every
// command goes to the markup controller, the window or the settings.
#include "core/markup/markup.h"
#include "ui/services/modes.h"
#include "ui/services/roles.h"

#include <QAction>
#include <QActionGroup>
#include <QList>
#include <QMap>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QToolBar>
#include <QToolButton>

#include <array>
#include <functional>
#include <map>
#include <optional>

namespace vivuruzoriz {

namespace storage {
struct Settings;
}

class MarkupController;
class StampUi;
class TextFormatter;
using MarkupUiRoles = Roles<DocumentSteps, UserMessages, UserLibraries, FeatureActions>;

struct CommentTool {
    std::optional<Kind> kind;  // none: Select
    const char* label;
    const char* tooltip;
    const char* icon;
};

class MarkupUi : public QObject {
    Q_OBJECT
public:
    // The comment tools in toolbar order.
    static const std::array<CommentTool, 18> TOOLS;
    // The tools that collapse into one drop-down button.
    static constexpr std::array<Kind, 8> DRAWING_TOOLS{Kind::LINE,    Kind::ARROW,   Kind::RECT,  Kind::ELLIPSE,
                                                       Kind::CALLOUT, Kind::POLYGON, Kind::CLOUD, Kind::POLYLINE};
    static constexpr std::array<double, 8> WIDTHS{0.5, 1, 2, 3, 4, 6, 8, 12};
    static constexpr std::array<int, 4> OPACITIES{100, 75, 50, 25};

    // The text menu gets its own bar of `text_format`.
    MarkupUi(MarkupUiRoles window, MarkupController* markup, TextFormatter* text_format);

    MarkupUiRoles window;
    MarkupController* markup;
    // The Stamp menu is filled from here when it opens.
    StampUi* stamps = nullptr;

    // Modes: the switch between them lives in mode_switch.cpp.
    QActionGroup* mode_group = nullptr;
    QAction* act_mode_form = nullptr;
    QAction* act_mode_markup = nullptr;
    void set_mode(Mode mode);
    Mode mode() const;
    // Edit PDF's side of the switch, filled in where Edit PDF is built: its mode (none: neither
    // Edit nor Design), and entering Edit or Design.
    std::function<std::optional<Mode>()> edit_mode;
    std::function<void(Mode)> enter_edit_mode;

    // The Comment toolbar.
    QToolBar* toolbar = nullptr;
    QActionGroup* tool_group = nullptr;
    std::map<std::optional<Kind>, QAction*> tool_actions;
    QAction* act_text_comment = nullptr;
    QMenu* stamp_menu = nullptr;
    QToolButton* stamp_button = nullptr;
    QAction* act_collapse_drawing = nullptr;
    QMenu* drawing_menu = nullptr;
    QMap<Kind, QAction*> drawing_menu_actions;
    QAction* act_expand_drawing = nullptr;
    QToolButton* drawing_button = nullptr;
    Kind last_drawing_tool = Kind::RECT;
    bool drawing_collapsed = false;
    QAction* act_keep_tool = nullptr;
    QMenu* color_menu = nullptr;
    QToolButton* color_button = nullptr;
    QAction* act_line_color = nullptr;
    QAction* act_fill = nullptr;
    QAction* act_fill_color = nullptr;
    QMap<int, QAction*> opacity_actions;  // by percent
    QMenu* width_menu = nullptr;
    QList<QAction*> width_actions;
    QToolButton* width_button = nullptr;
    QMenu* text_menu = nullptr;
    QToolButton* text_button = nullptr;

    // Signatures.
    QMenu* choose_menu = nullptr;
    QAction* act_manage_signatures = nullptr;
    QAction* act_digital_sign = nullptr;
    QAction* act_check_signatures = nullptr;

    void set_drawing_collapsed(bool collapsed);
    void update_drawing_button();
    void set_width(double width);
    void set_opacity(double opacity);
    void fill_saved_signatures(QMenu* menu);
    bool place_saved(const QString& sig_id, const QString& kind);
    bool new_and_place(const QString& kind);

    void _on_tool(std::optional<Kind> tool);
    void _update_swatches();
    void _pick_color();
    void _pick_fill();
    void _fill_toggled(bool on);
    void _fill_stamp_menu();

private:
    // Construction, in order: modes, the tools, their menus and buttons, the signature commands.
    void make_mode_actions_(const MarkupUiRoles& w);
    void make_tool_actions_(const MarkupUiRoles& w);
    void make_drawing_menu_();
    void make_keep_tool_(const MarkupUiRoles& w, storage::Settings& settings);
    void make_color_menu_(const MarkupUiRoles& w, storage::Settings& settings);
    void make_width_menu_(const MarkupUiRoles& w, storage::Settings& settings);
    void make_text_menu_(const MarkupUiRoles& w, TextFormatter* text_format);
    void make_signature_actions_(const MarkupUiRoles& w);
    QToolButton* menu_button_(QMenu* menu, const QString& tooltip, const QString& icon = {});
    QAction* drawing_button_action_ = nullptr;
};

}  // namespace vivuruzoriz
