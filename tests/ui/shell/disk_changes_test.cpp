// Another program changes the file of an open document: the window tells the user once per
// change, and Ctrl+S over the changed file asks, in a box whose own buttons decide.
#include "core/document/session.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/commands/page_commands.h"
#include "ui/services/document.h"
#include "ui/viewer/page_view.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QUndoStack>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

void replace_file(const QTemporaryDir& dir, const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(replace_like_another_program(dir, path, bytes));
}

// Qt's own boxes, with only the file dialog of Save As answered.
class RealBoxes : public WindowDialogs {
public:
    QString save_target;
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return save_target; }
};

class DiskChangesTest : public MainWindowTest {
protected:
    // The questions asked with buttons of their own words, by title.
    QStringList questions(const QString& title) const
    {
        QStringList out;
        for (const AskedBox& box : dialogs->boxes)
            if (box.title == title && box.buttons == QMessageBox::NoButton)
                out.append(box.text);
        return out;
    }
    // As the user presses it: in the active window.
    static void press_ctrl_s(MainWindow* w)
    {
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
        QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
    }
};

mode_t mode_of(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

// As `dd conv=notrunc` then `touch -d` do: bytes changed in place, the size and the
// modification time as they were.
void rewrite_quietly(const QString& path, qint64 offset, const QByteArray& bytes)
{
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(offset));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    ASSERT_EQ(QFileInfo(path).size(), qint64(before.st_size));
}

}  // namespace

// Page 1 of 3 deleted in the window, the file replaced by a 4-page version, Ctrl+S: each
// button of the question does what it says, and the file is never two versions at once.
TEST_F(DiskChangesTest, CtrlSOverAFileAnotherProgramReplacedAsksAndEachButtonDoesWhatItSays)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the files back";
    const struct {
        const char* button;
        int file_pages;  // the file the window opened, afterwards
        int copy_pages;  // the new file of Save As…; -1: none made
        bool clean;
    } cases[] = {
        {"Overwrite", 2, -1, true},
        {"Save As…", 4, 2, true},
        {"Cancel", 4, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const QString path = pdf(QStringLiteral("doc-%1.pdf").arg(QLatin1Char(c.button[0])), 3);
        const QString copy = dir.filePath(QStringLiteral("copy-%1.pdf").arg(QLatin1Char(c.button[0])));
        auto real = std::make_unique<RealBoxes>();
        real->save_target = copy;
        set_window_dialogs(std::move(real));
        MainWindow* w = make_window();
        ASSERT_TRUE(w->open_file(path));
        w->push_command(new DeletePagesCommand(w, {0}));
        // The watch tells of the change first, in a box of its own; only then is Ctrl+S pressed,
        // so the question below is the only box open.
        QString told;
        when_modal<QMessageBox>([&](QMessageBox* box) {
            told = box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        replace_file(dir, path, numbered_pdf(4));
        QTRY_VERIFY(!told.isEmpty());
        EXPECT_TRUE(told.startsWith(QStringLiteral("File Changed on Disk|%1 was changed by another program.")
                                        .arg(QFileInfo(path).fileName())))
            << told.toStdString();
        // The window is active again once the box is gone, as it is for the user.
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());

        QString asked;
        QStringList buttons;
        when_modal<QMessageBox>([&](QMessageBox* box) {
            asked = box->windowTitle() + QLatin1Char('|') + box->text();
            for (QAbstractButton* b : box->buttons())
                buttons.append(b->text());
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QString::fromUtf8(c.button))
                    b->click();
            }
        });
        QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(!asked.isEmpty());
        EXPECT_EQ(asked.toStdString(),
                  QStringLiteral("File Changed on Disk|%1 was changed by another program after it was opened here. "
                                 "Saving now replaces those changes with this window's version.\n\nSave this "
                                 "window's version as a new file instead, or overwrite the file on disk?")
                      .arg(QFileInfo(path).fileName())
                      .toStdString());
        EXPECT_EQ(buttons.size(), 3);
        for (const char* label : {"Save As…", "Overwrite", "Cancel"})
            EXPECT_TRUE(buttons.contains(QString::fromUtf8(label))) << label;

        EXPECT_EQ(qpdf_page_count(path), c.file_pages);
        if (c.copy_pages >= 0) {
            EXPECT_EQ(qpdf_page_count(copy), c.copy_pages);
            EXPECT_EQ(w->document->session->path(), QFileInfo(copy).canonicalFilePath());
        } else {
            EXPECT_FALSE(QFile::exists(copy));
        }
        EXPECT_EQ(w->undo_stack()->isClean(), c.clean);
        EXPECT_EQ(w->session()->page_count(), 2);
        w->undo_stack()->setClean();
        w->close();
        flush();
    }
}

