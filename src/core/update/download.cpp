/*
 * Fetches a signed description of the latest release, downloads the archive it names into a
 * folder, and later finds that archive again without the network. check() yields a SignedRelease
 * only for a release newer than the running one, and download() takes that value and leaves the
 * archive beside copies of the manifest and signature. downloaded() and tidy_downloads() start
 * from those copies and verify them again before using the file name inside. A version stored by
 * refuse() makes both treat that release, and older ones, as unwanted. The folder is the only
 * state the calls share.
 */
#include "core/update/download.h"

#include "core/base/errors.h"
#include "core/base/files.h"
#include "core/update/update_errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace vivuruzoriz::update {

namespace {

// Keeps at most limit + 1 bytes, the extra one being the mark of an oversized answer. With a limit
// of 100, blocks of 80 and 50 bytes leave 80 + min(50, 21) = 101, and the callback returns false
// to stop the transfer.
QByteArray read_bounded(const Fetch& fetch, const QString& url, qint64 limit)
{
    QByteArray body;
    try {
        fetch(url, [&body, limit](const char* data, qsizetype size) {
            if (size > 0)
                body.append(data, std::min<qsizetype>(size, limit + 1 - body.size()));
            return body.size() <= limit;
        });
    } catch (const FetchFailed& e) {
        throw UpdateError(QStringLiteral("VivuruzoRIZ couldn't reach the update server (%1).").arg(e.reason()));
    }
    // Needed besides the callback's false, because a fetch that returns normally after being
    // stopped would otherwise pass off a cut body as a whole one.
    if (body.size() > limit)
        throw UpdateError(QStringLiteral("The update information on the server is far too large."));
    return body;
}

// Reads at most limit + 1 bytes of a file in the download folder.
std::optional<QByteArray> read_local(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(limit + 1);
    // A file over the limit is treated like one that can't be opened, so callers see one "nothing
    // usable" result.
    if (bytes.size() > limit)
        return std::nullopt;
    return bytes;
}

// The download folder can't take the update, in our words.
QString unwritable(const QString& folder, const QFile& file)
{
    return QStringLiteral("The update couldn't be saved in %1: %2.")
        .arg(QDir::toNativeSeparators(folder), file_reason(file.errorString()));
}

// Why a folder can't be made, in our words: the first missing part of its path is tried
// once more, so that the system says why.
QString why_no_folder(const QString& folder)
{
    QString missing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Called after mkpath failed, so whatever already stands at the full path is not a folder.
    if (QFileInfo::exists(missing))
        return QStringLiteral("a file has that name");
    QString parent = QFileInfo(missing).path();
    // Climbs until a part exists, with `missing` one step below it. For /a/b/c where only /a
    // exists, it ends with parent /a and missing /a/b. The second condition stops the climb at the
    // root, whose parent is itself.
    while (!QFileInfo::exists(parent) && QFileInfo(parent).path() != parent) {
        missing = parent;
        parent = QFileInfo(parent).path();
    }
    if (!QFileInfo(parent).isDir())
        return QStringLiteral("%1 is a file, not a folder").arg(QDir::toNativeSeparators(parent));
#ifndef Q_OS_WIN
    // The call is made for its errno, which must be read at once. Should it succeed this time, the
    // folder stays and the general wording below is used.
    if (::mkdir(QFile::encodeName(missing).constData(), 0777) != 0)
        return storage::system_error_clause(errno);
#endif
    return QStringLiteral("the folder can't be made there");
}

void make_folder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        throw UpdateFileError(QStringLiteral("The update couldn't be saved in %1: %2.")
                                  .arg(QDir::toNativeSeparators(folder), why_no_folder(folder)));
}

void write_copy(const QString& path, const QByteArray& bytes)
{
    try {
        storage::write_bytes_atomic(path, bytes);
    } catch (const PdfError& e) {
        throw UpdateFileError(e.message());
    }
}

}  // namespace

QString file_url(const QString& url, const QString& file)
{
    // Trailing slashes go first, so "base" and "base//" both give "base/file".
    QString base = url;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + file;
}

