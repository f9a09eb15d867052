/*
 * Carries out the window's part of a start and hands files from later starts to a suitable window.
 * A single slot, early(), links open_early(), which fills it from a background thread's future,
 * with take_early() and drop_early(), which empty it. Nothing locks the slot, so these three must
 * be called from one thread. The other functions log around each step, so the last line of a start
 * that hung shows how far it got.
 */
#include "ui/shell/startup_window.h"

#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "ui/shell/auto_saver.h"
#include "ui/shell/main_window.h"
#include "ui/shell/platform_shell.h"
#include "ui/shell/startup_log.h"
#include "ui/shell/window_options.h"
#include "ui/update/update_manager.h"

#include <QFileInfo>

#include <future>
#include <optional>

namespace vivuruzoriz::startup {
namespace {

// The future comes from std::async, so destroying it blocks until the opening thread has ended.
struct EarlyOpen {
    QString path;  // absolute
    std::future<std::unique_ptr<PdfSession>> session;
};

std::optional<EarlyOpen>& early()
{
    static std::optional<EarlyOpen> open;
    return open;
}

}  // namespace

void open_early(const QStringList& files)
{
    if (files.isEmpty())
        return;
    const QString path = QFileInfo(files.first()).absoluteFilePath();
    // launch::async makes the work begin now instead of inside get(). The path is copied into the
    // lambda because the thread outlives this call.
    early() = EarlyOpen{path, std::async(std::launch::async, [path]() -> std::unique_ptr<PdfSession> {
                            try {
                                return PdfSession::open(path, std::nullopt, mupdf::Document::PageTree::Later);
                            } catch (...) {
                                return nullptr;  // opened again by the window, which reports why
                            }
                        })};
}

std::unique_ptr<PdfSession> take_early(const QString& path)
{
    std::optional<EarlyOpen>& open = early();
    // Both sides are absolute, so a relative and a full path to one file match. Another path
    // leaves the slot filled for a later call.
    if (!open || open->path != QFileInfo(path).absoluteFilePath())
        return nullptr;
    // Waits if the file is still being opened. get() works only once per future, so the slot is
    // emptied next and a second call returns null.
    std::unique_ptr<PdfSession> session = open->session.get();
    open.reset();
    return session;
}

void drop_early() { early().reset(); }

MainWindow* create_window(StartupLog& log, const QString& profile_root, const QString& recovery_dir,
                          bool previous_start_failed)
{
    if (previous_start_failed)
        log.log(QStringLiteral("The last start didn't finish: skipping the saved toolbar and panel layout this time"));
    log.log(QStringLiteral("Creating the main window"));
    WindowOptions options;
    options.restore_layout = !previous_start_failed;
    return new MainWindow(profile_root, recovery_dir, options);
}

void show_window(StartupLog& log, MainWindow* window)
{
    // Logged before and after showing, so the saved position can be compared with the one the
    // window ended up with.
    log.describe_window(window, QStringLiteral("Window before showing (saved position)"));
    window->show();
    if (const std::optional<QString> screen = window->ensure_on_screen())
        log.log(QStringLiteral("The saved window position was off every screen: moved onto ") + *screen);
    window->raise();
    window->activateWindow();
    log.describe_window(window, QStringLiteral("Window after showing"));
}

int open_files(StartupLog& log, MainWindow* window, const QStringList& files)
{
    // With nothing to open, the current number of tabs is returned and nothing is logged.
    if (files.isEmpty())
        return int(window->documents.size());
    log.log(QStringLiteral("Opening ") + files.join(QStringLiteral(", ")));
    window->open_paths(files);
    // Counts all the window's tabs, including those it had before this call.
    const int tabs = int(window->documents.size());
    log.log(QStringLiteral("Files opened: %1 tab(s)").arg(tabs));
    return tabs;
}

MainWindow* handover_target(MainWindow* start_window)
{
    for (MainWindow* window : MainWindow::open_windows()) {
        if (window->isActiveWindow())
            return window;
    }
    if (MainWindow* last = MainWindow::last_active_window())
        return last;
    return start_window;
}

// A later start without files still brings the window forward. Two files are logged as "handed
// over 2 file(s): a.pdf, b.pdf".
void handed_over(StartupLog& log, MainWindow* start_window, const QStringList& paths)
{
    log.log(QStringLiteral("A later start handed over %1 file(s)%2")
                .arg(paths.size())
                .arg(paths.isEmpty() ? QString() : QStringLiteral(": ") + paths.join(QStringLiteral(", "))));
    MainWindow* target = handover_target(start_window);
    if (!target)
        return;
    if (!paths.isEmpty())
        target->open_paths(paths);
    target->bring_forward();
}

// Unlike handed_over(), this goes straight to the last active window without looking for an active
// one first, and logs nothing.
void from_finder(MainWindow* start_window, const QStringList& paths)
{
    MainWindow* target = MainWindow::last_active_window();
    if (!target)
        target = start_window;
    if (!target)
        return;
    target->open_paths(paths);
    target->bring_forward();
}

void started(StartupLog& log, MainWindow* window)
{
    log.describe_window(window, QStringLiteral("Window once the event loop runs"));
    // Must come before the recovery offer: a dialog left open longer than the watchdog period
    // would otherwise be recorded as a hang, and a crash there would make the next start skip the
    // saved layout.
    log.finished();
    log.log(QStringLiteral("Checking for unsaved work from a crash"));
    // The dialog is modal: the next steps wait for it.
    if (window && window->autosave)
        window->autosave->offer_recovery();
    if (window)
        update::manager(window).start();
    // Reached without a window too, in which case null is passed on.
    platform_shell().offer_at_first_start(window);
}

}  // namespace vivuruzoriz::startup
