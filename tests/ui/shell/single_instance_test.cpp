/*
 * Checks how a second start finds the running copy and hands it its files over a local socket. The
 * socket's path comes from the login, the display and the runtime folder, so most tests first put
 * a RuntimeFolder in place, which points the environment at temporary folders before any server or
 * path is made. The server lives on the test's own thread and needs its event loop, so clients
 * that expect an answer run on a second thread while the first one waits in a loop. What arrives
 * is recorded by a callback and read after the loop has had time to run. The message format is
 * tested apart from the socket, as plain bytes in and out.
 */
#include "env_var.h"
#include "ui/shell/single_instance.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "qtest_checks.h"

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vivuruzoriz;
using vivuruzoriz::test::EnvVar;

namespace {

// A private runtime folder for the test, restored afterwards.
class RuntimeFolder {
public:
    // The mode applies to the runtime folder only; a test passes 0777 to have that folder refused.
    // TMPDIR points to a second folder, where the fallback socket folder then appears.
    RuntimeFolder(mode_t mode = 0700)
    {
        // Both temporary folders already exist here, because members are built before the
        // constructor's body. They are thus created under the previous TMPDIR and not inside one
        // another.
        old_xdg_ = qgetenv("XDG_RUNTIME_DIR");
        old_tmp_ = qgetenv("TMPDIR");
        ::chmod(QFile::encodeName(dir_.path()).constData(), mode);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.path()));
        qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
    }
    // Runs before the two QTemporaryDir members are destroyed, so the folder has its owner's full
    // rights again by the time they delete it.
    ~RuntimeFolder()
    {
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", old_xdg_);
        qputenv("TMPDIR", old_tmp_);
    }
    QString path() const { return dir_.path(); }
    QString tmp() const { return tmp_.path(); }

private:
    QTemporaryDir dir_;
    QTemporaryDir tmp_;
    QByteArray old_xdg_;
    QByteArray old_tmp_;
};

// Runs fn on another thread (the server needs this one's event loop) and waits for it.
template <class Fn>
auto on_client_thread(Fn fn)
{
    // fn has to return a value that can be default-constructed. The worker writes it through a
    // reference, and it is read only after wait() has joined the thread.
    decltype(fn()) result{};
    std::unique_ptr<QThread> t(QThread::create([&] { result = fn(); }));
    QEventLoop loop;
    // Connected before the start, so the signal cannot be missed. It comes from the other thread
    // and is queued for this one: even if fn ends before exec() is entered, the quit is delivered
    // once the loop runs.
    QObject::connect(t.get(), &QThread::finished, &loop, &QEventLoop::quit);
    t->start();
    loop.exec();
    t->wait();
    return result;
}

// Sends raw chunks the way a (possibly broken) client would; returns the reply.
QByteArray send_raw(const QString& path, const QList<QByteArray>& chunks)
{
    QLocalSocket s;
    s.connectToServer(path);
    // A marker text rather than an empty reply, because empty is what a dropped connection gives
    // and a test expects exactly that.
    if (!s.waitForConnected(1000))
        return "<no connection>";
    // Flushing and pausing after each chunk lets the server see separate arrivals instead of one
    // joined block.
    for (const QByteArray& c : chunks) {
        s.write(c);
        s.flush();
        s.waitForBytesWritten(1000);
        QThread::msleep(20);
    }
    QByteArray reply;
    // Ends when the server closes the connection or nothing has come for 1500 ms.
    while (s.waitForReadyRead(1500))
        reply += s.readAll();
    return reply;
}

// The count tells a hand-over without files from no hand-over at all; files holds only the latest
// list.
struct Received {
    int calls = 0;
    QStringList files;
};

// Keeps this thread's event loop running for a fixed time, so that a callback still pending when
// the client got its reply has run before the counters are read.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

