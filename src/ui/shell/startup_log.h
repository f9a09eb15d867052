#pragma once
// The start-up log: what a start did and how long it took, rewritten at every start that
// does not hand over to a running copy. A start that hangs or crashes leaves the call
// stacks of its threads in it, and the next start sees that the last one never finished.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class QWidget;

namespace vivuruzoriz {

inline const QString STARTUP_LOG_NAME = QStringLiteral("startup.log");
inline constexpr int WATCHDOG_SECONDS = 15;

class StartupLog {
public:
    explicit StartupLog(std::chrono::milliseconds watchdog_period = std::chrono::seconds(WATCHDOG_SECONDS));
    ~StartupLog();
    StartupLog(const StartupLog&) = delete;
    StartupLog& operator=(const StartupLog&) = delete;

    // "[   0.12s] message": seconds since start, right-aligned in 7 characters.
    static QString format_line(double seconds, const QString& message);

    void log(const QString& message);
    // The opening lines: start time, run time and platform, arguments, environment.
    void begin(const QStringList& arguments);
    // Opens root/logs/startup.log (emptied), writes what was logged so far, and arms the
    // crash handler and the watchdog. None when the file could not be written.
    std::optional<QString> attach(const QString& profile_root);
    // Start-up is over: the watchdog stops; the file stays open for later lines.
    void finished();
    bool previous_start_failed() const { return previous_start_failed_; }

    void describe_screens();
    void describe_window(QWidget* window, const QString& label = QStringLiteral("Window"));

    QStringList pending_lines() const;

private:
    void write_line(const QString& line);
    void stop_watchdog();
    void watch();

    QElapsedTimer clock_;
    std::chrono::milliseconds watchdog_period_;
    bool previous_start_failed_ = false;
    mutable std::mutex mutex_;  // guards pending_ and fd_ writes
    QStringList pending_;
    int fd_ = -1;

    std::thread watchdog_;
    std::mutex watchdog_mutex_;
    std::condition_variable watchdog_wake_;
    bool watchdog_stop_ = false;
};

// The process's one start-up log; its clock starts at the first call.
StartupLog& startup_log();

}  // namespace vivuruzoriz
