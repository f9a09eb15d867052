#pragma once
// The window's tools and panels: the hand tool, the tool panels' docks and the navigation
// panes.
#include <QList>

class QDockWidget;

namespace vivuruzoriz {

class ToolPanels {
public:
    virtual ~ToolPanels() = default;

    virtual void hand_tool(bool on) = 0;
    virtual QList<QDockWidget*> tool_panel_docks() const = 0;
    virtual void show_tool_panel(QDockWidget* dock, bool unless_tool_has_one = false) = 0;
    virtual void toggle_navigation_panes() = 0;
};

}  // namespace vivuruzoriz
