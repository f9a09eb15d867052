// Auto-save and recovery: copies of unsaved work with their locks, what drops them, and
// what the next start offers after a process was killed.
#include "core/document/lent_copy.h"
#include "core/document/properties.h"
#include "core/mupdf/context.h"
#include "core/storage/recovery_store.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/shell/auto_saver.h"
#include "ui/services/document.h"
#include "ui/shell/recovery_offer.h"
#include "ui/shell/startup_log.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QListWidget>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

#include <sys/stat.h>

namespace vivuruzoriz::test {
namespace {

using storage::RecoveryEntry;
using storage::RecoveryStore;

const char* const CRASH_DIR_VAR = "VIVURUZORIZ_TEST_CRASH_DIR";

// Sets the document's title; undo puts the old one back.
class TitleCommand : public QUndoCommand {
public:
    TitleCommand(PdfSession* session, QString title) : session_(session), title_(std::move(title))
    {
        setText(QStringLiteral("Title"));
    }
    void redo() override
    {
        old_ = get_metadata(*session_).value(QStringLiteral("title"));
        set_metadata(*session_, {{QStringLiteral("title"), title_}});
    }
    void undo() override { set_metadata(*session_, {{QStringLiteral("title"), old_}}); }

private:
    PdfSession* session_;
    QString title_;
    QString old_;
};

void change_title(MainWindow* window, const QString& title)
{
    window->push_command(new TitleCommand(window->session(), title));
}

QString title_of(const QString& path)
{
    const auto session = PdfSession::open(path);
    return get_metadata(*session).value(QStringLiteral("title"));
}

bool wait_until(const std::function<bool()>& ready, int timeout_ms = 30000)
{
    return QTest::qWaitFor(ready, timeout_ms);
}

QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class AutoSaveTest : public MainWindowTest {
protected:
    QString recovery() const { return dir.filePath(QStringLiteral("recovery")); }

    MainWindow* make_saving_window(const QString& root = {})
    {
        auto* window = new MainWindow(profile_dir, root.isEmpty() ? recovery() : root);
        window->show();
        return window;
    }

    // The copies a tick started are written (on a worker) and their answers taken.
    static bool written(MainWindow* window)
    {
        return wait_until([window] { return !window->autosave->busy(); });
    }

    QStringList files(const QString& pattern = QStringLiteral("*")) const
    {
        return QDir(recovery()).entryList({pattern}, QDir::Files);
    }

    // An entry left behind, as a killed process leaves it (without a live lock).
    RecoveryEntry leftover(const QString& original, const QByteArray& bytes, const QDateTime& at) const
    {
        return RecoveryStore(recovery()).write(RecoveryStore::new_id(), original, bytes, at);
    }

    // Runs the next modal dialog's script once it is open.
    static void when_modal(std::function<void(QWidget*)> script)
    {
        QTimer::singleShot(0, [script = std::move(script)] {
            QWidget* modal = nullptr;
            wait_until([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 5000);
            script(modal);
        });
    }
};

TEST_F(AutoSaveTest, CopiesUnsavedDocumentsAndDropsThemOnceClean)
{
    MainWindow* w = make_saving_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("b.pdf"))));
    Document* b = w->document;
    EXPECT_FALSE(w->autosave->tick()) << "nothing unsaved";
    EXPECT_TRUE(files().isEmpty());

    change_title(w, QStringLiteral("First change"));
    EXPECT_TRUE(w->autosave->tick());
    ASSERT_TRUE(written(w));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Unsaved changes auto-saved for recovery."));
    const QList<RecoveryEntry> entries = w->autosave->store.entries();
    ASSERT_EQ(entries.size(), 1);
    ASSERT_TRUE(b->autosave_entry);
    EXPECT_EQ(entries[0].entry_id, *b->autosave_entry);
    EXPECT_EQ(entries[0].original, b->session->path());
    EXPECT_TRUE(QFileInfo::exists(w->autosave->store.lock_path(*b->autosave_entry))) << "held while the window runs";
    EXPECT_EQ(title_of(entries[0].pdf), QStringLiteral("First change"));
    EXPECT_TRUE(w->autosave->leftovers().isEmpty()) << "a live window's copy is never offered";

