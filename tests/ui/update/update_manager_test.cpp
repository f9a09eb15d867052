#include "ui/update/update_manager.h"

#include "core/storage/settings.h"
#include "core/update/install.h"
#include "core/update/update_helper.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "update_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QDateTime>
#include <QDialog>
#include <QIODevice>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace vivuruzoriz;
using namespace vivuruzoriz::update;

namespace {

// What a plain-text box of the manager showed.
struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informative;
    QStringList buttons;
    Qt::TextFormat format = Qt::AutoText;
    Qt::TextFormat informative_format = Qt::AutoText;
};

// Answers the next message boxes in order by clicking the button with the given text
// (an empty text closes the box with Escape).
class BoxAnswers : public QObject {
public:
    explicit BoxAnswers(QStringList answers) : answers_(std::move(answers))
    {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] { poke_(); });
        timer_.start();
    }
    QList<SeenBox> seen;

private:
    void poke_()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Boxes live on the stack, so a later one may have an earlier one's address.
        if (!box || box->property("answered").toBool() || answers_.isEmpty())
            return;
        box->setProperty("answered", true);
        SeenBox s{box->icon(), box->windowTitle(), box->text(), box->informativeText(), {}, box->textFormat()};
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            s.informative_format = label->textFormat();
        for (QAbstractButton* b : box->buttons())
            s.buttons << b->text();
        seen << s;
        const QString answer = answers_.takeFirst();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer) {
                b->click();
                return;
            }
        box->reject();
    }
    QStringList answers_;
    QTimer timer_;
};

class UpdateManagerTest : public test::MainWindowTest {
protected:
    test::SigningKey key;
    test::HttpsServer server;
    QString root;
    QString folder;
    QByteArray archive;
    QStringList started;
    bool start_works = true;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        root = dir.filePath("Program");
        folder = dir.filePath("updates");
        QDir().mkpath(folder);
        QDir().mkpath(root + "/versions/1.0");
        QFile exe(root + "/versions/1.0/" + EXE_NAME);
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        const QString zip = dir.filePath("made.zip");
        ASSERT_TRUE(test::write_zip(zip, {{EXE_NAME, "#!/bin/sh\n", true}}));
        QFile z(zip);
        ASSERT_TRUE(z.open(QIODevice::ReadOnly));
        archive = z.readAll();
    }

    void serve(const QString& version, const QString& notes = QString())
    {
        const QByteArray m = test::manifest_json(version, "VivuruzoRIZ-" + version + ".zip", archive,
                                                 notes.isEmpty() ? QString() : ", \"notes\": \"" + notes + "\"");
        server.set("/PDF/" + MANIFEST, {200, m, {}});
        server.set("/PDF/" + SIGNATURE, {200, key.sign(m), {}});
        server.set("/PDF/VivuruzoRIZ-" + version + ".zip", {200, archive, {}});
    }

    UpdateManager* manager(MainWindow* window, std::optional<QString> with_root, const QString& url, Fetch fetch = {})
    {
        UpdateOptions o;
        o.root = with_root;
        o.url = url;
        o.current = QStringLiteral("1.0");
        o.key = key.public_key;
        o.fetch = fetch ? fetch : https_fetch(server.ca_file());
        o.start_detached = [this](const QStringList& command) {
            started = command;
            return start_works;
        };
        return new UpdateManager(window, folder, o);
    }

    bool ready() const { return key.valid() && server.running(); }
};

}  // namespace

