#include "ui/standins/feature_standins.h"

#include "ui/shell/main_window.h"

#include <QMenuBar>

namespace vivuruzoriz {

namespace {
// Stand-in until the Comment toolbar and the stamp menu land: Comment mode, Add Text, the
// drawing tools that need no typing, and the last stamp, so markup can be made at all.
void add_comment_menu(MainWindow* w, QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QStringLiteral("&Comment"));
    QAction* mode = menu->addAction(QStringLiteral("Comment &Mode"));
    mode->setCheckable(true);
    QObject::connect(mode, &QAction::triggered, w, [w](bool on) { w->markup->set_markup_mode(on); });
    QObject::connect(w->markup, &MarkupController::modeChanged, mode, &QAction::setChecked);
    menu->addAction(w->act_add_placed_text);
    menu->addSeparator();
    for (Kind kind : {Kind::RECT, Kind::ELLIPSE, Kind::LINE, Kind::ARROW, Kind::INK, Kind::HIGHLIGHT, Kind::UNDERLINE,
                      Kind::STRIKEOUT, Kind::INK_ERASER}) {
        QAction* tool = menu->addAction(label(kind));
        tool->setCheckable(true);
        QObject::connect(tool, &QAction::triggered, w, [w, kind](bool on) {
            w->markup->set_tool(on ? std::optional<Kind>(kind) : std::nullopt);
        });
        QObject::connect(w->markup, &MarkupController::toolChanged, tool,
                         [tool, kind](std::optional<Kind> armed) { tool->setChecked(armed == kind); });
        tool->setEnabled(false);
        w->_doc_actions.append(tool);
    }
    menu->addSeparator();
    QMenu* stamps = menu->addMenu(QStringLiteral("&Stamp"));
    QObject::connect(stamps, &QMenu::aboutToShow, w, [w, stamps] { w->stamp_ui->fill_menu(stamps); });
    QAction* sign = menu->addAction(QStringLiteral("Add Si&gnature"));
    QObject::connect(sign, &QAction::triggered, w, [w] { w->markup->place_signature(QStringLiteral("signature")); });
    QAction* initials = menu->addAction(QStringLiteral("Add &Initials"));
    QObject::connect(initials, &QAction::triggered, w, [w] { w->markup->place_signature(QStringLiteral("initials")); });
    for (QAction* action : {sign, initials}) {
        action->setEnabled(false);
        w->_doc_actions.append(action);
    }
    QObject::connect(menu->addAction(QStringLiteral("Signatures and Initials…")), &QAction::triggered, w,
                     [w] { w->manage_signatures(); });
}
}  // namespace

EditController::EditController(MainWindow* window) : QObject(window) {}
FormController::FormController(MainWindow* window) : QObject(window) {}

FormsPanel::FormsPanel(MainWindow* window)
    : QWidget(window), highlight(new QCheckBox(QStringLiteral("Highlight fields"), this))
{
}

CommentsPanel::CommentsPanel(MainWindow* window) : QWidget(window) {}
FormPanel::FormPanel(MainWindow* window) : QWidget(window) {}
EditPanel::EditPanel(MainWindow* window) : QWidget(window) {}
TextFormatBar::TextFormatBar(QWidget* parent, int) : QWidget(parent) {}

void build_menus(MainWindow* w)
{
    QMenuBar* bar = w->menuBar();
    const auto add = [](QMenu* menu, const QList<QAction*>& actions) {
        // Disabled entries say why in their tip.
        menu->setToolTipsVisible(true);
        for (QAction* action : actions) {
            if (action)
                menu->addAction(action);
            else
                menu->addSeparator();
        }
    };
    add(bar->addMenu(QStringLiteral("&File")),
        {w->act_open, w->act_reopen_session, nullptr, w->act_save, w->act_save_as, w->act_close, nullptr,
         w->act_quit});
    add(bar->addMenu(QStringLiteral("&Edit")), {w->act_undo, w->act_redo, nullptr, w->act_find});
    add(bar->addMenu(QStringLiteral("&View")),
        {w->act_zoom_in, w->act_zoom_out, w->act_actual, w->act_fit_width, w->act_fit_page, w->act_fit_height,
         nullptr, w->act_rotate_view_cw, w->act_rotate_view_ccw, nullptr, w->act_first, w->act_prev, w->act_next,
         w->act_last, w->act_go_to_page, w->act_back, w->act_forward, nullptr, w->act_thumbs, w->act_bookmarks_panel,
         w->act_toggle_nav, w->act_history_panel, w->act_attachments_panel, nullptr, w->act_show_tabs,
         w->act_toggle_toolbars, w->act_toggle_menubar, w->act_full_screen, w->act_read_mode, nullptr,
         w->side_actions.value(QStringLiteral("left")), w->side_actions.value(QStringLiteral("right")), nullptr,
         w->theme_actions.value(QStringLiteral("system")), w->theme_actions.value(QStringLiteral("light")),
         w->theme_actions.value(QStringLiteral("dark"))});
    add_comment_menu(w, bar);
    add(bar->addMenu(QStringLiteral("&Window")),
        {w->act_next_tab, w->act_previous_tab, w->act_move_to_new_window});
    add(bar->addMenu(QStringLiteral("&Help")),
        {w->act_help_shortcuts, w->act_profile_folder, w->act_check_updates, w->act_about});
}

void build_main_toolbar(MainWindow* w, QToolBar* toolbar)
{
    toolbar->addAction(w->act_open);
    toolbar->addAction(w->act_save);
    toolbar->addSeparator();
    // Toolbar buttons leave out the menus' key hints.
    w->act_prev->setIconText(QStringLiteral("Previous Page"));
    w->act_next->setIconText(QStringLiteral("Next Page"));
    toolbar->addAction(w->act_prev);
    toolbar->addAction(w->act_next);
    toolbar->addWidget(w->page_spin);
    toolbar->addWidget(w->page_count_label);
    toolbar->addSeparator();
    toolbar->addAction(w->act_zoom_out);
    toolbar->addAction(w->act_zoom_in);
    toolbar->addWidget(w->zoom_combo);
    toolbar->addAction(w->act_fit_page);
    toolbar->addAction(w->act_fit_width);
    auto* tools = new QActionGroup(w);
    tools->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    w->act_select_tool = tools->addAction(QStringLiteral("Select"));
    w->act_select_tool->setObjectName(QStringLiteral("act_select_tool"));
    w->act_select_tool->setCheckable(true);
    QObject::connect(w->act_select_tool, &QAction::triggered, w, [w] { w->select_tool(); });
    w->act_hand_tool = tools->addAction(QStringLiteral("Hand"));
    w->act_hand_tool->setObjectName(QStringLiteral("act_hand_tool"));
    w->act_hand_tool->setCheckable(true);
    QObject::connect(w->act_hand_tool, &QAction::toggled, w, [w](bool on) { w->hand_tool(on); });
    // A drawing or view tool that takes over from the Hand tool unchecks it.
    QObject::connect(w->view, &PageView::handToolChanged, w->act_hand_tool, &QAction::setChecked);
    w->act_select_tool->setChecked(true);
    toolbar->addSeparator();
    toolbar->addAction(w->act_select_tool);
    toolbar->addAction(w->act_hand_tool);
}

}  // namespace vivuruzoriz
