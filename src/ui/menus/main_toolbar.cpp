/*
 * Fills the main toolbar from left to right: file actions, page navigation, the Select and Hand
 * tools, zoom with a display menu, and quick buttons. The window must already hold its own
 * actions, view, page box and zoom box, since they are used while building; the Select, Hand and
 * quick actions are made here and stored back in the window. Clicks go out to the window, and the
 * view reports hand tool changes back, which keeps the two tool buttons in step.
 */
#include "ui/menus/main_toolbar.h"

#include "ui/shell/icons.h"
#include "ui/shell/main_window.h"

#include <QActionGroup>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace vivuruzoriz {

// Runs on a click, so tool_panes and markup are read from the window only then, not while the
// toolbar is being built.
void _comment_tool(MainWindow* window, Kind kind)
{
    window->tool_panes->open(QStringLiteral("comment"));
    window->markup->set_tool(kind);
}

void build_main_toolbar(MainWindow* w, QToolBar* toolbar)
{
    toolbar->setStyleSheet(fa::CHECKED_STYLE);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // An icon the action already has wins; the action is returned so that the call can sit inside
    // addAction.
    const auto with_icon = [](QAction* action, const char* icon) {
        if (action->icon().isNull())
            action->setIcon(fa::icon(QLatin1String(icon)));
        return action;
    };
    toolbar->addAction(with_icon(w->act_open, "folder-open"));
    toolbar->addAction(with_icon(w->act_save, "floppy-disk"));
    toolbar->addAction(with_icon(w->act_print, "print"));
    toolbar->addAction(with_icon(w->act_find, "magnifying-glass"));

    toolbar->addSeparator();
    // The buttons leave out the key hints the menus show after a tab.
    w->act_prev->setIconText(QStringLiteral("Previous Page"));
    w->act_next->setIconText(QStringLiteral("Next Page"));
    toolbar->addAction(with_icon(w->act_prev, "circle-arrow-up"));
    toolbar->addAction(with_icon(w->act_next, "circle-arrow-down"));
    toolbar->addWidget(w->page_spin);
    toolbar->addWidget(w->page_count_label);

    toolbar->addSeparator();
    auto* tools = new QActionGroup(w);
    // With this policy both tools may be off at once, so the group alone won't turn Select on when
    // Hand goes off.
    tools->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    w->act_select_tool = tools->addAction(fa::icon(QStringLiteral("arrow-pointer")), QStringLiteral("Select"));
    w->act_select_tool->setObjectName(QStringLiteral("act_select_tool"));
    w->act_select_tool->setCheckable(true);
    w->act_select_tool->setToolTip(QStringLiteral("Select: click items, drag over text to select it"));
    QObject::connect(w->act_select_tool, &QAction::triggered, w, [w] { w->select_tool(); });
    w->act_hand_tool = tools->addAction(fa::icon(QStringLiteral("hand")), QStringLiteral("Hand"));
    w->act_hand_tool->setObjectName(QStringLiteral("act_hand_tool"));
    w->act_hand_tool->setCheckable(true);
    w->act_hand_tool->setToolTip(QStringLiteral("Hand: drag to move around the page"));
    // Uses toggled rather than triggered, so hand_tool(false) also runs when choosing Select
    // unchecks Hand.
    QObject::connect(w->act_hand_tool, &QAction::toggled, w, [w](bool on) { w->hand_tool(on); });
    // No loop arises: after a click on Hand, a report of true from the view finds Hand already
    // checked, and setChecked emits toggled only on a real change.
    QObject::connect(w->view, &PageView::handToolChanged, w, [w](bool on) {
        w->act_hand_tool->setChecked(on);
        w->act_select_tool->setChecked(!on);
    });
    // setChecked doesn't emit triggered, so this starting state doesn't call select_tool().
    w->act_select_tool->setChecked(true);
    toolbar->addAction(w->act_select_tool);
    toolbar->addAction(w->act_hand_tool);

    toolbar->addSeparator();
    toolbar->addAction(with_icon(w->act_zoom_out, "circle-minus"));
    toolbar->addAction(with_icon(w->act_zoom_in, "circle-plus"));
    toolbar->addWidget(w->zoom_combo);

    auto* display = new QToolButton(toolbar);
    display->setObjectName(QStringLiteral("pageDisplayButton"));
    display->setIcon(fa::icon(QStringLiteral("file-lines")));
    display->setToolTip(QStringLiteral("Page Display and Zoom"));
    display->setAutoRaise(true);
    display->setPopupMode(QToolButton::InstantPopup);
    // The button doesn't take ownership in setMenu, so the menu is given the button as its parent
    // to be deleted with it.
    auto* menu = new QMenu(QStringLiteral("Page Display"), display);
    menu->setToolTipsVisible(true);
    menu->addAction(w->act_fit_page);
    menu->addAction(w->act_fit_width);
    menu->addAction(w->act_actual);
    menu->addSeparator();
    // This list fixes the order in the menu; a mode without an action in layout_actions gives null
    // and is passed over.
    for (LayoutMode mode :
         {LayoutMode::SINGLE_PAGE, LayoutMode::SINGLE, LayoutMode::TWO_PAGE, LayoutMode::TWO_UP, LayoutMode::GRID_2X2})
        if (QAction* action = w->layout_actions.value(mode))
            menu->addAction(action);
    menu->addAction(w->act_cover);
    display->setMenu(menu);
    toolbar->addWidget(display);

    toolbar->addSeparator();
    struct Quick {
        const char* icon;
        QString tip;
        std::function<void()> run;
    };
    const Quick quick[] = {
        {"note-sticky", QStringLiteral("Add a sticky note"), [w] { _comment_tool(w, Kind::NOTE); }},
        {"highlighter", QStringLiteral("Highlight text"), [w] { _comment_tool(w, Kind::HIGHLIGHT); }},
        {"rotate-left", QStringLiteral("Rotate the view counterclockwise (the file isn't changed)"),
         [w] { w->act_rotate_view_ccw->trigger(); }},
        {"rotate-right", QStringLiteral("Rotate the view clockwise (the file isn't changed)"),
         [w] { w->act_rotate_view_cw->trigger(); }},
    };
    for (const Quick& q : quick) {
        QAction* action = w->_action(q.tip, q.run, {}, true);
        // The icon name doubles as the identifier: "rotate-left" gives the object name
        // "quick_rotate-left" and the key "rotate-left" in quick_actions, so changing an icon
        // changes both.
        action->setObjectName(QStringLiteral("quick_") + QLatin1String(q.icon));
        action->setIcon(fa::icon(QLatin1String(q.icon)));
        action->setToolTip(q.tip);
        w->quick_actions.insert(QLatin1String(q.icon), action);
        toolbar->addAction(action);
    }
    // The Read Out Loud group joins here once reading aloud exists in this build.
}

}  // namespace vivuruzoriz
