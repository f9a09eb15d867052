/*
 * Tests encryption of PDF files for the holders of certificates, from the bytes of the format up
 * to whole sessions. The suite makes three identities once, and the tests encrypt for some of them
 * and open the result with their Digital ID files. Small OpenSSL helpers repeat the decryption
 * apart from the tested code, so that a mistake made alike in writing and reading would still
 * show. Fake providers and decrypters take the place of the Windows certificate store. The last
 * tests follow a document through open, save, Save As and recovery, and check the file rights on
 * disk.
 */
#include "core/document/cert_encryption.h"
#include "core/document/session.h"
#include "core/mupdf/file_key.h"
#include "pdf_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <vector>

using namespace vivuruzoriz;
using test::read_file;
using test::write_file;

namespace {

// One certificate in two encodings. pfx is the path of the password-protected file with the
// private key, not its content.
struct Identity {
    QByteArray der;
    QString pfx;
    QByteArray pem;
};

QByteArray der_of(X509* cert)
{
    // With a null pointer i2d_X509 allocates the buffer itself, so it must be released with
    // OPENSSL_free once copied.
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    QByteArray der(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    return der;
}

QByteArray pem_of(X509* cert)
{
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the bytes are copied before the BIO is
    // freed.
    const long n = BIO_get_mem_data(b, &data);
    QByteArray pem(data, int(n));
    BIO_free(b);
    return pem;
}

// A self-signed certificate and its Digital ID file, made for this run only.
Identity make_identity(const QTemporaryDir& dir, const char* cn, const char* password = "secret")
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // The serial follows from the first letter: "Alice" gives 1000 + 65 = 1065, "Bob" 1066,
    // "Carol" 1067, and no name gives 1007. CMS finds a recipient by issuer and serial, so these
    // pairs must differ.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1000 + (cn ? cn[0] : 7));
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid for 86400 seconds, one day from now.
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test Org"), -1,
                               -1, 0);
    // Without a common name the subject is just the organisation, which is what the fallback in
    // certificate_name needs.
    if (cn)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                                   0);
    // The name is copied into the issuer, so this has to follow the last added entry. Signing
    // comes after that, because the signature covers all the fields set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    Identity id;
    id.der = der_of(cert);
    id.pem = pem_of(cert);
    // The zeros choose OpenSSL's default ciphers and iteration counts. Key and certificate stay
    // owned by this function and are freed below.
    PKCS12* p12 = PKCS12_create(password, cn ? cn : "id", key, cert, nullptr, 0, 0, 0, 0, 0);
    unsigned char* out = nullptr;
    const int n = i2d_PKCS12(p12, &out);
    id.pfx = write_file(dir, QString::fromUtf8(cn ? cn : "noname") + ".pfx",
                        QByteArray(reinterpret_cast<const char*>(out), n));
    OPENSSL_free(out);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
}

// Renames the trailer key so that MuPDF sees no encryption and opens the file with its strings and
// streams still encrypted. Both names have the same length, so the offsets in the cross-reference
// table stay right.
QByteArray hidden_encrypt(QByteArray data) { return data.replace("/Encrypt ", "/EncrypX "); }

// Opens one envelope with OpenSSL directly, apart from the code under test.
QByteArray open_envelope(const QByteArray& blob, const QString& pfx)
{
    QFile f(pfx);
    f.open(QIODevice::ReadOnly);
    const QByteArray data = f.readAll();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.constData());
    // d2i functions move the pointer they are given, hence the separate p here and b below.
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, long(data.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // The password is fixed, so this works only for identities made with the default one.
    PKCS12_parse(p12, "secret", &key, &cert, nullptr);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(blob.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &b, long(blob.size()));
    BIO* out = BIO_new(BIO_s_mem());
    QByteArray result;
    // An envelope that can't be parsed or decrypted leaves the result empty, which callers see as
    // a wrong size.
    if (cms && CMS_decrypt(cms, key, cert, nullptr, out, CMS_BINARY)) {
        char* d = nullptr;
        const long n = BIO_get_mem_data(out, &d);
        result = QByteArray(d, int(n));
    }
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    X509_free(cert);
    EVP_PKEY_free(key);
    PKCS12_free(p12);
    return result;
}

