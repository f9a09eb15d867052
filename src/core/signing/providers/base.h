#pragma once
// What digital signatures need besides the document: a key with its certificate
// (SigningProvider) and the certificates that checking accepts as anchors (TrustStore).
#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace vivuruzoriz::signing {

// The private key, wherever it lives. pkey() is null once the key is gone (a closed
// token); the key never leaves a token, OpenSSL asks the token to sign.
class SignerKey {
public:
    virtual ~SignerKey() = default;
    virtual EVP_PKEY* pkey() const = 0;
};

// The signing object: the key, the signing certificate and the certificates of its chain
// (all DER).
class Signer {
public:
    Signer(std::shared_ptr<const SignerKey> key, QByteArray certificate, QList<QByteArray> chain)
        : key_(std::move(key)), certificate_(std::move(certificate)), chain_(std::move(chain)) {}
    const std::shared_ptr<const SignerKey>& key() const { return key_; }
    const QByteArray& certificate() const { return certificate_; }
    const QList<QByteArray>& chain() const { return chain_; }

private:
    std::shared_ptr<const SignerKey> key_;
    QByteArray certificate_;
    QList<QByteArray> chain_;
};

class SigningProvider {
public:
    virtual ~SigningProvider() = default;
    virtual Signer signer() const = 0;
    // Who the signing certificate was issued to, for display.
    virtual QString subject_name() const = 0;
};

class TrustStore {
public:
    virtual ~TrustStore() = default;
    // DER certificates accepted as trust anchors.
    virtual QList<QByteArray> roots() const = 0;
    // Offered to path building, never accepted as anchors.
    virtual QList<QByteArray> intermediates() const { return {}; }
};

// Several stores read as one, in the order given; null members are dropped.
class CombinedTrustStore : public TrustStore {
public:
    CombinedTrustStore(std::initializer_list<std::shared_ptr<const TrustStore>> stores);
    explicit CombinedTrustStore(const QList<std::shared_ptr<const TrustStore>>& stores);
    QList<QByteArray> roots() const override;
    QList<QByteArray> intermediates() const override;

private:
    QList<std::shared_ptr<const TrustStore>> stores_;
};

}  // namespace vivuruzoriz::signing
