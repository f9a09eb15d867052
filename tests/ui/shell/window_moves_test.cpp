// Documents moving between windows with their undo history, and the tab bar's tear-off.
#include "core/text/words.h"
#include "main_window_fixture.h"
#include "ui/commands/page_commands.h"
#include "ui/services/document.h"
#include "ui/shell/document_tabs.h"
#include "ui/shell/window_moves.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTabBar>
#include <QUndoGroup>
#include <QUndoStack>

namespace vivuruzoriz::test {
namespace {

class WindowMovesTest : public MainWindowTest {
protected:
    static int count_of(PdfSession& s) { return s.page_count(); }
};

// The commands are built with a pointer to the first window. After the move they must act on the
// new one, including the commands nested in a macro.
TEST_F(WindowMovesTest, MovedDocumentUndoesThroughItsNewWindowAlsoInsideMacroSteps)
{
    MainWindow* a = make_window();
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("keep.pdf"))));
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("move.pdf"), 4)));
    Document* doc = a->document;
    a->push_command(new DeletePagesCommand(a, {0}));
    // The macro makes its two commands one undo step. Pages go from 4 to 3 by the first delete,
    // then to 4 and back to 3 inside the macro.
    a->undo_stack()->beginMacro(QStringLiteral("Replace Pages"));
    a->push_command(new InsertBlankPageCommand(a, 0));
    a->push_command(new DeletePagesCommand(a, {1}));
    a->undo_stack()->endMacro();
    EXPECT_EQ(doc->session->page_count(), 3);

    // Without a target, the document goes to a newly made window, which is returned.
    MainWindow* b = move_document(*a, doc);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b, a);
    EXPECT_EQ(b->document, doc);
    EXPECT_EQ(a->documents.size(), 1);
    // A QObject parent deletes its children, so the stack has to change parent or it would go when
    // the first window does.
    EXPECT_EQ(doc->undo_stack->parent(), b);
    EXPECT_FALSE(a->undo_group->stacks().contains(doc->undo_stack));
    EXPECT_TRUE(b->undo_group->stacks().contains(doc->undo_stack));
    EXPECT_TRUE(b->tabs->tabText(0).endsWith(QStringLiteral(" *")));
    EXPECT_TRUE(b->isWindowModified());

    // Takes back the whole macro: the count goes from 3 to 4 and ends at 3 again, so the
    // thumbnails are compared as well.
    b->undo_group->undo();
    EXPECT_EQ(doc->session->page_count(), 3);
    EXPECT_EQ(b->thumbnails->count(), 3);
    b->undo_group->undo();
    EXPECT_EQ(doc->session->page_count(), 4);
    EXPECT_EQ(b->thumbnails->count(), 4);
    // The first window shows its remaining document throughout; undoing in the other one must not
    // touch its list.
    EXPECT_EQ(a->thumbnails->count(), 2);
    b->undo_group->redo();
    b->undo_group->redo();
    EXPECT_EQ(doc->session->page_count(), 3);
    EXPECT_EQ(b->view->session(), doc->session.get());
}

TEST_F(WindowMovesTest, RefusedMovesChangeNothingAndAnEmptiedWindowCloses)
{
    MainWindow* a = make_window();
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("only.pdf"))));
    // Moving the only document to a new window would just swap one window for another, so it is
    // refused with null. A move to the window it is already in is refused as well.
    EXPECT_EQ(move_document(*a), nullptr);
    EXPECT_EQ(move_document(*a, a->document, a), nullptr);
    EXPECT_EQ(a->documents.size(), 1);
    a->act_move_to_new_window->trigger();
    EXPECT_EQ(MainWindow::open_windows().size(), 1);

    MainWindow* b = make_window();
    ASSERT_TRUE(b->open_file(pdf(QStringLiteral("one.pdf"))));
    ASSERT_TRUE(b->open_file(pdf(QStringLiteral("two.pdf"))));
    // Onto another window at a tab's place: that tab moves right.
    EXPECT_EQ(move_document(*a, nullptr, b, 1), b);
    EXPECT_EQ(b->tabs->document(1)->name(), QStringLiteral("only.pdf"));
    EXPECT_EQ(b->document->name(), QStringLiteral("only.pdf"));
    flush();
    // The pointer is only compared, not followed, since the emptied window may already have been
    // deleted.
    EXPECT_FALSE(MainWindow::open_windows().contains(a));
    EXPECT_EQ(MainWindow::open_windows().size(), 1);

    // The only window never closes this way; without an index the document goes last.
    MainWindow* c = move_document(*b, b->document);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(move_document(*c, nullptr, b), b);
    EXPECT_EQ(b->tabs->document(2)->name(), QStringLiteral("only.pdf"));
    flush();
    EXPECT_EQ(MainWindow::open_windows().size(), 1);
}

