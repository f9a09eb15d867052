/*
 * Writes failures to a log file under a profile folder by two routes. log_exception appends a full
 * report, call stack and chain of causes, each time it is called. log_recovered and log_note pass
 * through note(), which coalesces repeats and drops records past a per-minute budget, with its
 * state behind one process-wide mutex. Both routes end in append_record, which gives up silently
 * when the file can't be written. Notes are dropped until set_error_log_root has named a root, and
 * a live LogSubject ties its thread's notes to a document.
 */
#include "core/base/error_log.h"

#include "core/base/errors.h"
#include "core/base/error_log_testing.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace vivuruzoriz {
namespace {

QString demangle(const char* name)
{
    // __cxa_demangle allocates its result with malloc, so free releases it; a name it can't
    // decode, such as a plain C function's, comes back unchanged.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

// Rethrowing is how the dynamic type is reached. The pointer must not be null: rethrowing a null
// exception_ptr is undefined.
QString full_type_name(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name());
    } catch (...) {
        // Covers thrown values outside std::exception: `throw 42` gives "int".
        if (const std::type_info* t = abi::__cxa_current_exception_type())
            return demangle(t->name());
        return QStringLiteral("unknown error");
    }
}

// One line per cause, innermost first: std::nested_exception keeps the chain.
QStringList cause_lines(std::exception_ptr error)
{
    QStringList lines;
    // A null error skips the loop and gives an empty list; a nested_exception that captured
    // nothing ends it the same way.
    for (std::exception_ptr current = error; current;) {
        QString kind = full_type_name(current);
        QString text = error_text(current);
        QString line = text.isEmpty() ? kind : kind + QStringLiteral(": ") + text;
        if (const QString detail = error_detail(current); !detail.isEmpty())
            line += QStringLiteral("\n  Detail: ") + detail;
        // The walk goes from the outermost error inwards, so prepending leaves the root cause at
        // the front.
        lines.prepend(line);
        std::exception_ptr next;
        try {
            std::rethrow_exception(current);
        } catch (const std::nested_exception& nested) {
            next = nested.nested_ptr();
        } catch (...) {
            break;  // not nested: this was the innermost cause
        }
        current = next;
    }
    return lines;
}

QString call_stack()
{
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    // The strings lie inside the one block backtrace_symbols allocates, so a single free releases
    // them all.
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
    QString out;
    // Frame 0 and 1 are this function and error_report.
    for (int i = 2; i < n && symbols; ++i) {
        QString line = QString::fromLocal8Bit(symbols.get()[i]);
        const qsizetype open = line.indexOf(QLatin1Char('('));
        const qsizetype plus = line.indexOf(QLatin1Char('+'), open);
        // For "app(_Z1fv+0x1a)", open is 3 and plus is 9, so the five characters between become
        // "f()". A frame without a symbol, "app(+0x1a)", has plus at open + 1 and stays as it is.
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLatin1();
            line = line.left(open + 1) + demangle(mangled.constData()) + line.mid(plus);
        }
        out += QStringLiteral("  ") + line + QLatin1Char('\n');
    }
    return out;
}

bool append_all(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    // write() may take just part of the data, so the loop goes on from where it stopped.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void append_record(const QString& path, const QString& what, const QString& report)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // The size is checked before the write, so the last record may carry the file past the limit.
    // lstat keeps a symbolic link from being moved aside.
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > ERROR_LOG_MAX_BYTES) {
        QString old = path;
        // Needs a path with a four-character ending: "x.log" becomes "x.old.log". The rename
        // replaces an earlier old log.
        old.chop(4);  // ".log"
        old += QStringLiteral(".old.log");
        ::rename(name.constData(), QFile::encodeName(old).constData());
    }
    // O_APPEND puts each write at the file's current end; O_NOFOLLOW makes the open fail when the
    // name is a symbolic link.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // One arg() call with all three values fills them in a single pass, so a "%1" inside the
    // report is left alone.
    const QString record = QStringLiteral("\n=== %1 %2\n%3").arg(stamp, what, report);
    append_all(fd, record.toUtf8());
    ::close(fd);
}

// Notes of recovered failures and library warnings, shared by every thread. Never
// destroyed: MuPDF may still warn while the process's statics go.
constexpr int NOTE_RECORDS_PER_MINUTE = 50;
constexpr qsizetype NOTE_KEYS_KEPT = 2000;

// The mutex guards every other field. left_out restarts with each record written, while
// counts.coalesced keeps growing.
struct Notes {
    std::mutex mutex;
    QString root;
    QHash<QString, qint64> seen;
    std::chrono::steady_clock::time_point window_start{};
    int window_records = 0;
    qint64 left_out = 0;
    NoteCounts counts;
};

Notes& notes()
{
    static Notes* n = new Notes;
    return *n;
}

// Counts failures of the note writer itself, which has nowhere else to report them.
std::atomic<int> g_note_failures{0};

bool power_of_ten(qint64 n)
{
    // 1000 shrinks to 1 and passes; 20 stops at 2 and fails, as does 0.
    while (n >= 10 && n % 10 == 0)
        n /= 10;
    return n == 1;
}

