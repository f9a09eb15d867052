// Combine Files, New PDF from Images and Document Properties, from the window's actions
// to the file written.
#include "core/document/properties.h"
#include "core/mupdf/document.h"
#include "core/recognition/ocr.h"
#include "core/storage/settings.h"
#include "doubled_paths.h"
#include "main_window_fixture.h"
#include "ui/shell/combine_dialog.h"
#include "ui/shell/properties_dialog.h"
#include "ui/services/window_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QUndoStack>
#include "qtest_checks.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Acts on the next modal dialog of type T once it is shown.
template <class T>
void when_shown(std::function<void(T*)> act)
{
    // The dialog opens later, inside a call that blocks until it closes, so a timer polls for it
    // from the dialog's own event loop. Arm this before the call that opens the dialog. If no
    // dialog of type T appears, the timer goes on polling.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, because act may spin the event loop itself, and another
            // tick would then act on the same dialog again.
            timer->stop();
            // The timer is still emitting its signal here, so it is deleted later, from the event
            // loop.
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

// Writes a numbered PDF of the given length that needs a password to open. The name may include a
// folder, which is created first.
QString encrypted_pdf(const QTemporaryDir& dir, const QString& name, const QString& password, int pages)
{
    mupdf::Document doc = mupdf::Document::open_bytes(numbered_pdf(pages));
    mupdf::WriteOptions enc;
    enc.encryption = mupdf::WriteOptions::Encryption::Aes256;
    enc.user_password = password;
    enc.owner_password = "owner";
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    doc.save(path, enc);
    return path;
}

// Returns the trimmed text after "field:" on the first line that starts with it, or an empty
// string if pdfinfo fails or has no such line. For "Pages:   5" the field has 5 characters, so the
// text is taken from offset 6 and trimmed to "5". The offset counts characters while the line is
// bytes, so field names must be ASCII.
QString pdfinfo_field(const QString& path, const QString& field)
{
    QByteArray out;
    if (run_tool("pdfinfo", {path}, &out) != 0)
        return {};
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(field.toUtf8() + ':'))
            return QString::fromUtf8(line.mid(field.size() + 1)).trimmed();
    return {};
}

using FileCommandsTest = MainWindowTest;

}  // namespace

TEST(CombineDialogTest, CreateFollowsTheListAndTheChoicesAreOffered)
{
    QTemporaryDir dir;
    const QString a = write_file(dir, "a.pdf", numbered_pdf(1));
    struct Case {
        bool images_only;
        bool ocr_available;
        QString title;
        bool ocr_enabled;
        bool ocr_checked;
    };
    // Recognition is offered in both dialogs when it is available, but starts checked only in the
    // one for images. Without it the box is disabled and unchecked.
    for (const Case& c : {Case{false, true, "Combine Files", true, false}, Case{true, true, "New PDF from Images", true, true},
                          Case{true, false, "New PDF from Images", false, false}}) {
        CombineDialog dialog(nullptr, c.images_only, c.ocr_available);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.ocr->isEnabled(), c.ocr_enabled);
        EXPECT_EQ(dialog.ocr->isChecked(), c.ocr_checked);
    }
    CombineDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(560, 440));
    EXPECT_EQ(dialog.create->text(), QString::fromUtf8("Create PDF…"));
    EXPECT_FALSE(dialog.create->isEnabled());
    dialog.add_paths({a, a});
    EXPECT_TRUE(dialog.create->isEnabled());
    EXPECT_EQ(dialog.files(), (QStringList{a, a}));  // listed twice, combined twice
    QStringList sizes;
    for (int i = 0; i < dialog.page_size->count(); ++i)
        sizes << dialog.page_size->itemText(i);
    EXPECT_EQ(sizes, (QStringList{"Same size as the image", "Letter (fit the image)", "A4 (fit the image)"}));
    EXPECT_EQ(dialog.options().image_page, "image");
    // Index 2 is the A4 entry of the list compared above. The options carry a short key, not the
    // text shown.
    dialog.page_size->setCurrentIndex(2);
    EXPECT_EQ(dialog.options().image_page, "a4");
    EXPECT_TRUE(dialog.options().passwords.isEmpty());
    // Both rows are removed, and the empty list disables the button again as at the start.
    dialog.list->selectAll();
    dialog.remove_button->click();
    EXPECT_FALSE(dialog.create->isEnabled());

    EXPECT_EQ(combine_filter_all(),
              "PDFs and images (*.pdf *.bmp *.gif *.jpeg *.jpg *.jpx *.jxr *.png *.tif *.tiff *.webp);;All files (*)");
    EXPECT_EQ(combine_filter_images(), "Images (*.bmp *.gif *.jpeg *.jpg *.jpx *.jxr *.png *.tif *.tiff *.webp)");
}

