// The documents a session holds, written to the profile as they open and close, so that
// Reopen PDFs from last session finds them after a crash as after a quit.
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/shell/document_tabs.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>

namespace vivuruzoriz::test {
namespace {

class SessionListTest : public MainWindowTest {
protected:
    // The list as a new process reads it from the profile.
    QStringList saved_session() const { return storage::load_settings(profile_dir).last_session; }

    static QStringList held(const MainWindow* w)
    {
        QStringList out;
        for (const auto& doc : w->documents)
            out.append(doc->session->path());
        return out;
    }

    static QString real(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

    static QMenu* file_menu(MainWindow* w)
    {
        for (QAction* action : w->menuBar()->actions()) {
            if (action->text() == QStringLiteral("&File"))
                return action->menu();
        }
        return nullptr;
    }
};

TEST_F(SessionListTest, OpenAndClosedDocumentsAreWrittenAtOnceAndReopenAfterACrash)
{
    MainWindow* w = make_window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QStringList paths;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
        paths.append(real(pdf(QLatin1String(name))));
    dialogs->files_to_open = paths;
    QTest::keyClick(w->view, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(held(w), paths);
    EXPECT_EQ(saved_session(), paths);

    // The second tab's close button takes it off the list.
    QWidget* close_b = w->tabs->tabButton(1, QTabBar::RightSide);
    if (!close_b)
        close_b = w->tabs->tabButton(1, QTabBar::LeftSide);
    ASSERT_NE(close_b, nullptr);
    QTest::mouseClick(close_b, Qt::LeftButton);
    paths.removeAt(1);
    ASSERT_EQ(held(w), paths);
    EXPECT_EQ(saved_session(), paths);

    // The process ends without closing its window, as in a crash.
    delete w;
    EXPECT_EQ(saved_session(), paths);

    // The next start opens a file of its own first: the crashed session is still offered.
    MainWindow* next = make_window();
    const QString other = real(pdf(QStringLiteral("e.pdf")));
    ASSERT_TRUE(next->open_file(other));
    EXPECT_EQ(saved_session(), QStringList{other});
    QMenu* file = file_menu(next);
    ASSERT_NE(file, nullptr);
    file->popup(QPoint(10, 10));
    QTRY_VERIFY(file->isVisible());
    ASSERT_TRUE(next->act_reopen_session->isEnabled());
    QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(next->act_reopen_session).center());
    QTRY_COMPARE(held(next), QStringList{other} + paths);
    EXPECT_EQ(saved_session(), QStringList{other} + paths);
}

TEST_F(SessionListTest, TheListHoldsTheDocumentsOfEveryWindowThatStaysOpen)
{
    MainWindow* first = make_window();
    const QString a = real(pdf(QStringLiteral("a.pdf")));
    const QString b = real(pdf(QStringLiteral("b.pdf")));
    const QString c = real(pdf(QStringLiteral("c.pdf")));
    ASSERT_EQ(first->open_paths({a, b}).size(), 2);
    first->act_move_to_new_window->trigger();
    const QList<MainWindow*> windows = MainWindow::open_windows();
    ASSERT_EQ(windows.size(), 2);
    MainWindow* second = windows[1];
    ASSERT_EQ(held(first), QStringList{a});
    ASSERT_EQ(held(second), QStringList{b});
    EXPECT_EQ(saved_session(), (QStringList{a, b}));
    ASSERT_TRUE(second->open_file(c));
    EXPECT_EQ(saved_session(), (QStringList{a, b, c}));

    // A window closed while another stays: its documents leave the session.
    ASSERT_TRUE(second->close());
    EXPECT_EQ(saved_session(), QStringList{a});
    ASSERT_TRUE(first->open_file(b));
    EXPECT_EQ(saved_session(), (QStringList{a, b}));

    // Saved under a new name, the document is listed by it.
    dialogs->save_target = dir.filePath(QStringLiteral("renamed.pdf"));
    ASSERT_TRUE(first->save_as_dialog());
    EXPECT_EQ(saved_session(), (QStringList{a, real(dir.filePath(QStringLiteral("renamed.pdf")))}));
}

}  // namespace
}  // namespace vivuruzoriz::test
