// Lines of pdflatex (OT1 accents, T1 bitmap Type 3 fonts), groff and LibreOffice documents
// retyped and moved: the letters the user did not change stay the glyphs they were, read back
// by pdftotext and pdffonts, and a move adds no font to the file.
#include "core/editing/line_edits.h"
#include "editing_fixtures.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QFileInfo>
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

class ProducerLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"pdffonts", "pdftotext"})
            if (!test::tool_available(tool))
                GTEST_SKIP() << tool << " is not installed";
    }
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
    QString save(PdfSession& s, const QString& name)
    {
        const QString path = work.filePath(name);
        s.save_as(path);
        if (test::tool_available("qpdf"))
            EXPECT_EQ(test::run_tool("qpdf", {"--check", path}), 0);
        return path;
    }
    QTemporaryDir work;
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
    struct Case {
        const char* producer;
        QString pdf;
        QString why;
    };
    QList<Case> cases;
    Case office{"LibreOffice", {}, {}};
    office.pdf = test::libreoffice_pdf(work, "list.html",
                                       "<html><body><ul><li>First item of the list</li>"
                                       "<li>Second item of the list</li></ul></body></html>",
                                       &office.why);
    cases.append(office);
    Case roff{"groff", {}, {}};
    roff.pdf = test::groff_pdf(work, "list.pdf",
                               ".IP \\(bu 2\nFirst item of the list\n.IP \\(bu 2\nSecond item of the list\n",
                               {"-ms"}, &roff.why);
    cases.append(roff);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.producer);
        if (c.pdf.isEmpty()) {
            ADD_FAILURE() << c.why.toStdString();
            continue;
        }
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

}  // namespace