TEST_F(FileCommandsTest, CombineFromItsActionWritesThePagesOfEveryFileAndOpensThem)
{
    MainWindow* w = make_window();
    const QString a = pdf("in/a.pdf", 2);
    const QString b = pdf("in/b.pdf", 3);
    // Cleared so that the folder found here at the end can only come from this command.
    w->settings->last_directory.clear();
    dialogs->save_target = dir.filePath("in/Joined");  // no suffix typed
    when_shown<CombineDialog>([&](CombineDialog* dialog) {
        // Set before the click, since the add button asks the scripted dialogs for files at once.
        dialogs->files_to_open = {a, b};
        dialog->add_button->click();
        dialog->create->click();
    });
    w->act_combine->trigger();
    // The name typed as "Joined" gets the .pdf suffix.
    const QString target = dir.filePath("in/Joined.pdf");
    ASSERT_TRUE(QFileInfo::exists(target));
    ASSERT_NE(w->session(), nullptr);
    EXPECT_EQ(w->session()->path(), QFileInfo(target).absoluteFilePath());
    // 2 pages from the first file and 3 from the second.
    EXPECT_EQ(w->session()->page_count(), 5);
    EXPECT_EQ(w->settings->last_directory, QFileInfo(target).absolutePath());
    if (tool_available("pdfinfo")) {
        EXPECT_EQ(pdfinfo_field(target, "Pages"), "5");
    }
}

TEST_F(FileCommandsTest, ProtectedFilesOfOneNameAreAskedForByTheirPlace)
{
    MainWindow* w = make_window();
    const QString first = encrypted_pdf(dir, "a/locked.pdf", "secret", 1);
    const QString second = encrypted_pdf(dir, "b/locked.pdf", "other", 2);
    const QString target = dir.filePath("out.pdf");
    // A wrong answer asks again; each answer starts the combining anew.
    dialogs->passwords = {QString("wrong"), QString("secret"), QString("other")};
    // The first file is asked for twice, with "wrong" and then "secret", and the second once, with
    // "other". Because the work restarts after each answer, passwords already accepted have to be
    // kept. They must be kept by path: both files are named locked.pdf but need different
    // passwords.
    ASSERT_TRUE(w->combine_files({first, second}, target, {}));
    const QString prompt = "Password Required|locked.pdf is password protected.\n\nPassword:";
    EXPECT_EQ(dialogs->password_prompts, (QStringList{prompt, prompt, prompt}));
    EXPECT_EQ(w->session()->page_count(), 3);
    // The inputs' protection is not carried over to the combined file.
    EXPECT_FALSE(w->session()->is_protected());

    // Cancelling the question writes nothing and says nothing.
    dialogs->passwords = {std::nullopt};
    // The empty optional scripted above stands for a cancelled prompt.
    const QString other = dir.filePath("other.pdf");
    EXPECT_FALSE(w->combine_files({first}, other, {}));
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_TRUE(dialogs->boxes.isEmpty());
}

TEST_F(FileCommandsTest, CombineFailuresAreShownInItsBox)
{
    MainWindow* w = make_window();
    const QString bad = write_file(dir, "bad.png", "not a picture");
    EXPECT_FALSE(w->combine_files({bad}, dir.filePath("out.pdf"), {}));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs->boxes[0].title, "Combine Files");
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith("bad.png couldn't be read as an image: "));
    // A failed combining opens no document.
    EXPECT_TRUE(w->documents.isEmpty());
}

