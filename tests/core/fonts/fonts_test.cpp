/*
 * Checks how a family name becomes a face, how font files are found, cut down and merged, and how
 * damaged ones are turned away. A face can come from a standard PDF font, a file shipped with the
 * program, an installed file or, when a document is passed in, the programs embedded there. Most
 * cases start from the bytes of the shipped sans font: helpers patch or cut them, and
 * pdf_with_programs wraps them into PDFs for document_fonts to read back. Lookups go through
 * shared caches, which one test uses from several threads at once.
 */
#include "font_builder.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"
#include "core/storage/resources.h"
#include "core/fonts/sfnt.h"
#include "core/fonts/windows_fonts.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vivuruzoriz;

namespace {

// A copy of a font with its OS/2 fsType replaced and nothing else touched.
QByteArray with_fs_type(const QByteArray& font, quint16 fs_type)
{
    // The table checksum is not brought up to date, so the reader must accept a font whose
    // checksum no longer fits.
    QByteArray out = font;
    // Numbers in a font file are big-endian, and the table count sits in bytes 4 and 5. The casts
    // matter where char is signed: a byte from 0x80 up would otherwise spread its sign over the
    // higher bits.
    const int n = (quint8(out[4]) << 8) | quint8(out[5]);
    for (int i = 0; i < n; ++i) {
        // A 12-byte header is followed by records of 16 bytes, so the third record starts at 44. A
        // record's bytes 8 to 11 give the table's offset in the file.
        const int rec = 12 + 16 * i;
        if (out.mid(rec, 4) == "OS/2") {
            const qsizetype off = (qsizetype(quint8(out[rec + 8])) << 24) | (quint8(out[rec + 9]) << 16)
                                  | (quint8(out[rec + 10]) << 8) | quint8(out[rec + 11]);
            // fsType follows four 16-bit fields in the OS/2 table, hence byte 8.
            out[off + 8] = char(fs_type >> 8);
            out[off + 9] = char(fs_type & 0xff);
            return out;
        }
    }
    ADD_FAILURE() << "font without OS/2 table";
    return out;
}

QByteArray hello_font() { return test::read_file(font_path("sans")); }

// A PDF whose page i shows text[i] in an embedded TrueType program programs[i].
QByteArray pdf_with_programs(const QList<QByteArray>& programs, const QList<QByteArray>& base_names,
                             const QList<QByteArray>& texts)
{
    const int n = int(programs.size());
    // The first two objects are the catalog and the page tree, and the tree expects pages at 3, 8,
    // 13 and so on.
    QList<QByteArray> objs = test::catalog_and_pages(n, 3, 5);
    for (int i = 0; i < n; ++i) {
        // Each page takes five numbers in a row: page, content, font, descriptor and program. For
        // the second page these are 8, 9, 10, 11 and 12. The appends below must keep this order,
        // since the references are worked out from it.
        const int page = 3 + 5 * i;
        const QByteArray content = "BT /F1 20 Tf 72 700 Td (" + texts[i] + ") Tj ET";
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                    QByteArray::number(page + 2) + " 0 R >> >> /Contents " + QByteArray::number(page + 1) +
                    " 0 R >>";
        objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                    "\nendstream";
        objs << "<< /Type /Font /Subtype /TrueType /BaseFont /" + base_names[i] +
                    " /Encoding /WinAnsiEncoding /FontDescriptor " + QByteArray::number(page + 3) +
                    " 0 R >>";
        objs << "<< /Type /FontDescriptor /FontName /" + base_names[i] +
                    " /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200"
                    " /CapHeight 700 /StemV 80 /FontFile2 " +
                    QByteArray::number(page + 4) + " 0 R >>";
        // The program is stored uncompressed, so Length and Length1 are equal. Damaged bytes go in
        // as they are.
        objs << "<< /Length " + QByteArray::number(programs[i].size()) + " /Length1 " +
                    QByteArray::number(programs[i].size()) + " >>\nstream\n" + programs[i] + "\nendstream";
    }
    return test::pdf_from_objects(objs);
}

// Filters the probe by the letters the instance can draw, which may be fewer than those its map
// lists.
QString letters_of(const Instance& inst, const QString& probe)
{
    QString out;
    for (const QChar c : probe)
        if (inst.letters.contains(c.unicode()))
            out.append(c);
    return out;
}

}  // namespace

