/*
 * Renders stamps to small PDFs and takes them apart again with poppler's tools, so that tiles,
 * flags and marks are checked for page size, text, embedded fonts and pixels. A spec built by
 * art() goes through stamp_art::render or render_text_stamp, a built-in one through StampLibrary,
 * and the test helpers read the resulting bytes. Expected widths are measured from the font files
 * and expected colours come from the palettes. Positions are in points from the top left corner of
 * the page. Tests that look at a drawn PDF skip themselves where poppler is missing; the palette
 * arithmetic runs everywhere.
 */
#include "core/markup/appearance.h"
#include "core/fonts/fallback.h"
#include "core/fonts/fonts.h"
#include "core/storage/resources.h"
#include "core/markup/stamp_art.h"
#include "stamp_checks.h"
#include "core/markup/stamps.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>

using namespace vivuruzoriz;
using Rgb = std::array<double, 3>;

namespace {

// Measures with the font file itself, so expected page widths follow the font's own metrics
// instead of numbers written down here.
double width_in(const QString& key, const QString& text, double size)
{
    return face_of_font_file(font_label(key), font_path(key)).width(text, size);
}

// The renderers take the lines to draw as an argument of their own, so setting them in the spec is
// not enough: tests pass them a second time, or pass others on purpose.
StampSpec art(const QString& style, const QStringList& lines, const QString& tint = "blue")
{
    StampSpec s;
    s.stamp_id = "0123456789ab";
    s.name = "Mine";
    s.font = "stamp";
    s.border = "none";
    s.style = style;
    s.tint = tint;
    s.lines = lines;
    return s;
}

// Linear mix: t = 0 gives a and t = 1 gives b, so t is the share of the way from the left fill to
// the right fill.
Rgb mixed(const Rgb& a, const Rgb& b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

bool close(const Rgb& a, const Rgb& b)
{
    // Derived colours are products and sums of doubles, so exact equality could fail on the last
    // bit.
    for (int k = 0; k < 3; ++k)
        if (std::abs(a[k] - b[k]) > 1e-9)
            return false;
    return true;
}

// Whether some pixel along the row y between x0 and x1 has the colour.
bool colour_along(const test::Picture& pic, double x0, double x1, double y, const Rgb& c)
{
    // At the default 288 dpi a point is 4 pixels, so steps of 0.25 visit neighbouring pixels and
    // thin strokes are not stepped over.
    for (double x = x0; x < x1; x += 0.25)
        if (pic.is(x, y, c, 12))
            return true;
    return false;
}

}  // namespace

TEST(StampArt, Palettes)
{
    for (const Palette& p : PALETTES) {
        StampSpec s = art("tile", {"X"}, p.tint);
        // Black differs from the palettes' colours, so a palette wrongly derived from the colour
        // instead of looked up by its tint would show.
        s.color = {0, 0, 0};
        const Palette got = stamp_art::palette_of(s);
        EXPECT_TRUE(close(got.border, p.border) && close(got.fill_right, p.fill_right)) << p.tint.toStdString();
    }
    EXPECT_EQ(PALETTES.size(), 6);
    EXPECT_TRUE(close(find_palette("salmon")->fill_left, {0.95, 0.55, 0.45}));

    // No tint, or one that is not a palette: derived from the colour.
    for (const QString& tint : {QString(), QStringLiteral("teal")}) {
        StampSpec s = art("tile", {"X"}, tint);
        s.color = {0.4, 0.2, 0.8};
        const Palette p = stamp_art::palette_of(s);
        // The border is 0.85 times the colour: 0.85 * 0.4 = 0.34. The fills move each channel
        // towards white, keeping 0.25 of its distance on the left and 0.07 on the right: 1 - 0.25
        // * 0.6 = 0.85 and 1 - 0.07 * 0.6 = 0.958.
        EXPECT_TRUE(close(p.border, {0.34, 0.17, 0.68}));
        EXPECT_TRUE(close(p.text, {0.4, 0.2, 0.8}));
        EXPECT_TRUE(close(p.fill_left, {0.85, 0.8, 0.95}));
        EXPECT_TRUE(close(p.fill_right, {0.958, 0.944, 0.986}));
    }
}

// Tile size follows the lines: the large line at 24 points, the others at 9, with `big`
// clamped into the lines.
TEST(StampArt, TileSizeTextAndFonts)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    struct Case {
        QStringList lines;
        int big;
        int large;  // the line expected large
        const char* text;
    };
    const Case cases[] = {
        {{"APPROVED"}, 0, 0, "APPROVED"},
        {{"ACME Corp", "CONFIDENTIAL"}, 1, 1, "ACME Corp CONFIDENTIAL"},
        {{"A LONGER SMALL LINE HERE", "OK"}, 7, 1, "A LONGER SMALL LINE HERE OK"},
        {{"OK", "A LONGER SMALL LINE HERE"}, -3, 0, "OK A LONGER SMALL LINE HERE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StampSpec spec = art("tile", c.lines);
        spec.big = c.big;
        const QByteArray pdf = stamp_art::render(spec, c.lines);
        double widest = 0;
        double height = 0;
        for (int i = 0; i < c.lines.size(); ++i) {
            const bool large = i == c.large;
            const double size = large ? 24 : 9;
            // The widest line decides, each with 0.12 of its size added: 2.88 points for the large
            // one, 1.08 for a small one. The small line can therefore win over the large.
            widest = std::max(widest, width_in(large ? "stamp" : "stamp_sub", c.lines[i], size) + 0.12 * size);
            height += large ? 20.64 : 10.8;
        }
        // Only a tile with several lines gets 2 points more. One line makes 20.64 + 8 = 28.64
        // points of height, two make 20.64 + 10.8 + 8 + 2 = 41.44.
        const double extra = c.lines.size() > 1 ? 2 : 0;
        EXPECT_TRUE(test::near_size(source_size(pdf), QSizeF(widest + 18, height + 8 + extra), 0.01))
            << source_size(pdf).width() << "x" << source_size(pdf).height();
        // pdf_text turns line breaks into single spaces, which is why the expected text is one
        // string.
        EXPECT_EQ(test::pdf_text(pdf), c.text);
        const QString fonts = test::pdf_fonts(pdf);
        EXPECT_TRUE(fonts.contains("+BarlowCondensed-BoldItalic")) << fonts.toStdString();
        EXPECT_EQ(fonts.contains("+BarlowCondensed-SemiBold"), c.lines.size() > 1) << fonts.toStdString();
        // A font row counts when its name has a subset tag, six capitals and a plus, and pdffonts
        // says yes to embedded, subset and Unicode map. One line uses one font, two lines use two.
        EXPECT_EQ(fonts.count(QRegularExpression("\\b[A-Z]{6}\\+\\S+.*\\byes\\s+yes\\s+yes\\b")), c.lines.size() > 1 ? 2 : 1);
    }
    // A tile has nothing to fall back on without lines, unlike the flag, which then shows the
    // stamp's name.
    EXPECT_THROW(stamp_art::render(art("tile", {}), {}), PdfError);
}

TEST(StampArt, TilePixels)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    const Palette& blue = *find_palette("blue");
    const QByteArray pdf = stamp_art::render(art("tile", {"DRAFT"}), {"DRAFT"});
    const QSizeF size = source_size(pdf);
    const double w = size.width();
    const double h = size.height();
    const test::Picture pic = test::pdf_picture(pdf);
    for (const QPointF corner : {QPointF(0.3, 0.3), QPointF(w - 0.3, 0.3), QPointF(0.3, h - 0.3), QPointF(w - 0.3, h - 0.3)})
        EXPECT_EQ(pic.alpha(corner.x(), corner.y()), 0) << "rounded corner at " << corner.x() << "," << corner.y();
    EXPECT_TRUE(pic.is(1.2, h / 2, blue.border, 20)) << "border on the left";
    EXPECT_TRUE(pic.is(4.5, h / 2, blue.fill_left, 8)) << "left end of the gradient";
    // Near the right end the gradient is not quite finished, so the expected colour is 95% of the
    // way, not fill_right itself.
    EXPECT_TRUE(pic.is(w - 4.5, h / 2, mixed(blue.fill_left, blue.fill_right, 0.95), 8)) << "right end";
    // The row lies 6 points above the baseline at 4 + 20.64, where capitals have ink; 9 points at
    // either side are padding.
    EXPECT_TRUE(colour_along(pic, 9, w - 9, 4 + 20.64 - 6, blue.text)) << "text in the text colour";
}