    // Later ticks rewrite the same entry.
    change_title(w, QStringLiteral("Second change"));
    EXPECT_TRUE(w->autosave->tick());
    ASSERT_TRUE(written(w));
    ASSERT_EQ(w->autosave->store.entries().size(), 1);
    EXPECT_EQ(w->autosave->store.entries()[0].entry_id, *b->autosave_entry);
    EXPECT_EQ(title_of(entries[0].pdf), QStringLiteral("Second change"));

    // Every change undone: clean at the next tick, and the copy goes with its lock.
    w->undo_stack()->undo();
    w->undo_stack()->undo();
    EXPECT_FALSE(w->autosave->tick());
    EXPECT_TRUE(files().isEmpty()) << files().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(b->autosave_entry);
    EXPECT_FALSE(b->autosave_lock);
}

TEST_F(AutoSaveTest, SavingOrClosingDropsTheCopy)
{
    MainWindow* w = make_saving_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    change_title(w, QStringLiteral("Kept"));
    ASSERT_TRUE(w->autosave->tick());
    ASSERT_TRUE(written(w));
    ASSERT_TRUE(w->save());
    EXPECT_TRUE(files().isEmpty());

    change_title(w, QStringLiteral("Thrown away"));
    ASSERT_TRUE(w->autosave->tick());
    ASSERT_TRUE(written(w));
    ASSERT_EQ(files(QStringLiteral("*.pdf")).size(), 1);
    dialogs->answers = {QMessageBox::Discard};
    ASSERT_TRUE(w->close_document());
    EXPECT_TRUE(files().isEmpty());
}

// The timer's turn writes the copy on a worker: the turn ends with the copy still under way,
// and the window never waits for a document. While the window's documents are lent to
// other work, the copy waits for their return instead of the window waiting. Waits are
// counted over the auto-save alone: the window's page reader may still be drawing
// thumbnails, and what the test itself does on the window's thread (a command, a loan of
// its own, reading the copy back) may call a page of it back, a short wait that is no
// wait for the copy.
TEST_F(AutoSaveTest, TimerWritesTheCopyOnAWorkerAndWaitsForLentDocuments)
{
    MainWindow* w = make_saving_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"), 40)));
    change_title(w, QStringLiteral("Changed"));
    // The window has drawn what the change asked for.
    ASSERT_TRUE(wait_until([w] { return !w->view->pixmap_for(0).isNull() && !w->thumbnails->is_unrendered(0); }));

    int waits = mupdf::loan_waits();
    ASSERT_TRUE(QMetaObject::invokeMethod(w->autosave->timer, "timeout", Qt::DirectConnection));
    EXPECT_TRUE(w->autosave->busy()) << "the copy is finished later, through the event loop";
    ASSERT_TRUE(written(w));
    EXPECT_EQ(mupdf::loan_waits(), waits);
    ASSERT_EQ(w->autosave->store.entries().size(), 1);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Unsaved changes auto-saved for recovery."));
    EXPECT_EQ(title_of(w->autosave->store.entries()[0].pdf), QStringLiteral("Changed"));

    change_title(w, QStringLiteral("Changed while lent"));
    auto other = std::make_shared<LentCopy>(*w->session(),
                                            mupdf::WriteOptions{.encryption = mupdf::WriteOptions::Encryption::None});
    waits = mupdf::loan_waits();
    ASSERT_TRUE(QMetaObject::invokeMethod(w->autosave->timer, "timeout", Qt::DirectConnection));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->autosave->busy()) << "put off while the documents are lent";
    std::unique_ptr<QThread> worker(QThread::create([other] { other->take(); }));
    worker->start();
    ASSERT_TRUE(written(w));
    worker->wait();
    EXPECT_EQ(mupdf::loan_waits(), waits);
    EXPECT_EQ(title_of(w->autosave->store.entries()[0].pdf), QStringLiteral("Changed while lent"));
}

