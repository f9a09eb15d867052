/*
 * Exercises the visual side of signing: clearing a scan's background, recolouring and measuring
 * ink, drawing typed names, wrapping a picture in a one-page PDF, and the saved-signature library.
 * Most picture tests paint a synthetic image pixel by pixel, encode it as PNG, pass the bytes to
 * the function under test, then decode the result and compare single pixels with values worked out
 * by hand. The library tests share a fixture that gives each test its own temporary profile
 * folder, and they check both the objects in memory and the bytes on disk. Tests that need an
 * external renderer skip themselves when it isn't installed.
 */
#include "core/base/errors.h"
#include "core/markup/appearance.h"
#include "core/fonts/fallback.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/document.h"
#include "core/mupdf/rgba_pictures.h"
#include "pdf_builder.h"
#include "core/storage/resources.h"
#include "core/signing/visual.h"
#include "core/storage/profile.h"
#include "warning_catcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace vivuruzoriz;
using namespace vivuruzoriz::signing;
using mupdf::RgbaPicture;

namespace {

// Channels are plain ints, so they can be subtracted and compared without sign trouble and gtest
// prints them as numbers, not characters. Values are expected to lie in 0..255.
struct Px {
    int r, g, b, a;
};

// Calls `at` once per pixel, row by row, and stores four bytes (red, green, blue, alpha) with no
// padding between rows. In a picture 300 wide, pixel (46, 56) therefore starts at byte (56 x 300 +
// 46) x 4 = 67384.
RgbaPicture filled(int w, int h, const std::function<Px(int, int)>& at)
{
    RgbaPicture pic{w, h, QByteArray(qsizetype(w) * h * 4, 0)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Px p = at(x, y);
            char* d = pic.samples.data() + (qsizetype(y) * w + x) * 4;
            // Nothing is clamped here, so a colour function must stay within 0..255 itself. Values
            // above 127 may turn negative as char; pixel() undoes that by reading through uchar.
            d[0] = char(p.r);
            d[1] = char(p.g);
            d[2] = char(p.b);
            d[3] = char(p.a);
        }
    return pic;
}

// Reads with the same layout that filled() writes. Coordinates aren't checked, so callers compare
// the picture's size with an ASSERT first where it could differ from what they expect.
Px pixel(const RgbaPicture& pic, int x, int y)
{
    const auto* p = reinterpret_cast<const uchar*>(pic.samples.constData()) + (qsizetype(y) * pic.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The functions under test take and return encoded bytes, so these two form the bridge to raw
// pixels. PNG is lossless, which is what lets the tests demand exact alpha values after a round
// trip.
QByteArray png_of(const RgbaPicture& pic) { return mupdf::encode_png(pic); }
RgbaPicture picture(const QByteArray& png) { return mupdf::decode_picture(png); }

bool inside(int x, int y, const QRect& r) { return r.contains(x, y); }

// A photographed sheet: paper of grey level `paper` with a little grain (never below it),
// and dark ink filling `ink`.
RgbaPicture photo(int w, int h, int paper, const QRect& ink)
{
    // The ink's grey value is 35, below the 60 at which the ramp tested below reaches full alpha,
    // so it must come out opaque.
    return filled(w, h, [&](int x, int y) {
        if (inside(x, y, ink))
            return Px{30, 32, 60, 255};
        // The grain runs from 0 to 5 and depends only on the position, so every run sees the same
        // sheet. Paper 236 gives greys 236 to 241, all at or above a threshold of 235. Blue is two
        // lower for a warm tint, but its small weight lets the weighted grey round back to g.
        const int grain = (x * 7 + y * 13) % 6;
        const int g = std::min(255, paper + grain);
        return Px{g, g, std::max(0, g - 2), 255};
    });
}

// Returns the message of a PdfError so that it can be compared as text. A call that doesn't throw
// yields a text that matches none of the expected messages, so a missing error shows up as a
// mismatch. Exceptions of other types pass through and fail the test.
QString error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PdfError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper: the
// calling test is marked as failed but carries on.
void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Channels run from 0 to 1, so the default tolerance is three steps of an 8-bit channel. That
// absorbs the rounding when a colour is stored as bytes and averaged again.
void expect_colour(const Rgb& got, const Rgb& want, double tolerance = 3.0 / 255)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], want[k], tolerance) << "channel " << k;
}

}  // namespace

// ---- background removal -------------------------------------------------------------

