/*
 * Checks the start-up log from the layout of one line to the stacks written in a crash. Each test
 * but the one for the format works in a temporary folder, where attach() creates logs/startup.log.
 * Lines logged before attach() wait in memory and are written by it; later ones go straight to the
 * file. attach() also looks at the log it replaces, so previous_start_failed() has its answer only
 * afterwards. finished() writes the closing line and stops the watchdog, so the order of these
 * calls matters in the tests.
 */
#include "ui/shell/startup_log.h"

#include "qtest_checks.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

using namespace vivuruzoriz;

namespace {

// Gives an empty string when the file can't be opened, so a check that some text is absent also
// passes for a missing file.
QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Makes the parent folders first. The assertion only leaves this helper, and the calling test goes
// on after it.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Three characters that are spaces or digits, one digit, a point and two decimals, then text that
// doesn't begin with a blank. Both "[   0.12s] m" and "[1234.50s] m" match.
const QRegularExpression LINE(QStringLiteral(R"(^\[[ \d]{3}\d\.\d\ds\] \S)"));

}  // namespace

TEST(StartupLog, LineFormat)
{
    struct Case {
        double seconds;
        const char* line;
    };
    // The time is rounded to two decimals and padded to seven characters: 3.456 becomes "   3.46",
    // while 1234.5 fills the width exactly as "1234.50".
    for (const Case c : {Case{0, "[   0.00s] m"}, Case{0.12, "[   0.12s] m"}, Case{3.456, "[   3.46s] m"},
                         Case{123.4, "[ 123.40s] m"}, Case{1234.5, "[1234.50s] m"}})
        EXPECT_EQ(StartupLog::format_line(c.seconds, QStringLiteral("m")), QString::fromLatin1(c.line));
}

