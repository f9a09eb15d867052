// The flow around saving: Save As names, recent files in the File menu, Revert, new PDFs
// from a file, the clipboard or nothing, and pages inserted from the clipboard or drops.
#include "core/document/new_pdfs.h"
#include "ui/shell/window_actions.h"
#include "ui/markup/markup_controller.h"
#include "ui/forms/form_controller.h"
#include "core/forms/fields.h"
#include "core/markup/markup.h"
#include "core/document/session.h"
#include "core/storage/settings.h"
#include "core/text/words.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/services/document.h"
#include "ui/shell/document_tabs.h"
#include "ui/shell/save_flow.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIODevice>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QUndoStack>

#include <QScopeGuard>
#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vivuruzoriz::test {
namespace {

// Drives a real main window through saving, reverting, creating and inserting, with the dialogs
// replaced by a scripted object. A test first queues what the user would choose (save_target,
// answers, passwords), then calls the window or a free function, and afterwards reads the recorded
// boxes, the undo stack and the files on disk. Edits are mostly simulated by a counting undo step,
// which makes the window dirty, paired with mark_modified, which tells the session. The fixture's
// text helpers turn page contents into short strings, so that page order can be compared at a
// glance.
class SaveFlowTest : public MainWindowTest {
protected:
    // The clipboard belongs to the application and not to the window, so what one test puts there
    // would still be there for the next.
    void TearDown() override
    {
        QGuiApplication::clipboard()->clear();
        MainWindowTest::TearDown();
    }

    // Line breaks and runs of spaces collapse to single spaces, so the comparison doesn't depend
    // on how the words are laid out on the page.
    static QString words_of(PdfSession& s, int page) { return selection_text(page_words(s, page)).simplified(); }

