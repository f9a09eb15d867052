// Runs the real program: its modes, its start-up log and the hand-over between two starts.
#include "core/storage/settings.h"
#include "pdf_builder.h"
#include "voice_models.h"
#include "core/speech/onnx_runtime.h"
#include "ui/shell/single_instance.h"

#include "qtest_checks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QLocalSocket>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// The program is looked for beside the test executable, so a QCoreApplication has to exist before
// this is called.
QString program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/vivuruzoriz"); }

// A file that can't be opened gives a null string, which contains nothing. The polling loops rely
// on that: they may ask for the start-up log before the program has created it.
QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A private profile, runtime folder and temporary folder for each test.
class Sandbox {
public:
    // Makes the runtime and temporary folders but not the profile, which is only a path until the
    // program, or a test that plants files there, creates it. The runtime folder gets mode 0700
    // because XDG_RUNTIME_DIR has to belong to its user alone.
    Sandbox()
    {
        QDir().mkpath(runtime());
        ::chmod(QFile::encodeName(runtime()).constData(), 0700);
        QDir().mkpath(tmp());
    }
    QString profile() const { return dir_.filePath(QStringLiteral("profile")); }
    QString runtime() const { return dir_.filePath(QStringLiteral("runtime")); }
    QString tmp() const { return dir_.filePath(QStringLiteral("tmp")); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString startup_log() const { return profile() + QStringLiteral("/logs/startup.log"); }

    // Sets up `p` without starting it. The order of the inserts decides what `extra` can change:
    // it comes after the profile folder and so may replace it, but before the runtime folder, the
    // temporary folder and the platform, which therefore win over `extra`.
    void prepare(QProcess& p, bool display = true, const QMap<QString, QString>& extra = {}) const
    {
        // Starts from the test's own environment, so whatever isn't set or removed below reaches
        // the program unchanged.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VIVURUZORIZ_PROFILE_DIR"), profile());
        for (auto it = extra.begin(); it != extra.end(); ++it)
            env.insert(it.key(), it.value());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("TMPDIR"), tmp());
        // Without these two the program can't open windows on the desktop of whoever runs the
        // tests. With `display` false it gets no platform name either, so a mode that needed a
        // window would have nowhere to show it.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setProgram(program());
        // Relative arguments such as "docs/a.pdf" resolve against the sandbox, not against the
        // folder the tests were started from.
        p.setWorkingDirectory(dir_.path());
    }

