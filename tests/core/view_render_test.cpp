/*
 * Checks that the ways of rendering a page agree: a recorded display list drawn on another thread
 * against a direct render, and the four-byte output against the RGB one. The document is opened
 * and the list recorded on the test's thread, and the worker gets just the list. Sizes follow from
 * the page size times the scale.
 */
#include "mupdf/view_render.h"
#include "pdf_builder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vivuruzoriz;

TEST(ViewRender, AListRecordedHereRendersElsewhereLikeThePage)
{
    test::PageSpec landscape;
    landscape.rotate = 90;
    landscape.items.append(test::TextItem{72, 700, 30, "Turned"});
    const mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf({landscape}));
    const auto list = mupdf::DisplayList::record(doc, 0);
    EXPECT_EQ(list->bounds(), QRectF(0, 0, 792, 612));  // the page as displayed

    mupdf::RgbPixels on_worker;
    // The worker writes on_worker by reference, so it may be read only after join().
    std::thread worker([&] { on_worker = mupdf::render_display_list(*list, 0.5); });
    worker.join();
    const mupdf::RgbPixels direct = mupdf::render_page(doc, 0, 0.5);
    EXPECT_EQ(on_worker.width, 396);
    EXPECT_EQ(on_worker.height, 306);
    EXPECT_EQ(on_worker.stride, direct.stride);
    EXPECT_EQ(on_worker.samples, direct.samples);
    // Guards against two blank renders passing as equal.
    EXPECT_TRUE(on_worker.samples.contains('\0')) << "the text should be drawn in black";
}

TEST(ViewRender, HugeScalesAreCappedByPixelCount)
{
    EXPECT_DOUBLE_EQ(mupdf::capped_scale({612, 792}, 2.0), 2.0);
    // The cap applies to the area, so both sides shrink by the same factor and the product lands
    // on the limit.
    const double s = mupdf::capped_scale({1000, 1000}, 10.0);  // 100 M pixels asked
    EXPECT_NEAR(1000 * s * 1000 * s, mupdf::MAX_RENDER_PIXELS, 1.0);
}

TEST(ViewRender, TransparentRenderKeepsTheBackgroundClear)
{
    const mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(1));
    const mupdf::RgbaPixels px = mupdf::render_page_rgba(doc, 0, 0.25);
    EXPECT_EQ(px.width, 153);
    EXPECT_EQ(px.height, 198);
    // Four bytes to a pixel, so index 3 is the first pixel's alpha.
    EXPECT_EQ(px.samples.at(3), '\0');  // top-left pixel fully transparent
}

TEST(ViewRender, FourByteRenderMatchesTheRgbOne)
{
    test::PageSpec page;
    page.items.append(test::TextItem{72, 700, 30, "Colours"});
    const mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf({page}));
    const auto list = mupdf::DisplayList::record(doc, 0);
    const QRect box = mupdf::render_box(*list, 0.75);
    // 612 x 0.75 = 459 and 792 x 0.75 = 594.
    ASSERT_EQ(box.size(), QSize(459, 594));
    // Filled with a value other than 255, so a pixel the render skips shows up in its fourth byte.
    QByteArray bgrx(box.width() * box.height() * 4, '\x11');
    std::thread worker(
        [&] { mupdf::render_display_list_bgrx(*list, 0.75, 0, box, reinterpret_cast<uchar*>(bgrx.data()), box.width() * 4); });
    worker.join();
    const mupdf::RgbPixels rgb = mupdf::render_page(doc, 0, 0.75);
    ASSERT_EQ(rgb.width, box.width());
    int differing = 0;
    for (int y = 0; y < rgb.height; ++y) {
        for (int x = 0; x < rgb.width; ++x) {
            const auto* p = reinterpret_cast<const uchar*>(bgrx.constData()) + (y * box.width() + x) * 4;
            const auto* q = reinterpret_cast<const uchar*>(rgb.samples.constData()) + y * rgb.stride + x * 3;
            // Blue and red trade places between the two layouts, and the fourth byte must be 255.
            if (p[0] != q[2] || p[1] != q[1] || p[2] != q[0] || p[3] != 255)
                ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
    // A row needs 459 x 4 = 1836 bytes, so a stride of 17 must be refused.
    EXPECT_THROW(mupdf::render_display_list_bgrx(*list, 0.75, 0, box, reinterpret_cast<uchar*>(bgrx.data()), 17),
                 PdfError);
}
