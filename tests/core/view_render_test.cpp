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
    std::thread worker([&] { on_worker = mupdf::render_display_list(*list, 0.5); });
    worker.join();
    const mupdf::RgbPixels direct = mupdf::render_page(doc, 0, 0.5);
    EXPECT_EQ(on_worker.width, 396);
    EXPECT_EQ(on_worker.height, 306);
    EXPECT_EQ(on_worker.stride, direct.stride);
    EXPECT_EQ(on_worker.samples, direct.samples);
    EXPECT_TRUE(on_worker.samples.contains('\0')) << "the text should be drawn in black";
}

TEST(ViewRender, HugeScalesAreCappedByPixelCount)
{
    EXPECT_DOUBLE_EQ(mupdf::capped_scale({612, 792}, 2.0), 2.0);
    const double s = mupdf::capped_scale({1000, 1000}, 10.0);  // 100 M pixels asked
    EXPECT_NEAR(1000 * s * 1000 * s, mupdf::MAX_RENDER_PIXELS, 1.0);
}

TEST(ViewRender, TransparentRenderKeepsTheBackgroundClear)
{
    const mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(1));
    const mupdf::RgbaPixels px = mupdf::render_page_rgba(doc, 0, 0.25);
    EXPECT_EQ(px.width, 153);
    EXPECT_EQ(px.height, 198);
    EXPECT_EQ(px.samples.at(3), '\0');  // top-left pixel fully transparent
}
