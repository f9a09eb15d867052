// Lines retyped, moved, restyled and added on documents made by pdflatex (Type 1 Computer
// Modern) and LibreOffice (TrueType subsets), read back by poppler and Ghostscript: the fonts
// written must be ones every reader draws, and the words must extract with their spaces.
#include "core/editing/line_edits.h"
#include "core/editing/page_text_writer.h"
#include "core/fonts/fonts.h"
#include "core/fonts/type1_program.h"
#include "editing_fixtures.h"
#include "pdf_builder.h"
#include "ppm.h"
#include "producer_suite.h"
#include "producers.h"

#include <QFileInfo>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

constexpr const char* TEX = R"(\documentclass{article}
\pagestyle{empty}
\begin{document}
\noindent An effective data handling and storage plan.\par
\noindent Second line of the official manual.\par
\noindent Third line stays.
\end{document}
)";

constexpr const char* OFFICE_TEXT = "The quick data handling plan.\n\nSecond paragraph stays.\n";

// The box of the pixels darker than mid grey in rows [top, bottom); empty when none.
QRect ink(const mupdf::RgbPixels& px, int top, int bottom)
{
    QRect box;
    for (int y = std::max(top, 0); y < std::min(bottom, px.height); ++y)
        for (int x = 0; x < px.width; ++x) {
            const qsizetype at = qsizetype(y) * px.stride + x * 3;
            if (uchar(px.samples[at]) + uchar(px.samples[at + 1]) + uchar(px.samples[at + 2]) < 3 * 128)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// The page drawn at 72 dpi by MuPDF, poppler and Ghostscript (a reader that is missing is left out).
QList<std::pair<QString, mupdf::RgbPixels>> renders(const QString& pdf, const QTemporaryDir& dir)
{
    QList<std::pair<QString, mupdf::RgbPixels>> out;
    const QString mu = dir.filePath("mu.ppm");
    if (test::run_tool(test::mutool_path(), {"draw", "-q", "-r", "72", "-c", "rgb", "-o", mu, pdf, "1"}) == 0)
        out.append({"MuPDF", test::read_ppm(test::read_file(mu))});
    if (test::run_tool("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf, dir.filePath("pop")}) == 0)
        out.append({"poppler", test::read_ppm(test::read_file(dir.filePath("pop.ppm")))});
    const QString gs = dir.filePath("gs.ppm");
    if (test::tool_available("gs") &&
        test::run_tool("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r72", "-dFirstPage=1",
                              "-dLastPage=1", "-o", gs, pdf}) == 0)
        out.append({"Ghostscript", test::read_ppm(test::read_file(gs))});
    return out;
}

// Every reader draws the line's band (unrotated points, y down) with the same ink box, give or
// take the anti-aliasing of a descender; a wrong font program moves whole letters.
void expect_same_drawing(const QString& pdf, const QTemporaryDir& dir, double top, double bottom)
{
    const auto drawn = renders(pdf, dir);
    ASSERT_FALSE(drawn.isEmpty());
    const QRect first = ink(drawn[0].second, int(top), int(bottom) + 1);
    ASSERT_FALSE(first.isEmpty()) << "MuPDF draws nothing there";
    for (const auto& [reader, pixels] : drawn) {
        const QRect box = ink(pixels, int(top), int(bottom) + 1);
        EXPECT_LE(std::abs(box.left() - first.left()), 3) << reader.toStdString();
        EXPECT_LE(std::abs(box.right() - first.right()), 3) << reader.toStdString();
        EXPECT_LE(std::abs(box.top() - first.top()), 3) << reader.toStdString();
        EXPECT_LE(std::abs(box.bottom() - first.bottom()), 3) << reader.toStdString();
    }
}

// pdffonts' table without complaints: no warning and no Type 1 program behind a CID font.
void expect_sound_fonts(const QString& pdf)
{
    QByteArray out;
    ASSERT_EQ(test::run_tool("sh", {"-c", "pdffonts \"$0\" 2>&1", pdf}, &out), 0);
    const QString table = QString::fromUtf8(out);
    EXPECT_FALSE(table.contains("Mismatch")) << table.toStdString();
    EXPECT_FALSE(table.contains("Error")) << table.toStdString();
    EXPECT_FALSE(table.contains("Warning")) << table.toStdString();
}

class ProducerFonts : public test::ProducerSuite<ProducerFonts> {
protected:
    ProducerFonts() : ProducerSuite({"pdffonts", "pdftotext", "pdftoppm"}) {}
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        tex_ = test::latex_pdf(*dir_, "manual.pdf", TEX, &why_tex_);
        office_ = test::libreoffice_pdf(*dir_, "plan.txt", OFFICE_TEXT, &why_office_);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static TextLine line(PdfSession& s, const QString& text)
    {
        for (const TextLine& l : text_lines(s, 0))
            if (l.text == text)
                return l;
        QStringList all;
        for (const TextLine& l : text_lines(s, 0))
            all << l.text;
        ADD_FAILURE() << "no line " << text.toStdString() << " in " << all.join('|').toStdString();
        return {};
    }

    static QTemporaryDir* dir_;
    static QString tex_, why_tex_, office_, why_office_;
};

QTemporaryDir* ProducerFonts::dir_ = nullptr;
QString ProducerFonts::tex_;
QString ProducerFonts::why_tex_;
QString ProducerFonts::office_;
QString ProducerFonts::why_office_;

TEST_F(ProducerFonts, RetypedMovedAndRestyledTexLinesReadTheSameEverywhere)
{
    if (tex_.isEmpty())
        GTEST_SKIP() << why_tex_.toStdString();
    auto session = PdfSession::open(tex_);
    replace_line(*session, line(*session, "An effective data handling and storage plan."),
                 "An efficient data handling and storage plan.");
    move_line(*session, line(*session, "Second line of the official manual."), 30, 200);
    Restyle bigger;
    bigger.size = 14;
    restyle_line(*session, line(*session, "Third line stays."), bigger);
    // The program's own copy of each line keeps its word spaces, and the moved line's "ffi"
    // still reads as its letters after the later edits wrote into the same font.
    const TextLine retyped = line(*session, "An efficient data handling and storage plan.");
    const TextLine moved = line(*session, "Second line of the official manual.");
    const TextLine restyled = line(*session, "Third line stays.");
    EXPECT_NEAR(restyled.size, 14, 0.01);

    const QString saved = save(*session, "edited.pdf");
    expect_sound_fonts(saved);
    const QString fonts = test::poppler_fonts(saved);
    EXPECT_FALSE(fonts.contains("CID Type 0")) << fonts.toStdString();
    EXPECT_TRUE(QRegularExpression("CMR10 +Type 1 ").match(fonts).hasMatch()) << fonts.toStdString();
    const QString text = test::poppler_text(saved);
    for (const char* words : {"An efficient data handling and storage plan.", "Second line of the official manual.",
                              "Third line stays."})
        EXPECT_TRUE(text.contains(words)) << text.toStdString();
    for (const TextLine& l : {retyped, moved, restyled})
        expect_same_drawing(saved, work, l.rect.top() - 2, l.rect.bottom() + 2);
}

}  // namespace

namespace {

TEST_F(ProducerFonts, FallbackLettersOnAnOfficeLineAreCutDownAndBoldStaysBold)
{
    if (office_.isEmpty())
        GTEST_SKIP() << why_office_.toStdString();
    auto session = PdfSession::open(office_);
    // The document's subset has no curly quotes: the line goes into the fallback font.
    const QString quoted = QStringLiteral("The \u201cquick\u201d data handling plan.");
    replace_line(*session, line(*session, "The quick data handling plan."), quoted);
    const QString saved = save(*session, "quoted.pdf");
    expect_sound_fonts(saved);
    const QString fonts = test::poppler_fonts(saved);
    EXPECT_TRUE(QRegularExpression("[A-Z]{6}\\+NotoSans\\S* +CID TrueType +Identity-H +yes yes yes").match(fonts).hasMatch())
        << fonts.toStdString();
    // The whole fallback file is over 500 KB, about 280 KB compressed.
    EXPECT_LT(QFileInfo(saved).size(), 40000);
    EXPECT_TRUE(test::poppler_text(saved).contains(quoted)) << test::poppler_text(saved).toStdString();
    const TextLine written = line(*session, quoted);
    expect_same_drawing(saved, work, written.rect.top() - 2, written.rect.bottom() + 2);

    // A second line in the fallback with other letters grows the cut font; the first line
    // still draws its quotes.
    const QString dashed = QStringLiteral("Second \u2014 paragraph \u03a9 stays.");
    replace_line(*session, line(*session, "Second paragraph stays."), dashed);
    const QString grown = save(*session, "grown.pdf");
    const QString both = test::poppler_text(grown);
    EXPECT_TRUE(both.contains(quoted) && both.contains(dashed)) << both.toStdString();
    for (const QString& text : {quoted, dashed}) {
        const TextLine l = line(*session, text);
        expect_same_drawing(grown, work, l.rect.top() - 2, l.rect.bottom() + 2);
    }

    // Only the quoted word went into the fallback, which has no bold face: the line turns
    // bold in its own family's real bold face, quotes and all. LibreOffice sets a text file in
    // Liberation Mono where that is installed, else in DejaVu Sans Mono.
    ASSERT_EQ(written.runs.size(), 3);
    EXPECT_EQ(written.runs[1].text, QStringLiteral("\u201cquick\u201d"));
    const QString family = written.runs[0].font.mid(written.runs[0].font.indexOf('+') + 1);
    EXPECT_TRUE(family == "LiberationMono" || family == "DejaVuSansMono") << family.toStdString();
    Restyle bold;
    bold.bold = true;
    restyle_line(*session, written, bold);
    const TextLine thick = line(*session, quoted);
    EXPECT_TRUE(same_font_name(thick.font, family + "-Bold")) << thick.font.toStdString();
    EXPECT_EQ(thick.runs.size(), 1);
    const QString saved_bold = save(*session, "bold.pdf");
    EXPECT_TRUE(test::poppler_text(saved_bold).contains(quoted)) << test::poppler_text(saved_bold).toStdString();

    // Letters no standard face has: a bold face of an installed family, or a clear refusal.
    const QString greek = QStringLiteral("\u03a9\u03bc\u03ad\u03b3\u03b1 plan");
    try {
        add_text(*session, 0, QPointF(72, 400), greek, NewText{.bold = true});
        const TextLine added = line(*session, greek);
        EXPECT_TRUE(added.bold() || added.font.contains("Bold")) << added.font.toStdString();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "No installed font has a bold face that draws every letter of this line.");
    }
}

// A new size or colour on a LuaLaTeX line (an OpenType font as CID-keyed CFF, old-style
// figures, an "ffi" ligature) keeps the line's own font: no standard face comes in, and the
// line reads and draws as before, only bigger or in another colour.
TEST_F(ProducerFonts, RestyledLuaLatexLinesKeepTheirOwnFont)
{
    QString why;
    const QString lua = test::lualatex_pdf(*dir_, "lualatex.pdf", R"(\documentclass{article}
\usepackage{fontspec}
\setmainfont{Latin Modern Roman}[Numbers=OldStyle]
\pagestyle{empty}
\begin{document}
\noindent The official staff of 1863 were efficient.\par\vspace{2em}
\noindent Plain words to stay.
\end{document}
)", &why);
    if (lua.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString text = QStringLiteral("The official staff of 1863 were efficient.");
    struct Case {
        const char* name;
        std::optional<double> size;
        std::optional<std::array<double, 3>> color;
    };
    const std::array<double, 3> navy{0, 0, 0.4};  // dark enough for the ink box of every reader
    for (const Case& c : {Case{"bigger", 14.0, std::nullopt}, Case{"navy", std::nullopt, navy}, Case{"both", 8.0, navy}}) {
        SCOPED_TRACE(c.name);
        auto session = PdfSession::open(lua);
        const TextLine before = line(*session, text);
        restyle_line(*session, before, Restyle{.size = c.size, .color = c.color});
        const TextLine after = line(*session, text);
        EXPECT_NEAR(after.size, c.size.value_or(before.size), 0.05);
        EXPECT_TRUE(same_font_name(after.font, before.font)) << after.font.toStdString();
        EXPECT_NEAR(after.origin.x(), before.origin.x(), 0.05);
        EXPECT_NEAR(after.origin.y(), before.origin.y(), 0.05);
        const double scale = c.size.value_or(before.size) / before.size;
        EXPECT_NEAR(after.rect.width(), before.rect.width() * scale, 0.5);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(after.color[i], c.color.value_or(before.color)[i], 0.01);

        const QString saved = save(*session, QStringLiteral("lualatex-%1.pdf").arg(c.name));
        expect_sound_fonts(saved);
        const QStringList rows = test::poppler_fonts(saved).split('\n', Qt::SkipEmptyParts).mid(2);
        ASSERT_EQ(rows.size(), 1) << rows.join('\n').toStdString();
        EXPECT_TRUE(rows[0].contains("LMRoman10-Regular")) << rows[0].toStdString();
        const QString read = test::poppler_text(saved);
        EXPECT_TRUE(read.contains(text) && read.contains("Plain words to stay.")) << read.toStdString();
        if (!c.color) {
            expect_same_drawing(saved, work, after.rect.top() - 2, after.rect.bottom() + 2);
            continue;
        }
        // Each reader draws the line in the new colour (their edges differ in shading).
        for (const auto& [reader, px] : renders(saved, work)) {
            int blue = 0;
            for (int y = int(after.rect.top()); y <= int(after.rect.bottom()) && y < px.height; ++y)
                for (int x = 0; x < px.width; ++x) {
                    const auto* p = reinterpret_cast<const uchar*>(px.samples.constData()) + qsizetype(y) * px.stride + x * 3;
                    blue += p[2] > p[0] + 60 && p[0] < 120;
                }
            EXPECT_GT(blue, 20) << reader.toStdString();
        }
    }
}

// Letters the document's subset lacks come from the installed face of the line's own family,
// cut down and embedded, never from an unembedded standard font.
TEST_F(ProducerFonts, LettersTheSubsetLacksComeFromTheInstalledFaceOfItsFamily)
{
    if (office_.isEmpty())
        GTEST_SKIP() << why_office_.toStdString();
    auto session = PdfSession::open(office_);
    const TextLine before = line(*session, "Second paragraph stays.");
    const QString family = before.font.mid(before.font.indexOf('+') + 1);
    if (!installed().contains(known_family(before.font).value_or(QString())))
        GTEST_SKIP() << family.toStdString() << " is not installed";
    const QString typed = QStringLiteral("Second zebra waxes jovially.");
    replace_line(*session, before, typed);
    const TextLine after = line(*session, typed);
    EXPECT_EQ(after.runs.size(), 1);
    EXPECT_TRUE(same_font_name(after.font, family)) << after.font.toStdString();
    const QString saved = save(*session, "installed-face.pdf");
    expect_sound_fonts(saved);
    const QString fonts = test::poppler_fonts(saved);
    EXPECT_FALSE(fonts.contains("Courier") || fonts.contains("Helvetica")) << fonts.toStdString();
    for (const QString& row : fonts.split('\n').mid(2)) {
        if (row.trimmed().isEmpty())
            continue;
        EXPECT_TRUE(QRegularExpression(" yes +yes +(yes|no) +\\d+ +\\d+$").match(row).hasMatch()) << row.toStdString();
    }
    EXPECT_TRUE(test::poppler_text(saved).contains(typed)) << test::poppler_text(saved).toStdString();
}

}  // namespace

namespace {

// TeX without outline fonts for its encoding draws letters with bitmap Type 3 fonts; an edit
// on such a page must leave the glyph procedures as the format wants them (d0/d1 first).
TEST_F(ProducerFonts, EditsBesideType3LettersLeaveTheirGlyphsValid)
{
    QString why;
    const QString tex = test::latex_pdf(*dir_, "type3.pdf", R"(\documentclass{article}
\usepackage[T1]{fontenc}
\pagestyle{empty}
\begin{document}
\noindent First line in bitmap letters.\par
\noindent Second line in bitmap letters.
\end{document}
)", &why);
    if (tex.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!test::poppler_fonts(tex).contains("Type 3"))
        GTEST_SKIP() << "this TeX has outline fonts for T1";
    auto session = PdfSession::open(tex);
    delete_line(*session, line(*session, "First line in bitmap letters."));
    const QString saved = save(*session, "type3-edited.pdf");
    QByteArray out;
    ASSERT_EQ(test::run_tool("sh", {"-c", "pdftoppm -r 36 \"$0\" \"$1\" 2>&1", saved, work.filePath("p")}, &out), 0);
    EXPECT_TRUE(out.trimmed().isEmpty()) << out.toStdString();
    const QString text = test::poppler_text(saved);
    EXPECT_FALSE(text.contains("First line")) << text.toStdString();
    EXPECT_TRUE(text.contains("Second line in bitmap letters.")) << text.toStdString();
}

}  // namespace

namespace {

// groff draws with the standard faces, not embedded: a retyped and a moved line stay in a face
// every reader has and read back with their spaces.
TEST_F(ProducerFonts, GroffLinesRetypedAndMovedReadTheSameEverywhere)
{
    QString why;
    const QString roff = test::groff_pdf(*dir_, "groff-edit.pdf",
                                         ".LP\nThe official office keeps its field notes.\n.LP\nA second line stays put.\n",
                                         {"-ms"}, &why);
    if (roff.isEmpty())
        GTEST_SKIP() << why.toStdString();
    auto session = PdfSession::open(roff);
    replace_line(*session, line(*session, "The official office keeps its field notes."),
                 "The efficient office keeps its fine notes.");
    move_line(*session, line(*session, "A second line stays put."), 20, 60);
    const TextLine retyped = line(*session, "The efficient office keeps its fine notes.");
    const TextLine moved = line(*session, "A second line stays put.");
    const QString saved = save(*session, "groff-edited.pdf");
    expect_sound_fonts(saved);
    const QString text = test::poppler_text(saved);
    for (const char* words : {"The efficient office keeps its fine notes.", "A second line stays put."})
        EXPECT_TRUE(text.contains(words)) << text.toStdString();
    for (const TextLine& l : {retyped, moved})
        expect_same_drawing(saved, work, l.rect.top() - 2, l.rect.bottom() + 2);
}

}  // namespace

namespace {

// One row of pdffonts' table.
struct FontRow {
    QString name;
    QString type;
    bool embedded = false;
    bool subset = false;
    bool unicode = false;
};

// pdffonts' rows, cut by the columns its dashed line marks (names may hold spaces).
QList<FontRow> font_rows(const QString& pdf)
{
    const QStringList lines = test::poppler_fonts(pdf).split('\n');
    QList<FontRow> out;
    if (lines.size() < 2)
        return out;
    QList<std::pair<int, int>> cols;
    static const QRegularExpression dashes(QStringLiteral("-+"));
    for (auto it = dashes.globalMatch(lines[1]); it.hasNext();) {
        const auto m = it.next();
        cols.append({int(m.capturedStart()), int(m.capturedLength())});
    }
    if (cols.size() < 6)
        return out;
    for (const QString& line : lines.mid(2)) {
        if (line.trimmed().isEmpty())
            continue;
        auto col = [&](int k) { return line.mid(cols[k].first, cols[k].second).trimmed(); };
        out.append({col(0), col(1), col(3) == "yes", col(4) == "yes", col(5) == "yes"});
    }
    return out;
}

// The rows of `after` whose names `before` has not.
QList<FontRow> added_fonts(const QString& before, const QString& after)
{
    QStringList old;
    for (const FontRow& r : font_rows(before))
        old << r.name;
    QList<FontRow> out;
    for (const FontRow& r : font_rows(after))
        if (!old.contains(r.name))
            out.append(r);
    return out;
}

// Every font the edit embedded is a subset named with its tag and read back through its
// Unicode map; a different cut of a font gets a different tag.
void expect_embedded_subsets(const QList<FontRow>& added)
{
    static const QRegularExpression tagged(QStringLiteral("^[A-Z]{6}\\+\\S+$"));
    QSet<QString> tags;
    for (const FontRow& r : added) {
        if (!r.embedded)
            continue;  // a standard font stays named only
        EXPECT_TRUE(tagged.match(r.name).hasMatch()) << r.name.toStdString();
        EXPECT_TRUE(r.subset && r.unicode) << r.name.toStdString();
        tags.insert(r.name.left(6));
    }
    EXPECT_EQ(tags.size(), std::count_if(added.cbegin(), added.cend(), [](const FontRow& r) { return r.embedded; }));
}

// Ghostscript reads the file to the end without a complaint.
void expect_ghostscript_clean(const QString& pdf)
{
    if (!test::tool_available("gs"))
        return;
    QByteArray out;
    EXPECT_EQ(test::run_tool("sh", {"-c", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage \"$0\" 2>&1", pdf}, &out),
              0);
    EXPECT_FALSE(out.contains("Error") || out.contains("rror")) << out.toStdString();
}

TEST_F(ProducerFonts, FontsAnEditEmbedsAreTaggedSubsets)
{
    QString why;
    const QString roff = test::groff_pdf(*dir_, "groff-plain.pdf",
                                         ".LP\nThe official office keeps its field notes.\n.LP\nA second line stays put.\n",
                                         {"-ms"}, &why);
    struct Case {
        const char* producer;
        QString pdf;
        QString line;
        QString typed;  // empty: the line keeps its text
        bool bold;
    };
    const Case cases[] = {
        // The standard face has no arrow or Omega: an installed font draws them.
        {"groff", roff, "The official office keeps its field notes.", QStringLiteral("The official office keeps \u2192 \u03a9 notes."), false},
        // The bold face of such letters is an installed family's bold.
        {"pdflatex", tex_, "Third line stays.", QStringLiteral("Third line stays \u2192\u03a9."), true},
        // A document's own subset turned bold comes from the installed bold face of its family.
        {"LibreOffice", office_, "Second paragraph stays.", QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.producer);
        if (c.pdf.isEmpty()) {
            ADD_FAILURE() << "" << (c.pdf == roff ? why : c.pdf == tex_ ? why_tex_ : why_office_).toStdString();
            continue;
        }
        auto session = PdfSession::open(c.pdf);
        QString text = c.line;
        if (!c.typed.isEmpty()) {
            replace_line(*session, line(*session, c.line), c.typed);
            text = c.typed;
        }
        if (c.bold) {
            Restyle bold;
            bold.bold = true;
            restyle_line(*session, line(*session, text), bold);
        }
        const TextLine edited = line(*session, text);
        const QString saved = save(*session, QStringLiteral("%1.pdf").arg(c.producer));
        expect_sound_fonts(saved);
        const QList<FontRow> added = added_fonts(c.pdf, saved);
        EXPECT_TRUE(std::any_of(added.cbegin(), added.cend(), [](const FontRow& r) { return r.embedded; }))
            << test::poppler_fonts(saved).toStdString();
        expect_embedded_subsets(added);
        // Whole, the installed fonts behind these letters are hundreds of kilobytes.
        EXPECT_LT(QFileInfo(saved).size() - QFileInfo(c.pdf).size(), 20000);
        EXPECT_TRUE(test::poppler_text(saved).contains(text)) << test::poppler_text(saved).toStdString();
        expect_ghostscript_clean(saved);
        expect_same_drawing(saved, work, edited.rect.top() - 2, edited.rect.bottom() + 2);
    }
}

// A Type 1 program the page does not have yet goes in cut down to the glyphs shown (accented
// letters keep the letter and accent they are built from); a second edit grows the cut so the
// first words still draw.
TEST_F(ProducerFonts, Type1ProgramsGoInCutDownAndGrowWithLaterEdits)
{
    QString why;
    const QString roff = test::groff_pdf(*dir_, "groff-plain.pdf",
                                         ".LP\nThe official office keeps its field notes.\n.LP\nA second line stays put.\n",
                                         {"-ms"}, &why);
    if (roff.isEmpty())
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char* path;
        bool hex;  // the encrypted part written as hexadecimal digits, as PFA files may have it
    };
    const Case cases[] = {
        {"/usr/share/fonts/X11/Type1/NimbusRoman-Regular.pfb", false},
        {"/usr/share/fonts/X11/Type1/NimbusRoman-Regular.pfb", true},
        {"/usr/share/fonts/type1/urw-base35/NimbusSans-Bold.t1", false},
        // Charter builds its accented letters from a letter and an accent.
        {"/usr/share/fonts/type1/texlive-fonts-recommended/bchr8a.pfb", false},
    };
    int tried = 0;
    for (const Case& c : cases) {
        const QString path = QString::fromLatin1(c.path);
        if (!QFileInfo::exists(path))
            continue;
        ++tried;
        SCOPED_TRACE(path.toStdString() + (c.hex ? " as hex" : ""));
        QByteArray whole = test::read_file(path);
        auto program = type1_program(whole);
        ASSERT_TRUE(program);
        if (c.hex) {
            const QByteArray digits = program->data.mid(program->clear_text, program->encrypted).toHex();
            whole = program->data.left(program->clear_text);
            for (qsizetype i = 0; i < digits.size(); i += 64)
                whole += digits.mid(i, 64) + "\n";
            whole += program->data.mid(program->clear_text + program->encrypted);
            program = type1_program(whole);
            ASSERT_TRUE(program);
        }
        auto session = PdfSession::open(roff);
        // The last word is accents over small letters only: without its accents its ink is
        // no taller than an x.
        const QStringList words{QStringLiteral("Caf\u00e9 fa\u00e7ade"), QStringLiteral("\u00c5ngstr\u00f6m seventh"),
                                QStringLiteral("\u00e9\u00e8\u00ea\u00f6")};
        QStringList names;
        for (int k = 0; k < words.size(); ++k) {
            PageTextWriter writer(session->doc(), 0);
            writer.use_program(QStringLiteral("T1"), whole);
            writer.show(QStringLiteral("T1"), words[k], QPointF(72, 300 + 40 * k), 16, {0, 0, 0}, 0);
            writer.finish();
            session->mark_modified();
            const QString saved = save(*session, QStringLiteral("t1-%1.pdf").arg(k));
            expect_sound_fonts(saved);
            const QList<FontRow> added = added_fonts(roff, saved);
            ASSERT_EQ(added.size(), 1) << test::poppler_fonts(saved).toStdString();
            EXPECT_EQ(added[0].type, "Type 1");
            EXPECT_TRUE(added[0].name.endsWith("+" + QString::fromLatin1(program->font_name)))
                << added[0].name.toStdString();
            expect_embedded_subsets(added);
            names << added[0].name;
            const qint64 growth = QFileInfo(saved).size() - QFileInfo(roff).size();
            EXPECT_LT(growth, std::min<qint64>(whole.size() / 2, 20000)) << "whole: " << whole.size();
            const QString text = test::poppler_text(saved);
            for (int j = 0; j <= k; ++j) {
                EXPECT_TRUE(text.contains(words[j])) << text.toStdString();
                expect_same_drawing(saved, work, 300 + 40 * j - 14, 300 + 40 * j + 5);
            }
            expect_ghostscript_clean(saved);
        }
        EXPECT_NE(names[0], names[1]) << "a grown cut is another subset";
        for (const auto& [reader, pixels] : renders(work.filePath("t1-2.pdf"), work))
            EXPECT_GE(ink(pixels, 300 + 80 - 16, 300 + 80 + 4).height(), 10) << reader.toStdString();
    }
    if (tried == 0)
        GTEST_SKIP() << "no Type 1 font is installed";
}

}  // namespace