    // Pages made by the fixture read "Page N"; dropping the prefix leaves the numbers, so pages 1
    // and 2 with a "Page 9" between them give "1 9 2".
    static QString order_of(PdfSession& s)
    {
        QStringList out;
        for (int i = 0; i < s.page_count(); ++i)
            out.append(words_of(s, i).remove(QStringLiteral("Page ")));
        return out.join(QLatin1Char(' '));
    }
};

TEST(ShortPath, KeepsDriveAndNameWithinTheLimit)
{
    // The prefix has 3 characters, so 45 more make exactly 48, which is still shown whole, and 46
    // make 49, the first length that is cut.
    const QString slash48 = QStringLiteral("/a/") + QString(45, QLatin1Char('x'));
    const QString slash49 = QStringLiteral("/a/") + QString(46, QLatin1Char('x'));
    struct Case {
        QString path;
        int limit;
        QString shown;
    };
    // The 49-character path becomes 4 + 20 + 3 + 20 = 47 characters, with the name cut in its
    // middle. Where dropping folders is enough, the drive or the server and share stay and the
    // name is whole. A limit as small as 10 still leaves four characters at each end of the name,
    // 15 in all. Backslash paths are split here on Linux too, so the separators can't come from
    // the platform.
    const QList<Case> cases = {
        {slash48, 48, slash48},
        {slash49, 48, QStringLiteral(".../") + QString(20, QLatin1Char('x')) + "..." + QString(20, QLatin1Char('x'))},
        {QStringLiteral("C:\\Documents\\Projects\\2024\\Reports\\quarterly-summary-final.pdf"), 48,
         QStringLiteral("C:...\\quarterly-summary-final.pdf")},
        {QStringLiteral("\\\\server\\share\\some\\deep\\folder\\structure\\file.pdf"), 48,
         QStringLiteral("\\\\server\\share...\\file.pdf")},
        {QStringLiteral("/home/someone/abcdefghijklmnopqrstuvwxyz.pdf"), 10, QStringLiteral(".../abcd....pdf")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(short_path(c.path, c.limit), c.shown) << c.path.toStdString();
}

TEST_F(SaveFlowTest, RecentFilesListTheNewestFiveWithAmpersandsShown)
{
    MainWindow* w = make_window();
    QStringList recent;
    // Seven entries, two more than the menu takes, so that the cut after the fifth shows.
    for (int i = 0; i < 7; ++i)
        recent.append(QStringLiteral("/docs/file%1.pdf").arg(i));
    recent[1] = QStringLiteral("/docs/Q&A.pdf");
    w->settings->recent_files = recent;
    *w->previous_session = {dir.filePath(QStringLiteral("gone.pdf"))};
    QMenu menu;
    QAction* before = menu.addAction(QStringLiteral("Open"));
    QAction* marker = menu.addAction(QStringLiteral("marker"));
    // Filled twice on purpose: a second fill has to replace the entries of the first, or the count
    // below would be 12 and not 7.
    fill_recent_files(*w, &menu, marker);
    fill_recent_files(*w, &menu, marker);
    const QList<QAction*> actions = menu.actions();
    // "Open", five recent files and the marker. The new entries go between the two, which keep
    // their places.
    ASSERT_EQ(actions.size(), 7);
    EXPECT_EQ(actions.first(), before);
    EXPECT_EQ(actions.last(), marker);
    EXPECT_EQ(actions[1]->text(), QStringLiteral("&1 /docs/file0.pdf"));
    // In action text a single "&" marks the shortcut letter, so the one in the name is doubled to
    // be shown; the tool tip has no such rule and keeps the plain path.
    EXPECT_EQ(actions[2]->text(), QStringLiteral("&2 /docs/Q&&A.pdf"));
    EXPECT_EQ(actions[2]->toolTip(), QStringLiteral("/docs/Q&A.pdf"));
    EXPECT_EQ(actions[5]->text(), QStringLiteral("&5 /docs/file4.pdf"));
    EXPECT_TRUE(w->act_all_recent->isEnabled());
    // The only file of the previous session was never created, so there is nothing to reopen.
    EXPECT_FALSE(w->act_reopen_session->isEnabled());

    // One file that exists is enough to enable reopening, even with the missing one still in the
    // list.
    w->previous_session->append(pdf(QStringLiteral("here.pdf")));
    w->settings->recent_files.clear();
    fill_recent_files(*w, &menu, marker);
    // With no recent files the earlier entries go as well, leaving "Open" and the marker.
    EXPECT_EQ(menu.actions().size(), 2);
    EXPECT_FALSE(w->act_all_recent->isEnabled());
    EXPECT_TRUE(w->act_reopen_session->isEnabled());
}

TEST_F(SaveFlowTest, AllRecentFilesOpensTheChosenRow)
{
    MainWindow* w = make_window();
    const QString first = pdf(QStringLiteral("first.pdf"));
    // The second path is never created, yet it still gets a row: the list isn't filtered by what
    // exists.
    w->settings->recent_files = {first, dir.filePath(QStringLiteral("other.pdf"))};
    QDialog* dialog = recent_files_dialog(*w);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Recent Files"));
    EXPECT_EQ(dialog->size(), QSize(640, 360));
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("recentList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentRow(), 0);
    // Row 0 is current from the start, so accepting without a choice opens the newest file. The
    // document is there as soon as accept() returns; no event loop has to run first.
    dialog->accept();
    ASSERT_NE(w->document, nullptr);
    EXPECT_EQ(w->document->name(), QStringLiteral("first.pdf"));
    delete dialog;
}

TEST_F(SaveFlowTest, SaveAsNamesAndTargets)
{
    MainWindow* w = make_window();
    const QString original = pdf(QStringLiteral("original.pdf"));
    const QByteArray original_bytes = read_file(original);
    ASSERT_TRUE(w->open_file(original));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("second.pdf"))));
    // Save As works on the active document, so the first one is brought to the front while the
    // second stays open in its tab for the refusal further down.
    w->_activate(w->documents.first().get());

    struct Case {
        QString chosen;
        QString written;
    };
    // The extension is added unless the name already ends in it, in whatever case: "notes.txt"
    // becomes "notes.txt.pdf", while "LOUD.PDF" stays as typed.
    const QList<Case> cases = {
        {QStringLiteral("copy"), QStringLiteral("copy.pdf")},
        {QStringLiteral("notes.txt"), QStringLiteral("notes.txt.pdf")},
        {QStringLiteral("LOUD.PDF"), QStringLiteral("LOUD.PDF")},
    };
    // The document moves to the new path with each save, so the second pass starts from copy.pdf
    // and the third from notes.txt.pdf.
    for (const Case& c : cases) {
        dialogs->save_target = dir.filePath(c.chosen);
        ASSERT_TRUE(w->save_as_dialog()) << c.chosen.toStdString();
        const QString written = dir.filePath(c.written);
        EXPECT_TRUE(QFileInfo(written).isFile()) << c.written.toStdString();
        EXPECT_EQ(QFileInfo(w->session()->path()).fileName(), c.written);
        EXPECT_EQ(QFileInfo(w->settings->recent_files.first()).fileName(), c.written);
        EXPECT_EQ(w->settings->last_directory, QFileInfo(written).absolutePath());
    }
    // Three saves later the file first opened still has its old bytes, since the session had left
    // it at the first Save As.
    EXPECT_EQ(read_file(original), original_bytes);

    // Onto the file another tab has open: refused, nothing written.
    const QByteArray second_bytes = read_file(dir.filePath(QStringLiteral("second.pdf")));
    dialogs->save_target = dir.filePath(QStringLiteral("second.pdf"));
    EXPECT_FALSE(w->save_as_dialog());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Save As"));
    EXPECT_EQ(read_file(dir.filePath(QStringLiteral("second.pdf"))), second_bytes);

    // Into a folder that cannot take it: reported, the document stays unsaved.
    w->session()->mark_modified();
    int runs = 0;
    // The undo step is what makes the window dirty; without it the last check couldn't tell a
    // failed save that keeps the changes from one that drops them.
    w->push_command(new CountingCommand(&runs));
    dialogs->save_target = dir.filePath(QStringLiteral("no/such/folder/x.pdf"));
    EXPECT_FALSE(w->save_as_dialog());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Save Failed"));
    EXPECT_TRUE(dialogs->boxes.last().text.startsWith(QStringLiteral("The file could not be saved:\n\n")));
    EXPECT_TRUE(w->is_dirty());
}

// Ctrl+S and Save As over another file keep the rights of the file replaced: a private
// document stays private.
TEST_F(SaveFlowTest, SavingKeepsTheRightsOfTheFileReplaced)
{
    // Only the nine permission bits are compared. The struct starts at zero, so a failed stat
    // reports itself and gives mode 0, which matches neither expected value.
    const auto mode_of = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        return unsigned(st.st_mode & 0777);
    };
    MainWindow* w = make_window();
    const QString mine = pdf(QStringLiteral("mine.pdf"));
    const QString shared = pdf(QStringLiteral("shared.pdf"));
    // The two modes differ, so the result shows whose rights were kept. They are set before the
    // open because chmod also moves the file's change time, which a save compares.
    ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0640), 0);
    ASSERT_TRUE(w->open_file(mine));

    int runs = 0;
    w->push_command(new CountingCommand(&runs));
    w->session()->mark_modified();
    const QByteArray before = read_file(mine);
    // Qt delivers a shortcut only in the active window, so the key press would be lost without
    // this wait.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(w->is_dirty());
    // If nothing had been written, the mode check below would pass without proving anything; the
    // changed bytes show that the file was replaced.
    EXPECT_NE(read_file(mine), before) << "Ctrl+S did not save";
    EXPECT_EQ(mode_of(mine), 0600u);

    w->push_command(new CountingCommand(&runs));
    w->session()->mark_modified();
    dialogs->save_target = shared;
    ASSERT_TRUE(w->save_as_dialog());
    // The copy takes 0640 from the file it replaces and not 0600 from the document it was saved
    // from, and the source keeps its own mode.
    EXPECT_EQ(mode_of(shared), 0640u);
    EXPECT_EQ(mode_of(mine), 0600u);
    // No temporary copy may stay beside the two files; QDir::Hidden is needed to see names that
    // begin with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~vivuruzoriz-*")}, QDir::Files | QDir::Hidden), QStringList());
}

