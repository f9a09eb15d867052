/*
 * Runs jobs under a progress dialog and checks what the user sees and what the caller gets back.
 * run_in_background puts the job on a worker thread and run_with_progress keeps it on the GUI
 * thread; either job reports counts through the object it is given and learns from the answer
 * whether Cancel was pressed. The helpers look up and press the real dialog, so they belong on the
 * GUI thread, and a worker reaches them through a blocking call that the waiting caller's event
 * handling answers.
 */
#include "ui/services/background_tasks.h"

#include "core/base/errors.h"
#include "qtest_checks.h"

#include <QApplication>
#include <QPushButton>
#include <QProgressDialog>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

using namespace vivuruzoriz;

namespace {

// Hidden dialogs are passed over, so one that was closed but not yet deleted counts as gone; null
// means none is visible.
QProgressDialog* open_dialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Presses the dialog's Cancel button the way a user does.
bool press_cancel()
{
    QProgressDialog* d = open_dialog();
    if (!d)
        return false;
    // QProgressDialog has no getter for its button, so it is found by its label. The visibility
    // test makes a hidden button count as no button, which lets the checks after commit() see it
    // as gone.
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Cancel") && b->isVisible()) {
            b->click();
            return true;
        }
    return false;
}

// Reads the open dialog's text from the GUI thread while a worker waits.
QString dialog_text_from_worker()
{
    QString text;
    // The worker sleeps here until the GUI thread has run the lambda, so the local captured by
    // reference is still alive when it is written. Calling this on the GUI thread itself would
    // deadlock.
    QMetaObject::invokeMethod(
        qApp, [&] { text = open_dialog() ? open_dialog()->labelText() : QStringLiteral("<none>"); },
        Qt::BlockingQueuedConnection);
    return text;
}

}  // namespace

TEST(BackgroundTasks, ReturnsTheResultFromAWorkerThread)
{
    QThread* gui = QThread::currentThread();
    std::atomic<bool> on_worker{false};
    const int result = run_in_background(nullptr, QStringLiteral("Count"), QStringLiteral("Counting"),
                                         [&](TaskProgress& p) {
                                             on_worker = QThread::currentThread() != gui;
                                             for (int i = 0; i < 3; ++i)
                                                 EXPECT_TRUE(p(i, 3));
                                             return 42;
                                         });
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(on_worker);
    EXPECT_EQ(open_dialog(), nullptr) << "the dialog closes";

    bool ran = false;
    run_in_background(nullptr, QStringLiteral("T"), QStringLiteral("L"), [&](TaskProgress&) { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(BackgroundTasks, DialogShowsTheCountsTheWorkReports)
{
    QStringList seen;
    run_in_background(nullptr, QStringLiteral("Export"), QStringLiteral("Exporting pages"), [&](TaskProgress& p) {
        seen << dialog_text_from_worker();
        // The first argument counts finished items, so the text names the next one: 1 of 3 done
        // reads as page 2 of 3, and 2 of 10 as file 3 of 10. In the last report the total is 0,
        // which drops the numbers.
        p(1, 3);
        seen << dialog_text_from_worker();
        p(2, 10, QStringLiteral("Writing file"));
        seen << dialog_text_from_worker();
        p(4, 0, QStringLiteral("Reading"));
        seen << dialog_text_from_worker();
    });
    const QString e = QStringLiteral("\u2026");
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Exporting pages\nStarting") + e,
                                 QStringLiteral("Exporting pages\nWorking on page 2 of 3"),
                                 QStringLiteral("Exporting pages\nWriting file 3 of 10"),
                                 QStringLiteral("Exporting pages\nReading")}));
}

TEST(BackgroundTasks, ErrorsReachTheCallerUnchanged)
{
    try {
        run_in_background(nullptr, QStringLiteral("T"), QStringLiteral("L"),
                          [](TaskProgress&) -> int { throw PdfError(QStringLiteral("The file is damaged.")); });
        FAIL() << "no error";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The file is damaged."));
    }
    EXPECT_THROW(run_in_background(nullptr, QStringLiteral("T"), QStringLiteral("L"),
                                   [](TaskProgress&) { throw std::logic_error("bug"); }),
                 std::logic_error);
    EXPECT_THROW(run_with_progress(nullptr, QStringLiteral("T"), QStringLiteral("L"),
                                   [](CommittableProgress&) { throw std::logic_error("bug"); }),
                 std::logic_error);
    EXPECT_EQ(open_dialog(), nullptr);
}

