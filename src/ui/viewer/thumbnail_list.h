#pragma once
// The document's pages as small pictures: rendered a few per event-loop turn, visible ones
// first; drags move or copy pages here or hand them to another window as PDF bytes. Each
// document keeps its own rows and pictures, so showing it again does no work per page.
#include <QColor>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <optional>
#include <utility>

namespace vivuruzoriz {

class PdfSession;
class ThumbnailModel;

inline constexpr int THUMB_W = 110;
inline constexpr int THUMB_H = 140;
inline constexpr int MAX_THUMB_W = 600;
inline constexpr int RENDERS_PER_TICK = 3;
// Rendered pictures a list keeps; those farthest from the rows in view go first and are
// rendered again when they come back.
inline constexpr qint64 THUMB_CACHE_BYTES = qint64(16) << 20;
inline const QColor DROP_LINE{61, 165, 255};

class ThumbnailList : public QListView {
    Q_OBJECT
public:
    explicit ThumbnailList(QWidget* parent, QSize size = {THUMB_W, THUMB_H}, bool grid = false);
    ~ThumbnailList() override;

    // Showing the document already shown builds its rows afresh (it was replaced); another
    // document it has shown before comes back as it was left.
    void set_session(PdfSession* session);
    PdfSession* session() const { return session_; }
    // Lets go of what is kept for a document that leaves the window.
    void forget(PdfSession* session);
    // mapping[new index] = old index, or none for a new or changed page.
    void apply_page_mapping(const QList<std::optional<int>>& mapping, const QList<int>& select);
    void refresh_labels();
    void refresh_page(int index);
    void set_thumb_size(int width, int height);
    QList<int> selected_pages() const;
    void select_pages(const QList<int>& pages);
    void set_current_page(int index);
    int drop_row_at(const QPoint& position) const;

    int thumb_w() const { return thumb_w_; }
    int thumb_h() const { return thumb_h_; }
    bool grid() const { return grid_; }
    int count() const;
    int currentRow() const;
    // Makes the row current and selects it alone.
    void setCurrentRow(int row);
    QRect row_rect(int row) const;
    QIcon icon_at(int row) const;
    QString text_at(int row) const;
    QString tool_tip_at(int row) const;
    // Rows still showing a placeholder or an outdated picture.
    bool is_unrendered(int row) const;
    QSet<int> unrendered() const;
    // Rows showing a rendered picture (current or outdated) rather than a placeholder.
    QSet<int> pictured() const;
    qint64 picture_bytes() const;
    // Whether rows are still being drawn; false once it has stopped for want of work.
    bool drawing() const { return timer_.isActive(); }
    std::optional<int> drop_row() const { return drop_row_; }
    bool dragging() const { return dragging_; }

signals:
    void pageActivated(int row);
    void moveRequested(const QList<int>& pages, int row);
    void copyRequested(const QList<int>& pages, int row);
    void filesDropped(const QStringList& paths, int row);
    // Pages dragged onto another window's page list or view, as a PDF of `count` pages from
    // the document `name`, to go in before its page `row`.
    void pagesDroppedOnWindow(QWidget* window, const QByteArray& pdf, int row, const QString& name, int count);
    void itemSelectionChanged();

protected:
    virtual void rebuild_(const QList<std::optional<int>>& mapping);
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class ThumbnailModel;
    struct Press {
        QPoint pos;
        int row = -1;  // a row, not an item: a rebuild during the press deletes the items
        bool deferred = false;
    };
    // Where a page drag would land in another window.
    struct Target {
        QPointer<QWidget> window;
        QPointer<ThumbnailList> list;
        int row = 0;
    };

    void render_some_();
    void fit_to_width_();
    double fit_scale_(const QSizeF& points) const;
    QIcon placeholder_(const QSizeF& points) const;
    // Shows the document's kept rows, or new ones when there are none or `fresh`.
    void show_model_(bool fresh);
    bool has_missing_() const;
    // First and last row the viewport shows, in part or whole; {-1, -1} when none.
    std::pair<int, int> rows_in_view_() const;
    // The rows whose pictures stay: those in view and their nearest neighbours, as many as
    // the cache holds.
    std::pair<int, int> rows_to_keep_() const;
    int cache_capacity_() const;
    void evict_();
    void wake_();
    // The grid set aside by its container (not merely inside a hidden window).
    bool set_aside_() const;
    // Builds the items a set-aside grid put off.
    void flush_();
    bool one_column_() const;
    std::optional<Target> other_window_target_(const QPoint& global) const;
    void show_on_(const std::optional<Target>& target);
    void end_drag_();
    void set_drag_cursor_(bool copy);
    static QStringList pdf_paths_(const QMimeData* data);

    int thumb_w_;
    int thumb_h_;
    bool grid_;
    PdfSession* session_ = nullptr;
    ThumbnailModel* model_ = nullptr;
    ThumbnailModel* empty_ = nullptr;
    QHash<PdfSession*, ThumbnailModel*> models_;
    // One placeholder per distinct picture size, shared by every row of that size.
    mutable QHash<quint64, QIcon> placeholders_;
    // A grid set aside builds its items for a new document only once it is needed.
    bool stale_ = false;
    QTimer timer_;
    QTimer* fit_timer_ = nullptr;
    std::optional<int> drop_row_;
    std::optional<Press> press_;
    bool dragging_ = false;
    bool cursor_set_ = false;
    bool cursor_copy_ = false;
    QPointer<ThumbnailList> foreign_;
    QFont number_font_;
};

// Centres the picture in a transparent box of exactly box_w x box_h, with a hairline frame.
QPixmap framed(const QPixmap& picture, int box_w = THUMB_W, int box_h = THUMB_H);

}  // namespace vivuruzoriz
