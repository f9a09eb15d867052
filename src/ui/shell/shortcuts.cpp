#include "ui/shell/shortcuts.h"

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

const ShortcutTable CLASSIC_SHORTCUTS{
    {QStringLiteral("act_open"), {QStringLiteral("Ctrl+O")}},
    {QStringLiteral("act_save"), {QStringLiteral("Ctrl+S")}},
    {QStringLiteral("act_save_as"), {QStringLiteral("Ctrl+Shift+S")}},
    {QStringLiteral("act_close"), {QStringLiteral("Ctrl+W"), QStringLiteral("Ctrl+F4")}},
    {QStringLiteral("act_next_tab"), {QStringLiteral("Ctrl+Tab"), QStringLiteral("Ctrl+F6")}},
    {QStringLiteral("act_previous_tab"), {QStringLiteral("Ctrl+Shift+Tab"), QStringLiteral("Ctrl+Shift+F6")}},
    {QStringLiteral("act_quit"), {QStringLiteral("Ctrl+Q")}},
    {QStringLiteral("act_print"), {QStringLiteral("Ctrl+P")}},
    {QStringLiteral("act_properties"), {QStringLiteral("Ctrl+D")}},
    {QStringLiteral("act_preferences"), {QStringLiteral("Ctrl+K"), QStringLiteral("Ctrl+,")}},
    {QStringLiteral("act_undo"), {QStringLiteral("Ctrl+Z")}},
    {QStringLiteral("act_redo"), {QStringLiteral("Ctrl+Shift+Z")}},
    {QStringLiteral("act_find"), {QStringLiteral("Ctrl+F")}},
    {QStringLiteral("act_advanced_search"), {QStringLiteral("Ctrl+Shift+F")}},
    {QStringLiteral("act_zoom_in"), {QStringLiteral("Ctrl+="), QStringLiteral("Ctrl++")}},
    {QStringLiteral("act_zoom_out"), {QStringLiteral("Ctrl+-")}},
    {QStringLiteral("act_zoom_to"), {QStringLiteral("Ctrl+Y")}},
    {QStringLiteral("act_actual"), {QStringLiteral("Ctrl+1")}},
    {QStringLiteral("act_fit_page"), {QStringLiteral("Ctrl+0")}},
    {QStringLiteral("act_fit_width"), {QStringLiteral("Ctrl+2")}},
    {QStringLiteral("act_fit_visible"), {QStringLiteral("Ctrl+3")}},
    {QStringLiteral("act_reflow"), {QStringLiteral("Ctrl+4")}},
    {QStringLiteral("act_rotate_view_cw"), {QStringLiteral("Ctrl+Shift++")}},
    {QStringLiteral("act_rotate_view_ccw"), {QStringLiteral("Ctrl+Shift+-")}},
    {QStringLiteral("act_go_to_page"), {QStringLiteral("Ctrl+Shift+N")}},
    {QStringLiteral("act_back"), {QStringLiteral("Alt+Left")}},
    {QStringLiteral("act_forward"), {QStringLiteral("Alt+Right")}},
    {QStringLiteral("act_read_mode"), {QStringLiteral("Ctrl+H")}},
    {QStringLiteral("act_auto_scroll"), {QStringLiteral("Shift+Ctrl+H")}},
    {QStringLiteral("act_rotate"), {QStringLiteral("Ctrl+Shift+R")}},
    {QStringLiteral("act_insert_file"), {QStringLiteral("Ctrl+Shift+I")}},
    {QStringLiteral("act_delete_pages_menu"), {QStringLiteral("Ctrl+Shift+D")}},
    {QStringLiteral("act_crop"), {QStringLiteral("Ctrl+Shift+T")}},
    {QStringLiteral("act_full_screen"), {QStringLiteral("Ctrl+L")}},
    {QStringLiteral("act_toggle_nav"), {QStringLiteral("F4")}},
    {QStringLiteral("act_tools_pane"), {QStringLiteral("Shift+F4")}},
    {QStringLiteral("act_rulers"), {QStringLiteral("Ctrl+R")}},
    {QStringLiteral("act_grid"), {QStringLiteral("Ctrl+U")}},
    {QStringLiteral("act_snap"), {QStringLiteral("Shift+Ctrl+U")}},
    {QStringLiteral("act_guides"), {QStringLiteral("Ctrl+;")}},
    {QStringLiteral("act_toggle_toolbars"), {QStringLiteral("F8")}},
    {QStringLiteral("act_toggle_menubar"), {QStringLiteral("F9")}},
    {QStringLiteral("act_help_shortcuts"), {QStringLiteral("F1")}},
    {QStringLiteral("act_read_activate"), {QStringLiteral("Shift+Ctrl+Y")}},
    {QStringLiteral("act_read_page"), {QStringLiteral("Shift+Ctrl+V")}},
    {QStringLiteral("act_read_end"), {QStringLiteral("Shift+Ctrl+B")}},
    {QStringLiteral("act_read_pause"), {QStringLiteral("Shift+Ctrl+C")}},
    {QStringLiteral("act_read_stop"), {QStringLiteral("Shift+Ctrl+E")}},
    {QStringLiteral("act_text_larger"), {QStringLiteral("Ctrl+]")}},
    {QStringLiteral("act_text_smaller"), {QStringLiteral("Ctrl+[")}},
};

