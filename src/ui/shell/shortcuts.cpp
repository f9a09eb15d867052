/*
 * Gives the window's commands their keys from the action table and lists the keys in use for the
 * Keyboard Shortcuts dialog. apply_classic_shortcuts finds the actions by name through
 * window_action and also installs an application-wide event filter for the shifted Rotate View
 * keys. shortcut_rows later reads the keys back from the live actions in the menus, the page view
 * and the find bar, so the dialog shows what is set at that moment. Keys must therefore be applied
 * before the dialog is built.
 */
#include "ui/shell/shortcuts.h"

#include "ui/shell/action_table.h"
#include "ui/shell/window_host.h"
#include "ui/text/text_tools.h"
#include "ui/shell/view_options.h"

#include <QMainWindow>
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vivuruzoriz {

QAction* window_action(WindowHost* window, const QString& name)
{
    // findChild searches the whole object tree below the frame by object name, so an action is
    // found only if its objectName is the table's id.
    if (auto* action = window->frame()->findChild<QAction*>(name))
        return action;
    // The view options own their actions.
    if (window->view_options)
        return window->view_options->findChild<QAction*>(name);
    return nullptr;
}

namespace {

// On most layouts "+" is Shift+=, so the keys that type Ctrl+Shift++ are also the keys
// that type Ctrl++ (Zoom In), and Ctrl+Shift+- types Ctrl+_. With Shift held the keys
// mean what the menu shows for them: Rotate View. Without Shift, Ctrl+= and the keypad's
// Ctrl++ still zoom.
class ShiftedRotateKeys : public QObject {
public:
    ShiftedRotateKeys(QWidget* frame, QAction* clockwise, QAction* counterclockwise)
        : QObject(frame), frame_(frame), clockwise_(clockwise), counterclockwise_(counterclockwise)
    {
        // Installed on the application, not the frame, because key events go to whichever widget
        // has the focus. As a child of the frame the filter is deleted with it, and Qt then drops
        // it from the application.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends ShortcutOverride before it matches shortcuts and KeyPress after, so one stroke
        // can pass here twice.
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        QAction* action = action_for(*key);
        // Strokes meant for a dialog or another window pass through untouched.
        if (!action || QApplication::activeWindow() != frame_)
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride) {
            // Taken here, so no shortcut answers; the key press that follows is ours too.
            key->accept();
            // The action runs at this first event, and press_due_ tells the KeyPress branch that
            // the stroke has been dealt with. One stroke thus goes: override runs the action and
            // sets the flag, key press finds it set, clears it and is swallowed.
            run(action);
            press_due_ = true;
            return true;
        }
        // A key press that came without an override still runs the action, unless it is an
        // auto-repeat. Either way it is consumed, so no widget sees it as typing.
        if (!press_due_ && !key->isAutoRepeat())
            run(action);
        press_due_ = false;
        return true;
    }

private:
    QAction* action_for(const QKeyEvent& key) const
    {
        // The keypad flag is removed so that the keypad's plus and minus count too. The rest must
        // be exactly Ctrl+Shift; with Alt or Meta added the stroke is not ours.
        const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
        if (mods != (Qt::ControlModifier | Qt::ShiftModifier))
            return nullptr;
        // Depending on layout and key, the event may carry the shifted sign or the plain one, so
        // both signs of each key are accepted.
        switch (key.key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return clockwise_;
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            return counterclockwise_;
        default:
            return nullptr;
        }
    }
    static void run(QAction* action)
    {
        // With the action disabled nothing happens, but the caller still consumes the stroke, so
        // it does not fall through to zooming.
        if (action->isEnabled())
            action->trigger();
    }

    // None of these three is owned here. The frame outlives the filter as its parent; the actions
    // must stay alive as long as the filter does.
    QWidget* frame_;
    QAction* clockwise_;
    QAction* counterclockwise_;
    bool press_due_ = false;
};

}  // namespace

