#include "core/markup/appearance.h"
#include "core/document/session.h"
#include "core/markup/markup.h"
#include "core/pages/page_coords.h"
#include "font_builder.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/render.h"
#include "pdf_builder.h"
#include "ppm.h"
#include "core/markup/placed_text.h"
#include "core/storage/resources.h"
#include "core/fonts/sfnt.h"
#include "core/markup/symbols.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace vivuruzoriz;
using mupdf::Document;

namespace {

constexpr double HELV_LEADING = 1.15;
constexpr double HELV_ASCENT = 0.905;

double helv(const QString& text, double size, bool bold = false)
{
    return face(DEFAULT_FAMILY, bold).width(text, size);
}

// Pixels of a page at `scale` pixels per point.
struct Shot {
    mupdf::RgbPixels px;
    double scale = 1;

    const unsigned char* at(double x, double y) const
    {
        const int ix = std::clamp(int(x * scale), 0, px.width - 1);
        const int iy = std::clamp(int(y * scale), 0, px.height - 1);
        return reinterpret_cast<const unsigned char*>(px.samples.constData()) + iy * px.stride + ix * 3;
    }
    // Anything darker than near-white, at (x, y) in points from the top-left.
    bool ink(double x, double y) const
    {
        const unsigned char* p = at(x, y);
        return p[0] < 200 || p[1] < 200 || p[2] < 200;
    }
    bool red(double x, double y) const
    {
        const unsigned char* p = at(x, y);
        return p[0] > 180 && p[1] < 80 && p[2] < 80;
    }
    bool blue(double x, double y) const
    {
        const unsigned char* p = at(x, y);
        return p[0] < 80 && p[1] < 80 && p[2] > 180;
    }
    // Ink anywhere along the row y between x0 and x1.
    bool ink_along(double x0, double x1, double y) const
    {
        for (double x = x0; x <= x1; x += 1.0 / scale)
            if (ink(x, y))
                return true;
        return false;
    }
    int ink_count() const
    {
        int n = 0;
        for (int y = 0; y < px.height; ++y)
            for (int x = 0; x < px.width; ++x)
                n += ink(x / scale, y / scale) ? 1 : 0;
        return n;
    }
};

Shot shoot(const QByteArray& pdf, double scale)
{
    return Shot{mupdf::render_page(Document::open_bytes(pdf), 0, scale), scale};
}

QString text_of(const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString file = test::write_file(dir, "t.pdf", pdf);
    QByteArray out;
    if (test::run_tool("pdftotext", {"-layout", file, "-"}, &out) != 0)
        return QStringLiteral("<pdftotext failed>");
    return QString::fromUtf8(out).trimmed();
}

QString fonts_of(const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString file = test::write_file(dir, "t.pdf", pdf);
    QByteArray out;
    test::run_tool("pdffonts", {file}, &out);
    return QString::fromUtf8(out);
}

// Page sizes pass through single-precision floats in the PDF library.
bool same_size(const QSizeF& a, const QSizeF& b)
{
    return std::abs(a.width() - b.width()) < 1e-3 && std::abs(a.height() - b.height()) < 1e-3;
}

}  // namespace