// Letters the stamp fonts lack are drawn by installed fonts that have them, each embedded as
// a subset with its Unicode map; a letter no font has is refused before anything is drawn.
TEST(StampArt, TextBeyondTheStampFonts)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    const QString typed = QStringLiteral("Привет Ωmega Łódź 日本");
    const Face stamp_face = face_of_font_file(font_label("stamp"), font_path("stamp"));
    // Which fonts are installed depends on the machine, so the test can only run where every typed
    // letter finds one.
    if (!undrawable(typed, stamp_face).isEmpty())
        GTEST_SKIP() << "no installed font draws " << undrawable(typed, stamp_face).toStdString();
    struct Case {
        const char* style;
        QStringList lines;
        double baseline;  // of the first line; < 0: the flag's, from its height
    };
    // With two lines the first baseline sits one point lower, at 5 + 20.64, since half of the 2
    // extra points goes above the text.
    const Case cases[] = {
        {"tile", {typed}, 4 + 20.64},
        {"tile", {typed, "CONFIDENTIAL"}, 5 + 20.64},
        {"flag", {typed}, -1},
        {"classic", {typed, "CONFIDENTIAL"}, PAD_Y + 1.02 * MAIN_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " " + std::to_string(c.lines.size()));
        const StampSpec spec = art(c.style, c.lines);
        const QByteArray pdf = render_text_stamp(spec, c.lines);
        EXPECT_TRUE(test::pdf_text(pdf).contains(typed)) << test::pdf_text(pdf).toStdString();
        const QString fonts = test::pdf_fonts(pdf);
        // pdffonts prints two heading lines before its rows. At least two rows must follow: the
        // stamp font and one or more fonts standing in for it.
        const QStringList rows = fonts.split('\n', Qt::SkipEmptyParts).mid(2);
        EXPECT_GE(rows.size(), 2) << fonts.toStdString();
        for (const QString& row : rows)
            EXPECT_TRUE(row.contains(QRegularExpression("\\byes\\s+(yes|no)\\s+yes\\b"))) << row.toStdString();
        // Only the glyphs drawn are kept: the Japanese font alone is megabytes.
        EXPECT_LT(pdf.size(), 150 * 1024);
        const test::Picture pic = test::pdf_picture(pdf);
        const QSizeF size = source_size(pdf);
        const double baseline = c.baseline < 0 ? size.height() / 2 + 0.34 * stamp_art::FLAG_SIZE : c.baseline;
        // Classic stamps draw in the spec's own colour, the other styles in the text colour of
        // their palette.
        const Rgb ink = c.style == std::string("classic") ? spec.color : stamp_art::palette_of(spec).text;
        // The last letters, the Japanese ones, have ink in the text colour.
        EXPECT_TRUE(colour_along(pic, size.width() - 10 - 30, size.width() - 10, baseline - 6, ink));
    }
    // This code point takes two UTF-16 units, so the comparison below also proves that the
    // exception reports the whole character and not half of it.
    const QString unknown = QString::fromUcs4(U"\U0010FFFD");
    try {
        render_text_stamp(art("classic", {"OK " + unknown}), {"OK " + unknown});
        ADD_FAILURE() << "a letter no font has was drawn";
    } catch (const MissingCharacters& e) {
        EXPECT_EQ(e.characters(), unknown);
    }
}

