/*
 * Checks how pages become pixels: conversion between page and displayed coordinates, render sizes,
 * the pixel limit, area rendering, content bounds and rendering on a second thread. Most cases
 * draw one black box with a known position, so the expected rectangle can be worked out by hand.
 * PDF drawing counts y upwards from the bottom, while the rectangles passed to and returned by the
 * tested functions count it downwards from the top of the page.
 */
#include "core/document/session.h"
#include "core/markup/markup.h"
#include "core/pages/page_coords.h"
#include "pdf_builder.h"
#include "core/pages/render.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace vivuruzoriz;

namespace {

// Builds a single page around raw drawing operators. The resources are empty, so the content can
// fill shapes but has no font for text.
QByteArray drawing_pdf(const QByteArray& content, double width = 612, double height = 792, int rotate = 0)
{
    const QByteArray box = QByteArray::number(width) + " " + QByteArray::number(height);
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + box + "] /Rotate " + QByteArray::number(rotate) +
            " /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    });
}

class Render : public ::testing::Test {
protected:
    std::unique_ptr<PdfSession> open(const QByteArray& pdf)
    {
        // The counter gives every document its own file, so one test can keep several sessions
        // open.
        return PdfSession::open(test::write_file(dir_, QStringLiteral("p%1.pdf").arg(++files_), pdf));
    }
    QTemporaryDir dir_;
    int files_ = 0;
};

bool has_dark_pixel(const RenderedPage& page)
{
    // Rows are found through the stride, as they may be longer than three bytes per pixel. The
    // cast matters where char is signed: white would read as -1 and count as dark. One channel
    // below 128 is enough.
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width * 3; ++x)
            if (uchar(page.samples[qsizetype(y) * page.stride + x]) < 128)
                return true;
    return false;
}

TEST(PageCoords, ConvertsForEveryRotation)
{
    const QRectF r(QPointF(10, 20), QPointF(30, 40));
    struct Case {
        int rotation;
        QRectF shown;
    };
    // On the 600 by 800 page a turn of 90 maps (x, y) to (800 - y, x), so (10, 20) lands at (780,
    // 10). At 180 it is (600 - x, 800 - y), at 270 (y, 600 - x).
    const QList<Case> cases = {
        {0, r},
        {90, QRectF(QPointF(760, 10), QPointF(780, 30))},
        {180, QRectF(QPointF(570, 760), QPointF(590, 780))},
        {270, QRectF(QPointF(20, 570), QPointF(40, 590))},
    };
    for (const Case& c : cases) {
        const PageGeometry page{c.rotation, 600, 800};
        EXPECT_EQ(to_display(page, r), c.shown) << c.rotation;
        EXPECT_EQ(from_display(page, c.shown), r) << c.rotation;
        // Reversed corners come back normalised from either direction.
        const QRectF reversed(QPointF(30, 40), QPointF(10, 20));
        EXPECT_EQ(to_display(page, reversed), c.shown) << c.rotation;
        const QRectF shown_reversed(c.shown.bottomRight(), c.shown.topLeft());
        EXPECT_EQ(from_display(page, shown_reversed), r) << c.rotation;
    }
}

TEST_F(Render, GeometryOfARotatedPage)
{
    auto s = open(drawing_pdf("", 600, 800, 90));
    const PageGeometry g = page_geometry(*s, 0);
    // The geometry keeps the unrotated size; only the displayed size swaps the sides.
    EXPECT_EQ(g, (PageGeometry{90, 600, 800}));
    EXPECT_EQ(g.displayed_size(), QSizeF(800, 600));
    EXPECT_EQ(s->page_size(0), QSizeF(800, 600));
    auto odd = open(drawing_pdf("", 600, 800, -450));
    // Rotation is brought into the range from 0 to 359: -450 plus two full turns is 270.
    EXPECT_EQ(page_geometry(*odd, 0).rotation, 270);
}

TEST_F(Render, RendersTheDisplayedPage)
{
    auto s = open(test::numbered_pdf(1));
    const RenderedPage page = render_page(*s, 0, 0.5);
    EXPECT_EQ(page.width, 306);
    EXPECT_EQ(page.height, 396);
    EXPECT_GE(page.stride, page.width * 3);
    EXPECT_EQ(page.samples.size(), qsizetype(page.stride) * page.height);
    EXPECT_TRUE(has_dark_pixel(page));

    auto turned = open(drawing_pdf("0 0 0 rg 0 0 50 50 re f", 600, 800, 90));
    const RenderedPage t = render_page(*turned, 0, 1);
    EXPECT_EQ(t.width, 800);
    EXPECT_EQ(t.height, 600);
    EXPECT_THROW(render_page(*s, 3, 1), PdfError);
}