TEST(PlacedText, SizeLimitsAndSteps)
{
    EXPECT_EQ(clamp_size(2), 4);
    EXPECT_EQ(clamp_size(500), 144);
    EXPECT_EQ(clamp_size(10.5), 10.5);
    const struct {
        double size;
        double step;
        double expected;
    } cases[] = {
        {12, 1, 14},   {12, -1, 11}, {144, 1, 144}, {6, -1, 6},       {5, -1, 5},
        {200, -1, 144}, {12.005, 1, 14}, {11.995, -1, 11}, {2, 1, 6}, {13, -1, 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(size_steps(c.size, c.step), c.expected) << c.size << " step " << c.step;
}

TEST(PlacedText, LayoutSizes)
{
    const double line = 12 * HELV_LEADING;
    const struct {
        QString text;
        TextOptions options;
        double width;
        double height;
    } cases[] = {
        {"", {}, 4, line + 4},
        {"Hello", {}, helv("Hello", 12) + 4, line + 4},
        // Trailing blanks of a paragraph's last line do not count.
        {"Hello   ", {}, helv("Hello", 12) + 4, line + 4},
        {"ab\n\ncd", {}, helv("ab", 12) + 4, 3 * line + 4},
        {"ab\n", {}, helv("ab", 12) + 4, 2 * line + 4},
        // A bold run is measured in the bold face.
        {"ab", {.runs = {FormatRun{0, 1, true}}}, helv("a", 12, true) + helv("b", 12) + 4, line + 4},
        // With a wrap width the box is as wide as the wrap width.
        {"aaa bbb ccc", {.wrap_width = helv("aaa bbb", 12) + 0.1}, helv("aaa bbb", 12) + 0.1 + 4, 2 * line + 4},
        // A word wider than the wrap width starts a line and is cut where it overflows; the
        // rest of it shares the next line.
        {"a wonderfully b", {.wrap_width = helv("wonder", 12) + 0.1}, helv("wonder", 12) + 0.1 + 4, 3 * line + 4},
        // Lines break after a hyphen.
        {"known-well", {.wrap_width = helv("known-", 12) + 0.1}, helv("known-", 12) + 0.1 + 4, 2 * line + 4},
    };
    for (const auto& c : cases) {
        const QSizeF size = layout_size(c.text, 12, c.options);
        EXPECT_NEAR(size.width(), c.width, 1e-6) << c.text.toStdString();
        EXPECT_NEAR(size.height(), c.height, 1e-6) << c.text.toStdString();
    }

    // Synthesised italics lean out of the box: the slant is added.
    const Face noto_italic = face("Noto Sans", false, true);
    ASSERT_TRUE(noto_italic.fake_italic);
    const QSizeF slanted = layout_size("Hi", 20, {.font = "Noto Sans", .italic = true});
    EXPECT_NEAR(slanted.width(), noto_italic.width("Hi", 20) + 20 * noto_italic.ascent * SLANT + 4, 1e-6);
    EXPECT_NEAR(slanted.height(), 20 * noto_italic.leading + 4, 1e-6);
}

TEST(PlacedText, LineBreaksKeepWordsWithTheirBlanksAndFormats)
{
    // "bold" in bold inside a word: the word stays together across the format change.
    const QString text = "xx boldish yy";
    const TextOptions options{.runs = {FormatRun{3, 7, true}},
                              .wrap_width = helv("bold", 12, true) + helv("ish", 12) + 1};
    const QList<TextLine> lines = layout_lines(text, 12, options);
    ASSERT_EQ(lines.size(), 3);
    ASSERT_EQ(lines[1].pieces.size(), 2);
    EXPECT_EQ(lines[1].pieces[0].text, "bold");
    EXPECT_EQ(lines[1].pieces[1].text, "ish ");
    EXPECT_EQ(lines[1].pieces[0].face.fontname, "hebo");
    EXPECT_NEAR(lines[1].pieces[1].x, helv("bold", 12, true), 1e-9);
    // A wrapped line keeps its trailing blank; the paragraph's last line does not.
    EXPECT_NEAR(lines[0].width, helv("xx ", 12), 1e-9);
    EXPECT_NEAR(lines[2].width, helv("yy", 12), 1e-9);

    // Leading blanks form a word of their own and are kept at the line's start.
    const QList<TextLine> indented = layout_lines("  a", 12);
    ASSERT_EQ(indented.size(), 1);
    EXPECT_EQ(indented[0].pieces.size(), 2);
    EXPECT_NEAR(indented[0].width, helv("  a", 12), 1e-9);
}

TEST(PlacedText, NonLatinTextFallsBackToNotoSans)
{
    EXPECT_EQ(face_for("Hello", "Helvetica").family, "Helvetica");
    EXPECT_EQ(face_for("Hello \u00e9", "Times Roman").family, "Times Roman");
    // One character beyond Latin-1 moves the whole text into Noto Sans, in the same style.
    const Face greek = face_for("Hello \u03a9", "Helvetica", true);
    EXPECT_EQ(greek.family, "Noto Sans");
    EXPECT_TRUE(greek.fake_bold);

    const QString text = QStringLiteral("Привет, мир");
    const QByteArray pdf = render(text, 14);
    EXPECT_LT(pdf.size(), 40000);  // the half-megabyte font cut down to a few letters
    for (const TextLine& line : layout_lines(text, 14))
        for (const TextPiece& p : line.pieces)
            EXPECT_EQ(p.face.family, "Noto Sans");
    if (!test::tool_available("pdftotext") || !test::tool_available("pdffonts"))
        GTEST_SKIP() << "poppler-utils is not installed";
    EXPECT_EQ(text_of(pdf), text);
    // The font is embedded and cut down to the letters used.
    const QStringList rows = fonts_of(pdf).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << fonts_of(pdf).toStdString();
    EXPECT_TRUE(rows[2].contains(QRegularExpression("^[A-Z]{6}\\+"))) << rows[2].toStdString();
    EXPECT_TRUE(rows[2].contains(QRegularExpression("\\byes\\s+yes\\s+yes\\b"))) << rows[2].toStdString();

    // A standard text names its font and embeds nothing.
    const QByteArray plain = render("Plain words", 12, {.font = "Times Roman"});
    EXPECT_EQ(text_of(plain), "Plain words");
    EXPECT_TRUE(fonts_of(plain).contains("Times-Roman"));
    EXPECT_TRUE(fonts_of(plain).contains(QRegularExpression("\\bno\\s+no\\s+no\\b"))) << fonts_of(plain).toStdString();
}

TEST(PlacedText, DrawsFormatsWhereTheLayoutPutsThem)
{
    // Size 40: "ab cd ef" on the first line, "gh ij" on the second.
    //   underline over "ab " (a run ending with a blank): under "ab" only;
    //   strike-out over "cd ef" on line 1 and "gh ij" on line 2: across their blanks;
    //   "ij" bold.
    const double size = 40;
    const QString text = "ab cd ef\ngh ij";
    const Runs runs = {FormatRun{0, 3, false, false, true, false}, FormatRun{3, 8, false, false, false, true},
                       FormatRun{9, 12, false, false, false, true}, FormatRun{12, 14, true, false, false, true}};
    const QByteArray pdf = render(text, size, {.color = {0, 0, 1}, .runs = runs});
    const QSizeF box = layout_size(text, size, {.runs = runs});
    EXPECT_TRUE(same_size(source_size(pdf), box));

    const double base1 = PADDING + size * HELV_ASCENT;
    const double base2 = base1 + size * HELV_LEADING;
    const double under = base1 + UNDERLINE * size;
    const double ab = PADDING + helv("ab", size);
    const double ab_blank = PADDING + helv("ab ", size);
    auto check = [&](const Shot& shot, const char* reader) {
        SCOPED_TRACE(reader);
        // Underline: under the word, not under the blank after it.
        EXPECT_TRUE(shot.blue(PADDING + helv("a", size), under));
        EXPECT_FALSE(shot.ink_along(ab + 1, ab_blank - 1, under));
        // Strike-out covers the blank between the two struck words, on both lines.
        const double cd_end = PADDING + helv("ab cd", size);
        const double ef_start = PADDING + helv("ab cd ", size);
        EXPECT_TRUE(shot.blue((cd_end + ef_start) / 2, base1 - STRIKEOUT * size));
        EXPECT_FALSE(shot.ink((cd_end + ef_start) / 2, base1 - STRIKEOUT * size + 3));
        const double gh_end = PADDING + helv("gh", size);
        const double ij_start = PADDING + helv("gh ", size);
        EXPECT_TRUE(shot.blue((gh_end + ij_start) / 2, base2 - STRIKEOUT * size));
        // Nothing struck past the end of the struck text.
        EXPECT_FALSE(shot.ink_along(PADDING + helv("ab cd ef", size) + 1, box.width() - 1, base1 - STRIKEOUT * size));
    };
    check(shoot(pdf, 4), "MuPDF");
    // An independent renderer draws the same.
    if (!test::tool_available("pdftoppm") || !test::tool_available("pdftotext"))
        GTEST_SKIP() << "poppler-utils is not installed";
    QTemporaryDir dir;
    const QString file = test::write_file(dir, "formats.pdf", pdf);
    ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "288", "-singlefile", file, dir.filePath("shot")}), 0);
    check(Shot{test::read_ppm(test::read_file(dir.filePath("shot.ppm"))), 4}, "poppler");

    // The words come back in order from an independent reader.
    const QStringList lines = text_of(pdf).split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].simplified(), "ab cd ef");
    EXPECT_EQ(lines[1].simplified(), "gh ij");
}

