/*
 * Carries an update through once its archive is on disk, and also offers a one-shot install from
 * the command line. finish_command builds the call for a helper that waits for the program to end,
 * runs itself again in apply mode (as administrator where needed) and can then restart the
 * program. These processes share no memory: the outcome travels in a small JSON file beside the
 * archive, written by write_result and taken by read_result. helper_main picks the finish or apply
 * mode by a word in the arguments; without either it checks, downloads and installs in one
 * process.
 */
#include "core/update/update_helper.h"

#include "core/base/errors.h"
#include "core/storage/app_info.h"
#include "core/base/error_log.h"
#include "core/update/download.h"
#include "core/update/install.h"
#include "core/update/windows_elevate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>
#endif

namespace vivuruzoriz::update {

namespace {

// Exit code for a helper call with too few words or an unusable process number; install_updates
// returns the same value for a copy that isn't installed.
constexpr int TOO_FEW = 2;

QString error_text(const std::exception& e)
{
    if (auto* u = dynamic_cast<const UpdateError*>(&e))
        return u->message();
    if (auto* f = dynamic_cast<const UpdateFileError*>(&e))
        return f->message();
    return QString::fromUtf8(e.what());
}

// Runs the command and waits without a time limit; its exit code.
int run_and_wait(const QStringList& command, QString* error_output = nullptr)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    if (!error_output)
        process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(command.value(0), command.mid(1));
    if (!process.waitForStarted(-1)) {
        if (error_output)
            *error_output = process.errorString();
        return 1;
    }
    process.waitForFinished(-1);
    if (error_output)
        *error_output = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // A crash has no usable exit code, so it counts as 1, like a command that couldn't be started.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
}

[[noreturn]] void unreadable(const QString& path, const QFile& file)
{
    throw UpdateFileError(
        QStringLiteral("%1 couldn't be read: %2.").arg(QDir::toNativeSeparators(path), file_reason(file.errorString())));
}

// Copies the file into the private folder through a file made new there; every write and
// the close are checked, so a full disk is told as such rather than as a damaged download.
QString private_copy(const QString& source, const QString& folder, const QString& name)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        unreadable(source, in);
    const QString path = QDir(folder).filePath(name);
    QFile out(path);
    auto unwritable = [&] {
        throw UpdateFileError(QStringLiteral("The update couldn't be copied into %1: %2.")
                                  .arg(QDir::toNativeSeparators(folder), file_reason(out.errorString())));
    };
    // NewOnly fails if the name already exists, so a file or link placed there is never written
    // through.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        unwritable();
    while (!in.atEnd()) {
        const QByteArray block = in.read(CHUNK);
        if (block.isEmpty() && in.error() != QFileDevice::NoError)
            unreadable(source, in);
        // A write may take fewer bytes than offered, so the rest is offered again. A count of 0 is
        // treated as a failure because the loop would otherwise never end.
        for (qsizetype at = 0; at < block.size();) {
            const qint64 n = out.write(block.constData() + at, block.size() - at);
            if (n <= 0)
                unwritable();
            at += n;
        }
    }
    out.close();
    if (out.error() != QFileDevice::NoError)
        unwritable();
    return path;
}

QByteArray read_limited(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        unreadable(path, file);
    // One byte more than allowed is enough to tell a file of exactly the limit from a longer one:
    // with a limit of 4096, getting 4097 bytes means too large.
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        throw UpdateError(QStringLiteral("The update information on the server is far too large."));
    return bytes;
}

// Runs in its own, possibly elevated process, so success and failure are told through the result
// file as well as the exit code. helper_main has already made sure of the five words. The private
// folder goes when the try block is left, also by an exception.
int apply_mode(const QStringList& words, const std::optional<UpdateKey>& key)
{
    const QString root = words[0], zip = words[1], manifest = words[2], signature = words[3], result = words[4];
    try {
        // The installing step may run as administrator over files in the user's folder:
        // it reads them once into a folder only it may write, and verifies and unpacks
        // that same copy.
        QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-update-XXXXXX")));
        if (!work.isValid())
            throw UpdateFileError(QStringLiteral("No folder for the update could be made in %1: %2.")
                                      .arg(QDir::toNativeSeparators(QDir::tempPath()), file_reason(work.errorString())));
        const QByteArray manifest_bytes = read_limited(manifest, MANIFEST_LIMIT);
        const QByteArray signature_bytes = read_limited(signature, SIGNATURE_LIMIT);
        const QString archive = private_copy(zip, work.path(), QStringLiteral("update.zip"));
        const QString version = apply(root, archive, manifest_bytes, signature_bytes, key);
        write_result(result, true, QStringLiteral("VivuruzoRIZ was updated to version %1.").arg(version), version);
        return 0;
    } catch (const PackageRefused& e) {
        // Caught before the general case, which would also match. Only here is the refused version
        // recorded, so that whoever reads the result can tell a package that would fail again from
        // a passing failure.
        write_result(result, false, QStringLiteral("The update couldn't be installed: ") + e.message(), QString(),
                     e.version());
        return 1;
    } catch (const std::exception& e) {
        write_result(result, false, QStringLiteral("The update couldn't be installed: ") + error_text(e));
        return 1;
    }
}

