/*
 * Checks how certificates are listed, filtered, sorted and chained from named stores, and how the
 * signing provider and the trust store draw on them. A fake store system serves certificates
 * issued on the spot by a test authority, so this logic runs on every platform. Small helpers for
 * signature sizes, error codes and the DER form of ECDSA signatures are compared with fixed
 * values. The last test uses the real system store and covers platforms that have none.
 */
#include "core/signing/providers/windows_store.h"

#include "core/base/errors.h"
#include "core/base/openssl_util.h"
#include "test_pki.h"

#include <QCryptographicHash>
#include <QMap>
#include <QRegularExpression>

#include <openssl/ecdsa.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::signing;
using test::Identity;
using test::IssueOptions;
using test::TestPki;

namespace {

// Stores given by name; a name not given doesn't open.
class FakeStores : public CertificateStoreSystem {
public:
    // Tests fill this directly. Each entry pairs a certificate's DER bytes with a flag saying
    // whether a private key belongs to it.
    QMap<QString, QList<StoreEntry>> stores;
    bool available() const override { return true; }
    // Keeps two situations apart: nullopt means the store couldn't be opened, an empty list means
    // it opened and holds nothing.
    std::optional<QList<StoreEntry>> entries(const QString& store) const override
    {
        if (!stores.contains(store))
            return std::nullopt;
        return stores.value(store);
    }
};

// SHA-1 over the DER bytes as 40 lowercase hex digits.
QString thumbprint(const QByteArray& der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex());
}

// Also used around constructors: building a provider inside the lambda turns its exception into
// text.
QString error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PdfError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// The same certificate without its key-usage extension, signed again by the root.
QByteArray without_key_usage(const QByteArray& der)
{
    ossl::X509Ptr cert = ossl::parse_certificate(der);
    // X509_delete_ext() takes the extension out of the certificate and hands it to the caller, who
    // has to free it.
    X509_EXTENSION* ext = X509_delete_ext(cert.get(), X509_get_ext_by_NID(cert.get(), NID_key_usage, -1));
    X509_EXTENSION_free(ext);
    const QByteArray& key = TestPki::shared().root().key;
    // d2i_AutoPrivateKey() moves the pointer it is given, so it gets a separate one.
    const auto* p = reinterpret_cast<const unsigned char*>(key.constData());
    ossl::PkeyPtr root_key(d2i_AutoPrivateKey(nullptr, &p, long(key.size())));
    // The signature covers the extensions, so it no longer fits once one is removed. The issuer
    // name stays, so the input has to be a certificate issued by the root whose key signs here.
    X509_sign(cert.get(), root_key.get(), EVP_sha256());
    return ossl::to_der(cert.get());
}

std::optional<StoreCertificate> by_name(const QList<StoreCertificate>& list, const QString& name)
{
    for (const StoreCertificate& c : list)
        if (c.name == name)
            return c;
    return std::nullopt;
}

}  // namespace

TEST(WindowsStore, ListsForRecipientsAndFiltersForSigning)
{
    TestPki& pki = TestPki::shared();
    const Identity keyless = pki.issue(QStringLiteral("Bob Keyless"));
    const Identity expired = pki.issue(QStringLiteral("Carol Expired"), {.valid_from_days = -30, .valid_to_days = -1});
    const Identity encipher = pki.issue(QStringLiteral("Dave Encipher"), {.signing_usage = false});
    const QByteArray no_usage = without_key_usage(pki.issue(QStringLiteral("Erin Plain")).cert);
    const Identity other = pki.issue(QStringLiteral("Frank Other"));
    FakeStores system;
    // Each certificate after Alice's tests one rule: no key, expired yesterday, a usage that
    // excludes signing, no usage stated. The last entry can't be parsed and must drop out without
    // disturbing the rest.
    system.stores[QStringLiteral("MY")] = {{pki.alice().cert, true}, {keyless.cert, false}, {expired.cert, true},
                                           {encipher.cert, true},   {no_usage, true},       {"not a certificate", true}};
    system.stores[QStringLiteral("AddressBook")] = {{other.cert, false}};

    const QList<StoreCertificate> all = store_certificates(system);
    QStringList names;
    for (const StoreCertificate& c : all)
        names << c.name + QLatin1Char('/') + c.store;
    // Without the signing filter, keyless and expired certificates stay in the list, and the
    // address book is included by default.
    EXPECT_EQ(names, (QStringList{"Alice Signer/MY", "Bob Keyless/MY", "Carol Expired/MY", "Dave Encipher/MY",
                                  "Erin Plain/MY", "Frank Other/AddressBook"}));

    const auto alice = by_name(all, QStringLiteral("Alice Signer"));
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->issuer, QStringLiteral("Test Root CA"));
    EXPECT_EQ(alice->thumbprint.size(), 40);
    EXPECT_EQ(alice->thumbprint, thumbprint(pki.alice().cert));
    EXPECT_TRUE(alice->has_private_key);
    EXPECT_FALSE(alice->expired());
    EXPECT_TRUE(by_name(all, QStringLiteral("Carol Expired"))->expired());
    static const QRegularExpression label(
        QStringLiteral("^Alice Signer \\(issued by Test Root CA, expires ([A-Z][a-z]{2}) (\\d{2}), (\\d{4})\\)$"));
    const QRegularExpressionMatch m = label.match(alice->label());
    ASSERT_TRUE(m.hasMatch()) << alice->label().toStdString();
    // Fixed English names, so the check doesn't depend on the machine's locale.
    const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate expires = alice->expires.toUTC().date();
    EXPECT_EQ(m.captured(1), months[expires.month() - 1]);
    EXPECT_EQ(m.captured(2).toInt(), expires.day());
    EXPECT_EQ(m.captured(3).toInt(), expires.year());

    // For signing: a key, not expired, and a usage that may sign or none at all.
    names.clear();
    // Bob drops out for want of a key, Carol by date, Dave by usage, and Frank because only MY is
    // searched. Erin stays, as a certificate without the extension isn't restricted.
    for (const StoreCertificate& c : store_certificates(system, {.stores = {QStringLiteral("MY")}, .signing_only = true}))
        names << c.name;
    EXPECT_EQ(names, (QStringList{"Alice Signer", "Erin Plain"}));
    EXPECT_TRUE(usage_allows_signing(no_usage));
    EXPECT_FALSE(usage_allows_signing(encipher.cert));

    // A store that doesn't open is skipped.
    EXPECT_EQ(store_certificates(system, {.stores = {QStringLiteral("Nowhere"), QStringLiteral("AddressBook")}}).size(), 1);
}