thread_local const LogSubject* t_subject = nullptr;

// Writes the record for `key` when it is the first of its kind or its count reaches a power
// of ten, within the per-minute budget; `body` is made only when the record is written.
template <typename Body>
void note(QString key, QString what, Body body)
{
    if (const QString document = LogSubject::current(); !document.isEmpty()) {
        what = QStringLiteral("%1 (%2)").arg(what, document);
        // The same key under another document counts from one again.
        key = document + QLatin1Char('\n') + key;
    }
    Notes& n = notes();
    const std::lock_guard lock(n.mutex);
    // Bounds the memory used by keys; after the clearing, known repeats count from 1 and may be
    // written again.
    if (n.seen.size() >= NOTE_KEYS_KEPT && !n.seen.contains(key))
        n.seen.clear();
    const qint64 count = ++n.seen[key];
    // Repeats 1, 10, 100 and so on go further; 2 to 9 are just counted.
    if (!power_of_ten(count)) {
        ++n.counts.coalesced;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - n.window_start >= std::chrono::minutes(1)) {
        n.window_start = now;
        n.window_records = 0;
    }
    // The count in seen has already moved on, so a first note dropped here gets its next chance at
    // the tenth.
    if (n.window_records >= NOTE_RECORDS_PER_MINUTE || n.root.isEmpty()) {
        ++n.left_out;
        ++n.counts.coalesced;
        return;
    }
    ++n.window_records;
    // The body runs with the mutex held, so it must not log a note or call set_error_log_root or
    // note_counts: the mutex isn't recursive.
    QString text = body();
    if (n.left_out > 0)
        text += QStringLiteral("(%1 earlier notes were left out)\n").arg(n.left_out);
    n.left_out = 0;
    append_record(log_path(n.root), count == 1 ? what : QStringLiteral("%1 (%2 times)").arg(what).arg(count), text);
    ++n.counts.written;
}

}  // namespace

QString log_path(const QString& profile_root)
{
    return QDir(profile_root).filePath(QStringLiteral("logs/") + ERROR_LOG_NAME);
}

QString error_kind(std::exception_ptr error)
{
    const QString name = full_type_name(error);
    // "vivuruzoriz::mupdf::MupdfError" reads as "MupdfError"; template arguments keep their colons.
    const qsizetype angle = name.indexOf(QLatin1Char('<'));
    // For "ns::Err<std::string>" the search covers just "ns::Err", giving "Err<std::string>".
    const qsizetype cut = name.left(angle < 0 ? name.size() : angle).lastIndexOf(QStringLiteral("::"));
    return cut < 0 ? name : name.mid(cut + 2);
}

QString error_text(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

QString error_detail(std::exception_ptr error)
{
    try {
        // Catches the classes derived from PdfError too, such as NotAPdf.
        std::rethrow_exception(error);
    } catch (const PdfError& e) {
        return e.detail();
    } catch (...) {
        return {};
    }
}

QString error_report(std::exception_ptr error)
{
    QString out = QStringLiteral("Logged from:\n") + call_stack();
    const QStringList causes = cause_lines(error);
    out += causes.join(QStringLiteral("\n\nThe above error was the cause of:\n\n"));
    return out + QLatin1Char('\n');
}

QString log_exception(const QString& profile_root, const QString& what, std::exception_ptr error)
{
    const QString path = log_path(profile_root);
    append_record(path, what, error_report(error));
    return path;
}

void set_error_log_root(const QString& profile_root)
{
    Notes& n = notes();
    const std::lock_guard lock(n.mutex);
    n.root = profile_root;
}

void log_recovered(const QString& what, std::exception_ptr error, const QString& why) noexcept
{
    try {
        // The key is `what` alone, so different errors under one `what` share a count; log_note
        // adds its text to the key.
        note(what, what, [&] {
            return cause_lines(error).join(QStringLiteral("\n\nThe above error was the cause of:\n\n")) +
                   QStringLiteral("\nWent on: ") + why + QLatin1Char('\n');
        });
    } catch (...) {
        ++g_note_failures;
    }
}

void log_note(const QString& what, const QString& text) noexcept
{
    try {
        note(what + QLatin1Char('\n') + text, what, [&] { return text + QLatin1Char('\n'); });
    } catch (...) {
        ++g_note_failures;
    }
}

// The thread keeps a pointer to this object, so subjects must end on the thread that made them, in
// reverse order.
LogSubject::LogSubject(const QString& document) : document_(document), outer_(t_subject) { t_subject = this; }

LogSubject::~LogSubject() { t_subject = outer_; }

QString LogSubject::current() { return t_subject ? t_subject->document_ : QString(); }

// The root and the window's start are kept.
void _reset_error_notes()
{
    Notes& n = notes();
    const std::lock_guard lock(n.mutex);
    n.seen.clear();
    n.window_records = 0;
    n.left_out = 0;
    n.counts = {};
}

NoteCounts note_counts()
{
    Notes& n = notes();
    const std::lock_guard lock(n.mutex);
    return n.counts;
}

}  // namespace vivuruzoriz
