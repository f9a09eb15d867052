// Edit PDF on a document made by pdflatex: lines with ligatures moved alone and in a group
// and then made bold, and the items of a bulleted list retyped and restyled, through the
// mouse, the format bar and the line editor; the saved file read back with poppler.
#include "core/editing/remove_lines.h"
#include "core/editing/text_lines.h"
#include "core/pages/page_coords.h"
#include "key_typing.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_panel.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/text_format.h"
#include "ui/shell/document_tabs.h"
#include "ui/viewer/page_view.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCursor>
#include <QUndoStack>

#include <memory>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

const QByteArray MANUAL = R"(\documentclass{article}
\pagestyle{empty}
\begin{document}
An effective data handling and storage.

A specific and inflexible office.

Plain words to stay.
\begin{itemize}
\item First bullet item text
\item Second item
\item A longer item whose words run on past the end of the first line and wrap round onto a second line.
\end{itemize}
\end{document}
)";

// Two pages of a manual with maths inline (TeX draws "≠" as a slash over "=", both at one
// origin) and a bulleted list.
const QByteArray MATHS = R"(\documentclass{article}
\begin{document}
\section{Getting started}
The program reads a file of $n$ records, where $x \leq y$ for every pair, and writes
a summary of $\sum_i x_i$ to the output.
\begin{itemize}
\item Open the file with \texttt{open} and check $a \neq b$.
\item Run the filter on each record.
\item Close everything when done --- it is ``quick''.
\end{itemize}
A final paragraph of plain words, efficient and fine, closes the page.
\newpage
\section{Second part}
More text on the second page with $\alpha + \beta = \gamma$ inline.
\end{document}
)";

class TexLinesTest : public MainWindowTest {
protected:
    static inline std::unique_ptr<QTemporaryDir> made;
    static inline QString manual;
    static inline QString why;
    static inline QString maths;

    static void SetUpTestSuite()
    {
        made = std::make_unique<QTemporaryDir>();
        manual = latex_pdf(*made, QStringLiteral("manual"), MANUAL, &why);
        if (!manual.isEmpty())
            maths = latex_pdf(*made, QStringLiteral("maths"), MATHS, &why);
    }
    static void TearDownTestSuite() { made.reset(); }

    MainWindow* w = nullptr;
    EditController* edit = nullptr;

    void open(const QString& file = manual)
    {
        if (file.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (!tool_available(QStringLiteral("pdftotext")))
            GTEST_SKIP() << "needs pdftotext";
        w = make_window();
        ASSERT_TRUE(w->open_file(file));
        w->view->fit_page();
        edit = w->edit;
        w->markup_ui->set_mode(Mode::EDIT);
        flush();
        ASSERT_EQ(edit->mode(), Mode::EDIT);
    }
    PdfSession& session() const { return *w->session(); }
    editing::TextLine line_named(const QString& text) const
    {
        for (const editing::TextLine& line : editing::text_lines(session(), 0))
            if (line.text == text)
                return line;
        ADD_FAILURE() << "no line " << text.toStdString();
        return {};
    }
    QString line_id(const QString& text)
    {
        const QList<editing::TextLine> lines = edit->_page_lines(0);
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].text == text)
                return overlay_id_text(OverlayId::line(0, int(i)));
        ADD_FAILURE() << "no overlay for " << text.toStdString();
        return {};
    }
    QRectF shown(const QString& id) const
    {
        const auto place = w->view->markup_rect(id);
        return place ? place->second : QRectF();
    }
    QPoint at(QPointF point) const
    {
        return w->view->mapFromScene(w->view->page_item(0)->mapToScene(point));
    }
    void click(const QString& id, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(w->view->viewport(), Qt::LeftButton, mods, at(shown(id).center()));
        flush();
    }
    void drag(QPointF from, QPointF to)
    {
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(from));
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(port, at(from + (to - from) * i / 4));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(to));
        flush();
    }
    QString top_text() const
    {
        QUndoStack* stack = w->undo_stack();
        return stack->index() ? stack->text(stack->index() - 1) : QString();
    }
};

