#pragma once
// The document canvas of a main window: every page of the shown document is one
// PageItem in a scene measured in points. The view never changes the document; input
// leaves it as signals and the owners of overlays give back what to show.
#include "ui/viewer/draw_style.h"
#include "ui/viewer/note_popups.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/rulers.h"

#include <QColor>
#include <QCursor>
#include <QGraphicsItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QList>
#include <QPainterPath>
#include <QPixmap>
#include <QGraphicsProxyWidget>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace vivuruzoriz {

class PdfSession;

inline constexpr double PAGE_GAP = 12.0;
inline const QColor BACKGROUND{96, 99, 102};
inline constexpr double MIN_ZOOM = 0.1;
inline constexpr double MAX_ZOOM = 8.0;
inline constexpr double ZOOM_STEP = 1.2;
inline constexpr int DEFAULT_CACHE_MB = 200;
inline constexpr int SETTLE_MS = 150;
inline constexpr double MIN_DRAG = 3.0;
inline constexpr double WHEEL_TURN_PAUSE = 0.35;  // seconds
inline constexpr std::array<int, 10> AUTO_SCROLL_SPEEDS{15, 25, 40, 60, 90, 130, 180, 250, 350, 500};
inline constexpr int AUTO_SCROLL_START = 3;

// The grid: a line every 72 / 4 = 18 pt, every fourth one major; also the snap step.
inline constexpr double GRID_SPACING = 72.0;
inline constexpr int GRID_SUBDIVISIONS = 4;
inline constexpr double GRID_STEP = GRID_SPACING / GRID_SUBDIVISIONS;
inline const QColor GRID_COLOR{80, 140, 230, 90};
inline const QColor GRID_MINOR_COLOR{80, 140, 230, 40};
inline const QColor GUIDE_COLOR{0, 170, 200};

// The grid lines across one extent of a page (0, 18, ... up to and including the extent),
// each with whether it is a major (inch) line.
QList<std::pair<double, bool>> grid_lines(double extent);
// The nearest multiple of the grid step, halves going to the even multiple.
double snap_value(double value);

enum class ZoomMode { CUSTOM, FIT_WIDTH, FIT_PAGE, FIT_HEIGHT, FIT_VISIBLE };
QString zoom_mode_value(ZoomMode mode);  // "custom", "fit_width", ...

// Stored in the view_layout setting by its value.
enum class LayoutMode { SINGLE, TWO_UP, GRID_2X2, SINGLE_PAGE, TWO_PAGE };
QString layout_mode_value(LayoutMode mode);  // "single", "two_up", ...
std::optional<LayoutMode> layout_mode_from_value(const QString& value);
int layout_columns(LayoutMode mode);
bool layout_paged(LayoutMode mode);  // one row at a time
int layout_rows_to_fit(LayoutMode mode);

// A place in the document: a page and the y, in that page's displayed points, of the
// window's top edge. It survives zoom changes.
struct ViewPosition {
    int page = 0;
    double y = 0.0;
    bool operator==(const ViewPosition&) const = default;
};

// Where a document tab's view stood; kept by the window per tab, never written to a file.
struct ViewState {
    int rotation = 0;
    double zoom = 1.0;
    ZoomMode mode = ZoomMode::FIT_WIDTH;
    int h = 0;
    int v = 0;
    QList<ViewPosition> back;
    QList<ViewPosition> forward;
    bool operator==(const ViewState&) const = default;
};

class PageView;

// What a press-move-release gesture on the view does: draws (a draw kind, or an area for
// the area tool), drags markup frames, or drags a note box.
enum class GestureMode { DRAW, AREA, MOVE, RESIZE, GROUP, MARQUEE, POPUP_MOVE, POPUP_RESIZE };

// Seconds on a clock that never jumps.
double monotonic_seconds();

// One page; its local coordinates are the page's displayed coordinates in points.
class PageItem : public QGraphicsItem {
public:
    PageItem(int index, const QSizeF& size, PageView* view);
    const int index;

    QRectF boundingRect() const override { return rect_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QRectF rect_;
    PageView* view_;
};

class PageView : public QGraphicsView, public RulerHost {
    Q_OBJECT

public:
    static constexpr int HISTORY = 100;

