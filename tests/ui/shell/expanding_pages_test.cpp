// A small file whose page expands to gigabytes, opened in the window: the page says why it
// shows nothing, the window goes on answering, and it closes.
#include "core/pages/page_recorder.h"
#include "expanding_pdf.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/viewer/page_problems.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QElapsedTimer>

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

// While such a page is read, on a worker, the window answers at once: a key changes the
// zoom before the reading is over, and the page still ends with its notice, in the thumbnail
// list too.
TEST_F(ExpandingPagesTest, TheWindowAnswersWhileAHeavyPageIsRead)
{
    const QString path =
        write_file(dir, QStringLiteral("expanding.pdf"), expanding_contents_pdf({}, QByteArray(1, '\0'), qint64(4) << 30));
    MainWindow* w = make_window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(w->open_file(path));
    w->view->go_to_page(1);
    PageRecorder& recorder = PageRecorder::instance();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.busy(), 10000);
    QElapsedTimer answered;
    answered.start();
    const double zoom = w->view->zoom();
    QTest::keyClick(w->view, Qt::Key_Equal, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(w->view->zoom() > zoom, 5000);
    EXPECT_LT(answered.elapsed(), 1000);
    EXPECT_TRUE(recorder.busy()) << "the page was read before the window answered: nothing was shown";
    QTRY_COMPARE_WITH_TIMEOUT(page_problem(*w->view, 1).value_or(QString()),
                              QStringLiteral("This page can't be shown: it expands to more than this program allows."),
                              60000);
    QTRY_VERIFY_WITH_TIMEOUT(!w->thumbnails->is_unrendered(1), 60000);
    EXPECT_TRUE(w->thumbnails->tool_tip_at(1).contains(QStringLiteral("This page can't be shown")))
        << w->thumbnails->tool_tip_at(1).toStdString();
    EXPECT_FALSE(w->thumbnails->tool_tip_at(0).contains(QStringLiteral("can't be shown")));
}

// Closing the document, and then the window, while its heavy page is still being read stops
// the reading: nothing is left waiting and nothing crashes. Ctrl+Q answers within seconds.
TEST_F(ExpandingPagesTest, ClosingWhileAHeavyPageIsReadIsSafe)
{
    const QString heavy =
        write_file(dir, QStringLiteral("expanding.pdf"), expanding_contents_pdf({}, QByteArray(1, '\0'), qint64(4) << 30));
    MainWindow* w = make_window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("plain.pdf"))));
    ASSERT_TRUE(w->open_file(heavy));
    w->view->go_to_page(1);
    PageRecorder& recorder = PageRecorder::instance();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.busy(), 10000);
    w->view->setFocus();
    QElapsedTimer spent;
    spent.start();
    QTest::keyClick(w->view, Qt::Key_W, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w->documents.size(), qsizetype(1), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.busy() && recorder.jobs() == 0, 5000);
    EXPECT_LT(spent.elapsed(), 3000);
    // The document left is drawn as before.
    QTRY_VERIFY_WITH_TIMEOUT(!w->view->pixmap_for(0).isNull(), 10000);

    // Once more with the window itself.
    ASSERT_TRUE(w->open_file(heavy));
    w->view->go_to_page(1);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.busy(), 10000);
    spent.restart();
    QTest::keyClick(w->view, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(MainWindow::open_windows().isEmpty(), 15000);
    EXPECT_LT(spent.elapsed(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.busy() && recorder.jobs() == 0, 5000);
}

// Pictures whose decoders can't be stopped once they run (JBIG2, drawn with the page; JPEG
// 2000, read with it), declaring gigapixels in a few bytes: the page says at once that it
// takes too long, in the view and in the thumbnail list.
TEST_F(ExpandingPagesTest, APictureThatWouldDecodeTooLongIsRefusedAtOnce)
{
    const QString too_slow = QStringLiteral("This page can't be shown: it takes longer to draw than this program allows.");
    const QList<std::pair<const char*, QByteArray>> files{
        {"jbig2.pdf", jbig2_picture_pdf(60000, 60000)},
        {"jpx.pdf", jpx_picture_pdf(jpx_header(40000, 40000, 3), 40000, 40000, true)},
    };
    MainWindow* w = make_window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(w->open_file(write_file(dir, QString::fromLatin1(name), bytes)));
        QElapsedTimer spent;
        spent.start();
        QTRY_COMPARE_WITH_TIMEOUT(page_problem(*w->view, 0).value_or(QString()), too_slow, 10000);
        EXPECT_LT(spent.elapsed(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->thumbnails->is_unrendered(0), 10000);
        EXPECT_TRUE(w->thumbnails->tool_tip_at(0).contains(too_slow)) << w->thumbnails->tool_tip_at(0).toStdString();
    }
}
