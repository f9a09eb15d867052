// Fonts for new text: the line's own embedded program when it draws the text, else the
// standard font of its style for Latin text, else Noto Sans; written so that copying and
// searching read it back as typed.
#include "core/editing/page_text_writer.h"
#include "core/editing/remove_lines.h"
#include "core/editing/text_fonts.h"
#include "core/editing/text_lines.h"
#include "core/fonts/fallback.h"
#include "core/fonts/fonts.h"
#include "core/fonts/sfnt.h"
#include "core/storage/resources.h"
#include "core/pages/page_contents.h"
#include "editing_fixtures.h"
#include "font_builder.h"
#include "producers.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// Noto Sans answering only for the given characters.
QByteArray noto_mapping(const QString& chars)
{
    sfnt::Font f = sfnt::Font::parse(noto_program());
    QList<char32_t> keep;
    for (const char32_t u : chars.toUcs4())
        keep.append(u);
    f.cut_unicode_cmaps(keep);
    return f.save();
}

int font_resources(const mupdf::Document& doc, int page)
{
    return doc.page_object(page).get("Resources").resolve().get("Font").resolve().dict_len();
}

class TextFonts : public ::testing::Test {
protected:
    void SetUp() override { session = test::open_page(dir, "BT /F1 12 Tf 72 700 Td (Plain Helvetica) Tj ET"); }
    mupdf::Document& doc() { return session->doc(); }
    // The listed line whose text is `text`.
    TextLine line(const QString& text)
    {
        for (const TextLine& l : text_lines(*session, 0))
            if (l.text == text)
                return l;
        ADD_FAILURE() << "no line " << text.toStdString();
        return {};
    }
    QString saved()
    {
        const QString path = dir.filePath("saved.pdf");
        doc().save(path, {.garbage = 1});
        return path;
    }
    QTemporaryDir dir;
    std::unique_ptr<PdfSession> session;
};

TEST_F(TextFonts, NonLatinTextInNotoReadsBackExactly)
{
    const QString text = QStringLiteral("Grüße Привет ĉiuj Ελλάδα");
    const FontChoice choice = choose_font(doc(), 0, line("Plain Helvetica"), text);
    ASSERT_EQ(choice.name, "VAVINoto");
    insert_text(doc(), 0, QPointF(72, 200), text, choice.name, choice.program, 14, {0, 0, 0.5}, 0);
    EXPECT_TRUE(text_lines(*session, 0).contains(line(text)));
    if (!test::tool_available("pdftotext") || !test::tool_available("pdffonts"))
        GTEST_SKIP() << "poppler-utils (pdftotext, pdffonts) are not installed";
    const QString file = saved();
    EXPECT_TRUE(test::poppler_text(file).contains(text)) << test::poppler_text(file).toStdString();
    const QStringList rows = test::poppler_fonts(file).split('\n').filter("CID TrueType");
    ASSERT_EQ(rows.size(), 1) << test::poppler_fonts(file).toStdString();
    EXPECT_TRUE(rows[0].contains(QRegularExpression("yes\\s+(yes|no)\\s+yes"))) << rows[0].toStdString();
}

TEST_F(TextFonts, ChoiceFollowsWhatTheLinesOwnProgramCovers)
{
    const QByteArray own = noto_mapping("Helo ");
    const QString own_name = resource_name_for_crc(sfnt::crc32(own));
    insert_text(doc(), 0, QPointF(72, 300), "Hello", own_name, own, 12, {0, 0, 0}, 0);
    TextLine hello = line("Hello");
    // The style comes from the name alone here, whatever MuPDF guesses for the program.
    hello.flags = 0;
    ASSERT_EQ(font_candidates(doc(), 0, hello.font), QList<QByteArray>{own});
    struct Case {
        QString text;
        QString name;
        std::optional<QString> change;
    };
    // A Latin letter the program lacks comes from the installed face of its family, cut down
    // (an empty name here), or from the standard font of its style where none is installed.
    const bool family_installed = installed().contains(known_family(hello.font).value_or(QString()));
    const QList<Case> cases{
        {"Hole Hello", own_name, std::nullopt},
        {"Help", family_installed ? QString() : QStringLiteral("helv"),
         family_installed ? std::nullopt : std::optional<QString>(QStringLiteral("Helvetica"))},
        {QStringLiteral("Hell\u20ac"), "VAVINoto", QStringLiteral("Noto Sans")},
    };
    for (const Case& c : cases) {
        const FontChoice chosen = choose_font(doc(), 0, hello, c.text);
        if (c.name.isEmpty()) {
            EXPECT_TRUE(chosen.program && chosen.name.startsWith("VAVI") && chosen.name != own_name)
                << chosen.name.toStdString();
        } else {
            EXPECT_EQ(chosen.name, c.name) << c.text.toStdString();
        }
        EXPECT_EQ(font_change(doc(), hello, c.text), c.change) << c.text.toStdString();
    }
    TextLine mono = hello;
    mono.font = "Courier-Bold";
    EXPECT_EQ(font_change(doc(), mono, "Code"), QStringLiteral("Courier Bold"));
    mono.font = "Times-BoldItalic";
    EXPECT_EQ(choose_font(doc(), 0, mono, "Word").name, "tibi");
}