// Each character outside the permitted set becomes one underscore. The emoji takes two UTF-16
// units but still gives a single one, so "a/b" followed by it ends as "a_b_". With no display the
// name stops after the login; ":33.0" adds "-x33", without the screen number.
TEST(SingleInstance, ServerNameKeepsOnlySafeCharacters)
{
    EXPECT_EQ(safe_name_part(QStringLiteral("Ann Lee-2")), QStringLiteral("Ann_Lee-2"));
    EXPECT_EQ(safe_name_part(QStringLiteral("Jos\u00e9.m_x")), QStringLiteral("Jos_.m_x"));
    EXPECT_EQ(safe_name_part(QStringLiteral("a/b\U0001F600")), QStringLiteral("a_b_"));
    const EnvVar login("LOGNAME", "Ann Lee");
    const EnvVar wayland("WAYLAND_DISPLAY", "");
    {
        const EnvVar display("DISPLAY", "");
        EXPECT_EQ(server_name(), QStringLiteral("VivuruzoRIZ-Ann_Lee"));
    }
    const EnvVar display("DISPLAY", ":33.0");
    EXPECT_EQ(server_name(), QStringLiteral("VivuruzoRIZ-Ann_Lee-x33"));
}

// Where a start in one environment looks for the running copy, against where a start in
// another looks: one user on two displays must never meet, one display under two spellings
// must.
TEST(SingleInstance, TheSocketIsKeyedByTheDisplay)
{
    RuntimeFolder runtime;
    struct Env {
        bool runtime_folder;
        const char* display;
        const char* wayland;
    };
    // Sets up one environment, asks for the path, and leaves it again on return, so the two sides
    // of a case do not affect each other.
    const auto path_in = [&runtime](const Env& e) {
        const EnvVar xdg("XDG_RUNTIME_DIR", e.runtime_folder ? QFile::encodeName(runtime.path()) : QByteArray());
        const EnvVar display("DISPLAY", e.display);
        QByteArray wayland(e.wayland);
        // The temporary folder's path is known only at run time, so the table writes $RUNTIME and
        // it is filled in here.
        if (wayland.startsWith("$RUNTIME"))
            wayland.replace("$RUNTIME", QFile::encodeName(runtime.path()));
        const EnvVar wl("WAYLAND_DISPLAY", wayland);
        return server_path();
    };
    // The rows fix what counts as the same display: the screen number is ignored, "unix:33" is
    // ":33", but "localhost:33" is another. When a Wayland display is set it decides alone, so
    // ":0" and ":1" with the same wayland-0 meet, and its full socket path equals its bare name.
    // With and without a runtime folder the paths differ.
    const struct {
        Env a;
        Env b;
        bool same;
    } cases[] = {
        {{true, ":33", ""}, {true, ":38", ""}, false},
        {{false, ":33", ""}, {false, ":38", ""}, false},
        {{false, ":33", ""}, {false, ":33.0", ""}, true},
        {{true, ":33.1", ""}, {true, "unix:33", ""}, true},
        {{true, ":33", ""}, {true, "localhost:33", ""}, false},
        {{true, ":33", ""}, {true, "", ""}, false},
        {{true, "", "wayland-0"}, {true, "", "wayland-1"}, false},
        {{true, ":0", "wayland-0"}, {true, ":1", "wayland-0"}, true},
        {{true, "", "wayland-0"}, {true, "", "$RUNTIME/wayland-0"}, true},
        {{true, ":0", "wayland-0"}, {true, ":0", ""}, false},
        {{true, ":33", ""}, {false, ":33", ""}, false},
    };
    for (const auto& c : cases) {
        const QString a = path_in(c.a);
        const QString b = path_in(c.b);
        // Two empty paths would compare equal and pass as the same display.
        ASSERT_FALSE(a.isEmpty());
        EXPECT_EQ(a == b, c.same) << a.toStdString() << " / " << b.toStdString();
    }

    // Without a runtime folder the socket sits in a folder of the user's own, made private.
    const QString fallback = path_in({false, ":33", ""});
    const QString folder = QFileInfo(fallback).absolutePath();
    EXPECT_EQ(folder, runtime.tmp() + QStringLiteral("/vivuruzoriz-%1").arg(::getuid()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask leaves out the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_TRUE(path_in({true, ":33", ""}).startsWith(runtime.path() + QLatin1Char('/')));
}

// With no runtime folder, a start on display :33 finds nothing while a copy runs on :38,
// and reaches the copy of its own display once there is one.
TEST(SingleInstance, AStartOnAnotherDisplayDoesNotReachTheRunningCopy)
{
    RuntimeFolder runtime;
    const EnvVar xdg("XDG_RUNTIME_DIR", "");
    const EnvVar wayland("WAYLAND_DISPLAY", "");
    Received on38;
    Received on33;
    // Optional, so that the server can be made inside the block where DISPLAY is :38 and still be
    // running after the block ends.
    std::optional<InstanceServer> server38;
    {
        const EnvVar display("DISPLAY", ":38");
        server38.emplace([&](const QStringList& files) { ++on38.calls; on38.files = files; });
        ASSERT_TRUE(server38->listening());
    }
    const EnvVar display("DISPLAY", ":33");
    // The copy on :38 is already listening, so false here shows that the start looked elsewhere,
    // not that no copy was running.
    EXPECT_FALSE(on_client_thread([] { return send_to_running({QStringLiteral("/report.pdf")}); }));

    InstanceServer server33([&](const QStringList& files) { ++on33.calls; on33.files = files; });
    ASSERT_TRUE(server33.listening());
    EXPECT_NE(server33.name(), server38->name());
    {
        // The environment belongs to the whole process, so the client thread sees this value too.
        // ":33.0" must lead to the server made under ":33".
        const EnvVar screen("DISPLAY", ":33.0");
        EXPECT_TRUE(on_client_thread([] { return send_to_running({QStringLiteral("/report.pdf")}); }));
    }
    QTRY_COMPARE(on33.calls, 1);
    EXPECT_EQ(on33.files, QStringList{QStringLiteral("/report.pdf")});
    // Covers both attempts: the refused one must not have reached the other display's copy either.
    EXPECT_EQ(on38.calls, 0);
}

TEST(SingleInstance, MessageIsOneJsonLineWithEscapes)
{
    EXPECT_EQ(handover_message({}), QByteArray("{\"files\": []}\n"));
    EXPECT_EQ(handover_message({QStringLiteral("/a b/x.pdf"), QStringLiteral("/t/\u00e9\"q\".pdf")}),
              QByteArray("{\"files\": [\"/a b/x.pdf\", \"/t/\\u00e9\\\"q\\\".pdf\"]}\n"));
    const QStringList round{QStringLiteral("/t/\u00e9\U0001F600.pdf"), QStringLiteral("/x\\y")};
    EXPECT_EQ(handover_files(handover_message(round)), round);
}

// A message of the wrong shape gives an empty list, and bytes that are not UTF-8 spoil the whole
// message even after a complete line. Inside a proper list only the bad entries go: numbers, null,
// nested values, empty strings and relative paths are dropped, and "/ok.pdf" stays.
TEST(SingleInstance, MalformedMessagesGiveNoFiles)
{
    struct Case {
        QByteArray message;
        QStringList files;
    };
    const QList<Case> cases{
        {"not json\n", {}},
        {"[\"/a.pdf\"]\n", {}},
        {"{\"other\": 1}\n", {}},
        {"{\"files\": \"/a.pdf\"}\n", {}},
        {"{\"files\": [\"/a.pdf\"]}\n\xff\xfe", {}},
        {"{\"files\": [1, null, {\"a\": 1}, [\"/x\"], true, \"\", \"rel/b.pdf\", \"/ok.pdf\"]}\n", {"/ok.pdf"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handover_files(c.message), c.files) << c.message.toStdString();
}

TEST(SingleInstance, LaterStartHandsItsFilesOver)
{
    RuntimeFolder runtime;
    Received got;
    InstanceServer server([&](const QStringList& files) { ++got.calls; got.files = files; },
                          QStringLiteral("VivuruzoRIZ-test"));
    ASSERT_TRUE(server.listening());
    const QString socket_path = runtime.path() + QStringLiteral("/VivuruzoRIZ-test");
    EXPECT_TRUE(QFileInfo::exists(socket_path)) << "the socket lives in the runtime folder";

    QTemporaryDir docs;
    // The file has to exist, since canonicalFilePath gives an empty string for one that does not.
    QFile(docs.filePath(QStringLiteral("a.pdf"))).open(QIODevice::WriteOnly);
    // The sender is given a relative path, but the receiver must get the full one. The running
    // copy may have another working folder, and handover_files drops relative entries.
    const QString relative = QDir::current().relativeFilePath(docs.filePath(QStringLiteral("a.pdf")));
    const bool took = on_client_thread([&] {
        return send_to_running({relative}, QStringLiteral("VivuruzoRIZ-test"));
    });
    EXPECT_TRUE(took);
    spin(50);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.files, QStringList{QFileInfo(docs.filePath(QStringLiteral("a.pdf"))).canonicalFilePath()});

    // No files: the running copy is only brought forward.
    EXPECT_TRUE(on_client_thread([&] { return send_to_running({}, QStringLiteral("VivuruzoRIZ-test")); }));
    spin(50);
    EXPECT_EQ(got.calls, 2);
    EXPECT_TRUE(got.files.isEmpty());
}

TEST(SingleInstance, NothingListeningMeansStartNormally)
{
    RuntimeFolder runtime;
    // Called directly on this thread, as there is no server here whose event loop would have to
    // run.
    EXPECT_FALSE(send_to_running({QStringLiteral("/x.pdf")}, QStringLiteral("VivuruzoRIZ-nobody")));
}

TEST(SingleInstance, BadMessagesAreAnsweredOrDroppedWithoutHarm)
{
    RuntimeFolder runtime;
    // The count is carried through the whole test: 1 after the malformed message, 2 after the
    // split one, still 2 after the oversized one, and 3 at the end.
    Received got;
    InstanceServer server([&](const QStringList& files) { ++got.calls; got.files = files; },
                          QStringLiteral("VivuruzoRIZ-test"));
    ASSERT_TRUE(server.listening());
    const QString path = runtime.path() + QStringLiteral("/VivuruzoRIZ-test");

    // Malformed: answered "ok", the window comes forward, nothing opens.
    EXPECT_EQ(on_client_thread([&] { return send_raw(path, {"{not json\n"}); }), QByteArray("ok\n"));
    spin(30);
    EXPECT_EQ(got.calls, 1);
    EXPECT_TRUE(got.files.isEmpty());

    // Split over several arrivals: handled once, at the final newline.
    EXPECT_EQ(on_client_thread([&] { return send_raw(path, {"{\"files\": [\"/a", ".pdf\"]", "}\n"}); }),
              QByteArray("ok\n"));
    spin(30);
    EXPECT_EQ(got.calls, 2);
    EXPECT_EQ(got.files, QStringList{QStringLiteral("/a.pdf")});

    // Oversized: the connection is dropped unanswered and nothing is handed over.
    const QByteArray huge = "{\"files\": [\"/" + QByteArray(MAX_MESSAGE_BYTES, 'a');
    // The empty reply means connected but not answered; a failed connection would have given
    // send_raw's marker text.
    EXPECT_EQ(on_client_thread([&] { return send_raw(path, {huge, "\"]}\n"}); }), QByteArray());
    spin(30);
    EXPECT_EQ(got.calls, 2);

    // The server still serves the next start.
    EXPECT_TRUE(on_client_thread([&] { return send_to_running({}, QStringLiteral("VivuruzoRIZ-test")); }));
    spin(30);
    EXPECT_EQ(got.calls, 3);
}

// A plain file stands in the socket's place, as a crashed copy's socket would. Binding to a path
// that exists fails, so the server has to clear it away before it can listen.
TEST(SingleInstance, LeftoverSocketDoesNotStopListening)
{
    RuntimeFolder runtime;
    const QString path = runtime.path() + QStringLiteral("/VivuruzoRIZ-test");
    QFile leftover(path);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    InstanceServer server([](const QStringList&) {}, QStringLiteral("VivuruzoRIZ-test"));
    EXPECT_TRUE(server.listening());
}

TEST(SingleInstance, SharedRuntimeFolderIsNotUsed)
{
    // A runtime folder others can enter is passed over for a private one of ours.
    RuntimeFolder open_folder(0777);
    // Asking for the path also creates the private folder, which is why stat finds it below.
    const QString path = server_path(QStringLiteral("VivuruzoRIZ-x"));
    EXPECT_FALSE(path.startsWith(open_folder.path()));
    EXPECT_TRUE(path.startsWith(open_folder.tmp() + QStringLiteral("/vivuruzoriz-"))) << path.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Our private folder taken over (made open to others): no hand-over at all.
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0777);
    // The fallback folder now fails as the runtime folder did, and there is no third choice, so
    // the path is empty. Server and sender both take that as no socket: one does not listen, the
    // other reports that nothing was handed over, and the start goes on by itself.
    EXPECT_EQ(server_path(QStringLiteral("VivuruzoRIZ-x")), QString());
    InstanceServer server([](const QStringList&) {}, QStringLiteral("VivuruzoRIZ-x"));
    EXPECT_FALSE(server.listening());
    EXPECT_FALSE(send_to_running({}, QStringLiteral("VivuruzoRIZ-x")));
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
}
