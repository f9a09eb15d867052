#include "page_view_fixture.h"

#include "core/pages/page_recorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QScreen>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

QTimer* render_timer(PageView& view) { return view.findChild<QTimer*>(QStringLiteral("render_timer")); }
QTimer* settle_timer(PageView& view) { return view.findChild<QTimer*>(QStringLiteral("settle_timer")); }
QThreadPool* render_pool(PageView& view) { return view.findChild<QThreadPool*>(QStringLiteral("render_pool")); }

// Lets queued renders and their results run until the view has nothing left to do.
void settle(PageView& view, int rounds = 3)
{
    // Pages are read on the page recorder's worker before the pool draws them.
    const auto idle = [&view] {
        return !render_timer(view)->isActive() && render_pool(view)->activeThreadCount() == 0 &&
               PageRecorder::instance().jobs() == 0;
    };
    // Results taken in the wait can send further pages: go on until a wait leaves nothing to do.
    for (int i = 0; i < rounds || (!idle() && i < 100); ++i) {
        view.viewport()->repaint();
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        QCoreApplication::processEvents();
    }
}

bool has_dark_pixels(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (qGray(image.pixel(x, y)) < 80)
                return true;
    return false;
}

QByteArray page_pdf(const QList<QByteArray>& extra_objects, const QByteArray& resources, const QByteArray& content,
                    const QByteArray& content_keys = {})
{
    QList<QByteArray> objs{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 5 0 R "
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 6 0 R /Resources << " + resources +
            " >> >>",
    };
    const QByteArray good = "BT /F1 40 Tf 20 150 Td (Fine) Tj ET";
    objs << "<< /Length " + QByteArray::number(good.size()) + " >>\nstream\n" + good + "\nendstream";
    objs << "<< /Length " + QByteArray::number(content.size()) + " " + content_keys + " >>\nstream\n" + content +
                "\nendstream";
    objs << extra_objects;
    return pdf_from_objects(objs);
}

}  // namespace

TEST_F(PageViewTest, PagesStartWhiteAndFillInOnScreenOnly)
{
    show(letter_pages(40));
    // Nothing is rendered before the event loop turns.
    EXPECT_EQ(view->cache_bytes(), 0);
    settle(*view);
    const QPixmap first = view->pixmap_for(0);
    ASSERT_FALSE(first.isNull());
    const double scale = view->zoom() * s() * view->devicePixelRatioF();
    EXPECT_NEAR(first.width(), 612 * scale, 1.0);
    EXPECT_NEAR(first.height(), 792 * scale, 1.0);
    EXPECT_TRUE(has_dark_pixels(first));
    EXPECT_TRUE(view->pixmap_for(39).isNull());  // off screen: never rendered
    EXPECT_EQ(view->cache_bytes(), qint64(first.width()) * first.height() * 4);  // the one page on screen

    // The window shows the render.
    const QImage shot = view->viewport()->grab().toImage();
    bool dark = false;
    for (int y = 0; y < shot.height() && !dark; ++y)
        for (int x = 0; x < shot.width() && !dark; ++x)
            dark = qGray(shot.pixel(x, y)) < 60;
    EXPECT_TRUE(dark);
}

TEST_F(PageViewTest, CacheStaysWithinItsBudgetButKeepsPagesOnScreen)
{
    view->set_cache_limit(1);
    EXPECT_EQ(view->cache_limit(), 16 * 1024 * 1024);
    show(letter_pages(30));
    view->set_zoom(1.0);
    for (int page = 0; page < 12; ++page) {
        view->go_to_page(page);
        settle(*view, 1);
    }
    EXPECT_LE(view->cache_bytes(), 16 * 1024 * 1024);
    EXPECT_FALSE(view->pixmap_for(11).isNull());
    EXPECT_TRUE(view->pixmap_for(0).isNull());  // least recently used went first

    // A window showing more than the budget keeps every page it shows.
    view->resize(1700, 2200);
    view->set_layout(LayoutMode::TWO_UP);
    view->set_zoom(1.0);
    view->go_to_page(0);
    settle(*view);
    int shown = 0;
    for (int page = 0; page < 8; ++page) {
        if (view->page_item(page)->sceneBoundingRect().intersects(
                view->mapToScene(view->viewport()->rect()).boundingRect())) {
            ++shown;
            EXPECT_FALSE(view->pixmap_for(page).isNull()) << page;
        }
    }
    EXPECT_GE(shown, 6);
    EXPECT_GT(view->cache_bytes(), 16 * 1024 * 1024);
    view->trim_cache();
    EXPECT_GT(view->cache_bytes(), 16 * 1024 * 1024);
}

