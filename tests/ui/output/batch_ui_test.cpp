// Batch work from the window: the file list, the summary, and the three commands from
// their actions to the files written.
#include "core/mupdf/document.h"
#include "core/mupdf/export_writers.h"
#include "core/output/attachments.h"
#include "core/output/batch.h"
#include "core/output/windows_office.h"
#include "core/recognition/ocr.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/output/attachments_panel.h"
#include "ui/output/batch_ui.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include "qtest_checks.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Tests the batch commands that create PDFs, recognize text and build a portfolio, along with the
// file list dialog and the summary text they share. The dialog and the summary functions are first
// checked alone. The command tests then put a function in place of run_dialog, which fills in the
// FileListDialog and returns its result, so no modal dialog waits for a user. After that they
// start the command, mostly through its action, and compare the files written with the summary
// box. The replacement functions hold references to the test's local variables, so they must not
// be called after the test has ended.
class BatchUiTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        w = make_window();
    }

    // The names as the list shows them, where dialog.files() gives whole paths.
    QStringList listed(const FileListDialog& dialog) const
    {
        QStringList out;
        for (int i = 0; i < dialog.list->count(); ++i)
            out << dialog.list->item(i)->text();
        return out;
    }
};

}  // namespace

TEST_F(BatchUiTest, FileListKeepsEachFileOnceAndOnlyFilesDirectlyInAFolder)
{
    const QString a = write_file(dir, "in/a.pdf", "a");
    const QString b = write_file(dir, "in/b.txt", "b");
    write_file(dir, "in/sub/deep.pdf", "d");
    // Set before the dialog is built, because the folder field takes its starting text from it.
    w->settings->last_directory = dir.filePath("start");
    FileListDialog dialog(w, "Title", "Intro");
    EXPECT_EQ(dialog.minimumSize(), QSize(560, 420));
    EXPECT_EQ(dialog.ok->text(), "Start");
    EXPECT_EQ(dialog.folder->text(), dir.filePath("start"));
    // The dialog hasn't been shown yet, so isVisible would be false for any child; isHidden tells
    // whether the row was hidden on purpose.
    EXPECT_FALSE(dialog.folder->isHidden());

    // Offers a repeated file, a missing one and a folder. What stays is b and a, in the order they
    // were added and not sorted.
    dialog.add_paths({b, a, b, dir.filePath("in/missing.pdf"), dir.filePath("in/sub")});
    EXPECT_EQ(listed(dialog), (QStringList{"b.txt", "a.pdf"}));
    EXPECT_EQ(dialog.list->item(0)->toolTip(), QDir::toNativeSeparators(b));
    QString asked;
    // Stands in for the system's folder chooser and notes the title it was asked with.
    dialog.choose_folder = [&](const QString& title, const QString&) {
        asked = title;
        return dir.filePath("in");
    };
    dialog.add_folder_button->click();
    EXPECT_EQ(asked, "Add Folder");
    EXPECT_EQ(dialog.files(), (QStringList{b, a}));  // nothing new, nothing from sub/

    dialog.list->setCurrentRow(1);
    // Moves a.pdf from row 1 to row 0. The current row goes with it, so further clicks keep moving
    // the same file.
    dialog.up_button->click();
    EXPECT_EQ(dialog.files(), (QStringList{a, b}));
    EXPECT_EQ(dialog.list->currentRow(), 0);
    dialog.up_button->click();  // already first
    EXPECT_EQ(dialog.files(), (QStringList{a, b}));
    // a.pdf is still the current row after the click that did nothing, so it is the one that moves
    // down.
    dialog.down_button->click();
    EXPECT_EQ(dialog.files(), (QStringList{b, a}));
    // Selects both rows to show that Remove works on the whole selection and not just on the
    // current row.
    dialog.list->item(0)->setSelected(true);
    dialog.list->item(1)->setSelected(true);
    dialog.remove_button->click();
    EXPECT_TRUE(dialog.files().isEmpty());
}

