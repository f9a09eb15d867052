#pragma once
// The table of the window's command actions: one row per action, with its name, words,
// keys and the feature whose command it runs. The window makes the actions from it, the
// menus and toolbars place them by name, and the shortcut list reads their keys from it,
// so an action's text or key is written once.
#include "ui/shell/window_actions.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <array>
#include <span>
#include <string_view>

class QAction;

namespace vivuruzoriz {

enum ActionFlag : unsigned {
    // Enabled only while a document is shown.
    DOC = 1u << 0,
    CHECKABLE = 1u << 1,
    // Starts checked.
    CHECKED = 1u << 2,
    // Starts disabled; the window turns it on when it can run.
    STARTS_OFF = 1u << 3,
    // Made waiting for its feature's command: a feature that lands takes it over, else the
    // window shows it disabled with the reason.
    WAITS = 1u << 4,
    // Its keys answer only in the page view, which holds the action.
    IN_VIEW = 1u << 5,
    // Its keys answer only in the widget (and children) that holds it.
    LOCAL_KEYS = 1u << 6,
    // Needs a scanner: shown only where the platform can scan.
    SCANNER = 1u << 7,
    // Made by another object (an undo group, a dock, a panel, a toolbar's group); the window
    // names it and gives it the row's words.
    ADOPTED = 1u << 8,
    // One of the view options' own actions: the table gives only its keys.
    VIEW_OPTION = 1u << 9,
};

struct ActionEntry {
    // The object name, and the WindowActions attribute of the same name if the shell
    // names it (none: reached by its name alone).
    const char* id;
    QAction* WindowActions::* member;
    // The feature folder whose command it runs ("shell": the window's own); only that
    // feature is handed the action (owned_action).
    const char* feature;
    // Menu text with its access letter; none: the maker's text stays. "%1" is the program's name.
    const char* text;
    // Portable key text, the first the primary one.
    std::array<const char*, 2> keys{};
    const char* tip = nullptr;
    unsigned flags = 0;
    // How the shortcut list names an action that stands in no menu.
    const char* listed_as = nullptr;
};

// Every row, in the order the window makes them.
std::span<const ActionEntry> action_table();
// The row of that name, or none.
const ActionEntry* action_entry(const QString& id);
// The row's text with the program's name filled in.
QString entry_text(const ActionEntry& entry);
QList<QKeySequence> entry_keys(const ActionEntry& entry);
// The action of a row of the table; a name the table lacks stops the program (a typo in a
// menu's layout fails the first time any window is built).
QAction* table_action(WindowActions& actions, const char* id);
// The action of a row for the feature that owns it: a name the table lacks, or a row of
// another feature, stops the program (a feature taking over another's command fails the
// first time any window is built).
QAction* owned_action(WindowActions& actions, std::string_view feature, const char* id);
// Why `feature` may not have the row `id` (no such row, or another owner); empty when it may.
QString ownership_problem(std::string_view feature, const char* id);
// Names the action and gives it the row's text, tip, keys and check state.
void dress_action(QAction* action, const ActionEntry& entry);
// An action another object made, dressed from its row and kept as the row's action.
QAction* adopt_action(WindowActions& actions, const char* id, QAction* action);
// Keeps the action made for a row, by its name and as its attribute.
void keep_action(WindowActions& actions, const ActionEntry& entry, QAction* action);

}  // namespace vivuruzoriz
