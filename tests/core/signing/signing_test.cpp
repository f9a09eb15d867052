#include "core/signing/digital.h"

#include "core/document/errors.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"
#include "signing_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::signing;
using test::TestPki;

TEST(SignPdf, AppendsASignatureThatPdfsigAndWeAccept)
{
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QByteArray original = test::numbered_pdf(2);
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), original);
    const QString target = dir.filePath(QStringLiteral("out.pdf"));
    SignOptions options;
    options.reason = QStringLiteral("I approve");
    EXPECT_EQ(sign_pdf(source, target, *provider, 0, QRectF(72, 72, 200, 60), options), target);

    const QByteArray signed_file = test::read_file(target);
    EXPECT_TRUE(signed_file.startsWith(original));
    EXPECT_TRUE(signed_file.contains("/SubFilter/ETSI.CAdES.detached") || signed_file.contains("/SubFilter /ETSI.CAdES.detached"));

    const QList<SignatureStatus> untrusted = validate_signatures(target);
    ASSERT_EQ(untrusted.size(), 1);
    EXPECT_EQ(untrusted[0].field_name, QStringLiteral("Signature1"));
    EXPECT_EQ(untrusted[0].signer, QStringLiteral("Alice Signer"));
    EXPECT_TRUE(untrusted[0].intact);
    EXPECT_TRUE(untrusted[0].covers_whole_file);
    EXPECT_EQ(untrusted[0].verdict, Verdict::VALID_UNTRUSTED);
    EXPECT_EQ(untrusted[0].summary, QStringLiteral("Signature intact and not changed since signing, but the signer isn't in your trusted certificates."));

    const test::RootStore trust;
    const QList<SignatureStatus> trusted = validate_signatures(target, &trust);
    ASSERT_EQ(trusted.size(), 1);
    EXPECT_EQ(trusted[0].verdict, Verdict::VALID);
    EXPECT_EQ(trusted[0].summary, QStringLiteral("Valid: signed by a trusted certificate. Not changed since signing."));

    if (const auto report = test::pdfsig_report(target))
        EXPECT_TRUE(report->contains(QStringLiteral("Signature is Valid"))) << report->toStdString();
}