// Sets or clears the file's immutable flag; false when the file system or the process's
// rights don't allow it.
bool set_immutable(const QString& path, bool on)
{
    // Opened for reading only: the flag calls need no more, and Linux refuses to open an immutable
    // file for writing, so clearing the flag would fail otherwise.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes one bit of the flags just read, so that the file's other attributes survive the
        // write.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// A file that refuses to be replaced for a moment (as one a sync client or a scanner holds)
// is replaced on a later try; while the save waits to try again, the window's timers run.
TEST_F(SaveFlowTest, ARefusedReplacementIsTriedAgainWhileTheWindowGoesOn)
{
    MainWindow* w = make_window();
    const QString path = pdf(QStringLiteral("held.pdf"));
    // Refused even to root while the flag is set. Set before the open: setting it moves the
    // file's change time, which a save would take for another program's change.
    if (!set_immutable(path, true))
        GTEST_SKIP() << "the file system doesn't let this process make a file immutable";
    // Runs on every way out, a failed ASSERT included. A file left immutable couldn't be deleted,
    // and the temporary folder would stay behind. Clearing the flag a second time does no harm.
    const auto clear = qScopeGuard([&] { set_immutable(path, false); });
    ASSERT_TRUE(w->open_file(path));
    int runs = 0;
    w->push_command(new CountingCommand(&runs));
    w->session()->mark_modified();
    const QByteArray before = read_file(path);

    // The file is let go by the window's own timer once the new copy waits beside it: only a
    // save that lets the window go on between tries ever sees it let go.
    bool let_go = false;
    QTimer holder;
    holder.setInterval(5);
    QObject::connect(&holder, &QTimer::timeout, [&] {
        const QStringList waiting =
            QDir(dir.path()).entryList({QStringLiteral(".~vivuruzoriz-*")}, QDir::Files | QDir::Hidden);
        // let_go stays false when the flag can't be cleared, so the next tick tries again; once it
        // is true the timer has nothing more to do.
        if (!let_go && !waiting.isEmpty())
            let_go = set_immutable(path, false);
    });
    holder.start();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
    holder.stop();
    // The key press returns only after the save is over, so this is true only if the timer fired
    // while the save was still waiting. The checks below then show that the later try succeeded
    // without a box.
    EXPECT_TRUE(let_go);
    EXPECT_TRUE(dialogs->boxes.isEmpty()) << dialogs->boxes.value(0).text.toStdString();
    EXPECT_FALSE(w->is_dirty());
    EXPECT_NE(read_file(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~vivuruzoriz-*")}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(SaveFlowTest, UnappliedRedactionMarksAreReportedOnOpeningAndSaving)
{
    // The numbers 4, 5 and 6 are places in the object lists below, counted from 1, so each list
    // has to keep catalog, pages, page and then the three annotations.
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R] >>";
    // This mark and the next share the name stem "vavi-redact-ab12" and differ only in the last
    // number, so they count as one mark with two areas. With the foreign mark, marked.pdf has
    // three annotations but 2 marks.
    const QByteArray own0 = "<< /Type /Annot /Subtype /Redact /Rect [10 10 50 30] /NM (vavi-redact-ab12-0) /T (Area) >>";
    const QByteArray own1 = "<< /Type /Annot /Subtype /Redact /Rect [60 10 90 30] /NM (vavi-redact-ab12-1) /T (Area) >>";
    const QByteArray theirs = "<< /Type /Annot /Subtype /Redact /Rect [10 100 50 130] /T (Theirs) >>";
    const QByteArray square = "<< /Type /Annot /Subtype /Square /Rect [10 100 50 130] >>";
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const QByteArray pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // Signed, with one foreign mark: the marks' notice wins over the signed one.
    const QByteArray signed_marked = pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        pages,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 6 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 5 0 R >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <00> >>",
        theirs,
    });
    const QString on_open =
        QStringLiteral("This document has unapplied redaction marks. Review them in the Redaction panel.");
    struct Case {
        QString name;
        QByteArray bytes;
        QString opened;
        int marks;
    };
    const QList<Case> cases = {
        {QStringLiteral("marked.pdf"), pdf_from_objects({catalog, pages, page, own0, own1, theirs}), on_open, 2},
        {QStringLiteral("signed.pdf"), signed_marked, on_open, 1},
        {QStringLiteral("plain.pdf"), pdf_from_objects({catalog, pages, page, square, square, square}), QString(), 0},
    };
    MainWindow* w = make_window();
    for (const Case& c : cases) {
        // The message of the previous save would otherwise still stand there, and the plain file,
        // which should show none on opening, would fail.
        w->statusBar()->clearMessage();
        ASSERT_TRUE(w->open_file(write_file(dir, c.name, c.bytes))) << c.name.toStdString();
        EXPECT_EQ(w->statusBar()->currentMessage(), c.opened) << c.name.toStdString();

        w->session()->mark_modified();
        int runs = 0;
        dialogs->answers = {QMessageBox::Yes};
        w->push_command(new CountingCommand(&runs));
        ASSERT_TRUE(w->save()) << box_titles().join(QStringLiteral(", ")).toStdString();
        // With 0 marks the message is just "Saved plain.pdf."; a Square annotation is no redaction
        // mark, even with the same rectangle as one.
        const QString saved =
            c.marks ? QStringLiteral("Saved %1 with %2 UNAPPLIED redaction mark(s). The content under them has not been "
                                     "removed; use Apply Redactions.")
                          .arg(c.name)
                          .arg(c.marks)
                    : QStringLiteral("Saved %1.").arg(c.name);
        EXPECT_EQ(w->statusBar()->currentMessage(), saved);
        EXPECT_FALSE(w->session()->font_report.has_value());
    }
}

TEST_F(SaveFlowTest, ListingsAfterASaveFindTheMarksOfEveryPageAndOnlyThose)
{
    // Sixty pages, so the file is read back like a long one; a mark, a field and a
    // redaction mark on far pages, and a link, which is no mark.
    constexpr int PAGES = 60;
    // Objects 1 and 2 are the catalog and the page tree, so page index 0 is object 3 and index 49
    // is object 52.
    const auto page_object = [](int index) { return 3 + index; };
    // With 60 pages these are objects 63 to 66. The four annotations must be appended below in
    // this same order, or the pages would point to the wrong ones.
    const int square = page_object(PAGES), field = square + 1, area = square + 2, link = square + 3;
    // Maps a page index, counted from 0, to the object number of the annotation on that page.
    const QHash<int, int> annotated = {{40, square}, {49, field}, {54, area}, {9, link}};
    QList<QByteArray> objects = {
        QByteArray("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [%1 0 R] >> >>")
            .replace("%1", QByteArray::number(field)),
    };
    QByteArray kids;
    for (int i = 0; i < PAGES; ++i)
        kids += QByteArray::number(page_object(i)) + " 0 R ";
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(PAGES) + " >>");
    for (int i = 0; i < PAGES; ++i) {
        QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]";
        if (annotated.contains(i))
            page += " /Annots [" + QByteArray::number(annotated.value(i)) + " 0 R]";
        objects.append(page + " >>");
    }
    objects.append("<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] >>");
    objects.append("<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Ann) /Rect [100 600 300 620] /P " +
                   QByteArray::number(page_object(49)) + " 0 R >>");
    objects.append("<< /Type /Annot /Subtype /Redact /Rect [10 10 50 30] /NM (vavi-redact-ab12-0) /T (Area) >>");
    objects.append("<< /Type /Annot /Subtype /Link /Rect [72 72 144 90] /Dest [3 0 R /Fit] >>");

    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("far.pdf"), pdf_from_objects(objects))));
    // Opening returns before the pages have been read, so a listing taken at once could miss the
    // far ones.
    QTRY_VERIFY_WITH_TIMEOUT(!w->document->pages_unread, 10000);
    // Joins markups as type@page and form widgets as name@page in one line. Sorting makes the
    // result independent of the order in which the two sources list their items.
    const auto listed = [w] {
        QStringList out;
        for (const MarkupItem& item : std::as_const(w->markup->items))
            out.append(QStringLiteral("%1@%2").arg(item.type_name).arg(item.page));
        for (const forms::FormField& f : w->forms->fields())
            for (const forms::WidgetRef& r : f.widgets)
                out.append(QStringLiteral("%1@%2").arg(f.name).arg(r.page));
        out.sort();
        return out.join(QLatin1Char(' ')).toStdString();
    };
    const std::string opened = listed();
    // Neither the redaction mark on page index 54 nor the link on index 9 appears: the first is
    // counted in the save message instead, the second nowhere.
    ASSERT_EQ(opened, "Name@49 Square@40");

    // Saved through the File menu's action, as a user saves.
    int runs = 0;
    w->push_command(new CountingCommand(&runs));
    w->command_actions().act_save->trigger();
    ASSERT_FALSE(w->is_dirty()) << box_titles().join(QStringLiteral(", ")).toStdString();
    // The listing must come out the same after the save as after the open, for near and far pages
    // alike.
    EXPECT_EQ(listed(), opened);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Saved far.pdf with 1 UNAPPLIED redaction mark(s). The content under them has not been "
                             "removed; use Apply Redactions."));

    // What the save noted for its listings is not taken for the pages changed after it.
    MarkupSpec later;
    later.mark_id = new_id();
    // A page that had no annotation when the file was saved, so a listing still relying on what
    // the save noted would miss the new mark.
    later.page = 19;
    later.kind = Kind::RECT;
    later.rect = {100, 100, 200, 200};
    add_markup(*w->session(), later);
    // The mark was added straight to the session, past the controller, which has to be told to
    // read the items again.
    w->markup->refresh();
    EXPECT_EQ(listed(), "Name@49 Rectangle@19 Square@40");
}

