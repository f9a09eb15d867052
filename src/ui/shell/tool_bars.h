#pragma once
// What each tool's bar holds, and the pieces bars are laid out with: the tool's name at the
// left, its commands in the middle, a Close button at the right.
#include "ui/services/tool_key.h"

#include <QList>
#include <QString>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolBar;
class QToolButton;
class QWidget;

namespace vivuruzoriz {

class ToolPanes;

struct SymbolButton {
    QString name;
    QString icon;
    QString label;
};
// The Fill & Sign symbols in bar order; the names are those the markup controller places.
inline const QList<SymbolButton> SYMBOL_BUTTONS{
    {QStringLiteral("cross"), QStringLiteral("xmark"), QStringLiteral("Cross")},
    {QStringLiteral("check"), QStringLiteral("check"), QStringLiteral("Check mark")},
    {QStringLiteral("circle"), QStringLiteral("circle"), QStringLiteral("Circle")},
    {QStringLiteral("line"), QStringLiteral("minus"), QStringLiteral("Line")},
    {QStringLiteral("dot"), QStringLiteral("circle-small"), QStringLiteral("Dot")},
};

// The window's action for one Fill & Sign symbol, made on first request.
QAction* symbol_action(ToolPanes& panes, const QString& name);

// Fills one tool's bar; the tool panes call it once per bar, the first time it is needed.
void build_tool_bar(ToolPanes& panes, ToolKey key, QToolBar* bar);
// The actions the bars share with the menus, made once while the tool panes register the
// bars, whether or not any bar is filled.
void make_shared_actions(ToolPanes& panes);

// The tool's name, edged in its accent colour.
QLabel* tool_label(ToolKey key, const QString& text, QWidget* parent);
// The bar's name and a spacer; clear empties the bar first.
void start_bar(ToolKey key, QToolBar* bar, bool clear = false);
// A spacer, before_close when given, and the Close button (object name "close_button").
QPushButton* finish_bar(ToolPanes& panes, QToolBar* bar, QWidget* before_close = nullptr);
// An auto-raise button for the action; the icon is given to the action only when it has none.
QToolButton* add_button(QToolBar* bar, QAction* action, bool text = true, const QString& icon = {});
// An auto-raise button whose menu opens at once on click.
QToolButton* add_menu_button(QToolBar* bar, const QString& text, const QString& icon, QMenu* menu);
// Takes all spare width.
QWidget* spacer(QWidget* parent);

}  // namespace vivuruzoriz
