/*
 * Writes a ZIP package through libarchive: the constructor opens the file, put() adds one part per
 * call in the order given, and close() finishes the archive. After close() the handle is null, so
 * no further put() or close() may follow. Failures are thrown as PdfError with the library's
 * message.
 */
#include "core/output/office_zip.h"

#include "core/base/errors.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

namespace vivuruzoriz::output {

OfficeZip::OfficeZip(const QString& path, const QString& kind) : path_(path), kind_(kind)
{
    zip_ = archive_write_new();
    if (!zip_)
        throw PdfError(QStringLiteral("The %1 file couldn't be started (out of memory).").arg(kind));
    const QByteArray name = QFile::encodeName(path);
    if (archive_write_set_format_zip(zip_) != ARCHIVE_OK || archive_write_open_filename(zip_, name.constData()) != ARCHIVE_OK) {
        // The text belongs to the archive, so it is copied before the free. A throwing constructor
        // runs no destructor, hence the release by hand.
        const QString why = QString::fromUtf8(archive_error_string(zip_));
        archive_write_free(zip_);
        zip_ = nullptr;
        fail(why);
    }
}

OfficeZip::~OfficeZip()
{
    if (zip_)
        archive_write_free(zip_);
}

void OfficeZip::fail(const QString& why) const
{
    throw PdfError(QStringLiteral("The %1 file %2 couldn't be written: %3").arg(kind_, path_, why));
}

void OfficeZip::put(const QString& name, const QByteArray& data)
{
    archive_entry* entry = archive_entry_new();
    const QByteArray n = name.toUtf8();
    archive_entry_set_pathname(entry, n.constData());
    // A ZIP entry's header is written before its data, so the size is set first.
    archive_entry_set_size(entry, data.size());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, 315532800, 0);  // 1980: the earliest time ZIP stores
    const bool ok = archive_write_header(zip_, entry) == ARCHIVE_OK &&
                    archive_write_data(zip_, data.constData(), size_t(data.size())) == data.size();
    // Freed before the check, since fail() throws.
    archive_entry_free(entry);
    if (!ok)
        fail(QString::fromUtf8(archive_error_string(zip_)));
}

void OfficeZip::close()
{
    const bool ok = archive_write_close(zip_) == ARCHIVE_OK;
    const QString why = QString::fromUtf8(archive_error_string(zip_));
    archive_write_free(zip_);
    zip_ = nullptr;
    if (!ok)
        fail(why);
}

}  // namespace vivuruzoriz::output