TEST_F(SaveFlowTest, RevertReloadsAtTheSameTabAndAsksOnlyWithChanges)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    const QString b = pdf(QStringLiteral("b.pdf"), 3);
    ASSERT_TRUE(w->open_file(b));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("c.pdf"))));
    // The middle one of three tabs: a document closed and opened again at the end would land at
    // index 2 and fail the check for index 1.
    w->_activate(w->documents[1].get());
    ASSERT_TRUE(revert(*w));
    EXPECT_TRUE(dialogs->boxes.isEmpty());
    EXPECT_EQ(w->tabs->index_of(w->document), 1);
    EXPECT_EQ(w->document->name(), QStringLiteral("b.pdf"));

    int runs = 0;
    // No mark_modified here: the undo step alone is enough for the window to count as changed, and
    // so for Revert to ask.
    w->push_command(new CountingCommand(&runs));
    dialogs->answers = {QMessageBox::Cancel};
    EXPECT_FALSE(revert(*w));
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Revert"));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("Discard all changes to b.pdf since it was last saved?"));
    EXPECT_TRUE(w->is_dirty());
    dialogs->answers = {QMessageBox::Yes};
    ASSERT_TRUE(revert(*w));
    EXPECT_FALSE(w->is_dirty());
    EXPECT_EQ(w->tabs->index_of(w->document), 1);
    // The document is replaced and not opened beside the old one, so the count stays at three
    // after two reverts.
    EXPECT_EQ(w->documents.size(), 3);
}

