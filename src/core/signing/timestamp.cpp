/*
 * Asks a timestamp server for an RFC 3161 token over a digest and checks the answer before handing
 * the token on. The base client encodes the request, passes its bytes to the virtual exchange()
 * and decodes what comes back; the HTTP subclass only carries bytes and knows nothing of their
 * content. The nonce lives for one call and ties the reply to its request. Failures of either
 * layer surface as PdfError.
 */
#include "core/signing/timestamp.h"

#include "core/base/errors.h"
#include "core/base/openssl_util.h"
#include "core/storage/web_client.h"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <mutex>

namespace vivuruzoriz::signing {
namespace {

using TsReqPtr = std::unique_ptr<TS_REQ, ossl::Deleter<TS_REQ, TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, ossl::Deleter<TS_RESP, TS_RESP_free>>;
using IntPtr = std::unique_ptr<ASN1_INTEGER, ossl::Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;

// Answers larger than this are not timestamp replies.
constexpr size_t MAX_REPLY = 1 << 20;

PdfError bad_reply(const QString& why)
{
    return PdfError(QStringLiteral("The timestamp server's answer couldn't be used: %1").arg(why));
}

// Curl calls this for each chunk of the body. Returning a count other than size * n makes curl
// abort, so exchange() throws instead of returning a cut-off reply.
size_t collect(char* data, size_t size, size_t n, void* user)
{
    auto* out = static_cast<QByteArray*>(user);
    // The bytes already held count too, so the limit is on the whole reply: 1,048,000 held plus
    // 576 new is exactly 1 << 20 and passes, one byte more stops the transfer.
    if (size_t(out->size()) + size * n > MAX_REPLY)
        return 0;  // curl reports a write error
    out->append(data, qsizetype(size * n));
    return size * n;
}

}  // namespace

QByteArray Rfc3161Client::timestamp_token(const QByteArray& digest)
{
    TsReqPtr req(TS_REQ_new());
    TS_REQ_set_version(req.get(), 1);
    std::unique_ptr<TS_MSG_IMPRINT, ossl::Deleter<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>> imprint(TS_MSG_IMPRINT_new());
    std::unique_ptr<X509_ALGOR, ossl::Deleter<X509_ALGOR, X509_ALGOR_free>> alg(X509_ALGOR_new());
    // The algorithm is fixed, so the caller must pass a 32-byte SHA-256 digest.
    X509_ALGOR_set0(alg.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    TS_MSG_IMPRINT_set_algo(imprint.get(), alg.get());
    TS_MSG_IMPRINT_set_msg(imprint.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(digest.constData())),
                           int(digest.size()));
    // The setter copies the imprint, so algorithm and digest must be in it by now.
    TS_REQ_set_msg_imprint(req.get(), imprint.get());
    unsigned char nonce_bytes[8];
    RAND_bytes(nonce_bytes, sizeof nonce_bytes);
    // With the top bit clear the number stays below 2^63, and its DER form needs no extra leading
    // zero byte: a first byte of 0xff becomes 0x7f.
    nonce_bytes[0] &= 0x7f;
    std::unique_ptr<BIGNUM, ossl::Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(nonce_bytes, sizeof nonce_bytes, nullptr));
    IntPtr nonce(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    TS_REQ_set_nonce(req.get(), nonce.get());
    // Asks the server to put its signing certificate in the token.
    TS_REQ_set_cert_req(req.get(), 1);
    unsigned char* der = nullptr;
    const int n = i2d_TS_REQ(req.get(), &der);
    if (n <= 0)
        throw PdfError(QStringLiteral("The timestamp request couldn't be made: %1").arg(ossl::last_error("?")));
    const QByteArray request(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);

    const QByteArray reply = exchange(request);
    // d2i advances the pointer it is given, hence a separate variable.
    const auto* p = reinterpret_cast<const unsigned char*>(reply.constData());
    TsRespPtr resp(d2i_TS_RESP(nullptr, &p, long(reply.size())));
    if (!resp)
        throw bad_reply(QStringLiteral("it is not a timestamp reply"));
    // 0 means granted and 1 granted with modifications; other values, such as 2 for rejection,
    // carry no usable token.
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get())));
    if (status != 0 && status != 1)
        throw bad_reply(QStringLiteral("the request was refused (status %1)").arg(status));
    // Both pointers belong to resp and must not be freed here.
    PKCS7* token = TS_RESP_get_token(resp.get());
    TS_TST_INFO* info = TS_RESP_get_tst_info(resp.get());
    if (!token || !info)
        throw bad_reply(QStringLiteral("it carries no token"));
    const ASN1_OCTET_STRING* got = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info));
    if (QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(got)), ASN1_STRING_length(got)) != digest)
        throw bad_reply(QStringLiteral("it stamps another digest"));
    // The nonce is optional in a reply, so a missing one counts as a mismatch.
    const ASN1_INTEGER* got_nonce = TS_TST_INFO_get_nonce(info);
    if (!got_nonce || ASN1_INTEGER_cmp(got_nonce, nonce.get()) != 0)
        throw bad_reply(QStringLiteral("it answers another request"));
    unsigned char* token_der = nullptr;
    const int tn = i2d_PKCS7(token, &token_der);
    if (tn <= 0)
        throw bad_reply(ossl::last_error("the token couldn't be encoded"));
    QByteArray out(reinterpret_cast<const char*>(token_der), tn);
    OPENSSL_free(token_der);
    return out;
}

QByteArray HttpTimestamper::exchange(const QByteArray& request)
{
    prepare_web_client();
    std::unique_ptr<CURL, ossl::Deleter<CURL, curl_easy_cleanup>> curl(curl_easy_init());
    if (!curl)
        throw PdfError(QStringLiteral("The timestamp server couldn't be reached: no HTTP client."));
    QByteArray reply;
    char error[CURL_ERROR_SIZE] = {0};
    const QByteArray url = url_.toUtf8();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/timestamp-query");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Curl keeps only the pointer, so request must outlive the transfer. The size is set
    // explicitly because DER can contain zero bytes, where a string length would stop.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(request.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(timeout_seconds_));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(timeout_seconds_));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // Curl reads the header list during the transfer; freeing it here, before the throws below,
    // covers every outcome.
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        const QString why = error[0] ? QString::fromUtf8(error) : QString::fromUtf8(curl_easy_strerror(rc));
        throw PdfError(QStringLiteral("The timestamp server %1 couldn't be reached: %2").arg(url_, why));
    }
    // Redirects aren't followed, so a 302 ends here as an error too.
    if (code != 200)
        throw PdfError(QStringLiteral("The timestamp server %1 answered with HTTP status %2.").arg(url_).arg(code));
    return reply;
}

}  // namespace vivuruzoriz::signing
