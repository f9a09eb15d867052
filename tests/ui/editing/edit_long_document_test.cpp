// Edit PDF on a document longer than the screen: frames exist only for the pages near the
// screen and follow it as it scrolls, and a change (a retype, a move, a delete) and its undo
// remake the frames of their own page only.
// The Text Format bar coming and going never moves the page under the pointer.
#include "core/editing/text_lines.h"
#include "core/storage/resources.h"
#include "pdf_builder.h"
#include "main_window_fixture.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_panel.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/text_format.h"
#include "ui/viewer/page_view.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QGraphicsScene>

#include <functional>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolBar>
#include <QUndoStack>
#include <QUndoView>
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
    // Opens `pdf` with Edit PDF on and the window active.
    void open_editing(const QByteArray& pdf)
    {
        w = make_window();
        w->resize(1100, 900);
        ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("fonts.pdf"), pdf)));
        w->view->fit_width();
        flush();
        w->edit_ui->act_mode_edit->trigger();
        flush();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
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
    // Retypes a line in its on-page editor: double-click, type, Return.
    void retype(int page, const QRectF& box, const QString& text)
    {
        QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at(page, box.center()));
        flush();
        ASSERT_TRUE(w->edit->editor);
        w->edit->editor->selectAll();
        QTest::keyClicks(w->edit->editor, text);
        QTest::keyClick(w->edit->editor, Qt::Key_Return);
        flush();
    }
};

