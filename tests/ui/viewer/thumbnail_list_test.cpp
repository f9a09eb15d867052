// The page list: lazy pictures, labels, page drags and PDF files dropped from outside.
#include "core/document/session.h"
#include "core/navigation/bookmarks.h"
#include "core/pages/page_labels.h"
#include "core/pages/page_recorder.h"
#include "core/pages/page_structure.h"
#include "core/text/words.h"
#include "main_window_fixture.h"
#include "pdf_builder.h"
#include "picture_pages.h"
#include "ui/services/document.h"
#include "ui/shell/main_window.h"
#include "ui/pages/side_panel.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include "qtest_checks.h"
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

using namespace vivuruzoriz;

namespace {

// The width fit that follows a resize (a short timer) has run since the last resize.
bool fitted(const ThumbnailList& list)
{
    const auto* timer = list.findChild<QTimer*>(QStringLiteral("fit_timer"));
    return timer && !timer->isActive();
}

class ThumbnailListTest : public ::testing::Test {
protected:
    void open(int pages)
    {
        path = test::write_file(dir, QStringLiteral("doc.pdf"), test::numbered_pdf(pages));
        session = PdfSession::open(path);
        list.resize(200, 500);
        list.set_session(session.get());
    }

    QPoint centre(int row) { return list.row_rect(row).center(); }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<PdfSession> session;
    ThumbnailList list{nullptr};
};

// A white page picture of 8,000 x 8,000 grey pixels: decoding it takes long enough that a
// job cancelled as its drawing starts stops part way through the picture, which the library
// then pads out with black as if it had been read whole.
TEST(PageRecorderPictures, APictureCutShortIsNeverDrawnFromLater)
{
    constexpr int SIDE = 8000;
    const QByteArray packed = qCompress(QByteArray(qsizetype(SIDE) * SIDE, char(0xff)), 9).mid(4);
    QTemporaryDir dir;
    const QString path = test::write_file(
        dir, "white.pdf",
        test::image_page_pdf("/Width 8000 /Height 8000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                             packed, QRectF(0, 0, 612, 792)));
    const std::unique_ptr<PdfSession> session = PdfSession::open(path);
    PageRecorder& recorder = PageRecorder::instance();
    QObject receiver;
    const QSizeF box(120, 160);
    int stopped_while_drawing = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint64 job = recorder.record(*session, 0, &receiver, [](RecordedPage) {}, box);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.drawing() || recorder.jobs() == 0, 20000);
        stopped_while_drawing += recorder.drawing() ? 1 : 0;
        recorder.cancel(job);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.busy(), 20000);

        std::optional<RecordedPage> drawn;
        recorder.record(*session, 0, &receiver, [&](RecordedPage page) { drawn = std::move(page); }, box);
        QTRY_VERIFY_WITH_TIMEOUT(drawn.has_value(), 20000);
        ASSERT_FALSE(drawn->bgrx.isEmpty());
        const auto* px = reinterpret_cast<const unsigned char*>(drawn->bgrx.constData());
        qsizetype dark = 0;
        for (qsizetype i = 0; i + 3 < drawn->bgrx.size(); i += 4)
            dark += px[i] < 200 ? 1 : 0;
        EXPECT_EQ(dark, 0) << "attempt " << attempt << ": " << drawn->size.width() << " x " << drawn->size.height();
    }
    EXPECT_GT(stopped_while_drawing, 0) << "no job was stopped while it drew";
}