TEST_F(SaveFlowTest, NewPdfsAreWrittenAndOpened)
{
    MainWindow* w = make_window();
    dialogs->save_target = QString();
    EXPECT_FALSE(create_blank_pdf(*w));

    dialogs->save_target = dir.filePath(QStringLiteral("Untitled"));
    ASSERT_TRUE(create_blank_pdf(*w));
    EXPECT_EQ(w->document->name(), QStringLiteral("Untitled.pdf"));
    EXPECT_EQ(w->session()->page_count(), 1);
    // US Letter in points: 8.5 × 72 = 612 and 11 × 72 = 792.
    EXPECT_EQ(w->session()->page_size(0), QSizeF(612, 792));
    EXPECT_EQ(w->settings->last_directory, QDir(dir.path()).absolutePath());

    const QString text = write_file(dir, QStringLiteral("notes.txt"), "Hello from a text file\n");
    dialogs->save_target = dir.filePath(QStringLiteral("notes"));
    // The source and the target share the name "notes"; the added ".pdf" keeps the new file from
    // being written over the text.
    ASSERT_TRUE(create_pdf_from_file(*w, text));
    EXPECT_EQ(w->document->name(), QStringLiteral("notes.pdf"));
    EXPECT_TRUE(words_of(*w->session(), 0).contains(QStringLiteral("Hello from a text file")));

    const QString odd = write_file(dir, QStringLiteral("data.xyz"), "??");
    // The file type isn't one a PDF can be made from, so the call ends with a box and opens
    // nothing.
    EXPECT_FALSE(create_pdf_from_file(*w, odd));
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Create PDF"));

    // A folder that is a file cannot take it.
    dialogs->save_target = dir.filePath(QStringLiteral("notes.txt/new.pdf"));
    EXPECT_FALSE(create_blank_pdf(*w));
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Create PDF"));
    EXPECT_TRUE(dialogs->boxes.last().text.startsWith(QStringLiteral("The new PDF couldn't be saved:\n\n")));
    // Untitled.pdf and notes.pdf; the calls that failed left no tab behind.
    EXPECT_EQ(w->documents.size(), 2);
}

