#include "ui/update/update_manager.h"

#include "core/storage/app_info.h"
#include "core/base/error_log.h"
#include "core/storage/settings.h"
#include "core/update/install.h"
#include "core/update/update_helper.h"
#include "ui/services/background_tasks.h"
#include "ui/services/window_services.h"
#include "ui/services/paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

namespace vivuruzoriz {

using namespace update;

// What the quiet worker shares with the manager.
struct UpdateManager::Shared {
    std::atomic<bool> busy{false};
    // Set as the manager goes: the quiet worker stops reading and posts nothing.
    std::atomic<bool> stop{false};
    // One download into the folder at a time: a check by hand waits for a quiet one.
    QMutex downloading;
    // Bytes the quiet download has so far: a check by hand waiting for it shows them.
    std::atomic<qint64> quiet_done{0};
};

namespace {

double now_seconds() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

const QString CHECK_TITLE = QStringLiteral("Check for Updates");
const QString UPDATE_TITLE = QStringLiteral("VivuruzoRIZ Update");

QPointer<UpdateManager>& latest_manager()
{
    static QPointer<UpdateManager> made;
    return made;
}

// No dialog is running its own event loop: the main loop (or none, under a test) is the
// one turning.
bool settled()
{
    return !QApplication::activeModalWidget() && QThread::currentThread()->loopLevel() <= 1;
}

}  // namespace

UpdateManager::UpdateManager(WindowServices* w, const QString& download_folder, UpdateOptions options)
    : QObject(QCoreApplication::instance()),
      folder(download_folder),
      shared_(std::make_shared<Shared>()),
      settings_(w && w->user_settings() ? w->user_settings() : std::make_shared<storage::Settings>()),
      options_(std::move(options))
{
    set_window(w);
    latest_manager() = this;
    qRegisterMetaType<update::Downloaded>();
    root = options_.root ? *options_.root : install_root();
    url = options_.url ? *options_.url : configured_url(root, UPDATE_URL);
    if (options_.current)
        current = *options_.current;
    else
        current = (root ? current_version(*root) : std::nullopt).value_or(APP_VERSION);
    timer_ = new QTimer(this);
    timer_->setInterval(TICK_MS);
    connect(timer_, &QTimer::timeout, this, [this] { check_quietly(); });
    connect(this, &UpdateManager::found, this, &UpdateManager::offer_, Qt::QueuedConnection);
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &UpdateManager::install_on_exit);
        // A quiet check still under way ends here, before the program takes itself apart.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            shared_->stop = true;
            join_worker_();
        });
    }
}

UpdateManager::~UpdateManager()
{
    shared_->stop = true;
    join_worker_();
}

bool UpdateManager::busy() const { return shared_->busy; }

int UpdateManager::box_(QWidget* parent, int icon, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

void UpdateManager::start()
{
    const std::optional<QJsonObject> result = read_result(folder);
    // A package that can't be installed is not downloaded and offered again.
    const QString refused = result ? result->value(QStringLiteral("refused")).toString() : QString();
    if (result && !result->value(QStringLiteral("ok")).toBool(false) && is_plain_version(refused)) {
        try {
            refuse(folder, refused);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Remembering a refused update"), std::current_exception(),
                          QStringLiteral("The update may be offered again."));
        }
    }
    // An installed or refused download has done its work.
    tidy_downloads(folder, current, options_.key);
    if (result) {
        const bool ok = result->value(QStringLiteral("ok")).toBool(false);
        box_(window() ? window()->frame() : nullptr, ok ? QMessageBox::Information : QMessageBox::Warning, UPDATE_TITLE,
             result->value(QStringLiteral("message")).toString());
    }
    if (!root || url.isEmpty())
        return;
    if (settings_->check_updates_on_start)
        QTimer::singleShot(FIRST_CHECK_MS, this, [this] { check_quietly(true); });
    timer_->start();
}

bool UpdateManager::due(std::optional<double> now) const
{
    const int days = settings_->update_every_days;
    return days > 0 && now.value_or(now_seconds()) - settings_->update_last_check >= double(days) * DAY;
}