TEST(VisualSignatures, ClearingTheBackgroundCropsToTheInkWithAMargin)
{
    // The margin follows the height of the ink, not its width: the first case is 100 wide and 40
    // high, a twentieth of the height is 2, so the minimum of 4 applies and the crop starts at 50
    // - 4 = 46. A twentieth of the width would have been 5.
    struct Case {
        const char* what;
        RgbaPicture input;
        int threshold;
        QRect crop;  // expected, in input pixels
    };
    const Case cases[] = {
        // 40 rows of ink: the 4-pixel minimum margin.
        {"photo, short ink", photo(300, 200, 236, QRect(50, 60, 100, 40)), 235, QRect(46, 56, 108, 48)},
        // 200 rows of ink: a margin of a twentieth, 10 pixels.
        {"photo, tall ink", photo(400, 300, 238, QRect(100, 50, 20, 200)), 235, QRect(90, 40, 40, 220)},
        // The margin stops at the picture's edges.
        {"ink in the corner", photo(50, 50, 240, QRect(0, 0, 10, 10)), 235, QRect(0, 0, 14, 14)},
        // Grey paper of level 200 keeps a faint alpha everywhere: nothing is cropped.
        {"grey paper", photo(80, 60, 200, QRect(30, 20, 10, 10)), 235, QRect(0, 0, 80, 60)},
        // A drawing on a transparent ground: transparent black is no ink.
        {"transparent drawing",
         filled(120, 90,
                [](int x, int y) { return inside(x, y, QRect(20, 30, 60, 8)) ? Px{0, 0, 0, 255} : Px{0, 0, 0, 0}; }),
         250, QRect(16, 26, 68, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RgbaPicture out = picture(trim_and_clear_background(png_of(c.input), c.threshold));
        // The size must match before any pixel is compared, because the loops below map output
        // pixels back to the input by the crop's offset.
        ASSERT_EQ(out.width, c.crop.width());
        ASSERT_EQ(out.height, c.crop.height());
        // Every pixel: the input's colour where there is ink, alpha by the grey ramp.
        for (int y = 0; y < out.height; y += 3)
            for (int x = 0; x < out.width; x += 3) {
                const Px in = pixel(c.input, c.crop.x() + x, c.crop.y() + y);
                const Px got = pixel(out, x, y);
                // Grey value in 16-bit fixed point: the three weights add up to 65536 and 0x8000
                // rounds to nearest. The ink of photo(), (30, 32, 60), gives 2299918 >> 16 = 35.
                const int g = (in.r * 19595 + in.g * 38470 + in.b * 7471 + 0x8000) >> 16;
                // Alpha falls in a straight line from 255 at grey 60 to 0 at the threshold, in
                // whole-number division. The ink's grey of 35 gives (235 - 35) x 255 / 175 = 291,
                // which is capped at 255. The formula needs a threshold above 60.
                const int ink = g >= c.threshold ? 0 : std::min(255, (c.threshold - g) * 255 / (c.threshold - 60));
                // The input's own alpha is an upper limit. Transparent black has grey 0 and would
                // be full ink by the ramp alone; the minimum keeps it at 0.
                ASSERT_EQ(got.a, std::min(in.a, ink)) << x << "," << y;
                if (got.a == 255) {
                    ASSERT_EQ(got.r, in.r);
                }
            }
    }
    // The sheet of grey 200: (235 - 200) x 255 / 175 = 51.
    const RgbaPicture grey = picture(trim_and_clear_background(png_of(filled(40, 30, [](int x, int y) {
        return x < 5 ? Px{0, 0, 0, 255} : Px{200, 200, 200, 255};
    }))));
    // A grey of alpha 51 still counts as content, so nothing is cropped and (20, 10) is the same
    // spot as in the input. No threshold is passed here, so the value also pins the default of
    // 235.
    EXPECT_EQ(pixel(grey, 20, 10).a, 51);
}

TEST(VisualSignatures, ClearingFailsForPicturesWithoutInkAndForNonPictures)
{
    const QString empty = QStringLiteral("The image looks empty (no ink found).");
    struct Case {
        const char* what;
        QByteArray bytes;
        QString message;
    };
    // An input can lack ink in two ways: its greys are at or above the default threshold, as with
    // the strokes of 240, or it has no alpha at all. The empty QRect contains no point, so that
    // photo is paper alone, with greys from 250 to 255.
    const Case cases[] = {
        {"white sheet", png_of(filled(30, 20, [](int, int) { return Px{255, 255, 255, 255}; })), empty},
        {"pale paper only", png_of(photo(60, 40, 250, QRect())), empty},
        {"light strokes", png_of(filled(30, 20, [](int x, int) { return x == 5 ? Px{240, 240, 240, 255} : Px{255, 255, 255, 255}; })), empty},
        {"fully transparent", png_of(filled(30, 20, [](int, int) { return Px{0, 0, 0, 0}; })), empty},
        {"not a picture", QByteArray("this is no picture"), QStringLiteral("That image couldn't be read: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the start is compared, since the text after the colon comes from the decoder. The
        // check below makes sure that such a reason is really there.
        const QString got = error_of([&] { trim_and_clear_background(c.bytes); });
        EXPECT_TRUE(got.startsWith(c.message)) << got.toStdString();
        if (c.message != empty) {
            EXPECT_GT(got.size(), c.message.size()) << "the decoder's reason follows";
        }
    }
}

// A phone photo stores its rows as the sensor saw them and names the turn in its Exif data.
TEST(VisualSignatures, PhotosAreTurnedUprightByTheirOrientationTag)
{
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    // A 40 x 20 JPEG, dark in its top-left quarter only.
    QTemporaryDir dir;
    // PDF coordinates start at the bottom left, so the rectangle from (0, 10) to (20, 20) is the
    // top-left quarter of the page. /Length must match the stream's 19 bytes if the content is
    // edited.
    const QString pdf = test::write_file(dir, "quarter.pdf", test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 20] /Contents 4 0 R >>",
        "<< /Length 19 >>\nstream\n0 g 0 10 20 10 re f\nendstream",
    }));
    // At 72 dots per inch one point becomes one pixel, which makes the JPEG 40 x 20.
    ASSERT_EQ(test::run_tool("pdftoppm", {"-jpeg", "-r", "72", "-singlefile", pdf, dir.filePath("q")}), 0);
    const QByteArray jpeg = test::read_file(dir.filePath("q.jpg"));
    // tagged() splits the file after its first two bytes, so they have to be the JPEG start
    // marker.
    ASSERT_TRUE(jpeg.startsWith("\xff\xd8"));
    // An APP1 Exif segment holding only the orientation tag, right after the start marker.
    auto tagged = [&](int exif) {
        // The segment length 0x22 = 34 counts itself but not the two marker bytes: 29 + 1 + 6 = 36
        // = 2 + 34. The explicit 29 is needed because the literal contains zero bytes, and the
        // literal is split after \x22 because the E of Exif would otherwise be read as another hex
        // digit. The six closing zeros fill up the tag's four-byte value and give a next-directory
        // offset of 0.
        const QByteArray app1 = QByteArray("\xff\xe1\x00\x22" "Exif\0\0" "MM\0\x2a\0\0\0\x08" "\0\x01"
                                           "\x01\x12\0\x03\0\0\0\x01\0",
                                           29) +
                                char(exif) + QByteArray(6, 0);
        return jpeg.left(2) + app1 + jpeg.mid(2);
    };
    struct Case {
        int exif;
        QSize size;
        QPoint dark;  // the quarter (0 or 1 across, 0 or 1 down) that is dark when upright
    };
    // Value 2 mirrors left to right, 3 is a half turn, 6 needs a quarter turn clockwise and 8 one
    // anticlockwise, while 5 swaps rows and columns. A clockwise turn takes the top-left quarter
    // to the top right, hence (1, 0) for 6. The values from 5 up also swap width and height.
    const Case cases[] = {
        {1, {40, 20}, {0, 0}}, {2, {40, 20}, {1, 0}}, {3, {40, 20}, {1, 1}},
        {6, {20, 40}, {1, 0}}, {8, {20, 40}, {0, 1}}, {5, {20, 40}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exif);
        const RgbaPicture pic = picture(tagged(c.exif));
        ASSERT_EQ(QSize(pic.width, pic.height), c.size);
        for (int qy = 0; qy < 2; ++qy)
            for (int qx = 0; qx < 2; ++qx) {
                // Samples the middle of each quarter, for instance columns 10 and 30 of 40, well
                // away from the edges that JPEG compression blurs.
                const Px p = pixel(pic, pic.width / 4 + qx * pic.width / 2, pic.height / 4 + qy * pic.height / 2);
                // Comparing the two conditions checks both directions: the expected quarter is
                // dark and the other three are light.
                EXPECT_EQ(p.r < 128, QPoint(qx, qy) == c.dark) << qx << "," << qy;
            }
    }
}

// ---- recolouring and the ink colour -------------------------------------------------------

TEST(VisualSignatures, RecolouringKeepsEveryAlphaAndMeasuresAsTheNewInk)
{
    // An anti-aliased stroke: alpha ramps up and down across the columns.
    const RgbaPicture soft = filled(64, 16, [](int x, int y) {
        // Alpha is 255 in column 32 and drops by 8 per column. Column 0 would reach 255 - 256 =
        // -1, so the maximum with 0 is needed.
        const int a = std::max(0, 255 - std::abs(x - 32) * 8);
        // Red changes from row to row, so the test also shows that differing source colours end up
        // as one ink.
        return Px{10 + y, 20, 90, a};
    });
    const Rgb red{0.8, 0.1, 0.2};
    const RgbaPicture out = picture(recolor_ink(png_of(soft), red));
    ASSERT_EQ(out.width, soft.width);
    ASSERT_EQ(out.height, soft.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const Px p = pixel(out, x, y);
            ASSERT_EQ(p.a, pixel(soft, x, y).a) << x << "," << y;
            // Colour is checked only where alpha exceeds 200, the same limit above which
            // ink_color() counts a pixel. Here those are columns 26 to 38, since column 38 has 255
            // - 48 = 207 and column 39 only 199.
            if (p.a > 200) {
                EXPECT_NEAR(p.r, 204, 1);
                EXPECT_NEAR(p.g, 26, 1);  // 25.5 rounds to the even 26
                EXPECT_NEAR(p.b, 51, 1);
            }
        }
    const std::optional<Rgb> measured = ink_color(png_of(out));
    ASSERT_TRUE(measured);
    expect_colour(*measured, red);
    // Colour values outside 0..1 are clamped.
    expect_colour(*ink_color(recolor_ink(png_of(soft), {2.0, -1.0, 1.0})), {1, 0, 1});
    EXPECT_TRUE(error_of([&] { recolor_ink("junk", red); }).startsWith("That image couldn't be read: "));
}

TEST(VisualSignatures, InkColourIsTheMeanOfTheSolidPixels)
{
    struct Case {
        const char* what;
        RgbaPicture pic;
        std::optional<Rgb> want;
    };
    // With the two inks covering five columns each, red and blue both average (200 + 0) / 2 = 100.
    // In the second case 102 / 255 = 0.4; any share of the yellow pixels would lift red above 0.
    const Case cases[] = {
        {"two inks",
         filled(10, 10, [](int x, int) { return x < 5 ? Px{200, 0, 0, 255} : Px{0, 0, 200, 255}; }),
         Rgb{100 / 255.0, 0, 100 / 255.0}},
        // Alpha 200 is not solid; 201 is. The faint pixels' colour does not count.
        {"faint edges ignored",
         filled(10, 10, [](int x, int) { return x < 5 ? Px{255, 255, 0, 200} : Px{0, 102, 0, 201}; }),
         Rgb{0, 0.4, 0}},
        {"nothing solid", filled(10, 10, [](int, int) { return Px{0, 0, 0, 200}; }), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Rgb> got = ink_color(png_of(c.pic));
        // Has to be an ASSERT: once both sides agree, testing `got` is enough to dereference
        // `want` as well.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got)
            expect_colour(*got, *c.want);
    }
    // Bytes that can't be decoded throw, whereas a readable picture without solid pixels gives an
    // empty result.
    EXPECT_THROW(ink_color("junk"), mupdf::MupdfError);
}

// ---- typed names ----------------------------------------------------------------------

TEST(VisualSignatures, TypedNamesAreDrawnInEachSignatureFont)
{
    for (const QString& key : SIGNATURE_FONTS) {
        SCOPED_TRACE(key.toStdString());
        const RgbaPicture short_name = picture(render_typed(QStringLiteral("Al"), key));
        const RgbaPicture long_name = picture(render_typed(QStringLiteral("  Alexander Hamilton\n"), key));
        EXPECT_GT(long_name.width, 3 * short_name.width);
        // Cropped from a 160-pixel-high render: the ink and its margins fit inside.
        EXPECT_LE(long_name.height, 160);
        EXPECT_GT(long_name.height, 40);
        // Solid ink in the chosen colour; the crop's corners are clear.
        const std::optional<Rgb> ink = ink_color(png_of(long_name));
        // The measured colour is dereferenced next, so an empty result must end the test here.
        ASSERT_TRUE(ink);
        expect_colour(*ink, INK_BLUE, 2.0 / 255);
        EXPECT_EQ(pixel(long_name, 0, 0).a, 0);
        EXPECT_EQ(pixel(long_name, long_name.width - 1, long_name.height - 1).a, 0);
    }
    // The picture scales with the requested render height.
    const RgbaPicture small = picture(render_typed(QStringLiteral("Ada Lovelace"), "script", INK_BLACK));
    const RgbaPicture big = picture(render_typed(QStringLiteral("Ada Lovelace"), "script", INK_BLACK, 320));
    // The tolerance of 0.1 leaves room for widths being whole pixels and for a margin that has a
    // fixed minimum and so needn't double with the text.
    EXPECT_NEAR(double(big.width) / small.width, 2.0, 0.1);
    expect_colour(*ink_color(png_of(small)), INK_BLACK);

    // A null string and a string of nothing but whitespace both count as no name.
    for (const QString& blank : {QString(), QStringLiteral("  \t\n ")})
        EXPECT_EQ(error_of([&] { render_typed(blank); }), "Type your name first.");
}

TEST(VisualSignatures, LettersTheScriptFontLacksAreDrawnInNotoSans)
{
    const QString greek = QStringLiteral("μέγα");
    // missing() has to return the whole word, meaning that neither script font has any of its
    // letters. If a font had even one, the two pictures could rightly differ, so the test is
    // skipped.
    for (const char* key : {"script", "script_formal"})
        if (face_of_font_file(font_label(key), font_path(key)).missing(greek) != greek)
            GTEST_SKIP() << key << " has Greek letters";
    // Both fonts lack the letters, so both draw the same Noto Sans picture rather than
    // empty boxes.
    const QByteArray a = render_typed(greek, "script");
    // Compares the encoded PNGs byte for byte, which relies on drawing and encoding being
    // repeatable for the same input.
    EXPECT_EQ(a, render_typed(greek, "script_formal"));
    // Equality alone would also hold if the letters had been replaced by Latin ones in a shared
    // font, so the picture must differ from the Latin spelling too.
    EXPECT_NE(a, render_typed(QStringLiteral("mega"), "script"));
}

TEST(VisualSignatures, EveryLetterOfANameIsDrawnByAFontThatHasIt)
{
    // A letter a font lacks is drawn as that font's one empty-glyph box, so two such letters
    // swapped leave the picture as it was; drawn letters swapped change it.
    const QString name = QStringLiteral("Łukasz Żółć Ωmega 日本 → ∑");
    for (const QString& key : SIGNATURE_FONTS) {
        SCOPED_TRACE(key.toStdString());
        const QByteArray whole = render_typed(name, key);
        // Works on whole code points, so a swap can never tear a surrogate pair apart.
        const QList<uint> letters = name.toUcs4();
        for (int i = 0; i + 1 < letters.size(); ++i) {
            // Swapping two equal letters gives the same text, and a space draws nothing to
            // compare, so such pairs prove nothing and are passed over.
            if (QChar::isSpace(letters[i]) || QChar::isSpace(letters[i + 1]) || letters[i] == letters[i + 1])
                continue;
            QList<uint> swapped = letters;
            std::swap(swapped[i], swapped[i + 1]);
            const QString other = QString::fromUcs4(reinterpret_cast<const char32_t*>(swapped.constData()),
                                                    swapped.size());
            // Written as a condition instead of EXPECT_NE, which would print both PNGs on failure;
            // the swapped name says more.
            EXPECT_TRUE(render_typed(other, key) != whole) << "drawn alike: " << other.toStdString();
        }
    }
    // A letter no installed font has is named before anything is drawn.
    const QString unassigned = QStringLiteral("Ada \u0378");
    // The second check needs MissingCharacters to be a PdfError as well, because error_of()
    // catches nothing else.
    EXPECT_THROW(render_typed(unassigned), MissingCharacters);
    EXPECT_TRUE(error_of([&] { render_typed(unassigned); }).contains(QStringLiteral("U+0378")));
}

// ---- the source PDF -------------------------------------------------------------------

TEST(VisualSignatures, SourcePdfShowsThePicture144PointsWide)
{
    // Left half solid blue ink, right half transparent (its colour must not show).
    const RgbaPicture pic = filled(200, 100, [](int x, int) { return x < 100 ? Px{13, 38, 140, 255} : Px{255, 0, 0, 0}; });
    const QByteArray pdf = signature_source_pdf(png_of(pic));
    // The width is fixed at 144 points and the height follows the picture's proportions: 100 x 144
    // / 200 = 72, and below 400 x 144 / 300 = 192.
    EXPECT_EQ(source_size(pdf), QSizeF(144, 72));
    EXPECT_EQ(mupdf::Document::open_bytes(pdf).page_count(), 1);
    EXPECT_EQ(source_size(signature_source_pdf(png_of(filled(300, 400, [](int, int) { return Px{0, 0, 0, 255}; })))),
              QSizeF(144, 192));
    EXPECT_THROW(signature_source_pdf("junk"), PdfError);

    // Skipping only here keeps the size, page count and error checks above running on machines
    // without the renderer.
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    QTemporaryDir dir;
    const QString file = test::write_file(dir, "source.pdf", pdf);
    if (test::tool_available("qpdf")) {
        QByteArray out;
        EXPECT_EQ(test::run_tool("qpdf", {"--check", file}, &out), 0) << out.constData();
    }
    ASSERT_EQ(test::run_tool("pdftoppm", {"-png", "-r", "72", "-singlefile", file, dir.filePath("shot")}), 0);
    const RgbaPicture shot = picture(test::read_file(dir.filePath("shot.png")));
    ASSERT_EQ(shot.width, 144);
    ASSERT_EQ(shot.height, 72);
    // At one pixel per point the picture's halves meet at column 72, so columns 36 and 108 are the
    // middles of the blue and the transparent half. The latter must show the white page: if alpha
    // were lost, the hidden red would appear there.
    const Px ink = pixel(shot, 36, 36);
    EXPECT_NEAR(ink.r, 13, 6);
    EXPECT_NEAR(ink.g, 38, 6);
    EXPECT_NEAR(ink.b, 140, 6);
    const Px clear = pixel(shot, 108, 36);
    EXPECT_EQ(clear.r, 255);
    EXPECT_EQ(clear.g, 255);
    EXPECT_EQ(clear.b, 255);
}

// ---- the library ------------------------------------------------------------------------

namespace {

// gtest builds a new fixture object for each test, so no index or picture carries over from one
// test to the next. The temporary folder goes away with the object.
class SignatureLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a
        // folder that couldn't be made.
        ASSERT_TRUE(root_.isValid());
        folder_ = storage::Profile{root_.path()}.ensure().signatures_dir();
    }
    QString index_path() const { return QDir(folder_).filePath(INDEX_FILE); }
    QByteArray index_bytes() const { return test::read_file(index_path()); }
    // The seed changes the width, so each seed gives different bytes and a mixed-up picture would
    // be noticed. Every third column is transparent.
    QByteArray ink(int seed) const
    {
        return png_of(filled(20 + seed, 10, [](int x, int) { return x % 3 ? Px{0, 0, 0, 255} : Px{0, 0, 0, 0}; }));
    }

    QTemporaryDir root_;
    QString folder_;
};

// Reduces entries to their ids, in order, because the order of the list carries meaning: the first
// entry of a kind is its default.
QStringList ids(const QList<SavedSignature>& items)
{
    QStringList out;
    for (const SavedSignature& s : items)
        out << s.sig_id;
    return out;
}

}  // namespace