// At half opacity the overlapping strips add up to a denser fill, while border and text
// stay at one half; no strip passes the page's right edge less one point.
TEST(StampArt, TileOpacity)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    // The single "I" makes a tile hardly wider than its padding, the tight case for strips that
    // must stop before the right edge.
    for (const char* word : {"APPROVED", "I"}) {
        SCOPED_TRACE(word);
        StampSpec spec = art("tile", {word});
        spec.opacity = 0.5;
        const QByteArray pdf = stamp_art::render(spec, spec.lines);
        const double w = source_size(pdf).width();
        const double h = source_size(pdf).height();
        // 576 dpi gives 8 pixels per point, enough to hit the border alone at 0.35 points from the
        // edge.
        const test::Picture pic = test::pdf_picture(pdf, 576);
        EXPECT_NEAR(pic.alpha(w / 2, 0.4), 128, 12) << "border";
        // One layer at one half has alpha 128; two overlapping ones reach 1 - 0.5 * 0.5 = 0.75,
        // about 191, hence the bound of 170.
        EXPECT_GT(pic.alpha(4.5, h / 2), 170) << "overlapping strips";
        EXPECT_NEAR(pic.alpha(w - 0.35, h / 2), 128, 12) << "border alone at the right edge";
        int text_alpha = 0;
        // A pixel is 0.125 points wide here, so steps of 0.1 miss none. The upper bound of 250
        // shows that the text itself is not opaque.
        for (double x = 9; x < w - 9; x += 0.1)
            text_alpha = std::max(text_alpha, pic.alpha(x, 4 + 20.64 - 6));
        EXPECT_GT(text_alpha, 170);  // text over fill
        EXPECT_LT(text_alpha, 250);
    }
}

