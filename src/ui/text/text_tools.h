#pragma once
// Reading aids over the page view: the Find bar, text selection with copy and highlight,
// and following links (never to other files or programs; web addresses only on Yes).
#include "core/navigation/links.h"
#include "core/markup/markup.h"
#include "core/text/text_search.h"
#include "core/text/words.h"
#include "ui/viewer/draw_style.h"
#include "ui/viewer/overlay_items.h"

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace vivuruzoriz {

class TextTools;
class WindowServices;
class PageView;

inline const QColor FIND_COLOR{255, 170, 0};
inline const QColor SELECTION_COLOR{30, 110, 255};
inline constexpr int MAX_HITS = 5000;

// What the text tools need of the page view: its highlight layers, link areas, jumps and
// the text-drag tool. page_view_surface() binds it to the window's PageView; tests put a
// recording one in its place.
class TextSurface {
public:
    virtual ~TextSurface() = default;
    virtual int current_page() const = 0;
    virtual int page_count() const = 0;
    virtual void set_highlights(const QString& name, const PageRects& rects, const QColor& color,
                                std::optional<std::pair<int, int>> current) = 0;
    virtual void clear_highlights(const QString& name) = 0;
    virtual void set_link_overlays(const QMap<int, QList<LinkOverlay>>& overlays) = 0;
    // Link areas asked for page by page as the pages come near; what was known is dropped.
    virtual void set_link_source(std::function<QList<LinkOverlay>(int page)> source) = 0;
    // Asks the source again for these pages.
    virtual void reload_link_pages(const QSet<int>& pages) = 0;
    virtual void show_rect(int page, const QRectF& rect) = 0;
    virtual void go_to_point(int page, double y) = 0;
    virtual void go_to_page(int page) = 0;
    virtual void set_pointer_text_selection(const std::optional<DrawStyle>& style) = 0;
    virtual void set_draw_style(const DrawStyle& style) = 0;
    virtual void set_draw_tool(std::optional<DrawKind> tool, bool text_cursor) = 0;
    virtual std::optional<DrawKind> draw_tool() const = 0;
    virtual void focus() = 0;
};

std::unique_ptr<TextSurface> page_view_surface(PageView* view);

// Only these schemes are web addresses; anything else is another file or program.
bool is_web_address(const QString& uri);
// Height on the displayed page of the unrotated height y: the top for pages turned sideways.
double displayed_target_y(PdfSession& session, int page, double y);

class FindBar : public QToolBar {
    Q_OBJECT
public:
    explicit FindBar(WindowServices* window);

    // The selection searched for and the surface the hits are shown on (set by the window).
    TextTools* text_tools = nullptr;

    QList<SearchHit> hits;
    int current = -1;
    QLineEdit* field;
    QCheckBox* match_case;
    QCheckBox* whole_words;
    QLabel* count;
    QAction* act_next;
    QAction* act_prev;
    QTimer typing_timer;

    void open_bar();
    void close_bar();
    void search();
    void step(int delta);
    // Enter in the search box; backward with Shift.
    void enter(bool backward);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Query = std::tuple<QString, bool, bool>;
    Query query() const;
    void show_result();
    void clear_layer();

    WindowServices* window_;
    std::optional<Query> last_query_;
};

class TextTools : public QObject {
    Q_OBJECT
public:
    explicit TextTools(WindowServices* window);
    ~TextTools() override;

    using Selection = std::pair<int, QList<Word>>;
    std::optional<Selection> selection;
    QAction* act_select;
    QAction* act_copy;
    // Hands a web address to the desktop; replaced in tests.
    std::function<bool(const QUrl&)> open_url;
    // Adds the highlight as one undo step (the window hands it to the comments).
    std::function<void(const MarkupSpec&)> add_highlight;
    // The look of a new highlight, and whether a comment tool is chosen (the page view's
    // drags are then the comment tool's); set by the window.
    std::function<Style()> highlight_style;
    std::function<bool()> markup_tool_chosen;
    // Called by the page context menu's Add Bookmark.
    std::function<void()> add_bookmark;

    TextSurface& surface() { return *surface_; }
    void set_surface(std::unique_ptr<TextSurface> surface);

    bool active() const { return act_select->isChecked(); }
    void set_active(bool on);
    void set_selection(int page, const QList<Word>& words);
    void clear_selection();
    QString selected_text() const;
    bool copy();
    void highlight_selection();
    // The shown document's links read so far, by the number their areas carry. A page's
    // links are read when the page view first comes near it.
    const QMap<int, Link>& links() const;
    // Forgets every page's links; they are read again as the pages are shown.
    void refresh_links();
    // Forgets the links of these pages only.
    void refresh_links(const QSet<int>& pages);
    // Shows the shown document's links, reading only pages never read before.
    void show_links();
    void follow_link(int number);
    // The page context menu (shown at a global position unless only built).
    QMenu* page_menu(QWidget* parent);

    // The page view's text drag: none, or an inclusive range of word indices.
    void on_shape_drawn(DrawKind kind, int page, const QVariant& data);
    void on_markup_tool_changed();

signals:
    // The Select Text tool was chosen: a comment tool is put away.
    void textToolChosen();
    // A tool that takes the page view started: other features' page tools stop.
    void pageToolStarted();
    // The page menu's Find.
    void findRequested();

private:
    bool markup_tool_on_() const { return markup_tool_chosen && markup_tool_chosen(); }

    // The page's link areas, its links read first when they never were.
    QList<LinkOverlay> page_link_areas(int page);

    WindowServices* window_;
    std::unique_ptr<TextSurface> surface_;
};

}  // namespace vivuruzoriz