TEST_F(ThumbnailListTest, RendersAtMostThreePerTurnVisibleRowsFirst)
{
    open(12);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Let the width fit after showing settle first: it would otherwise resize the pictures,
    // and change which rows are visible, mid-test.
    QTRY_VERIFY(fitted(list));
    // Only a few rows fit: scroll to the end so the visible rows are the last ones.
    list.scrollTo(list.model()->index(11, 0));
    // The exposure above may have let the timer run; start counting from a full set.
    for (int r = 0; r < list.count(); ++r)
        list.refresh_page(r);
    ASSERT_EQ(list.unrendered().size(), 12);
    const int first_visible = list.indexAt(QPoint(list.spacing(), list.spacing())).row();
    ASSERT_GT(first_visible, 2);

    // The pictures are drawn on the page recorder's worker, at most three at a time, and
    // come back one by one.
    QTRY_VERIFY(list.unrendered().size() < 12);
    EXPECT_LE(PageRecorder::instance().jobs(), RENDERS_PER_TICK);
    const int done = 12 - int(list.unrendered().size());
    // The first rendered is the visible one, not page 1.
    EXPECT_FALSE(list.unrendered().contains(first_visible));
    if (done <= RENDERS_PER_TICK) {
        EXPECT_TRUE(list.unrendered().contains(0));
    }

    QTRY_VERIFY(list.unrendered().isEmpty());
    // Every picture has the same box, so portrait and landscape pages line up. (The box
    // may have been fitted to the list's width meanwhile, so it is not named here.)
    const QSize box = list.icon_at(0).availableSizes().value(0);
    EXPECT_FALSE(box.isEmpty());
    for (int r = 1; r < list.count(); ++r)
        EXPECT_EQ(list.icon_at(r).availableSizes().value(0), box) << "row " << r;
}

TEST_F(ThumbnailListTest, RefreshAndMappingKeepOrRenderPictures)
{
    open(4);
    // A hidden list leaves the thread to the page view; showing it draws its rows.
    QCoreApplication::processEvents();
    EXPECT_EQ(list.unrendered().size(), 4);
    list.show();
    QTRY_VERIFY(list.unrendered().isEmpty());
    list.refresh_page(9);  // out of range: ignored
    list.refresh_page(-1);
    EXPECT_TRUE(list.unrendered().isEmpty());

    // Pages 1 and 2 swapped, a new page at the end: only the new page needs a render.
    list.apply_page_mapping({1, 0, 2, 3, std::nullopt}, {1});
    EXPECT_EQ(list.count(), 4);  // the document still has four pages
    list.apply_page_mapping({1, 0, 2, std::nullopt}, {1, 3});
    EXPECT_EQ(list.unrendered(), QSet<int>{3});
    EXPECT_EQ(list.selected_pages(), (QList<int>{1, 3}));
}

TEST_F(ThumbnailListTest, LabelsAndTooltips)
{
    open(4);
    EXPECT_EQ(list.text_at(2), QStringLiteral("3"));
    EXPECT_EQ(list.tool_tip_at(2), QStringLiteral("Page 3"));

    set_rules(*session, {LabelRule{0, QStringLiteral("r"), {}, 1}, LabelRule{2, QStringLiteral("D"), {}, 1}});
    list.refresh_labels();
    const QStringList texts = {QStringLiteral("i"), QStringLiteral("ii"), QStringLiteral("1"), QStringLiteral("2")};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(list.text_at(r), texts[r]);
    EXPECT_EQ(list.tool_tip_at(0), QStringLiteral("Page 1 (labeled \u201Ci\u201D)"));
    EXPECT_EQ(list.tool_tip_at(2), QStringLiteral("Page 3 (labeled \u201C1\u201D)"));

    // A label equal to the page number adds nothing to the tooltip.
    set_rules(*session, {LabelRule{0, QStringLiteral("D"), {}, 1}});
    list.refresh_labels();
    EXPECT_EQ(list.tool_tip_at(1), QStringLiteral("Page 2"));
}

TEST_F(ThumbnailListTest, SelectionAndCurrentPage)
{
    open(5);
    list.select_pages({3, 1, 7});
    EXPECT_EQ(list.selected_pages(), (QList<int>{1, 3}));
    EXPECT_EQ(list.currentRow(), 3);
    // A multi-page selection survives the page view moving on.
    list.set_current_page(0);
    EXPECT_EQ(list.selected_pages(), (QList<int>{1, 3}));
    list.select_pages({2});
    list.set_current_page(4);
    EXPECT_EQ(list.selected_pages(), QList<int>{4});
    list.set_current_page(10);
    EXPECT_EQ(list.currentRow(), 4);
}

