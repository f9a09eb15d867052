#include "ui/viewer/thumbnail_list.h"

#include "core/document/session.h"
#include "core/pages/page_labels.h"
#include "core/pages/page_structure.h"
#include "core/pages/render.h"
#include "ui/shell/main_window.h"
#include "ui/pages/page_commands.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/qimage.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {

QPixmap framed(const QPixmap& picture, int box_w, int box_h)
{
    const qreal dpr = picture.devicePixelRatio();
    QPixmap canvas(QSize(qRound(box_w * dpr), qRound(box_h * dpr)));
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    const QSizeF size = picture.deviceIndependentSize();
    const QRectF at((box_w - size.width()) / 2.0, (box_h - size.height()) / 2.0, size.width(), size.height());
    QPainter painter(&canvas);
    painter.drawPixmap(at.topLeft(), picture);
    QPen pen(QColor(0, 0, 0, 110));
    pen.setWidthF(1.0 / dpr);
    pen.setCosmetic(true);
    painter.setPen(pen);
    const qreal px = 1.0 / dpr;
    painter.drawRect(at.adjusted(px / 2, px / 2, -px / 2, -px / 2));
    return canvas;
}

ThumbnailList::ThumbnailList(QWidget* parent, QSize size, bool grid)
    : QListWidget(parent), thumb_w_(size.width()), thumb_h_(size.height()), grid_(grid)
{
    setViewMode(QListView::IconMode);
    setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
    setWrapping(grid);
    setSpacing(grid ? 18 : 6);
    setMinimumWidth(grid ? thumb_w_ + 40 : 90);
    setIconSize(size);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, BACKGROUND);
    pal.setColor(QPalette::Text, Qt::white);
    setPalette(pal);
    number_font_ = font();
    number_font_.setBold(true);
    const int line = QFontMetrics(number_font_).height();
    setGridSize(QSize(thumb_w_ + 2 * spacing(), thumb_h_ + line + 2 * spacing()));

    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &ThumbnailList::render_some_);
    // Rows coming into view need their pictures; rows leaving it may give theirs up.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ThumbnailList::wake_);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { emit pageActivated(row(item)); });
    if (!grid_)
        connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { emit pageActivated(row(item)); });
}

ThumbnailList::~ThumbnailList()
{
    if (cursor_set_)
        QGuiApplication::restoreOverrideCursor();
}

bool ThumbnailList::set_aside_() const
{
    return grid_ && isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
}

void ThumbnailList::flush_()
{
    if (!stale_)
        return;
    stale_ = false;
    QList<std::optional<int>> mapping;
    if (session_)
        mapping.resize(session_->page_count());
    rebuild_(mapping);
}

bool ThumbnailList::event(QEvent* event)
{
    if (event->type() == QEvent::ShowToParent)
        flush_();
    return QListWidget::event(event);
}

void ThumbnailList::set_session(PdfSession* session)
{
    session_ = session;
    if (set_aside_()) {
        // Switching documents with the organizer put away costs nothing per page.
        stale_ = true;
        timer_.stop();
        return;
    }
    stale_ = false;
    QList<std::optional<int>> mapping;
    if (session_)
        mapping.resize(session_->page_count());
    rebuild_(mapping);
}

void ThumbnailList::apply_page_mapping(const QList<std::optional<int>>& mapping, const QList<int>& select)
{
    // A page change brings a set-aside grid up to date like any other list.
    if (stale_) {
        flush_();
        select_pages(select);
        return;
    }
    rebuild_(mapping);
    select_pages(select);
}

double ThumbnailList::fit_scale_(const QSizeF& points) const
{
    return std::min(thumb_w_ / std::max(points.width(), 1.0), thumb_h_ / std::max(points.height(), 1.0));
}

QIcon ThumbnailList::placeholder_(int page)
{
    QSizeF points(612, 792);
    try {
        points = session_->page_size(page);
    } catch (const std::exception&) {
        // A page that cannot be read still takes a slot, as a letter-size sheet.
    }
    const double scale = fit_scale_(points);
    const int w = std::max(1, int(std::lround(points.width() * scale)));
    const int h = std::max(1, int(std::lround(points.height() * scale)));
    const quint64 key = (quint64(quint32(w)) << 32) | quint32(h);
    auto it = placeholders_.constFind(key);
    if (it != placeholders_.constEnd())
        return *it;
    QPixmap white(w, h);
    white.fill(Qt::white);
    const QIcon icon(framed(white, thumb_w_, thumb_h_));
    placeholders_.insert(key, icon);
    return icon;
}