// Expects a 32-byte key and data that starts with the 16-byte initialization vector, as AESV3
// stores it. Data shorter than 16 bytes must not be passed. For 48 bytes, two blocks are
// decrypted: the update gives 16 bytes and holds back the last block, and the final call adds 0 to
// 15 more once the padding is removed. Bad padding, the usual sign of a wrong key, gives an empty
// result.
QByteArray aes256_cbc_decrypt(const QByteArray& key, const QByteArray& data)
{
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    QByteArray out(data.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(data.constData()));
    EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n1,
                      reinterpret_cast<const unsigned char*>(data.constData()) + 16, int(data.size() - 16));
    const bool ok = EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(c);
    return ok ? out.left(n1 + n2) : QByteArray();
}

QByteArray envelope(const QByteArray& der, const QByteArray& content, const EVP_CIPHER* cipher)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* cert = d2i_X509(nullptr, &p, long(der.size()));
    STACK_OF(X509)* certs = sk_X509_new_null();
    // The stack takes over the certificate, and sk_X509_pop_free below releases both.
    sk_X509_push(certs, cert);
    BIO* in = BIO_new_mem_buf(content.constData(), int(content.size()));
    // CMS_BINARY keeps the content as it is; otherwise line endings would be translated and random
    // bytes could change.
    CMS_ContentInfo* cms = CMS_encrypt(certs, in, cipher, CMS_BINARY);
    unsigned char* out = nullptr;
    // On failure out stays null and n is 0, so the caller gets an empty blob.
    const int n = cms ? i2d_CMS_ContentInfo(cms, &out) : 0;
    QByteArray blob(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    sk_X509_pop_free(certs, X509_free);
    return blob;
}

// Pages count from 0, so page 2 carries the text "(Page 3)". The page's Contents must be a single
// stream.
QString page_text(mupdf::Document& doc, int page)
{
    return QString::fromLatin1(doc.page_object(page).get("Contents").read_stream());
}

// The identities are shared by the tests of the suite, so no test may change them or their pfx
// files. Alice and Bob are the usual recipients; Carol is the one whose key must fail on their
// files.
class CertEncryption : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Comes first, because make_identity writes the pfx files into this folder.
        dir_ = new QTemporaryDir;
        alice_ = new Identity(make_identity(*dir_, "Alice Example"));
        bob_ = new Identity(make_identity(*dir_, "Bob Example"));
        carol_ = new Identity(make_identity(*dir_, "Carol Outsider"));
    }
    static void TearDownTestSuite()
    {
        delete alice_;
        delete bob_;
        delete carol_;
        delete dir_;
    }
    static QTemporaryDir* dir_;
    static Identity* alice_;
    static Identity* bob_;
    static Identity* carol_;
};
QTemporaryDir* CertEncryption::dir_ = nullptr;
Identity* CertEncryption::alice_ = nullptr;
Identity* CertEncryption::bob_ = nullptr;
Identity* CertEncryption::carol_ = nullptr;

// Holds the decrypter by plain pointer without owning it, so the decrypter has to outlive the
// provider.
class FakeProvider : public WindowsKeyProvider {
public:
    FakeProvider(QString name, EnvelopeDecrypter* decrypter) : name_(std::move(name)), decrypter_(decrypter) {}
    QString subject_name() const override { return name_; }
    EnvelopeDecrypter& envelope_decrypter() override { return *decrypter_; }
    void close() override { ++closed; }
    // A count and not a flag, so that a second close would show too.
    int closed = 0;

private:
    QString name_;
    EnvelopeDecrypter* decrypter_;
};