TEST(Fonts, StandardFamiliesGiveBase14Faces)
{
    struct Case {
        const char* family;
        bool bold, italic;
        const char* fontname;
    };
    const Case cases[] = {{"Helvetica", false, false, "helv"}, {"Helvetica", true, false, "hebo"},
                          {"Helvetica", false, true, "heit"},  {"Helvetica", true, true, "hebi"},
                          {"Times Roman", false, false, "tiro"}, {"Times Roman", true, true, "tibi"},
                          {"Courier", false, true, "coit"},    {"Courier", true, true, "cobi"}};
    for (const Case& c : cases) {
        const Face f = face(c.family, c.bold, c.italic);
        EXPECT_EQ(f.fontname, c.fontname) << c.family;
        // A standard face needs neither program nor file: the short name picks one of the real
        // four styles, so nothing is synthetic either.
        EXPECT_FALSE(f.buffer);
        EXPECT_FALSE(f.path);
        EXPECT_FALSE(f.fake_bold || f.fake_italic);
        EXPECT_FALSE(f.in_document());
    }
    const Face times = face("Times Roman", true, true);
    EXPECT_DOUBLE_EQ(times.ascent, 0.891);
    EXPECT_DOUBLE_EQ(times.leading, 1.149);
    EXPECT_EQ(times.editor_families.front(), "Times New Roman");
    EXPECT_TRUE(is_standard("Courier"));
    EXPECT_FALSE(is_standard("Noto Sans"));
    EXPECT_EQ(FAMILY_OF_KEY.value("mono"), "Courier");
}

TEST(Fonts, StandardFaceGlyphsAndWidths)
{
    const Face helv = face("Helvetica");
    // A standard face covers codes up to 255, so é (233) passes and the euro sign (0x20AC)
    // doesn't.
    EXPECT_FALSE(helv.has_glyphs(QStringLiteral("\u20AC")));  // euro is above 255
    EXPECT_TRUE(helv.has_glyphs(QStringLiteral("caf\u00E9")));
    // Each missing character is named once, in the order of its first appearance.
    EXPECT_EQ(helv.missing(QStringLiteral("a\u20ACb\u20AC\u0416")), QStringLiteral("\u20AC\u0416"));
    // Helvetica's metrics: H 722, e 556, l 222, o 556.
    EXPECT_NEAR(helv.width("Hello", 10), (722 + 556 + 222 + 222 + 556) / 100.0, 0.01);
    // Each Courier letter is 600 wide, so three of them at size 10 make 18.
    EXPECT_NEAR(face("Courier").width("abc", 10), 18.0, 0.01);
}

TEST(Fonts, FamiliesListStandardThenOwnThenInstalledSorted)
{
    const QStringList all = families();
    // Other tests tell installed families from these eight by their index, so a family added here
    // means changing the 8 there.
    const QStringList first = {"Helvetica", "Times Roman", "Courier", "Noto Sans",
                               "Noto Serif", "Caveat", "Dancing Script", "Great Vibes"};
    ASSERT_GE(all.size(), first.size());
    EXPECT_EQ(all.mid(0, first.size()), first);
    const QStringList rest = all.mid(first.size());
    // Neighbours are compared without regard to case, the same way the list has to be sorted.
    for (int i = 1; i < rest.size(); ++i)
        EXPECT_LE(rest[i - 1].compare(rest[i], Qt::CaseInsensitive), 0) << rest[i].toStdString();
    EXPECT_EQ(all.count("Noto Sans"), 1);  // an installed copy is not listed twice
}

TEST(Fonts, OwnFamiliesUseTheirFileWithSyntheticStyles)
{
    const Face serif = face("Noto Serif", true);
    EXPECT_EQ(serif.path, font_path("serif"));
    EXPECT_TRUE(serif.fake_bold);
    EXPECT_FALSE(serif.fake_italic);
    ASSERT_TRUE(serif.buffer);
    // The face holds the whole file. Cutting it down to the letters used is a separate step.
    EXPECT_EQ(*serif.buffer, test::read_file(font_path("serif")));
    // The resource name is four letters and the checksum of the program in eight hex digits, 12
    // characters together. Equal programs therefore get equal names.
    EXPECT_EQ(serif.fontname, resource_name_for_crc(sfnt::crc32(*serif.buffer)));
    EXPECT_TRUE(serif.fontname.startsWith("VAVI"));
    EXPECT_EQ(serif.fontname.size(), 12);
    EXPECT_GT(serif.ascent, 0.5);
    EXPECT_GT(serif.leading, serif.ascent);

    // Synthetic bold draws 3 % wider than the same program without it.
    const Face plain = face("Noto Serif");
    const double w = plain.width("Typed text", 12);
    // Guards the next check, which two widths of zero would pass as well.
    EXPECT_GT(w, 20);
    EXPECT_NEAR(serif.width("Typed text", 12), w * 1.03, 1e-9);
    // Tabs and line breaks count as present, so text of several lines is not reported as lacking
    // glyphs.
    EXPECT_TRUE(plain.has_glyphs(QStringLiteral("\u20AC caf\u00E9\t\n")));
    // The emoji takes two UTF-16 units and must be reported as one character, not as two halves.
    EXPECT_EQ(plain.missing(QStringLiteral("a\U0001F600b")), QStringLiteral("\U0001F600"));
}