// A document saved while its copy is being written keeps no copy.
TEST_F(AutoSaveTest, SavingWhileTheCopyIsWrittenLeavesNoCopy)
{
    MainWindow* w = make_saving_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"), 40)));
    change_title(w, QStringLiteral("Saved"));
    ASSERT_TRUE(w->autosave->tick());
    ASSERT_TRUE(w->save());
    ASSERT_TRUE(written(w));
    EXPECT_TRUE(files().isEmpty()) << files().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(w->document->autosave_entry);
    EXPECT_EQ(title_of(w->session()->path()), QStringLiteral("Saved"));
}

TEST_F(AutoSaveTest, OpenDialogPostponesTheTick)
{
    MainWindow* w = make_saving_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    change_title(w, QStringLiteral("Changed"));
    QDialog modal(w);
    modal.setModal(true);
    modal.show();
    ASSERT_TRUE(wait_until([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
    EXPECT_FALSE(w->autosave->tick());
    EXPECT_TRUE(files().isEmpty());
    modal.hide();
    EXPECT_TRUE(w->autosave->tick());
    ASSERT_TRUE(written(w));
    EXPECT_EQ(files(QStringLiteral("*.pdf")).size(), 1);
}

TEST_F(AutoSaveTest, AutosaveMinutesSetTheTimerAndZeroTurnsItOff)
{
    MainWindow* w = make_saving_window();
    EXPECT_TRUE(w->autosave->timer->isActive()) << "on by default";
    EXPECT_EQ(w->autosave->timer->interval(), 5 * 60000);
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));

    struct Case {
        int minutes;
        bool active;
        int interval;
    };
    for (const Case c : {Case{1, true, 60000}, Case{0, false, 0}, Case{12, true, 12 * 60000}, Case{-3, false, 0}}) {
        change_title(w, QStringLiteral("Change %1").arg(c.minutes));
        ASSERT_TRUE(w->autosave->tick());
        w->settings->autosave_minutes = c.minutes;
        w->autosave->apply_settings();
        ASSERT_TRUE(written(w));
        EXPECT_EQ(w->autosave->timer->isActive(), c.active) << c.minutes;
        if (c.active) {
            EXPECT_EQ(w->autosave->timer->interval(), c.interval);
        }
        // Turning it off drops the shown document's copy at once.
        EXPECT_EQ(files(QStringLiteral("*.pdf")).size(), c.active ? 1 : 0) << c.minutes;
    }
}

TEST_F(AutoSaveTest, FailedCopyIsShownAndTheNextTickTriesAgain)
{
    // Something that is not a folder where the recovery folder should be.
    QFile blocker(recovery());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MainWindow* w = make_saving_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    change_title(w, QStringLiteral("Changed"));
    EXPECT_TRUE(w->autosave->tick());
    ASSERT_TRUE(written(w));
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(QStringLiteral("Auto-save of a.pdf failed: ")))
        << w->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(dialogs->boxes.isEmpty()) << "never interrupts the user";

    ASSERT_TRUE(QFile::remove(recovery()));
    EXPECT_TRUE(w->autosave->tick());
    ASSERT_TRUE(written(w));
    EXPECT_EQ(files(QStringLiteral("*.pdf")).size(), 1);
}

