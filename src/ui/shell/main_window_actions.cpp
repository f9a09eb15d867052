// The window's command actions: made from the action table, then wired to the window.
#include "core/capture/scanner.h"
#include "core/storage/app_info.h"
#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/forms/fill_form_panel.h"
#include "ui/markup/markup_controller.h"
#include "ui/shell/tool_panes.h"
#include "ui/output/attachments_panel.h"
#include "ui/output/batch_ui.h"
#include "ui/pages/organize_grid.h"
#include "ui/pages/side_panel.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/security_ui.h"
#include "ui/recognition/extras_ui.h"
#include "ui/shell/action_table.h"
#include "ui/shell/main_window.h"
#include "ui/standins/feature_standins.h"
#include "ui/text/bookmark_tool.h"
#include "ui/text/bookmarks_panel.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include "ui/editing/clipboard_tools.h"
#include "ui/recognition/scan_tools.h"
#include "ui/services/arrow_keys.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDockWidget>
#include <QMenuBar>
#include <QStatusBar>
#include <QUndoGroup>
#include <QUndoView>
#include <QUrl>

namespace vivuruzoriz {

// Fills the window with its command actions and joins them to the objects that carry them out.
// window_commands_ maps action names to functions, and make_table_actions_ turns table rows into
// actions that run those functions, or a placeholder where a row still waits. The wiring methods
// then set first states and connect signals on the act_ pointers, so these must be set before they
// run. Side, layout and theme choices come from short local lists instead, each an exclusive group
// kept in a map by its key. text_tools is passed on to tools made later, which fixes the order of
// those steps.
void MainWindow::create_side_actions_()
{
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    const std::pair<const char*, QString> sides[] = {
        {"left", QStringLiteral("Pages Panel on the &Left")},
        {"right", QStringLiteral("Pages Panel on the &Right")},
    };
    for (const auto& [key, text] : sides) {
        const QString side = QLatin1String(key);
        // The lambda keeps its own copy of the side name, since the loop's variables are gone by
        // the time the action is triggered.
        QAction* action = _action(text, [this, side] { set_side_panel_side(side); });
        action->setObjectName(QStringLiteral("side_") + side);
        action->setCheckable(true);
        action->setToolTip(QStringLiteral("Show the Pages / Bookmarks panel on the %1 of the page").arg(side));
        group->addAction(action);
        // The map lets other code find the action by "left" or "right". No side is checked here,
        // so the saved side has to be marked elsewhere.
        side_actions.insert(side, action);
    }
}

QAction* MainWindow::adopt_(const char* id, QAction* action) { return adopt_action(*this, id, action); }

QAction* MainWindow::owned_action(std::string_view feature, const char* id)
{
    // The namespace must be spelled out: inside the class the plain name finds this two-argument
    // member first, and the call with three arguments would not compile.
    return vivuruzoriz::owned_action(*this, feature, id);
}

QHash<QString, std::function<void()>> MainWindow::window_commands_()
{
    // The text actions act on the selected markup item, else on the next text added.
    const auto selected_item = [this] { return selected_markup_id(view->selected_markup(), edit->mode().has_value()); };
    // Each function captures the window and reads view, markup or find_bar only when it runs, so
    // those members may still be unset while this list is built. The names must match table rows
    // exactly, as make_table_actions_ stops the program on one that doesn't.
    const std::pair<const char*, std::function<void()>> commands[] = {
        // Files, windows and documents.
        {"act_open", [this] { open_dialog(); }},
        {"act_save", [this] { save(); }},
        {"act_save_as", [this] { save_as_dialog(); }},
        {"act_close", [this] { close_document(); }},
        {"act_quit", [this] { quit_all(); }},
        {"act_next_tab", [this] { next_tab(1); }},
        {"act_previous_tab", [this] { next_tab(-1); }},
        {"act_reopen_session", [this] { reopen_last_session(); }},
        {"act_close_tool", [this] { tool_panes->close(); }},
        // View, zoom and page navigation.
        {"act_zoom_in", [this] { view->zoom_in(); }},
        {"act_zoom_out", [this] { view->zoom_out(); }},
        {"act_actual", [this] { view->set_zoom(1.0); }},
        {"act_fit_width", [this] { view->fit_width(); }},
        {"act_fit_page", [this] { view->fit_page(); }},
        {"act_fit_height", [this] { view->fit_height(); }},
        {"act_fit_visible", [this] { view->fit_visible(); }},
        {"act_rotate_view_cw", [this] { view->rotate_view(90); }},
        {"act_rotate_view_ccw", [this] { view->rotate_view(-90); }},
        {"act_first", [this] { view->go_to_page(0); }},
        {"act_prev", [this] { view->step_page(-1); }},
        {"act_next", [this] { view->step_page(1); }},
        {"act_last", [this] { view->go_to_page(view->page_count() - 1); }},
        {"act_auto_scroll",
         [this] {
             // The view reports the real state back through autoScrollChanged.
             view->toggle_auto_scroll();
             // A checkable action flips its own mark when clicked, whatever the view then does.
             // Setting it from auto_scrolling() makes the mark agree with the view's real state at
             // once.
             act_auto_scroll->setChecked(view->auto_scrolling());
         }},
        {"act_go_to_page", [this] { go_to_page_box(); }},
        {"act_back", [this] { view->go_back(); }},
        {"act_forward", [this] { view->go_forward(); }},
        {"act_view_prev", [this] { _arrow(-1, 0); }},
        {"act_view_next", [this] { _arrow(1, 0); }},
        {"act_view_up", [this] { _arrow(0, -1); }},
        {"act_view_down", [this] { _arrow(0, 1); }},
        {"act_view_first", [this] { view->go_to_page(0); }},
        {"act_view_last", [this] { view->go_to_page(view->page_count() - 1); }},
        // The frame.
        {"act_full_screen", [this] { toggle_full_screen(); }},
        {"act_read_mode", [this] { toggle_read_mode(); }},
        {"act_toggle_nav", [this] { toggle_navigation_panes(); }},
        {"act_toggle_toolbars", [this] { toggle_toolbars(); }},
        {"act_toggle_menubar", [this] { menuBar()->setVisible(menuBar()->isHidden()); }},
        // Find, help and the profile.
        {"act_find", [this] { find_bar->open_bar(); }},
        {"act_advanced_search", [this] { find_bar->open_bar(); }},
        {"act_help_shortcuts", [this] { show_shortcuts(); }},
        {"act_profile_folder", [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(profile.root)); }},
        {"act_about", [this] { show_about(); }},
        {"act_check_updates", [this] { check_for_updates(); }},
        // Placed text and flattening.
        {"act_add_placed_text", [this] { add_text_tool(); }},
        {"act_text_color", [this, selected_item] { markup->pick_text_color(selected_item()); }},
        {"act_text_larger", [this, selected_item] { markup->change_text_size(selected_item(), +1); }},
        {"act_text_smaller", [this, selected_item] { markup->change_text_size(selected_item(), -1); }},
        {"act_flatten_page", [this] { markup->flatten_page({view->current_page()}); }},
        {"act_flatten_all",
         [this] {
             QList<int> pages;
             // The session is tested on every turn, so without a document the list stays empty and
             // flatten_page still gets called with it. A three-page document gives 0, 1, 2.
             for (int i = 0; session() && i < session()->page_count(); ++i)
                 pages.append(i);
             markup->flatten_page(pages);
         }},
    };
    QHash<QString, std::function<void()>> out;
    // Inserting a name twice would silently keep the later function, so each name must appear once
    // in the list above.
    for (const auto& [id, command] : commands)
        out.insert(QLatin1String(id), command);
    return out;
}

