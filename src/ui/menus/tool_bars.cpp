/*
 * Builds the bar of an open tool from shared pieces: start_bar puts the tool's label and a spacer
 * on the left, the caller may add buttons, and finish_bar adds a second spacer and the Close
 * button. build_tool_bar joins the two ends for a tool with no buttons of its own.
 */
#include "ui/menus/tool_bars.h"

#include "ui/menus/tool_panes.h"
#include "ui/menus/tools.h"
#include "ui/shell/icons.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSizePolicy>
#include <QToolBar>
#include <QToolButton>

namespace vivuruzoriz {

void build_tool_bar(ToolPanes& panes, const QString& key, QToolBar* bar)
{
    start_bar(key, bar);
    finish_bar(panes, bar);
}

void make_shared_actions(ToolPanes&) {}

// The stripe takes the tool's accent colour; accent() falls back to a default for an unknown key.
QLabel* tool_label(const QString& key, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("QLabel { border-left: 4px solid %1; padding: 2px 14px 2px 8px; "
                                        "font-weight: 600; color: palette(window-text); }")
                             .arg(accent(key)));
    return label;
}

// Grows sideways; one on each side of a tool's buttons shares the free width and keeps them near
// the middle.
QWidget* spacer(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return widget;
}

void start_bar(const QString& key, QToolBar* bar, bool clear)
{
    if (clear)
        bar->clear();
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addWidget(tool_label(key, TOOL_BY_KEY.value(key).label, bar));
    bar->addWidget(spacer(bar));
}

// before_close goes between the second spacer and Close, and null leaves it out.
QPushButton* finish_bar(ToolPanes& panes, QToolBar* bar, QWidget* before_close)
{
    bar->addWidget(spacer(bar));
    if (before_close)
        bar->addWidget(before_close);
    auto* close = new QPushButton(QStringLiteral("Close"), bar);
    close->setObjectName(QStringLiteral("close_button"));
    close->setToolTip(QStringLiteral("Close this tool"));
    close->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #8a8a8a; border-radius: 12px; "
                                        "padding: 3px 16px; color: palette(button-text); }"));
    // Holds panes by reference, so panes must outlive the bar; the connection ends with the bar.
    QObject::connect(close, &QPushButton::clicked, bar, [&panes] { panes.close(); });
    bar->addWidget(close);
    return close;
}

// The icon is set on the action itself, so it also shows wherever else that action appears. An
// icon it already has is kept.
QToolButton* add_button(QToolBar* bar, QAction* action, bool text, const QString& icon)
{
    if (!icon.isEmpty() && action->icon().isNull())
        action->setIcon(fa::icon(icon));
    auto* button = new QToolButton(bar);
    button->setAutoRaise(true);
    button->setDefaultAction(action);
    button->setToolButtonStyle(text ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    bar->addWidget(button);
    return button;
}

// The button doesn't take ownership of the menu, so its owner must keep it alive.
QToolButton* add_menu_button(QToolBar* bar, const QString& text, const QString& icon, QMenu* menu)
{
    auto* button = new QToolButton(bar);
    button->setAutoRaise(true);
    button->setText(text);
    button->setIcon(fa::icon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(button);
    return button;
}

}  // namespace vivuruzoriz
