/*
 * Shows a document's pages as thumbnails, in a one-column panel or a wrapping grid, and handles
 * selecting, dragging and dropping them. A shown document gets its own ThumbnailModel in models_,
 * so switching back can reuse its pictures. A timer drives the drawing: wake_ starts it when
 * pictures are missing, render_some_ hands a few pages to the recorder, and take_picture stores
 * the result, evicts distant pictures and wakes the timer again. A grid that is set aside just
 * marks itself stale_, and flush_ brings it up to date later. Drags and drops end in queued
 * signals rather than in changes to the document.
 */
#include "ui/viewer/thumbnail_list.h"

#include "core/base/error_log.h"
#include "core/document/lent_copy.h"
#include "core/document/page_sizes.h"
#include "core/document/session.h"
#include "core/markup/markup.h"
#include "core/mupdf/context.h"
#include "core/pages/page_labels.h"
#include "core/pages/page_structure.h"
#include "core/pages/page_recorder.h"
#include "core/pages/render.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/qimage.h"

#include <QMainWindow>
#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QItemSelectionRange>
#include <QKeyEvent>
#include <QListView>
#include <QMimeData>
#include <QModelIndex>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

// How often a list looks in while its pictures are being drawn on the recorder's worker.
constexpr int WAIT_MS = 15;

}  // namespace

// Centres the picture on a transparent canvas of the full box size, so rows share one icon size
// whatever the page's shape, and outlines the page with a thin dark line. The box is in
// device-independent pixels: 110 by 140 at a ratio of 2 makes a canvas of 220 by 280 pixels that
// still measures 110 by 140.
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
    // Insetting by half a device pixel puts the one-pixel outline wholly inside the picture
    // instead of straddling its edge.
    painter.drawRect(at.adjusted(px / 2, px / 2, -px / 2, -px / 2));
    return canvas;
}

// One document's rows for one list: page sizes read once when a row is first drawn,
// labels read once per change, and the rendered pictures near the rows last in view.
class ThumbnailModel : public QAbstractListModel {
public:
    ThumbnailModel(ThumbnailList* list, PdfSession* session) : QAbstractListModel(list), list_(list), session(session)
    {
    }