TEST_F(BatchUiTest, OkNeedsFilesAndAFolderToSaveIn)
{
    const QString a = write_file(dir, "a.pdf", "a");
    FileListDialog dialog(w, "Title", "Intro", "All files (*)", true, "Go");
    // Shown without a modal loop, so isVisible tells whether OK was refused or closed the dialog.
    dialog.show();
    // With no files, the message is about the files; the folder is complained of once the list is
    // filled.
    dialog.ok->click();
    EXPECT_EQ(dialog.error->text(), "Add the files first.");
    EXPECT_TRUE(dialog.isVisible());
    dialog.add_paths({a});
    // Spaces alone count as no folder.
    dialog.folder->setText("   ");
    dialog.ok->click();
    EXPECT_EQ(dialog.error->text(), "Choose a folder to save the files in.");
    EXPECT_TRUE(dialog.isVisible());
    // This folder doesn't exist yet, and the dialog accepts it all the same.
    dialog.folder->setText(dir.filePath("out"));
    dialog.ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Without the folder row the folder is not asked for.
    FileListDialog no_folder(w, "Title", "Intro", "All files (*)", false);
    // Emptied on purpose: text left in the hidden field could let OK pass even if the folder were
    // still checked.
    no_folder.folder->clear();
    no_folder.add_paths({a});
    no_folder.show();
    EXPECT_TRUE(no_folder.folder->isHidden());
    no_folder.ok->click();
    EXPECT_EQ(no_folder.result(), QDialog::Accepted);
}

TEST_F(BatchUiTest, SummaryCountsDoneFilesAndListsFailuresAndNotes)
{
    // The summary shows paths in the platform's own style, so the expected text has to be
    // converted as well.
    const QString folder = QDir::toNativeSeparators("/out");
    // A result holds the source, the output and a message. No output means the file failed, and
    // the message is then the reason.
    const QList<BatchResult> one_failed{{"/in/a.zip", std::nullopt, "a.zip: VivuruzoRIZ can't turn .zip files into PDFs."}};
    EXPECT_EQ(batch_summary(one_failed, "/out"),
              "0 of 1 file done, in " + folder +
                  ".\n\nNot done:\n\u2022 a.zip: VivuruzoRIZ can't turn .zip files into PDFs.");
    // One of each kind: done with nothing to say, failed, and done with a note.
    const QList<BatchResult> mixed{{"/in/a.pdf", "/out/a.pdf", ""},
                                   {"/in/b.pdf", std::nullopt, "b.pdf is password protected."},
                                   {"/in/c.pdf", "/in/c.pdf", "no scanned pages: copied as it was"}};
    // With no folder given, the first line ends after "done". a.pdf is counted but not listed. The
    // failure's message already begins with its file name, while the note for c.pdf doesn't and
    // gets the name put in front.
    EXPECT_EQ(batch_summary(mixed, std::nullopt),
              "2 of 3 files done.\n\nNot done:\n\u2022 b.pdf is password protected.\n\n"
              "\u2022 c.pdf: no scanned pages: copied as it was");
    // Past a dozen, the box says how many more its details list; the details name every file.
    QList<BatchResult> many;
    // Thirteen failures, f0 to f12. The box lists twelve, up to f11, so f12 is left to the "1
    // more" line.
    for (int i = 0; i < 13; ++i)
        many.append({QStringLiteral("/in/f%1.x").arg(i), std::nullopt, "bad"});
    // Done without a note, so only the count and the details can show it.
    many.append({"/in/ok.pdf", "/out/ok.pdf", ""});
    const QString text = batch_summary(many, "/out");
    EXPECT_TRUE(text.contains("f11.x")) << text.toStdString();
    EXPECT_FALSE(text.contains("f12.x"));
    EXPECT_TRUE(text.endsWith("\n\u2022 \u2026and 1 more (Show Details lists every file)")) << text.toStdString();
    const QString details = batch_summary_details(many);
    EXPECT_TRUE(details.contains(QDir::toNativeSeparators("/in/f12.x") + ": bad")) << details.toStdString();
    // Finished files come last in the details, each with its source and its output.
    EXPECT_TRUE(details.endsWith("Done:\n\u2022 " + QDir::toNativeSeparators("/in/ok.pdf") + " \u2192 " +
                                 QDir::toNativeSeparators("/out/ok.pdf")))
        << details.toStdString();
    EXPECT_TRUE(batch_summary_details(mixed).isEmpty()) << "the box itself lists everything";
}