void ThumbnailList::show_placeholder_(int row)
{
    item(row)->setIcon(placeholder_(row));
    pictured_.remove(row);
    unrendered_.insert(row);
}

qint64 ThumbnailList::picture_bytes() const
{
    const qreal dpr = devicePixelRatioF();
    return qint64(std::lround(thumb_w_ * dpr)) * qint64(std::lround(thumb_h_ * dpr)) * 4;
}

int ThumbnailList::cache_capacity_() const
{
    return int(std::max<qint64>(1, THUMB_CACHE_BYTES / std::max<qint64>(1, picture_bytes())));
}

std::pair<int, int> ThumbnailList::rows_in_view_() const
{
    const int n = count();
    if (n == 0)
        return {-1, -1};
    const QRect shown = viewport()->rect();
    // Items lie in page order from top to bottom: search for the first one reaching into
    // the viewport, then walk while items still start inside it.
    int lo = 0;
    int hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (visualItemRect(item(mid)).bottom() < shown.top())
            lo = mid + 1;
        else
            hi = mid;
    }
    int first = -1;
    int last = -1;
    for (int r = lo; r < n; ++r) {
        const QRect rect = visualItemRect(item(r));
        if (rect.top() > shown.bottom())
            break;
        if (rect.intersects(shown)) {
            if (first < 0)
                first = r;
            last = r;
        }
    }
    return {first, last};
}

std::pair<int, int> ThumbnailList::rows_to_keep_() const
{
    const int n = count();
    if (n == 0)
        return {-1, -1};
    auto [first, last] = rows_in_view_();
    if (first < 0) {
        // Nothing in view (a list never shown, or the viewport in a gap): keep around the top.
        const int top = std::clamp(indexAt(QPoint(0, 0)).row(), 0, n - 1);
        first = last = top;
    }
    const int keep = std::max(last - first + 1, cache_capacity_());
    while (last - first + 1 < keep && (first > 0 || last < n - 1)) {
        if (last < n - 1)
            ++last;
        if (first > 0 && last - first + 1 < keep)
            --first;
    }
    return {first, last};
}

void ThumbnailList::evict_()
{
    if (pictured_.size() <= cache_capacity_())
        return;
    const auto [first, last] = rows_to_keep_();
    QList<int> far;
    for (int r : std::as_const(pictured_))
        if (r < first || r > last)
            far.append(r);
    const auto distance = [first = first, last = last](int r) { return r < first ? first - r : r - last; };
    std::sort(far.begin(), far.end(), [&](int a, int b) { return distance(a) > distance(b); });
    for (int r : far) {
        if (pictured_.size() <= cache_capacity_())
            break;
        if (r < count())
            show_placeholder_(r);
        else
            pictured_.remove(r);
    }
}

void ThumbnailList::wake_()
{
    if (session_ && !unrendered_.isEmpty() && !timer_.isActive())
        timer_.start();
}

// An item's text (its label, else its number) and its tooltip.
static std::pair<QString, QString> item_texts(const QList<LabelRule>& rules, int page)
{
    const QString number = QString::number(page + 1);
    const QString text = label(rules, page);
    QString tip = QStringLiteral("Page %1").arg(number);
    if (!text.isEmpty() && text != number)
        tip += QStringLiteral(" (labeled \u201C%1\u201D)").arg(text);
    return {text.isEmpty() ? number : text, tip};
}

void ThumbnailList::rebuild_(const QList<std::optional<int>>& mapping)
{
    QList<QIcon> old_icons;
    for (int r = 0; r < count(); ++r)
        old_icons.append(item(r)->icon());
    const QSet<int> old_unrendered = unrendered_;
    const QSet<int> old_pictured = pictured_;
    timer_.stop();
    clear();
    unrendered_.clear();
    pictured_.clear();
    placeholders_.clear();
    if (!session_)
        return;
    const int n = std::min<int>(int(mapping.size()), session_->page_count());
    // Each item is complete before it joins the list: a change to an item already in the
    // list costs a notification of the view.
    const QList<LabelRule> rules = get_rules(*session_);
    for (int page = 0; page < n; ++page) {
        const std::optional<int> old = mapping[page];
        QIcon icon;
        if (old && *old >= 0 && *old < old_icons.size() && old_pictured.contains(*old) &&
            !old_unrendered.contains(*old)) {
            icon = old_icons[*old];
            pictured_.insert(page);
        } else {
            icon = placeholder_(page);
            unrendered_.insert(page);
        }
        const auto [text, tip] = item_texts(rules, page);
        auto* it = new QListWidgetItem(icon, text);
        it->setFont(number_font_);
        it->setForeground(Qt::white);
        it->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        it->setToolTip(tip);
        addItem(it);
    }
    setUniformItemSizes(false);
    setUniformItemSizes(true);
    doItemsLayout();
    evict_();
    if (!unrendered_.isEmpty())
        timer_.start();
}