    // Runs to the end; the exit code, or -1 when it did not end in time.
    int run(const QStringList& args, bool display = true, int timeout_ms = 30000) const
    {
        QProcess p;
        prepare(p, display);
        p.setArguments(args);
        p.start();
        // The wait also fails when the program couldn't be started at all, so -1 covers that case
        // too.
        if (!p.waitForFinished(timeout_ms)) {
            p.kill();
            // After the kill the process still has to be waited for, so that `p` isn't destroyed
            // while its child is running.
            p.waitForFinished();
            return -1;
        }
        // A crash gives -2, because exitCode() means nothing unless the exit was normal. Neither
        // -1 nor -2 can be mistaken for the 0, 1 or 2 that the tests expect.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }

private:
    // The folder and all its contents go when the Sandbox does. Tests declare the Sandbox before a
    // Running, since destruction goes in reverse order and the program must end before its profile
    // is deleted.
    QTemporaryDir dir_;
};

// Asks `ready` again and again while handling Qt events in between, and returns as soon as it
// holds. False means the time ran out.
bool wait_until(const std::function<bool()>& ready, int timeout_ms = 15000)
{
    return QTest::qWaitFor(ready, timeout_ms);
}

// Ends a program started by the test.
struct Running {
    QProcess process;
    // Also runs when an ASSERT leaves the test early, so a failed test leaves no program behind.
    // The body runs before `process` itself is destroyed, so the QProcess is no longer running by
    // then.
    ~Running()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// Seconds since the start, padded to four places before the point, then text straight after one
// space. "[   0.20s] Creating" matches: three blanks, the digit 0, ".20", then "s] " and a
// non-blank.
const QRegularExpression LOG_LINE(QStringLiteral(R"(^\[[ \d]{3}\d\.\d\ds\] \S)"));

// The first "WxH at (X,Y)" after `label` in the log, or a null rectangle.
QRect logged_rect(const QString& log, const QString& label)
{
    // Only the position may be negative; width and height are plain digits.
    static const QRegularExpression rect(QStringLiteral(R"((\d+)x(\d+) at \((-?\d+),(-?\d+)\))"));
    const qsizetype at = log.indexOf(label);
    if (at < 0)
        return {};
    // The search begins behind the label, so a rectangle that is part of the label itself isn't
    // picked up.
    const QRegularExpressionMatch m = rect.match(log, at + label.size());
    if (!m.hasMatch())
        return {};
    // The log gives the size first and QRect takes the position first, hence captures 3, 4, 1, 2:
    // "800x500 at (0,0)" becomes QRect(0, 0, 800, 500).
    return QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
}

}  // namespace

TEST(AppModes, SecondStartHandsItsFileToTheRunningCopy)
{
    ASSERT_TRUE(QFileInfo::exists(program())) << program().toStdString();
    Sandbox box;
    Running first;
    box.prepare(first.process);
    first.process.start();
    ASSERT_TRUE(first.process.waitForStarted());
    ASSERT_TRUE(wait_until([&] { return read_text(box.startup_log()).contains(QStringLiteral("] Startup finished; the event loop is running.")); }))
        << read_text(box.startup_log()).toStdString();
    // Checked without waiting: the program has to be listening before it reports that start-up is
    // finished, or a later start could find nobody to hand over to.
    ASSERT_TRUE(read_text(box.startup_log()).contains(QStringLiteral("] Listening for later starts")));

    QDir().mkpath(box.path(QStringLiteral("docs")));
    QFile doc(box.path(QStringLiteral("docs/a.pdf")));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write(vivuruzoriz::test::numbered_pdf(1));
    doc.close();

    // A relative path on the later start reaches the running copy as an absolute one.
    EXPECT_EQ(box.run({QStringLiteral("docs/a.pdf")}), 0);
    // The running copy logs the path with links resolved, so the expected text is built the same
    // way. canonicalFilePath() gives an empty string for a file that doesn't exist, so the
    // document has to be written first.
    const QString canonical = QFileInfo(box.path(QStringLiteral("docs/a.pdf"))).canonicalFilePath();
    // The later start's exit code only shows that it ended well. The running copy writes its log
    // line in another process and in its own time, so the log is polled.
    EXPECT_TRUE(wait_until([&] {
        return read_text(box.startup_log()).contains(QStringLiteral("] A later start handed over 1 file(s): ") + canonical);
    })) << read_text(box.startup_log()).toStdString();

    // Without files it still hands over (the running copy comes forward).
    EXPECT_EQ(box.run({}), 0);
    EXPECT_TRUE(wait_until([&] { return read_text(box.startup_log()).contains(QStringLiteral("handed over 0 file(s)")); }));

    // The later starts never touched the running copy's start-up log.
    const QString log = read_text(box.startup_log());
    // Both programs share one profile and therefore one log path. A second heading would mean that
    // a later start had written its own start-up there.
    EXPECT_EQ(log.count(QStringLiteral("VivuruzoRIZ starting")), 1);
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(LOG_LINE.match(line).hasMatch()) << line.toStdString();
    EXPECT_FALSE(first.process.waitForFinished(100)) << "the running copy goes on";
}

TEST(AppModes, GarbageOnTheSocketLeavesTheRunningCopyServing)
{
    Sandbox box;
    Running first;
    box.prepare(first.process);
    first.process.start();
    ASSERT_TRUE(first.process.waitForStarted());
    ASSERT_TRUE(wait_until([&] { return read_text(box.startup_log()).contains(QStringLiteral("] Listening for later starts")); }));
    // QDir::System lists sockets and other special files, which a plain listing leaves out. If
    // there is none, value(0) is an empty string and the check of the name below fails, with the
    // path in its message.
    const QString socket = box.runtime() + QStringLiteral("/") + QFileInfo(QDir(box.runtime()).entryList(QDir::System).value(0)).fileName();
    ASSERT_TRUE(QFileInfo(socket).fileName().startsWith(QStringLiteral("VivuruzoRIZ-"))) << socket.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &st), 0);
    // The mask 077 keeps the group and other bits: 0700 leaves 0, while 0755 would leave 055.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is the user's alone";

    // Broken clients: garbage is answered and ignored, an endless message is cut off.
    auto send = [&](const QByteArray& bytes) {
        QLocalSocket client;
        // On Unix a name that starts with a slash is taken as the socket's path itself, so it
        // isn't looked up in the temporary folder.
        client.connectToServer(socket);
        // A marker of its own keeps a failed connection apart from the empty reply that the
        // oversized message is expected to get.
        if (!client.waitForConnected(2000))
            return QByteArray("<no connection>");
        client.write(bytes);
        client.waitForBytesWritten(5000);
        QByteArray reply;
        // Collects the reply until the other side closes the connection or stays silent for three
        // seconds.
        while (client.waitForReadyRead(3000))
            reply += client.readAll();
        return reply;
    };
    // Valid JSON whose list holds a number, an object and a relative path. None of them counts as
    // a file, yet the message is answered and logged as a hand-over of 0 files.
    EXPECT_EQ(send("{\"files\": [1, {}, \"relative.pdf\"]}\n"), QByteArray("ok\n"));
    EXPECT_EQ(send("\xff\xfe not json\n"), QByteArray("ok\n"));
    // Ten bytes over the limit and no newline anywhere: the message never becomes complete, and
    // the client gets no answer.
    EXPECT_EQ(send(QByteArray(vivuruzoriz::MAX_MESSAGE_BYTES + 10, 'x')), QByteArray());
    // Two lines for the two answered messages; the oversized one adds none. This has to be counted
    // before the start below, which hands over 0 files as well.
    EXPECT_TRUE(wait_until([&] { return read_text(box.startup_log()).count(QStringLiteral("handed over 0 file(s)")) == 2; }));

    // A real later start still finds the running copy and hands over after the broken clients.
    EXPECT_EQ(box.run({}), 0);
    EXPECT_FALSE(first.process.waitForFinished(100)) << "the running copy goes on";
}

