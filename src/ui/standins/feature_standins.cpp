#include "ui/standins/feature_standins.h"

#include "ui/shell/main_window.h"

#include <QMenuBar>

namespace vivuruzoriz {

void StampUi::fill_menu(QMenu* menu)
{
    menu->clear();
    QAction* stamp = menu->addAction(QStringLiteral("Last Stamp Used"));
    stamp->setEnabled(window->session() != nullptr);
    QObject::connect(stamp, &QAction::triggered, window,
                     [w = window] { w->markup->place_stamp(w->settings->last_stamp); });
}

namespace {
// Stand-in until the menus land: the Comment commands of the window's MarkupUi.
void add_comment_menu(MainWindow* w, QMenuBar* bar)
{
    MarkupUi* ui = w->markup_ui.get();
    QMenu* menu = bar->addMenu(QStringLiteral("&Comment"));
    menu->setToolTipsVisible(true);
    menu->addAction(ui->act_mode_form);
    menu->addAction(ui->act_mode_markup);
    menu->addSeparator();
    menu->addAction(w->act_add_placed_text);
    menu->addSeparator();
    for (const CommentTool& row : MarkupUi::TOOLS) {
        if (row.kind)
            menu->addAction(ui->tool_actions.at(row.kind));
        if (row.kind == Kind::CARET)
            menu->addAction(ui->act_text_comment);
    }
    menu->addAction(ui->tool_actions.at(Kind::ATTACH));
    menu->addSeparator();
    menu->addMenu(ui->stamp_menu);
    menu->addMenu(ui->choose_menu);
    menu->addAction(ui->act_digital_sign);
    menu->addAction(ui->act_check_signatures);
    menu->addSeparator();
    menu->addAction(ui->act_keep_tool);
    menu->addMenu(ui->color_menu);
    menu->addMenu(ui->width_menu);
}
}  // namespace

EditController::EditController(MainWindow* window) : QObject(window) {}
FormController::FormController(MainWindow* window) : QObject(window) {}

FormsPanel::FormsPanel(MainWindow* window)
    : QWidget(window), highlight(new QCheckBox(QStringLiteral("Highlight fields"), this))
{
}

FormPanel::FormPanel(MainWindow* window) : QWidget(window) {}
EditPanel::EditPanel(MainWindow* window) : QWidget(window) {}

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
