#pragma once
// Unexpected errors: logged to the error log and reported as "{what} didn't work, and
// nothing was changed" (or what the failed command did change), also when they escape an
// event handler.
#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QWidget;

namespace vivuruzoriz {

// The window-side half of reporting, implemented by the main window.
class ErrorReportTarget {
public:
    virtual ~ErrorReportTarget() = default;
    // Puts the plain arrow tool back, so a half-used tool does not fail again.
    virtual void select_tool() = 0;
    // Logs the error and shows it (report_error below plus the window's status bar).
    virtual void report_error(const QString& what, std::exception_ptr error) = 0;
};

// What a failed command had changed in the documents when it stopped.
enum class CommandChanges {
    None,      // nothing
    Undoable,  // it did undo steps, which Undo takes back
    Unknown,   // a document may have changed outside the undo steps
};

// While alive, the command being handled is watched: failed_command_changes() tells what it
// changed since. One lives around each event's handling (ReportingApplication::notify), so
// watches nest as events are handled inside others.
class CommandWatch {
public:
    CommandWatch();
    ~CommandWatch();
    CommandWatch(const CommandWatch&) = delete;
    CommandWatch& operator=(const CommandWatch&) = delete;
    CommandChanges changes() const;

private:
    quint64 states_;
    quint64 steps_done_;
    CommandWatch* outer_;
};
// What the command being handled has changed so far (the innermost watch's); None when no
// command is watched.
CommandChanges failed_command_changes();

// The sentence of a refusal the user can act on (characters no installed font draws, a font
// that can't be read or embedded), shown as it is instead of as a failure; nothing for any
// other error.
std::optional<QString> refusal_message(std::exception_ptr error);

// "{what} didn't work, and nothing was changed:\n\n{kind}: {error}\n\nThe details are in {log} — ...";
// for an error with technical detail (a damaged file), its sentence alone and where the log is.
// A command that had changed something says so instead of claiming nothing was changed.
QString error_report_message(const QString& what, std::exception_ptr error, const QString& log,
                             CommandChanges changes = CommandChanges::None);
// "{what} failed: {error}", for a status bar.
QString error_status_message(const QString& what, std::exception_ptr error);

// Writes the error to the profile's error log and shows the warning box titled `what`
// over `parent`; returns the log's path.
QString report_error(QWidget* parent, const QString& profile_root, const QString& what, std::exception_ptr error);

// Where errors that escape an event handler go. Without a hook they are written to the
// standard error stream and the program goes on.
using UncaughtHandler = std::function<void(std::exception_ptr)>;
UncaughtHandler set_uncaught_handler(UncaughtHandler handler);  // returns the previous one
void handle_uncaught(std::exception_ptr error);

// From here on an escaped error is reported by the window holding the active window
// (else `window`) as "That command"; when that fails too, the previous handler takes it.
void install_excepthook(QWidget* window);

// The application object: errors thrown by event handlers come to handle_uncaught
// instead of unwinding through Qt.
class ReportingApplication : public QApplication {
public:
    ReportingApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vivuruzoriz
