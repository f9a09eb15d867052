/*
 * Draws a magnified spot of a page, a page miniature that scrolls the main view, and a page's text
 * as rewrapped HTML, all read from one PageView. Loupe moves arrive by signal, set the page and
 * point, and lead to a fresh render plus a marker on the page. The pan canvas uses one
 * page-to-canvas mapping for drawing and, inverted, for the mouse; the view's scroll, zoom and
 * page signals then repaint it. The reading view connects to no signal here, so its owner has to
 * call refresh(). The view is held as a plain pointer and must outlive these widgets.
 */
#include "ui/viewer/zoom_tools.h"

#include "core/document/session.h"
#include "core/pages/render.h"
#include "core/text/reading_order.h"
#include "core/base/error_log.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/qimage.h"

#include <QCloseEvent>
#include <QGraphicsItem>
#include <QGraphicsObject>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionGraphicsItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {

MarkerItem::MarkerItem(const QRectF& rect, QGraphicsItem* parent) : QGraphicsObject(parent), rect_(rect)
{
    // Keeps the box above sibling items of the page that have a lower z value.
    setZValue(1000);
}

void MarkerItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    QPen pen(MARKER_COLOR, 2);
    // A cosmetic pen ignores the view's scaling, so the frame stays 2 pixels wide at any zoom.
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect_);
}

QPoint tool_window_position(const QWidget& owner, const QSize& size)
{
    const QPoint corner = owner.mapToGlobal(QPoint(owner.width(), 0));
    // The window's own width is subtracted, so its right edge sits 60 px inside the corner: with
    // the corner at x = 1000 and a width of 240, x is 700.
    return {corner.x() - 60 - size.width(), corner.y() + 140};
}

// ---- Loupe ----

LoupeWindow::LoupeWindow(PageView* view, QWidget* owner) : QWidget(owner, Qt::Tool), view_(view), owner_(owner)
{
    setWindowTitle(QStringLiteral("Loupe Tool"));
    image = new QLabel;
    image->setFixedSize(LOUPE_SIZE);
    image->setAlignment(Qt::AlignCenter);
    image->setStyleSheet(QStringLiteral("background: white; border: 1px solid #888;"));
    slider = new QSlider(Qt::Horizontal);
    // The slider holds an index into LOUPE_ZOOMS, not a percentage; this range keeps the lookups
    // in zoom() and refresh() inside the array.
    slider->setRange(0, int(LOUPE_ZOOMS.size()) - 1);
    slider->setValue(LOUPE_START);
    slider->setToolTip(QStringLiteral("Magnification"));
    zoom_label = new QLabel;
    zoom_label->setMinimumWidth(48);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Magnification:")));
    row->addWidget(slider, 1);
    row->addWidget(zoom_label);
    // The widgets made above have no parent until these layouts, installed on this window, adopt
    // them.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(image);
    layout->addLayout(row);
    // Connected only after setValue() and the creation of zoom_label: an earlier connection would
    // run refresh() while the label is still null.
    connect(slider, &QSlider::valueChanged, this, [this] { refresh(); });
    connect(view_, &PageView::loupeMoved, this, &LoupeWindow::show_at);
}

double LoupeWindow::zoom() const { return LOUPE_ZOOMS[size_t(slider->value())] / 100.0; }

// The part of the page, in points, that fills the picture, centred on point_. At 400% and 96 dpi a
// point takes 4 * 96 / 72 = 5.33 pixels, so 400 x 260 pixels cover 75 x 48.75 points.
QRectF LoupeWindow::area() const
{
    const double d = view_->logicalDpiX() / 72.0;
    const double m = zoom();
    double w = LOUPE_SIZE.width() / (m * d);
    double h = LOUPE_SIZE.height() / (m * d);
    const int turn = view_->view_rotation();
    // The area is in unturned page coordinates while the picture is turned afterwards, so a
    // quarter turn needs the sides exchanged: 48.75 x 75 becomes 75 x 48.75 on screen.
    if (turn == 90 || turn == 270)
        std::swap(w, h);
    return {point_.x() - w / 2, point_.y() - h / 2, w, h};
}

