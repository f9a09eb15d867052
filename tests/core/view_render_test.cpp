#include "mupdf/view_render.h"
#include "pdf_builder.h"

#include <gtest/gtest.h>


using namespace vivuruzoriz;

TEST(ViewRender, TransparentRenderKeepsTheBackgroundClear)
{
    const mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(1));
    const mupdf::RgbaPixels px = mupdf::render_page_rgba(doc, 0, 0.25);
    EXPECT_EQ(px.width, 153);
    EXPECT_EQ(px.height, 198);
    EXPECT_EQ(px.samples.at(3), '\0');  // top-left pixel fully transparent
}
