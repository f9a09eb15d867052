// The Attachments pane: listing, attaching and removing as undo steps, and saving copies
// under safe names without ever opening them.
#include "attachment_crypt.h"
#include "core/mupdf/document.h"
#include "core/output/attachments.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/output/attachments_panel.h"
#include "ui/services/window_dialogs.h"

#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QUndoStack>
#include "qtest_checks.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Also keeps where each save dialog started.
class RecordingDialogs : public ScriptedDialogs {
public:
    // Each entry is "title|start|filter", so a single comparison checks what the dialog was given.
    QStringList save_starts;
    QString save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) override
    {
        // Noted before the scripted answer is fetched, so a cancelled dialog leaves an entry too.
        save_starts << title + "|" + start + "|" + filter;
        return ScriptedDialogs::save_file(parent, title, start, filter);
    }
};

// Runs the pane in a real window whose dialogs are answered by a RecordingDialogs. Tests set the
// answers through dialogs and read where save dialogs started through recording; both point to the
// same object.
class AttachmentsPanelTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    // Not owned here: set_window_dialogs receives the owning pointer.
    RecordingDialogs* recording = nullptr;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        auto scripted = std::make_unique<RecordingDialogs>();
        // Both raw pointers are taken before the move below, which leaves scripted empty. The
        // inherited dialogs pointer has to follow the replacement, or tests would script answers
        // on an object that is no longer the one in use.
        recording = scripted.get();
        dialogs = scripted.get();
        set_window_dialogs(std::move(scripted));
        w = make_window();
    }

    // Gives the rows as shown, with the size after the name, such as "a.txt   (2 KB)".
    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < w->attachments_panel->list->count(); ++i)
            out << w->attachments_panel->list->item(i)->text();
        return out;
    }

    // Compares the name stored with the row, because the visible text also holds the size. If no
    // row matches, the current row stays as it was and nothing is reported.
    void select(const QString& name)
    {
        QListWidget* list = w->attachments_panel->list;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == name)
                list->setCurrentRow(i);
    }
};

}  // namespace

TEST_F(AttachmentsPanelTest, AttachAndRemoveAreUndoStepsThePaneFollows)
{
    ASSERT_TRUE(w->open_file(pdf("doc.pdf")));
    AttachmentsPanel* panel = w->attachments_panel;
    EXPECT_EQ(panel->heading->text(), "0 attached files");
    EXPECT_FALSE(w->findChild<QDockWidget*>("attachmentsDock")->isVisible());

    // 2048 bytes show as exactly 2 KB, while the single byte of the other file shows as 0 KB.
    const QString a = write_file(dir, "files/a.txt", QByteArray(2048, 'a'));
    const QString b = write_file(dir, "files/b.bin", "b");
    dialogs->files_to_open = {a, b};
    // Two files chosen in one dialog make one undo step, hence a count of 1.
    panel->add_button->click();
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->undoText(), "Attach Files");
    EXPECT_EQ(panel->heading->text(), "2 attached files");
    EXPECT_EQ(entries(), (QStringList{"a.txt   (2 KB)", "b.bin   (0 KB)"}));
    EXPECT_TRUE(w->is_dirty());

    select("a.txt");
    panel->remove_button->click();
    EXPECT_EQ(w->undo_stack()->undoText(), "Remove a.txt");
    EXPECT_EQ(entries(), QStringList{"b.bin   (0 KB)"});
    EXPECT_EQ(panel->heading->text(), "1 attached file");

    // The first undo puts a.txt back in its old place above b.bin. The second takes both files
    // away, since they were attached as one step.
    w->undo_stack()->undo();
    EXPECT_EQ(entries(), (QStringList{"a.txt   (2 KB)", "b.bin   (0 KB)"}));
    w->undo_stack()->undo();
    EXPECT_TRUE(entries().isEmpty());
    // Replays both steps, attaching two files and removing one, which leaves b.bin.
    w->undo_stack()->redo();
    w->undo_stack()->redo();
    EXPECT_EQ(entries(), QStringList{"b.bin   (0 KB)"});

    // Saved and opened again, what was attached is there.
    ASSERT_TRUE(w->save());
    // Reads the file from disk as a separate document, so the check doesn't lean on what the
    // window still holds in memory.
    const mupdf::Document saved = mupdf::Document::open_file(dir.filePath("doc.pdf"));
    EXPECT_EQ(attachment_data(saved, "b.bin"), "b");
}

TEST_F(AttachmentsPanelTest, AttachingATakenNameChangesNothingAndIsReported)
{
    ASSERT_TRUE(w->open_file(pdf("doc.pdf")));
    const QString first = write_file(dir, "one/a.txt", "one");
    const QString second = write_file(dir, "two/a.txt", "two");
    // The two files lie in different folders but share a base name, and it is the base name that
    // clashes.
    w->attachments_panel->add_files(QStringList{first});
    ASSERT_EQ(w->undo_stack()->count(), 1);
    w->attachments_panel->add_files(QStringList{second});
    // A refused file adds no undo step, and the bytes attached first stay in place.
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(attachment_data(w->session()->doc(), "a.txt"), "one");
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, "Attach Files");
    EXPECT_TRUE(dialogs->boxes[0].text.contains("A file named a.txt is already attached."))
        << dialogs->boxes[0].text.toStdString();
}