// Four files: one fine, one cut before its cross-reference table (repaired as it opens), one
// protected, one not a PDF. The unreadable one brings the dialog back with its list; the
// password typed before is not asked again, and the damaged file is named before anything
// is written.
TEST_F(FileCommandsTest, DamagedAndUnreadableInputsAreToldAndTheListComesBack)
{
    MainWindow* w = make_window();
    const QString good = pdf("in/good.pdf", 2);
    QByteArray cut = numbered_pdf(3);
    // Everything from the last "xref" on is dropped, so a reader finds no offset to start from and
    // has to rebuild the table from the objects.
    cut.truncate(cut.lastIndexOf("xref"));
    const QString damaged = write_file(dir, "in/cut.pdf", cut);
    const QString locked = encrypted_pdf(dir, "in/locked.pdf", "secret", 1);
    const QString bad = write_file(dir, "in/bad.pdf", "plain words");
    const QString target = dir.filePath("in/out.pdf");
    dialogs->save_target = target;
    // One password is scripted for three rounds of combining, so it has to be remembered when the
    // dialog comes back.
    dialogs->passwords = {QString("secret")};
    // In order: Ok closes the box about the unreadable file, No turns down the first damage
    // warning and brings the dialog back, and Yes accepts the second.
    dialogs->answers = {QMessageBox::Ok, QMessageBox::No, QMessageBox::Yes};
    QList<QStringList> listed;
    int shown = 0;
    // Runs once for each time the dialog is shown. Round one adds four files and fails on bad.pdf,
    // round two removes that file and is stopped by the No, and round three goes through with the
    // list untouched. It is a named std::function so that it can arm itself again.
    std::function<void(CombineDialog*)> act = [&](CombineDialog* dialog) {
        ++shown;
        if (shown == 1) {
            dialogs->files_to_open = {good, damaged, locked, bad};
            dialog->add_button->click();
        }
        if (shown == 2) {
            // Rows count from 0, so row 3 is bad.pdf, the last file added.
            dialog->list->setCurrentRow(3);
            dialog->remove_button->click();
        }
        // Taken after this round's edits, so the second entry already lacks bad.pdf. The third
        // shows that the list came back as it was left.
        listed << dialog->files();
        // Arranged before the click, because the next dialog opens within the same trigger() call.
        // Nothing is armed after round three: a watcher left behind would hold references to
        // locals of a finished test.
        if (shown < 3)
            QTimer::singleShot(0, [&] { when_shown<CombineDialog>(act); });
        dialog->create->click();
    };
    when_shown<CombineDialog>(act);
    w->act_combine->trigger();

    EXPECT_EQ(shown, 3);
    EXPECT_EQ(listed, (QList<QStringList>{{good, damaged, locked, bad}, {good, damaged, locked}, {good, damaged, locked}}));
    EXPECT_EQ(dialogs->password_prompts.size(), 1);
    ASSERT_EQ(dialogs->boxes.size(), 3);
    EXPECT_EQ(dialogs->boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith("bad.pdf couldn't be opened")) << dialogs->boxes[0].text.toStdString();
    for (int i : {1, 2}) {
        EXPECT_EQ(dialogs->boxes[i].icon, QMessageBox::Warning);
        EXPECT_EQ(dialogs->boxes[i].title, "Combine Files");
        EXPECT_EQ(dialogs->boxes[i].text, "This file was damaged and has been repaired; some of its content may be "
                                          "missing:\n\ncut.pdf\n\nCombine them anyway?");
    }
    ASSERT_NE(w->session(), nullptr);
    EXPECT_EQ(w->session()->path(), QFileInfo(target).absoluteFilePath());
    // 2 good pages, 3 recovered from the cut file and 1 from the protected one.
    EXPECT_EQ(w->session()->page_count(), 6);
}

