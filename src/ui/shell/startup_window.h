#pragma once
// The GUI start's steps that involve the main window: building it (without the saved
// toolbar and dock layout after a start that never finished), showing it, opening the
// command line's files, taking later starts' files, and the jobs of the event loop's first
// turn. Errors escaping an event handler go through install_excepthook (error_reporting.h),
// which finds the main window as its ErrorReportTarget.
#include <QString>
#include <QStringList>

#include <memory>

namespace vivuruzoriz {

class MainWindow;
class PdfSession;
class StartupLog;

namespace startup {

MainWindow* create_window(StartupLog& log, const QString& profile_root, const QString& recovery_dir,
                          bool previous_start_failed);
void show_window(StartupLog& log, MainWindow* window);
// The number of tabs afterwards.
int open_files(StartupLog& log, MainWindow* window, const QStringList& files);

// The command line's first file starts opening on a thread of its own while the window is
// built; the window takes the result when it opens that file. An early open that failed
// (a password, certificate encryption, damage) leaves the file to the window's own way.
void open_early(const QStringList& files);
// The document opened early for path, once; null when there is none or it failed.
std::unique_ptr<PdfSession> take_early(const QString& path);
// Waits for an early open nobody took and closes its document.
void drop_early();

// The window that takes a later start's files: the active one, else the last active one,
// else the start window (which may be gone).
MainWindow* handover_target(MainWindow* start_window);
void handed_over(StartupLog& log, MainWindow* start_window, const QStringList& paths);
void from_finder(MainWindow* start_window, const QStringList& paths);

// The first turn of the event loop: start-up is over, then the recovery offer, the update
// manager and the default-application offer, in that order.
void started(StartupLog& log, MainWindow* window);

}  // namespace startup
}  // namespace vivuruzoriz
