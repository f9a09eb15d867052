/*
 * Runs the find bar and the text tools: searching, selecting, copying and highlighting text, and
 * following links. A search hands a copy of the document to a worker thread, which fills a shared
 * inbox page by page; queued calls empty it on the bar's own thread, add to the hits and draw them
 * through the TextSurface. Retiring a worker raises a generation number, so what an earlier search
 * still sends is ignored. A text drag arrives as word indices, is kept as words in page
 * coordinates and is converted to display coordinates just for drawing. Links are read when the
 * page view asks for a page, cached with the document, and found again by the number a click
 * brings back.
 */
#include "ui/text/text_tools.h"

#include "core/base/errors.h"
#include "core/document/lent_copy.h"
#include "core/document/session.h"
#include "core/editing/drawings.h"
#include "core/markup/markup.h"
#include "core/navigation/links.h"
#include "core/pages/page_coords.h"
#include "core/base/error_log.h"
#include "core/storage/settings.h"
#include "core/text/reading_order.h"
#include "core/text/text_search.h"
#include "core/text/words.h"
#include "ui/services/background_tasks.h"
#include "ui/services/clear_button.h"
#include "ui/services/document.h"
#include "ui/viewer/draw_style.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include <QMainWindow>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <mutex>

namespace vivuruzoriz {
namespace {

// Each edit restarts the timer, so a search waits for this many milliseconds without typing.
constexpr int TYPING_PAUSE_MS = 350;

// The links read so far, kept with each document so a tab switch reads nothing again. Links
// are read page by page as the page view comes near a page; a page whose links may have
// changed is forgotten.
struct LinkCache {
    QMap<int, Link> links;        // by the number the page view's link areas carry
    // A page that was read but has no links keeps an empty list here, which is what stops it from
    // being read again.
    QMap<int, QList<int>> pages;  // the numbers on each page read
    // Forgetting single pages doesn't set this back, so a number from a forgotten page is not
    // given to another link and a late click on it finds nothing. Resetting the whole cache starts
    // again at 0.
    int next = 0;
};

// The page view grows its overlay members over time; the surface forwards each one the
// view has and keeps the rest to itself.
template <class View>
class PageViewSurface : public TextSurface {
public:
    explicit PageViewSurface(View* view) : view_(view) {}

