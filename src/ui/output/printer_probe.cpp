/*
 * Starts the program again as a child that opens one printer's driver, and turns the way the child
 * ends into an answer. check() launches it with the flag and the printer name, waits in
 * half-second steps and reads the exit code that probe_main() returned on the other side. Names
 * that passed stay in a set for the life of the process, so a later check() of the same name
 * starts no child.
 */
#include "ui/output/printer_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>

namespace vivuruzoriz::printing {
namespace {

// Guards the two variables below. It is held only for the short read or write, never while a child
// runs.
QMutex lock;
QSet<QString> good_printers;
QString probe_program;

// Makes sure the child is gone however the waiting ends.
struct Reaper {
    QProcess& child;
    ~Reaper()
    {
        // True after a timeout or a cancel, which leave check() early. The wait after kill() has
        // no limit, so the QProcess isn't destroyed while its child still runs.
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(-1);
        }
    }
};

}  // namespace

void set_probe_program(const QString& path)
{
    QMutexLocker l(&lock);
    probe_program = path;
}

QStringList probe_command(const QString& name)
{
    QString program;
    {
        QMutexLocker l(&lock);
        program = probe_program;
    }
    if (program.isEmpty())
        program = QCoreApplication::applicationFilePath();
    return {program, PROBE_FLAG, name};
}

bool known_good(const QString& name)
{
    QMutexLocker l(&lock);
    return good_printers.contains(name);
}

// A child that can't be started also gives nullopt, but the name isn't remembered then, so the
// next call tries again.
std::optional<QString> check(const QString& name, int timeout, const std::function<bool(int, int)>& progress)
{
    if (known_good(name))
        return std::nullopt;
    const QStringList command = probe_command(name);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.setProgram(command.front());
    child.setArguments(command.mid(1));
    QElapsedTimer clock;
    clock.start();
    child.start(QIODevice::NotOpen);
    // Without a probe, printing goes on unchecked.
    if (!child.waitForStarted(-1))
        return std::nullopt;
    Reaper reaper{child};
    // Short waits leave room for the timeout and the progress call in between. False can also mean
    // that the child has already ended, hence the state test.
    while (!child.waitForFinished(500)) {
        if (child.state() == QProcess::NotRunning)
            break;
        const qint64 waited = clock.elapsed();
        if (waited >= qint64(timeout) * 1000)
            return QStringLiteral("it didn't answer within %1 seconds").arg(timeout);
        if (progress && !progress(int(waited / 1000), timeout))
            throw Canceled(QStringLiteral("The printer check was canceled."));
    }
    // A crash isn't a NormalExit, so its exit code is not looked at.
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) {
        QMutexLocker l(&lock);
        good_printers.insert(name);
        return std::nullopt;
    }
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 2)
        return QStringLiteral("it isn't installed on this computer");
    // Crashes, code 3 for an invalid printer and other codes end up here.
    return QStringLiteral("its driver stopped working when VivuruzoRIZ asked for its settings");
}

int probe_main(const QStringList& argv)
{
    const qsizetype at = argv.indexOf(PROBE_FLAG);
    const QString name = at >= 0 && at + 1 < argv.size() ? argv[at + 1] : QString();
    // QGuiApplication keeps using argc and argv after its constructor, so they are static and
    // outlive it.
    static QByteArray program = argv.value(0).toLocal8Bit();
    static char* args[] = {program.data(), nullptr};
    static int argc = 1;
    // The child never shows a window, also when started by hand without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, args);
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull())
        return 2;
    QPrinter printer(info, QPrinter::HighResolution);
    // Asking is the test: a broken driver fails or crashes here, in this child.
    (void)printer.pageLayout().paintRectPixels(printer.resolution());
    (void)info.supportedPageSizes();
    (void)info.defaultPageSize();
    return printer.isValid() ? 0 : 3;
}

}  // namespace vivuruzoriz::printing