void ThumbnailList::refresh_labels()
{
    if (!session_ || stale_)
        return;
    const QList<LabelRule> rules = get_rules(*session_);
    for (int r = 0; r < count() && r < session_->page_count(); ++r) {
        const auto [text, tip] = item_texts(rules, r);
        item(r)->setText(text);
        item(r)->setToolTip(tip);
    }
}

void ThumbnailList::refresh_page(int index)
{
    if (!session_ || stale_ || index < 0 || index >= count())
        return;
    unrendered_.insert(index);
    timer_.start();
}

void ThumbnailList::render_some_()
{
    if (grid_ && !isVisible()) {
        timer_.stop();
        return;
    }
    if (!session_ || unrendered_.isEmpty()) {
        timer_.stop();
        return;
    }
    // Every picture the viewport shows, whole or in part, in page order; then the nearest
    // rows around them that the cache can hold. Rows beyond those wait until they come near.
    QList<int> rows;
    const auto [shown_first, shown_last] = rows_in_view_();
    if (shown_first >= 0)
        for (int r = shown_first; r <= shown_last; ++r)
            if (unrendered_.contains(r))
                rows.append(r);
    if (rows.size() < RENDERS_PER_TICK) {
        const auto [first, last] = rows_to_keep_();
        if (shown_first < 0) {
            for (int r = first; r >= 0 && r <= last && rows.size() < RENDERS_PER_TICK; ++r)
                if (unrendered_.contains(r))
                    rows.append(r);
        }
        for (int step = 1; shown_first >= 0 && rows.size() < RENDERS_PER_TICK &&
                           (shown_last + step <= last || shown_first - step >= first);
             ++step) {
            if (shown_last + step <= last && unrendered_.contains(shown_last + step))
                rows.append(shown_last + step);
            if (shown_first - step >= first && unrendered_.contains(shown_first - step))
                rows.append(shown_first - step);
        }
    }
    if (rows.isEmpty()) {
        timer_.stop();
        return;
    }
    const qreal dpr = devicePixelRatioF();
    for (int i = 0; i < RENDERS_PER_TICK && i < rows.size(); ++i) {
        const int page = rows[i];
        unrendered_.remove(page);
        if (page >= count() || page >= session_->page_count())
            continue;
        try {
            const double scale = fit_scale_(session_->page_size(page)) * dpr;
            QPixmap picture = QPixmap::fromImage(to_image(render_page(*session_, page, scale)));
            picture.setDevicePixelRatio(dpr);
            item(page)->setIcon(QIcon(framed(picture, thumb_w_, thumb_h_)));
            pictured_.insert(page);
        } catch (const std::exception&) {
            // A page that cannot be drawn keeps its white placeholder.
        }
    }
    evict_();
    if (unrendered_.isEmpty())
        timer_.stop();
}

