/*
 * Wraps OpenSSL's C calls so that callers deal in owning handles, DER bytes and Qt values.
 * Certificates enter through parse_certificate, on which stack_of and subject_name_of build; names
 * leave through readable_name, the fallback of common_name_or_readable. OpenSSL queues errors per
 * thread, so several helpers empty the queue after a failure they expect, and last_error has to be
 * called before another helper clears it.
 */
#include "core/base/openssl_util.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <ctime>
#include <mutex>

namespace vivuruzoriz::ossl {

void free_x509_stack(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }

void load_providers()
{
    static std::once_flag once;
    // Loading a provider by hand turns off OpenSSL's automatic loading of the default one, so both
    // are named. Threads that arrive during the first call wait until it is done.
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
        // A legacy provider that can't be loaded is tolerated; its error must not turn up later in
        // last_error.
        ERR_clear_error();
    });
}

QString last_error(const char* fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return QString::fromLatin1(fallback);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof(buf));
    return QString::fromLatin1(buf);
}

X509Ptr parse_certificate(const QByteArray& der)
{
    const auto* start = reinterpret_cast<const unsigned char*>(der.constData());
    const unsigned char* p = start;
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    // d2i_X509 moves p past what it read. If the certificate takes 990 of 1000 bytes, p stops at
    // start + 990 and the result is dropped.
    if (cert && p != start + der.size())
        cert.reset();
    // A certificate whose key or names cannot be decoded is no use to us either.
    if (cert && (!X509_get0_pubkey(cert.get()) || !X509_get_subject_name(cert.get())))
        cert.reset();
    return cert;
}

QByteArray to_der(X509* cert)
{
    unsigned char* out = nullptr;
    // With out null, OpenSSL allocates the buffer itself, so it is copied and then freed here.
    const int n = i2d_X509(cert, &out);
    if (n <= 0)
        return {};
    QByteArray der(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    return der;
}

X509StackPtr stack_of(const QList<QByteArray>& ders)
{
    X509StackPtr s(sk_X509_new_null());
    for (const QByteArray& der : ders) {
        // Unreadable entries are skipped, so the stack can be shorter than the list. release()
        // hands the certificate to the stack, whose deleter frees it.
        if (X509Ptr c = parse_certificate(der))
            sk_X509_push(s.get(), c.release());
    }
    return s;
}

bool is_pem(const QByteArray& data) { return data.contains("-----BEGIN "); }

QList<PemBlock> pem_blocks(const QByteArray& data)
{
    QList<PemBlock> out;
    BioPtr in = memory_bio(data);
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* body = nullptr;
        long len = 0;
        if (!PEM_read_bio(in.get(), &name, &header, &body, &len))
            break;
        out.append({QByteArray(name), QByteArray(reinterpret_cast<const char*>(body), int(len))});
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_cleanse(body, size_t(len));  // may be a private key
        OPENSSL_free(body);
    }
    // The loop ends on a failed read, and running out of blocks counts as one, so an error is
    // queued even after success.
    ERR_clear_error();
    return out;
}

bool is_certificate_block(const QByteArray& type)
{
    return type == "CERTIFICATE" || type == "X509 CERTIFICATE" || type == "TRUSTED CERTIFICATE";
}

QString readable_name(X509_NAME* name)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    if (X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253) < 0) {
        ERR_clear_error();
        return {};
    }
    char* data = nullptr;
    // The pointer is lent by the BIO and the text has no terminator, so it is copied by length
    // while out still lives.
    const long n = BIO_get_mem_data(out.get(), &data);
    return QString::fromUtf8(data, int(n));
}

QString common_name_or_readable(X509_NAME* name)
{
    // Starting at -1 searches from the first entry, so the first of several common names is taken.
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at >= 0) {
        unsigned char* utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
        if (n >= 0) {
            QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
            OPENSSL_free(utf8);
            if (!text.isEmpty())
                return text;
        }
        ERR_clear_error();
    }
    return readable_name(name);
}

QString subject_readable(X509* cert) { return readable_name(X509_get_subject_name(cert)); }

QString subject_name(X509* cert) { return common_name_or_readable(X509_get_subject_name(cert)); }

QString subject_name_of(const QByteArray& der)
{
    X509Ptr cert = parse_certificate(der);
    if (!cert)
        return QStringLiteral("Unknown signer");
    const QString name = subject_name(cert.get());
    return name.isEmpty() ? QStringLiteral("Unknown signer") : name;
}

QByteArray sha256(const QByteArray& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.constData(), size_t(data.size()), md, &n, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(md), int(n));
}

std::optional<QDateTime> to_datetime(const ASN1_TIME* t)
{
    if (!t)
        return std::nullopt;
    struct tm tm {};
    if (!ASN1_TIME_to_tm(t, &tm))
        return std::nullopt;
    // struct tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 is January
    // 2025.
    const QDate date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    const QTime time(tm.tm_hour, tm.tm_min, tm.tm_sec);
    return QDateTime(date, time, Qt::UTC);
}

BioPtr memory_bio(const QByteArray& data)
{
    // The BIO reads the bytes in place, so data must outlive it unchanged.
    return BioPtr(BIO_new_mem_buf(data.constData(), int(data.size())));
}

}  // namespace vivuruzoriz::ossl