// Create Multiple PDF Files with fourteen files it can't use and one PDF: the summary counts
// all fifteen, lists the first dozen failures, and its details list every one of them by
// whole path; two files of one name are told apart by their folders.
TEST_F(BatchUiTest, CreateMultipleAccountsForEveryFile)
{
    // One good PDF, then twelve archives and two files that are PDFs in name only: fifteen in all,
    // fourteen of them failures.
    QStringList files{pdf("in/good.pdf", 1)};
    for (int i = 0; i < 12; ++i)
        files << write_file(dir, QStringLiteral("in/notes%1.zip").arg(i), "PK");
    files << write_file(dir, "one/scan.pdf", "not a pdf") << write_file(dir, "two/scan.pdf", "not a pdf either");
    const QString out = dir.filePath("out");
    w->batch->run_dialog = [&](QDialog& d) {
        // A cast to a reference throws if the command brings up some other kind of dialog, so a
        // mix-up can't pass unseen.
        auto& dialog = dynamic_cast<FileListDialog&>(d);
        dialog.add_paths(files);
        dialog.folder->setText(out);
        dialog.show();
        // Clicking OK runs the dialog's own checks, so the result is what a user would have got.
        dialog.ok->click();
        return dialog.result();
    };
    // The summary is a box of its own with a Show Details button; it is read and closed.
    QString text;
    QString details;
    // The trigger below doesn't return while the summary box is open. The timer fires inside the
    // box's event loop, which is the one chance to read the box and close it.
    QTimer reader;
    reader.setInterval(10);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No message box is up yet, so it tries again at the next tick, 10 ms later.
        if (!box)
            return;
        text = box->text();
        details = box->detailedText();
        box->button(QMessageBox::Ok)->click();
    });
    reader.start();
    w->act_create_multiple->trigger();
    reader.stop();
    // This summary has its own details button and so doesn't go through the scripted boxes.
    EXPECT_TRUE(dialogs->boxes.isEmpty());
    const QStringList lines = text.split('\n');
    EXPECT_EQ(lines.value(0), "1 of 15 files done, in " + QDir::toNativeSeparators(out) + ".");
    EXPECT_EQ(lines.value(2), "Not done:");
    // Three lines come first: the count, a blank and the "Not done:" heading. Twelve failures and
    // the closing line follow, 16 in all. Fourteen failures less twelve leaves the "2 more".
    EXPECT_EQ(lines.size(), 3 + 12 + 1) << text.toStdString();
    EXPECT_EQ(lines.last(), "\u2022 \u2026and 2 more (Show Details lists every file)");
    const QString scan_one = QDir::toNativeSeparators(dir.filePath("one/scan.pdf"));
    const QString scan_two = QDir::toNativeSeparators(dir.filePath("two/scan.pdf"));
    EXPECT_TRUE(details.contains(scan_one + ": scan.pdf isn't a PDF file.")) << details.toStdString();
    EXPECT_TRUE(details.contains(scan_two + ": scan.pdf isn't a PDF file."));
    // Skips the first file, the good one; each of the other fourteen has to be in the details by
    // its whole path.
    for (const QString& file : files.mid(1))
        EXPECT_TRUE(details.contains(QDir::toNativeSeparators(file) + ": ")) << file.toStdString();
    EXPECT_TRUE(details.endsWith("Done:\n\u2022 " + QDir::toNativeSeparators(files[0]) + " \u2192 " +
                                     QDir::toNativeSeparators(QDir(out).filePath("good.pdf"))));

    // Where the box shows the two, their folders tell them apart.
    const QList<BatchResult> twins{{dir.filePath("one/scan.pdf"), std::nullopt, "scan.pdf isn't a PDF file."},
                                   {dir.filePath("two/scan.pdf"), std::nullopt, "scan.pdf isn't a PDF file."}};
    // Both messages would read the same, so the folder is put in after the name. The names in the
    // summaries above don't clash and stay bare.
    EXPECT_EQ(batch_summary(twins, std::nullopt),
              "0 of 2 files done.\n\nNot done:\n\u2022 scan.pdf (in " + QDir::toNativeSeparators(dir.filePath("one")) +
                  ") isn't a PDF file.\n\u2022 scan.pdf (in " + QDir::toNativeSeparators(dir.filePath("two")) +
                  ") isn't a PDF file.");
}