TEST(PlacedText, SynthesisedStylesAreDrawn)
{
    // Noto Sans has one file: bold is outlined, italic sheared.
    const QByteArray regular = render("Mmm", 30, {.font = "Noto Sans"});
    const QByteArray bold = render("Mmm", 30, {.font = "Noto Sans", .bold = true});
    const QByteArray italic = render("Mmm", 30, {.font = "Noto Sans", .italic = true});
    const Shot r = shoot(regular, 2);
    EXPECT_GT(shoot(bold, 2).ink_count(), r.ink_count() * 1.1);
    // Only the bold word is bold: the word after it looks as it does alone.
    const QByteArray mixed = render("Mmm Mmm", 30, {.font = "Noto Sans", .runs = {FormatRun{0, 3, true}}});
    const double second = PADDING + face("Noto Sans", true).width("Mmm ", 30);
    auto ink_right_of = [](const Shot& s, double x0) {
        int n = 0;
        for (double y = 0; y < s.px.height / s.scale; y += 0.5)
            for (double x = x0; x < s.px.width / s.scale; x += 0.5)
                n += s.ink(x, y) ? 1 : 0;
        return n;
    };
    const Shot alone = shoot(render("Mmm", 30, {.font = "Noto Sans"}), 2);
    EXPECT_NEAR(ink_right_of(shoot(mixed, 2), second), ink_right_of(alone, PADDING), ink_right_of(alone, PADDING) * 0.03);
    // The shear moves the tops of the letters right: the italic's first ink column at the
    // cap height lies further right than the regular one's.
    auto first_ink = [](const Shot& s, double y) {
        for (double x = 0; x < 40; x += 0.5)
            if (s.ink(x, y))
                return x;
        return -1.0;
    };
    const Face noto = face("Noto Sans");
    const double top = PADDING + 30 * noto.ascent - 18;  // well above the baseline
    const Shot i = shoot(italic, 2);
    EXPECT_GT(first_ink(i, top), first_ink(r, top) + 2);
    EXPECT_GT(source_size(italic).width(), source_size(regular).width());
}

