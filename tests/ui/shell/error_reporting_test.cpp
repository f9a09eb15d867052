/*
 * Checks how a failed command reaches the user: the wording of the box and the status line, the
 * log written along with the box, and who receives an exception nobody caught. FakeWindow records
 * the calls made to it in place of a real window. The handler for uncaught exceptions is shared
 * state, so a test that installs the hook first creates a HandlerGuard, which puts the old handler
 * back at the end.
 */
#include "ui/shell/error_reporting.h"

#include "core/storage/error_log.h"
#include "core/document/errors.h"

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

// It is a QWidget as well as a report target, so it can be shown and can own a dialog. All calls
// go into one list, which lets a test compare their order too.
class FakeWindow : public QWidget, public ErrorReportTarget {
public:
    QStringList calls;
    bool fail_report = false;
    void select_tool() override { calls << QStringLiteral("select_tool"); }
    void report_error(const QString& what, std::exception_ptr error) override
    {
        // Recorded before the throw below, so a report that fails still leaves its entry.
        calls << what + QStringLiteral(": ") + error_text(error);
        if (fail_report)
            throw std::runtime_error("report broke");
    }
};

// Restores the handler a test replaced.
struct HandlerGuard {
    // The setter returns the handler it replaces, so this one call saves the old handler and
    // leaves an empty one in place.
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

TEST(ErrorReporting, ReportLogsFirstThenShowsTheBox)
{
    QTemporaryDir root;
    QString shown_title;
    QString shown_text;
    bool plain = false;
    // report_error blocks while its modal box is open. This call is queued beforehand, runs inside
    // the box's event loop, and closes the box so that report_error can return.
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
    EXPECT_EQ(previous, QList<QString>{QStringLiteral("again")});
}

TEST(ErrorReporting, HookPrefersTheWindowHoldingTheActiveWindow)
{
    HandlerGuard guard;
    FakeWindow first;
    FakeWindow second;
    second.show();
    // The active window will be the dialog, which is no report target itself. The hook has to get
    // from it to its parent, although it was installed with the other window.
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
