/*
 * Drives a PageView through documents made for each test and reads back scene boxes, page sizes,
 * rotation, zoom mode and history. The first tests pin down where pages stand in each layout and
 * which ones stay visible; the later ones follow state and page sizes through tab switches, page
 * edits and closing. The fixture's session owns the shown document, so it has to outlive its time
 * in the view. A page edit goes to the session first, and the mapping it returns then goes to the
 * view.
 */
#include "page_view_fixture.h"

#include "core/mupdf/document.h"
#include "core/pages/page_structure.h"

#include <QSignalSpy>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// One row of the layout table. Page sizes are given upright, while the expected boxes already
// include the view's rotation, so 600 x 800 turned by 90 is expected as 800 x 600.
struct LayoutCase {
    const char* name;
    LayoutMode layout;
    bool cover;
    bool gaps;
    int rotation;
    QList<QSizeF> pages;
    QList<QRectF> boxes;  // expected scene boxes
    // Width of all columns with the gap between them but without the outer margin. Columns are as
    // wide as the widest page, even when empty: pages of 300 and 500 give 500 + 12 + 500 = 1012,
    // and one cover page of 600 still gives 1212.
    double content_width;
};

}  // namespace

TEST_F(PageViewTest, PagesStandInRowsAndColumns)
{
    // Scene x = 0 is the middle of the content and the top margin is 12. With two columns and
    // gaps, the left page ends at -6 and the right one starts at 6; the second row starts at 12 +
    // 800 + 12 = 824. A lower page is centred in its row, 12 + (800 - 400) / 2 = 212. Hiding gaps
    // removes the space between pages but keeps the margin, so row two starts at 812.
    const LayoutCase cases[] = {
        {"cover alone on the right", LayoutMode::TWO_UP, true, true, 0, {{600, 800}}, {{6, 12, 600, 800}}, 1212},
        {"three pages two up",
         LayoutMode::TWO_UP,
         false,
         true,
         0,
         {{600, 800}, {600, 800}, {600, 800}},
         {{-606, 12, 600, 800}, {6, 12, 600, 800}, {-606, 824, 600, 800}},
         1212},
        {"three pages with cover",
         LayoutMode::TWO_UP,
         true,
         true,
         0,
         {{600, 800}, {600, 800}, {600, 800}},
         {{6, 12, 600, 800}, {-606, 824, 600, 800}, {6, 824, 600, 800}},
         1212},
        {"sizes centred in their row",
         LayoutMode::TWO_UP,
         false,
         true,
         0,
         {{300, 400}, {500, 800}},
         {{-306, 212, 300, 400}, {6, 12, 500, 800}},
         1012},
        {"gaps hidden",
         LayoutMode::GRID_2X2,
         false,
         false,
         0,
         {{600, 800}, {600, 800}, {600, 800}},
         {{-600, 12, 600, 800}, {0, 12, 600, 800}, {-600, 812, 600, 800}},
         1200},
        {"single column",
         LayoutMode::SINGLE,
         false,
         true,
         0,
         {{600, 800}, {400, 200}},
         {{-300, 12, 600, 800}, {-200, 824, 400, 200}},
         600},
        {"turned a quarter",
         LayoutMode::SINGLE,
         false,
         true,
         90,
         {{600, 800}, {600, 800}},
         {{-400, 12, 800, 600}, {-400, 624, 800, 600}},
         800},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        QList<PageSpec> specs;
        for (const QSizeF& size : c.pages)
            specs.append(sized_page(size.width(), size.height()));
        view->set_session(nullptr, true);  // before the document it shows is freed
        session = open(text_pdf(specs));
        // Layout, gaps and rotation are set while no document is shown, so each case also checks
        // that they are kept and applied when the session arrives.
        view->set_layout(c.layout, c.cover);
        view->set_show_gaps(c.gaps);
        // rotate_view turns by an amount relative to the present rotation, so it is called only
        // for the turned case.
        if (c.rotation)
            view->rotate_view(c.rotation);
        view->set_session(session.get());
        // A wrong count must stop the test here, because the loop below indexes page items and
        // expected boxes by page.
        ASSERT_EQ(view->page_count(), c.pages.size());
        for (int i = 0; i < c.pages.size(); ++i) {
            EXPECT_EQ(scene_box(i), c.boxes[i]) << "page " << i;
            // Rotate View turns the item, never its own coordinates.
            EXPECT_EQ(view->page_item(i)->boundingRect(), QRectF(QPointF(0, 0), c.pages[i]));
        }
        // In each case no page reaches lower than the last one, so its bottom edge marks the end
        // of the content.
        const QRectF last = scene_box(int(c.pages.size()) - 1);
        // A margin of 12 surrounds the content. For the turned case that gives x = -412, width 824
        // and height 624 + 600 + 12 = 1236.
        EXPECT_EQ(view->scene()->sceneRect(),
                  QRectF(-c.content_width / 2 - 12, 0, c.content_width + 24, last.bottom() + 12));
    }
}