TEST_F(SaveFlowTest, ClipboardPicturesWinOverTextAndEmptyIsReported)
{
    MainWindow* w = make_window();
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(clipboard_pdf(*w));
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Clipboard"));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("The clipboard has no picture or text to make a PDF from."));
    QGuiApplication::clipboard()->setText(QStringLiteral("   \n "));
    // Text of nothing but spaces and line breaks counts as no text, so no blank page is made from
    // it.
    EXPECT_FALSE(clipboard_pdf(*w));

    QGuiApplication::clipboard()->setText(QStringLiteral("Clipped words"));
    dialogs->save_target = dir.filePath(QStringLiteral("Clipboard.pdf"));
    ASSERT_TRUE(create_pdf_from_clipboard(*w));
    EXPECT_EQ(words_of(*w->session(), 0), QStringLiteral("Clipped words"));

    auto* both = new QMimeData;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    both->setImageData(image);
    both->setText(QStringLiteral("Ignored words"));
    // The clipboard takes ownership of the data object, so it isn't deleted here.
    QGuiApplication::clipboard()->setMimeData(both);
    // This only builds the bytes; nothing is saved or opened, so the test writes them out itself
    // to look inside.
    const auto bytes = clipboard_pdf(*w);
    ASSERT_TRUE(bytes);
    auto picture = PdfSession::open(write_file(dir, QStringLiteral("picture.pdf"), *bytes));
    EXPECT_EQ(picture->page_count(), 1);
    // No words on the page means that the picture was used and the text beside it left out.
    EXPECT_EQ(words_of(*picture, 0), QString());
    // Each pixel becomes 0.75 points: 40 × 0.75 = 30 and 30 × 0.75 = 22.5.
    EXPECT_EQ(picture->page_size(0), QSizeF(30, 22.5));
}

TEST_F(SaveFlowTest, ClipboardPagesGoAfterTheTargetPage)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 3)));
    QGuiApplication::clipboard()->setText(QStringLiteral("Page 9"));
    // Both the view and the thumbnail selection are put on the first page, so they agree on where
    // the insertion goes.
    w->view->go_to_page(0);
    w->thumbnails->select_pages({0});
    ASSERT_TRUE(insert_pages_from_clipboard(*w));
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Insert Pages from Clipboard"));
    // The clipboard text becomes a page reading "Page 9", which lands straight after the first
    // one.
    EXPECT_EQ(order_of(*w->session()), QStringLiteral("1 9 2 3"));
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(insert_pages_from_clipboard(*w));
    // The refused call adds no undo step; the one counted here is the insertion above.
    EXPECT_EQ(w->undo_stack()->count(), 1);
}

