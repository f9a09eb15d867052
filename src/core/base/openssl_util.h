#pragma once
// Owning handles and small helpers over OpenSSL, for signing and certificate encryption.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

namespace vivuruzoriz::ossl {

template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
void free_x509_stack(STACK_OF(X509)* s);
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), free_x509_stack>>;

// The default provider and the legacy one (old Digital ID files use RC2 and 3DES).
void load_providers();
// The oldest queued OpenSSL error as text, or fallback; clears the queue.
QString last_error(const char* fallback);

// One whole certificate: trailing bytes or a parse failure give null.
X509Ptr parse_certificate(const QByteArray& der);
QByteArray to_der(X509* cert);
X509StackPtr stack_of(const QList<QByteArray>& ders);

bool is_pem(const QByteArray& data);
struct PemBlock {
    QByteArray type;  // "CERTIFICATE", "PRIVATE KEY", ...
    QByteArray der;
};
QList<PemBlock> pem_blocks(const QByteArray& data);
bool is_certificate_block(const QByteArray& type);

// The name in RFC 2253 form; its common name, else that form.
QString readable_name(X509_NAME* name);
QString common_name_or_readable(X509_NAME* name);
// The subject's common name, else the subject in RFC 2253 form.
QString subject_name(X509* cert);
QString subject_readable(X509* cert);
QString subject_name_of(const QByteArray& der);  // "Unknown signer" when unreadable

QByteArray sha256(const QByteArray& data);
std::optional<QDateTime> to_datetime(const ASN1_TIME* t);
BioPtr memory_bio(const QByteArray& data);

}  // namespace vivuruzoriz::ossl