// Pages of Helvetica lines, and a last page whose line is set in an embedded TrueType
// font, Zorblax.
QByteArray embedded_font_doc(int pages)
{
    QFile file(font_path(QStringLiteral("sans")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray program = file.readAll();
    QList<QByteArray> objs = test::catalog_and_pages(pages, 4, 2);
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    const int font = 4 + 2 * pages;
    for (int i = 0; i < pages; ++i) {
        const bool last = i == pages - 1;
        const QByteArray content = last ? QByteArray("BT /F2 20 Tf 72 700 Td (Zorblax words) Tj ET")
                                        : "BT /F1 12 Tf 72 700 Td (Line of page " + QByteArray::number(i + 1) +
                                              ") Tj ET BT /F1 12 Tf 72 660 Td (Second line) Tj ET";
        const QByteArray fonts = last ? "/F2 " + QByteArray::number(font) + " 0 R" : QByteArray("/F1 3 0 R");
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " + fonts +
                    " >> >> /Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>";
        objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    objs << "<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+Zorblax /Encoding /WinAnsiEncoding "
            "/FontDescriptor " +
                QByteArray::number(font + 1) + " 0 R >>";
    objs << "<< /Type /FontDescriptor /FontName /AAAAAA+Zorblax /Flags 32 /FontBBox [0 0 1000 1000] "
            "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
                QByteArray::number(font + 2) + " 0 R >>";
    objs << "<< /Length " + QByteArray::number(program.size()) + " /Length1 " + QByteArray::number(program.size()) +
                " >>\nstream\n" + program + "\nendstream";
    return pdf_from_objects(objs);
}

TEST_F(EditLongDocumentTest, TheFontBoxListsTheDocumentFontsAfterStepsOnOtherPages)
{
    constexpr int pages = 6;
    ASSERT_NO_FATAL_FAILURE(open_editing(embedded_font_doc(pages)));
    QComboBox* font_box = w->edit_panel->format_bar->font_box;
    // What the list holds once opened by a click on its arrow.
    const auto listed = [&] {
        QStyleOptionComboBox option;
        option.initFrom(font_box);
        option.editable = true;
        const QRect arrow =
            font_box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, font_box);
        QTest::mouseClick(font_box, Qt::LeftButton, {}, arrow.center());
        EXPECT_TRUE(font_box->view()->isVisible());
        const bool found = font_box->findData(QStringLiteral("Zorblax")) >= 0;
        QTest::keyClick(font_box->view(), Qt::Key_Escape);
        EXPECT_FALSE(font_box->view()->isVisible());
        // The offscreen platform leaves the closed list the active window.
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        return found;
    };
    const auto select = [&](int page, int k) {
        const QRectF box = w->view->markup_item(line_id(page, k))->rect();
        QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(page, QPointF(450, 600)));
        QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(page, box.center()));
        flush();
        ASSERT_EQ(w->view->selected_markup(), line_id(page, k));
    };
    select(0, 0);
    EXPECT_TRUE(listed()) << "the last page's font, far from the screen";

    // A retype on the first page reads that page again; the last page's font stays listed.
    ASSERT_NO_FATAL_FAILURE(retype(0, w->view->markup_item(line_id(0, 1))->rect(), QStringLiteral("Typed again")));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    select(0, 0);
    EXPECT_TRUE(listed());

    // Deleting the page in that font (Ctrl+Shift+D on the page shown) takes the family off
    // the list; undo brings it back.
    w->view->go_to_page(pages - 1);
    flush();
    QTest::keyClick(w, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    flush();
    ASSERT_EQ(w->session()->page_count(), pages - 1);
    select(0, 0);
    EXPECT_FALSE(listed());
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    flush();
    ASSERT_EQ(w->session()->page_count(), pages);
    select(0, 0);
    EXPECT_TRUE(listed());

    // A step that names no pages, taking the font off the last page, then a retype on the
    // first. One click in the undo history takes both back: the retype's undo names its page,
    // and the silent step's undo must still be seen.
    struct SilentStep : QUndoCommand {
        mupdf::Obj fonts, font;
        SilentStep(mupdf::Obj f) : QUndoCommand(QStringLiteral("Silent")), fonts(f), font(f.get("F2")) {}
        void redo() override { fonts.del("F2"); }
        void undo() override { fonts.put("F2", font); }
    };
    w->undo_stack()->push(new SilentStep(w->session()->doc().page_object(pages - 1).get("Resources").get("Font")));
    select(0, 0);
    EXPECT_FALSE(listed());
    ASSERT_NO_FATAL_FAILURE(retype(0, w->view->markup_item(line_id(0, 1))->rect(), QStringLiteral("Once more")));
    ASSERT_EQ(w->undo_stack()->count(), 3);
    select(0, 0);
    EXPECT_FALSE(listed());
    w->act_history_panel->trigger();
    flush();
    QTest::mouseClick(w->undo_view->viewport(), Qt::LeftButton, {},
                      w->undo_view->visualRect(w->undo_view->model()->index(1, 0)).center());
    flush();
    ASSERT_EQ(w->undo_stack()->index(), 1);
    select(0, 0);
    EXPECT_TRUE(listed()) << "the silent step's undo brought the font back";
}

// A font of a page never selected is found by its name typed into the unopened box: the
// list it searches is read once the box takes focus.
TEST_F(EditLongDocumentTest, AFontOfAnotherPageTypedIntoTheBoxRestylesTheLine)
{
    constexpr int pages = 6;
    ASSERT_NO_FATAL_FAILURE(open_editing(embedded_font_doc(pages)));
    const QRectF box = w->view->markup_item(line_id(0, 0))->rect();
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(0, box.center()));
    flush();
    ASSERT_EQ(w->view->selected_markup(), line_id(0, 0));

    TextFormatBar* bar = w->edit_panel->format_bar;
    QSignalSpy changes(bar, &TextFormatBar::changed);
    QLineEdit* typed = bar->font_box->lineEdit();
    QTest::mouseClick(typed, Qt::LeftButton);
    typed->selectAll();
    QTest::keyClicks(typed, QStringLiteral("Zorblax"));
    QTest::keyClick(typed, Qt::Key_Return);
    flush();
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes[0][0].toMap(), (QVariantMap{{QStringLiteral("font"), QStringLiteral("Zorblax")}}));
    ASSERT_EQ(changes.size(), 1) << "one key press, one change, not a second from the refilled box";
    EXPECT_EQ(w->undo_stack()->count(), 1);
}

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
    ASSERT_NO_FATAL_FAILURE(retype(page, box, QStringLiteral("Typed again")));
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