// A line in a document's cut-down font that lacks "f" (TeX draws it only inside ligatures),
// written again with letters no single face has: each word comes whole from one face, since a
// word's letters in two fonts read back as two words ("offi cial"), and a ligature the
// document's font lacks is written as its letters.
TEST_F(TextFonts, AWordTheLinesFontCannotDrawComesWholeFromOneFace)
{
    Face own;
    own.family = QStringLiteral("Doc");
    own.fontname = QStringLiteral("VAVIdoc");
    own.buffer = noto_mapping(QStringLiteral("Theocialsnd "));
    own.fallback = QStringLiteral("Times-Roman");
    const QString text = QStringLiteral("The official sta\uFB00 and \u4E2D\u6587");
    if (!undrawable(text, own).isEmpty())
        GTEST_SKIP() << "no installed fallback font draws the Chinese letters";
    const QList<FontRun> runs = fallback_fonts(text, QStringLiteral("serif"), false, false, own);
    QString joined;
    for (const FontRun& r : runs)
        joined += r.text;
    EXPECT_EQ(joined, QStringLiteral("The official staff and \u4E2D\u6587"));
    QStringList pieces;
    for (const FontRun& r : runs)
        pieces.append(r.text);
    for (const QString& word : {QStringLiteral("The"), QStringLiteral("official"), QStringLiteral("staff")})
        EXPECT_TRUE(std::any_of(runs.cbegin(), runs.cend(), [&](const FontRun& r) { return r.text.contains(word); }))
            << word.toStdString() << " is split over " << pieces.join('|').toStdString();
}

TEST_F(TextFonts, SameProgramTwiceIsOneResource)
{
    const QByteArray noto = noto_program();
    const int before = font_resources(doc(), 0);
    insert_text(doc(), 0, QPointF(72, 300), "one", "VAVINoto", noto, 12, {0, 0, 0}, 0);
    insert_text(doc(), 0, QPointF(72, 320), "two", "VAVINoto", noto, 12, {0, 0, 0}, 0);
    EXPECT_EQ(font_resources(doc(), 0), before + 1);
    // Each write is a fresh content stream after the page's own.
    EXPECT_EQ(content_streams(doc().page_object(0)).size(), 3);
}

TEST_F(TextFonts, ProgramWithoutASpaceWritesWordByWord)
{
    const QByteArray program = noto_mapping(QStringLiteral("Twords\u00a0"));
    const mupdf::TextFont font = mupdf::TextFont::from_data(program);
    ASSERT_EQ(font.glyph(U' '), 0);
    const QString name = resource_name_for_crc(sfnt::crc32(program));
    insert_text(doc(), 0, QPointF(100, 400), "Two words", name, program, 10, {0, 0, 0}, 0);
    const QByteArray added = content_streams(doc().page_object(0)).last().read_stream();
    EXPECT_EQ(added.count("Tj"), 2);
    const QList<WordRun> runs = word_runs(font, "Two words", 10, QPointF(100, 400), QPointF(1, 0));
    ASSERT_EQ(runs.size(), 2);
    const double two = (font.advance(font.glyph('T')) + font.advance(font.glyph('w')) + font.advance(font.glyph('o'))) * 10;
    const double nbsp = font.advance(font.glyph(0xa0)) * 10;
    EXPECT_NEAR(runs[1].second.x(), 100 + two + nbsp, 1e-6);
    EXPECT_EQ(line("Two words").text, "Two words");
}