// Far below the byte budget, a long scroll still lets go of pages it left far behind.
TEST_F(PageViewTest, LongScrollKeepsRendersOfPagesNearTheScreenOnly)
{
    show(letter_pages(30));
    view->set_zoom(1.0);
    qint64 one_page = 0;
    for (int page = 0; page <= 20; ++page) {
        view->go_to_page(page);
        settle(*view, 1);
        if (page == 0)
            one_page = view->cache_bytes();
    }
    ASSERT_GT(one_page, 0);
    EXPECT_FALSE(view->pixmap_for(20).isNull());
    EXPECT_FALSE(view->pixmap_for(19).isNull());  // just behind: scrolling back finds it
    EXPECT_TRUE(view->pixmap_for(0).isNull());
    EXPECT_TRUE(view->pixmap_for(10).isNull());
    EXPECT_LE(view->cache_bytes(), 6 * one_page);

    // Paged, the rows next to the shown one stay.
    view->set_layout(LayoutMode::SINGLE_PAGE);
    view->go_to_page(5);
    settle(*view, 1);
    view->go_to_page(6);
    settle(*view, 1);
    EXPECT_FALSE(view->pixmap_for(5).isNull());
    EXPECT_FALSE(view->pixmap_for(6).isNull());
    EXPECT_TRUE(view->pixmap_for(20).isNull());
}

// A changed page goes on showing its last picture until the fresh one arrives: an edit never
// blanks the page for a moment, and a wait for the page shown waits for the fresh one.
TEST_F(PageViewTest, AChangedPageKeepsItsPictureUntilTheFreshOneAndRefreshStartsClean)
{
    show(letter_pages(3));
    settle(*view);
    ASSERT_GT(view->cache_bytes(), 0);
    const QPixmap before = view->pixmap_for(0);
    ASSERT_TRUE(has_dark_pixels(before));
    view->refresh_page(0);
    EXPECT_EQ(view->pixmap_for(0).cacheKey(), before.cacheKey());
    EXPECT_TRUE(has_dark_pixels(view->viewport()->grab())) << "the page went blank";
    bool shown = false;
    view->when_page_shown([&shown] { shown = true; });
    view->refresh_page(99);  // outside the document: nothing else happens
    QTRY_VERIFY(shown);
    EXPECT_NE(view->pixmap_for(0).cacheKey(), before.cacheKey());
    EXPECT_TRUE(has_dark_pixels(view->pixmap_for(0)));
    settle(*view);
    view->refresh();
    EXPECT_EQ(view->cache_bytes(), 0);
    settle(*view);
    EXPECT_GT(view->cache_bytes(), 0);
    view->set_session(nullptr);
    EXPECT_EQ(view->cache_bytes(), 0);
}

TEST_F(PageViewTest, PageMapKeepsRendersOfSurvivingPages)
{
    show(letter_pages(3));
    settle(*view);
    const QPixmap first = view->pixmap_for(0);
    ASSERT_FALSE(first.isNull());
    session->doc().insert_page(0, QRectF(0, 0, 612, 792), 0, {}, {});
    view->apply_page_mapping({std::nullopt, 0, 1, 2}, 1);
    EXPECT_EQ(view->pixmap_for(1).cacheKey(), first.cacheKey());
    EXPECT_TRUE(view->pixmap_for(0).isNull());
}

TEST_F(PageViewTest, ZoomGesturesScaleOldRendersUntilTheySettle)
{
    show(letter_pages(3));
    view->set_zoom(1.0);
    settle(*view);
    const QPixmap before = view->pixmap_for(0);
    view->set_zoom(1.2);
    // While the settle timer runs the old render stands in and nothing is scheduled.
    EXPECT_EQ(view->pixmap_for(0).cacheKey(), before.cacheKey());
    EXPECT_FALSE(render_timer(*view)->isActive());
    QTRY_VERIFY(!settle_timer(*view)->isActive());
    settle(*view);
    EXPECT_NEAR(view->pixmap_for(0).width(), 612 * 1.2 * s() * view->devicePixelRatioF(), 1.0);
}