void UpdateManager::check_quietly(bool at_start)
{
    if (shared_->stop || shared_->busy || pending || by_hand_ || asking_ || !root || (!at_start && !due()))
        return;
    settings_->update_last_check = now_seconds();
    shared_->busy = true;

    // The worker takes copies and reaches the manager only through events posted to it, which
    // Qt drops once the manager is gone; the manager joins it before it goes.
    join_worker_();
    std::shared_ptr<Shared> shared = shared_;
    const QString folder_copy = folder, url_copy = url, current_copy = current;
    const QString skipped = settings_->update_skipped;
    const std::optional<UpdateKey> key = options_.key;
    const Fetch plain_fetch = options_.fetch ? options_.fetch : https_fetch();
    // Reading stops at the next block once the manager is going away.
    const Fetch fetch = [plain_fetch, shared](const QString& address, const Sink& sink) {
        plain_fetch(address, [&](const char* data, qsizetype size) { return !shared->stop && sink(data, size); });
        if (shared->stop)
            throw Canceled(QStringLiteral("The update check was stopped."));
    };
    worker_ = std::thread([=, this] {
        std::optional<Downloaded> ready;
        try {
            ready = downloaded(folder_copy, current_copy, key);
            if (!ready) {
                if (const auto release = check(url_copy, current_copy, key, fetch);
                    release && release->release.version != skipped
                    && !is_refused(folder_copy, release->release.version)) {
                    QMutexLocker lock(&shared->downloading);
                    ready = Downloaded{
                        *release,
                        download(url_copy, *release, folder_copy,
                                 [shared](qint64 done, qint64) {
                                     shared->quiet_done = done;
                                     return !shared->stop;
                                 },
                                 fetch)};
                }
            }
        } catch (...) {
            // Quiet checks say nothing to the user; the next due time tries again.
            ready.reset();
            if (!shared->stop)
                log_recovered(QStringLiteral("A quiet update check failed"), std::current_exception(),
                              QStringLiteral("The next due check tries again."));
        }
        shared->busy = false;
        if (shared->stop)
            return;
        if (ready && ready->release.release.version != skipped)
            QMetaObject::invokeMethod(this, [this, offer = *ready] { emit found(offer); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, [this] { emit quietCheckEnded(); }, Qt::QueuedConnection);
    });
}

void UpdateManager::join_worker_()
{
    if (worker_.joinable())
        worker_.join();
}

void UpdateManager::offer_(const Downloaded& download)
{
    // A check by hand under way finds the same download itself and asks then.
    if (pending || by_hand_ || asking_)
        return;
    if (!settled()) {
        when_settled_([this, download] { offer_(download); });
        return;
    }
    if (WindowServices* active = update::windows().last_active ? update::windows().last_active() : nullptr)
        set_window(active);
    ask(download.release, download.archive);
}

void UpdateManager::when_settled_(std::function<void()> work)
{
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [timer, work = std::move(work)] {
        if (!settled()) {
            timer->setInterval(250);
            return;
        }
        timer->stop();
        timer->deleteLater();
        work();
    });
    timer->start(0);
}

void UpdateManager::set_window(WindowServices* w)
{
    window_ = w;
    frame_ = w ? w->frame() : nullptr;
}