TEST(PlacedText, EmptyAndBlankTextsKeepTheirBox)
{
    // A tab has no glyph in Noto Sans: it takes its room but shows no box.
    const QByteArray tab = render("l\tl", 30, {.font = "Noto Sans"});
    const Face noto = face("Noto Sans");
    const Shot shot = shoot(tab, 4);
    const double l = noto.width("l", 30);
    EXPECT_FALSE(shot.ink_along(PADDING + l + 1, PADDING + noto.width("l\t", 30) - 1, PADDING + 30 * noto.ascent - 8));
    EXPECT_TRUE(shot.ink_along(PADDING + noto.width("l\t", 30), PADDING + noto.width("l\tl", 30),
                               PADDING + 30 * noto.ascent - 8));

    for (const QString& text : {QString(), QStringLiteral("   "), QStringLiteral("\n")}) {
        const QByteArray pdf = render(text, 12);
        const QSizeF size = layout_size(text, 12);
        EXPECT_TRUE(same_size(source_size(pdf), size)) << text.toStdString();
        EXPECT_EQ(shoot(pdf, 2).ink_count(), 0);
    }
}

TEST(Symbols, EachSymbolDrawsInItsColourAtItsDefaultSize)
{
    // Per symbol: where ink is expected and where not, in points from the top-left.
    const struct {
        QString name;
        QPointF ink;
        QPointF blank;
    } cases[] = {
        {"cross", {6, 6}, {6, 2}},
        {"check", {0.38 * 13, 10.5}, {2, 2}},
        {"circle", {12, 1.5}, {12, 8}},
        {"line", {18, 3}, {18, 1}},
        {"dot", {3, 3}, {0.3, 0.3}},
    };
    ASSERT_EQ(symbols::SYMBOLS.size(), 5);
    for (qsizetype n = 0; n < symbols::SYMBOLS.size(); ++n) {
        const auto& c = cases[n];
        const symbols::Symbol& s = symbols::SYMBOLS[n];
        ASSERT_EQ(s.name, c.name);
        const QByteArray red = symbols::render(s.name, {1, 0, 0});
        EXPECT_EQ(source_size(red), QSizeF(s.width, s.height)) << s.name.toStdString();
        const Shot shot = shoot(red, 10);
        EXPECT_TRUE(shot.red(c.ink.x(), c.ink.y())) << s.name.toStdString();
        EXPECT_FALSE(shot.ink(c.blank.x(), c.blank.y())) << s.name.toStdString();
        // Recoloured: the same shape in the new colour.
        const Shot blue = shoot(symbols::render(s.name, {0, 0, 1}), 10);
        EXPECT_TRUE(blue.blue(c.ink.x(), c.ink.y())) << s.name.toStdString();
        // At another size the page follows.
        EXPECT_EQ(source_size(symbols::render(s.name, {0, 0, 0}, 50, 20)), QSizeF(50, 20));
    }
    EXPECT_EQ(symbols::SYMBOLS[1].label, "Check Mark");
    try {
        symbols::render("star");
        ADD_FAILURE() << "no error for an unknown symbol";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Unknown symbol 'star'");
    }
}

