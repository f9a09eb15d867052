/*
 * Drives the find bar, text selection, page menu and link handling of a real main window, and
 * checks what they send to the page view. Most tests call open(), which loads a generated PDF and
 * puts a recording surface in place of the view. A test then types, steps, selects or follows a
 * link, and reads the layers, overlays and jumps left on that surface. Searches run beside the
 * window's own work, so a test waits until searching() turns false before it relies on final
 * counts. The test of highlight items near the screen skips open() and looks into the scene of the
 * window's own view.
 */
#include "core/markup/markup.h"
#include "core/navigation/bookmarks.h"
#include "core/document/lent_copy.h"
#include "core/document/session.h"
#include "core/navigation/links.h"
#include "main_window_fixture.h"
#include "scan_builder.h"
#include "ui/shell/document_tabs.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/draw_style.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QUrl>
#include "qtest_checks.h"

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Records what the text tools hand to the page view.
class RecordingSurface : public TextSurface {
public:
    // One named set of highlights. The current pair is a page and an index into that page's
    // rectangles, so {6, 0} marks the first rectangle on page 6.
    struct Layer {
        PageRects rects;
        QColor color;
        std::optional<std::pair<int, int>> current;
    };
    // Set by the tests to place the reader. The go_to_page and show_rect recorders leave it alone,
    // so a search started later still begins from this page.
    int page = 0;
    int count = 0;
    QMap<QString, Layer> layers;
    QMap<int, QList<LinkOverlay>> overlays;
    // Kept after the first fill because reload_link_pages calls it again. It must be set before a
    // reload names a page, as calling an empty std::function throws.
    std::function<QList<LinkOverlay>(int)> source;
    QList<std::pair<int, QRectF>> shown;
    QList<std::pair<int, double>> points;
    QList<int> pages;
    std::optional<DrawKind> tool;
    std::optional<DrawStyle> pointer_style;

    int current_page() const override { return page; }
    int page_count() const override { return count; }
    void set_highlights(const QString& name, const PageRects& rects, const QColor& color,
                        std::optional<std::pair<int, int>> current) override
    {
        // Replaces the whole layer, so rectangles from an earlier search under the same name can't
        // linger.
        layers[name] = {rects, color, current};
    }
    void add_highlights(const QString& name, const PageRects& more, const QColor& color) override
    {
        // The test for a new layer has to come before the loop: operator[] there would create the
        // layer, and the colour would then never be set. A layer that exists keeps its colour.
        if (!layers.contains(name))
            layers[name].color = color;
        // New rectangles go behind those already on the page, so an index held in current still
        // points at the same one.
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            layers[name].rects[it.key()] += it.value();
    }
    void set_highlight_current(const QString& name, std::optional<std::pair<int, int>> current) override
    {
        // An unknown name is ignored. Without the check, operator[] would create an empty layer
        // and the tests that ask whether a layer exists would be misled.
        if (layers.contains(name))
            layers[name].current = current;
    }
    void clear_highlights(const QString& name) override { layers.remove(name); }
    void set_link_overlays(const QMap<int, QList<LinkOverlay>>& o) override { overlays = o; }
    // Like a view showing every page at once.
    void set_link_source(std::function<QList<LinkOverlay>(int)> s) override
    {
        // Fills pages 0 to count - 1 straight away, so count has to be right before this call.
        // With a count of 0 the overlays just end up empty.
        source = std::move(s);
        overlays.clear();
        for (int p = 0; p < count; ++p)
            overlays[p] = source(p);
    }
    void reload_link_pages(const QSet<int>& reload) override
    {
        for (int p : reload)
            overlays[p] = source(p);
    }
    void show_rect(int p, const QRectF& rect) override { shown.append({p, rect}); }
    void go_to_point(int p, double y) override { points.append({p, y}); }
    void go_to_page(int p) override { pages.append(p); }
    void set_pointer_text_selection(const std::optional<DrawStyle>& style) override { pointer_style = style; }
    void set_draw_style(const DrawStyle&) override {}
    void set_draw_tool(std::optional<DrawKind> t, bool) override { tool = t; }
    // Reports whatever was set last, by set_draw_tool or by a test writing to tool directly. That
    // lets a test pretend another tool has taken over.
    std::optional<DrawKind> draw_tool() const override { return tool; }
    void focus() override {}
};

// Holds the window and a plain pointer to the recorder. The recorder belongs to the window's text
// tools, so surface must not be used once they are gone.
class TextToolsTest : public MainWindowTest {
protected:
    MainWindow* window = nullptr;
    RecordingSurface* surface = nullptr;
    QList<QUrl> opened;