TEST_F(TextFonts, RotatedTextIsListedWithItsDirection)
{
    struct Case {
        QPointF direction;
        double rotation;
    };
    // A line set at an angle keeps it; a quarter turn read as floats is a whole quarter.
    const QList<Case> cases{{{1, 0}, 0},        {{0, -1}, 90},           {{-1, 0}, 180},
                            {{0, 1}, 270},      {{0.96, -0.28}, 16.2602}, {{0.990268, 0.139173}, 352},
                            {{-1e-7, -1}, 90}};
    for (const Case& c : cases)
        EXPECT_NEAR(rotation_of(c.direction), c.rotation, 1e-3) << c.direction.x() << "," << c.direction.y();
    insert_text(doc(), 0, QPointF(300, 500), "Upwards", "helv", std::nullopt, 12, {0, 0, 0}, 90, QPointF(0, -1));
    const TextLine up = line("Upwards");
    EXPECT_NEAR(up.direction.y(), -1, 1e-6);
    EXPECT_NEAR(up.origin.x(), 300, 0.01);
    EXPECT_NEAR(up.origin.y(), 500, 0.01);
}

TEST_F(TextFonts, InkTellsEmptyOutlinesFromDrawnOnes)
{
    const QByteArray partial = test::outlines_only(noto_program(), "ab");
    const mupdf::TextFont font = mupdf::TextFont::from_data(partial);
    ASSERT_NE(font.glyph('c'), 0);
    EXPECT_TRUE(inked(partial, font, 'a'));
    EXPECT_FALSE(inked(partial, font, 'c'));
    EXPECT_FALSE(inked(partial, font, ' '));
}