// The watch notices a replaced file (and so watches the new one), a file removed, and
// says nothing about the window's own saves.
TEST_F(DiskChangesTest, TheWindowTellsOfEachChangeOnceAndNotOfItsOwnSaves)
{
    MainWindow* w = make_window();
    const QString path = pdf(QStringLiteral("doc.pdf"), 3);
    ASSERT_TRUE(w->open_file(path));
    const auto notices = [this] {
        QStringList out;
        for (const AskedBox& box : dialogs->boxes)
            if (box.title == QStringLiteral("File Changed on Disk") && box.buttons == QMessageBox::Ok)
                out.append(box.text);
        return out;
    };

    replace_file(dir, path, numbered_pdf(4));
    QTRY_COMPARE(notices().size(), 1);
    EXPECT_EQ(notices()[0].toStdString(),
              "doc.pdf was changed by another program.\n\nThis window still shows the version you opened; File ▸ "
              "Revert opens the new one instead. Saving here asks first before it replaces the other program's "
              "changes.");
    EXPECT_EQ(w->session()->page_count(), 3);

    // Saved over on purpose: the window's own file from then on.
    int runs = 0;
    w->push_command(new CountingCommand(&runs));
    dialogs->choices = {1};
    QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(w->undo_stack()->isClean());
    EXPECT_FALSE(w->session()->change_on_disk());

    replace_file(dir, path, numbered_pdf(5));
    QTRY_COMPARE(notices().size(), 2);
    ASSERT_TRUE(QFile::remove(path));
    QTRY_COMPARE(notices().size(), 3);
    EXPECT_EQ(notices()[2].toStdString(),
              "doc.pdf was moved or deleted by another program.\n\nThis window still holds the version you opened. "
              "To keep it, save it with File ▸ Save As.");
    EXPECT_EQ(box_titles().count(QStringLiteral("File Changed on Disk")), 4) << "one question and three notices";
}

