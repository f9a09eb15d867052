/*
 * Opens Digital ID files and keeps a folder of root certificates, with OpenSSL doing the parsing.
 * The provider does its work in the constructor: read the file, decode the container, unlock it
 * with the password, match key and certificate, then keep what signer() later hands out. The trust
 * store holds only a directory path, so an imported file shows up in the next listing. Import
 * throws on a bad file, while listing logs it and goes on.
 */
#include "core/signing/providers/pkcs12.h"

#include "core/base/openssl_util.h"
#include "core/base/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>

namespace vivuruzoriz::signing {
namespace {

// Owns the one EVP_PKEY reference it is given. pkey() only lends the pointer, so callers must not
// free it or use it once this object is gone.
class MemoryKey : public SignerKey {
public:
    explicit MemoryKey(EVP_PKEY* k) : key_(k) {}
    ~MemoryKey() override { EVP_PKEY_free(key_); }
    EVP_PKEY* pkey() const override { return key_; }

private:
    EVP_PKEY* key_;
};

// An empty result is no sign of failure, since an empty file gives one too: callers test `error`,
// which must come in empty because it is written only on failure. A read that fails midway still
// returns the bytes it got.
QByteArray read_all(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return {};
    }
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        *error = f.errorString();
    return data;
}

// Only the part after the last dot counts: "root.v2.CER" gives ".cer" and passes, while a name
// without a dot gives just "." and fails.
bool has_cert_suffix(const QString& name)
{
    const QString suffix = QLatin1Char('.') + QFileInfo(name).suffix().toLower();
    return CERT_SUFFIXES.contains(suffix);
}

}  // namespace

Pkcs12Provider::Pkcs12Provider(const QString& path, const QString& password) : path_(path)
{
    QString read_error;
    const QByteArray data = read_all(path, &read_error);
    if (!read_error.isEmpty())
        throw PdfError(QStringLiteral("The certificate file couldn't be read: %1").arg(read_error));

    ossl::load_providers();
    const auto fail = [] {
        return WrongCertificatePassword(QStringLiteral(
            "The certificate couldn't be opened. Check the password (and that the file is a .pfx/.p12)."));
    };
    ossl::BioPtr in = ossl::memory_bio(data);
    // Decoding the outer structure needs no password, so a failure here means the file isn't
    // PKCS#12 at all. It still gets the same message as a wrong password.
    std::unique_ptr<PKCS12, ossl::Deleter<PKCS12, PKCS12_free>> p12(d2i_PKCS12_bio(in.get(), nullptr));
    if (!p12) {
        ERR_clear_error();
        throw fail();
    }
    QByteArray pw = password.toUtf8();
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    int ok = PKCS12_parse(p12.get(), pw.constData(), &key, &cert, &ca);
    if (!ok && pw.isEmpty())  // some tools write "no password" as an absent one
        ok = PKCS12_parse(p12.get(), nullptr, &key, &cert, &ca);
    // Wiped before the checks below can throw, so no path leaves this copy behind. The caller's
    // QString is not touched.
    OPENSSL_cleanse(pw.data(), size_t(pw.size()));
    ERR_clear_error();
    // The owners take over before `ok` is tested, so each throw below frees whatever was parsed.
    ossl::PkeyPtr key_owner(key);
    ossl::X509Ptr cert_owner(cert);
    ossl::X509StackPtr ca_owner(ca);
    if (!ok)
        throw fail();
    // A container can parse well and still hold only certificates, which leaves `key` null.
    if (!cert || !key)
        throw WrongCertificatePassword(QStringLiteral("The certificate couldn't be opened. Check the password."));
    if (X509_check_private_key(cert, key) != 1) {
        ERR_clear_error();
        throw PdfError(QStringLiteral("The Digital ID's key doesn't belong to its certificate, so it can't sign."));
    }
    certificate_ = ossl::to_der(cert);
    // `ca` may stay null when the file has no further certificates; chain_ is then empty. The
    // signing certificate itself is not added to it.
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        chain_.append(ossl::to_der(sk_X509_value(ca, i)));
    // release() passes the reference on to MemoryKey; with get(), both owners would free the same
    // key.
    key_ = std::make_shared<MemoryKey>(key_owner.release());
}

Signer Pkcs12Provider::signer() const { return Signer(key_, certificate_, chain_); }

QString Pkcs12Provider::subject_name() const { return ossl::subject_name_of(certificate_); }