std::optional<SignedRelease> check(const QString& url, const QString& current, const std::optional<UpdateKey>& key,
                                   const Fetch& fetch)
{
    if (url.trimmed().isEmpty())
        throw UpdateError(QStringLiteral("No update server address is set."));
    const Fetch& get = fetch ? fetch : https_fetch();
    const QByteArray manifest = read_bounded(get, file_url(url, MANIFEST), MANIFEST_LIMIT);
    const QByteArray signature = read_bounded(get, file_url(url, SIGNATURE), SIGNATURE_LIMIT);
    // Verification comes before any field of the release is used, the version included. Without a
    // key from the caller, public_key() is used.
    const Release release = verify(manifest, signature, key ? *key : public_key());
    if (!is_newer(release.version, current))
        return std::nullopt;
    // The manifest and signature are kept as the exact bytes received, since a signature holds
    // only for those bytes and downloaded() verifies them again.
    return SignedRelease{release, manifest, signature};
}

bool matches(const QString& path, const Release& release)
{
    QFile file(path);
    // The size is compared first, which spares hashing a file that can't match.
    if (QFileInfo(path).size() != release.size || !file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray block = file.read(CHUNK);
        // A failed read also gives an empty block, and without this test the loop might never
        // reach the end of the file.
        if (block.isEmpty() && file.error() != QFileDevice::NoError)
            return false;
        hash.addData(block);
    }
    // toHex() writes lower-case digits and the comparison is case-sensitive, so release.sha256
    // must be lower case too.
    return QString::fromLatin1(hash.result().toHex()) == release.sha256;
}

QString download(const QString& url, const SignedRelease& signed_release, const QString& folder,
                 const DownloadProgress& progress, const Fetch& fetch)
{
    const Release& release = signed_release.release;
    make_folder(folder);
    const QDir dir(folder);
    const QString target = dir.filePath(release.file);
    // An archive already complete from an earlier call is reused without any transfer, and
    // progress is told once that it is done.
    if (QFileInfo::exists(target) && matches(target, release)) {
        if (progress)
            progress(release.size, release.size);
        return target;
    }

    // Bytes gather under another name, so the target name is given only to an archive whose size
    // and checksum matched.
    const QString part = target + QStringLiteral(".part");
    QFile out(part);
    try {
        // NewOnly refuses an existing file, so a leftover from an interrupted download must go
        // first.
        QFile::remove(part);
        // Made new, so that a link left in its place is never written through.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw UpdateFileError(unwritable(folder, out));
        qint64 done = 0;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const Fetch& get = fetch ? fetch : https_fetch();
        get(file_url(url, release.file), [&](const char* data, qsizetype size) {
            // An empty block only asks whether to go on, while the server is silent.
            if (size > 0) {
                // Counted before writing, so a block that passes the announced size never reaches
                // the disk: at 900 of 1000 bytes, a block of 200 makes 1100 and throws.
                done += size;
                if (done > release.size)
                    throw UpdateError(
                        QStringLiteral("The download is larger than the update information says: it was thrown away."));
                hash.addData(QByteArrayView(data, size));
                if (out.write(data, size) != size)
                    throw UpdateFileError(unwritable(folder, out));
            }
            // Runs for empty blocks too, so a cancel is noticed while no data arrives.
            if (progress && !progress(done, release.size))
                throw Canceled(QStringLiteral("The download was canceled."));
            return true;
        });
        // Closing flushes what is still buffered, so a write error such as a full disk may show
        // only now.
        out.close();
        if (out.error() != QFileDevice::NoError)
            throw UpdateFileError(unwritable(folder, out));
        if (done != release.size || QString::fromLatin1(hash.result().toHex()) != release.sha256)
            throw UpdateError(QStringLiteral(
                "The downloaded update doesn't match its checksum: it was thrown away. Try again later."));
    } catch (const UpdateError&) {
        // Closed before removal, because Windows won't delete a file that is still open. Each
        // handler does the same, so no failure in this block leaves a partial file open.
        out.close();
        QFile::remove(part);
        throw;
    } catch (const Canceled&) {
        out.close();
        QFile::remove(part);
        throw;
    } catch (const FetchFailed& e) {
        out.close();
        QFile::remove(part);
        throw UpdateError(QStringLiteral("The download didn't finish (%1).").arg(e.reason()));
    } catch (const UpdateFileError&) {
        out.close();
        QFile::remove(part);
        throw;
    } catch (const std::exception& e) {
        out.close();
        QFile::remove(part);
        throw UpdateError(QStringLiteral("The download didn't finish (%1).").arg(QString::fromUtf8(e.what())));
    }

    try {
        // Synced before the rename, so that a crash can't leave the final name on data that never
        // reached the disk.
        storage::sync_file(part);
        storage::replace_with_retry(part, target);
    } catch (const PdfError& e) {
        QFile::remove(part);
        throw UpdateFileError(e.message());
    }
    // Written only once the archive is in place, so these copies don't announce an archive that
    // hasn't arrived.
    write_copy(dir.filePath(MANIFEST), signed_release.manifest);
    write_copy(dir.filePath(SIGNATURE), signed_release.signature);
    return target;
}

