#include "core/mupdf/context.h"
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vivuruzoriz;
using namespace vivuruzoriz::mupdf;

TEST(MupdfLayer, OpensRendersAndReportsErrorsAsExceptions)
{
    Document doc = Document::open_bytes(test::numbered_pdf(3));
    ASSERT_TRUE(doc.is_pdf());
    EXPECT_EQ(doc.page_count(), 3);
    EXPECT_EQ(doc.page_bounds(0), QRectF(0, 0, 612, 792));
    const RgbPixels px = render_page(doc, 0, 0.5);
    EXPECT_EQ(px.width, 306);
    EXPECT_EQ(px.height, 396);
    EXPECT_GE(px.stride, px.width * 3);
    EXPECT_THROW(doc.page_bounds(7), MupdfError);
    EXPECT_THROW(Document::open_bytes("this is not a pdf at all"), MupdfError);
    EXPECT_THROW(Document::open_file("/nonexistent/file.pdf"), MupdfError);
}

TEST(MupdfLayer, ObjectsAndWritingRoundTrip)
{
    Document doc = Document::create();
    Obj res = doc.new_dict();
    doc.insert_page(-1, QRectF(0, 0, 200, 100), 90, res, "0 0 m 10 10 l S");
    doc.catalog().put_text("VAVITest", QStringLiteral("héllo"));
    const QByteArray bytes = doc.write({.garbage = 3, .compress = true});
    Document again = Document::open_bytes(bytes);
    EXPECT_EQ(again.page_count(), 1);
    EXPECT_EQ(again.page_bounds(0), QRectF(0, 0, 100, 200));  // rotated 90
    EXPECT_EQ(again.catalog().get("VAVITest").text(), QStringLiteral("héllo"));
    EXPECT_EQ(again.page_object(0).get("Rotate").to_int(), 90);
}

// Several threads open and render their own documents under the one base context.
TEST(MupdfLayer, ThreadsRenderTheirOwnDocuments)
{
    const QByteArray pdf = test::numbered_pdf(4);
    std::atomic<int> rendered{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            try {
                for (int round = 0; round < 3; ++round) {
                    Document doc = Document::open_bytes(pdf);
                    for (int i = 0; i < doc.page_count(); ++i) {
                        const RgbPixels px = render_page(doc, i, 0.3);
                        if (px.width > 0)
                            ++rendered;
                    }
                }
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rendered.load(), 6 * 3 * 4);
}
