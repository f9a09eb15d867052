/*
 * Finds, creates and fills the per-user profile folder. profile_root_from_environment picks the
 * root, Profile::ensure makes the folders and checks that the root is writable, and migrate_legacy
 * copies in files from older folders that the profile lacks. Path comparisons go through
 * canonical(), so links and relative spellings of one folder count as equal. An unusable profile
 * folder throws PdfError, whereas a file that can't be migrated is logged and passed over.
 */
#include "core/storage/profile.h"

#include "core/base/errors.h"
#include "core/base/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <pwd.h>
#endif

namespace vivuruzoriz::storage {
namespace {

Q_LOGGING_CATEGORY(lc_profile, "vivuruzoriz.storage.profile")

QString join(const QString& root, const char* name) { return QDir(root).filePath(QString::fromLatin1(name)); }

QString canonical(const QString& path)
{
    // canonicalFilePath() is empty for a path that doesn't exist, so a missing path falls back to
    // its cleaned absolute form, with links unresolved.
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : c;
}

bool inside(const QString& path, const QString& folder)
{
    // The slash is added before comparing so that "/a/bc" isn't taken to lie inside "/a/b". A
    // folder that already ends in one, such as "/", is used as it is.
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Copies one file with its permission bits and times; never replaces an existing target.
void copy_file(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw PdfError(in.errorString());
    const QByteArray data = in.readAll();
    if (in.error() != QFileDevice::NoError)
        throw PdfError(in.errorString());
    const QFileInfo info(source);
    const QDateTime modified = info.lastModified();
    const QDateTime accessed = info.lastRead();
    const QFileDevice::Permissions permissions = in.permissions();
    in.close();

    write_bytes_atomic(target, data);
    QFile out(target);
    out.setPermissions(permissions);
    // Qt sets file times through an open file, so the target is reopened once its content is in
    // place.
    if (out.open(QIODevice::ReadWrite)) {
        out.setFileTime(modified, QFileDevice::FileModificationTime);
        out.setFileTime(accessed, QFileDevice::FileAccessTime);
    }
}

// An empty name means the current user. Other names are looked up in the system's user database,
// and an empty result tells expand_user_path to leave the path alone.
QString home_of(const QString& user)
{
    if (user.isEmpty())
        return QDir::homePath();
#ifdef Q_OS_UNIX
    if (const passwd* pw = ::getpwnam(user.toLocal8Bit().constData()); pw && pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
#endif
    return {};
}

}  // namespace

QString Profile::signatures_dir() const { return join(root, "signatures"); }
QString Profile::stamps_dir() const { return join(root, "stamps"); }
QString Profile::trusted_certs_dir() const { return join(root, "trusted-certificates"); }

const Profile& Profile::ensure() const
{
    // With an empty root the sub-folder paths would be relative and end up in the current
    // directory, so this check comes before any folder is made.
    if (root.trimmed().isEmpty())
        throw PdfError(QStringLiteral("The profile folder has no name."));
    for (const QString& dir : {root, signatures_dir(), stamps_dir(), trusted_certs_dir()}) {
        if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir())
            throw PdfError(QStringLiteral("The profile folder %1 couldn't be created.").arg(QDir::toNativeSeparators(dir)));
    }
    if (!QFileInfo(root).isWritable())
        throw PdfError(QStringLiteral("The profile folder %1 isn't writable.").arg(QDir::toNativeSeparators(root)));
    return *this;
}

// Folders are handled in the order given, and the first to supply a relative path wins: a later
// one finds the target present and skips it.
QStringList migrate_legacy(const Profile& profile, const QStringList& older_folders)
{
    QStringList copied;
    const QString root = canonical(profile.root);
    for (const QString& older : older_folders) {
        if (!QFileInfo(older).isDir() || canonical(older) == root)
            continue;
        const QDir base(older);
        // The paths are collected before copying starts, so new files can't disturb the directory
        // walk. Sorting makes the copy order, and with it the returned list, independent of the
        // file system.
        QStringList files;
        QDirIterator it(older, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // A profile kept inside the older folder must not be copied into itself.
            if (!inside(canonical(path), root))
                files << path;
        }
        std::sort(files.begin(), files.end());
        for (const QString& source : files) {
            const QString target = QDir(profile.root).filePath(base.relativeFilePath(source));
            // exists() follows links and is false for a dangling one, so isSymLink() is needed to
            // leave such a link untouched.
            if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                continue;
            try {
                copy_file(source, target);
                copied << target;
            } catch (const std::exception& e) {
                qCWarning(lc_profile, "Couldn't migrate %s: %s", qUtf8Printable(source), e.what());
            }
        }
    }
    return copied;
}

QString expand_user_path(const QString& path)
{
    // Environment references first, so a variable holding "~" is expanded too.
    static const QRegularExpression var(QStringLiteral(R"(\$(\w+|\{[^}]*\}))"));
    QString out;
    qsizetype last = 0;
    auto matches = var.globalMatch(path);
    while (matches.hasNext()) {
        const auto m = matches.next();
        QString name = m.captured(1);
        if (name.startsWith(QLatin1Char('{')))
            name = name.mid(1, name.size() - 2);
        // Copies the text between the previous reference and this one; the tail after the last
        // match is added below the loop.
        out += path.mid(last, m.capturedStart() - last);
        const QByteArray key = name.toLocal8Bit();
        // A variable that is set but empty expands to nothing, while an unset one keeps its
        // written form, braces included.
        if (!name.isEmpty() && qEnvironmentVariableIsSet(key.constData()))
            out += qEnvironmentVariable(key.constData());
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += path.mid(last);

    if (!out.startsWith(QLatin1Char('~')))
        return out;
    qsizetype slash = out.indexOf(QLatin1Char('/'));
    if (slash < 0)
        slash = out.size();
    // For "~ann/docs" slash is 4, so the user is "ann" and "/docs" is kept. For "~" alone slash
    // becomes 1, the user is empty and the current home is used.
    const QString home = home_of(out.mid(1, slash - 1));
    if (home.isEmpty())
        return out;
    return home + out.mid(slash);
}

QString profile_root_from_environment()
{
    // A blank value counts as unset, so it can't yield a root that ensure() would refuse.
    const QString value = qEnvironmentVariable(PROFILE_ENV_VAR.toLatin1().constData());
    if (!value.trimmed().isEmpty())
        return expand_user_path(value);
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString legacy_profile_folder() { return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation); }

}  // namespace vivuruzoriz::storage