TEST(PropertiesDialogTest, FactsAreShownAsTheFileHasThem)
{
    Facts facts;
    facts.file = "/docs/report.pdf";
    facts.file_size = 1234567;
    facts.pages = 3;
    facts.page_size = QString::fromUtf8("8.50 × 11.00 in (Letter)");
    facts.is_signed = true;
    // Thirteen fonts are one more than the label lists: it shows Font00 to Font11 and ends with an
    // ellipsis.
    for (int i = 0; i < 13; ++i)
        facts.fonts << QStringLiteral("Font%1").arg(i, 2, 10, QLatin1Char('0'));
    PropertiesDialog dialog({{"title", "Old"}, {"author", "A"}, {"subject", ""}, {"keywords", "k"}}, facts);
    EXPECT_EQ(dialog.windowTitle(), "Document Properties");
    EXPECT_GE(dialog.minimumWidth(), 520);
    EXPECT_EQ(dialog.ok->text(), "Save Changes");
    EXPECT_EQ(dialog.edits["title"]->text(), "Old");
    // A megabyte is 1,048,576 bytes here: 1,234,567 / 1,048,576 is about 1.177, shown as 1.18.
    EXPECT_EQ(dialog.fact_labels["Size"]->text(), "1.18 MB (1,234,567 bytes)");
    EXPECT_EQ(dialog.fact_labels["Pages"]->text(), "3");
    EXPECT_EQ(dialog.fact_labels["Digitally signed"]->text(), "Yes");
    EXPECT_EQ(dialog.fact_labels["Password protected"]->text(), "No");
    EXPECT_EQ(dialog.fact_labels["Fonts"]->text(),
              QString::fromUtf8("Font00, Font01, Font02, Font03, Font04, Font05, Font06, Font07, Font08, Font09, "
                                "Font10, Font11…"));
    EXPECT_EQ(fonts_text({}), "None");
    EXPECT_EQ(file_size_text(0), "0.00 MB (0 bytes)");
    // values() trims the text, so spaces typed around an unchanged title make no difference to it.
    dialog.edits["title"]->setText("  Old  ");
    EXPECT_EQ(dialog.values()["title"], "Old");
}

TEST_F(FileCommandsTest, ChangedPropertiesAreOneUndoStepAndReachTheSavedFile)
{
    MainWindow* w = make_window();
    const QString path = pdf("doc.pdf");
    ASSERT_TRUE(w->open_file(path));

    // Accepting unchanged values pushes nothing.
    when_shown<PropertiesDialog>([](PropertiesDialog* dialog) { dialog->ok->click(); });
    // trigger() returns only once the dialog is closed, so the undo stack can be checked on the
    // next line.
    w->act_properties->trigger();
    EXPECT_EQ(w->undo_stack()->count(), 0);

    when_shown<PropertiesDialog>([](PropertiesDialog* dialog) {
        dialog->edits["title"]->setText("  Annual Report  ");
        dialog->edits["author"]->setText("Ana");
        dialog->ok->click();
    });
    w->act_properties->trigger();
    // Two fields were changed, yet they form a single step.
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->undoText(), "Change Document Properties");
    EXPECT_EQ(get_metadata(*w->session())["title"], "Annual Report");
    // Saved before the undo below, so that pdfinfo, a separate program, can read the new values
    // from the file.
    ASSERT_TRUE(w->save());
    if (tool_available("pdfinfo")) {
        EXPECT_EQ(pdfinfo_field(path, "Title"), "Annual Report");
        EXPECT_EQ(pdfinfo_field(path, "Author"), "Ana");
    }
    w->undo_stack()->undo();
    EXPECT_EQ(get_metadata(*w->session())["title"], "");

    // Cancel pushes nothing either.
    when_shown<PropertiesDialog>([](PropertiesDialog* dialog) {
        dialog->edits["title"]->setText("Other");
        dialog->reject();
    });
    w->act_properties->trigger();
    // The undone step stays on the stack for redo, so the count would still be 1. The index is
    // what shows that nothing was pushed or redone.
    EXPECT_EQ(w->undo_stack()->index(), 0);
}