    explicit PageView(QWidget* parent = nullptr);
    ~PageView() override;

    // Showing a document (none clears the view). upright resets Rotate View; a state
    // brings a tab's view back.
    void set_session(PdfSession* session, bool upright = false, const std::optional<ViewState>& state = std::nullopt);
    PdfSession* session() const { return session_; }
    ViewState view_state() const;
    // mapping[new index] = old index, or none for a new or changed page.
    void apply_page_mapping(const QList<std::optional<int>>& mapping, int focus);
    // Lets go of what is kept for a document that leaves the window.
    void forget(PdfSession* session);
    // Once a long document's pages are read (its first screen was laid out with the first
    // page's size for every page): lays the pages out with their own sizes where any
    // differs, the page shown keeping its place on the screen.
    void take_page_sizes();

    LayoutMode layout_mode() const { return layout_; }
    bool cover_separate() const { return cover_separate_; }
    void set_layout(LayoutMode mode, std::optional<bool> cover_separate = std::nullopt);
    double page_gap() const { return gaps_shown_ ? PAGE_GAP : 0.0; }
    void set_show_gaps(bool on);
    PageItem* page_item(int index) const;
    int view_rotation() const { return rotation_; }
    void rotate_view(int degrees);

    // Hooks set by the window: the page thumbnail under a global point (while markup is
    // dragged), and the rectangle of what is drawn on a page (Fit Visible).
    std::function<std::optional<int>(const QPoint&)> drag_page_picker;
    std::function<std::optional<QRectF>(int)> content_bounds;

    // Paging and zoom.
    int page_count() const { return int(items_.size()); }
    int current_page() const { return current_page_; }
    bool turn_page(int step);
    void step_page(int step);
    void go_to_page(int page);
    double zoom() const { return zoom_; }
    ZoomMode zoom_mode() const { return zoom_mode_; }
    void set_zoom(double zoom, ZoomMode mode = ZoomMode::CUSTOM, bool anchor_mouse = false);
    void zoom_in();
    void zoom_out();
    void fit_width();
    void fit_page();
    void fit_height();
    void fit_visible();
    void zoom_to_rect(int page, const QRectF& rect);

    // Renders and their cache.
    void refresh();
    void refresh_page(int index);
    // The best render at hand (null when none); schedules a sharper one when needed.
    QPixmap pixmap_for(int page);
    qint64 cache_bytes() const;
    qint64 cache_limit() const { return cache_limit_; }
    void set_cache_limit(int megabytes);
    void trim_cache(std::optional<QRectF> visible = std::nullopt);
    // Runs `done` once the current page has been painted with its render (at once, queued,
    // when there is nothing to paint): work a document's opening can put off comes after
    // its first page is seen.
    void when_page_shown(std::function<void()> done);

    // Previous View / Next View.
    bool can_go_back() const { return !back_.isEmpty(); }
    bool can_go_forward() const { return !forward_.isEmpty(); }
    void go_back();
    void go_forward();

    // Automatic scrolling.
    bool auto_scrolling() const { return auto_timer_.isActive(); }
    bool toggle_auto_scroll();
    void stop_auto_scroll();
    double auto_scroll_speed(int step);
    void set_auto_direction(int direction);