TEST(WindowsStore, SameNamesSortByExpiryWithoutRegardToCase)
{
    TestPki& pki = TestPki::shared();
    const Identity later = pki.issue(QStringLiteral("Zed"), {.valid_to_days = 200});
    const Identity sooner = pki.issue(QStringLiteral("zed"), {.valid_to_days = 100});
    const Identity first = pki.issue(QStringLiteral("amy"), {.valid_to_days = 300});
    FakeStores system;
    // The input is in neither order. Comparing names by character code would put "Zed" first;
    // ignoring case puts amy first, and the tie between the other two goes to the one with 100
    // days left, ahead of the one with 200.
    system.stores[QStringLiteral("MY")] = {{later.cert, true}, {sooner.cert, true}, {first.cert, true}};
    QStringList order;
    for (const StoreCertificate& c : store_certificates(system))
        order << thumbprint(c.der);
    EXPECT_EQ(order, (QStringList{thumbprint(first.cert), thumbprint(sooner.cert), thumbprint(later.cert)}));
}

TEST(WindowsStore, ProviderFindsItsCertificateAndChain)
{
    TestPki& pki = TestPki::shared();
    const Identity inter = pki.issue(QStringLiteral("Test Intermediate"), {.ca = true});
    const Identity signer = TestPki::issue_from(inter, QStringLiteral("Gina Signer"));
    const Identity keyless = pki.issue(QStringLiteral("Hank Keyless"));
    FakeStores system;
    system.stores[QStringLiteral("MY")] = {{signer.cert, true}, {keyless.cert, false}};
    system.stores[QStringLiteral("CA")] = {{"junk", false}, {inter.cert, false}};
    system.stores[QStringLiteral("ROOT")] = {{pki.root().cert, false}};

    // Passed in upper case while thumbprint() gives lower case, so the lookup has to ignore case.
    const WindowsStoreProvider provider(thumbprint(signer.cert).toUpper(), system);
    EXPECT_EQ(provider.subject_name(), QStringLiteral("Gina Signer"));
    EXPECT_EQ(provider.certificate().store, QStringLiteral("MY"));
    // The chain runs from the signer to the root and draws on all three stores; the junk in CA is
    // passed over.
    EXPECT_EQ(provider.chain(), (QList<QByteArray>{signer.cert, inter.cert, pki.root().cert}));

    EXPECT_EQ(error_of([&] { WindowsStoreProvider(thumbprint(pki.alice().cert), system); }),
              QStringLiteral("That certificate isn't in your Windows certificate store any more."));
    EXPECT_EQ(error_of([&] { WindowsStoreProvider(thumbprint(keyless.cert), system); }),
              QStringLiteral("Windows has no private key for that certificate, so it can't sign."));
    // With no stores at all, MY fails to open, which must be told apart from a certificate that
    // isn't found.
    FakeStores closed;
    EXPECT_EQ(error_of([&] { WindowsStoreProvider(thumbprint(signer.cert), closed); }),
              QStringLiteral("The Windows certificate store couldn't be opened."));

    const WindowsTrustStore trust(system);
    EXPECT_EQ(trust.roots(), QList<QByteArray>{pki.root().cert});
    EXPECT_EQ(trust.intermediates(), QList<QByteArray>{inter.cert});
}

