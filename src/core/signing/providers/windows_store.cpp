/*
 * Reads certificates out of a store system, describes and filters them for listing, and builds the
 * issuer chain of a chosen one. The system is passed in by the caller; the default one here has no
 * stores. The provider looks its certificate up by thumbprint in "MY" and collects issuers from
 * "CA" and "ROOT", but its signer() throws, so it offers the certificate, name and chain only. Two
 * further helpers size a signature in advance and convert a raw ECDSA one to DER.
 */
#include "core/signing/providers/windows_store.h"

#include "core/base/errors.h"
#include "core/base/openssl_util.h"

#include <QCryptographicHash>
#include <QLocale>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace vivuruzoriz::signing {

namespace {

// Everywhere but Windows: no stores at all.
class NoCertificateStore : public CertificateStoreSystem {
public:
    bool available() const override { return false; }
    // nullopt means the store doesn't open, which differs from an open store with an empty list:
    // store_certificates() skips it, while the provider's constructor throws.
    std::optional<QList<StoreEntry>> entries(const QString&) const override { return std::nullopt; }
};

// Judges by names and key identifiers, without verifying a signature. Equal names with differing
// identifiers mean another key of the same issuer signed it; if either identifier is absent, the
// names alone decide.
bool looks_self_signed(X509* cert)
{
    if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) != 0)
        return false;
    const ASN1_OCTET_STRING* subject_key = X509_get0_subject_key_id(cert);
    const ASN1_OCTET_STRING* authority_key = X509_get0_authority_key_id(cert);
    if (subject_key && authority_key)
        return ASN1_OCTET_STRING_cmp(subject_key, authority_key) == 0;
    return true;
}

// A store that doesn't open gives the same empty list as one with no entries, and entries that
// don't parse are dropped.
QList<QByteArray> readable_entries(const CertificateStoreSystem& system, const QString& store)
{
    QList<QByteArray> out;
    for (const StoreEntry& entry : system.entries(store).value_or(QList<StoreEntry>{})) {
        if (ossl::parse_certificate(entry.der))
            out.append(entry.der);
    }
    return out;
}

}  // namespace

const CertificateStoreSystem& system_certificate_store()
{
    // Lives until the program ends, so objects that keep a reference to it, as WindowsTrustStore
    // does, stay valid.
    static const NoCertificateStore none;
    return none;
}

QString StoreCertificate::label() const
{
    // The date is taken in UTC and the month named by the C locale, so the label doesn't vary with
    // the user's time zone or language.
    return QStringLiteral("%1 (issued by %2, expires %3)")
        .arg(name, issuer, QLocale::c().toString(expires.toUTC().date(), QStringLiteral("MMM dd, yyyy")));
}

std::optional<StoreCertificate> describe_certificate(const QByteArray& der, bool has_private_key, const QString& store)
{
    ossl::X509Ptr cert = ossl::parse_certificate(der);
    if (!cert)
        return std::nullopt;
    // An expiry that can't be converted rejects the whole certificate, because expired() and the
    // sort in store_certificates() depend on it.
    const std::optional<QDateTime> expires = ossl::to_datetime(X509_get0_notAfter(cert.get()));
    if (!expires)
        return std::nullopt;
    StoreCertificate out;
    out.der = der;
    out.name = ossl::common_name_or_readable(X509_get_subject_name(cert.get()));
    out.issuer = ossl::common_name_or_readable(X509_get_issuer_name(cert.get()));
    out.expires = expires->toUTC();
    // Hashes the bytes as the store gave them, just as the WindowsStoreProvider constructor does,
    // so a listed thumbprint finds its entry again.
    out.thumbprint = QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex());
    out.has_private_key = has_private_key;
    out.store = store;
    return out;
}

