#include "core/mupdf/document.h"
#include "core/mupdf/redact_images.h"
#include "core/output/optimize.h"
#include "pdf_builder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vivuruzoriz;
using namespace vivuruzoriz::optimize;

namespace {

GrayImage gray_of(int w, int h, const std::function<int(int, int)>& level)
{
    GrayImage g{w, h, QByteArray(qsizetype(w) * h, '\0')};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.pixels[qsizetype(y) * w + x] = char(level(x, y));
    return g;
}

RgbImage rgb_of(int w, int h, const std::function<std::array<int, 3>(int, int)>& color)
{
    RgbImage c{w, h, QByteArray(qsizetype(w) * h * 3, '\0')};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto v = color(x, y);
            for (int k = 0; k < 3; ++k)
                c.pixels[(qsizetype(y) * w + x) * 3 + k] = char(v[size_t(k)]);
        }
    return c;
}

// Paper at 235 with dark text strokes: every 20th row of pixels from 10 on is ink.
int text_page(int x, int y) { return (y % 20 == 10 && x % 7 < 5) ? 20 : 235; }

}  // namespace

TEST(ScanClassifier, Classes)
{
    const int W = 480;
    const int H = 480;
    struct Case {
        const char* name;
        GrayImage gray;
        std::optional<RgbImage> rgb;
        QString expected;
    };
    const QList<Case> cases{
        {"text on paper", gray_of(W, H, text_page), std::nullopt, "bw"},
        {"blank paper", gray_of(W, H, [](int, int) { return 250; }), std::nullopt, "gray"},
        // One ink pixel in 2,304: under 0.1 %.
        {"almost blank", gray_of(W, H, [](int x, int y) { return (x % 48 == 0 && y % 48 == 0) ? 0 : 250; }),
         std::nullopt, "gray"},
        {"photo-like ramp", gray_of(W, H, [](int x, int) { return x * 255 / W; }), std::nullopt, "gray"},
        // Text, plus one shaded box of 96 x 96 pixels (4 of 100 blocks) at level 200.
        {"shaded box", gray_of(W, H, [](int x, int y) { return (x < 96 && y < 96) ? 200 : text_page(x, y); }),
         std::nullopt, "gray"},
        {"red stamp on text", gray_of(W, H, text_page),
         rgb_of(W, H,
                [](int x, int y) -> std::array<int, 3> {
                    if (x > 400 && y > 400)
                        return {200, 30, 30};
                    const int v = text_page(x, y);
                    return {v, v, v};
                }),
         "color"},
        {"faint paper tint", gray_of(W, H, text_page),
         rgb_of(W, H,
                [](int x, int y) -> std::array<int, 3> {
                    const int v = text_page(x, y);
                    return {v, v, std::max(0, v - 20)};
                }),
         "bw"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify(c.gray, c.rgb), c.expected) << c.name;
}

TEST(ScanClassifier, OtsuThreshold)
{
    EXPECT_EQ(_otsu(gray_of(10, 10, [](int, int) { return 255; })), 128);
    EXPECT_EQ(_otsu(gray_of(10, 10, [](int, int) { return 0; })), 128);
    // Two levels: every split between them scores the same; the lowest wins.
    EXPECT_EQ(_otsu(gray_of(10, 10, [](int x, int) { return x < 5 ? 30 : 220; })), 30);
    EXPECT_EQ(_otsu(gray_of(10, 10, [](int x, int) { return x < 3 ? 10 : (x < 6 ? 100 : 240); })), 100);
}

TEST(Group4, DecodesThroughThePdfFilterToTheThresholdedPicture)
{
    // A 1-bit picture object replaced by Group 4 data must draw the same ink.
    const int W = 67;  // not a multiple of 8
    const int H = 41;
    const GrayImage gray = gray_of(W, H, [](int x, int y) { return ((x / 5 + y / 3) % 3 == 0) ? 15 : 240; });
    const Group4 g4 = _group4(gray);
    EXPECT_FALSE(g4.data.isEmpty());

    const QByteArray pixels(W * H, char(128));
    const QByteArray pdf = test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im0 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length 32 >>\nstream\nq 67 0 0 41 0 0 cm /Im0 Do Q    \nendstream",
        "<< /Type /XObject /Subtype /Image /Width 67 /Height 41 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Decode [1 0 1 0 1 0] /Length " +
            QByteArray::number(W * H * 3) + " >>\nstream\n" + QByteArray(W * H * 3, char(128)) + "\nendstream",
    });
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    _replace(doc, 5, g4.data,
             {{"Filter", "/CCITTFaxDecode"},
              {"BitsPerComponent", "1"},
              {"ColorSpace", "/DeviceGray"},
              {"DecodeParms", "<< /K -1 /Columns 67 /Rows 41 /BlackIs1 " +
                                  QByteArray(g4.black_is_1 ? "true" : "false") + " >>"}});
    EXPECT_FALSE(doc.object(5).resolve().get("Decode"));
    const auto samples = mupdf::image_samples(doc, 5);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->width, W);
    ASSERT_EQ(samples->height, H);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool ink = uchar(samples->samples[y * samples->stride + x * samples->components]) < 128;
            wrong += ink != (uchar(gray.pixels[y * W + x]) < 128);
        }
    EXPECT_EQ(wrong, 0);
}
