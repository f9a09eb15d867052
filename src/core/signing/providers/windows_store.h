#pragma once
// The user's certificates in the Windows certificate store: listing them for signing and
// for choosing recipients, the signing provider over one of them, and Windows' own trusted
// certificates. Only Windows has such a store; the system interface says so elsewhere, and
// every caller asks it before offering anything from it.
#include "core/signing/providers/base.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

namespace vivuruzoriz::signing {

inline const QString WINDOWS_STORE_ONLY =
    QStringLiteral("The Windows certificate store is only available on Windows.");

struct StoreCertificate {
    QByteArray der;
    QString name;    // the subject's common name, else the readable subject
    QString issuer;  // the issuer's common name, else the readable issuer
    QDateTime expires;
    QString thumbprint;  // SHA-1 of der, 40 lowercase hex digits
    bool has_private_key = false;
    QString store;  // "MY" or "AddressBook"

    bool expired(const QDateTime& now = QDateTime::currentDateTimeUtc()) const { return expires < now; }
    // "Alice (issued by Test CA, expires Mar 04, 2027)"
    QString label() const;
    bool operator==(const StoreCertificate&) const = default;
};

// The key usages that allow signing.
inline const QStringList SIGNING_USAGES{QStringLiteral("digital_signature"), QStringLiteral("non_repudiation")};

// One certificate as a store lists it.
struct StoreEntry {
    QByteArray der;
    bool has_private_key = false;
};

// The platform's certificate stores and the keys Windows keeps for them.
class CertificateStoreSystem {
public:
    virtual ~CertificateStoreSystem() = default;
    virtual bool available() const = 0;
    // Why there is nothing to list; shown where the store would be.
    virtual QString unavailable_reason() const { return WINDOWS_STORE_ONLY; }
    // The entries of one of the user's system stores in the system's order; none when the
    // store doesn't open.
    virtual std::optional<QList<StoreEntry>> entries(const QString& store) const = 0;
};

// This platform's stores: on anything but Windows, an empty system that says why.
const CertificateStoreSystem& system_certificate_store();

// None when the certificate can't be read.
std::optional<StoreCertificate> describe_certificate(const QByteArray& der, bool has_private_key,
                                                     const QString& store);
// False only when a key-usage extension names neither digital_signature nor
// non_repudiation (or the certificate can't be read).
bool usage_allows_signing(const QByteArray& der);

struct StoreListing {
    QStringList stores{QStringLiteral("MY"), QStringLiteral("AddressBook")};
    bool signing_only = false;  // only unexpired certificates with a key that may sign
};
// Sorted by name without regard to case, then by expiry. Never fails: stores that don't
// open and certificates that can't be read are skipped.
QList<StoreCertificate> store_certificates(const CertificateStoreSystem& system, const StoreListing& listing = {},
                                           const QDateTime& now = QDateTime::currentDateTimeUtc());

// The certificate followed by up to 8 issuers found by subject name in pool, stopping at
// the first self-signed one.
QList<QByteArray> issuer_chain(const QByteArray& der, const QList<QByteArray>& pool);

// The zero bytes a dry run returns to size the signature space: the key size for RSA,
// the DER bound of an ECDSA signature for EC.
int dry_run_signature_size(bool rsa, int key_bits);
// An ECDSA signature as Windows gives it (r then s, equal halves) in DER form. Throws
// PdfError for an odd or empty input.
QByteArray p1363_to_der(const QByteArray& raw);
// A Windows error or status as "0x" and 8 lowercase hex digits.
QString windows_code(quint32 code);

// Signs with a Personal certificate of the store; the key stays with Windows.
class WindowsStoreProvider : public SigningProvider {
public:
    // Throws PdfError when the store isn't there, the certificate is gone or has no key.
    explicit WindowsStoreProvider(const QString& thumbprint,
                                  const CertificateStoreSystem& system = system_certificate_store());
    Signer signer() const override;
    QString subject_name() const override { return certificate_.name; }
    const StoreCertificate& certificate() const { return certificate_; }
    const QList<QByteArray>& chain() const { return chain_; }
    void close() {}

private:
    StoreCertificate certificate_;
    QList<QByteArray> chain_;
};

// Windows' trusted roots ("ROOT") and intermediates ("CA"); empty where there is no store.
class WindowsTrustStore : public TrustStore {
public:
    explicit WindowsTrustStore(const CertificateStoreSystem& system = system_certificate_store()) : system_(system) {}
    QList<QByteArray> roots() const override;
    QList<QByteArray> intermediates() const override;

private:
    const CertificateStoreSystem& system_;
};

}  // namespace vivuruzoriz::signing