    // A flat list has no children, so a valid parent gives 0; returning rows there would describe
    // a tree.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows; }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const int row = index.row();
        if (!index.isValid() || row < 0 || row >= rows)
            return {};
        switch (role) {
        case Qt::DecorationRole:
            return icon(row);
        case Qt::DisplayRole:
            return texts(row).first;
        case Qt::ToolTipRole:
            return texts(row).second;
        case Qt::FontRole:
            return list_->number_font_;
        case Qt::ForegroundRole:
            return QBrush(Qt::white);
        case Qt::TextAlignmentRole:
            return int(Qt::AlignHCenter | Qt::AlignTop);
        default:
            return {};
        }
    }

    QIcon icon(int row) const
    {
        const auto it = pictures.constFind(row);
        // A row without a picture gets a white sheet in the page's proportions. This path goes
        // through page_size, so painting a row can read from the document.
        return it != pictures.constEnd() ? *it : list_->placeholder_(page_size(row));
    }

    // An item's text (its label, else its number) and its tooltip.
    std::pair<QString, QString> texts(int row) const
    {
        // Rows count from 0 and the shown number from 1: row 4 without a label reads 5 with the
        // tooltip "Page 5". If its label is "iii", the item reads iii and the tooltip gives both.
        const QString number = QString::number(row + 1);
        const QString text = rules.isEmpty() ? QString() : label(rules, row);
        QString tip = QStringLiteral("Page %1").arg(number);
        if (!text.isEmpty() && text != number)
            tip += QStringLiteral(" (labeled \u201C%1\u201D)").arg(text);
        if (const auto problem = problems.constFind(row); problem != problems.constEnd())
            tip += QLatin1Char('\n') + *problem;
        return {text.isEmpty() ? number : text, tip};
    }

    // Returns the page's size in points, reading it on first use and keeping it in sizes, where an
    // empty QSizeF means not read yet. The early returns for a lent or provisional document leave
    // that entry empty, so a later call tries again. sizes is mutable because the const data()
    // gets here.
    QSizeF page_size(int row) const
    {
        if (row < 0 || row >= int(sizes.size()))
            return {612, 792};
        QSizeF& size = sizes[size_t(row)];
        // While the document is lent for a copy a sheet not read yet is painted letter-size
        // for the moment, not waited for.
        if (size.isEmpty() && mupdf::documents_lent())
            return {612, 792};
        // Before a long document's pages are read, a sheet takes the first page's size as
        // the page view lays it out: finding another page reads its part of the file now.
        if (size.isEmpty() && row > 0 && page_sizes_provisional(*session))
            return page_size(0);
        // The result is kept even when reading fails, so a page that can't be read is logged once
        // until its entry is cleared, not at each repaint.
        if (size.isEmpty()) {
            try {
                size = session->page_size(row);
            } catch (const std::exception&) {
                log_recovered(QStringLiteral("Reading the size of page %1 for its thumbnail").arg(row + 1),
                              std::current_exception(), QStringLiteral("The page is shown as a letter-size sheet."));
                // A page that cannot be read still takes a slot, as a letter-size sheet.
                size = QSizeF(612, 792);
            }
            if (size.isEmpty())
                size = QSizeF(612, 792);
        }
        return size;
    }

    // A row needs drawing when it has no picture or an outdated one; the outdated picture stays on
    // show until its replacement arrives.
    bool missing(int row) const { return !pictures.contains(row) || outdated.contains(row); }
    // Compares counts instead of walking the rows, which relies on the keys of pictures staying
    // below rows. In a document with more pages than the cache holds this stays true, and
    // render_some_ comes to rest by finding no job to start.
    bool any_missing() const { return int(pictures.size()) < rows || !outdated.isEmpty(); }

    void read_labels()
    {
        try {
            rules = get_rules(*session);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Reading the page labels for the thumbnails"), std::current_exception(),
                          QStringLiteral("The thumbnails are numbered plainly."));
            rules.clear();
        }
    }

    // New rows after a page-structure change: pictures of pages that still exist and were
    // up to date stay; every size is read again, as pages may have turned.
    void remap(const QList<std::optional<int>>& mapping)
    {
        // mapping[new page] holds the old page index, or nothing for a page that is new. Moving
        // the last of three pages to the front gives {2, 0, 1}, so page 0 takes the picture that
        // was stored under 2.
        beginResetModel();
        // Taking the smaller count keeps rows within both the mapping and the document.
        const int n = std::min<int>(int(mapping.size()), session->claimed_page_count());
        QHash<int, QIcon> kept;
        if (!pictures.isEmpty())
            for (int page = 0; page < n; ++page) {
                const std::optional<int> old = mapping[page];
                if (!old)
                    continue;
                const auto it = pictures.constFind(*old);
                if (it != pictures.constEnd() && !outdated.contains(*old))
                    kept.insert(page, *it);
            }
        pictures = std::move(kept);
        outdated.clear();
        problems.clear();
        rows = n;
        sizes.assign(size_t(n), QSizeF());
        read_labels();
        box = QSize(list_->thumb_w_, list_->thumb_h_);
        endResetModel();
    }

    void set_picture(int row, const QIcon& picture)
    {
        // Clearing outdated together with storing the picture is what stops missing() from asking
        // for this row again.
        pictures.insert(row, picture);
        outdated.remove(row);
        const QModelIndex at = index(row);
        emit dataChanged(at, at, {Qt::DecorationRole});
    }

    void drop_picture(int row)
    {
        // Without a picture the row falls back to the white sheet and counts as missing, so it is
        // drawn again when it comes near the view.
        pictures.remove(row);
        outdated.remove(row);
        const QModelIndex at = index(row);
        emit dataChanged(at, at, {Qt::DecorationRole});
    }

    void changed_all(const QList<int>& roles)
    {
        if (rows > 0)
            emit dataChanged(index(0), index(rows - 1), roles);
    }

    // Deletes what the list keeps for a document; the list shows no rows while that was
    // its current one.
    static void drop(ThumbnailList* list, PdfSession* session)
    {
        // take() removes the entry before the model is deleted, so models_ keeps no dangling
        // pointer. If this model is the one on show, the view moves to empty_ first, so it isn't
        // showing a model while that is deleted.
        ThumbnailModel* kept = list->models_.take(session);
        if (!kept)
            return;
        if (kept == list->model_) {
            QItemSelectionModel* old = list->selectionModel();
            list->model_ = list->empty_;
            list->setModel(list->model_);
            if (old && old != list->selectionModel())
                old->deleteLater();
            connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, list,
                    &ThumbnailList::itemSelectionChanged);
        }
        delete kept;
    }

    ThumbnailList* list_;
    PdfSession* session;
    int rows = 0;
    QList<LabelRule> rules;
    mutable std::vector<QSizeF> sizes;
    QHash<int, QIcon> pictures;
    // Rows whose picture shows the page as it was, or at another box size.
    QSet<int> outdated;
    // Why a row's page can't be shown (past the program's limits).
    QHash<int, QString> problems;
    // Rows being drawn by the page recorder, with its jobs.
    QHash<int, quint64> jobs;

    // Pictures asked for at another size or of other rows are of no use.
    void cancel_jobs()
    {
        // existing() may give no recorder, in which case the job numbers are just forgotten.
        if (PageRecorder* recorder = PageRecorder::existing())
            for (const quint64 job : std::as_const(jobs))
                recorder->cancel(job);
        jobs.clear();
    }
    void cancel_job(int row)
    {
        const auto it = jobs.constFind(row);
        if (it == jobs.constEnd())
            return;
        if (PageRecorder* recorder = PageRecorder::existing())
            recorder->cancel(*it);
        jobs.remove(row);
    }

    // A picture drawn on the recorder's worker arrives.
    void take_picture(int page, qreal dpr, RecordedPage drawn)
    {
        // The job leaves jobs before anything else, whatever the outcome, so its place under the
        // RENDERS_PER_TICK limit is free again. A result for a page past the present rows is
        // discarded.
        jobs.remove(page);
        if (page < rows) {
            if (!drawn.bgrx.isEmpty()) {
                // The image borrows the buffer of drawn, four bytes a pixel with no row padding: a
                // picture 220 pixels wide has a stride of 880. The copy below detaches it before
                // drawn goes away.
                const QImage image(reinterpret_cast<const uchar*>(drawn.bgrx.constData()), drawn.size.width(),
                                   drawn.size.height(), qsizetype(drawn.size.width()) * 4, QImage::Format_RGB32);
                QPixmap picture = QPixmap::fromImage(image.copy());
                // The pixels were asked for at box size times dpr; setting the ratio here makes
                // framed measure the picture in box units.
                picture.setDevicePixelRatio(dpr);
                problems.remove(page);
                set_picture(page, QIcon(framed(picture, list_->thumb_w_, list_->thumb_h_)));
            } else {
                // A page that cannot be drawn keeps a white sheet, and is not tried again; one
                // over the program's limits says so, as the page itself does.
                if (!drawn.problem.isEmpty())
                    problems.insert(page, drawn.problem);
                // A sheet is stored like any other picture, so missing() turns false.
                // refresh_page, a new box size or eviction makes the row eligible for drawing
                // again.
                set_picture(page, drawn.problem.isEmpty() ? list_->placeholder_(page_size(page))
                                                          : problem_picture(page_size(page)));
            }
            if (list_->model_ == this)
                list_->evict_();
        }
        if (list_->model_ == this)
            list_->wake_();
    }

    QIcon problem_picture(const QSizeF& points) const
    {
        // Builds a sheet in the page's proportions. The lower bound of 1 keeps a very narrow page
        // from giving an empty pixmap, and the font grows with the sheet: at 110 pixels wide, w /
        // 14 is about 7.9 points, with 6 as the floor.
        const double scale = list_->fit_scale_(points);
        const int w = std::max(1, int(std::lround(points.width() * scale)));
        const int h = std::max(1, int(std::lround(points.height() * scale)));
        QPixmap sheet(w, h);
        sheet.fill(Qt::white);
        // The page view's sheet has the whole sentence; here the tooltip has it.
        QPainter painter(&sheet);
        painter.setPen(QColor(90, 90, 90));
        QFont font = painter.font();
        font.setPointSizeF(std::max(6.0, w / 14.0));
        painter.setFont(font);
        painter.drawText(QRectF(0, 0, w, h).adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Can't be shown"));
        painter.end();
        return QIcon(framed(sheet, list_->thumb_w_, list_->thumb_h_));
    }
    // The box the pictures were made for.
    QSize box;
};

