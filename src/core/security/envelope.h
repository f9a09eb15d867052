#pragma once
// The security envelope: files carried as attachments of a new PDF whose cover page lists
// them, the whole PDF protected with a password or encrypted for chosen certificates.
#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/document/session.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::security {

inline const QString ENVELOPE_TITLE = QStringLiteral("Security Envelope");

// Raised when the progress callback asked to stop; nothing was made.
// Makes the protected envelope and writes it to target through a temporary file beside it;
// on failure nothing is left behind. The files' bytes are read piece by piece while the
// envelope is written, so memory does not grow with their size. Throws PdfError for no
// files, an incomplete protection, a file that can't be read (its read error) or that
// changed meanwhile, and a write error. `progress` counts the files put in.
void make_envelope(const QString& target, const QStringList& files, const AnyProtection& protection,
                   const QString& title = ENVELOPE_TITLE, const QString& note = {},
                   const QDateTime& created = QDateTime::currentDateTime(), const Progress& progress = {});

// "March 5, 2026 at 9:07 AM"
QString envelope_date(const QDateTime& when);
// "1.5 MB" from 1,048,576 bytes on, else whole kilobytes ("0 KB" for an empty file).
QString envelope_size(qint64 bytes);
// "12,345"
QString grouped_number(qint64 n);

}  // namespace vivuruzoriz::security
