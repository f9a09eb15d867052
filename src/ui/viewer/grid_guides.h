#pragma once
// The page view's grid, Snap to Grid, guides and rulers. The grid and guides are drawn on a
// transparent layer over the view's viewport, so they follow scrolling, zoom and Rotate
// View without becoming scene items that a page rebuild would take away. Nothing here
// reaches the document and nothing is saved: the switches are settings kept elsewhere.
#include "ui/viewer/rulers.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>

namespace vivuruzoriz {

class PageView;

inline constexpr double GRID_SPACING = 72.0;
inline constexpr int GRID_SUBDIVISIONS = 4;
inline constexpr double GRID_STEP = GRID_SPACING / GRID_SUBDIVISIONS;
inline const QColor GRID_COLOR{80, 140, 230, 90};
inline const QColor GRID_MINOR_COLOR{80, 140, 230, 40};
inline const QColor GUIDE_COLOR{0, 170, 200};

// The grid lines across one extent of a page (0, 18, ... up to and including the extent),
// each with whether it is a major (inch) line.
QList<std::pair<double, bool>> grid_lines(double extent);
// The nearest multiple of the grid step, halves going to the even multiple.
double snap_value(double value);

class GridGuides : public QWidget, public RulerHost {
    Q_OBJECT

public:
    explicit GridGuides(PageView* view);
    ~GridGuides() override;

    PageView* view() const { return view_; }

    void set_grid(bool on);
    void set_snap(bool on);
    void set_guides_shown(bool on);
    bool show_grid() const { return show_grid_; }
    // Snap to Grid is the page view's own flag; these reach it.
    bool snap_to_grid() const;
    bool show_guides() const { return show_guides_; }
    // The point on the nearest grid crossing while Snap to Grid is on.
    QPointF snapped(const QPointF& point) const;

    QList<Guide> guides() const override { return guides_; }
    void add_guide(const QString& axis, double position) override;
    void clear_guides() override;
    std::optional<std::pair<int, double>> guide_position(const QString& axis, const QPoint& pos) const override;
    void preview_guide(const std::optional<Guide>& guide) override;
    std::optional<Guide> guide_preview() const { return preview_; }
    std::pair<QPointF, double> ruler_origin() const override;
    QWidget* ruler_viewport() const override;

    void set_rulers(bool on);
    bool rulers_shown() const;
    Ruler* ruler(const QString& orientation) const;

    // While on, every mouse move over the pages emits cursorMoved (the view's move
    // handling calls track).
    bool track_cursor() const { return track_cursor_; }
    void set_track_cursor(bool on) { track_cursor_ = on; }
    // Called with the mouse's viewport position.
    void track(const QPoint& viewport_pos);
    // The first page in page order whose shown box holds a scene point.
    std::optional<int> page_at(const QPointF& scene_point) const;

signals:
    void cursorMoved(int page, const QPointF& point);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place_();
    void repaint_all_();
    bool drawing_() const;

    PageView* view_;
    bool show_grid_ = false;
    bool show_guides_ = true;
    bool track_cursor_ = false;
    QList<Guide> guides_;
    std::optional<Guide> preview_;
    std::optional<int> ruler_page_;
    QPointer<Ruler> top_;
    QPointer<Ruler> left_;
};

}  // namespace vivuruzoriz