// Fails with the program's own error type, whose message is meant to reach the user under the
// provider's name.
class RefusingDecrypter : public EnvelopeDecrypter {
public:
    QByteArray certificate() const override { return {}; }
    std::optional<QByteArray> open_envelope(const QByteArray&) override
    {
        throw PdfError(QStringLiteral("The card is locked."));
    }
};

// Throws a standard exception instead of a PdfError, to check that the caller turns it into one
// with a readable message.
class BrokenDecrypter : public EnvelopeDecrypter {
public:
    QByteArray certificate() const override { return {}; }
    std::optional<QByteArray> open_envelope(const QByteArray&) override { throw std::runtime_error("bad padding"); }
};

// Returning nullopt says that the envelope isn't meant for this key. That is an ordinary answer,
// not an error to report.
class StrangerDecrypter : public EnvelopeDecrypter {
public:
    QByteArray certificate() const override { return {}; }
    std::optional<QByteArray> open_envelope(const QByteArray&) override { return std::nullopt; }
};

}  // namespace

TEST_F(CertEncryption, CertificateNamesAndFiles)
{
    EXPECT_EQ(certificate_name(alice_->der), "Alice Example");
    const Identity anonymous = make_identity(*dir_, nullptr);
    EXPECT_EQ(certificate_name(anonymous.der), "O=Test Org");
    // Bytes that are no certificate, or only the start of one, give a placeholder text instead of
    // an exception.
    EXPECT_EQ(certificate_name("not a certificate"), "(unreadable certificate)");
    EXPECT_EQ(certificate_name(alice_->der.left(100)), "(unreadable certificate)");

    // Several certificates in one PEM file are returned in file order, and the blank line between
    // the first two does no harm.
    const QString chain = write_file(*dir_, "chain.pem", alice_->pem + "\n" + bob_->pem + carol_->pem);
    EXPECT_EQ(load_certificate_file(chain), (QList<QByteArray>{alice_->der, bob_->der, carol_->der}));
    const QString der = write_file(*dir_, "alice.cer", alice_->der);
    EXPECT_EQ(load_certificate_file(der), QList<QByteArray>{alice_->der});
    // Three ways to fail: no certificate at all, PEM markers around bytes that are no certificate,
    // and DER cut short. The message has to start with the bare file name, without its folder.
    for (const auto& [file, bytes] : {std::pair<QString, QByteArray>{"notes.txt", "just some text"},
                                      {"broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
                                      {"cut.der", alice_->der.left(200)}}) {
        try {
            load_certificate_file(write_file(*dir_, file, bytes));
            // Reached only when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << file.toStdString();
        } catch (const PdfError& e) {
            EXPECT_TRUE(e.message().startsWith(file + " isn't a certificate file: ")) << e.message().toStdString();
        }
    }
    EXPECT_THROW(load_certificate_file(dir_->filePath("missing.cer")), PdfError);

    EXPECT_EQ(certificate_from_pfx(alice_->pfx, "secret"), alice_->der);
    try {
        certificate_from_pfx(alice_->pfx, "wrong");
        ADD_FAILURE();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "The Digital ID couldn't be opened. Check the password.");
    }

    try {
        CertificateProtection{}.validate();
        ADD_FAILURE();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Add at least one recipient's certificate.");
    }
    EXPECT_EQ((CertificateProtection{{alice_->der, bob_->der}}.names()), (QStringList{"Alice Example", "Bob Example"}));
    // With all five permissions off, bits 9 and 12 remain: 512 + 4096 = 4608.
    const CertificateProtection nothing{{alice_->der}, false, false, false, false, false};
    EXPECT_EQ(nothing.permissions(), (1 << 9) | (1 << 12));  // accessibility, no MAC needed
    // By default the permissions are on: bits 2 to 5 give 0x3c and bits 8 to 12 give 0x1f00,
    // together 0x1f3c.
    EXPECT_EQ(CertificateProtection{{alice_->der}}.permissions(), 0x1f3c);
}