TEST_F(PageViewTest, FirstPageDrawnWhereItIsReadFollowsAZoomChangedMeanwhile)
{
    show(letter_pages(2));
    view->set_zoom(1.0);
    // Nothing is drawn yet: the page is read and drawn on the page recorder's worker.
    view->viewport()->repaint();
    ASSERT_GT(PageRecorder::instance().jobs(), 0);
    view->set_zoom(1.5);
    // Without the zoom's own request: the page drawn at the old zoom is known as such.
    settle_timer(*view)->stop();
    const double wanted = 612 * 1.5 * s() * view->devicePixelRatioF();
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(view->pixmap_for(0).width() - wanted) <= 1.0, 20000);
    EXPECT_TRUE(has_dark_pixels(view->pixmap_for(0)));
}

TEST_F(PageViewTest, CappedRenderIsMadeOnceAndServedFromTheCache)
{
    show({sized_page(5000, 5000)});
    view->set_zoom(1.0);
    settle(*view);
    const QPixmap big = view->pixmap_for(0);
    ASSERT_FALSE(big.isNull());
    EXPECT_LE(double(big.width()) * big.height(), 40'000'000.0 * 1.001);
    for (int i = 0; i < 3; ++i) {
        view->viewport()->repaint();
        EXPECT_FALSE(render_timer(*view)->isActive());
        EXPECT_EQ(view->pixmap_for(0).cacheKey(), big.cacheKey());
    }
    view->set_session(nullptr);
}

TEST_F(PageViewTest, BrokenPagesShowPlainWithoutRenderingAgainAndAgain)
{
    struct Case {
        const char* name;
        QList<QByteArray> objects;
        QByteArray resources;
        QByteArray content;
        QByteArray content_keys;
        bool plain = false;  // nothing of the page can be drawn
    };
    const QList<Case> cases{
        // The library fails while reading the page (a function that is not a stream).
        {"unreadable content",
         {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function 8 0 R >>",
          "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /Length 3 >>"},
         "/Shading << /Sh1 7 0 R >>",
         "/Sh1 sh",
         {},
         true},
        // Broken syntax in the content stream: drawn as far as it goes.
        {"broken syntax", {}, {}, "1 0 0 RG 0 0 m 100 100 l S (((( ] ] >> >> BT /F9 12 Tf (x) Tj ET"},
        // Compressed data that does not decompress.
        {"bad compression", {}, {}, "garbage garbage garbage", "/Filter /FlateDecode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto next = open(page_pdf(c.objects, c.resources, c.content, c.content_keys));
        view->set_session(next.get());  // before the document it shows is freed
        session = std::move(next);
        view->fit_page();
        view->resize(800, 1400);
        settle(*view);
        EXPECT_FALSE(view->pixmap_for(0).isNull());
        EXPECT_EQ(view->pixmap_for(1).isNull(), c.plain);
        // Painting again schedules nothing: the failure is remembered at this scale.
        int renders = 0;
        const QMetaObject::Connection counting =
            QObject::connect(render_timer(*view), &QTimer::timeout, [&renders] { ++renders; });
        for (int i = 0; i < 3; ++i) {
            view->viewport()->repaint();
            QCoreApplication::processEvents();
        }
        QObject::disconnect(counting);
        EXPECT_EQ(renders, 0);
        EXPECT_FALSE(render_timer(*view)->isActive());
        view->resize(800, 600);
    }
}

TEST_F(PageViewTest, PageWhoseRenderThrowsOnTheWorkerStaysPlain)
{
    QFile overcommit(QStringLiteral("/proc/sys/vm/overcommit_memory"));
    if (!overcommit.open(QIODevice::ReadOnly) || overcommit.readAll().trimmed() == "1")
        GTEST_SKIP() << "the oversized image fails only where the kernel refuses huge allocations";
    session = open(page_pdf({"<< /Type /XObject /Subtype /Image /Width 2000000000 /Height 2000000000 /ColorSpace "
                             "/DeviceRGB /BitsPerComponent 8 /Length 3 >>\nstream\nabc\nendstream"},
                            "/XObject << /I1 7 0 R >>", "q 100 0 0 100 0 0 cm /I1 Do Q"));
    view->set_session(session.get());
    view->fit_page();
    view->resize(800, 1400);
    settle(*view);
    EXPECT_FALSE(view->pixmap_for(0).isNull());
    EXPECT_TRUE(view->pixmap_for(1).isNull());
    view->viewport()->repaint();
    EXPECT_FALSE(render_timer(*view)->isActive());
}

TEST_F(PageViewTest, RendersOfTheDocumentShownBeforeAreDropped)
{
    show(letter_pages(2));
    view->set_zoom(1.0);
    view->viewport()->repaint();  // renders of the letter pages start
    auto square = open(text_pdf({sized_page(300, 300)}), QStringLiteral("square.pdf"));
    view->set_session(square.get());
    view->set_zoom(1.0);
    settle(*view);
    const QPixmap shown = view->pixmap_for(0);
    ASSERT_FALSE(shown.isNull());
    EXPECT_NEAR(shown.width(), 300 * s() * view->devicePixelRatioF(), 1.0);
    EXPECT_NEAR(shown.height(), 300 * s() * view->devicePixelRatioF(), 1.0);
    EXPECT_EQ(view->cache_bytes(), qint64(shown.width()) * shown.height() * 4);
}

TEST_F(PageViewTest, TurnedViewDrawsTheRenderTurned)
{
    show({sized_page(200, 100)});
    view->set_zoom(1.0);
    view->rotate_view(90);
    settle(*view);
    ASSERT_FALSE(view->pixmap_for(0).isNull());
    // The sheet stands upright: taller than wide on screen, white inside.
    const QRect box = view->mapFromScene(view->page_item(0)->sceneBoundingRect()).boundingRect();
    EXPECT_GT(box.height(), box.width());
    const QImage shot = view->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(box.center()), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(2, shot.height() - 3), BACKGROUND);
}