void LoupeWindow::start()
{
    PageView* view = view_;
    // The last spot is kept across closing and reopening; only with no page yet, or one past the
    // end of a now shorter document, does it fall back to the centre of the current page.
    if (!page_ || *page_ >= view->page_count()) {
        const int current = std::max(view->current_page(), 0);
        page_ = current;
        point_ = QPointF();
        if (PageItem* item = view->page_item(current))
            point_ = item->boundingRect().center();
    }
    if (!isVisible()) {
        // The position depends on the width, so the layout's size is settled before the window is
        // placed. A window already open stays where the user put it.
        adjustSize();
        move(tool_window_position(*owner_, size()));
    }
    show();
    refresh();
}

void LoupeWindow::show_at(int page, const QPointF& point)
{
    page_ = page;
    point_ = point;
    if (!isVisible())
        start();
    else
        refresh();
}

// Redraws everything from the slider, page_ and point_. Without a session or a valid page it
// clears both picture and marker, so nothing of a former document lingers.
void LoupeWindow::refresh()
{
    zoom_label->setText(QStringLiteral("%1%").arg(LOUPE_ZOOMS[size_t(slider->value())]));
    PageView* view = view_;
    PdfSession* session = view_->session();
    if (!session || !page_ || *page_ < 0 || *page_ >= view->page_count()) {
        image->clear();
        _set_marker(std::nullopt);
        return;
    }
    const QRectF shown = area();
    const double dpr = devicePixelRatioF();
    // Device pixels per point: the screen's pixel ratio is multiplied in for sharpness and taken
    // out again by setDevicePixelRatio(). At a ratio of 2, 800 rendered pixels still show 400
    // wide.
    const double scale = zoom() * view->logicalDpiX() / 72.0 * dpr;
    QImage picture;
    try {
        picture = to_image(render_area(*session, *page_, shown, scale));
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Drawing the close-up view"), std::current_exception(),
                      QStringLiteral("A page the library cannot draw shows an empty close-up."));
    }
    // The rendering ignores the view's rotation, so the finished picture is turned to match what
    // the user sees.
    if (const int turn = view->view_rotation(); turn != 0 && !picture.isNull())
        picture = picture.transformed(QTransform().rotate(turn));
    QPixmap pixmap = QPixmap::fromImage(picture);
    pixmap.setDevicePixelRatio(dpr);
    image->setPixmap(pixmap);
    _set_marker(shown);
}

// Replaces the marker, or just removes it when given none. The new one is a child of the page
// item, which owns it, and its rectangle is in that item's coordinates.
void LoupeWindow::_set_marker(const std::optional<QRectF>& shown)
{
    // A page rebuild may already have deleted the old box with its page.
    delete marker_.data();
    marker_.clear();
    if (!shown || !page_)
        return;
    if (PageItem* item = view_->page_item(*page_))
        marker_ = new MarkerItem(*shown, item);
}

void LoupeWindow::closeEvent(QCloseEvent* event)
{
    // Closing normally only hides the window, so the marker would otherwise stay on the page.
    _set_marker(std::nullopt);
    if (put_tool_away)
        put_tool_away();
    QWidget::closeEvent(event);
}

// ---- Pan & Zoom ----

PanCanvas::PanCanvas(PageView* view, QWidget* parent) : QWidget(parent), view_(view)
{
    setMinimumSize(200, 240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::OpenHandCursor);
}

// Fits the page into the canvas less a 6 px margin. A page of 800 x 1000 scene units on a 212 x
// 312 canvas has 200 x 300 to fill: k = min(0.25, 0.3) = 0.25, giving 200 x 250 at (6, 31). An
// empty page or canvas gives none, which spares callers a division by zero.
std::optional<std::pair<QRectF, QRectF>> PanCanvas::_layout() const
{
    PageItem* item = view_->page_item(std::max(view_->current_page(), 0));
    if (!item)
        return std::nullopt;
    const QRectF source = item->sceneBoundingRect();
    const QRectF available = QRectF(rect()).adjusted(6, 6, -6, -6);
    if (source.isEmpty() || available.isEmpty())
        return std::nullopt;
    const double k = std::min(available.width() / source.width(), available.height() / source.height());
    const double w = std::floor(source.width() * k);
    const double h = std::floor(source.height() * k);
    const QRectF target(available.left() + (available.width() - w) / 2, available.top() + (available.height() - h) / 2,
                        w, h);
    return std::pair{source, target};
}

void PanCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(96, 99, 102));
    const auto layout = _layout();
    if (!layout)
        return;
    const auto& [source, target] = *layout;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    view_->scene()->render(&painter, target, source, Qt::IgnoreAspectRatio);
    // Cut to the page, since the viewport may also show its surroundings or other pages; when none
    // of this page is in view, no box is drawn.
    const QRectF visible = view_->mapToScene(view_->viewport()->rect()).boundingRect().intersected(source);
    if (visible.isEmpty())
        return;
    const double k = target.width() / source.width();
    const QRectF box(target.left() + (visible.left() - source.left()) * k,
                     target.top() + (visible.top() - source.top()) * k, visible.width() * k, visible.height() * k);
    QColor fill = MARKER_COLOR;
    fill.setAlpha(30);
    painter.setPen(QPen(MARKER_COLOR, 2));
    painter.setBrush(fill);
    painter.drawRect(box);
}

// Inverts the mapping used for painting: with a page 800 wide drawn 200 wide from x = 6, a click
// at x = 106 centres the view 400 scene units from the page's left edge. The layout is computed
// anew on each call, so a drag follows a change of current page.
void PanCanvas::_pan_to(const QPointF& position)
{
    const auto layout = _layout();
    if (!layout)
        return;
    const auto& [source, target] = *layout;
    const double k = source.width() / target.width();
    view_->centerOn(source.topLeft() + (position - target.topLeft()) * k);
}

void PanCanvas::mousePressEvent(QMouseEvent* event)
{
    setCursor(Qt::ClosedHandCursor);
    _pan_to(event->position());
}

void PanCanvas::mouseMoveEvent(QMouseEvent* event)
{
    // Move events carry the held buttons in buttons(); button() is always empty for them.
    if (event->buttons() & Qt::LeftButton)
        _pan_to(event->position());
}

void PanCanvas::mouseReleaseEvent(QMouseEvent*) { setCursor(Qt::OpenHandCursor); }

PanZoomWindow::PanZoomWindow(PageView* view, QWidget* owner, const QList<PanZoomButton>& buttons)
    : QWidget(owner, Qt::Tool), view_(view), owner_(owner)
{
    setWindowTitle(QStringLiteral("Pan & Zoom"));
    resize(240, 340);
    canvas = new PanCanvas(view, this);
    auto* row = new QHBoxLayout;
    for (const auto& [action, icon] : buttons) {
        auto* button = new QToolButton;
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
        button->setIcon(icon);
        // Drops the ampersand that marks a menu mnemonic; text() returns a copy, so the action
        // keeps its own.
        button->setToolTip(action->text().remove(QLatin1Char('&')));
        connect(button, &QToolButton::clicked, action, &QAction::trigger);
        row->addWidget(button);
    }
    zoom_label = new QLabel;
    row->addWidget(zoom_label);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(canvas, 1);
    layout->addLayout(row);

    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &PanZoomWindow::_changed);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &PanZoomWindow::_changed);
    connect(view, &PageView::zoomChanged, this, &PanZoomWindow::_changed);
    connect(view, &PageView::currentPageChanged, this, &PanZoomWindow::_changed);
}

void PanZoomWindow::start()
{
    if (!isVisible())
        move(tool_window_position(*owner_, size()));
    // Shown first because _changed() does nothing while the window is hidden.
    show();
    raise();
    _changed();
}