    // Whether a drawing of a view that has gone still runs: one inside a picture decoder
    // that can't be stopped is left to end on its own.
    static bool drawings_left();

signals:
    void currentPageChanged(int page);
    void historyChanged();
    void handToolChanged(bool on);
    void viewToolChanged(const QString& tool);
    void loupeMoved(int page, const QPointF& point);
    void zoomChanged(double zoom);
    void autoScrollChanged(bool running);
    void autoScrollSpeedChanged(double speed);
    void brushStep(int step);
    void areaDrawn(int page, const QRectF& rect);
    void markClicked(const QString& mark_id, bool additive);
    void areaToolCanceled();
    void fieldClicked(const QString& field_key);
    void fieldTab(bool forward);
    void shapeDrawn(DrawKind kind, int page, const QVariant& data);
    void drawToolCanceled();
    void markupClicked(const QString& item_id);
    void markupMoved(const QString& item_id, const QRectF& rect);
    void markupMovedToPage(const QString& item_id, int page, const QRectF& rect);
    void markupDoubleClicked(const QString& item_id);
    void markupContextMenu(const QString& item_id, const QPoint& global_pos);
    void popupMoved(const QString& item_id, const QRectF& box);
    void popupToggled(const QString& item_id, bool open);
    void popupEditRequested(const QString& item_id);
    void popupReplyRequested(const QString& item_id);
    void markupDragStarted(const QString& item_id);
    void markupDragCanceled(const QString& item_id);
    void markupClickReleased(const QString& item_id);
    void groupChanged(const QStringList& item_ids);
    void selectionChanged();
    void markupGroupMoved(const QStringList& item_ids, const QPointF& delta);
    void markupGroupMovedToPage(const QStringList& item_ids, int page, const QList<QRectF>& rects);
    void linkClicked(int link_id);
    void pageContextMenu(const QPoint& global_pos);
    void cursorMoved(int page, const QPointF& point);
    void fieldKey(const QString& field_key, int key);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Input dispatch (page_view_input.cpp).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct CacheEntry {
        double scale = 0.0;
        QPixmap pixmap;  // null when the page failed to render at this scale
        std::list<int>::iterator order;
        // The page changed since: still shown, so an edit never blanks the page, until
        // its fresh picture arrives.
        bool stale = false;
    };
    struct Inflight {
        quint64 job = 0;
        double scale = 0.0;
    };

    // Layout (page_view.cpp).
    void build_items();
    void relayout_keeping_page();
    // The pages of the last few documents left, kept in their own scenes with their layout:
    // coming back to a tab neither builds nor deletes an item per page. Overlays are not
    // kept; they are drawn again from the document.
    struct ParkedScene {
        quint64 session = 0;
        QGraphicsScene* scene = nullptr;
        QList<PageItem*> items;
        QList<double> row_tops;
        QList<double> row_heights;
        QList<int> row_first_page;
        QList<int> page_row;
        double content_width = 0.0;
        // What the layout was made from.
        QList<QSizeF> sizes;
        int rotation = 0;
        LayoutMode layout = LayoutMode::SINGLE;
        bool cover_separate = false;
        bool gaps_shown = true;
    };
    void park_scene();
    bool unpark_scene();
    void drop_parked_scene(quint64 session);
    std::list<ParkedScene> parked_scenes_;  // most recently left first

    // Paging (page_view_paging.cpp).
    void show_row(int row, bool at_bottom);
    void update_current_page(std::optional<int> prefer = std::nullopt);
    double points_to_pixels() const;
    void apply_zoom_mode();
    double render_scale() const;
    QRectF visible_scene_rect() const;
    void scroll_to_scene_y(double y);
    bool is_paged() const { return layout_paged(layout_); }

    // Rendering (page_view_render.cpp).
    static qint64 pixmap_bytes(const QPixmap& pixmap);
    // Has a picture of its present content (perhaps at another zoom).
    bool drawn(int page) const;
    bool on_screen(int page, const QRectF& visible) const;
    void render_next();
    // Sends the pages on screen without a render to the workers before a paint, so they
    // render while the screen is painted with blank sheets.
    void request_shown_renders();
    // The pages whose renders the cache keeps beyond its byte budget's order.
    std::optional<std::pair<int, int>> kept_pages() const;
    void take_renders();
    void keep_render(int page, double scale, const QPixmap& pixmap);
    void store_render(int page, double scale, const QPixmap& pixmap);
    void drop_render(int page);
    void spare(QImage&& pixels);
    void clear_renders();
    // The renders on screen when a document is left, shown at once when it comes back (and
    // rendered again if the zoom changed meanwhile); one screenful for each of the last few.
    struct Parked {
        quint64 session = 0;
        std::vector<std::tuple<int, double, QPixmap>> renders;
    };
    static constexpr int PARKED_DOCUMENTS = 4;
    void park_renders();
    void unpark_renders();
    void drop_parked(quint64 session);

    // History and automatic scrolling (page_view_history.cpp).
    ViewPosition position() const;
    void remember(int destination);
    void restore(const ViewPosition& where);
    void auto_tick();

    PdfSession* session_ = nullptr;
    int rotation_ = 0;
    QList<PageItem*> items_;
    QList<double> row_tops_;
    QList<double> row_heights_;
    QList<int> row_first_page_;
    QList<int> page_row_;
    std::optional<int> shown_row_;
    double content_width_ = 0.0;
    LayoutMode layout_ = LayoutMode::SINGLE;
    bool cover_separate_ = false;
    bool gaps_shown_ = true;

