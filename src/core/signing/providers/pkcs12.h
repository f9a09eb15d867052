#pragma once
// Digital ID files (.pfx/.p12) and the folder of certificates the user trusts.
#include "core/base/errors.h"
#include "core/signing/providers/base.h"

#include <QStringList>

namespace vivuruzoriz::signing {

// A Digital ID file that could not be opened with the given password.
class WrongCertificatePassword : public PdfError {
public:
    using PdfError::PdfError;
};

// Certificate file suffixes the trust folder accepts, compared in lower case.
inline const QStringList CERT_SUFFIXES{QStringLiteral(".cer"), QStringLiteral(".crt"),
                                       QStringLiteral(".der"), QStringLiteral(".pem")};

// The key lives in memory as long as the provider; the password only opens the file.
class Pkcs12Provider : public SigningProvider {
public:
    Pkcs12Provider(const QString& path, const QString& password);
    const QString& path() const { return path_; }
    Signer signer() const override;
    QString subject_name() const override;

private:
    QString path_;
    std::shared_ptr<const SignerKey> key_;
    QByteArray certificate_;
    QList<QByteArray> chain_;
};

// Every certificate file in `directory` is a trusted root. Nothing is cached: each call
// reads the folder again.
class FileTrustStore : public TrustStore {
public:
    explicit FileTrustStore(QString directory) : directory_(std::move(directory)) {}
    const QString& directory() const { return directory_; }
    QList<QByteArray> roots() const override;
    // Stores the certificates of `source` (never a key it may also hold) under the
    // source's name; returns the stored path.
    QString import_certificate(const QString& source) const;
    // The readable subject of each root, in the order of roots().
    QStringList names() const;

private:
    QString directory_;
};

}  // namespace vivuruzoriz::signing