    // Without a view this answers page 0, and a negative page from the view is raised to 0 too, so
    // callers can use the result as a starting page.
    int current_page() const override { return view_ ? std::max(0, view_->current_page()) : 0; }
    int page_count() const override { return view_ ? view_->page_count() : 0; }
    void set_highlights(const QString& name, const PageRects& rects, const QColor& color,
                        std::optional<std::pair<int, int>> current) override
    {
        // The test depends on the template parameter, so for a view without this member the call
        // is dropped at compile time instead of breaking the build. The other forwarding methods
        // work the same way.
        if constexpr (requires(View* v) { v->set_highlights(name, rects, color, current); })
            view_->set_highlights(name, rects, color, current);
    }
    void add_highlights(const QString& name, const PageRects& more, const QColor& color) override
    {
        if constexpr (requires(View* v) { v->add_highlights(name, more, color); })
            view_->add_highlights(name, more, color);
    }
    void set_highlight_current(const QString& name, std::optional<std::pair<int, int>> current) override
    {
        if constexpr (requires(View* v) { v->set_highlight_current(name, current); })
            view_->set_highlight_current(name, current);
    }
    void clear_highlights(const QString& name) override
    {
        if constexpr (requires(View* v) { v->clear_highlights(name); })
            view_->clear_highlights(name);
    }
    void set_link_overlays(const QMap<int, QList<LinkOverlay>>& overlays) override
    {
        if constexpr (requires(View* v) { v->set_link_overlays(overlays); })
            view_->set_link_overlays(overlays);
    }
    void set_link_source(std::function<QList<LinkOverlay>(int page)> source) override
    {
        if constexpr (requires(View* v) { v->set_link_source(source); })
            view_->set_link_source(std::move(source));
    }
    void reload_link_pages(const QSet<int>& pages) override
    {
        if constexpr (requires(View* v) { v->reload_link_pages(pages); })
            view_->reload_link_pages(pages);
    }
    void show_rect(int page, const QRectF& rect) override
    {
        // A view that can't show a rectangle turns to its page instead, and is left where it is
        // when that page is already the current one.
        if constexpr (requires(View* v) { v->show_rect(page, rect); })
            view_->show_rect(page, rect);
        else if (view_ && page != view_->current_page())
            view_->go_to_page(page);
    }
    void go_to_point(int page, double y) override
    {
        // The fallback loses the height: it reaches the page but not the point on it.
        if constexpr (requires(View* v) { v->go_to_point(page, y); })
            view_->go_to_point(page, y);
        else if (view_)
            view_->go_to_page(page);
    }
    void go_to_page(int page) override
    {
        if (view_)
            view_->go_to_page(page);
    }
    void set_pointer_text_selection(const std::optional<DrawStyle>& style) override
    {
        if constexpr (requires(View* v) { v->set_pointer_text_selection(style); })
            view_->set_pointer_text_selection(style);
    }
    void set_draw_style(const DrawStyle& style) override
    {
        if constexpr (requires(View* v) { v->set_draw_style(style); })
            view_->set_draw_style(style);
    }
    void set_draw_tool(std::optional<DrawKind> tool, bool text_cursor) override
    {
        // Remembered here as well, because draw_tool() has to answer from this copy when the view
        // has no such member.
        tool_ = tool;
        if constexpr (requires(View* v) { v->set_draw_tool(tool, text_cursor); })
            view_->set_draw_tool(tool, text_cursor);
        else if (view_)
            view_->viewport()->setCursor(tool ? Qt::IBeamCursor : Qt::ArrowCursor);
    }
    std::optional<DrawKind> draw_tool() const override
    {
        if constexpr (requires(View* v) { v->draw_tool(); })
            return view_ ? view_->draw_tool() : std::nullopt;
        else
            return tool_;
    }
    void focus() override
    {
        if (view_)
            view_->setFocus();
    }

private:
    // Not owned; the surface doesn't delete the view.
    View* view_;
    std::optional<DrawKind> tool_;
};

DrawStyle selection_style()
{
    DrawStyle style;
    style.color = SELECTION_COLOR;
    style.text_markup = QStringLiteral("highlight");
    return style;
}

// Reads the two word indices of a text drag, sent as a QPoint or as a list of two numbers. Their
// order is kept as it came: a point (7, 3) gives {7, 3}, and on_shape_drawn sorts them. Other data
// gives no range.
std::optional<std::pair<int, int>> word_range(const QVariant& data)
{
    if (!data.isValid() || data.isNull())
        return std::nullopt;
    // canConvert alone would also accept related types such as QPointF, so the exact type is
    // checked too.
    if (data.canConvert<QPoint>() && data.typeId() == QMetaType::QPoint)
        return std::pair{data.toPoint().x(), data.toPoint().y()};
    const QVariantList list = data.toList();
    if (list.size() == 2)
        return std::pair{list[0].toInt(), list[1].toInt()};
    return std::nullopt;
}

}  // namespace

std::unique_ptr<TextSurface> page_view_surface(PageView* view)
{
    return std::make_unique<PageViewSurface<PageView>>(view);
}

// Decides whether follow_link may offer an address to the browser. A mailto address has no host,
// so its path must be filled instead; http and https need a host, so "https:" with nothing after
// it is refused. Every other scheme gives false.
bool is_web_address(const QString& uri)
{
    const QUrl url(uri.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("mailto"))
        return !url.path().isEmpty();
    return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !url.host().isEmpty();
}

// Turns a link's height on its target page into the height as displayed, by converting a rectangle
// of zero size at that y.
double displayed_target_y(PdfSession& session, int page, double y)
{
    // On a page turned by a quarter, the page's y runs sideways on screen and says nothing about
    // how far down to scroll, so the top is used.
    const PageGeometry geometry = page_geometry(session, page);
    if (geometry.rotation == 90 || geometry.rotation == 270)
        return 0;
    return to_display(geometry, QRectF(0, y, 0, 0)).top();
}

// ---- Find bar ----

FindBar::FindBar(TextToolsRoles window)
    : QToolBar(QStringLiteral("Find"), window.messages().frame()), field(new QLineEdit(this)),
      match_case(new QCheckBox(QStringLiteral("Match case"), this)),
      whole_words(new QCheckBox(QStringLiteral("Whole words"), this)), count(new QLabel(this)),
      progress(new QProgressBar(this)), window_(window)
{
    setObjectName(QStringLiteral("findToolbar"));
    setMovable(false);
    hide();
    addWidget(new QLabel(QStringLiteral(" Find: "), this));
    field->setPlaceholderText(QStringLiteral("Find in document"));
    clear_button_when_shown(field);
    field->setMinimumWidth(260);
    // The field gets its key events first, so Enter and Esc have to be caught by eventFilter
    // before the line edit handles them.
    field->installEventFilter(this);
    addWidget(field);
    QAction* up = addAction(QStringLiteral("▲"), this, [this] { step(-1); });
    up->setToolTip(QStringLiteral("Previous match (Shift+Enter)"));
    QAction* down = addAction(QStringLiteral("▼"), this, [this] { step(1); });
    down->setToolTip(QStringLiteral("Next match (Enter / F3)"));
    addWidget(match_case);
    addWidget(whole_words);
    addWidget(count);
    progress->setTextVisible(false);
    progress->setMaximumWidth(120);
    progress->setToolTip(QStringLiteral("Searching (Esc stops)"));
    // A widget in a toolbar is shown and hidden through the action addWidget returns, so that
    // action is kept rather than calling setVisible on the progress bar.
    progress_action_ = addWidget(progress);
    progress_action_->setVisible(false);
    QAction* close = addAction(QStringLiteral("✕"), this, [this] { close_bar(); });
    close->setToolTip(QStringLiteral("Close (Esc)"));

    // Find Next and Find Previous belong to the frame, not to the toolbar, so their shortcuts keep
    // working while the bar is hidden.
    act_next = new QAction(QStringLiteral("Find Next"), window.messages().frame());
    act_next->setShortcut(QKeySequence::FindNext);
    connect(act_next, &QAction::triggered, this, [this] { step(1); });
    act_prev = new QAction(QStringLiteral("Find Previous"), window.messages().frame());
    act_prev->setShortcut(QKeySequence::FindPrevious);
    connect(act_prev, &QAction::triggered, this, [this] { step(-1); });
    window.messages().frame()->addAction(act_next);
    window.messages().frame()->addAction(act_prev);

    typing_timer.setSingleShot(true);
    typing_timer.setInterval(TYPING_PAUSE_MS);
    connect(&typing_timer, &QTimer::timeout, this, &FindBar::search);
    // textEdited reports typing but not setText, so the term open_bar fills in doesn't start the
    // timer; open_bar starts that search itself.
    connect(field, &QLineEdit::textEdited, this, [this] { typing_timer.start(); });
    connect(match_case, &QCheckBox::toggled, this, &FindBar::search);
    connect(whole_words, &QCheckBox::toggled, this, &FindBar::search);
    // A search put off while the document was lent starts once it is back.
    connect(&LoanNotices::instance(), &LoanNotices::returned, this, [this] {
        if (waiting_for_loan_)
            start_worker();
    });
}

// The threads' code uses this object, and destroying a QThread that still runs aborts the program,
// so each one is waited for. The retired ones had their stop flag raised when they were retired.
FindBar::~FindBar()
{
    if (stop_)
        stop_->store(true);
    if (worker_)
        worker_->wait();
    for (const std::unique_ptr<QThread>& worker : retired_)
        worker->wait();
}

// clear() may keep the allocated room, so squeeze() gives back the memory of a search with many
// hits.
void FoundHits::clear()
{
    front_.clear();
    front_.squeeze();
    back_.clear();
    back_.squeeze();
}

// Counts retired workers too: a search that was stopped may still be writing its copy or finishing
// a page.
bool FindBar::worker_running() const
{
    if (worker_ && !worker_->isFinished())
        return true;
    return std::any_of(retired_.cbegin(), retired_.cend(),
                       [](const std::unique_ptr<QThread>& worker) { return !worker->isFinished(); });
}

FindBar::Query FindBar::query() const { return {field->text(), match_case->isChecked(), whole_words->isChecked()}; }

void FindBar::open_bar()
{
    show();
    if (text_tools) {
        const QString selected = text_tools->selected_text();
        // A selection of one line becomes the search term; one that holds a line break leaves the
        // field as it was.
        if (!selected.isEmpty() && !selected.contains(QLatin1Char('\n')))
            field->setText(selected);
    }
    field->setFocus();
    field->selectAll();
    if (!field->text().isEmpty())
        search();
}

void FindBar::close_bar()
{
    // A timer left running would start a search after the bar has closed.
    typing_timer.stop();
    // Comes before the hits are reset, because stop_search looks at them to decide what the count
    // shows.
    stop_search();
    hide();
    reset_hits();
    clear_layer();
    if (text_tools)
        text_tools->surface().focus();
}

void FindBar::clear_layer()
{
    if (text_tools)
        text_tools->surface().clear_highlights(QStringLiteral("find"));
}

// A current of -1 means no match is chosen. Hits and current are reset together, since current is
// an index into the hits.
void FindBar::reset_hits()
{
    hits.clear();
    current = -1;
}

// Cuts the running worker off from the bar without blocking: its flag is raised, the generation
// moves on so that its notices and its answer are ignored, and the thread is kept in retired_
// until it has ended.
void FindBar::retire_worker()
{
    // Never waited for: a worker still writing its copy of the document ends by itself,
    // and one searching stops at its next page.
    if (stop_)
        stop_->store(true);
    // Drops the bar's share of the flag; the worker holds its own, so the flag outlives this
    // reset.
    stop_.reset();
    ++generation_;
    waiting_for_loan_ = false;
    // The move leaves worker_ null, which start_worker requires before it makes a new thread.
    if (worker_)
        retired_.push_back(std::move(worker_));
    forget_ended_workers();
}

// Deletes ended threads and leaves running ones alone, since a QThread must not be destroyed while
// it runs.
void FindBar::forget_ended_workers()
{
    std::erase_if(retired_, [](const std::unique_ptr<QThread>& worker) { return worker->isFinished(); });
}

// Ends a search early but keeps the matches found so far. complete_ stays false, so the count then
// reads like "3 of 12+".
void FindBar::stop_search()
{
    retire_worker();
    if (!searching_)
        return;
    searching_ = false;
    step_back_when_found_ = false;
    progress_action_->setVisible(false);
    if (hits.isEmpty()) {
        count->clear();
        count->setStyleSheet({});
    } else {
        show_count();
    }
    emit searchFinished();
}

void FindBar::search()
{
    // A search started by Enter or a checkbox replaces the one the typing timer was about to
    // start.
    typing_timer.stop();
    retire_worker();
    complete_ = true;
    step_back_when_found_ = false;
    searching_ = false;
    progress_action_->setVisible(false);
    // Remembered so that enter() can tell a repeated term, which steps through the matches, from a
    // changed one, which searches anew.
    last_query_ = query();
    PdfSession* session = window_.steps().session();
    const QString term = field->text();
    // A term of nothing but spaces counts as empty: old matches and highlights go and no worker
    // starts.
    if (!session || term.trimmed().isEmpty()) {
        reset_hits();
        count->clear();
        count->setStyleSheet({});
        clear_layer();
        return;
    }
    QRegularExpression pattern;
    try {
        pattern = build_pattern(term, {.regex = false,
                                       .case_sensitive = match_case->isChecked(),
                                       .whole_word = whole_words->isChecked()});
    } catch (const PdfError& e) {
        count->setStyleSheet({});
        count->setText(e.message());
        return;
    }
    reset_hits();
    clear_layer();
    complete_ = false;
    step_back_when_found_ = false;
    // Fixed for the whole search: take_pages compares every page with it to order the hits, so it
    // must not follow the user's scrolling.
    here_ = text_tools ? text_tools->surface().current_page() : 0;
    pattern_ = pattern;
    searching_ = true;
    count->setStyleSheet({});
    count->setText(QStringLiteral(" Searching\u2026 "));
    // A range of 0 to 0 shows a busy bar until take_pages learns the number of pages.
    progress->setRange(0, 0);
    progress_action_->setVisible(true);
    start_worker();
}

// Starts the thread for the search that search() prepared. It is also called when a loan ends or
// an old worker finishes, so it returns at once when no search is wanted or a worker is already in
// place.
void FindBar::start_worker()
{
    waiting_for_loan_ = false;
    PdfSession* session = window_.steps().session();
    if (!searching_ || worker_ || !session)
        return;
    // A worker stopped while still writing its copy holds the document until the copy is
    // out; lending it again now would make the window wait for that worker.
    if (mupdf::documents_lent()) {
        waiting_for_loan_ = true;
        return;
    }
    // Shared with the thread, so the flag stays valid after retire_worker has let go of the bar's
    // pointer.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    auto stop = stop_;
    auto inbox = std::make_shared<Inbox>();
    // The worker gets its own copies of these values; the members may already belong to a later
    // search while it runs.
    const quint64 generation = generation_;
    const int here = here_;
    const QRegularExpression pattern = pattern_;
    // The lent copy is set up on the bar's thread and its bytes are taken on the worker. It is
    // written without encryption, so opening it needs no password.
    auto lent = std::make_shared<LentCopy>(*session,
                                           mupdf::WriteOptions{.encryption = mupdf::WriteOptions::Encryption::None});
    worker_.reset(QThread::create([this, lent, stop, inbox, generation, here, pattern] {
        const auto search = [&] {
            bool has_text = false;
            // The thread searches a document of its own, so it doesn't share the session's
            // document with the window while reading pages.
            const mupdf::Document copy = mupdf::Document::open_bytes(lent->take());
            const int total = copy.page_count();
            QElapsedTimer since_sent;
            since_sent.start();
            // Posts a notice only when none is on its way: a window slow to take them never
            // finds a queue of them ahead of the user's keys.
            const auto hand_over = [&](std::optional<FoundPage> found, int done) {
                bool post = false;
                {
                    // The lock covers the pages and the counters together, so take_pages reads a
                    // progress value that matches the pages it takes.
                    const std::lock_guard lock(inbox->mutex);
                    if (found)
                        inbox->pages.append(std::move(*found));
                    inbox->done = done;
                    inbox->total = total;
                    // A notice goes out at the last page or when 100 ms have passed since the last
                    // one. Pages found in between wait in the inbox for the next notice, or for
                    // finish().
                    if (!inbox->posted && (done == total || since_sent.elapsed() >= 100))
                        inbox->posted = post = true;
                }
                if (!post)
                    return;
                since_sent.restart();
                // Queued, so take_pages runs on the bar's thread, where it may touch the widgets
                // and the hits.
                QMetaObject::invokeMethod(
                    this, [this, generation, inbox] { take_pages(generation, *inbox); }, Qt::QueuedConnection);
            };
            const int start = total > 0 ? std::clamp(here, 0, total - 1) : 0;
            for (int done = 0; done < total; ++done) {
                // Checked once per page, so a stopped search ends after the page it is working on.
                if (stop->load())
                    return has_text;
                // Starts at the page shown and wraps round: with 10 pages and a start at 7 the
                // order is 7, 8, 9, 0, 1 and so on to 6.
                const int page = (start + done) % total;
                FoundPage found{page, {}, {}};
                try {
                    found.hits = search_page(copy, page, pattern, &has_text);
                    // Two columns are found block by block; the bar steps through them as read.
                    order_hits(copy, found.hits);
                } catch (const PdfError&) {
                    // A page that can't be read has nothing to find; the others still count.
                    log_recovered(QStringLiteral("Searching a page"), std::current_exception(),
                                  QStringLiteral("The page is skipped."));
                }
                if (found.hits.isEmpty()) {
                    // A page without matches still reports its progress, and the last page has to
                    // pass here for the final notice.
                    hand_over(std::nullopt, done + 1);
                    continue;
                }
                const PageGeometry geometry = page_geometry(copy, page);
                // The display rectangles of all hits on the page go into one list in hit order.
                // take_pages relies on that order to find where each hit's rectangles begin.
                for (SearchHit& hit : found.hits) {
                    hit.context.clear();  // the bar shows none; many hits stay small
                    for (const QRectF& r : std::as_const(hit.rects))
                        found.shown.append(to_display(geometry, r));
                }
                hand_over(std::move(found), done + 1);
            }
            return has_text;
        };
        answer_from_worker(this, *stop, search,
                           [this, generation, inbox](const std::optional<bool>& has_text, const QString& failure) {
                               finish(generation, inbox, has_text.value_or(false), failure);
                           });
    }));
    worker_->setObjectName(QStringLiteral("vivuruzoriz-find"));
    // A stopped worker that ended is let go; a search waiting for it may start.
    connect(worker_.get(), &QThread::finished, this, [this] {
        forget_ended_workers();
        if (waiting_for_loan_)
            start_worker();
    });
    worker_->start();
}

// Moves what the worker found into the hits and the page view. It runs for each notice and once
// more from finish(); results of a retired worker are dropped by the generation test.
void FindBar::take_pages(quint64 generation, Inbox& inbox)
{
    if (generation != generation_ || !searching_)
        return;
    QList<FoundPage> pages;
    int done = 0;
    int total = 0;
    {
        const std::lock_guard lock(inbox.mutex);
        // Swapping empties the inbox in one short step, so the worker isn't held up while the hits
        // are sorted in.
        pages.swap(inbox.pages);
        done = inbox.done;
        total = inbox.total;
        // Lets the worker post its next notice.
        inbox.posted = false;
    }
    progress->setRange(0, total);
    progress->setValue(done);
    const bool had_current = current >= 0;
    PageRects more;
    for (FoundPage& found : pages) {
        // Pages before the one the search started on come last but belong in front.
        const bool wrapped = found.page < here_;
        // Where this page's hits will begin: at the end of the front part for a wrapped page, at
        // the end of all hits otherwise. It has to be read before the loop appends.
        const qsizetype at = wrapped ? hits.front_size() : hits.size();
        int k = 0;
        for (SearchHit& hit : found.hits) {
            // The index of the hit's first rectangle among those of its page. Hits with 1, 2 and 1
            // rectangles, the second running over two lines, get 0, 1 and 3.
            const int first = k;
            // Counted before the hit is moved away below.
            k += int(hit.rects.size());
            const QRectF shown = first < found.shown.size() ? found.shown[first] : QRectF();
            hits.append(wrapped, FoundHits::Entry{std::move(hit), first, shown});
        }
        // Moved last, because the loop above still reads its rectangles.
        more.insert(found.page, std::move(found.shown));
        // The first match found is the first at or after the starting page, or else the
        // document's first.
        if (current < 0)
            current = int(at);
        else if (at <= current)
            current += int(found.hits.size());
    }
    if (!more.isEmpty() && text_tools)
        text_tools->surface().add_highlights(QStringLiteral("find"), more, FIND_COLOR);
    // Shift+Enter on a new term wants the match before that one, known only at the end.
    if (current >= 0 && !(had_current && step_back_when_found_))
        show_result(!had_current && !step_back_when_found_);
}

// Settles the bar after the last page or a failure, then carries out a step back that had to wait
// for the end.
void FindBar::finish(quint64 generation, const std::shared_ptr<Inbox>& inbox, bool has_text,
                     const QString& failure)
{
    if (generation != generation_ || !searching_)
        return;
    // Must come before searching_ is cleared and the worker is retired, since take_pages ignores
    // calls once either has happened.
    take_pages(generation, *inbox);  // whatever came after the last notice
    searching_ = false;
    // A failed search keeps what it found, and its count keeps the "+".
    complete_ = failure.isEmpty();
    progress_action_->setVisible(false);
    retire_worker();
    const bool back = step_back_when_found_ && !hits.isEmpty();
    step_back_when_found_ = false;
    if (back) {
        // Now that all hits are known the step can wrap: from the first of 12 matches it goes to
        // the twelfth.
        step(-1);
    } else if (!failure.isEmpty() && hits.isEmpty()) {
        count->setStyleSheet(QStringLiteral("color: #c0392b;"));
        count->setText(failure);
    } else if (hits.isEmpty() && !has_text) {
        count->setStyleSheet(QStringLiteral("color: #c0392b;"));
        count->setText(QStringLiteral("No text to search (a scan? Use Scan & OCR to make it searchable)"));
        clear_layer();
    } else {
        show_result(false);
    }
    emit searchFinished();
}

void FindBar::show_count()
{
    count->setStyleSheet({});
    count->setText(QStringLiteral(" %1 of %2%3 ")
                       .arg(current + 1)
                       .arg(hits.size())
                       .arg(complete_ ? QString() : QStringLiteral("+")));
}

void FindBar::show_result(bool bring_into_view)
{
    if (hits.isEmpty() || current < 0) {
        count->setText(QStringLiteral("No matches"));
        count->setStyleSheet(QStringLiteral("color: #c0392b;"));
        clear_layer();
        return;
    }
    show_count();
    if (!text_tools)
        return;
    const FoundHits::Entry& at = hits.entry(current);
    TextSurface& view = text_tools->surface();
    // The highlight is named by page and by rectangle index within that page, which is why each
    // entry keeps first_rect.
    view.set_highlight_current(QStringLiteral("find"), std::pair{at.hit.page, at.first_rect});
    if (bring_into_view && !at.shown.isNull())
        view.show_rect(at.hit.page, at.shown);
}

void FindBar::step(int delta)
{
    if (hits.isEmpty()) {
        // With no hits, as after close_bar, Find Next searches for the term still in the field
        // instead of stepping.
        if (!field->text().isEmpty() && !searching_)
            search();
        return;
    }
    // While the search runs, the match before the first one found from the starting page,
    // or before the document's first, may not be found yet: the step waits for the end.
    if (delta < 0 && searching_ && (current <= 0 || current == int(hits.front_size()))) {
        step_back_when_found_ = true;
        count->setStyleSheet({});
        count->setText(QStringLiteral(" Looking for the previous match\u2026 "));
        return;
    }
    step_back_when_found_ = false;  // a later key counts, not a step put off before it
    const int n = int(hits.size());
    // The remainder of a negative number is negative in C++, so n is added and the remainder taken
    // again: with 5 matches, stepping back from 0 gives (-1 + 5) % 5 = 4.
    current = ((current + delta) % n + n) % n;
    show_result(true);
}

// Enter steps when the term and options are the ones last searched, and otherwise starts a new
// search without waiting for the typing pause.
void FindBar::enter(bool backward)
{
    const bool same = last_query_ && *last_query_ == query();
    if (same && searching_) {
        // With the same search running and nothing found yet, the key is ignored rather than
        // starting the search over.
        if (!hits.isEmpty())
            step(backward ? -1 : 1);
        return;
    }
    if (hits.isEmpty() || !same) {
        search();
        // Set after search(), which clears it, and just when a search really began; an empty term
        // leaves nothing to step back in.
        step_back_when_found_ = backward && searching_;
        return;
    }
    step(backward ? -1 : 1);
}

void FindBar::keyPressEvent(QKeyEvent* event)
{
    // The first Esc stops a running search and keeps its matches; the next one closes the bar.
    if (event->key() == Qt::Key_Escape) {
        if (searching_)
            stop_search();
        else
            close_bar();
        return;
    }
    QToolBar::keyPressEvent(event);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            enter(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            if (searching_)
                stop_search();
            else
                close_bar();
            return true;
        }
    }
    return QToolBar::eventFilter(watched, event);
}