TEST_F(UpdateManagerTest, LastResultIsShownOnceAsPlainText)
{
    MainWindow* w = make_window();
    std::unique_ptr<UpdateManager> m(manager(w, root, QString()));
    struct Case {
        bool ok;
        QMessageBox::Icon icon;
    };
    for (const Case& c : {Case{true, QMessageBox::Information}, Case{false, QMessageBox::Warning}}) {
        write_result(folder + "/" + RESULT_FILE, c.ok, QStringLiteral("<b>Done</b> & said."));
        BoxAnswers answers({"OK"});
        m->start();
        ASSERT_EQ(answers.seen.size(), 1);
        EXPECT_EQ(answers.seen[0].icon, c.icon);
        EXPECT_EQ(answers.seen[0].title, QStringLiteral("VivuruzoRIZ Update"));
        EXPECT_EQ(answers.seen[0].text, QStringLiteral("<b>Done</b> & said."));
        EXPECT_EQ(answers.seen[0].format, Qt::PlainText);
        EXPECT_FALSE(QFileInfo::exists(folder + "/" + RESULT_FILE));
    }
    // Nothing left to show, and without an address no automatic check is planned.
    BoxAnswers none({"OK"});
    m->start();
    QCoreApplication::processEvents();
    EXPECT_TRUE(none.seen.isEmpty());
    EXPECT_FALSE(m->timer()->isActive());
}

TEST_F(UpdateManagerTest, NoServerAnswersFromTheHelpMenu)
{
    MainWindow* w = make_window();
    qputenv(URL_ENV_VAR, "  ");
    // The process's own manager, as the window's menu reaches it.
    UpdateManager& m = update::manager(w);
    qunsetenv(URL_ENV_VAR);
    EXPECT_EQ(m.url, QString());
    m.start();
    EXPECT_FALSE(m.timer()->isActive());
    w->act_check_updates->trigger();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Check for Updates"));
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("No update server is set up for this copy of VivuruzoRIZ yet."));
}

TEST_F(UpdateManagerTest, Schedule)
{
    MainWindow* w = make_window();
    std::unique_ptr<UpdateManager> m(manager(w, root, "https://127.0.0.1:1/PDF/"));
    storage::Settings& s = m->settings();
    const double now = 1.7e9;
    struct Case {
        int every;
        double ago_days;
        bool due;
    };
    for (const Case& c : {Case{14, 15, true}, Case{14, 13.9, false}, Case{14, 14, true}, Case{0, 400, false}, Case{1, 1, true}}) {
        s.update_every_days = c.every;
        s.update_last_check = now - c.ago_days * 86400;
        EXPECT_EQ(m->due(now), c.due) << c.every << " days, last " << c.ago_days << " days ago";
    }
    s.check_updates_on_start = false;
    m->start();
    EXPECT_TRUE(m->timer()->isActive());
    EXPECT_EQ(m->timer()->interval(), 3600000);
    EXPECT_EQ(UpdateManager::download_text(1234567, 52000000), QStringLiteral("Downloading the update: 1.2 of 52.0 MB"));
    EXPECT_EQ(UpdateManager::install_note(std::nullopt, "windows"),
              QStringLiteral("Installing needs a Windows administrator's OK, and VivuruzoRIZ must close."));
    EXPECT_EQ(UpdateManager::install_note(root, "macos"), QStringLiteral("VivuruzoRIZ must close to install it."));
}

