// What the user types on the page, read back by other readers: placed text lands on the
// baseline the editor showed, and a text box in other scripts reads and draws whole in poppler.
#include "core/markup/markup.h"
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"
#include "ppm.h"
#include "main_window_fixture.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/viewer/page_view.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QKeyEvent>
#include <QGraphicsProxyWidget>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QUndoStack>
#include "qtest_checks.h"


namespace vivuruzoriz::test {
namespace {

// Types text the way a keyboard sends it, letters outside ASCII included.
void type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

class TypedTextReadersTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void open(int rotate, double zoom, const QString& name)
    {
        PageSpec first;
        first.rotate = rotate;
        first.items = {{72, 720, 12, "alpha beta gamma"}};
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(dir, name, text_pdf({first}))));
        w->view->set_zoom(zoom);
        flush();
    }
    QPoint at(QPointF shown) const { return w->view->mapFromScene(w->view->page_item(0)->mapToScene(shown)); }
    void click(QPointF shown)
    {
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(shown));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(shown));
        flush();
    }
    // A line's baseline as the editor draws it, in displayed page points.
    QPointF editor_baseline(int line_number = 0) const
    {
        InlineTextEditor* ed = w->markup->editor;
        const QTextBlock block = ed->document()->findBlockByNumber(line_number);
        const QTextLine line = block.layout()->lineAt(0);
        QTextCursor start(block);
        const QPointF in_port = ed->cursorRect(start).topLeft() + QPointF(0, line.ascent());
        const QPointF in_editor = in_port + QPointF(ed->viewport()->geometry().topLeft());
        return w->view->page_item(0)->mapFromScene(w->view->editor()->mapToScene(in_editor));
    }
};

// poppler's box of a word: (xMin, yMin, xMax, yMax) in displayed page points.
std::optional<QRectF> poppler_box(const QByteArray& bbox_html, const QString& word)
{
    static const QRegularExpression re(
        QStringLiteral(R"re(xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re"));
    for (auto it = re.globalMatch(QString::fromUtf8(bbox_html)); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(5) == word)
            return QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                          QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
    }
    return std::nullopt;
}

TEST_F(TypedTextReadersTest, AddTextLandsOnTheBaselineTheEditorShowedAndReopensThereAtEveryZoomAndTurn)
{
    if (!tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext is needed to see where poppler draws the text";
    // How far poppler's box of a 12 pt Helvetica word reaches above its baseline, read from
    // the page's own line, whose baseline is 72 pt from the top of the unturned page.
    std::optional<double> above;
    struct Case {
        int rotate;
        double zoom;
    };
    for (const Case c : {Case{0, 1.0}, Case{0, 1.88}, Case{90, 1.0}, Case{90, 1.88}, Case{270, 1.5}}) {
        SCOPED_TRACE(QStringLiteral("turned %1, zoom %2").arg(c.rotate).arg(c.zoom).toStdString());
        const QString name = QStringLiteral("%1-%2.pdf").arg(c.rotate).arg(c.zoom);
        open(c.rotate, c.zoom, QStringLiteral("in-") + name);
        // Edit PDF, Add Text, a click on the page, typing into the on-page editor.
        w->edit_ui->act_mode_edit->trigger();
        w->edit_ui->act_add_text->trigger();
        w->view->centerOn(w->view->page_item(0)->mapToScene(QPointF(150, 300)));
        flush();
        click({150, 300});
        ASSERT_TRUE(w->markup->editor);
        // Two lines: the second must land where the editor showed it too, not a Qt line height
        // below the first.
        QTest::keyClicks(w->markup->editor, QStringLiteral("Hello"));
        QTest::keyClick(w->markup->editor, Qt::Key_Return);
        QTest::keyClicks(w->markup->editor, QStringLiteral("World"));
        flush();
        const QPointF typed = editor_baseline();
        const QPointF typed_second = editor_baseline(1);
        // A click elsewhere on the page ends the typing.
        click({400, 500});
        QTRY_VERIFY(!w->markup->editor);
        ASSERT_EQ(w->undo_stack()->count(), 1);

        const QString path = dir.filePath(QStringLiteral("out-") + name);
        ASSERT_TRUE(w->save_as(path));
        QByteArray boxes;
        ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")}, &boxes),
                  0);
        if (c.rotate == 0) {
            const std::optional<QRectF> alpha = poppler_box(boxes, QStringLiteral("alpha"));
            ASSERT_TRUE(alpha);
            above = 72 - alpha->top();
        }
        ASSERT_TRUE(above);
        const std::optional<QRectF> hello = poppler_box(boxes, QStringLiteral("Hello"));
        ASSERT_TRUE(hello) << boxes.constData();
        EXPECT_NEAR(hello->top() + *above, typed.y(), 0.75);
        EXPECT_NEAR(hello->left(), typed.x(), 0.75);
        const std::optional<QRectF> world = poppler_box(boxes, QStringLiteral("World"));
        ASSERT_TRUE(world) << boxes.constData();
        EXPECT_NEAR(world->top() + *above, typed_second.y(), 0.75);

        // Opened again, the editor shows the words on the line they are drawn on.
        QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at(hello->center()));
        flush();
        ASSERT_TRUE(w->markup->editor);
        const QPointF reopened = editor_baseline();
        EXPECT_NEAR(reopened.y(), typed.y(), 0.75);
        EXPECT_NEAR(editor_baseline(1).y(), typed_second.y(), 0.75);
        EXPECT_NEAR(reopened.x(), typed.x(), 0.75);
        w->markup->editor->cancel();
        flush();
        w->close();
    }
}