// The mark is looked for in pieces: it is found wherever it lies in a file of several
// pieces, across any boundary, and only whole.
TEST_F(CertEncryption, MarkIsFoundAnywhereInALargeFile)
{
    const QByteArray mark = "/Adobe.PubSec";
    const qsizetype size = 700 * 1024;
    std::vector<qsizetype> places{0, size - mark.size()};
    // The mark has 13 bytes. Its start moves from 13 bytes before the boundary, where it ends just
    // in front of it, to the boundary itself. That is 14 positions for each boundary, 30 places
    // with the file's start and end.
    for (const qsizetype boundary : {256 * 1024, 512 * 1024})
        for (qsizetype at = boundary - mark.size(); at <= boundary; ++at)
            places.push_back(at);
    for (const qsizetype at : places) {
        QByteArray bytes(size, 'x');
        bytes.replace(at, mark.size(), mark);
        EXPECT_TRUE(is_certificate_encrypted(write_file(*dir_, "marked.pdf", bytes))) << at;
    }
    // The last 12 bytes are the mark without its final letter. The file ends there, so a search
    // that accepts a partial match at the end would wrongly say yes.
    QByteArray cut(size, 'x');
    cut.replace(size - mark.size() + 1, mark.size() - 1, mark.left(mark.size() - 1));
    EXPECT_FALSE(is_certificate_encrypted(write_file(*dir_, "cut.pdf", cut)));
    EXPECT_FALSE(is_certificate_encrypted(write_file(*dir_, "empty.pdf", QByteArray())));
}

TEST_F(CertEncryption, TwoRecipientsEachOpenTheFile)
{
    const QByteArray plain = test::numbered_pdf(3);
    const CertificateProtection protection{{alice_->der, bob_->der}, true, false, true, false, true};
    const QByteArray encrypted = encrypt_bytes(plain, protection);
    EXPECT_TRUE(encrypted.contains("/Adobe.PubSec"));
    EXPECT_TRUE(encrypted.contains("/adbe.pkcs7.s5"));
    EXPECT_TRUE(encrypted.contains("/AESV3"));
    EXPECT_FALSE(encrypted.contains("Page 1"));
    const QString path = write_file(*dir_, "both.pdf", encrypted);
    EXPECT_TRUE(is_certificate_encrypted(path));
    EXPECT_FALSE(is_certificate_encrypted(write_file(*dir_, "plain.pdf", plain)));
    // A file that doesn't exist gives false, not an exception.
    EXPECT_FALSE(is_certificate_encrypted(dir_->filePath("missing.pdf")));
    // The ordinary way of opening refuses such a file; it takes the certificate route below.
    EXPECT_THROW(PdfSession::open(path), PdfError);

    for (const Identity* who : {alice_, bob_}) {
        const DecryptedPdf d = decrypt_with_pfx(encrypted, who->pfx, "secret");
        // Each recipient gets back the full protection, with the other's certificate too, because
        // the file carries its list of recipients.
        EXPECT_EQ(d.protection, protection);
        mupdf::Document doc = open_pdf_bytes(d.plain, "both.pdf");
        EXPECT_EQ(doc.page_count(), 3);
        EXPECT_TRUE(page_text(doc, 2).contains("(Page 3)"));
    }
    // Carol's Digital ID opens with its password but fits no envelope. That has its own message,
    // apart from the wrong password tested next.
    try {
        decrypt_with_pfx(encrypted, carol_->pfx, "secret");
        ADD_FAILURE();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "This file wasn't encrypted for that Digital ID.");
    }
    try {
        decrypt_with_pfx(encrypted, alice_->pfx, "wrong");
        ADD_FAILURE();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "The Digital ID couldn't be opened. Check the password.");
    }
    EXPECT_THROW(encrypt_bytes(plain, CertificateProtection{}), PdfError);
}

