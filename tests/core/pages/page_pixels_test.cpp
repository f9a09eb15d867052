/*
 * Renders one-page PDFs built in memory and checks the raw bytes: the alpha of an RGBA render, and
 * a four-byte draw from a recorded display list against the plain RGB render of the same page.
 * Both use zero-based page numbers and a scale factor, so 612 by 792 points at 0.25 gives 153 by
 * 198 pixels.
 */
#include "core/mupdf/display_list.h"
#include "core/mupdf/render.h"

#include "pdf_builder.h"

#include <gtest/gtest.h>


using namespace vivuruzoriz;

TEST(PagePixels, TransparentRenderKeepsTheBackgroundClear)
{
    const mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(1));
    const mupdf::RgbaPixels px = mupdf::render_page_rgba(doc, 0, 0.25);
    EXPECT_EQ(px.width, 153);
    EXPECT_EQ(px.height, 198);
    EXPECT_EQ(px.samples.at(3), '\0');  // top-left pixel fully transparent
}

TEST(PagePixels, FourByteRenderMatchesTheRgbOne)
{
    test::PageSpec page;
    page.items.append(test::TextItem{72, 700, 30, "Colours"});
    const mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf({page}));
    const mupdf::DisplayList list = mupdf::DisplayList::record(doc, 0);
    const QRect box(0, 0, 459, 594);
    // The 0x11 fill makes an unwritten pixel count as differing, since its fourth byte isn't 255.
    QByteArray bgrx(box.width() * box.height() * 4, '\x11');
    std::thread worker(
        [&] { list.draw_bgrx(0.75, box, reinterpret_cast<uchar*>(bgrx.data()), box.width() * 4); });
    // The join must come before the comparison, as the worker writes into bgrx.
    worker.join();
    const mupdf::RgbPixels rgb = mupdf::render_page(doc, 0, 0.75);
    ASSERT_EQ(rgb.width, box.width());
    int differing = 0;
    for (int y = 0; y < rgb.height; ++y) {
        for (int x = 0; x < rgb.width; ++x) {
            const auto* p = reinterpret_cast<const uchar*>(bgrx.constData()) + (y * box.width() + x) * 4;
            const auto* q = reinterpret_cast<const uchar*>(rgb.samples.constData()) + y * rgb.stride + x * 3;
            if (p[0] != q[2] || p[1] != q[1] || p[2] != q[0] || p[3] != 255)
                ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
    // A row needs 459 * 4 = 1836 bytes, so a stride of 17 must be refused.
    EXPECT_THROW(list.draw_bgrx(0.75, box, reinterpret_cast<uchar*>(bgrx.data()), 17),
                 PdfError);
}