// ---- Text tools ----

TextTools::TextTools(TextToolsRoles window)
    : QObject(window.messages().frame()), act_select(new QAction(QStringLiteral("Select &Text"), this)),
      act_copy(new QAction(QStringLiteral("&Copy"), this)), window_(window)
{
    // Kept as a replaceable function, so opening a link can be redirected without changing
    // follow_link.
    open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    act_select->setCheckable(true);
    act_select->setToolTip(QStringLiteral("Drag across text to select it, then Ctrl+C to copy"));
    connect(act_select, &QAction::toggled, this, &TextTools::set_active);
    act_copy->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the page view and its children, so Ctrl+C in a text field elsewhere
    // still copies from that field.
    act_copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(act_copy, &QAction::triggered, this, [this] { copy(); });
    set_surface(page_view_surface(window.pages().page_view()));
    if (window.pages().page_view()) {
        window.pages().page_view()->addAction(act_copy);
        connect(window.pages().page_view(), &PageView::shapeDrawn, this, &TextTools::on_shape_drawn);
        connect(window.pages().page_view(), &PageView::linkClicked, this, &TextTools::follow_link);
        connect(window.pages().page_view(), &PageView::pageContextMenu, this, [this](const QPoint& global) {
            QMenu* menu = page_menu(window_.messages().frame());
            // popup() returns at once, so the menu has to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(global);
        });
    }
}

