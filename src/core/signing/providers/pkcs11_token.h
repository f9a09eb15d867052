#pragma once
// Keys held on a smart card or USB token, reached through the token's PKCS#11 driver.
// The driver is loaded only here, when the user unlocks a token, never at start-up.
#include "core/signing/providers/base.h"

#include <optional>

namespace vivuruzoriz::signing {

struct TokenInfo {
    unsigned long slot = 0;
    QString label;         // trimmed
    QString manufacturer;  // trimmed

    bool operator==(const TokenInfo&) const = default;
};

// One entry per slot of the driver that holds a token, in the driver's order.
QList<TokenInfo> tokens(const QString& module);

struct TokenSession;

// Holds the open session; close() (or destruction) ends it. The PIN serves the login only.
class Pkcs11Provider : public SigningProvider {
public:
    struct Options {
        std::optional<unsigned long> slot;
        std::optional<QString> token_label;
        std::optional<QString> cert_label;  // also the key label
    };
    Pkcs11Provider(const QString& module, const QString& pin, const Options& options = {});
    ~Pkcs11Provider() override;
    Pkcs11Provider(const Pkcs11Provider&) = delete;
    Pkcs11Provider& operator=(const Pkcs11Provider&) = delete;

    Signer signer() const override;
    QString subject_name() const override { return subject_name_; }
    void close();

private:
    std::shared_ptr<TokenSession> session_;
    QByteArray certificate_;
    QString subject_name_;
};

}  // namespace vivuruzoriz::signing
