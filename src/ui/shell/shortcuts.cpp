#include "ui/shell/shortcuts.h"

#include "ui/shell/action_table.h"
#include "ui/shell/window_host.h"
#include "ui/text/text_tools.h"
#include "ui/shell/view_options.h"

#include <QMainWindow>
#include <QAbstractItemView>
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
    if (auto* action = window->frame()->findChild<QAction*>(name))
        return action;
    // The view options own their actions.
    if (window->view_options)
        return window->view_options->findChild<QAction*>(name);
    return nullptr;
}

void apply_classic_shortcuts(WindowHost* window)
{
    for (const ActionEntry& entry : action_table()) {
        const QList<QKeySequence> keys = entry_keys(entry);
        if (keys.isEmpty())
            continue;
        if (QAction* action = window_action(window, QLatin1String(entry.id)))
            action->setShortcuts(keys);
    }
}

QString plain_label(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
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
    for (const ActionEntry& entry : action_table()) {
        if (!entry.listed_as)
            continue;
        if (QAction* action = window_action(window, QLatin1String(entry.id)))
            rows.append({QStringLiteral("View ▸ Page Navigation"),
                         QString::fromUtf8(entry.listed_as) + QStringLiteral(" (in the page view)"),
                         key_text(action->shortcuts())});
    }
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
    table = new QTableWidget(int(rows.size()), 3, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Menu"), QStringLiteral("Command"), QStringLiteral("Shortcut")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    for (int r = 0; r < rows.size(); ++r) {
        const QString cells[] = {rows[r].path, rows[r].command, rows[r].keys};
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            table->setItem(r, c, item);
        }
    }
    table->resizeColumnToContents(0);
    table->resizeColumnToContents(2);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}


}  // namespace vivuruzoriz
