#pragma once
// Asking the update server for a newer release, downloading its archive into a folder
// and finding an earlier download that is still good.
#include "core/base/errors.h"
#include "core/update/https_fetch.h"
#include "core/update/manifest.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace vivuruzoriz::update {

// Told bytes done of the release's size; a false answer cancels.
using DownloadProgress = std::function<bool(qint64 done, qint64 total)>;

// A newer signed release on the server, or none. The key is loaded only after both files
// were read.
std::optional<SignedRelease> check(const QString& url, const QString& current,
                                   const std::optional<UpdateKey>& key = std::nullopt, const Fetch& fetch = {});

// The path of the verified archive in the folder. Throws UpdateError, Canceled or
// UpdateFileError; no "<file>.part" outlives a failure.
QString download(const QString& url, const SignedRelease& release, const QString& folder,
                 const DownloadProgress& progress = {}, const Fetch& fetch = {});

struct Downloaded {
    SignedRelease release;
    QString archive;
};
// A verified, complete earlier download of a release newer than `current`, or none.
std::optional<Downloaded> downloaded(const QString& folder, const QString& current,
                                     const std::optional<UpdateKey>& key = std::nullopt);

// A version whose package couldn't be installed is remembered in the download folder, so
// that it isn't downloaded and offered again; a newer release ends that.
inline const QString REFUSED_FILE = QStringLiteral("refused.txt");
void refuse(const QString& folder, const QString& version);
std::optional<QString> refused_version(const QString& folder);
// Whether the version is the refused one or older.
bool is_refused(const QString& folder, const QString& version);

// Removes the earlier download (archive, a part left over, the manifest copies) once it is
// of no more use: installed already, older than the running version, or refused. Quiet.
void tidy_downloads(const QString& folder, const QString& current, const std::optional<UpdateKey>& key = std::nullopt);

// Whether the file has the release's size and SHA-256.
bool matches(const QString& path, const Release& release);

// The file's address in the server folder.
QString file_url(const QString& url, const QString& file);

}  // namespace vivuruzoriz::update
