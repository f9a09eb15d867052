/*
 * Makes keys and certificates with OpenSSL while the tests run. Identities travel as encoded
 * bytes, so a function that needs a live key or certificate parses it anew and releases it on
 * return. The root has to exist before anything else is issued, since both alice_ and the results
 * of issue are signed with its key; issue_from takes another signer and so allows longer chains.
 * The PEM and PKCS#12 functions only repack identities that already exist.
 */
#include "test_pki.h"

#include "core/base/openssl_util.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vivuruzoriz::test {
namespace {

ossl::PkeyPtr key_from(const QByteArray& pkcs8)
{
    // d2i moves the pointer it is given past the bytes it reads, so it gets a local one.
    // Unreadable bytes give a null key.
    const auto* p = reinterpret_cast<const unsigned char*>(pkcs8.constData());
    return ossl::PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, long(pkcs8.size())));
}

QByteArray pkcs8_of(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    // With der null OpenSSL allocates the buffer itself, so the bytes are copied out before it is
    // freed.
    const int n = i2d_PrivateKey(key, &der);
    QByteArray out(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells OpenSSL where to look: "hash" is computed from the key of cert, "keyid" is
    // taken from the issuer's subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("bad extension");
    // Adds a copy at the end of the list, so ext still has to be freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Identity make(const QString& cn, const IssueOptions& o, const Identity* issuer)
{
    ossl::PkeyPtr key(EVP_RSA_gen(2048));
    ossl::X509Ptr cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // A clear top bit keeps the DER integer within eight bytes, with no extra zero byte for the
    // sign.
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, ossl::Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    // Negative days lie in the past: -30 gives -2,592,000 seconds. Where long has 32 bits, the
    // product fits up to 24,855 days.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), long(o.valid_from_days) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(o.valid_to_days) * 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cn_utf8 = cn.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn_utf8.constData()),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Example Ltd"), -1, -1,
                               0);
    X509_set_pubkey(cert.get(), key.get());

    ossl::X509Ptr issuer_cert = issuer ? ossl::parse_certificate(issuer->cert) : nullptr;
    ossl::PkeyPtr issuer_key = issuer ? key_from(issuer->key) : nullptr;
    // Without an issuer the certificate names and signs itself. These pointers own nothing; the
    // holders above keep their targets alive until the signing.
    X509* signer_cert = issuer ? issuer_cert.get() : cert.get();
    EVP_PKEY* signer_key = issuer ? issuer_key.get() : key.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer_cert));
    // Needs the public key set above, and comes before the authority identifier: a self-signed
    // root reads that one from its own subject identifier.
    add_ext(cert.get(), signer_cert, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), signer_cert, NID_authority_key_identifier, "keyid:always");
    // For a CA, signing_usage and timestamping have no effect.
    if (o.ca) {
        add_ext(cert.get(), signer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), signer_cert, NID_basic_constraints, "CA:FALSE");
        add_ext(cert.get(), signer_cert, NID_key_usage,
                o.signing_usage ? "critical,digitalSignature,nonRepudiation" : "critical,keyEncipherment");
        if (o.timestamping)
            add_ext(cert.get(), signer_cert, NID_ext_key_usage, "critical,timeStamping");
    }
    // The signature covers all the fields and extensions, so nothing may change after it.
    if (!X509_sign(cert.get(), signer_key, EVP_sha256()))
        throw std::runtime_error("could not sign the test certificate");
    return {ossl::to_der(cert.get()), pkcs8_of(key.get())};
}

QByteArray bio_text(BIO* b)
{
    char* data = nullptr;
    // data points into the BIO's own buffer; the returned array is a copy that outlives it.
    const long n = BIO_get_mem_data(b, &data);
    return QByteArray(data, int(n));
}

}  // namespace

TestPki& TestPki::shared()
{
    // Simultaneous first calls still build it once; if the constructor throws, the next call tries
    // again.
    static TestPki pki;
    return pki;
}

TestPki::TestPki()
{
    ossl::load_providers();
    root_ = make(QStringLiteral("Test Root CA"), {.valid_from_days = -30, .valid_to_days = 3650, .ca = true}, nullptr);
    alice_ = make(QStringLiteral("Alice Signer"), {}, &root_);
}

Identity TestPki::issue(const QString& common_name, const IssueOptions& options) const
{
    return make(common_name, options, &root_);
}

Identity TestPki::issue_from(const Identity& issuer, const QString& common_name, const IssueOptions& options)
{
    // The issuer's own ca option is not looked at, so a chain meant to verify needs an issuer made
    // with ca = true.
    return make(common_name, options, &issuer);
}

QByteArray TestPki::pem_certificate(const QByteArray& der)
{
    ossl::X509Ptr cert = ossl::parse_certificate(der);
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), cert.get());
    return bio_text(out.get());
}

QByteArray TestPki::pem_key(const QByteArray& pkcs8)
{
    ossl::PkeyPtr key = key_from(pkcs8);
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key is written unencrypted and no password is asked for.
    PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(out.get());
}

QByteArray TestPki::pkcs12(const Identity& id, const QString& password, const QList<QByteArray>& chain, bool legacy,
                           bool with_key)
{
    // Callable before shared() has run, so it cannot count on the constructor having loaded the
    // providers.
    ossl::load_providers();
    ossl::X509Ptr cert = ossl::parse_certificate(id.cert);
    ossl::PkeyPtr key = key_from(id.key);
    // Holds just what the caller lists; the issuer of id is not added by itself.
    ossl::X509StackPtr ca = ossl::stack_of(chain);
    const QByteArray pw = password.toUtf8();
    // 0 leaves the choice of encryption to OpenSSL's defaults.
    const int key_nid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
    const int cert_nid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
    std::unique_ptr<PKCS12, ossl::Deleter<PKCS12, PKCS12_free>> p12(
        PKCS12_create(pw.constData(), "test", with_key ? key.get() : nullptr, cert.get(), ca.get(), key_nid, cert_nid,
                      0, 0, 0));
    if (!p12)
        throw std::runtime_error(ossl::last_error("PKCS12_create failed").toStdString());
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12.get(), &der);
    QByteArray out(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return out;
}

}  // namespace vivuruzoriz::test