void MainWindow::make_table_actions_()
{
    const QHash<QString, std::function<void()>> commands = window_commands_();
#ifdef Q_OS_WIN
    // This decides only whether scanner rows are visible. Whether scanning works is asked
    // separately through scanning_available(), so on Windows a scanner row stays visible even when
    // the answer is no, and then explains itself through its placeholder.
    const bool scanners = true;
#else
    const bool scanners = false;
#endif
    for (const ActionEntry& entry : action_table()) {
        // Adopted rows get no action here because theirs is built by another object and handed in
        // through adopt_, as the undo group's are. Making one here as well would leave two actions
        // for one row.
        if (entry.flags & (ADOPTED | VIEW_OPTION))
            continue;
        const QString id = QLatin1String(entry.id);
        std::function<void()> slot;
        // A row that doesn't wait takes the window's function by name. A name missing from the map
        // yields an empty function and no error: act_show_tabs, for one, has no entry there and is
        // connected in wire_first_actions_.
        if (!(entry.flags & WAITS))
            slot = commands.value(id);
        // Where this platform can't scan, the commands' tip says so rather than "not yet".
        else if ((entry.flags & SCANNER) && !scanning::scanning_available())
            slot = pending_command(scanning::NO_SCANNING);
        else
            slot = pending_command();
        // The empty braces mean no shortcut is given at this point. The DOC flag is compared with
        // zero to give a plain bool, which asks for the action to be enabled with a document.
        QAction* action = _action(entry_text(entry), std::move(slot), {}, (entry.flags & DOC) != 0);
        dress_action(action, entry);
        if (entry.flags & STARTS_OFF)
            action->setEnabled(false);
        if (entry.flags & SCANNER)
            action->setVisible(scanners);
        // Adding the action to the view as well lets its shortcut work from there. Unlike the
        // command functions, this uses the view immediately, so the view must exist before the
        // table is read.
        if (entry.flags & IN_VIEW)
            view->addAction(action);
        keep_action(*this, entry, action);
    }
    // A command of the window's for a row the table lacks (or that waits for a feature) is a typo.
    for (auto it = commands.cbegin(); it != commands.cend(); ++it) {
        // The loop above goes from rows to commands; this one goes back from commands to rows. A
        // command whose row waits would otherwise be dropped unnoticed, because that row received
        // a placeholder. qFatal ends the process, so a mismatch shows as soon as a window is
        // built.
        const ActionEntry* entry = action_entry(it.key());
        if (!entry || (entry->flags & (WAITS | ADOPTED | VIEW_OPTION)))
            qFatal("The window's command %s has no action of its own in the table", qPrintable(it.key()));
    }
}