TextTools::~TextTools() = default;

// Takes ownership of the surface and gives it the selection look, which a new surface doesn't have
// yet.
void TextTools::set_surface(std::unique_ptr<TextSurface> surface)
{
    surface_ = std::move(surface);
    surface_->set_pointer_text_selection(selection_style());
}

// Switches the Select Text tool. The action's checked state is the one record of it, so a call
// that differs from it changes the action first and does the work on the way back.
void TextTools::set_active(bool on)
{
    if (act_select->isChecked() != on) {
        act_select->setChecked(on);  // comes back here through toggled
        return;
    }
    if (on) {
        // The signals go out before the tool is set, so a listener that resets the drawing tool in
        // reply doesn't undo the one chosen here.
        emit textToolChosen();
        emit pageToolStarted();
        surface_->set_draw_style(selection_style());
        surface_->set_draw_tool(DrawKind::TEXT, true);
    } else if (surface_->draw_tool() == DrawKind::TEXT && !markup_tool_on_()) {
        // Skipped while a markup tool is on, because that tool may be drawing with DrawKind::TEXT
        // as well and would be switched off.
        surface_->set_draw_tool(std::nullopt, false);
    }
}

// Unchecking the action runs set_active(false), which leaves the drawing tool to the markup tool
// that has just come on.
void TextTools::on_markup_tool_changed()
{
    if (markup_tool_on_() && act_select->isChecked())
        act_select->setChecked(false);
}

