/*
 * Checks what a failed command tells the user and what goes to the log. The message functions turn
 * an exception into text for a box or a status line; report_error writes the log and then shows a
 * modal box, which a timer has to close. For exceptions that nobody caught, install_excepthook
 * passes them on to a window, and the handler set before it is the fallback. That handler is
 * shared state, so the tests that replace it hold a HandlerGuard.
 */
#include "ui/services/error_reporting.h"

#include "core/base/errors.h"
#include "core/base/error_log.h"
#include "core/mupdf/picture_info.h"
#include "pdf_builder.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vivuruzoriz;

namespace {

// Both a widget and a report target, so the hook can be given it and can also find it as a
// dialog's parent. Calls go into one list, which keeps their order.
class FakeWindow : public QWidget, public ErrorReportTarget {
public:
    QStringList calls;
    bool fail_report = false;
    void select_tool() override { calls << QStringLiteral("select_tool"); }
    void report_error(const QString& what, std::exception_ptr error) override
    {
        calls << what + QStringLiteral(": ") + error_text(error);
        if (fail_report)
            throw std::runtime_error("report broke");
    }
};

// Restores the handler a test replaced.
struct HandlerGuard {
    // The call swaps in an empty handler and returns the old one, which the destructor puts back
    // even when a test skips or fails early.
    UncaughtHandler saved = set_uncaught_handler({});
    ~HandlerGuard() { set_uncaught_handler(saved); }
};

}  // namespace

TEST(ErrorReporting, MessageNamesTheKindTheTextAndTheLog)
{
    const auto e = std::make_exception_ptr(std::invalid_argument("bad page"));
    EXPECT_EQ(error_report_message(QStringLiteral("Rotate Pages"), e, QStringLiteral("/p/logs/vivuruzoriz.log")),
              QStringLiteral("Rotate Pages didn't work, and nothing was changed:\n\ninvalid_argument: bad page\n\n"
                             "The details are in /p/logs/vivuruzoriz.log \u2014 please send that file in."));
    EXPECT_EQ(error_status_message(QStringLiteral("Print"), e), QStringLiteral("Print failed: bad page"));
}

TEST(ErrorReporting, DamagedInputShowsItsSentenceAndLeavesTheLibrarysWordsToTheLog)
{
    QTemporaryDir root;
    const QString picture = test::write_broken_png(root);
    ASSERT_FALSE(picture.isEmpty());
    std::exception_ptr error;
    QString detail;
    try {
        mupdf::picture_pixels(picture);
    } catch (const PdfError& e) {
        // The exception_ptr keeps the error alive after the handler ends, for the log and the
        // messages below.
        error = std::current_exception();
        detail = e.detail();
    }
    ASSERT_TRUE(error);
    ASSERT_FALSE(detail.isEmpty());
    const QString log = log_exception(root.path(), QStringLiteral("Add Image"), error);
    const QString shown = error_report_message(QStringLiteral("Add Image"), error, log);
    EXPECT_EQ(shown, QStringLiteral("Add Image didn't work, and nothing was changed:\n\n%1\n\nThe details are in %2.")
                         .arg(error_text(error), log));
    EXPECT_FALSE(shown.contains(detail));
    EXPECT_FALSE(shown.contains(QStringLiteral("Error:")));
    EXPECT_FALSE(shown.contains(QStringLiteral("send")));
    EXPECT_FALSE(error_status_message(QStringLiteral("Add Image"), error).contains(detail));
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(QStringLiteral("  Detail: ") + detail));
}

TEST(ErrorReporting, ReportLogsFirstThenShowsTheBox)
{
    QTemporaryDir root;
    QString shown_title;
    QString shown_text;
    bool plain = false;
    // Queued before report_error, which blocks in the box's own event loop; the timer fires there,
    // copies what is needed and accepts the box so that the call can return.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown_title = box->windowTitle();
            shown_text = box->text();
            plain = box->textFormat() == Qt::PlainText;
            box->accept();
        }
    });
    const QString log = report_error(nullptr, root.path(), QStringLiteral("Export"),
                                     std::make_exception_ptr(PdfError(QStringLiteral("disk full"))));
    EXPECT_EQ(log, log_path(root.path()));
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_EQ(shown_title, QStringLiteral("Export"));
    EXPECT_TRUE(shown_text.startsWith(QStringLiteral("Export didn't work, and nothing was changed:\n\nPdfError: disk full")));
    EXPECT_TRUE(shown_text.contains(log));
    EXPECT_TRUE(plain);
}

TEST(ErrorReporting, HookReportsThroughTheWindow)
{
    HandlerGuard guard;
    QList<QString> previous;
    // Set before install_excepthook, so that this is the handler the hook falls back on.
    set_uncaught_handler([&](std::exception_ptr e) { previous << error_text(e); });
    FakeWindow window;
    install_excepthook(&window);

    handle_uncaught(std::make_exception_ptr(std::runtime_error("slot broke")));
    EXPECT_EQ(window.calls, (QStringList{QStringLiteral("select_tool"), QStringLiteral("That command: slot broke")}));
    EXPECT_TRUE(previous.isEmpty());

    // A report that fails itself goes to the previous handler, once.
    window.fail_report = true;
    handle_uncaught(std::make_exception_ptr(std::runtime_error("again")));
    // The list holds one entry: the error that was being reported, not the "report broke" thrown
    // while reporting it.
    EXPECT_EQ(previous, QList<QString>{QStringLiteral("again")});
}

TEST(ErrorReporting, HookPrefersTheWindowHoldingTheActiveWindow)
{
    HandlerGuard guard;
    FakeWindow first;
    FakeWindow second;
    second.show();
    // The hook is given first, but the active window is this dialog, whose parent is second; the
    // report must follow that parent.
    QWidget dialog(&second, Qt::Dialog);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    if (QApplication::activeWindow() != &dialog)
        GTEST_SKIP() << "this platform plugin does not activate windows";
    install_excepthook(&first);
    handle_uncaught(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_TRUE(first.calls.isEmpty());
    EXPECT_EQ(second.calls.size(), 2);
}