TEST_F(ThumbnailListTest, DropRowIsAnInsertPosition)
{
    open(3);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QRect first = list.row_rect(0);
    EXPECT_EQ(list.drop_row_at(first.center() - QPoint(0, 5)), 0);
    EXPECT_EQ(list.drop_row_at(first.center() + QPoint(0, 5)), 1);
    EXPECT_EQ(list.drop_row_at(QPoint(20, list.viewport()->height() - 2)), 3);
}

TEST_F(ThumbnailListTest, GridDropRowsFollowTheRowBands)
{
    path = test::write_file(dir, QStringLiteral("doc.pdf"), test::numbered_pdf(6));
    session = PdfSession::open(path);
    ThumbnailList grid(nullptr, {THUMB_W, THUMB_H}, true);
    grid.set_session(session.get());
    // Hidden, the grid renders nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.unrendered().size(), 6);
    grid.resize(3 * grid.gridSize().width() + 30, 800);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    const QRect a = grid.row_rect(0);
    const QRect c = grid.row_rect(2);
    const QRect f = grid.row_rect(5);
    ASSERT_EQ(grid.row_rect(1).top(), a.top()) << "three pictures per row";
    ASSERT_GT(grid.row_rect(3).top(), a.top());
    const struct {
        QPoint at;
        int row;
    } cases[] = {
        {a.center() - QPoint(5, 0), 0},
        {a.center() + QPoint(5, 0), 1},
        {c.center() + QPoint(5, 0), 3},
        {f.center() + QPoint(5, 0), 6},
        {QPoint(a.center().x(), f.bottom() + grid.spacing() + 10), 6},
    };
    for (const auto& k : cases)
        EXPECT_EQ(grid.drop_row_at(k.at), k.row) << k.at.x() << "," << k.at.y();
    QTRY_VERIFY(grid.unrendered().isEmpty());

    // Narrowed to one tile per row, the grid drops above or below a tile's middle, as the
    // Pages panel does.
    grid.resize(grid.gridSize().width() + 30, 800);
    QTRY_VERIFY(grid.row_rect(1).top() > grid.row_rect(0).top());
    const QRect b = grid.row_rect(1);
    EXPECT_EQ(grid.drop_row_at(b.center() - QPoint(0, 5)), 1);
    EXPECT_EQ(grid.drop_row_at(b.center() + QPoint(0, 5)), 2);
    EXPECT_EQ(grid.drop_row_at(b.center() + QPoint(b.width() / 3, 5)), 2);
}

TEST_F(ThumbnailListTest, GridRendersTheTilesInViewFirstWhereverItIsScrolled)
{
    path = test::write_file(dir, QStringLiteral("doc.pdf"), test::numbered_pdf(30));
    session = PdfSession::open(path);
    ThumbnailList grid(nullptr, {180, 232}, true);
    grid.set_session(session.get());
    grid.resize(3 * grid.gridSize().width() + 30, grid.gridSize().height() * 3 / 2);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    const QRect first = grid.row_rect(0);
    const QRect below = grid.row_rect(3);
    ASSERT_EQ(grid.row_rect(2).top(), first.top()) << "three tiles per row";
    ASSERT_GT(below.top(), first.bottom() + 1) << "a gap between rows";
    // The viewport's top edge in the gap under the fourth row: no tile in its top-left corner.
    grid.verticalScrollBar()->setValue(grid.row_rect(9).bottom() + 4);
    ASSERT_FALSE(grid.indexAt(QPoint(grid.spacing(), grid.spacing())).isValid());

    QList<int> in_view;
    for (int r = 0; r < grid.count(); ++r)
        if (grid.row_rect(r).intersects(grid.viewport()->rect()))
            in_view.append(r);
    ASSERT_GE(in_view.size(), 6) << "two rows at least partly shown";
    for (int r = 0; r < grid.count(); ++r)
        grid.refresh_page(r);
    const auto pending = [&] {
        return std::count_if(in_view.begin(), in_view.end(), [&](int r) { return grid.unrendered().contains(r); });
    };
    // Tiles in view go to the worker first. It draws a few at a time, so a tile
    // out of view may be done while the last in-view tiles are still being drawn, never while
    // more are waiting. The pictures come from a worker: the loop waits by the clock.
    QDeadlineTimer deadline(30000);
    while (pending() > 0 && !deadline.hasExpired()) {
        QTest::qWait(5);
        for (int r = 0; r < grid.count(); ++r)
            if (!in_view.contains(r) && !grid.unrendered().contains(r)) {
                ASSERT_LT(pending(), RENDERS_PER_TICK) << "tile " << r << " before the tiles in view";
            }
    }
    EXPECT_EQ(pending(), 0);
}