TEST_F(TypedTextReadersTest, ATextBoxInCyrillicAndGreekReadsBackWholeAndDrawsAlikeInPopplerAndMupdf)
{
    if (!tool_available(QStringLiteral("pdftotext")) || !tool_available(QStringLiteral("pdftoppm")))
        GTEST_SKIP() << "pdftotext and pdftoppm are needed to read the text box back independently";
    open(0, 1.0, QStringLiteral("box.pdf"));
    w->markup_ui->tool_actions.at(Kind::TEXTBOX)->trigger();
    w->view->centerOn(w->view->page_item(0)->mapToScene(QPointF(150, 300)));
    flush();
    click({150, 300});
    ASSERT_TRUE(w->markup->editor);
    const QString words = QStringLiteral("Привет Ωmega Δ");
    type(w->markup->editor, words);
    click({400, 600});
    QTRY_VERIFY(!w->markup->editor);
    ASSERT_EQ(w->undo_stack()->count(), 1);
    const QString path = dir.filePath(QStringLiteral("box-out.pdf"));
    ASSERT_TRUE(w->save_as(path));

    QByteArray text;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &text), 0);
    EXPECT_TRUE(QString::fromUtf8(text).contains(words)) << text.constData();

    // The box's stretch of the page drawn by both readers at 72 dpi: the same letters in the
    // same places, so few pixels differ.
    QByteArray ppm;
    ASSERT_EQ(run_tool(QStringLiteral("pdftoppm"),
                       {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"), QStringLiteral("1"),
                        QStringLiteral("-l"), QStringLiteral("1"), path},
                       &ppm),
              0);
    const mupdf::RgbPixels poppler = read_ppm(ppm);
    const mupdf::Document saved = mupdf::Document::open_file(path);
    const mupdf::RgbPixels mu = mupdf::render_page(saved, 0, 1.0);
    ASSERT_EQ(poppler.width, mu.width);
    ASSERT_EQ(poppler.height, mu.height);
    int inked = 0, differ = 0;
    for (int y = 280; y < 330; ++y)
        for (int x = 140; x < 360; ++x) {
            const int p = uchar(poppler.samples[y * poppler.stride + 3 * x]);
            const int m = uchar(mu.samples[y * mu.stride + 3 * x]);
            inked += m < 128;
            differ += std::abs(p - m) > 96;
        }
    EXPECT_GT(inked, 100);
    EXPECT_LT(differ, inked / 5) << inked;
}

}  // namespace
}  // namespace vivuruzoriz::test