void MainWindow::wire_first_actions_()
{
    // The group's action follows the active stack: it is enabled when that stack can undo, and its
    // text is the row's text followed by the command's, so "Undo" and "Rotate" give "Undo Rotate".
    // The row is dereferenced unchecked, so the table must keep act_undo, and likewise act_redo
    // below.
    act_undo = adopt_("act_undo", undo_group->createUndoAction(this, entry_text(*action_entry(QStringLiteral("act_undo")))));
    act_redo = adopt_("act_redo", undo_group->createRedoAction(this, entry_text(*action_entry(QStringLiteral("act_redo")))));
    act_show_tabs->setChecked(settings->show_document_tabs);
    // triggered is emitted when the user picks the action but not by setChecked, so restoring the
    // saved state above doesn't run _toggle_tabs.
    connect(act_show_tabs, &QAction::triggered, this, &MainWindow::_toggle_tabs);
    // The side panel owns this action, so the panel must have filled its map first; a missing
    // "pages" key would pass a null action to adopt_.
    act_thumbs = adopt_("act_thumbs", side_panel->actions.value(QStringLiteral("pages")));
    connect(view, &PageView::autoScrollChanged, this, &MainWindow::_auto_scroll_changed);
    // The 'g' format drops trailing zeros, so a speed of 2.0 reads "2" and 1.5 reads "1.5". The
    // message goes away after 3000 ms.
    connect(view, &PageView::autoScrollSpeedChanged, this, [this](double speed) {
        statusBar()->showMessage(
            QStringLiteral("Automatically Scroll: speed %1   (+ faster, - slower)").arg(QString::number(speed, 'g')),
            3000);
    });
    create_layout_actions_();
}

