// Lines retyped, moved, restyled and added on documents made by pdflatex (Type 1 Computer
// Modern) and LibreOffice (TrueType subsets), read back by poppler and Ghostscript: the fonts
// written must be ones every reader draws, and the words must extract with their spaces.
#include "core/editing/line_edits.h"
#include "editing_fixtures.h"
#include "pdf_builder.h"
#include "ppm.h"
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

class ProducerFonts : public ::testing::Test {
protected:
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
    void SetUp() override
    {
        for (const char* tool : {"pdffonts", "pdftotext", "pdftoppm"})
            if (!test::tool_available(tool))
                GTEST_SKIP() << tool << " is not installed";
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
    // Saved the way the program saves, which keeps editing the same document afterwards.
    QString save(PdfSession& s, const QString& name)
    {
        const QString path = work.filePath(name);
        s.save_as(path);
        if (test::tool_available("qpdf"))
            EXPECT_EQ(test::run_tool("qpdf", {"--check", path}), 0);
        return path;
    }

    static QTemporaryDir* dir_;
    static QString tex_, why_tex_, office_, why_office_;
    QTemporaryDir work;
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
    EXPECT_TRUE(fonts.contains("CMR10                         Type 1            Custom")) << fonts.toStdString();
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
    // bold in its own family's real bold face, quotes and all.
    ASSERT_EQ(written.runs.size(), 3);
    EXPECT_EQ(written.runs[1].text, QStringLiteral("\u201cquick\u201d"));
    Restyle bold;
    bold.bold = true;
    restyle_line(*session, written, bold);
    const TextLine thick = line(*session, quoted);
    EXPECT_TRUE(same_font_name(thick.font, "DejaVuSansMono-Bold")) << thick.font.toStdString();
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
