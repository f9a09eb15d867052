#pragma once
// Documents leaving their window whole (session, unsaved changes, undo history, view
// state, recovery copy): by command, or by tearing their tab out of the tab bar.
#include <QObject>
#include <QPoint>

#include <optional>

class QTabBar;
class QUndoStack;

namespace vivuruzoriz {

class Document;
class MainWindow;

// Pixels above or below the tab bar the mouse must pass before a tab tears off.
inline constexpr int TEAR_DISTANCE = 30;

// Re-points every step of the stack, children of macro steps included, to the window.
void rebind(QUndoStack* stack, MainWindow* window);

// The tear-off gesture of a tab bar, watching the bar's mouse and key events.
class TabTearOff : public QObject {
    Q_OBJECT

public:
    explicit TabTearOff(QTabBar* bar);

    std::optional<QPoint> _press;  // global position of the left press on a tab
    bool tearing = false;

    void start_tear();
    void finish_tear(const QPoint& global_pos, bool cancel = false);

signals:
    void tornOff(int index, const QPoint& global_pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTabBar* bar_;
    bool synthetic_ = false;
};

// The main window at a screen position: the one under it, else the last made whose frame
// holds it, else none.
MainWindow* window_at(const QPoint& global_pos);
// A new empty window beside this one (30 px right and down), with its size and state.
MainWindow* new_window(MainWindow& window);
// Moves a document (default: the shown one) to target (default: a new window, placed at
// `at` when given) at tab position index (default: the end). Returns the target, or none
// when nothing moved.
MainWindow* move_document(MainWindow& window, Document* doc = nullptr, MainWindow* target = nullptr,
                          std::optional<int> index = std::nullopt, std::optional<QPoint> at = std::nullopt);
// A tab released at a screen position after tearing.
void tab_torn_off(MainWindow& window, int index, const QPoint& global_pos);

// Binds Move to New Window and the tab bar's tear-off to the moves above.
void install_window_moves(MainWindow& window);

}  // namespace vivuruzoriz
