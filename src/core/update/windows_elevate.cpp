/*
 * Starts a program with administrator rights and waits for its exit code, waits for a process by
 * id, and builds the quoted parameter string the start needs. run_elevated takes the first word as
 * the program and passes the rest through windows_command_line. Outside Windows the quoting stays
 * the same, but is_admin answers false, run_elevated throws and wait_for_process returns at once.
 */
#include "core/update/windows_elevate.h"

#include "core/base/errors.h"

#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#endif

namespace vivuruzoriz::update {

QString windows_command_line(const QStringList& words)
{
    QStringList quoted;
    for (const QString& word : words) {
        // An empty word is quoted as well, or it would vanish between the spaces of the joined
        // string.
        if (!word.isEmpty() && !word.contains(QRegularExpression(QStringLiteral("[ \\t\\n\\v\"]")))) {
            quoted << word;
            continue;
        }
        QString out = QStringLiteral("\"");
        // Backslashes are held back until the next character is known, because they are special
        // only in front of a quote. For the word a\"b one is held when the quote comes, so 1 * 2 +
        // 1 = 3 are written before it; in front of an ordinary character the count stays as it
        // was.
        int slashes = 0;
        for (const QChar c : word) {
            if (c == QLatin1Char('\\')) {
                ++slashes;
                continue;
            }
            if (c == QLatin1Char('"'))
                out += QString(slashes * 2 + 1, QLatin1Char('\\'));
            else
                out += QString(slashes, QLatin1Char('\\'));
            slashes = 0;
            out += c;
        }
        // Backslashes before the closing quote are doubled so they stay backslashes.
        out += QString(slashes * 2, QLatin1Char('\\'));
        out += QLatin1Char('"');
        quoted << out;
    }
    return quoted.join(QLatin1Char(' '));
}

#ifdef Q_OS_WIN

namespace {
QString system_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // The buffer stays null when the system has no text for the code; the message then carries the
    // number, such as "error 1223".
    const QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(buffer);
    return text;
}
}  // namespace

bool is_admin()
{
    return IsUserAnAdmin() != FALSE;
}

int run_elevated(const QStringList& command)
{
    // Both strings must outlive the ShellExecuteExW call, since info only points into them.
    const std::wstring file = command.value(0).toStdWString();
    const std::wstring parameters = windows_command_line(command.mid(1)).toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Without SEE_MASK_NOCLOSEPROCESS no process handle comes back, and there would be nothing to
    // wait on or close below.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED)
            throw Canceled(QStringLiteral("The administrator prompt was canceled."));
        throw OsError(system_text(error));
    }
    // Stays 1 when no process handle is returned, so a run that can't be followed doesn't count as
    // exit code 0.
    DWORD code = 1;
    if (info.hProcess) {
        WaitForSingleObject(info.hProcess, INFINITE);
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
    }
    return static_cast<int>(code);
}

void wait_for_process(qint64 pid, unsigned long milliseconds)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A process that can't be opened, for example because it has already ended, is not waited for.
    if (!process)
        return;
    WaitForSingleObject(process, milliseconds);
    CloseHandle(process);
}

#else

bool is_admin() { return false; }
int run_elevated(const QStringList&) { throw OsError(QStringLiteral("Elevation is only needed on Windows.")); }
void wait_for_process(qint64, unsigned long) {}

#endif

}  // namespace vivuruzoriz::update
