#pragma once
// The inch rulers along the top and left edges of the page view. Their zero is the
// shown top-left corner of the page under the mouse; dragging from a ruler onto a page
// places a guide there.
#include <QList>
#include <QMenu>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

namespace vivuruzoriz {

inline constexpr int RULER_SIZE = 20;  // pixels
inline constexpr double INCH = 72.0;   // points

// A guide line on every page: axis "h" (measured from the page's top edge) or "v" (from
// its left edge), in points as shown.
struct Guide {
    QString axis;
    double position = 0.0;
    bool operator==(const Guide&) const = default;
};

// What a ruler needs of the view it belongs to.
class RulerHost {
public:
    virtual ~RulerHost() = default;
    // The viewport pixel of the shown top-left corner of the page the rulers measure,
    // and the view's scale in pixels per point.
    virtual std::pair<QPointF, double> ruler_origin() const = 0;
    // (page, distance in points from its top or left edge) under a viewport point, or none.
    virtual std::optional<std::pair<int, double>> guide_position(const QString& axis, const QPoint& pos) const = 0;
    virtual void preview_guide(const std::optional<Guide>& guide) = 0;
    virtual void add_guide(const QString& axis, double position) = 0;
    virtual void clear_guides() = 0;
    virtual QList<Guide> guides() const = 0;
    // The widget whose coordinates viewport points are given in.
    virtual QWidget* ruler_viewport() const = 0;
};

class Ruler : public QWidget {
    Q_OBJECT

public:
    // orientation "h" for the top ruler, "v" for the left one.
    Ruler(RulerHost* view, const QString& orientation, QWidget* parent = nullptr);

    const QString orientation;
    // Moves the red cursor mark to a viewport position.
    void set_marker(const QPoint& viewport_pos);
    // The ruler's context menu: Clear Guides, enabled while there are guides.
    std::unique_ptr<QMenu> context_menu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString guide_axis() const { return orientation; }
    QPoint view_pos(const QPointF& global) const;

    RulerHost* view_;
    std::optional<int> marker_;
    bool dragging_ = false;
};

}  // namespace vivuruzoriz