struct DragCase {
    QList<int> selected;
    int target;  // row whose lower half the drag ends on
    bool shift;
    int expected_row;
};

TEST_F(ThumbnailListTest, DragMovesOrCopiesOnTheNextTurn)
{
    open(5);
    list.resize(200, 1200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QList<DragCase> cases = {
        {{1, 2}, 4, false, 5},  // pages 2 and 3 after the last
        {{3}, 0, false, 1},
        {{0, 4}, 1, true, 2},
    };
    for (const DragCase& c : cases) {
        list.select_pages(c.selected);
        QSignalSpy moves(&list, &ThumbnailList::moveRequested);
        QSignalSpy copies(&list, &ThumbnailList::copyRequested);
        QWidget* vp = list.viewport();
        const Qt::KeyboardModifiers mods = c.shift ? Qt::ShiftModifier : Qt::NoModifier;
        const QPoint from = centre(c.selected.front());
        const QPoint to = centre(c.target) + QPoint(0, 10);
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
        EXPECT_EQ(list.selected_pages(), c.selected) << "a press on a selected page keeps the selection";
        QMouseEvent step(QEvent::MouseMove, from + QPoint(0, 30), vp->mapToGlobal(from + QPoint(0, 30)),
                         Qt::NoButton, Qt::LeftButton, mods);
        QApplication::sendEvent(vp, &step);
        QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, mods);
        QApplication::sendEvent(vp, &move);
        EXPECT_TRUE(list.dragging());
        EXPECT_EQ(list.drop_row(), c.expected_row);
        QTest::mouseRelease(vp, Qt::LeftButton, mods, to);
        EXPECT_FALSE(list.dragging());
        EXPECT_FALSE(list.drop_row().has_value());
        EXPECT_EQ(moves.size() + copies.size(), 0) << "requests wait for the next turn";
        QTRY_COMPARE(moves.size() + copies.size(), 1);
        QSignalSpy& spy = c.shift ? copies : moves;
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(spy[0][0].value<QList<int>>(), c.selected);
        EXPECT_EQ(spy[0][1].toInt(), c.expected_row);
        EXPECT_EQ(list.selected_pages(), c.selected);
    }
}

TEST_F(ThumbnailListTest, EscapeCancelsAndPlainClickNarrowsSelection)
{
    open(5);
    list.resize(200, 1200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QWidget* vp = list.viewport();
    QSignalSpy moves(&list, &ThumbnailList::moveRequested);
    QSignalSpy activated(&list, &ThumbnailList::pageActivated);

    list.select_pages({1, 2});
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, centre(1));
    QTest::mouseMove(vp, centre(4));
    QMouseEvent move(QEvent::MouseMove, centre(4), vp->mapToGlobal(centre(4)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    ASSERT_TRUE(list.dragging());
    QTest::keyClick(&list, Qt::Key_Escape);
    EXPECT_FALSE(list.dragging());
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, centre(4));
    QCoreApplication::processEvents();
    EXPECT_EQ(moves.size(), 0);

    // A plain click on one page of a selection, without dragging, selects it alone and shows it.
    list.select_pages({1, 2});
    activated.clear();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, centre(2));
    EXPECT_EQ(list.selected_pages(), QList<int>{2});
    ASSERT_GE(activated.size(), 1);
    EXPECT_EQ(activated.last()[0].toInt(), 2);
}

