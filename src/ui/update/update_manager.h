#pragma once
// The window side of self-update: one manager for the whole process. It shows what the
// last install did, checks quietly in the background, downloads a newer release without
// asking, asks once it is ready, and starts the install as the program quits.
#include "core/update/download.h"
#include "core/update/https_fetch.h"
#include "core/update/manifest.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QMainWindow;
class QTimer;

namespace vivuruzoriz {

class WindowServices;
namespace storage {
struct Settings;
}

inline constexpr int FIRST_CHECK_MS = 20000;
inline constexpr int TICK_MS = 3600000;
inline constexpr int DAY = 86400;

// What the manager would otherwise find itself; tests give their own.
struct UpdateOptions {
    std::optional<std::optional<QString>> root;
    std::optional<QString> url;
    std::optional<QString> current;
    std::optional<update::UpdateKey> key;
    update::Fetch fetch;
    // Starts the finish mode at quit.
    std::function<bool(const QStringList&)> start_detached;
};

class UpdateManager : public QObject {
    Q_OBJECT
public:
    UpdateManager(WindowServices* window, const QString& folder, UpdateOptions options = {});
    ~UpdateManager() override;

    void start();
    bool due(std::optional<double> now = std::nullopt) const;
    void check_quietly(bool at_start = false);
    void check_now(WindowServices* window);
    void ask(const update::SignedRelease& release, const QString& archive, bool by_hand = false);
    void install_on_exit();

    static QString download_text(qint64 done, qint64 total, const QString& stage = QString());
    static QString install_note(const std::optional<QString>& root, const QString& platform = update::PLATFORM);

    // The window questions and notes go to; none once it was closed.
    WindowServices* window() const { return frame_ ? window_ : nullptr; }
    void set_window(WindowServices* window);
    QString folder;
    std::optional<QString> root;
    QString url;
    QString current;
    std::optional<update::Downloaded> pending;
    bool restart = false;

    bool busy() const;
    QTimer* timer() const { return timer_; }
    storage::Settings& settings() const { return *settings_; }

signals:
    void found(const vivuruzoriz::update::Downloaded& download);
    // A quiet check ended, found or not.
    void quietCheckEnded();

private:
    void offer_(const update::Downloaded& download);
    // Runs work once no dialog runs its own event loop: closing windows, or asking, from
    // inside another dialog would pull the ground from under it.
    void when_settled_(std::function<void()> work);
    void restart_now_();
    // The sentence a refused or impossible restart ends in.
    void note_install_at_close_(const QString& version);
    // A box with plain text: manifest notes and install results are never read as markup.
    int box_(QWidget* parent, int icon, const QString& title, const QString& text);
    // Waits for the quiet worker, which ends soon once `stop` is set.
    void join_worker_();

    WindowServices* window_ = nullptr;
    QPointer<QMainWindow> frame_;
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<storage::Settings> settings_;
    UpdateOptions options_;
    QTimer* timer_ = nullptr;
    std::thread worker_;
    // One update flow at a time: a check by hand, or the question, is under way.
    bool by_hand_ = false;
    bool asking_ = false;
};

namespace update {
// The process's one update manager: the one made last that still exists, else one made
// now with that window.
UpdateManager& manager(WindowServices* window);

// What the manager asks of the program's windows; the shell sets both.
struct Windows {
    // The window used last, or none.
    std::function<WindowServices*()> last_active;
    // Closes every window, this one last; false when one stayed open.
    std::function<bool(WindowServices& window)> quit_all;
};
Windows& windows();
}  // namespace update

}  // namespace vivuruzoriz

Q_DECLARE_METATYPE(vivuruzoriz::update::Downloaded)
