/*
 * Tests where signing certificates and trusted roots come from. The trust store tests join several
 * stores into one, read a folder of certificate files, and import files into such a folder,
 * checking that private keys never end up there. The Pkcs12Provider test opens Digital ID files in
 * newer and older formats and checks which error a bad password, a bad file or a missing key leads
 * to. Certificates are issued by the shared TestPki and written to temporary folders.
 */
#include "core/signing/providers/pkcs12.h"

#include "core/signing/providers/base.h"
#include "pdf_builder.h"
#include "test_pki.h"
#include "warning_catcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::signing;
using test::TestPki;

namespace {

// Returns the lists it was given. Short strings such as "a1" can play certificates because the
// combined store joins the lists without parsing them.
class FixedStore : public TrustStore {
public:
    FixedStore(QList<QByteArray> r, QList<QByteArray> i = {}) : r_(std::move(r)), i_(std::move(i)) {}
    QList<QByteArray> roots() const override { return r_; }
    QList<QByteArray> intermediates() const override { return i_; }

private:
    QList<QByteArray> r_, i_;
};

// Gives an empty string when nothing is thrown, which fails the comparisons below since they
// expect some text.
QString message_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PdfError& e) {
        return e.message();
    }
    return {};
}

}  // namespace

TEST(CombinedTrustStore, KeepsStoreOrderAndDropsAbsentStores)
{
    auto a = std::make_shared<FixedStore>(QList<QByteArray>{"a1", "a2"}, QList<QByteArray>{"ai"});
    auto b = std::make_shared<FixedStore>(QList<QByteArray>{"b1", "a1"});
    // A null entry is skipped, so callers can pass a store that isn't there without checking
    // first.
    const CombinedTrustStore alone{a, nullptr};
    EXPECT_EQ(alone.roots(), (QList<QByteArray>{"a1", "a2"}));
    // The order of the arguments decides the result: b's roots come before a's, although a was
    // made first.
    const CombinedTrustStore both{b, nullptr, a};
    EXPECT_EQ(both.roots(), (QList<QByteArray>{"b1", "a1", "a1", "a2"}));  // duplicates stay
    EXPECT_EQ(both.intermediates(), (QList<QByteArray>{"ai"}));
}

TEST(FileTrustStore, ReadsCertificateFilesOfTheFolderInNameOrder)
{
    TestPki& pki = TestPki::shared();
    const test::Identity bob = pki.issue(QStringLiteral("Bob"));
    const test::Identity carol = pki.issue(QStringLiteral("Carol"));
    QTemporaryDir dir;
    // A folder that doesn't exist counts as an empty store and is not an error.
    EXPECT_TRUE(FileTrustStore(dir.filePath(QStringLiteral("missing"))).roots().isEmpty());

    // Three certificates and a private key in one PEM file: the key is never a root.
    test::write_file(dir, QStringLiteral("chain.pem"),
                     TestPki::pem_certificate(pki.root().cert) + TestPki::pem_key(bob.key) +
                         TestPki::pem_certificate(bob.cert) + TestPki::pem_certificate(carol.cert));
    // The uppercase extension is accepted, and the content is DER here where chain.pem is PEM.
    test::write_file(dir, QStringLiteral("Root.CER"), pki.alice().cert);
    // Holds a real certificate, so it can be left out on account of its extension alone.
    test::write_file(dir, QStringLiteral("notes.txt"), TestPki::pem_certificate(carol.cert));
    // Has an accepted extension but unreadable content, so it is tried, skipped and reported in
    // the one warning expected below.
    test::write_file(dir, QStringLiteral("broken.der"), "not a certificate");

    // Has to exist before the store reads the folder, or the warning about broken.der would be
    // missed.
    test::WarningCatcher warnings;
    const FileTrustStore store(dir.path());
    // Names sort with uppercase first, so Root.CER (Alice) comes before chain.pem. Inside
    // chain.pem the blocks keep their order: root, Bob, Carol. Carol appears once, from chain.pem
    // and not from notes.txt.
    EXPECT_EQ(store.roots(), (QList<QByteArray>{pki.alice().cert, pki.root().cert, bob.cert, carol.cert}));
    ASSERT_EQ(warnings.messages().size(), 1);
    EXPECT_TRUE(warnings.messages().first().startsWith(
        QStringLiteral("Skipping unreadable certificate %1: ").arg(dir.filePath(QStringLiteral("broken.der")))));
    const QStringList names = store.names();
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names[0], QStringLiteral("O=Example Ltd,CN=Alice Signer"));
}