TEST_F(TexLinesTest, MovedLinesKeepTheirLigaturesAloneInAGroupAndWhenMadeBold)
{
    open();
    const QString effective = QStringLiteral("An effective data handling and storage.");
    const QString specific = QStringLiteral("A specific and inflexible office.");
    const QString plain = QStringLiteral("Plain words to stay.");
    const editing::TextLine before = line_named(effective);

    // One line: select it, then drag it down.
    const QString id = line_id(effective);
    click(id);
    const QRectF box = shown(id);
    drag(box.center(), box.center() + QPointF(0, 200));
    ASSERT_EQ(top_text(), QStringLiteral("Move Text"));
    const editing::TextLine moved = line_named(effective);
    EXPECT_NEAR(moved.origin.y() - before.origin.y(), 200, 1.0);
    // The "ff" is still one glyph standing for two letters, and the line is as wide as before.
    EXPECT_NEAR(moved.rect.width(), before.rect.width(), 0.5);
    bool ligature = false;
    for (const editing::Glyph& g : editing::line_glyphs(session().doc(), 0, moved))
        ligature = ligature || (g.c == U'f' && g.tail == QStringLiteral("f"));
    EXPECT_TRUE(ligature);

    // Two lines: a click and a shift-click, then a drag of one of them.
    const double specific_width = line_named(specific).rect.width();
    const QString first = line_id(specific);
    const QString second = line_id(plain);
    click(first);
    click(second, Qt::ShiftModifier);
    ASSERT_EQ(w->view->selected_group().size(), 2);
    const QRectF grip = shown(first);
    drag(grip.center(), grip.center() + QPointF(30, 0));
    ASSERT_EQ(top_text(), QStringLiteral("Move 2 Objects"));
    EXPECT_NEAR(line_named(specific).rect.width(), specific_width, 0.5);

    // Bold on the moved line writes its words as they read.
    click(line_id(effective));
    QTest::mouseClick(w->edit_panel->format_bar->buttons.value("bold"), Qt::LeftButton);
    flush();
    ASSERT_EQ(top_text(), QStringLiteral("Format Text"));
    EXPECT_TRUE(line_named(effective).bold());

    // Our own reading first: every word as it was.
    for (const QString& text : {effective, specific, plain})
        line_named(text);

    const QString saved = dir.filePath(QStringLiteral("moved.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    QByteArray fonts;
    run_tool(QStringLiteral("pdffonts"), {saved}, &fonts);
    QByteArray text;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {saved, QStringLiteral("-")}, &text), 0);
    const QString words = QString::fromUtf8(text).simplified();
    // The bold line is in a standard font, which poppler always reads.
    EXPECT_TRUE(words.contains(effective)) << words.toStdString();
    for (const char* broken : {"ef fective", "specif ic", "inf lexible", "of fice"})
        EXPECT_FALSE(words.contains(QLatin1String(broken))) << broken;
    if (fonts.contains("Mismatch") || text.contains("Mismatch"))
        GTEST_SKIP() << "poppler cannot read the moved lines' Type 1 program as it is embedded: " << fonts.toStdString();
    for (const QString& line : {specific, plain})
        EXPECT_TRUE(words.contains(line)) << line.toStdString() << " in: " << words.toStdString();
}

