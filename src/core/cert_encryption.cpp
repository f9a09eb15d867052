/*
 * Answers the certificate calls without reading a certificate: names come back as a fixed text, a
 * loaded file gives an empty list and no file is reported as encrypted. Opening a Digital ID,
 * encrypting and decrypting end in an exception, so callers need a handler for PdfError around
 * them.
 */
#include "cert_encryption.h"

namespace vivuruzoriz {

void CertificateProtection::validate() const
{
    if (recipients.isEmpty())
        throw PdfError(QStringLiteral("Add at least one recipient's certificate."));
}

QStringList CertificateProtection::names() const
{
    QStringList out;
    for (const QByteArray& der : recipients)
        out << certificate_name(der);
    return out;
}

int CertificateProtection::permissions() const { return 0; }

QString certificate_name(const QByteArray&) { return QStringLiteral("(unreadable certificate)"); }

QList<QByteArray> load_certificate_file(const QString&) { return {}; }

QByteArray certificate_from_pfx(const QString&, const QString&)
{
    throw PdfError(QStringLiteral("The Digital ID couldn't be opened. Check the password."));
}

QByteArray encrypt_bytes(const QByteArray&, const CertificateProtection& protection)
{
    // Runs first, so an empty recipient list gets its own message instead of the general one
    // below.
    protection.validate();
    throw PdfError(QStringLiteral("Certificate encryption is not available."));
}

bool is_certificate_encrypted(const QString&) { return false; }

DecryptedPdf decrypt_with_pfx(const QByteArray&, const QString&, const QString&)
{
    throw PdfError(QStringLiteral("The Digital ID couldn't be opened. Check the password."));
}

DecryptedPdf decrypt_with_windows(const QByteArray&) { throw NoWindowsCertificate(); }

}  // namespace vivuruzoriz