TEST(Fonts, ResourceNamesAndFontTable)
{
    // Short checksums are filled up with zeros to eight digits, which keeps the length of the name
    // fixed.
    EXPECT_EQ(resource_name_for_crc(0x1A2B), "VAVI00001a2b");
    EXPECT_EQ(resource_name_for_crc(0xDEADBEEF), "VAVIdeadbeef");
    for (const FontResource& r : FONTS)
        EXPECT_TRUE(QFileInfo(font_path(r.key)).isFile()) << r.file;
    EXPECT_EQ(font_label("stamp_sub"), "Barlow Condensed SemiBold Italic");
    try {
        font_path("nope");
        // Reached just when the call above didn't throw.
        ADD_FAILURE() << "no exception";
    } catch (const UnknownFont& e) {
        EXPECT_STREQ(e.what(), "Unknown font 'nope'");
    }
    EXPECT_TRUE(app_icon_path().endsWith("/icons/vivuruzoriz.ico"));
    // The two lists hold keys of the font table, and a key without an entry there would throw.
    for (const QString& key : SIGNATURE_FONTS + STAMP_FONTS)
        EXPECT_NO_THROW(font_path(key));
}

TEST(Fonts, UnknownFamilyFallsBackToHelveticaInTheSameStyle)
{
    // The fallback keeps the style asked for, and the face names Helvetica as its family, which
    // lets a caller see the change.
    const Face f = face("No Such Family Anywhere", true, true);
    EXPECT_EQ(f.family, "Helvetica");
    EXPECT_EQ(f.fontname, "hebi");
    EXPECT_FALSE(f.buffer);
}