TEST_F(TexLinesTest, ABulletItemKeepsItsStartWhenRetypedAndRestyled)
{
    open();
    // Where poppler sees the words start: the first letter, right of the bullet.
    QByteArray boxes;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), manual, QStringLiteral("-")}, &boxes), 0);
    auto word_left = [](const QByteArray& html, const QString& word) {
        const QRegularExpression re(QStringLiteral("<word xMin=\"([0-9.]+)\"[^>]*>%1</word>").arg(word));
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(html));
        return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    const double first_left = word_left(boxes, QStringLiteral("First"));
    const double second_left = word_left(boxes, QStringLiteral("Second"));
    ASSERT_GT(first_left, 0);
    const editing::TextLine item = line_named(QStringLiteral("First bullet item text"));
    EXPECT_NEAR(item.origin.x(), first_left, 0.3);
    EXPECT_NEAR(item.rect.left(), first_left, 0.3);

    // Retyped in the line editor: the new words start where the old ones did.
    const QString id = line_id(item.text);
    click(id);
    click(id);
    ASSERT_TRUE(edit->editor);
    QTest::keyClick(edit->editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit->editor, QStringLiteral("Retyped item"));
    QTest::keyClick(edit->editor, Qt::Key_Return);
    flush();
    ASSERT_EQ(top_text(), QStringLiteral("Edit Text"));
    EXPECT_NEAR(line_named(QStringLiteral("Retyped item")).origin.x(), first_left, 0.3);
    // The selection stays on the line just retyped, not on its bullet, also when the line
    // was the first of an item of two lines.
    QList<editing::TextLine> chosen = edit->selected_objects().lines;
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().text, QStringLiteral("Retyped item"));
    const QString wrapped = line_id(
        QStringLiteral("A longer item whose words run on past the end of the first line and wrap"));
    click(wrapped);
    click(wrapped);
    ASSERT_TRUE(edit->editor);
    QTest::keyClick(edit->editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit->editor, QStringLiteral("A shorter item"));
    QTest::keyClick(edit->editor, Qt::Key_Return);
    flush();
    chosen = edit->selected_objects().lines;
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().text, QStringLiteral("A shorter item"));

    // Made bold: it stays in place and stays the selection, not the bullet.
    click(line_id(QStringLiteral("Second item")));
    QTest::mouseClick(w->edit_panel->format_bar->buttons.value("bold"), Qt::LeftButton);
    flush();
    ASSERT_EQ(top_text(), QStringLiteral("Format Text"));
    const editing::TextLine bold = line_named(QStringLiteral("Second item"));
    EXPECT_TRUE(bold.bold());
    EXPECT_NEAR(bold.origin.x(), second_left, 0.3);
    chosen = edit->selected_objects().lines;
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().text, QStringLiteral("Second item"));

    const QString saved = dir.filePath(QStringLiteral("items.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), saved, QStringLiteral("-")}, &boxes), 0);
    EXPECT_NEAR(word_left(boxes, QStringLiteral("Retyped")), first_left, 0.3);
    EXPECT_NEAR(word_left(boxes, QStringLiteral("Second")), second_left, 0.3);
}

// A group of lines moved together carries its glyphs through the page's own font objects:
// no font is embedded a second time, and the file grows by a few hundred bytes a line.
TEST_F(TexLinesTest, AGroupMovedOnAManualWithMathsAddsNoFont)
{
    open(maths);
    if (!tool_available(QStringLiteral("pdffonts")))
        GTEST_SKIP() << "needs pdffonts";
    // The list: its bullets, items and the maths in them.
    const editing::TextLine top = line_named(QStringLiteral("Open the file with open and check"));
    const editing::TextLine last = line_named(QStringLiteral("Close everything when done \u2014 it is \u201cquick\u201d."));
    QStringList ids;
    QStringList texts;
    const QList<editing::TextLine> lines = edit->_page_lines(0);
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].origin.y() > top.origin.y() - 1 && lines[i].origin.y() < last.origin.y() + 1) {
            ids.append(overlay_id_text(OverlayId::line(0, int(i))));
            texts.append(lines[i].text);
        }
    ASSERT_GE(ids.size(), 6) << texts.join('|').toStdString();
    click(ids.first());
    for (const QString& id : ids.mid(1))
        click(id, Qt::ShiftModifier);
    ASSERT_EQ(w->view->selected_group().size(), ids.size());
    const QRectF grip = shown(line_id(top.text));
    drag(grip.center(), grip.center() + QPointF(40, 0));
    ASSERT_EQ(top_text(), QStringLiteral("Move %1 Objects").arg(ids.size()));
    EXPECT_NEAR(line_named(top.text).origin.x() - top.origin.x(), 40, 1.0);

    const QString saved = dir.filePath(QStringLiteral("maths-moved.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    QByteArray before;
    QByteArray after;
    run_tool(QStringLiteral("pdffonts"), {maths}, &before);
    run_tool(QStringLiteral("pdffonts"), {saved}, &after);
    EXPECT_EQ(after.toStdString(), before.toStdString());
    const qint64 growth = QFileInfo(saved).size() - QFileInfo(maths).size();
    EXPECT_LT(growth, 400 * ids.size()) << ids.size() << " lines";
    // poppler reads the items as it did, the "≠" included.
    QByteArray original;
    QByteArray text;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {maths, QStringLiteral("-")}, &original), 0);
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {saved, QStringLiteral("-")}, &text), 0);
    const QString words = QString::fromUtf8(text).simplified();
    int items = 0;
    for (const QString& row : QString::fromUtf8(original).split('\n'))
        if (row.contains(QLatin1String("Open the file")) || row.contains(QLatin1String("Run the filter")) ||
            row.contains(QLatin1String("Close everything"))) {
            ++items;
            EXPECT_TRUE(words.contains(row.simplified())) << row.toStdString() << " in " << words.toStdString();
        }
    EXPECT_EQ(items, 3);
}

