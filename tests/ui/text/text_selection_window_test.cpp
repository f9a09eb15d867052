// Text selection in a real window: the markup controller's word provider lets a drag over
// page text select words, for the pointer and for the Select Text tool, on turned pages too.
#include "core/markup/markup.h"
#include "core/pages/page_coords.h"
#include "core/storage/settings.h"
#include "core/text/words.h"
#include "fruit_columns.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "ui/markup/markup_controller.h"
#include "ui/text/text_tools.h"
#include "ui/text/word_boxes.h"
#include "ui/viewer/page_view.h"

#include <QClipboard>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

class WindowTextSelectionTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void open(int rotate, const QString& name)
    {
        PageSpec page;
        page.rotate = rotate;
        page.items = {{72, 720, 12, "alpha beta gamma"}, {72, 700, 12, "delta epsilon"}, {72, 680, 12, "zeta eta"}};
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(dir, name, text_pdf({page}))));
        w->view->fit_page();
        flush();
    }
    QPoint at(QPointF shown) const { return w->view->mapFromScene(w->view->page_item(0)->mapToScene(shown)); }
    // The middle of a word as the page shows it.
    QPointF word_at(int index) const
    {
        PdfSession& s = *w->session();
        return to_display(page_geometry(s, 0), page_words(s, 0).at(index).rect).center();
    }
    void drag(QPointF from, QPointF to)
    {
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(from));
        QTest::mouseMove(port, at((from + to) / 2));
        QTest::mouseMove(port, at(to));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(to));
    }
    QString selected() const { return w->text_tools->selected_text(); }
};

TEST_F(WindowTextSelectionTest, DraggingOverTwoLinesSelectsThoseWordsAndCopiesThem)
{
    const struct {
        int rotate;
        bool select_tool;
    } cases[] = {{0, false}, {90, false}, {0, true}, {270, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("rotate %1, select tool %2").arg(c.rotate).arg(c.select_tool).toStdString());
        open(c.rotate, QStringLiteral("doc%1.pdf").arg(++n));
        if (c.select_tool)
            w->text_tools->act_select->setChecked(true);

        // "beta" on the first line to "epsilon" on the second.
        drag(word_at(1), word_at(4));
        ASSERT_TRUE(w->text_tools->selection);
        EXPECT_EQ(w->text_tools->selection->first, 0);
        EXPECT_EQ(selected(), QStringLiteral("beta gamma\ndelta epsilon"));

        QApplication::clipboard()->clear();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        w->view->setFocus();
        QTest::keyClick(w->view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta gamma\ndelta epsilon"));
        EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Copied 24 characters."));

        // With no tool, a click on empty page space clears the selection.
        if (!c.select_tool) {
            QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(QPointF(100, 500)));
            EXPECT_FALSE(w->text_tools->selection);
        }
        w->close();
    }
}

// The words of a copied text, a word broken at a line's end joined again.
QStringList copied_words(const QString& text)
{
    QStringList out;
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (!out.isEmpty() && out.last().endsWith(QLatin1Char('-')))
            out.last() = out.last().chopped(1) + word;
        else
            out << word;
    }
    return out;
}