TEST_F(Render, NeverExceedsThePixelCap)
{
    // The scale is passed by reference and lowered when the box would be too large, so the caller
    // learns the scale really used.
    double scale = 20;
    const QRect box = capped_pixel_box(QRectF(0, 0, 600, 800), scale);
    EXPECT_NEAR(scale, 9.13, 0.005);
    EXPECT_NEAR(box.width(), 5477, 2);
    EXPECT_NEAR(box.height(), 7303, 2);
    EXPECT_LE(double(box.width()) * box.height(), MAX_RENDER_PIXELS);
    double small = 2;
    // Below the limit both box and scale stay as asked.
    EXPECT_EQ(capped_pixel_box(QRectF(0, 0, 600, 800), small), QRect(0, 0, 1200, 1600));
    EXPECT_EQ(small, 2);
    double zero = 0;
    EXPECT_THROW(capped_pixel_box(QRectF(0, 0, 600, 800), zero), std::invalid_argument);

    auto s = open(drawing_pdf("0 0 0 rg 0 0 50 50 re f", 600, 800));
    const RenderedPage huge = render_page(*s, 0, 20);
    EXPECT_LE(double(huge.width) * huge.height, MAX_RENDER_PIXELS);
    EXPECT_NEAR(huge.width, 5477, 2);
    EXPECT_EQ(huge.samples.size(), qsizetype(huge.stride) * huge.height);
}

TEST_F(Render, RendersAnAreaOrACornerWhenOffThePage)
{
    // The box spans y 642 to 692 from the bottom of a 792 point page, which is 100 to 150 from the
    // top.
    auto s = open(drawing_pdf("0 0 0 rg 100 642 100 50 re f"));
    const RenderedPage area = render_area(*s, 0, QRectF(100, 100, 100, 50), 2);
    EXPECT_EQ(area.width, 200);
    EXPECT_EQ(area.height, 100);
    EXPECT_TRUE(has_dark_pixel(area));  // the black box is at the area's place
    const RenderedPage off = render_area(*s, 0, QRectF(5000, 5000, 10, 10), 2);
    // An area off the page gives a one point corner at scale 2, not an empty image or the 20 by 20
    // pixels asked for.
    EXPECT_EQ(off.width, 2);
    EXPECT_EQ(off.height, 2);
    const RenderedPage edge = render_area(*s, 0, QRectF(600, 780, 100, 100), 1);
    // Clipped at the page edge: 612 - 600 and 792 - 780 both leave 12.
    EXPECT_EQ(edge.width, 12);
    EXPECT_EQ(edge.height, 12);
}

TEST_F(Render, ContentBoundsFindWhatIsDrawn)
{
    auto blank = open(drawing_pdf(""));
    EXPECT_EQ(content_bounds(*blank, 0), std::nullopt);
    // Near-white grey counts as blank, so a faint background does not become content.
    auto faint = open(drawing_pdf("0.97 g 100 100 300 300 re f"));
    EXPECT_EQ(content_bounds(*faint, 0), std::nullopt);
    auto boxed = open(drawing_pdf("0 g 100 100 200 50 re f"));
    EXPECT_EQ(content_bounds(*boxed, 0), QRectF(QPointF(100, 642), QPointF(300, 692)));
    auto turned = open(drawing_pdf("0 g 100 100 200 50 re f", 612, 792, 90));
    // Bounds are given on the page as shown: y 642 to 692 from the top becomes x 792 - 692 = 100
    // to 792 - 642 = 150, and the old x range becomes y.
    EXPECT_EQ(content_bounds(*turned, 0), QRectF(QPointF(100, 100), QPointF(150, 300)));
}

TEST_F(Render, RecordedPagesRenderOnAnotherThread)
{
    auto s = open(test::numbered_pdf(2));
    // Recorded on the thread that owns the session; the worker then uses only the recording and
    // never touches the session.
    const PageRecording recording = PageRecording::record(*s, 1);
    RenderedPage on_worker;
    RenderedPage area_on_worker;
    std::thread worker([&] {
        on_worker = recording.render(0.75);
        area_on_worker = recording.render_area(QRectF(50, 50, 200, 100), 1);
    });
    // The results are plain variables written by the worker, so they may be read only after the
    // join.
    worker.join();
    EXPECT_EQ(on_worker, render_page(*s, 1, 0.75));
    EXPECT_EQ(area_on_worker, render_area(*s, 1, QRectF(50, 50, 200, 100), 1));
    EXPECT_EQ(recording.bounds(), QRectF(0, 0, 612, 792));
}

}  // namespace

TEST_F(Render, AnAreaCanLeaveTheAnnotationsOut)
{
    auto s = open(drawing_pdf("0 0 0 rg 300 642 50 50 re f"));
    Style black;
    black.color = {0, 0, 0};
    black.fill = Color{0, 0, 0};
    // The markup covers x 100 to 200, clear of the page's own box, which starts at x 300, so each
    // area below tests one of the two alone.
    add_markup(*s, {.mark_id = new_id(), .page = 0, .kind = Kind::RECT, .rect = {100, 100, 200, 150}, .style = black});
    const QRectF boxed(100, 100, 100, 50);
    EXPECT_TRUE(has_dark_pixel(render_area(*s, 0, boxed, 1)));
    // The last argument switches annotations off; left out, as in the call above, they are drawn.
    EXPECT_FALSE(has_dark_pixel(render_area(*s, 0, boxed, 1, false)));
    // The page's own drawing stays.
    EXPECT_TRUE(has_dark_pixel(render_area(*s, 0, QRectF(300, 100, 50, 50), 1, false)));
}