TEST_F(AttachmentsPanelTest, SavingACopyOffersOnlyASafeNameAndWritesTheBytes)
{
    // Names as another producer may have stored them.
    const QByteArray pdf_bytes = pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [() 4 0 R (../../.bashrc) 6 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Type /Filespec /F () /EF << /F 5 0 R >> >>",
        "<< /Length 5 >>\nstream\nempty\nendstream",
        "<< /Type /Filespec /F (../../.bashrc) /EF << /F 7 0 R >> >>",
        "<< /Length 8 >>\nstream\nrm -rf ~\nendstream",
    });
    // Objects are numbered by their place in the list. The name tree pairs the empty name with
    // object 4, whose bytes are in 5, and "../../.bashrc" with object 6, whose bytes are in 7.
    ASSERT_TRUE(w->open_file(write_file(dir, "with_files.pdf", pdf_bytes)));
    // Waits for the dock instead of looking once, so it may appear a little after the file has
    // opened.
    QTRY_VERIFY(w->findChild<QDockWidget*>("attachmentsDock")->isVisible());
    AttachmentsPanel* panel = w->attachments_panel;
    EXPECT_EQ(panel->heading->text(), "2 attached files");
    // The save dialog starts in this folder, which the expected start paths below rely on.
    w->settings->last_directory = dir.filePath("saves");

    const QString target = dir.filePath("saves/copy.sh");
    dialogs->save_target = target;
    select("../../.bashrc");
    panel->save_button->click();
    ASSERT_EQ(recording->save_starts.size(), 1);
    // From "../../.bashrc" the folder steps and the leading dot are dropped, leaving "bashrc"
    // inside the last folder used. The stored name must never lead out of that folder.
    EXPECT_EQ(recording->save_starts[0], "Save Attachment|" + QDir(dir.filePath("saves")).filePath("bashrc") +
                                             "|All files (*)");
    // The bytes arrive unchanged, and the file gets no permission to run even though the chosen
    // name ends in .sh.
    EXPECT_EQ(read_file(target), "rm -rf ~");
    EXPECT_EQ(w->statusBar()->currentMessage(), "Saved copy.sh.");
    EXPECT_FALSE(QFileInfo(target).isExecutable());

    // Picks the attachment whose stored name is empty.
    select("");
    dialogs->save_target.clear();  // the user cancels
    panel->save_button->click();
    // An empty name is offered as "attachment". Using value(1) gives an empty string if no second
    // dialog came up, so the test fails cleanly instead of reading past the end.
    EXPECT_EQ(recording->save_starts.value(1), "Save Attachment|" + QDir(dir.filePath("saves")).filePath("attachment") +
                                                   "|All files (*)");

    // A place that can't be written is told in the box.
    write_file(dir, "plain", "x");
    // "plain" is a file, so nothing can be created beneath it, whoever runs the test.
    dialogs->save_target = dir.filePath("plain/inside.txt");
    EXPECT_FALSE(w->save_attachment("x.txt", "data").has_value());
    // One box in total, which also shows that neither the successful save nor the cancelled one
    // raised any.
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, "Save Attachment");
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith("The file could not be saved:\n\n")) << dialogs->boxes[0].text.toStdString();
}

// A document whose attached files alone are encrypted opens without a password; saving an
// attached file asks for it, again after a wrong one, and a cancel writes nothing.
TEST_F(AttachmentsPanelTest, EncryptedAttachedFilesAskForThePasswordWhenOneIsSaved)
{
    const QByteArray attached = "Attached minutes: the budget was approved.";
    ASSERT_TRUE(w->open_file(write_file(dir, "eff.pdf", attachment_only_encrypted_pdf("user-pw", attached))));
    // Opening needs no password, and the pane can already count the attached file below; the
    // password matters once the bytes are wanted.
    EXPECT_TRUE(dialogs->password_prompts.isEmpty());
    QTRY_VERIFY(w->findChild<QDockWidget*>("attachmentsDock")->isVisible());
    AttachmentsPanel* panel = w->attachments_panel;
    EXPECT_EQ(panel->heading->text(), "1 attached file");

    const QString target = dir.filePath("notes.txt");
    // A save place is ready from the start, so the missing file below is due to the cancelled
    // password prompt and not to a cancelled save dialog.
    dialogs->save_target = target;
    select("notes.txt");
    panel->save_button->click();  // the prompt is cancelled
    EXPECT_EQ(dialogs->password_prompts,
              QStringList{"Password Required|The attached files are password protected.\n\nEnter the password:"});
    // The password comes before the save dialog: a user who can't unlock the file is never asked
    // where to put it.
    EXPECT_TRUE(recording->save_starts.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));

    // Answers are used up in order. With the cancelled prompt before, that makes three prompts,
    // and the third has the changed wording because it follows the wrong password.
    dialogs->passwords = {QStringLiteral("wrong"), QStringLiteral("user-pw")};
    panel->save_button->click();
    ASSERT_EQ(dialogs->password_prompts.size(), 3);
    EXPECT_EQ(dialogs->password_prompts[2], "Password Required|The password is incorrect.\n\nEnter the password:");
    EXPECT_EQ(read_file(target), attached);
    // Unlocked for the rest of the session.
    panel->save_button->click();
    // Still three, so the second save asked for nothing.
    EXPECT_EQ(dialogs->password_prompts.size(), 3);
}