void TextTools::set_selection(int page, const QList<Word>& words)
{
    if (words.isEmpty()) {
        clear_selection();
        return;
    }
    // The words stay in page coordinates, which highlight_selection needs; the rectangles below
    // are converted for display.
    selection = Selection{page, words};
    PageRects rects;
    if (PdfSession* session = window_.steps().session()) {
        const PageGeometry geometry = page_geometry(*session, page);
        for (const QRectF& r : line_rects(words))
            rects[page].append(to_display(geometry, r));
    }
    surface_->set_highlights(QStringLiteral("selection"), rects, SELECTION_COLOR, std::nullopt);
}

void TextTools::clear_selection()
{
    selection.reset();
    surface_->clear_highlights(QStringLiteral("selection"));
}

QString TextTools::selected_text() const { return selection ? selection_text(selection->second) : QString(); }

bool TextTools::copy()
{
    const QString text = selected_text();
    if (text.isEmpty())
        return false;
    QApplication::clipboard()->setText(text);
    // Counts code points rather than UTF-16 units, so an emoji stored as two units counts as one
    // character.
    window_.messages().show_status(QStringLiteral("Copied %1 characters.").arg(text.toUcs4().size()), 3000);
    return true;
}

// Turns the selection into a highlight mark, one set of corners per line, and hands it to
// add_highlight. The look comes from highlight_style when that is set, else from the spec's
// defaults.
void TextTools::highlight_selection()
{
    if (!selection || !window_.steps().session())
        return;
    MarkupSpec spec;
    spec.mark_id = new_id();
    spec.page = selection->first;
    spec.kind = Kind::HIGHLIGHT;
    // Four corners per line: upper-left, upper-right, lower-left, lower-right.
    for (const QRectF& r : line_rects(selection->second))
        spec.points += {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()};
    if (spec.points.isEmpty())
        return;
    spec.rect = bounds(spec.points);
    if (highlight_style)
        spec.style = highlight_style();
    spec.author = window_.libraries().user_settings() ? window_.libraries().user_settings()->author() : QString();
    if (add_highlight)
        add_highlight(spec);
    clear_selection();
}