void MainWindow::create_layout_actions_()
{
    // Page layouts; the view options put them to work.
    auto* layouts = new QActionGroup(this);
    layouts->setExclusive(true);
    const std::pair<LayoutMode, QString> modes[] = {
        {LayoutMode::SINGLE_PAGE, QStringLiteral("&Single Page View")},
        {LayoutMode::SINGLE, QStringLiteral("Enable Sc&rolling")},
        {LayoutMode::TWO_PAGE, QStringLiteral("Two &Page View")},
        {LayoutMode::TWO_UP, QStringLiteral("&Two Page Scrolling")},
        {LayoutMode::GRID_2X2, QStringLiteral("&Four Page Scrolling (2×2)")},
    };
    for (const auto& [mode, text] : modes) {
        // mode = mode makes a real copy of the structured binding, which C++17 does not allow a
        // lambda to capture directly.
        QAction* action = _action(text, [this, mode = mode] { view->set_layout(mode); });
        action->setObjectName(QStringLiteral("layout_") + layout_mode_value(mode));
        action->setCheckable(true);
        layouts->addAction(action);
        layout_actions.insert(mode, action);
    }
    // The mark starts from the layout the view already has. If that mode has no row above, the
    // lookup gives null and no layout is checked.
    if (QAction* current = layout_actions.value(view->layout_mode()))
        current->setChecked(true);
}

void MainWindow::create_find_and_text_tools_()
{
    find_bar = new FindBar(this);
    // Must be made before create_edit_and_file_tools_ and create_scan_and_reading_tools_ run,
    // because they pass this pointer to the clipboard and bookmark tools, which would otherwise
    // receive an unset one.
    text_tools = new TextTools(this);
    find_bar->text_tools = text_tools;
    bookmarks_panel->text_tools = text_tools;
    // Highlights and the comment tools: the text tools hand over, the markup answers.
    text_tools->add_highlight = [this](const MarkupSpec& spec) { markup->add(spec); };
    // Style and tool are asked for at the moment of use, so text_tools needs no copy of the
    // markup's state that could go stale.
    text_tools->highlight_style = [this] { return markup->style_for(Kind::HIGHLIGHT); };
    text_tools->markup_tool_chosen = [this] { return markup->tool().has_value(); };
    // Only one kind of tool is meant to be in hand: choosing a text tool puts the markup tool
    // down, and the next connection tells text_tools when the markup tool changes.
    connect(text_tools, &TextTools::textToolChosen, markup, [this] { markup->set_tool(nullptr); });
    connect(markup, &MarkupController::toolChanged, text_tools, &TextTools::on_markup_tool_changed);
    connect(text_tools, &TextTools::findRequested, find_bar, &FindBar::open_bar);
}

void MainWindow::wire_form_actions_()
{
    // Both controls take the saved value before they are connected, so they start out equal and
    // neither sets the other during start-up.
    act_highlight_fields->setChecked(settings->highlight_fields);
    forms_panel->highlight->setChecked(settings->highlight_fields);
    // Each follows the other; setChecked to the same state emits nothing, so no loop.
    connect(act_highlight_fields, &QAction::toggled, forms_panel->highlight, &QCheckBox::setChecked);
    connect(forms_panel->highlight, &QCheckBox::toggled, act_highlight_fields, &QAction::setChecked);
}

