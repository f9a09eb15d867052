/*
 * Draws an inch scale along one edge of the page view and turns a drag from it into a guide.
 * Painting asks the host for the page origin and scale at each repaint, so the ruler holds no zoom
 * or scroll state of its own. Press, move and release share dragging_: a move previews the guide
 * through the host, and the release withdraws the preview before adding the guide.
 */
#include "ui/viewer/rulers.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace vivuruzoriz {

Ruler::Ruler(RulerHost* view, const QString& orientation_, QWidget* parent)
    : QWidget(parent), orientation(orientation_), view_(view)
{
    // An explicit hide keeps the ruler hidden when its parent is shown, until something shows it.
    hide();
    setCursor(orientation == QLatin1String("h") ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    setToolTip(QStringLiteral("Drag onto a page to add a guide. Right-click to clear the guides."));
}

void Ruler::set_marker(const QPoint& viewport_pos)
{
    marker_ = orientation == QLatin1String("h") ? viewport_pos.x() : viewport_pos.y();
    update();
}

void Ruler::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    const bool top = orientation == QLatin1String("h");
    const auto [origin, scale] = view_->ruler_origin();
    const double start = top ? origin.x() : origin.y();
    const int length = top ? width() : height();
    const double inch = INCH * scale;
    // Finer ticks appear as the zoom grows, and they stay at least 8 pixels apart once an inch
    // spans 16: at scale 1.0 an inch is 72 pixels, giving 8 subdivisions of 9 pixels.
    const int subdivisions = inch >= 64 ? 8 : inch >= 32 ? 4 : inch >= 16 ? 2 : 1;
    const double step = inch / subdivisions;

    QFont font = p.font();
    font.setPointSizeF(7);
    p.setFont(font);
    p.setPen(QPen(palette().color(QPalette::WindowText), 1));
    // Tick numbers count from the page origin and go negative before it; the extra one at either
    // end covers rounding, and ticks out of range are skipped below.
    const long first = long(std::floor((0 - start) / step)) - 1;
    const long last = long(std::floor((length - start) / step)) + 1;
    for (long n = first; n <= last; ++n) {
        const double at = start + double(n) * step;
        if (at < -1 || at > length + 1)
            continue;
        const bool whole = n % subdivisions == 0;
        // With 8 subdivisions n = 4 is the half-inch tick; with 2 the divisor is 1, so the odd
        // ticks are the halves.
        const bool half = !whole && subdivisions >= 2 && n % (subdivisions / 2) == 0;
        const int tick = whole ? RULER_SIZE : half ? 9 : 5;
        const int pos = int(std::floor(at));
        // Ticks grow from the inner edge (next to the pages) outwards.
        if (top)
            p.drawLine(pos, RULER_SIZE - 1, pos, RULER_SIZE - tick);
        else
            p.drawLine(RULER_SIZE - 1, pos, RULER_SIZE - tick, pos);
        if (whole) {
            // n is a multiple of subdivisions here, so this is the inch number: n = -16 at 8
            // subdivisions gives -2.
            const QString label = QString::number(long(std::floor(double(n) / subdivisions)));
            if (top) {
                p.drawText(QPointF(pos + 2, 9), label);
            } else {
                p.save();
                p.translate(RULER_SIZE - 9, pos + 2);
                p.rotate(90);
                p.drawText(QPointF(0, 0), label);
                p.restore();
            }
        }
    }
    if (marker_) {
        p.setPen(QPen(QColor(220, 40, 40), 1));
        if (top)
            p.drawLine(*marker_, 0, *marker_, RULER_SIZE);
        else
            p.drawLine(0, *marker_, RULER_SIZE, *marker_);
    }
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    if (top)
        p.drawLine(0, height() - 1, width(), height() - 1);
    else
        p.drawLine(width() - 1, 0, width() - 1, height());
}

QPoint Ruler::view_pos(const QPointF& global) const
{
    return view_->ruler_viewport()->mapFromGlobal(global.toPoint());
}

void Ruler::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    event->accept();
}

void Ruler::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // While the pointer is off the pages guide_position gives no value, and passing nullopt
    // withdraws the preview.
    const auto where = view_->guide_position(guide_axis(), view_pos(event->globalPosition()));
    if (where)
        view_->preview_guide(Guide{guide_axis(), where->second});
    else
        view_->preview_guide(std::nullopt);
}

void Ruler::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    view_->preview_guide(std::nullopt);
    if (const auto where = view_->guide_position(guide_axis(), view_pos(event->globalPosition())))
        view_->add_guide(guide_axis(), where->second);
}

std::unique_ptr<QMenu> Ruler::context_menu()
{
    auto menu = std::make_unique<QMenu>(this);
    QAction* clear = menu->addAction(QStringLiteral("Clear Guides"));
    clear->setEnabled(!view_->guides().isEmpty());
    connect(clear, &QAction::triggered, this, [this] { view_->clear_guides(); });
    return menu;
}

void Ruler::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu = context_menu();
    // exec blocks until the menu closes, so the unique_ptr keeps it alive long enough for the
    // action to fire.
    menu->exec(event->globalPos());
}

}  // namespace vivuruzoriz