TEST(BackgroundTasks, CancelStopsTheWorkAndRaisesCanceled)
{
    struct Case {
        const char* name;
        bool stop_on_cancel;  // the work honours the answer
        bool fail_after;      // the work raises after the press
    };
    // The first case breaks out early and returns 1, the second runs to the end and returns 1, and
    // both still come back as Canceled. In the third the job throws after its early break, and
    // that error takes the place of Canceled.
    for (const Case c : {Case{"honoured", true, false}, Case{"ignored", false, false}, Case{"error wins", true, true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> pressed{false};
        // Fires on the GUI thread while run_in_background waits there, so that wait has to handle
        // events. The uninterrupted job sleeps 200 times 5 ms, at least a second, which leaves the
        // press at 50 ms well inside it.
        QTimer::singleShot(50, [&] { pressed = press_cancel(); });
        int calls = 0;
        auto work = [&](TaskProgress& p) {
            for (int i = 0; i < 200; ++i) {
                ++calls;
                if (!p(i, 200) && c.stop_on_cancel)
                    break;
                QThread::msleep(5);
            }
            if (c.fail_after)
                throw std::runtime_error("late failure");
            return 1;
        };
        if (c.fail_after)
            EXPECT_THROW(run_in_background(nullptr, QStringLiteral("T"), QStringLiteral("L"), work),
                         std::runtime_error);
        else
            EXPECT_THROW(run_in_background(nullptr, QStringLiteral("T"), QStringLiteral("L"), work), Canceled);
        EXPECT_TRUE(pressed);
        if (c.stop_on_cancel)
            EXPECT_LT(calls, 200);
        else
            EXPECT_EQ(calls, 200);
    }
}

TEST(BackgroundTasks, ProgressOnTheGuiThreadWithCommit)
{
    // Cancel without commit: cancelled; Cancel then commit: the result is kept.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        auto work = [&](CommittableProgress& p) {
            // Two items are done, so the bar stands at 2 while the label says page 3. The dialog
            // is read right after the report, with no event handling by the test in between, so
            // p() itself must have updated it.
            EXPECT_TRUE(p(2, 10));
            EXPECT_EQ(open_dialog()->labelText(), QStringLiteral("Saving\nWorking on page 3 of 10"));
            EXPECT_EQ(open_dialog()->maximum(), 10);
            EXPECT_EQ(open_dialog()->value(), 2);
            EXPECT_TRUE(press_cancel());
            EXPECT_FALSE(p(3, 10));
            if (commit) {
                // commit() overrides the cancel that p(3, 10) has just reported: the next report
                // answers true again and the returned string reaches the caller. Without it the
                // same return value is dropped and Canceled is thrown.
                p.commit();
                EXPECT_FALSE(press_cancel()) << "no Cancel button after commit";
                EXPECT_TRUE(p(4, 10));
            }
            return QStringLiteral("written");
        };
        if (commit)
            EXPECT_EQ(run_with_progress(nullptr, QStringLiteral("Save"), QStringLiteral("Saving"), work),
                      QStringLiteral("written"));
        else
            EXPECT_THROW(run_with_progress(nullptr, QStringLiteral("Save"), QStringLiteral("Saving"), work),
                         Canceled);
    }
}

TEST(BackgroundTasks, AWorkerCommitsLikeTheGuiJob)
{
    // Cancel without commit: cancelled; Cancel then commit: the result is kept and the
    // button is gone by the next report.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        // Starts as true so that a false must come from the second press finding no button; the
        // pass without commit leaves it alone.
        bool button_left = true;
        auto work = [&](CommittableProgress& p) {
            EXPECT_TRUE(p(2, 10));
            bool pressed = false;
            QMetaObject::invokeMethod(qApp, [&] { pressed = press_cancel(); }, Qt::BlockingQueuedConnection);
            EXPECT_TRUE(pressed);
            EXPECT_FALSE(p(3, 10));
            if (commit) {
                p.commit();
                EXPECT_TRUE(p(4, 10));
                QMetaObject::invokeMethod(qApp, [&] { button_left = press_cancel(); }, Qt::BlockingQueuedConnection);
                EXPECT_TRUE(p(5, 10));
            }
            return QStringLiteral("written");
        };
        if (commit) {
            EXPECT_EQ(run_in_background(nullptr, QStringLiteral("Save"), QStringLiteral("Saving"), work),
                      QStringLiteral("written"));
            EXPECT_FALSE(button_left);
        } else {
            EXPECT_THROW(run_in_background(nullptr, QStringLiteral("Save"), QStringLiteral("Saving"), work),
                         Canceled);
        }
    }
}

TEST(BackgroundTasks, TheDialogStaysOnTheScreenWhenItsTextGrows)
{
    QWidget parent;
    const QRect free = parent.screen()->availableGeometry();
    // A window against the right edge; its dialog is centred on it and then widened.
    parent.setGeometry(free.right() - 300, free.top() + 50, 300, 200);
    parent.show();
    QRect seen;
    run_with_progress(&parent, QStringLiteral("T"), QStringLiteral("L"), [&](CommittableProgress& p) {
        p(0, 0, QStringLiteral("Removing hidden information (8 kinds: document information, metadata, attachments, "
                               "scripts, links, form fields, layers, comments)…"));
        // Taken inside the job, because the dialog is gone once the call returns. frameGeometry()
        // includes the window frame, so that must fit too.
        seen = open_dialog()->frameGeometry();
    });
    EXPECT_TRUE(free.contains(seen)) << seen.x() << "," << seen.y() << " " << seen.width() << "x" << seen.height()
                                     << " on " << free.width() << "x" << free.height();
}

