#pragma once
// Files attached to a PDF (the catalog's embedded-files name tree) and portfolios.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace vivuruzoriz {

struct Attachment {
    QString name;      // the key in the name tree, unique in the document
    qint64 size = 0;   // as recorded with the file, else its stream's length, else 0

    bool operator==(const Attachment&) const = default;
};

// In the order of the document's list.
QList<Attachment> attachments(const mupdf::Document& doc);
// The attached file's bytes. Throws PdfError when there is no such attachment, and
// PasswordRequired while the attached files are locked.
QByteArray attachment_data(const mupdf::Document& doc, const QString& name);
// The document opened without a password but its attached files are encrypted on their
// own: they are read only after unlock_attachments.
bool attachments_locked(const mupdf::Document& doc);
// Throws WrongPassword when the password does not open them.
void unlock_attachments(mupdf::Document& doc, const QString& password);
// Attaches the bytes under name (also its file names); description may be empty.
// Throws PdfError when the name is taken.
void attach_file(mupdf::Document& doc, const QString& name, const QByteArray& data,
                 const QString& description = {});
// Attaches src's attached files to doc, each whole (its description and dates too), under
// its own name or, when doc has a file of that name, "{stem} ({n}){suffix}". Returns the
// names given, in src's order; none when src's attached files are locked.
QStringList carry_attachments(mupdf::Document& doc, const mupdf::Document& src);
// Throws PdfError when there is no such attachment.
void remove_attachment(mupdf::Document& doc, const QString& name);
// The catalog has a /Collection entry.
bool is_portfolio(const mupdf::Document& doc);

// name itself when free, else the first free "{stem} ({n}){suffix}" with n = 2, 3, ...
QString unique_name(const QString& name, const std::function<bool(const QString&)>& taken);
// A name that is safe to offer as a file name in a folder: no folders, separators,
// "..", control or reserved characters; "attachment" when nothing is left.
QString safe_attachment_name(const QString& name);

}  // namespace vivuruzoriz