TEST_F(UpdateManagerTest, CheckByHandDownloadsAsksAndInstallsAtQuit)
{
    ASSERT_TRUE(ready());
    serve("1.2.0", "<i>Faster</i> saving.");
    MainWindow* w = make_window();
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
    m->settings().update_skipped = QStringLiteral("1.2.0");  // a check by hand ignores it
    BoxAnswers answers({"When I Close VivuruzoRIZ"});
    m->check_now(w);
    ASSERT_EQ(answers.seen.size(), 1);
    const SeenBox& q = answers.seen[0];
    EXPECT_EQ(q.title, QStringLiteral("VivuruzoRIZ Update"));
    EXPECT_EQ(q.text, QStringLiteral("VivuruzoRIZ 1.2.0 is ready to install (you have 1.0)."));
    EXPECT_EQ(q.informative, QStringLiteral("What's new:\n<i>Faster</i> saving.\n\nVivuruzoRIZ must close to install it."));
    EXPECT_EQ(q.informative_format, Qt::PlainText);
    EXPECT_EQ(q.buttons.size(), 2) << "no Skip button when asked by hand";
    EXPECT_TRUE(q.buttons.contains("Restart Now"));
    ASSERT_TRUE(m->pending);
    EXPECT_EQ(m->pending->archive, folder + "/VivuruzoRIZ-1.2.0.zip");
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("VivuruzoRIZ 1.2.0 will be installed when you close VivuruzoRIZ."));
    EXPECT_GT(m->settings().update_last_check, QDateTime::currentSecsSinceEpoch() - 60.0);

    // Asked again by hand, the pending update is offered without asking the server.
    const qsizetype asked = server.requests().size();
    BoxAnswers again({"When I Close VivuruzoRIZ"});
    m->check_now(w);
    ASSERT_EQ(again.seen.size(), 1);
    EXPECT_EQ(again.seen[0].text, q.text);
    EXPECT_FALSE(again.seen[0].buttons.contains("Skip This Version"));
    EXPECT_EQ(server.requests().size(), asked);

    m->install_on_exit();
    EXPECT_EQ(started.mid(1), (QStringList{"--finish-update", root, folder + "/VivuruzoRIZ-1.2.0.zip",
                                           folder + "/" + MANIFEST, folder + "/" + SIGNATURE, "--wait-pid",
                                           QString::number(QCoreApplication::applicationPid())}));
    EXPECT_FALSE(m->pending);
}

TEST_F(UpdateManagerTest, CheckByHandOutcomes)
{
    ASSERT_TRUE(ready());
    MainWindow* w = make_window();
    serve("1.0");
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
    m->check_now(w);
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("You have the latest version of VivuruzoRIZ (1.0)."));

    // A plain build folder hears of the release and downloads nothing.
    serve("1.3");
    std::unique_ptr<UpdateManager> plain(manager(w, std::nullopt, server.url()));
    BoxAnswers answers({"OK", "OK"});
    plain->check_now(w);
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].text,
              QStringLiteral("VivuruzoRIZ 1.3 is available (you have 1.0).\n\nThis copy isn't an installed one (it runs "
                             "from the source code or a plain build folder), so it can't update itself."));
    EXPECT_FALSE(QFileInfo::exists(folder + "/VivuruzoRIZ-1.3.zip"));

    // A refused manifest is a warning with the error's sentence.
    server.set("/PDF/" + SIGNATURE, {200, "AAAA\n", {}});
    m->check_now(w);
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(answers.seen[1].title, QStringLiteral("Check for Updates"));
    EXPECT_EQ(answers.seen[1].text, QStringLiteral("The update on the server isn't signed with VivuruzoRIZ's update "
                                                   "key, so it wasn't installed."));
}

TEST_F(UpdateManagerTest, QuietCheckOffersUnlessSkipped)
{
    ASSERT_TRUE(ready());
    serve("1.2.0");
    MainWindow* w = make_window();
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
    m->settings().update_skipped = QStringLiteral("1.2.0");
    QStringList ended;
    QObject::connect(m.get(), &UpdateManager::quietCheckEnded, [&] { ended << "ended"; });
    m->check_quietly(true);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    EXPECT_FALSE(QFileInfo::exists(folder + "/VivuruzoRIZ-1.2.0.zip")) << "the skipped version isn't downloaded";

    m->settings().update_skipped.clear();
    BoxAnswers answers({"Skip This Version"});
    m->check_quietly(true);
    QTRY_COMPARE_WITH_TIMEOUT(answers.seen.size(), 1, 20000);
    EXPECT_TRUE(answers.seen[0].buttons.contains("Skip This Version"));
    EXPECT_EQ(m->settings().update_skipped, QStringLiteral("1.2.0"));
    EXPECT_FALSE(m->pending);
    EXPECT_TRUE(QFileInfo::exists(folder + "/VivuruzoRIZ-1.2.0.zip"));

    // Not due: nothing starts.
    m->settings().update_every_days = 0;
    m->check_quietly();
    EXPECT_FALSE(m->busy());
}