#ifndef Q_OS_WIN
// Signal 0 sends nothing and only asks whether the process exists. Running out of time isn't
// reported: the caller goes on as if the process had ended.
void wait_for_exit(qint64 pid)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_FOR_EXIT_MS);
    while (std::chrono::steady_clock::now() < end) {
        // A process that exists but refuses the probe still runs.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}
#endif

#ifdef Q_OS_MACOS
int run_as_admin_mac(const QStringList& command, const QString& result)
{
    QString error;
    const int code = run_and_wait({QStringLiteral("/usr/bin/osascript"), QStringLiteral("-e"), admin_script(command)}, &error);
    if (code != 0) {
        // -128 is AppleScript's number for a prompt the user canceled. For other failures a result
        // file that is already there stays, because apply_mode writes a more exact reason than
        // osascript's output.
        if (error.contains(QLatin1String("-128")))
            write_result(result, false,
                         QStringLiteral("The update wasn't installed: the administrator password was canceled. "
                                        "VivuruzoRIZ will offer it again."));
        else if (!QFileInfo::exists(result))
            write_result(result, false, QStringLiteral("The update couldn't be installed as administrator: ") + error);
    }
    return code;
}
#endif

void restart(const QString& root)
{
    if (is_app_bundle(root)) {
        start_detached({QStringLiteral("/usr/bin/open"), root});
        return;
    }
    // The program directly under the root is preferred. Without it the current version's own copy
    // is started, on Linux for instance versions/1.4.0/VivuruzoRIZ for version 1.4.0. If neither
    // exists, nothing starts.
    const QString launcher = QDir(root).filePath(EXE_NAME);
    if (QFileInfo(launcher).isFile()) {
        start_detached({launcher});
        return;
    }
    if (const auto version = current_version(root)) {
        const QString exe = QDir(root).filePath(VERSIONS + QLatin1Char('/') + *version + QLatin1Char('/') + EXE_NAME);
        if (QFileInfo(exe).isFile())
            start_detached({exe});
    }
}

// Waits, installs through a second copy of itself, then restarts if asked. The four fixed words
// come first, in the order finish_command writes them; the options after them may stand in either
// order.
int finish_mode(const QStringList& words)
{
    const QString root = words[0], zip = words[1], manifest = words[2], signature = words[3];
    qint64 pid = 0;
    const qsizetype at = words.indexOf(QStringLiteral("--wait-pid"));
    if (at >= 0) {
        bool ok = false;
        pid = words.value(at + 1).toLongLong(&ok);
        if (!ok || pid < 0)
            return TOO_FEW;
    }
    const bool again = words.contains(QStringLiteral("--restart"));
    // Beside the archive, so read_result finds it when given the archive's folder.
    const QString result = QFileInfo(zip).absoluteDir().filePath(RESULT_FILE);
    const QStringList command = self_command({APPLY, root, zip, manifest, signature, result});
    int code = 1;
#if defined(Q_OS_WIN)
    if (pid != 0)
        wait_for_process(pid, WAIT_FOR_EXIT_MS);
    try {
        code = is_admin() ? run_and_wait(command) : run_elevated(command);
    } catch (const Canceled&) {
        write_result(result, false,
                     QStringLiteral("The update wasn't installed: Windows' administrator prompt was canceled. "
                                    "VivuruzoRIZ will offer it again."));
        code = 1;
    } catch (const OsError& e) {
        write_result(result, false, QStringLiteral("The update couldn't be started as administrator: ") + e.message());
        code = 1;
    }
#elif defined(Q_OS_MACOS)
    if (pid != 0)
        wait_for_exit(pid);
    code = needs_admin(root) ? run_as_admin_mac(command, result) : run_and_wait(command);
#else
    // The restart below must not find the closing program still listening for a second
    // start, which would hand the restart to it and end.
    if (pid != 0)
        wait_for_exit(pid);
    code = run_and_wait(command);
#endif
    // Done whatever the code, so that a failed or canceled update still brings the program back.
    if (again)
        restart(root);
    return code;
}

}  // namespace

QStringList self_command(const QStringList& words) { return QStringList{self_path()} + words; }

// The order of the words is a contract with finish_mode, which reads root, archive, manifest and
// signature by position. A pid of 0 makes it skip the wait.
QStringList finish_command(const QString& root, const QString& archive, const QString& folder, qint64 pid, bool restart)
{
    const QDir dir(folder);
    QStringList words{FINISH,     root, archive, dir.filePath(MANIFEST), dir.filePath(SIGNATURE), QStringLiteral("--wait-pid"),
                      QString::number(pid)};
    if (restart)
        words << QStringLiteral("--restart");
    return self_command(words);
}

