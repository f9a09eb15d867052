// The window while its document is lent to a worker that writes a copy of it: renders of
// pages and thumbnails wait for the document instead of reading it meanwhile, and catch up
// once it is back; the copy has the unsaved changes.
#include "core/document/lent_copy.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/pages/page_commands.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QTimer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

class LentCopyTest : public MainWindowTest {};

// The copy is the 200-page document as it stands, page 151 turned, read by another program.
void expect_whole_copy(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString copy = write_file(dir, QStringLiteral("copy.pdf"), bytes);
    QByteArray info;
    ASSERT_EQ(run_tool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("151"), QStringLiteral("-l"),
                                                   QStringLiteral("151"), copy},
                       &info),
              0);
    const QString text = QString::fromUtf8(info);
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Pages:\\s+200\\n")))) << info.constData();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Page\\s+151 rot:\\s+90\\n")))) << info.constData();
}

}  // namespace

TEST_F(LentCopyTest, WindowLeavesTheLentDocumentAloneAndCatchesUpOnceItIsBack)
{
    MainWindow* w = make_window();
    w->resize(1000, 800);
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("long.pdf"), 200)));
    PageView* view = w->view;
    ThumbnailList* thumbnails = w->thumbnails;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->pixmap_for(0).isNull() && !thumbnails->is_unrendered(0); }));
    w->page_commands->rotate_pages({150}, 90);  // unsaved
    // Once the list has caught up with the change, the thumbnail farthest away is still to
    // be drawn (the nearer ones are drawn ahead).
    QSet<int> undrawn;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        undrawn = thumbnails->unrendered();
        return !undrawn.isEmpty();
    }));
    const int far = *std::max_element(undrawn.begin(), undrawn.end());
    // Pages and thumbnails never drawn yet come into view just before the copy starts, as
    // when a command starts while the window still fills in; under the command's dialog
    // the window goes on with them, and it may be resized.
    view->go_to_page(far);
    thumbnails->scrollTo(thumbnails->model()->index(far, 0));

    // The worker waits to be let go, at most ten seconds: a window that read the document
    // meanwhile would be held up until then, and counted.
    std::mutex mutex;
    std::condition_variable let_go;
    bool released = false;
    QByteArray bytes;
    std::exception_ptr error;
    auto lent = std::make_unique<LentCopy>(*w->session(), mupdf::WriteOptions{.encryption = mupdf::WriteOptions::Encryption::None});
    // Counted from the loan's start: lending may first call back a page the window's own
    // recorder was reading.
    const int waits = mupdf::loan_waits();
    std::thread worker([&] {
        {
            std::unique_lock lock(mutex);
            let_go.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        }
        try {
            bytes = lent->take();
        } catch (...) {
            error = std::current_exception();
        }
    });

    w->resize(1100, 850);
    // Once the window has its new size and has painted, the page view and the page list
    // have tried to draw and put it off: neither has anything left under way.
    QTRY_VERIFY(w->width() == 1100 && w->height() == 850);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    auto* render_timer = view->findChild<QTimer*>(QStringLiteral("render_timer"));
    ASSERT_TRUE(render_timer);
    QTRY_VERIFY(!render_timer->isActive() && !thumbnails->drawing());
    EXPECT_TRUE(mupdf::documents_lent());
    EXPECT_TRUE(view->pixmap_for(far).isNull());
    EXPECT_TRUE(thumbnails->is_unrendered(far));
    EXPECT_EQ(mupdf::loan_waits(), waits) << "the window read the document while it was lent";

    {
        const std::lock_guard lock(mutex);
        released = true;
    }
    let_go.notify_all();
    worker.join();
    lent.reset();
    ASSERT_FALSE(error);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->pixmap_for(far).isNull() && !thumbnails->is_unrendered(far); }))
        << "renders put off while the document was lent were never made";
    // From here on the window's own page reader lends the documents for the catch-up; the
    // window may call a reading back (a short, bounded wait), which is not a wait for the copy.

    // The copy is the document as it stands, read by another program.
    if (!tool_available(QStringLiteral("pdfinfo")))
        GTEST_SKIP() << "pdfinfo is not installed";
    expect_whole_copy(dir, bytes);
}

// Closing a tab while a copy of its document is being made: the window waits for nothing and
// goes on with the next tab at once, drawing it while the worker still has the closed
// document. A copy not yet begun is no longer wanted; one under way holds the document
// itself and comes out whole, with the unsaved change.
TEST_F(LentCopyTest, ClosingATabDuringItsCopyNeitherWaitsNorTakesTheDocumentFromTheCopy)
{
    MainWindow* w = make_window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("short.pdf"), 3)));
    const QString long_pdf = pdf(QStringLiteral("long.pdf"), 200);
    const auto open_long = [&] {
        ASSERT_TRUE(w->open_file(long_pdf));
        w->page_commands->rotate_pages({150}, 90);  // unsaved
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->view->pixmap_for(0).isNull(); }));
    };
    const auto close_tab = [&] {
        dialogs->answers = {QMessageBox::Discard};  // the unsaved rotation
        const int waits = mupdf::loan_waits();
        w->view->setFocus();
        QTest::keyClick(w->view, Qt::Key_W, Qt::ControlModifier);
        EXPECT_EQ(mupdf::loan_waits(), waits) << "the window waited for the copy";
        EXPECT_FALSE(mupdf::documents_lent());
        ASSERT_TRUE(w->document);
        EXPECT_EQ(w->document->name(), QStringLiteral("short.pdf"));
    };

    open_long();
    auto unbegun = std::make_shared<LentCopy>(*w->session(),
                                              mupdf::WriteOptions{.encryption = mupdf::WriteOptions::Encryption::None});
    close_tab();
    std::async(std::launch::async, [unbegun] {
        try {
            unbegun->take();
            ADD_FAILURE() << "a copy no longer wanted was made";
        } catch (const PdfError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("The copy of the document was no longer wanted."));
        }
    }).get();
    unbegun.reset();

    open_long();
    std::optional<mupdf::Document> held = w->session()->doc().share();
    auto loan = std::make_unique<mupdf::DocumentLoan>(nullptr, w->session()->doc().raw());
    std::promise<void> begun;
    std::promise<void> release;
    QByteArray bytes;
    std::thread worker([&, borrowed = loan->borrower(), go = release.get_future()]() mutable {
        EXPECT_TRUE(borrowed.begin());
        begun.set_value();
        go.wait();
        bytes = held->write_unchanged();
        held.reset();
        borrowed.give_back();
    });
    begun.get_future().wait();
    close_tab();
    loan.reset();  // its maker lets it go too: nothing waits for the worker
    w->view->go_to_page(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->view->pixmap_for(2).isNull(); }))
        << "the window did not draw the next tab while the closed one's copy was made";
    release.set_value();
    worker.join();

    if (!tool_available(QStringLiteral("pdfinfo")))
        GTEST_SKIP() << "pdfinfo is not installed";
    expect_whole_copy(dir, bytes);
}