void UpdateManager::check_now(WindowServices* w)
{
    if (by_hand_ || asking_) {
        w->show_status(QStringLiteral("An update check is already under way."), 4000);
        return;
    }
    by_hand_ = true;
    const auto done = qScopeGuard([this] { by_hand_ = false; });
    set_window(w);
    if (url.isEmpty()) {
        w->show_message(CHECK_TITLE, QStringLiteral("No update server is set up for this copy of VivuruzoRIZ yet."));
        return;
    }
    if (pending) {
        ask(pending->release, pending->archive, true);
        return;
    }
    const std::optional<UpdateKey> key = options_.key;
    const Fetch fetch = options_.fetch ? options_.fetch : https_fetch();
    const QString address = url, running = current;
    std::optional<SignedRelease> release;
    try {
        release = run_in_background(
            w->frame(), CHECK_TITLE, QStringLiteral("Checking for updates"),
            [&](TaskProgress& progress) {
                progress(0, 0);
                // Cancel stops a request the server leaves waiting, too.
                const Fetch stoppable = [&](const QString& file, const Sink& sink) {
                    fetch(file, [&](const char* data, qsizetype size) { return progress(0, 0) && sink(data, size); });
                    if (!progress(0, 0))
                        throw Canceled(QStringLiteral("The update check was canceled."));
                };
                return check(address, running, key, stoppable);
            },
            true,
            [address](int, int) {
                return QStringLiteral("Checking for updates\nAsking %1 for the latest version…").arg(address);
            });
    } catch (const Canceled&) {
        return;
    } catch (const UpdateError& e) {
        box_(w->frame(), QMessageBox::Warning, CHECK_TITLE, e.message());
        return;
    } catch (const UpdateFileError& e) {
        box_(w->frame(), QMessageBox::Warning, CHECK_TITLE, e.message());
        return;
    }
    settings_->update_last_check = now_seconds();
    if (!release) {
        w->show_message(CHECK_TITLE, QStringLiteral("You have the latest version of VivuruzoRIZ (%1).").arg(current));
        return;
    }
    const QString version = release->release.version;
    if (is_refused(folder, version)) {
        w->show_message(CHECK_TITLE, QStringLiteral("VivuruzoRIZ %1 couldn't be installed on this computer before, so "
                                                    "it isn't offered again (you have %2).")
                                         .arg(version, current));
        return;
    }
    if (!root) {
        box_(w->frame(), QMessageBox::Information, CHECK_TITLE,
             QStringLiteral("VivuruzoRIZ %1 is available (you have %2).\n\nThis copy isn't an installed one (it runs "
                            "from the source code or a plain build folder), so it can't update itself.")
                 .arg(version, current));
        return;
    }
    QString archive;
    const auto earlier = downloaded(folder, current, key);
    if (earlier && earlier->release.release.version == version) {
        archive = earlier->archive;
    } else {
        const QString into = folder;
        std::shared_ptr<Shared> shared = shared_;
        try {
            archive = run_in_background(
                w->frame(), CHECK_TITLE, QStringLiteral("Downloading the update"),
                [&](TaskProgress& progress) {
                    const qint64 total = release->release.size;
                    auto scaled = [total](qint64 done) {
                        // The dialog counts in int; big archives are counted in kilobytes.
                        return total > INT_MAX ? int(done / 1000) : int(done);
                    };
                    // A quiet download into the same folder finishes first.
                    while (!shared->downloading.tryLock(200))
                        if (!progress(scaled(std::min(shared->quiet_done.load(), total)), scaled(total)))
                            throw Canceled(QStringLiteral("The download was canceled."));
                    std::unique_lock<QMutex> lock(shared->downloading, std::adopt_lock);
                    return download(
                        address, *release, into,
                        [&](qint64 done, qint64 all) { return progress(scaled(done), scaled(all)); }, fetch);
                },
                true,
                [total = release->release.size](int done, int all) {
                    const double scale = total > INT_MAX ? 1000.0 : 1.0;
                    return download_text(qint64(done * scale), qint64(all * scale));
                });
        } catch (const Canceled&) {
            return;
        } catch (const UpdateError& e) {
            box_(w->frame(), QMessageBox::Warning, CHECK_TITLE, e.message());
            return;
        } catch (const UpdateFileError& e) {
            // The updates folder can't take the download: said in our words, not as a fault
            // of the program.
            box_(w->frame(), QMessageBox::Warning, CHECK_TITLE, e.message());
            return;
        }
    }
    ask(*release, archive, true);
}

