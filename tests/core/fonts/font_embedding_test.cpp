/*
 * Builds small PDFs in memory whose fonts are named but carry no program, runs the embedding over
 * them and reads the changed objects back by number. The object order set by pdf_with_fonts is
 * what makes those numbers predictable. Real font programs come from the computer running the
 * tests: installed_ttf searches for a usable family, and most tests that need one skip when there
 * is none. Embedded programs are parsed again to see which characters survived and which file they
 * came from. One test also saves the document and asks outside tools about it.
 */
#include "core/fonts/font_embedding.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"
#include "core/fonts/sfnt.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace vivuruzoriz;
using mupdf::Document;
using mupdf::Obj;

namespace {

// The base name is the family without its blanks, such as "DejaVuSans" for "DejaVu Sans", and
// known_family must lead back from it to the family.
struct Installed {
    QString family;
    QString base_name;  // how a PDF would name it
    QString path;
};

// A font without an fsType value counts as 0, which allows embedding. A file that can't be read
// counts as unusable, so one bad font on the computer doesn't end the search. The map must hold at
// least 'A', which rules out symbol fonts without Latin letters.
bool embeddable_ttf(const QString& path)
{
    try {
        const auto f = sfnt::Font::try_parse(font_file_bytes(path));
        return f && fs_type_allows_embedding(f->fs_type().value_or(0)) && f->best_cmap()
               && f->best_cmap()->contains('A');
    } catch (const std::exception&) {
        return false;
    }
}

// An installed family with a regular TrueType file that may be embedded.
std::optional<Installed> installed_ttf(bool without_bold = false)
{
    const InstalledFonts fonts = installed();
    // Common families come first, so that different computers tend to test with the same font.
    // They may turn up again among the keys, where they merely fail the same checks a second time.
    QStringList order = {"DejaVu Sans", "Liberation Sans", "Liberation Serif", "DejaVu Serif"};
    order += fonts.keys();
    const QStringList listed = families();
    for (const QString& family : order) {
        // The first eight entries of families() are the standard families and the program's own.
        // An index below 8 means one of those, or -1 for a family that isn't listed.
        if (!fonts.contains(family) || listed.indexOf(family) < 8)
            continue;
        // The name is written into the PDF unescaped and later parsed back, so digits, hyphens and
        // PDF delimiters are kept out.
        if (!QRegularExpression("^[A-Za-z ]+$").match(family).hasMatch())
            continue;
        // This asks for the regular style itself. A family without such a file gives null and is
        // passed over.
        const FontFile* f = file_for(fonts[family], false, false);
        if (!f || !f->path.endsWith(".ttf", Qt::CaseInsensitive) || !embeddable_ttf(f->path))
            continue;
        // The caller wants a family in which a request for bold can't be met by a file.
        if (without_bold && file_for(fonts[family], true, false))
            continue;
        const QString base = QString(family).remove(' ');
        // Some names lose part of themselves as a style word on the way back, and embedding would
        // then look for another family.
        if (known_family(base) != family)
            continue;
        return Installed{family, base, f->path};
    }
    return std::nullopt;
}

// Catalog, pages, one page showing `content` with fonts F1.. (given as dictionaries, one
// object each), then extra objects. Font i is object 5 + i.
QByteArray pdf_with_fonts(const QList<QByteArray>& fonts, const QByteArray& content,
                          const QByteArray& catalog_extra = {}, const QList<QByteArray>& extra = {},
                          const QByteArray& page_extra = {})
{
    // Resource names count from 1 and list positions from 0, so /F1 is object 5 and /F2 is object
    // 6.
    QByteArray font_res;
    for (int i = 0; i < fonts.size(); ++i)
        font_res += "/F" + QByteArray::number(i + 1) + " " + QByteArray::number(5 + i) + " 0 R ";
    // The position in this list is the object number: catalog 1, pages 2, page 3, content 4, then
    // the fonts, then the extra objects. With one font the first extra object is 6, with two it is
    // 7. Inserting an object earlier would break the references written out in the tests.
    QList<QByteArray> objs;
    objs << "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>";
    objs << "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + font_res +
                " >> >> /Contents 4 0 R " + page_extra + " >>";
    objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    objs += fonts;
    objs += extra;
    return test::pdf_from_objects(objs);
}

// The last argument replaces the encoding entry instead of adding to it, so passing an empty one
// makes a font without /Encoding. By default there is no descriptor and there are no widths, which
// leaves both for the embedding to supply.
QByteArray simple_font(const QString& base, const QByteArray& subtype = "TrueType",
                       const QByteArray& more = "/Encoding /WinAnsiEncoding")
{
    return "<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + base.toUtf8() + " " + more + " >>";
}

sfnt::Font embedded_program(const Obj& font)
{
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    const Obj file = font.get("FontDescriptor").resolve().get("FontFile2");
    EXPECT_TRUE(file.is_stream());
    return sfnt::Font::parse(file.read_stream());
}

// Keeps the characters of the probe that the program maps, in the probe's order, so one string
// comparison shows both what was kept and what was cut. A program without a usable map gives an
// empty string.
QString cmap_text(const sfnt::Font& f, const QString& probe)
{
    const sfnt::CharMap m = f.best_cmap().value_or(sfnt::CharMap{});
    QString out;
    for (const QChar c : probe)
        if (m.contains(c.unicode()))
            out.append(c);
    return out;
}

}  // namespace