// Sets up one of two layouts: the grid wraps from left to right with wide spacing, while the panel
// runs top to bottom in one column and also reports pageActivated on a single click. Qt's own item
// dragging is off, because page drags are run by the mouse event handlers below.
ThumbnailList::ThumbnailList(QWidget* parent, QSize size, bool grid)
    : QListView(parent), thumb_w_(size.width()), thumb_h_(size.height()), grid_(grid)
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
    // The cell leaves room for one line of bold text under the picture. With the panel's spacing
    // of 6 it is 12 pixels wider than the box.
    setGridSize(QSize(thumb_w_ + 2 * spacing(), thumb_h_ + line + 2 * spacing()));
    // empty_ has no session and no rows. model_ points at it whenever no document is shown, so the
    // methods below need no null check on model_.
    empty_ = new ThumbnailModel(this, nullptr);
    model_ = empty_;
    setModel(model_);
    // setModel makes a new selection model, so this connection has to be repeated wherever the
    // model changes.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ThumbnailList::itemSelectionChanged);

    // An interval of 0 fires as soon as pending window events are handled, so input goes ahead of
    // the next batch of pictures.
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &ThumbnailList::render_some_);
    connect(&LoanNotices::instance(), &LoanNotices::returned, this, &ThumbnailList::wake_);
    // Rows coming into view need their pictures; rows leaving it may give theirs up.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ThumbnailList::wake_);
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) { emit pageActivated(index.row()); });
    if (!grid_)
        connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { emit pageActivated(index.row()); });
}

ThumbnailList::~ThumbnailList()
{
    // Jobs still with the recorder are cancelled before the models go. An override cursor left by
    // an unfinished drag is popped as well, because it belongs to the whole application and would
    // outlive the list.
    empty_->cancel_jobs();
    for (ThumbnailModel* model : std::as_const(models_))
        model->cancel_jobs();
    if (cursor_set_)
        QGuiApplication::restoreOverrideCursor();
}

int ThumbnailList::count() const { return model_->rows; }

int ThumbnailList::currentRow() const { return currentIndex().row(); }

void ThumbnailList::setCurrentRow(int row)
{
    selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

QRect ThumbnailList::row_rect(int row) const { return visualRect(model_->index(row)); }

QIcon ThumbnailList::icon_at(int row) const
{
    return row >= 0 && row < count() ? model_->icon(row) : QIcon();
}

QString ThumbnailList::text_at(int row) const
{
    return row >= 0 && row < count() ? model_->texts(row).first : QString();
}

QString ThumbnailList::tool_tip_at(int row) const
{
    return row >= 0 && row < count() ? model_->texts(row).second : QString();
}

bool ThumbnailList::is_unrendered(int row) const { return row >= 0 && row < count() && model_->missing(row); }

QSet<int> ThumbnailList::unrendered() const
{
    QSet<int> out;
    // While stale_ is set the model may still hold the previous document's rows, so none is
    // reported.
    if (stale_)
        return out;
    for (int r = 0; r < count(); ++r)
        if (model_->missing(r))
            out.insert(r);
    return out;
}

QSet<int> ThumbnailList::pictured() const
{
    QSet<int> out;
    for (auto it = model_->pictures.constBegin(); it != model_->pictures.constEnd(); ++it)
        out.insert(it.key());
    return out;
}

bool ThumbnailList::has_missing_() const { return !stale_ && model_->any_missing(); }

// True for a grid that was explicitly hidden. The attribute tells a deliberate hide from a widget
// that simply has not been shown yet, which isHidden() reports as hidden too.
bool ThumbnailList::set_aside_() const
{
    return grid_ && isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide);
}