// Signals that arrive while the window is hidden are ignored; start() catches up. update() only
// schedules a repaint, so a burst of scroll signals can share one.
void PanZoomWindow::_changed()
{
    if (!isVisible())
        return;
    zoom_label->setText(QStringLiteral("%1%").arg(std::lround(view_->zoom() * 100)));
    canvas->update();
}

// ---- Reflow ----

QStringList reflow_paragraphs(const QList<QStringList>& blocks)
{
    QStringList out;
    for (const QStringList& lines : blocks) {
        QString text;
        for (const QString& raw : lines) {
            const QString line = raw.trimmed();
            if (line.isEmpty())
                continue;
            // Lines "exam-" and "ple" give "example", but "Anglo-" and "Saxon" give "Anglo-
            // Saxon", as the capital keeps the hyphen. Reading line[0] is valid because empty
            // lines were skipped above.
            if (text.isEmpty())
                text = line;
            else if (text.endsWith(QLatin1Char('-')) && line[0].isLower())
                text = text.chopped(1) + line;
            else
                text += QLatin1Char(' ') + line;
        }
        if (!text.isEmpty())
            out.append(text);
    }
    return out;
}

QList<QStringList> page_text_blocks(PdfSession& session, int page)
{
    return page_paragraph_lines(session.doc(), page);
}

ReflowView::ReflowView(PageView* view, QWidget* parent) : QTextBrowser(parent), view_(view)
{
    setObjectName(QStringLiteral("reflowView"));
    setReadOnly(true);
    // A clicked link must not replace the page's text with another document.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    document()->setDocumentMargin(24);
}

void ReflowView::refresh()
{
    PdfSession* session = view_->session();
    if (!session) {
        clear();
        return;
    }
    PageView* view = view_;
    const int page = std::max(view->current_page(), 0);
    // The text grows with the view's zoom but stays at least 9 pt: 150% gives 18 pt, while 50%
    // would give 6 and is raised to 9. The page line is 3 pt smaller, with its own floor of 8.
    const int base = std::max(9, int(std::lround(12 * view->zoom())));
    QString html = QStringLiteral("<div style=\"font-size:%1pt\">").arg(base);
    html += QStringLiteral("<p style=\"color:#888; font-size:%1pt\">Page %2 of %3</p>")
                .arg(std::max(8, base - 3))
                .arg(page + 1)
                .arg(session->page_count());
    QStringList paragraphs;
    // On failure the list stays empty, so the note for a page without text appears below.
    try {
        paragraphs = reflow_paragraphs(page_text_blocks(*session, page));
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading a page's text for the reading view"), std::current_exception(),
                      QStringLiteral("The page shows as one without text."));
    }
    // Escaped so that characters such as < or & in the page's text show as written instead of
    // being parsed as HTML.
    for (const QString& paragraph : paragraphs)
        html += QStringLiteral("<p>") + paragraph.toHtmlEscaped() + QStringLiteral("</p>");
    if (paragraphs.isEmpty())
        html += QStringLiteral("<p><i>(no text on this page)</i></p>");
    html += QStringLiteral("</div>");
    setHtml(html);
}

// Only asks for a page change through pageStep and leaves the page itself alone; keys not used for
// that go on to the browser for normal scrolling.
void ReflowView::keyPressEvent(QKeyEvent* event)
{
    const bool plain = event->modifiers() == Qt::NoModifier;
    QScrollBar* bar = verticalScrollBar();
    if (plain && event->key() == Qt::Key_Left) {
        emit pageStep(-1);
        return;
    }
    if (plain && event->key() == Qt::Key_Right) {
        emit pageStep(1);
        return;
    }
    // Scrolls until the end is reached, and only the next press steps on. Text that fits the
    // window has equal minimum and maximum, so Page Down and Page Up step at once.
    if (event->key() == Qt::Key_PageDown && bar->value() >= bar->maximum()) {
        emit pageStep(1);
        return;
    }
    if (event->key() == Qt::Key_PageUp && bar->value() <= bar->minimum()) {
        emit pageStep(-1);
        return;
    }
    QTextBrowser::keyPressEvent(event);
}

}  // namespace vivuruzoriz