    double zoom_ = 1.0;
    ZoomMode zoom_mode_ = ZoomMode::FIT_WIDTH;
    int current_page_ = -1;
    double last_wheel_turn_ = 0.0;
    bool turned_by_wheel_ = false;

    std::unordered_map<int, CacheEntry> cache_;
    std::list<int> cache_order_;  // least recently used first
    qint64 cache_limit_ = qint64(DEFAULT_CACHE_MB) * 1024 * 1024;
    QSet<int> pending_;
    QHash<int, Inflight> inflight_;
    struct RenderResults;
    std::shared_ptr<RenderResults> results_;  // finished on the workers, not yet taken
    QList<QImage> spare_images_;  // pixels of dropped renders, reused to spare fresh memory
    std::list<Parked> parked_;    // most recently left first
    quint64 next_job_ = 0;
    QTimer render_timer_;
    QTimer settle_timer_;
    QList<std::function<void()>> page_shown_waiters_;
    void release_page_shown_waiters_();
    // A child of the view while it lives; a drawing still inside a picture decoder when the
    // view goes keeps it until it ends (never waited for).
    QThreadPool* render_pool_ = nullptr;
    // How the workers reach the view: cleared when the view goes.
    struct Link {
        std::mutex mutex;
        PageView* view = nullptr;
    };
    std::shared_ptr<Link> link_;

    QList<ViewPosition> back_;
    QList<ViewPosition> forward_;
    bool jumping_ = false;
    QTimer auto_timer_;
    int auto_speed_ = AUTO_SCROLL_START;
    int auto_direction_ = 1;
    double auto_carry_ = 0.0;
    double auto_last_ = 0.0;
    int auto_dwell_ = 0;

    QGraphicsScene* scene_;
    quint64 scene_builds_ = 0;  // counts scene rebuilds, which delete every item on it

    // ---- Overlays over the pages (page_view_overlays.cpp) ----
public:
    // Every setter replaces all overlays of its kind; rectangles are in displayed page
    // coordinates, and entries for pages that do not exist are skipped.
    // A layer's rectangles are kept as data; items exist only for the pages near the screen
    // and come and go as pages scroll in and out. `current` is (page, index on that page).
    void set_highlights(const QString& name, const PageRects& rects, const QColor& color,
                        std::optional<std::pair<int, int>> current = std::nullopt);
    // Adds rectangles after those each page has (a new layer takes `color`); only pages near
    // the screen get items, so the cost is that of what is added, whatever the layer holds.
    void add_highlights(const QString& name, const PageRects& more, const QColor& color);
    // Moves a layer's current rectangle: only the two rectangles concerned change look.
    void set_highlight_current(const QString& name, std::optional<std::pair<int, int>> current);
    void clear_highlights(const QString& name);
    // Every page's link areas at once (pages left out have none).
    void set_link_overlays(const QMap<int, QList<LinkOverlay>>& overlays);
    // Link areas read page by page from `source` as pages come near the screen; what was
    // known before is forgotten.
    using LinkSource = std::function<QList<LinkOverlay>(int page)>;
    void set_link_source(LinkSource source);
    // Forgets these pages' link areas; the source is asked again when they are near.
    void reload_link_pages(const QSet<int>& pages);
    void show_rect(int page, const QRectF& rect);
    void go_to_point(int page, double y);
    void show_area(int page, const QRectF& rect, bool flash = true);

    void set_mark_overlays(const OverlayMap& marks);
    QSet<QString> selected_marks() const { return selected_marks_; }
    void set_selected_marks(const QSet<QString>& ids);
    void show_mark(const QString& mark_id);

    void set_field_overlays(const FieldMap& fields);
    void set_fields_highlighted(bool on);
    bool fields_highlighted() const { return fields_highlighted_; }
    void set_focused_field(const std::optional<QString>& key);
    std::optional<QString> focused_field() const { return focused_field_; }
    std::optional<std::pair<int, QRectF>> field_rect(const QString& key) const;
    void set_interaction(bool fields, bool markup);
    bool fields_interactive() const { return fields_interactive_; }
    bool markup_interactive() const { return markup_interactive_; }