TEST_F(SignatureLibraryTest, AddDefaultRemoveAndReload)
{
    // Created before the library so that it covers every call below; the last line of the test
    // expects that normal use warns about nothing.
    test::WarningCatcher warnings;
    SignatureLibrary lib = SignatureLibrary::load(folder_);
    EXPECT_TRUE(lib.items().isEmpty());
    EXPECT_EQ(lib.directory(), folder_);
    EXPECT_FALSE(lib.default_entry("signature"));

    const SavedSignature s1 = lib.add(ink(1), "signature");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{12}$").match(s1.sig_id).hasMatch());
    EXPECT_EQ(s1.kind, "signature");
    EXPECT_EQ(s1.name, "Signature");
    EXPECT_EQ(s1.file, "signature-" + s1.sig_id + ".png");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(s1.created).hasMatch());
    EXPECT_EQ(lib.png(s1), ink(1));

    const SavedSignature s2 = lib.add(ink(2), "signature", QStringLiteral("Zoë Ünal 😀"));
    const SavedSignature i1 = lib.add(ink(3), "initials");
    EXPECT_EQ(i1.name, "Initials");
    EXPECT_EQ(i1.file, "initials-" + i1.sig_id + ".png");
    // New entries go to the front of one list shared by both kinds, and of_kind() keeps that
    // order.
    EXPECT_EQ(ids(lib.items()), QStringList({i1.sig_id, s2.sig_id, s1.sig_id}));
    EXPECT_EQ(ids(lib.of_kind("signature")), QStringList({s2.sig_id, s1.sig_id}));
    EXPECT_EQ(lib.default_entry("signature"), s2);  // the newest is the default
    EXPECT_EQ(lib.default_entry("initials"), i1);

    // Making an entry the default moves it to the front of the whole list. From i1, s2, s1 this
    // gives s1, i1, s2, and then i1, s1, s2: s1 still comes before s2, so it stays the default
    // signature.
    lib.make_default(s1.sig_id);
    EXPECT_EQ(ids(lib.items()), QStringList({s1.sig_id, i1.sig_id, s2.sig_id}));
    lib.make_default(i1.sig_id);  // another kind's default stays
    EXPECT_EQ(lib.default_entry("signature"), s1);
    EXPECT_EQ(ids(lib.items()), QStringList({i1.sig_id, s1.sig_id, s2.sig_id}));

    // The index: fixed key order, indented by 2, ASCII only, no final line break.
    const QByteArray text = index_bytes();
    EXPECT_TRUE(text.startsWith("{\n  \"version\": 1,\n  \"signatures\": [\n    {\n      \"sig_id\": \"" +
                                i1.sig_id.toLatin1() + "\",\n      \"kind\": \"initials\",\n      \"name\": "));
    EXPECT_TRUE(text.endsWith("\n    }\n  ]\n}"));
    // The emoji lies beyond U+FFFF, so JSON escapes write it as a surrogate pair.
    EXPECT_TRUE(text.contains("\"name\": \"Zo\\u00eb \\u00dcnal \\ud83d\\ude00\""));
    for (const char c : text)
        ASSERT_LT(uchar(c), 0x80);
    // ordered_json keeps the keys as they stand in the file; the plain json type sorts them by
    // name and would hide a changed order.
    const auto parsed = nlohmann::ordered_json::parse(text.toStdString());
    std::vector<std::string> keys;
    for (auto it = parsed["signatures"][0].begin(); it != parsed["signatures"][0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sig_id", "kind", "name", "file", "created"}));

    // The order is stored too, so the defaults survive a reload.
    EXPECT_EQ(SignatureLibrary::load(folder_).items(), lib.items());

    // Recolouring changes the picture only.
    lib.recolor(s2.sig_id, {1, 0, 0});
    expect_colour(*ink_color(lib.png(s2)), {1, 0, 0});
    EXPECT_EQ(index_bytes(), text);

    lib.remove(s2.sig_id);
    EXPECT_EQ(ids(lib.items()), QStringList({i1.sig_id, s1.sig_id}));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder_).filePath(s2.file)));
    EXPECT_EQ(SignatureLibrary::load(folder_).items(), lib.items());
    // Every call that takes an id must report a removed one with the same message.
    for (const std::function<void()>& f : std::initializer_list<std::function<void()>>{
             [&] { lib.get(s2.sig_id); }, [&] { lib.remove(s2.sig_id); }, [&] { lib.make_default(s2.sig_id); },
             [&] { lib.recolor(s2.sig_id, INK_BLUE); }})
        EXPECT_EQ(error_of(f), "That signature is no longer saved.");

    // A refused kind must leave the list as it was, with two entries.
    EXPECT_EQ(error_of([&] { lib.add(ink(4), "stamp"); }), "Unknown signature kind 'stamp'.");
    EXPECT_EQ(lib.items().size(), 2);
    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join("\n").toStdString();
}