TEST(FontEmbedding, BuiltInNamesAndReportMessage)
{
    struct Case {
        const char* name;
        bool built_in;
    };
    // A subset tag and a style after a comma don't matter, and short names such as ZaDb count too.
    // Case does matter: "helvetica" is not built in.
    const Case cases[] = {{"Times-Roman", true},  {"Helvetica,Bold", true}, {"ABCDEF+Courier", true},
                          {"ZaDb", true},         {"TimesNewRoman", false}, {"Arial-BoldMT", false},
                          {"helvetica", false},   {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(is_built_in(c.name), c.built_in) << c.name;

    FontReport r;
    EXPECT_EQ(r.message(), "");
    // Nine entries hold seven different names. They are sorted without repeats and cut off after
    // six, so Zeta, the last in order, is not shown.
    r.missing = {"Zeta", "Alpha", "Zeta", "Beta", "Gamma", "Delta", "Eps", "Omega", "Alpha"};
    EXPECT_EQ(r.message(), "Fonts not on this computer stay as they were (other computers may show "
                           "them differently): Alpha, Beta, Delta, Eps, Gamma, Omega.");
    r.missing = {"Arial-BoldMT"};
    EXPECT_EQ(r.message(), "Fonts not on this computer stay as they were (other computers may show "
                           "them differently): Arial-BoldMT.");
}

TEST(FontEmbedding, StandardFontsAreLeftAlone)
{
    const QByteArray pdf = pdf_with_fonts(
        {simple_font("Helvetica", "Type1"), simple_font("Helvetica-Bold", "Type1"),
         simple_font("Helvetica,Bold", "TrueType")},
        "BT /F1 12 Tf 72 700 Td (a) Tj /F2 12 Tf (b) Tj /F3 12 Tf (c) Tj ET");
    Document doc = Document::open_bytes(pdf);
    const FontReport r = embed_fonts(doc);
    EXPECT_TRUE(r.embedded.isEmpty());
    EXPECT_TRUE(r.missing.isEmpty());
    // Writing even equal values back would mark the document as changed, so the pass must not
    // touch standard fonts at all.
    EXPECT_FALSE(doc.has_unsaved_changes());
    for (int num : {5, 6, 7})
        EXPECT_TRUE(doc.object(num).resolve().get("FontDescriptor").is_null());
}

// The check an outside reader makes: after embedding and a save, pdffonts sees the font
// embedded and subset.
TEST(FontEmbedding, NamedTrueTypeFontIsEmbeddedAndSubset)
{
    const auto font = installed_ttf();
    if (!font)
        GTEST_SKIP() << "no installed TrueType font that may be embedded";
    const QByteArray pdf = pdf_with_fonts({simple_font(font->base_name)},
                                          "BT /F1 24 Tf 72 700 Td (Hello World) Tj ET");
    Document doc = Document::open_bytes(pdf);
    const FontReport r = embed_fonts(doc);
    EXPECT_TRUE(r.missing.isEmpty()) << r.message().toStdString();
    // The report maps the name used in the PDF to the family whose file was taken.
    EXPECT_EQ(r.embedded, (QMap<QString, QString>{{font->base_name, font->family}}));

    QTemporaryDir dir;
    const QString path = dir.filePath("embedded.pdf");
    // This level of garbage collection may renumber objects, so the font can no longer be looked
    // up as object 5.
    doc.save(path, {.garbage = 3, .compress = true});

    Document again = Document::open_file(path);
    Obj f;
    // Object 0 is the head of the free list and holds nothing, so the search starts at 1. It ends
    // at the first font found.
    for (int num = 1; num < again.xref_len() && !f; ++num) {
        const Obj o = again.object(num).resolve();
        if (o.is_dict() && o.get("Type").is_name("Font"))
            f = o;
    }
    ASSERT_TRUE(f);
    const QString base = QString::fromUtf8(f.get("BaseFont").name());
    // A subset font's name starts with six capitals and a plus sign, and the descriptor must
    // repeat exactly the same name.
    EXPECT_TRUE(QRegularExpression("^[A-Z]{6}\\+[A-Za-z0-9-]+$").match(base).hasMatch()) << base.toStdString();
    EXPECT_EQ(f.get("Subtype").name(), "TrueType");
    const Obj desc = f.get("FontDescriptor").resolve();
    EXPECT_EQ(desc.get("FontName").name(), base.toUtf8());
    // 32 is the Nonsymbolic bit.
    EXPECT_EQ(desc.get("Flags").to_int() & 32, 32);
    EXPECT_EQ(desc.get("FontBBox").len(), 4);
    EXPECT_GT(desc.get("Ascent").to_int(), 500);
    EXPECT_LT(desc.get("Descent").to_int(), 0);
    EXPECT_GT(desc.get("CapHeight").to_int(), 0);

    // Cut down to the letters used and the blank.
    const sfnt::Font program = embedded_program(f);
    EXPECT_EQ(cmap_text(program, "HeloWrd zqxA"), "HeloWrd ");
    // Length1 is the size of the unpacked program. The save compressed the stream, so the size to
    // compare with is that of the decoded data.
    EXPECT_EQ(desc.get("FontFile2").resolve().get("Length1").to_int(),
              qint64(desc.get("FontFile2").read_stream().size()));
    // Widths for codes 32..255 by the WinAnsi encoding.
    const Obj widths = f.get("Widths");
    // 255 - 32 + 1 = 224 entries, one for each code. The index of a width is its code minus 32.
    ASSERT_EQ(widths.len(), 224);
    EXPECT_EQ(f.get("FirstChar").to_int(), 32);
    EXPECT_EQ(f.get("LastChar").to_int(), 255);
    // PDF widths are thousandths of the size: with 2048 units per em an advance of 1024 becomes
    // 500.
    const double s = 1000.0 / program.units_per_em();
    EXPECT_EQ(widths.at('H' - 32).to_int(), std::lround(program.advance(program.best_cmap()->value('H')) * s));
    EXPECT_EQ(widths.at('z' - 32).to_int(), 0);  // not in the subset

    if (!test::tool_available("pdffonts"))
        GTEST_SKIP() << "pdffonts (poppler-utils) is not installed";
    QByteArray out;
    ASSERT_EQ(test::run_tool("pdffonts", {path}, &out), 0);
    // The columns after the name are type, encoding, embedded and subset. The name has to be
    // escaped because its plus sign is a regex operator, and the multiline option lets the pattern
    // start at any row of the table.
    const QRegularExpression line("^" + QRegularExpression::escape(base) +
                                  "\\s+TrueType\\s+\\S+\\s+yes\\s+yes\\s",
                                  QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(QString::fromUtf8(out)).hasMatch()) << out.toStdString();
    if (test::tool_available("qpdf")) {
        EXPECT_EQ(test::run_tool("qpdf", {"--check", path}, &out), 0) << out.toStdString();
    }
}

TEST(FontEmbedding, RunningTwiceChangesNothingTheSecondTime)
{
    const auto font = installed_ttf();
    if (!font)
        GTEST_SKIP() << "no installed TrueType font that may be embedded";
    Document doc = Document::open_bytes(
        pdf_with_fonts({simple_font(font->base_name)}, "BT /F1 24 Tf 72 700 Td (abc) Tj ET"));
    EXPECT_EQ(embed_fonts(doc).embedded.size(), 1);
    // Taken after the first pass, so the comparison below covers just what the second one does. It
    // relies on write giving the same bytes for an unchanged document.
    const QByteArray first = doc.write({});
    const FontReport second = embed_fonts(doc);
    EXPECT_TRUE(second.embedded.isEmpty() && second.missing.isEmpty());
    EXPECT_EQ(doc.write({}), first);
}

TEST(FontEmbedding, FontsThatCannotBeEmbeddedAreReported)
{
    const auto regular_only = installed_ttf(true);
    // The test takes it that no font called Zorblax is installed.
    QList<QByteArray> fonts = {simple_font("Zorblax"), simple_font("ABCDEF+Zorblax-Bold", "Type1")};
    QStringList want = {"Zorblax", "ABCDEF+Zorblax-Bold"};
    if (regular_only) {
        // Installed in regular only, used in bold: no other style stands in.
        fonts << simple_font(regular_only->base_name + ",Bold");
        // The list of missing fonts keeps the PDF's own spelling, with tag and style, in the order
        // of the fonts. Just the message sorts it.
        want << regular_only->base_name + ",Bold";
    }
    // Each font draws one letter, so none of them is left out for being unused.
    QByteArray content = "BT ";
    for (int i = 0; i < fonts.size(); ++i)
        content += "/F" + QByteArray::number(i + 1) + " 12 Tf (x) Tj ";
    Document doc = Document::open_bytes(pdf_with_fonts(fonts, content + "ET"));
    const FontReport r = embed_fonts(doc);
    EXPECT_TRUE(r.embedded.isEmpty());
    EXPECT_EQ(r.missing, want);
    QStringList sorted = want;
    sorted.sort();
    // With at most three names the list stays under the message's limit of six, so all of them
    // must appear.
    EXPECT_TRUE(r.message().endsWith(": " + sorted.join(", ") + "."));
    EXPECT_FALSE(doc.has_unsaved_changes());
}

TEST(FontEmbedding, SameNameTwiceGetsTwoStreamsWithTheSameTag)
{
    const auto font = installed_ttf();
    if (!font)
        GTEST_SKIP() << "no installed TrueType font that may be embedded";
    // One dictionary draws abc and the other xyz. Letters are gathered by font name, so both
    // programs must hold all six.
    Document doc = Document::open_bytes(
        pdf_with_fonts({simple_font(font->base_name), simple_font(font->base_name)},
                       "BT /F1 12 Tf (abc) Tj /F2 12 Tf (xyz) Tj ET"));
    const FontReport r = embed_fonts(doc);
    EXPECT_TRUE(r.missing.isEmpty());
    const Obj a = doc.object(5).resolve(), b = doc.object(6).resolve();
    const Obj fa = a.get("FontDescriptor").resolve().get("FontFile2");
    const Obj fb = b.get("FontDescriptor").resolve().get("FontFile2");
    ASSERT_TRUE(fa.is_stream() && fb.is_stream());
    // Each dictionary gets a stream object of its own, although the names, tag included, are
    // equal.
    EXPECT_NE(fa.num(), fb.num());
    EXPECT_EQ(a.get("BaseFont").name(), b.get("BaseFont").name());
    // Both carry the letters drawn under that name.
    EXPECT_EQ(cmap_text(embedded_program(a), "abcxyz"), "abcxyz");
}

TEST(FontEmbedding, FontOutsidePageContentGetsItsWholeEncoding)
{
    const auto font = installed_ttf();
    if (!font)
        GTEST_SKIP() << "no installed TrueType font that may be embedded";
    // Only an annotation's appearance uses font 5; the page content uses none.
    const QByteArray ap = "BT /F1 12 Tf (Stamp) Tj ET";
    // With one font, the annotation is object 6 and its appearance is object 7. The font has no
    // /Encoding here.
    const QByteArray pdf = pdf_with_fonts(
        {simple_font(font->base_name, "TrueType", "")}, "",
        {}, {"<< /Type /Annot /Subtype /Stamp /Rect [0 0 100 50] /AP << /N 7 0 R >> >>",
             "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] /Resources << /Font << /F1 5 0 R >> >>"
             " /Length " + QByteArray::number(ap.size()) + " >>\nstream\n" + ap + "\nendstream"},
        "/Annots [6 0 R]");
    Document doc = Document::open_bytes(pdf);
    EXPECT_EQ(embed_fonts(doc).embedded.size(), 1);
    const sfnt::Font program = embedded_program(doc.object(5).resolve());
    const sfnt::CharMap full = *sfnt::Font::parse(font_file_bytes(font->path)).best_cmap();
    // WinAnsi: 32..255 less the five codes the code page leaves out.
    for (const char32_t c : {U'z', U'~', U'\u00E9', U'\u00FF', U'\u20AC', U'\u2122'})
        if (full.contains(c)) {
            EXPECT_TRUE(program.best_cmap()->contains(c)) << int(c);
        }
    // A Cyrillic letter lies outside WinAnsi, so even the whole encoding leaves it out.
    EXPECT_FALSE(program.best_cmap()->contains(U'\u0416'));
}

TEST(FontEmbedding, DifferencesAdvanceOverUnknownGlyphNames)
{
    const auto font = installed_ttf();
    if (!font)
        GTEST_SKIP() << "no installed TrueType font that may be embedded";
    // 65 -> B, 66 -> an unknown name (stays B from WinAnsi), 67 -> A.
    const QByteArray pdf = pdf_with_fonts(
        {simple_font(font->base_name, "TrueType", "/Encoding 6 0 R")}, "", {},
        {"<< /Type /Encoding /Differences [65 /B /no_such_glyph_name /A] >>"});
    Document doc = Document::open_bytes(pdf);
    ASSERT_EQ(embed_fonts(doc).embedded.size(), 1);
    const Obj f = doc.object(5).resolve();
    const sfnt::Font program = embedded_program(f);
    const double s = 1000.0 / program.units_per_em();
    auto width_of = [&](char c) {
        return std::lround(program.advance(program.best_cmap()->value(char32_t(c))) * s);
    };
    // The checks below tell the two letters apart by width alone, so equal widths would prove
    // nothing.
    ASSERT_NE(width_of('A'), width_of('B'));
    const Obj widths = f.get("Widths");
    EXPECT_EQ(widths.at(65 - 32).to_int(), width_of('B'));
    EXPECT_EQ(widths.at(66 - 32).to_int(), width_of('B'));
    // The unknown name still uses up code 66. If it were skipped without counting, /A would land
    // on 66 and 67 would keep its C.
    EXPECT_EQ(widths.at(67 - 32).to_int(), width_of('A'));
}

TEST(FontEmbedding, FormFontsAndExistingWidthsStay)
{
    const auto font = installed_ttf();
    if (!font)
        GTEST_SKIP() << "no installed TrueType font that may be embedded";
    const QByteArray widths = "/FirstChar 97 /LastChar 99 /Widths [111 222 333]";
    // Object 5 is also listed in the form's default resources and must stay untouched, even though
    // the page draws with it. Object 6 has the same name and is embedded.
    const QByteArray pdf = pdf_with_fonts(
        {simple_font(font->base_name), simple_font(font->base_name, "TrueType", widths)},
        "BT /F1 12 Tf (abc) Tj /F2 12 Tf (abc) Tj ET", "/AcroForm << /DR << /Font << /F1 5 0 R >> >> >>");
    Document doc = Document::open_bytes(pdf);
    const FontReport r = embed_fonts(doc);
    EXPECT_TRUE(r.missing.isEmpty());
    // The report is keyed by font name, so two fonts of one name could not give more than one
    // entry. The check for a missing descriptor below is what shows that the form font was left
    // out.
    EXPECT_EQ(r.embedded.size(), 1);
    EXPECT_TRUE(doc.object(5).resolve().get("FontDescriptor").is_null());
    const Obj kept = doc.object(6).resolve().get("Widths");
    ASSERT_EQ(kept.len(), 3);
    // Index 1 stands for code 98, the "b", and keeps its 222 instead of the width measured in the
    // file.
    EXPECT_EQ(kept.at(1).to_int(), 222);
}

TEST(FontEmbedding, BrokenObjectsAreSkippedNeverFatal)
{
    const auto font = installed_ttf();
    // Without an installed font the name is one that can't be found, so the test still runs and
    // checks that nothing is thrown.
    const QString name = font ? font->base_name : QStringLiteral("Zorblax");
    // A font whose descriptor points nowhere, a font object that is a number, and a
    // type-less dictionary.
    const QByteArray pdf = pdf_with_fonts(
        {simple_font(name, "TrueType", "/FontDescriptor 99 0 R"), "42", "<< /Subtype /TrueType >>"},
        "BT /F1 12 Tf (abc) Tj ET");
    Document doc = Document::open_bytes(pdf);
    FontReport r;
    EXPECT_NO_THROW(r = embed_quietly(doc));
    if (font) {
        // A descriptor that leads nowhere counts as none, and the font is embedded all the same.
        EXPECT_EQ(r.embedded.size(), 1);
    }
    // Collecting garbage walks the references, the broken ones included, and the result must open
    // again.
    const QByteArray bytes = doc.write({.garbage = 1});
    EXPECT_NO_THROW(Document::open_bytes(bytes));
}

TEST(FontEmbedding, DescriptorFlagsPickTheStyleAndAnExistingDescriptorOnlyGetsTheFile)
{
    const auto font = installed_ttf();
    if (!font)
        GTEST_SKIP() << "no installed TrueType font that may be embedded";
    const FamilyFiles files = installed()[font->family];
    const FontFile* bold = file_for(files, true, false);
    if (!bold || !bold->path.endsWith(".ttf"))
        GTEST_SKIP() << font->family.toStdString() << " has no bold TrueType file";
    // ForceBold (bit 19) in the descriptor asks for the bold file.
    const QByteArray desc = "<< /Type /FontDescriptor /FontName /" + font->base_name.toUtf8() +
                            " /Flags 262176 /StemV 99 >>";
    Document doc = Document::open_bytes(pdf_with_fonts(
        {simple_font(font->base_name, "TrueType", "/Encoding /WinAnsiEncoding /FontDescriptor 6 0 R")},
        "BT /F1 12 Tf (Bold) Tj ET", {}, {desc}));
    const FontReport r = embed_fonts(doc);
    ASSERT_EQ(r.embedded.size(), 1) << r.message().toStdString();
    const Obj f = doc.object(5).resolve();
    EXPECT_EQ(f.get("BaseFont").name(), font->base_name.toUtf8());  // stays as it was
    EXPECT_EQ(f.get("FontDescriptor").num(), 6);
    EXPECT_EQ(f.get("FontDescriptor").resolve().get("StemV").to_int(), 99);
    const sfnt::Font program = embedded_program(f);
    // Name 6 is the PostScript name, which differs between the regular and the bold file and so
    // shows which of them was embedded.
    EXPECT_EQ(program.name(6), sfnt::Font::parse(font_file_bytes(bold->path)).name(6));
    EXPECT_EQ(cmap_text(program, "Boldxyz"), "Bold");
}
