#pragma once
// Private keys that open certificate-encrypted files.
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace vivuruzoriz {

// Opens the recipient envelopes of an encrypted file with one private key.
class EnvelopeDecrypter {
public:
    virtual ~EnvelopeDecrypter() = default;
    virtual QByteArray certificate() const = 0;  // DER
    // The content of one envelope (DER CMS enveloped data), or none when the envelope was
    // not made for this certificate. Other failures throw.
    virtual std::optional<QByteArray> open_envelope(const QByteArray& envelope) = 0;
};

// A key source of the Windows certificate store: one certificate with its private key.
class WindowsKeyProvider {
public:
    virtual ~WindowsKeyProvider() = default;
    virtual QString subject_name() const = 0;
    virtual EnvelopeDecrypter& envelope_decrypter() = 0;
    virtual void close() = 0;  // safe to call twice
};
using WindowsKeyProviders = QList<std::shared_ptr<WindowsKeyProvider>>;

}  // namespace vivuruzoriz
