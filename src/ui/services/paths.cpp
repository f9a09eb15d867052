/*
 * Works out where the program keeps its files. The folder functions only build paths, while
 * profile() also makes folders and runs the legacy migration on each call.
 */
#include "ui/services/paths.h"

#include <QDir>
#include <QStandardPaths>

namespace vivuruzoriz::paths {
namespace {

QString local_data(const QString& name)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(name);
}

}  // namespace

storage::Profile profile()
{
    // Blanks around the setting are not part of the folder's name.
    const QString setting = qEnvironmentVariable(storage::PROFILE_ENV_VAR.toLatin1().constData()).trimmed();
    // A setting of blanks alone counts as unset, because it is trimmed before this test.
    const storage::Profile chosen{setting.isEmpty() ? storage::profile_root_from_environment()
                                                    : QDir::cleanPath(storage::expand_user_path(setting))};
    // The folders must exist before legacy files go into them; if this throws, no migration is
    // attempted.
    chosen.ensure();
    storage::migrate_legacy(chosen, {storage::legacy_profile_folder()});
    return chosen;
}

QString recovery_dir() { return local_data(QStringLiteral("recovery")); }

QString updates_dir() { return local_data(QStringLiteral("updates")); }

QString documents_dir() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

}  // namespace vivuruzoriz::paths
