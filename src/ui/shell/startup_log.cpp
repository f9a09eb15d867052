/*
 * Keeps a record of a start in memory until a file is open, and adds call stacks when the start
 * hangs or a fatal signal arrives. Lines logged early wait in pending_ until attach() opens the
 * file, writes them out, points g_dump_fd at it and starts the watchdog thread, which finished()
 * stops. Signal handlers receive only a signal number, so they work from the file-scope atomics
 * and the semaphore. mutex_ guards the file and the waiting lines, watchdog_mutex_ guards the stop
 * flag, and the watchdog holds neither while it gathers stacks.
 */
#include "ui/shell/startup_log.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScreen>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <gnu/libc-version.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace vivuruzoriz {
namespace {

// ---- Call stacks of every thread, written from signal handlers ----
//
// Another thread's stack can only be read by that thread, so each one is sent a signal
// whose handler writes its own stack. Everything reached from a handler is
// async-signal-safe: raw write(), backtrace() (loaded once beforehand) and sem_post().

std::atomic<int> g_dump_fd{-1};
// Counts completed dump handlers. The fatal handler polls it, because waiting on the semaphore
// isn't async-signal-safe.
std::atomic<int> g_dumped{0};
// Posted once by each dump handler; the watchdog waits on it with a deadline.
sem_t g_dump_done;
std::once_flag g_dump_once;
// The index into this list is also the index into g_previous_fatal, so arming and disarming must
// walk it the same way.
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS};
struct sigaction g_previous_fatal[std::size(FATAL_SIGNALS)];
std::atomic<bool> g_fatal_armed{false};

// A function rather than a constant, because SIGRTMIN is a run-time value in glibc.
int dump_signal() { return SIGRTMIN + 4; }

// Loops because write() may take only part of the text. An interrupted call is retried; another
// failure drops the rest.
void write_text(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// Decimal digits without printf, which is not safe in a handler.
void write_number(int fd, long value)
{
    // Room for the longest 64-bit value: 19 digits, a sign and the closing zero. Digits are filled
    // in from the end, so -42 is stored as '2', '4', '-' and read from buf + i.
    char buf[24];
    int i = sizeof(buf);
    buf[--i] = 0;
    const bool negative = value < 0;
    // Subtracting in unsigned arithmetic avoids the overflow that negating the smallest long would
    // cause.
    unsigned long v = negative ? 0UL - (unsigned long)value : (unsigned long)value;
    // The body runs before the test so that 0 still gives one digit.
    do {
        buf[--i] = char('0' + v % 10);
        v /= 10;
    } while (v && i > 1);
    if (negative)
        buf[--i] = '-';
    write_text(fd, buf + i);
}

void write_own_stack(int fd)
{
    // The kernel writes at most 16 bytes, closing zero included.
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    write_text(fd, "\nThread ");
    write_number(fd, long(::syscall(SYS_gettid)));
    write_text(fd, " '");
    write_text(fd, name);
    write_text(fd, "':\n");
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);
}

// Runs on the thread whose stack is wanted. It counts and posts even when no file is set, so the
// thread that sent the signal isn't left waiting.
void on_dump_signal(int)
{
    // The signal can land between a failed call and the check of its errno, so the interrupted
    // code must get its value back.
    const int saved = errno;
    const int fd = g_dump_fd.load();
    if (fd >= 0)
        write_own_stack(fd);
    g_dumped.fetch_add(1);
    ::sem_post(&g_dump_done);
    errno = saved;
}

// Thread ids of this process, read with raw system calls so a handler may use it.
template <class Fn>
void for_each_thread(Fn fn)
{
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    // A stack buffer, since a handler must not allocate. It is aligned for the 64-bit fields at
    // the start of each record.
    alignas(8) char buf[4096];
    for (;;) {
        // One call returns as many whole records as fit, so it is repeated until it gives 0 at the
        // end or a negative value on error.
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof(buf));
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            // Mirrors the kernel's directory record. The name runs on past its one declared byte
            // up to a closing zero, and reclen gives the distance to the next record.
            struct Entry {
                unsigned long long ino;
                long long off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buf + off);
            long tid = 0;
            bool digits = e->name[0] != 0;
            for (const char* p = e->name; *p; ++p) {
                if (*p < '0' || *p > '9') {
                    digits = false;
                    break;
                }
                tid = tid * 10 + (*p - '0');
            }
            // Leaves out "." and "..", which are listed along with the thread ids.
            if (digits)
                fn(tid);
            off += e->reclen;
        }
    }
    ::close(dir);
}

