/*
 * Paints and drags a ruler against a fake host, then checks the preview pictures made from PDF,
 * PNG and raw pixel data. The ruler reads its origin and scale from the host and hands guides back
 * through it, so each test sets the host's fields first and then reads the preview and list the
 * ruler left there. The picture test uses no host and compares sizes and single pixels.
 */
#include "core/document/session.h"
#include "pdf_builder.h"
#include "ui/viewer/qimage.h"
#include "ui/viewer/rulers.h"

#include <QBuffer>
#include <QImage>
#include "qtest_checks.h"
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Only the vertical position counts here, so it suits rulers with axis "h"; every hit is reported
// on page 0.
class FakeView : public RulerHost {
public:
    QWidget viewport;
    QPointF origin{10, 10};
    double scale = 1.0;
    QList<Guide> list;
    std::optional<Guide> preview;
    int page_bottom = 300;  // viewport pixels below this lie off the pages

    std::pair<QPointF, double> ruler_origin() const override { return {origin, scale}; }
    std::optional<std::pair<int, double>> guide_position(const QString&, const QPoint& pos) const override
    {
        if (pos.y() < 0 || pos.y() > page_bottom)
            return std::nullopt;
        // Undoes the origin and scale: y = 110 with origin 10 and scale 1 gives 100. A y equal to
        // page_bottom still hits the page.
        return std::pair{0, (pos.y() - origin.y()) / scale};
    }
    void preview_guide(const std::optional<Guide>& guide) override { preview = guide; }
    void add_guide(const QString& axis, double position) override { list.append({axis, position}); }
    void clear_guides() override { list.clear(); }
    QList<Guide> guides() const override { return list; }
    QWidget* ruler_viewport() const override { return const_cast<QWidget*>(&viewport); }
};

// Length of the tick at x in the top ruler, counted from its inner (bottom) edge.
int tick_length(const QImage& image, int x)
{
    // The match is exact, so the ruler must be painted in pure black or every count stops at once.
    const QRgb ink = QColor(Qt::black).rgb();
    int n = 0;
    for (int y = RULER_SIZE - 2; y >= 0 && image.pixel(x, y) == ink; --y)
        ++n;
    // The loop starts one row above the bottom edge; that edge row is added here unchecked, so the
    // result is 1 even where no tick stands.
    return n + 1;
}

}  // namespace

TEST(Ruler, TicksFollowTheScale)
{
    FakeView view;
    Ruler ruler(&view, QStringLiteral("h"));
    // Fixed colours keep the ink test independent of the desktop theme.
    QPalette palette = ruler.palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Window, Qt::white);
    ruler.setPalette(palette);
    ruler.resize(400, RULER_SIZE);
    EXPECT_FALSE(ruler.isVisible());
    EXPECT_EQ(ruler.toolTip(), QStringLiteral("Drag onto a page to add a guide. Right-click to clear the guides."));

    struct Case {
        double scale;
        int step_pixels;  // between ticks
        QList<std::pair<int, int>> ticks;  // tick index → expected length
    };
    const Case cases[] = {
        {1.0, 9, {{0, 20}, {1, 5}, {2, 5}, {4, 9}, {8, 20}}},   // 72 px an inch: eighths
        {0.5, 9, {{0, 20}, {1, 5}, {2, 9}, {4, 20}}},           // 36 px: quarters
        {0.25, 9, {{0, 20}, {1, 9}, {2, 20}}},                  // 18 px: halves
        {0.2, 14, {{0, 20}, {1, 20}}},                          // 14.4 px: whole inches only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        view.scale = c.scale;
        const QImage image = ruler.grab().toImage();
        // An inch is split as finely as leaves at least 8 pixels between ticks: at 0.5 it spans 36
        // pixels, too few for eighths (64) but enough for quarters (32), so the step is 9.
        const double step = 72 * c.scale / (c.scale >= 64 / 72.0 ? 8 : c.scale >= 32 / 72.0 ? 4 : c.scale >= 16 / 72.0 ? 2 : 1);
        EXPECT_EQ(int(step), c.step_pixels);
        // Tick positions are truncated to whole pixels: at scale 0.2, tick 1 lies at 10 + 14.4,
        // read at x = 24.
        for (const auto& [n, length] : c.ticks)
            EXPECT_EQ(tick_length(image, int(10 + n * step)), length) << "tick " << n;
    }
}