TEST_F(PageViewTest, RotateViewWrapsAndAppliesToTheNextDocument)
{
    // Rotation is kept within one full turn: -90 from upright reads as 270, and 90 more brings it
    // back to 0 rather than 360.
    view->rotate_view(-90);
    EXPECT_EQ(view->view_rotation(), 270);
    view->rotate_view(90);
    EXPECT_EQ(view->view_rotation(), 0);
    for (int i = 0; i < 4; ++i)
        view->rotate_view(90);
    EXPECT_EQ(view->view_rotation(), 0);

    view->rotate_view(90);
    show(letter_pages(2));
    EXPECT_EQ(view->view_rotation(), 90);
    // A letter page is 612 x 792 points, so a quarter turn swaps the sides.
    EXPECT_EQ(scene_box(0).size(), QSizeF(792, 612));
    // A file opened upright starts unturned.
    view->set_session(session.get(), true);
    EXPECT_EQ(view->view_rotation(), 0);
}

TEST_F(PageViewTest, FourPageScrollingFitsThePage)
{
    show(letter_pages(6));
    EXPECT_EQ(view->zoom_mode(), ZoomMode::FIT_WIDTH);
    // Choosing the grid also moves the zoom mode from fit width to fit page; nothing here asks for
    // that separately.
    view->set_layout(LayoutMode::GRID_2X2);
    EXPECT_EQ(view->zoom_mode(), ZoomMode::FIT_PAGE);
    EXPECT_EQ(layout_columns(LayoutMode::GRID_2X2), 2);
    EXPECT_EQ(layout_rows_to_fit(LayoutMode::GRID_2X2), 2);
    EXPECT_EQ(layout_mode_from_value(QStringLiteral("two_page")), LayoutMode::TWO_PAGE);
    EXPECT_EQ(zoom_mode_value(ZoomMode::FIT_VISIBLE), QStringLiteral("fit_visible"));
}

TEST_F(PageViewTest, TwoPageViewShowsThePairOfTheCurrentPage)
{
    show(letter_pages(10));
    view->go_to_page(6);
    ASSERT_EQ(view->current_page(), 6);
    // Page indexes start at 0. Without a cover the pairs are 0-1, 2-3, 4-5, 6-7, so page 6 stands
    // with 7. Pages outside the pair are hidden, but their items still exist.
    view->set_layout(LayoutMode::TWO_PAGE, false);
    EXPECT_EQ(view->current_page(), 6);
    EXPECT_TRUE(view->page_item(6)->isVisible());
    EXPECT_TRUE(view->page_item(7)->isVisible());
    EXPECT_FALSE(view->page_item(5)->isVisible());

    // With a cover, page 0 stands alone and the pairs become 1-2, 3-4, 5-6. The current page must
    // stay 6 although it is now the right half of its pair.
    view->set_layout(LayoutMode::TWO_PAGE, true);
    EXPECT_EQ(view->current_page(), 6);
    EXPECT_TRUE(view->page_item(5)->isVisible());
    EXPECT_TRUE(view->page_item(6)->isVisible());
    EXPECT_FALSE(view->page_item(7)->isVisible());
}