TEST_F(EditLongDocumentTest, MovesAndDeletesRemakeOnlyTheirPageAndUndoAsPageSteps)
{
    open();
    w->edit_ui->act_mode_edit->trigger();
    flush();
    const int page = w->view->current_page();
    ASSERT_TRUE(w->view->markup_page_made(page + 1));
    // Keys reach window actions only in the active window.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    const QString expected = QStringLiteral("Line 2 of page %1").arg(page + 1);
    struct Case {
        const char* name;
        std::function<void(const QRectF& box)> act;
        std::function<void(const QStringList& texts)> check;
    };
    const QList<Case> cases{
        {"arrow key",
         [&](const QRectF&) { QTest::keyClick(w->view, Qt::Key_Down, Qt::ShiftModifier); },
         [&](const QStringList& texts) { EXPECT_TRUE(texts.contains(expected)); }},
        {"drag",
         [&](const QRectF& box) {
             QWidget* port = w->view->viewport();
             const QPointF from = box.center();
             QTest::mousePress(port, Qt::LeftButton, {}, at(page, from));
             for (int i = 1; i <= 4; ++i)
                 QTest::mouseMove(port, at(page, from + QPointF(0, 6.0 * i)));
             QTest::mouseRelease(port, Qt::LeftButton, {}, at(page, from + QPointF(0, 24)));
         },
         [&](const QStringList& texts) { EXPECT_TRUE(texts.contains(expected)); }},
        {"delete key",
         [&](const QRectF&) { QTest::keyClick(w->view, Qt::Key_Delete); },
         [&](const QStringList& texts) { EXPECT_FALSE(texts.contains(expected)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const editing::TextLine before = editing::text_lines(*w->session(), page).at(1);
        const QRectF box = w->view->markup_item(line_id(page, 1))->rect();
        // A mark on the next page's frame: a frame made again would not carry it, even at the same address.
        constexpr int TAG = 4242;
        const auto kept = [&] {
            const overlays::MarkupOverlay* frame = w->view->markup_item(line_id(page + 1, 0));
            return frame && frame->data(TAG).toString() == QLatin1String(c.name);
        };
        ASSERT_TRUE(w->view->markup_item(line_id(page + 1, 0)));
        w->view->markup_item(line_id(page + 1, 0))->setData(TAG, QString::fromLatin1(c.name));
        // A click beside the text clears the selection the undo left, then a click selects the line.
        QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(page, QPointF(450, 600)));
        QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(page, box.center()));
        flush();
        ASSERT_EQ(w->view->selected_markup(), line_id(page, 1));
        w->view->setFocus();
        c.act(box);
        flush();
        ASSERT_EQ(w->undo_stack()->count(), 1);
        QStringList texts;
        for (const editing::TextLine& line : editing::text_lines(*w->session(), page))
            texts.append(line.text);
        c.check(texts);
        EXPECT_NE(editing::text_lines(*w->session(), page).value(1), before);
        // The next page's frames are the very same items: nothing but the changed page was made again.
        EXPECT_TRUE(kept());

        QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
        flush();
        EXPECT_EQ(editing::text_lines(*w->session(), page).value(1), before);
        EXPECT_TRUE(kept());
        w->undo_stack()->clear();
    }
}

TEST_F(EditLongDocumentTest, TheFormatBarNeverMovesThePage)
{
    open();
    w->edit_ui->act_mode_edit->trigger();
    flush();
    const int page = w->view->current_page();
    const QPoint start = page_on_screen(page);
    // The Edit PDF panel beside the page keeps its width whatever its hints show.
    const int panel_width = w->_edit_dock->width();
    ASSERT_FALSE(w->text_format_bar->isVisibleTo(w));

    // Selecting a line shows the bar; the page stays where it was, and so on deselecting.
    const QRectF first = w->view->markup_item(line_id(page, 0))->rect();
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(page, first.center()));
    flush();
    ASSERT_EQ(w->view->selected_markup(), line_id(page, 0));
    EXPECT_TRUE(w->text_format_bar->isVisibleTo(w));
    EXPECT_EQ(w->_edit_dock->width(), panel_width);
    EXPECT_EQ(page_on_screen(page), start);
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at(page, QPointF(450, 600)));
    flush();
    EXPECT_FALSE(w->view->selected_markup());
    EXPECT_FALSE(w->text_format_bar->isVisibleTo(w));
    EXPECT_EQ(w->_edit_dock->width(), panel_width);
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