    void open(const QByteArray& bytes)
    {
        window = make_window();
        // A failed ASSERT leaves open() but not the test that called it; surface then stays null.
        ASSERT_TRUE(window->open_file(write_file(dir, QStringLiteral("doc.pdf"), bytes)));
        auto recording = std::make_unique<RecordingSurface>();
        // The plain pointer is taken before the move, since the unique_ptr is empty afterwards.
        surface = recording.get();
        surface->count = window->session()->page_count();
        window->text_tools->set_surface(std::move(recording));
        // Takes the place of the real opener, so following a web link in a test records the
        // address and starts no browser. Returning true reports success.
        window->text_tools->open_url = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        // The document was opened before the recorder was put in, so the links are worked out
        // again for the new surface.
        window->text_tools->refresh_links();
    }
    FindBar& bar() { return *window->find_bar; }
    TextTools& tools() { return *window->text_tools; }

    // Pages of "filler" text with the word needle on the given pages.
    static QByteArray needle_pdf(int count, const QList<int>& with)
    {
        // Page numbers in the list count from 0. A listed page gets the word once, so {1, 6, 8} in
        // ten pages gives three matches.
        QList<PageSpec> pages;
        for (int i = 0; i < count; ++i) {
            PageSpec p;
            p.items.append({72, 720, 12, "filler words here"});
            if (with.contains(i))
                p.items.append({72, 600, 12, "a needle in hay"});
            pages.append(p);
        }
        return text_pdf(pages);
    }
    void type_and_search(const QString& term)
    {
        // Sets the text in one go and starts the search directly, so the result doesn't depend on
        // the pause after typing.
        bar().field->setText(term);
        bar().search();
        wait_for_search();
    }
    // Thousands of pages on a busy machine: a bound for a hung search, not a measure of speed.
    void wait_for_search() { QTRY_VERIFY_WITH_TIMEOUT(!bar().searching(), 120000); }
};

}  // namespace

TEST_F(TextToolsTest, FindStartsAtTheCurrentPageAndWrapsAround)
{
    open(needle_pdf(10, {1, 6, 8}));
    surface->page = 4;
    bar().open_bar();
    type_and_search(QStringLiteral("needle"));
    ASSERT_EQ(bar().hits.size(), 3);
    // Matches lie on pages 1, 6 and 8. From page 4 the first one at or after is page 6, which is
    // index 1 and reads as 2 of 3.
    EXPECT_EQ(bar().current, 1);
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 2 of 3 "));
    // value() returns a copy, which this reference keeps alive. It shows the layer as it was here
    // and doesn't follow later steps.
    const RecordingSurface::Layer& layer = surface->layers.value(QStringLiteral("find"));
    EXPECT_EQ(layer.color, QColor(255, 170, 0));  // orange
    EXPECT_EQ(layer.rects.keys(), (QList<int>{1, 6, 8}));
    EXPECT_EQ(layer.current, (std::pair<int, int>{6, 0}));
    ASSERT_FALSE(surface->shown.isEmpty());
    EXPECT_EQ(surface->shown.last().first, 6);

    // Starting from 2 of 3: forward to 3, forward again wraps to 1, back wraps to 3, and back once
    // more returns to 2.
    const std::pair<int, QString> steps[] = {{1, " 3 of 3 "}, {1, " 1 of 3 "}, {-1, " 3 of 3 "}, {-1, " 2 of 3 "}};
    for (const auto& [delta, label] : steps) {
        bar().step(delta);
        EXPECT_EQ(bar().count->text(), label);
    }
    // Enter again without a change steps; Shift+Enter on a new term lands before Enter's choice.
    bar().enter(false);
    EXPECT_EQ(bar().current, 2);
    // The reader is still on page 4, so plain Enter would choose the match on page 6. With Shift
    // the one before it is chosen, on page 1, index 0. The capitals also show that case is ignored
    // by default.
    bar().field->setText(QStringLiteral("NEEDLE"));
    bar().enter(true);
    wait_for_search();
    EXPECT_EQ(bar().current, 0);
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 1 of 3 "));

    surface->page = 9;  // nothing at or after: the first hit
    bar().search();
    wait_for_search();
    EXPECT_EQ(bar().current, 0);

    // Closing must drop the hits, the position and the layer together, or stale highlights would
    // stay on the page.
    bar().close_bar();
    EXPECT_TRUE(bar().hits.isEmpty());
    EXPECT_EQ(bar().current, -1);
    EXPECT_FALSE(surface->layers.contains(QStringLiteral("find")));
}