TEST(StampArt, Flag)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    const Palette& salmon = *find_palette("salmon");
    struct Case {
        QStringList lines;
        const char* text;
    };
    // Without lines the flag shows the spec's name in capitals: "Mine" becomes "MINE".
    for (const Case& c : {Case{{"SIGN", "HERE"}, "SIGN HERE"}, Case{{}, "MINE"}}) {
        SCOPED_TRACE(c.text);
        const QByteArray pdf = stamp_art::render(art("flag", c.lines, "salmon"), c.lines);
        const double h = 23.25;
        // The arrow point takes 0.55 of the height, 0.55 * 23.25 = 12.7875, and the text and 18
        // points of padding follow it.
        const double p = 12.7875;
        const double w = p + width_in("stamp", c.text, 15) + 18;
        EXPECT_TRUE(test::near_size(source_size(pdf), QSizeF(w, h), 0.01));
        EXPECT_EQ(test::pdf_text(pdf), c.text);
        const test::Picture pic = test::pdf_picture(pdf);
        EXPECT_EQ(pic.alpha(1, 1), 0) << "beside the arrow point";
        EXPECT_EQ(pic.alpha(1, h - 1), 0);
        EXPECT_GT(pic.alpha(1.2, h / 2), 200) << "the tip";
        EXPECT_TRUE(pic.is(w - 0.8, h / 2, salmon.border, 20));
        EXPECT_TRUE(pic.is(w - 4, 4, mixed(salmon.fill_left, salmon.fill_right, 0.97), 10));
        EXPECT_TRUE(colour_along(pic, p + 5.4, w - 9, h / 2, salmon.text));
    }
}

TEST(StampArt, CheckAndCrossMarks)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    const Rgb green{0.2, 0.55, 0.12};
    const Rgb red{0.8, 0.07, 0.07};
    struct Case {
        QString style;
        QString tint;
        Rgb color;
        QPointF on;       // on the line
        // For the check, (25.39, 19.64) is (2.89, 2.14) away from the point on the line, a
        // distance of 3.6; for the cross, 5.1 / sqrt(2) gives the same.
        QPointF outline;  // 3.6 off the line: inside the outline only
        Rgb mark;
        Rgb border;
    };
    const Case cases[] = {
        {"cross", "red", RED, {18, 18}, {13.55, 8.45}, red, find_palette("red")->border},
        {"check", "green", RED, {22.5, 17.5}, {25.39, 19.64}, green, find_palette("green")->border},
        // Without a tint the outline follows the colour; the mark keeps its own colour.
        {"check", "", RED, {22.5, 17.5}, {25.39, 19.64}, green, {0.68, 0.0425, 0.0425}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style.toStdString() + " " + c.tint.toStdString());
        // The spec carries a line while render gets none, and the page must have no text and no
        // embedded font either way.
        StampSpec spec = art(c.style, {"ignored"}, c.tint);
        spec.color = c.color;
        const QByteArray pdf = stamp_art::render(spec, {});
        EXPECT_TRUE(test::near_size(source_size(pdf), QSizeF(36, 36)));
        EXPECT_EQ(test::pdf_text(pdf), "");
        EXPECT_FALSE(test::pdf_fonts(pdf).contains("yes"));
        const test::Picture pic = test::pdf_picture(pdf);
        EXPECT_TRUE(pic.is(c.on.x(), c.on.y(), c.mark, 10));
        EXPECT_TRUE(pic.is(c.outline.x(), c.outline.y(), c.border, 16));
        EXPECT_EQ(pic.alpha(1, 1), 0);
        EXPECT_EQ(pic.alpha(34, 34), 0);
    }
}

TEST(StampArt, BuiltInsPlacedAndTurned)
{
    if (!test::poppler_available())
        GTEST_SKIP() << "poppler-utils are not installed";
    StampLibrary library;
    const QDateTime morning(QDate(2026, 12, 13), QTime(9, 5));
    // The marks draw although their one line is empty.
    for (const char* id : {"builtin-accepted", "builtin-rejected"})
        EXPECT_TRUE(test::near_size(source_size(library.render(library.get(id), "", "", morning)), QSizeF(36, 36)));
    EXPECT_EQ(test::pdf_text(library.render(library.get("builtin-reviewed"), "", "", morning)),
              "REVIEWED 9:05 am, Dec 13, 2026");
    // Without a company the first line is dropped, so `big` = 1 points past the one line left and
    // is clamped to it.
    const QByteArray lone = library.render(library.get("builtin-company-confidential"), "", "", morning);
    EXPECT_EQ(test::pdf_text(lone), "CONFIDENTIAL");
    EXPECT_FALSE(test::pdf_fonts(lone).contains("SemiBold")) << "the only line is the large one";

    StampSpec spec = library.get("builtin-void");
    const QSizeF upright = source_size(library.render(spec));
    spec.rotation = 30;
    const double a = 30 * M_PI / 180;
    // A turned stamp gets the page that just encloses it. An upright 100 x 30 would become 86.6 +
    // 15 = 101.6 wide and 50 + 26 = 76 high.
    const QSizeF turned(upright.width() * std::cos(a) + upright.height() * std::sin(a),
                        upright.width() * std::sin(a) + upright.height() * std::cos(a));
    EXPECT_TRUE(test::near_size(source_size(library.render(spec)), turned, 0.01));
}
