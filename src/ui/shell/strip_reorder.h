#pragma once
// Moving the tool strip's icons by dragging them along the strip. A thin bar shows the gap
// a dragged icon will drop into; the new order is saved for windows built later. A plain
// click still opens the tool, Escape cancels a drag, and the strip's context menu resets
// the order.
#include "ui/services/tool_key.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QFrame;
class QMenu;
class QToolBar;
class QToolButton;

namespace vivuruzoriz {

class ToolPanes;

class StripReorder : public QObject {
    Q_OBJECT
public:
    // The colour of the drop bar.
    static constexpr const char* BAR = "#1473e6";

    explicit StripReorder(ToolPanes* panes);
    ~StripReorder() override;

    ToolPanes* panes;
    QToolBar* strip;
    std::optional<ToolKey> dragging;
    QFrame* bar;

    QList<ToolKey> order() const;
    QToolButton* button(ToolKey key) const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void start(ToolKey key);
    // Places the drop bar at the strip's height y; returns the gap's index.
    int move_to(int y);
    void cancel();
    void drop();
    // Puts the tool at a place among the others and saves the order.
    void move(ToolKey key, int index);
    void save();
    QMenu* menu();
    void reset();
    std::optional<int> gap() const { return index_; }

private:
    struct Press {
        QPointer<QToolButton> button;
        ToolKey key;
        QPoint global;
    };
    std::optional<Press> press_;
    std::optional<int> index_;
    bool app_filter_ = false;

    void watch_(ToolKey key);
    QList<ToolKey> others_(ToolKey key) const;
    std::optional<ToolKey> finish_();
};

}  // namespace vivuruzoriz