void MainWindow::create_edit_and_file_tools_()
{
    clipboard_tools = std::make_unique<ClipboardTools>(this, markup, edit, text_tools);
    // redaction is read when the function runs, so it needn't exist yet when this is assigned.
    clipboard_tools->delete_selected = [this] { redaction->delete_selected_marks(); };
    clipboard_tools->deselect_marks = [this] { redaction->on_mark_clicked(QString(), false); };
    connect(view, &PageView::historyChanged, this, &MainWindow::_update_history_actions);

    // Built on the group rather than on one stack, the view shows the history of whichever
    // document's stack is active. The label below names the state before the first command.
    undo_view = new QUndoView(undo_group, this);
    undo_view->setEmptyLabel(QStringLiteral("(as opened or last saved)"));
    make_dock_(_history_dock, QStringLiteral("Undo History"), QStringLiteral("historyDock"), undo_view,
               "act_history_panel");
    batch = std::make_unique<BatchUi>(this);
    attachments_panel = new AttachmentsPanel(this);
    make_dock_(_attachments_dock, QStringLiteral("Attachments"), QStringLiteral("attachmentsDock"), attachments_panel,
               "act_attachments_panel");
    // Connected only after make_dock_ has set the dock pointer. Qt also emits this signal when a
    // tabbed dock comes to the front or goes behind another, so the list is refreshed each time it
    // comes into sight.
    connect(_attachments_dock, &QDockWidget::visibilityChanged, this, [this](bool shown) {
        if (shown)
            attachments_panel->refresh();
    });
    // Pushing, undoing, redoing and switching to another stack all change the index, and each
    // refreshes the list, even while the dock is hidden. The index itself isn't needed.
    connect(undo_group, &QUndoGroup::indexChanged, this, [this](int) { attachments_panel->refresh(); });
}

void MainWindow::create_scan_and_reading_tools_()
{
    scan_tools = std::make_unique<ScanTools>(this);
    bookmark_tool = std::make_unique<BookmarkTool>(this, text_tools, bookmarks_panel);
    connect(bookmark_tool.get(), &BookmarkTool::panelWanted, side_panel,
            [this] { side_panel->show_panel(QStringLiteral("bookmarks")); });
    security_ui = std::make_unique<SecurityUi>(this);
    extras = std::make_unique<ExtrasUi>(this);
    act_read_activate->setVisible(read_out_loud_available());
    connect(act_read_activate, &QAction::toggled, this, &MainWindow::_read_aloud_toggled);
    read_actions = {act_read_page, act_read_end, act_read_pause, act_read_stop};
    // An action that starts unchecked emits no toggled(false), so the off state is applied by a
    // direct call, after read_actions has been filled.
    _read_aloud_toggled(false);
}

void MainWindow::create_theme_actions_()
{
    auto* themes = new QActionGroup(this);
    themes->setExclusive(true);
    const std::pair<const char*, QString> theme_rows[] = {
        {"system", QStringLiteral("&Follow System Setting")},
        {"light", QStringLiteral("&Light")},
        {"dark", QStringLiteral("&Dark")},
    };
    for (const auto& [key, text] : theme_rows) {
        const QString name = QLatin1String(key);
        QAction* action = _action(text, [this, name] { set_theme(name); });
        action->setObjectName(QStringLiteral("theme_") + name);
        action->setCheckable(true);
        themes->addAction(action);
        theme_actions.insert(name, action);
    }
    const QString saved = settings->theme;
    // The map doubles as the list of valid names, so this must follow the loop. A saved "dark" is
    // used as it is, while an unknown name such as "blue" falls back to "system".
    set_theme(theme_actions.contains(saved) ? saved : QStringLiteral("system"));
}

void MainWindow::set_page_list_menus_()
{
    // Both lists share these same action objects, so enabling or renaming one shows in both menus.
    // The pointers are copied here, so the actions must already exist.
    const QList<QAction*> entries{act_rotate_cw,   act_rotate_ccw,   act_rotate,   _separator(),
                                  act_insert_blank, act_insert_file, _separator(), act_export_pages,
                                  _separator(),    act_delete_pages};
    // The cast gives both pointers one type, without which the braced list has no type to deduce.
    for (ThumbnailList* list : {thumbnails, static_cast<ThumbnailList*>(organizer)}) {
        // With this policy Qt builds the context menu from the widget's own actions, in the order
        // they were added. Any action added to a list later, even just for its shortcut, would
        // appear in the menu too.
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
        list->addActions(entries);
    }
}

}  // namespace vivuruzoriz