TEST(Ruler, DraggingOntoAPageAddsAGuide)
{
    FakeView view;
    view.viewport.resize(400, 400);
    view.viewport.show();
    // Declared after the view, so it is destroyed first and leaves its parent; in the other order
    // the viewport would delete a stack object.
    Ruler ruler(&view, QStringLiteral("h"), &view.viewport);
    // Placed at the viewport's corner, so ruler and viewport coordinates are the same numbers.
    ruler.setGeometry(0, 0, 400, RULER_SIZE);
    ruler.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view.viewport));

    QTest::mousePress(&ruler, Qt::LeftButton, {}, QPoint(50, 10));
    QTest::mouseMove(&ruler, QPoint(50, 110));
    ASSERT_TRUE(view.preview.has_value());
    EXPECT_EQ(*view.preview, (Guide{QStringLiteral("h"), 100.0}));
    QTest::mouseRelease(&ruler, Qt::LeftButton, {}, QPoint(50, 110));
    EXPECT_FALSE(view.preview.has_value());
    ASSERT_EQ(view.list.size(), 1);
    EXPECT_EQ(view.list[0], (Guide{QStringLiteral("h"), 100.0}));

    // Released off the pages: no guide, and the preview goes away.
    QTest::mousePress(&ruler, Qt::LeftButton, {}, QPoint(50, 10));
    // 350 lies below page_bottom (300), so the host returns no position.
    QTest::mouseMove(&ruler, QPoint(50, 350));
    QTest::mouseRelease(&ruler, Qt::LeftButton, {}, QPoint(50, 350));
    EXPECT_EQ(view.list.size(), 1);
    EXPECT_FALSE(view.preview.has_value());

    auto menu = ruler.context_menu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Clear Guides"));
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    EXPECT_TRUE(view.list.isEmpty());
    // The menu is requested again after the clear, and its action is now disabled because no
    // guides are left.
    EXPECT_FALSE(ruler.context_menu()->actions()[0]->isEnabled());
}

TEST(PagePictures, PreviewsFitTheirBoxes)
{
    test::PageSpec stamp;
    stamp.width = 100;
    stamp.height = 50;
    stamp.items.append(test::TextItem{10, 20, 20, "OK"});
    // The tighter side sets the scale: min(320 / 100, 140 / 50) = 2.8, giving 280 x 140.
    const QPixmap pdf = pdf_preview(test::text_pdf({stamp}), 320, 140);
    EXPECT_EQ(pdf.size(), QSize(280, 140));
    const QImage image = pdf.toImage();
    EXPECT_EQ(qAlpha(image.pixel(279, 0)), 0);  // the background stays transparent
    // Unreadable PDF data throws, whereas unreadable PNG data below gives a null picture.
    EXPECT_THROW(pdf_preview("not a pdf", 10, 10), PdfError);

    QImage picture(50, 20, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // Small pictures are enlarged too: min(150 / 50, 44 / 20) = 2.2, giving 110 x 44.
    EXPECT_EQ(png_preview(png, 150, 44).size(), QSize(110, 44));
    EXPECT_TRUE(png_preview("not a png", 150, 44).isNull());

    // Two 3-byte pixels and two filler bytes make a row of 8. The explicit length keeps the zero
    // bytes from ending the data early.
    mupdf::RgbPixels page{2, 1, 8, QByteArray("\xff\x00\x00\x00\x00\xff..", 8)};
    const QImage pixels = to_pixmap(page).toImage();
    EXPECT_EQ(pixels.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(pixels.pixelColor(1, 0), QColor(0, 0, 255));
}
