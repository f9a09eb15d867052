/*
 * Exercises the viewer's loupe, pan-and-zoom window and reflow view through a real main window,
 * plus the paragraph joining behind reflow. Apart from the joining test, which works on plain
 * string lists, the tests write a small generated PDF, open it in the window and drive the tools
 * by calls, actions or simulated input. They then compare each tool's state with the page view
 * that it follows or moves.
 */
#include "main_window_fixture.h"
#include "ui/viewer/page_view.h"
#include "ui/shell/view_options.h"
#include "ui/viewer/zoom_tools.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include "qtest_checks.h"

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

TEST(Reflow, ParagraphsMendHyphenatedWords)
{
    // Each block is a list of lines and yields at most one paragraph. Lines are trimmed and joined
    // by a space, blank ones dropped, and a block with only blanks vanishes. The hyphen goes only
    // when it splits a word: "hyphen-" + "ated" merges, while "19-" + "99" keeps both hyphen and
    // space.
    const struct {
        QList<QStringList> blocks;
        QStringList paragraphs;
    } cases[] = {
        {{{"A hyphen-", "ated word"}}, {"A hyphenated word"}},
        {{{"Ends with -", "Capital"}}, {"Ends with - Capital"}},
        {{{"Year 19-", "99"}}, {"Year 19- 99"}},
        {{{"  spaced  ", "", "   ", "lines "}}, {"spaced lines"}},
        {{{"", " "}, {"second"}}, {"second"}},
        {{}, {}},
    };
    // value(0) gives an empty list for the case without blocks, where indexing would be out of
    // range.
    for (const auto& c : cases)
        EXPECT_EQ(reflow_paragraphs(c.blocks), c.paragraphs) << c.blocks.value(0).join(QLatin1Char('|')).toStdString();
}

namespace {

class ZoomToolsTest : public MainWindowTest {
protected:
    MainWindow* window = nullptr;
    void SetUp() override
    {
        MainWindowTest::SetUp();
        window = make_window();
    }
    // A failed ASSERT leaves only this helper, so the calling test carries on after it.
    void open(const QByteArray& bytes, const QString& name = QStringLiteral("doc.pdf"))
    {
        ASSERT_TRUE(window->open_file(write_file(dir, name, bytes)));
        QCoreApplication::processEvents();
    }
    QList<PageSpec> pages(int count)
    {
        QList<PageSpec> out;
        for (int i = 0; i < count; ++i) {
            PageSpec p;
            // The text counts pages from 1, while the viewer's page indexes start at 0.
            p.items.append(TextItem{72, 720, 12, "Words on page " + QByteArray::number(i + 1)});
            out.append(p);
        }
        return out;
    }
};

}  // namespace

TEST_F(ZoomToolsTest, LoupeShowsAFixedPhysicalArea)
{
    open(text_pdf(pages(2)));
    LoupeWindow* loupe = window->view_options->loupe_window();
    loupe->show_at(0, QPointF(300, 400));
    EXPECT_TRUE(loupe->isVisible());
    EXPECT_EQ(loupe->zoom_label->text(), QStringLiteral("400%"));
    // Screen pixels per PDF point. At 96 dpi this is 4/3, so the 400 x 260 pixel close-up at 400%
    // covers 75 x 48.75 points.
    const double d = window->view->logicalDpiX() / 72.0;
    QRectF area = loupe->area();
    EXPECT_NEAR(area.width(), 400 / (4 * d), 1e-9);
    EXPECT_NEAR(area.height(), 260 / (4 * d), 1e-9);
    EXPECT_EQ(area.center(), QPointF(300, 400));
    ASSERT_TRUE(loupe->marker());
    EXPECT_EQ(loupe->marker()->parentItem(), window->view->page_item(0));
    EXPECT_EQ(loupe->marker()->rect(), area);

    // The page view's zoom does not change it; the slider does, at once.
    window->view->set_zoom(2.0);
    EXPECT_EQ(loupe->area(), area);
    // The slider holds an index into LOUPE_ZOOMS, not a percentage.
    loupe->slider->setValue(int(LOUPE_ZOOMS.size()) - 1);
    EXPECT_EQ(loupe->zoom_label->text(), QStringLiteral("6400%"));
    EXPECT_NEAR(loupe->marker()->rect().width(), 400 / (64 * d), 1e-9);

    // Turned pages: the area's sides swap and the close-up is turned back to 400 x 260.
    loupe->slider->setValue(LOUPE_START);
    window->view->rotate_view(90);
    loupe->refresh();
    area = loupe->area();
    EXPECT_NEAR(area.width(), 260 / (4 * d), 1e-9);
    // The pixmap is measured in device pixels, so dividing by the ratio gives the logical size; 2
    // pixels of slack cover rounding.
    const QPixmap picture = loupe->image->pixmap();
    EXPECT_NEAR(picture.width() / picture.devicePixelRatio(), 400, 2);
    EXPECT_NEAR(picture.height() / picture.devicePixelRatio(), 260, 2);

    // Closing removes the red box.
    loupe->close();
    EXPECT_EQ(loupe->marker(), nullptr);
}

