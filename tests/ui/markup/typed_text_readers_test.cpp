// What the user types on the page, read back by other readers: placed text lands on the
// baseline the editor showed, and a text box in other scripts reads and draws whole in poppler.
#include "core/fonts/fonts.h"
#include "core/markup/markup.h"
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"
#include "ppm.h"
#include "key_typing.h"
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
#include <QGlyphRun>
#include <QRawFont>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QUndoStack>
#include "qtest_checks.h"


namespace vivuruzoriz::test {
namespace {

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
    // Each line as the editor lays it out, wrapped ones included: its first word and where its
    // baseline starts, in displayed page points.
    QList<std::pair<QString, QPointF>> editor_lines() const
    {
        InlineTextEditor* ed = w->markup->editor;
        QList<std::pair<QString, QPointF>> out;
        const QPointF port = ed->viewport()->geometry().topLeft();
        for (QTextBlock block = ed->document()->begin(); block.isValid(); block = block.next()) {
            const QPointF corner = ed->document()->documentLayout()->blockBoundingRect(block).topLeft();
            const QTextLayout* layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const QString words = block.text().mid(line.textStart(), line.textLength()).trimmed();
                const QPointF in_editor = port + corner + QPointF(line.x(), line.y() + line.ascent());
                out.append({words.section(QLatin1Char(' '), 0, 0),
                            w->view->page_item(0)->mapFromScene(w->view->editor()->mapToScene(in_editor))});
            }
        }
        return out;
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
    test::type_keys(w->markup->editor, words);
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


// Where poppler draws a word's baseline: the bottom of its ink, drawn at 288 dpi. For words
// whose letters sit on the baseline, in displayed page points.
std::optional<double> poppler_ink_bottom(const QString& pdf, const QRectF& word)
{
    const QRect crop = QRectF(word.topLeft() * 4, word.bottomRight() * 4).toAlignedRect();
    QByteArray ppm;
    if (run_tool(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("288"), QStringLiteral("-f"), QStringLiteral("1"),
                  QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-x"), QString::number(crop.x()),
                  QStringLiteral("-y"), QString::number(crop.y()), QStringLiteral("-W"),
                  QString::number(crop.width()), QStringLiteral("-H"), QString::number(crop.height()), pdf},
                 &ppm) != 0)
        return std::nullopt;
    const mupdf::RgbPixels px = read_ppm(ppm);
    for (int y = px.height - 1; y >= 0; --y)
        for (int x = 0; x < px.width; ++x)
            if (uchar(px.samples[y * px.stride + 3 * x]) < 128)
                return (crop.y() + y + 1) / 4.0;
    return std::nullopt;
}

TEST_F(TypedTextReadersTest, TextBoxAndCalloutLinesLandWhereTheEditorShowedThemWrappedAtTheSameWords)
{
    if (!tool_available(QStringLiteral("pdftotext")) || !tool_available(QStringLiteral("pdftoppm")) ||
        !tool_available(QStringLiteral("pdffonts")))
        GTEST_SKIP() << "pdftotext, pdftoppm and pdffonts are needed to see where and in what poppler draws the lines";
    // Latin is drawn by the library in Helvetica, 1.2 em apart; other scripts by the program in
    // a font that has them, its own leading apart. The long lines wrap in the editor at a space.
    const QString latin = QStringLiteral("Hello there\nWorld\nAgain and again the quick brown fox jumps over lazy dogs");
    const QString cyrillic = QStringLiteral("Новый мир\nДругой\nТретья строка очень длинная чтобы перенестись дальше");
    const QString cjk = QStringLiteral("你好世界\n第二行\n第三行");
    // Lines without a space to break at: ideographs break between any two, and a word wider
    // than the box is cut inside; the library cannot cut a word, so the program draws it.
    const QString cjk_run = QStringLiteral("天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏");
    const QString latin_word = QStringLiteral("Word Pneumonoultramicroscopicsilicovolcanoconiosis end");
    const QString cyrillic_word = QStringLiteral("Слово Электроэнергетическийсуперкомпьютеризованный конец");
    struct Case {
        Kind kind;
        double zoom;
        QString text;
        bool sits_on_baseline;  // the first word has no descenders
        bool wraps;
    };
    int n = 0;
    for (const Case& c : {Case{Kind::TEXTBOX, 1.0, latin, true, true}, Case{Kind::TEXTBOX, 2.0, cyrillic, true, true},
                          Case{Kind::TEXTBOX, 1.0, cjk, false, false}, Case{Kind::CALLOUT, 2.0, latin, true, true},
                          Case{Kind::CALLOUT, 1.0, cyrillic, true, true}, Case{Kind::CALLOUT, 2.0, cjk, false, false},
                          Case{Kind::TEXTBOX, 1.0, cjk_run, false, true}, Case{Kind::TEXTBOX, 2.0, latin_word, true, true},
                          Case{Kind::CALLOUT, 1.0, cyrillic_word, true, true}}) {
        SCOPED_TRACE(QStringLiteral("%1 at zoom %2: %3")
                         .arg(label(c.kind))
                         .arg(c.zoom)
                         .arg(c.text.section(QLatin1Char(' '), 0, 0))
                         .toStdString());
        open(0, c.zoom, QStringLiteral("box-in-%1.pdf").arg(++n));
        w->markup_ui->tool_actions.at(c.kind)->trigger();
        w->view->centerOn(w->view->page_item(0)->mapToScene(QPointF(250, 320)));
        flush();
        if (c.kind == Kind::TEXTBOX) {
            click({150, 300});
        } else {
            // A callout is dragged from its tip to its box.
            QWidget* port = w->view->viewport();
            QTest::mousePress(port, Qt::LeftButton, {}, at({100, 250}));
            QTest::mouseMove(port, at({130, 280}));
            QTest::mouseMove(port, at({150, 300}));
            QTest::mouseRelease(port, Qt::LeftButton, {}, at({150, 300}));
            flush();
        }
        ASSERT_TRUE(w->markup->editor);
        const QStringList paragraphs = c.text.split(QLatin1Char('\n'));
        for (int i = 0; i < paragraphs.size(); ++i) {
            if (i > 0)
                QTest::keyClick(w->markup->editor, Qt::Key_Return);
            test::type_keys(w->markup->editor, paragraphs[i]);
        }
        flush();
        const QList<std::pair<QString, QPointF>> typed = editor_lines();
        ASSERT_EQ(typed.size() > paragraphs.size(), c.wraps);
        // The fonts the editor shows the letters in, as Qt picks them for its font.
        QSet<QString> shown_fonts;
        for (const QString& paragraph : paragraphs) {
            QTextLayout probe(paragraph, w->markup->editor->document()->defaultFont());
            probe.beginLayout();
            probe.createLine();
            probe.endLayout();
            for (const QGlyphRun& run : probe.glyphRuns())
                shown_fonts.insert(run.rawFont().familyName());
        }
        click({450, 650});
        QTRY_VERIFY(!w->markup->editor);
        ASSERT_EQ(w->undo_stack()->count(), 1);
        const QString path = dir.filePath(QStringLiteral("box-out-%1.pdf").arg(n));
        ASSERT_TRUE(w->save_as(path));
        QByteArray boxes;
        ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")}, &boxes),
                  0);

        // Each line the editor showed starts a line of poppler's at the same left edge, as far
        // below the first line as in the editor; so a wrapped line breaks before the same word.
        QList<QRectF> starts;
        for (const auto& [word, shown] : typed) {
            const std::optional<QRectF> box = poppler_box(boxes, word);
            ASSERT_TRUE(box) << word.toStdString() << "\n" << boxes.constData();
            starts.append(*box);
            EXPECT_NEAR(box->left(), shown.x(), 0.75) << word.toStdString();
            EXPECT_NEAR(box->top() - starts.first().top(), shown.y() - typed.first().second.y(), 0.75)
                << word.toStdString();
        }
        // Each letter is shown in the font the PDF draws it in, not in whatever font the system
        // would pick for letters the chosen font lacks; the library's Helvetica is shown in one
        // of its metric twins.
        QByteArray pdf_fonts;
        ASSERT_EQ(run_tool(QStringLiteral("pdffonts"), {path}, &pdf_fonts), 0);
        const QString embedded = QString::fromUtf8(pdf_fonts).remove(QLatin1Char(' '));
        for (const QString& family : std::as_const(shown_fonts)) {
            if (face(QStringLiteral("Helvetica")).editor_families.contains(family))
                continue;
            EXPECT_TRUE(embedded.contains(QString(family).remove(QLatin1Char(' ')))) << family.toStdString() << "\n"
                                                                                       << pdf_fonts.constData();
        }
        int drawn_lines = 0;
        for (const QString& line : QString::fromUtf8(boxes).split(QLatin1Char('\n'))) {
            static const QRegularExpression xmin(QStringLiteral(R"re(<word xMin="([-\d.]+)")re"));
            const QRegularExpressionMatch m = xmin.match(line);
            drawn_lines += m.hasMatch() && std::abs(m.captured(1).toDouble() - starts.first().left()) < 0.75;
        }
        EXPECT_EQ(drawn_lines, typed.size());
        // No letter runs past the box's right edge.
        ASSERT_EQ(w->markup->items.size(), 1);
        const MarkupSpec& spec = *w->markup->items[0].spec;
        const double right = spec.kind == Kind::TEXTBOX ? spec.rect.x1 : bounds(spec.points.mid(0, 2)).x1;
        static const QRegularExpression xmax(QStringLiteral(R"re(xMax="([-\d.]+)" yMax="[-\d.]+">([^<]*)</word>)re"));
        for (auto it = xmax.globalMatch(QString::fromUtf8(boxes)); it.hasNext();) {
            const auto m = it.next();
            EXPECT_LE(m.captured(1).toDouble(), right + 0.5) << m.captured(2).toStdString();
        }
        if (c.sits_on_baseline) {
            const std::optional<double> baseline = poppler_ink_bottom(path, starts.first());
            ASSERT_TRUE(baseline);
            EXPECT_NEAR(*baseline, typed.first().second.y(), 0.75);
        }

        // Opened again by a double-click in Comment mode, the editor shows the lines where they
        // are drawn.
        w->markup->set_tool(nullptr);
        if (!w->markup_ui->act_mode_markup->isChecked())
            w->markup_ui->act_mode_markup->trigger();
        flush();
        ASSERT_EQ(w->markup->items.size(), 1);
        QTRY_VERIFY(w->view->markup_rect(w->markup->items[0].item_id));
        QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at(starts.first().center()));
        flush();
        ASSERT_TRUE(w->markup->editor);
        const QList<std::pair<QString, QPointF>> reopened = editor_lines();
        ASSERT_EQ(reopened.size(), typed.size());
        for (int i = 0; i < typed.size(); ++i) {
            EXPECT_EQ(reopened[i].first, typed[i].first);
            EXPECT_NEAR(reopened[i].second.x(), typed[i].second.x(), 0.75);
            EXPECT_NEAR(reopened[i].second.y(), typed[i].second.y(), 0.75);
        }
        w->markup->editor->cancel();
        flush();
        w->close();
    }
}

}  // namespace
}  // namespace vivuruzoriz::test