void prepare_dumps()
{
    // The semaphore must exist before the handler that posts it. The handler must be in place
    // before dump_signal() is sent, because the default action of a real-time signal ends the
    // process.
    std::call_once(g_dump_once, [] {
        ::sem_init(&g_dump_done, 0, 0);
        void* warm[4];
        ::backtrace(warm, 4);  // loads the unwinder now, not inside a handler
        struct sigaction sa {};
        sa.sa_handler = on_dump_signal;
        // Lets many system calls interrupted by a dump resume instead of failing with EINTR in
        // code that doesn't expect it.
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(dump_signal(), &sa, nullptr);
    });
}

// The other threads write their stacks; `wait` decides how long to wait for each.
template <class Wait>
void dump_other_threads(Wait wait)
{
    const long self = long(::syscall(SYS_gettid));
    const pid_t pid = ::getpid();
    // Goes through the threads one at a time and waits after each signal, which keeps their stacks
    // from mixing in the file. The calling thread is left out.
    for_each_thread([&](long tid) {
        if (tid == self)
            return;
        // Fails for a thread that has ended since it was listed; waiting for that one would only
        // use up the time limit.
        if (::syscall(SYS_tgkill, pid, tid, dump_signal()) == 0)
            wait();
    });
}

// Writes the failing thread's stack before signalling the others, so the most useful part is in
// the file even if a later step goes wrong. With no file it goes straight to raising the signal
// again.
void on_fatal_signal(int sig)
{
    const int fd = g_dump_fd.load();
    if (fd >= 0) {
        write_text(fd, "\nFatal signal ");
        write_number(fd, sig);
        write_text(fd, " (");
        // Gives the short name, such as SEGV for SIGSEGV, or null for a number it doesn't know.
        write_text(fd, sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
        write_text(fd, "): call stacks of every thread, the failing one first\n");
        write_own_stack(fd);
        dump_other_threads([] {
            // Waiting in a handler: only nanosleep is safe, up to 0.2 s per thread.
            const int before = g_dumped.load();
            for (int i = 0; i < 20 && g_dumped.load() == before; ++i) {
                timespec ts{0, 10 * 1000 * 1000};
                ::nanosleep(&ts, nullptr);
            }
        });
    }
    // SA_RESETHAND put the default action back: let the signal end the process.
    ::raise(sig);
}

void arm_fatal_handlers()
{
    // Only the first call installs anything. A second pass would save our own handler as the
    // previous one, and disarming would then put it back.
    if (g_fatal_armed.exchange(true))
        return;
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        // SA_NODEFER leaves the signal unblocked inside its handler, so the closing raise() acts
        // at once.
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        ::sigaction(FATAL_SIGNALS[i], &sa, &g_previous_fatal[i]);
    }
}

void disarm_fatal_handlers()
{
    // Without a matching arm there are no saved actions to put back.
    if (!g_fatal_armed.exchange(false))
        return;
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
        ::sigaction(FATAL_SIGNALS[i], &g_previous_fatal[i], nullptr);
}