TEST_F(SaveFlowTest, DroppedFilesFollowOneAnotherInDropOrder)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 6)));
    const QStringList files = {pdf(QStringLiteral("two.pdf"), 2), pdf(QStringLiteral("three.pdf"), 3),
                               pdf(QStringLiteral("one.pdf"), 1)};
    on_files_dropped_on_thumbnails(*w, files, 4);
    // Position 4 means after the fourth page. two.pdf goes in at 4, three.pdf at 4 + 2 = 6 and
    // one.pdf at 6 + 3 = 9, ahead of the old pages 5 and 6. Inserting each at 4 would have
    // reversed the files.
    EXPECT_EQ(order_of(*w->session()), QStringLiteral("1 2 3 4 1 2 1 2 3 1 5 6"));
    // One step for each file, so that they can be undone one by one.
    EXPECT_EQ(w->undo_stack()->count(), 3);

    // An unreadable file stops the rest; a source deleted later still redoes from its bytes.
    const QString broken = write_file(dir, QStringLiteral("broken.pdf"), "not a pdf");
    on_files_dropped_on_thumbnails(*w, {broken, files[0]}, 0);
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Can't Insert Pages"));
    EXPECT_EQ(w->undo_stack()->count(), 3);
    ASSERT_TRUE(QFile::remove(files[1]));
    // Two undos take out one.pdf and then three.pdf; the redo brings back three.pdf, whose file
    // was removed just above. The result is the order from before without the single page ahead of
    // 5.
    w->undo_stack()->undo();
    w->undo_stack()->undo();
    w->undo_stack()->redo();
    EXPECT_EQ(order_of(*w->session()), QStringLiteral("1 2 3 4 1 2 1 2 3 5 6"));
}

TEST_F(SaveFlowTest, DroppedProtectedFileAsksForItsPasswordAndKeepsItForRedo)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 2)));
    const QString locked = pdf(QStringLiteral("locked.pdf"), 1);
    lock_pdf(locked, QStringLiteral("pw"));

    // An empty optional is a cancelled prompt. It stops the whole drop: more.pdf needs no
    // password, yet it isn't inserted either.
    dialogs->passwords = {std::nullopt};
    on_files_dropped_on_thumbnails(*w, {locked, pdf(QStringLiteral("more.pdf"), 1)}, 0);
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(w->session()->page_count(), 2);

    // Drops the prompt of the cancelled try, so that the count and index 0 below refer to this
    // drop.
    dialogs->password_prompts.clear();
    // A wrong password leads to a second prompt and doesn't end the insertion, hence two prompts
    // for one file.
    dialogs->passwords = {QStringLiteral("wrong"), QStringLiteral("pw")};
    on_files_dropped_on_thumbnails(*w, {locked}, 2);
    ASSERT_EQ(dialogs->password_prompts.size(), 2);
    EXPECT_TRUE(dialogs->password_prompts[0].startsWith(QStringLiteral("Password Required|")));
    EXPECT_TRUE(dialogs->password_prompts[0].endsWith(QStringLiteral("\n\nEnter the password for locked.pdf:")));
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Insert Pages from locked.pdf"));
    EXPECT_EQ(order_of(*w->session()), QStringLiteral("1 2 1"));
    // The prompts above used up both queued passwords, so the redo has to manage with the one
    // already accepted.
    w->undo_stack()->undo();
    w->undo_stack()->redo();
    EXPECT_EQ(order_of(*w->session()), QStringLiteral("1 2 1"));
}

TEST_F(SaveFlowTest, SaveAsOfASignedFileWithUndoStepsNeverCopiesTheOldBytes)
{
    // A step the session was not told about still makes the copy a changed one.
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(signed_pdf(QStringLiteral("signed.pdf"))));
    ASSERT_FALSE(w->session()->is_modified());
    int runs = 0;
    // One answer for each of the two questions checked below, in that order: Yes to the first,
    // Cancel to the second, which makes save_as return false.
    dialogs->answers = {QMessageBox::Yes, QMessageBox::Cancel};
    w->push_command(new CountingCommand(&runs));
    ASSERT_EQ(runs, 1);
    const QString target = dir.filePath(QStringLiteral("copy.pdf"));
    EXPECT_FALSE(w->save_as(target));
    EXPECT_EQ(box_titles(),
              (QList<QString>{QStringLiteral("Signed Document"), QStringLiteral("Signatures Will Be Invalidated")}));
    // The refusal comes before anything is written, so not even an unfinished target may exist.
    EXPECT_FALSE(QFileInfo::exists(target));

    // Unchanged, the copy keeps the signed bytes without asking.
    ASSERT_TRUE(w->open_file(signed_pdf(QStringLiteral("untouched.pdf"))));
    // Removes the two titles from the first half, so that an empty list means this save asked
    // nothing.
    dialogs->boxes.clear();
    const QString plain_copy = dir.filePath(QStringLiteral("plain-copy.pdf"));
    ASSERT_TRUE(w->save_as(plain_copy));
    EXPECT_TRUE(box_titles().isEmpty());
    QFile a(dir.filePath(QStringLiteral("untouched.pdf"))), b(plain_copy);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // A signature covers exact byte ranges of the file, so only an identical copy keeps it valid;
    // a file written anew from the document would not.
    EXPECT_EQ(a.readAll(), b.readAll());
}