// The file follows the public-key handler: each envelope holds 20 random bytes and the
// permissions, and the file key is SHA-256 over those bytes and all envelopes. Checked with
// OpenSSL alone.
TEST_F(CertEncryption, FileKeyFollowsThePublicKeyHandler)
{
    const CertificateProtection protection{{alice_->der, bob_->der}, false, true, true, true, true};
    const QByteArray encrypted = encrypt_bytes(test::numbered_pdf(1), protection);
    // Opened without decryption, so that the encryption dictionary and the raw envelopes can be
    // read through MuPDF.
    mupdf::Document raw = mupdf::Document::open_bytes(hidden_encrypt(encrypted));
    mupdf::Obj dict = raw.trailer().get("EncrypX");
    EXPECT_TRUE(dict.get("Filter").is_name("Adobe.PubSec"));
    EXPECT_EQ(dict.get("V").to_int(), 5);
    const mupdf::Obj filter = dict.get("CF").get("DefaultCryptFilter");
    EXPECT_TRUE(filter.get("CFM").is_name("AESV3"));
    const mupdf::Obj recipients = filter.get("Recipients");
    ASSERT_EQ(recipients.len(), 2);

    const QByteArray content = open_envelope(recipients.at(0).string_bytes(), alice_->pfx);
    ASSERT_EQ(content.size(), 24);
    // The permissions are four bytes, highest first: 00 00 1f 3c would read as 0x1f3c. The cast to
    // quint8 keeps a byte of 0x80 or more from being sign-extended into the higher ones.
    const quint32 perms = (quint32(quint8(content[20])) << 24) | (quint32(quint8(content[21])) << 16) |
                          (quint32(quint8(content[22])) << 8) | quint32(quint8(content[23]));
    EXPECT_EQ(int(perms), protection.permissions());
    // There is one file key, so each envelope has to hold the same 24 bytes.
    EXPECT_EQ(open_envelope(recipients.at(1).string_bytes(), bob_->pfx), content);

    // The order counts: the 20 random bytes without the permissions, then the envelopes as they
    // stand in Recipients. Swapping two envelopes would give another key.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    sha.addData(content.left(20));
    sha.addData(recipients.at(0).string_bytes());
    sha.addData(recipients.at(1).string_bytes());
    const QByteArray key = sha.result();
    // Objects sit in object streams, which are encrypted as a whole; the page's content is
    // a stream of its own. Each is inflated after decryption.
    bool recipients_found = false;
    bool page_found = false;
    // Object 0 is the head of the free list and never a real object.
    for (int num = 1; num < raw.xref_len(); ++num) {
        QByteArray stored;
        try {
            const mupdf::Obj obj = raw.object(num);
            if (!obj.is_stream())
                continue;
            // The raw bytes are needed, since the stream's filters apply only after decryption.
            stored = obj.read_raw_stream();
        } catch (const PdfError&) {
            continue;  // packed in an object stream: not readable without the key
        }
        // The smallest encrypted stream has 32 bytes, the initialization vector and one padded
        // block. The test also keeps the helper from subtracting 16 from something shorter.
        const QByteArray flate = stored.size() < 32 ? QByteArray() : aes256_cbc_decrypt(key, stored);
        if (flate.isEmpty())
            continue;
        // qUncompress wants the expected size in four bytes before the zlib data. 0x00010000 is
        // 65536, only a first guess for the buffer, which grows when needed.
        QByteArray plain = qUncompress(QByteArray::fromHex("00010000") + flate);
        if (plain.isEmpty())
            plain = flate;  // stored without compression
        recipients_found = recipients_found || plain.contains("/" + QByteArray(RECIPIENTS_KEY));
        page_found = page_found || plain.contains("(Page 1)");
    }
    if (!recipients_found) {
        // The catalog may stay outside the object streams, its strings encrypted one by one.
        const mupdf::Obj list = raw.catalog().get(RECIPIENTS_KEY);
        ASSERT_TRUE(list.is_array());
        // Entry 1 is Bob, the second recipient. An encrypted string has the same layout as a
        // stream, with its initialization vector first.
        recipients_found = aes256_cbc_decrypt(key, list.at(1).string_bytes()) == bob_->der;
    }
    EXPECT_TRUE(recipients_found);
    EXPECT_TRUE(page_found);
    EXPECT_EQ(decrypt_with_pfx(encrypted, bob_->pfx, "secret").protection, protection);
}

