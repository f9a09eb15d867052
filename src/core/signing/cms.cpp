/*
 * Makes and checks the CMS blobs of PDF signatures with OpenSSL. build_cades_signature sets the
 * signed attributes itself, has encode_signed_attributes turn them into the bytes to sign, and
 * asks for a timestamp only once the signature value exists. check_cms_signature goes the other
 * way: it verifies the blob, reads its times and passes the signer's certificate to chain_trusted.
 * A signature that doesn't verify gives false fields in CmsCheck, while a blob that isn't signed
 * CMS or names no signer throws.
 */
#include "core/signing/cms.h"

#include "core/base/errors.h"
#include "core/base/openssl_util.h"
#include "core/signing/timestamp.h"

#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>
#include <openssl/sha.h>

#include <cstring>

#include <algorithm>

namespace vivuruzoriz::signing {
namespace {

using StorePtr = std::unique_ptr<X509_STORE, ossl::Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, ossl::Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

PdfError signing_failed(const QString& why) { return PdfError(QStringLiteral("Signing failed: %1").arg(why)); }

// Below 128 the length is a single byte. Otherwise the first byte is 0x80 plus the number of
// length bytes, which follow with the highest first: 300 is 0x012c, so the result is 82 01 2c.
QByteArray der_length(qsizetype n)
{
    QByteArray out;
    if (n < 0x80) {
        out.append(char(n));
        return out;
    }
    QByteArray digits;
    while (n) {
        digits.prepend(char(n & 0xff));
        n >>= 8;
    }
    out.append(char(0x80 | digits.size()));
    return out + digits;
}

// The DER of the signed attributes as they are signed: a SET OF in sorted order.
QByteArray encode_signed_attributes(CMS_SignerInfo* si)
{
    QList<QByteArray> items;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        unsigned char* der = nullptr;
        const int n = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(si, i), &der);
        if (n <= 0)
            throw signing_failed(ossl::last_error("an attribute couldn't be encoded"));
        items.append(QByteArray(reinterpret_cast<const char*>(der), n));
        OPENSSL_free(der);
    }
    // DER sorts a SET OF by the encoded bytes, compared as unsigned values, which is what memcmp
    // does; if one item is the start of another, the shorter goes first. The signature covers this
    // exact order, so with any other a verifier would compute a different hash.
    std::sort(items.begin(), items.end(), [](const QByteArray& a, const QByteArray& b) {
        const int c = memcmp(a.constData(), b.constData(), size_t(std::min(a.size(), b.size())));
        return c != 0 ? c < 0 : a.size() < b.size();
    });
    QByteArray body;
    for (const QByteArray& item : items)
        body += item;
    // 0x31 is the SET tag. The CMS stores the attributes under a context tag instead, but the
    // signature is defined over the SET form.
    return QByteArray(1, char(0x31)) + der_length(body.size()) + body;
}