// A file MuPDF repaired at the open is written over only when the user says so; the
// default is a copy under a new name, after which that document saves without asking.
TEST_F(SaveFlowTest, SavingOverAFileRepairedAtTheOpenAsksFirst)
{
    // The replacement below has the same length as the keyword, so the objects stay at their
    // offsets. The leading line break keeps "startxref" from matching.
    QByteArray damaged = numbered_pdf(3);
    damaged.replace("\nxref\n", "\nxrex\n");  // the table can't be read: MuPDF rebuilds it
    const QString original = write_file(dir, QStringLiteral("damaged.pdf"), damaged);
    const QString plain = pdf(QStringLiteral("plain.pdf"));
    MainWindow* w = make_window();
    // Makes a change, forgets earlier boxes and presses Ctrl+S, so box_titles() afterwards lists
    // only what this save asked. A failed ASSERT in here leaves the lambda, not the test.
    const auto change_and_save = [&] {
        int runs = 0;
        w->push_command(new CountingCommand(&runs));
        w->session()->mark_modified();
        dialogs->boxes.clear();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
    };
    // Has a second PDF reader open the result, to show that the three pages survived in a file
    // others can read. The match depends on pdfinfo's exact spacing.
    const auto pages_by_poppler = [](const QString& path) {
        QByteArray out;
        run_tool(QStringLiteral("pdfinfo"), {path}, &out);
        return out.contains("Pages:           3");
    };

    ASSERT_TRUE(w->open_file(original));
    ASSERT_TRUE(w->session()->was_repaired());

    // Cancel: nothing is written.
    change_and_save();
    ASSERT_EQ(box_titles(), QList<QString>{QStringLiteral("Repaired File")});
    // Copied, because the list of boxes is cleared before the next save.
    const AskedBox asked = dialogs->boxes.first();
    EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(asked.default_button, QMessageBox::No);
    EXPECT_EQ(asked.text, QStringLiteral("damaged.pdf was damaged and was repaired when it was opened; some of its "
                                         "content may be missing.\n\nSaving over it replaces the original file with "
                                         "the repaired document, and whatever the repair could not read is lost."
                                         "\n\nReplace the original file? Choose No to save under a new name and keep "
                                         "the original."));
    EXPECT_EQ(read_file(original), damaged);
    EXPECT_TRUE(w->is_dirty());

    // Save As onto the original itself asks too.
    dialogs->boxes.clear();
    EXPECT_FALSE(w->save_as(original));
    EXPECT_EQ(box_titles(), QList<QString>{QStringLiteral("Repaired File")});
    EXPECT_EQ(read_file(original), damaged);

    // No: the repaired document goes to a new file, which it then works on.
    dialogs->answers = {QMessageBox::No};
    const QString kept = dir.filePath(QStringLiteral("kept.pdf"));
    // Choosing No leads on to the Save As dialog, which takes its name from here.
    dialogs->save_target = kept;
    change_and_save();
    EXPECT_EQ(box_titles(), QList<QString>{QStringLiteral("Repaired File")});
    EXPECT_EQ(read_file(original), damaged);
    ASSERT_TRUE(QFileInfo(kept).isFile());
    EXPECT_EQ(QFileInfo(w->session()->path()).fileName(), QStringLiteral("kept.pdf"));
    EXPECT_FALSE(w->is_dirty());
    // Without pdfinfo only this check is left out; the rest of the test doesn't need the tool.
    if (tool_available(QStringLiteral("pdfinfo"))) {
        EXPECT_TRUE(pages_by_poppler(kept));
    }
    // The document now works on kept.pdf, which was written whole, so the question about the
    // damaged original no longer applies.
    change_and_save();
    EXPECT_TRUE(box_titles().isEmpty());
    EXPECT_FALSE(w->is_dirty());

    // Yes: the original is replaced, once asked.
    const QString other = write_file(dir, QStringLiteral("other.pdf"), damaged);
    ASSERT_TRUE(w->open_file(other));
    // A single Yes is queued for the first of two saves; the second must not ask, as the file on
    // disk has been replaced by then.
    dialogs->answers = {QMessageBox::Yes};
    change_and_save();
    EXPECT_EQ(box_titles(), QList<QString>{QStringLiteral("Repaired File")});
    EXPECT_NE(read_file(other), damaged);
    EXPECT_FALSE(w->is_dirty());
    if (tool_available(QStringLiteral("pdfinfo"))) {
        EXPECT_TRUE(pages_by_poppler(other));
    }
    change_and_save();
    EXPECT_TRUE(box_titles().isEmpty());

    // A file that needed no repair saves without a question.
    ASSERT_TRUE(w->open_file(plain));
    const QByteArray before = read_file(plain);
    change_and_save();
    EXPECT_TRUE(box_titles().isEmpty());
    // The absence of a box proves little if the shortcut did nothing, so the changed bytes show
    // that the save took place.
    EXPECT_NE(read_file(plain), before);
    EXPECT_FALSE(w->is_dirty());
}

}  // namespace
}  // namespace vivuruzoriz::test
