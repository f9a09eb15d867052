#pragma once
// The keys of the window's commands, set in one place once the window is built: the
// window-wide table, the page view's own keys, and the Keyboard Shortcuts dialog.
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class QAction;
class QTableWidget;

namespace vivuruzoriz {

class WindowHost;

using ShortcutTable = QList<std::pair<QString, QStringList>>;

// Action name to its keys, the first the primary one; window-wide.
extern const ShortcutTable CLASSIC_SHORTCUTS;
// Keys that act only while the page view (or a child of it) has the keyboard focus.
extern const ShortcutTable VIEW_ONLY;
// How the page view's own actions are listed: they stand in no menu.
extern const QList<std::pair<QString, QString>> VIEW_ONLY_LABELS;

// The window's command action of that name, or none.
QAction* window_action(WindowHost* window, const QString& name);

// Replaces the keys of every action either table names; names the window lacks are skipped.
void apply_classic_shortcuts(WindowHost* window);

struct ShortcutRow {
    QString path;
    QString command;
    QString keys;
    bool operator==(const ShortcutRow&) const = default;
};

// Every menu entry with keys (or key text after a tab), then the page view's keys and the
// find bar's, in menu order.
QList<ShortcutRow> shortcut_rows(WindowHost* window);

// A label without its mnemonic marks and ellipses.
QString plain_label(const QString& text);

class ShortcutsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShortcutsDialog(WindowHost* window);
    QTableWidget* table = nullptr;
};

}  // namespace vivuruzoriz