    std::optional<QRect> field_screen_rect(const QString& key) const;
    // The one in-page editor: over a field, or a typing editor at a rectangle.
    QGraphicsProxyWidget* show_editor(const QString& key, QWidget* widget);
    QGraphicsProxyWidget* show_editor_at(int page, const QRectF& rect, QWidget* widget);
    void remove_editor();
    QGraphicsProxyWidget* editor() const { return editor_; }
    // Where in its field the last press on a field landed; the forms controller reads and clears it.
    std::optional<QPointF> field_click_point;

    // Markup frames and their selection: one frame, or a group of two or more.
    using MarkupLabels = QHash<QString, std::pair<QString, QString>>;  // id -> (text, tooltip)
    void set_markup_overlays(const MarkupMap& frames, const std::optional<MarkupLabels>& labels = std::nullopt);
    // Frames asked for page by page as pages come near the screen (source), with the page an
    // id belongs to (page_of) so a frame off screen can still be reached by its id. Frames
    // exist only for the pages near the screen, whichever way they were given.
    using MarkupSource = std::function<QList<MarkupEntry>(int page)>;
    using MarkupPageOf = std::function<std::optional<int>(const QString& item_id)>;
    void set_markup_source(MarkupSource source, MarkupPageOf page_of);
    // Makes the frames of the pages near the screen and drops those of pages far from it.
    void sync_markup_pages();
    // The same, with the highlights, on the next turn of the event loop (a page painted
    // without its frames or highlights).
    void queue_markup_sync();
    bool markup_page_made(int page) const { return markup_pages_.contains(page); }
    std::optional<QString> selected_markup() const { return selected_markup_; }
    void set_selected_markup(const std::optional<QString>& item_id);
    void set_group_select(bool on);
    QStringList selected_group() const;
    void set_group(const QStringList& item_ids);
    void set_bounding_boxes(bool on);
    std::optional<std::pair<int, QRectF>> markup_rect(const QString& item_id);
    // Makes the frame's page first when it is known but far from the screen.
    overlays::MarkupOverlay* markup_item(const QString& item_id);
    // The small bar over the selected frame; it keeps its screen size at every zoom.
    void set_item_bar(const std::optional<QString>& item_id, QWidget* widget);
    QGraphicsProxyWidget* item_bar() const { return item_bar_; }

    // The items now on the pages, for the input handling.
    // A layer's items now on the pages, page by page.
    QList<QGraphicsRectItem*> highlight_items(const QString& name) const;
    // Whether the page's highlight items are made (it was near the screen when last looked).
    bool highlight_page_made(int page) const { return highlight_pages_.contains(page); }
    QList<overlays::LinkOverlay*> link_items() const;
    QList<overlays::MarkOverlay*> mark_items(const QString& mark_id) const { return mark_items_.value(mark_id); }
    QHash<QString, overlays::FieldOverlay*> field_items() const { return field_items_; }

protected:
    bool focusNextPrevChild(bool next) override;

private:
    struct HighlightLayer {
        PageRects rects;
        QColor color;
        std::optional<std::pair<int, int>> current;
    };
    // Makes every overlay again from the stored data after the page items were rebuilt.
    void rebuild_overlays();
    void draw_highlights(const QString& name);
    // Makes the highlight items of the pages near the screen and drops those of pages far off.
    void sync_highlight_pages();
    // The pages within `screens` of the screen, and those around the current page.
    QList<std::pair<int, int>> highlight_bands(double screens) const;
    void make_highlight_page(int page);
    void drop_highlight_page(int page);
    // Items for the layer's rectangles on the page from index `from` on.
    void make_layer_items(const QString& name, const HighlightLayer& layer, int page, qsizetype from = 0);
    void draw_links();
    // Link areas are made for the pages around the current one and those on screen only:
    // a manual has links on every page, and thousands of items slow every open.
    void draw_links_near();
    void draw_marks();
    void draw_fields();
    void draw_markup();
    void update_field_states();

