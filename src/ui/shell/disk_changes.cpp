/*
 * Watches the files behind a window's documents and warns when another program changes or removes
 * one. File signals and window activation both start one short timer, and its timeout compares
 * each document with its file, renews the watch and then shows the notices. What was already told
 * is stored on the document, so a change isn't announced twice. The two questions asked before a
 * save share one three-way dialog and differ only in title and text.
 */
#include "ui/shell/disk_changes.h"

#include "core/document/session.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"
#include "ui/services/window_events.h"
#include "ui/shell/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QSet>
#include <QTimer>

namespace vivuruzoriz {
namespace {

const QString CHANGED_TITLE = QStringLiteral("File Changed on Disk");

// A missing file gets its own text, since there is no newer version to revert to and only Save As
// is suggested.
QString change_notice(const QString& name, const storage::FileStamp& found)
{
    if (!found.exists)
        return QStringLiteral("%1 was moved or deleted by another program.\n\nThis window still holds the version "
                              "you opened. To keep it, save it with File ▸ Save As.")
            .arg(name);
    return QStringLiteral("%1 was changed by another program.\n\nThis window still shows the version you opened; "
                          "File ▸ Revert opens the new one instead. Saving here asks first before it replaces the "
                          "other program's changes.")
        .arg(name);
}

// A child of the window, which deletes it; the watcher and timer are plain members and go with it.
class DiskChanges : public QObject {
public:
    explicit DiskChanges(MainWindow& window) : QObject(&window), window_(window), watcher_(this), settle_(this)
    {
        // A program writing a file sends a burst of changes: looked at once it is quiet.
        settle_.setSingleShot(true);
        // Each start() begins the wait again: signals at 0, 50 and 120 ms lead to a single look at
        // about 320 ms.
        settle_.setInterval(200);
        connect(&settle_, &QTimer::timeout, this, [this] { look(); });
        connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
        // A newly shown document may bring a new path, so the watch is brought up to date without
        // waiting for a file signal.
        connect(&window.events(), &WindowEvents::documentShown, this, [this] { follow(); });
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Activation uses the same timer, so it merges with file signals arriving at that moment.
        // It also catches changes the watcher missed, such as a deleted file that has come back.
        // The event itself goes on to the window as usual.
        if (watched == &window_ && event->type() == QEvent::WindowActivate)
            settle_.start();
        return QObject::eventFilter(watched, event);
    }

private:
    // The watched files follow the window's documents. A file replaced by another drops out
    // of the watch, so every look puts the names back.
    void follow()
    {
        // A set, so two documents with the same path need one watch. Every document in the window
        // must have a session here.
        QSet<QString> wanted;
        for (const auto& doc : window_.documents)
            wanted.insert(doc->session->path());
        const QStringList watched = watcher_.files();
        for (const QString& path : watched) {
            if (!wanted.contains(path))
                watcher_.removePath(path);
        }
        for (const QString& path : wanted) {
            // Only a file that exists can be watched. A missing one is skipped and tried again on
            // the next call.
            if (!watched.contains(path) && storage::file_stamp(path).exists)
                watcher_.addPath(path);
        }
    }

    void look()
    {
        // Never a box over another question: the next activation looks again.
        if (QApplication::activeModalWidget())
            return;
        // Collected first and shown after the loop, so the window's documents aren't being walked
        // while a box is open. Name and stamp are copies and don't depend on the document staying
        // open.
        QList<std::pair<QString, storage::FileStamp>> notices;
        for (const auto& doc : window_.documents) {
            if (doc->saving)
                continue;  // the file is being replaced: it is ours once the save is done
            const auto found = doc->session->change_on_disk();
            // Compares with the stamp last told, not just whether something was told: the same
            // change stays quiet, while a further one with a different stamp is announced again.
            if (!found || doc->told_disk_change == found)
                continue;
            // Recorded before any box appears, so a look that follows finds the change already
            // told.
            doc->told_disk_change = found;
            notices.append({doc->name(), *found});
        }
        // Done before the boxes, so replaced files are watched again while the user is still
        // reading.
        follow();
        for (const auto& [name, found] : notices)
            window_dialogs().box(&window_, QMessageBox::Warning, CHANGED_TITLE, change_notice(name, found),
                                 QMessageBox::Ok, QMessageBox::Ok);
    }

    MainWindow& window_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
};

}  // namespace

namespace {

// The answer is the position of the button in the list: 0 saves elsewhere, 1 overwrites. Anything
// else counts as Cancel, so only an explicit choice replaces the file.
ChangedFileAnswer ask_save_as_or_overwrite(MainWindow& window, const QString& title, const QString& text)
{
    const int answer = window_dialogs().choose(&window, QMessageBox::Warning, title, text,
                                               {{QStringLiteral("Save As…"), QMessageBox::AcceptRole},
                                                {QStringLiteral("Overwrite"), QMessageBox::DestructiveRole},
                                                {QStringLiteral("Cancel"), QMessageBox::RejectRole}},
                                               0);
    if (answer == 0)
        return ChangedFileAnswer::SaveAs;
    if (answer == 1)
        return ChangedFileAnswer::Overwrite;
    return ChangedFileAnswer::Cancel;
}

}  // namespace

ChangedFileAnswer ask_about_changed_file(MainWindow& window, const FileChangedOnDisk& change)
{
    return ask_save_as_or_overwrite(window, CHANGED_TITLE,
                                    change.message() +
                                        QStringLiteral("\n\nSave this window's version as a new file instead, or "
                                                       "overwrite the file on disk?"));
}

ChangedFileAnswer ask_about_write_protected_file(MainWindow& window, const FileWriteProtected& refused)
{
    return ask_save_as_or_overwrite(window, QStringLiteral("Write-Protected File"),
                                    refused.message() +
                                        QStringLiteral("\n\nSave this window's version as a new file instead, or "
                                                       "overwrite the write-protected file?"));
}

// Not leaked: the object makes the window its parent in its constructor.
void install_disk_changes(MainWindow& window) { new DiskChanges(window); }

}  // namespace vivuruzoriz