TEST_F(PageViewTest, PageMapFocusBeyondTheEndShowsTheLastPage)
{
    show(letter_pages(5));
    QSignalSpy spy(view.get(), &PageView::currentPageChanged);
    // A new page goes first; the old pages follow.
    session->doc().insert_page(0, QRectF(0, 0, 300, 300), 0, {}, {});
    // Entry i names the old index of new page i, and nullopt marks a page that had none. Focus 9
    // is past the last of six pages, so it is brought down to 5.
    view->apply_page_mapping({std::nullopt, 0, 1, 2, 3, 4}, 9);
    EXPECT_EQ(view->page_count(), 6);
    EXPECT_EQ(view->current_page(), 5);
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_EQ(spy.last().at(0).toInt(), 5);
    // Moving the current page through a mapping must not count as a jump in the history.
    EXPECT_FALSE(view->can_go_back());
}

TEST_F(PageViewTest, ShowingGapsAgainDoesNotRebuild)
{
    show(letter_pages(3));
    PageItem* first = view->page_item(0);
    // Gaps are already on, so this must change nothing. The item's address is compared because a
    // rebuild makes new page items.
    view->set_show_gaps(true);
    EXPECT_EQ(view->page_item(0), first);
    view->set_show_gaps(false);
    EXPECT_EQ(scene_box(1).top(), 12 + 792);
    EXPECT_EQ(view->page_gap(), 0.0);
    EXPECT_EQ(view->page_item(-1), nullptr);
    EXPECT_EQ(view->page_item(3), nullptr);
}

TEST_F(PageViewTest, TabStateComesBack)
{
    show(letter_pages(8));
    view->set_zoom(1.7);
    view->rotate_view(90);
    view->go_to_page(3);
    view->go_to_page(5);
    // A sideways offset away from the edge gives the saved state something that a plain return to
    // page 5 would not restore.
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum() / 2);
    const ViewState saved = view->view_state();
    EXPECT_EQ(saved.rotation, 90);
    EXPECT_EQ(saved.mode, ZoomMode::CUSTOM);
    EXPECT_DOUBLE_EQ(saved.zoom, 1.7);
    // Each of the two go_to_page jumps left one entry.
    EXPECT_EQ(saved.back.size(), 2);

    // Another tab shows another document, then this one comes back.
    auto other = open(text_pdf(letter_pages(2)), QStringLiteral("other.pdf"));
    view->set_session(other.get(), true);
    EXPECT_FALSE(view->can_go_back());
    // Changes the zoom mode in the other tab, so that restoring has to bring back the custom zoom.
    view->fit_page();

    QSignalSpy history(view.get(), &PageView::historyChanged);
    view->set_session(session.get(), false, saved);
    EXPECT_EQ(history.count(), 2);
    EXPECT_EQ(view->view_state(), saved);
    EXPECT_EQ(view->current_page(), 5);

    // A fit mode comes back as the mode, recomputed.
    ViewState fitted = saved;
    fitted.mode = ZoomMode::FIT_WIDTH;
    // A zoom no fit would give here: if the stored number were used instead of recomputing the
    // fit, the last check would fail.
    fitted.zoom = 5.0;
    view->set_session(session.get(), false, fitted);
    EXPECT_EQ(view->zoom_mode(), ZoomMode::FIT_WIDTH);
    EXPECT_LT(view->zoom(), 5.0);
}

TEST_F(PageViewTest, FreshFileOpensOnTheFirstPageAtTheCurrentMode)
{
    show(letter_pages(4));
    view->fit_page();
    view->go_to_page(3);
    // Opening as a fresh file resets the page but keeps the zoom mode the reader chose.
    view->set_session(session.get(), true);
    EXPECT_EQ(view->current_page(), 0);
    EXPECT_EQ(view->zoom_mode(), ZoomMode::FIT_PAGE);
    view->set_session(nullptr);
    EXPECT_EQ(view->page_count(), 0);
    EXPECT_EQ(view->current_page(), -1);
}

namespace {

// Reads the sizes the view holds for its pages. An item's own rectangle ignores the view's
// rotation but follows a page's own, so a page edit shows here and Rotate View does not.
QList<QSizeF> shown_sizes(const PageView& view)
{
    QList<QSizeF> out;
    for (int i = 0; i < view.page_count(); ++i)
        out.append(view.page_item(i)->boundingRect().size());
    return out;
}

}  // namespace