TEST_F(FileCommandsTest, CtrlDShowsThePropertiesAtOnceAndReadsTheFontsOnAWorker)
{
    // Forms that name each other four times on 24 levels: the fonts are found once each.
    MainWindow* w = make_window();
    // Following every path through such forms would take on the order of 4^24 visits, about 281
    // trillion, so the wait below succeeds only if a form already seen is skipped.
    ASSERT_TRUE(w->open_file(write_file(dir, "doubled.pdf", doubled_paths_pdf())));
    flush();
    struct Case {
        const char* what;
        bool wait_for_fonts;
    };
    // The second case closes the dialog without waiting for the fonts, so its font text is not
    // checked.
    for (const Case c : {Case{"read to the end", true}, Case{"closed while reading", false}}) {
        SCOPED_TRACE(c.what);
        // Keys reach window actions only in the active window.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        w->view->setFocus();
        QString pages, fonts;
        bool shown = false;
        when_shown<PropertiesDialog>([&](PropertiesDialog* dialog) {
            shown = true;
            pages = dialog->fact_labels["Pages"]->text();
            if (c.wait_for_fonts) {
                // qWaitFor keeps the event loop running, so the dialog stays alive while its fonts
                // are being read.
                EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->reading_fonts(); }, 30000));
                fonts = dialog->fact_labels["Fonts"]->text();
            }
            // Cancel stops a reading still under way.
            dialog->reject();
        });
        // The dialog opens and closes before keyClick returns, which is why the watcher is armed
        // first and its results can be checked straight after.
        QTest::keyClick(w->view, Qt::Key_D, Qt::ControlModifier);
        EXPECT_TRUE(shown);
        EXPECT_EQ(pages, "2");
        if (c.wait_for_fonts) {
            EXPECT_EQ(fonts, "Courier, Helvetica");
        }
        EXPECT_EQ(w->undo_stack()->count(), 0);
        // The document lent to the worker is back.
        EXPECT_EQ(get_metadata(*w->session())["title"], "");
        EXPECT_EQ(w->session()->page_count(), 2);
    }
}

namespace {

// Also keeps where each save dialog started.
class StartRecordingDialogs : public ScriptedDialogs {
public:
    // One entry for each save dialog, as title, starting path and filter joined by "|".
    QStringList save_starts;
    QString save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter) override
    {
        save_starts << title + "|" + start + "|" + filter;
        // The base class still gives the scripted answer, so recording does not change what the
        // command receives.
        return ScriptedDialogs::save_file(parent, title, start, filter);
    }
};

}  // namespace

TEST_F(FileCommandsTest, NewPdfFromImagesSuggestsScansBesideTheFirstPictureAndRecognizesText)
{
    const std::optional<QString> data = ocr::find_tessdata();
    if (!data || !ocr::available_languages(*data).contains("eng"))
        GTEST_SKIP() << "Tesseract's English language data isn't installed";
    auto scripted = std::make_unique<StartRecordingDialogs>();
    // Both plain pointers are taken before the move below empties the unique_ptr. The fixture's
    // own pointer is redirected as well, so that what is scripted later reaches the object now in
    // use.
    StartRecordingDialogs* recording = scripted.get();
    dialogs = scripted.get();
    set_window_dialogs(std::move(scripted));
    MainWindow* w = make_window();
    // With no folder remembered, the suggested one has to come from the first picture.
    w->settings->last_directory.clear();
    // Set to the language checked for above, so the test does not depend on the default settings.
    w->settings->ocr_language = "eng";
    w->settings->ocr_dpi = 150;

    QImage picture(900, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        // The painter has a block of its own so that it has finished before the picture is saved.
        QPainter painter(&picture);
        QFont font = painter.font();
        font.setPixelSize(90);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(picture.rect(), Qt::AlignCenter, "HELLO WORLD");
    }
    QDir().mkpath(dir.filePath("scans"));
    const QString png = dir.filePath("scans/page.png");
    ASSERT_TRUE(picture.save(png));

    // Differs from the suggested Scans.pdf, so the path opened below shows that the answer was
    // used, with .pdf added to it.
    dialogs->save_target = dir.filePath("scans/scan");
    when_shown<CombineDialog>([&](CombineDialog* dialog) {
        // Left as it is: recognition runs here because the dialog for images starts with it
        // checked.
        EXPECT_TRUE(dialog->ocr->isChecked());
        dialog->add_paths({png});
        dialog->create->click();
    });
    w->act_from_images->trigger();
    ASSERT_EQ(recording->save_starts.size(), 1);
    EXPECT_EQ(recording->save_starts[0],
              "Save New PDF As|" + dir.filePath("scans/Scans.pdf") + "|PDF files (*.pdf);;All files (*)");
    ASSERT_NE(w->session(), nullptr);
    EXPECT_EQ(w->session()->path(), QFileInfo(dir.filePath("scans/scan.pdf")).absoluteFilePath());
    // The recognized words are one undo step of the new document.
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_TRUE(ocr::page_has_ocr(w->session()->doc(), 0));
}