// Takes a finished text drag as the new selection. Drags made with a markup tool are left to that
// tool, and one that caught no words clears the selection.
void TextTools::on_shape_drawn(DrawKind kind, int page, const QVariant& data)
{
    if (kind != DrawKind::TEXT || markup_tool_on_())
        return;
    const auto range = word_range(data);
    PdfSession* session = window_.steps().session();
    if (!range || !session) {
        if (selection)
            clear_selection();
        return;
    }
    const QList<Word> words = page_words(*session, page);
    const int lo = std::max(0, std::min(range->first, range->second));
    // Sorts the indices and keeps them within the page's words: a drag from 7 back to 3 selects
    // words 3 to 7, five in all. On a page without words hi is -1, so the list is empty and
    // set_selection clears.
    const int hi = std::min(int(words.size()) - 1, std::max(range->first, range->second));
    set_selection(page, lo <= hi ? words.mid(lo, hi - lo + 1) : QList<Word>{});
}

const QMap<int, Link>& TextTools::links() const
{
    // The method returns a reference, so the case without a cache or session needs an empty map
    // that outlives the call.
    static const QMap<int, Link> none;
    const LinkCache* cache = window_.steps().shown_document() ? window_.steps().shown_document()->find_slot<LinkCache>() : nullptr;
    return cache && window_.steps().session() ? cache->links : none;
}

