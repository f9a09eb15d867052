#pragma once
// One running copy per user: a later start hands its files to the running copy over a
// local socket and exits.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace vivuruzoriz {

inline constexpr int CONNECT_MS = 500;  // how long a later start waits to connect
inline constexpr int REPLY_MS = 5000;   // and then for the reply
// A hand-over is a short list of paths; anything longer is not one of ours.
inline constexpr qsizetype MAX_MESSAGE_BYTES = 1 << 20;
// A connection that has not sent a whole message by then is dropped.
inline constexpr int IDLE_MS = 10000;

// "VivuruzoRIZ-{login name}", then "-{session id}" on Windows or "-{display}" on other
// systems with a display, every character outside A-Z a-z 0-9 _ . - made "_".
QString server_name();
QString safe_name_part(const QString& text);

// The socket lives in the user's own runtime folder (XDG_RUNTIME_DIR, or a private
// folder of ours named after the user id in the temporary folder), never as a bare name in
// a shared folder that another user could take first. Empty when no private folder can be
// had.
QString runtime_folder();
QString server_path(const QString& name = server_name());

// One line of JSON: {"files": [...]} with non-ASCII written as \u escapes, then "\n".
QByteArray handover_message(const QStringList& files);
// The files of a message; malformed text gives an empty list, and entries that are not
// absolute paths as text are left out.
QStringList handover_files(const QByteArray& message);

// Offers the files (made absolute, links resolved) to a running copy; true when it took
// them, and the caller then exits.
bool send_to_running(const QStringList& files, const QString& name = server_name());

class InstanceServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QStringList& files)>;

    // The handler runs on a later turn of the event loop, never inside the socket's signal.
    explicit InstanceServer(Handler handler, const QString& name = server_name(), QObject* parent = nullptr);
    ~InstanceServer() override;

    bool listening() const { return listening_; }
    const QString& name() const { return name_; }

private:
    void take_connections();
    void read_from(QLocalSocket* socket);
    void drop(QLocalSocket* socket);

    Handler handler_;
    QString name_;
    QLocalServer* server_ = nullptr;
    bool listening_ = false;
    QHash<QLocalSocket*, QByteArray> pending_;  // connections still sending, with what came so far
};

}  // namespace vivuruzoriz
