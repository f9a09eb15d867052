#pragma once
// Unexpected errors: logged to the error log and reported as "{what} didn't work, and
// nothing was changed", also when they escape an event handler.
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

// The sentence of a refusal the user can act on (characters no installed font draws, a font
// that can't be read or embedded), shown as it is instead of as a failure; nothing for any
// other error.
std::optional<QString> refusal_message(std::exception_ptr error);

// "{what} didn't work, and nothing was changed:\n\n{kind}: {error}\n\nThe details are in {log} — ...";
// for an error with technical detail (a damaged file), its sentence alone and where the log is.
QString error_report_message(const QString& what, std::exception_ptr error, const QString& log);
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
