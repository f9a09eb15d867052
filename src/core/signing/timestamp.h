#pragma once
// RFC 3161 timestamps: a trusted third party's signed statement that a digest existed at
// a given time.
#include <QByteArray>
#include <QString>

namespace vivuruzoriz::signing {

class Timestamper {
public:
    virtual ~Timestamper() = default;
    // The timestamp token (a DER ContentInfo) over a SHA-256 digest. Throws PdfError.
    virtual QByteArray timestamp_token(const QByteArray& sha256_digest) = 0;
};

// Builds the request, sends it through exchange() and checks the reply: granted, the same
// digest and nonce.
class Rfc3161Client : public Timestamper {
public:
    QByteArray timestamp_token(const QByteArray& sha256_digest) override;

protected:
    // Sends a DER TimeStampReq and returns the DER TimeStampResp. Throws PdfError.
    virtual QByteArray exchange(const QByteArray& request) = 0;
};

// Posts the request to a server over HTTP or HTTPS.
class HttpTimestamper : public Rfc3161Client {
public:
    explicit HttpTimestamper(QString url, int timeout_seconds = 30)
        : url_(std::move(url)), timeout_seconds_(timeout_seconds) {}
    const QString& url() const { return url_; }

protected:
    QByteArray exchange(const QByteArray& request) override;

private:
    QString url_;
    int timeout_seconds_;
};

}  // namespace vivuruzoriz::signing
