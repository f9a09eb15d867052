#pragma once
// Shared pieces of the signing tests: a Digital ID of the test authority on disk, a trust
// store over its root, and running pdfsig.
#include "core/signing/digital.h"
#include "core/signing/providers/pkcs12.h"
#include "test_pki.h"

#include <QTemporaryDir>

namespace vivuruzoriz::test {

class RootStore : public signing::TrustStore {
public:
    QList<QByteArray> roots() const override { return {TestPki::shared().root().cert}; }
};

// Alice's Digital ID with the root in its chain, written into dir.
std::unique_ptr<signing::Pkcs12Provider> alice_provider(const QTemporaryDir& dir);

// pdfsig's report, or none when pdfsig is not installed.
std::optional<QString> pdfsig_report(const QString& path);

}  // namespace vivuruzoriz::test