// Forgets all links of the shown document, for changes that may touch any page; the other overload
// forgets just the given pages.
void TextTools::refresh_links()
{
    if (window_.steps().shown_document())
        window_.steps().shown_document()->slot<LinkCache>() = {};
    show_links();
}

void TextTools::refresh_links(const QSet<int>& pages)
{
    Document* doc = window_.steps().shown_document();
    if (!doc)
        return;
    LinkCache& cache = doc->slot<LinkCache>();
    // take() gives an empty list for a page not read yet, so such pages cost nothing here.
    for (int page : pages)
        for (int number : cache.pages.take(page))
            cache.links.remove(number);
    surface_->reload_link_pages(pages);
}

void TextTools::show_links()
{
    // The page view may ask while the window is being taken down.
    surface_->set_link_source([tools = QPointer<TextTools>(this)](int page) {
        return tools ? tools->page_link_areas(page) : QList<LinkOverlay>{};
    });
}

// Answers the page view's request for one page's links, reading them the first time and using the
// cache afterwards. The number in each area is what linkClicked passes to follow_link.
QList<LinkOverlay> TextTools::page_link_areas(int page)
{
    PdfSession* session = window_.steps().session();
    Document* doc = window_.steps().shown_document();
    // Links name pages anywhere in the document: finding theirs reads much of a long one,
    // which waits until its first page is seen (Document::pages_unread).
    if (!session || !doc || doc->pages_unread || page < 0 || page >= session->page_count())
        return {};
    LinkCache& cache = doc->slot<LinkCache>();
    auto numbers = cache.pages.find(page);
    if (numbers == cache.pages.end()) {
        QList<Link> read;
        try {
            read = page_links(*session, page);
            // A table of contents' links name pages all over a long document: while its pages
            // are first read, what finding them parsed goes before the next page's are read.
            if (doc->reading_pages && !mupdf::documents_lent())
                session->doc().drop_parsed_objects(mupdf::Document::Dropping::Midway);
        } catch (const PdfError&) {
            // The empty list is still stored below, so an unreadable page isn't tried again each
            // time the view asks, until its links are refreshed.
            log_recovered(QStringLiteral("Reading a page's links"), std::current_exception(),
                          QStringLiteral("The page's links are not clickable; the other pages' still are."));
        }
        QList<int> made;
        for (const Link& link : std::as_const(read)) {
            cache.links.insert(cache.next, link);
            made.append(cache.next++);
        }
        numbers = cache.pages.insert(page, made);
    }
    // Worked out at each call and not cached, so the areas fit the page's geometry at that time.
    const PageGeometry geometry = page_geometry(*session, page);
    QList<LinkOverlay> areas;
    for (int number : std::as_const(*numbers)) {
        const Link& link = cache.links[number];
        areas.append({number, to_display(geometry, link.rect), link.description()});
    }
    return areas;
}