TEST(AppModes, SelfTestReportMatchesItsExitCode)
{
    Sandbox box;
    const QString report = box.path(QStringLiteral("report.txt"));
    // No display and no platform: the mode makes no window.
    const int code = box.run({QStringLiteral("--self-test"), report, QStringLiteral("ignored.pdf")}, /*display=*/false);
    const QStringList lines = read_text(report).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The least a report can hold is two heading lines, one check and the result. Stopping here
    // also keeps the indexing below within the list.
    ASSERT_GE(lines.size(), 4) << "exit " << code;
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("VivuruzoRIZ 0.1.1 self-test, ")));
    EXPECT_EQ(lines[1], QStringLiteral("Program: ") + QFileInfo(program()).canonicalFilePath());
    int failed = 0;
    for (const QString& line : lines.mid(2, lines.size() - 3)) {
        // The status column is six characters wide, blanks included, and the \S rejects any wider
        // padding.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^(OK    |SKIP  |FAIL  )\\S")).match(line).hasMatch()) << line.toStdString();
        failed += line.startsWith(QStringLiteral("FAIL"));
    }
    EXPECT_EQ(lines.last(), failed ? QStringLiteral("RESULT: %1 failed").arg(failed) : QStringLiteral("RESULT: all passed"));
    // Compared with the report's own count first, so that a code that disagrees with the report
    // shows up even when some check fails.
    EXPECT_EQ(code, failed ? 1 : 0);
    // This build and its data files are complete.
    EXPECT_EQ(code, 0) << read_text(report).toStdString();
    // The newline in front ties the text to the start of a line; the heading lines come before it,
    // so there is always one to match.
    EXPECT_TRUE(read_text(report).contains(QStringLiteral("\nOK    OCR (Tesseract language files): ")))
        << read_text(report).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\nOK    Check Spelling word list: \\d+ ranked words")).match(read_text(report)).hasMatch())
        << read_text(report).toStdString();
    // Voices: the system voice speaks; the neural voices this build lacks are skipped.
    const QString text = read_text(report);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\nOK    Read Out Loud: system voice \\(espeak-ng\\): \\d+\\.\\d s of speech"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nSKIP  Read Out Loud: Piper voice: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nSKIP  Read Out Loud: Kokoro voice: ")));
    EXPECT_LT(text.indexOf(QStringLiteral("Piper voice")), text.indexOf(QStringLiteral("Kokoro voice")));
    EXPECT_FALSE(QFileInfo::exists(box.startup_log())) << "the self-test is no GUI start";
}

