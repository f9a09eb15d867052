// Rows of a pdflatex table retyped in the line editor: every other letter of the page stays
// drawn once where it was (poppler's picture outside the row, pdftotext's words), and the
// row keeps its columns. A cell whose element says what it reads (/ActualText) is retyped
// like any other, and the editor offers the letters the page shows.
#include "core/editing/text_lines.h"
#include "editing_window.h"
#include "ppm.h"
#include "producers.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/inline_editor.h"
#include "ui/viewer/page_view.h"

#include <QRegularExpression>
#include <QUndoStack>

#include <optional>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// A table float without rules between its rows, in a two-column article.
constexpr const char* SEASONS = R"(\documentclass[twocolumn]{article}
\pagestyle{empty}
\begin{document}
Some words before the table in the first column of the article.
\begin{table}[h]
\centering
\begin{tabular}{lrr}
Season & Days & Rain \\
Spring & 92 & 4.2 \\
Summer & 80 & 5.1 \\
Autumn & 150 & 3.7 \\
Winter & 43 & 2.9 \\
\end{tabular}
\caption{Seasons}
\end{table}
More words after it.
\end{document}
)";

// Page 1 by pdftoppm at 72 dpi, in grey; empty when it failed.
mupdf::RgbPixels poppler_picture(const QString& pdf, const QTemporaryDir& dir, const QString& name)
{
    const QString stem = dir.filePath(name);
    if (run_tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"),
                                              QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                              QStringLiteral("-singlefile"), pdf, stem}) != 0)
        return {};
    return read_ppm(read_file(stem + QStringLiteral(".ppm")));
}

// Pixels that differ outside `spared` (page points, one pixel a point).
int changed_outside(const mupdf::RgbPixels& a, const mupdf::RgbPixels& b, const QRectF& spared)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    int changed = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (spared.contains(QPointF(x + 0.5, y + 0.5)))
                continue;
            const qsizetype p = qsizetype(y) * a.stride + x * 3;
            if (a.samples.mid(p, 3) != b.samples.mid(p, 3))
                ++changed;
        }
    return changed;
}

// Poppler's words with their left edges.
QList<std::pair<QString, double>> poppler_words(const QString& pdf)
{
    QByteArray html;
    run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}, &html);
    static const QRegularExpression word(QStringLiteral(R"re(<word xMin="([\d.]+)"[^>]*>([^<]*)</word>)re"));
    QList<std::pair<QString, double>> out;
    for (auto it = word.globalMatch(QString::fromUtf8(html)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.append({m.captured(2), m.captured(1).toDouble()});
    }
    return out;
}

std::optional<double> left_of(const QList<std::pair<QString, double>>& words, const QString& word)
{
    for (const auto& [w, left] : words)
        if (w == word)
            return left;
    return std::nullopt;
}

class TableRowsTest : public EditingWindowTest {
protected:
    void SetUp() override
    {
        EditingWindowTest::SetUp();
        for (const char* tool : {"pdftoppm", "pdftotext", "qpdf"})
            if (!tool_available(tool))
                GTEST_SKIP() << tool << " is not installed";
    }
    QPoint at(QPointF shown) const { return w->view->mapFromScene(w->view->page_item(0)->mapToScene(shown)); }
    // Double-click on the line (the one with that text, else the one whose box holds that
    // point of the page), type over it, Return.
    void retype(const QString& from, const QString& to, std::optional<QPointF> inside = std::nullopt)
    {
        int n = 0;
        const QList<editing::TextLine> lines = editing::text_lines(*w->session(), 0);
        while (n < lines.size() && (inside ? !lines[n].rect.contains(*inside) : lines[n].text != from))
            ++n;
        ASSERT_LT(n, lines.size()) << from.toStdString();
        const QRectF box = w->view->markup_item(QStringLiteral("txt:0:%1").arg(n))->rect();
        QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at(box.center()));
        flush();
        ASSERT_TRUE(w->edit->editor);
        if (!inside) {
            EXPECT_EQ(w->edit->editor->toPlainText(), from);
        }
        w->edit->editor->selectAll();
        QTest::keyClicks(w->edit->editor, to);
        QTest::keyClick(w->edit->editor, Qt::Key_Return);
        flush();
    }
    QString save_to(const QString& name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(w->save_as(path));
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}), 0);
        return path;
    }
};