TEST(Fonts, ChoosingAFileOfAFamily)
{
    const FontFile regular{false, false, "r.ttf"}, italic{false, true, "i.ttf"},
        bold{true, false, "b.ttf"};
    struct Case {
        FamilyFiles files;
        bool bold, italic;
        FontFileChoice want;
    };
    // The wanted choice is the file, then synthetic bold, then synthetic italic. A style that the
    // file lacks is added by drawing, but a style it has can't be taken away, so a bold file asked
    // for regular stays bold. For bold italic the bold file goes before the italic one when both
    // exist.
    const Case cases[] = {
        // Regular and italic only, asked for bold italic: the italic file, synthetic bold.
        {{regular, italic}, true, true, {italic, true, false}},
        // Only a bold file, asked for regular: the bold file as it is.
        {{bold}, false, false, {bold, false, false}},
        {{regular, italic, bold}, false, true, {italic, false, false}},
        {{regular, italic, bold}, true, true, {bold, false, true}},
        {{regular}, true, false, {regular, true, false}},
        // A file listed under two styles keeps the style of its first entry.
        {{FontFile{true, false, "x.ttf"}, FontFile{false, false, "x.ttf"}}, true, true,
         {FontFile{true, false, "x.ttf"}, false, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_font_file(c.files, c.bold, c.italic), c.want)
            << c.files.size() << c.bold << c.italic;
}

TEST(Fonts, InstalledFamilyFaces)
{
    const InstalledFonts fonts = installed();
    // The font-folder walk finds the program's own Noto Sans when the system has it;
    // any family with a regular TrueType file serves for the rest.
    QString family;
    // Looks for a family that is not among the first eight, has a regular TrueType file and has a
    // plain name that survives being turned into a PDF font name and back.
    for (auto it = fonts.begin(); it != fonts.end() && family.isEmpty(); ++it)
        if (const FontFile* f = file_for(*it, false, false); f && f->path.endsWith(".ttf")
            && families().indexOf(it.key()) >= 8
            && QRegularExpression("^[A-Za-z ]+$").match(it.key()).hasMatch())
            family = it.key();
    if (family.isEmpty())
        GTEST_SKIP() << "no installed TrueType family on this computer";
    const Face f = face(family);
    EXPECT_EQ(f.family, family);
    EXPECT_EQ(f.path, file_for(fonts[family], false, false)->path);
    EXPECT_FALSE(f.fake_bold || f.fake_italic);
    EXPECT_TRUE(families().contains(family));
    // The tag, the missing blanks and the style ending must all be undone to reach the family
    // again.
    EXPECT_EQ(known_family("ABCDEF+" + QString(family).remove(' ') + "-Bold"), family);
}

TEST(Fonts, LicenceBitsDecideEmbedding)
{
    QTemporaryDir dir;
    const QByteArray real = hello_font();
    ASSERT_FALSE(real.isEmpty());
    struct Case {
        quint16 fs_type;
        bool allowed;
    };
    // Bit 2 is what forbids embedding. 0x0302 contains it and is refused, while 0x0200 alone is
    // allowed.
    const Case cases[] = {{0, true}, {2, false}, {0x0302, false}, {4, true}, {8, true}, {0x0200, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(fs_type_allows_embedding(c.fs_type), c.allowed) << c.fs_type;
        // Each value gets a file of its own, so no case can be answered with what was read for
        // another.
        const QString path = test::write_file(dir, QStringLiteral("fs%1.ttf").arg(c.fs_type),
                                              with_fs_type(real, c.fs_type));
        if (c.allowed) {
            EXPECT_NO_THROW(face_of_font_file("Patched", path)) << c.fs_type;
        } else {
            try {
                face_of_font_file("Patched", path);
                ADD_FAILURE() << "fsType " << c.fs_type << " accepted";
            } catch (const FontError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("The license of the font \u201CPatched\u201D doesn't "
                                                      "allow it to be put in a PDF. Choose another font."));
            }
        }
    }
}

TEST(Fonts, UnreadableFontFilesGiveTheSentence)
{
    QTemporaryDir dir;
    const QString not_a_font = test::write_file(dir, "junk.ttf", "this is no font at all");
    // The first 900 bytes keep the start of the table directory, but the tables it points to are
    // mostly cut off.
    const QString truncated = test::write_file(dir, "cut.ttf", hello_font().left(900));
    const QString empty = test::write_file(dir, "empty.ttf", {});
    // Whatever the cause, a missing file included, the user gets the same sentence with the path.
    for (const QString& path : {not_a_font, truncated, empty, dir.filePath("absent.ttf")}) {
        try {
            face_of_font_file("X", path);
            ADD_FAILURE() << path.toStdString();
        } catch (const FontError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("The font file %1 can't be read.").arg(path));
        }
    }
    // Cutting never fails: bad input comes back unchanged.
    EXPECT_EQ(subset("this is no font at all", "abc"), QByteArray("this is no font at all"));
    // Getting the input back is the sign that nothing was cut, and other tests compare with the
    // input to be sure that a cut took place.
    EXPECT_EQ(subset(hello_font().left(900), "abc"), hello_font().left(900));
    EXPECT_EQ(subset({}, "abc"), QByteArray());
}

TEST(Fonts, SubsetKeepsTheTextsCharactersAndTheNames)
{
    const QByteArray full = hello_font();
    const QByteArray cut = subset(full, QStringLiteral("Hello"));
    ASSERT_NE(cut, full);
    EXPECT_LT(cut.size(), full.size() / 4);
    const sfnt::Font f = sfnt::Font::parse(cut);
    const sfnt::CharMap cmap = *f.best_cmap();
    // The blank is kept although "Hello" has none.
    for (const char c : {'H', 'e', 'l', 'o', ' '})
        EXPECT_TRUE(cmap.contains(char32_t(c))) << c;
    EXPECT_FALSE(cmap.contains(char32_t('z')));
    const sfnt::Font original = sfnt::Font::parse(full);
    EXPECT_EQ(f.name(1), original.name(1));
    EXPECT_EQ(f.name(0), original.name(0));  // every name record stays
    EXPECT_EQ(f.has("GSUB"), original.has("GSUB"));
    // The outline of .notdef stays.
    EXPECT_NE(sfnt::contour_count(f.glyphs().value(0)), 0);
    // The box is that of the glyphs kept, not of the whole font.
    auto box = [](const sfnt::Font& font) {
        const QByteArray h = font.table("head");
        QList<int> v;
        for (int off = 36; off <= 42; off += 2)
            v.append(qint16((quint8(h[off]) << 8) | quint8(h[off + 1])));
        return v;
    };
    const QList<int> whole = box(original), kept = box(f);
    EXPECT_LT(kept[2], whole[2]);
    // The box of a few glyphs lies within that of the whole font: its minimum can't be smaller and
    // its maximum can't be larger.
    EXPECT_GE(kept[0], whole[0]);
    EXPECT_LE(kept[3], whole[3]);
    EXPECT_LT(kept[2] - kept[0], whole[2] - whole[0]);
}

TEST(Fonts, FamilyNamesOfPdfFontNames)
{
    struct Case {
        const char* pdf_name;
        const char* family;
    };
    // Tag and style words are taken off from the outside, also without a separator, as in
    // "GaramondSemibold". A name that is nothing but a style word stays, since no family would be
    // left.
    const Case cases[] = {{"ABCDEF+Arial-BoldMT", "Arial"},
                          {"Arial,Bold", "Arial"},
                          {"ArialPSMT", "Arial"},
                          {"Calibri_Light", "Calibri"},
                          {"ABCDEF+Georgia-BoldItalic", "Georgia"},
                          {"GaramondSemibold", "Garamond"},
                          {"Bold", "Bold"},
                          {"Book Antiqua Regular", "Book Antiqua"},
                          {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(family_name(c.pdf_name), c.family) << c.pdf_name;

    // Candidates run from the most exact to the loosest: without the tag, without the style, then
    // with blanks for underscores.
    EXPECT_EQ(name_candidates("ABCDEF+Arial_Narrow-Bold"),
              (QStringList{"Arial_Narrow-Bold", "Arial_Narrow", "Arial Narrow"}));
    // "Roman" is itself taken for a style word, which yields the odd last candidate. The better
    // ones come before it.
    EXPECT_EQ(name_candidates("TimesNewRomanPSMT"),
              (QStringList{"TimesNewRomanPSMT", "TimesNewRoman", "TimesNew"}));
    // The match ignores blanks, underscores and style, and returns the spelling used in the family
    // list. A name that fits nothing gives no value instead of a fallback.
    EXPECT_EQ(known_family("Helvetica-Bold"), "Helvetica");
    EXPECT_EQ(known_family("XYZABC+TimesRoman,Italic"), "Times Roman");
    EXPECT_EQ(known_family("ABCDEF+NotoSerif-Italic"), "Noto Serif");
    EXPECT_EQ(known_family("Dancing_Script"), "Dancing Script");
    EXPECT_EQ(known_family("Zorblax-Bold"), std::nullopt);
}

TEST(Fonts, WindowsRegistryNames)
{
    struct Case {
        const char* entry;
        SplitName want;
    };
    // The bracketed note at the end is dropped whatever it says, and Oblique counts as italic.
    // "Bold" alone is again a family and not a style.
    const Case cases[] = {{"Arial (TrueType)", {"Arial", false, false}},
                          {"Arial Bold Italic (TrueType)", {"Arial", true, true}},
                          {"Cambria Bold Oblique (OpenType)", {"Cambria", true, true}},
                          {"Segoe UI Italic", {"Segoe UI", false, true}},
                          {"Courier Oblique (All res)", {"Courier", false, true}},
                          {"Verdana Bold", {"Verdana", true, false}},
                          {"Calibri Regular (truetype)", {"Calibri", false, false}},
                          {"Bold", {"Bold", false, false}}};
    for (const Case& c : cases)
        EXPECT_EQ(split_name(c.entry), c.want) << c.entry;
}

TEST(Fonts, WindowsRegistryFontList)
{
    QTemporaryDir windir;
    QDir(windir.path()).mkdir("Fonts");
    // The files need no real content, because the list is built from the registry names and the
    // paths. cambria.ttc and serife.fon exist and are still expected to be left out.
    for (const char* name : {"arial.ttf", "arialbd.ttf", "cambria.ttc", "mine.OTF", "serife.fon"})
        test::write_file(windir, QStringLiteral("Fonts/") + name, "x");
    // This file lies outside the Fonts folder, so only its absolute path leads to it.
    const QString absolute = test::write_file(windir, "elsewhere.ttf", "x");

    class FakeRegistry final : public FontRegistry {
    public:
        QString absolute;
        // The user's entry for Arial names elsewhere.ttf without a folder, and no such file lies
        // in Fonts, so the machine's arial.ttf has to come out. The other entries cover a value
        // that isn't text, a file that doesn't exist and two file types that aren't accepted.
        std::optional<QList<Value>> font_values(Hive hive) const override
        {
            if (hive == Hive::CurrentUser)
                return QList<Value>{{"Mine Italic (OpenType)", QString("mine.OTF")},
                                    {"Arial (TrueType)", QString("elsewhere.ttf")},
                                    {"Other (TrueType)", absolute}};
            return QList<Value>{{"Arial (TrueType)", QString("arial.ttf")},
                                {"Arial Bold (TrueType)", QString("arialbd.ttf")},
                                {"Cambria & Cambria Math (TrueType)", QString("cambria.ttc")},
                                {"Number (TrueType)", 42},
                                {"Serife", QString("serife.fon")},
                                {"Gone (TrueType)", QString("gone.ttf")}};
        }
    } registry;
    registry.absolute = absolute;
    const QString fonts_dir = windir.filePath("Fonts");
    const InstalledFonts fonts = installed_fonts(registry, windir.path());
    EXPECT_EQ(fonts.keys(), (QStringList{"Arial", "Mine", "Other"}));
    EXPECT_EQ(fonts["Arial"], (FamilyFiles{{false, false, fonts_dir + "/arial.ttf"},
                                           {true, false, fonts_dir + "/arialbd.ttf"}}));
    EXPECT_EQ(fonts["Mine"], (FamilyFiles{{false, true, fonts_dir + "/mine.OTF"}}));
    EXPECT_EQ(fonts["Other"], (FamilyFiles{{false, false, absolute}}));
#ifndef Q_OS_WIN
    EXPECT_TRUE(installed_fonts().isEmpty());  // no registry on this system
#endif
}

TEST(Fonts, FontFolderWalk)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("a/b");
    const QByteArray sans = hello_font();
    // Two folders deep and with the ending in capitals: the walk must go down into subfolders and
    // ignore case.
    test::write_file(dir, "a/b/Sans.TTF", sans);
    test::write_file(dir, "a/Broken.ttf", "not a font");
    // The content is a good font, but the ending is not one the walk accepts.
    test::write_file(dir, "a/Other.woff", sans);
    const QString bold = test::write_file(dir, "Serif.ttf", test::read_file(font_path("stamp")));
    // A folder that doesn't exist is passed over without an error.
    const InstalledFonts fonts = installed_fonts_in({dir.path(), dir.filePath("missing")});
    const QString sans_family = sfnt::Font::parse(sans).name(1);
    ASSERT_TRUE(fonts.contains(sans_family));
    EXPECT_EQ(fonts[sans_family].size(), 1);
    EXPECT_TRUE(fonts[sans_family][0].path.endsWith("a/b/Sans.TTF"));
    // Barlow Condensed Bold Italic: its style names make it bold and italic.
    bool found = false;
    // Searches by path because the family name of this font isn't fixed by the test.
    for (const FamilyFiles& files : fonts)
        for (const FontFile& f : files)
            if (f.path == bold) {
                found = true;
                EXPECT_TRUE(f.bold && f.italic);
            }
    EXPECT_TRUE(found);
    // The broken file must not add a family of its own.
    EXPECT_EQ(fonts.size(), 2);
}

TEST(Fonts, FontFolderWalkPrefersThePlainStyleOverALighterCut)
{
    // Both files are Barlow Condensed bold italic by their names; the SemiBold one is
    // found first but is not the family's own bold italic.
    QTemporaryDir dir;
    const QByteArray semibold = test::read_file(font_path("stamp_sub")), bold = test::read_file(font_path("stamp"));
    // Name 16 is the typographic family and is often absent, in which case name 1 serves. If the
    // two files didn't share a family here, they would not compete for one place and the test
    // would show nothing.
    ASSERT_EQ(sfnt::Font::parse(semibold).name(16).isEmpty() ? sfnt::Font::parse(semibold).name(1)
                                                             : sfnt::Font::parse(semibold).name(16),
              sfnt::Font::parse(bold).name(16).isEmpty() ? sfnt::Font::parse(bold).name(1)
                                                         : sfnt::Font::parse(bold).name(16));
    // The file names put the lighter cut first in the alphabet.
    test::write_file(dir, "a.ttf", semibold);
    const QString b = test::write_file(dir, "b.ttf", bold);
    const InstalledFonts fonts = installed_fonts_in({dir.path()});
    ASSERT_EQ(fonts.size(), 1);
    const FamilyFiles files = fonts.first();
    // A family holds one file for each style, so the true bold has to replace the SemiBold found
    // before it.
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0], (FontFile{true, true, b}));
}

