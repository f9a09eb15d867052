/*
 * Offers the documents left over from a crash and carries out what the user picks for each.
 * offer_recovery() logs what the store holds and runs the dialog modally over the leftover
 * entries. The dialog calls back into the same AutoSaver to restore or discard one entry at a
 * time, and drops the entry only once that has worked. Its private list and the visible rows run
 * in parallel, so a row number serves as the index into both.
 */
#include "ui/shell/recovery_offer.h"

#include "core/base/error_log.h"
#include "core/storage/recovery_store.h"
#include "ui/shell/auto_saver.h"
#include "ui/shell/window_host.h"
#include "ui/services/paths.h"
#include "ui/shell/startup_log.h"
#include "ui/services/window_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

RecoveryDialog::RecoveryDialog(WindowHost* window, AutoSaver* saver, QList<storage::RecoveryEntry> entries)
    : QDialog(window->frame()), saver_(saver), entries_(std::move(entries))
{
    setWindowTitle(RECOVERY_TITLE);
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral(
        "VivuruzoRIZ closed unexpectedly. It auto-saved unsaved changes to these documents.\n\n"
        "Restore opens the recovered copy as \u201c<name> (recovered).pdf\u201d next to the original (the original "
        "file isn't changed); use Tools \u25b8 Compare to see what differs."));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);

    list = new QListWidget(this);
    // Rows are added in the order of entries_, and selected_() and remove_() rely on that match.
    // Sorting the widget alone would make them act on the wrong record.
    for (const storage::RecoveryEntry& entry : entries_)
        list->addItem(item_text(entry));
    if (list->count() > 0)
        list->setCurrentRow(0);
    // The double-clicked row is made current first, because restore_selected() takes its entry
    // from the current row.
    connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        list->setCurrentItem(item);
        restore_selected();
    });
    layout->addWidget(list);

    auto* buttons = new QHBoxLayout;
    discard_button = new QPushButton(QStringLiteral("Discard"), this);
    later_button = new QPushButton(QStringLiteral("Decide Later"), this);
    restore_button = new QPushButton(QStringLiteral("Restore"), this);
    restore_button->setDefault(true);
    buttons->addWidget(discard_button);
    buttons->addStretch(1);
    buttons->addWidget(later_button);
    buttons->addWidget(restore_button);
    layout->addLayout(buttons);
    connect(discard_button, &QPushButton::clicked, this, &RecoveryDialog::discard_selected);
    // Deciding later only closes the dialog; no entry is restored or discarded.
    connect(later_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(restore_button, &QPushButton::clicked, this, &RecoveryDialog::restore_selected);
}

QString RecoveryDialog::item_text(const storage::RecoveryEntry& entry)
{
    // All three values go into one arg() call, which fills the places in a single pass. A file
    // name that itself contains "%2" is therefore shown as it is.
    return QStringLiteral("%1   \u2014   auto-saved %2\n%3")
        .arg(entry.name(), entry.saved_at.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
             QDir::toNativeSeparators(QFileInfo(entry.original).absolutePath()));
}

int RecoveryDialog::selected_() const
{
    const int row = list->currentRow();
    // A list can have a current row that isn't selected, for instance after a Ctrl+click clears
    // the selection. Such a row counts as no choice, so nothing is restored or discarded by
    // surprise.
    const bool chosen = row >= 0 && row < entries_.size() && list->item(row)->isSelected();
    return chosen ? row : -1;
}

// Takes the entry out of both lists together so that the row numbers stay matched. takeItem()
// gives up ownership, hence the delete. Removing the last entry closes the dialog.
void RecoveryDialog::remove_(int row)
{
    entries_.removeAt(row);
    delete list->takeItem(row);
    if (entries_.isEmpty())
        accept();
}

void RecoveryDialog::restore_selected()
{
    const int row = selected_();
    if (row < 0)
        return;
    // An empty result means the copy couldn't be written and the user has been told. The row
    // stays, so the user can try again or decide later.
    const std::optional<QString> path = saver_->restore(entries_[row]);
    if (!path)
        return;
    restored = path;
    remove_(row);
}

void RecoveryDialog::discard_selected()
{
    const int row = selected_();
    if (row < 0)
        return;
    const storage::RecoveryEntry entry = entries_[row];
    const auto answer = window_dialogs().box(
        this, QMessageBox::Question, QStringLiteral("Discard"),
        QStringLiteral("Throw away the unsaved changes to %1?").arg(entry.name()), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    try {
        // A failed discard returns before remove_(), so the entry stays listed for as long as its
        // record may still exist.
        saver_->store.discard(entry.entry_id);
    } catch (const std::exception&) {
        window_dialogs().box(this, QMessageBox::Critical, QStringLiteral("Discard"),
                             error_text(std::current_exception()), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    remove_(row);
}

void AutoSaver::offer_recovery()
{
    StartupLog& log = startup_log();
    // Records the store can't read never reach the dialog; the log says they were there.
    const int records = int(QDir(store.root()).entryList({QStringLiteral("*.json")}, QDir::Files).size());
    const int readable = int(store.entries().size());
    // With 5 record files and 3 readable entries, the log says 2 were skipped.
    if (records > readable)
        log.log(QStringLiteral("Skipped %1 unreadable recovery record(s) in %2")
                    .arg(records - readable)
                    .arg(QDir::toNativeSeparators(store.root())));
    const QList<storage::RecoveryEntry> entries = leftovers();
    log.log(QStringLiteral("Unsaved work from a crash: %1 document(s)").arg(entries.size()));
    if (entries.isEmpty())
        return;
    log.log(QStringLiteral("Showing the Recover Unsaved Work dialog"));
    RecoveryDialog dialog(host(), this, entries);
    // Blocks until the dialog closes. Documents restored meanwhile are opened from within this
    // call, while the dialog is still up. A log with the line before but not the one after means
    // the dialog never finished.
    dialog.exec();
    log.log(QStringLiteral("Recover Unsaved Work dialog closed"));
}

std::optional<QString> AutoSaver::restore(const storage::RecoveryEntry& entry)
{
    QString path;
    try {
        path = store.restore_to(entry, paths::documents_dir());
    } catch (const std::exception&) {
        // While the recovery dialog is open it is the active modal widget, so the message belongs
        // on top of it; otherwise the window's frame is the parent.
        window_dialogs().box(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : host()->frame(),
                             QMessageBox::Critical, QStringLiteral("Restore"),
                             QStringLiteral("The recovered document couldn't be written:\n\n%1")
                                 .arg(error_text(std::current_exception())),
                             QMessageBox::Ok, QMessageBox::Ok);
        return std::nullopt;
    }
    // A copy that doesn't open is reported by the window; the file stays for the user.
    host()->open_file(path);
    return path;
}

}  // namespace vivuruzoriz
