#pragma once
// The signed update manifest: where the server is, the public key, verifying a manifest
// and comparing versions.
#include "core/update/update_errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vivuruzoriz::update {

// The platform this copy updates as. Each system updates as itself, so that a copy never
// installs another system's build.
#if defined(Q_OS_MACOS)
inline const QString PLATFORM = QStringLiteral("macos");
#elif defined(Q_OS_WIN)
inline const QString PLATFORM = QStringLiteral("windows");
#else
inline const QString PLATFORM = QStringLiteral("linux");
#endif

QString manifest_name(const QString& platform);
inline const QString MANIFEST = manifest_name(PLATFORM);
inline const QString SIGNATURE = MANIFEST + QStringLiteral(".sig");
inline const QString CONFIG_FILE = QStringLiteral("update.json");
inline const char* const URL_ENV_VAR = "VIVURUZORIZ_UPDATE_URL";
inline constexpr int TIMEOUT = 30;
inline constexpr qint64 CHUNK = 262144;
inline constexpr qint64 MANIFEST_LIMIT = 1048576;
inline constexpr qint64 SIGNATURE_LIMIT = 4096;

struct Release {
    QString version;
    QString file;
    qint64 size = 0;
    QString sha256;
    QString notes;
    QString published;
    bool operator==(const Release&) const = default;
};

struct SignedRelease {
    Release release;
    QByteArray manifest;
    QByteArray signature;
    bool operator==(const SignedRelease&) const = default;
};

// The raw 32 bytes of an Ed25519 public key.
struct UpdateKey {
    QByteArray raw;
    bool operator==(const UpdateKey&) const = default;
};

// Every run of decimal digits in the text, in order.
QList<qint64> parse_version(const QString& text);
bool is_newer(const QString& candidate, const QString& current);
// Digit runs joined by dots, nothing else: the only versions that may name a folder.
bool is_plain_version(const QString& version);

// The server address; empty means no server.
QString configured_url(const std::optional<QString>& root, const QString& default_url);

QString key_path();
// Throws UpdateError for a missing or damaged key, UpdateFileError when it can't be read.
UpdateKey public_key(const std::optional<QString>& path = std::nullopt);

// Checks the signature over the exact bytes first, then reads the manifest.
Release verify(const QByteArray& manifest, const QByteArray& signature, const UpdateKey& key);

}  // namespace vivuruzoriz::update