TEST(Fonts, DocumentFontSubsetsMergeIntoOneInstance)
{
    const QByteArray full = hello_font();
    // Three copies of one font: every slot and the whole map, outlines only for the
    // letters each page uses.
    const QList<QByteArray> copies = {test::outlines_only(full, "Hab"), test::outlines_only(full, "cde"),
                                      test::outlines_only(full, "fgZ")};
    // The three names differ in their subset tags alone, and without tag and style they all give
    // "Zorblax".
    const QByteArray pdf = pdf_with_programs(
        copies, {"AAAAAA+Zorblax-Regular", "BBBBBB+Zorblax-Regular", "CCCCCC+Zorblax-Regular"},
        {"Hab", "cde", "fgZ"});
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    const DocumentFonts fonts = document_fonts(doc);
    ASSERT_EQ(fonts.keys(), QStringList{"Zorblax"});
    const DocumentFont& font = fonts["Zorblax"];
    // The copies can be merged because they number their glyphs alike and share one map.
    ASSERT_EQ(font.instances.size(), 1);
    const Instance& inst = font.instances[0];
    // The letters x and y are in each copy's map but have no outline in any of them, so they don't
    // count as available.
    EXPECT_EQ(letters_of(inst, "HabcdefgZxyz"), "HabcdefgZ");
    EXPECT_FALSE(inst.bold || inst.italic);
    EXPECT_GT(inst.weight, 100);
    EXPECT_EQ(font.fallback, "Helvetica");  // Noto Sans is a sans-serif

    // The merged program draws the union and maps nothing else.
    const sfnt::CharMap merged = *sfnt::Font::parse(inst.data).best_cmap();
    // A map that still listed letters without outlines would make text seem drawable and leave
    // gaps on the page. Blanks are exempt, as they have no outline anyway.
    for (auto it = merged.begin(); it != merged.end(); ++it)
        EXPECT_TRUE(inst.letters.contains(it.key()) || QChar::isSpace(it.key())) << int(it.key());
    EXPECT_TRUE(merged.contains(' '));
    // Another reader (the subsetter) understands the rewritten program and its map.
    const QByteArray again = subset(inst.data, "HZq");
    ASSERT_NE(again, inst.data);
    // q was not among the merged letters, so asking for it adds nothing. The keys come in code
    // order, with the blank first.
    EXPECT_EQ(sfnt::Font::parse(again).best_cmap()->keys(), (QList<char32_t>{' ', 'H', 'Z'}));

    // The third argument is the text to be drawn, by which an instance is picked.
    const Face f = font.face(false, false, "bad");
    EXPECT_TRUE(f.in_document());
    EXPECT_EQ(f.fallback, "Helvetica");
    EXPECT_EQ(f.buffer, inst.data);
    EXPECT_FALSE(f.path);
    EXPECT_EQ(f.fontname, font_resource_name(inst.data));
    EXPECT_TRUE(f.has_glyphs("bad"));
    EXPECT_FALSE(f.has_glyphs("xyz"));

    // face() reaches document fonts through the document.
    EXPECT_EQ(face("Zorblax", false, false, &doc, "Hab").buffer, inst.data);
    EXPECT_EQ(face("Zorblax").fontname, "helv");  // without the document it is unknown
}