TEST_F(ThumbnailListTest, OnlyPdfFilesAreTakenFromOutside)
{
    open(3);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy dropped(&list, &ThumbnailList::filesDropped);
    const QString pdf = test::write_file(dir, QStringLiteral("More.PDF"), test::numbered_pdf(1));
    const QString png = test::write_file(dir, QStringLiteral("picture.png"), QByteArray("x"));
    const QPoint at = list.row_rect(0).center() + QPoint(0, 5);

    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &enter);
        const bool entered = enter.isAccepted();
        QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &event);
        return entered && event.isAccepted();
    };

    EXPECT_FALSE(drop({QUrl::fromLocalFile(png)}));
    EXPECT_TRUE(drop({QUrl::fromLocalFile(png), QUrl::fromLocalFile(pdf), QUrl(QStringLiteral("https://x/y.pdf"))}));
    EXPECT_EQ(dropped.size(), 0) << "requests wait for the next turn";
    QTRY_COMPARE(dropped.size(), 1);
    EXPECT_EQ(dropped[0][0].toStringList(), QStringList{pdf});
    EXPECT_EQ(dropped[0][1].toInt(), 1);

    // Nothing is taken while no document is shown.
    list.set_session(nullptr);
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(drop({QUrl::fromLocalFile(pdf)}));
}

TEST_F(ThumbnailListTest, PanelWidthFitNeedsSixPixels)
{
    open(2);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTRY_COMPARE(list.thumb_w(), std::clamp(list.viewport()->width() - 2 * list.spacing() - 18, 60, MAX_THUMB_W));
    QTRY_VERIFY(list.unrendered().isEmpty());
    const int before = list.thumb_w();
    const int wider = list.viewport()->width() + 5;
    list.resize(list.width() + 5, list.height());
    QTRY_VERIFY(list.viewport()->width() == wider && fitted(list));
    EXPECT_EQ(list.thumb_w(), before);
    EXPECT_TRUE(list.unrendered().isEmpty());
    list.resize(list.width() + 1, list.height());
    QTRY_COMPARE(list.thumb_w(), before + 6);
    EXPECT_EQ(list.thumb_h(), qRound((before + 6) * 140.0 / 110.0));
    list.resize(2000, list.height());
    QTRY_COMPARE(list.thumb_w(), MAX_THUMB_W);
}

// Three pages whose column is about as tall as the list: at the width the list has without
// a scroll bar they need one, at the width left beside the bar they don't. The thumbnail
// size settles once, whatever the bar does, and a redrawn page (a note added) moves nothing.
TEST_F(ThumbnailListTest, ThumbnailSizeSettlesAtTheEdgeOfAScrollBar)
{
    open(3);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTRY_VERIFY(fitted(list));
    const int bar = list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list.verticalScrollBar());
    const int line = QFontMetrics(list.font()).height() + 4;  // the bold page numbers, roughly
    const auto column = [&](int viewport_width) {
        const int w = viewport_width - 2 * list.spacing() - 18;
        return 3 * (int(std::lround(w * 140.0 / 110.0)) + line + 2 * list.spacing());
    };
    const int frame = list.height() - list.viewport()->height();
    const int wide = list.contentsRect().width();
    const int edge = (column(wide) + column(wide - bar)) / 2;
    QSignalSpy relayouts(&list, &QAbstractItemView::iconSizeChanged);
    list.resize(list.width(), edge + frame);
    // Each fit waits for the resizes before it; one that set off another would keep the
    // timer going.
    const auto settle = [&] {
        QTRY_VERIFY(fitted(list));
        const qsizetype seen = relayouts.size();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QTRY_VERIFY(fitted(list));
        EXPECT_EQ(relayouts.size(), seen);
    };
    settle();
    const qsizetype before = relayouts.size();
    EXPECT_LE(before, 1);
    list.refresh_page(0);
    settle();
    EXPECT_EQ(relayouts.size(), before);
    QTRY_VERIFY(list.unrendered().isEmpty());
    EXPECT_EQ(relayouts.size(), before);
}