// A drag over the left column of a pdflatex page, from its first word to its last, and
// Ctrl+C: the left column's text alone, though each of its lines shares a baseline with a
// line of the right column.
TEST_F(WindowTextSelectionTest, CopyingOneColumnOfATwoColumnPageTakesThatColumnOnly)
{
    QString why;
    const QString path = latex_pdf(dir, QStringLiteral("fruit.pdf"), fruit_columns_tex(), &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    w->view->fit_page();
    flush();

    // The column's first and last words found by their place on the page alone.
    const QList<Word> words = page_words(*w->session(), 0);
    const double middle = w->session()->page_size(0).width() / 2;
    QRectF first, last;
    for (const Word& word : words) {
        const QRectF& r = word.rect;
        if (r.center().x() > middle)
            continue;
        const bool level_with_first = !first.isNull() && std::abs(r.top() - first.top()) <= 2;
        if (first.isNull() || (!level_with_first && r.top() < first.top()) || (level_with_first && r.left() < first.left()))
            first = r;
        const bool level_with_last = !last.isNull() && std::abs(r.top() - last.top()) <= 2;
        if (last.isNull() || (!level_with_last && r.top() > last.top()) || (level_with_last && r.left() > last.left()))
            last = r;
    }
    drag(first.center(), last.center());

    QApplication::clipboard()->clear();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->view->setFocus();
    QTest::keyClick(w->view, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    const QStringList paragraphs = fruit_paragraphs();
    EXPECT_EQ(copied_words(copied).join(QLatin1Char(' ')).toStdString(),
              copied_words(paragraphs[0] + QLatin1Char(' ') + paragraphs[1]).join(QLatin1Char(' ')).toStdString());
    EXPECT_FALSE(copied.contains(QStringLiteral("Cherries")));
}

TEST_F(WindowTextSelectionTest, HighlightSelectedTextMakesOneHighlightOverThreeLines)
{
    open(90, QStringLiteral("highlight.pdf"));
    w->settings->user_name = QStringLiteral("Zed");
    drag(word_at(0), word_at(6));
    ASSERT_EQ(selected(), QStringLiteral("alpha beta gamma\ndelta epsilon\nzeta eta"));

    QMenu* menu = w->text_tools->page_menu(w);
    QAction* highlight = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Highlight Selected Text"))
            highlight = action;
    ASSERT_TRUE(highlight);
    highlight->trigger();
    delete menu;

    EXPECT_FALSE(w->text_tools->selection);
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Add Highlight"));
    const QList<MarkupItem> items = list_markup(*w->session());
    ASSERT_EQ(items.size(), 1);
    ASSERT_TRUE(items[0].spec);
    const MarkupSpec& spec = *items[0].spec;
    EXPECT_EQ(spec.kind, Kind::HIGHLIGHT);
    EXPECT_EQ(spec.page, 0);
    EXPECT_EQ(spec.author, QStringLiteral("Zed"));
    ASSERT_EQ(spec.points.size(), 12);
    EXPECT_EQ(spec.rect, bounds(spec.points));
    // Four corners per line, in unrotated page coordinates: each line's upper-left first.
    const QList<QRectF> lines = line_rects(page_words(*w->session(), 0));
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(spec.points[4 * i], lines[i].topLeft());
        EXPECT_EQ(spec.points[4 * i + 3], lines[i].bottomRight());
    }
    // Outside Comment mode only placed items are framed; in it the highlight is too.
    EXPECT_FALSE(w->view->markup_item(spec.mark_id));
    w->markup->set_markup_mode(true);
    ASSERT_TRUE(w->view->markup_item(spec.mark_id));

    w->undo_stack()->undo();
    EXPECT_TRUE(list_markup(*w->session()).isEmpty());
    EXPECT_FALSE(w->view->markup_item(spec.mark_id));
    w->undo_stack()->redo();
    ASSERT_EQ(list_markup(*w->session()).size(), 1);

    const QString saved = dir.filePath(QStringLiteral("highlighted.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed";
    QByteArray json;
    ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), saved}, &json), 0);
    EXPECT_TRUE(json.contains("\"/Subtype\": \"/Highlight\"")) << json.left(2000).toStdString();
    EXPECT_TRUE(json.contains("\"/QuadPoints\"")) << json.left(2000).toStdString();
}

TEST(WordBoxes, ShownBoxesAndLinesOfThePageWords)
{
    QTemporaryDir dir;
    PageSpec page;
    page.width = 600;
    page.height = 800;
    page.rotate = 90;
    page.items = {{72, 720, 12, "one two"}, {72, 700, 12, "three"}};
    auto session = PdfSession::open(write_file(dir, QStringLiteral("w.pdf"), text_pdf({page})));
    const QList<Word> words = page_words(*session, 0);
    const QList<PageView::PageWord> shown = display_words(session.get(), 0);
    ASSERT_EQ(words.size(), 3);
    ASSERT_EQ(shown.size(), 3);
    // Turned a quarter: the unrotated top of the page is the shown right edge.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(shown[i].rect.left(), 800 - words[i].rect.bottom(), 0.01);
        EXPECT_NEAR(shown[i].rect.top(), words[i].rect.left(), 0.01);
    }
    EXPECT_EQ(shown[0].line, shown[1].line);
    EXPECT_NE(shown[1].line, shown[2].line);

    EXPECT_TRUE(display_words(nullptr, 0).isEmpty());
    EXPECT_TRUE(display_words(session.get(), 1).isEmpty());
    EXPECT_TRUE(display_words(session.get(), -1).isEmpty());
}

}  // namespace
}  // namespace vivuruzoriz::test