TEST_F(UpdateManagerTest, RefusedRestartKeepsTheUpdatePending)
{
    ASSERT_TRUE(ready());
    serve("1.2.0");
    MainWindow* w = make_window();
    w->open_paths({pdf("a.pdf")});
    int runs = 0;
    w->push_command(new test::CountingCommand(&runs));
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
    // The save question is cancelled, so the window stays open and says what happens instead.
    dialogs->answers.push_back(QMessageBox::Cancel);
    BoxAnswers answers({"Restart Now"});
    m->check_now(w);
    ASSERT_EQ(answers.seen.size(), 1);
    QTRY_COMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("VivuruzoRIZ 1.2.0 will be installed when you close VivuruzoRIZ."));
    EXPECT_TRUE(w->isVisible());
    ASSERT_TRUE(m->pending);
    EXPECT_FALSE(m->restart);
    m->install_on_exit();
    EXPECT_FALSE(started.contains("--restart"));
    EXPECT_TRUE(started.contains("--finish-update"));
}

TEST_F(UpdateManagerTest, CancelDuringTheDownloadLeavesNothing)
{
    ASSERT_TRUE(ready());
    archive += QByteArray(8000000, 'p');  // many blocks, so there is time to cancel
    serve("1.2.0");
    MainWindow* w = make_window();
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
    QStringList labels;
    QTimer canceler;
    canceler.setInterval(10);
    QObject::connect(&canceler, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(top);
            if (!dialog || !dialog->isVisible())
                continue;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->text().contains(QStringLiteral("Downloading the update: "))) {
                    labels << label->text();
                    for (QPushButton* button : dialog->findChildren<QPushButton*>())
                        if (button->text() == QStringLiteral("Cancel"))
                            button->click();
                }
        }
    });
    canceler.start();
    BoxAnswers answers({"OK"});
    m->check_now(w);
    canceler.stop();
    ASSERT_FALSE(labels.isEmpty()) << "the download finished before it could be cancelled";
    EXPECT_TRUE(labels.first().contains(QStringLiteral(" of 8.0 MB"))) << labels.first().toStdString();
    EXPECT_TRUE(answers.seen.isEmpty()) << "no message and no question";
    EXPECT_TRUE(dialogs->boxes.isEmpty());
    EXPECT_FALSE(m->pending);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no part file, no archive";
}

// A server that stops answering, while the manifest is asked for or halfway through the
// download: Cancel in the progress box ends the check at once, with no message (waiting for
// the network time-out would bring a warning half a minute later).
TEST_F(UpdateManagerTest, CancelStopsACheckTheServerLeavesWaiting)
{
    ASSERT_TRUE(ready());
    archive += QByteArray(300000, 'p');
    MainWindow* w = make_window();
    const QString zip = "/PDF/VivuruzoRIZ-1.2.0.zip";
    for (const QString& stalled : {"/PDF/" + MANIFEST, zip}) {
        SCOPED_TRACE(stalled.toStdString());
        serve("1.2.0");
        if (stalled == zip)
            server.set(zip, {200, archive, {}, 100000});
        else
            server.set(stalled, {200, "{\"app\":", {}, 3});
        std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
        QTimer canceler;
        canceler.setInterval(10);
        QObject::connect(&canceler, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || !server.requests().contains(stalled))
                return;
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Cancel"))
                    button->click();
        });
        canceler.start();
        BoxAnswers answers({"OK"});
        m->check_now(w);
        canceler.stop();
        EXPECT_TRUE(server.requests().contains(stalled));
        EXPECT_TRUE(answers.seen.isEmpty()) << "no message and no question";
        EXPECT_TRUE(dialogs->boxes.isEmpty());
        EXPECT_FALSE(m->pending);
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "no part file, no archive";
    }
}

