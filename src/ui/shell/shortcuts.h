#pragma once
// The keys of the window's commands, as the action table gives them, set once the window is
// built, and the Keyboard Shortcuts dialog that lists them.
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class QAction;
class QTableWidget;

namespace vivuruzoriz {

class WindowHost;

// The window's command action of that name, or none.
QAction* window_action(WindowHost* window, const QString& name);

// Gives every action of the action table its keys (the view options' too); names the window
// lacks are skipped.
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