QByteArray octets(const ASN1_STRING* s)
{
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

// The token's signature and its imprint of the signature value; sets the time on success.
bool check_timestamp(CMS_SignerInfo* si, CmsCheck& out)
{
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (at < 0)
        return false;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
    // The type has to be known before value.sequence is read, because ASN1_TYPE keeps its value in
    // a union.
    if (!value || value->type != V_ASN1_SEQUENCE)
        return false;
    const QByteArray token_der = octets(value->value.sequence);
    const auto* p = reinterpret_cast<const unsigned char*>(token_der.constData());
    ossl::CmsPtr token(d2i_CMS_ContentInfo(nullptr, &p, long(token_der.size())));
    if (!token)
        return false;
    // The token is a CMS object of its own with the time information as its content. CMS_verify
    // writes that content to info_out while it checks the token's signature, so parsing has to
    // come after it.
    ossl::BioPtr info_out(BIO_new(BIO_s_mem()));
    if (CMS_verify(token.get(), nullptr, nullptr, nullptr, info_out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return false;
    std::unique_ptr<TS_TST_INFO, ossl::Deleter<TS_TST_INFO, TS_TST_INFO_free>> info(
        d2i_TS_TST_INFO_bio(info_out.get(), nullptr));
    if (!info)
        return false;
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
    if (!md)
        return false;
    // Hashes this signer's signature value with the digest the token names and compares it with
    // the token's imprint. That ties the token to this signature: one made for another signature
    // carries another imprint.
    const QByteArray signature = octets(CMS_SignerInfo_get0_signature(si));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(signature.constData(), size_t(signature.size()), digest, &n, md, nullptr);
    if (octets(TS_MSG_IMPRINT_get_msg(imprint)) != QByteArray(reinterpret_cast<const char*>(digest), int(n)))
        return false;
    out.timestamp_time = ossl::to_datetime(TS_TST_INFO_get_time(info.get()));
    return true;
}

bool chain_trusted(X509* cert, STACK_OF(X509)* cms_certs, const QList<QByteArray>& roots,
                   const QList<QByteArray>& intermediates, const std::optional<QDateTime>& at)
{
    // Without roots no path can end in a trusted place, so the answer is known before anything is
    // built.
    if (roots.isEmpty())
        return false;
    StorePtr store(X509_STORE_new());
    for (const QByteArray& der : roots) {
        if (ossl::X509Ptr c = ossl::parse_certificate(der))
            X509_STORE_add_cert(store.get(), c.get());
    }
    // These certificates only help to complete the path. The end of it has to come from the store,
    // which holds nothing but the roots.
    ossl::X509StackPtr untrusted = ossl::stack_of(intermediates);
    // The certificates belong to the caller's stack, so the new stack takes a reference of its own
    // to each. The null test covers a CMS without certificates.
    for (int i = 0; cms_certs && i < sk_X509_num(cms_certs); ++i)
        X509_add_cert(untrusted.get(), sk_X509_value(cms_certs, i), X509_ADD_FLAG_UP_REF);
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    X509_STORE_CTX_init(ctx.get(), store.get(), cert, untrusted.get());
    // Validity dates are judged at this moment, or at the current time when none is given.
    if (at)
        X509_STORE_CTX_set_time(ctx.get(), 0, time_t(at->toSecsSinceEpoch()));
    const bool ok = X509_verify_cert(ctx.get()) == 1;
    ERR_clear_error();
    return ok;
}

}  // namespace

void check_signing_certificate(const QByteArray& der)
{
    ossl::X509Ptr cert = ossl::parse_certificate(der);
    if (!cert)
        throw PdfError(QStringLiteral("The signing certificate couldn't be read."));
    const QString day = QStringLiteral("yyyy-MM-dd");
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0)
        throw PdfError(QStringLiteral("The signing certificate expired on %1.")
                           .arg(ossl::to_datetime(X509_get0_notAfter(cert.get()))->toString(day)));
    if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0)
        throw PdfError(QStringLiteral("The signing certificate isn't valid before %1.")
                           .arg(ossl::to_datetime(X509_get0_notBefore(cert.get()))->toString(day)));
    // X509_get_key_usage returns UINT32_MAX for a certificate without the key usage extension,
    // which restricts nothing and so passes. With the extension, either of the two signing bits is
    // enough.
    const uint32_t usage = X509_get_key_usage(cert.get());
    if (usage != UINT32_MAX && !(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
        throw PdfError(QStringLiteral("The certificate isn't meant for signing (its key usage doesn't allow it)."));
}

qsizetype cades_size_bound(const Signer& signer, bool timestamped)
{
    // For a certificate of 1500 bytes and one chain certificate of 1200 this gives 1500 + 4096 +
    // 1216 = 6812, and 19100 with a timestamp.
    qsizetype n = signer.certificate().size() + 4096;
    for (const QByteArray& c : signer.chain())
        n += c.size() + 16;
    if (timestamped)
        n += 12288;  // a token carries the server's own certificates
    return n;
}

QByteArray build_cades_signature(const Signer& signer, const QByteArray& content, Timestamper* timestamper)
{
    ossl::load_providers();
    EVP_PKEY* key = signer.key() ? signer.key()->pkey() : nullptr;
    if (!key)
        throw signing_failed(QStringLiteral("the signing key is no longer available"));
    ossl::X509Ptr cert = ossl::parse_certificate(signer.certificate());
    if (!cert)
        throw signing_failed(QStringLiteral("the signing certificate couldn't be read"));

    // CMS_PARTIAL keeps OpenSSL from finalizing the structure, so that the attributes and the
    // signature value can be filled in below. CMS_NOSMIMECAP keeps the S/MIME capabilities out of
    // the signed attributes.
    const unsigned flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms)
        throw signing_failed(ossl::last_error("the signature couldn't be started"));
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert.get(), key, EVP_sha256(), flags);
    if (!si)
        throw signing_failed(ossl::last_error("the key can't sign with SHA-256"));
    // CMS_add1_signer has already put in the signer's own certificate. The chain goes along so
    // that a checker can build the path offline; a certificate that can't be parsed is left out.
    for (const QByteArray& der : signer.chain()) {
        if (ossl::X509Ptr c = ossl::parse_certificate(der))
            CMS_add1_cert(cms.get(), c.get());
    }

    // Signed attributes are set by hand: OpenSSL 3.0 would add a signing time.
    const QByteArray digest = ossl::sha256(content);
    // Names the signing certificate by its SHA-256 hash inside the signed attributes, so the
    // signature holds for this certificate and not for another one with the same key.
    std::unique_ptr<ESS_SIGNING_CERT_V2, ossl::Deleter<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>> ess(
        OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), cert.get(), nullptr, 1));
    unsigned char* ess_der = nullptr;
    // Stays 0 when the attribute couldn't be created, which makes attrs_ok false below.
    const int ess_len = ess ? i2d_ESS_SIGNING_CERT_V2(ess.get(), &ess_der) : 0;
    const bool attrs_ok =
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) &&
        CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.constData(),
                                    int(digest.size())) &&
        ess_len > 0 &&
        CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, ess_der, ess_len);
    OPENSSL_free(ess_der);
    if (!attrs_ok)
        throw signing_failed(ossl::last_error("the signed attributes couldn't be set"));

    // Every signed attribute has to be in place by now. One added later would be stored in the CMS
    // but missing from the bytes that were signed, and the signature would no longer check.
    const QByteArray to_sign = encode_signed_attributes(si);
    ossl::MdCtxPtr md(EVP_MD_CTX_new());
    size_t sig_len = 0;
    if (EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &sig_len, reinterpret_cast<const unsigned char*>(to_sign.constData()),
                       size_t(to_sign.size())) != 1)
        throw signing_failed(ossl::last_error("the key refused to sign"));
    // The first EVP_DigestSign call only asked how large the signature can get. The second may
    // write fewer bytes, as ECDSA does, and sets sig_len to the real length, to which the buffer
    // is then cut.
    QByteArray signature(qsizetype(sig_len), '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &sig_len,
                       reinterpret_cast<const unsigned char*>(to_sign.constData()), size_t(to_sign.size())) != 1)
        throw signing_failed(ossl::last_error("the key refused to sign"));
    signature.resize(qsizetype(sig_len));
    ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), signature.constData(), int(signature.size()));

    if (timestamper) {
        // The token covers the hash of the finished signature value, so it can't be fetched
        // earlier. As an unsigned attribute it leaves the signed bytes as they were.
        const QByteArray token = timestamper->timestamp_token(ossl::sha256(signature));
        if (!CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.constData(),
                                           int(token.size())))
            throw signing_failed(ossl::last_error("the timestamp couldn't be attached"));
    }

    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms.get(), &der);
    if (n <= 0)
        throw signing_failed(ossl::last_error("the signature couldn't be encoded"));
    QByteArray out(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return out;
}

