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
            const double scale = std::min(size_.width() / std::max(points.width(), 1.0),
                                          size_.height() / std::max(points.height(), 1.0));
            const mupdf::RgbPixels px = mupdf::render_page(session_->doc(), page, scale);
            const QImage image(reinterpret_cast<const uchar*>(px.samples.constData()), px.width, px.height,
                               px.stride, QImage::Format_RGB888);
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
    set_session(session_);
    select_pages(select);
}

SidePanel::SidePanel(MainWindow* window, QWidget* pages, QWidget* bookmarks)
    : QWidget(window), pages_(pages), bookmarks_(bookmarks)
{
    setObjectName(QStringLiteral("sidePanel"));
    setMinimumWidth(90);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 3, 2, 3);
    title_ = new QLabel(this);
    QFont bold = title_->font();
    bold.setWeight(QFont::DemiBold);
    title_->setFont(bold);
    header->addWidget(title_, 1);
    collapse_button = new QToolButton(this);
    collapse_button->setAutoRaise(true);
    collapse_button->setIcon(fa::icon(QStringLiteral("angles-right")));
    collapse_button->setToolTip(QStringLiteral("Collapse the panel (F4)"));
    connect(collapse_button, &QToolButton::clicked, this, &SidePanel::collapse);
    header->addWidget(collapse_button);
    layout->addLayout(header);
    stack_ = new QStackedWidget(this);
    stack_->addWidget(pages_);
    stack_->addWidget(bookmarks_);
    layout->addWidget(stack_, 1);
    footer_ = new QLabel(QStringLiteral("No document"), this);
    footer_->setAlignment(Qt::AlignCenter);
    layout->addWidget(footer_);

    auto* group = new QActionGroup(this);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const std::tuple<const char*, const char*, const char*> keys[] = {{"pages", "Pages", "file"},
                                                                       {"bookmarks", "Bookmarks", "bookmark"}};
    for (const auto& [key, title, icon] : keys) {
        const QString name = QLatin1String(key);
        auto* action = new QAction(fa::icon(QLatin1String(icon)), QLatin1String(title), this);
        action->setCheckable(true);
        action->setToolTip(QStringLiteral("%1: click to open, click again to collapse").arg(QLatin1String(title)));
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, name](bool checked) {
            if (checked)
                show_panel(name);
            else
                collapse();
        });
        actions.insert(name, action);
    }
    sync();
}

void SidePanel::show_panel(const QString& key)
{
    current = key == QStringLiteral("bookmarks") ? key : QStringLiteral("pages");
    stack_->setCurrentWidget(current == QStringLiteral("pages") ? pages_ : bookmarks_);
    show();
    sync();
}

void SidePanel::collapse()
{
    hide();
    sync();
}

void SidePanel::toggle()
{
    if (is_open())
        collapse();
    else
        show_panel(current);
}

void SidePanel::update_page(int current_page, int count)
{
    footer_->setText(count == 0 ? QStringLiteral("No document")
                                : QStringLiteral("Page %1 of %2").arg(current_page + 1).arg(count));
}

void SidePanel::sync()
{
    title_->setText(current == QStringLiteral("pages") ? QStringLiteral("Pages") : QStringLiteral("Bookmarks"));
    for (auto it = actions.begin(); it != actions.end(); ++it)
        it.value()->setChecked(is_open() && it.key() == current);
}

}  // namespace vivuruzoriz
