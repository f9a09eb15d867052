// Lines of pdflatex (OT1 accents, T1 bitmap Type 3 fonts), groff and LibreOffice documents
// retyped and moved: the letters the user did not change stay the glyphs they were, read back
// by pdftotext and pdffonts, and a move adds no font to the file.
#include "core/editing/line_edits.h"
#include "editing_fixtures.h"
#include "pdf_builder.h"
#include "ppm.h"
#include "producer_suite.h"
#include "producers.h"

#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

constexpr const char* ACCENTS = R"(\documentclass{article}
\pagestyle{empty}
\begin{document}
\noindent The caf\'e owner Schr\"odinger met Ho\`ang in Z\"urich on Monday.\par
\noindent H\`an Th\`anh wrote a second line na\"\i ve.
\end{document}
)";

constexpr const char* BITMAP = R"(\documentclass{article}
\usepackage[T1]{fontenc}
\pagestyle{empty}
\begin{document}
\noindent First paragraph in bitmap letters.\par
\noindent Second paragraph with some more words in it.
\begin{itemize}
\item Listed point one.
\end{itemize}
\end{document}
)";

// A bulleted list as LibreOffice Writer sets it: the bullet, a tab, then the words, all in
// one font. (Its HTML import loses the first paragraph and adds an empty page.)
constexpr const char* OFFICE_LIST = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<text:list-style style:name="L1">
<text:list-level-style-bullet text:level="1" text:bullet-char="&#x2022;">
<style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
<style:list-level-label-alignment text:label-followed-by="listtab" text:list-tab-stop-position="0.5in"
 fo:text-indent="-0.25in" fo:margin-left="0.5in"/>
</style:list-level-properties>
</text:list-level-style-bullet>
</text:list-style>
</office:automatic-styles>
<office:body><office:text>
<text:p>A short list follows.</text:p>
<text:list text:style-name="L1">
<text:list-item><text:p>First item of the list</text:p></text:list-item>
<text:list-item><text:p>Second item of the list</text:p></text:list-item>
</text:list>
</office:text></office:body>
</office:document>
)";

// The fonts pdffonts lists: name, type and whether embedded and a subset, one per row.
QStringList font_rows(const QString& pdf)
{
    QStringList rows;
    const QStringList lines = test::poppler_fonts(pdf).split('\n', Qt::SkipEmptyParts);
    for (qsizetype i = 2; i < lines.size(); ++i)
        rows.append(lines[i].simplified());
    return rows;
}

// The left edge of the first word poppler reads as `word`; none when there is none.
std::optional<double> word_left(const QString& pdf, const QString& word)
{
    QByteArray bbox;
    if (test::run_tool("pdftotext", {"-bbox", pdf, "-"}, &bbox) != 0)
        return std::nullopt;
    const QRegularExpression box(R"re(<word xMin="([\d.]+)" yMin="[\d.]+" xMax="[\d.]+" yMax="[\d.]+">)re" +
                                 QRegularExpression::escape(word) + "<");
    const QRegularExpressionMatch m = box.match(QString::fromUtf8(bbox));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toDouble();
}

// The furthest right any word reaches as poppler reads the page.
double text_right(const QString& pdf)
{
    QByteArray bbox;
    test::run_tool("pdftotext", {"-bbox", pdf, "-"}, &bbox);
    static const QRegularExpression box(R"re(<word xMin="[\d.]+" yMin="[\d.]+" xMax="([\d.]+)")re");
    double right = 0;
    for (auto it = box.globalMatch(QString::fromUtf8(bbox)); it.hasNext();)
        right = std::max(right, it.next().captured(1).toDouble());
    return right;
}

// A page as one reader draws it, in grey at two pixels a point, so that a move by whole
// points moves whole pixels and the antialiasing stays the same.
struct Drawing {
    int width = 0;
    int height = 0;
    QByteArray grey;

    int at(int x, int y) const
    {
        return x < 0 || y < 0 || x >= width || y >= height ? 255 : uchar(grey[qsizetype(y) * width + x]);
    }
};
constexpr int PIXELS_A_POINT = 2;

// Page 1 drawn by "poppler" (pdftoppm) or "MuPDF" (mutool); none when the reader failed.
std::optional<Drawing> drawn_by(const QString& reader, const QString& pdf, const QTemporaryDir& dir)
{
    const QString dpi = QString::number(72 * PIXELS_A_POINT);
    const QString out = dir.filePath(reader + ".ppm");
    QFile::remove(out);
    const bool ok = reader == "poppler"
                        ? test::run_tool("pdftoppm", {"-r", dpi, "-f", "1", "-l", "1", "-singlefile", pdf,
                                                      dir.filePath(reader)}) == 0
                        : test::run_tool(test::mutool_path(), {"draw", "-q", "-r", dpi, "-c", "rgb", "-o", out, pdf, "1"}) == 0;
    const mupdf::RgbPixels rgb = ok ? test::read_ppm(test::read_file(out)) : mupdf::RgbPixels{};
    if (rgb.width <= 0)
        return std::nullopt;
    Drawing d{rgb.width, rgb.height, QByteArray(qsizetype(rgb.width) * rgb.height, 0)};
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const qsizetype p = qsizetype(y) * rgb.stride + x * 3;
            d.grey[qsizetype(y) * d.width + x] =
                char((uchar(rgb.samples[p]) + uchar(rgb.samples[p + 1]) + uchar(rgb.samples[p + 2])) / 3);
        }
    return d;
}

// Ink: darker than mid grey after a 3 x 3 blur, which evens out how readers shade an edge.
bool inked(const Drawing& d, int x, int y)
{
    int sum = 0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            sum += d.at(x + i, y + j);
    return sum < 9 * 128;
}

// The share of the ink in `area` of a, and in the same area of b moved by `offset`, that has no
// ink of the other within a pixel. Near 0 when the same letters stand in the same places; a
// letter in another font, or moved by a point, leaves much of its ink unmatched. 1 without ink.
double unmatched_ink(const Drawing& a, const QRect& area, const Drawing& b, QPoint offset)
{
    const auto near_ink = [](const Drawing& d, int x, int y) {
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (inked(d, x + i, y + j))
                    return true;
        return false;
    };
    int ink = 0;
    int lone = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint q = QPoint(x, y) + offset;
            if (inked(a, x, y)) {
                ++ink;
                lone += near_ink(b, q.x(), q.y()) ? 0 : 1;
            }
            if (inked(b, q.x(), q.y())) {
                ++ink;
                lone += near_ink(a, x, y) ? 0 : 1;
            }
        }
    return ink == 0 ? 1.0 : double(lone) / ink;
}

// Page points (y down) as pixels.
QRect pixels(const QRectF& points)
{
    return QRect(QPoint(int(points.left() * PIXELS_A_POINT), int(points.top() * PIXELS_A_POINT)),
                 QPoint(int(points.right() * PIXELS_A_POINT), int(points.bottom() * PIXELS_A_POINT)));
}

class ProducerLines : public test::ProducerSuite<ProducerLines> {
protected:
    ProducerLines() : ProducerSuite({"pdffonts", "pdftotext"}) {}
    static std::optional<TextLine> find(PdfSession& s, const QString& start, QStringList* all = nullptr)
    {
        for (const TextLine& l : text_lines(s, 0)) {
            if (all)
                all->append(l.text + " [" + l.font + "]");
            if (l.text.startsWith(start))
                return l;
        }
        return std::nullopt;
    }
    TextLine line(PdfSession& s, const QString& start)
    {
        QStringList all;
        if (const auto l = find(s, start, &all))
            return *l;
        ADD_FAILURE() << "no line " << start.toStdString() << " in " << all.join('|').toStdString();
        return {};
    }
};

TEST_F(ProducerLines, TexAccentsReadAsLettersAndARetypeKeepsThemDrawnAsTheyWere)
{
    QString why;
    const QString tex = test::latex_pdf(work, "accents.pdf", ACCENTS, &why);
    if (tex.isEmpty())
        GTEST_SKIP() << why.toStdString();
    auto session = PdfSession::open(tex);
    const TextLine first = line(*session, "The caf");
    EXPECT_EQ(first.text, QStringLiteral("The café owner Schrödinger met Hoàng in Zürich on Monday."));
    EXPECT_EQ(line(*session, "H").text, QStringLiteral("Hàn Thành wrote a second line naïve."));

    replace_line(*session, first, QStringLiteral("The café owner Schrödinger met Hoàng in Zürich on Sunday."));
    QStringList all;
    EXPECT_TRUE(find(*session, QStringLiteral("The café owner Schrödinger met Hoàng in Zürich on Sunday."), &all))
        << all.join('|').toStdString();
    const QString saved = save(*session, "accents-edited.pdf");
    // pdftotext writes a joined accent as a combining mark.
    const QString text = test::poppler_text(saved).simplified().normalized(QString::NormalizationForm_C);
    EXPECT_TRUE(text.contains(QStringLiteral("The café owner Schrödinger met Hoàng in Zürich on Sunday.")))
        << text.toStdString();
    // The untouched words are the same glyphs: pdftotext joins them as it did in the original.
    EXPECT_FALSE(text.contains(QChar(0xB4))) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0xA8))) << text.toStdString();
    // The accented words were not set again in a standard font.
    EXPECT_FALSE(test::poppler_fonts(saved).contains("Times")) << test::poppler_fonts(saved).toStdString();
    EXPECT_LT(QFileInfo(saved).size() - QFileInfo(tex).size(), 40000);
}

TEST_F(ProducerLines, MovedType3LinesAndBulletsKeepTheirGlyphsAndAddNoFont)
{
    QString why;
    const QString tex = test::latex_pdf(work, "bitmap.pdf", BITMAP, &why);
    if (tex.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!test::poppler_fonts(tex).contains("Type 3"))
        GTEST_SKIP() << "this TeX has outline fonts for T1";
    const QString before = test::poppler_text(tex).simplified();
    auto session = PdfSession::open(tex);
    QStringList all;
    for (const TextLine& l : text_lines(*session, 0))
        all << l.text;
    const TextLine second = line(*session, "Second paragraph");
    QList<LineMove> group{{second, 0, 30, std::nullopt}};
    for (const TextLine& l : text_lines(*session, 0))
        if (l.rect.top() > second.rect.bottom() + 2)  // the bullet and its item
            group.append({l, 15, 0, std::nullopt});
    ASSERT_GE(group.size(), 2) << all.join('|').toStdString();
    move_group(*session, group, {});
    const QString saved = save(*session, "bitmap-moved.pdf");
    const QString text = test::poppler_text(saved).simplified();
    EXPECT_TRUE(text.contains("Second paragraph with some more words in it.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Listed point one.")) << text.toStdString();
    // The bullet reads as it did before, not as a question mark.
    EXPECT_EQ(text.count('?'), before.count('?')) << text.toStdString();
    for (const QString& word : before.split(' '))
        EXPECT_TRUE(text.contains(word)) << word.toStdString() << " in " << text.toStdString();
    EXPECT_EQ(font_rows(saved).size(), font_rows(tex).size()) << test::poppler_fonts(saved).toStdString();
    EXPECT_LT(QFileInfo(saved).size() - QFileInfo(tex).size(), 4000);
}

// groff -P-e embeds whole fonts: a retyped word is written through the font object the line
// already uses, so the file keeps one copy of the font.
TEST_F(ProducerLines, RetypedWordOnAnEmbeddedGroffPageUsesThePageFont)
{
    QString why;
    const QString roff = test::groff_pdf(work, "groff-embedded.pdf",
                                         ".LP\nThe quick brown fox jumps over the lazy dog near the river bank.\n"
                                         ".LP\nA second paragraph follows here.\n",
                                         {"-ms", "-P-e"}, &why);
    if (roff.isEmpty())
        GTEST_SKIP() << why.toStdString();
    auto session = PdfSession::open(roff);
    const TextLine first = line(*session, "The quick");
    // A wider word and one with a letter the line did not draw before.
    replace_line(*session, first, QStringLiteral("The quick brown fox jumps over the sleepy Wolf near the river bank."));
    QStringList all;
    EXPECT_TRUE(find(*session, QStringLiteral("The quick brown fox jumps over the sleepy Wolf near the river bank."), &all))
        << all.join('|').toStdString();
    const QString saved = save(*session, "groff-embedded-edited.pdf");
    const QString text = test::poppler_text(saved).simplified();
    EXPECT_TRUE(text.contains("The quick brown fox jumps over the sleepy Wolf near the river bank.")) << text.toStdString();
    EXPECT_EQ(font_rows(saved), font_rows(roff)) << test::poppler_fonts(saved).toStdString();
    EXPECT_LT(QFileInfo(saved).size() - QFileInfo(roff).size(), 4000);

    // A letter the font object's encoding lacks takes a font object of its own that shares the
    // embedded program.
    replace_line(*session, line(*session, "The quick"),
                 QStringLiteral("The quick brown fox jumps over the sleepy Wolf near the river Dőbank."));
    const QString again = save(*session, "groff-embedded-edited-again.pdf");
    EXPECT_TRUE(test::poppler_text(again).simplified().contains("the river Dőbank.")) << test::poppler_text(again).toStdString();
    EXPECT_LT(QFileInfo(again).size() - QFileInfo(roff).size(), 8000) << test::poppler_fonts(again).toStdString();
}

// A list item keeps the gap after its bullet when it is retyped or set in bold.
TEST_F(ProducerLines, ListItemsKeepTheGapAfterTheirBullet)
{
    const QList<test::Produced> cases{
        test::produced("LibreOffice",
                       [&](QString* why) { return test::libreoffice_pdf(work, "list.fodt", OFFICE_LIST, why); }),
        test::produced("groff", [&](QString* why) {
            return test::groff_pdf(work, "groff-list.pdf",
                                   ".IP \\(bu 2\nFirst item of the list\n.IP \\(bu 2\nSecond item of the list\n",
                                   {"-ms"}, why);
        }),
    };
    for (const test::Produced& c : cases) {
        SCOPED_TRACE(c.producer);
        if (!c.made())
            continue;
        const std::optional<double> before = word_left(c.pdf, "Second");
        ASSERT_TRUE(before);
        // A plain retype, a letter the line's font lacks (the line is written in another font),
        // and bold.
        for (const QString& change : {QStringLiteral("Second,"), QStringLiteral("Secőnd"), QString()}) {
            const bool bold = change.isEmpty();
            auto session = PdfSession::open(c.pdf);
            QStringList all;
            std::optional<TextLine> item;
            for (const TextLine& l : text_lines(*session, 0)) {
                all << l.text;
                if (l.text.contains("Second item"))
                    item = l;
            }
            ASSERT_TRUE(item) << all.join('|').toStdString();
            if (bold) {
                Restyle style;
                style.bold = true;
                restyle_line(*session, *item, style);
            } else {
                QString text = item->text;
                replace_line(*session, *item, text.replace("Second", change));
            }
            const QString saved = save(*session, "list-" + QString::number(change.size()) + ".pdf");
            const std::optional<double> after = word_left(saved, bold ? QStringLiteral("Second") : change);
            ASSERT_TRUE(after) << test::poppler_text(saved).toStdString();
            EXPECT_NEAR(*after, *before, 0.5) << (bold ? "bold" : change.toStdString()) << " " << all.join('|').toStdString();
        }
    }
}

// A justified line set in bold keeps the paragraph's right margin: its word spaces narrow.
// groff draws a page in one text object without tags: a retyped line goes back where the old
// one stood in the content, so that readers that follow the content (pdftotext -raw, MuPDF's
// text) meet it between its neighbours.
TEST_F(ProducerLines, RetypedGroffLineKeepsItsPlaceInTheContent)
{
    QString why;
    const QString roff = test::groff_pdf(work, "order.pdf",
                                         ".LP\nThe first paragraph opens the page.\n"
                                         ".LP\nA second paragraph follows here.\n"
                                         ".LP\nA third one closes it.\n",
                                         {"-ms"}, &why);
    if (roff.isEmpty())
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char* line;
        const char* typed;
    };
    for (const Case& c : {Case{"A second paragraph follows here.", "A second paragraph comes next."},
                          Case{"The first paragraph opens the page.", "The opening paragraph starts it."}}) {
        SCOPED_TRACE(c.line);
        auto session = PdfSession::open(roff);
        replace_line(*session, line(*session, c.line), c.typed);
        QStringList drawn;
        for (const mupdf::StextBlock& b : page_text(session->doc(), 0))
            for (const mupdf::StextLine& l : b.lines) {
                QString text;
                for (const mupdf::StextSpan& sp : l.spans)
                    text += sp.text;
                if (!text.trimmed().isEmpty())
                    drawn.append(text.simplified());
            }
        const QString expected = QString("The first paragraph opens the page.|A second paragraph follows here.|"
                                         "A third one closes it.")
                                     .replace(c.line, c.typed);
        EXPECT_TRUE(drawn.join('|').startsWith(expected)) << drawn.join('|').toStdString();
        const QString saved = save(*session, "order-retyped.pdf");
        QByteArray raw;
        ASSERT_EQ(test::run_tool("pdftotext", {"-raw", saved, "-"}, &raw), 0);
        EXPECT_TRUE(QString::fromUtf8(raw).simplified().startsWith(QString(expected).replace('|', ' ')))
            << raw.constData();
    }
}

TEST_F(ProducerLines, BoldJustifiedLineKeepsTheMeasure)
{
    QString why;
    const QString roff = test::groff_pdf(
        work, "justified.pdf",
        ".LP\nThe committee reviewed every proposal submitted during the spring session and "
        "agreed that the remaining budget should be spent on the library, the laboratories and "
        "the new reading rooms that students asked for in several letters.\n",
        {"-ms"}, &why);
    if (roff.isEmpty())
        GTEST_SKIP() << why.toStdString();
    auto session = PdfSession::open(roff);
    const TextLine first = line(*session, "The committee");
    Restyle style;
    style.bold = true;
    restyle_line(*session, first, style);
    const QString saved = save(*session, "justified-bold.pdf");
    EXPECT_LE(text_right(saved), text_right(roff) + 0.5);
    // The bold words stand apart, each after the one before.
    QByteArray bbox;
    ASSERT_EQ(test::run_tool("pdftotext", {"-bbox", saved, "-"}, &bbox), 0);
    static const QRegularExpression box(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)")re");
    double last_right = 0;
    double first_y = -1;
    int words = 0;
    for (auto it = box.globalMatch(QString::fromUtf8(bbox)); it.hasNext();) {
        const auto m = it.next();
        if (first_y < 0)
            first_y = m.captured(2).toDouble();
        if (std::abs(m.captured(2).toDouble() - first_y) > 1)
            break;
        EXPECT_GE(m.captured(1).toDouble(), last_right + 0.5) << "word " << words;
        last_right = m.captured(3).toDouble();
        ++words;
    }
    EXPECT_EQ(words, first.text.simplified().count(' ') + 1);

    // Much larger letters can't keep the measure: the line is left as it was, with a reason.
    const QString bold_text = line(*session, "The committee").text;
    Restyle larger;
    larger.size = 16;
    EXPECT_THROW(restyle_line(*session, line(*session, "The committee"), larger), PdfError);
    EXPECT_EQ(line(*session, "The committee").text, bold_text);
    EXPECT_TRUE(line(*session, "The committee").bold());
    const QString text = test::poppler_text(saved).simplified();
    EXPECT_TRUE(text.contains(first.text.simplified())) << text.toStdString();
    EXPECT_TRUE(test::poppler_fonts(saved).contains("Bold")) << test::poppler_fonts(saved).toStdString();
}

// The words the user did not change are drawn as they were, where they were (moved along with
// the line), by poppler and by MuPDF alike; and both draw the edited line the same.
TEST_F(ProducerLines, EditedLinesDrawTheSameInPopplerAndMuPDF)
{
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    struct Case {
        const char* producer;
        QString pdf;
        QString why;
        QString line;  // how the edited line starts
        QString from;  // the word retyped, or none for a move
        QString to;
        double dx = 0;
        double dy = 0;
    };
    QList<Case> cases;
    const auto add = [&](const char* producer, const QString& pdf, const QString& why, const QString& line,
                         const QString& from, const QString& to, double dx, double dy) {
        cases.append({producer, pdf, why, line, from, to, dx, dy});
    };
    QString why;
    QString pdf = test::latex_pdf(work, "accents.pdf", ACCENTS, &why);
    add("pdflatex OT1, retyped", pdf, why, "The caf", "Monday.", "Sunday.", 0, 0);
    add("pdflatex OT1, moved", pdf, why, "H", {}, {}, 20, 200);
    pdf = test::latex_pdf(work, "bitmap.pdf", BITMAP, &why);
    add("pdflatex T1, moved", pdf, why, "Second paragraph", {}, {}, 0, 300);
    add("pdflatex T1, retyped", pdf, why, "Listed point", "one.", "two.", 0, 0);
    pdf = test::dvipdfmx_pdf(work, "dvipdfmx.pdf", ACCENTS, &why);
    add("dvipdfmx, retyped", pdf, why, "The caf", "Monday.", "Sunday.", 0, 0);
    add("dvipdfmx, moved", pdf, why, "H", {}, {}, 0, 200);
    pdf = test::libreoffice_pdf(work, "list.fodt", OFFICE_LIST, &why);
    add("LibreOffice list, retyped", pdf, why, "\u2022 Second item", "list", "lists", 0, 0);
    add("LibreOffice list, moved", pdf, why, "\u2022 First item", {}, {}, 0, 300);
    pdf = test::groff_pdf(work, "groff-embedded.pdf",
                          ".LP\nThe quick brown fox jumps over the lazy dog near the river bank.\n"
                          ".LP\nA second paragraph follows here.\n",
                          {"-ms", "-P-e"}, &why);
    add("groff -P-e, retyped", pdf, why, "The quick", "lazy", "sleepy", 0, 0);
    add("groff -P-e, moved", pdf, why, "A second", {}, {}, 10, 300);

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.producer);
        if (c.pdf.isEmpty()) {
            // dvipdfmx comes with a TeX installation that may have only pdflatex.
            std::printf("skipped %s: %s\n", c.producer, qPrintable(c.why));
            continue;
        }
        auto session = PdfSession::open(c.pdf);
        const TextLine before = line(*session, c.line);
        // Where the words kept stand: the whole line when it moves, else the page up to the
        // word retyped (a list item's bullet included).
        QRectF kept = before.rect.adjusted(-2, -2, 2, 2);
        if (!c.from.isEmpty()) {
            const std::optional<double> changed = word_left(c.pdf, c.from);
            ASSERT_TRUE(changed) << c.from.toStdString();
            kept.setLeft(0);
            kept.setRight(*changed - 1);
            QString text = before.text;
            replace_line(*session, before, text.replace(c.from, c.to));
        } else {
            move_line(*session, before, c.dx, c.dy);
        }
        const QString saved = save(*session, QStringLiteral("drawn-%1.pdf").arg(++n));
        const QPoint offset(int(c.dx * PIXELS_A_POINT), int(c.dy * PIXELS_A_POINT));
        std::optional<Drawing> old[2];
        std::optional<Drawing> edited[2];
        int r = 0;
        for (const QString reader : {"poppler", "MuPDF"}) {
            old[r] = drawn_by(reader, c.pdf, work);
            edited[r] = drawn_by(reader, saved, work);
            ASSERT_TRUE(old[r] && edited[r]) << reader.toStdString();
            EXPECT_LT(unmatched_ink(*old[r], pixels(kept), *edited[r], offset), 0.02) << reader.toStdString();
            // A shift of one point is plain to see: the measure tells letters in place apart.
            EXPECT_GT(unmatched_ink(*old[r], pixels(kept), *edited[r], offset + QPoint(PIXELS_A_POINT, 0)), 0.1)
                << reader.toStdString();
            ++r;
        }
        // The readers differ no more on the edited line than they did on the line as it was
        // (bitmap Type 3 letters are scaled a little differently by each).
        const TextLine after = c.from.isEmpty() ? line(*session, c.line) : line(*session, before.text.left(6));
        const double readers_before =
            unmatched_ink(*old[0], pixels(before.rect.adjusted(-2, -2, 2, 2)), *old[1], {});
        EXPECT_LT(unmatched_ink(*edited[0], pixels(after.rect.adjusted(-2, -2, 2, 2)), *edited[1], {}),
                  readers_before + 0.05)
            << "poppler and MuPDF draw the edited line differently";
    }
}

}  // namespace

namespace {

constexpr const char* SIGNS = R"(\documentclass{article}
\pagestyle{empty}
\begin{document}
\noindent An effective data handling and storage plan.\par
\noindent Third line stays.
\end{document}
)";

// Narrow word spaces: in bold "err" is a tenth of the size wider and stays at its start, so
// the gap after it is narrower than MuPDF takes for a space.
constexpr const char* TIGHT = R"(\documentclass{article}
\pagestyle{empty}
\begin{document}
\noindent An effective data handling and storage plan.\par
{\spaceskip=2.4pt \noindent Stir it or err then go on\par}
\end{document}
)";

// Bold widens each word but keeps it at its start where it fits: the words still read apart to
// the program's own line reader and to poppler, after saving and reopening, and a later edit of
// the line that carries the bold words keeps their spaces.
TEST_F(ProducerLines, BoldKeepsEveryWordSpaceReadable)
{
    struct Case {
        const char* what;
        const char* tex;
        QString start;  // how the line starts
        QString typed;  // what it is retyped to before Bold; empty: it keeps its text
        QString first;  // its first word, and what a later edit makes of it
        QString then;
        QString after;  // a word after a gap that Bold narrows, which keeps its place; none when the line reflows
    };
    const Case cases[] = {
        // The arrow and the Omega come from fallback fonts; no reader takes a gap after an
        // arrow for a space.
        {"signs", SIGNS, "Third line", QStringLiteral("Third line \u2192 stays \u03a9."), "Third", "Fourth", {}},
        {"tight", TIGHT, "Stir it", {}, "Stir", "Mix", "then"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        const QString tex = test::latex_pdf(work, QStringLiteral("%1.pdf").arg(c.what), c.tex, &why);
        if (tex.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const double right = text_right(tex);
        auto session = PdfSession::open(tex);
        if (!c.typed.isEmpty())
            replace_line(*session, line(*session, c.start), c.typed);
        const QString text = line(*session, c.start).text;
        ASSERT_EQ(text.count(' '), text.simplified().count(' '));
        const QString plain = save(*session, QStringLiteral("%1-plain.pdf").arg(c.what));
        Restyle bold;
        bold.bold = true;
        restyle_line(*session, line(*session, c.start), bold);
        EXPECT_EQ(line(*session, c.start).text, text);
        EXPECT_TRUE(line(*session, c.start).bold());
        const QString saved = save(*session, QStringLiteral("%1-bold.pdf").arg(c.what));
        EXPECT_TRUE(test::poppler_text(saved).simplified().contains(text)) << test::poppler_text(saved).toStdString();
        EXPECT_LE(text_right(saved), right + 0.5);
        if (!c.after.isEmpty()) {
            const std::optional<double> place = word_left(plain, c.after);
            const std::optional<double> bold_place = word_left(saved, c.after);
            ASSERT_TRUE(place && bold_place);
            EXPECT_NEAR(*bold_place, *place, 0.1);
        }

        auto reopened = PdfSession::open(saved);
        EXPECT_EQ(line(*reopened, c.start).text, text);
        QString again = text;
        again.replace(c.first, c.then);
        replace_line(*reopened, line(*reopened, c.start), again);
        EXPECT_EQ(line(*reopened, c.then).text, again);
        // A move carries the line as it is drawn, spaces and all.
        move_line(*reopened, line(*reopened, c.then), 0, 60);
        EXPECT_EQ(line(*reopened, c.then).text, again);
        const QString twice = save(*reopened, QStringLiteral("%1-again.pdf").arg(c.what));
        EXPECT_TRUE(test::poppler_text(twice).simplified().contains(again)) << test::poppler_text(twice).toStdString();
        EXPECT_LE(text_right(twice), right + 0.5);
        EXPECT_EQ(test::poppler_text(twice).count(again), 1);
    }
}

}  // namespace