void ThumbnailList::flush_()
{
    if (!stale_)
        return;
    // Cleared before show_model_ runs, because evict_ and wake_, called from there, do nothing
    // while stale_ is set.
    stale_ = false;
    show_model_(false);
}

bool ThumbnailList::event(QEvent* event)
{
    // ShowToParent is sent when the list is explicitly shown, even while a parent is still hidden,
    // so a stale grid catches up without waiting to be visible on screen.
    if (event->type() == QEvent::ShowToParent)
        flush_();
    return QListView::event(event);
}

void ThumbnailList::set_session(PdfSession* session)
{
    // The document already shown was replaced: nothing kept of it holds.
    const bool fresh = session && session == session_;
    session_ = session;
    if (set_aside_()) {
        // Switching documents with the organizer put away costs nothing per page.
        if (fresh)
            ThumbnailModel::drop(this, session);
        // model_ may go on holding the previous document's rows until flush_ runs, which is why
        // several methods check stale_ before they trust a row number.
        stale_ = true;
        timer_.stop();
        return;
    }
    stale_ = false;
    show_model_(fresh);
}

// Switches the view to the model for session_. A kept model is reused if fresh is false and its
// row count still matches the document; otherwise it is dropped and a new one built. The outgoing
// model's jobs are cancelled first, while model_ still points at it, and a drop mark or press that
// refers to its rows is cleared.
void ThumbnailList::show_model_(bool fresh)
{
    timer_.stop();
    model_->cancel_jobs();
    drop_row_.reset();
    press_.reset();
    ThumbnailModel* next = empty_;
    bool build = false;
    if (session_) {
        next = models_.value(session_);
        if (next && (fresh || next->rows != session_->claimed_page_count())) {
            ThumbnailModel::drop(this, session_);
            next = nullptr;
        }
        if (!next) {
            next = new ThumbnailModel(this, session_);
            models_.insert(session_, next);
            build = true;
        } else if (next->box != QSize(thumb_w_, thumb_h_)) {
            // Pictures made at another box size are of no use here.
            next->pictures.clear();
            next->outdated.clear();
            next->box = QSize(thumb_w_, thumb_h_);
        }
    }
    if (next != model_) {
        QItemSelectionModel* old = selectionModel();
        model_ = next;
        setModel(model_);
        if (old && old != selectionModel())
            old->deleteLater();
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &ThumbnailList::itemSelectionChanged);
    }
    if (build) {
        // A mapping of empty entries says that no page has an earlier picture: three pages give
        // three times nullopt, and remap then starts the rows from nothing.
        QList<std::optional<int>> mapping;
        mapping.resize(session_->claimed_page_count());
        rebuild_(mapping);
        return;
    }
    evict_();
    wake_();
}

// Models keep a raw pointer to their session, so this has to run before the session is deleted.
// drop moves the view to empty_ if it showed this document, and session_ is then cleared so the
// list no longer reaches it.
void ThumbnailList::forget(PdfSession* session)
{
    ThumbnailModel::drop(this, session);
    if (session && session == session_) {
        session_ = nullptr;
        stale_ = false;
        timer_.stop();
    }
    if (PageRecorder* recorder = PageRecorder::existing())
        recorder->forget(session);
}

void ThumbnailList::apply_page_mapping(const QList<std::optional<int>>& mapping, const QList<int>& select)
{
    // A page change brings a set-aside grid up to date like any other list.
    if (stale_) {
        // The set-aside grid may have no rows that mapping applies to. Dropping the model makes
        // flush_ build a new one from the document's present pages.
        ThumbnailModel::drop(this, session_);
        flush_();
        select_pages(select);
        return;
    }
    rebuild_(mapping);
    select_pages(select);
}

// The scale from points to box pixels that keeps the page's proportions: 612 by 792 points in a
// 110 by 140 box gives min(0.180, 0.177) = 0.177, a sheet of 108 by 140.
double ThumbnailList::fit_scale_(const QSizeF& points) const
{
    return std::min(thumb_w_ / std::max(points.width(), 1.0), thumb_h_ / std::max(points.height(), 1.0));
}