// Python-like decimal form of a ratio or opacity: 1.0, 1.25, 2.0.
QString decimal(double v)
{
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // The shortest form of a whole number has no point: 1 gives "1" and becomes "1.0". 1.25 and
    // exponent forms stay as they are.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

QString geometry(const QRect& r)
{
    return QStringLiteral("%1x%2 at (%3,%4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

QString quoted(const QString& s)
{
    QString out = s;
    // Backslashes go first; done second, the ones just added before quotes would be doubled. The
    // text it's becomes 'it\'s'.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString executable_path()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return exe.isEmpty() ? QStringLiteral("unknown") : exe;
}

QString short_class_name(const QObject* o)
{
    const QString name = QString::fromLatin1(o->metaObject()->className());
    // Keeps what follows the last "::", so a::b::C gives C; a name without a namespace is returned
    // whole.
    const qsizetype cut = name.lastIndexOf(QStringLiteral("::"));
    return cut < 0 ? name : name.mid(cut + 2);
}

}  // namespace

StartupLog::StartupLog(std::chrono::milliseconds watchdog_period) : watchdog_period_(watchdog_period)
{
    clock_.start();
}

StartupLog::~StartupLog()
{
    // Must come before mutex_ is taken: the watchdog logs through that mutex, and joining it while
    // holding the lock would deadlock.
    stop_watchdog();
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        // The handlers are shared by the whole process. If another StartupLog has attached since,
        // they write to its file and must stay armed.
        if (g_dump_fd.load() == fd_) {
            disarm_fatal_handlers();
            g_dump_fd = -1;
        }
        ::close(fd_);
        fd_ = -1;
    }
}

QString StartupLog::format_line(double seconds, const QString& message)
{
    return QString::asprintf("[%7.2fs] ", seconds) + message;
}

void StartupLog::log(const QString& message)
{
    write_line(format_line(double(clock_.nsecsElapsed()) / 1e9, message));
}

// Holds the lock over both outputs, so lines from the main thread and the watchdog come out whole
// and in the same order in each. Until a file is attached the line is kept in pending_ as well as
// printed.
void StartupLog::write_line(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        write_text(fd_, (bytes + '\n').constData());  // write errors are ignored
    else
        pending_ << line;
    std::fprintf(stderr, "VivuruzoRIZ %s\n", bytes.constData());
    std::fflush(stderr);
}

QStringList StartupLog::pending_lines() const
{
    std::lock_guard lock(mutex_);
    return pending_;
}

void StartupLog::begin(const QStringList& arguments)
{
    // attach() looks for this wording in the previous file, so the two must change together.
    log(QStringLiteral("VivuruzoRIZ starting ") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    utsname host{};
    ::uname(&host);
    log(QStringLiteral("glibc %1 on %2 %3 %4; executable %5")
            .arg(QString::fromLatin1(gnu_get_libc_version()), QString::fromLocal8Bit(host.sysname),
                 QString::fromLocal8Bit(host.release), QString::fromLocal8Bit(host.machine), executable_path()));
    QStringList quoted_args;
    for (const QString& a : arguments)
        quoted_args << quoted(a);
    log(QStringLiteral("Arguments: [") + quoted_args.join(QStringLiteral(", ")) + QLatin1Char(']'));
    for (const char* name : {"QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_QPA_FONTDIR",
                             "VIVURUZORIZ_PROFILE_DIR"}) {
        const QString value = qEnvironmentVariable(name);
        // An unset variable and one set to nothing both read as empty and are left out.
        if (!value.isEmpty())
            log(QStringLiteral("Environment %1=%2").arg(QString::fromLatin1(name), value));
    }
}

std::optional<QString> StartupLog::attach(const QString& profile_root)
{
    const QString folder = QDir(profile_root).filePath(QStringLiteral("logs"));
    const QString path = QDir(folder).filePath(STARTUP_LOG_NAME);
    {
        // The old file has to be read before the open below empties it. A start counts as failed
        // when its opening line is there and the finishing line isn't; with no readable file it
        // doesn't.
        QFile previous(path);
        previous_start_failed_ = false;
        if (previous.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(previous.readAll());
            previous_start_failed_ = text.contains(QStringLiteral("VivuruzoRIZ starting")) &&
                                     !text.contains(QStringLiteral("Startup finished"));
        }
    }
    // Failures are collected here and logged after the lock below is released, because log() takes
    // the same non-recursive mutex.
    QString error;
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("the folder couldn't be created");
    } else {
        // O_NOFOLLOW refuses a symbolic link in place of the file, and 0600 keeps a new file
        // readable by its owner only.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            std::lock_guard lock(mutex_);
            QByteArray all;
            for (const QString& line : pending_)
                all += line.toUtf8() + '\n';
            // A short write doesn't set errno. Clearing it first keeps an old value out of the
            // message, and EIO is reported instead.
            errno = 0;
            const ssize_t n = ::write(fd, all.constData(), size_t(all.size()));
            if (n != ssize_t(all.size())) {
                error = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
                ::close(fd);
            } else {
                if (fd_ >= 0)
                    ::close(fd_);
                fd_ = fd;
                // Cleared only once everything is written, so after a failure the lines are still
                // there for another attach().
                pending_.clear();
            }
        }
    }
    if (!error.isEmpty()) {
        log(QStringLiteral("Couldn't write %1: %2").arg(path, error));
        return std::nullopt;
    }
    // From here the order matters: the dump handler first, then the file, then the fatal handlers
    // that use both.
    prepare_dumps();
    g_dump_fd = fd_;
    arm_fatal_handlers();
    // Assigning to a std::thread that is still joinable ends the process, so an earlier watchdog
    // is joined first. That also sets the stop flag, which is cleared again below.
    stop_watchdog();
    {
        std::lock_guard lock(watchdog_mutex_);
        watchdog_stop_ = false;
    }
    watchdog_ = std::thread([this] { watch(); });
    log(QStringLiteral("Startup log: ") + path);
    return path;
}

