#pragma once
// Reading aids over the page view: the Find bar, text selection with copy and highlight,
// and following links (never to other files or programs; web addresses only on Yes).
#include "core/navigation/links.h"
#include "core/markup/markup.h"
#include "core/text/text_search.h"
#include "core/text/words.h"
#include "ui/services/background_tasks.h"
#include "ui/services/roles.h"
#include "ui/viewer/draw_style.h"
#include "ui/viewer/overlay_items.h"

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QObject>
#include <QProgressBar>
#include <QThread>
#include <QPointF>
#include <QRectF>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <tuple>
#include <utility>

namespace vivuruzoriz {

class TextTools;
using TextToolsRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;
class PageView;

inline const QColor FIND_COLOR{255, 170, 0};
inline const QColor SELECTION_COLOR{30, 110, 255};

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
    // Adds rectangles after those each page has; a new layer takes `color`.
    virtual void add_highlights(const QString& name, const PageRects& more, const QColor& color) = 0;
    // Moves the layer's current rectangle, (page, index on the page), leaving the rest alone.
    virtual void set_highlight_current(const QString& name, std::optional<std::pair<int, int>> current) = 0;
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

// The matches in the order the Find bar steps through them: those of the pages before the
// one the search started on come first, though found last. The two runs are kept apart so
// that adding to the front moves nothing found before.
class FoundHits {
public:
    struct Entry {
        SearchHit hit;
        int first_rect = 0;  // where the hit's first rectangle is in its page's list
        QRectF shown;        // that rectangle in displayed coordinates
    };
    qsizetype size() const { return front_.size() + back_.size(); }
    bool isEmpty() const { return front_.isEmpty() && back_.isEmpty(); }
    const Entry& entry(qsizetype i) const { return i < front_.size() ? front_[i] : back_[i - front_.size()]; }
    const SearchHit& operator[](qsizetype i) const { return entry(i).hit; }
    qsizetype front_size() const { return front_.size(); }
    void append(bool front, Entry entry) { (front ? front_ : back_).append(std::move(entry)); }
    void clear();

private:
    QList<Entry> front_;
    QList<Entry> back_;
};

// Searches run on a worker over a copy of the document, from the current page on and then
// from the first page, so the current match shows before the whole document is counted.
// The worker leaves what it found in an inbox and posts at most one notice at a time, so
// its results never queue up ahead of the user's keys.
class FindBar : public QToolBar {
    Q_OBJECT
public:
    explicit FindBar(TextToolsRoles window);
    ~FindBar() override;

    // The selection searched for and the surface the hits are shown on (set by the window).
    TextTools* text_tools = nullptr;

    FoundHits hits;
    int current = -1;
    QLineEdit* field;
    QCheckBox* match_case;
    QCheckBox* whole_words;
    QLabel* count;
    QProgressBar* progress;
    QAction* act_next;
    QAction* act_prev;
    QTimer typing_timer;

    void open_bar();
    void close_bar();
    // Starts a new search; its matches arrive while it runs.
    void search();
    bool searching() const { return searching_; }
    // Stops a running search, keeping the matches found so far; the worker leaves at its
    // next page without being waited for.
    void stop_search();
    // Whether a search worker, the current one or one stopped, still runs.
    bool worker_running() const;
    void step(int delta);
    // Enter in the search box; backward with Shift.
    void enter(bool backward);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // A search ran to its end (or was stopped).
    void searchFinished();

public:
    // What the worker hands back for one page.
    struct FoundPage {
        int page = 0;
        QList<SearchHit> hits;
        QList<QRectF> shown;  // every rectangle of the hits, in displayed coordinates
    };

private:
    // What the worker found and not yet taken by the window; `posted` while a notice is on
    // its way.
    struct Inbox {
        std::mutex mutex;
        QList<FoundPage> pages;
        int done = 0;
        int total = 0;
        bool posted = false;
    };

    using Query = std::tuple<QString, bool, bool>;
    Query query() const;
    void show_result(bool bring_into_view);
    void show_count();
    void clear_layer();
    void reset_hits();
    void start_worker();
    void take_pages(quint64 generation, Inbox& inbox);
    void finish(quint64 generation, const std::shared_ptr<Inbox>& inbox, bool has_text, const QString& failure);
    void retire_worker();
    void forget_ended_workers();

    TextToolsRoles window_;
    std::optional<Query> last_query_;
    QRegularExpression pattern_;
    int here_ = 0;
    bool searching_ = false;
    // The search waits for the document to come back from an earlier copy's worker.
    bool waiting_for_loan_ = false;
    bool complete_ = true;  // the count covers the whole document
    bool step_back_when_found_ = false;
    QAction* progress_action_ = nullptr;
    quint64 generation_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<WorkerGate> gate_ = std::make_shared<WorkerGate>(this);
    std::unique_ptr<QThread> worker_;
    std::vector<std::unique_ptr<QThread>> retired_;
};

class TextTools : public QObject {
    Q_OBJECT
public:
    explicit TextTools(TextToolsRoles window);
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

    TextToolsRoles window_;
    std::unique_ptr<TextSurface> surface_;
};

}  // namespace vivuruzoriz