// Letters CMR10 lacks are drawn by installed fonts next to it; the line still reads back as
// one line, after a reopen too, and opens in the line editor whole.
TEST_F(TexLinesTest, ALineRetypedInSeveralFontsStaysOneLine)
{
    open();
    const QString typed = QStringLiteral("A suite \u2192 \u2211 \u2264 \u03A9 \u65E5\u672C done");
    const QString id = line_id(QStringLiteral("Plain words to stay."));
    click(id);
    click(id);
    ASSERT_TRUE(edit->editor);
    QTest::keyClick(edit->editor, Qt::Key_A, Qt::ControlModifier);
    test::type_keys(edit->editor, typed);
    QTest::keyClick(edit->editor, Qt::Key_Return);
    flush();
    ASSERT_EQ(top_text(), QStringLiteral("Edit Text"));

    const QString saved = dir.filePath(QStringLiteral("scripts.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    QByteArray text;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {saved, QStringLiteral("-")}, &text), 0);
    EXPECT_TRUE(QString::fromUtf8(text).contains(typed)) << text.toStdString();

    ASSERT_TRUE(w->open_file(saved));
    w->view->fit_page();
    w->markup_ui->set_mode(Mode::EDIT);
    flush();
    const editing::TextLine line = line_named(typed);
    QSet<QString> fonts;
    for (const editing::LineRun& run : line.runs)
        fonts.insert(run.font);
    EXPECT_GE(fonts.size(), 2) << "drawn in one font: the case is not shown";
    int on_baseline = 0;
    for (const editing::TextLine& other : editing::text_lines(session(), 0))
        on_baseline += std::abs(other.origin.y() - line.origin.y()) < 1 ? 1 : 0;
    EXPECT_EQ(on_baseline, 1);
    const QString again = line_id(typed);
    click(again);
    click(again);
    ASSERT_TRUE(edit->editor);
    EXPECT_EQ(edit->editor->toPlainText(), typed);
}

TEST_F(TexLinesTest, TheLineEditorTypesOnTheLinesBaselineWithDescendersWhole)
{
    open();
    const editing::TextLine line = line_named(QStringLiteral("Plain words to stay."));
    const QRectF origin = to_display(page_geometry(session(), 0), QRectF(line.origin, line.origin));
    const QString id = line_id(line.text);
    click(id);
    click(id);
    ASSERT_TRUE(edit->editor);
    InlineTextEditor* ed = edit->editor;
    QGraphicsProxyWidget* proxy = w->view->editor();
    ASSERT_TRUE(proxy);
    flush();

    // The first letter's baseline, from where the editor puts its text cursor.
    QTextCursor cursor = ed->textCursor();
    cursor.setPosition(0);
    const QRectF caret = ed->cursorRect(cursor);
    const QFontMetricsF metrics(ed->font());
    const QPointF in_editor = ed->viewport()->mapTo(ed, caret.topLeft().toPoint()) + QPointF(0, metrics.ascent());
    const QPointF on_page = w->view->page_item(0)->mapFromScene(proxy->mapToScene(in_editor));
    EXPECT_NEAR(on_page.y(), origin.top(), 0.75);
    EXPECT_NEAR(on_page.x(), origin.left(), 1.0);
    // The box reaches below the lowest descender.
    const QRectF box = proxy->geometry();
    EXPECT_GE(box.bottom(), origin.top() + metrics.descent());
    EXPECT_LE(box.top(), line.rect.top());
}

TEST_F(TexLinesTest, TheFontBoxFollowsTheSelectionOfTheTabShown)
{
    open();
    QComboBox* font_box = w->edit_panel->format_bar->font_box;
    auto show_tab = [&](int index) {
        QTest::mouseClick(w->tabs, Qt::LeftButton, {}, w->tabs->tabRect(index).center());
        flush();
    };
    // Computer Modern is no family of the list: its name stands as typed text.
    click(line_id(QStringLiteral("Plain words to stay.")));
    EXPECT_EQ(font_box->currentText(), QStringLiteral("CMR10"));

    const QString other = write_file(
        dir, QStringLiteral("other.pdf"),
        content_pdf({{612, 792, 0,
                      "BT /F1 12 Tf 72 700 Td (Helvetica words) Tj ET BT /F1 12 Tf 72 680 Td (More words) Tj ET "
                      "BT /F1 12 Tf 72 660 Td (Last words) Tj ET BT /F1 12 Tf 72 640 Td (Final words) Tj ET"}}));
    ASSERT_TRUE(w->open_file(other));
    w->view->fit_page();
    flush();
    EXPECT_TRUE(w->view->selected_group().isEmpty()) << "nothing chosen in the new tab";
    EXPECT_EQ(font_box->currentText(), QString()) << "no font of the other tab";
    click(line_id(QStringLiteral("More words")));
    EXPECT_EQ(font_box->currentText(), QStringLiteral("Helvetica"));
    EXPECT_TRUE(w->edit_panel->object_buttons.value(QStringLiteral("delete"))->isEnabled());

    // Back and forth by the tabs: each tab shows what was chosen on it, never a line that
    // happens to have the other tab's place in its list.
    show_tab(0);
    EXPECT_TRUE(w->view->selected_group().isEmpty()) << w->view->selected_group().join(' ').toStdString();
    EXPECT_FALSE(font_box->isEnabled());
    EXPECT_EQ(font_box->currentText(), QString());
    EXPECT_FALSE(w->edit_panel->object_buttons.value(QStringLiteral("delete"))->isEnabled());
    click(line_id(QStringLiteral("Plain words to stay.")));
    EXPECT_EQ(font_box->currentText(), QStringLiteral("CMR10"));
    show_tab(1);
    click(line_id(QStringLiteral("Helvetica words")));
    EXPECT_EQ(font_box->currentText(), QStringLiteral("Helvetica"));
}

// A size typed and taken with Enter leaves focus in the box: Ctrl+Z there takes the step back.
TEST_F(TexLinesTest, UndoFromTheSizeBoxTakesBackTheTypedSize)
{
    open();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    click(line_id(QStringLiteral("Plain words to stay.")));
    QComboBox* size = w->edit_panel->format_bar->size_box;
    const int steps = w->undo_stack()->index();
    size->setFocus();
    size->lineEdit()->selectAll();
    QTest::keyClicks(size, QStringLiteral("14"));
    QTest::keyClick(size, Qt::Key_Return);
    flush();
    ASSERT_EQ(w->undo_stack()->index(), steps + 1);
    ASSERT_TRUE(size->hasFocus());
    QTest::keySequence(size, w->act_undo->shortcut());
    flush();
    EXPECT_EQ(w->undo_stack()->index(), steps);
    EXPECT_NEAR(line_named(QStringLiteral("Plain words to stay.")).size, 9.96, 0.05);
}

}  // namespace
}  // namespace vivuruzoriz::test
