/*
 * Looks after the files around a scan: a temporary folder, numbered PNG names and the merge into
 * one PDF returned as bytes. The folder made by make_scan_folder stays until scans_as_pdf deletes
 * it with everything inside, so the pages must not lie in a folder that holds anything else.
 */
#include "core/capture/scanner.h"

#include "core/base/errors.h"
#include "core/document/combine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace vivuruzoriz::scanning {

bool scanning_available()
{
    // Windows Image Acquisition is the only scanner interface this program speaks, and it
    // isn't built into this version.
    return false;
}

std::unique_ptr<Scanner> system_scanner()
{
    throw PdfError(QStringLiteral("Scanning is only available on Windows."));
}

QString next_scan_path(const QString& folder)
{
    const QDir dir(folder);
    // Nothing is reserved, so a page must be saved before the next name is asked for. Gaps are
    // filled: with 001 and 003 present, 002 is given.
    for (int n = 1;; ++n) {
        const QString path = dir.filePath(QStringLiteral("scan-%1.png").arg(n, 3, 10, QLatin1Char('0')));
        if (!QFileInfo::exists(path))
            return path;
    }
}

QString make_scan_folder()
{
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-scan-XXXXXX")));
    if (!dir.isValid())
        throw PdfError(QStringLiteral("A folder for the scanned pages couldn't be made: %1").arg(dir.errorString()));
    dir.setAutoRemove(false);  // the scanning command removes it when it ends
    return dir.path();
}

std::optional<QByteArray> scans_as_pdf(const QStringList& pages, bool letter)
{
    if (pages.isEmpty())
        return std::nullopt;
    const QString folder = QFileInfo(pages.first()).absolutePath();
    struct RemoveFolder {
        QString path;
        ~RemoveFolder() { QDir(path).removeRecursively(); }
    } remove{folder};
    const QString target = QDir(folder).filePath(QStringLiteral("scanned.pdf"));
    CombineOptions options;
    options.image_page = letter ? QStringLiteral("letter") : QStringLiteral("image");
    combine_files(pages, target, options);
    // Declared after the folder guard, so the file is closed before the folder is removed; the
    // bytes are read before either happens.
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("The scanned pages couldn't be read back: %1").arg(file.errorString()));
    return file.readAll();
}

}  // namespace vivuruzoriz::scanning