void refuse(const QString& folder, const QString& version)
{
    make_folder(folder);
    // One version is remembered at a time: a new refusal replaces the last.
    write_copy(QDir(folder).filePath(REFUSED_FILE), (version + QLatin1Char('\n')).toUtf8());
}

std::optional<QString> refused_version(const QString& folder)
{
    const auto bytes = read_local(QDir(folder).filePath(REFUSED_FILE), 256);
    if (!bytes)
        return std::nullopt;
    const QString version = QString::fromUtf8(*bytes).trimmed();
    // Damaged or foreign content counts as no refusal.
    if (!is_plain_version(version))
        return std::nullopt;
    return version;
}

bool is_refused(const QString& folder, const QString& version)
{
    const std::optional<QString> refused = refused_version(folder);
    // Covers older versions as well: after 2.1 is refused, 2.0 and 2.1 are refused and 2.2 is not.
    return refused && !is_newer(version, *refused);
}

void tidy_downloads(const QString& folder, const QString& current, const std::optional<UpdateKey>& key)
{
    const QDir dir(folder);
    const auto manifest = read_local(dir.filePath(MANIFEST), MANIFEST_LIMIT);
    const auto signature = read_local(dir.filePath(SIGNATURE), SIGNATURE_LIMIT);
    // The archive's name is known only from the manifest, so without both copies nothing is
    // removed.
    if (!manifest || !signature)
        return;
    Release release;
    try {
        release = verify(*manifest, *signature, key ? *key : public_key());
    } catch (const std::exception&) {
        // Copies that can't be checked name no file we may remove.
        return;
    }
    // Keeps a release that could still be installed; one already reached by the running version,
    // or refused, is cleared away.
    if (is_newer(release.version, current) && !is_refused(folder, release.version))
        return;
    QFile::remove(dir.filePath(release.file));
    QFile::remove(dir.filePath(release.file + QStringLiteral(".part")));
    // The copies go after the archive, so a run interrupted earlier can still learn its name next
    // time.
    QFile::remove(dir.filePath(MANIFEST));
    QFile::remove(dir.filePath(SIGNATURE));
}

std::optional<Downloaded> downloaded(const QString& folder, const QString& current, const std::optional<UpdateKey>& key)
{
    const QDir dir(folder);
    const auto manifest = read_local(dir.filePath(MANIFEST), MANIFEST_LIMIT);
    const auto signature = read_local(dir.filePath(SIGNATURE), SIGNATURE_LIMIT);
    if (!manifest || !signature)
        return std::nullopt;
    Release release;
    try {
        release = verify(*manifest, *signature, key ? *key : public_key());
    } catch (const UpdateError&) {
        return std::nullopt;
    } catch (const UpdateFileError&) {
        return std::nullopt;
    }
    const QString archive = dir.filePath(release.file);
    // The checksum comes last because it reads the whole archive. It is computed afresh on each
    // call, so a file changed since the download is not returned.
    if (!is_newer(release.version, current) || is_refused(folder, release.version) || !QFileInfo(archive).isFile()
        || !matches(archive, release))
        return std::nullopt;
    return Downloaded{SignedRelease{release, *manifest, *signature}, archive};
}

}  // namespace vivuruzoriz::update