// A file from another program carries no recipient list (and RC2 envelopes, which need
// OpenSSL's legacy provider): only the opener's certificate is known.
TEST_F(CertEncryption, ForeignFileKnowsOnlyTheOpener)
{
    ASSERT_TRUE(OSSL_PROVIDER_load(nullptr, "legacy"));
    // Loading a provider by hand stops OpenSSL from loading the default one by itself, so the
    // ordinary algorithms must be asked for as well.
    ASSERT_TRUE(OSSL_PROVIDER_load(nullptr, "default"));
    const QByteArray seed(20, '\x5a');
    const int flags = (1 << 2) | (1 << 4);  // print, copy
    QByteArray content = seed;
    // 0x14 is 16 + 4, bits 4 and 2, written highest byte first like the permissions of an own
    // file.
    content += QByteArray::fromHex("00000014");
    const QByteArray blob = envelope(alice_->der, content, EVP_rc2_cbc());
    ASSERT_FALSE(blob.isEmpty());
    // The same key rule as above, here with a single envelope after the 20 bytes.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    sha.addData(seed);
    sha.addData(blob);

    mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(2));
    mupdf::Obj list = doc.new_array();
    list.push(mupdf::Document::new_string(blob));
    // Built by hand so that it holds no recipient list of the program's own. The envelopes belong
    // to the crypt filter, and StmF and StrF apply that filter to streams and strings.
    mupdf::Obj dict = doc.new_dict();
    dict.put_name("Filter", "Adobe.PubSec");
    dict.put_name("SubFilter", "adbe.pkcs7.s5");
    dict.put_int("V", 5);
    mupdf::Obj cf = doc.new_dict();
    mupdf::Obj f = doc.new_dict();
    f.put_name("CFM", "AESV3");
    f.put("Recipients", list);
    cf.put("DefaultCryptFilter", f);
    dict.put("CF", cf);
    dict.put_name("StmF", "DefaultCryptFilter");
    dict.put_name("StrF", "DefaultCryptFilter");
    const QByteArray encrypted = mupdf::write_with_file_key(doc, dict, sha.result());

    const DecryptedPdf d = decrypt_with_pfx(encrypted, alice_->pfx, "secret");
    // Alice is listed because her key opened the file. Print and copy come from the permission
    // bits, and the remaining flags are off.
    EXPECT_EQ(d.protection, (CertificateProtection{{alice_->der}, true, true, false, false, false, false}));
    EXPECT_EQ(flags, 0x14);
    mupdf::Document plain = open_pdf_bytes(d.plain, "foreign.pdf");
    EXPECT_TRUE(page_text(plain, 1).contains("(Page 2)"));
}

