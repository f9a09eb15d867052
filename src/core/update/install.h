#pragma once
// Installing a verified release: the install root and its current version, and unpacking
// an archive into a versions folder (or swapping a macOS app bundle).
#include "core/storage/app_info.h"
#include "core/update/manifest.h"

#include <QLockFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vivuruzoriz::update {

inline const QString APP_BUNDLE = APP_NAME + QStringLiteral(".app");
#ifdef Q_OS_WIN
inline const QString EXE_NAME = QStringLiteral("VivuruzoRIZ.exe");
#else
inline const QString EXE_NAME = QStringLiteral("VivuruzoRIZ");
#endif
inline const QString CURRENT_FILE = QStringLiteral("current.txt");
inline const QString VERSIONS = QStringLiteral("versions");
// Where each running copy keeps a lock naming the version folder it runs from.
inline const QString RUNNING = QStringLiteral("running");

// Told steps done of their number, with a stage where there are stages. Its answer is
// ignored: an install is not cancelled halfway.
using InstallProgress = std::function<bool(int done, int total, const QString& stage)>;

// Writes the file through "<target>.new", made new (never through a link left there),
// then renames it over the target in one step.
void write_replacing(const QString& target, const QByteArray& bytes);

// The running executable's own path.
QString self_path();

// The versions folder's parent, or the app bundle, that holds the executable; none for a
// plain build folder.
std::optional<QString> install_root(const std::optional<QString>& executable = std::nullopt);
bool is_app_bundle(const QString& path);
std::optional<QString> bundle_version(const QString& bundle);
// The CFBundleShortVersionString of an Info.plist's text, or none.
std::optional<QString> plist_short_version(const QByteArray& plist);
bool needs_admin(const QString& root);
std::optional<QString> current_version(const QString& root);

// Verifies the manifest and the archive again, installs and returns the version.
QString apply(const QString& root, const QString& archive, const QByteArray& manifest, const QByteArray& signature,
              const std::optional<UpdateKey>& key = std::nullopt, const InstallProgress& progress = {});

// The version folder of root that holds the executable (the running one by default); none
// when it isn't in root's versions folder.
std::optional<QString> version_of(const QString& root, const std::optional<QString>& executable = std::nullopt);

// Marks the version as used by this process until the lock goes: an install never removes
// it meanwhile. None when the mark can't be written (a folder only an administrator may
// change). The first form marks the running executable's own version, if it has one.
std::unique_ptr<QLockFile> mark_running();
std::unique_ptr<QLockFile> mark_running(const QString& root, const QString& version);

// The versions that running copies use: those marked by live processes and the running
// executable's own. Marks of processes that ended are removed on the way.
QSet<QString> versions_in_use(const QString& root, const std::optional<QString>& executable = std::nullopt);

// Removes every complete version folder that is not kept, not in use and can be moved aside.
QStringList remove_old_versions(const QString& root, const QSet<QString>& keep);

// The Team ID in the error output of "codesign -dv", or none.
std::optional<QString> team_id_from(const QString& codesign_output);

}  // namespace vivuruzoriz::update