TEST(Fonts, DocumentFontsWithDifferentMapsStaySeparateAndKnownFamiliesAreSkipped)
{
    const QByteArray full = hello_font();
    // Each cut maps its own three letters. Programs whose maps disagree can't be merged slot by
    // slot and must stay two instances.
    const QByteArray a = subset(full, "abc"), b = subset(full, "xyz");
    const QByteArray pdf = pdf_with_programs(
        {a, b, a, "garbage program"},
        {"AAAAAA+Zorblax", "BBBBBB+Zorblax", "CCCCCC+NotoSans-Bold", "DDDDDD+Broken"},
        {"abc", "xyz", "abc", "abc"});
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    const DocumentFonts fonts = document_fonts(doc);
    ASSERT_EQ(fonts.keys(), QStringList{"Zorblax"});  // Noto Sans is the program's own; Broken can't be read
    ASSERT_EQ(fonts["Zorblax"].instances.size(), 2);
    EXPECT_EQ(letters_of(fonts["Zorblax"].instances[0], "abcxyz"), "abc");
    EXPECT_EQ(letters_of(fonts["Zorblax"].instances[1], "abcxyz"), "xyz");
    // The instance that has the letters wins.
    EXPECT_EQ(fonts["Zorblax"].face(false, false, "zyx").buffer, fonts["Zorblax"].instances[1].data);
    // A second call is answered from the cache with the same result.
    EXPECT_EQ(document_fonts(doc), fonts);
}