TEST(FileTrustStore, ImportStoresOnlyCertificatesUnderTheSourceName)
{
    TestPki& pki = TestPki::shared();
    QTemporaryDir src;
    QTemporaryDir profile;
    const QString folder = profile.filePath(QStringLiteral("trusted-certificates"));
    // The folder doesn't exist yet; the first import has to create it.
    const FileTrustStore store(folder);

    struct Case {
        const char* source;
        const char* stored;
    };
    // The extension is normalised on import: .CRT is stored in lowercase and .cert becomes .cer.
    // The base name stays the same.
    for (const Case& c : {Case{"company.CRT", "company.crt"}, Case{"company.cert", "company.cer"}}) {
        const QString path = test::write_file(src, QString::fromLatin1(c.source), pki.root().cert);
        EXPECT_EQ(store.import_certificate(path), QDir(folder).filePath(QString::fromLatin1(c.stored)));
    }
    // The same name again replaces the stored file.
    const QString again = test::write_file(src, QStringLiteral("company.cert"), pki.alice().cert);
    // Replaces company.cer, which held the root until now. company.crt is left as it was, which
    // matters for the count further down.
    store.import_certificate(again);
    EXPECT_EQ(test::read_file(QDir(folder).filePath(QStringLiteral("company.cer"))), pki.alice().cert);

    // A PEM file holding a key: later certificate blocks become roots, the key stays out.
    const QString mixed = test::write_file(src, QStringLiteral("mixed.pem"),
                                           TestPki::pem_certificate(pki.alice().cert) + TestPki::pem_key(pki.alice().key) +
                                               TestPki::pem_certificate(pki.root().cert));
    const QByteArray stored = test::read_file(store.import_certificate(mixed));
    EXPECT_FALSE(stored.contains("PRIVATE KEY"));
    // The certificate blocks are stored one after the other in their source order, with nothing
    // left where the key stood between them.
    EXPECT_EQ(stored, TestPki::pem_certificate(pki.alice().cert) + TestPki::pem_certificate(pki.root().cert));
    // company.crt gives one root, company.cer one and mixed.pem two, so 1 + 1 + 2 = 4. The same
    // certificate in two files counts twice.
    EXPECT_EQ(store.roots().size(), 4);

    const QString junk = test::write_file(src, QStringLiteral("notes.pem"), "hello");
    EXPECT_TRUE(message_of([&] { store.import_certificate(junk); }).startsWith(QStringLiteral("notes.pem isn't a certificate file: ")));
    // A valid PEM file, but without a certificate in it, so it is refused just like the plain text
    // above.
    const QString key_first = test::write_file(src, QStringLiteral("key.pem"), TestPki::pem_key(pki.alice().key));
    EXPECT_TRUE(message_of([&] { store.import_certificate(key_first); }).startsWith(QStringLiteral("key.pem isn't a certificate file: ")));
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("notes.pem"))));
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("key.pem"))));
}

TEST(Pkcs12Provider, OpensModernAndLegacyFilesAndRefusesWrongPasswords)
{
    TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    const QString modern = test::write_file(dir, QStringLiteral("alice.p12"),
                                            TestPki::pkcs12(pki.alice(), QStringLiteral("s3cret"), {pki.root().cert}));
    const QString legacy = test::write_file(
        dir, QStringLiteral("old.pfx"), TestPki::pkcs12(pki.alice(), QStringLiteral("s3cret"), {}, /*legacy=*/true));

    for (const QString& path : {modern, legacy}) {
        const Pkcs12Provider provider(path, QStringLiteral("s3cret"));
        EXPECT_EQ(provider.subject_name(), QStringLiteral("Alice Signer"));
        const Signer signer = provider.signer();
        EXPECT_EQ(signer.certificate(), pki.alice().cert);
        ASSERT_TRUE(signer.key());
        EXPECT_NE(signer.key()->pkey(), nullptr);
    }
    // The chain holds the extra certificates from the file and leaves out Alice's own, which
    // certificate() returns.
    EXPECT_EQ(Pkcs12Provider(modern, QStringLiteral("s3cret")).signer().chain(), QList<QByteArray>{pki.root().cert});

    // Written as try and catch because both the type and the text are checked. FAIL is reached
    // when the constructor returns normally.
    try {
        Pkcs12Provider(modern, QStringLiteral("wrong"));
        FAIL() << "a wrong password opened the file";
    } catch (const WrongCertificatePassword& e) {
        EXPECT_EQ(e.message(), QStringLiteral(
            "The certificate couldn't be opened. Check the password (and that the file is a .pfx/.p12)."));
    }
    // Content that isn't PKCS#12 raises the same exception as a wrong password, which is why that
    // message mentions both causes.
    const QString not_p12 = test::write_file(dir, QStringLiteral("x.p12"), "garbage");
    EXPECT_THROW(Pkcs12Provider(not_p12, QStringLiteral("s3cret")), WrongCertificatePassword);
    EXPECT_TRUE(message_of([&] { Pkcs12Provider(dir.filePath(QStringLiteral("none.p12")), QString()); })
                    .startsWith(QStringLiteral("The certificate file couldn't be read: ")));
    // The password is correct here. The file has a certificate but no private key, and is still
    // refused, as nothing could be signed with it.
    const QString keyless = test::write_file(
        dir, QStringLiteral("keyless.p12"),
        TestPki::pkcs12(pki.alice(), QStringLiteral("pw"), {}, false, /*with_key=*/false));
    EXPECT_EQ(message_of([&] { Pkcs12Provider(keyless, QStringLiteral("pw")); }),
              QStringLiteral("The certificate couldn't be opened. Check the password."));
}
