/*
 * Makes the inputs of an update test and serves them over HTTPS. Keys, signatures and certificates
 * come from the openssl command line tool, which works on files in a temporary folder owned by the
 * object that needs them. HttpsServer does its setup in the constructor, then one background
 * thread takes a client at a time, looks the requested path up in a table and writes the reply.
 * The table and the request log are shared with the test's thread under one mutex. A failed setup
 * throws nothing: it shows as an empty key or a server that isn't running.
 */
#include "update_support.h"

#include "core/update/update_errors.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vivuruzoriz::test {

// Only the two update exception types become text; anything else that work throws passes through
// to the caller.
QString update_error_of(const std::function<void()>& work)
{
    try {
        work();
    } catch (const update::UpdateError& e) {
        return e.message();
    } catch (const update::UpdateFileError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// A failed ASSERT_TRUE leaves only this function, so the calling test goes on.
void put_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray read_or_missing(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// File names in args are relative to folder. A tool that can't start, runs over 30 seconds,
// crashes or exits with a code other than 0 gives false.
bool openssl(const QStringList& args, const QString& folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

SigningKey::SigningKey()
{
    const QString dir = dir_.path();
    if (!openssl({"genpkey", "-algorithm", "ed25519", "-out", "key.pem"}, dir)
        || !openssl({"pkey", "-in", "key.pem", "-pubout", "-outform", "DER", "-out", "pub.der"}, dir))
        return;
    QFile der(dir + "/pub.der");
    // The DER form of an Ed25519 public key is a 12-byte header and then the 32 key bytes, so the
    // last 32 of the 44 are the raw key.
    if (der.open(QIODevice::ReadOnly))
        public_key.raw = der.readAll().right(32);
}

// Each call writes msg and sig over those of the call before, so one key must not sign on two
// threads at once.
QByteArray SigningKey::sign(const QByteArray& message) const
{
    const QString dir = dir_.path();
    QFile in(dir + "/msg");
    in.open(QIODevice::WriteOnly | QIODevice::Truncate);
    in.write(message);
    // Closing flushes the message to disk; without it the tool could sign a short or empty file.
    in.close();
    if (!openssl({"pkeyutl", "-sign", "-inkey", "key.pem", "-rawin", "-in", "msg", "-out", "sig"}, dir))
        return {};
    QFile sig(dir + "/sig");
    sig.open(QIODevice::ReadOnly);
    return sig.readAll().toBase64() + '\n';
}

// extra goes in just before the closing brace, so it must bring its own leading comma. The values
// are not escaped: a quote or backslash in them ends up in the JSON as it is. Size and hash are
// worked out from archive.
QByteArray manifest_json(const QString& version, const QString& file, const QByteArray& archive, const QString& extra)
{
    const QString platform = update::PLATFORM;
    return QStringLiteral("{\"app\": \"VivuruzoRIZ\", \"platform\": \"%1\", \"version\": \"%2\", \"file\": \"%3\", "
                          "\"size\": %4, \"sha256\": \"%5\"%6}")
        .arg(platform, version, file, QString::number(archive.size()),
             QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toUpper()), extra)
        .toUtf8();
}

bool write_zip(const QString& path, const QList<ZipMember>& members)
{
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    bool ok = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const ZipMember& m : members) {
        if (!ok)
            break;
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.toUtf8().constData());
        // A link target wins over the directory flag, and a link's data is ignored.
        if (!m.link_target.isEmpty()) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, m.link_target.toUtf8().constData());
            archive_entry_set_perm(e, 0777);
        } else if (m.directory) {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, m.executable ? 0755 : 0644);
            archive_entry_set_size(e, m.data.size());
        }
        ok = archive_write_header(a, e) == ARCHIVE_OK;
        if (ok && !m.data.isEmpty() && m.link_target.isEmpty())
            ok = archive_write_data(a, m.data.constData(), size_t(m.data.size())) == m.data.size();
        archive_entry_free(e);
    }
    // The close comes first in the condition so that it runs even after a failed member. It writes
    // the ZIP's central directory, so its own failure counts too.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