void apply_classic_shortcuts(WindowHost* window)
{
    for (const ActionEntry& entry : action_table()) {
        const QList<QKeySequence> keys = entry_keys(entry);
        // An entry without keys is skipped rather than given an empty list, which would clear keys
        // the action already has.
        if (keys.isEmpty())
            continue;
        if (QAction* action = window_action(window, QLatin1String(entry.id)))
            action->setShortcuts(keys);
    }
    QAction* clockwise = window_action(window, QStringLiteral("act_rotate_view_cw"));
    QAction* counterclockwise = window_action(window, QStringLiteral("act_rotate_view_ccw"));
    // Made only when both actions and an application object exist, since the filter uses all three
    // without checking. The frame owns it, so the pointer is not kept.
    if (clockwise && counterclockwise && qApp)
        new ShiftedRotateKeys(window->frame(), clockwise, counterclockwise);
}

QString plain_label(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('&')) {
            // A doubled mark stands for a real ampersand, and the second one is stepped over so it
            // isn't read as a mark itself. "Find && &Replace…" becomes "Find & Replace".
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        // Only the single ellipsis character is dropped; three separate dots stay.
        if (c == QChar(0x2026))
            continue;
        out += c;
    }
    return out;
}

namespace {

QString key_text(const QList<QKeySequence>& keys)
{
    QStringList texts;
    for (const QKeySequence& key : keys)
        texts.append(key.toString(QKeySequence::NativeText));
    return texts.join(QStringLiteral(", "));
}

// Goes through the menu depth first, adding each submenu's title to the path, as in "View ▸ Zoom".
// Entries with neither keys nor a tab in their text give no row.
void walk(QMenu* menu, const QString& path, QList<ShortcutRow>& rows)
{
    for (QAction* entry : menu->actions()) {
        if (entry->menu()) {
            walk(entry->menu(), path + QStringLiteral(" ▸ ") + plain_label(entry->menu()->title()), rows);
            continue;
        }
        if (entry->isSeparator())
            continue;
        const QString text = entry->text();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        // Real shortcuts win over key text in the label. With no tab the index is -1 and left(-1)
        // returns the whole text. "Undo" followed by a tab and "Ctrl+Z" has its tab at 4 and
        // splits into "Undo" and "Ctrl+Z".
        if (!entry->shortcuts().isEmpty())
            rows.append({path, plain_label(text.left(tab)), key_text(entry->shortcuts())});
        else if (tab >= 0)
            rows.append({path, plain_label(text.left(tab)), text.mid(tab + 1)});
    }
}

}  // namespace

QList<ShortcutRow> shortcut_rows(WindowHost* window)
{
    QList<ShortcutRow> rows;
    for (QAction* top : window->frame()->menuBar()->actions()) {
        if (top->menu())
            walk(top->menu(), plain_label(top->menu()->title()), rows);
    }
    // Table entries with listed_as text get a row here without a walk through the menus. The keys
    // are read from the action, not the table, and an action without keys still gets a row with an
    // empty last column.
    for (const ActionEntry& entry : action_table()) {
        if (!entry.listed_as)
            continue;
        if (QAction* action = window_action(window, QLatin1String(entry.id)))
            rows.append({QStringLiteral("View ▸ Page Navigation"),
                         QString::fromUtf8(entry.listed_as) + QStringLiteral(" (in the page view)"),
                         key_text(action->shortcuts())});
    }
    // The find bar may not exist, in which case its two rows are left out.
    if (window->find_bar) {
        rows.append({QStringLiteral("Edit"), QStringLiteral("Find Next"), key_text(window->find_bar->act_next->shortcuts())});
        rows.append(
            {QStringLiteral("Edit"), QStringLiteral("Find Previous"), key_text(window->find_bar->act_prev->shortcuts())});
    }
    return rows;
}

ShortcutsDialog::ShortcutsDialog(WindowHost* window) : QDialog(window->frame())
{
    setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    resize(620, 560);
    auto* layout = new QVBoxLayout(this);
    const QList<ShortcutRow> rows = shortcut_rows(window);
    // The row count is fixed here, so the dialog is a snapshot and does not follow later key
    // changes.
    table = new QTableWidget(int(rows.size()), 3, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Menu"), QStringLiteral("Command"), QStringLiteral("Shortcut")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    for (int r = 0; r < rows.size(); ++r) {
        const QString cells[] = {rows[r].path, rows[r].command, rows[r].keys};
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            // The table takes ownership of the item.
            table->setItem(r, c, item);
        }
    }
    // Sized only now that the cells are filled, since the width comes from their contents. The
    // command column then stretches over what is left.
    table->resizeColumnToContents(0);
    table->resizeColumnToContents(2);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the button box emits rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}


}  // namespace vivuruzoriz
