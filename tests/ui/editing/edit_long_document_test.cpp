// Edit PDF on a document longer than the screen: frames exist only for the pages near the
// screen and follow it as it scrolls, and a change remakes the frames of its own page only.
// The Text Format bar coming and going never moves the page under the pointer.
#include "core/editing/text_lines.h"
#include "main_window_fixture.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/viewer/page_view.h"

#include <QGraphicsScene>
#include <QScrollBar>
#include <QToolBar>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

constexpr int PAGES = 40;

// Five lines on every page, "Line k of page p".
QByteArray lines_doc()
{
    QList<PageSpec> pages;
    for (int p = 0; p < PAGES; ++p) {
        PageSpec page;
        for (int k = 0; k < 5; ++k)
            page.items.append(TextItem{72, 700.0 - 40 * k, 12,
                                       "Line " + QByteArray::number(k + 1) + " of page " + QByteArray::number(p + 1)});
        pages.append(page);
    }
    return text_pdf(pages);
}

class EditLongDocumentTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void open()
    {
        w = make_window();
        w->resize(1100, 900);
        ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("long.pdf"), lines_doc())));
        w->view->fit_width();
        flush();
    }
    QPoint at(int page, QPointF shown) const
    {
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(shown));
    }
    int frames_in_scene() const
    {
        int n = 0;
        for (QGraphicsItem* item : w->view->scene()->items())
            n += dynamic_cast<overlays::MarkupOverlay*>(item) != nullptr;
        return n;
    }
    // Where the page's top-left corner is on the screen.
    QPoint page_on_screen(int page) const
    {
        return w->view->viewport()->mapToGlobal(at(page, QPointF(0, 0)));
    }
    QString line_id(int page, int k) const { return QStringLiteral("txt:%1:%2").arg(page).arg(k); }
};

TEST_F(EditLongDocumentTest, FramesFollowTheScreenAndAChangeRemakesOnlyItsPage)
{
    open();
    w->edit_ui->act_mode_edit->trigger();
    flush();
    ASSERT_EQ(w->edit->mode(), Mode::EDIT);

    // Only the pages near the first screen have frames.
    EXPECT_TRUE(w->view->markup_page_made(0));
    EXPECT_FALSE(w->view->markup_page_made(PAGES - 1));
    EXPECT_GT(frames_in_scene(), 0);
    EXPECT_LT(frames_in_scene(), 5 * PAGES / 2);

    // Scrolling to the end makes the frames there and drops those of the first pages.
    QScrollBar* bar = w->view->verticalScrollBar();
    bar->setValue(bar->maximum());
    flush();
    const int page = PAGES - 2;
    EXPECT_TRUE(w->view->markup_page_made(page));
    EXPECT_TRUE(w->view->markup_page_made(PAGES - 1));
    EXPECT_FALSE(w->view->markup_page_made(0));
    EXPECT_LT(frames_in_scene(), 5 * PAGES / 2);

    // A frame far away is still reached by its id: its page is made for it.
    EXPECT_TRUE(w->view->markup_item(line_id(1, 0)));
    EXPECT_TRUE(w->view->markup_page_made(1));

    // Retype a line in its editor (double-click, type, Return): only its page's frames are new.
    const QRectF box = w->view->markup_item(line_id(page, 2))->rect();
    const overlays::MarkupOverlay* neighbour = w->view->markup_item(line_id(PAGES - 1, 0));
    ASSERT_TRUE(neighbour);
    QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at(page, box.center()));
    flush();
    ASSERT_TRUE(w->edit->editor);
    w->edit->editor->selectAll();
    QTest::keyClicks(w->edit->editor, QStringLiteral("Typed again"));
    QTest::keyClick(w->edit->editor, Qt::Key_Return);
    flush();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    QStringList now;
    for (const editing::TextLine& line : editing::text_lines(*w->session(), page))
        now.append(line.text);
    EXPECT_TRUE(now.contains(QStringLiteral("Typed again"))) << now.join(" | ").toStdString();
    EXPECT_FALSE(now.contains(QStringLiteral("Line 3 of page 39")));
    EXPECT_EQ(w->view->markup_item(line_id(PAGES - 1, 0)), neighbour);

    // Undo by its key brings the old text back, the neighbour's frames untouched.
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    flush();
    EXPECT_EQ(w->undo_stack()->index(), 0);
    EXPECT_EQ(editing::text_lines(*w->session(), page).at(2).text, QStringLiteral("Line 3 of page 39"));
    EXPECT_EQ(w->view->markup_item(line_id(PAGES - 1, 0)), neighbour);
}

TEST_F(EditLongDocumentTest, TheFormatBarNeverMovesThePage)
{
    open();
    w->edit_ui->act_mode_edit->trigger();
    flush();
    const int page = w->view->current_page();
    const QPoint start = page_on_screen(page);
    ASSERT_FALSE(w->text_format_bar->isVisibleTo(w));

    // Selecting a line shows the bar; the page stays where it was, and so on deselecting.
    const QRectF first = w->view->markup_item(line_id(page, 0))->rect();
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(page, first.center()));
    flush();
    ASSERT_EQ(w->view->selected_markup(), line_id(page, 0));
    EXPECT_TRUE(w->text_format_bar->isVisibleTo(w));
    EXPECT_EQ(page_on_screen(page), start);
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(page, QPointF(450, 600)));
    flush();
    EXPECT_FALSE(w->view->selected_markup());
    EXPECT_FALSE(w->text_format_bar->isVisibleTo(w));
    EXPECT_EQ(page_on_screen(page), start);

    // Arming Text Box shows it, Pencil hides it: the page does not move either time.
    w->edit->set_mode(std::nullopt);
    flush();
    const QPoint viewing = page_on_screen(page);
    for (const auto& [kind, shown] : {std::pair{Kind::TEXTBOX, true}, std::pair{Kind::INK, false}}) {
        w->markup_ui->tool_actions.at(kind)->trigger();
        flush();
        EXPECT_EQ(w->text_format_bar->isVisibleTo(w), shown) << int(kind);
        EXPECT_EQ(page_on_screen(page), viewing) << int(kind);
    }
    w->markup->set_tool(nullptr);
    flush();

    // With the bar shown by a selected line, a double-click on another line opens that line.
    w->edit_ui->act_mode_edit->trigger();
    flush();
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(page, first.center()));
    flush();
    ASSERT_TRUE(w->text_format_bar->isVisibleTo(w));
    const QRectF third = w->view->markup_item(line_id(page, 2))->rect();
    QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at(page, third.center()));
    flush();
    ASSERT_TRUE(w->edit->editor);
    EXPECT_EQ(w->edit->editor->toPlainText(), QStringLiteral("Line 3 of page %1").arg(page + 1));
}

}  // namespace
}  // namespace vivuruzoriz::test