TEST(WindowsStore, ChainsStopAfterEightIssuersOrAtTheRoot)
{
    TestPki& pki = TestPki::shared();
    // Level 0 is issued by the root and each further level by the one before it, so Level 9 has
    // ten issuers above it, more than the limit allows.
    QList<Identity> levels{pki.issue(QStringLiteral("Level 0"), {.ca = true})};
    for (int i = 1; i < 10; ++i)
        levels.append(TestPki::issue_from(levels.last(), QStringLiteral("Level %1").arg(i), {.ca = true}));
    // Prepending puts the deepest level first and the root last. The pool also holds the very
    // certificates whose chains are asked for.
    QList<QByteArray> pool{pki.root().cert};
    for (const Identity& level : levels)
        pool.prepend(level.cert);

    // Level 9 up through Level 1: the certificate and 8 issuers.
    const QList<QByteArray> long_chain = issuer_chain(levels[9].cert, pool);
    ASSERT_EQ(long_chain.size(), 9);
    EXPECT_EQ(long_chain.last(), levels[1].cert);

    const QList<QByteArray> short_chain = issuer_chain(levels[1].cert, pool);
    EXPECT_EQ(short_chain, (QList<QByteArray>{levels[1].cert, levels[0].cert, pki.root().cert}));
    // The root is its own issuer, so the search has to stop there and not add it again.
    EXPECT_EQ(issuer_chain(pki.root().cert, pool), QList<QByteArray>{pki.root().cert});
    // No issuer in the pool: the certificate alone.
    EXPECT_EQ(issuer_chain(pki.alice().cert, {}), QList<QByteArray>{pki.alice().cert});
}

TEST(WindowsStore, SignatureSizesAndForms)
{
    // RSA signatures are as long as the key: 2048 / 8 = 256. The EC values equal 2 x (bits / 8) +
    // 10 in whole-number division, so 521 bits give 2 x 65 + 10 = 140. They are upper bounds: for
    // 256 bits the DER form takes at most 2 + 2 x (2 + 33) = 72 bytes, within the 74.
    const struct {
        bool rsa;
        int bits;
        int size;
    } sizes[] = {{true, 2048, 256}, {true, 3072, 384}, {false, 256, 74}, {false, 384, 106}, {false, 521, 140}};
    for (const auto& c : sizes)
        EXPECT_EQ(dry_run_signature_size(c.rsa, c.bits), c.size) << c.rsa << " " << c.bits;

    // Codes are padded to eight lowercase hex digits.
    EXPECT_EQ(windows_code(0x80090016u), QStringLiteral("0x80090016"));
    EXPECT_EQ(windows_code(5), QStringLiteral("0x00000005"));

    // r with its high bit set needs a leading zero in DER; s with leading zeros loses them.
    QByteArray raw(64, '\0');
    raw[0] = char(0xff);
    raw[31] = 1;
    raw[63] = 7;
    const QByteArray der = p1363_to_der(raw);
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
    ASSERT_NE(sig, nullptr);
    unsigned char r[32], s[32];
    // The padded variant restores the leading zeros that DER drops; otherwise s would fill one
    // byte and couldn't be compared with the raw half.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), r, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), s, 32);
    // The r and s read above belong to `sig`, so it is freed only after both have been copied out.
    ECDSA_SIG_free(sig);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(r), 32), raw.left(32));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s), 32), raw.mid(32));
    EXPECT_EQ(der.toHex(), QByteArray("3026022100ff00000000000000000000000000000000000000000000000000000000000001020107"));
    // An odd length can't be split into two equal halves, and empty input has no numbers in it.
    EXPECT_THROW(p1363_to_der(QByteArray(63, '\1')), PdfError);
    EXPECT_THROW(p1363_to_der({}), PdfError);
}

TEST(WindowsStore, ElsewhereThereIsNoStoreAndItSaysWhy)
{
    const CertificateStoreSystem& system = system_certificate_store();
#ifdef Q_OS_WIN
    // GTEST_SKIP returns from the test, so on Windows the checks below are compiled but not run.
    GTEST_SKIP() << "this platform has the store";
#endif
    EXPECT_FALSE(system.available());
    EXPECT_EQ(system.unavailable_reason(), QStringLiteral("The Windows certificate store is only available on Windows."));
    // Listing gives an empty result where there is no store; only building a provider throws, and
    // it reports the platform as the reason, not a missing certificate.
    EXPECT_TRUE(store_certificates(system).isEmpty());
    EXPECT_TRUE(WindowsTrustStore().roots().isEmpty());
    EXPECT_EQ(error_of([] { WindowsStoreProvider(QStringLiteral("00")); }),
              QStringLiteral("The Windows certificate store is only available on Windows."));
}
