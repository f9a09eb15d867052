/*
 * Fills a list with one numbered row per page at once and draws the pictures later, a few per pass
 * of the event loop. set_session resets the rows and the queue and starts the timer; render_some
 * takes pages off the queue and stops the timer when none are left. A row's number is its page
 * index, so selection and activation need no lookup.
 */
#include "ui/stubs/page_tools_standins.h"

#include "core/document.h"
#include "core/mupdf/render.h"
#include "ui/icons.h"
#include "ui/main_window.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace vivuruzoriz {

ThumbnailList::ThumbnailList(QWidget* parent, QSize size, bool grid) : QListWidget(parent), size_(size)
{
    setViewMode(QListView::IconMode);
    setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
    setWrapping(grid);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setSpacing(grid ? 18 : 6);
    setIconSize(size);
    setUniformItemSizes(true);
    setGridSize(size + QSize(12, 28));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setMinimumWidth(size.width() + (grid ? 40 : 90));
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &ThumbnailList::render_some);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { emit pageActivated(row(item)); });
}

void ThumbnailList::set_session(PdfSession* session)
{
    session_ = session;
    clear();
    // Dropped together with the rows, or page numbers queued for the old session would be drawn
    // for the new one.
    queue_.clear();
    if (!session_)
        return;
    QPixmap blank(size_);
    blank.fill(Qt::transparent);
    for (int i = 0; i < session_->page_count(); ++i) {
        addItem(new QListWidgetItem(QIcon(blank), QString::number(i + 1)));
        queue_.append(i);
    }
    timer_.start();
}

void ThumbnailList::render_some()
{
    for (int n = 0; n < 3 && !queue_.isEmpty(); ++n) {
        const int page = queue_.takeFirst();
        if (!session_ || page >= count())
            continue;
        try {
            const QSizeF points = session_->page_size(page);
            // The smaller ratio fits the whole page: 600 x 800 points in a 150 x 160 icon gives
            // min(0.25, 0.2) = 0.2, so 120 x 160 pixels. The floor of 1.0 prevents a division by
            // zero.
            const double scale = std::min(size_.width() / std::max(points.width(), 1.0),
                                          size_.height() / std::max(points.height(), 1.0));
            const mupdf::RgbPixels px = mupdf::render_page(session_->doc(), page, scale);
            const QImage image(reinterpret_cast<const uchar*>(px.samples.constData()), px.width, px.height,
                               px.stride, QImage::Format_RGB888);
            // QImage only wraps px.samples, which is gone after this pass, hence the copy.
            item(page)->setIcon(QIcon(QPixmap::fromImage(image.copy())));
        } catch (const std::exception&) {
            // A page that cannot be drawn keeps its number only.
        }
    }
    if (queue_.isEmpty())
        timer_.stop();
}

QList<int> ThumbnailList::selected_pages() const
{
    QList<int> out;
    for (QListWidgetItem* it : selectedItems())
        out.append(row(it));
    std::sort(out.begin(), out.end());
    return out;
}

void ThumbnailList::select_pages(const QList<int>& pages)
{
    const QSignalBlocker block(this);
    clearSelection();
    bool first = true;
    for (int page : pages) {
        if (page < 0 || page >= count())
            continue;
        item(page)->setSelected(true);
        if (first) {
            setCurrentRow(page, QItemSelectionModel::Current);
            scrollToItem(item(page));
            first = false;
        }
    }
}

void ThumbnailList::set_current_page(int index)
{
    // With several rows selected nothing moves, so a multi-page selection survives.
    if (index < 0 || index >= count() || selectedItems().size() > 1)
        return;
    const QSignalBlocker block(this);
    setCurrentRow(index);
    scrollToItem(item(index));
}

void ThumbnailList::refresh_page(int index)
{
    if (!session_ || index < 0 || index >= count())
        return;
    queue_.append(index);
    timer_.start();
}

void ThumbnailList::apply_page_mapping(const QList<std::optional<int>>&, const QList<int>& select)
{
    // The mapping isn't used: all rows are rebuilt, so select is read against the new rows.
    set_session(session_);
    select_pages(select);
}

}  // namespace vivuruzoriz