const ShortcutTable VIEW_ONLY{
    {QStringLiteral("act_view_prev"), {QStringLiteral("Left"), QStringLiteral("Shift+Left")}},
    {QStringLiteral("act_view_next"), {QStringLiteral("Right"), QStringLiteral("Shift+Right")}},
    {QStringLiteral("act_view_up"), {QStringLiteral("Up"), QStringLiteral("Shift+Up")}},
    {QStringLiteral("act_view_down"), {QStringLiteral("Down"), QStringLiteral("Shift+Down")}},
    {QStringLiteral("act_view_first"), {QStringLiteral("Home"), QStringLiteral("Ctrl+Home")}},
    {QStringLiteral("act_view_last"), {QStringLiteral("End"), QStringLiteral("Ctrl+End")}},
    {QStringLiteral("act_cut"), {QStringLiteral("Ctrl+X")}},
    {QStringLiteral("act_copy"), {QStringLiteral("Ctrl+C")}},
    {QStringLiteral("act_paste"), {QStringLiteral("Ctrl+V")}},
    {QStringLiteral("act_select_all"), {QStringLiteral("Ctrl+A")}},
    {QStringLiteral("act_deselect_all"), {QStringLiteral("Ctrl+Shift+A")}},
};

const QList<std::pair<QString, QString>> VIEW_ONLY_LABELS{
    {QStringLiteral("act_view_prev"), QStringLiteral("Previous Page, or nudge the selected item left")},
    {QStringLiteral("act_view_next"), QStringLiteral("Next Page, or nudge right")},
    {QStringLiteral("act_view_up"), QStringLiteral("Scroll up, or nudge the selected item up")},
    {QStringLiteral("act_view_down"), QStringLiteral("Scroll down, or nudge down")},
    {QStringLiteral("act_view_first"), QStringLiteral("First Page")},
    {QStringLiteral("act_view_last"), QStringLiteral("Last Page")},
};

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
    for (const ShortcutTable* table : {&CLASSIC_SHORTCUTS, &VIEW_ONLY}) {
        for (const auto& [name, keys] : *table) {
            QAction* action = window_action(window, name);
            if (!action)
                continue;
            QList<QKeySequence> sequences;
            for (const QString& key : keys)
                sequences.append(QKeySequence(key, QKeySequence::PortableText));
            action->setShortcuts(sequences);
        }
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
    for (const auto& [name, label] : VIEW_ONLY_LABELS) {
        if (QAction* action = window_action(window, name))
            rows.append({QStringLiteral("View ▸ Page Navigation"), label + QStringLiteral(" (in the page view)"),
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