TEST_F(TableRowsTest, ARetypedRowLeavesTheRowsAroundItAndKeepsItsColumns)
{
    QString why;
    const QString source = latex_pdf(dir, QStringLiteral("seasons"), SEASONS, &why);
    if (source.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_NO_FATAL_FAILURE(open_editing(source));
    const editing::TextLine* row = nullptr;
    const QList<editing::TextLine> lines = editing::text_lines(*w->session(), 0);
    for (const editing::TextLine& l : lines)
        if (l.text == QStringLiteral("Summer 80 5.1"))
            row = &l;
    ASSERT_TRUE(row) << "the row reads as one line";
    const QRectF edited = row->rect.adjusted(-2, -2, 2, 2);

    ASSERT_NO_FATAL_FAILURE(retype(QStringLiteral("Summer 80 5.1"), QStringLiteral("Winter 80 5.1")));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    const QString saved = save_to(QStringLiteral("seasons-edited.pdf"));

    // Every letter outside the row is drawn as it was, once: a letter drawn twice over
    // itself darkens its edges.
    const mupdf::RgbPixels before = poppler_picture(source, dir, QStringLiteral("before"));
    const mupdf::RgbPixels after = poppler_picture(saved, dir, QStringLiteral("after"));
    ASSERT_GT(before.width, 0);
    EXPECT_EQ(changed_outside(before, after, edited), 0);
    // MuPDF's reading and poppler's agree: each row once.
    QStringList texts;
    for (const editing::TextLine& l : editing::text_lines(*w->session(), 0))
        texts.append(l.text);
    EXPECT_EQ(texts.count(QStringLiteral("Autumn 150 3.7")), 1) << texts.join(" | ").toStdString();
    EXPECT_EQ(texts.count(QStringLiteral("Winter 80 5.1")), 1) << texts.join(" | ").toStdString();
    const QList<std::pair<QString, double>> old_words = poppler_words(source);
    const QList<std::pair<QString, double>> new_words = poppler_words(saved);
    for (const char* word : {"Autumn", "150", "3.7", "Spring", "92", "4.2"}) {
        const auto count = [&](const QList<std::pair<QString, double>>& words) {
            return std::count_if(words.cbegin(), words.cend(), [&](const auto& p) { return p.first == word; });
        };
        EXPECT_EQ(count(new_words), count(old_words)) << word;
    }
    // The row's numbers stay in their columns.
    for (const char* word : {"80", "5.1"}) {
        const auto old_left = left_of(old_words, word);
        const auto new_left = left_of(new_words, word);
        ASSERT_TRUE(old_left && new_left) << word;
        EXPECT_NEAR(*new_left, *old_left, 0.3) << word;
    }
    EXPECT_NEAR(*left_of(new_words, QStringLiteral("Winter")), *left_of(old_words, QStringLiteral("Summer")), 0.3);
}

// A cell whose structure element reads "one hundred twenty" for the "120" drawn: the editor
// offers "120", the retype finds the line by where it stands, and the element keeps its
// title but not the actual text that stood for the old letters.
TEST_F(TableRowsTest, ACellWithActualTextIsRetypedAsItIsDrawn)
{
    const QByteArray content = "/H1 <</MCID 0>> BDC BT /F1 18 Tf 72 700 Td (Totals) Tj ET EMC\n"
                               "/TD <</MCID 1>> BDC BT /F1 12 Tf 72 670 Td (120) Tj ET EMC\n"
                               "/TD <</MCID 2>> BDC BT /F1 12 Tf 160 670 Td (apples) Tj ET EMC\n";
    const QString path = write_file(
        dir, QStringLiteral("cell.pdf"),
        pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 6 0 R /MarkInfo << /Marked true >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /StructParents 0 "
            "/Resources << /Font << /F1 5 0 R >> >> >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            "<< /Type /StructTreeRoot /K [7 0 R] /ParentTree 8 0 R >>",
            "<< /Type /StructElem /S /Table /P 6 0 R /K [9 0 R 10 0 R 11 0 R] >>",
            "<< /Nums [0 [9 0 R 10 0 R 11 0 R]] >>",
            "<< /Type /StructElem /S /H1 /P 7 0 R /Pg 3 0 R /K 0 >>",
            "<< /Type /StructElem /S /TD /P 7 0 R /Pg 3 0 R /K 1 /T (Count) /ActualText (one hundred twenty) >>",
            "<< /Type /StructElem /S /TD /P 7 0 R /Pg 3 0 R /K 2 >>",
        }));
    ASSERT_NO_FATAL_FAILURE(open_editing(path));
    ASSERT_NO_FATAL_FAILURE(retype(QStringLiteral("120"), QStringLiteral("130")));
    ASSERT_EQ(w->undo_stack()->count(), 1) << "the retype was refused";
    QStringList texts;
    for (const editing::TextLine& l : editing::text_lines(*w->session(), 0))
        texts.append(l.text);
    EXPECT_TRUE(texts.contains(QStringLiteral("130"))) << texts.join(" | ").toStdString();
    const QString saved = save_to(QStringLiteral("cell-edited.pdf"));
    QByteArray text;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {saved, QStringLiteral("-")}, &text), 0);
    EXPECT_TRUE(QString::fromUtf8(text).contains(QStringLiteral("130"))) << text.constData();
    QByteArray json;
    ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"), saved}, &json),
              0);
    EXPECT_TRUE(json.contains("\"/T\": \"u:Count\""));
    EXPECT_FALSE(json.contains("one hundred twenty"));
    EXPECT_FALSE(json.contains("/ActualText"));
}

}  // namespace
}  // namespace vivuruzoriz::test