TEST_F(WindowMovesTest, TabMenuMovesThatTabsDocument)
{
    MainWindow* a = make_window();
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("one.pdf"))));
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("two.pdf"))));
    // The first tab is not the current one, as the file opened last is. This shows that the menu
    // acts on its own tab.
    Document* first = a->tabs->document(0);
    QMenu* menu = a->tab_menu(first);
    menu->actions().first()->trigger();
    // The menu belongs to the caller, who has to delete it.
    delete menu;
    ASSERT_EQ(a->documents.size(), 1);
    EXPECT_NE(a->documents.first().get(), first);
    EXPECT_EQ(MainWindow::open_windows().size(), 2);
}

TEST_F(WindowMovesTest, NewWindowSitsBesideItsOrigin)
{
    MainWindow* a = make_window();
    a->resize(600, 500);
    a->move(100, 80);
    // The new window copies the size, stands 30 pixels further right and down so that both can be
    // seen, and shares the same settings object instead of loading its own.
    MainWindow* b = new_window(*a);
    EXPECT_EQ(b->size(), a->size());
    EXPECT_EQ(b->pos(), a->pos() + QPoint(30, 30));
    EXPECT_TRUE(b->documents.isEmpty());
    EXPECT_EQ(b->settings, a->settings);
}

TEST_F(WindowMovesTest, TornTabReleasedOverItsOwnWindowStays)
{
    MainWindow* a = make_window();
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("one.pdf"))));
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("two.pdf"))));
    // The release point decides what happens: over its own window the tab stays where it is.
    tab_torn_off(*a, 0, a->frameGeometry().center());
    EXPECT_EQ(a->documents.size(), 2);
    // There is no tab 7, so the call must do nothing even though the point is far from any window.
    tab_torn_off(*a, 7, QPoint(-5000, -5000));
    EXPECT_EQ(a->documents.size(), 2);
    // Far from every window: a new window.
    tab_torn_off(*a, 0, QPoint(-5000, -5000));
    EXPECT_EQ(a->documents.size(), 1);
    EXPECT_EQ(MainWindow::open_windows().size(), 2);
}

class TabTearOffTest : public MainWindowTest {
protected:
    // Sends the event straight to the widget, so its effect can be checked on the next line.
    // "button" is the one that changed, "held" those still down: a move has no changed button, and
    // a release of the only button holds none.
    void mouse(QWidget* bar, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, local, bar->mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(bar, &event);
    }
};

TEST_F(TabTearOffTest, TearsOnlyBeyondTheDistanceAndEscapeCancels)
{
    MainWindow* a = make_window();
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("one.pdf"))));
    ASSERT_TRUE(a->open_file(pdf(QStringLiteral("two.pdf"))));
    QTabBar* bar = a->tabs;
    auto* tear = bar->findChild<TabTearOff*>();
    ASSERT_TRUE(tear);
    // Watched separately: the window's own handler would move the document.
    QObject::disconnect(tear, &TabTearOff::tornOff, nullptr, nullptr);
    // Made after the disconnect, which removes every receiver of the signal and would have cut off
    // the spy as well.
    QSignalSpy torn(tear, &TabTearOff::tornOff);
    const QPoint on_tab = bar->tabRect(0).center();

    // Tries both sides of the bar, first above it and then below. The distance counts from the
    // nearer edge; exactly TEAR_DISTANCE is not enough, and one pixel more tears.
    for (const int below : {0, 1}) {
        const int near_y = below ? bar->height() + TEAR_DISTANCE : -TEAR_DISTANCE;
        const int far_y = below ? near_y + 1 : near_y - 1;
        mouse(bar, QEvent::MouseButtonPress, on_tab, Qt::LeftButton, Qt::LeftButton);
        ASSERT_TRUE(tear->_press);
        mouse(bar, QEvent::MouseMove, QPoint(on_tab.x(), near_y), Qt::NoButton, Qt::LeftButton);
        EXPECT_FALSE(tear->tearing);
        mouse(bar, QEvent::MouseMove, QPoint(on_tab.x(), far_y), Qt::NoButton, Qt::LeftButton);
        EXPECT_TRUE(tear->tearing);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::DragMoveCursor);
        mouse(bar, QEvent::MouseButtonRelease, QPoint(on_tab.x(), far_y), Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(tear->tearing);
        EXPECT_FALSE(tear->_press);
        // The override cursor applies to the whole application, so one left behind would stay on
        // in all windows.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        ASSERT_EQ(torn.size(), 1);
        // Taking the entry out empties the spy, so the second round can expect exactly one again.
        // Argument 1 is the release point in screen coordinates.
        EXPECT_EQ(torn.takeFirst().at(1).toPoint(), bar->mapToGlobal(QPoint(on_tab.x(), far_y)));
    }

    mouse(bar, QEvent::MouseButtonPress, on_tab, Qt::LeftButton, Qt::LeftButton);
    mouse(bar, QEvent::MouseMove, QPoint(on_tab.x(), -100), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(tear->tearing);
    // Escape arrives while the button is still down. The tear must end there, with the cursor
    // restored, no signal sent and both documents in place.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(bar, &escape);
    EXPECT_FALSE(tear->tearing);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(torn.isEmpty());
    EXPECT_EQ(a->documents.size(), 2);
}

}  // namespace
}  // namespace vivuruzoriz::test