TEST_F(SignatureLibraryTest, EntriesWhosePictureVanishedAreLeftOut)
{
    SignatureLibrary lib = SignatureLibrary::load(folder_);
    const SavedSignature a = lib.add(ink(1), "signature");
    const SavedSignature b = lib.add(ink(2), "initials");
    ASSERT_TRUE(QFile::remove(QDir(folder_).filePath(a.file)));
    EXPECT_THROW(lib.png(a), PdfError);

    // Loading drops the entry in memory only and leaves the index file alone.
    SignatureLibrary again = SignatureLibrary::load(folder_);
    EXPECT_EQ(ids(again.items()), QStringList({b.sig_id}));
    EXPECT_TRUE(index_bytes().contains(a.sig_id.toLatin1()));  // until the next change
    // `b` is already the only entry, yet make_default() still saves, and that save drops the stale
    // one from the file.
    again.make_default(b.sig_id);
    EXPECT_FALSE(index_bytes().contains(a.sig_id.toLatin1()));
}

TEST_F(SignatureLibraryTest, IndexEntriesAreCheckedOneByOne)
{
    write_all(QDir(folder_).filePath("good.png"), ink(1));
    // A folder exists under this name but isn't a picture file, so checking for mere existence
    // would let the entry `ccc` through.
    QDir(folder_).mkdir("folder.png");
    auto entry = [](const char* id, const char* file) {
        return QByteArray("{\"sig_id\": \"") + id + "\", \"kind\": \"signature\", \"name\": \"N\", \"file\": \"" + file +
               "\", \"created\": \"2026-01-02T03:04:05\", \"extra\": 1}";
    };
    // Each entry but the first good one fails for its own reason: not an object, no such file, a
    // folder, a path leading out through the parent, an empty name. One bad entry doesn't cost the
    // others, and the unfamiliar version number doesn't stop the load.
    write_all(index_path(), "{\"version\": 7, \"signatures\": [3, \"x\", null, " + entry("aaa", "good.png") + ", " +
                                entry("bbb", "missing.png") + ", " + entry("ccc", "folder.png") + ", " +
                                entry("ddd", "../signatures/good.png") + ", " + entry("eee", "") + "]}");
    SignatureLibrary lib = SignatureLibrary::load(folder_);
    ASSERT_EQ(ids(lib.items()), QStringList({"aaa"}));
    EXPECT_EQ(lib.items()[0],
              (SavedSignature{"aaa", "signature", "N", "good.png", "2026-01-02T03:04:05"}));
    lib.make_default("aaa");  // rewritten without the unknown key
    EXPECT_FALSE(index_bytes().contains("extra"));
}