    QStringList highlight_order_;  // layer names in the order first set
    QHash<QString, HighlightLayer> highlights_;
    // By layer, then page; a page's items follow its rectangles one for one.
    QHash<QString, QMap<int, QList<QGraphicsRectItem*>>> highlight_items_;
    QSet<int> highlight_pages_;  // the pages whose items exist, for every layer
    QTimer jump_timer_;
    QMap<int, QList<LinkOverlay>> links_;  // the pages known, with or without links
    LinkSource link_source_;
    QHash<int, QList<overlays::LinkOverlay*>> link_items_;  // by page, for every page drawn
    OverlayMap marks_;
    QHash<QString, QList<overlays::MarkOverlay*>> mark_items_;
    QSet<QString> selected_marks_;
    FieldMap fields_;
    QHash<QString, overlays::FieldOverlay*> field_items_;
    QList<QGraphicsItem*> field_looks_;
    bool fields_highlighted_ = true;
    std::optional<QString> focused_field_;
    bool fields_interactive_ = true;
    bool markup_interactive_ = false;
    QPointer<QGraphicsProxyWidget> editor_;
    MarkupMap markup_;
    MarkupLabels labels_;
    QHash<QString, overlays::MarkupOverlay*> markup_items_;
    MarkupSource markup_source_;
    MarkupPageOf markup_page_of_;
    QHash<QString, int> markup_index_;                      // id -> page, for the entries at hand
    QHash<int, QList<overlays::MarkupOverlay*>> markup_pages_;  // the pages whose frames exist
    bool markup_sync_queued_ = false;
    // First and last page within `screens` screen heights of the visible area; none when no page.
    std::optional<std::pair<int, int>> pages_near(double screens) const;
    void make_markup_page(int page);
    void drop_markup_page(int page);
    void index_markup_page(int page);
    std::optional<QString> selected_markup_;
    QStringList group_;
    bool group_select_ = false;
    QPointer<QGraphicsProxyWidget> item_bar_;
    void remove_item_bar();

    // ---- Tools, drawing and previews (page_view_tools.cpp) ----
public:
    // One word of a page as the word provider gives it: its shown box and its line.
    struct PageWord {
        QRectF rect;
        qint64 line = 0;
    };
    using WordProvider = std::function<QList<PageWord>(int page)>;
    using NoteAnchors = QMap<int, QList<std::pair<QString, QRectF>>>;
    using NotePopups = QMap<int, QList<NotePopup>>;

    // Snap to Grid, shared by every view.
    static inline bool snap_to_grid = false;
    static void set_snap(bool on) { snap_to_grid = on; }
    static QPointF snapped(const QPointF& point);
    static bool _on_widget(const QList<QGraphicsItem*>& items);

    bool area_tool() const { return area_tool_; }
    void set_area_tool(bool on);
    std::optional<DrawKind> draw_tool() const { return draw_tool_; }
    void set_draw_tool(std::optional<DrawKind> kind, bool text_cursor = false);
    // "dynamic_zoom", "loupe", or empty for none.
    QString view_tool() const { return view_tool_; }
    void set_view_tool(const QString& name);
    bool hand_tool() const { return hand_tool_; }
    void set_hand_tool(bool on);
    std::optional<double> brush() const { return brush_; }
    void set_brush(std::optional<double> diameter);
    Qt::CursorShape cursor_shape() const;
    const DrawStyle& draw_style() const { return draw_style_; }
    void set_draw_style(const DrawStyle& style) { draw_style_ = style; }
    void set_word_provider(WordProvider provider) { word_provider_ = std::move(provider); }
    void set_pointer_text_selection(const std::optional<DrawStyle>& style) { pointer_style_ = style; }
    void set_placement_ghost(const std::optional<QPixmap>& picture, const std::optional<QSizeF>& size = std::nullopt);
    QGraphicsPixmapItem* placement_ghost() const { return ghost_item_; }
    void set_drag_ghost(const QPixmap& picture);
    void linger(int page, QGraphicsItem* item);
    void _drop_lingering(int page);
    QList<QGraphicsItem*> lingering(int page) const { return lingering_.value(page); }
    bool polygon_in_progress() const { return polygon_.has_value(); }