TEST(BackgroundTasks, ClosingADialogWithoutCancelDoesNotDropTheResult)
{
    const int result = run_in_background(
        nullptr, QStringLiteral("T"), QStringLiteral("L"),
        [](TaskProgress& p) {
            // QProgressDialog emits canceled() when it is closed, so a close could pass for a
            // press of Cancel; with cancelable false the next report must still answer true and
            // the 7 must arrive.
            QMetaObject::invokeMethod(
                qApp, [] { open_dialog()->close(); }, Qt::BlockingQueuedConnection);
            EXPECT_TRUE(p(0, 1));
            return 7;
        },
        /*cancelable=*/false);
    EXPECT_EQ(result, 7);
}

TEST(BackgroundTasks, QuittingWhileAWorkerRunsCancelsAndJoinsIt)
{
    std::atomic<bool> running{false};
    std::atomic<bool> saw_cancel{false};
    bool canceled = false;
    // A task started from the running event loop; the application quits meanwhile.
    QTimer::singleShot(0, [&] {
        // Set before the call that blocks, since that does not return until the job ends. The zero
        // timer around it waits for the event loop to run, as an exit() sent before exec() has no
        // effect. The full job would sleep 10000 times 2 ms, 20 s.
        QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
        try {
            run_in_background(nullptr, QStringLiteral("T"), QStringLiteral("L"), [&](TaskProgress& p) {
                running = true;
                for (int i = 0; i < 10000; ++i) {
                    if (!p(i, 10000)) {
                        saw_cancel = true;
                        break;
                    }
                    QThread::msleep(2);
                }
                running = false;
            });
        } catch (const Canceled&) {
            // Caught inside the slot, because Qt does not support exceptions passing through its
            // event loop.
            canceled = true;
        }
    });
    QCoreApplication::exec();
    EXPECT_TRUE(canceled);
    EXPECT_TRUE(saw_cancel);
    EXPECT_FALSE(running) << "the worker has ended when the call returns";
}

// An owner that goes while its worker still runs waits for nothing and hears nothing more from
// it; the worker is joined once it has ended, and what was to follow it runs then.
TEST(BackgroundTasks, AnOwnerGoesWithoutWaitingForItsWorker)
{
    auto owner = std::make_unique<QObject>();
    auto gate = std::make_shared<WorkerGate>(owner.get());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> heard{0};
    std::atomic<bool> heard_after{true};
    std::unique_ptr<QThread> worker(QThread::create([gate, released, &heard, &heard_after] {
        gate->post([&heard] { ++heard; });
        released.wait();
        heard_after = gate->post([&heard] { ++heard; });
    }));
    worker->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 1; }));

    bool joined = false;
    // Kept because the unique_ptr is given away below. The pointer stays valid while the worker is
    // blocked on released, so it must not be used after set_value().
    QThread* running = worker.get();
    // Closed before the owner is destroyed, so that from here on the worker's post() is refused
    // instead of reaching for an object that no longer exists.
    gate->close();
    owner.reset();
    keep_until_finished(std::move(worker), [&] { joined = true; });
    EXPECT_FALSE(joined);
    EXPECT_TRUE(running->isRunning()) << "the worker was waited for";
    release.set_value();
    EXPECT_TRUE(QTest::qWaitFor([&] { return joined; }));
    EXPECT_FALSE(heard_after);
    // Handles what may still be queued, so a second post that slipped through would raise heard to
    // 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 1);
}

TEST(BackgroundTasks, PageProgressText)
{
    struct Case {
        std::optional<QList<int>> pages;
        int done;
        int total;
        const char* text;
    };
    // done also serves as the index into pages: with {4, 5} and 1 done, the job is at item 2 and
    // at index 5, page 6 of the document. That remark is left out where both numbers agree, as
    // with {0, 1, 2}. The {0} list is too short for 2 done, so no document page is named.
    const QList<Case> cases{
        {std::nullopt, 0, 0, "Exporting\nWorking\u2026"},
        {std::nullopt, 0, 3, "Exporting\nRendering page 1 of 3"},
        {std::nullopt, 10, 10, "Exporting\nFinishing (10 of 10 pages done)\u2026"},
        {QList<int>{4, 5}, 0, 2, "Exporting\nRendering page 1 of 2 (page 5 of the document)"},
        {QList<int>{4, 5}, 1, 2, "Exporting\nRendering page 2 of 2 (page 6 of the document)"},
        {QList<int>{0, 1, 2}, 1, 3, "Exporting\nRendering page 2 of 3"},
        {QList<int>{0, 2}, 1, 3, "Exporting\nRendering page 2 of 3 (page 3 of the document)"},
        {QList<int>{0}, 2, 3, "Exporting\nRendering page 3 of 3"},
    };
    for (const Case& c : cases) {
        const Describe d = page_progress_text(QStringLiteral("Exporting"), c.pages, QStringLiteral("Rendering page"));
        EXPECT_EQ(d(c.done, c.total), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(page_progress_text(QStringLiteral("A"))(0, 2), QStringLiteral("A\nWorking on page 1 of 2"));
}