QIcon ThumbnailList::placeholder_(const QSizeF& points) const
{
    const double scale = fit_scale_(points);
    const int w = std::max(1, int(std::lround(points.width() * scale)));
    const int h = std::max(1, int(std::lround(points.height() * scale)));
    // Width goes in the upper half of the key and height in the lower, so pages of one size share
    // a sheet. The box isn't part of the key, so placeholders_ has to be emptied when the box
    // changes.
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

qint64 ThumbnailList::picture_bytes() const
{
    const qreal dpr = devicePixelRatioF();
    // The cost of one picture at four bytes a pixel: 110 by 140 at a ratio of 2 is 220 * 280 * 4 =
    // 246,400 bytes. framed makes canvases of the full box, so the page's shape doesn't matter.
    return qint64(std::lround(thumb_w_ * dpr)) * qint64(std::lround(thumb_h_ * dpr)) * 4;
}

int ThumbnailList::cache_capacity_() const
{
    // The inner lower bound of 1 avoids a division by zero for an empty box, and the outer one
    // lets the cache hold one picture even if that picture exceeds the budget.
    return int(std::max<qint64>(1, THUMB_CACHE_BYTES / std::max<qint64>(1, picture_bytes())));
}

// Gives the first and last row touching the viewport, or {-1, -1} when there is none. The binary
// search relies on row bottoms not decreasing in page order, so even a long document costs few
// rectangle lookups.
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
        if (row_rect(mid).bottom() < shown.top())
            lo = mid + 1;
        else
            hi = mid;
    }
    int first = -1;
    int last = -1;
    for (int r = lo; r < n; ++r) {
        const QRect rect = row_rect(r);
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

// Widens the rows in view, taking turns after and before them, until the range reaches the cache
// capacity or the whole document. With rows 10 to 12 in view, a capacity of 7 and 100 rows, it
// grows to 8 to 14. If more rows are in view than the capacity, the range still covers them.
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

// Removes the pictures farthest from the view until the count is within capacity. Rows inside
// rows_to_keep_ are not candidates, so the count can stay above capacity when the view itself
// shows more rows than that.
void ThumbnailList::evict_()
{
    if (stale_ || model_->pictures.size() <= cache_capacity_())
        return;
    const auto [first, last] = rows_to_keep_();
    // The rows are collected first, because drop_picture removes entries from the hash this loop
    // walks.
    QList<int> far;
    for (auto it = model_->pictures.constBegin(); it != model_->pictures.constEnd(); ++it)
        if (it.key() < first || it.key() > last)
            far.append(it.key());
    // With rows 8 to 14 kept, row 5 lies 3 away and row 20 lies 6 away, so 20 goes first.
    const auto distance = [first = first, last = last](int r) { return r < first ? first - r : r - last; };
    std::sort(far.begin(), far.end(), [&](int a, int b) { return distance(a) > distance(b); });
    for (int r : far) {
        if (model_->pictures.size() <= cache_capacity_())
            break;
        model_->drop_picture(r);
    }
}

// Does nothing unless pictures are missing, so scrolling, resizing and arriving pictures can call
// it freely. The interval goes back to 0 because render_some_ may have slowed the timer to
// WAIT_MS.
void ThumbnailList::wake_()
{
    if (session_ && has_missing_()) {
        timer_.setInterval(0);
        if (!timer_.isActive())
            timer_.start();
    }
}

// Applies a page mapping to the current model and lays the list out again. Jobs are cancelled
// first, as their page numbers refer to the old order and would put pictures on the wrong rows.
void ThumbnailList::rebuild_(const QList<std::optional<int>>& mapping)
{
    timer_.stop();
    model_->cancel_jobs();
    placeholders_.clear();
    if (!session_ || model_ == empty_)
        return;
    model_->remap(mapping);
    setUniformItemSizes(false);
    setUniformItemSizes(true);
    // The layout comes before evict_, which asks where the rows lie.
    doItemsLayout();
    evict_();
    wake_();
}

void ThumbnailList::refresh_labels()
{
    if (!session_ || stale_ || model_ == empty_)
        return;
    model_->read_labels();
    model_->changed_all({Qt::DisplayRole, Qt::ToolTipRole});
}

// Marks one page as changed without blanking it: an existing picture goes into outdated and stays
// on show, while the kept size and any problem text are cleared. A page with no picture already
// counts as missing and isn't added, which keeps outdated a subset of pictures.
void ThumbnailList::refresh_page(int index)
{
    if (!session_ || stale_ || index < 0 || index >= count())
        return;
    if (model_->pictures.contains(index))
        model_->outdated.insert(index);
    model_->sizes[size_t(index)] = QSizeF();
    model_->problems.remove(index);
    // A picture under way may show the page before the change.
    model_->cancel_job(index);
    timer_.setInterval(0);
    timer_.start();
}

// One step of the timer: works out which rows near the view lack a picture and tops up the
// recorder's jobs to RENDERS_PER_TICK. It stops the timer when nothing can be done; a scroll, a
// show, an arriving picture or the end of a loan wakes it again.
void ThumbnailList::render_some_()
{
    // A hidden list draws nothing: its rows are drawn when it is shown (showEvent wakes it),
    // and meanwhile the page view has the thread to itself.
    if (!isVisible()) {
        timer_.stop();
        return;
    }
    // While another worker has the documents the rest follows once they are back.
    PageRecorder& recorder = PageRecorder::instance();
    // Documents lent while the recorder is busy are taken to be with the recorder, so more pages
    // may be queued. Lent while it is idle, they are with some other worker, and
    // LoanNotices::returned wakes the list afterwards.
    if (!session_ || !has_missing_() || (mupdf::documents_lent() && !recorder.busy())) {
        timer_.stop();
        return;
    }
    // Every picture the viewport shows, whole or in part, in page order; then the nearest
    // rows around them that the cache can hold. Rows beyond those wait until they come near.
    const auto missing = [this](int r) { return model_->missing(r) && !model_->jobs.contains(r); };
    // Jobs still open count against the limit: were it 3, two open jobs would leave room for one
    // more. At zero or below, the job loop further down doesn't run.
    const int wanted = RENDERS_PER_TICK - int(model_->jobs.size());
    QList<int> rows;
    // Rows in view are gathered without regard to wanted; the job loop takes the first of them,
    // and later ticks take the rest.
    const auto [shown_first, shown_last] = rows_in_view_();
    if (shown_first >= 0)
        for (int r = shown_first; r <= shown_last; ++r)
            if (missing(r))
                rows.append(r);
    if (rows.size() < wanted) {
        const auto [first, last] = rows_to_keep_();
        if (shown_first < 0) {
            for (int r = first; r >= 0 && r <= last && rows.size() < wanted; ++r)
                if (missing(r))
                    rows.append(r);
        }
        // Walks outwards from the view, the row after it and then the row before: with rows 10 to
        // 12 in view the order is 13, 9, 14, 8. With no row in view this loop is skipped, as the
        // one above has gone through the kept range from its start.
        for (int step = 1; shown_first >= 0 && rows.size() < wanted &&
                           (shown_last + step <= last || shown_first - step >= first);
             ++step) {
            if (shown_last + step <= last && missing(shown_last + step))
                rows.append(shown_last + step);
            if (shown_first - step >= first && missing(shown_first - step))
                rows.append(shown_first - step);
        }
    }
    // The pages are read and drawn on the recorder's worker, a few at a time; each picture
    // that arrives asks for the next. Meanwhile the timer looks in now and then, so the list
    // counts as drawing until the pictures are in.
    const qreal dpr = devicePixelRatioF();
    // Asking the document while a page is read would wait for the worker, which may be inside
    // a picture decoder for seconds: the rows then stand for the pages.
    const int pages = mupdf::documents_lent() ? count() : session_->claimed_page_count();
    for (int i = 0; i < wanted && i < rows.size(); ++i) {
        const int page = rows[i];
        // Between a change in the document and the rebuild of the list, the two counts can differ;
        // such a row is passed over.
        if (page >= count() || page >= pages)
            continue;
        // Drawn to fit the box at the page's own size, read with the page: its row may still
        // show a stand-in size.
        QPointer<ThumbnailModel> model = model_;
        // Storing the job under its page keeps later ticks from asking for it twice. The QPointer
        // turns null if the model is deleted, so a late picture isn't delivered to freed memory.
        // dpr is captured so that the picture is measured at the ratio it was drawn for, even if
        // the list has since moved to another screen.
        model_->jobs.insert(page, recorder.record(
                                      *session_, page, model_,
                                      [model, page, dpr](RecordedPage drawn) {
                                          if (model)
                                              model->take_picture(page, dpr, std::move(drawn));
                                      },
                                      QSizeF(thumb_w_, thumb_h_) * dpr));
    }
    // With no job open, nothing near the view can be drawn now, so the timer rests even if far
    // rows have no picture; otherwise a long document would keep it firing.
    if (model_->jobs.isEmpty())
        timer_.stop();
    else
        timer_.setInterval(WAIT_MS);
}

// The order of steps matters: pictures are scaled while iconSize() still gives the old box, and
// thumb_w_ and thumb_h_ change before the repaint asks for new placeholders.
void ThumbnailList::set_thumb_size(int width, int height)
{
    // Pictures are scaled to the new box until rendered again; placeholders are simply
    // made anew at the new size, once per page size.
    if (!stale_ && model_ != empty_) {
        for (auto it = model_->pictures.begin(); it != model_->pictures.end(); ++it) {
            const QPixmap old = it->pixmap(iconSize());
            if (old.isNull())
                continue;
            // The whole framed canvas is stretched to fill the new box, and marking the row
            // outdated has the page drawn again at that size.
            QPixmap picture = old.scaled(QSize(width, height) * old.devicePixelRatio(), Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
            picture.setDevicePixelRatio(old.devicePixelRatio());
            *it = QIcon(picture);
            model_->outdated.insert(it.key());
        }
        // Recording the new box keeps show_model_ from discarding these scaled pictures when the
        // document is shown again.
        model_->box = QSize(width, height);
    }
    // Open jobs were asked for at the old size; cancelling them frees their rows to be requested
    // again.
    model_->cancel_jobs();
    thumb_w_ = width;
    thumb_h_ = height;
    placeholders_.clear();
    model_->changed_all({Qt::DecorationRole});
    setIconSize(QSize(width, height));
    const int line = QFontMetrics(number_font_).height();
    setGridSize(QSize(width + 2 * spacing(), height + line + 2 * spacing()));
    doItemsLayout();
    if (session_ && !stale_) {
        evict_();
        wake_();
    }
}

void ThumbnailList::fit_to_width_()
{
    // Measured with the vertical scroll bar's room always kept: were the width taken from
    // the viewport, a new size that turns the scroll bar on or off would change the viewport
    // by the bar's width, and the next fit would size the thumbnails back, and so on.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    const int room = contentsRect().width() - std::max(18, bar + 4);
    // With 200 pixels of contents, a 14-pixel bar and a spacing of 6, room is 200 - 18 = 182 and
    // the width 170, if MAX_THUMB_W allows it.
    const int width = std::clamp(room - 2 * spacing(), 60, MAX_THUMB_W);
    // A change under 6 pixels is ignored, so it doesn't make the kept pictures outdated.
    if (std::abs(width - thumb_w_) < 6)
        return;
    // The rows move with the new size: keep the current page in view, or else the top row.
    const auto [first, last] = rows_in_view_();
    const int current = currentRow();
    const int anchor = current >= 0 && current >= first && current <= last ? current : first;
    // The height follows at 140 to 110: a width of 170 gives 216.36, rounded to 216.
    set_thumb_size(width, int(std::lround(width * 140.0 / 110.0)));
    if (anchor >= 0 && anchor < count())
        scrollTo(model_->index(anchor), anchor == current ? EnsureVisible : PositionAtTop);
}

void ThumbnailList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    wake_();
    if (grid_)
        return;
    // The timer is made on first need and restarted by each resize, so the fit runs once, 120 ms
    // after the last of a series, instead of scaling the pictures at each step.
    if (!fit_timer_) {
        fit_timer_ = new QTimer(this);
        fit_timer_->setObjectName(QStringLiteral("fit_timer"));
        fit_timer_->setSingleShot(true);
        fit_timer_->setInterval(120);
        connect(fit_timer_, &QTimer::timeout, this, &ThumbnailList::fit_to_width_);
    }
    fit_timer_->start();
}

void ThumbnailList::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    // The page view may have moved on while the panel was away; scrolling a hidden list
    // does not hold, so the current page is brought into view once the panel has its size.
    if (!grid_)
        QTimer::singleShot(0, this, [this] {
            if (currentIndex().isValid())
                scrollTo(currentIndex());
        });
    wake_();
}