HttpsServer::HttpsServer()
{
    const QString dir = dir_.path();
    QFile ext(dir + "/ext.cnf");
    ext.open(QIODevice::WriteOnly);
    // Clients connect by address, and TLS matches an address against this entry.
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    // First a self-signed authority, then a server key with its signing request, then the server
    // certificate signed by that authority. A client that trusts ca.pem can verify the server.
    const bool made =
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
                 "-out", "ca.pem", "-days", "2", "-subj", "/CN=Update Test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
                dir)
        && openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key",
                    "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                   dir)
        && openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                    "server.pem", "-days", "2", "-extfile", "ext.cnf"},
                   dir);
    if (!made)
        return;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx, QFile::encodeName(dir + "/server.pem").constData(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(dir + "/server.key").constData(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx);
        return;
    }
    ctx_ = ctx;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so bind picks a free one and getsockname reads it back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    port_ = ntohs(address.sin_port);
    // Set before the thread starts, because serve() reads it without a lock.
    listen_fd_ = fd;
    thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer()
{
    // The order matters: the flag, then a shutdown that wakes a thread blocked in accept4, then
    // the join. Only after that are the descriptor and the context, which the thread uses, given
    // up.
    stop_ = true;
    if (listen_fd_ >= 0)
        ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

QString HttpsServer::url() const { return QStringLiteral("https://127.0.0.1:%1/PDF/").arg(port_); }
QString HttpsServer::ca_file() const { return dir_.path() + "/ca.pem"; }

void HttpsServer::set(const QString& path, const Answer& answer)
{
    QMutexLocker lock(&mutex_);
    answers_[path] = answer;
}

QStringList HttpsServer::requests() const
{
    QMutexLocker lock(&mutex_);
    return requests_;
}

// Clients are served one after another, so a stalled answer holds up the next connection.
void HttpsServer::serve()
{
    // A bounded number of connections, each with time limits, so a test can never hang here.
    for (int served = 0; served < 200 && !stop_; ++served) {
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, client);
        // A client that rejects the certificate fails here and leaves no entry in requests().
        if (SSL_accept(ssl) == 1)
            answer(ssl);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(client);
    }
}

void HttpsServer::answer(void* handle)
{
    SSL* ssl = static_cast<SSL*>(handle);
    QByteArray request;
    char buffer[4096];
    while (!request.contains("\r\n\r\n") && request.size() < 65536) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0)
            return;
        request.append(buffer, n);
    }
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = QString::fromLatin1(words.value(1));
    Answer reply{404, "not found", {}};
    {
        QMutexLocker lock(&mutex_);
        requests_ << path;
        if (answers_.contains(path))
            reply = answers_.value(path);
    }
    // Content-Length states the full body even for a stalled reply. With a body of 1000 bytes and
    // stall_after 10, the client gets 10 and waits for 990 more.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Length: "
                      + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n";
    if (!reply.location.isEmpty())
        head += "Location: " + reply.location + "\r\n";
    head += "\r\n";
    const QByteArray all = head + (reply.stall_after >= 0 ? reply.body.left(reply.stall_after) : reply.body);
    for (qsizetype at = 0; at < all.size();) {
        const int n = SSL_write(ssl, all.constData() + at, int(std::min<qsizetype>(all.size() - at, 16384)));
        if (n <= 0)
            return;
        at += n;
    }
    if (reply.stall_after < 0)
        return;
    const int fd = SSL_get_fd(ssl);
    // 600 waits of up to 100 ms make up the minute; stop_ is looked at between them so that the
    // destructor needn't sit it out.
    for (int waits = 0; waits < 600 && !stop_; ++waits) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char discard[4096];
        if (SSL_read(ssl, discard, sizeof discard) <= 0)
            return;  // the client hung up
    }
}

}  // namespace vivuruzoriz::test