// The watchdog thread's body. It writes the stacks after every full period until it is told to
// stop, so a long hang leaves several sets to compare.
void StartupLog::watch()
{
    ::prctl(PR_SET_NAME, "vivuruzoriz-wdog", 0, 0, 0);
    std::unique_lock lock(watchdog_mutex_);
    for (;;) {
        // True only when the stop flag is set; a timeout gives false and leads to a dump.
        if (watchdog_wake_.wait_for(lock, watchdog_period_, [this] { return watchdog_stop_; }))
            return;
        // Released during the dump so that stop_watchdog() can set the flag meanwhile. Its join
        // then waits for the dump to end.
        lock.unlock();
        log(QStringLiteral("Start-up hasn't finished yet; call stacks of every thread follow"));
        dump_other_threads([] {
            timespec until{};
            ::clock_gettime(CLOCK_REALTIME, &until);
            // sem_timedwait() takes a point in time, not a duration, so retrying after EINTR
            // doesn't extend the one second allowed per thread.
            until.tv_sec += 1;
            while (::sem_timedwait(&g_dump_done, &until) != 0 && errno == EINTR) {
            }
        });
        lock.lock();
    }
}

// May be called repeatedly, or before attach(): a thread that never ran or is already joined isn't
// joinable.
void StartupLog::stop_watchdog()
{
    {
        // Setting the flag under the lock keeps the watchdog from checking it, missing the change
        // and then sleeping through the notification.
        std::lock_guard lock(watchdog_mutex_);
        watchdog_stop_ = true;
    }
    watchdog_wake_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
}

void StartupLog::finished()
{
    // Stopped before logging, so no "hasn't finished" line can follow the finishing line. The
    // fatal handlers stay armed, and a later crash still leaves its stacks.
    stop_watchdog();
    // The wording attach() looks for at the next start; without it this start counts as failed.
    log(QStringLiteral("Startup finished; the event loop is running."));
}

void StartupLog::describe_screens()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (qsizetype n = 0; n < screens.size(); ++n) {
        const QScreen* s = screens[n];
        // The texts go in with a single arg() call, so a percent sign in a screen's name isn't
        // taken for a placeholder.
        log(QStringLiteral("Screen %1 '%2': %3, available %4, scale %5")
                .arg(n)
                .arg(s->name(), geometry(s->geometry()), geometry(s->availableGeometry()),
                     decimal(s->devicePixelRatio())));
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    log(QStringLiteral("Primary screen: %1; platform plugin: %2")
            .arg(primary ? primary->name() : QStringLiteral("none"), QGuiApplication::platformName()));
}

void StartupLog::describe_window(QWidget* window, const QString& label)
{
    if (!window)
        return;
    QStringList states;
    if (window->isMinimized())
        states << QStringLiteral("minimized");
    if (window->isMaximized())
        states << QStringLiteral("maximized");
    if (window->isFullScreen())
        states << QStringLiteral("full screen");
    const QRect frame = window->frameGeometry();
    // The frame's centre decides which screen is named.
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    QString line = QStringLiteral("%1: visible=%2 ").arg(label, window->isVisible() ? QStringLiteral("True") : QStringLiteral("False"));
    if (!states.isEmpty())
        line += states.join(QLatin1Char(' ')) + QLatin1Char(' ');
    line += QStringLiteral("frame %1; on screen: %2; opacity %3")
                .arg(geometry(frame), screen ? screen->name() : QStringLiteral("NONE (off every screen)"),
                     decimal(window->windowOpacity()));
    log(line);
    if (const QWidget* modal = QApplication::activeModalWidget()) {
        log(QStringLiteral("A dialog is open on top: %1 (%2) at (%3,%4) %5x%6, visible=%7")
                .arg(quoted(modal->windowTitle()), short_class_name(modal))
                .arg(modal->x())
                .arg(modal->y())
                .arg(modal->width())
                .arg(modal->height())
                .arg(modal->isVisible() ? QStringLiteral("True") : QStringLiteral("False")));
    }
}

StartupLog& startup_log()
{
    // Built at the first call and destroyed at normal process exit, where the destructor joins the
    // watchdog and closes the file.
    static StartupLog log;
    return log;
}

}  // namespace vivuruzoriz