void ThumbnailList::set_thumb_size(int width, int height)
{
    // Pictures are scaled to the new box until rendered again; placeholders are simply
    // made anew at the new size, once per page size.
    QList<std::pair<int, QPixmap>> scaled;
    for (int r : std::as_const(pictured_)) {
        if (stale_)
            break;
        if (r >= count())
            continue;
        const QPixmap old = item(r)->icon().pixmap(iconSize());
        if (old.isNull())
            continue;
        QPixmap picture = old.scaled(QSize(width, height) * old.devicePixelRatio(), Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
        picture.setDevicePixelRatio(old.devicePixelRatio());
        scaled.append({r, picture});
    }
    thumb_w_ = width;
    thumb_h_ = height;
    placeholders_.clear();
    if (session_ && !stale_)
        for (int r = 0; r < count(); ++r)
            if (!pictured_.contains(r))
                item(r)->setIcon(placeholder_(r));
    for (const auto& [r, picture] : scaled)
        item(r)->setIcon(QIcon(picture));
    setIconSize(QSize(width, height));
    const int line = QFontMetrics(number_font_).height();
    setGridSize(QSize(width + 2 * spacing(), height + line + 2 * spacing()));
    doItemsLayout();
    if (session_ && !stale_) {
        for (int r = 0; r < count(); ++r)
            unrendered_.insert(r);
        evict_();
        if (!unrendered_.isEmpty())
            timer_.start();
    }
}

void ThumbnailList::fit_to_width_()
{
    const int width = std::clamp(viewport()->width() - 2 * spacing() - 18, 60, MAX_THUMB_W);
    if (std::abs(width - thumb_w_) < 6)
        return;
    // The rows move with the new size: keep the current page in view, or else the top row.
    const auto [first, last] = rows_in_view_();
    const int current = currentRow();
    const int anchor = current >= 0 && current >= first && current <= last ? current : first;
    set_thumb_size(width, int(std::lround(width * 140.0 / 110.0)));
    if (anchor >= 0 && anchor < count())
        scrollToItem(item(anchor), anchor == current ? EnsureVisible : PositionAtTop);
}

void ThumbnailList::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    wake_();
    if (grid_)
        return;
    if (!fit_timer_) {
        fit_timer_ = new QTimer(this);
        fit_timer_->setSingleShot(true);
        fit_timer_->setInterval(120);
        connect(fit_timer_, &QTimer::timeout, this, &ThumbnailList::fit_to_width_);
    }
    fit_timer_->start();
}

void ThumbnailList::showEvent(QShowEvent* event)
{
    QListWidget::showEvent(event);
    // The page view may have moved on while the panel was away; scrolling a hidden list
    // does not hold, so the current page is brought into view once the panel has its size.
    if (!grid_)
        QTimer::singleShot(0, this, [this] {
            if (QListWidgetItem* current = currentItem())
                scrollToItem(current);
        });
    wake_();
}

QList<int> ThumbnailList::selected_pages() const
{
    QList<int> out;
    if (stale_)
        return out;
    for (QListWidgetItem* it : selectedItems())
        out.append(row(it));
    std::sort(out.begin(), out.end());
    return out;
}

void ThumbnailList::select_pages(const QList<int>& pages)
{
    flush_();
    const QSignalBlocker block(this);
    clearSelection();
    for (int page : pages)
        if (page >= 0 && page < count())
            item(page)->setSelected(true);
    if (!pages.isEmpty() && pages.front() >= 0 && pages.front() < count()) {
        setCurrentRow(pages.front(), QItemSelectionModel::NoUpdate);
        scrollToItem(item(pages.front()));
    }
}

void ThumbnailList::set_current_page(int index)
{
    if (stale_)
        return;
    if (index < 0 || index >= count() || selectedItems().size() > 1)
        return;
    if (currentRow() == index)
        return;
    const QSignalBlocker block(this);
    setCurrentRow(index);
    scrollToItem(item(index));
}

bool ThumbnailList::one_column_() const
{
    if (!grid_ || count() < 2)
        return true;
    return visualItemRect(item(1)).top() > visualItemRect(item(0)).top();
}

int ThumbnailList::drop_row_at(const QPoint& position) const
{
    if (!one_column_()) {
        const int sp = spacing();
        bool band = false;
        int last_in_band = -1;
        for (int r = 0; r < count(); ++r) {
            const QRect rect = visualItemRect(item(r));
            if (position.y() < rect.top() - sp || position.y() > rect.bottom() + sp)
                continue;
            band = true;
            if (rect.center().x() > position.x())
                return r;
            last_in_band = r;
        }
        if (band)
            return last_in_band + 1;
        if (count() > 0 && position.y() < visualItemRect(item(0)).top())
            return 0;
        return count();
    }
    const QModelIndex index = indexAt(position);
    if (index.isValid()) {
        const QRect rect = visualRect(index);
        return index.row() + (position.y() > rect.center().y() ? 1 : 0);
    }
    for (int r = 0; r < count(); ++r)
        if (visualItemRect(item(r)).center().y() > position.y())
            return r;
    return count();
}