TEST(Symbols, LineAndDotGeometry)
{
    // The line: 1.5 wide, from x 1.0 to 35.0 at y 3.0, round caps reaching 0.75 beyond.
    const Shot line = shoot(symbols::render("line"), 20);
    EXPECT_TRUE(line.ink(1.0, 3.0));
    EXPECT_TRUE(line.ink(35.0, 3.0));
    EXPECT_TRUE(line.ink(18, 2.4));
    EXPECT_TRUE(line.ink(18, 3.6));
    EXPECT_FALSE(line.ink(18, 2.0));
    EXPECT_FALSE(line.ink(18, 4.0));
    EXPECT_FALSE(line.ink(0.1, 3.0));
    EXPECT_FALSE(line.ink(35.9, 3.0));
    // The dot fills the whole 6 x 6 box as an ellipse: the centre and the edges' middles,
    // not the corners.
    const Shot dot = shoot(symbols::render("dot"), 20);
    for (const QPointF p : {QPointF(3, 3), QPointF(0.2, 3), QPointF(5.8, 3), QPointF(3, 0.2), QPointF(3, 5.8)})
        EXPECT_TRUE(dot.ink(p.x(), p.y())) << p.x() << "," << p.y();
    for (const QPointF p : {QPointF(0.3, 0.3), QPointF(5.7, 5.7)})
        EXPECT_FALSE(dot.ink(p.x(), p.y())) << p.x() << "," << p.y();
}

namespace {

// A letter page shown turned by 90 degrees: 792 x 612 as displayed.
std::unique_ptr<PdfSession> turned_session()
{
    test::PageSpec page;
    page.rotate = 90;
    return std::make_unique<PdfSession>(QString(), Document::open_bytes(test::text_pdf({page})), std::nullopt);
}

QRectF shown(PdfSession& s, const MarkupSpec& spec)
{
    return to_display(page_geometry(s, spec.page), spec.rect.to_qrect());
}

bool near_rect(const QRectF& a, const QRectF& b)
{
    return std::abs(a.left() - b.left()) < 1e-3 && std::abs(a.top() - b.top()) < 1e-3 &&
           std::abs(a.width() - b.width()) < 1e-3 && std::abs(a.height() - b.height()) < 1e-3;
}

}  // namespace

TEST(PlacedTextItems, NewTextIsLaidOutAtItsCornerOnATurnedPage)
{
    auto session = turned_session();
    Style style;
    style.font_size = 200;
    style.color = {0, 0.5, 0};
    // Overlapping runs, one of them in the base format: stored in the fewest-runs form.
    style.runs = {FormatRun{0, 4, true}, FormatRun{2, 3}};
    const MarkupSpec spec = placed_text(*session, 0, QPointF(100, 50), "abcd", style, std::nullopt, "Ann");
    EXPECT_EQ(spec.kind, Kind::TEXT);
    EXPECT_EQ(spec.mark_id.size(), 16);
    EXPECT_EQ(spec.text, "abcd");
    EXPECT_EQ(spec.author, "Ann");
    EXPECT_EQ(spec.style.font_size, 144);
    EXPECT_EQ(spec.style.runs, (Runs{FormatRun{0, 2, true}, FormatRun{3, 4, true}}));
    const QSizeF size = layout_size("abcd", 144, {.runs = spec.style.runs});
    EXPECT_TRUE(near_rect(shown(*session, spec), QRectF(QPointF(100, 50), size)));
    // Unrotated, the box stands on its side.
    EXPECT_NEAR(spec.rect.width(), size.height(), 1e-6);
    ASSERT_TRUE(spec.source);
    EXPECT_TRUE(same_size(source_size(*spec.source), size));
    EXPECT_EQ(placed_text(*session, 0, QPointF(1, 1), "x", style, QString("00000000000000aa")).mark_id,
              "00000000000000aa");
}

