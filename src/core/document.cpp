/*
 * Opens PDF documents from memory or from disk and turns away those that can't be used. Both ways
 * convert MuPDF's error on opening into NotAPdf and then go through check_opened, which wants a
 * real PDF, a fitting password where one is needed, and at least one page. A PdfSession then keeps
 * the open document together with its resolved path and the password it was opened with.
 */
#include "document.h"

#include <QDir>
#include <QFileInfo>

namespace vivuruzoriz {
namespace {

QString resolved(const QString& path)
{
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath() is empty for a path that doesn't exist; the absolute path then stands
    // in, so that open() can still name the file in its message.
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

void check_opened(mupdf::Document& doc, const QString& name, const std::optional<QString>& password)
{
    if (!doc.is_pdf()) {
        doc.close();
        throw NotAPdf(QStringLiteral("%1 is not a PDF file.").arg(name));
    }
    if (doc.needs_password()) {
        // No password and a wrong one raise different exceptions, so a caller can tell them apart.
        // An empty string counts as a password given.
        if (!password) {
            doc.close();
            throw PasswordRequired(QStringLiteral("%1 is password protected.").arg(name));
        }
        if (!doc.authenticate(*password)) {
            doc.close();
            throw WrongPassword(QStringLiteral("The password is incorrect."));
        }
    }
    if (doc.page_count() == 0) {
        doc.close();
        throw NotAPdf(QStringLiteral("%1 has no pages.").arg(name));
    }
}

}  // namespace

mupdf::Document open_pdf_bytes(const QByteArray& data, const QString& name, const std::optional<QString>& password)
{
    mupdf::Document doc;
    try {
        doc = mupdf::Document::open_bytes(data);
    } catch (const mupdf::MupdfError& e) {
        throw NotAPdf(QStringLiteral("%1 could not be opened as a PDF: %2").arg(name, e.message()));
    }
    check_opened(doc, name, password);
    return doc;
}

PdfSession::PdfSession(QString path, mupdf::Document document, std::optional<QString> password)
    : path_(std::move(path)), doc_(std::move(document)), password_(std::move(password))
{
}

PdfSession::~PdfSession() = default;

std::unique_ptr<PdfSession> PdfSession::open(const QString& path, const std::optional<QString>& password)
{
    const QString full = resolved(path);
    const QString name = QFileInfo(full).fileName();
    if (!QFileInfo::exists(full))
        throw PdfError(QStringLiteral("%1 does not exist.").arg(full));
    mupdf::Document doc;
    try {
        doc = mupdf::Document::open_file(full);
    } catch (const mupdf::MupdfError& e) {
        throw NotAPdf(QStringLiteral("%1 could not be opened as a PDF: %2").arg(name, e.message()));
    }
    check_opened(doc, name, password);
    return std::make_unique<PdfSession>(full, std::move(doc), password);
}

int PdfSession::page_count() const { return doc_.page_count(); }

QSizeF PdfSession::page_size(int index) const { return doc_.page_bounds(index).size(); }

void PdfSession::close() { doc_.close(); }

}  // namespace vivuruzoriz