TEST(AppModes, SelfTestMakesASentenceWithEachInstalledNeuralVoice)
{
    if (vivuruzoriz::speech::onnx_runtime_path().isEmpty())
        GTEST_SKIP() << "ONNX Runtime (libonnxruntime.so.1) isn't installed: run scripts/setup";
    Sandbox box;
    const QString models = box.path(QStringLiteral("models"));
    vivuruzoriz::test::write_kokoro(models, {{QStringLiteral("af_heart"), 0.0f}});
    vivuruzoriz::test::write_piper_voice(models, QStringLiteral("en_US-kristin-medium"));
    const QString report = box.path(QStringLiteral("report.txt"));
    // Started by hand because run() has no way to pass extra variables, and with 60 seconds
    // instead of its default 30.
    QProcess p;
    // A home of its own shows whether the runtime leaves anything behind (it keeps a
    // device id for usage reports unless told not to).
    const QString home = box.path(QStringLiteral("home"));
    QDir().mkpath(home);
    // prepare() doesn't set these three variables itself, so the values given here reach the
    // program as they are.
    box.prepare(p, false,
                {{QStringLiteral("VIVURUZORIZ_MODELS"), models},
                 {QStringLiteral("HOME"), home},
                 {QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache")}});
    p.setArguments({QStringLiteral("--self-test"), report});
    p.start();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << read_text(report).toStdString();
    const QString text = read_text(report);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\nOK    import ONNX Runtime: 1\\.\\d+")).match(text).hasMatch())
        << text.toStdString();
    // The folder is escaped because its path may contain characters with a meaning in a pattern.
    // The two-argument arg() fills both places in one pass, so a percent sign in the path isn't
    // taken for another place.
    for (const char* engine : {"Piper", "Kokoro"})
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\nOK    Read Out Loud: %1 voice: \\d+\\.\\d s of speech from %2 \\(")
                                           .arg(QLatin1String(engine), QRegularExpression::escape(models)))
                        .match(text)
                        .hasMatch())
            << engine << "\n" << text.toStdString();
    // Hidden is needed to see something like .cache, and NoDotAndDotDot because "." and ".." would
    // otherwise keep the list from ever being empty.
    EXPECT_TRUE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(AppModes, SelfTestReplacesOnlyItsOwnEarlierReport)
{
    Sandbox box;
    const QString victim = box.path(QStringLiteral("victim.txt"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep me");
    v.close();
    // A link planted where the default report goes is neither followed nor replaced.
    const QString report = box.tmp() + QStringLiteral("/vivuruzoriz-self-test.txt");
    // The link is named as the report and points to the victim. The unchanged text below shows it
    // wasn't followed, and isSymLink() that it wasn't replaced.
    ASSERT_TRUE(QFile::link(victim, report));
    EXPECT_EQ(box.run({QStringLiteral("--self-test")}, false), 1);
    EXPECT_EQ(read_text(victim), QStringLiteral("keep me"));
    EXPECT_TRUE(QFileInfo(report).isSymLink());

    // An earlier run's report is replaced by the new one.
    ASSERT_TRUE(QFile::remove(report));
    QFile earlier(report);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    // The heading carries an older version and date, so recognising an earlier report can't depend
    // on either being current.
    earlier.write("VivuruzoRIZ 0.1.0 self-test, 2020-01-02 03:04:05\nProgram: /old/vivuruzoriz\nRESULT: 1 failed\n");
    earlier.close();
    // This run gets past the check of the target and does the whole self-test, so it has three
    // minutes instead of the default 30 seconds.
    EXPECT_EQ(box.run({QStringLiteral("--self-test")}, false, 180000), 0);
    EXPECT_TRUE(read_text(report).startsWith(QStringLiteral("VivuruzoRIZ 0.1.1 self-test, ")));
    EXPECT_TRUE(read_text(report).endsWith(QStringLiteral("\nRESULT: all passed\n")));
}

TEST(AppModes, SelfTestWritesOverNoFileItDidNotMake)
{
    Sandbox box;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QByteArray pdf = vivuruzoriz::test::numbered_pdf(1);
    // An array, not a pointer, so that sizeof counts past the zero byte: 32 with the terminator,
    // 31 without. Built from a plain char pointer, the QByteArray would stop after "\r\n". The g
    // ends the \x00 escape because it isn't a hex digit.
    static const char leading[] = "\r\n\x00garbage from a mail gateway\n";
    // Each file must be refused for its content, whatever its name. The empty one is included
    // because having nothing to lose doesn't make it a report.
    const QList<Case> cases = {
        {"a.pdf", pdf},
        // Other readers open a PDF with bytes before its header.
        {"leading.pdf", QByteArray(leading, sizeof leading - 1) + pdf},
        {"notes.txt", "a user's own notes\n"},
        {"empty", {}},
        // One that merely mentions the header further on is no report either.
        {"quoted.txt", "See below:\nVivuruzoRIZ 0.1.1 self-test, 2020-01-02 03:04:05\nProgram: x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = box.path(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        // Run by hand because run() keeps only the exit code, and the message on standard error
        // matters here.
        QProcess p;
        box.prepare(p, false);
        p.setArguments({QStringLiteral("--self-test"), path});
        p.start();
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError())
                        .contains(QStringLiteral("already exists and isn't a self-test report")));
        QFile back(path);
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        // Compared as raw bytes: read_text() decodes UTF-8, and two different contents can decode
        // to the same text.
        EXPECT_EQ(back.readAll(), c.bytes) << "left byte for byte as it was";
    }
    // A folder named as the report is refused the same way.
    EXPECT_EQ(box.run({QStringLiteral("--self-test"), box.tmp()}, false), 1);
}

TEST(AppModes, HeadlessModesComeFirstInTheirOrder)
{
    Sandbox box;
    struct Case {
        QStringList args;
        int code;
    };
    const QList<Case> cases{
        // The printer probe wins over every other flag; this build has no printer to check.
        {{QStringLiteral("--self-test"), box.path(QStringLiteral("r.txt")), QStringLiteral("--probe-printer"), QStringLiteral("P")}, 2},
        {{QStringLiteral("--probe-printer"), QStringLiteral("P"), QStringLiteral("--apply-update")}, 2},
        // The update helper: too few words, and a plain build folder has nothing to update.
        {{QStringLiteral("--finish-update")}, 2},
        {{QStringLiteral("--apply-update")}, 2},
        {{QStringLiteral("--install-updates"), QStringLiteral("x.pdf")}, 2},
    };
    // All cases share one sandbox, so the two checks after the loop cover every run.
    for (const Case& c : cases)
        EXPECT_EQ(box.run(c.args, false), c.code) << c.args.join(QLatin1Char(' ')).toStdString();
    // The self-test's flag came first on its line, yet it wrote no report, so the printer probe
    // did take its place.
    EXPECT_FALSE(QFileInfo::exists(box.path(QStringLiteral("r.txt"))));
    EXPECT_FALSE(QFileInfo::exists(box.startup_log()));
}

TEST(AppModes, UnfinishedStartIsRememberedOnce)
{
    Sandbox box;
    // QFile::open() makes no folders, so the log's folder has to be there before the log is
    // planted.
    QDir().mkpath(box.profile() + QStringLiteral("/logs"));
    QFile old(box.startup_log());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // A log that breaks off before "Startup finished" is what a start that died leaves behind.
    old.write("[   0.00s] VivuruzoRIZ starting 2026-01-01 10:00:00\n[   0.20s] Creating the main window\n");
    old.close();
    Running first;
    box.prepare(first.process);
    first.process.setArguments({QStringLiteral("--new-instance")});
    first.process.start();
    ASSERT_TRUE(first.process.waitForStarted());
    // The planted log doesn't contain this text, so the wait can't be satisfied by the old
    // content.
    ASSERT_TRUE(wait_until([&] { return read_text(box.startup_log()).contains(QStringLiteral("] Startup finished")); }));
    const QString log = read_text(box.startup_log());
    EXPECT_TRUE(log.contains(QStringLiteral("] The last start didn't finish: skipping the saved toolbar and panel layout this time\n")));
    EXPECT_FALSE(log.contains(QStringLiteral("Listening for later starts"))) << "--new-instance neither hands over nor listens";
    // This time stands in the planted heading; its absence shows that the new start began a fresh
    // log and didn't append.
    EXPECT_FALSE(log.contains(QStringLiteral("10:00:00")));
}

TEST(AppModes, ProfileFolderFromTheEnvironment)
{
    Sandbox box;
    const QString home = box.path(QStringLiteral("home"));
    const QString data = box.path(QStringLiteral("data"));
    struct Case {
        QString setting;
        QString root;
    };
    // Blanks around a setting are dropped, ~ stands for HOME, and both $NAME and ${NAME} are
    // replaced. With ROOTVAR set to <box>/r, the last one becomes <box>/r/a/ followed by <box>/rb.
    const QList<Case> cases{
        {QStringLiteral("  \t "), data + QStringLiteral("/Daroruze Zozidazi/VivuruzoRIZ")},  // blank counts as unset
        {QStringLiteral("~/prof"), home + QStringLiteral("/prof")},
        {QStringLiteral(" $ROOTVAR/a/${ROOTVAR}b "), box.path(QStringLiteral("r/a/")) + box.path(QStringLiteral("rb"))},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each program is ended before the next one starts.
        Running program;
        // The setting under test replaces the profile folder that prepare() has just put in, which
        // works because `extra` is applied after it.
        box.prepare(program.process, true,
                    {{QStringLiteral("VIVURUZORIZ_PROFILE_DIR"), c.setting},
                     {QStringLiteral("HOME"), home},
                     {QStringLiteral("XDG_DATA_HOME"), data},
                     {QStringLiteral("ROOTVAR"), box.path(QStringLiteral("r"))}});
        program.process.setArguments({QStringLiteral("--new-instance")});
        program.process.start();
        ASSERT_TRUE(program.process.waitForStarted());
        // box.startup_log() would point to the usual profile, which isn't used here. cleanPath()
        // removes the double slash that arises where the last case joins two absolute paths.
        const QString log = QDir::cleanPath(c.root) + QStringLiteral("/logs/startup.log");
        EXPECT_TRUE(wait_until([&] { return read_text(log).contains(QStringLiteral("] Startup finished")); }))
            << c.setting.toStdString() << " -> " << log.toStdString();
    }
}

TEST(AppModes, FirstWindowFitsAScreenScaledByTwo)
{
    Sandbox box;
    // A 1600x1000 screen; at scale 2 the program sees 800x500.
    const QString screens = box.path(QStringLiteral("screens.json"));
    QFile config(screens);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1600, "height": 1000}]})");
    config.close();
    Running program;
    box.prepare(program.process);
    // Changed after prepare() and not through `extra`, since prepare() sets the platform last and
    // would overwrite it.
    QProcessEnvironment env = program.process.processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screens);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    program.process.setProcessEnvironment(env);
    program.process.setArguments({QStringLiteral("--new-instance")});
    program.process.start();
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_TRUE(wait_until([&] { return read_text(box.startup_log()).contains(QStringLiteral("] Window after showing: ")); }))
        << read_text(box.startup_log()).toStdString();
    const QString log = read_text(box.startup_log());
    // The label includes the whole screen's size in scaled units. If the scale weren't applied,
    // the label wouldn't be found, and the null rectangle would fail the next check.
    const QRect available = logged_rect(log, QStringLiteral("Screen 0 'wide': 800x500 at (0,0), available "));
    ASSERT_EQ(available, QRect(0, 0, 800, 500)) << log.toStdString();
    const QRect frame = logged_rect(log, QStringLiteral("] Window after showing: visible=True frame "));
    ASSERT_FALSE(frame.isNull()) << log.toStdString();
    // Edges may coincide: a frame that fills the available area exactly still passes.
    EXPECT_TRUE(available.contains(frame)) << log.toStdString();
    EXPECT_GT(frame.width(), 600) << "the window still takes most of the screen";
}

TEST(AppModes, KilledWithFourDocumentsOpenItsSessionIsInTheProfile)
{
    Sandbox box;
    QStringList files;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}) {
        QFile doc(box.path(QLatin1String(name)));
        ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
        doc.write(vivuruzoriz::test::numbered_pdf(1));
        doc.close();
        // The saved session is compared as text further down, so the paths are put in canonical
        // form once the files exist.
        files.append(QFileInfo(doc).canonicalFilePath());
    }
    Running program;
    box.prepare(program.process);
    program.process.setArguments(QStringList{QStringLiteral("--new-instance")} + files);
    program.process.start();
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_TRUE(wait_until([&] { return read_text(box.startup_log()).contains(QStringLiteral("] Files opened: 4 tab(s)")); }))
        << read_text(box.startup_log()).toStdString();
    // On Unix kill() sends SIGKILL, which the program can't catch. Nothing can be saved on the way
    // out, so the session must already be on disk.
    program.process.kill();
    ASSERT_TRUE(program.process.waitForFinished(5000));
    // The lists are compared in order, so the tabs have to be saved in the order in which the
    // files were given.
    EXPECT_EQ(vivuruzoriz::storage::load_settings(box.profile()).last_session, files);
}
