// A small file whose page expands to gigabytes, opened in the window: the page says why it
// shows nothing, the window goes on answering, and it closes.
#include "core/pages/page_recorder.h"
#include "expanding_pdf.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/viewer/page_problems.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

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
    const double zoom = w->view->zoom();
    QTest::keyClick(w->view, Qt::Key_Equal, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(w->view->zoom() > zoom, 5000);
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
    QTest::keyClick(w->view, Qt::Key_W, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w->documents.size(), qsizetype(1), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.busy() && recorder.jobs() == 0, 5000);
    // The document left is drawn as before.
    QTRY_VERIFY_WITH_TIMEOUT(!w->view->pixmap_for(0).isNull(), 10000);

    // Once more with the window itself.
    ASSERT_TRUE(w->open_file(heavy));
    w->view->go_to_page(1);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.busy(), 10000);
    QTest::keyClick(w->view, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(MainWindow::open_windows().isEmpty(), 15000);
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
        QTRY_COMPARE_WITH_TIMEOUT(page_problem(*w->view, 0).value_or(QString()), too_slow, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->thumbnails->is_unrendered(0), 10000);
        EXPECT_TRUE(w->thumbnails->tool_tip_at(0).contains(too_slow)) << w->thumbnails->tool_tip_at(0).toStdString();
    }
}

namespace {

// One page whose picture takes seconds to decode but less than the drawing limit allows.
// `read`: JPEG 2000, decoded while the page is read from its document (a lossless picture of
// noise, made by ImageMagick); otherwise JBIG2, decoded while it is drawn.
QByteArray slow_picture_pdf(const QTemporaryDir& dir, bool read, QString* why)
{
    if (!read)
        return jbig2_picture_pdf(14000, 14000);
    if (!tool_available(QStringLiteral("convert"))) {
        *why = QStringLiteral("ImageMagick's convert is not installed; it makes the JPEG 2000 picture");
        return {};
    }
    const QString j2k = dir.filePath(QStringLiteral("noise.j2k"));
    if (run_tool(QStringLiteral("convert"),
                 {QStringLiteral("-size"), QStringLiteral("3500x3500"), QStringLiteral("xc:gray"),
                  QStringLiteral("+noise"), QStringLiteral("Random"), QStringLiteral("-colorspace"),
                  QStringLiteral("Gray"), QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("-quality"),
                  QStringLiteral("0"), j2k}) != 0) {
        *why = QStringLiteral("ImageMagick's convert could not write JPEG 2000");
        return {};
    }
    QFile file(j2k);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return jpx_picture_pdf(file.readAll(), 3500, 3500, false);
}

bool page_work_left(const PageRecorder& recorder) { return recorder.busy() || PageView::drawings_left(); }

}  // namespace

// While a worker is inside such a decoder, closing the tab and quitting answer at once: the
// document goes when the worker is done, and nothing waits for the worker.
TEST_F(ExpandingPagesTest, ClosingNeverWaitsForAPictureDecoder)
{
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "decoded while read" : "decoded while drawn");
        QString why;
        const QByteArray slow = slow_picture_pdf(dir, read, &why);
        if (slow.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString path = write_file(dir, QStringLiteral("slow.pdf"), slow);
        MainWindow* w = make_window();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        ASSERT_TRUE(w->open_file(pdf(QStringLiteral("plain.pdf"))));
        PageRecorder& recorder = PageRecorder::instance();
        QThreadPool* drawing = w->view->findChild<QThreadPool*>(QStringLiteral("render_pool"));
        ASSERT_TRUE(drawing);
        // Quitting is shown with the drawn picture only: opening a document again refreshes
        // panels that ask the document for what it holds, and they still wait for a page read.
        const QList<Qt::Key> keys = read ? QList<Qt::Key>{Qt::Key_W} : QList<Qt::Key>{Qt::Key_W, Qt::Key_Q};
        for (const Qt::Key key : keys) {
            SCOPED_TRACE(key == Qt::Key_W ? "Ctrl+W" : "Ctrl+Q");
            // With the other document's pages done, whatever works next is the picture.
            QTRY_VERIFY_WITH_TIMEOUT(recorder.jobs() == 0 && drawing->activeThreadCount() == 0, 10000);
            ASSERT_TRUE(w->open_file(path));
            // The first page of a document just opened is drawn by the worker that reads it.
            if (read)
                QTRY_VERIFY_WITH_TIMEOUT(recorder.busy(), 10000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(recorder.drawing() || drawing->activeThreadCount() > 0, 10000);
            w->view->setFocus();
            QTest::keyClick(w->view, key, Qt::ControlModifier);
            if (key == Qt::Key_W) {
                QTRY_COMPARE_WITH_TIMEOUT(w->documents.size(), qsizetype(1), 5000);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(MainWindow::open_windows().isEmpty(), 5000);
                flush();  // the window is deleted, and its view with it
            }
            // A JPEG 2000 picture is read whole by a decoder that can't stop: its worker is still
            // in it. A drawn picture's rows come through the stoppable count once its decoder is
            // done, so that worker may have stopped at once instead.
            if (read) {
                EXPECT_TRUE(page_work_left(recorder)) << "the window waited for the picture to be decoded";
            }
            // The worker ends in its own time; a page left to read is read no more.
            QTRY_VERIFY_WITH_TIMEOUT(!page_work_left(recorder), 60000);
            EXPECT_EQ(recorder.jobs(), 0);
        }
    }
}