// An updates folder that can't be made is told in a warning in our words, not as a fault
// of the program.
TEST_F(UpdateManagerTest, AnUpdatesFolderThatCantBeMadeIsSaidPlainly)
{
    ASSERT_TRUE(ready());
    serve("1.2.0");
    MainWindow* w = make_window();
    const QString blocked = dir.filePath("blocked");
    test::put_file(blocked, "a file where the folder's parent should be");
    folder = blocked + "/updates";
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
    BoxAnswers answers({"OK"});
    m->check_now(w);
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answers.seen[0].title, QStringLiteral("Check for Updates"));
    EXPECT_EQ(answers.seen[0].text, QStringLiteral("The update couldn't be saved in %1: %2 is a file, not a folder.")
                                        .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(blocked)));
    EXPECT_FALSE(m->pending);
}

TEST_F(UpdateManagerTest, BothChecksAtOnceEndInOneQuestionAndOneRestart)
{
    ASSERT_TRUE(ready());
    archive += QByteArray(3000000, 'p');
    serve("1.2.0");
    MainWindow* w = make_window();
    const QString doc = pdf("report.pdf");
    ASSERT_TRUE(w->open_file(doc));
    int runs = 0;
    w->push_command(new test::CountingCommand(&runs));

    // The quiet download holds at its first block until the check by hand is under way.
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = true;
    std::atomic<int> archive_requests{0};
    const Fetch plain = https_fetch(server.ca_file());
    const Fetch held = [&, plain](const QString& url, const Sink& sink) {
        const bool first = url.endsWith(".zip") && archive_requests++ == 0;
        plain(url, [&](const char* data, qsizetype size) {
            if (first) {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return !hold; });
            }
            return sink(data, size);
        });
    };
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url(), held));
    int quiet_ended = 0;
    QObject::connect(m.get(), &UpdateManager::quietCheckEnded, [&] { ++quiet_ended; });
    m->check_quietly(true);
    QTRY_COMPARE_WITH_TIMEOUT(archive_requests.load(), 1, 20000);

    QTimer release;
    release.setInterval(10);
    QObject::connect(&release, &QTimer::timeout, [&] {
        auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (progress && progress->labelText().contains(QStringLiteral("Downloading the update"))) {
            std::lock_guard lock(mutex);
            hold = false;
            cv.notify_all();
        }
    });
    release.start();
    // A second question, had one come, is answered and counted.
    BoxAnswers answers({"Restart Now", "When I Close VivuruzoRIZ"});
    dialogs->answers.push_back(QMessageBox::Discard);
    const QPointer<MainWindow> window(w);
    w->act_check_updates->trigger();
    {
        std::lock_guard lock(mutex);
        hold = false;
        cv.notify_all();
    }
    release.stop();

    // The window closes from the main loop once the question is answered.
    QTRY_VERIFY_WITH_TIMEOUT(!window || !window->isVisible(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(quiet_ended, 1, 20000);
    QCoreApplication::processEvents();
    ASSERT_EQ(answers.seen.size(), 1) << "one question, from the check by hand";
    EXPECT_FALSE(answers.seen[0].buttons.contains("Skip This Version"));
    EXPECT_EQ(archive_requests.load(), 1) << "the check by hand used the quiet download";
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Unsaved Changes"));
    EXPECT_EQ(runs, 1) << "the change was discarded, not undone";

    // The program's quit starts the install with a restart, and the next start offers the
    // document again.
    m->install_on_exit();
    EXPECT_EQ(started.mid(1, 2), (QStringList{"--finish-update", root}));
    EXPECT_TRUE(started.contains(folder + "/VivuruzoRIZ-1.2.0.zip"));
    EXPECT_TRUE(started.contains("--restart"));
    EXPECT_EQ(storage::load_settings(profile_dir).last_session, QStringList{doc});
    MainWindow* after = make_window();
    after->act_reopen_session->trigger();
    ASSERT_EQ(after->documents.size(), 1);
    EXPECT_EQ(after->documents.first()->session->path(), doc);
}

TEST_F(UpdateManagerTest, ARefusedPackageIsNotOfferedAgainUntilANewerOne)
{
    ASSERT_TRUE(ready());
    serve("1.2.0");
    MainWindow* w = make_window();
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
    const auto release = check(server.url(), "1.0", key.public_key, https_fetch(server.ca_file()));
    ASSERT_TRUE(release);
    const QString zip = download(server.url(), *release, folder, {}, https_fetch(server.ca_file()));
    const qsizetype fetched = server.requests().count("/PDF/VivuruzoRIZ-1.2.0.zip");
    write_result(folder + "/" + RESULT_FILE, false,
                 QStringLiteral("The update couldn't be installed: The update holds a file outside its folder (../x)."),
                 QString(), QStringLiteral("1.2.0"));

    BoxAnswers answers({"OK", "When I Close VivuruzoRIZ"});
    m->start();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(answers.seen[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(QFileInfo::exists(zip)) << "the refused download is let go";

    // Neither a quiet check nor one by hand downloads or offers it again.
    int ended = 0;
    QObject::connect(m.get(), &UpdateManager::quietCheckEnded, [&] { ++ended; });
    m->check_quietly(true);
    QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 20000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(zip));
    m->check_now(w);
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("VivuruzoRIZ 1.2.0 couldn't be installed on this computer before, "
                                                     "so it isn't offered again (you have 1.0)."));
    EXPECT_EQ(answers.seen.size(), 1);
    EXPECT_EQ(server.requests().count("/PDF/VivuruzoRIZ-1.2.0.zip"), fetched);

    // A newer release is offered.
    serve("1.3.0");
    m->check_now(w);
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[1].text, QStringLiteral("VivuruzoRIZ 1.3.0 is ready to install (you have 1.0)."));
}

