#pragma once
// The update helper: the program started with one of three flags, headless. It finishes
// an update after the program closed, installs one, or checks, downloads and installs
// without questions.
#include "core/update/https_fetch.h"
#include "core/update/manifest.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz::update {

inline const QString FINISH = QStringLiteral("--finish-update");
inline const QString APPLY = QStringLiteral("--apply-update");
inline const QString INSTALL = QStringLiteral("--install-updates");
inline const QStringList FLAGS{FINISH, APPLY, INSTALL};
inline const QString RESULT_FILE = QStringLiteral("result.json");
inline constexpr int WAIT_FOR_EXIT_MS = 120000;


QStringList self_command(const QStringList& words);
QStringList finish_command(const QString& root, const QString& archive, const QString& folder, qint64 pid,
                           bool restart);
// Starts the command without waiting; standard streams go to the null device.
bool start_detached(const QStringList& command);
// The folder's last result, deleted once read; none when missing or unreadable.
std::optional<QJsonObject> read_result(const QString& folder);
// `refused` names a version whose package can't be installed, for the program to remember.
void write_result(const QString& path, bool ok, const QString& message, const QString& version = QString(),
                  const QString& refused = QString());
// The AppleScript that runs the command as administrator.
QString admin_script(const QStringList& command);
QString shell_quote(const QString& word);

// What the unattended mode uses; tests give their own.
struct InstallSetup {
    std::optional<QString> executable;
    Fetch fetch;
    std::optional<UpdateKey> key;
};
// The unattended mode: its exit code, and its one line of output in `line`.
int install_updates(const InstallSetup& setup, QString& line);

// The exit code of the mode the command line asks for.
int helper_main(const QStringList& args, const InstallSetup& setup = {});

}  // namespace vivuruzoriz::update