bool start_detached(const QStringList& command)
{
    QProcess process;
    process.setProgram(command.value(0));
    process.setArguments(command.mid(1));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    // Detached from the console and in a group of its own, the child doesn't get the caller's
    // Ctrl+C, and without inherited handles it doesn't keep the caller's files open.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
        args->inheritHandles = FALSE;
    });
#endif
    return process.startDetached();
}

void write_result(const QString& path, bool ok, const QString& message, const QString& version, const QString& refused)
{
    QJsonObject object{{QStringLiteral("ok"), ok},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("version"), version}};
    if (!refused.isEmpty())
        object.insert(QStringLiteral("refused"), refused);
    try {
        // Replacing in one step means a reader finds the old result or the whole new one, never
        // half of it. A failure here is only logged, so it can't change the exit code of the
        // install.
        write_replacing(path, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Writing the update result"), std::current_exception(),
                      QStringLiteral("The result is a courtesy: the install itself already happened or failed."));
    }
}

std::optional<QJsonObject> read_result(const QString& folder)
{
    const QString path = QDir(folder).filePath(RESULT_FILE);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(MANIFEST_LIMIT), &error);
    file.close();
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    // A result is handed out once: removing it here keeps the next call from reporting it again.
    // Text that doesn't parse as JSON has already returned above and stays on disk.
    QFile::remove(path);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

QString shell_quote(const QString& word)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (word.isEmpty())
        return QStringLiteral("''");
    if (safe.match(word).hasMatch())
        return word;
    // Within single quotes only the quote itself is special to the shell, so it is replaced by a
    // closing quote, a double-quoted quote and an opening one: it's becomes 'it'"'"'s'.
    return QLatin1Char('\'') + QString(word).replace(QLatin1String("'"), QLatin1String("'\"'\"'")) + QLatin1Char('\'');
}

QString admin_script(const QStringList& command)
{
    QStringList quoted;
    for (const QString& word : command)
        quoted << shell_quote(word);
    QString line = quoted.join(QLatin1Char(' '));
    // The command is quoted twice, for the shell above and for the AppleScript string here.
    // Backslashes go first: done second, the step would double the ones just added before the
    // double quotes.
    line.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
    return QStringLiteral("do shell script \"%1\" with administrator privileges with prompt "
                          "\"VivuruzoRIZ needs an administrator to install its update.\"")
        .arg(line);
}

// Returns 0 both for an installed update and for nothing newer, 1 for a failure and 2 for a copy
// outside an install root; line is filled in on each of these paths.
int install_updates(const InstallSetup& setup, QString& line)
{
    const auto root = install_root(setup.executable);
    if (!root) {
        line = QStringLiteral("This copy of VivuruzoRIZ isn't installed in a versions folder: nothing to update.");
        return 2;
    }
    const QString current = current_version(*root).value_or(APP_VERSION);
    const QString url = configured_url(root, UPDATE_URL);
    try {
        const auto release = check(url, current, setup.key, setup.fetch);
        if (!release) {
            line = QStringLiteral("VivuruzoRIZ %1 is the latest version.").arg(current);
            return 0;
        }
        QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-update-XXXXXX")));
        if (!work.isValid())
            throw UpdateFileError(QStringLiteral("No folder for the update could be made in %1: %2.")
                                      .arg(QDir::toNativeSeparators(QDir::tempPath()), file_reason(work.errorString())));
        const QString archive = download(url, *release, work.path(), {}, setup.fetch);
        const QString version = apply(*root, archive, release->manifest, release->signature, setup.key);
        line = QStringLiteral("VivuruzoRIZ was updated to version %1.").arg(version);
        return 0;
    } catch (const Canceled&) {
        line = QStringLiteral("Update failed: the download was canceled.");
        return 1;
    } catch (const std::exception& e) {
        line = QStringLiteral("Update failed: ") + error_text(e);
        return 1;
    }
}

int helper_main(const QStringList& args, const InstallSetup& setup)
{
    // indexOf lets the mode word stand anywhere, so a program name before it does no harm. The
    // counts checked below are what allow the two modes to read their words by index.
    qsizetype at = args.indexOf(FINISH);
    if (at >= 0) {
        const QStringList words = args.mid(at + 1);
        if (words.size() < 4)
            return TOO_FEW;
        return finish_mode(words);
    }
    at = args.indexOf(APPLY);
    if (at >= 0) {
        const QStringList words = args.mid(at + 1);
        if (words.size() < 5)
            return TOO_FEW;
        return apply_mode(words, setup.key);
    }
    QString line;
    const int code = install_updates(setup, line);
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    return code;
}

}  // namespace vivuruzoriz::update