TEST_F(ThumbnailListTest, NavigationKeysShowThePage)
{
    open(4);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.select_pages({0});
    QSignalSpy activated(&list, &ThumbnailList::pageActivated);
    QTest::keyClick(&list, Qt::Key_Right);  // one picture per row: acts as Down
    QTest::keyClick(&list, Qt::Key_End);
    QTest::keyClick(&list, Qt::Key_End);
    ASSERT_EQ(activated.size(), 3);
    EXPECT_EQ(activated[0][0].toInt(), 1);
    EXPECT_EQ(activated[2][0].toInt(), 3);
}

class ThumbnailWindowsTest : public test::MainWindowTest {
protected:
    // Drags the selected pages of `from`'s list to a global point.
    static void drag(ThumbnailList* list, int row, const QPoint& global)
    {
        QWidget* vp = list->viewport();
        const QPoint start = list->row_rect(row).center();
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, start);
        QMouseEvent step(QEvent::MouseMove, start + QPoint(0, 20), vp->mapToGlobal(start + QPoint(0, 20)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &step);
        const QPoint local = vp->mapFromGlobal(global);
        QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(vp, &release);
    }
};

TEST_F(ThumbnailWindowsTest, PagesDraggedToAnotherWindowArriveAsACopy)
{
    MainWindow* a = make_window();
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("a.pdf"), 3)));
    MainWindow* b = make_window();
    ASSERT_TRUE(b->open_file(pdf(QStringLiteral("b.pdf"), 2)));
    a->setGeometry(0, 0, 400, 500);
    b->setGeometry(420, 0, 400, 500);
    a->side_panel->show_panel(SidePanel::PAGES);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a) && QTest::qWaitForWindowExposed(b));
    QTRY_VERIFY(a->thumbnails->isVisible() && fitted(*a->thumbnails));

    a->thumbnails->select_pages({1});
    const QPoint over_b = b->view->viewport()->mapToGlobal(b->view->viewport()->rect().center());
    ASSERT_EQ(QApplication::widgetAt(over_b) ? QApplication::widgetAt(over_b)->window() : nullptr, b);
    drag(a->thumbnails, 1, over_b);
    QTRY_COMPARE(b->session()->page_count(), 3);
    EXPECT_EQ(a->session()->page_count(), 3);
    EXPECT_FALSE(a->thumbnails->dragging());

    // Over the other window's page list, its drop line shows where the pages will land.
    b->side_panel->show_panel(SidePanel::PAGES);
    QTRY_VERIFY(b->thumbnails->isVisible() && b->thumbnails->count() == 3);
    QTRY_VERIFY(fitted(*b->thumbnails));
    ThumbnailList* other = b->thumbnails;
    const QPoint row0 = other->viewport()->mapToGlobal(other->row_rect(0).center() + QPoint(0, 5));
    ASSERT_EQ(QApplication::widgetAt(row0) ? QApplication::widgetAt(row0)->window() : nullptr, b);
    a->thumbnails->select_pages({2});
    QWidget* vp = a->thumbnails->viewport();
    const QPoint start = a->thumbnails->row_rect(2).center();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, start);
    for (const QPoint& global : {vp->mapToGlobal(start + QPoint(0, 20)), row0}) {
        QMouseEvent move(QEvent::MouseMove, vp->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
    }
    EXPECT_EQ(other->drop_row(), 1);
    EXPECT_FALSE(a->thumbnails->drop_row().has_value());
    QMouseEvent release(QEvent::MouseButtonRelease, vp->mapFromGlobal(row0), row0, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(vp, &release);
    EXPECT_FALSE(other->drop_row().has_value());
    QTRY_COMPARE(b->session()->page_count(), 4);
    EXPECT_EQ(selection_text(page_words(*b->session(), 1)), QStringLiteral("Page 3"));

    // A window without a document is no target: the drag stays a move in this list.
    b->document->undo_stack->setClean();
    ASSERT_TRUE(b->close_document());
    ASSERT_EQ(b->session(), nullptr);
    QSignalSpy moves(a->thumbnails, &ThumbnailList::moveRequested);
    a->thumbnails->select_pages({0});
    drag(a->thumbnails, 0, over_b);
    QTRY_COMPARE(moves.size(), 1);
    EXPECT_EQ(moves[0][0].value<QList<int>>(), QList<int>{0});
}

}  // namespace

