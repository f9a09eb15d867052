/*
 * Tests signing with a key held on a PKCS#11 token, with SoftHSM playing the token. The fixture
 * builds two tokens in a temporary folder and points SOFTHSM2_CONF at them, so the driver must not
 * be used before SetUp has run. One test lists the tokens, signs a PDF, validates the result and
 * then closes the provider to see what a signer kept from it can still do. The other checks the
 * error texts for drivers, PINs and tokens that can't be used. Both are skipped where the tools
 * are missing.
 */
#include "core/signing/providers/pkcs11_token.h"

#include "core/base/errors.h"
#include "core/signing/digital.h"
#include "pdf_builder.h"
#include "signing_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::signing;
using test::TestPki;

namespace {

const QString SOFTHSM = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");

// Two SoftHSM tokens in a private folder: "Test Token" holding Alice's key and
// certificate (PIN 1234), and "Empty" holding nothing (PIN 4321).
class SoftToken : public ::testing::Test {
protected:
    // A skip or a fatal failure in here keeps the test body from running, so the tests can take
    // both tokens for granted.
    void SetUp() override
    {
        if (!QFile::exists(SOFTHSM) || !test::tool_available(QStringLiteral("softhsm2-util")) ||
            !test::tool_available(QStringLiteral("pkcs11-tool")))
            GTEST_SKIP() << "SoftHSM (softhsm2) or pkcs11-tool (opensc) is not installed";
        // SoftHSM keeps its tokens below this folder, which has to exist before the first
        // --init-token.
        QDir(dir_.path()).mkpath(QStringLiteral("tokens"));
        const QString conf = test::write_file(
            dir_, QStringLiteral("softhsm2.conf"),
            "directories.tokendir = " + dir_.filePath(QStringLiteral("tokens")).toUtf8() +
                "\nobjectstore.backend = file\nlog.level = ERROR\n");
        // Saved before it is overwritten. A null value means the variable was not set, which
        // TearDown tells apart from an empty one.
        old_conf_ = qgetenv("SOFTHSM2_CONF");
        qputenv("SOFTHSM2_CONF", conf.toUtf8());

        const test::Identity& alice = TestPki::shared().alice();
        const QString key = test::write_file(dir_, QStringLiteral("alice.key"), TestPki::pem_key(alice.key));
        const QString cert = test::write_file(dir_, QStringLiteral("alice.der"), alice.cert);
        // The lambda returns void because ASSERT_EQ needs that. The tool's output becomes the
        // failure text, as an exit code alone would say little.
        const auto run = [](const QString& tool, const QStringList& args) {
            QByteArray out;
            ASSERT_EQ(test::run_tool(tool, args, &out), 0) << out.toStdString();
        };
        const QString util = QStringLiteral("softhsm2-util");
        // --free picks a slot that isn't in use yet, so the second call makes another token
        // instead of writing over the first.
        run(util, {"--init-token", "--free", "--label", "Test Token", "--pin", "1234", "--so-pin", "5678"});
        run(util, {"--init-token", "--free", "--label", "Empty", "--pin", "4321", "--so-pin", "5678"});
        run(util, {"--import", key, "--token", "Test Token", "--label", "alice", "--id", "01", "--pin", "1234"});
        // softhsm2-util has put the private key on the token, and pkcs11-tool adds the
        // certificate. Both carry id 01, the usual PKCS#11 way to mark a key and a certificate as
        // a pair, so the two ids must change together.
        run(QStringLiteral("pkcs11-tool"), {"--module", SOFTHSM, "--token-label", "Test Token", "--login", "--pin",
                                            "1234", "--write-object", cert, "--type", "cert", "--id", "01", "--label",
                                            "alice"});
    }
    void TearDown() override
    {
        if (old_conf_.isNull())
            qunsetenv("SOFTHSM2_CONF");
        else
            qputenv("SOFTHSM2_CONF", old_conf_);
    }

    QTemporaryDir dir_;
    QByteArray old_conf_;
};

// Returns a marker text when f doesn't throw, so a missing error shows up as a readable mismatch.
// Exceptions of other types pass through and fail the test.
QString message_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PdfError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

}  // namespace

