/*
 * Prints a web page or local file to PDF by running an installed Chromium-family browser without a
 * window. web_page_to_pdf finds the browser, normalizes the address and starts the process in a
 * temporary work folder, which holds the profile, the log and the PDF. wait_for_pdf then polls
 * that folder, because the log and the file's size tell when the PDF is complete. The browser's
 * processes are stopped on success and failure alike before the PDF is moved to its target.
 */
#include "core/capture/web_capture.h"

#include "core/base/files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace vivuruzoriz::web_capture {
namespace {

const QString PDF_NAME = QStringLiteral("page.pdf");
const QString LOG_NAME = QStringLiteral("browser.log");

// True when the log names the PDF's size and the file has exactly that size.
bool pdf_written(const QDir& folder)
{
    QFile log(folder.filePath(LOG_NAME));
    if (!log.open(QIODevice::ReadOnly))
        return false;
    static const QRegularExpression written(QStringLiteral("(\\d+) bytes written to file"));
    const auto match = written.match(QString::fromLatin1(log.readAll()));
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const qint64 size = match.captured(1).toLongLong(&ok);
    const QFileInfo pdf(folder.filePath(PDF_NAME));
    // While the log says 52000 bytes and the file holds 40000, the answer is no and the caller
    // looks again.
    return ok && pdf.exists() && pdf.size() == size;
}

// Chromium-family browsers end at once, naming their sandbox, when they can't use it (as
// root, or without user namespaces).
bool refused_sandbox(const QDir& folder)
{
    QFile log(folder.filePath(LOG_NAME));
    if (!log.open(QIODevice::ReadOnly))
        return false;
    // One megabyte of log is enough to look through; lower case makes the search independent of
    // the browser's spelling.
    const QByteArray text = log.read(1 << 20).toLower();
    return text.contains("no-sandbox") || text.contains("no usable sandbox");
}

// Runs after success as well as failure, since helper processes can outlive the browser itself.
// pid is passed in because QProcess no longer knows it once the browser has ended.
void stop_tree(QProcess& browser, qint64 pid)
{
#ifdef Q_OS_WIN
    // taskkill finds the children through the living parent, and the number of an ended process
    // may already belong to another.
    if (browser.state() != QProcess::NotRunning) {
        QProcess taskkill;
        taskkill.start(QStringLiteral("taskkill"),
                       {QStringLiteral("/PID"), QString::number(pid), QStringLiteral("/T"), QStringLiteral("/F")});
        taskkill.waitForFinished(10000);
    }
#else
    // The browser leads its own group; a group already gone or not ours is left alone.
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    // Waiting matters to the caller, whose work folder can't be removed reliably while the browser
    // still has files open there.
    if (browser.state() != QProcess::NotRunning && !browser.waitForFinished(10000)) {
        browser.kill();
        browser.waitForFinished(-1);
    }
}

// Returns once a PDF is there, else throws Canceled or PdfError. A throw can leave the browser
// running, so the caller has to stop it.
void wait_for_pdf(QProcess& browser, const QDir& folder, const QString& name, int timeout,
                  const Progress& progress)
{
    QElapsedTimer clock;
    clock.start();
    // No elapsed second equals -1, so second 0 is reported too.
    int reported = -1;
    for (;;) {
        // Said before the file is looked at, so a capture done at once still shows its stage.
        const int waited = static_cast<int>(clock.elapsed() / 1000);
        // Reports at most once per second, however often the loop polls.
        if (waited != reported && waited < timeout) {
            reported = waited;
            const QString stage =
                QStringLiteral("Loading the page in %1: %2 of at most %3 seconds…").arg(name).arg(waited).arg(timeout);
            if (!report(progress, 0, 0, stage))
                throw Canceled();
        }
        // Read before the folder is checked: a browser already seen as ended has finished writing,
        // so a PDF missing below is really missing. In the other order, one completed between the
        // two checks could be taken for a failure.
        const bool exited = browser.state() == QProcess::NotRunning;
        if (pdf_written(folder)) {
            // The PDF is complete, so this only gives the browser time to leave by itself; the
            // result is ignored because stop_tree follows.
            if (!exited)
                browser.waitForFinished(EXIT_GRACE_S * 1000);
            return;
        }
        if (exited) {
            // The log may lack the size message, so after the exit a file of at least 100 bytes is
            // accepted, whatever the exit code.
            const QFileInfo pdf(folder.filePath(PDF_NAME));
            if (pdf.exists() && pdf.size() >= 100)
                return;
            // A crash has no usable exit code; -1 makes it count as a failure below.
            const int code = browser.exitStatus() == QProcess::NormalExit ? browser.exitCode() : -1;
            if (code != 0 && refused_sandbox(folder))
                throw PdfError(
                    QStringLiteral("The web page couldn't be captured: %1 can't start its sandbox on this system "
                                   "(it refuses to, for one, when run as root). Make a small wrapper script that "
                                   "starts the browser with --no-sandbox and name it in the environment variable "
                                   "VIVURUZORIZ_BROWSER, as the README describes.")
                        .arg(name));
            QString text =
                QStringLiteral("The web page couldn't be captured. Check the address and the network connection.");
            if (code != 0)
                text += QStringLiteral(" (%1 stopped with code %2.)").arg(name).arg(code);
            throw PdfError(text);
        }
        // Comes after the PDF check, so a page finished right at the limit still counts.
        if (waited >= timeout)
            throw PdfError(QStringLiteral("The web page took longer than %1 seconds to load.").arg(timeout));
        // Also wakes early when the browser exits.
        browser.waitForFinished(POLL_MS);
    }
}

}  // namespace

