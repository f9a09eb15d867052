#pragma once
// The window's tools: the strip of tool icons down the right edge, one bar per tool under
// the main toolbar, and the open tool, whose mode, centre widget and side panel the window
// shows. Opening and closing a tool goes only through here.
#include "ui/services/modes.h"
#include "ui/services/tool_key.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QAction;
class QActionGroup;
class QDockWidget;
class QToolBar;

namespace vivuruzoriz {

class WindowHost;
class StripReorder;

// How many recently used tools are remembered and have their bars filled at start.
inline constexpr int RECENT_TOOLS = 6;

// Tool key to bar. Reading a bar through at() or get() fills it first; looking keys up,
// counting and going over the bars never fill one, so the window can lay bars out freely.
class LazyBars {
public:
    using Build = std::function<void(ToolKey)>;
    explicit LazyBars(Build build) : build_(std::move(build)) {}

    void insert(ToolKey key, QToolBar* bar);
    QToolBar* at(ToolKey key);
    QToolBar* get(ToolKey key, QToolBar* fallback = nullptr);
    // Without filling.
    QToolBar* peek(ToolKey key) const { return bars_.value(key); }
    bool contains(ToolKey key) const { return bars_.contains(key); }
    qsizetype size() const { return order_.size(); }
    QList<ToolKey> keys() const { return order_; }
    QList<QToolBar*> values() const;
    QList<std::pair<ToolKey, QToolBar*>> items() const;
    QList<QToolBar*>::const_iterator begin() const { return values_.cbegin(); }
    QList<QToolBar*>::const_iterator end() const { return values_.cend(); }

private:
    Build build_;
    QList<ToolKey> order_;
    QList<QToolBar*> values_;
    QHash<ToolKey, QToolBar*> bars_;
};

// The saved strip order: known keys once each at their first place, then every tool the
// list leaves out, in the default order.
QList<ToolKey> strip_order(const QStringList& saved);
// The remembered tools that have bars: known keys other than "compare", once each, at most
// RECENT_TOOLS.
QList<ToolKey> recent_bar_tools(const QStringList& saved);

class ToolPanes {
public:
    explicit ToolPanes(WindowHost* window);
    ~ToolPanes();
    ToolPanes(const ToolPanes&) = delete;
    ToolPanes& operator=(const ToolPanes&) = delete;

    WindowHost* w;
    std::optional<ToolKey> current;
    // Prepare Form's side mode: Form while it previews, Edit while the page is edited.
    std::optional<Mode> form_side_mode;
    QToolBar* strip;
    QHash<ToolKey, QAction*> strip_actions;
    QList<QAction*> strip_side_items;
    StripReorder* reorder = nullptr;
    LazyBars bars;

    void open(ToolKey key);
    void close();
    QDockWidget* panel_for(const std::optional<ToolKey>& key) const;
    void form_side(const std::optional<Mode>& mode);
    void preview_form(bool on);
    void edit_form_content(bool on);
    // Fills the tool's bar if it has one and it is still empty.
    void ensure(ToolKey key);
    bool is_built(ToolKey key) const { return built_.contains(key); }
    // Shows a tool (or none) without touching the mode.
    void show(const std::optional<ToolKey>& key);
    void show_current() { show(current); }

private:
    std::optional<ToolKey> shown_;
    QActionGroup* strip_group_;
    bool building_ = false;
    QSet<ToolKey> built_;

    void add_side_items_();
    void add_tool_action_(ToolKey key);
    void register_bars_();
    void fill_later_(QList<ToolKey> keys);
    QToolBar* feature_bar_(ToolKey key) const;
    void strip_clicked_(ToolKey key, bool checked);
    void mode_changed_();
    void end_preview_();
    void note_used_(ToolKey key);
};

}  // namespace vivuruzoriz