TEST_F(AutoSaveTest, RecoveryDialogRestoresDiscardsAndSkipsWhatItCannotUse)
{
    const QString a = pdf(QStringLiteral("a.pdf"), 2);
    const QString b = pdf(QStringLiteral("b.pdf"), 2);
    const QString c = pdf(QStringLiteral("c.pdf"), 2);
    const QDateTime now = QDateTime::currentDateTime();
    // The copy of a holds a change the file lacks: a third page.
    leftover(a, numbered_pdf(3), now);
    leftover(b, QByteArray("this is no PDF"), now.addSecs(-60));
    leftover(c, numbered_pdf(2), now.addSecs(-120));
    // A live copy: its lock is held by a process that runs (this one).
    const RecoveryEntry live = leftover(dir.filePath(QStringLiteral("live.pdf")), numbered_pdf(1), now);
    const auto live_lock = RecoveryStore(recovery()).make_lock(live.entry_id);
    ASSERT_TRUE(live_lock->tryLock(0));
    // A record nobody can read.
    QFile corrupt(recovery() + QStringLiteral("/0123456789abcdef0123456789abcdef.json"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("{\"original\": ");
    corrupt.close();

    MainWindow* w = make_saving_window();
    const QList<RecoveryEntry> offered = w->autosave->leftovers();
    ASSERT_EQ(offered.size(), 3);
    RecoveryDialog dialog(w, w->autosave.get(), offered);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Recover Unsaved Work"));
    EXPECT_GE(dialog.minimumWidth(), 520);
    EXPECT_TRUE(dialog.restore_button->isDefault());
    EXPECT_EQ(dialog.list->item(0)->text(),
              QStringLiteral("a.pdf   \u2014   auto-saved %1\n%2")
                  .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm")), QDir::toNativeSeparators(dir.path())));
    EXPECT_EQ(dialog.list->currentRow(), 0);

    // Nothing selected: the buttons do nothing.
    dialog.list->clearSelection();
    dialog.restore_button->click();
    dialog.discard_button->click();
    EXPECT_EQ(dialog.list->count(), 3);
    EXPECT_TRUE(dialogs->boxes.isEmpty());

    // Restore: the copy lands beside the original and opens with its change.
    dialog.list->setCurrentRow(0);
    dialog.restore_button->click();
    const QString restored = dir.filePath(QStringLiteral("a (recovered).pdf"));
    EXPECT_EQ(dialog.restored, std::optional<QString>(restored));
    ASSERT_NE(w->session(), nullptr);
    EXPECT_EQ(w->session()->path(), restored);
    EXPECT_EQ(w->session()->page_count(), 3);
    EXPECT_EQ(PdfSession::open(a)->page_count(), 2) << "the original isn't changed";
    EXPECT_EQ(dialog.list->count(), 2);

    // A copy that doesn't open is reported by the window; the program goes on.
    dialog.list->setCurrentRow(0);
    dialog.restore_button->click();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Can't Open File"));
    EXPECT_EQ(dialog.list->count(), 1);
    EXPECT_EQ(w->documents.size(), 1);

    // Discard asks first; No keeps the entry, Yes drops it and ends the dialog.
    dialog.list->setCurrentRow(0);
    dialogs->answers = {QMessageBox::No, QMessageBox::Yes};
    dialog.discard_button->click();
    EXPECT_EQ(dialog.list->count(), 1);
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Discard"));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("Throw away the unsaved changes to c.pdf?"));
    dialog.discard_button->click();
    EXPECT_EQ(dialog.list->count(), 0);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Only the live entry and the unreadable record are left.
    const QList<RecoveryEntry> rest = w->autosave->store.entries();
    ASSERT_EQ(rest.size(), 1);
    EXPECT_EQ(rest[0].entry_id, live.entry_id);
    EXPECT_TRUE(corrupt.exists());
}

TEST_F(AutoSaveTest, RestoreThatCannotWriteKeepsTheEntry)
{
    const QString a = pdf(QStringLiteral("a.pdf"));
    const RecoveryEntry entry = leftover(a, numbered_pdf(3), QDateTime::currentDateTime());
    MainWindow* w = make_saving_window();
    RecoveryDialog dialog(w, w->autosave.get(), w->autosave->leftovers());
    // The copy vanished between listing and restoring.
    ASSERT_TRUE(QFile::remove(entry.pdf));
    dialog.restore_button->click();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Restore"));
    EXPECT_EQ(dialogs->boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(QStringLiteral("The recovered document couldn't be written:\n\n")));
    EXPECT_EQ(dialog.list->count(), 1);
    EXPECT_FALSE(dialog.restored);
    EXPECT_TRUE(w->documents.isEmpty());
}

TEST_F(AutoSaveTest, DecideLaterOffersTheSameEntriesAgain)
{
    const QString a = pdf(QStringLiteral("a.pdf"));
    const QString b = pdf(QStringLiteral("b.pdf"));
    leftover(a, numbered_pdf(3), QDateTime::currentDateTime());
    leftover(b, numbered_pdf(3), QDateTime::currentDateTime().addSecs(-5));
    // A killed process leaves its lock file behind; the offer may take it over.
    const RecoveryEntry locked = RecoveryStore(recovery()).entries()[0];
    QFile stale(RecoveryStore(recovery()).lock_path(locked.entry_id));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("999999999\nvivuruzoriz\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    stale.close();
    QFile garbage(recovery() + QStringLiteral("/ffffffffffffffffffffffffffffffff.json"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("\xff\xfe not json");
    garbage.close();

    MainWindow* w = make_saving_window();
    for (int round = 0; round < 2; ++round) {
        int shown = -1;
        when_modal([&](QWidget* modal) {
            auto* dialog = qobject_cast<RecoveryDialog*>(modal);
            if (!dialog) {
                if (modal)
                    modal->close();
                return;
            }
            shown = dialog->list->count();
            dialog->later_button->click();
        });
        const qsizetype before = startup_log().pending_lines().size();
        w->autosave->offer_recovery();
        EXPECT_EQ(shown, 2) << "round " << round;
        const QStringList lines = startup_log().pending_lines().mid(before);
        ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("] Skipped 1 unreadable recovery record(s) in ")));
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] Unsaved work from a crash: 2 document(s)")));
        EXPECT_TRUE(lines[2].endsWith(QStringLiteral("] Showing the Recover Unsaved Work dialog")));
        EXPECT_TRUE(lines[3].endsWith(QStringLiteral("] Recover Unsaved Work dialog closed")));
        EXPECT_TRUE(files(QStringLiteral("*.lock")).isEmpty()) << "the entries wait without locks";
        EXPECT_EQ(w->autosave->store.entries().size(), 2);
    }
    EXPECT_TRUE(w->documents.isEmpty());
}

// The child side of the crash test: holds unsaved work in a window until it is killed.
// Everything it writes stays in the parent's folder.
TEST(AutoSaveChild, DISABLED_HoldsUnsavedWorkUntilKilled)
{
    const QString root = qEnvironmentVariable(CRASH_DIR_VAR);
    ASSERT_FALSE(root.isEmpty());
    auto* w = new MainWindow(root + QStringLiteral("/child-profile"), qEnvironmentVariable("VIVURUZORIZ_TEST_RECOVERY_DIR"));
    w->show();
    ASSERT_TRUE(w->open_file(root + QStringLiteral("/docs/a.pdf")));
    change_title(w, QStringLiteral("Unsaved title"));
    ASSERT_TRUE(w->autosave->tick());
    ASSERT_TRUE(wait_until([w] { return !w->autosave->busy(); }));
    QFile ready(root + QStringLiteral("/ready"));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    wait_until([] { return false; }, 120000);
}

// Ends a process started by the test.
struct Running {
    QProcess process;
    ~Running()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

TEST_F(AutoSaveTest, KilledProcessIsOfferedAtTheNextStartWithItsChanges)
{
    const QString exe = QCoreApplication::applicationDirPath() + QStringLiteral("/vivuruzoriz");
    ASSERT_TRUE(QFileInfo::exists(exe));
    const QString data = dir.filePath(QStringLiteral("data"));
    // Where the program keeps its recovery copies under this data folder.
    const QString store = data + QStringLiteral("/Daroruze Zozidazi/VivuruzoRIZ/recovery");
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    QDir().mkpath(dir.filePath(QStringLiteral("docs")));
    const QString original = write_file(dir, QStringLiteral("docs/a.pdf"), numbered_pdf(2));
    const QString profile = dir.filePath(QStringLiteral("program-profile"));
    const QString log_path = profile + QStringLiteral("/logs/startup.log");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("VIVURUZORIZ_PROFILE_DIR"), profile);
    env.insert(QString::fromLatin1(CRASH_DIR_VAR), dir.path());
    env.insert(QStringLiteral("VIVURUZORIZ_TEST_RECOVERY_DIR"), store);

    Running child;
    child.process.setProcessEnvironment(env);
    child.process.setProgram(QCoreApplication::applicationFilePath());
    child.process.setArguments({QStringLiteral("--gtest_also_run_disabled_tests"),
                                QStringLiteral("--gtest_filter=AutoSaveChild.DISABLED_HoldsUnsavedWorkUntilKilled")});
    child.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.process.start();
    ASSERT_TRUE(wait_until([&] {
        return QFileInfo::exists(dir.filePath(QStringLiteral("ready"))) || child.process.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(child.process.state(), QProcess::Running) << child.process.readAllStandardOutput().toStdString();

    // Starts the real program and returns its start-up log once it has decided the offer.
    const auto start_program = [&](const QString& until, const QStringList& args = {}) {
        Running program;
        program.process.setProcessEnvironment(env);
        program.process.setProgram(exe);
        program.process.setArguments(QStringList{QStringLiteral("--new-instance")} + args);
        program.process.start();
        wait_until([&] {
            return read_text(log_path).contains(until) || program.process.state() == QProcess::NotRunning;
        });
        return read_text(log_path);
    };

    // While the first process runs, its copy is invisible to another copy of the program
    // (which opens the same file from its command line).
    const QString alive = start_program(QStringLiteral("] Unsaved work from a crash: "), {original});
    EXPECT_TRUE(alive.contains(QStringLiteral("] Opening ") + original + QStringLiteral("\n")));
    EXPECT_TRUE(alive.contains(QStringLiteral("] Files opened: 1 tab(s)\n"))) << alive.toStdString();
    EXPECT_TRUE(alive.contains(QStringLiteral("] Unsaved work from a crash: 0 document(s)\n"))) << alive.toStdString();
    EXPECT_FALSE(alive.contains(QStringLiteral("Showing the Recover Unsaved Work dialog")));

    child.process.kill();
    ASSERT_TRUE(child.process.waitForFinished(10000));
    EXPECT_EQ(QDir(store).entryList({QStringLiteral("*.lock")}, QDir::Files).size(), 1) << "left behind";

    // The next start offers it, on the first turn after start-up finished.
    const QString after = start_program(QStringLiteral("] Showing the Recover Unsaved Work dialog"));
    const qsizetype finished = after.indexOf(QStringLiteral("] Startup finished; the event loop is running.\n"));
    const qsizetype checking = after.indexOf(QStringLiteral("] Checking for unsaved work from a crash\n"));
    const qsizetype offered = after.indexOf(QStringLiteral("] Unsaved work from a crash: 1 document(s)\n"));
    const qsizetype shown = after.indexOf(QStringLiteral("] Showing the Recover Unsaved Work dialog"));
    EXPECT_TRUE(finished >= 0 && finished < checking && checking < offered && offered < shown) << after.toStdString();

    // Restoring it gives the document with the change the killed process never saved.
    MainWindow* w = make_saving_window(store);
    const QList<RecoveryEntry> entries = w->autosave->leftovers();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].original, QFileInfo(original).absoluteFilePath());
    const std::optional<QString> restored = w->autosave->restore(entries[0]);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, dir.filePath(QStringLiteral("docs/a (recovered).pdf")));
    ASSERT_NE(w->session(), nullptr);
    EXPECT_EQ(get_metadata(*w->session()).value(QStringLiteral("title")), QStringLiteral("Unsaved title"));
    EXPECT_NE(title_of(original), QStringLiteral("Unsaved title"));
    EXPECT_TRUE(w->autosave->leftovers().isEmpty());
}

}  // namespace
}  // namespace vivuruzoriz::test
