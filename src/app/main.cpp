// The one executable. It looks at the command line before anything graphical exists and
// either runs a headless mode (printer probe, self-test, update helper) or starts the
// GUI: start-up log, hand-over to a running copy, profile folder, main window, hand-over
// server, and on the first turn the recovery offer after a crash.
#include "core/base/errors.h"
#include "core/storage/app_info.h"
#include "core/mupdf/document.h"
#include "core/pages/page_recorder.h"
#include "core/speech/system_voice.h"
#include "core/base/error_log.h"
#include "core/storage/resources.h"
#include "core/update/install.h"
#include "core/update/update_helper.h"
#include "ui/output/printer_probe.h"
#include "ui/services/error_reporting.h"
#include "ui/shell/file_open_events.h"
#include "ui/shell/main_window.h"
#include "ui/services/paths.h"
#include "ui/shell/platform_shell.h"
#include "ui/shell/self_test.h"
#include "ui/shell/single_instance.h"
#include "ui/shell/startup_log.h"
#include "ui/shell/startup_window.h"
#include "ui/viewer/page_view.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vivuruzoriz;

namespace {

const QString NEW_INSTANCE_FLAG = QStringLiteral("--new-instance");

int run_gui(int& argc, char** argv, const QStringList& args)
{
    StartupLog& log = startup_log();
    log.begin(args);
    log.log(QStringLiteral("Qt %1 (built with %2)").arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));

    // Finding the system voices reads every voice file espeak-ng has; done beside the window's
    // construction, the answer is there when the Read Out Loud actions ask for it.
    std::thread voices([] { speech::system_voice_available(); });
    const auto voices_found = qScopeGuard([&voices] { voices.join(); });

    // The platform identity must be in place before the application object exists.
    platform_shell().set_app_user_model_id();
    platform_shell().set_app_name(APP_NAME);

    ReportingApplication app(argc, argv);
    QApplication::setOrganizationName(ORG_NAME);
    QApplication::setApplicationName(APP_NAME);
    // An update installed by another copy meanwhile keeps the folder this one runs from.
    const std::unique_ptr<QLockFile> running_mark = update::mark_running();
    QApplication::setApplicationVersion(APP_VERSION);
    auto* file_events = new FileOpenEvents(&app);
    app.installEventFilter(file_events);
    log.log(QStringLiteral("QApplication created (%1 %2)").arg(APP_NAME, APP_VERSION));

    QStringList files;
    for (qsizetype i = 1; i < args.size(); ++i)
        if (!args[i].startsWith(QLatin1Char('-')))
            files << args[i];
    const bool single = !args.contains(NEW_INSTANCE_FLAG);

    if (single && send_to_running(files)) {
        log.log(QStringLiteral("VivuruzoRIZ is already running: the files were handed to it"));
        log.finished();
        return 0;
    }

    // An early open the window didn't take ends before the window and the library go.
    const auto early_done = qScopeGuard([] { startup::drop_early(); });
    // The window deletes itself when closed; the pointer tells whether it still exists.
    QPointer<MainWindow> window;
    try {
        const storage::Profile profile = paths::profile();
        log.attach(profile.root);
        set_error_log_root(profile.root);
        startup::open_early(files);
        log.log(QStringLiteral("Profile folder: ") + profile.root);
        log.describe_screens();
        QApplication::setWindowIcon(QIcon(app_icon_path()));
        log.log(QStringLiteral("Loading the program (MuPDF %1, Qt %2)")
                    .arg(QString::fromLatin1(mupdf::version()), QString::fromLatin1(qVersion())));
        window = startup::create_window(log, profile.root, paths::recovery_dir(), log.previous_start_failed());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VivuruzoRIZ: %s\n", e.what());
        return 1;
    }
    install_excepthook(window);
    startup::show_window(log, window);
    startup::open_files(log, window, files);
    startup::drop_early();

    if (single) {
        auto* server = new InstanceServer(
            [&log, window](const QStringList& paths) { startup::handed_over(log, window, paths); }, server_name(),
            &app);
        log.log(server->listening() ? QStringLiteral("Listening for later starts")
                                    : QStringLiteral("Couldn't listen for later starts"));
    }
    file_events->set_handler([window](const QStringList& paths) { startup::from_finder(window, paths); });

    QTimer::singleShot(0, &app, [&log, window] {
        if (window)
            startup::started(log, window);
        else
            log.finished();
    });
    QTimer::singleShot(5000, &app, [&log, window] {
        if (window)
            log.describe_window(window, QStringLiteral("Window after 5 seconds"));
    });

    const int code = QApplication::exec();
    log.log(QStringLiteral("Event loop ended with code %1").arg(code));
    // Closed windows waiting for deletion, and any still open, close their documents
    // before the application object and MuPDF go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<MainWindow>& left : QList<QPointer<MainWindow>>(MainWindow::_windows))
        delete left.data();
    // Every document is saved and the session written by now. A page still being read or
    // drawn may be inside a picture decoder that can't be stopped: it is not waited for.
    const PageRecorder* recorder = PageRecorder::existing();
    if ((recorder && recorder->busy()) || PageView::drawings_left()) {
        log.log(QStringLiteral("A page was still being drawn: the program ends without waiting for it"));
        if (running_mark)
            running_mark->unlock();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    // The modes are chosen before any Qt object exists, in this order.
    // The probe child opens one printer's driver and exits: 0 usable, 2 not installed, 3 invalid.
    if (args.contains(printing::PROBE_FLAG))
        return printing::probe_main(args);
    if (args.contains(self_test::FLAG))
        return self_test::main(args);
    for (const QString& flag : update::FLAGS)
        if (args.contains(flag))
            return update::helper_main(args);
    return run_gui(argc, argv, args);
}