TEST(PlacedTextItems, MovingKeepsTheDrawingAndResizingScalesTheText)
{
    auto session = turned_session();
    Style style;
    style.font_size = 20;
    const MarkupSpec spec = placed_text(*session, 0, QPointF(100, 50), "Move me", style);
    const QRectF box = shown(*session, spec);

    const struct {
        const char* what;
        QRectF to;  // displayed
        double size;
        bool same_source;
    } cases[] = {
        {"move", box.translated(30, 40), 20, true},
        {"move with a jitter of the size", QRectF(box.left() + 5, box.top(), box.width() + 0.4, box.height() - 0.4), 20, true},
        {"twice as high", QRectF(box.topLeft(), box.size() * 2), 40, false},
        {"half as high", QRectF(box.topLeft(), box.size() / 2), 10, false},
        {"far too high", QRectF(box.topLeft(), box.size() * 10), 144, false},
    };
    for (const auto& c : cases) {
        const Rect to = Rect::from_qrect(from_display(page_geometry(*session, 0), c.to));
        const MarkupSpec fitted = fitted_text(*session, spec, to);
        EXPECT_EQ(fitted.style.font_size, c.size) << c.what;
        EXPECT_EQ(fitted.source == spec.source, c.same_source) << c.what;
        EXPECT_EQ(fitted.mark_id, spec.mark_id) << c.what;
        EXPECT_TRUE(near_rect(QRectF(shown(*session, fitted).topLeft(), QSizeF()), QRectF(c.to.topLeft(), QSizeF())))
            << c.what;
        EXPECT_TRUE(same_size(shown(*session, fitted).size(), source_size(*fitted.source))) << c.what;
    }
    // A move through restyled_text alone keeps the bytes too.
    const MarkupSpec moved = restyled_text(*session, spec, {.top_left = QPointF(7, 8)});
    EXPECT_EQ(moved.source, spec.source);
    EXPECT_TRUE(near_rect(shown(*session, moved), QRectF(QPointF(7, 8), box.size())));
}

TEST(PlacedTextItems, NewWordsAndFormatsAreDrawnAnew)
{
    auto session = turned_session();
    Style style;
    style.runs = {FormatRun{6, 11, true}};  // "world" bold
    const MarkupSpec spec = placed_text(*session, 0, QPointF(10, 10), "Hello world", style);

    // Inserted words take the format of the character before them.
    const MarkupSpec longer = restyled_text(*session, spec, {.text = QString("Hello big world")});
    EXPECT_EQ(longer.style.runs, (Runs{FormatRun{10, 15, true}}));
    EXPECT_NE(longer.source, spec.source);
    EXPECT_EQ(shown(*session, longer).topLeft(), shown(*session, spec).topLeft());
    EXPECT_GT(longer.rect.height(), spec.rect.height());  // wider text, on its side

    // Bold for the whole text swallows the run.
    const MarkupSpec bold = restyled_text(*session, spec, {.bold = true});
    EXPECT_TRUE(bold.style.bold);
    EXPECT_TRUE(bold.style.runs.isEmpty());

    // New words and a format change at once: the change applies to the new words' runs.
    const MarkupSpec both = restyled_text(*session, spec, {.text = QString("Hi world"), .underline = true});
    EXPECT_TRUE(both.style.underline);
    EXPECT_EQ(both.style.runs, (Runs{FormatRun{3, 8, true, false, true, false}}));

    // Size and colour; the runs stay.
    const MarkupSpec big = restyled_text(*session, spec, {.font_size = 30, .color = std::array<double, 3>{0, 0, 1}});
    EXPECT_EQ(big.style.font_size, 30);
    EXPECT_EQ(big.style.color, (Color{0, 0, 1}));
    EXPECT_EQ(big.style.runs, spec.style.runs);
    EXPECT_TRUE(same_size(shown(*session, big).size(), layout_size("Hello world", 30, {.runs = spec.style.runs})));
    const Shot ink = shoot(*big.source, 2);
    bool blue = false;
    for (double x = 0; x < 40 && !blue; x += 0.5)
        blue = ink.blue(x, PADDING + 30 * HELV_ASCENT - 5);  // through the stems of "H"
    EXPECT_TRUE(blue);
}