TEST_F(CertEncryption, WindowsStoreStandIn)
{
    const QByteArray encrypted = encrypt_bytes(test::numbered_pdf(1), CertificateProtection{{alice_->der}});
    try {
        // Called without providers, this finds no Windows certificate here and must say so with
        // its own exception type.
        decrypt_with_windows(encrypted);
        ADD_FAILURE();
    } catch (const NoWindowsCertificate& e) {
        EXPECT_EQ(e.message(), "None of your certificates in Windows can open this file.");
    }
    RefusingDecrypter refusing;
    StrangerDecrypter stranger;
    // The decrypters are declared above the providers that point to them and so live longer.
    auto locked = std::make_shared<FakeProvider>("Card Holder", &refusing);
    auto other = std::make_shared<FakeProvider>("Someone Else", &stranger);
    try {
        decrypt_with_windows(encrypted, WindowsKeyProviders{locked, other});
        // The first provider's error must not stop the search. The second is still asked, and
        // since no one could open the file, the collected error is thrown, with the provider's
        // name in front. The second only said that the file isn't for it and adds no line.
        ADD_FAILURE();
    } catch (const NoWindowsCertificate&) {
        ADD_FAILURE() << "the collected error was lost";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "This file is encrypted for a certificate in Windows, but it couldn't be used:\n"
                               "Card Holder: The card is locked.");
    }
    BrokenDecrypter broken;
    try {
        decrypt_with(encrypted, broken);
        ADD_FAILURE();
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "This file couldn't be decrypted with that Digital ID: bad padding");
    }
    // Each provider is closed once, also the one whose decrypter threw. The counts are compared
    // before the last call below uses the second provider again.
    EXPECT_EQ(locked->closed, 1);
    EXPECT_EQ(other->closed, 1);
    EXPECT_THROW(decrypt_with_windows(encrypted, WindowsKeyProviders{other}), NoWindowsCertificate);
}

TEST_F(CertEncryption, SessionKeepsFilesEncryptedForTheirRecipients)
{
    QTemporaryDir dir;
    const CertificateProtection both{{alice_->der, bob_->der}};
    const QString path = write_file(dir, "doc.pdf", encrypt_bytes(test::numbered_pdf(2), both));

    auto s = PdfSession::open_certificate_encrypted(path, alice_->pfx, "secret");
    EXPECT_TRUE(s->is_encrypted());
    EXPECT_TRUE(s->is_protected());
    // There is no password to give out; the protection is known through the certificates instead.
    EXPECT_FALSE(s->password());
    EXPECT_EQ(s->certificate_protection(), both);
    EXPECT_EQ(s->known_protection().first, std::optional<AnyProtection>(both));
    EXPECT_TRUE(s->known_protection().second);

    // Adds a third page to the two, so the counts below show that the change was saved.
    s->doc().insert_page(-1, QRectF(0, 0, 300, 300), 0, s->doc().new_dict(), "");
    s->mark_modified();
    s->save();
    EXPECT_TRUE(is_certificate_encrypted(path));
    EXPECT_TRUE(read_file(path).contains("/ObjStm"));
    // Bob opens what Alice's session saved: encrypting again needs only the recipients'
    // certificates, not their private keys.
    EXPECT_EQ(PdfSession::open_certificate_encrypted(path, bob_->pfx, "secret")->page_count(), 3);
    EXPECT_EQ(s->page_count(), 3);
    EXPECT_TRUE(QByteArray(encrypt_bytes(test::numbered_pdf(1), both)).contains("/Adobe.PubSec"));
    // The recovery copy has to be encrypted too, or the content would lie on disk in the clear.
    const QByteArray recovery = s->recovery_bytes();
    EXPECT_EQ(decrypt_with_pfx(recovery, bob_->pfx, "secret").protection, both);

    // Save As to a new name stays encrypted; removing protection gives a plain file.
    s->save_as(dir.filePath("copy.pdf"));
    EXPECT_TRUE(is_certificate_encrypted(dir.filePath("copy.pdf")));
    // The session reports the new state at once, while the file changes only with the next save.
    s->set_protection(REMOVE_PROTECTION);
    EXPECT_EQ(s->certificate_protection(), std::nullopt);
    s->save();
    EXPECT_FALSE(is_certificate_encrypted(s->path()));
    EXPECT_FALSE(s->is_protected());
    EXPECT_EQ(PdfSession::open(s->path())->page_count(), 3);

    // A plain document protected for a certificate by its next save.
    auto plain = PdfSession::open(write_file(dir, "plain.pdf", test::numbered_pdf(1)));
    plain->set_protection(CertificateProtection{{carol_->der}});
    plain->save();
    EXPECT_TRUE(is_certificate_encrypted(plain->path()));
    EXPECT_EQ(plain->certificate_protection(), (CertificateProtection{{carol_->der}}));
    // The session stays usable after its own save has encrypted the file.
    EXPECT_EQ(plain->page_count(), 1);
    EXPECT_EQ(PdfSession::open_certificate_encrypted(plain->path(), carol_->pfx, "secret")->page_count(), 1);

    // New files made from it.
    const QString other = write_file(dir, "new.pdf", test::numbered_pdf(2));
    // Works on the file in place: the same path is read back and opened with Bob's Digital ID.
    protect_pdf_file(other, CertificateProtection{{bob_->der}});
    EXPECT_EQ(decrypt_with_pfx(read_file(other), bob_->pfx, "secret").protection.recipients,
              QList<QByteArray>{bob_->der});
    // Without a Digital ID file the session turns to the certificates in Windows, and none can be
    // used here.
    EXPECT_THROW(PdfSession::open_certificate_encrypted(path, std::nullopt), NoWindowsCertificate);
}