TEST(Fonts, DocumentFontWeightChoice)
{
    const QByteArray data = subset(hello_font(), "abc");
    // The weight is appended to the program's bytes, so that each instance has a buffer of its own
    // and the test can see which one was chosen. For weight 600 the data ends in "600".
    auto inst = [&](bool bold, bool italic, double weight) {
        return Instance{data + QByteArray::number(weight), weight, bold, italic, {'a', 'b', 'c'}};
    };
    DocumentFont font{"Zorblax", {inst(false, false, 500), inst(true, false, 600), inst(false, true, 510)},
                      "Times Roman"};
    struct Case {
        bool bold, italic;
        int chosen;
        bool fake_bold, fake_italic;
    };
    const Case cases[] = {
        {false, false, 0, false, false},
        {true, false, 1, false, false},
        {false, true, 2, false, false},
        // No bold italic: the italic one, made bold since a bold instance is heavier.
        {true, true, 2, true, false},
    };
    for (const Case& c : cases) {
        const Face f = font.face(c.bold, c.italic, "abc");
        EXPECT_EQ(f.buffer, font.instances[c.chosen].data) << c.bold << c.italic;
        EXPECT_EQ(f.fake_bold, c.fake_bold) << c.bold << c.italic;
        EXPECT_EQ(f.fake_italic, c.fake_italic) << c.bold << c.italic;
        EXPECT_EQ(f.fallback, "Times Roman");
    }
    // Only upright instances: italic is synthetic.
    DocumentFont upright{"Zorblax", {inst(false, false, 500), inst(false, false, 700)}, "Helvetica"};
    const Face f = upright.face(true, true, "abc");
    EXPECT_EQ(f.buffer, upright.instances[1].data);  // the heaviest
    EXPECT_TRUE(f.fake_italic);
    EXPECT_FALSE(f.fake_bold);  // not the regular choice, and nothing bold is heavier
    // With a single instance, bold and regular would look the same, so the bold has to be
    // synthetic. The empty text rules out no instance.
    const Face single = DocumentFont{"Z", {inst(false, false, 500)}, "Helvetica"}.face(true, false, "");
    EXPECT_TRUE(single.fake_bold);
}

