// The one executable. It looks at the command line before anything graphical exists and
// either runs a headless mode (printer probe, self-test, update helper) or starts the
// GUI: start-up log, hand-over to a running copy, profile folder, window, hand-over server.
#include "app_info.h"
#include "errors.h"
#include "mupdf/document.h"
#include "mupdf/render.h"
#include "ui/error_reporting.h"
#include "ui/platform_shell.h"
#include "ui/self_test.h"
#include "ui/single_instance.h"
#include "ui/startup_log.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

using namespace vivuruzoriz;

namespace {

const QString PROBE_FLAG = QStringLiteral("--probe-printer");
const QStringList UPDATE_FLAGS{QStringLiteral("--finish-update"), QStringLiteral("--apply-update"),
                               QStringLiteral("--install-updates")};
const QString NEW_INSTANCE_FLAG = QStringLiteral("--new-instance");

// The printer probe's exit codes are 0 for a usable printer, 2 for no such printer and 3
// for an invalid one.
constexpr int PROBE_NO_SUCH_PRINTER = 2;

// The printer probe belongs to the printing code, which this build does not have yet:
// no printer can be checked, so every name is reported as not found.
int probe_printer(const QStringList&)
{
    std::fprintf(stderr, "VivuruzoRIZ: printers can't be checked by this build.\n");
    return PROBE_NO_SUCH_PRINTER;
}

// The update helper comes with the self-update code; until then it refuses plainly.
int update_helper(const QStringList&)
{
    std::fprintf(stderr, "VivuruzoRIZ: the update helper is not available in this build.\n");
    return 1;
}

QString expand_variables(QString path)
{
    if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    static const QRegularExpression var(QStringLiteral(R"(\$(\w+)|\$\{(\w+)\})"));
    QString out;
    qsizetype last = 0;
    for (auto it = var.globalMatch(path); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        out += path.mid(last, m.capturedStart() - last);
        // Unknown variables stay as written.
        out += qEnvironmentVariableIsSet(name.toLocal8Bit().constData()) ? qEnvironmentVariable(name.toLocal8Bit().constData())
                                                                          : m.captured(0);
        last = m.capturedEnd();
    }
    return out + path.mid(last);
}

// The profile folder: VIVURUZORIZ_PROFILE_DIR when set and not blank, else the per-user
// application data folder. Created here; a folder that cannot be made stops the start.
QString profile_root()
{
    const QString chosen = qEnvironmentVariable("VIVURUZORIZ_PROFILE_DIR").trimmed();
    const QString root = chosen.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                          : QDir::cleanPath(expand_variables(chosen));
    if (root.isEmpty() || !QDir().mkpath(root))
        throw PdfError(QStringLiteral("The profile folder %1 couldn't be created.").arg(root));
    return root;
}

// The window of this build: the first page of the first document. The main window with
// tabs replaces it.
class FirstPageWindow : public QScrollArea, public ErrorReportTarget {
public:
    explicit FirstPageWindow(QString profile_root) : profile_root_(std::move(profile_root))
    {
        setWindowTitle(APP_NAME);
        resize(900, 1000);
        page_ = new QLabel;
        page_->setAlignment(Qt::AlignCenter);
        setWidget(page_);
        setWidgetResizable(true);
    }

    // Shows the first of the paths; the number of documents shown.
    int open_paths(const QStringList& paths)
    {
        if (paths.isEmpty())
            return shown_;
        const QString path = QFileInfo(paths.first()).absoluteFilePath();
        try {
            mupdf::Document doc = mupdf::Document::open_file(path);
            const mupdf::RgbPixels px = mupdf::render_page(doc, 0, 1.5);
            QImage image(reinterpret_cast<const uchar*>(px.samples.constData()), px.width, px.height, px.stride,
                         QImage::Format_RGB888);
            page_->setPixmap(QPixmap::fromImage(image.copy()));
            setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" \u2014 ") + APP_NAME);
            shown_ = 1;
        } catch (const PdfError& e) {
            QMessageBox::critical(this, APP_NAME, e.message());
        }
        return shown_;
    }

    void bring_forward()
    {
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        raise();
        activateWindow();
    }

    void select_tool() override {}
    void report_error(const QString& what, std::exception_ptr error) override
    {
        vivuruzoriz::report_error(this, profile_root_, what, error);
    }

private:
    QString profile_root_;
    QLabel* page_ = nullptr;
    int shown_ = 0;
};

int run_gui(int& argc, char** argv, const QStringList& args)
{
    StartupLog& log = startup_log();
    log.begin(args);
    log.log(QStringLiteral("Qt %1 (built with %2)").arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));

    // The platform identity must be in place before the application object exists.
    platform_shell().set_app_user_model_id();
    platform_shell().set_app_name(APP_NAME);

    ReportingApplication app(argc, argv);
    QApplication::setOrganizationName(ORG_NAME);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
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

    std::unique_ptr<FirstPageWindow> window;
    try {
        const QString root = profile_root();
        log.attach(root);
        log.log(QStringLiteral("Profile folder: ") + root);
        log.describe_screens();
        log.log(QStringLiteral("Loading the program (MuPDF %1, Qt %2)")
                    .arg(QString::fromLatin1(mupdf::version()), QString::fromLatin1(qVersion())));
        if (log.previous_start_failed())
            log.log(QStringLiteral("The last start didn't finish: skipping the saved toolbar and panel layout this time"));
        log.log(QStringLiteral("Creating the main window"));
        window = std::make_unique<FirstPageWindow>(root);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VivuruzoRIZ: %s\n", e.what());
        return 1;
    }
    install_excepthook(window.get());

    log.describe_window(window.get(), QStringLiteral("Window before showing (saved position)"));
    window->show();
    window->raise();
    window->activateWindow();
    log.describe_window(window.get(), QStringLiteral("Window after showing"));

    if (!files.isEmpty()) {
        log.log(QStringLiteral("Opening ") + files.join(QStringLiteral(", ")));
        const int shown = window->open_paths(files);
        log.log(QStringLiteral("Files opened: %1 tab(s)").arg(shown));
    }

    if (single) {
        FirstPageWindow* target = window.get();
        auto* server = new InstanceServer(
            [target, &log](const QStringList& paths) {
                log.log(QStringLiteral("A later start handed over %1 file(s)%2")
                            .arg(paths.size())
                            .arg(paths.isEmpty() ? QString() : QStringLiteral(": ") + paths.join(QStringLiteral(", "))));
                target->open_paths(paths);
                target->bring_forward();
            },
            server_name(), &app);
        log.log(server->listening() ? QStringLiteral("Listening for later starts")
                                    : QStringLiteral("Couldn't listen for later starts"));
    }

    QTimer::singleShot(0, &app, [&log, &window] {
        log.describe_window(window.get(), QStringLiteral("Window once the event loop runs"));
        log.finished();
        platform_shell().offer_at_first_start(window.get());
    });
    QTimer::singleShot(5000, &app, [&log, &window] {
        log.describe_window(window.get(), QStringLiteral("Window after 5 seconds"));
    });

    const int code = QApplication::exec();
    log.log(QStringLiteral("Event loop ended with code %1").arg(code));
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    // The modes are chosen before any Qt object exists, in this order.
    if (args.contains(PROBE_FLAG))
        return probe_printer(args);
    if (args.contains(self_test::FLAG))
        return self_test::main(args);
    for (const QString& flag : UPDATE_FLAGS)
        if (args.contains(flag))
            return update_helper(args);
    return run_gui(argc, argv, args);
}