// Save, Save As over a file and a certificate-encrypted save keep the target's rights; a
// new file gets the usual ones for the umask.
TEST_F(CertEncryption, SavesKeepTheRightsOfTheFileTheyReplace)
{
    QTemporaryDir dir;
    const CertificateProtection alice{{alice_->der}};
    // The umask belongs to the whole process, so it is fixed for known results and put back at the
    // end. A new file then gets 0666 without 022, which is 0644.
    const mode_t old_mask = ::umask(022);
    // Keeps the nine permission bits and drops the file type, so the result compares directly with
    // values like 0640.
    const auto mode_of = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        return unsigned(st.st_mode & 0777);
    };
    // None of these is 0644, so a save that replaced the file with a newly made one and forgot its
    // rights would be noticed.
    for (const unsigned mode : {0600u, 0640u, 0604u}) {
        // The mode shows up in decimal in a failure message: 384 for 0600, 416 for 0640, 388 for
        // 0604.
        SCOPED_TRACE(mode);
        const QString plain = write_file(dir, "plain.pdf", test::numbered_pdf(2));
        const QString other = write_file(dir, "other.pdf", test::numbered_pdf(1));
        const QString cert = write_file(dir, "cert.pdf", encrypt_bytes(test::numbered_pdf(2), alice));
        for (const QString& p : {plain, other, cert})
            ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode_t(mode)), 0);

        auto s = PdfSession::open(plain);
        s->mark_modified();
        s->save();
        EXPECT_EQ(mode_of(plain), mode);
        s->save_as(other);
        EXPECT_EQ(mode_of(other), mode);

        auto c = PdfSession::open_certificate_encrypted(cert, alice_->pfx, "secret");
        c->mark_modified();
        c->save();
        EXPECT_EQ(mode_of(cert), mode);
        EXPECT_TRUE(is_certificate_encrypted(cert));
        // No file has this name yet, so the umask decides, not the rights of the file that was
        // opened.
        c->save_as(dir.filePath("new-cert.pdf"));
        EXPECT_EQ(mode_of(dir.filePath("new-cert.pdf")), 0644u);
        // Removed so that the next round again saves to a new name instead of replacing a file.
        QFile::remove(dir.filePath("new-cert.pdf"));
    }
    auto s = PdfSession::open(write_file(dir, "fresh.pdf", test::numbered_pdf(1)));
    s->save_as(dir.filePath("fresh-copy.pdf"));
    EXPECT_EQ(mode_of(dir.filePath("fresh-copy.pdf")), 0644u);
    ::umask(old_mask);
    // No file with this prefix may be left over from the saves. The names start with a dot, so the
    // listing finds them only with the Hidden flag.
    EXPECT_EQ(QDir(dir.path()).entryList({".~vivuruzoriz-*"}, QDir::Files | QDir::Hidden), QStringList());
}