TEST(PlacedTextItems, SymbolsAreCentredAndRecolouredAtTheirDefaultSize)
{
    auto session = turned_session();
    const MarkupSpec spec = symbol(*session, 0, QPointF(200, 100), "circle", {1, 0, 0}, "Ann");
    EXPECT_EQ(spec.kind, Kind::SYMBOL);
    EXPECT_EQ(spec.text, "circle");
    EXPECT_EQ(spec.author, "Ann");
    Style only_colour;
    only_colour.color = {1, 0, 0};
    EXPECT_EQ(spec.style, only_colour);
    EXPECT_TRUE(near_rect(shown(*session, spec), QRectF(188, 92, 24, 16)));
    EXPECT_TRUE(same_size(source_size(*spec.source), QSizeF(24, 16)));

    // Resized, then recoloured: the box stays, the drawing is made at the default size.
    MarkupSpec resized = spec;
    resized.rect = Rect{10, 10, 70, 50};
    const MarkupSpec blue = recolored_symbol(resized, {0, 0, 1});
    EXPECT_EQ(blue.rect, resized.rect);
    EXPECT_EQ(blue.style.color, (Color{0, 0, 1}));
    EXPECT_TRUE(same_size(source_size(*blue.source), QSizeF(24, 16)));
    EXPECT_TRUE(shoot(*blue.source, 10).blue(12, 1.5));

    EXPECT_THROW(symbol(*session, 0, QPointF(1, 1), "star", {0, 0, 0}), PdfError);
}

namespace {

// A page showing "Hab" in an embedded font "Zorblax" that has only those letters.
QByteArray zorblax_pdf()
{
    const QByteArray program = test::outlines_only(font_file_bytes(font_path("sans")), "Hab");
    const QByteArray content = "BT /F1 20 Tf 72 700 Td (Hab) Tj ET";
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+Zorblax-Regular /Encoding /WinAnsiEncoding "
        "/FontDescriptor 6 0 R >>",
        "<< /Type /FontDescriptor /FontName /AAAAAA+Zorblax-Regular /Flags 32 /FontBBox [0 0 1000 1000] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
        "<< /Length " + QByteArray::number(program.size()) + " /Length1 " + QByteArray::number(program.size()) +
            " >>\nstream\n" + program + "\nendstream",
    });
}

}  // namespace

TEST(PlacedText, ADocumentFontLendsMissingLettersToItsFallbacks)
{
    Document doc = Document::open_bytes(zorblax_pdf());
    const TextOptions options{.font = "Zorblax", .doc = &doc};
    // Kept although it lacks letters: it is the document's own font.
    EXPECT_TRUE(face_for("Hab xy", "Zorblax", false, false, &doc).in_document());

    // "Hab " in the document font; "xy" in its closest standard family; in "b\u03a9" the
    // standard family cannot draw the token, so Noto Sans draws the missing letter.
    const QString text = QStringLiteral("Hab xy b\u03a9");
    const QList<TextLine> lines = layout_lines(text, 20, options);
    ASSERT_EQ(lines.size(), 1);
    QStringList pieces;
    for (const TextPiece& p : lines[0].pieces)
        pieces << p.text + "|" + p.face.family;
    // Blanks stay with the document font.
    EXPECT_EQ(pieces.join(" / ").toStdString(), "Hab |Zorblax / xy|Helvetica /  |Zorblax / b|Zorblax / \u03a9|Noto Sans");
    double x = 0;
    for (const TextPiece& p : lines[0].pieces) {
        EXPECT_NEAR(p.x, x, 1e-9);
        x += p.face.width(p.text, 20);
    }
    EXPECT_NEAR(lines[0].width, x, 1e-9);

    const QByteArray pdf = render(text, 20, options);
    if (!test::tool_available("pdftotext") || !test::tool_available("pdffonts"))
        GTEST_SKIP() << "poppler-utils is not installed";
    EXPECT_EQ(text_of(pdf), text);
    const QString fonts = fonts_of(pdf);
    EXPECT_TRUE(fonts.contains("Helvetica")) << fonts.toStdString();
    EXPECT_EQ(fonts.count(QRegularExpression("CID TrueType")), 2) << fonts.toStdString();
}