TEST_F(BatchUiTest, CreateMultipleFromItsActionWritesThePdfsAndShowsTheSummary)
{
    const QString a = pdf("in/a.pdf", 1);
    // Shares its base name with a.pdf, so both would be written as a.pdf and one has to give way.
    const QString text = write_file(dir, "in/a.txt", "words");
    const QString zip = write_file(dir, "in/z.zip", "PK");
    // Cut off before its pages: a reader finds nothing to show.
    const QByteArray whole = read_file(a);
    // Keeps half of what comes before "/Pages" plus 20 bytes. If the word stood at byte 100, 70
    // bytes would remain and the page tree would be gone.
    const QString cut = write_file(dir, "in/cut.pdf", whole.left(whole.indexOf("/Pages") / 2 + 20));
    const QString out = dir.filePath("out");
    QString intro;
    w->batch->run_dialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<FileListDialog&>(d);
        EXPECT_EQ(dialog.windowTitle(), "Create Multiple PDF Files");
        EXPECT_EQ(dialog.ok->text(), "Create PDFs");
        // Copied out here, while the dialog is certain to exist, and compared after the command
        // has finished.
        intro = dialog.findChildren<QLabel*>().first()->text();
        dialog.add_paths({a, zip, text, cut});
        dialog.folder->setText(out);
        // Accepts without clicking OK, so the dialog's own checks play no part in this test.
        return int(QDialog::Accepted);
    };
    w->act_create_multiple->trigger();
    // The introduction depends on which Office programs the machine has, so its wording is
    // compared only where none is found.
    if (!output::office::available("word") && !output::office::available("excel") &&
        !output::office::available("powerpoint")) {
        EXPECT_EQ(intro, "Each file becomes a PDF of its own: pictures, text, XPS and EPUB files.");
    }
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath("a.pdf")));
    // a.pdf came first in the list and kept its name, so the text file's PDF became "a (2).pdf".
    EXPECT_TRUE(QFileInfo::exists(QDir(out).filePath("a (2).pdf")));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, "Create Multiple PDF Files");
    const QString summary = dialogs->boxes[0].text;
    // Failures keep the order of the list. The comparison stops after "couldn't be read: " because
    // the rest is the reader's own wording.
    EXPECT_TRUE(summary.startsWith("2 of 4 files done, in " + QDir::toNativeSeparators(out) +
                                   ".\n\nNot done:\n\u2022 z.zip: VivuruzoRIZ can't turn .zip files into PDFs.\n"
                                   "\u2022 cut.pdf couldn't be read: "))
        << summary.toStdString();
    // A note about a file that was done comes after the failures, set off by a blank line.
    EXPECT_TRUE(summary.endsWith("\n\n\u2022 a.txt: saved as a (2).pdf, since a.pdf was there already"))
        << summary.toStdString();
    // A file that failed leaves nothing behind in the output folder.
    EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath("cut.pdf")));

    // Cancel in the dialog does nothing.
    dialogs->boxes.clear();
    // A rejected dialog gives an empty result list and no summary box. The earlier box was cleared
    // so that this can be seen.
    w->batch->run_dialog = [](QDialog&) { return int(QDialog::Rejected); };
    EXPECT_TRUE(w->batch->create_multiple().isEmpty());
    EXPECT_TRUE(dialogs->boxes.isEmpty());
}

TEST_F(BatchUiTest, RecognizeTextInMultipleFilesOffersLanguagesAndReplacing)
{
    // Recognition needs language data from outside the program, so a machine without it skips the
    // test instead of failing it.
    const std::optional<QString> data = ocr::find_tessdata();
    if (!data || !ocr::available_languages(*data).contains("eng"))
        GTEST_SKIP() << "Tesseract's English language data isn't installed";
    const QString text = pdf("in/text.pdf", 1);
    // The dialog's language box starts from this setting, so it is set before the command runs.
    w->settings->ocr_language = "eng";
    w->batch->run_dialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<FileListDialog&>(d);
        EXPECT_EQ(dialog.windowTitle(), "Recognize Text in Multiple Files");
        EXPECT_EQ(dialog.ok->text(), "Recognize Text");
        auto* language = dialog.findChild<QComboBox*>("languageBox");
        auto* replace = dialog.findChild<QCheckBox*>("replaceBox");
        EXPECT_EQ(language->currentText(), "eng");
        EXPECT_EQ(replace->text(), "Replace the original files (otherwise new copies go in the folder)");
        EXPECT_FALSE(replace->isChecked());
        dialog.add_paths({text});
        // Emptied first, so that OK can succeed only because replacing makes the folder
        // unnecessary.
        dialog.folder->clear();
        replace->setChecked(true);
        EXPECT_FALSE(dialog.folder->isEnabled());
        dialog.show();
        dialog.ok->click();  // no folder is needed when replacing
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        return dialog.result();
    };
    // Called directly, not through the action, because the test wants the results it returns.
    const QList<BatchResult> results = w->batch->ocr_multiple();
    ASSERT_EQ(results.size(), 1);
    // When replacing, the output path is the source path itself.
    EXPECT_EQ(results[0].output, text);
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, "Recognize Text");
    // No folder is named in the first line, since replaced files stay where they were.
    EXPECT_EQ(dialogs->boxes[0].text, "1 of 1 file done.\n\n\u2022 text.pdf: no scanned pages: copied as it was");
}

