/*
 * Encrypts PDFs for the holders of certificates and decrypts them again, with OpenSSL doing the
 * cryptography and MuPDF handling the file. To encrypt, a random seed and the permission bits are
 * sealed in one CMS envelope per recipient, and the file key is a hash over the seed and the
 * envelopes in order. Decrypting goes the other way: an EnvelopeDecrypter opens the first envelope
 * it can, the same hash gives the key, and MuPDF writes a plain copy. The recipients' certificates
 * are put in the catalog before encrypting, so that decrypting can list them again.
 */
#include "core/document/cert_encryption.h"

#include "core/document/permission_bits.h"

#include "core/base/openssl_util.h"
#include "core/mupdf/document.h"
#include "core/mupdf/file_key.h"
#include "core/base/error_log.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vivuruzoriz {
namespace {

// Tolerate a missing PDF MAC (ISO/TS 32004).
constexpr int PK_NO_MAC_NEEDED = permission_bits::bit(13);

// Bytes of random seed at the start of an envelope's content. Four permission bytes follow, which
// makes 24 in all.
constexpr int SEED_SIZE = 20;
// The trailer key /Encrypt is renamed in place (same length, so offsets stay right) to
// let MuPDF, which knows no public-key handler, read the file's structure.
const QByteArray ENCRYPT_KEY = "/Encrypt";
// decrypt_with looks the dictionary up under this name, without the slash, and deletes the entry
// before it writes the plain copy.
const QByteArray HIDDEN_KEY = "/EncrypX";

const QString OPEN_FAILED = QStringLiteral("The Digital ID couldn't be opened. Check the password.");

using ossl::BioPtr;
using ossl::CmsPtr;
using ossl::Deleter;
using ossl::load_providers;
using ossl::memory_bio;
using ossl::PkeyPtr;
using ossl::to_der;
using ossl::X509Ptr;
using ossl::X509StackPtr;
using P12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;

QString openssl_error(const char* fallback) { return ossl::last_error(fallback); }

QByteArray read_file_or_throw(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Could not read %1: %2.").arg(path, f.errorString()));
    return f.readAll();
}

X509Ptr parse_der(const QByteArray& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    // d2i_X509 moves p past the bytes it used, which is how the next check notices anything left
    // over.
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    if (cert && p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        cert.reset();  // trailing bytes: not one whole certificate
    return cert;
}

// Hashes the parts as one run of bytes, so their order changes the result but the borders between
// them don't.
QByteArray sha(const EVP_MD* md, const QList<QByteArray>& parts)
{
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> c(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!c || !EVP_DigestInit_ex(c.get(), md, nullptr))
        throw PdfError(openssl_error("digest failed"));
    for (const QByteArray& part : parts)
        EVP_DigestUpdate(c.get(), part.constData(), size_t(part.size()));
    EVP_DigestFinal_ex(c.get(), out, &n);
    return QByteArray(reinterpret_cast<const char*>(out), int(n));
}

// Most significant byte first. The unsigned copy keeps the shifts free of sign trouble: -4 becomes
// FF FF FF FC.
QByteArray big_endian(int v)
{
    const auto u = quint32(v);
    QByteArray b(4, '\0');
    b[0] = char(u >> 24);
    b[1] = char(u >> 16);
    b[2] = char(u >> 8);
    b[3] = char(u);
    return b;
}

// Needs at least four bytes; decrypt_with checks the length before it cuts them out. Without the
// quint8 casts a byte of 0x80 or more could be sign-extended and overwrite the higher ones. FF FF
// FF FC gives -4 again.
int from_big_endian(const QByteArray& b)
{
    return int((quint32(quint8(b[0])) << 24) | (quint32(quint8(b[1])) << 16) | (quint32(quint8(b[2])) << 8) |
               quint32(quint8(b[3])));
}

QByteArray envelope_for(const QByteArray& der, const QByteArray& content)
{
    X509Ptr cert = parse_der(der);
    if (!cert)
        throw PdfError(QStringLiteral("A recipient's certificate couldn't be read."));
    X509StackPtr certs(sk_X509_new_null());
    // The stack gets a copy of its own, because cert frees the original at the end of this
    // function.
    sk_X509_push(certs.get(), X509_dup(cert.get()));
    BioPtr in = memory_bio(content);
    // Key usage is not checked: any certificate can be a recipient.
    CmsPtr cms(CMS_encrypt(certs.get(), in.get(), EVP_aes_256_cbc(), CMS_BINARY));
    if (!cms)
        throw PdfError(QStringLiteral("Encrypting for %1 failed: %2")
                           .arg(certificate_name(der), openssl_error("no envelope")));
    unsigned char* out = nullptr;
    // Given a null pointer, i2d allocates the buffer itself, so the bytes are copied into the
    // result and the buffer goes back through OPENSSL_free.
    const int n = i2d_CMS_ContentInfo(cms.get(), &out);
    if (n <= 0)
        throw PdfError(openssl_error("envelope failed"));
    QByteArray blob(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    return blob;
}

QByteArray hide_encrypt_key(QByteArray data)
{
    qsizetype at = 0;
    while ((at = data.indexOf(ENCRYPT_KEY, at)) >= 0) {
        const qsizetype end = at + ENCRYPT_KEY.size();
        // A match at the very end of the data is treated as if a space followed.
        const char next = end < data.size() ? data[end] : ' ';
        // A regular character after the match means a longer name that only begins the same way.
        // "/EncryptMetadata" goes on with "M" and is left alone, while "/Encrypt 5 0 R" goes on
        // with a space and becomes "/EncrypX 5 0 R".
        const bool regular = (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') ||
                             (next >= '0' && next <= '9') || next == '_' || next == '.' || next == '-';
        if (!regular)
            data.replace(at, HIDDEN_KEY.size(), HIDDEN_KEY);
        at = end;
    }
    return data;
}

// Accepts a single string or an array of strings, since recipients can be written either way.
// Array items of another type are passed over, and any other value gives an empty list.
QList<QByteArray> strings_of(const mupdf::Obj& value)
{
    QList<QByteArray> out;
    const mupdf::Obj v = value.resolve();
    if (v.is_string()) {
        out << v.string_bytes();
    } else if (v.is_array()) {
        for (int i = 0; i < v.len(); ++i) {
            const mupdf::Obj item = v.at(i).resolve();
            if (item.is_string())
                out << item.string_bytes();
        }
    }
    return out;
}

// Opens envelopes with a private key and certificate held in memory. An empty result means the
// envelope can't be parsed or is meant for someone else, and decrypt_with goes on to the next one.
// An exception means it is meant for this certificate but didn't open, and that ends the search.
class Pkcs12Decrypter : public EnvelopeDecrypter {
public:
    Pkcs12Decrypter(PkeyPtr key, X509Ptr cert) : key_(std::move(key)), cert_(std::move(cert)) {}
    QByteArray certificate() const override { return to_der(cert_.get()); }
    std::optional<QByteArray> open_envelope(const QByteArray& envelope) override
    {
        BioPtr in = memory_bio(envelope);
        CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
        if (!cms) {
            // The failed parse leaves entries in OpenSSL's error queue, which could otherwise turn
            // up in the message of a later, unrelated failure.
            ERR_clear_error();
            return std::nullopt;
        }
        // Asked before decrypting, because a failure of CMS_decrypt alone wouldn't tell another
        // person's envelope from a damaged one.
        if (!made_for_me(cms.get()))
            return std::nullopt;
        BioPtr out(BIO_new(BIO_s_mem()));
        ERR_clear_error();
        if (!CMS_decrypt(cms.get(), key_.get(), cert_.get(), nullptr, out.get(), CMS_BINARY))
            throw std::runtime_error(openssl_error("the envelope could not be opened").toStdString());
        char* data = nullptr;
        // data points into the memory BIO's own buffer, so the bytes have to be copied before out
        // is freed.
        const long n = BIO_get_mem_data(out.get(), &data);
        return QByteArray(data, int(n));
    }

private:
    // Envelopes name their recipients by issuer and serial number (or key id).
    bool made_for_me(CMS_ContentInfo* cms) const
    {
        // The get0 calls hand out pointers that still belong to the CMS structure, so nothing is
        // freed here.
        STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms);
        for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
            CMS_RecipientInfo* ri = sk_CMS_RecipientInfo_value(infos, i);
            const int type = CMS_RecipientInfo_type(ri);
            if (type == CMS_RECIPINFO_TRANS && CMS_RecipientInfo_ktri_cert_cmp(ri, cert_.get()) == 0)
                return true;
            // A key transport entry, as used with RSA, names one recipient. A key agreement entry,
            // as used with elliptic curves, can hold several encrypted keys, each with a recipient
            // of its own, so they are compared one by one.
            if (type == CMS_RECIPINFO_AGREE) {
                STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(ri);
                for (int k = 0; k < sk_CMS_RecipientEncryptedKey_num(keys); ++k) {
                    if (CMS_RecipientEncryptedKey_cert_cmp(sk_CMS_RecipientEncryptedKey_value(keys, k),
                                                           cert_.get()) == 0)
                        return true;
                }
            }
        }
        ERR_clear_error();
        return false;
    }

    PkeyPtr key_;
    X509Ptr cert_;
};

// Reads a PKCS#12 file; nothing when it cannot be read with that password.
std::optional<std::pair<PkeyPtr, X509Ptr>> read_pfx(const QString& path, const QString& password)
{
    load_providers();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = f.readAll();
    BioPtr in = memory_bio(data);
    P12Ptr p12(d2i_PKCS12_bio(in.get(), nullptr));
    if (!p12) {
        ERR_clear_error();
        return std::nullopt;
    }
    const QByteArray pw = password.toUtf8();
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const int ok = PKCS12_parse(p12.get(), pw.constData(), &key, &cert, &ca);
    // The additional CA certificates from the file aren't used. The call does nothing when the
    // stack is null.
    sk_X509_pop_free(ca, X509_free);
    ERR_clear_error();
    if (!ok)
        return std::nullopt;
    // Either pointer can be null although parsing succeeded, as a PKCS#12 file need not hold both
    // a key and a certificate. Callers have to test the one they use.
    return std::make_pair(PkeyPtr(key), X509Ptr(cert));
}

}  // namespace

// --- CertificateProtection ---

void CertificateProtection::validate() const
{
    // Without a recipient there would be no envelope, and nobody could get the seed back.
    if (recipients.isEmpty())
        throw PdfError(QStringLiteral("Add at least one recipient's certificate."));
}

QStringList CertificateProtection::names() const
{
    QStringList out;
    for (const QByteArray& der : recipients)
        out << certificate_name(der);
    return out;
}

// Makes the number that make_certificate_key seals in the envelopes; decrypt_with later turns its
// bits back into the allow flags.
int CertificateProtection::permissions() const
{
    // Comments bring form filling with them for certificate recipients.
    return permission_bits::allowed(allow_print, allow_copy, allow_edit, allow_comments,
                                    allow_forms || allow_comments) |
           PK_NO_MAC_NEEDED;
}

// --- Certificates ---

QString certificate_name(const QByteArray& der)
{
    const X509Ptr cert = parse_der(der);
    // A placeholder in place of an exception keeps names() and the error messages that call this
    // working with a damaged certificate.
    if (!cert) {
        ERR_clear_error();
        return QStringLiteral("(unreadable certificate)");
    }
    return ossl::subject_name(cert.get());
}

QList<QByteArray> load_certificate_file(const QString& path)
{
    const QByteArray data = read_file_or_throw(path);
    const QString name = QFileInfo(path).fileName();
    const auto refuse = [&](const QString& why) {
        return PdfError(QStringLiteral("%1 isn't a certificate file: %2").arg(name, why));
    };
    QList<QByteArray> out;
    // The marker tells PEM text, which may hold several certificates, from DER, which is exactly
    // one. A single block that doesn't parse refuses the whole file, even if good ones came before
    // it.
    if (data.contains("-----BEGIN")) {
        for (const ossl::PemBlock& block : ossl::pem_blocks(data)) {
            if (!parse_der(block.der))
                throw refuse(openssl_error("a block is not an X.509 certificate"));
            out << block.der;
        }
        if (out.isEmpty())
            throw refuse(QStringLiteral("no certificate found in it"));
        return out;
    }
    if (!parse_der(data))
        throw refuse(openssl_error("not an X.509 certificate"));
    return {data};
}

QByteArray certificate_from_pfx(const QString& path, const QString& password)
{
    auto pfx = read_pfx(path, password);
    // read_pfx doesn't tell why it failed, so a missing file, a damaged one and a wrong password
    // all end in the same message.
    if (!pfx)
        throw PdfError(OPEN_FAILED);
    if (!pfx->second)
        throw PdfError(QStringLiteral("That Digital ID has no certificate."));
    return to_der(pfx->second.get());
}

// --- Encrypting ---

CertificateKey make_certificate_key(const CertificateProtection& protection)
{
    protection.validate();
    QByteArray seed(SEED_SIZE, '\0');
    // Any result but 1 means the seed wasn't filled, and the file key would then rest on bytes
    // that aren't random.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), SEED_SIZE) != 1)
        throw PdfError(openssl_error("no random bytes"));
    // The same 24 bytes go to every recipient, so each of them arrives at the same file key
    // whichever envelope they open.
    const QByteArray content = seed + big_endian(protection.permissions());
    CertificateKey key;
    for (const QByteArray& der : protection.recipients)
        key.envelopes << envelope_for(der, content);
    // The key depends on the exact bytes and order of the envelopes. They must be written to the
    // file just as they stand here, or decrypt_with works out a different key. SHA-256 gives the
    // 32 bytes that AES-256 needs. The seed is new on each call, so calling again for the same
    // recipients gives another key.
    key.file_key = sha(EVP_sha256(), QList<QByteArray>{seed} + key.envelopes);
    return key;
}

// Keeps the whole certificates in the catalog, because an envelope identifies its recipient
// without carrying the certificate. decrypt_with reads them back from the same key.
void record_recipients(mupdf::Document& doc, const CertificateProtection& protection)
{
    mupdf::Obj list = doc.new_array(int(protection.recipients.size()));
    for (const QByteArray& der : protection.recipients)
        list.push(mupdf::Document::new_string(der));
    doc.catalog().put(RECIPIENTS_KEY, list);
}

// Describes AES-256 with a single crypt filter for both streams and strings. StmF and StrF must
// match the filter's name in CF, since readers find it that way, and the recipients sit inside the
// filter, where decrypt_with looks first.
mupdf::Obj certificate_encrypt_dict(mupdf::Document& doc, const QList<QByteArray>& envelopes)
{
    mupdf::Obj recipients = doc.new_array(int(envelopes.size()));
    for (const QByteArray& e : envelopes)
        recipients.push(mupdf::Document::new_string(e));
    mupdf::Obj filter = doc.new_dict();
    filter.put_name("Type", "CryptFilter");
    filter.put_name("CFM", "AESV3");
    filter.put_int("Length", 256);
    filter.put_name("AuthEvent", "DocOpen");
    filter.put("Recipients", recipients);
    // Tied to the hash in make_certificate_key: with false here, four FF bytes would have to be
    // added to it, as decrypt_with does. The entry in the outer dictionary below has to agree.
    filter.put_bool("EncryptMetadata", true);
    mupdf::Obj filters = doc.new_dict();
    filters.put("DefaultCryptFilter", filter);
    mupdf::Obj dict = doc.new_dict();
    dict.put_name("Filter", "Adobe.PubSec");
    dict.put_name("SubFilter", "adbe.pkcs7.s5");
    dict.put_int("V", 5);
    dict.put_int("Length", 256);
    dict.put("CF", filters);
    dict.put_name("StmF", "DefaultCryptFilter");
    dict.put_name("StrF", "DefaultCryptFilter");
    dict.put_bool("EncryptMetadata", true);
    return dict;
}

QByteArray encrypt_bytes(const QByteArray& plain, const CertificateProtection& protection)
{
    protection.validate();

    // The recipients travel inside the document, encrypted with it.
    QByteArray tidy;
    {
        // The first pass writes a plain, compressed copy that already holds the recipient list.
        // The second pass opens that copy and encrypts it, list included.
        mupdf::Document doc = mupdf::Document::open_bytes(plain);
        record_recipients(doc, protection);
        tidy = doc.write({.garbage = 1, .compress = true, .use_objstms = true,
                          .encryption = mupdf::WriteOptions::Encryption::None});
    }

    const CertificateKey key = make_certificate_key(protection);
    mupdf::Document doc = mupdf::Document::open_bytes(tidy);
    // The dictionary and the key must come from the same make_certificate_key call, as the key is
    // a hash over these very envelopes.
    return mupdf::write_with_file_key(doc, certificate_encrypt_dict(doc, key.envelopes), key.file_key);
}

// Looks for the handler's name in the raw bytes without parsing the PDF. True therefore means that
// the name occurs somewhere in the file, not that it can be decrypted; a file that can't be opened
// gives false.
bool is_certificate_encrypted(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Asked of every file opened, before its first page: read a piece at a time into one
    // buffer (not copied whole, nor mapped, which a file cut short meanwhile would crash),
    // each piece after the first starting with the end of the one before, in case the name
    // lies across the two.
    const QByteArrayView name(PUBSEC);
    constexpr qint64 PIECE = 256 * 1024;
    // Room for a full piece behind the bytes kept from the last one, which are at least one fewer
    // than the name has.
    QByteArray buffer(PIECE + name.size(), Qt::Uninitialized);
    qint64 kept = 0;
    for (;;) {
        const qint64 got = f.read(buffer.data() + kept, PIECE);
        // Zero is the end of the file and a negative number a read error; both answer false.
        if (got <= 0)
            return false;
        const QByteArrayView piece(buffer.constData(), kept + got);
        if (piece.contains(name))
            return true;
        // One byte less than the name is enough, because a whole name would have been found
        // already. For a name of 12 bytes, 11 are carried over. The minimum covers a read that
        // brought in less than that.
        kept = std::min<qint64>(name.size() - 1, piece.size());
        // memmove, because after a short read the two ranges can overlap.
        std::memmove(buffer.data(), piece.constData() + piece.size() - kept, size_t(kept));
    }
}

// --- Decrypting ---

std::optional<DecryptedPdf> decrypt_with(const QByteArray& encrypted, EnvelopeDecrypter& decrypter)
{
    load_providers();
    const auto failed = [](const QString& why, const QString& detail = {}) {
        return PdfError(QStringLiteral("This file couldn't be decrypted with that Digital ID: %1").arg(why), detail);
    };
    QByteArray plain;
    int flags = 0;
    try {
        // With the key renamed, MuPDF opens the file as if it weren't encrypted. Strings and
        // streams stay unreadable until use_file_key is called further down.
        mupdf::Document doc = mupdf::Document::open_bytes(hide_encrypt_key(encrypted));
        QList<QByteArray> envelopes;
        QByteArray method;
        bool encrypt_metadata = true;
        int version = 0;
        {
            const mupdf::Obj dict = doc.trailer().get("EncrypX").resolve();
            if (!dict.is_dict() || !dict.get("Filter").is_name("Adobe.PubSec"))
                throw failed(QStringLiteral("it isn't encrypted for certificates"));
            version = int(dict.get("V").to_int());
            const mupdf::Obj filter = dict.get("CF").resolve().get(dict.get("StmF").name().constData()).resolve();
            envelopes = strings_of(filter.is_dict() ? filter.get("Recipients") : mupdf::Obj());
            // Some files list the recipients in the encryption dictionary itself and not in a
            // crypt filter.
            if (envelopes.isEmpty())
                envelopes = strings_of(dict.get("Recipients"));
            method = filter.is_dict() ? filter.get("CFM").name() : QByteArray();
            mupdf::Obj meta = filter.is_dict() ? filter.get("EncryptMetadata") : mupdf::Obj();
            if (!meta.is_bool())
                meta = dict.get("EncryptMetadata");
            // A flag that is missing from both places counts as true, which is the default in the
            // PDF standard. The filter's own value goes before the dictionary's.
            encrypt_metadata = !meta.is_bool() || meta.to_bool();
        }
        std::optional<QByteArray> content;
        for (const QByteArray& e : envelopes) {
            content = decrypter.open_envelope(e);
            if (content)
                break;
        }
        // No envelope was meant for this key. That is not an error here: decrypt_with_pfx gives it
        // a message of its own, and decrypt_with_windows moves on to the next provider.
        if (!content)
            return std::nullopt;
        // Shorter content would leave the seed or the permissions incomplete. Anything after the
        // first 24 bytes is ignored.
        if (content->size() < SEED_SIZE + 4)
            throw failed(QStringLiteral("its key envelope is too short"));
        flags = from_big_endian(content->mid(SEED_SIZE, 4));

        QList<QByteArray> parts{content->left(SEED_SIZE)};
        // Every envelope goes into the hash in file order, not just the one that was opened,
        // because the key was made over the whole list.
        parts += envelopes;
        if (!encrypt_metadata)
            parts << QByteArray(4, '\xff');
        QByteArray key;
        // A file that names no method but has version 5 is taken as AES-256. AESV2 is AES with a
        // 128-bit key, so the 20 bytes of SHA-1 are cut to 16.
        if (method == "AESV3" || (method.isEmpty() && version == 5))
            key = sha(EVP_sha256(), parts);
        else if (method == "AESV2")
            key = sha(EVP_sha1(), parts).left(16);
        else
            throw failed(QStringLiteral("the encryption method %1 isn't supported")
                             .arg(QString::fromLatin1(method.isEmpty() ? "(none)" : method)));
        mupdf::use_file_key(doc, key);
        // Has to happen before writing, or the plain copy would still carry the old encryption
        // dictionary under its changed name.
        doc.trailer().del("EncrypX");
        plain = doc.write({.garbage = 1, .encryption = mupdf::WriteOptions::Encryption::None});
    } catch (const mupdf::MupdfError& e) {
        throw failed(e.reason(), e.detail());
    } catch (const PdfError&) {
        throw;  // the key provider's own words
    } catch (const std::exception& e) {
        // The runtime_error from Pkcs12Decrypter ends up here, so callers get it as a PdfError
        // like the other failures.
        throw failed(QString::fromStdString(e.what()));
    }

    CertificateProtection protection;
    protection.allow_print = (flags & permission_bits::PRINT) != 0;
    protection.allow_copy = (flags & permission_bits::COPY) != 0;
    protection.allow_edit = (flags & permission_bits::MODIFY) != 0;
    protection.allow_comments = (flags & permission_bits::ANNOTATE) != 0;
    protection.allow_forms = (flags & permission_bits::FORMS) != 0;
    try {
        // The recipient list was encrypted along with the document, so it can't be read before the
        // plain copy exists.
        mupdf::Document doc = mupdf::Document::open_bytes(plain);
        for (const QByteArray& der : strings_of(doc.catalog().get(RECIPIENTS_KEY).resolve().is_array()
                                                    ? doc.catalog().get(RECIPIENTS_KEY)
                                                    : mupdf::Obj()))
            protection.recipients << der;
    } catch (const mupdf::MupdfError& e) {
        throw failed(e.reason(), e.detail());
    }
    // A file without the list, such as one from another program, still has a known recipient:
    // whoever just opened it. recipients_known tells the caller that there may be more.
    if (protection.recipients.isEmpty()) {
        protection.recipients = {decrypter.certificate()};
        protection.recipients_known = false;
    }
    return DecryptedPdf{plain, protection};
}

DecryptedPdf decrypt_with_pfx(const QByteArray& encrypted, const QString& pfx_path, const QString& password)
{
    auto pfx = read_pfx(pfx_path, password);
    if (!pfx || !pfx->first || !pfx->second)
        throw PdfError(OPEN_FAILED);
    Pkcs12Decrypter decrypter(std::move(pfx->first), std::move(pfx->second));
    auto result = decrypt_with(encrypted, decrypter);
    // There is just one Digital ID to try here, so finding no matching envelope becomes an error.
    if (!result)
        throw PdfError(QStringLiteral("This file wasn't encrypted for that Digital ID."));
    return *result;
}

DecryptedPdf decrypt_with_windows(const QByteArray& encrypted, const std::optional<WindowsKeyProviders>& providers)
{
    // This platform has no Windows certificate store: without given providers there is none.
    const WindowsKeyProviders list = providers.value_or(WindowsKeyProviders{});
    // Closes the providers however the function is left: by the return inside the loop, by the
    // throws at the end or by an exception the loop doesn't catch. It holds a reference to list,
    // which must therefore be declared before it.
    struct CloseAll {
        const WindowsKeyProviders& list;
        ~CloseAll()
        {
            for (const auto& p : list) {
                // An exception leaving a destructor during unwinding would end the program.
                // Catching around each close also lets the remaining providers have their turn.
                try {
                    p->close();
                } catch (...) {
                    log_recovered(QStringLiteral("Closing a key provider"), std::current_exception(),
                                  QStringLiteral("The providers are closed as far as they can be."));
                }
            }
        }
    } closer{list};
    QStringList errors;
    for (const auto& provider : list) {
        try {
            if (auto result = decrypt_with(encrypted, provider->envelope_decrypter()))
                return *result;
        } catch (const PdfError& e) {
            // One provider's failure doesn't stop the search. Its message is kept, and is shown
            // only if no later provider succeeds.
            errors << provider->subject_name() + QStringLiteral(": ") + e.message();
        }
    }
    // At least one certificate matched or was tried and failed, so the reasons are listed, one to
    // a line. With no errors, either no provider's certificate fitted or the list was empty, and
    // NoWindowsCertificate says so.
    if (!errors.isEmpty())
        throw PdfError(QStringLiteral("This file is encrypted for a certificate in Windows, but it couldn't be used:\n") +
                       errors.join(QLatin1Char('\n')));
    throw NoWindowsCertificate();
}

}  // namespace vivuruzoriz
