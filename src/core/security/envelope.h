#pragma once
// The security envelope: files carried as attachments of a new PDF whose cover page lists
// them, the whole PDF protected with a password or encrypted for chosen certificates.
#include "core/document/errors.h"
#include "core/document/session.h"
#include "core/pages/progress.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::security {

inline const QString ENVELOPE_TITLE = QStringLiteral("Security Envelope");

// Raised when the progress callback asked to stop; nothing was made.
class EnvelopeCanceled : public PdfError {
public:
    EnvelopeCanceled() : PdfError(QStringLiteral("Creating the envelope was canceled.")) {}
};

// The protected envelope's bytes; nothing is written. Throws PdfError for no files or an
// incomplete protection, and the read error of a file that can't be read. `progress` counts
// the files put in, then names the protecting stage.
QByteArray make_envelope(const QStringList& files, const AnyProtection& protection,
                         const QString& title = ENVELOPE_TITLE, const QString& note = {},
                         const QDateTime& created = QDateTime::currentDateTime(), const Progress& progress = {});

// "March 5, 2026 at 9:07 AM"
QString envelope_date(const QDateTime& when);
// "1.5 MB" from 1,048,576 bytes on, else whole kilobytes ("0 KB" for an empty file).
QString envelope_size(qint64 bytes);
// "12,345"
QString grouped_number(qint64 n);

}  // namespace vivuruzoriz::security