// Add Folder takes every file of a folder: the pictures and text beside the PDFs each get a
// line of the summary, and the window lives on.
TEST_F(BatchUiTest, RecognizeTextInAFolderOfPicturesAndPdfsNamesEachFile)
{
    const std::optional<QString> data = ocr::find_tessdata();
    if (!data || !ocr::available_languages(*data).contains("eng"))
        GTEST_SKIP() << "Tesseract's English language data isn't installed";
    const QString text = pdf("in/text.pdf", 1);
    // 40 by 30 pixels at three bytes each, 3600 bytes of one even grey; a row is 40 * 3 = 120
    // bytes.
    const QByteArray pixels(40 * 30 * 3, char(0x60));
    write_file(dir, "in/a.png", mupdf::png_bytes({40, 30, 40 * 3, pixels}, 72));
    write_file(dir, "in/notes.txt", "no PDF");
    // The length is given because the bytes aren't plain text: four at the start, five for " torn"
    // and the closing zero make 10.
    write_file(dir, "in/torn.jpg", QByteArray("\xff\xd8\xff\xe0 torn", 10));
    const QString out = dir.filePath("out");
    w->settings->ocr_language = "eng";
    w->batch->run_dialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<FileListDialog&>(d);
        dialog.choose_folder = [&](const QString&, const QString&) { return dir.filePath("in"); };
        dialog.show();
        dialog.add_folder_button->click();
        // Add Folder doesn't sort files by kind: the PDF, the picture, the text and the torn file
        // are all taken, and the command reports on them later.
        EXPECT_EQ(dialog.files().size(), 4);
        dialog.folder->setText(out);
        dialog.ok->click();
        return dialog.result();
    };
    w->act_ocr_multiple->trigger();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    const QString summary = dialogs->boxes[0].text;
    EXPECT_TRUE(summary.startsWith("1 of 4 files done, in " + QDir::toNativeSeparators(out) + ".")) << summary.toStdString();
    // Looks for each line by itself, so the test doesn't depend on the order in which the folder
    // was read.
    for (const char* line : {"\u2022 a.png isn't a PDF file.", "\u2022 notes.txt isn't a PDF file.",
                             "\u2022 torn.jpg isn't a PDF file.", "\u2022 text.pdf: no scanned pages: copied as it was"})
        EXPECT_TRUE(summary.contains(QString::fromUtf8(line))) << line << "\n" << summary.toStdString();
    // The three refused files leave nothing here, and the PDF with no scanned pages is copied byte
    // for byte.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{"text.pdf"});
    EXPECT_EQ(read_file(QDir(out).filePath("text.pdf")), read_file(text));
}

TEST_F(BatchUiTest, PortfolioFromItsActionOpensWithTheAttachmentsShown)
{
    // Two files with one name, which a portfolio can't store under the same key.
    const QString a = write_file(dir, "one/notes.txt", "first");
    const QString b = write_file(dir, "two/notes.txt", "second");
    const QString target = dir.filePath("Team.pdf");
    // The portfolio asks where to save after its file list, so the answer has to be ready before
    // the action is triggered.
    dialogs->save_target = target;
    w->batch->run_dialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<FileListDialog&>(d);
        EXPECT_EQ(dialog.windowTitle(), "PDF Portfolio");
        EXPECT_EQ(dialog.ok->text(), QString::fromUtf8("Create Portfolio…"));
        EXPECT_TRUE(dialog.folder->isHidden());
        dialog.add_paths({a, b});
        return int(QDialog::Accepted);
    };
    w->act_portfolio->trigger();
    // An ASSERT, because the lines below use the session and would crash without one.
    ASSERT_NE(w->session(), nullptr);
    EXPECT_EQ(w->session()->path(), QFileInfo(target).absoluteFilePath());
    // The second file is stored as "notes (2).txt" to keep the keys apart, while the pane checked
    // below still shows it as "notes.txt".
    EXPECT_EQ(attachment_data(w->session()->doc(), "notes (2).txt"), "second");
    QTRY_VERIFY(w->findChild<QDockWidget*>("attachmentsDock")->isVisible());
    EXPECT_EQ(w->attachments_panel->heading->text(), "PDF Portfolio: 2 attached files");
    EXPECT_EQ(w->attachments_panel->list->count(), 2);
    EXPECT_EQ(w->attachments_panel->list->item(1)->text(), "notes.txt   (0 KB)");
}

TEST_F(BatchUiTest, PortfolioFailuresAreShownInItsBox)
{
    dialogs->save_target = dir.filePath("p.pdf");
    // Given the paths directly, so no file list comes up. The missing file makes the result empty.
    EXPECT_FALSE(w->batch->portfolio(QStringList{dir.filePath("missing.txt")}).has_value());
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, "PDF Portfolio");
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith("missing.txt couldn't be read: "));
    // A failed portfolio leaves no file at the chosen place and opens no document.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("p.pdf")));
    EXPECT_TRUE(w->documents.isEmpty());
}