TEST_F(UpdateManagerTest, AnInstallThatCantStartIsToldAtTheNextStart)
{
    ASSERT_TRUE(ready());
    serve("1.2.0");
    MainWindow* w = make_window();
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
    BoxAnswers answers({"When I Close VivuruzoRIZ", "OK"});
    m->check_now(w);
    ASSERT_TRUE(m->pending);
    start_works = false;
    m->install_on_exit();
    EXPECT_FALSE(m->pending);
    m->start();
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(answers.seen[1].text, QStringLiteral("VivuruzoRIZ 1.2.0 wasn't installed: its installer couldn't be "
                                                   "started. VivuruzoRIZ will offer it again."));
    EXPECT_TRUE(QFileInfo::exists(folder + "/VivuruzoRIZ-1.2.0.zip")) << "kept for the next offer";
}

TEST_F(UpdateManagerTest, RestartNowFromInsideAnotherDialogWaitsForItToClose)
{
    ASSERT_TRUE(ready());
    serve("1.2.0");
    MainWindow* w = make_window();
    std::unique_ptr<UpdateManager> m(manager(w, root, server.url()));
    const QPointer<MainWindow> window(w);
    // As the Preferences' Check Now does: the check runs inside a modal dialog. (Not the
    // window's child here: this one outlives the window.)
    QDialog preferences;
    bool open_while_inside = false;
    QString said;
    QTimer::singleShot(0, &preferences, [&] {
        m->check_now(w);
        QCoreApplication::processEvents();
        open_while_inside = window && window->isVisible();
        said = w->statusBar()->currentMessage();
        preferences.reject();
    });
    BoxAnswers answers({"Restart Now"});
    preferences.exec();
    ASSERT_EQ(answers.seen.size(), 1);
    EXPECT_TRUE(open_while_inside) << "no window closes under a running dialog";
    EXPECT_EQ(said, QStringLiteral("VivuruzoRIZ restarts to install 1.2.0 once the open dialog is closed."));
    QTRY_VERIFY_WITH_TIMEOUT(!window || !window->isVisible(), 20000);
    EXPECT_TRUE(m->restart);
    m->install_on_exit();
    EXPECT_TRUE(started.contains("--restart"));
}