TEST_F(ZoomToolsTest, LoupeOnAPageThatIsGone)
{
    open(text_pdf(pages(3)));
    LoupeWindow* loupe = window->view_options->loupe_window();
    loupe->show_at(2, QPointF(10, 10));
    // The loupe still points at index 2, which the new one-page document lacks.
    open(text_pdf(pages(1)), QStringLiteral("short.pdf"));
    loupe->refresh();
    EXPECT_TRUE(loupe->image->pixmap().isNull());
    EXPECT_EQ(loupe->marker(), nullptr);
    loupe->hide();
    // Starting again falls back to the middle of the first page: 612 x 792 points gives (306,
    // 396).
    loupe->start();
    EXPECT_EQ(loupe->page(), 0);
    EXPECT_EQ(loupe->point(), QPointF(306, 396));
}

TEST_F(ZoomToolsTest, PanAndZoomMovesTheView)
{
    open(text_pdf(pages(2)));
    window->view->set_zoom(3.0);
    PanZoomWindow* pan = window->view_options->pan_zoom_window();
    window->act_pan_zoom->trigger();
    EXPECT_TRUE(pan->isVisible());
    EXPECT_EQ(pan->windowTitle(), QStringLiteral("Pan & Zoom"));
    EXPECT_EQ(pan->zoom_label->text(), QStringLiteral("300%"));
    const auto layout = pan->canvas->_layout();
    ASSERT_TRUE(layout);
    // source is the page in scene coordinates, target the rectangle it is drawn into on the
    // canvas, in widget pixels.
    const auto& [source, target] = *layout;
    EXPECT_EQ(source, window->view->page_item(window->view->current_page())->sceneBoundingRect());
    EXPECT_TRUE(QRectF(pan->canvas->rect()).adjusted(6, 6, -6, -6).contains(target));
    EXPECT_EQ(target.width(), std::floor(target.width()));

    // A press pans the view's centre to the matching spot.
    const QPointF spot = target.topLeft() + QPointF(target.width() * 0.75, target.height() * 0.25);
    QTest::mousePress(pan->canvas, Qt::LeftButton, {}, spot.toPoint());
    QTest::mouseRelease(pan->canvas, Qt::LeftButton, {}, spot.toPoint());
    const QPointF centre = window->view->mapToScene(window->view->viewport()->rect().center());
    // Uses the same rounded point as the click, scaled from canvas pixels to scene units.
    const QPointF wanted = source.topLeft() + (spot.toPoint() - target.topLeft()) * (source.width() / target.width());
    EXPECT_NEAR(centre.x(), wanted.x(), 2.0);
    EXPECT_NEAR(centre.y(), wanted.y(), 2.0);
}

TEST_F(ZoomToolsTest, ReflowShowsTheTextAndTurnsPages)
{
    QList<PageSpec> specs = pages(2);
    specs.append(PageSpec{});  // no text at all
    open(text_pdf(specs));
    window->act_reflow->trigger();
    ReflowView* reflow = window->view_options->reflow_view();
    ASSERT_EQ(window->central->currentWidget(), reflow);
    EXPECT_TRUE(reflow->toPlainText().startsWith(QStringLiteral("Page 1 of 3")));
    EXPECT_TRUE(reflow->toPlainText().contains(QStringLiteral("Words on page 1")));

    // The spy must exist before the first key press, since it records only later signals.
    QSignalSpy steps(reflow, &ReflowView::pageStep);
    QTest::keyClick(reflow, Qt::Key_Right);
    EXPECT_EQ(window->view->current_page(), 1);
    EXPECT_TRUE(reflow->toPlainText().contains(QStringLiteral("Words on page 2")));
    QTest::keyClick(reflow, Qt::Key_PageDown);  // nothing to scroll: the next page
    EXPECT_EQ(window->view->current_page(), 2);
    EXPECT_TRUE(reflow->toPlainText().endsWith(QStringLiteral("(no text on this page)")));
    // With Shift held the key must not turn the page, so the count stays at the two earlier steps.
    QTest::keyClick(reflow, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(steps.size(), 2);

    // Off again: the page view is back.
    window->act_reflow->trigger();
    EXPECT_EQ(window->central->currentWidget(), window->view);
}
