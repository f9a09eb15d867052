/*
 * Decides whether update information may be believed and turns it into a Release. public_key loads
 * the 32-byte key, and verify checks the signature against the raw manifest bytes before it parses
 * any JSON, so unsigned text never reaches the parser. The field readers throw Unreadable, which
 * verify turns into one UpdateError sentence. The version functions compare releases by their
 * digit runs and decide which version text is accepted, and configured_url picks the server
 * address from the environment, a config file or the default.
 */
#include "core/update/manifest.h"

#include "core/storage/app_info.h"
#include "core/storage/resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace vivuruzoriz::update {

namespace {

const QString NOT_SIGNED =
    QStringLiteral("The update on the server isn't signed with VivuruzoRIZ's update key, so it wasn't installed.");

// A reason for the "can't be read" sentence.
struct Unreadable {
    // Thrown by the field readers and by verify, which also catches it, so callers of verify meet
    // only UpdateError for bad content.
    QString reason;
};

QString quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

QJsonValue required(const QJsonObject& object, const QString& key)
{
    // A key present with a null value passes here; as_text and as_whole_number are what refuse it.
    if (!object.contains(key))
        throw Unreadable{quoted(key)};
    return object.value(key);
}

QString as_text(const QJsonValue& value, const QString& key)
{
    if (value.isString())
        return value.toString();
    // A JSON number is taken as text in its shortest form: a bare 2 gives "2", but a bare 1.10
    // gives "1.1", so a version that needs its trailing zero has to be written as a string.
    if (value.isDouble())
        return value.toVariant().toString();
    throw Unreadable{QStringLiteral("%1 isn't text").arg(quoted(key))};
}

qint64 as_whole_number(const QJsonValue& value, const QString& key)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Below 9.0e15, just under 2 to the power 53, a double holds whole numbers exactly and the
        // cast can't overflow. A negative or larger value falls through to the throw.
        if (d >= 0 && d < 9.0e15)
            return static_cast<qint64>(d);
    } else if (value.isString()) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
        if (digits.match(value.toString()).hasMatch())
            return value.toString().toLongLong();
    }
    throw Unreadable{QStringLiteral("%1 isn't a whole number").arg(quoted(key))};
}

// True for a name that could point outside the folder it is joined to or be misread there:
// separators of either system, a leading dot (which covers ".."), a colon as in "C:x", control
// characters, or an empty name.
bool odd_file_name(const QString& file)
{
    if (file.isEmpty() || file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\'))
        || file.startsWith(QLatin1Char('.')) || file.contains(QLatin1Char(':')))
        return true;
    for (const QChar c : file)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool signature_valid(const QByteArray& message, const QByteArray& signature, const UpdateKey& key)
{
    // The lengths are checked first because the key call below is told to read 32 bytes whatever
    // the array holds.
    if (signature.size() != 64 || key.raw.size() != 32)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.raw.constData()), 32),
        &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the message goes in by one call
    // instead of in pieces.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL may also return a negative number for an error, which would
    // count as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<size_t>(message.size()))
           == 1;
}

}  // namespace

// Runs during static initialisation to fill MANIFEST, so it uses no other global, whose value
// might not be set yet. A platform it doesn't know gets latest.json.
QString manifest_name(const QString& platform)
{
    if (platform == QLatin1String("macos"))
        return QStringLiteral("latest-macos.json");
    if (platform == QLatin1String("linux"))
        return QStringLiteral("latest-linux.json");
    return QStringLiteral("latest.json");
}

// "1.10-rc2" gives 1, 10, 2, and text without digits gives an empty list.
QList<qint64> parse_version(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    QList<qint64> parts;
    for (auto it = digits.globalMatch(text); it.hasNext();) {
        // A run too long for a number still counts, as the largest one.
        bool ok = false;
        const qint64 n = it.next().captured().toLongLong(&ok);
        parts << (ok ? n : std::numeric_limits<qint64>::max());
    }
    return parts;
}

bool is_newer(const QString& candidate, const QString& current)
{
    QList<qint64> a = parse_version(candidate);
    QList<qint64> b = parse_version(current);
    const qsizetype n = std::max(a.size(), b.size());
    // The shorter list is filled up with zeros, so 1.2 equals 1.2.0 and neither is newer. 1.10
    // beats 1.9 because 10 and 9 are compared as numbers.
    a.resize(n, 0);
    b.resize(n, 0);
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] > b[i];
    return false;
}