QList<QByteArray> FileTrustStore::roots() const
{
    QList<QByteArray> out;
    QDir dir(directory_);
    if (!dir.exists())
        return out;
    QStringList files = dir.entryList(QDir::Files | QDir::Hidden);
    // Compares by character code, so "B.cer" comes before "a.cer". names() inherits this order.
    std::sort(files.begin(), files.end());
    for (const QString& name : files) {
        if (!has_cert_suffix(name))
            continue;
        const QString path = dir.filePath(name);
        QString error;
        const QByteArray data = read_all(path, &error);
        if (error.isEmpty()) {
            // The content decides the format, not the suffix: PEM text in a .der file is read as
            // PEM.
            if (ossl::is_pem(data)) {
                const QList<ossl::PemBlock> blocks = ossl::pem_blocks(data);
                for (const ossl::PemBlock& block : blocks) {
                    // A key or request block is never a root; a broken certificate block
                    // ends the file, keeping what came before it.
                    if (!ossl::is_certificate_block(block.type))
                        continue;
                    if (!ossl::parse_certificate(block.der)) {
                        error = QStringLiteral("a certificate block couldn't be parsed");
                        // With three certificate blocks and a broken second, the first stays in
                        // `out`, the third is not tried, and the file is still logged as skipped.
                        break;
                    }
                    out.append(block.der);
                }
                // A PEM file holding just a key has blocks, so it adds no root and logs nothing.
                if (blocks.isEmpty())
                    error = QStringLiteral("no PEM block could be read");
            } else if (ossl::parse_certificate(data)) {
                out.append(data);
            } else {
                error = ossl::last_error("not an X.509 certificate");
            }
        }
        if (!error.isEmpty())
            qWarning().noquote() << QStringLiteral("Skipping unreadable certificate %1: %2").arg(path, error);
    }
    return out;
}

QString FileTrustStore::import_certificate(const QString& source) const
{
    QFile f(source);
    if (!f.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("%1 couldn't be read: %2").arg(source, f.errorString()));
    const QByteArray data = f.readAll();
    const QFileInfo info(source);
    const auto refuse = [&](const QString& why) {
        return PdfError(QStringLiteral("%1 isn't a certificate file: %2").arg(info.fileName(), why));
    };

    // Only re-encoded certificates reach the profile: a PEM file may also carry a key.
    QByteArray stored;
    if (ossl::is_pem(data)) {
        const QList<ossl::PemBlock> blocks = ossl::pem_blocks(data);
        // Order matters: a certificate followed by a key is accepted and the key dropped, but a
        // key followed by a certificate is refused.
        if (blocks.isEmpty() || !ossl::is_certificate_block(blocks.first().type))
            throw refuse(QStringLiteral("its first PEM block is not a certificate"));
        for (const ossl::PemBlock& block : blocks) {
            if (!ossl::is_certificate_block(block.type))
                continue;
            ossl::X509Ptr cert = ossl::parse_certificate(block.der);
            if (!cert) {
                // The first block is known to be a certificate, so `stored` is empty here only
                // when that very block is broken. A later broken one just ends the import with
                // what was gathered.
                if (stored.isEmpty())
                    throw refuse(ossl::last_error("not an X.509 certificate"));
                break;
            }
            ossl::BioPtr out(BIO_new(BIO_s_mem()));
            PEM_write_bio_X509(out.get(), cert.get());
            // `pem` points into the BIO's own buffer, so the bytes are copied before `out` goes
            // away.
            char* pem = nullptr;
            const long n = BIO_get_mem_data(out.get(), &pem);
            stored += QByteArray(pem, int(n));
        }
    } else {
        ossl::X509Ptr cert = ossl::parse_certificate(data);
        if (!cert)
            throw refuse(ossl::last_error("not an X.509 certificate"));
        stored = ossl::to_der(cert.get());
    }

    // The stored name must end in a suffix that roots() accepts: "My CA.PEM" becomes "My CA.pem",
    // and "bundle.txt" becomes "bundle.cer".
    const QString suffix = QLatin1Char('.') + info.suffix().toLower();
    const QString name = info.completeBaseName() + (CERT_SUFFIXES.contains(suffix) ? suffix : QStringLiteral(".cer"));
    const QString target = QDir(directory_).filePath(name);
    storage::write_bytes_atomic(target, stored);
    return target;
}

QStringList FileTrustStore::names() const
{
    QStringList out;
    for (const QByteArray& der : roots()) {
        ossl::X509Ptr cert = ossl::parse_certificate(der);
        // A certificate without a readable subject still gets an entry, so that index i here
        // matches index i of roots().
        const QString name = cert ? ossl::subject_readable(cert.get()) : QString();
        out.append(name.isEmpty() ? QStringLiteral("(unnamed certificate)") : name);
    }
    return out;
}

}  // namespace vivuruzoriz::signing
