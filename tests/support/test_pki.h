#pragma once
// A small certificate authority made at test time: a root, signers issued by it (with
// chosen validity and key usage), PKCS#12 files and PEM files.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace vivuruzoriz::test {

struct Identity {
    QByteArray cert;  // DER
    QByteArray key;   // PKCS#8 DER, unencrypted
};

struct IssueOptions {
    int valid_from_days = -1;  // relative to now
    int valid_to_days = 365;
    bool signing_usage = true;  // digitalSignature + nonRepudiation, else keyEncipherment only
    bool timestamping = false;  // extendedKeyUsage timeStamping (critical)
    bool ca = false;
};

class TestPki {
public:
    // One root for the whole test run, made on first use.
    static TestPki& shared();

    const Identity& root() const { return root_; }
    // Alice Signer, issued by the root, valid for a year from yesterday.
    const Identity& alice() const { return alice_; }
    Identity issue(const QString& common_name, const IssueOptions& options = {}) const;
    // Issued by another identity of this authority (an intermediate made with ca = true).
    static Identity issue_from(const Identity& issuer, const QString& common_name, const IssueOptions& options = {});

    static QByteArray pem_certificate(const QByteArray& der);
    static QByteArray pem_key(const QByteArray& pkcs8);
    // A PKCS#12 file with the identity and, when chain, the root. legacy uses 3DES for the
    // key and RC2-40 for the certificates, as old Windows exports do.
    static QByteArray pkcs12(const Identity& id, const QString& password, const QList<QByteArray>& chain = {},
                             bool legacy = false, bool with_key = true);

private:
    TestPki();
    Identity root_;
    Identity alice_;
};

}  // namespace vivuruzoriz::test
