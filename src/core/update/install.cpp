/*
 * Installs a verified update archive and works out which version is installed, running or ready to
 * be removed. In a folder install each version has its own folder and a small marker file names
 * the current one: apply() checks signature and checksum, unpacks beside the target, compares the
 * result with the archive, and then switches by renames that can be undone. On macOS an app bundle
 * is unpacked, checked with codesign and swapped as a whole instead. Running copies hold lock
 * files, which remove_old_versions() respects when it clears out what is no longer needed. Other
 * code should take the lock from mark_running() and keep it as long as the program runs.
 */
#include "core/update/install.h"

#include "core/update/download.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstring>
#include <memory>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef Q_OS_MACOS
#include <mach-o/dyld.h>
#endif

namespace vivuruzoriz::update {

namespace {

bool holds_exe(const QString& folder) { return QFileInfo(QDir(folder).filePath(EXE_NAME)).isFile(); }

// Complete version folders, by name.
QStringList version_dirs(const QString& root)
{
    // Folders named "1.4.partial" or "1.4.old" fail the plain version test, so unfinished or
    // discarded versions are never listed.
    QStringList names;
    const QDir versions(QDir(root).filePath(VERSIONS));
    for (const QString& name : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (is_plain_version(name) && holds_exe(versions.filePath(name)))
            names << name;
    return names;
}

// Element by element without extending: a prefix is the lower.
bool version_less(const QString& a, const QString& b)
{
    // The numbers are compared, not the text: 1.9 is lower than 1.10 because 9 < 10, and 1.2 is
    // lower than 1.2.0 because its list ends first.
    const QList<qint64> x = parse_version(a);
    const QList<qint64> y = parse_version(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// Links are tested first, so a link to a folder loses just the link and not what it points to. A
// missing path is left alone, and failures aren't reported, so callers that need the path gone
// find out at their next step.
void remove_tree(const QString& path)
{
    QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Writes all of data, going on after a short write so that the system names its reason.
bool write_all(QFile& out, const char* data, qint64 size)
{
    while (size > 0) {
        // A result of 0 counts as failure too, or the loop would never end. With 100 bytes to
        // write and 60 taken, the next round offers the 40 left.
        const qint64 n = out.write(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Flushes the file to the disk and closes it; false when any of it failed (a full disk may
// only show here).
bool finish_file(QFile& file)
{
    // A flush that stops short sets no error; the next one has the system say why.
    if (!file.flush() && !file.flush())
        return false;
#ifdef Q_OS_WIN
    // The handle exists only while the file is open, so the sync has to come after Qt's own flush
    // and before the close.
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        return false;
#else
    if (::fsync(file.handle()) != 0)
        return false;
#endif
    file.close();
    return file.error() == QFileDevice::NoError;
}

// Writes bytes into a file made new at `temp` (never through a link left there), flushed to
// the disk; on failure the file goes and the error names `shown`.
void write_new_file(const QString& temp, const QByteArray& bytes, const QString& shown)
{
    // NewOnly refuses a name that exists, so a leftover from an interrupted run has to go first.
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !write_all(file, bytes.constData(), bytes.size())
        || !finish_file(file)) {
        // The reason is fetched before close(), which clears the error text.
        const QString reason = file_reason(file.errorString());
        file.close();
        QFile::remove(temp);
        throw UpdateFileError(QStringLiteral("%1 couldn't be written: %2.").arg(native(shown), reason));
    }
}

// Renames src over dst in one step.
bool replace_file(const QString& src, const QString& dst)
{
#ifdef Q_OS_WIN
    // QFile::rename() refuses an existing target, so the system's own call does the replacing.
    // Both paths must lie on one file system for a plain rename to work.
    return MoveFileExW(reinterpret_cast<LPCWSTR>(src.utf16()), reinterpret_cast<LPCWSTR>(dst.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    return ::rename(QFile::encodeName(src).constData(), QFile::encodeName(dst).constData()) == 0;
#endif
}

// The bytes go to a sibling file first and reach the target by a rename, so a reader finds either
// the old content or the complete new one. The sibling is removed when the rename fails.
void write_marker_(const QString& target, const QByteArray& bytes)
{
    const QString temp = target + QStringLiteral(".new");
    write_new_file(temp, bytes, target);
    if (!replace_file(temp, target)) {
        QFile::remove(temp);
        throw UpdateFileError(QStringLiteral("%1 couldn't be replaced.").arg(native(target)));
    }
}

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

// libarchive reads forward through the members, so every pass over the archive (counting,
// unpacking, comparing) opens it afresh here. With only zip support switched on, any other format
// is refused. The last argument is the read block size in bytes.
ArchivePtr open_zip(const QString& path)
{
    ArchivePtr a(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 65536) != ARCHIVE_OK)
        throw PackageRefused(QStringLiteral("The update couldn't be unpacked (%1).")
                                 .arg(QString::fromUtf8(archive_error_string(a.get()))));
    return a;
}

// The message belongs to the archive object, so this must be called while that is still open.
[[noreturn]] void unpack_failed(struct archive* a)
{
    const char* error = archive_error_string(a);
    throw PackageRefused(QStringLiteral("The update couldn't be unpacked (%1).")
                             .arg(error ? QString::fromUtf8(error) : QStringLiteral("unknown error")));
}

// A name that can't be given as UTF-8 is read in the local encoding. A member without a name gives
// an empty string, which inside() then turns away.
QString member_name(struct archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char* raw = archive_entry_pathname(entry);
    return raw ? QString::fromLocal8Bit(raw) : QString();
}

// The member's path inside the staging folder, or none when it would leave it.
std::optional<QString> inside(const QString& staging, const QString& name)
{
    // Backslashes count as separators on every system, so "..\x" is caught like "../x". Absolute
    // names and drive forms such as "C:x" are refused, and so is any "..", even in "a/../b", which
    // would end up inside.
    const QString unified = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (unified.startsWith(QLatin1Char('/')) || (unified.size() > 1 && unified[1] == QLatin1Char(':')))
        return std::nullopt;
    for (const QString& part : unified.split(QLatin1Char('/')))
        if (part == QLatin1String(".."))
            return std::nullopt;
    const QString base = QDir::cleanPath(staging);
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + unified);
    // The slash after the base matters: with base "/v/1.4", a path "/v/1.45/x" would pass a bare
    // prefix test. It also refuses a name that resolves to the staging folder itself, such as "."
    // or an empty one.
    if (!path.startsWith(base + QLatin1Char('/')))
        return std::nullopt;
    return path;
}

// What failed while the new version was being written, in our words.
[[noreturn]] void unpack_write_failed(const QString& versions, const QString& system_text)
{
    throw UpdateFileError(QStringLiteral("The new version couldn't be written into %1: %2.")
                              .arg(native(versions), file_reason(system_text)));
}

// One member's data into a file made new, every write and the close checked.
void write_member(struct archive* a, struct archive_entry* entry, const QString& path, const QString& versions)
{
    // NewOnly makes a second member with the same path fail instead of overwriting the first, also
    // where the file system ignores case. A file left half-written by an exception is removed with
    // the staging folder by apply().
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        unpack_write_failed(versions, out.errorString());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rb;
    while ((rb = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
        // libarchive gives each block its place in the file and may skip over holes, so the
        // position is set every time instead of assuming that blocks follow on.
        if (!out.seek(offset) || !write_all(out, static_cast<const char*>(block), qint64(size)))
            unpack_write_failed(versions, out.errorString());
    }
    if (rb != ARCHIVE_EOF)
        unpack_failed(a);
    if (!finish_file(out))
        unpack_write_failed(versions, out.errorString());
    // The archive's permissions aren't copied as they are: a member gets 0644, or 0755 when any of
    // its execute bits is set, so 0700 becomes 0755. Special bits such as set-user-ID are dropped.
    QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                     | QFileDevice::ReadOther;
    if (archive_entry_perm(entry) & 0111)
        perms |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (!QFile::setPermissions(path, perms))
        unpack_write_failed(versions, out.errorString());
}

// Runs through the headers without unpacking any data. Damage in a header therefore shows before
// the first file is written.
int member_count(const QString& archive_path)
{
    int total = 0;
    ArchivePtr a = open_zip(archive_path);
    struct archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK)
        ++total;
    if (r != ARCHIVE_EOF)
        unpack_failed(a.get());
    return total;
}

void unpack(const QString& archive_path, const QString& staging, const QString& versions, const InstallProgress& progress)
{
    // The total is needed for the first progress report, so the headers are read in a pass of
    // their own before unpacking starts.
    const int total = member_count(archive_path);
    ArchivePtr a = open_zip(archive_path);
    struct archive_entry* entry = nullptr;
    int done = 0;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK)
            unpack_failed(a.get());
        const QString name = member_name(entry);
        const auto path = inside(staging, name);
        // The name is checked before anything is created for this member. Members written earlier
        // stay in the staging folder until apply() removes it.
        if (!path)
            throw PackageRefused(QStringLiteral("The update holds a file outside its folder (%1).").arg(name));
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (!QDir().mkpath(*path))
                throw UpdateFileError(QStringLiteral("The folder %1 couldn't be created.").arg(native(*path)));
        } else if (type == AE_IFREG) {
            // A zip need not list its folders, or may list them after their files, so each file
            // makes sure of its own parent.
            if (!QDir().mkpath(QFileInfo(*path).absolutePath()))
                throw UpdateFileError(QStringLiteral("The folder for %1 couldn't be created.").arg(native(*path)));
            write_member(a.get(), entry, *path, versions);
        } else {
            // Links and devices could reach outside the folder or the machine.
            throw PackageRefused(
                QStringLiteral("The update holds a link or a special file (%1), so it wasn't installed.").arg(name));
        }
        ++done;
        if (progress)
            progress(done, total, QString());
    }
}

// Whether the folder holds every member of the archive with the same bytes: what a folder
// must show before it counts as the release's version, whether unpacked just now or left
// by an earlier install that may have stopped halfway.
bool holds_archive(const QString& archive_path, const QString& folder)
{
    // An archive without members would give true, which is why apply() asks holds_exe() first. A
    // difference in the folder gives false, while an archive that can't be read throws
    // PackageRefused.
    ArchivePtr a = open_zip(archive_path);
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            return true;
        if (r != ARCHIVE_OK)
            unpack_failed(a.get());
        const auto path = inside(folder, member_name(entry));
        if (!path)
            return false;
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (!QFileInfo(*path).isDir())
                return false;
            continue;
        }
        // A link or special file counts as a mismatch here; unpack() is the one that refuses the
        // package for it.
        if (type != AE_IFREG)
            return false;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        qint64 end = 0;
        int rb;
        while ((rb = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (!file.seek(offset))
                return false;
            // A file that is too short gives fewer bytes than asked for, so the size is compared
            // before memcmp() looks at the data.
            const QByteArray got = file.read(qint64(size));
            if (got.size() != qsizetype(size) || std::memcmp(got.constData(), block, size) != 0)
                return false;
            end = std::max<qint64>(end, offset + qint64(size));
        }
        if (rb != ARCHIVE_EOF)
            unpack_failed(a.get());
        // Some zips carry no size in the member's header; the end of the furthest block then
        // stands in. Blocks of 100 and 50 bytes give 150, so a file of 151 fails although all its
        // compared bytes match.
        const qint64 expected = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : end;
        if (file.size() != expected)
            return false;
    }
}

#ifdef Q_OS_MACOS
struct ToolResult {
    int code = -1;
    QString error;
};

// Waits without a time limit. The arguments go to the tool as a list and not through a shell, so
// blanks or quotes in a path need no escaping.
ToolResult run_tool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(-1);
    ToolResult result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.error() == QProcess::FailedToStart)
        result.error = process.errorString();
    return result;
}

// codesign writes its description to the error stream even when it succeeds, so that stream is
// what gets parsed.
std::optional<QString> team_id(const QString& bundle)
{
    return team_id_from(run_tool(QStringLiteral("codesign"), {QStringLiteral("-dv"), bundle}).error);
}

// Expects that apply() has checked the signature and checksum already. Staging and the old bundle
// lie next to the installed one, under hidden names, so that the swap is a pair of renames within
// one folder. Progress runs from 0 to 3, one step per stage.
QString apply_app(const QString& root, const QString& archive, const Release& release, const InstallProgress& progress)
{
    const QFileInfo bundle(root);
    const QString stem = bundle.completeBaseName();
    const QDir parent = bundle.absoluteDir();
    const QString staging = parent.filePath(QStringLiteral(".%1-update-%2").arg(stem, release.version));
    const QString old = parent.filePath(QStringLiteral(".%1-old.app").arg(stem));
    auto report = [&](int done, const QString& stage) {
        if (progress)
            progress(done, 3, stage);
    };
    remove_tree(staging);
    if (!QDir().mkpath(staging))
        throw UpdateFileError(QStringLiteral("The folder %1 couldn't be created.").arg(staging));
    // Runs on each way out, by return or exception. After a successful swap the new bundle has
    // already left the folder, so this removes just the remains.
    struct Cleanup {
        QString path;
        ~Cleanup() { remove_tree(path); }
    } cleanup{staging};

    report(0, QStringLiteral("Unpacking"));
    const ToolResult unpacked = run_tool(QStringLiteral("ditto"), {QStringLiteral("-x"), QStringLiteral("-k"), archive, staging});
    if (unpacked.code != 0)
        throw PackageRefused(QStringLiteral("The update couldn't be unpacked (%1).")
                                 .arg(unpacked.error.isEmpty() ? QString::number(unpacked.code) : unpacked.error));
    const QString fresh = QDir(staging).filePath(APP_BUNDLE);
    if (!QFileInfo(QDir(fresh).filePath(QStringLiteral("Contents/MacOS/") + EXE_NAME)).isFile())
        throw PackageRefused(QStringLiteral("The update has no %1, so it wasn't installed.").arg(APP_BUNDLE));

    report(1, QStringLiteral("Checking the app's signature"));
    // The team is read from the installed app while it is still in place. If it has one, the new
    // app must show the same: a different team or none at all is refused. If it has none, there is
    // nothing to compare with.
    const std::optional<QString> installed_team = team_id(root);
    const ToolResult verified = run_tool(
        QStringLiteral("codesign"), {QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), fresh});
    if (verified.code != 0)
        throw PackageRefused(
            QStringLiteral("The new app's code signature isn't valid (%1), so it wasn't installed.").arg(verified.error));
    if (installed_team && team_id(fresh) != installed_team)
        throw PackageRefused(QStringLiteral("The new app is signed by someone else, so it wasn't installed."));

    report(2, QStringLiteral("Replacing the app"));
    // The old bundle is moved aside before the new one takes its name, since a rename onto an
    // existing bundle would fail. If the second rename fails, the first is reversed, and the old
    // bundle is deleted only after both have worked.
    remove_tree(old);
    if (!QDir().rename(root, old))
        throw UpdateFileError(QStringLiteral("%1 couldn't be moved aside.").arg(root));
    if (!QDir().rename(fresh, root)) {
        QDir().rename(old, root);
        throw UpdateFileError(QStringLiteral("%1 couldn't be replaced.").arg(root));
    }
    remove_tree(old);
    report(3, QStringLiteral("Replacing the app"));
    return release.version;
}
#endif

}  // namespace

void write_replacing(const QString& target, const QByteArray& bytes) { write_marker_(target, bytes); }

// The Windows path is returned as the system gives it, while the others have their links resolved;
// install_root() and version_of() resolve it again in either case. On macOS, a path too long for
// the buffer is asked of Qt, which needs an application object, and without one the result is
// empty.
QString self_path()
{
#if defined(Q_OS_WIN)
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return QString::fromWCharArray(buffer, int(n));
#elif defined(Q_OS_MACOS)
    char buffer[4096];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) == 0)
        return QFileInfo(QString::fromUtf8(buffer)).canonicalFilePath();
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
#else
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
}

