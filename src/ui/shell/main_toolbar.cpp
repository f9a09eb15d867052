/*
 * Fills a window's main toolbar from left to right, mostly with actions that already stand in the
 * window's action table. The Select and Hand tools, the page display button and the quick buttons
 * are made here, and the tools and quick buttons are entered among the window's command actions.
 * The Read Out Loud group comes last, where reading is available. Its items are gathered in one
 * list so that a single toggle shows or hides them together, and its voice menu is filled anew
 * each time it opens.
 */
#include "ui/shell/main_toolbar.h"

#include "core/storage/settings.h"
#include "ui/markup/markup_controller.h"
#include "ui/shell/action_table.h"
#include "ui/shell/preferences_dialog.h"
#include "ui/shell/tool_panes.h"
#include "ui/recognition/extras_ui.h"
#include "ui/services/icons.h"
#include "ui/shell/window_actions.h"
#include "ui/shell/window_host.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QSlider>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>

#include <exception>

namespace vivuruzoriz {

namespace {
void read_aloud_buttons(WindowHost* w, QToolBar* toolbar);
}  // namespace

void _comment_tool(WindowHost* window, Kind kind)
{
    window->tool_panes->open(ToolKey::COMMENT);
    window->markup->set_tool(kind);
}

void build_main_toolbar(WindowHost* w, QToolBar* toolbar)
{
    toolbar->setStyleSheet(fa::CHECKED_STYLE);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const auto with_icon = [](QAction* action, const char* icon) {
        // An icon the action already carries is kept; the name given here is a fallback.
        if (action->icon().isNull())
            action->setIcon(fa::icon(QLatin1String(icon)));
        return action;
    };
    // The toolbar's commands by their names in the action table.
    const auto act = [w](const char* id) { return table_action(w->command_actions(), id); };
    for (const auto& [id, icon] : {std::pair{"act_open", "folder-open"}, std::pair{"act_save", "floppy-disk"},
                                   std::pair{"act_print", "print"}, std::pair{"act_find", "magnifying-glass"}})
        toolbar->addAction(with_icon(act(id), icon));

    toolbar->addSeparator();
    // The buttons leave out the key hints the menus show after a tab.
    act("act_prev")->setIconText(QStringLiteral("Previous Page"));
    act("act_next")->setIconText(QStringLiteral("Next Page"));
    toolbar->addAction(with_icon(act("act_prev"), "circle-arrow-up"));
    toolbar->addAction(with_icon(act("act_next"), "circle-arrow-down"));
    toolbar->addWidget(w->page_spin);
    toolbar->addWidget(w->page_count_label);

    toolbar->addSeparator();
    auto* tools = new QActionGroup(w->frame());
    // ExclusiveOptional lets both tools be off at once, which a plain exclusive group would
    // refuse.
    tools->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    QAction* select = adopt_action(w->command_actions(), "act_select_tool", new QAction(tools));
    select->setIcon(fa::icon(QStringLiteral("arrow-pointer")));
    tools->addAction(select);
    // Select listens to triggered, which setChecked() doesn't emit, so ticking it from code
    // doesn't run select_tool().
    QObject::connect(select, &QAction::triggered, w->frame(), [w] { w->select_tool(); });
    QAction* hand = adopt_action(w->command_actions(), "act_hand_tool", new QAction(tools));
    hand->setIcon(fa::icon(QStringLiteral("hand")));
    tools->addAction(hand);
    // Hand listens to toggled instead, because it must also hear when it is switched off by Select
    // being ticked.
    QObject::connect(hand, &QAction::toggled, w->frame(), [w](bool on) { w->hand_tool(on); });
    // The view can change its hand mode by itself, and the two buttons follow. This doesn't circle
    // back endlessly: setChecked() with the state an action already has emits no toggled.
    QObject::connect(w->view, &PageView::handToolChanged, w->frame(), [w](bool on) {
        w->command_actions().act_hand_tool->setChecked(on);
        w->command_actions().act_select_tool->setChecked(!on);
    });
    select->setChecked(true);
    toolbar->addAction(select);
    toolbar->addAction(hand);

    toolbar->addSeparator();
    toolbar->addAction(with_icon(act("act_zoom_out"), "circle-minus"));
    toolbar->addAction(with_icon(act("act_zoom_in"), "circle-plus"));
    toolbar->addWidget(w->zoom_combo);

    auto* display = new QToolButton(toolbar);
    display->setObjectName(QStringLiteral("pageDisplayButton"));
    display->setIcon(fa::icon(QStringLiteral("file-lines")));
    display->setToolTip(QStringLiteral("Page Display and Zoom"));
    display->setAutoRaise(true);
    display->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(QStringLiteral("Page Display"), display);
    menu->setToolTipsVisible(true);
    for (const char* id : {"act_fit_page", "act_fit_width", "act_actual"})
        menu->addAction(act(id));
    menu->addSeparator();
    // The modes stand in menu order. value() gives null for a mode that has no action, and that
    // mode is left out.
    for (LayoutMode mode :
         {LayoutMode::SINGLE_PAGE, LayoutMode::SINGLE, LayoutMode::TWO_PAGE, LayoutMode::TWO_UP, LayoutMode::GRID_2X2})
        if (QAction* action = w->command_actions().layout_actions.value(mode))
            menu->addAction(action);
    menu->addAction(act("act_cover"));
    display->setMenu(menu);
    toolbar->addWidget(display);

    toolbar->addSeparator();
    struct Quick {
        const char* icon;
        QString tip;
        std::function<void()> run;
    };
    // Each row becomes one button. The two rotate rows trigger the window's own rotate actions, so
    // the command itself lives in one place.
    const Quick quick[] = {
        {"note-sticky", QStringLiteral("Add a sticky note"), [w] { _comment_tool(w, Kind::NOTE); }},
        {"highlighter", QStringLiteral("Highlight text"), [w] { _comment_tool(w, Kind::HIGHLIGHT); }},
        {"rotate-left", QStringLiteral("Rotate the view counterclockwise (the file isn't changed)"),
         [w] { w->command_actions().act_rotate_view_ccw->trigger(); }},
        {"rotate-right", QStringLiteral("Rotate the view clockwise (the file isn't changed)"),
         [w] { w->command_actions().act_rotate_view_cw->trigger(); }},
    };
    for (const Quick& q : quick) {
        // The last argument enters the action among those enabled with a document.
        QAction* action = w->_action(q.tip, q.run, {}, true);
        // The icon name doubles as the key, so the first row becomes "quick_note-sticky" here and
        // "note-sticky" in quick_actions. Two rows with the same icon would collide.
        action->setObjectName(QStringLiteral("quick_") + QLatin1String(q.icon));
        action->setIcon(fa::icon(QLatin1String(q.icon)));
        action->setToolTip(q.tip);
        w->command_actions().quick_actions.insert(QLatin1String(q.icon), action);
        toolbar->addAction(action);
    }
    if (read_out_loud_available())
        read_aloud_buttons(w, toolbar);
}

namespace {

// Rebuilds the menu from scratch, since the voices and the current choice can differ from one
// opening to the next. A failure to list the voices ends up as a greyed line in the menu and
// doesn't leave the function as an exception.
void fill_voice_menu(WindowHost* w, QMenu* menu)
{
    menu->clear();
    VoiceChoices choices;
    try {
        choices = w->extras->voice_choices();
    } catch (const std::exception& e) {
        menu->addAction(QStringLiteral("Voices unavailable: %1").arg(QString::fromUtf8(e.what())))->setEnabled(false);
        return;
    }
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const auto& [code, name] : std::as_const(choices.voices)) {
        QAction* entry = menu->addAction(name);
        entry->setCheckable(true);
        entry->setChecked(code == choices.current);
        group->addAction(entry);
        // The engine and code are captured by value, because choices is gone by the time an entry
        // is clicked.
        QObject::connect(entry, &QAction::triggered, w->frame(),
                         [w, engine = choices.engine, code] { w->extras->choose_voice(engine, code); });
    }
    if (choices.voices.isEmpty())
        menu->addAction(QStringLiteral("No voices found"))->setEnabled(false);
    if (choices.system_offered) {
        // Named as Preferences names the engine; checked while it reads.
        const QString system = QStringLiteral("windows");
        // The label is looked up in the table of Preferences, so both places show the same
        // wording. It stays empty if the table has no such key.
        QString label;
        for (const auto& [key, text] : PreferencesDialog::ENGINES)
            if (key == system)
                label = text;
        menu->addSeparator();
        QAction* entry = menu->addAction(label);
        entry->setCheckable(true);
        entry->setChecked(choices.engine == system);
        QObject::connect(entry, &QAction::triggered, w->frame(), [w] { w->extras->choose_system_voice(); });
    }
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("More Read Out Loud Settings…")), &QAction::triggered,
                     w->command_actions().act_preferences, &QAction::trigger);
}