namespace {

// The first picture's icon data, to tell a shared placeholder from a picture of its own.
qint64 icon_key(const ThumbnailList& list, int row)
{
    const QIcon icon = list.icon_at(row);
    return icon.pixmap(icon.availableSizes().value(0)).cacheKey();
}

TEST_F(ThumbnailListTest, PlaceholdersAreSharedPerPageSize)
{
    // Letter, letter, landscape, letter: two sizes, two placeholders.
    QList<test::PageSpec> pages(4);
    pages[2].width = 792;
    pages[2].height = 612;
    path = test::write_file(dir, QStringLiteral("doc.pdf"), test::text_pdf(pages));
    session = PdfSession::open(path);
    list.set_session(session.get());
    ASSERT_EQ(list.unrendered().size(), 4);
    EXPECT_EQ(icon_key(list, 0), icon_key(list, 1));
    EXPECT_EQ(icon_key(list, 0), icon_key(list, 3));
    EXPECT_NE(icon_key(list, 0), icon_key(list, 2));
    // The landscape placeholder fits the 110 x 140 box by its width: 110 x 85, framed in the box.
    EXPECT_EQ(list.icon_at(2).availableSizes().value(0), QSize(THUMB_W, THUMB_H));
    const QImage landscape = list.icon_at(2).pixmap(QSize(THUMB_W, THUMB_H)).toImage();
    EXPECT_EQ(landscape.pixelColor(55, 70), QColor(Qt::white));
    EXPECT_EQ(landscape.pixelColor(55, 20).alpha(), 0) << "above the 85-pixel-high sheet";
}

// A long list renders only near the rows in view, keeps no more pictures than its cache
// holds however far it is scrolled, and renders evicted pictures again when they return.
TEST_F(ThumbnailListTest, PicturesStayNearTheRowsInViewWithinTheCache)
{
    open(400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QTRY_VERIFY(fitted(list));
    const qreal dpr = list.devicePixelRatioF();
    const qint64 one = qint64(qRound(list.thumb_w() * dpr)) * qRound(list.thumb_h() * dpr) * 4;
    EXPECT_EQ(list.picture_bytes(), one);
    const int capacity = int((16 << 20) / one);
    ASSERT_LT(capacity, 300) << "the document must outgrow the cache";

    const auto in_view = [&] {
        QList<int> rows;
        for (int r = 0; r < list.count(); ++r)
            if (list.row_rect(r).intersects(list.viewport()->rect()))
                rows.append(r);
        return rows;
    };
    const auto view_done = [&] {
        for (int r : in_view())
            if (list.unrendered().contains(r))
                return false;
        return true;
    };
    QTRY_VERIFY(view_done());
    // Rendering fills the cache with the nearest rows and stops: the far end stays a placeholder.
    QTRY_COMPARE(list.pictured().size(), capacity);
    QTRY_VERIFY(!list.drawing());
    EXPECT_EQ(list.pictured().size(), capacity);
    EXPECT_FALSE(list.pictured().contains(399));
    EXPECT_EQ(icon_key(list, 399), icon_key(list, 398)) << "shared placeholders at the far end";

    const int top_row = in_view().front();
    const qint64 top_picture = icon_key(list, top_row);
    for (int step = 1; step <= 4; ++step) {
        list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() * step / 4);
        QTRY_VERIFY(view_done());
        EXPECT_LE(list.pictured().size(), capacity) << "step " << step;
    }
    EXPECT_TRUE(list.pictured().contains(399));
    EXPECT_FALSE(list.pictured().contains(top_row)) << "the far rows gave their pictures up";
    EXPECT_TRUE(list.unrendered().contains(top_row));

    list.verticalScrollBar()->setValue(0);
    QTRY_VERIFY(view_done());
    EXPECT_TRUE(list.pictured().contains(top_row));
    EXPECT_NE(icon_key(list, top_row), top_picture) << "rendered again";
    EXPECT_NE(icon_key(list, top_row), icon_key(list, 399));
}

// Each document keeps its rows and pictures: showing it again renders nothing, while a
// page change, a replaced document or a forgotten one starts afresh.
TEST_F(ThumbnailListTest, DocumentsKeepTheirPicturesAcrossSwitches)
{
    open(6);
    const QString other_path = test::write_file(dir, QStringLiteral("other.pdf"), test::numbered_pdf(3));
    auto other = PdfSession::open(other_path);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // The width fits first: pictures made at another box size are not kept for a switch back.
    QTRY_VERIFY(fitted(list));
    QTRY_VERIFY(list.unrendered().isEmpty());
    const qint64 first = icon_key(list, 0);

    list.set_session(other.get());
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.unrendered().size(), 3);
    QTRY_VERIFY(list.unrendered().isEmpty());
    list.select_pages({2});