TEST_F(TextToolsTest, FindWithoutMatchesOrTermAndOptions)
{
    open(needle_pdf(2, {1}));
    bar().open_bar();
    // The pages contain "hay" but not the longer word, so a partial likeness must not count as a
    // match.
    type_and_search(QStringLiteral("haystack"));
    EXPECT_EQ(bar().count->text(), QStringLiteral("No matches"));
    EXPECT_TRUE(bar().count->styleSheet().contains(QStringLiteral("#c0392b")));
    EXPECT_FALSE(surface->layers.contains(QStringLiteral("find")));

    // A term of blanks counts as no term: the label is emptied instead of reporting that nothing
    // was found.
    type_and_search(QStringLiteral("   "));
    EXPECT_TRUE(bar().count->text().isEmpty());
    EXPECT_EQ(bar().current, -1);

    // Typing waits for a pause; ticking a box searches at once.
    bar().field->clear();
    // Real key presses are used here, as the delay after typing is what is being checked. No hits
    // may exist yet while the timer runs.
    QTest::keyClicks(bar().field, QStringLiteral("Needle"));
    EXPECT_TRUE(bar().typing_timer.isActive());
    EXPECT_TRUE(bar().hits.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(bar().hits.size(), 1, 2000);
    // The typed term has a capital N and the page a small one, so the single hit disappears once
    // case matters.
    bar().match_case->setChecked(true);
    EXPECT_TRUE(bar().searching());
    // The box starts the search itself, and the timer must be stopped so that the same term isn't
    // searched a second time.
    EXPECT_FALSE(bar().typing_timer.isActive());
    wait_for_search();
    EXPECT_TRUE(bar().hits.isEmpty());
    bar().match_case->setChecked(false);
    wait_for_search();
    // Part of a word: it would match inside "needle", but not once whole words are asked for.
    bar().field->setText(QStringLiteral("needl"));
    bar().whole_words->setChecked(true);
    EXPECT_TRUE(bar().searching());
    wait_for_search();
    EXPECT_TRUE(bar().hits.isEmpty());
}

// 400 pages of 15 matches each: more than any fixed ceiling, and long enough to watch.
TEST_F(TextToolsTest, FindCountsAndReachesEveryMatchFromTheCurrentPage)
{
    QList<PageSpec> pages(400);
    for (PageSpec& page : pages)
        page.items.append({20, 700, 8, QByteArray("ab ").repeated(15)});
    open(text_pdf(pages));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));  // window-wide keys need the active window
    surface->page = 30;
    bar().open_bar();
    QTest::keyClicks(bar().field, QStringLiteral("ab"));
    QTest::keyClick(bar().field, Qt::Key_Return);
    EXPECT_TRUE(bar().searching());
    // Accepts either outcome, because a fast machine may finish before the progress display is
    // ever seen.
    QTRY_VERIFY(!bar().progress->isHidden() || !bar().searching());
    // The match on the current page is shown while the rest is still counted.
    QTRY_VERIFY_WITH_TIMEOUT(!bar().hits.isEmpty(), 20000);
    // The plus sign marks a count that is still growing. It can only be checked if the search
    // hasn't ended by now.
    if (bar().searching()) {
        EXPECT_TRUE(bar().count->text().endsWith(QStringLiteral("+ "))) << bar().count->text().toStdString();
    }
    ASSERT_FALSE(surface->shown.isEmpty());
    EXPECT_EQ(surface->shown.first().first, 30);
    wait_for_search();
    QTRY_VERIFY(bar().progress->isHidden());
    // Thirty pages of 15 matches come before page 30, which makes 450, so its first match is
    // number 451. The total is 400 * 15 = 6000. The number is the place in the document, although
    // the search began in the middle.
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 451 of 6000 "));
    EXPECT_EQ(surface->layers.value(QStringLiteral("find")).rects.size(), 400);
    EXPECT_EQ(surface->layers.value(QStringLiteral("find")).current, (std::pair<int, int>{30, 0}));

    // Backward over the pages searched last (before the current one), then round to the end.
    for (int i = 0; i < 450; ++i)
        QTest::keyClick(bar().field, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 1 of 6000 "));
    EXPECT_EQ(surface->shown.last().first, 0);
    QTest::keyClick(bar().field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 6000 of 6000 "));
    EXPECT_EQ(surface->shown.last().first, 399);
    QTest::keyClick(bar().field, Qt::Key_F3);
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 1 of 6000 "));

    // Esc stops a running search and keeps the bar; a second Esc closes it.
    QTest::keyClick(bar().field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(bar().field, QStringLiteral("b"));
    QTest::keyClick(bar().field, Qt::Key_Return);
    ASSERT_TRUE(bar().searching());
    QTest::keyClick(bar().field, Qt::Key_Escape);
    EXPECT_FALSE(bar().searching());
    QTRY_VERIFY(bar().progress->isHidden());
    EXPECT_TRUE(bar().isVisible());
    EXPECT_LT(bar().hits.size(), 6000);
    QTest::keyClick(bar().field, Qt::Key_Escape);
    EXPECT_FALSE(bar().isVisible());
    EXPECT_TRUE(bar().hits.isEmpty());
}

// A match on every tenth of 3,000 pages full of other words: the search runs far longer than
// its first matches take to show, and the keys below all meet it running.
TEST_F(TextToolsTest, FindPreviousDuringASearchWaitsForMatchesNotFoundYet)
{
    constexpr int PAGES = 3000;
    QList<PageSpec> pages(PAGES);
    const QByteArray filler = QByteArray("xy ").repeated(30);
    for (int p = 0; p < PAGES; ++p) {
        // The lines run from 760 down to 760 - 18 * 39 = 58, which leaves the place at 20 free for
        // the match. The filler itself doesn't contain the term.
        for (int line = 0; line < 40; ++line)
            pages[p].items.append({20, 760.0 - 18 * line, 8, filler});
        if (p % 10 == 0)
            pages[p].items.append({20, 20, 8, "ab"});
    }
    open(text_pdf(pages));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    struct Case {
        int start_page;
        QString after_the_wait;  // the match before the first one found
        int its_page;
    };
    // Matches are on pages 0, 10, 20 and so on to 2990. Before page 0 comes the last one, number
    // 300 on page 2990. Before page 30 comes page 20, the third match.
    for (const Case& c : {Case{0, " 300 of 300 ", PAGES - 10}, Case{30, " 3 of 300 ", 20}}) {
        surface->page = c.start_page;
        bar().open_bar();
        bar().field->setText(QStringLiteral("ab"));
        QTest::keyClick(bar().field, Qt::Key_Return);
        // Three hits are needed so that two steps forward land on matches already found. The
        // search must still be running afterwards, or the rest would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(bar().hits.size() >= 3, 20000);
        ASSERT_TRUE(bar().searching()) << "the search ended before the test could step";
        QTest::keyClick(bar().field, Qt::Key_F3);
        QTest::keyClick(bar().field, Qt::Key_F3);
        QTest::keyClick(bar().field, Qt::Key_F3, Qt::ShiftModifier);
        // Two steps forward and one back give the second match found. While the search runs,
        // numbering starts at the first one found: from page 30, page 40 is number 2, though it's
        // the fifth in the document.
        EXPECT_TRUE(bar().count->text().startsWith(" 2 of ")) << bar().count->text().toStdString();
        EXPECT_EQ(surface->shown.last().first, c.start_page + 10);
        QTest::keyClick(bar().field, Qt::Key_F3, Qt::ShiftModifier);
        EXPECT_EQ(surface->shown.last().first, c.start_page);
        // Before the first match found: the one before it is not known yet.
        QTest::keyClick(bar().field, Qt::Key_F3, Qt::ShiftModifier);
        EXPECT_TRUE(bar().searching());
        EXPECT_EQ(bar().count->text(), QString::fromUtf8(" Looking for the previous match\u2026 "));
        EXPECT_EQ(surface->shown.last().first, c.start_page);
        // The step back was remembered and not dropped. It is carried out once the pages before
        // the start have been searched, with no further key press.
        wait_for_search();
        EXPECT_EQ(bar().count->text(), c.after_the_wait) << c.start_page;
        EXPECT_EQ(surface->shown.last().first, c.its_page);
        // Clears the hits and the position, so the second case starts afresh.
        bar().close_bar();
    }
}

// 320 pages of five matches each, searched in the window's own page view: highlight items
// exist only for the pages near the screen, whatever the number of matches.
TEST_F(TextToolsTest, FindInThePageViewDrawsOnlyTheMatchesNearTheScreen)
{
    constexpr int PAGES = 320;
    QList<PageSpec> pages(PAGES);
    for (PageSpec& page : pages)
        page.items = {{72, 700, 12, "the cat and the hat"}, {72, 400, 12, "the bat, the rat and the end"}};
    window = make_window();
    ASSERT_TRUE(window->open_file(write_file(dir, QStringLiteral("many.pdf"), text_pdf(pages))));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    PageView* view = window->view;
    // The last page but one. Most of the document is therefore searched only after wrapping round
    // to the start.
    view->go_to_page(PAGES - 2);

    // Every highlight rectangle in the scene, and how many the pages near the screen could hold.
    const auto scene_highlights = [view] {
        // Highlights are recognised by their z value alone. The cast relies on everything at that
        // height being a rectangle item.
        QList<const QGraphicsRectItem*> found;
        for (const QGraphicsItem* item : view->scene()->items())
            if (item->zValue() == overlays::Z_HIGHLIGHT)
                found.append(static_cast<const QGraphicsRectItem*>(item));
        return found;
    };
    const auto near_screen_limit = [view] {
        // The visible area is stretched by two and a half of its heights upwards and downwards, so
        // the band is six view heights tall.
        QRectF band = view->mapToScene(view->viewport()->rect()).boundingRect();
        band.adjust(0, -2.5 * band.height(), 0, 2.5 * band.height());
        int pages_near = 0;
        for (int p = 0; p < PAGES; ++p)
            pages_near += view->page_item(p)->sceneBoundingRect().intersects(band) ? 1 : 0;
        // A page holds five matches of one rectangle each. This is an upper bound and not the
        // number expected.
        return 5 * (pages_near + 4);  // and two pages either side of the current one
    };
    const auto current_items = [&] {
        QList<const QGraphicsRectItem*> framed;
        for (const QGraphicsRectItem* item : scene_highlights())
            if (item->pen().style() != Qt::NoPen)
                framed.append(item);
        return framed;
    };
    // The current match is the one framed rectangle, on its page and in sight.
    const auto expect_current_shown = [&](int page) {
        EXPECT_EQ(view->current_page(), page);
        const QList<const QGraphicsRectItem*> framed = current_items();
        ASSERT_EQ(framed.size(), 1);
        EXPECT_EQ(framed[0]->parentItem(), view->page_item(page));
        EXPECT_TRUE(view->mapToScene(view->viewport()->rect()).boundingRect().contains(framed[0]->sceneBoundingRect()));
    };

    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar().isVisible());
    QTest::keyClicks(bar().field, QStringLiteral("the"));
    QTest::keyClick(bar().field, Qt::Key_Return);
    ASSERT_TRUE(bar().searching());
    // On each poll the comma expression below notes the highest number of items so far and the
    // present limit; only its last part decides whether to stop. So a brief excess during the
    // search is caught too. The extra parentheses keep the commas from splitting the macro's
    // arguments.
    qsizetype most = 0;
    int limit = 0;
    QTRY_VERIFY_WITH_TIMEOUT((most = std::max(most, scene_highlights().size()), limit = near_screen_limit(),
                              !bar().searching()),
                             20000);
    EXPECT_GT(most, 0);
    EXPECT_LE(most, limit);
    // The matches from the page shown on come first when counted, the wrapped ones before them.
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 1591 of 1600 "));
    EXPECT_EQ(bar().hits.size(), 1600);
    expect_current_shown(PAGES - 2);

    // Nine steps go from 1591 to 1600: four more on page 318 and the five on page 319.
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(bar().field, Qt::Key_F3);
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 1600 of 1600 "));
    expect_current_shown(PAGES - 1);
    QTest::keyClick(bar().field, Qt::Key_F3);
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 1 of 1600 "));
    expect_current_shown(0);
    for (const QGraphicsRectItem* item : scene_highlights())
        EXPECT_NE(item->parentItem(), view->page_item(PAGES - 1)) << "items of a page scrolled far away";
    EXPECT_LE(scene_highlights().size(), near_screen_limit());
    QTest::keyClick(bar().field, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 1600 of 1600 "));
    expect_current_shown(PAGES - 1);

    // Esc stops a running search at once; its worker leaves without being waited for.
    QTest::keyClick(bar().field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(bar().field, QStringLiteral("and"));
    QTest::keyClick(bar().field, Qt::Key_Return);
    ASSERT_TRUE(bar().searching());
    QTest::keyClick(bar().field, Qt::Key_Escape);
    EXPECT_FALSE(bar().searching());
    EXPECT_TRUE(bar().isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!bar().worker_running(), 20000);
    // This term occurs twice a page, 640 times in all, so fewer hits show that the search was
    // stopped early. The number must be the same after flush(), which means that nothing the
    // worker sent late was added.
    const qsizetype kept = bar().hits.size();
    EXPECT_LT(kept, 640);
    flush();
    EXPECT_EQ(bar().hits.size(), kept);

    // New terms while the last search still writes its copy: the window never waits for the
    // stopped worker to give the document back; the last term is searched once it has.
    const int waits = mupdf::loan_waits();
    // Each of these words occurs once a page, hence the total of 320 below.
    for (const char* term : {"cat", "hat", "bat"}) {
        QTest::keyClick(bar().field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(bar().field, QString::fromLatin1(term));
        QTest::keyClick(bar().field, Qt::Key_Return);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!bar().searching(), 20000);
    EXPECT_EQ(mupdf::loan_waits(), waits) << "the window waited for a stopped search's copy";
    EXPECT_TRUE(bar().count->text().endsWith(QStringLiteral(" of 320 "))) << bar().count->text().toStdString();
    EXPECT_LE(scene_highlights().size(), near_screen_limit());
}

// Closing the tab, or the whole window, while a search still writes its copy or reads it: the
// window waits for neither, goes on with the next tab, and the worker ends by itself without
// reaching the bar again.
TEST_F(TextToolsTest, ClosingTheTabOrTheWindowDuringASearchWaitsForNothing)
{
    // The only match is far into a long document, which keeps the worker busy while the tab or
    // window is closed.
    const QByteArray long_doc = needle_pdf(1500, {1400});
    open(long_doc);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(window->open_file(write_file(dir, QStringLiteral("other.pdf"), needle_pdf(2, {1}))));
    // The second file opened on top of the first. The long one has to be in front again, as it is
    // the one to be searched and closed.
    window->tabs->setCurrentIndex(0);
    ASSERT_EQ(window->document->name(), QStringLiteral("doc.pdf"));
    const auto start_search = [&] {
        // Focus goes back to the view first, so that the shortcut is sent from there and not from
        // a field that was used before.
        window->view->setFocus();
        QTest::keyClick(window->view, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(bar().field, QStringLiteral("needle"));
        QTest::keyClick(bar().field, Qt::Key_Return);
        ASSERT_TRUE(bar().searching());
    };

    start_search();
    const int waits = mupdf::loan_waits();
    window->view->setFocus();
    QTest::keyClick(window->view, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(mupdf::loan_waits(), waits) << "closing the tab waited for the search's copy";
    ASSERT_TRUE(window->document);
    EXPECT_EQ(window->document->name(), QStringLiteral("other.pdf"));
    EXPECT_FALSE(bar().searching());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar().worker_running(); }, 20000));

    ASSERT_TRUE(window->open_file(write_file(dir, QStringLiteral("again.pdf"), long_doc)));
    start_search();
    delete window;  // the bar goes with it, its worker still running
    // bar() and tools() go through this pointer, so neither may be called from here on.
    window = nullptr;
    flush();
}

TEST_F(TextToolsTest, FindOnAScanWithoutTextSaysHowToMakeItSearchable)
{
    // A page that is only an image. The label must point to text recognition instead of merely
    // saying that nothing matches.
    open(scan_pdf({ScanSpec{.width = 200, .height = 260, .text_line = false}}));
    type_and_search(QStringLiteral("anything"));
    EXPECT_TRUE(bar().count->text().contains(QStringLiteral("Scan & OCR"))) << bar().count->text().toStdString();
    EXPECT_TRUE(bar().hits.isEmpty());
}

TEST_F(TextToolsTest, AMatchOverTwoLinesIsOneHitWithItsFirstLineCurrent)
{
    PageSpec page;
    // The first line ends in "needle" and the second begins with "in", so the line break has to
    // count as a space. The second "needle" ends the text and adds no hit.
    page.items = {{72, 720, 12, "see the needle"}, {72, 706, 12, "in the hay and a needle"}};
    open(text_pdf({page}));
    type_and_search(QStringLiteral("needle in"));
    ASSERT_EQ(bar().hits.size(), 1);
    ASSERT_EQ(bar().hits[0].rects.size(), 2);
    EXPECT_EQ(bar().count->text(), QStringLiteral(" 1 of 1 "));
    const RecordingSurface::Layer& layer = surface->layers.value(QStringLiteral("find"));
    EXPECT_EQ(layer.rects.value(0).size(), 2);
    EXPECT_EQ(layer.current, (std::pair<int, int>{0, 0}));
    // In these rectangles y grows downwards, while the text above is placed with y growing
    // upwards: the line at 720 gets the smaller top.
    EXPECT_LT(layer.rects.value(0)[0].top(), layer.rects.value(0)[1].top());
}

TEST_F(TextToolsTest, PageMenuOffersSelectionCommandsOnlyWithASelection)
{
    PageSpec page;
    page.items = {{72, 720, 12, "alpha beta"}};
    open(text_pdf({page}));
    int bookmarks = 0;
    tools().add_bookmark = [&] { ++bookmarks; };
    const auto entries = [this] {
        // The caller owns the menu. A new one is built for each look, so the entries show the
        // selection as it is at that moment.
        std::unique_ptr<QMenu> menu(tools().page_menu(window));
        QStringList out;
        for (QAction* a : menu->actions())
            out.append(a->isSeparator() ? QStringLiteral("|") : a->text() + (a->isEnabled() ? "" : " (off)"));
        return out;
    };
    EXPECT_EQ(entries(), (QStringList{"Copy (off)", "Highlight Selected Text (off)", "Add Bookmark", "|",
                                      "Select Text Tool", "Find…"}));
    // The pair is the first and last word, both included, so this selects both words of the page.
    tools().on_shape_drawn(DrawKind::TEXT, 0, QVariantList{0, 1});
    EXPECT_EQ(entries().mid(0, 2), (QStringList{"Copy", "Highlight Selected Text"}));
    std::unique_ptr<QMenu> menu(tools().page_menu(window));
    // Positions follow the list above, separator included: 2 is the bookmark entry and 4 the text
    // tool.
    menu->actions()[2]->trigger();
    menu->actions()[4]->trigger();
    EXPECT_EQ(bookmarks, 1);
    EXPECT_TRUE(tools().act_select->isChecked());
}

TEST_F(TextToolsTest, SelectionCopyFindAndHighlight)
{
    PageSpec page;
    page.items = {{72, 720, 12, "alpha beta gamma"}, {72, 700, 12, "delta epsilon"}, {72, 680, 12, "zeta eta"}};
    open(text_pdf({page}));
    const auto words = [this] { return tools().selection ? tools().selection->second.size() : 0; };

    // Words are numbered through the page from 0, across lines. Words 1 to 4 are "beta gamma" and
    // "delta epsilon", with one highlight rectangle for each line.
    tools().on_shape_drawn(DrawKind::TEXT, 0, QVariantList{1, 4});
    ASSERT_EQ(words(), 4);
    EXPECT_EQ(tools().selected_text(), QStringLiteral("beta gamma\ndelta epsilon"));
    EXPECT_EQ(surface->layers.value(QStringLiteral("selection")).rects.value(0).size(), 2);
    EXPECT_EQ(surface->layers.value(QStringLiteral("selection")).color, QColor(30, 110, 255));  // blue
    EXPECT_FALSE(surface->layers.value(QStringLiteral("selection")).current);

    EXPECT_TRUE(tools().copy());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta gamma\ndelta epsilon"));
    // 10 characters, a line break and 13 more make 24; the break is counted.
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Copied 24 characters."));

    // A selection over two lines leaves the find box alone; one line fills it and searches.
    bar().field->setText(QStringLiteral("kept"));
    bar().open_bar();
    EXPECT_EQ(bar().field->text(), QStringLiteral("kept"));
    tools().on_shape_drawn(DrawKind::TEXT, 0, QVariantList{0, 1});
    bar().open_bar();
    EXPECT_EQ(bar().field->text(), QStringLiteral("alpha beta"));
    wait_for_search();
    EXPECT_EQ(bar().hits.size(), 1);

    // Other kinds are not ours; a press away from the text clears.
    tools().on_shape_drawn(DrawKind::RECT, 0, QVariant());
    EXPECT_EQ(words(), 2);
    tools().on_shape_drawn(DrawKind::TEXT, 0, QVariant());
    EXPECT_EQ(words(), 0);
    EXPECT_FALSE(surface->layers.contains(QStringLiteral("selection")));
    // Known contents, so that a copy without a selection would be noticed if it overwrote them.
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    window->statusBar()->clearMessage();
    EXPECT_FALSE(tools().copy());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());

    QList<MarkupSpec> made;
    tools().add_highlight = [&](const MarkupSpec& spec) { made.append(spec); };
    tools().highlight_selection();
    EXPECT_TRUE(made.isEmpty());
    tools().on_shape_drawn(DrawKind::TEXT, 0, QVariantList{2, 6});
    tools().highlight_selection();
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made[0].kind, Kind::HIGHLIGHT);
    // Words 2 to 6 spread over three lines: "gamma", "delta epsilon" and "zeta eta". Four corner
    // points a line give 12.
    EXPECT_EQ(made[0].points.size(), 12);
    // The first point lies on the top edge of the enclosing rectangle and the last on its bottom
    // edge, so the lines must be listed from top to bottom.
    EXPECT_EQ(made[0].rect.y0, made[0].points[0].y());
    EXPECT_EQ(made[0].rect.y1, made[0].points[11].y());
    EXPECT_EQ(made[0].mark_id.size(), 16);
    // The highlight colour of the settings' defaults.
    EXPECT_NEAR(made[0].style.color[0], 1.0, 1e-6);
    EXPECT_NEAR(made[0].style.color[1], 230 / 255.0, 1e-6);
    EXPECT_NEAR(made[0].style.color[2], 0.0, 1e-6);
    // Making the highlight uses up the selection, so a second call wouldn't mark the same words
    // again.
    EXPECT_FALSE(tools().selection);
}

TEST_F(TextToolsTest, SelectTextToolTurnsTheTextDragOnAndOff)
{
    open(numbered_pdf(1));
    EXPECT_EQ(surface->pointer_style->color, QColor(30, 110, 255));
    tools().act_select->setChecked(true);
    EXPECT_TRUE(tools().active());
    EXPECT_EQ(surface->tool, DrawKind::TEXT);
    tools().act_select->setChecked(false);
    EXPECT_FALSE(surface->tool);
    tools().set_active(true);
    // Written straight to the surface, so the text tools aren't told. Turning them off may clear
    // the tool only while it is still their own.
    surface->tool = DrawKind::INK;  // a markup tool took over meanwhile: it stays
    tools().set_active(false);
    EXPECT_EQ(surface->tool, DrawKind::INK);
}

TEST_F(TextToolsTest, LinksAreFollowedOnlyWithinTheDocumentOrToConfirmedWebAddresses)
{
    struct Target {
        const char* action;
        const char* uri;   // for URI actions
        bool web;          // counts as a web address
    };
    const Target schemes[] = {
        {"URI", "https://example.com/a?b=c", true},
        {"URI", "http://example.com", true},
        {"URI", "HTTP://EXAMPLE.COM/", true},
        {"URI", "mailto:someone@example.com", true},
        {"URI", "file:///etc/passwd", false},
        {"URI", "smb://server/share", false},
        {"URI", "javascript:alert(1)", false},
        {"URI", "myapp://open?x=1", false},
        {"URI", "www.example.com", false},
        {"URI", "http:///nohost", false},
        {"Launch", nullptr, false},
        {"GoToR", nullptr, false},
    };
    QByteArray annots;
    for (int i = 0; i < int(std::size(schemes)); ++i) {
        const Target& t = schemes[i];
        // Each link is 15 high and starts 20 above the last, so they don't overlap and the
        // position tells which entry a link came from.
        const QByteArray rect = QStringLiteral("/Rect [10 %1 100 %2]").arg(10 + 20 * i).arg(25 + 20 * i).toLatin1();
        QByteArray action;
        if (QByteArray(t.action) == "URI")
            action = "<< /S /URI /URI (" + QByteArray(t.uri) + ") >>";
        else if (QByteArray(t.action) == "Launch")
            action = "<< /S /Launch /F (calc.exe) >>";
        else
            action = "<< /S /GoToR /F (other.pdf) /D [0 /Fit] >>";
        annots += "<< /Type /Annot /Subtype /Link " + rect + " /A " + action + " >> ";
    }
    open(pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>"}));
    ASSERT_EQ(tools().links().size(), int(std::size(schemes)));
    ASSERT_EQ(surface->overlays.value(0).size(), int(std::size(schemes)));
    for (auto it = tools().links().cbegin(); it != tools().links().cend(); ++it) {
        const Link& link = it.value();
        // Finds the table entry from the position, so the order of links() doesn't matter. For
        // entry 3 the lower edge is 70 above the page bottom, so bottom() is 722 and (792 - 722 -
        // 10) / 20 = 3. Adding 0.5 rounds off small errors.
        const int i = int((792 - link.rect.bottom() - 10) / 20 + 0.5);
        const Target& t = schemes[i];
        SCOPED_TRACE(t.uri ? t.uri : t.action);
        // The link's number is also its place in the page's overlay list, so a click on an overlay
        // leads back to the right link.
        EXPECT_EQ(surface->overlays.value(0)[it.key()].id, it.key());
        dialogs->boxes.clear();
        opened.clear();
        // Yes is on offer for refused links too, so nothing opened shows that the answer can't
        // override the refusal.
        dialogs->answers = {QMessageBox::Yes};
        tools().follow_link(it.key());
        ASSERT_EQ(dialogs->boxes.size(), 1);
        if (t.web) {
            EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Open Link"));
            EXPECT_EQ(dialogs->boxes[0].text,
                      QStringLiteral("Open this address in your web browser?\n\n") + QString::fromLatin1(t.uri));
            EXPECT_EQ(dialogs->boxes[0].default_button, QMessageBox::Cancel);
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(t.uri)));
            // Cancel opens nothing.
            opened.clear();
            dialogs->answers = {QMessageBox::Cancel};
            tools().follow_link(it.key());
        } else {
            EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Link"));
            EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("This link points to another file or program, which "
                                                             "VivuruzoRIZ doesn't open for safety."));
        }
        // Holds for both branches: after Cancel on a web address and after the notice on a refused
        // link.
        EXPECT_TRUE(opened.isEmpty());
    }
    dialogs->boxes.clear();
    // A number that belongs to no link must be ignored without a message.
    tools().follow_link(999);
    EXPECT_TRUE(dialogs->boxes.isEmpty());
}

