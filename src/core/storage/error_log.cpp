/*
 * Turns a caught exception into a readable report and appends it to a size-limited log in the
 * profile. log_exception builds the report first, through error_report, which joins the call stack
 * with the chain of nested causes. It then creates the folder, moves an oversized log aside and
 * appends one record with a raw file descriptor. Failures of these file steps are swallowed and
 * the path is returned regardless. The helpers take a std::exception_ptr and rethrow it locally,
 * because that is how its type and text can be inspected.
 */
#include "core/storage/error_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cxxabi.h>
#include <execinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace vivuruzoriz {
namespace {

QString demangle(const char* name)
{
    // The demangler allocates its result with malloc, hence the std::free deleter. A nonzero
    // status means the name isn't a mangled type or symbol, and the raw name is kept.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

QString full_type_name(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name());
    } catch (...) {
        // The current exception type can be asked for only while a handler is active, so this
        // stays inside the catch block.
        if (const std::type_info* t = abi::__cxa_current_exception_type())
            return demangle(t->name());
        return QStringLiteral("unknown error");
    }
}

// One line per cause, innermost first: std::nested_exception keeps the chain.
QStringList cause_lines(std::exception_ptr error)
{
    QStringList lines;
    for (std::exception_ptr current = error; current;) {
        QString kind = full_type_name(current);
        QString text = error_text(current);
        lines.prepend(text.isEmpty() ? kind : kind + QStringLiteral(": ") + text);
        std::exception_ptr next;
        try {
            std::rethrow_exception(current);
        } catch (const std::nested_exception& nested) {
            // nested_ptr() is null when nothing was being handled as the exception was created,
            // which ends the loop just as a plain exception does.
            next = nested.nested_ptr();
        } catch (...) {
        }
        current = next;
    }
    return lines;
}

QString call_stack()
{
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
    QString out;
    // Frame 0 and 1 are this function and error_report.
    for (int i = 2; i < n && symbols; ++i) {
        QString line = QString::fromLocal8Bit(symbols.get()[i]);
        const qsizetype open = line.indexOf(QLatin1Char('('));
        const qsizetype plus = line.indexOf(QLatin1Char('+'), open);
        // A frame such as "app(_Z3foov+0x1c)" has open 3 and plus 11, so the seven characters
        // between them are demangled. In "lib.so(+0x1f)" plus directly follows open: there is no
        // name, and the line stays as it is.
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
    // write() may take fewer bytes than offered, so the loop goes on from the count already done.
    // A signal that interrupts it before any byte is written just repeats the call.
    qsizetype done = 0;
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
    // The search stops at the first '<': in "ns::Err<std::string>" the last "::" before it is at
    // 2, which gives "Err<std::string>".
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
    const QString report = error_report(error);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return path;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link is not moved aside. The rename replaces
    // an earlier old log, which leaves at most one of them.
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > ERROR_LOG_MAX_BYTES) {
        QString old = path;
        old.chop(4);  // ".log"
        old += QStringLiteral(".old.log");
        ::rename(name.constData(), QFile::encodeName(old).constData());
    }
    // O_APPEND puts each write at the file's current end even if another process is logging too.
    // O_NOFOLLOW makes the open fail when the log is a symbolic link, and a new log is readable by
    // its owner alone.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return path;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The three values go in with one arg() call, so a "%1" inside the message or report is not
    // taken for a place marker.
    const QString record = QStringLiteral("\n=== %1 %2\n%3").arg(stamp, what, report);
    append_all(fd, record.toUtf8());
    ::close(fd);
    return path;
}

}  // namespace vivuruzoriz