// Looks at the text alone, so a path ending in ".app/" isn't recognised; absolutePath(), which
// install_root() returns, adds no such slash.
bool is_app_bundle(const QString& path) { return path.endsWith(QLatin1String(".app")); }

// Recognises two layouts by going up from the executable: <root>/<VERSIONS>/1.4/<program> gives
// <root>, and X.app/Contents/MacOS/<program> gives X.app. A program run from anywhere else, such
// as a build folder, gives none.
std::optional<QString> install_root(const std::optional<QString>& executable)
{
    // Links are resolved first, so a start through a link still leads to the real version folder.
    // A file that doesn't exist gives an empty path.
    const QString exe = QFileInfo(executable.value_or(self_path())).canonicalFilePath();
    if (exe.isEmpty())
        return std::nullopt;
    const QDir folder = QFileInfo(exe).absoluteDir();
    QDir up = folder;
    if (up.cdUp() && up.dirName() == VERSIONS && up.cdUp())
        return up.absolutePath();
    if (folder.dirName() == QLatin1String("MacOS")) {
        // Starts again from the program's folder, because the first test may have moved `up` even
        // though it failed.
        QDir contents = folder;
        if (contents.cdUp() && contents.dirName() == QLatin1String("Contents") && contents.cdUp()
            && is_app_bundle(contents.dirName()))
            return contents.absolutePath();
    }
    return std::nullopt;
}