    // Note boxes and the click areas that open them.
    void set_note_popups(const NotePopups& popups, const std::optional<NoteAnchors>& anchors = std::nullopt);
    std::optional<QRectF> popup_rect(const QString& item_id) const;
    NotePopupItem* popup_item(const QString& item_id) const { return popup_items_.value(item_id); }
    QList<NoteAnchor*> note_anchors() const { return anchor_items_; }

private:
    // ---- Shared by the drawing, frame-drag and note-box gestures ----
    // One press-move-release gesture at a time (drawing, frame drags, note-box drags).
    struct Gesture {
        GestureMode mode = GestureMode::DRAW;
        std::optional<DrawKind> kind;      // what a DRAW gesture draws; an AREA has none and snaps
        PageItem* page = nullptr;          // the page the gesture belongs to
        QPointF origin;                    // press point in that page's coordinates
        QGraphicsItem* item = nullptr;     // drawing preview, or the marquee's SelectionBox
        QList<QPointF> points;
        QPainterPath path;
        std::optional<DrawStyle> style;
        // TEXT
        bool pointer = false;              // the pointer text selection, not the draw tool
        QList<PageWord> words;
        int start_word = -1;
        std::optional<std::pair<int, int>> selection;
        QList<QGraphicsRectItem*> word_boxes;
        // MOVE / RESIZE
        overlays::MarkupOverlay* overlay = nullptr;
        QRectF start;
        int corner = -1;                   // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
        bool started = false;
        QGraphicsPixmapItem* ghost = nullptr;
        std::optional<int> thumbnail;
        // GROUP / MARQUEE
        QString hit;
        QList<std::pair<overlays::MarkupOverlay*, QRectF>> members;
        bool collapse = false;
        QPointF delta;
        bool add = false;
        QPointF release_point;
        // note-box drags
        NotePopupItem* popup = nullptr;
        QString popup_corner;
    };
    std::optional<Gesture> gesture_;

    struct Polygon {
        PageItem* page = nullptr;
        QList<QPointF> corners;
        QGraphicsPathItem* outline = nullptr;
        bool closed = false;
    };
    struct ViewGesture {
        double press_y = 0.0;
        double zoom = 1.0;
        QPointF press;
        QPointF scene;
    };

    QPointF to_scene(const QPointF& viewport_pos) const;
    QList<QGraphicsItem*> items_under(const QPointF& viewport_pos) const;
    void update_cursor();
    QCursor brush_cursor(double diameter) const;
    void forget_tool_items();
    DrawStyle gesture_style() const;
    // words: the page's words when the caller already has them (a text gesture asks once).
    void start_drawing(PageItem* page, const QPointF& origin, std::optional<DrawKind> kind = std::nullopt,
                       const std::optional<DrawStyle>& style = std::nullopt, bool pointer = false,
                       std::optional<QList<PageWord>> words = std::nullopt);
    void drawing_move(const QPointF& viewport_pos);
    void drawing_release(Gesture& g, const QPointF& viewport_pos);
    void text_preview(Gesture& g, const QPointF& point);
    void clear_word_boxes(Gesture& g);
    bool pointer_text_press(const QPointF& scene_pos);
    void poly_click(PageItem* page, const QPointF& viewport_pos);
    void poly_redraw(const std::optional<QPointF>& pointer = std::nullopt);
    void finish_polygon();
    void drop_drawing_tools();
    void cancel_polygon();
    QRectF ghost_rect(const QPointF& centre) const;
    QRectF ghost_fit(const QRectF& box) const;
    void show_ghost(PageItem* page, const QRectF& rect);
    void remove_ghost();
    void view_tool_press(const QPointF& viewport_pos);
    void view_tool_move(const QPointF& viewport_pos);
    void loupe_at(const QPointF& viewport_pos);
    bool note_hover(const QPointF& viewport_pos);
    NotePopupItem* popup_under(const QList<QGraphicsItem*>& under, const QPointF& scene_pos) const;
    void note_press(NotePopupItem* box, const QPointF& scene_pos);
    void draw_popups();

    bool area_tool_ = false;
    std::optional<DrawKind> draw_tool_;
    bool text_cursor_ = false;
    QString view_tool_;
    bool hand_tool_ = false;
    std::optional<double> brush_;
    DrawStyle draw_style_;
    WordProvider word_provider_;
    std::optional<DrawStyle> pointer_style_;
    std::optional<QPixmap> ghost_picture_;
    QSizeF ghost_size_;
    QGraphicsPixmapItem* ghost_item_ = nullptr;
    std::optional<Polygon> polygon_;
    std::optional<ViewGesture> view_gesture_;
    QHash<int, QList<QGraphicsItem*>> lingering_;
    NotePopups popups_;
    NoteAnchors anchors_;
    QHash<QString, NotePopupItem*> popup_items_;
    QList<NoteAnchor*> anchor_items_;
    std::optional<QCursor> cursor_before_popup_;


