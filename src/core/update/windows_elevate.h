#pragma once
// Windows: running the installing step as administrator and waiting for a process. The
// calls exist only on Windows; the quoting is plain text and is everywhere.
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace vivuruzoriz::update {

// An OS failure with the system's text.
class OsError : public std::runtime_error {
public:
    explicit OsError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

inline constexpr unsigned long SEE_MASK_NOCLOSEPROCESS_FLAG = 64;
inline constexpr unsigned long SEE_MASK_NO_CONSOLE_FLAG = 32768;
inline constexpr unsigned long ERROR_CANCELLED_CODE = 1223;

// The words joined into one parameter string that the Microsoft C runtime splits back
// into the same words.
QString windows_command_line(const QStringList& words);

bool is_admin();
// Runs the command as administrator and waits; its exit code. Throws Canceled when the
// user said No at the administrator prompt (or has no administrator account), or OsError.
int run_elevated(const QStringList& command);
// Returns when the process has ended or the time is up.
void wait_for_process(qint64 pid, unsigned long milliseconds);

}  // namespace vivuruzoriz::update
