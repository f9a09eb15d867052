#pragma once
// Update tests: signing keys made at test time with the openssl tool, ZIP archives, and
// an HTTPS server on the loopback address with its own certificate authority.
#include "core/update/manifest.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <ostream>
#include <memory>
#include <thread>

namespace vivuruzoriz::test {

// The message of the UpdateError (or UpdateFileError) that work raises, or "(no error)".
QString update_error_of(const std::function<void()>& work);
// Writes bytes to path, making its folders.
void put_file(const QString& path, const QByteArray& bytes = "x");
// The file's bytes, or "(missing)".
QByteArray read_or_missing(const QString& path);

// Runs the openssl tool; false when it failed.
bool openssl(const QStringList& args, const QString& folder);

// An Ed25519 key pair in a temporary folder.
class SigningKey {
public:
    SigningKey();
    bool valid() const { return !public_key.raw.isEmpty(); }
    // The signature file's text: base64 and a line feed.
    QByteArray sign(const QByteArray& message) const;
    // The public key file's text.
    QByteArray public_text() const { return public_key.raw.toBase64() + '\n'; }
    update::UpdateKey public_key;

private:
    QTemporaryDir dir_;
};

QByteArray manifest_json(const QString& version, const QString& file, const QByteArray& archive,
                         const QString& extra = QString());

struct ZipMember {
    QString name;
    QByteArray data;
    bool executable = false;
    QString link_target;  // a symbolic link when set
    bool directory = false;
};
bool write_zip(const QString& path, const QList<ZipMember>& members);

// Serves fixed answers over HTTPS on 127.0.0.1 until destroyed.
class HttpsServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray location;  // for a redirect
        // When set, only this many bytes of the body are sent; then the server says nothing
        // more until the client hangs up (or a minute has passed: longer than any time-out
        // of the client, so that a client that doesn't give up by itself shows).
        qsizetype stall_after = -1;
    };
    HttpsServer();
    ~HttpsServer();
    bool running() const { return listen_fd_ >= 0; }
    QString url() const;
    QString ca_file() const;
    void set(const QString& path, const Answer& answer);
    QStringList requests() const;

private:
    void serve();
    void answer(void* ssl);

    QTemporaryDir dir_;
    int listen_fd_ = -1;
    int port_ = 0;
    void* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable QMutex mutex_;
    QMap<QString, Answer> answers_;
    QStringList requests_;
    std::thread thread_;
};

}  // namespace vivuruzoriz::test

// Readable failure messages for the texts these tests compare.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
