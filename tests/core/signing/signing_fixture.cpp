/*
 * Writes Alice's Digital ID to disk and opens it as a provider, and runs pdfsig where it is
 * installed.
 */
#include "signing_fixture.h"

#include "pdf_builder.h"

namespace vivuruzoriz::test {

std::unique_ptr<signing::Pkcs12Provider> alice_provider(const QTemporaryDir& dir)
{
    TestPki& pki = TestPki::shared();
    const QString path =
        write_file(dir, QStringLiteral("alice.p12"), TestPki::pkcs12(pki.alice(), QStringLiteral("pw"), {pki.root().cert}));
    return std::make_unique<signing::Pkcs12Provider>(path, QStringLiteral("pw"));
}

std::optional<QString> pdfsig_report(const QString& path)
{
    if (!tool_available(QStringLiteral("pdfsig")))
        return std::nullopt;
    QByteArray out;
    // The exit code is ignored on purpose: callers read the text, and a broken signature should
    // still yield a report.
    run_tool(QStringLiteral("pdfsig"), {path}, &out);
    return QString::fromUtf8(out);
}

}  // namespace vivuruzoriz::test