// A half turn is a scale by -1, not a rotation: the render must still be drawn turned.
TEST_F(PageViewTest, HalfTurnedViewDrawsTheRenderUpsideDown)
{
    show(letter_pages(1));  // "Page 1" stands near the top of the sheet
    view->set_zoom(0.5);
    for (const int turn : {0, 180}) {
        SCOPED_TRACE(turn);
        view->rotate_view(turn);
        settle(*view);
        ASSERT_FALSE(view->pixmap_for(0).isNull());
        const QRect box = view->mapFromScene(view->page_item(0)->sceneBoundingRect()).boundingRect();
        const QImage shot = view->viewport()->grab().toImage();
        int top = 0, bottom = 0;
        for (int y = box.top() + 4; y < box.bottom() - 4; ++y)
            for (int x = box.left() + 4; x < box.right() - 4; ++x)
                if (shot.rect().contains(x, y) && qGray(shot.pixel(x, y)) < 100)
                    ++(y < box.center().y() ? top : bottom);
        EXPECT_GT(turn == 0 ? top : bottom, 0);
        EXPECT_EQ(turn == 0 ? bottom : top, 0);
    }
}

// One tick sends every page on screen to the workers; a result whose page was dropped
// or scrolled away meanwhile is thrown away.
TEST_F(PageViewTest, OneTickSendsEveryPageOnScreenAndStaleResultsAreDropped)
{
    show(letter_pages(12));
    view->resize(800, 1400);
    view->set_zoom(0.5);
    const auto tick = [this] {
        ASSERT_TRUE(render_timer(*view)->isActive());
        render_timer(*view)->stop();
        ASSERT_TRUE(QMetaObject::invokeMethod(render_timer(*view), "timeout"));
    };
    const auto pages_on_screen = [this] {
        const QRectF shown = view->mapToScene(view->viewport()->rect()).boundingRect();
        QList<int> pages;
        for (int page = 0; page < view->page_count(); ++page)
            if (view->page_item(page)->sceneBoundingRect().intersects(shown))
                pages.append(page);
        return pages;
    };
    view->viewport()->repaint();  // white sheets; every page on screen is asked for
    QElapsedTimer took;
    took.start();
    tick();
    // Nothing is left for another tick, unless reading the pages overran the tick's time
    // budget (a loaded machine): then the rest goes out in the following ticks.
    if (took.elapsed() < 20) {
        EXPECT_FALSE(render_timer(*view)->isActive());
    }
    while (render_timer(*view)->isActive())
        tick();
    render_pool(*view)->waitForDone();

    // Page 1 turns a quarter while its first render waits to be taken.
    session->doc().page_object(1).put_int("Rotate", 90);
    view->refresh_page(1);
    settle(*view);
    const QList<int> first = pages_on_screen();
    EXPECT_GE(first.size(), 3);
    for (int page : first)
        EXPECT_FALSE(view->pixmap_for(page).isNull()) << page;
    const double scale = view->zoom() * s() * view->devicePixelRatioF();
    const QPixmap turned = view->pixmap_for(1);
    EXPECT_NEAR(turned.width(), 792 * scale, 1.0);
    EXPECT_NEAR(turned.height(), 612 * scale, 1.0);

    // Pages scrolled away before their renders arrive are not stored.
    view->refresh();
    view->viewport()->repaint();
    tick();
    view->go_to_page(9);
    view->viewport()->repaint();
    tick();
    settle(*view);
    for (int page : first)
        EXPECT_TRUE(view->pixmap_for(page).isNull()) << page;
    for (int page : pages_on_screen())
        EXPECT_FALSE(view->pixmap_for(page).isNull()) << page;
}

