#pragma once
// The window-side glue of everything that changes only how pages are shown: the
// remembered view options and their commands, the page layouts, Zoom To, the Fit Visible
// bounds cache, the Dynamic Zoom and Loupe view tools, Pan & Zoom, Reflow, Marquee Zoom
// and the command finder.
#include "core/storage/settings.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QToolButton>

#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

class QLineEdit;
class QListWidget;
class QMenuBar;

namespace vivuruzoriz {

class LoupeWindow;
class WindowHost;
class PanZoomWindow;
class ReflowView;

inline const QList<std::pair<QString, QString>> LABEL_MODES{
    {QStringLiteral("none"), QStringLiteral("&No Labels")},
    {QStringLiteral("default"), QStringLiteral("&Default Labels")},
    {QStringLiteral("all"), QStringLiteral("&All Labels")},
};
inline constexpr int CONTENT_BOUNDS_KEEP = 50;

// "Page {n}   X: {x} in   Y: {y} in" for a point in points from the shown page's corner.
QString coordinates_text(int page, const QPointF& point);
// "{page} / {count}   {zoom}%", the zoom rounded half to even; blank without pages.
QString page_controls_text(int page, int count, double zoom);

// Search More Tools: every menu command by its path, filtered by the typed words.
class CommandSearch : public QDialog {
    Q_OBJECT

public:
    struct Entry {
        QString path;
        QAction* action;
    };

    explicit CommandSearch(QMenuBar* menus, QWidget* parent = nullptr);
    static QList<Entry> collect(QMenuBar* menus);
    void filter(const QString& text);
    // The current entry's action, when it can run.
    QAction* current_action() const;
    QAction* chosen() const { return chosen_; }
    void run_current();

    QLineEdit* search = nullptr;
    QListWidget* list = nullptr;
    QList<Entry> entries;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step_(int direction);
    QAction* chosen_ = nullptr;
};

class ViewOptions : public QObject {
    Q_OBJECT

public:
    explicit ViewOptions(WindowHost* window);
    ~ViewOptions() override;

    WindowHost* window;
    QAction *act_gaps{}, *act_rulers{}, *act_grid{}, *act_snap{}, *act_guides{}, *act_clear_guides{};
    QAction *act_cursor{}, *act_page_controls{}, *act_tools_pane{}, *act_search_tools{}, *act_marquee_zoom{};
    QMap<QString, QAction*> label_actions;
    QLabel* coordinates = nullptr;
    QFrame* page_controls = nullptr;
    QLabel* page_controls_label = nullptr;

    void apply_saved();
    void set_button_labels(const QString& mode);
    void search_tools();

    // The window's layout and zoom operations.
    void set_layout(LayoutMode mode);
    void _toggle_cover(bool checked);
    void _apply_saved_layout();
    void zoom_to_box();
    std::optional<QRectF> _content_bounds(int page);
    int content_bounds_measured() const { return measured_; }
    void _view_tool(const QString& name, bool on);
    void _view_tool_changed(const QString& name);
    QString view_tool() const;
    LoupeWindow* loupe_window();
    PanZoomWindow* pan_zoom_window();
    void _show_pan_zoom();
    ReflowView* reflow_view();
    void _toggle_reflow(bool on);
    void marquee_zoom();
    void _zoom_to_area(int page, const QRectF& rect);

private:
    QAction* option_(const char* name, const QString& text, const QString& tip, bool checked,
                     bool storage::Settings::*key, std::function<void(bool)> apply);
    void set_cursor_coordinates_(bool on);
    void set_page_controls_(bool on);
    void update_page_controls_();
    void place_page_controls_();
    QList<QToolButton*> label_buttons_() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QHash<QToolButton*, Qt::ToolButtonStyle> styles_;
    bool coordinates_placed_ = false;
    std::map<std::tuple<int, int, const void*>, std::optional<QRectF>> bounds_;
    int measured_ = 0;
    QPointer<LoupeWindow> loupe_;
    QPointer<PanZoomWindow> pan_zoom_;
    QPointer<ReflowView> reflow_;
};

}  // namespace vivuruzoriz
