/*
 * Describes who may open a PDF encrypted to certificates and declares the calls that encrypt and
 * open one. A CertificateProtection goes into encrypt_bytes with the plain bytes, and both decrypt
 * calls hand one back beside the plain bytes in a DecryptedPdf.
 */
#pragma once
// Public-key ("certificate") encryption of whole PDF files.
#include "errors.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vivuruzoriz {

struct CertificateProtection {
    QList<QByteArray> recipients;  // DER certificates, in order
    bool allow_print = true;
    bool allow_copy = true;
    bool allow_edit = true;
    bool allow_comments = true;
    bool allow_forms = true;
    bool recipients_known = true;

    // Compares the flags as well as the recipients, whose order counts: the same certificates in
    // another order are unequal.
    bool operator==(const CertificateProtection&) const = default;
    void validate() const;
    QStringList names() const;
    int permissions() const;
};

inline constexpr const char* RECIPIENTS_KEY = "VAVICertRecipients";

// Being a PdfError too, it must be caught ahead of PdfError by callers that treat this case apart.
class NoWindowsCertificate : public PdfError {
public:
    NoWindowsCertificate()
        : PdfError(QStringLiteral("None of your certificates in Windows can open this file.")) {}
};

struct DecryptedPdf {
    QByteArray plain;
    CertificateProtection protection;
};

QString certificate_name(const QByteArray& der);
QList<QByteArray> load_certificate_file(const QString& path);
QByteArray certificate_from_pfx(const QString& path, const QString& password);
QByteArray encrypt_bytes(const QByteArray& plain, const CertificateProtection& protection);
bool is_certificate_encrypted(const QString& path);
DecryptedPdf decrypt_with_pfx(const QByteArray& encrypted, const QString& pfx_path, const QString& password);
// The Windows certificate store; on this platform there is none, so it raises NoWindowsCertificate.
DecryptedPdf decrypt_with_windows(const QByteArray& encrypted);

}  // namespace vivuruzoriz