TEST_F(SoftToken, ListsTokensAndSignsWithTheKeyOnTheToken)
{
    const QList<TokenInfo> found = tokens(SOFTHSM);
    QStringList labels;
    for (const TokenInfo& t : found) {
        labels << t.label;
        EXPECT_EQ(t.manufacturer, QStringLiteral("SoftHSM project"));
    }
    // Looks the labels up by name, so the order of the tokens and any further ones the driver
    // reports don't matter.
    EXPECT_TRUE(labels.contains(QStringLiteral("Test Token")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Empty")));

    // Two tokens are present, so the label has to say which one the PIN belongs to.
    Pkcs11Provider provider(SOFTHSM, QStringLiteral("1234"), {.token_label = QStringLiteral("Test Token")});
    EXPECT_EQ(provider.subject_name(), QStringLiteral("Alice Signer"));
    const QString source = test::write_file(dir_, QStringLiteral("in.pdf"), test::numbered_pdf(1));
    const QString target = sign_pdf(source, dir_.filePath(QStringLiteral("out.pdf")), provider, 0, QRectF(72, 72, 150, 50));
    const test::RootStore trust;
    const QList<SignatureStatus> statuses = validate_signatures(target, &trust);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].signer, QStringLiteral("Alice Signer"));
    EXPECT_EQ(statuses[0].verdict, Verdict::VALID);
    if (const auto report = test::pdfsig_report(target)) {
        EXPECT_TRUE(report->contains(QStringLiteral("Signature is Valid"))) << report->toStdString();
    }

    // A signer kept past close() can no longer sign.
    const Signer kept = provider.signer();
    // kept was taken before this call and shares the provider's key state: after close() its key
    // still exists as an object, but pkey() gives null.
    provider.close();
    EXPECT_EQ(message_of([&] { provider.signer(); }), QStringLiteral("The token was closed. Unlock it again to sign."));
    EXPECT_EQ(kept.key()->pkey(), nullptr);

    // A token gone while a signer was still held: a clear error, the target untouched.
    class Held : public SigningProvider {
    public:
        // Passes the stored signer on as it is. Using the closed provider itself would throw in
        // signer() already, and sign_pdf would never get as far as the lost key.
        explicit Held(Signer s) : s_(std::move(s)) {}
        Signer signer() const override { return s_; }
        QString subject_name() const override { return QStringLiteral("Alice Signer"); }

    private:
        Signer s_;
    };
    // The file exists beforehand with known content, so a failed signing that truncated or
    // replaced it would be noticed.
    const QString kept_target = test::write_file(dir_, QStringLiteral("kept.pdf"), "previous");
    EXPECT_EQ(message_of([&] { sign_pdf(source, kept_target, Held(kept), 0, std::nullopt); }),
              QStringLiteral("Signing failed: the signing key is no longer available"));
    EXPECT_EQ(test::read_file(kept_target), QByteArray("previous"));
}

TEST_F(SoftToken, ReportsMissingDriversWrongPinsAndEmptyTokens)
{
    const QString missing = dir_.filePath(QStringLiteral("nope.so"));
    EXPECT_EQ(message_of([&] { tokens(missing); }), QStringLiteral("The token driver %1 wasn't found.").arg(missing));
    EXPECT_EQ(message_of([&] { Pkcs11Provider(missing, QStringLiteral("1234")); }),
              QStringLiteral("The token driver %1 wasn't found.").arg(missing));
    // This path exists, so it gets past the "wasn't found" check and fails in loading. The rest of
    // that message varies with the system, hence the comparison of its start alone.
    const QString not_a_driver = test::write_file(dir_, QStringLiteral("fake.so"), "not a library");
    EXPECT_TRUE(message_of([&] { tokens(not_a_driver); }).startsWith(QStringLiteral("The token driver couldn't be loaded: ")));

    EXPECT_TRUE(message_of([&] { Pkcs11Provider(SOFTHSM, QStringLiteral("0000"), {.token_label = QStringLiteral("Test Token")}); })
                    .startsWith(QStringLiteral("The token couldn't be opened (check that it's plugged in, and the PIN): ")));
    // The PIN is right for this token, so the login succeeds and the failure comes from the search
    // for a certificate.
    EXPECT_TRUE(message_of([&] { Pkcs11Provider(SOFTHSM, QStringLiteral("4321"), {.token_label = QStringLiteral("Empty")}); })
                    .startsWith(QStringLiteral("No signing certificate was found on the token: ")));
    // After the failures the token still opens.
    EXPECT_NO_THROW(Pkcs11Provider(SOFTHSM, QStringLiteral("1234"), {.token_label = QStringLiteral("Test Token")}));
}