// Noto Sans with a character map of its own: one format 12 subtable (Windows, UCS-4).
QByteArray noto_with_cmap(const QMap<char32_t, quint32>& map)
{
    auto u16 = [](QByteArray& b, quint16 v) { b.append(char(v >> 8)).append(char(v & 0xff)); };
    auto u32 = [&](QByteArray& b, quint32 v) { u16(b, quint16(v >> 16)); u16(b, quint16(v & 0xffff)); };
    QByteArray sub;
    u16(sub, 12);
    u16(sub, 0);
    u32(sub, 16 + 12 * quint32(map.size()));
    u32(sub, 0);
    u32(sub, quint32(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        u32(sub, it.key());
        u32(sub, it.key());
        u32(sub, it.value());
    }
    QByteArray table;
    u16(table, 0);
    u16(table, 1);
    u16(table, 3);
    u16(table, 10);
    u32(table, 12);
    table += sub;
    sfnt::Font f = sfnt::Font::parse(noto_program());
    f.set_table("cmap", table);
    return f.save();
}

TEST_F(TextFonts, SharedGlyphsReadBackAsThePlainCharacter)
{
    const sfnt::CharMap noto = *sfnt::Font::parse(noto_program()).best_cmap();
    const QByteArray program = noto_with_cmap({{U'x', noto.value('x')}, {U'y', noto.value('y')},
                                               {0x20, noto.value(0x20)}, {0xa0, noto.value(0x20)},
                                               {0x2d, noto.value(0x2d)}, {0x2010, noto.value(0x2d)},
                                               {0x0d, noto.value(0x20)}});
    const QString name = resource_name_for_crc(sfnt::crc32(program));
    PageTextWriter writer(doc(), 0);
    writer.use_program(name, program);
    writer.show(name, QStringLiteral("x\u00a0y"), QPointF(72, 600), 12, {0, 0, 0}, 0);
    writer.show(name, QStringLiteral("x\u2010y"), QPointF(72, 620), 12, {0, 0, 0}, 0);
    writer.finish();
    EXPECT_EQ(line("x y").origin, QPointF(72, 600));
    EXPECT_EQ(line("x-y").origin, QPointF(72, 620));
}

TEST_F(TextFonts, LettersBeyondTheBasicPlaneSurviveARemovalNearby)
{
    // A program that reaches one glyph only through U+1D400 (mathematical bold A).
    const sfnt::CharMap noto = *sfnt::Font::parse(noto_program()).best_cmap();
    const QByteArray program =
        noto_with_cmap({{U'x', noto.value('x')}, {U'y', noto.value('y')}, {0x1d400, noto.value('A')}});
    const QString name = resource_name_for_crc(sfnt::crc32(program));
    const QString word = QStringLiteral("x") + QString::fromUcs4(U"\U0001D400", 1) + QStringLiteral("y");
    insert_text(doc(), 0, QPointF(100, 300), word, name, program, 20, {0, 0, 0}, 0);
    ASSERT_EQ(line(word).origin, QPointF(100, 300));
    insert_text(doc(), 0, QPointF(95, 297), "Cover", "helv", std::nullopt, 20, {0, 0, 0}, 0);
    remove_lines(*session, 0, {line("Cover")});
    EXPECT_EQ(line(word).origin, QPointF(100, 300));
}

TEST_F(TextFonts, ProgramsSharingANameAreToldApartByTheLinesSpacing)
{
    // Noto Sans and Noto Serif put on the page under one font name; each draws one "Hello",
    // its letters spaced by its own advances.
    const QByteArray sans = noto_program();
    QFile serif_file(font_path("serif"));
    ASSERT_TRUE(serif_file.open(QIODevice::ReadOnly));
    const QByteArray serif = serif_file.readAll();
    PageTextWriter writer(doc(), 0);
    for (const auto& [program, y] : {std::pair{sans, 300.0}, std::pair{serif, 400.0}}) {
        const QString name = resource_name_for_crc(sfnt::crc32(program));
        const mupdf::TextFont& font = writer.use_program(name, program);
        double x = 100;
        for (const QChar ch : QStringLiteral("Hello")) {
            writer.show(name, ch, QPointF(x, y), 20, {0, 0, 0}, 0);
            x += font.advance(font.glyph(ch.unicode())) * 20;
        }
    }
    writer.finish();
    const mupdf::Obj fonts = doc().page_object(0).get("Resources").resolve().get("Font").resolve();
    const mupdf::Obj sans_font = fonts.get(resource_name_for_crc(sfnt::crc32(sans)).toLatin1().constData()).resolve();
    mupdf::Obj serif_font = fonts.get(resource_name_for_crc(sfnt::crc32(serif)).toLatin1().constData()).resolve();
    const QByteArray shared = sans_font.get("BaseFont").name();
    mupdf::Obj descendant = serif_font.get("DescendantFonts").resolve().at(0).resolve();
    serif_font.put_name("BaseFont", shared.constData());
    descendant.put_name("BaseFont", shared.constData());
    descendant.get("FontDescriptor").resolve().put_name(
        "FontName", sans_font.get("DescendantFonts").resolve().at(0).resolve().get("FontDescriptor").resolve().get("FontName").name().constData());

    QList<TextLine> hellos;
    for (const TextLine& l : text_lines(*session, 0))
        if (l.text == "Hello")
            hellos.append(l);
    ASSERT_EQ(hellos.size(), 2);
    for (const TextLine& l : hellos)
        ASSERT_EQ(font_candidates(doc(), 0, l.font).size(), 2) << l.font.toStdString();
    for (const TextLine& l : hellos) {
        const QByteArray expected = l.origin.y() < 350 ? sans : serif;
        EXPECT_EQ(embedded_font(doc(), 0, l.font, &l), expected) << l.origin.y();
        EXPECT_EQ(choose_font(doc(), 0, l, "Hole").program, expected) << l.origin.y();
    }
}

}  // namespace

TEST(TextFontsOffice, ASubsetReachedByCodesKeepsDrawingTheLettersItHas)
{
    // LibreOffice embeds a TrueType subset whose only character map is by code (1, 2, ...),
    // with a ToUnicode table beside it: its letters are there, Unicode can't find them.
    QTemporaryDir dir;
    QString why;
    const QString path =
        test::libreoffice_pdf(dir, QStringLiteral("office.txt"), "We recieve goods daily.\n", &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_file(path);
    const QList<TextLine> lines = text_lines(doc, 0);
    ASSERT_FALSE(lines.isEmpty());
    const TextLine& line = lines.first();
    ASSERT_TRUE(line.text.contains(QStringLiteral("recieve"))) << line.text.toStdString();
    EXPECT_EQ(font_change(doc, line, QStringLiteral("We receive goods daily.")), std::nullopt);
    // A letter the subset never had comes from the installed face of its family, else from
    // the standard font of the style.
    const bool family_installed = installed().contains(known_family(line.font).value_or(QString()));
    EXPECT_EQ(font_change(doc, line, QStringLiteral("We receive goods weekly.")),
              family_installed ? std::nullopt : std::optional<QString>(QStringLiteral("Courier")));
}
