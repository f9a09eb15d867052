// A small file whose page expands to gigabytes, opened in the window: the page says why it
// shows nothing, the window goes on answering, and it closes.
#include "expanding_pdf.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/viewer/page_problems.h"
#include "ui/viewer/page_view.h"

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

using ExpandingPagesTest = MainWindowTest;

}  // namespace

TEST_F(ExpandingPagesTest, APageThatExpandsTooFarSaysSoAndTheWindowStillAnswersAndCloses)
{
    // 4 GiB of blank space behind a few kilobytes: MuPDF reads it in one go.
    const QString path =
        write_file(dir, QStringLiteral("expanding.pdf"), expanding_contents_pdf({}, QByteArray(1, '\0'), qint64(4) << 30));
    MainWindow* w = make_window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(w->open_file(path));
    w->view->go_to_page(1);
    QTRY_COMPARE_WITH_TIMEOUT(page_problem(*w->view, 1).value_or(QString()),
                              QStringLiteral("This page can't be shown: it expands to more than this program allows."),
                              30000);
    EXPECT_FALSE(page_problem(*w->view, 0).has_value());

    // The window answers its keys; the page is not read again at the new zoom.
    const double zoom = w->view->zoom();
    QTest::keyClick(w->view, Qt::Key_Equal, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(w->view->zoom() > zoom, 30000);
    EXPECT_TRUE(page_problem(*w->view, 1).has_value());

    QTest::keyClick(w->view, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(MainWindow::open_windows().isEmpty(), 30000);
}
