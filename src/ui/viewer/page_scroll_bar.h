#pragma once
// The page view's scroll bars. They look exactly like plain QScrollBars but repaint
// cheaply while the view scrolls: the bar's long gradient fills go through Qt's threaded
// span filler, so a full repaint on every scroll step wakes the thread pool again and
// again. The parts that do not move are painted once into a pixmap; only the slider and
// the small line buttons are painted each time.
#include <QPixmap>
#include <QScrollBar>
#include <QString>
#include <QStyle>

#include <optional>
#include <vector>

class QStyleOptionSlider;

namespace vivuruzoriz {

class PageScrollBar : public QScrollBar {
public:
    explicit PageScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Whether the last repaint came from the cached background (false: the full paint).
    bool last_paint_cached() const { return last_paint_cached_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Everything the background's pixels depend on.
    struct Key {
        QSize size;
        qreal ratio = 1.0;
        Qt::Orientation orientation = Qt::Vertical;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        const QStyle* style = nullptr;
        QString style_name;
        qint64 palette = 0;
        QStyle::State state;
        QStyle::SubControls active;
        bool enabled = true;
        bool operator==(const Key&) const = default;
    };
    struct Background {
        Key key;
        QPixmap pixmap;
        bool opaque = false;
    };
    struct Active {
        QStyle::SubControls controls;
        bool sunken = false;
    };

    // The highlighted part and whether it is held down, as the base class paints them,
    // or none while a press leaves them unknown.
    std::optional<Active> active_state() const;
    bool layered_style() const;
    const Background& background(const QStyleOptionSlider& option);

    QStyle::SubControl hover_ = QStyle::SC_None;
    bool press_ = false;
    bool last_paint_cached_ = false;
    std::vector<Background> cache_;  // most recently used first
};

}  // namespace vivuruzoriz