TEST_F(PageViewTest, PageMissingFromThePageTreeStaysAPlainSheet)
{
    // The page tree counts two pages but holds one.
    const QByteArray content = "BT /F1 40 Tf 20 150 Td (Fine) Tj ET";
    session = open(pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
        "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    }));
    ASSERT_TRUE(session);
    if (session->page_count() != 2)
        GTEST_SKIP() << "the library repaired the page tree";
    view->set_session(session.get());
    view->fit_page();
    view->resize(800, 1400);
    settle(*view);
    ASSERT_EQ(view->page_count(), 2);
    EXPECT_FALSE(view->pixmap_for(0).isNull());
    // Whatever the library makes of the missing page, it is shown once and left alone.
    view->pixmap_for(1);
    view->viewport()->repaint();
    EXPECT_FALSE(render_timer(*view)->isActive());
}

// Inside a window the viewport sits away from the window's corner; an exact-size render
// must land on its page, not shifted by the viewport's offset in the window.
TEST(PageViewInWindow, ExactRendersLandOnTheirPageAwayFromTheWindowCorner)
{
    QTemporaryDir dir;
    auto session = PdfSession::open(test::write_file(dir, "doc.pdf", test::text_pdf(test::letter_pages(1))));
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* left = new QWidget;
    left->setFixedWidth(250);
    layout->addWidget(left);
    auto* view = new PageView;
    layout->addWidget(view);
    window.resize(1100, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->set_session(session.get());
    view->fit_width();
    settle(*view);
    ASSERT_FALSE(view->pixmap_for(0).isNull());

    const QImage shot = window.grab().toImage();
    const QPoint corner = view->viewport()->mapTo(
        &window, view->mapFromScene(view->page_item(0)->sceneBoundingRect().topLeft()));
    // Just inside the page's top-left corner is white paper, not the grey around pages.
    const QPoint inside = corner + QPoint(8, 8);
    ASSERT_TRUE(shot.rect().contains(inside));
    EXPECT_GT(qGray(shot.pixel(inside)), 240);
    // Just left of the page is the view's background, not paper.
    const QPoint outside = corner + QPoint(-4, 8);
    EXPECT_LT(qGray(shot.pixel(outside)), 200);
}

// The background is painted only around the sheets: after scrolling by odd amounts (the
// screen is moved and only the uncovered strip painted) what the window holds must
// still match a full repaint, with the background colour beside and between sheets.
TEST_F(PageViewTest, ScrollingLeavesNoStalePixelsAroundTheSheets)
{
    show(letter_pages(6));
    view->set_zoom(0.5);
    settle(*view);
    const auto window_pixels = [this] {
        QCoreApplication::processEvents();
        const QPoint at = view->viewport()->mapTo(view->window(), QPoint(0, 0));
        return view->screen()
            ->grabWindow(view->window()->winId(), at.x(), at.y(), view->viewport()->width(),
                         view->viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    for (const int step : {37, 211, 5, 400, -123}) {
        SCOPED_TRACE(step);
        vbar()->setValue(vbar()->value() + step);
        settle(*view);
        const QImage scrolled = window_pixels();
        view->viewport()->repaint();
        const QImage full = window_pixels();
        ASSERT_FALSE(full.isNull());
        EXPECT_EQ(scrolled, full);
        for (int y = 0; y < full.height(); ++y)
            ASSERT_EQ(full.pixelColor(2, y), BACKGROUND) << y;
        const QRect second = view->mapFromScene(scene_box(1)).boundingRect();
        if (second.top() > 8 && second.top() < full.height()) {
            EXPECT_EQ(full.pixelColor(second.center().x(), second.top() - 4), BACKGROUND);
        }
    }
}