bool usage_allows_signing(const QByteArray& der)
{
    ossl::X509Ptr cert = ossl::parse_certificate(der);
    if (!cert)
        return false;
    const uint32_t usage = X509_get_key_usage(cert.get());
    // OpenSSL returns UINT32_MAX when there is no key-usage extension, which means no restriction.
    // Otherwise one of the two bits is enough: the mask is 0x80 | 0x40, so key encipherment alone
    // (0x20) gives 0 and is refused.
    return usage == UINT32_MAX || (usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
}

QList<StoreCertificate> store_certificates(const CertificateStoreSystem& system, const StoreListing& listing,
                                           const QDateTime& now)
{
    QList<StoreCertificate> out;
    for (const QString& store : listing.stores) {
        const std::optional<QList<StoreEntry>> entries = system.entries(store);
        if (!entries)
            continue;
        for (const StoreEntry& entry : *entries) {
            std::optional<StoreCertificate> described = describe_certificate(entry.der, entry.has_private_key, store);
            if (!described)
                continue;
            // The usage test parses the certificate again, so it comes after the two cheap ones.
            if (listing.signing_only &&
                (!described->has_private_key || described->expired(now) || !usage_allows_signing(entry.der)))
                continue;
            out.append(std::move(*described));
        }
    }
    // Entries equal in both name and expiry keep the order of listing.stores. A certificate
    // present in two stores is listed twice.
    std::stable_sort(out.begin(), out.end(), [](const StoreCertificate& a, const StoreCertificate& b) {
        const QString left = a.name.toLower();
        const QString right = b.name.toLower();
        if (left != right)
            return left < right;
        return a.expires < b.expires;
    });
    return out;
}

QList<QByteArray> issuer_chain(const QByteArray& der, const QList<QByteArray>& pool)
{
    QList<QByteArray> chain{der};
    ossl::X509Ptr current = ossl::parse_certificate(der);
    // The limit ends a loop between two issuers that certify each other. The result holds at most
    // 9 certificates, or just `der` when it can't be parsed.
    for (int step = 0; current && step < 8; ++step) {
        if (looks_self_signed(current.get()))
            break;
        ossl::X509Ptr next;
        QByteArray next_der;
        for (const QByteArray& candidate : pool) {
            ossl::X509Ptr c = ossl::parse_certificate(candidate);
            // The first name match wins, so the order of `pool` decides between issuers that share
            // a subject.
            if (c && X509_NAME_cmp(X509_get_subject_name(c.get()), X509_get_issuer_name(current.get())) == 0) {
                next = std::move(c);
                next_der = candidate;
                break;
            }
        }
        if (!next)
            break;
        chain.append(next_der);
        current = std::move(next);
    }
    return chain;
}

int dry_run_signature_size(bool rsa, int key_bits)
{
    // For EC, the extra byte per number is the zero DER puts before a value whose top bit is set,
    // and 8 covers the headers: 256 bits give 8 + 2 * 33 = 74, above the real maximum of 72. A
    // 2048-bit RSA key gives 256.
    const int bytes = key_bits / 8;
    return rsa ? bytes : 8 + 2 * (bytes + 1);
}

QByteArray p1363_to_der(const QByteArray& raw)
{
    if (raw.isEmpty() || raw.size() % 2 != 0)
        throw PdfError(QStringLiteral("Windows gave a signature of an unexpected size."));
    // A 64-byte input splits into r in bytes 0 to 31 and s in bytes 32 to 63.
    const int half = int(raw.size() / 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    BIGNUM* r = BN_bin2bn(bytes, half, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + half, half, nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. That is why they are freed
    // separately in this branch, and through `sig` alone after it.
    if (!r || !s || !sig || !ECDSA_SIG_set0(sig, r, s)) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        ERR_clear_error();
        throw PdfError(QStringLiteral("Windows gave a signature of an unexpected size."));
    }
    // A null `out` makes OpenSSL allocate the buffer, which is copied below and must go back
    // through OPENSSL_free.
    unsigned char* out = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &out);
    ECDSA_SIG_free(sig);
    if (n <= 0) {
        ERR_clear_error();
        throw PdfError(QStringLiteral("Windows gave a signature of an unexpected size."));
    }
    QByteArray der(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    return der;
}

QString windows_code(quint32 code) { return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')); }

WindowsStoreProvider::WindowsStoreProvider(const QString& thumbprint, const CertificateStoreSystem& system)
{
    if (!system.available())
        throw PdfError(system.unavailable_reason());
    const std::optional<QList<StoreEntry>> personal = system.entries(QStringLiteral("MY"));
    if (!personal)
        throw PdfError(QStringLiteral("The Windows certificate store couldn't be opened."));
    const QString wanted = thumbprint.toLower();
    std::optional<StoreCertificate> found;
    for (const StoreEntry& entry : *personal) {
        const QString print =
            QString::fromLatin1(QCryptographicHash::hash(entry.der, QCryptographicHash::Sha1).toHex());
        if (print == wanted) {
            found = describe_certificate(entry.der, entry.has_private_key, QStringLiteral("MY"));
            // Stops at the match even if it couldn't be described; `found` is then empty and the
            // error is the same as for a missing certificate.
            break;
        }
    }
    if (!found)
        throw PdfError(QStringLiteral("That certificate isn't in your Windows certificate store any more."));
    if (!found->has_private_key)
        throw PdfError(QStringLiteral("Windows has no private key for that certificate, so it can't sign."));
    certificate_ = *found;
    // Intermediates go before roots because issuer_chain() takes the first match. If neither store
    // opens, chain_ still holds the certificate itself.
    QList<QByteArray> pool = readable_entries(system, QStringLiteral("CA"));
    pool += readable_entries(system, QStringLiteral("ROOT"));
    chain_ = issuer_chain(certificate_.der, pool);
}

Signer WindowsStoreProvider::signer() const
{
    // The key never leaves Windows, and only Windows' own key service can use it.
    throw PdfError(WINDOWS_STORE_ONLY);
}

// Reads the store anew at each call through the reference in system_, so that system must outlive
// this object.
QList<QByteArray> WindowsTrustStore::roots() const { return readable_entries(system_, QStringLiteral("ROOT")); }

QList<QByteArray> WindowsTrustStore::intermediates() const { return readable_entries(system_, QStringLiteral("CA")); }

}  // namespace vivuruzoriz::signing