// Flattens the selection's ranges into ascending, distinct page indexes. Ranges need not come in
// page order, so selecting 5 and then 2 gives {2, 5}. While stale_ is set the result is empty,
// since the rows may be another document's.
QList<int> ThumbnailList::selected_pages() const
{
    QList<int> out;
    if (stale_)
        return out;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            out.append(r);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Replaces the selection with pages, skipping indexes out of range. The first entry as passed in,
// before sorting, becomes the current row and is scrolled to. The list's own signals are blocked
// meanwhile, so listeners don't hear of a selection made by the program.
void ThumbnailList::select_pages(const QList<int>& pages)
{
    flush_();
    const QSignalBlocker block(this);
    // Neighbouring pages go in as one range: selecting every page stays cheap.
    QList<int> sorted;
    for (int page : pages)
        if (page >= 0 && page < count())
            sorted.append(page);
    std::sort(sorted.begin(), sorted.end());
    QItemSelection chosen;
    for (qsizetype i = 0; i < sorted.size();) {
        qsizetype j = i;
        // Pages {3, 4, 5, 9} become the ranges 3 to 5 and 9 to 9; comparing with <= lets
        // duplicates fall into the same range.
        while (j + 1 < sorted.size() && sorted[j + 1] <= sorted[j] + 1)
            ++j;
        chosen.select(model_->index(sorted[i]), model_->index(sorted[j]));
        i = j + 1;
    }
    selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    if (!pages.isEmpty() && pages.front() >= 0 && pages.front() < count()) {
        // NoUpdate moves the current row without touching the selection just made.
        selectionModel()->setCurrentIndex(model_->index(pages.front()), QItemSelectionModel::NoUpdate);
        scrollTo(model_->index(pages.front()));
    }
}

// Makes index the one selected row and brings it into view. With several rows selected it does
// nothing, because setCurrentRow uses ClearAndSelect and would collapse the selection. Signals are
// blocked, so the change isn't reported back to listeners.
void ThumbnailList::set_current_page(int index)
{
    if (stale_)
        return;
    if (index < 0 || index >= count())
        return;
    int selected = 0;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        selected += range.height();
    if (selected > 1 || currentRow() == index)
        return;
    const QSignalBlocker block(this);
    setCurrentRow(index);
    scrollTo(model_->index(index));
}

// A grid too narrow for two items side by side counts as one column too; comparing the tops of the
// first two rows tells. Drop places, the drop mark and the arrow keys depend on this.
bool ThumbnailList::one_column_() const
{
    if (!grid_ || count() < 2)
        return true;
    return row_rect(1).top() > row_rect(0).top();
}

// Turns a viewport point into an insertion row from 0 to count(): 3 means before row 3, count()
// means at the end. With several columns it looks at the items whose band covers that height and
// takes the first one whose centre lies right of the point; past the last centre it gives the row
// after the band.
int ThumbnailList::drop_row_at(const QPoint& position) const
{
    if (!one_column_()) {
        const int sp = spacing();
        bool band = false;
        int last_in_band = -1;
        for (int r = 0; r < count(); ++r) {
            const QRect rect = row_rect(r);
            // The band is widened by the spacing, so a point in the gap between two lines of items
            // still finds one.
            if (position.y() < rect.top() - sp || position.y() > rect.bottom() + sp)
                continue;
            band = true;
            if (rect.center().x() > position.x())
                return r;
            last_in_band = r;
        }
        if (band)
            return last_in_band + 1;
        if (count() > 0 && position.y() < row_rect(0).top())
            return 0;
        return count();
    }
    const QModelIndex index = indexAt(position);
    if (index.isValid()) {
        const QRect rect = visualRect(index);
        // The lower half of an item means after it: on row 4, a point below the centre gives 5 and
        // one above it gives 4.
        return index.row() + (position.y() > rect.center().y() ? 1 : 0);
    }
    for (int r = 0; r < count(); ++r)
        if (row_rect(r).center().y() > position.y())
            return r;
    return count();
}

// The drop mark is drawn after the base class has painted the items, so it lies over them. At the
// end there is no row to stand before, and the line goes after the last item instead.
void ThumbnailList::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    if (!drop_row_ || count() == 0)
        return;
    // Clamped because the rows may have changed since drop_row_ was set, possibly by a drag from
    // another window.
    const int row = std::clamp(*drop_row_, 0, count());
    const bool after = row == count();
    const QRect rect = row_rect(after ? count() - 1 : row);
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
    QModelIndex it;
    if (event->button() == Qt::LeftButton)
        it = indexAt(event->position().toPoint());
    // Pressing empty space may start a rubber band; pressing an item must not, as moving from
    // there drags pages.
    setSelectionRectVisible(!it.isValid());
    const bool plain = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    // Passing this press to the base class would reduce the selection to one page. With deferred
    // set, mouseReleaseEvent does that later if no drag began.
    if (it.isValid() && plain && selectionModel()->isSelected(it) && selected_pages().size() > 1) {
        // Held back so that the whole selection can be dragged.
        press_ = Press{event->position().toPoint(), it.row(), true};
        return;
    }
    QListView::mousePressEvent(event);
    // Checked after the base class has updated the selection: a Ctrl-click that deselects the item
    // leaves press_ empty, so it can't begin a drag.
    if (it.isValid() && selectionModel()->isSelected(it))
        press_ = Press{event->position().toPoint(), it.row(), false};
}