CmsCheck check_cms_signature(const QByteArray& cms_der, const QByteArray& signed_bytes, const QByteArray& sub_filter,
                             const QList<QByteArray>& roots, const QList<QByteArray>& intermediates)
{
    ossl::load_providers();
    CmsCheck out;
    // d2i stops at the end of the DER object, so padding behind it in a slot of fixed size doesn't
    // matter.
    const auto* p = reinterpret_cast<const unsigned char*>(cms_der.constData());
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, long(cms_der.size())));
    // The messages thrown here start in lower case because unchecked() in digital.cpp puts them
    // after its own words.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        throw PdfError(QStringLiteral("the signature value is not a CMS signature"));
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (!infos || sk_CMS_SignerInfo_num(infos) < 1)
        throw PdfError(QStringLiteral("the signature names no signer"));
    // With several signers, the certificate and times reported are those of the first.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    ossl::X509StackPtr certs_owner(certs);
    // Matches the certificates in the CMS to its signers, which lets CMS_SignerInfo_get0_algs hand
    // out the signer's. Without a match `signer` stays null, so the certificate stays empty and
    // `trusted` false.
    CMS_set1_signers_certs(cms.get(), certs, 0);
    ERR_clear_error();
    X509* signer = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
    if (signer)
        out.signer_certificate = ossl::to_der(signer);

    const unsigned flags = CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY;
    if (sub_filter == "adbe.pkcs7.sha1") {
        ossl::BioPtr content(BIO_new(BIO_s_mem()));
        // In this form the CMS carries its own content, a 20-byte SHA-1 digest. Two things have to
        // hold: the signature over that digest checks, and the digest equals the one computed here
        // from signed_bytes.
        if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(), flags) == 1) {
            char* data = nullptr;
            const long n = BIO_get_mem_data(content.get(), &data);
            unsigned char sha1[20];
            SHA1(reinterpret_cast<const unsigned char*>(signed_bytes.constData()), size_t(signed_bytes.size()), sha1);
            out.intact = n == 20 && memcmp(data, sha1, 20) == 0;
        }
    } else {
        ossl::BioPtr content = ossl::memory_bio(signed_bytes);
        out.intact = CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, flags | CMS_DETACHED) == 1;
    }
    // Failed checks leave entries in OpenSSL's error queue; clearing it keeps them out of the
    // report of some later call.
    ERR_clear_error();

    const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (at >= 0) {
        ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, at), 0);
        if (t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME))
            out.signing_time = ossl::to_datetime(reinterpret_cast<const ASN1_TIME*>(t->value.asn1_string));
    }
    // Has to run before chain_trusted, which judges the path at the token's time when there is
    // one.
    out.timestamped = check_timestamp(si, out);
    ERR_clear_error();
    if (signer)
        out.trusted = chain_trusted(signer, certs, roots, intermediates, out.timestamped ? out.timestamp_time : std::nullopt);
    return out;
}

}  // namespace vivuruzoriz::signing