bool is_plain_version(const QString& version)
{
    // Digits must stand on both sides of a dot, so "1..2", ".5" and ".." fail, and a slash can't
    // get into a folder name.
    static const QRegularExpression plain(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return plain.match(version).hasMatch();
}

QString configured_url(const std::optional<QString>& root, const QString& default_url)
{
    // The variable wins even when it is set to nothing: the empty result then means no server, and
    // neither the file nor the default is tried.
    if (qEnvironmentVariableIsSet(URL_ENV_VAR))
        return qEnvironmentVariable(URL_ENV_VAR).trimmed();
    if (root) {
        QFile file(QDir(*root).filePath(CONFIG_FILE));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            if (doc.isObject()) {
                const QJsonValue url = doc.object().value(QStringLiteral("url"));
                if (url.isString() && !url.toString().trimmed().isEmpty())
                    return url.toString().trimmed();
            }
        }
    }
    return default_url;
}

QString key_path()
{
#ifdef VIVURUZORIZ_UPDATE_KEY_FILE
    return QStringLiteral(VIVURUZORIZ_UPDATE_KEY_FILE);
#else
    return QDir(resources_dir()).filePath(QStringLiteral("update/update_key.pub"));
#endif
}

UpdateKey public_key(const std::optional<QString>& path)
{
    const QString file_path = path.value_or(key_path());
    QFile file(file_path);
    if (!QFileInfo::exists(file_path))
        throw UpdateError(QStringLiteral(
            "This copy of VivuruzoRIZ has no update key, so it can't check that an update is genuine."));
    if (!file.open(QIODevice::ReadOnly))
        throw UpdateFileError(file.errorString());
    const QByteArray bytes = file.read(4096);
    const QString damaged = QStringLiteral("VivuruzoRIZ's update key is damaged: ");
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) > 127)
            throw UpdateError(damaged + QStringLiteral("it isn't ASCII text."));
    // Trimmed because the strict decoding would otherwise stop at a final newline.
    const auto decoded = QByteArray::fromBase64Encoding(bytes.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw UpdateError(damaged + QStringLiteral("it isn't base64 text."));
    if (decoded.decoded.size() != 32)
        throw UpdateError(damaged + QStringLiteral("it holds %1 bytes, not 32.").arg(decoded.decoded.size()));
    return UpdateKey{decoded.decoded};
}

Release verify(const QByteArray& manifest, const QByteArray& signature, const UpdateKey& key)
{
    const auto sig = QByteArray::fromBase64Encoding(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!sig || !signature_valid(manifest, sig.decoded, key))
        throw UpdateError(NOT_SIGNED);

    Release release;
    try {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(manifest, &error);
        if (error.error != QJsonParseError::NoError)
            throw Unreadable{error.errorString()};
        if (!doc.isObject())
            throw Unreadable{QStringLiteral("it isn't a JSON object")};
        const QJsonObject object = doc.object();

        const QString app = as_text(required(object, QStringLiteral("app")), QStringLiteral("app"));
        if (app != APP_NAME)
            throw Unreadable{QStringLiteral("it's for ") + quoted(app)};
        // A manifest that leaves the platform out, or has null there, counts as a Windows one, so
        // macOS and Linux copies refuse it.
        const QJsonValue platform_value = object.value(QStringLiteral("platform"));
        const QString platform = platform_value.isUndefined() || platform_value.isNull()
                                     ? QStringLiteral("windows")
                                     : as_text(platform_value, QStringLiteral("platform"));
        if (platform != PLATFORM)
            throw Unreadable{QStringLiteral("it's for %1, not %2").arg(platform, PLATFORM)};
        const QString file = as_text(required(object, QStringLiteral("file")), QStringLiteral("file"));
        if (odd_file_name(file))
            throw Unreadable{QStringLiteral("odd file name ") + quoted(file)};

        release.version = as_text(required(object, QStringLiteral("version")), QStringLiteral("version"));
        release.file = file;
        release.size = as_whole_number(required(object, QStringLiteral("size")), QStringLiteral("size"));
        release.sha256 = as_text(required(object, QStringLiteral("sha256")), QStringLiteral("sha256")).toLower();
        // The two optional texts stay empty when their key is absent, but a null value is an error
        // here, unlike for the platform.
        if (object.contains(QStringLiteral("notes")))
            release.notes = as_text(object.value(QStringLiteral("notes")), QStringLiteral("notes"));
        if (object.contains(QStringLiteral("published")))
            release.published = as_text(object.value(QStringLiteral("published")), QStringLiteral("published"));
    } catch (const Unreadable& u) {
        throw UpdateError(QStringLiteral("The update information on the server can't be read (%1).").arg(u.reason));
    }
    // The one rule for every version a release may have: it names a folder when installed,
    // so a version that couldn't be installed is refused before anything is downloaded.
    if (!is_plain_version(release.version))
        throw UpdateError(QStringLiteral("“%1” isn't a version number.").arg(release.version));
    return release;
}

}  // namespace vivuruzoriz::update