void TextTools::follow_link(int number)
{
    PdfSession* session = window_.steps().session();
    if (!session || !links().contains(number))
        return;
    // Copied out of the cache, so the link stays valid if the cache changes while the question
    // below is open.
    const Link link = links().value(number);
    switch (link.kind) {
    case LinkKind::PAGE:
        // A link may name a page the document doesn't have; a click on it does nothing.
        if (link.target_page >= 0 && link.target_page < session->page_count())
            surface_->go_to_point(link.target_page, displayed_target_y(*session, link.target_page, link.target_y));
        return;
    case LinkKind::NAMED:
        if (const auto page = resolve_named(link.name, surface_->current_page(), session->page_count()))
            surface_->go_to_page(*page);
        return;
    case LinkKind::WEB:
        if (is_web_address(link.uri)) {
            // The full address is shown and nothing opens without the user's consent. Declining
            // ends here, without the message below.
            if (window_.messages().ask(QStringLiteral("Open Link"),
                             QStringLiteral("Open this address in your web browser?\n\n") + link.uri))
                open_url(QUrl(link.uri.trimmed(), QUrl::StrictMode));
            return;
        }
        break;  // any other scheme is another program
    case LinkKind::OTHER_FILE:
        break;
    }
    // Reached by links to other files and by addresses is_web_address refuses.
    window_.messages().show_message(QStringLiteral("Link"),
                          QStringLiteral("This link points to another file or program, which VivuruzoRIZ "
                                         "doesn't open for safety."));
}

// Builds the page's context menu. What is enabled depends on the selection at this moment, so a
// new menu is made for each use.
QMenu* TextTools::page_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const bool has = selection.has_value();
    menu->addAction(QStringLiteral("Copy"), this, [this] { copy(); })->setEnabled(has);
    menu->addAction(QStringLiteral("Highlight Selected Text"), this, [this] { highlight_selection(); })
        ->setEnabled(has);
    QAction* bookmark = menu->addAction(QStringLiteral("Add Bookmark"), this, [this] {
        if (add_bookmark)
            add_bookmark();
    });
    bookmark->setToolTip(QStringLiteral("Bookmark the selected text at its place (or this page)"));
    menu->addSeparator();
    // Goes through the action, so the tool starts by way of set_active just as from the toolbar;
    // when it is already on, nothing changes.
    menu->addAction(QStringLiteral("Select Text Tool"), this, [this] { act_select->setChecked(true); });
    menu->addAction(QStringLiteral("Find…"), this, [this] { emit findRequested(); });
    return menu;
}

}  // namespace vivuruzoriz
