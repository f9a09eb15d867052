#include "ui/viewer/page_scroll_bar.h"

#include <QEvent>
#include <QHoverEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

constexpr std::size_t CACHE_SIZE = 4;  // a few hover and press states of one size

// Fusion paints the groove, then the slider, then the line buttons; the slider's outline
// overlaps the buttons by a pixel, so the buttons must follow it.
constexpr QStyle::SubControls LINE_BUTTONS = QStyle::SC_ScrollBarSubLine | QStyle::SC_ScrollBarAddLine;
const QStyle::SubControls BACKGROUND_PARTS =
    QStyle::SubControls(QStyle::SC_All) & ~(QStyle::SubControls(QStyle::SC_ScrollBarSlider) | LINE_BUTTONS);

// The control the base class holds down while an action repeats.
QStyle::SubControl repeating_control(QAbstractSlider::SliderAction action)
{
    switch (action) {
    case QAbstractSlider::SliderPageStepAdd:
        return QStyle::SC_ScrollBarAddPage;
    case QAbstractSlider::SliderPageStepSub:
        return QStyle::SC_ScrollBarSubPage;
    case QAbstractSlider::SliderSingleStepAdd:
        return QStyle::SC_ScrollBarAddLine;
    case QAbstractSlider::SliderSingleStepSub:
        return QStyle::SC_ScrollBarSubLine;
    case QAbstractSlider::SliderToMinimum:
        return QStyle::SC_ScrollBarFirst;
    case QAbstractSlider::SliderToMaximum:
        return QStyle::SC_ScrollBarLast;
    default:
        return QStyle::SC_None;
    }
}

}  // namespace

PageScrollBar::PageScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

bool PageScrollBar::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove: {
        // The same hit test the base class makes for its hover highlight.
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        hover_ = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option,
                                                static_cast<QHoverEvent*>(event)->position().toPoint(), this);
        break;
    }
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
        cache_.clear();
        break;
    default:
        break;
    }
    return QScrollBar::event(event);
}

void PageScrollBar::mousePressEvent(QMouseEvent* event)
{
    // The presses the base class takes: a lone left (or absolute-position middle) click
    // on a bar with a range. From here on its pressed part decides the highlight.
    const bool middle_jumps = style()->styleHint(QStyle::SH_ScrollBar_MiddleClickAbsolutePosition, nullptr, this);
    if (minimum() != maximum() && !(event->buttons() & ~event->button()) &&
        (event->button() == Qt::LeftButton || (middle_jumps && event->button() == Qt::MiddleButton)))
        press_ = true;
    QScrollBar::mousePressEvent(event);
}

void PageScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    QScrollBar::mouseReleaseEvent(event);
    // With no button left down the base class has let go of its part.
    if (event->buttons() == Qt::NoButton)
        press_ = false;
}

void PageScrollBar::hideEvent(QHideEvent* event)
{
    QScrollBar::hideEvent(event);
    press_ = false;
}

std::optional<PageScrollBar::Active> PageScrollBar::active_state() const
{
    if (!press_)
        return Active{hover_, false};
    if (isSliderDown())
        return Active{QStyle::SC_ScrollBarSlider, true};
    const QStyle::SubControl held = repeating_control(repeatAction());
    if (held != QStyle::SC_None)
        return Active{held, true};
    // The pointer left the held part, or the press hit no part: only the base class knows.
    return std::nullopt;
}

bool PageScrollBar::layered_style() const
{
    // Only a style known to paint the parts independently, and not a subclass, proxy or
    // style sheet over it. Others (Windows fills the page areas on either side of the
    // slider, which move with it) get the full paint.
    const QStyle* s = style();
    return qstrcmp(s->metaObject()->className(), "QFusionStyle") == 0 &&
           !s->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
}

const PageScrollBar::Background& PageScrollBar::background(const QStyleOptionSlider& option)
{
    Key key;
    key.size = size();
    key.ratio = devicePixelRatioF();
    key.orientation = orientation();
    key.direction = layoutDirection();
    key.style = style();
    key.style_name = style()->name();
    key.palette = palette().cacheKey();
    key.state = option.state;
    key.active = option.activeSubControls;
    key.enabled = isEnabled();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->key == key) {
            std::rotate(cache_.begin(), it, it + 1);
            return cache_.front();
        }
    }

    QImage image(size() * key.ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(key.ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The state a widget painter starts with.
        painter.setPen(palette().color(foregroundRole()));
        painter.setBackground(palette().brush(backgroundRole()));
        painter.setFont(font());
        QStyleOptionSlider parts = option;
        parts.subControls = BACKGROUND_PARTS;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &parts, &painter, this);
    }
    // Translucent pixels would blend with what lies below in a different order than the
    // full paint does; such a background is not used.
    bool opaque = true;
    for (int y = 0; y < image.height() && opaque; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255) {
                opaque = false;
                break;
            }
        }
    }
    if (cache_.size() >= CACHE_SIZE)
        cache_.pop_back();
    cache_.insert(cache_.begin(), Background{key, QPixmap::fromImage(image), opaque});
    return cache_.front();
}

void PageScrollBar::paintEvent(QPaintEvent* event)
{
    last_paint_cached_ = false;
    const std::optional<Active> active = active_state();
    const qreal ratio = devicePixelRatioF();
    // A fractional ratio puts the bar between device pixels, where a pixmap cannot
    // reproduce the style's own antialiasing.
    if (!active || !layered_style() || ratio != std::floor(ratio)) {
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.activeSubControls = active->controls;
    if (active->sunken)
        option.state |= QStyle::State_Sunken;
    const Background& back = background(option);
    if (!back.opaque) {
        QScrollBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, back.pixmap);
    option.subControls = QStyle::SC_ScrollBarSlider;
    style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    option.subControls = LINE_BUTTONS;
    style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    last_paint_cached_ = true;
}

}  // namespace vivuruzoriz
