/*
 * Keeps one strip of buttons over the tile below the mouse and turns page sets or typed ranges
 * into a selection of rows. Mouse moves reach hover_at_, which places the strip and stores the row
 * twice: hover_row_ is empty when no tile is hovered, while the strip's own row keeps its last
 * value for the button handlers. Rotation and deletion leave as signals, so the edit itself
 * happens in the receiver. Rows are zero-based page indexes throughout.
 */
#include "ui/pages/organize_grid.h"

#include "core/document/session.h"
#include "core/pages/page_ranges.h"
#include "ui/services/icons.h"
#include "ui/services/window_services.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QMainWindow>
#include <QAbstractItemModel>
#include <QCursor>
#include <QHBoxLayout>
#include <QModelIndex>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>

namespace vivuruzoriz {

OrganizeGrid::HoverButtons::HoverButtons(QWidget* parent) : QWidget(parent)
{
    // The style sheet selects the strip by this name, so the border and background don't spread to
    // the buttons inside.
    setObjectName(QStringLiteral("organizeHoverStrip"));
    // A QWidget subclass without its own painting needs this attribute to show a style sheet
    // background.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#organizeHoverStrip { background: rgba(255, 255, 255, 240); "
                                 "border: 1px solid #b8c0ca; border-radius: 5px; }"
                                 "QToolButton { border: none; padding: 3px; }"
                                 "QToolButton:hover { background: #dde3ea; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 2, 3, 2);
    layout->setSpacing(2);
    const struct {
        const char* key;
        const char* icon;
        const char* tip;
    } rows[] = {{"ccw", "rotate-left", "Rotate counterclockwise"},
                {"cw", "rotate-right", "Rotate clockwise"},
                {"delete", "trash", "Delete page"}};
    for (const auto& r : rows) {
        auto* button = new QToolButton(this);
        button->setIcon(fa::icon(QLatin1String(r.icon)));
        button->setToolTip(QLatin1String(r.tip));
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoRaise(true);
        layout->addWidget(button);
        // OrganizeGrid looks the buttons up by these keys to connect them; a changed key would
        // give it a null button.
        buttons.insert(QLatin1String(r.key), button);
    }
    hide();
}

OrganizeGrid::OrganizeGrid(WindowServices* window) : ThumbnailList(window->frame(), TILE, true), window_(window)
{
    setMouseTracking(true);
    // Without tracking, move events arrive only while a mouse button is held, and the strip would
    // not follow the pointer.
    viewport()->setMouseTracking(true);
    // As a child of the viewport the strip shares its coordinates, so hover_at_ can use visualRect
    // without mapping.
    hover_ = new HoverButtons(viewport());
    hover_->installEventFilter(this);
    // The handlers read the row at the time of the click, since one strip serves all tiles.
    connect(hover_->buttons.value(QStringLiteral("ccw")), &QToolButton::clicked, this,
            [this] { rotate(hover_->row, -90); });
    connect(hover_->buttons.value(QStringLiteral("cw")), &QToolButton::clicked, this,
            [this] { rotate(hover_->row, 90); });
    connect(hover_->buttons.value(QStringLiteral("delete")), &QToolButton::clicked, this,
            [this] { delete_page(hover_->row); });

    connect(this, &ThumbnailList::filesDropped, this,
            [this](const QStringList& paths, int row) { window_->insert_dropped_files(paths, row); });
    connect(this, &ThumbnailList::pageActivated, this, &OrganizeGrid::open_page);
}

OrganizeGrid::~OrganizeGrid() = default;

void OrganizeGrid::rebuild_(const QList<std::optional<int>>& mapping)
{
    // Rows may hold other pages afterwards.
    forget_hover_();
    ThumbnailList::rebuild_(mapping);
}

void OrganizeGrid::setModel(QAbstractItemModel* model)
{
    // Another document's tiles.
    forget_hover_();
    ThumbnailList::setModel(model);
}

void OrganizeGrid::open_page(int row)
{
    emit pageOpening();
    // Until the tool panes close the organizer themselves, the centre goes back here.
    window_->show_center(std::nullopt);
    window_->view->go_to_page(row);
}

// Indexes are zero-based, so the even pages are the odd indexes: in a five-page document they are
// 1 and 3. A name that matches no test, "All Pages" among them, leaves every page in.
QList<int> OrganizeGrid::pages_in_set(const QString& name) const
{
    PdfSession* session = window_->session();
    if (!session)
        return {};
    const int n = session->page_count();
    QList<int> out;
    for (int i = 0; i < n; ++i) {
        bool in = true;
        if (name == QLatin1String("Even Pages")) {
            in = i % 2 == 1;
        } else if (name == QLatin1String("Odd Pages")) {
            in = i % 2 == 0;
        } else if (name == QLatin1String("Portrait Pages") || name == QLatin1String("Landscape Pages")) {
            const QSizeF size = session->page_size(i);
            // A square page counts as portrait.
            const bool portrait = size.height() >= size.width();
            in = portrait == (name == QLatin1String("Portrait Pages"));
        }
        if (in)
            out.append(i);
    }
    return out;
}

void OrganizeGrid::select_set(const QString& name)
{
    select_pages(pages_in_set(name));
    setFocus();
    emit itemSelectionChanged();
}

// Names of page sets are tried first and must match exactly apart from outer spaces; other text is
// parsed as ranges. Text that fails to parse leaves the selection as it was, and so does having no
// document.
void OrganizeGrid::select_range(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (PAGE_SETS.contains(trimmed)) {
        select_set(trimmed);
        return;
    }
    QList<int> pages;
    try {
        PdfSession* session = window_->session();
        if (!session)
            throw PageRangeError(QString());
        pages = parse_page_ranges(text, session->page_count());
    } catch (const PageRangeError&) {
        window_->show_status(
            QStringLiteral("“%1” isn't a page range (e.g. 1-3, 7).").arg(text), 5000);
        return;
    }
    select_pages(pages);
    setFocus();
    emit itemSelectionChanged();
}

// An empty selection reads as all pages, just as a full one does. Other selections come back as
// ranges, even when a set name made them.
QString OrganizeGrid::selection_text() const
{
    const QList<int> chosen = selected_pages();
    if (chosen.isEmpty() || chosen.size() == count())
        return PAGE_SETS.front();
    return format_page_ranges(chosen);
}

void OrganizeGrid::rotate(int row, int degrees) { emit rotateRequested({row}, degrees); }

void OrganizeGrid::delete_page(int row)
{
    // deleteRequested carries no pages, unlike rotateRequested, so the tile's page has to be
    // selected before the signal goes out.
    select_pages({row});
    emit deleteRequested();
}

void OrganizeGrid::mouseMoveEvent(QMouseEvent* event)
{
    ThumbnailList::mouseMoveEvent(event);
    hover_at_(event->position().toPoint());
}

bool OrganizeGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave) {
        // The strip lies inside the grid: moving onto it is no leaving.
        const bool over_strip = hover_->isVisible() && hover_->rect().contains(hover_->mapFromGlobal(QCursor::pos()));
        if (!over_strip) {
            hover_->hide();
            // Cleared so that coming back to the same tile shows the strip again; hover_at_ does
            // nothing for an unchanged row.
            hover_row_.reset();
        }
    }
    return ThumbnailList::viewportEvent(event);
}

bool OrganizeGrid::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the strip for a place outside the grid hides it too.
    if (watched == hover_ && event->type() == QEvent::Leave &&
        !viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos())))
        forget_hover_();
    return ThumbnailList::eventFilter(watched, event);
}

void OrganizeGrid::hover_at_(const QPoint& pos)
{
    const QModelIndex index = indexAt(pos);
    const std::optional<int> row = index.isValid() ? std::optional<int>(index.row()) : std::nullopt;
    if (row == hover_row_)
        return;
    hover_row_ = row;
    if (!row) {
        hover_->hide();
        return;
    }
    const QRect tile = visualRect(index);
    // The width is needed for centring, so the strip takes its final size first. A tile with its
    // centre at x 99 and top at 20 puts a strip 100 wide at x 49, y 28.
    hover_->adjustSize();
    hover_->move(tile.center().x() - hover_->width() / 2, tile.top() + 8);
    hover_->row = *row;
    hover_->show();
    hover_->raise();
}

void OrganizeGrid::forget_hover_()
{
    hover_row_.reset();
    hover_->hide();
}

}  // namespace vivuruzoriz