void UpdateManager::ask(const SignedRelease& release, const QString& archive, bool by_hand)
{
    const QString version = release.release.version;
    QMessageBox box(window() ? window()->frame() : nullptr);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(UPDATE_TITLE);
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("VivuruzoRIZ %1 is ready to install (you have %2).").arg(version, current));
    QString note = install_note(root);
    if (!release.release.notes.isEmpty())
        note = QStringLiteral("What's new:\n") + release.release.notes + QStringLiteral("\n\n") + note;
    box.setInformativeText(note);
    // The informative label would otherwise read the notes as markup; QMessageBox's text format
    // reaches only its main label, so the other is found by the name Qt gives it.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    QPushButton* now = box.addButton(QStringLiteral("Restart Now"), QMessageBox::AcceptRole);
    QPushButton* later = box.addButton(QStringLiteral("When I Close VivuruzoRIZ"), QMessageBox::RejectRole);
    QPushButton* skip = by_hand ? nullptr : box.addButton(QStringLiteral("Skip This Version"), QMessageBox::DestructiveRole);
    box.setDefaultButton(later);
    box.setEscapeButton(later);
    {
        asking_ = true;
        const auto asked = qScopeGuard([this] { asking_ = false; });
        box.exec();
    }
    QAbstractButton* answer = box.clickedButton();
    if (skip && answer == skip) {
        settings_->update_skipped = version;
        return;
    }
    pending = Downloaded{release, archive};
    if (answer == now) {
        // The windows close from the main loop, never from inside a dialog that is still
        // running (the check's progress box, Preferences).
        restart = true;
        if (!settled() && window())
            window()->show_status(
                QStringLiteral("VivuruzoRIZ restarts to install %1 once the open dialog is closed.").arg(version));
        when_settled_([this] { restart_now_(); });
        return;
    }
    note_install_at_close_(version);
}

void UpdateManager::restart_now_()
{
    if (!pending || !restart)
        return;
    const QString version = pending->release.release.version;
    WindowServices* w = window();
    if (!w && update::windows().last_active)
        w = update::windows().last_active();
    // Each window asks about its unsaved documents; a kept window keeps the program going.
    if (w && update::windows().quit_all && update::windows().quit_all(*w))
        return;
    restart = false;
    note_install_at_close_(version);
}

void UpdateManager::note_install_at_close_(const QString& version)
{
    if (window())
        window()->show_status(
            QStringLiteral("VivuruzoRIZ %1 will be installed when you close VivuruzoRIZ.").arg(version), 8000);
}

void UpdateManager::install_on_exit()
{
    if (!pending || !root)
        return;
    const Downloaded waiting = *pending;
    pending.reset();
    const QStringList command =
        finish_command(*root, waiting.archive, folder, QCoreApplication::applicationPid(), restart);
    const bool started = options_.start_detached ? options_.start_detached(command) : start_detached(command);
    // No window is left to say it: the next start does.
    if (!started)
        write_result(QDir(folder).filePath(RESULT_FILE), false,
                     QStringLiteral("VivuruzoRIZ %1 wasn't installed: its installer couldn't be started. VivuruzoRIZ "
                                    "will offer it again.")
                         .arg(waiting.release.release.version));
}

QString UpdateManager::download_text(qint64 done, qint64 total, const QString&)
{
    return QStringLiteral("Downloading the update: %1 of %2 MB")
        .arg(QString::number(done / 1e6, 'f', 1), QString::number(total / 1e6, 'f', 1));
}

QString UpdateManager::install_note(const std::optional<QString>& root, const QString& platform)
{
    if (platform == QLatin1String("macos"))
        return root && needs_admin(*root)
                   ? QStringLiteral("Installing asks for an administrator's password, and VivuruzoRIZ must close.")
                   : QStringLiteral("VivuruzoRIZ must close to install it.");
    if (platform == QLatin1String("windows"))
        return QStringLiteral("Installing needs a Windows administrator's OK, and VivuruzoRIZ must close.");
    // Other systems install as the user, without an administrator.
    return QStringLiteral("VivuruzoRIZ must close to install it.");
}

update::Windows& update::windows()
{
    static Windows hooks;
    return hooks;
}

UpdateManager& update::manager(WindowServices* window)
{
    if (!latest_manager())
        new UpdateManager(window, paths::updates_dir());
    return *latest_manager();
}

}  // namespace vivuruzoriz