TEST(StartupLog, LinesWaitForTheFileThenGoStraightIn)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("logs/startup.log"));
    write_bytes(path, "old start\n");
    {
        StartupLog log;
        log.begin({QStringLiteral("/bin/vivuruzoriz"), QStringLiteral("it's.pdf")});
        log.log(QStringLiteral("before"));
        // Until attach() the file still has its old content, and the new line exists only in
        // memory.
        EXPECT_FALSE(QFile::exists(path) && read_text(path).contains(QStringLiteral("before")));
        EXPECT_EQ(log.attach(root.path()), std::optional<QString>(path));
        EXPECT_TRUE(log.pending_lines().isEmpty());
        log.log(QStringLiteral("after"));
        const QStringList lines = read_text(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Six lines are certain: start, executable, arguments, "before", the log's path and
        // "after". The last two are found from the end, so more lines in the middle do no harm.
        ASSERT_GE(lines.size(), 6);
        EXPECT_TRUE(lines[0].contains(QRegularExpression(QStringLiteral("\\] VivuruzoRIZ starting \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))));
        EXPECT_TRUE(lines[1].contains(QStringLiteral("; executable ")));
        // The arguments are written as a quoted list, in which the apostrophe of it's.pdf gets a
        // backslash.
        EXPECT_TRUE(lines[2].endsWith(QStringLiteral("] Arguments: ['/bin/vivuruzoriz', 'it\\'s.pdf']")));
        // The clock runs on, so the stamp may be later than 0.00; then exactly one line with this
        // text must exist.
        EXPECT_TRUE(lines.contains(QStringLiteral("[   0.00s] before")) ||
                    lines.filter(QStringLiteral("] before")).size() == 1);
        EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("] Startup log: ") + path));
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] after")));
        for (const QString& l : lines)
            EXPECT_TRUE(LINE.match(l).hasMatch()) << l.toStdString();
        EXPECT_FALSE(read_text(path).contains(QStringLiteral("old start"))) << "rewritten at each start";
        // The replaced log had no starting line, so it doesn't count as a failed start.
        EXPECT_FALSE(log.previous_start_failed());
    }
}

TEST(StartupLog, PreviousStartFailedOnlyWhenItStartedAndNeverFinished)
{
    struct Case {
        std::optional<QByteArray> previous;
        bool failed;
    };
    // A start failed when its log has the starting line but not the finishing one. No file, an
    // empty file and unrelated text aren't starts at all, and bytes that aren't valid UTF-8 don't
    // keep the starting line from being found.
    const QList<Case> cases{
        {std::nullopt, false},
        {QByteArray(), false},
        {QByteArray("[   0.00s] VivuruzoRIZ starting 2026-01-01 10:00:00\n[   0.50s] Creating the main window\n"), true},
        {QByteArray("[   0.00s] VivuruzoRIZ starting x\n[   1.00s] Startup finished; the event loop is running.\n"), false},
        {QByteArray("\xff\xfe VivuruzoRIZ starting \x80\n"), true},
        {QByteArray("something else\n"), false},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        if (c.previous)
            write_bytes(root.filePath(QStringLiteral("logs/startup.log")), *c.previous);
        StartupLog log;
        log.attach(root.path());
        EXPECT_EQ(log.previous_start_failed(), c.failed) << (c.previous ? c.previous->toStdString() : "none");
    }
}

TEST(StartupLog, UnwritableFolderKeepsTheLinesAndSaysSo)
{
    QTemporaryDir root;
    // A plain file named logs keeps the folder from being made, even for a user whom file
    // permissions don't stop.
    write_bytes(root.filePath(QStringLiteral("logs")), "a file where the folder should be");
    StartupLog log;
    log.log(QStringLiteral("first"));
    EXPECT_EQ(log.attach(root.path()), std::nullopt);
    const QStringList pending = log.pending_lines();
    // The waiting line is kept and the failure adds a second one, so nothing logged so far is
    // lost.
    ASSERT_EQ(pending.size(), 2);
    EXPECT_TRUE(pending[1].contains(QStringLiteral("] Couldn't write ") + root.filePath(QStringLiteral("logs/startup.log")) +
                                    QStringLiteral(": ")));
    log.finished();  // no watchdog to stop; nothing breaks
}

TEST(StartupLog, WatchdogWritesEveryThreadsStackUntilFinished)
{
    QTemporaryDir root;
    // A short interval makes the watchdog speak within the test's time.
    StartupLog log(std::chrono::milliseconds(100));
    const QString path = *log.attach(root.path());
    // Two ticks; a loaded machine may need far longer than 200 ms.
    QTRY_VERIFY_WITH_TIMEOUT(read_text(path).count(QStringLiteral("Start-up hasn't finished yet")) >= 2, 10000);
    const QString during = read_text(path);
    EXPECT_TRUE(during.contains(QStringLiteral("\nThread "))) << during.toStdString();
    log.finished();
    const QString at_finish = read_text(path);
    EXPECT_TRUE(at_finish.trimmed().endsWith(QStringLiteral("] Startup finished; the event loop is running.")));
    // finished() has stopped the watchdog: the next line follows the last one directly.
    log.log(QStringLiteral("Event loop ended with code 0"));
    const QString after = read_text(path);
    // The text up to finished() must still be there unchanged, and what follows it must be one
    // single line; a further watchdog report would add more.
    ASSERT_TRUE(after.startsWith(at_finish)) << "the watchdog stopped";
    EXPECT_EQ(after.mid(at_finish.size()).trimmed().count(QLatin1Char('\n')), 0) << after.mid(at_finish.size()).toStdString();
    EXPECT_TRUE(after.trimmed().endsWith(QStringLiteral("Event loop ended with code 0")));
}

TEST(StartupLogDeathTest, CrashWritesTheCallStacks)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("logs/startup.log"));
    // The fast style forks in the middle of the test, so the child writes to this same temporary
    // folder. The threadsafe style would run the test again in the child, with a folder of another
    // name that the parent never reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            StartupLog log;
            log.attach(root.path());
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // The child died by the signal without running destructors, so its log is still there for the
    // parent to read.
    const QString text = read_text(path);
    EXPECT_TRUE(text.contains(QStringLiteral("Fatal signal 11 (SEGV)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nThread ")));
}

TEST(StartupLog, DescribesAWindow)
{
    QWidget w;
    w.setGeometry(30, 40, 300, 200);
    w.show();
    QTemporaryDir root;
    StartupLog log;
    log.attach(root.path());
    log.describe_window(&w, QStringLiteral("Window after showing"));
    log.describe_screens();
    const QString text = read_text(root.filePath(QStringLiteral("logs/startup.log")));
    // Sizes and positions are matched as any numbers, negative positions included, because the
    // window system has the last word on them.
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral(R"(\] Window after showing: visible=True frame \d+x\d+ at \(-?\d+,-?\d+\); on screen: .*; opacity 1\.0\n)"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(R"(\] Screen 0 '.*': \d+x\d+ at \(0,0\), available \d+x\d+ at \(\d+,\d+\), scale \d\.\d+\n)"))))
        << text.toStdString();
    // This holds only when the tests run on Qt's offscreen platform plugin.
    EXPECT_TRUE(text.contains(QStringLiteral("; platform plugin: offscreen")));
}