    // Provided by page_view_tools.cpp:
    PageItem* page_at(const QPointF& scene_pos) const;                // by page geometry only, first in page order
    QPointF clamped(PageItem* page, const QPoint& viewport_pos) const; // viewport point into page coords, clamped to the page
    // Ends the gesture without a result; frame and group gestures go through
    // frame_drag_cancel first, then g.item and g.ghost are removed here.
    void cancel_drag();

    // Provided by page_view_drags.cpp; the dispatch calls them:
    bool start_frame_gesture(GestureMode mode, overlays::MarkupOverlay* frame, const QPointF& scene_pos);
    void start_move(overlays::MarkupOverlay* frame, const QPointF& scene_pos);            // press on a frame that is movable
    void start_resize(overlays::MarkupOverlay* frame, int corner, const QPointF& scene_pos);
    bool group_press(const QPointF& scene_pos, const QList<QGraphicsItem*>& under, Qt::KeyboardModifiers mods); // true: taken
    void drag_thumbnail(const QPoint& global_pos);                     // every move of "move"/"group", before anything else
    void frame_drag_move(const QPointF& p, Qt::KeyboardModifiers mods); // "move"/"resize"; p already prepared by the dispatch (unclamped+unsnapped for move, clamped+snapped for resize)
    void group_drag_move(const QPointF& scene_pos);                    // "group"/"marquee"
    void frame_drag_release(const Gesture& g, const QPointF& scene_pos); // release of "move"/"resize"/"group"/"marquee"; gesture_ already cleared and pages lowered by the dispatch
    void frame_drag_cancel(const Gesture& g);                          // members back to start; a frame back to start (+ markupDragCanceled when started)
    void raise_pages(const QList<PageItem*>& pages);
    void lower_pages();
    QList<PageItem*> raised_pages_;
    // Helpers of the frame and group drags (page_view_drags.cpp).
    void start_group_drag(overlays::MarkupOverlay* hit, const QPointF& scene_pos, bool collapse);
    void group_release(const Gesture& g, const QPointF& scene_pos);
    void marquee_release(const Gesture& g);
    bool hosts(const overlays::MarkupOverlay* frame) const;
  public:
    QList<QRectF> kept_on_page(int page, const QList<QRectF>& rects) const;

    // ---- Grid, guides and rulers (page_view_guides.cpp) ----
    // None of it reaches the document and none of it is saved.
public:
    void set_grid(bool on);
    bool show_grid() const { return show_grid_; }
    void set_guides_shown(bool on);
    bool show_guides() const { return show_guides_; }

    // Guides apply to every page and stay across documents and page rebuilds.
    QList<Guide> guides() const override { return guides_; }
    void add_guide(const QString& axis, double position) override;
    void clear_guides() override;
    std::optional<std::pair<int, double>> guide_position(const QString& axis, const QPoint& pos) const override;
    void preview_guide(const std::optional<Guide>& guide) override;
    std::optional<Guide> guide_preview() const { return preview_; }
    std::pair<QPointF, double> ruler_origin() const override;
    QWidget* ruler_viewport() const override { return viewport(); }

    void set_rulers(bool on);
    bool rulers_shown() const;
    Ruler* ruler(const QString& orientation) const;

    // While on, every mouse move emits cursorMoved (the cursor-coordinates read-out).
    bool track_cursor = false;

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Called with the mouse's viewport position on every move while tracking or rulers want it.
    void _track_cursor(const QPoint& viewport_pos);
    void _place_rulers();
    void repaint_rulers();

    bool show_grid_ = false;
    bool show_guides_ = true;
    QList<Guide> guides_;
    std::optional<Guide> preview_;
    std::optional<int> ruler_page_;
    QPointer<Ruler> top_ruler_;
    QPointer<Ruler> left_ruler_;
};

}  // namespace vivuruzoriz