// Made read-only after it was opened (the tests run as root too, whom no write is refused):
// Ctrl+S asks, naming the file, and each answer does what it says; Overwrite keeps it read-only.
TEST_F(DiskChangesTest, CtrlSOverAWriteProtectedFileAsksFirst)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the files back";
    const struct {
        const char* name;
        int choice;  // 0 Save As…, 1 Overwrite, 2 Cancel
        int file_pages;
        bool clean;
    } cases[] = {
        {"ro-overwrite.pdf", 1, 2, true},
        {"ro-save-as.pdf", 0, 3, true},
        {"ro-cancel.pdf", 2, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = pdf(QString::fromLatin1(c.name), 3);
        const QString copy = dir.filePath(QFileInfo(path).completeBaseName() + QStringLiteral(" (2).pdf"));
        dialogs->boxes.clear();
        dialogs->save_starts.clear();
        dialogs->save_target = copy;
        dialogs->choices = {c.choice};
        MainWindow* w = make_window();
        ASSERT_TRUE(w->open_file(path));
        w->push_command(new DeletePagesCommand(w, {0}));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        press_ctrl_s(w);

        const QStringList asked = questions(QStringLiteral("Write-Protected File"));
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].toStdString(),
                  QStringLiteral("%1 is write-protected (read-only). Saving over it replaces it with this window's "
                                 "version; it stays read-only.\n\nSave this window's version as a new file "
                                 "instead, or overwrite the write-protected file?")
                      .arg(QString::fromLatin1(c.name))
                      .toStdString());
        EXPECT_EQ(dialogs->choice_buttons.last(),
                  (QStringList{QStringLiteral("Save As…"), QStringLiteral("Overwrite"), QStringLiteral("Cancel")}));
        EXPECT_TRUE(questions(QStringLiteral("File Changed on Disk")).isEmpty()) << "a chmod is not a new version";

        EXPECT_EQ(qpdf_page_count(path), c.file_pages);
        EXPECT_EQ(mode_of(path), mode_t(0444));
        if (c.choice == 0) {
            EXPECT_EQ(dialogs->save_starts, QStringList{copy});
            EXPECT_EQ(qpdf_page_count(copy), 2);
        } else {
            EXPECT_FALSE(QFile::exists(copy));
        }
        EXPECT_EQ(w->undo_stack()->isClean(), c.clean);
        w->undo_stack()->setClean();
        w->close();
        flush();
    }
}

// Another program rewrites bytes in place and puts the size and the modification time back:
// an edit and Ctrl+S still asks, and Cancel leaves the other program's bytes in the file.
TEST_F(DiskChangesTest, CtrlSAfterAQuietSameSizeRewriteAsks)
{
    MainWindow* w = make_window();
    const QString path = pdf(QStringLiteral("quiet.pdf"), 3);
    ASSERT_TRUE(w->open_file(path));
    w->push_command(new DeletePagesCommand(w, {0}));
    rewrite_quietly(path, 3, QByteArrayLiteral("F-9.9"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray theirs = f.readAll();
    f.close();

    press_ctrl_s(w);
    const QStringList asked = questions(QStringLiteral("File Changed on Disk"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("quiet.pdf was changed by another program after it was opened")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), theirs);
    EXPECT_FALSE(w->undo_stack()->isClean());
}

// Save As… from the changed-file question starts at the first free "name (n).pdf"; choosing
// the file itself there is the user's word to replace it, not a cause to ask again.
TEST_F(DiskChangesTest, SaveAsFromTheChangedFileQuestionOffersAFreeNameAndNeverAsksAgain)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the files back";
    const struct {
        const char* name;
        bool choose_same_file;
    } cases[] = {{"report.pdf", false}, {"memo.pdf", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = pdf(QString::fromLatin1(c.name), 3);
        const QString base = QFileInfo(path).completeBaseName();
        write_file(dir, base + QStringLiteral(" (2).pdf"), numbered_pdf(1));
        const QString free = dir.filePath(base + QStringLiteral(" (3).pdf"));
        dialogs->boxes.clear();
        dialogs->save_starts.clear();
        dialogs->save_target = c.choose_same_file ? path : free;
        dialogs->choices = {0};  // Save As…; a second question would be cancelled
        MainWindow* w = make_window();
        ASSERT_TRUE(w->open_file(path));
        w->push_command(new DeletePagesCommand(w, {0}));
        replace_file(dir, path, numbered_pdf(4));
        press_ctrl_s(w);

        EXPECT_EQ(questions(QStringLiteral("File Changed on Disk")).size(), 1);
        EXPECT_EQ(dialogs->save_starts, QStringList{free});
        EXPECT_TRUE(w->undo_stack()->isClean());
        EXPECT_EQ(qpdf_page_count(path), c.choose_same_file ? 2 : 4);
        if (!c.choose_same_file) {
            EXPECT_EQ(qpdf_page_count(free), 2);
        }
        EXPECT_EQ(w->document->session->path(), QFileInfo(c.choose_same_file ? path : free).canonicalFilePath());
        w->close();
        flush();
    }
}