void read_aloud_buttons(WindowHost* w, QToolBar* toolbar)
{
    // A reference to the window's own list. The actions returned by addSeparator() and addWidget()
    // go in, because a toolbar item is shown and hidden through its action, not through its
    // widget.
    QList<QAction*>& items = w->command_actions().read_toolbar_actions;
    items.append(toolbar->addSeparator());
    const struct {
        QAction* action;
        const char* icon;
        const char* tip;
    } buttons[] = {
        {w->command_actions().act_read_page, "file-audio", "Read this page aloud (Shift+Ctrl+V)"},
        {w->command_actions().act_read_end, "book-open-reader", "Read aloud to the end of the document (Shift+Ctrl+B)"},
        {w->command_actions().act_read_pause, "pause", "Pause reading (Shift+Ctrl+C)"},
        {w->command_actions().act_read_stop, "stop", "Stop reading (Shift+Ctrl+E)"},
    };
    for (const auto& b : buttons) {
        b.action->setIcon(fa::icon(QLatin1String(b.icon)));
        b.action->setToolTip(QString::fromUtf8(b.tip));
        auto* button = new QToolButton(toolbar);
        // The button takes its icon, tip and enabled state from the action, so they are set on the
        // action above.
        button->setDefaultAction(b.action);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        items.append(toolbar->addWidget(button));
    }

    auto* voice = new QToolButton(toolbar);
    voice->setIcon(fa::icon(QStringLiteral("waveform-lines")));
    voice->setText(QStringLiteral("Voice"));
    voice->setToolButtonStyle(Qt::ToolButtonIconOnly);
    voice->setToolTip(QStringLiteral("Choose the reading voice (male or female)"));
    voice->setAutoRaise(true);
    voice->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(QStringLiteral("Voice"), voice);
    QObject::connect(menu, &QMenu::aboutToShow, w->frame(), [w, menu] { fill_voice_menu(w, menu); });
    voice->setMenu(menu);
    w->command_actions().read_voice_button = voice;
    items.append(toolbar->addWidget(voice));

    auto* speaker = new QLabel(toolbar);
    speaker->setPixmap(fa::icon(QStringLiteral("volume")).pixmap(16, 16));
    speaker->setToolTip(QStringLiteral("Reading volume"));
    items.append(toolbar->addWidget(speaker));

    auto* slider = new QSlider(Qt::Horizontal, toolbar);
    slider->setRange(0, 100);
    // Set before valueChanged is connected, so building the toolbar doesn't send the saved volume
    // on as if the user had moved the slider.
    slider->setValue(w->settings->read_aloud_volume);
    slider->setFixedWidth(90);
    slider->setToolTip(QStringLiteral("Reading volume"));
    QObject::connect(slider, &QSlider::valueChanged, w->frame(), [w, slider](int value) {
        w->extras->set_volume(value);
        slider->setToolTip(QStringLiteral("Reading volume: %1%").arg(value));
    });
    w->command_actions().read_volume_slider = slider;
    items.append(toolbar->addWidget(slider));

    // Reading hasn't begun yet, so the buttons start in the stopped state.
    show_reading_state(*w, QStringLiteral("stopped"));
    const auto show = [w](bool on) {
        for (QAction* item : std::as_const(w->command_actions().read_toolbar_actions))
            item->setVisible(on);
    };
    // Applied once by hand, as toggled reports later changes but not the state the action has now.
    show(w->command_actions().act_read_activate->isChecked());
    QObject::connect(w->command_actions().act_read_activate, &QAction::toggled, w->frame(), show);
}

}  // namespace

}  // namespace vivuruzoriz
