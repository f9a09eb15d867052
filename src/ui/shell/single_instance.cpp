#include "ui/shell/single_instance.h"

#include "core/storage/json_text.h"
#include "ui/shell/platform_shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vivuruzoriz {
namespace {

QString login_name()
{
    for (const char* var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const QString value = qEnvironmentVariable(var);
        if (!value.isEmpty())
            return value;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return QStringLiteral("user");
}

// A folder only this user can enter: a real directory (not a link), owned by us, with
// no rights for group or others.
bool is_private_folder(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The display this copy shows its windows on, as one key: Wayland's socket name, else X's
// host and display number without the screen (":33" and ":33.0" are one display, and so is
// "unix:33"). Empty without a display.
QString display_key()
{
    QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!wayland.isEmpty()) {
        // A path inside the runtime folder names the same socket as its bare name.
        const QString runtime = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        const QFileInfo info(wayland);
        if (info.isAbsolute() && QDir::cleanPath(info.absolutePath()) == runtime)
            wayland = info.fileName();
        return QStringLiteral("wl-") + wayland;
    }
    const QString x = qEnvironmentVariable("DISPLAY").trimmed();
    const qsizetype colon = x.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return x.isEmpty() ? QString() : QStringLiteral("x") + x;
    QString host = x.left(colon);
    if (host == QLatin1String("unix"))
        host.clear();
    QString number = x.mid(colon + 1);
    if (const qsizetype dot = number.indexOf(QLatin1Char('.')); dot >= 0)
        number.truncate(dot);
    return QStringLiteral("x") + (host.isEmpty() ? number : host + QLatin1Char('_') + number);
}

QString absolute_resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

QString safe_name_part(const QString& text)
{
    QString out;
    for (const char32_t c : text.toUcs4()) {
        const bool keep = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
                          c == U'_' || c == U'.' || c == U'-';
        out += keep ? QChar(char16_t(c)) : QLatin1Char('_');
    }
    return out;
}

QString server_name()
{
    QString part = login_name();
#if defined(Q_OS_WIN)
    part += QStringLiteral("-%1").arg(platform_shell().session_id());
#elif !defined(Q_OS_MACOS)
    // One user may be logged in on several displays at once: each gets its own copy, so a
    // file started on one never opens in a window on another.
    if (const QString display = display_key(); !display.isEmpty())
        part += QLatin1Char('-') + display;
#endif
    return QStringLiteral("VivuruzoRIZ-") + safe_name_part(part);
}

QString runtime_folder()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && is_private_folder(xdg))
        return QDir::cleanPath(xdg);
    // No usable runtime folder: a private one of ours in the temporary folder. One that
    // exists but is not ours alone is refused rather than used.
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-%1").arg(::getuid()));
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return is_private_folder(own) ? own : QString();
}

QString server_path(const QString& name)
{
    const QString folder = runtime_folder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

QByteArray handover_message(const QStringList& files)
{
    QStringList items;
    for (const QString& f : files)
        items << QString::fromLatin1(storage::ascii_json_string(f));
    return (QStringLiteral("{\"files\": [") + items.join(QStringLiteral(", ")) + QStringLiteral("]}\n")).toLatin1();
}

QStringList handover_files(const QByteArray& message)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(message);
    if (utf8.hasError())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return {};
    QStringList files;
    for (const QJsonValue& v : doc.object().value(QStringLiteral("files")).toArray()) {
        // Only text that names a file from the root: the running copy must not read a
        // number, an object or a path relative to its own working folder as a file.
        if (v.isString() && QDir::isAbsolutePath(v.toString()))
            files << v.toString();
    }
    return files;
}

bool send_to_running(const QStringList& files, const QString& name)
{
    const QString path = server_path(name);
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(CONNECT_MS))
        return false;
    platform_shell().allow_foreground();
    QStringList absolute;
    for (const QString& f : files)
        absolute << absolute_resolved(f);
    socket.write(handover_message(absolute));
    socket.flush();
    if (!socket.waitForReadyRead(REPLY_MS)) {
        socket.abort();
        return false;
    }
    const QString reply = QString::fromUtf8(socket.readAll()).trimmed();
    socket.disconnectFromServer();
    return reply == QStringLiteral("ok");
}

InstanceServer::InstanceServer(Handler handler, const QString& name, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), name_(name)
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::take_connections);
    const QString path = server_path(name_);
    if (path.isEmpty())
        return;
    listening_ = server_->listen(path);
    if (!listening_) {
        // A socket left behind by a copy that ended without closing it.
        QLocalServer::removeServer(path);
        listening_ = server_->listen(path);
    }
}

InstanceServer::~InstanceServer() = default;

void InstanceServer::take_connections()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        pending_.insert(socket, QByteArray());
        // Qt stops reading from the system once this much waits, so a flood stays bounded.
        socket->setReadBufferSize(MAX_MESSAGE_BYTES + 1);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { pending_.remove(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_from(socket); });
        QTimer::singleShot(IDLE_MS, socket, [this, socket] { drop(socket); });
        if (socket->bytesAvailable() > 0)
            read_from(socket);
    }
}

void InstanceServer::drop(QLocalSocket* socket)
{
    if (pending_.remove(socket)) {
        socket->abort();
        socket->deleteLater();
    }
}

void InstanceServer::read_from(QLocalSocket* socket)
{
    auto it = pending_.find(socket);
    if (it == pending_.end())
        return;
    it->append(socket->readAll());
    if (it->size() > MAX_MESSAGE_BYTES) {
        drop(socket);
        return;
    }
    if (!it->endsWith('\n'))
        return;
    const QStringList files = handover_files(*it);
    pending_.erase(it);
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    QTimer::singleShot(0, this, [this, files] {
        if (handler_)
            handler_(files);
    });
}

}  // namespace vivuruzoriz