// Override cursors form a stack, so one is pushed at the first call and merely changed afterwards.
// cursor_set_ lets end_drag_ or the destructor pop it exactly once.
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

// Runs the page drag by hand, without QDrag. Once the pointer has moved the platform's drag
// distance, the drop mark goes either to this list or to the one under the pointer in another
// window. Over another window the cursor shows a copy, whereas here Shift chooses copying over
// moving.
void ThumbnailList::mouseMoveEvent(QMouseEvent* event)
{
    if (!press_ || !(event->buttons() & Qt::LeftButton)) {
        QListView::mouseMoveEvent(event);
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
        // Both the event's modifiers and the live keyboard state are read, so Shift counts if
        // either reports it.
        copy = (event->modifiers() | QGuiApplication::queryKeyboardModifiers()) & Qt::ShiftModifier;
        // Within 24 pixels of the top or bottom a move event scrolls by 16, so the pointer has to
        // keep moving for the list to keep scrolling.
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

// Finds the list or page view of another main window under a global point, with the row to insert
// at. Gives nothing over this window, over a window that isn't a QMainWindow, or over a view with
// no document.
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
    // The widget hit is often a viewport or other child, so the walk goes up to the list or view
    // that holds it.
    for (QWidget* w = at; w; w = w->parentWidget()) {
        if ((list = qobject_cast<ThumbnailList*>(w)) || (view = qobject_cast<PageView*>(w)))
            break;
    }
    QWidget* host = list ? static_cast<QWidget*>(list) : view;
    if (!host || host->window() == window())
        return std::nullopt;
    // Only a main window showing a document takes pages (not a dialog's preview).
    PdfSession* other = list ? list->session() : view->session();
    if (!qobject_cast<QMainWindow*>(host->window()) || !other)
        return std::nullopt;
    Target target{host->window(), list, 0};
    if (list) {
        target.row = list->drop_row_at(list->viewport()->mapFromGlobal(global));
        return target;
    }
    const QPointF scene = view->mapToScene(view->viewport()->mapFromGlobal(global));
    // Without a page under the pointer the pages go to the end. Over page index 2, the lower half
    // gives 3 and the upper half 2.
    target.row = other->page_count();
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

// Moves the drop mark between lists of other windows: foreign_ remembers the one marked last, so
// that it can be cleared when the pointer leaves it. A page view target has no list, so nothing is
// marked there, and nullopt just clears the old mark.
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

// Undoes what a drag leaves behind: the marks here and in another window, the override cursor and
// the view's own state. It runs both on release and on Escape, and press_ is cleared by those
// callers.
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

// Ends a drag, finishes a press that was held back, or passes the event to the base class. press_
// is copied and cleared first, so no path leaves it set.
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
                // The pages are turned into PDF bytes now, so the signal sent later carries no
                // reference to this document or its selection.
                pdf = pages_as_pdf(*session_, pages);
            } catch (const std::exception&) {
                log_recovered(QStringLiteral("Copying pages for a drag to another window"), std::current_exception(),
                              QStringLiteral("The pages are not dropped there."));
                return;
            }
            const QString name =
                session_->path().isEmpty() ? QStringLiteral("another document") : QFileInfo(session_->path()).fileName();
            QPointer<QWidget> other = target->window;
            const int row = target->row;
            const int n = int(pages.size());
            // The signal goes out from the event loop, so a receiver that rebuilds lists doesn't
            // do so inside this mouse event. The QPointer drops the signal if the target window is
            // gone by then.
            QTimer::singleShot(0, this, [this, other, pdf, row, name, n] {
                if (other)
                    emit pagesDroppedOnWindow(other.data(), pdf, row, name, n);
            });
            return;
        }
        // This row counts in the list as it stands before the move, with the dragged pages still
        // in place.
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
    // A press held back and not followed by a drag acts as a plain click: that page alone is
    // selected, and clicked is emitted by hand because the base class saw no press.
    if (press && press->deferred && !dragging_) {
        if (press->row >= 0 && press->row < count()) {
            const QModelIndex it = model_->index(press->row);
            clearSelection();
            setCurrentIndex(it);
            emit clicked(it);
        }
        return;
    }
    QListView::mouseReleaseEvent(event);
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
        QListView::keyPressEvent(event);
        return;
    }
    int key = event->key();
    // In one column Left and Right have no neighbour to go to, so they act as Up and Down.
    if (one_column_() && (key == Qt::Key_Left || key == Qt::Key_Right))
        key = key == Qt::Key_Left ? Qt::Key_Up : Qt::Key_Down;
    const int before = currentRow();
    // A copy carrying the mapped key goes to the base class, and its accepted state is handed
    // back, as that decides whether the original event travels on to the parent.
    QKeyEvent mapped(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat(), event->count());
    QListView::keyPressEvent(&mapped);
    event->setAccepted(mapped.isAccepted());
    if (grid_)
        return;
    const int after = currentRow();
    // Home and End report the page even if the row doesn't change: pressing Home on row 0 still
    // emits pageActivated(0).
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
    // CopyAction tells the source of the drag that its files are not being moved away.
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
    // The handler returns before the receivers run, so the program the files came from isn't kept
    // waiting while they are inserted.
    QTimer::singleShot(0, this, [this, paths, row] { emit filesDropped(paths, row); });
}

}  // namespace vivuruzoriz
