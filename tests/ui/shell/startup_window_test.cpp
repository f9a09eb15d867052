// The GUI start's window steps: the saved layout after an unfinished start, where later
// starts' files go, files delivered as events, and errors escaping to the window.
#include "core/document/session.h"
#include "main_window_fixture.h"
#include "ui/services/error_reporting.h"
#include "ui/shell/file_open_events.h"
#include "ui/shell/startup_log.h"
#include "ui/shell/startup_window.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/page_view.h"
#include "qtest_checks.h"

#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QIODevice>
#include <QMessageBox>

namespace vivuruzoriz::test {
namespace {

// An unreadable file gives an empty string, so a log that was never written fails the checks for
// its text.
QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class StartupWindowTest : public MainWindowTest {
protected:
    // The handler for uncaught errors is global and may refer to a window of this test, so it is
    // removed before the base fixture is torn down.
    void TearDown() override
    {
        set_uncaught_handler(nullptr);
        MainWindowTest::TearDown();
    }

    // Puts a log where StartupLog::attach() will find it as the previous one. It has to run before
    // attach(), which replaces the file.
    void write_previous_log(const QByteArray& text)
    {
        QDir().mkpath(profile_dir + QStringLiteral("/logs"));
        QFile f(profile_dir + QStringLiteral("/logs/startup.log"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

TEST_F(StartupWindowTest, UnfinishedStartSkipsTheSavedToolbarLayoutOnce)
{
    // A window whose toolbar the user moved to the left; closing it saves that layout.
    MainWindow* first = make_window();
    first->addToolBar(Qt::LeftToolBarArea, first->main_toolbar);
    ASSERT_TRUE(first->close());
    flush();

    struct Case {
        QByteArray previous_log;
        bool skipped;
    };
    const QList<Case> cases{
        {"[   0.00s] VivuruzoRIZ starting 2026-01-01 10:00:00\n[   0.30s] Creating the main window\n", true},
        {"[   0.00s] VivuruzoRIZ starting 2026-01-01 10:00:00\n[   1.00s] Startup finished; the event loop is running.\n",
         false},
    };
    // Each round plays one whole start: the earlier log, attach(), the window, finished() and
    // closing. The first case ends in the middle of its start, the second has the finishing line.
    for (const Case& c : cases) {
        write_previous_log(c.previous_log);
        StartupLog log;
        // Must come before the window is made, since previous_start_failed(), passed on below, is
        // decided here.
        ASSERT_TRUE(log.attach(profile_dir));
        MainWindow* window =
            startup::create_window(log, profile_dir, dir.filePath(QStringLiteral("recovery")), log.previous_start_failed());
        startup::show_window(log, window);
        log.finished();
        const QString text = read_text(profile_dir + QStringLiteral("/logs/startup.log"));
        EXPECT_EQ(text.contains(QStringLiteral(
                      "] The last start didn't finish: skipping the saved toolbar and panel layout this time\n")),
                  c.skipped);
        // The steps are logged in the order they happen, the window's making before its showing.
        EXPECT_LT(text.indexOf(QStringLiteral("] Creating the main window")),
                  text.indexOf(QStringLiteral("] Window after showing")));
        // A skipped layout leaves the toolbar in its default place at the top; otherwise it
        // returns to the left, where the first window saved it.
        EXPECT_EQ(window->toolBarArea(window->main_toolbar), c.skipped ? Qt::TopToolBarArea : Qt::LeftToolBarArea)
            << c.previous_log.toStdString();
        // The window keeps the toolbar where it shows it; the next start reads that.
        window->addToolBar(Qt::LeftToolBarArea, window->main_toolbar);
        ASSERT_TRUE(window->close());
        flush();
    }
}

TEST_F(StartupWindowTest, LaterStartsFilesGoToTheActiveWindow)
{
    const QString a = pdf(QStringLiteral("a.pdf"));
    const QString b = pdf(QStringLiteral("b.pdf"));
    StartupLog log;
    MainWindow* start = make_window();
    MainWindow* other = make_window();
    // Set by hand, so the test doesn't wait for the window system to activate a window.
    MainWindow::_last_active = other;

    startup::handed_over(log, start, {a});
    // Counts both windows together: the file must open exactly once, whichever of them takes it.
    EXPECT_EQ(start->documents.size() + other->documents.size(), 1);
    MainWindow* target = startup::handover_target(start);
    // Either window is accepted, because which one is active can depend on the platform; what
    // counts is that handover_target() names the one that got the file.
    ASSERT_TRUE(target == start || target == other);
    EXPECT_EQ(target->documents.size(), 1) << "the file went to the window that takes hand-overs";
    // This log was never attached to a folder, so its lines can be read from pending_lines().
    EXPECT_TRUE(log.pending_lines().last().endsWith(QStringLiteral("] A later start handed over 1 file(s): ") + a));

    // An empty list only brings the window forward.
    startup::handed_over(log, start, {});
    EXPECT_EQ(start->documents.size() + other->documents.size(), 1);
    EXPECT_TRUE(log.pending_lines().last().endsWith(QStringLiteral("] A later start handed over 0 file(s)")));

    // With every window gone nothing is opened and nothing breaks.
    for (MainWindow* w : {start, other})
        w->close();
    flush();
    // With no start window to fall back on and none open, there is no target; the two calls below
    // must cope with that.
    EXPECT_EQ(startup::handover_target(nullptr), nullptr);
    startup::handed_over(log, nullptr, {b});
    startup::from_finder(nullptr, {b});
}

// The command line's first file opens on a thread of its own while the window is built, and
// the window shows that document; a file the early open couldn't read (it needs a password)
// is opened the window's own way; an early open nobody takes is closed.
TEST_F(StartupWindowTest, CommandLineFileOpensWhileTheWindowIsBuilt)
{
    const QString plain = pdf(QStringLiteral("plain.pdf"), 3);
    StartupLog log;
    // Starts before the window exists, which is the point: reading the file and building the
    // window overlap.
    startup::open_early({plain});
    MainWindow* w = make_window();
    // The result counts the window's documents, not the files passed: the later call with the one
    // locked file gives 2.
    EXPECT_EQ(startup::open_files(log, w, {plain}), 1);
    ASSERT_NE(w->session(), nullptr);
    EXPECT_EQ(w->session()->page_count(), 3);
    // Taking an early document removes it, so it can't be handed out a second time.
    EXPECT_EQ(startup::take_early(plain), nullptr) << "the window took the early document";
    QTRY_VERIFY(!w->view->pixmap_for(0).isNull());

    const QString locked = pdf(QStringLiteral("locked.pdf"));
    lock_pdf(locked, QStringLiteral("secret"));
    startup::open_early({locked});
    // Queued for the window's own way of opening, which is where the password is asked.
    dialogs->passwords.push_back(QStringLiteral("secret"));
    EXPECT_EQ(startup::open_files(log, w, {locked}), 2);
    // One prompt in all: the early attempt fails silently and only the window asks.
    EXPECT_EQ(dialogs->password_prompts.size(), 1);
    EXPECT_EQ(w->session()->page_count(), 2);

    const QString untaken = pdf(QStringLiteral("untaken.pdf"));
    startup::open_early({untaken});
    // After this nothing is left to take, even for a file that had been read completely.
    startup::drop_early();
    EXPECT_EQ(startup::take_early(untaken), nullptr);
}

TEST_F(StartupWindowTest, FileOpenEventsWaitForTheHandlerThenGoStraightThrough)
{
    FileOpenEvents events;
    QObject receiver;
    QList<QStringList> calls;
    QFileOpenEvent first(QStringLiteral("/docs/one.pdf"));
    QFileOpenEvent empty(QString{});
    QFileOpenEvent second(QStringLiteral("/docs/two.pdf"));
    QEvent other(QEvent::User);

    // The filter is called directly, without an event loop. True means the event is consumed,
    // false that it goes on to its receiver, as the plain user event does below.
    EXPECT_TRUE(events.eventFilter(&receiver, &first));
    EXPECT_TRUE(events.eventFilter(&receiver, &empty)) << "consumed even without a file";
    EXPECT_TRUE(events.eventFilter(&receiver, &second));
    EXPECT_FALSE(events.eventFilter(&receiver, &other));
    // Paths wait in the order they came, and the event without a file leaves no empty entry.
    EXPECT_EQ(events.waiting(), (QStringList{QStringLiteral("/docs/one.pdf"), QStringLiteral("/docs/two.pdf")}));

    events.set_handler([&](const QStringList& paths) { calls.append(paths); });
    // Setting the handler delivers all waiting files in a single call, so two events become one
    // list of two paths.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("/docs/one.pdf"), QStringLiteral("/docs/two.pdf")}));
    EXPECT_TRUE(events.waiting().isEmpty());

    QFileOpenEvent third(QStringLiteral("/docs/three.pdf"));
    EXPECT_TRUE(events.eventFilter(&receiver, &third));
    // From now on each event is its own call with its own path, and nothing waits any more.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], QStringList{QStringLiteral("/docs/three.pdf")});

    // A handler set when nothing waits is not called.
    FileOpenEvents quiet;
    quiet.set_handler([&](const QStringList& paths) { calls.append(paths); });
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(StartupWindowTest, EscapedErrorIsReportedByTheWindowAndOnlyOnce)
{
    MainWindow* window = make_window();
    install_excepthook(window);
    // Hands the error over as if it had escaped from an event handler, without needing a command
    // that really fails.
    handle_uncaught(std::make_exception_ptr(PdfError(QStringLiteral("The page went away."))));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("That command"));
    // Compares only the beginning, so the message may go on with further details.
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(
        QStringLiteral("That command didn't work, and nothing was changed:\n\nPdfError: The page went away.")))
        << dialogs->boxes[0].text.toStdString();
    // The same error also reaches the log file, not only the message box.
    EXPECT_TRUE(read_text(profile_dir + QStringLiteral("/logs/vivuruzoriz.log")).contains(QStringLiteral("The page went away.")));

    // An error raised while the report is showing goes to the previous handler.
    int passed_on = 0;
    // The order matters: install_excepthook() remembers the handler it finds as the previous one.
    // Set afterwards, this counter would replace the window's handler instead.
    set_uncaught_handler([&](std::exception_ptr) { ++passed_on; });
    install_excepthook(window);
    // Raises a second error while the box for the first is up. "first" starts the window's report,
    // box() raises "again", and that one goes to the counter because a report is already showing;
    // then the first box is answered as usual.
    class Reentering : public ScriptedDialogs {
    public:
        QMessageBox::StandardButton box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button) override
        {
            handle_uncaught(std::make_exception_ptr(std::runtime_error("again")));
            return ScriptedDialogs::box(parent, icon, title, text, buttons, default_button);
        }
    };
    // These dialogs replace the fixture's for the rest of the test, so the checks below count
    // handler calls and no longer read boxes.
    set_window_dialogs(std::make_unique<Reentering>());
    handle_uncaught(std::make_exception_ptr(std::runtime_error("first")));
    EXPECT_EQ(passed_on, 1);

    // Once the window is gone, errors go on to the previous handler.
    window->close();
    flush();
    handle_uncaught(std::make_exception_ptr(std::runtime_error("late")));
    // One from the nested error and one from the late error after closing.
    EXPECT_EQ(passed_on, 2);
}

}  // namespace
}  // namespace vivuruzoriz::test