TEST_F(PageViewTest, EachDocumentShowsItsOwnPageSizes)
{
    session = open(text_pdf({sized_page(600, 800), sized_page(300, 400)}));
    auto other = open(text_pdf({sized_page(500, 500)}), QStringLiteral("other.pdf"));
    view->set_session(session.get());
    view->set_session(other.get());
    EXPECT_EQ(shown_sizes(*view), (QList<QSizeF>{{500, 500}}));
    view->set_session(session.get());
    EXPECT_EQ(shown_sizes(*view), (QList<QSizeF>{{600, 800}, {300, 400}}));

    // Switching away and back reads no page again: a change made behind the view's back
    // shows only once the document is set again in its own place (as after a reload).
    rotate_pages(*session, {1}, 90);
    view->set_session(other.get());
    view->set_session(session.get());
    EXPECT_EQ(shown_sizes(*view)[1], QSizeF(300, 400));
    // Setting the session that is already shown is what makes the view read its pages again.
    view->set_session(session.get());
    EXPECT_EQ(shown_sizes(*view)[1], QSizeF(400, 300));

    // Sessions freed without the view being told, and new ones made (often at the very
    // same address): each shows its own pages, never a closed one's.
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        view->set_session(other.get());
        // The view is showing the other document at this point, so the freed session is not the
        // current one, though its remembered sizes may remain.
        session.reset();
        // The varying side grows from 150 to 400 over the rounds, so sizes left from an earlier
        // round cannot match.
        session = open(text_pdf({sized_page(100 + 50 * i, 200), sized_page(200, 100 + 50 * i)}),
                       QStringLiteral("doc%1.pdf").arg(i));
        view->set_session(session.get());
        EXPECT_EQ(shown_sizes(*view), (QList<QSizeF>{{100.0 + 50 * i, 200}, {200, 100.0 + 50 * i}}));
    }
}

TEST_F(PageViewTest, PageChangesKeepTheSizesOfEveryPage)
{
    show({sized_page(600, 800), sized_page(300, 400), sized_page(500, 500)});
    auto other = open(text_pdf({sized_page(200, 200)}), QStringLiteral("other.pdf"));

    // Insert, rotate, delete and move, each followed by a switch to another tab and back.
    view->apply_page_mapping(insert_blank_page(*session, 1, QSizeF(100, 150)), 1);
    EXPECT_EQ(shown_sizes(*view), (QList<QSizeF>{{600, 800}, {100, 150}, {300, 400}, {500, 500}}));
    view->apply_page_mapping(rotate_pages(*session, {0, 2}, 90), 0);
    EXPECT_EQ(shown_sizes(*view), (QList<QSizeF>{{800, 600}, {100, 150}, {400, 300}, {500, 500}}));
    view->set_session(other.get());
    view->set_session(session.get());
    EXPECT_EQ(shown_sizes(*view), (QList<QSizeF>{{800, 600}, {100, 150}, {400, 300}, {500, 500}}));
    // delete_pages returns a pair, and its second part is the mapping.
    view->apply_page_mapping(delete_pages(*session, {0}).second, 0);
    EXPECT_EQ(shown_sizes(*view), (QList<QSizeF>{{100, 150}, {400, 300}, {500, 500}}));
    // The list gives old indexes in their new order: old page 2 comes first, then 0 and 1.
    view->apply_page_mapping(reorder_pages(*session, {2, 0, 1}), 0);
    EXPECT_EQ(shown_sizes(*view), (QList<QSizeF>{{500, 500}, {100, 150}, {400, 300}}));
    view->set_session(other.get());
    view->set_session(session.get());
    EXPECT_EQ(shown_sizes(*view), (QList<QSizeF>{{500, 500}, {100, 150}, {400, 300}}));

    // A closed document's sizes go with it; opened again it is read afresh.
    view->set_session(other.get());
    // Without this call the switch back would show the remembered 100 x 150, as the previous test
    // does for an edit made behind the view's back.
    view->forget(session.get());
    rotate_pages(*session, {1}, 90);
    view->set_session(session.get());
    EXPECT_EQ(shown_sizes(*view)[1], QSizeF(150, 100));
}