// Tries the environment variable first, then the usual Windows folders, then the search path. A
// variable that names no existing file is passed over without an error.
std::optional<QString> find_browser()
{
    const QString named = qEnvironmentVariable("VIVURUZORIZ_BROWSER");
    if (!named.isEmpty() && QFileInfo(named).isFile())
        return named;
    // Unset variables are skipped, as on other systems. The folder outranks the brand: Chrome in
    // the first one is taken before Edge in the second.
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        const QString root = qEnvironmentVariable(variable);
        if (root.isEmpty())
            continue;
        for (const char* relative :
             {"Microsoft/Edge/Application/msedge.exe", "Google/Chrome/Application/chrome.exe"}) {
            const QString path = QDir(root).filePath(QLatin1String(relative));
            if (QFileInfo(path).isFile())
                return QDir::toNativeSeparators(path);
        }
    }
    for (const char* program : {"msedge", "google-chrome", "chromium", "chrome"}) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(program));
        if (!path.isEmpty())
            return path;
    }
    return std::nullopt;
}

QString browser_name(const std::optional<QString>& browser)
{
    const std::optional<QString> path = browser ? browser : find_browser();
    const QString file = path ? QFileInfo(*path).fileName().toLower() : QString();
    if (file.contains(QStringLiteral("edge")))
        return QStringLiteral("Microsoft Edge");
    // The shortened word matches both chrome and chromium, so either gets this name.
    if (file.contains(QStringLiteral("chrom")))
        return QStringLiteral("Google Chrome");
    return QStringLiteral("the browser");
}

QString normalize_address(const QString& text)
{
    QString address = text.trimmed();
    while (address.startsWith(QLatin1Char('"')))
        address.remove(0, 1);
    while (address.endsWith(QLatin1Char('"')))
        address.chop(1);
    if (address.isEmpty())
        throw PdfError(QStringLiteral("Enter the address of the web page."));
    const QFileInfo file(address);
    // Checked before the scheme, because a Windows path such as C:\page.html looks like one with
    // the scheme "C". An existing file therefore also wins over a site of the same name.
    if (file.exists())
        return QUrl::fromLocalFile(file.canonicalFilePath()).toString(QUrl::FullyEncoded);
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):"));
    const auto match = scheme.match(address);
    if (match.hasMatch()) {
        const QString name = match.captured(1).toLower();
        if (name == QStringLiteral("http") || name == QStringLiteral("https") || name == QStringLiteral("file"))
            return address;
        if (name.size() > 1)
            throw PdfError(
                QStringLiteral("VivuruzoRIZ can only capture web pages (http, https) and files, not “%1:” addresses.")
                    .arg(name));
    }
    return QStringLiteral("https://") + address;
}

QStringList browser_args(const QString& browser, const QString& profile, const QString& out, const QString& url)
{
    // The program comes first in the list and must be taken off before the rest is used as
    // arguments. A profile of its own keeps the browser from handing the page to an instance the
    // user already has open.
    QStringList args{browser,
                     QStringLiteral("--headless"),
                     QStringLiteral("--disable-gpu"),
                     QStringLiteral("--no-first-run"),
                     QStringLiteral("--no-default-browser-check"),
                     QStringLiteral("--user-data-dir=") + profile};
    args << QUIET_FLAGS;
    args << QStringLiteral("--no-pdf-header-footer") << QStringLiteral("--run-all-compositor-stages-before-draw")
         << QStringLiteral("--virtual-time-budget=8000") << QStringLiteral("--print-to-pdf=") + out << url;
    return args;
}

QString web_page_to_pdf(const QString& address, const QString& target, int timeout, const Progress& progress)
{
    const std::optional<QString> browser = find_browser();
    if (!browser)
        throw PdfError(QStringLiteral("This needs Microsoft Edge or Google Chrome, which wasn't found on this computer."));
    const QString name = browser_name(browser);
    const QString url = normalize_address(address);

    // Declared before the process, so it is destroyed after it and the folder goes last.
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-web-XXXXXX")));
    if (!work.isValid())
        throw PdfError(QStringLiteral("A temporary folder for the web page couldn't be made: %1").arg(work.errorString()));
    const QDir folder(work.path());
    const QString out = folder.filePath(PDF_NAME);
    QStringList args = browser_args(*browser, folder.filePath(QStringLiteral("profile")), out, url);

    QProcess process;
    process.setProgram(args.takeFirst());
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    // Both output channels go into the one log that pdf_written and refused_sandbox search.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(folder.filePath(LOG_NAME));
#ifndef Q_OS_WIN
    // A group of its own, so that everything the browser starts can be ended with it.
    process.setChildProcessModifier([] { ::setsid(); });
#else
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->flags |= CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
    });
#endif
    process.start();
    if (!process.waitForStarted(30000))
        throw PdfError(QStringLiteral("%1 couldn't be started: %2").arg(name, process.errorString()));
    // Must be read while the browser is known to run; QProcess gives 0 after the exit, and
    // stop_tree would then have no group to end.
    const qint64 pid = process.processId();
    try {
        wait_for_pdf(process, folder, name, timeout, progress);
    } catch (...) {
        stop_tree(process, pid);
        throw;
    }
    // The processes end before the move, so none of them still holds the PDF open. A failed
    // capture never gets this far and leaves the target as it was.
    stop_tree(process, pid);
    storage::replace_with_retry(out, target);
    return target;  // the work folder goes with `work`, whatever happened
}

QString without_credentials(const QString& address)
{
    // The part before the @ may not contain a slash, question mark or hash, so an @ later in the
    // path stays: after the scheme, u:p@host/a@b becomes host/a@b.
    static const QRegularExpression userinfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*://)[^/?#@]*@"));
    QString cleaned = address;
    return cleaned.replace(userinfo, QStringLiteral("\\1"));
}

}  // namespace vivuruzoriz::web_capture