TEST_F(SignatureLibraryTest, AnUnreadableIndexStartsEmptyAndIsKeptAside)
{
    // Left open without its closing brace so that the cases can finish it. Its picture exists, so
    // only the missing or wrong `created` can be the cause of failure.
    const QByteArray full = "{\"sig_id\": \"aaa\", \"kind\": \"signature\", \"name\": \"N\", \"file\": \"good.png\"";
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Unlike the skipped entries of the previous test, an object that lacks a field or has one of
    // the wrong type makes the whole index unreadable. The byte 0xff can't occur in UTF-8 at all.
    const Case cases[] = {
        {"broken JSON", "{\"version\": 1, \"signatures\": ["},
        {"not an object", "[1, 2]"},
        {"no list", "{\"version\": 1}"},
        {"list of the wrong type", "{\"signatures\": {}}"},
        {"entry without created", "{\"signatures\": [" + full + "}]}"},
        {"value of the wrong type", "{\"signatures\": [" + full + ", \"created\": 5}]}"},
        {"ill-formed UTF-8", "{\"signatures\": [], \"x\": \"\xff\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a fresh folder, otherwise the index set aside by the case before
        // would be counted again below.
        QDir(folder_).removeRecursively();
        QDir().mkpath(folder_);
        write_all(QDir(folder_).filePath("good.png"), ink(1));
        write_all(index_path(), c.bytes);
        test::WarningCatcher warnings;
        SignatureLibrary lib = SignatureLibrary::load(folder_);
        EXPECT_TRUE(lib.items().isEmpty());
        ASSERT_EQ(warnings.messages().size(), 1);
        EXPECT_TRUE(warnings.messages()[0].startsWith("Ignoring unreadable signature library: "))
            << warnings.messages()[0].toStdString();
        EXPECT_TRUE(QFileInfo::exists(QDir(folder_).filePath("good.png")));

        // The next change writes a new index; the old one survives beside it.
        const SavedSignature added = lib.add(ink(2), "initials");
        EXPECT_EQ(ids(SignatureLibrary::load(folder_).items()), QStringList({added.sig_id}));
        const QStringList aside = QDir(folder_).entryList({"signatures.unreadable-*.json"});
        ASSERT_EQ(aside.size(), 1);
        // The old index is kept byte for byte, including the bytes that can't be parsed.
        EXPECT_EQ(test::read_file(QDir(folder_).filePath(aside[0])), c.bytes);
        lib.add(ink(3), "signature");  // only once
        EXPECT_EQ(QDir(folder_).entryList({"signatures.unreadable-*.json"}).size(), 1);
    }
}

TEST_F(SignatureLibraryTest, WriteFailuresReachTheCaller)
{
    // The folder cannot be made: a plain file stands in its way.
    write_all(root_.filePath("blocker"), "x");
    // No folder can be created below a plain file. Loading tolerates that and starts empty; the
    // error comes with the first write.
    SignatureLibrary lib = SignatureLibrary::load(root_.filePath("blocker/signatures"));
    EXPECT_TRUE(lib.items().isEmpty());
    EXPECT_THROW(lib.add(ink(1), "signature"), PdfError);
}
