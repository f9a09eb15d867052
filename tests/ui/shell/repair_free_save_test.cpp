// A slightly damaged file (an object recorded at a wrong place) rotated and noted in the
// window and saved with Ctrl+S: the saved file holds both, as other readers see it.
#include "core/markup/markup.h"
#include "damaged_pdfs.h"
#include "key_typing.h"
#include "main_window_fixture.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_controller.h"
#include "ui/viewer/page_view.h"

#include <QKeyEvent>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Works the window with real mouse and key events, so that the save passes through the same steps
// as a user's.
class RepairFreeSaveTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    // Turns a point in the page item's coordinates into a viewport pixel, by way of the scene. It
    // follows the current zoom and scroll, so it is worked out afresh for each event.
    QPoint at(int page, QPointF shown) const
    {
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(shown));
    }
    void click(int page, QPointF shown)
    {
        // A scroll area gets its mouse events on the viewport, so they are sent there and not to
        // the view.
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(page, shown));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(page, shown));
        flush();
    }
    void type_and_finish(const QString& text)
    {
        MarkupController* mk = w->markup;
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(mk->editor);
        test::type_keys(mk->editor, text);
        QTest::keyClick(mk->editor, Qt::Key_Return, Qt::ControlModifier);
        flush();
    }
};

TEST_F(RepairFreeSaveTest, RotationAndStickyNoteOfADamagedFileAreSavedWithCtrlS)
{
    if (!tool_available(QStringLiteral("qpdf")) || !tool_available(QStringLiteral("pdfinfo")))
        GTEST_SKIP() << "qpdf and pdfinfo are needed to read the saved file independently";
    // Both forms of cross-reference data are covered, each with its own file and window.
    for (const XrefKind kind : {XrefKind::Table, XrefKind::Stream}) {
        SCOPED_TRACE(kind == XrefKind::Table ? "table" : "stream");
        const QString path = write_file(dir, kind == XrefKind::Table ? QStringLiteral("table.pdf")
                                                                     : QStringLiteral("stream.pdf"),
                                        misplaced_object_pdf(kind, Misplacement::OrphanShifted));
        w = make_window();
        ASSERT_TRUE(w->open_file(path));
        w->view->fit_page();
        flush();
        // The damage must not have led to a repair on opening, or the save below would start from
        // a repaired document.
        ASSERT_FALSE(w->session()->was_repaired());

        w->act_rotate_cw->trigger();
        w->markup->set_markup_mode(true);
        w->markup->set_tool(Kind::NOTE);
        // The page is already rotated here, so the note is placed on the turned page.
        click(0, {60, 60});
        type_and_finish(QStringLiteral("keep me"));
        ASSERT_TRUE(w->is_dirty());

        w->activateWindow();
        // Shortcuts work only in the active window, so Ctrl+S has to wait for that.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
        // Waits for the window to report no changes before the file is read back from disk.
        QTRY_VERIFY(!w->is_dirty());
        EXPECT_EQ(first_page_rotation(path), 90);
        // The note and its pop-up.
        const QStringList annots = first_page_annotations(path);
        EXPECT_TRUE(annots.contains(QStringLiteral("/Text|u:keep me"))) << annots.join(", ").toStdString();
        // qpdf --check returns 0 only when it finds neither errors nor warnings.
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {"--check", path}), 0);
        w->close();
        flush();
    }
}

}  // namespace
}  // namespace vivuruzoriz::test