    list.set_session(session.get());
    EXPECT_EQ(list.count(), 6);
    EXPECT_TRUE(list.unrendered().isEmpty()) << "nothing to render on a switch back";
    EXPECT_EQ(icon_key(list, 0), first);
    EXPECT_EQ(list.text_at(5), QStringLiteral("6"));
    EXPECT_TRUE(list.selected_pages().isEmpty()) << "the other document's selection stays behind";

    // Page 1 turned a quarter: its old picture and its size go, the others stay.
    rotate_pages(*session, {0}, 90);
    list.apply_page_mapping({std::nullopt, 1, 2, 3, 4, 5}, {0});
    EXPECT_EQ(list.unrendered(), QSet<int>{0});
    EXPECT_EQ(list.icon_at(0).availableSizes().value(0), QSize(list.thumb_w(), list.thumb_h()));
    const QImage turned = list.icon_at(0).pixmap(QSize(THUMB_W, THUMB_H)).toImage();
    EXPECT_EQ(turned.pixelColor(55, 20).alpha(), 0) << "a landscape placeholder, 110 x 85";
    QTRY_VERIFY(list.unrendered().isEmpty());

    // Showing the shown document again means it was replaced: every picture is made anew.
    list.set_session(session.get());
    EXPECT_EQ(list.unrendered().size(), 6);
    QTRY_VERIFY(list.unrendered().isEmpty());

    // A forgotten document comes back with nothing kept.
    list.set_session(other.get());
    list.forget(session.get());
    list.set_session(session.get());
    EXPECT_EQ(list.unrendered().size(), 6);
    // Forgetting the shown one empties the list.
    list.forget(session.get());
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.session(), nullptr);
}

TEST_F(ThumbnailWindowsTest, PagesPanelOpensOnTheCurrentPage)
{
    // A document with an outline opens on its Bookmarks panel; a bookmark click moves on.
    const QString file = pdf(QStringLiteral("long.pdf"), 60);
    {
        auto outlined = PdfSession::open(file);
        Bookmark mark;
        mark.title = QStringLiteral("Appendix");
        mark.page = 40;
        set_bookmarks(*outlined, {mark});
        outlined->save();
    }
    MainWindow* w = make_window();
    w->resize(900, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(w->open_file(file));
    ASSERT_EQ(w->side_panel->current, SidePanel::BOOKMARKS);
    QCoreApplication::processEvents();
    w->view->go_to_page(40);
    QTRY_COMPARE(w->view->current_page(), 40);

    w->side_panel->show_panel(SidePanel::PAGES);
    ThumbnailList* list = w->thumbnails;
    QTRY_VERIFY(list->isVisible());
    QTRY_VERIFY(fitted(*list));
    EXPECT_EQ(list->currentRow(), 40);
    // The current page's picture is in view.
    QTRY_VERIFY(list->viewport()->rect().contains(list->row_rect(40).center()));
}

}  // namespace