void ThumbnailList::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (!drop_row_ || count() == 0)
        return;
    const int row = std::clamp(*drop_row_, 0, count());
    const bool after = row == count();
    const QRect rect = visualItemRect(item(after ? count() - 1 : row));
    const qreal half = spacing() / 2.0;
    QPainter painter(viewport());
    painter.setPen(QPen(DROP_LINE, 3));
    if (!one_column_()) {
        const qreal x = after ? rect.right() + half : rect.left() - half;
        painter.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
    } else {
        const qreal y = after ? rect.bottom() + half : rect.top() - half;
        painter.drawLine(QPointF(4, y), QPointF(viewport()->width() - 4, y));
    }
}

void ThumbnailList::mousePressEvent(QMouseEvent* event)
{
    press_.reset();
    QListWidgetItem* it = nullptr;
    if (event->button() == Qt::LeftButton)
        it = itemAt(event->position().toPoint());
    setSelectionRectVisible(!it);
    const bool plain = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    if (it && plain && it->isSelected() && selectedItems().size() > 1) {
        // Held back so that the whole selection can be dragged.
        press_ = Press{event->position().toPoint(), row(it), true};
        return;
    }
    QListWidget::mousePressEvent(event);
    if (it && it->isSelected())
        press_ = Press{event->position().toPoint(), row(it), false};
}

void ThumbnailList::set_drag_cursor_(bool copy)
{
    const Qt::CursorShape shape = copy ? Qt::DragCopyCursor : Qt::DragMoveCursor;
    if (!cursor_set_) {
        QGuiApplication::setOverrideCursor(shape);
        cursor_set_ = true;
    } else if (copy != cursor_copy_) {
        QGuiApplication::changeOverrideCursor(shape);
    }
    cursor_copy_ = copy;
}

void ThumbnailList::mouseMoveEvent(QMouseEvent* event)
{
    if (!press_ || !(event->buttons() & Qt::LeftButton)) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (!dragging_) {
        if ((pos - press_->pos).manhattanLength() < QApplication::startDragDistance())
            return;
        dragging_ = true;
    }
    const std::optional<Target> target = other_window_target_(event->globalPosition().toPoint());
    show_on_(target);
    bool copy = true;
    if (!target) {
        drop_row_ = drop_row_at(pos);
        copy = (event->modifiers() | QGuiApplication::queryKeyboardModifiers()) & Qt::ShiftModifier;
        if (pos.y() < 24)
            verticalScrollBar()->setValue(verticalScrollBar()->value() - 16);
        else if (pos.y() > viewport()->height() - 24)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + 16);
    } else {
        drop_row_.reset();
    }
    set_drag_cursor_(copy);
    viewport()->update();
}

std::optional<ThumbnailList::Target> ThumbnailList::other_window_target_(const QPoint& global) const
{
    QWidget* at = QApplication::widgetAt(global);
    if (!at) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == window() || !top->isVisible() || !top->frameGeometry().contains(global))
                continue;
            QWidget* child = top->childAt(top->mapFromGlobal(global));
            at = child ? child : top;
            break;
        }
    }
    ThumbnailList* list = nullptr;
    PageView* view = nullptr;
    for (QWidget* w = at; w; w = w->parentWidget()) {
        if ((list = qobject_cast<ThumbnailList*>(w)) || (view = qobject_cast<PageView*>(w)))
            break;
    }
    QWidget* host = list ? static_cast<QWidget*>(list) : view;
    if (!host || host->window() == window())
        return std::nullopt;
    auto* other = qobject_cast<MainWindow*>(host->window());
    if (!other || !other->session())
        return std::nullopt;
    Target target{other, list, 0};
    if (list) {
        target.row = list->drop_row_at(list->viewport()->mapFromGlobal(global));
        return target;
    }
    const QPointF scene = view->mapToScene(view->viewport()->mapFromGlobal(global));
    target.row = other->session()->page_count();
    for (int i = 0; i < view->page_count(); ++i) {
        PageItem* page = view->page_item(i);
        if (!page || !page->sceneBoundingRect().contains(scene))
            continue;
        const QPointF local = page->mapFromScene(scene);
        target.row = i + (local.y() > page->boundingRect().center().y() ? 1 : 0);
        break;
    }
    return target;
}

void ThumbnailList::show_on_(const std::optional<Target>& target)
{
    ThumbnailList* list = target ? target->list.data() : nullptr;
    if (foreign_ && foreign_ != list) {
        foreign_->drop_row_.reset();
        foreign_->viewport()->update();
    }
    foreign_ = list;
    if (list) {
        list->drop_row_ = target->row;
        list->viewport()->update();
    }
}

