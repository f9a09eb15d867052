#pragma once
// Public-key ("certificate") encryption of whole PDF files: AES-256 under a file key that
// only the holders of the recipients' private keys can work out.
#include "core/base/errors.h"
#include "core/document/certificate_protection.h"
#include "core/document/key_providers.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vivuruzoriz {

namespace mupdf {
class Document;
}

// Catalog key holding the recipients' certificates, so a save can encrypt for them again.
inline constexpr const char* RECIPIENTS_KEY = "VAVICertRecipients";
// The public-key security handler's name as it stands in an encrypted file.
inline constexpr const char* PUBSEC = "/Adobe.PubSec";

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

// What encrypting for certificates needs besides the document: each recipient's envelope
// around a new random seed and the permissions, and the file key made from them.
struct CertificateKey {
    QList<QByteArray> envelopes;
    QByteArray file_key;  // 32 bytes, AES-256
};
CertificateKey make_certificate_key(const CertificateProtection& protection);
// Puts the recipients' certificates in doc's catalog (RECIPIENTS_KEY).
void record_recipients(mupdf::Document& doc, const CertificateProtection& protection);
// The public-key handler's /Encrypt dictionary for those envelopes, made in doc.
mupdf::Obj certificate_encrypt_dict(mupdf::Document& doc, const QList<QByteArray>& envelopes);
bool is_certificate_encrypted(const QString& path);
std::optional<DecryptedPdf> decrypt_with(const QByteArray& encrypted, EnvelopeDecrypter& decrypter);
DecryptedPdf decrypt_with_pfx(const QByteArray& encrypted, const QString& pfx_path, const QString& password);
// Tries the given providers, or those of the Windows certificate store; this platform has
// no such store, so without providers it raises NoWindowsCertificate.
DecryptedPdf decrypt_with_windows(const QByteArray& encrypted,
                                  const std::optional<WindowsKeyProviders>& providers = std::nullopt);

}  // namespace vivuruzoriz