TEST(Fonts, CachesAreSafeAcrossThreads)
{
    const QByteArray pdf = pdf_with_programs({subset(hello_font(), "abc")}, {"AAAAAA+Zorblax"}, {"abc"});
    // The threads count failures here and the main thread judges them after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            try {
                // Each thread opens a document of its own, so what they share is the caches behind
                // face and document_fonts.
                mupdf::Document doc = mupdf::Document::open_bytes(pdf);
                for (int i = 0; i < 20; ++i) {
                    // Odd and even numbers mix two families and two weights, so that threads ask
                    // for the same face and for different ones at the same time.
                    const Face f = face(i % 2 ? "Noto Sans" : "Caveat", t % 2, false);
                    if (f.width("abc", 12) <= 0 || face("Helvetica").width("abc", 12) <= 0)
                        ++failures;
                    if (document_fonts(doc).size() != 1)
                        ++failures;
                }
            } catch (...) {
                ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Damaged programs, as a PDF may carry them, are skipped or refused, never fatal.
TEST(Fonts, DamagedProgramsNeverCrash)
{
    // A small program makes it likelier that a changed byte hits something that is read.
    const QByteArray good = subset(hello_font(), "Habcxyz");
    // The variable sets the number of rounds. Unset, zero or not a number, it leaves the default
    // of 150.
    const int rounds = qEnvironmentVariableIntValue("VIVURUZORIZ_FUZZ_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("VIVURUZORIZ_FUZZ_ROUNDS")
                           : 150;
    // The fixed start value gives the same damage on each run, so a failing round can be repeated
    // by its number.
    quint32 state = 12345;
    auto next = [&state] {
        // The product wraps at 32 bits, which is well defined for unsigned numbers. The lowest
        // bits of such a generator repeat after a few steps, so the result leaves out eight of
        // them.
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    QList<QByteArray> programs;
    for (int r = 0; r < rounds; ++r) {
        QByteArray bad = good;
        // The kinds take turns: 0 cuts the file short, possibly to nothing, 1 damages the first
        // 300 bytes and 2 damages any place.
        const int kind = r % 3;
        if (kind == 0) {
            bad.truncate(qsizetype(next() % quint32(good.size())));
        } else {
            // Scribble over a few bytes, mostly in the table directory and small tables.
            const int hits = 1 + int(next() % 8);
            for (int h = 0; h < hits; ++h) {
                // With 16 tables the directory ends at 12 + 16 * 16 = 268, so 300 bytes cover it
                // and a little more. The program must be longer than that, or the index would run
                // past its end.
                const qsizetype at = kind == 1 ? qsizetype(next() % 300) : qsizetype(next() % quint32(bad.size()));
                bad[at] = char(next() & 0xff);
            }
        }
        programs.append(bad);
    }
    QTemporaryDir dir;
    for (int r = 0; r < programs.size(); ++r) {
        // These three calls stand outside any try block: they have to cope with each damaged
        // program without throwing. The results don't matter.
        const QByteArray& bad = programs[r];
        (void)subset(bad, "abc");
        (void)subset_for_embedding(bad, {'a'});
        (void)closest_standard_family(bad);
        // Damage may pass the first parse and show up later, when maps and glyphs are read. From
        // there a ParseError is accepted, while any other exception fails the test.
        if (const auto f = sfnt::Font::try_parse(bad)) {
            try {
                (void)f->best_cmap();
                (void)f->glyphs();
                (void)f->save();
            } catch (const sfnt::ParseError&) {
            }
        }
        const QString path = test::write_file(dir, QStringLiteral("bad%1.ttf").arg(r), bad);
        // Here FontError is the one accepted way to refuse a file. A face that does load must also
        // measure text without crashing.
        try {
            const Face f = face_of_font_file("Bad", path);
            (void)f.width("abc", 12);
            (void)f.missing("abc");
        } catch (const FontError&) {
        }
    }
    // A document carrying such programs lists only what it can read.
    QList<QByteArray> names, texts;
    for (int r = 0; r < 30; ++r) {
        // The running number keeps the families apart, so that no program is merged with another
        // on account of its name.
        names.append("AAAAAA+Zorblax" + QByteArray::number(r));
        texts.append("abc");
    }
    mupdf::Document doc = mupdf::Document::open_bytes(pdf_with_programs(programs.mid(0, 30), names, texts));
    // How many fonts get listed depends on the damage, so the test asks just that one bad program
    // doesn't stop the listing.
    EXPECT_NO_THROW(document_fonts(doc));
}