// Walks the XML with a depth counter: <plist> is 1, its <dict> 2, and that dictionary's keys and
// values 3. A key of the same name in a nested dictionary sits deeper and is passed over. Broken
// XML ends the loop, and the answer is none unless the value came before the damage.
std::optional<QString> plist_short_version(const QByteArray& plist)
{
    QXmlStreamReader xml(plist);
    int depth = 0;
    bool wanted = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto name = xml.name();
            // The top dictionary sits at depth 2, inside <plist>.
            if (name == QLatin1String("key") && depth == 3) {
                // readElementText() also consumes the closing tag, so no EndElement arrives for it
                // and the depth is lowered by hand.
                wanted = xml.readElementText() == QLatin1String("CFBundleShortVersionString");
                --depth;
            } else if (wanted && depth == 3) {
                // The element right after the wanted key is its value. Anything but a string, or a
                // string of blanks, counts as no version.
                const QString value = name == QLatin1String("string") ? xml.readElementText().trimmed() : QString();
                --depth;
                if (value.isEmpty())
                    return std::nullopt;
                return value;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return std::nullopt;
}

std::optional<QString> bundle_version(const QString& bundle)
{
    QFile file(QDir(bundle).filePath(QStringLiteral("Contents/Info.plist")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most MANIFEST_LIMIT bytes are read. A longer file is cut off, which still works if the
    // version comes before the cut.
    return plist_short_version(file.read(MANIFEST_LIMIT));
}

// The value must reach the end of its line without a blank, so "TeamIdentifier=not set", as
// codesign prints for an app without a team, gives none. Carriage returns are taken out first
// because `$` would not match in front of them.
std::optional<QString> team_id_from(const QString& codesign_output)
{
    static const QRegularExpression line(QStringLiteral("^TeamIdentifier=(\\S+)$"),
                                         QRegularExpression::MultilineOption);
    const auto match = line.match(QString(codesign_output).remove(QLatin1Char('\r')));
    if (!match.hasMatch() || match.captured(1) == QLatin1String("not"))
        return std::nullopt;
    return match.captured(1);
}

// Both folders count: the folder install writes inside the root, while the bundle swap renames
// entries in its parent. A path that doesn't exist also gives true.
bool needs_admin(const QString& root)
{
    const QString parent = QFileInfo(root).absolutePath();
#ifdef Q_OS_WIN
    return !(QFileInfo(root).isWritable() && QFileInfo(parent).isWritable());
#else
    return ::access(QFile::encodeName(root).constData(), W_OK) != 0
           || ::access(QFile::encodeName(parent).constData(), W_OK) != 0;
#endif
}

// The marker file decides as long as it names a plain version whose folder holds the program. If
// it is missing, unreadable or points to an incomplete folder, the highest complete version is
// taken instead, so the answer is none only when no version is usable.
std::optional<QString> current_version(const QString& root)
{
    if (is_app_bundle(root))
        return bundle_version(root);
    QFile file(QDir(root).filePath(CURRENT_FILE));
    QString named;
    // Trimming takes off the line break that apply() writes after the version.
    if (file.open(QIODevice::ReadOnly))
        named = QString::fromUtf8(file.read(4096)).trimmed();
    // Only a plain version may name a folder.
    if (!named.isEmpty() && is_plain_version(named) && holds_exe(QDir(root).filePath(VERSIONS + QLatin1Char('/') + named)))
        return named;
    QStringList names = version_dirs(root);
    if (names.isEmpty())
        return std::nullopt;
    return *std::max_element(names.begin(), names.end(), version_less);
}

// Returns the installed version or throws. PackageRefused means the package itself is at fault and
// carries the version from the point where the release is known; UpdateFileError means the disk or
// its permissions are. Until the marker file is replaced near the end, the earlier version stays
// the current one.
QString apply(const QString& root, const QString& archive, const QByteArray& manifest, const QByteArray& signature,
              const std::optional<UpdateKey>& key, const InstallProgress& progress)
{
    // The checksum comes from the manifest, so it is worth comparing only after the signature has
    // shown the manifest to be genuine. Both checks come before the archive is opened.
    const Release release = verify(manifest, signature, key ? *key : public_key());
    if (!matches(archive, release))
        throw UpdateError(QStringLiteral("The downloaded update doesn't match its checksum, so it wasn't installed."));
    if (is_app_bundle(root)) {
#ifdef Q_OS_MACOS
        try {
            return apply_app(root, archive, release, progress);
        } catch (const PackageRefused& e) {
            throw PackageRefused(e.message(), release.version);
        }
#else
        throw UpdateError(QStringLiteral("An app bundle can only be updated on macOS."));
#endif
    }
    // The version names a folder: anything but digit runs and dots could point elsewhere.
    if (!is_plain_version(release.version))
        throw PackageRefused(QStringLiteral("“%1” isn't a version number.").arg(release.version), release.version);

    // Read before the marker changes, since afterwards it would name the new version and the
    // previous one would lose its place in `keep`.
    const std::optional<QString> previous = current_version(root);
    const QDir versions(QDir(root).filePath(VERSIONS));
    if (!QDir().mkpath(versions.path()))
        throw UpdateFileError(QStringLiteral("The folder %1 couldn't be created.").arg(native(versions.path())));
    const QString target = versions.filePath(release.version);
    const QString current_file = QDir(root).filePath(CURRENT_FILE);
    // A folder an earlier install left is taken only when it holds exactly the release.
    bool complete = false;
    try {
        // The quick look for the program spares a full comparison when the folder is missing.
        // Errors thrown inside don't know the version, so it is added here.
        complete = holds_exe(target) && holds_archive(archive, target);
    } catch (const PackageRefused& e) {
        throw PackageRefused(e.message(), release.version);
    }
    // Staging lies beside the target, so that the later rename stays within one folder.
    const QString staging = target + QStringLiteral(".partial");
    if (!complete) {
        remove_tree(staging);
        if (!QDir().mkdir(staging))
            throw UpdateFileError(QStringLiteral("The folder %1 couldn't be created.").arg(native(staging)));
        // A failed unpack takes its staging folder with it: nothing half-made stays behind.
        try {
            unpack(archive, staging, versions.path(), progress);
            if (!holds_exe(staging))
                throw PackageRefused(QStringLiteral("The update has no %1, so it wasn't installed.").arg(EXE_NAME));
            // Reads everything back from the disk, so a file that was changed or lost after its
            // write is noticed before the switch.
            if (!holds_archive(archive, staging))
                throw UpdateFileError(QStringLiteral("The new version couldn't be written into %1: what was written "
                                                     "differs from the update.")
                                          .arg(native(versions.path())));
        } catch (const PackageRefused& e) {
            remove_tree(staging);
            throw PackageRefused(e.message(), release.version);
        } catch (...) {
            remove_tree(staging);
            throw;
        }
    }

    // All that takes room on the disk is written before anything the program starts from
    // changes; the renames after it take none, and each is undone when a later one fails.
    const QString next = current_file + QStringLiteral(".new");
    try {
        write_new_file(next, (release.version + QLatin1Char('\n')).toUtf8(), current_file);
    } catch (...) {
        remove_tree(staging);
        throw;
    }
    const QString aside = target + QStringLiteral(".old");
    bool set_aside = false;
    // Works from any point of the switch by looking at what exists. If the marker couldn't be
    // replaced, the target is the new version and staging is gone: the target moves back to
    // staging, is deleted, and the folder set aside returns. If the staging rename failed, staging
    // still exists, so the first step is skipped. A folder found complete at the start is left
    // untouched.
    auto undo = [&] {
        QFile::remove(next);
        if (complete)
            return;
        if (QFileInfo::exists(target) && !QFileInfo::exists(staging))
            QDir().rename(target, staging);
        remove_tree(staging);
        if (set_aside)
            QDir().rename(aside, target);
    };
    if (!complete) {
        if (QFileInfo::exists(target)) {
            // What an earlier install left there is not the release: it gives way.
            remove_tree(aside);
            if (!QDir().rename(target, aside)) {
                undo();
                throw UpdateFileError(QStringLiteral("%1 couldn't be replaced.").arg(native(target)));
            }
            set_aside = true;
        }
        if (!QDir().rename(staging, target)) {
            undo();
            throw UpdateFileError(QStringLiteral("%1 couldn't be renamed.").arg(native(staging)));
        }
    }
    // This is the moment of the switch: the marker now names the new version, and nothing after it
    // is undone.
    if (!replace_file(next, current_file)) {
        undo();
        throw UpdateFileError(QStringLiteral("%1 couldn't be replaced.").arg(native(current_file)));
    }
    // The folder set aside is needed by undo(), so it goes only once no step can fail any more.
    if (set_aside)
        remove_tree(aside);
    // A copy started before this install may still run the previous version.
    QSet<QString> keep{release.version};
    if (previous)
        keep << *previous;
    remove_old_versions(root, keep);
    return release.version;
}

// Gives the name of the version folder that holds the executable directly, so a program deeper
// inside such a folder gives none. Both paths are resolved before they are compared; otherwise a
// link somewhere in the root would make equal folders look different.
std::optional<QString> version_of(const QString& root, const std::optional<QString>& executable)
{
    const QString exe = QFileInfo(executable.value_or(self_path())).canonicalFilePath();
    const QString versions = QFileInfo(QDir(root).filePath(VERSIONS)).canonicalFilePath();
    if (exe.isEmpty() || versions.isEmpty())
        return std::nullopt;
    const QDir folder = QFileInfo(exe).absoluteDir();
    QDir up = folder;
    if (!up.cdUp() || up.absolutePath() != versions || !is_plain_version(folder.dirName()))
        return std::nullopt;
    return folder.dirName();
}

// The caller has to keep the returned lock, because its destructor releases the mark. Null means
// no mark was made, which is normal for an app bundle or a program outside a version folder.
std::unique_ptr<QLockFile> mark_running()
{
    const std::optional<QString> root = install_root();
    if (!root || is_app_bundle(*root))
        return nullptr;
    const std::optional<QString> version = version_of(*root);
    return version ? mark_running(*root, *version) : nullptr;
}

std::unique_ptr<QLockFile> mark_running(const QString& root, const QString& version)
{
    if (!is_plain_version(version))
        return nullptr;
    const QDir running(QDir(root).filePath(RUNNING));
    if (!QDir().mkpath(running.path()))
        return nullptr;
    // One file per process, so several copies of one version each hold their own.
    auto lock = std::make_unique<QLockFile>(
        running.filePath(QStringLiteral("%1-%2.lock").arg(version).arg(QCoreApplication::applicationPid())));
    // With 0 a lock never goes stale by age, so a copy left open for days keeps its mark.
    // QLockFile still notices when the owning process has ended.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

// The version this executable runs from counts even when it has no mark. The marks add those of
// other copies, and marks left by ended processes are cleared along the way.
QSet<QString> versions_in_use(const QString& root, const std::optional<QString>& executable)
{
    QSet<QString> used;
    if (const std::optional<QString> own = version_of(root, executable))
        used << *own;
    const QDir running(QDir(root).filePath(RUNNING));
    // Takes "1.4" from "1.4-5120.lock"; lock files named in another way are ignored and left in
    // place.
    static const QRegularExpression MARK(QStringLiteral("^([0-9.]+)-[0-9]+\\.lock$"));
    for (const QString& name : running.entryList({QStringLiteral("*.lock")}, QDir::Files)) {
        const QRegularExpressionMatch m = MARK.match(name);
        if (!m.hasMatch())
            continue;
        // A lock that can be taken belongs to a process that ended: taking it removes it.
        QLockFile probe(running.filePath(name));
        probe.setStaleLockTime(0);
        if (probe.tryLock(0)) {
            probe.unlock();
            continue;
        }
        // This error means that another lock holder has the file. Other errors say nothing about a
        // running copy.
        if (probe.error() == QLockFile::LockFailedError)
            used << m.captured(1);
    }
    return used;
}

// Returns the names of the versions it moved out of use. A version that can't be renamed is
// skipped and stays complete, so a later call can try it again.
QStringList remove_old_versions(const QString& root, const QSet<QString>& keep)
{
    QStringList removed;
    const QDir versions(QDir(root).filePath(VERSIONS));
    // Linux and macOS let a running program's folder be renamed and deleted: the marks of
    // running copies and this executable's own folder say what must stay.
    const QSet<QString> in_use = versions_in_use(root);
    for (const QString& name : version_dirs(root)) {
        if (keep.contains(name) || in_use.contains(name))
            continue;
        const QString aside = versions.filePath(name + QStringLiteral(".old"));
        if (QFileInfo::exists(aside))
            remove_tree(aside);
        // Renaming comes before deleting because it happens in one step: a deletion that stops
        // halfway then leaves a ".old" folder, which version_dirs() passes over, and not a damaged
        // version that still looks usable.
        if (!QDir().rename(versions.filePath(name), aside))
            continue;
        remove_tree(aside);
        removed << name;
    }
    // Picks up what earlier deletions left behind, here or in apply(). Whatever still can't be
    // deleted waits for the next call.
    for (const QString& name : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name.endsWith(QLatin1String(".old")))
            remove_tree(versions.filePath(name));
    return removed;
}

}  // namespace vivuruzoriz::update
