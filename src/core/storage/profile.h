#pragma once
// The per-user profile folder that holds settings, signatures, stamps and trusted
// certificates.
#include <QString>
#include <QStringList>

namespace vivuruzoriz::storage {

inline const QString PROFILE_ENV_VAR = QStringLiteral("VIVURUZORIZ_PROFILE_DIR");

struct Profile {
    QString root;

    QString settings_dir() const { return root; }
    QString signatures_dir() const;
    QString stamps_dir() const;
    QString trusted_certs_dir() const;

    // Creates the root and its sub-folders; throws PdfError when that is impossible.
    const Profile& ensure() const;

    bool operator==(const Profile&) const = default;
};

// Copies every file of the older folders that the profile lacks; never overwrites.
// Returns the copied targets in order. Failed copies are logged and skipped.
QStringList migrate_legacy(const Profile& profile, const QStringList& older_folders);

// The profile root chosen at start-up: the environment variable when set and not blank
// (with "~" and $VARIABLES expanded), else the per-user roaming application data folder.
QString profile_root_from_environment();
// The folder older versions kept their files in.
QString legacy_profile_folder();

// "~", "~/x" and $NAME / ${NAME} expanded; unknown variables stay as written.
QString expand_user_path(const QString& path);

}  // namespace vivuruzoriz::storage