TEST_F(TextToolsTest, PageLinksAndNamedActions)
{
    const QByteArray annots =
        "<< /Type /Annot /Subtype /Link /Rect [10 700 50 720] /Dest [4 0 R /XYZ 0 692 0] >> "
        "<< /Type /Annot /Subtype /Link /Rect [10 600 50 620] /Dest [5 0 R /XYZ 0 692 0] >> "
        "<< /Type /Annot /Subtype /Link /Rect [10 500 50 520] /A << /S /Named /N /LastPage >> >> "
        "<< /Type /Annot /Subtype /Link /Rect [10 400 50 420] /A << /S /Named /N /NextPage >> >> "
        "<< /Type /Annot /Subtype /Link /Rect [10 300 50 320] /A << /S /Named /N /Frobnicate >> >> ";
    open(pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>"}));
    ASSERT_EQ(tools().links().size(), 5);
    // Looks a link up by what it does instead of assuming how links are numbered. It gives the
    // first match, or -1 if there is none.
    const auto number = [this](auto&& match) {
        for (auto it = tools().links().cbegin(); it != tools().links().cend(); ++it)
            if (match(it.value()))
                return it.key();
        return -1;
    };
    tools().follow_link(number([](const Link& l) { return l.target_page == 1; }));
    tools().follow_link(number([](const Link& l) { return l.target_page == 2; }));
    // A height of 692 on a page 792 high is 100 below the top. The third page is turned by 90
    // degrees, which brings its left edge to the top, so there x = 0 decides and the result is 0.
    EXPECT_EQ(surface->points, (QList<std::pair<int, double>>{{1, 100}, {2, 0}}));

    surface->page = 2;
    tools().follow_link(number([](const Link& l) { return l.name == QStringLiteral("LastPage"); }));
    tools().follow_link(number([](const Link& l) { return l.name == QStringLiteral("NextPage"); }));
    tools().follow_link(number([](const Link& l) { return l.name == QStringLiteral("Frobnicate"); }));
    // The reader is already on the last of three pages. Going to the last page gives 2, the next
    // page stays at 2, and the unknown name adds no jump and shows no message.
    EXPECT_EQ(surface->pages, (QList<int>{2, 2}));
    EXPECT_TRUE(dialogs->boxes.isEmpty());
}