void ThumbnailList::end_drag_()
{
    dragging_ = false;
    setState(NoState);
    show_on_(std::nullopt);
    drop_row_.reset();
    if (cursor_set_) {
        QGuiApplication::restoreOverrideCursor();
        cursor_set_ = false;
    }
    viewport()->update();
}

void ThumbnailList::mouseReleaseEvent(QMouseEvent* event)
{
    const std::optional<Press> press = press_;
    press_.reset();
    if (dragging_ && event->button() == Qt::LeftButton) {
        const std::optional<Target> target = other_window_target_(event->globalPosition().toPoint());
        end_drag_();
        const QList<int> pages = selected_pages();
        if (pages.isEmpty())
            return;
        if (target && session_) {
            QByteArray pdf;
            try {
                pdf = pages_as_pdf(*session_, pages);
            } catch (const std::exception&) {
                return;
            }
            const QString name =
                session_->path().isEmpty() ? QStringLiteral("another document") : QFileInfo(session_->path()).fileName();
            QPointer<QWidget> other = target->window;
            const int row = target->row;
            const int n = int(pages.size());
            QTimer::singleShot(0, this, [other, pdf, row, name, n] {
                auto* w = qobject_cast<MainWindow*>(other.data());
                if (w && w->session())
                    page_commands(*w).receive_pages(pdf, row, name, n);
            });
            return;
        }
        const int row = drop_row_at(event->position().toPoint());
        const bool copy = (event->modifiers() | QGuiApplication::queryKeyboardModifiers()) & Qt::ShiftModifier;
        QTimer::singleShot(0, this, [this, pages, row, copy] {
            if (copy)
                emit copyRequested(pages, row);
            else
                emit moveRequested(pages, row);
        });
        return;
    }
    if (press && press->deferred && !dragging_) {
        if (QListWidgetItem* it = item(press->row)) {
            clearSelection();
            setCurrentItem(it);
            emit itemClicked(it);
        }
        return;
    }
    QListWidget::mouseReleaseEvent(event);
}

void ThumbnailList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && dragging_) {
        press_.reset();
        end_drag_();
        return;
    }
    static const QList<int> nav = {Qt::Key_Up,   Qt::Key_Down, Qt::Key_Left,   Qt::Key_Right,
                                   Qt::Key_Home, Qt::Key_End,  Qt::Key_PageUp, Qt::Key_PageDown};
    if (!nav.contains(event->key()) || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QListWidget::keyPressEvent(event);
        return;
    }
    int key = event->key();
    if (one_column_() && (key == Qt::Key_Left || key == Qt::Key_Right))
        key = key == Qt::Key_Left ? Qt::Key_Up : Qt::Key_Down;
    const int before = currentRow();
    QKeyEvent mapped(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat(), event->count());
    QListWidget::keyPressEvent(&mapped);
    event->setAccepted(mapped.isAccepted());
    if (grid_)
        return;
    const int after = currentRow();
    if (after >= 0 && (after != before || key == Qt::Key_Home || key == Qt::Key_End))
        emit pageActivated(after);
}

QStringList ThumbnailList::pdf_paths_(const QMimeData* data)
{
    QStringList out;
    if (!data)
        return out;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
            out.append(path);
    }
    return out;
}

void ThumbnailList::dragEnterEvent(QDragEnterEvent* event)
{
    if (session_ && !pdf_paths_(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ThumbnailList::dragMoveEvent(QDragMoveEvent* event)
{
    if (!session_ || pdf_paths_(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    drop_row_ = drop_row_at(event->position().toPoint());
    event->setDropAction(Qt::CopyAction);
    event->accept();
    viewport()->update();
}

void ThumbnailList::dragLeaveEvent(QDragLeaveEvent* event)
{
    drop_row_.reset();
    viewport()->update();
    event->accept();
}

void ThumbnailList::dropEvent(QDropEvent* event)
{
    const int row = drop_row_at(event->position().toPoint());
    drop_row_.reset();
    viewport()->update();
    const QStringList paths = pdf_paths_(event->mimeData());
    if (!session_ || paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    QTimer::singleShot(0, this, [this, paths, row] { emit filesDropped(paths, row); });
}

}  // namespace vivuruzoriz
