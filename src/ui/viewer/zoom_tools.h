#pragma once
// Three ways to look closer without changing the document: the loupe (a floating close-up
// of a spot on a page), Pan & Zoom (the whole page with a box for what the view shows) and
// Reflow (the page's text rewrapped to the window).
#include <QColor>
#include <QGraphicsObject>
#include <QIcon>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QTextBrowser>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAction;
class QLabel;
class QSlider;

namespace vivuruzoriz {

class PageView;
class PdfSession;

inline const QSize LOUPE_SIZE{400, 260};
inline constexpr std::array<int, 12> LOUPE_ZOOMS{100, 150, 200, 300, 400, 600, 800, 1200, 1600, 2400, 3200, 6400};
inline constexpr int LOUPE_START = 4;
inline const QColor MARKER_COLOR{220, 40, 40};

// The red box on a page; a scene object so that a page rebuild deleting it is noticed.
class MarkerItem : public QGraphicsObject {
    Q_OBJECT
public:
    MarkerItem(const QRectF& rect, QGraphicsItem* parent);
    QRectF boundingRect() const override { return rect_.adjusted(-2, -2, 2, 2); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    QRectF rect() const { return rect_; }

private:
    QRectF rect_;
};

// Top-right placement of a tool window: 60 px left of the window's top-right corner and
// 140 px below it.
QPoint tool_window_position(const QWidget& owner, const QSize& size);

class LoupeWindow : public QWidget {
    Q_OBJECT

public:
    // A tool window of `owner` showing close-ups of the view's pages.
    LoupeWindow(PageView* view, QWidget* owner);

    double zoom() const;
    void start();
    void show_at(int page, const QPointF& point);
    QRectF area() const;
    void refresh();
    std::optional<int> page() const { return page_; }
    QPointF point() const { return point_; }
    MarkerItem* marker() const { return marker_.data(); }
    // Closing the window puts the Loupe view tool away through this.
    std::function<void()> put_tool_away;

    QLabel* image = nullptr;
    QSlider* slider = nullptr;
    QLabel* zoom_label = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _set_marker(const std::optional<QRectF>& area);

    PageView* view_;
    QWidget* owner_;
    std::optional<int> page_;
    QPointF point_;
    QPointer<MarkerItem> marker_;
};

class PanCanvas : public QWidget {
    Q_OBJECT

public:
    explicit PanCanvas(PageView* view, QWidget* parent = nullptr);
    // The page's shown rectangle in the scene and where it is drawn on the canvas; none
    // without a page.
    std::optional<std::pair<QRectF, QRectF>> _layout() const;
    void _pan_to(const QPointF& position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PageView* view_;
};

// A button under Pan & Zoom's page: the window's action it triggers and its picture.
struct PanZoomButton {
    QAction* action = nullptr;
    QIcon icon;
};

class PanZoomWindow : public QWidget {
    Q_OBJECT

public:
    PanZoomWindow(PageView* view, QWidget* owner, const QList<PanZoomButton>& buttons);
    void start();
    void _changed();

    PanCanvas* canvas = nullptr;
    QLabel* zoom_label = nullptr;

private:
    PageView* view_;
    QWidget* owner_;
};

// The paragraphs of a page's text blocks (each a list of lines): lines trimmed, empty ones
// dropped, joined with a space, a hyphen at a line's end mended when the next line starts
// in lower case; empty blocks give nothing.
QStringList reflow_paragraphs(const QList<QStringList>& blocks);
// The page's text blocks in reading order, each as its lines.
QList<QStringList> page_text_blocks(PdfSession& session, int page);

class ReflowView : public QTextBrowser {
    Q_OBJECT

public:
    // The text of the view's current page.
    ReflowView(PageView* view, QWidget* parent);
    void refresh();

signals:
    void pageStep(int step);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    PageView* view_;
};

}  // namespace vivuruzoriz
