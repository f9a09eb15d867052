// The export dialog and the window's Export command on real windows, checked on the files
// written.
#include "core/output/ghostscript.h"
#include "core/output/windows_office.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/output/export_dialog.h"
#include "ui/output/output_commands.h"
#include "ui/pages/page_range_edit.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTemporaryDir>

namespace vivuruzoriz::test {
namespace {

using output::ExportFormat;

// Picks the entry by the enum number stored as its item data, so the tests don't depend on the
// order or the wording of the list. For a format the box doesn't hold, findData gives -1 and the
// box ends up with nothing selected.
void choose(ExportDialog& d, ExportFormat fmt)
{
    d.format_box->setCurrentIndex(d.format_box->findData(int(fmt)));
}

// Reads the field's own hidden flag. isVisible would not do here, because it is also false for a
// field that belongs to a window not on screen.
bool row_shown(QWidget* field)
{
    return !field->isHidden();
}

TEST(ExportDialogTest, OpensOnTheFormatAndPagesAndListsEveryFormat)
{
    // Pages go in counted from 0 and in any order, while the line shows them counted from 1,
    // sorted and joined: {2, 0, 1} becomes 3, 1, 2 and reads "1-3". An empty list reads "all", as
    // the second dialog shows.
    ExportDialog d(10, {2, 0, 1}, false, true, {}, ExportFormat::TIFF);
    EXPECT_EQ(d.windowTitle(), "Export");
    // The number of entries is fixed here, so adding or dropping a format in the box means
    // changing it too.
    EXPECT_EQ(d.format_box->count(), 19);
    EXPECT_EQ(d.format_box->currentText(), "TIFF image (one per page)");
    EXPECT_EQ(d.pages_edit->line->text(), "1-3");
    EXPECT_EQ(d.buttons->button(QDialogButtonBox::Ok)->text(), "Export…");
    ExportDialog all(4, {}, false, true, {});
    EXPECT_EQ(all.pages_edit->line->text(), "all");
    EXPECT_EQ(all.format_box->currentText(), "PDF (just these pages)");
}

TEST(ExportDialogTest, EveryWrittenFormatCanBeChosenAndWord97SaysWhatItNeeds)
{
    ExportDialog d(3, {}, false, true, {});
    // A combo box has no switch for a single entry; the enabled flag and the tooltip belong to the
    // items of its model. The cast is asserted because the loop below dereferences the model on
    // each turn.
    auto* model = qobject_cast<QStandardItemModel*>(d.format_box->model());
    ASSERT_NE(model, nullptr);
    for (int i = 0; i < d.format_box->count(); ++i) {
        const auto fmt = ExportFormat(d.format_box->itemData(i).toInt());
        QStandardItem* item = model->item(i);
        // Word 97-2003 is the one format whose expected state depends on the computer. Where Word
        // is found, it goes through the other branch and must be enabled like the rest.
        if (fmt == ExportFormat::DOC && !output::office::available(QStringLiteral("word"))) {
            EXPECT_FALSE(item->isEnabled());
            EXPECT_EQ(item->toolTip(), "Word 97-2003 needs Microsoft Word on this computer.");
        } else {
            EXPECT_TRUE(item->isEnabled()) << output::value(fmt).toStdString();
        }
    }
}

TEST(ExportDialogTest, RowsFollowTheFormat)
{
    ExportDialog d(3, {}, false, true, {});
    d.show();
    struct Case {
        ExportFormat fmt;
        bool dpi, quality, compress, ocr;
    };
    // One dialog goes through all the cases in turn, so a row has to disappear again as well as
    // appear: quality is off for PNG, on for JPG and the picture PDF, and off again for TXT.
    for (const Case& c : QList<Case>{{ExportFormat::PDF, false, false, false, false},
                                     {ExportFormat::PNG, true, false, false, false},
                                     {ExportFormat::JPG, true, true, false, false},
                                     {ExportFormat::IMAGE_PDF, true, true, true, false},
                                     {ExportFormat::TXT, false, false, false, true}}) {
        choose(d, c.fmt);
        EXPECT_EQ(row_shown(d.dpi_box), c.dpi) << output::value(c.fmt).toStdString();
        EXPECT_EQ(row_shown(d.quality_box), c.quality) << output::value(c.fmt).toStdString();
        EXPECT_EQ(row_shown(d.compress_box), c.compress) << output::value(c.fmt).toStdString();
        EXPECT_EQ(row_shown(d.ocr_box), c.ocr) << output::value(c.fmt).toStdString();
    }
    // The last case left the dialog on TXT, so the picture PDF is chosen again before its compress
    // box is used. Quality only matters while compression is on, and unticking the box must take
    // that row away.
    choose(d, ExportFormat::IMAGE_PDF);
    d.compress_box->setChecked(false);
    EXPECT_FALSE(row_shown(d.quality_box));
    EXPECT_EQ(d.note_label->text(),
              "Pages become pictures: text can't be searched or copied, and links, forms and layers are dropped.");
}

TEST(ExportDialogTest, GrowsWhenAFormatAddsRows)
{
    ExportDialog d(3, {}, false, true, {}, ExportFormat::PDF);
    d.show();
    // Sizes are only worth measuring once the window system has shown the window and the first
    // layout has been done.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // The run starts and ends on PDF, so the dialog is measured while rows are added to the small
    // form and also after they have gone again.
    for (const ExportFormat fmt : {ExportFormat::IMAGE_PDF, ExportFormat::JPX, ExportFormat::PPTX, ExportFormat::PDF}) {
        choose(d, fmt);
        // Layout changes are posted as events. Without handling them here, the heights read below
        // would still be those of the previous format.
        QCoreApplication::processEvents();
        const std::string name = output::value(fmt).toStdString();
        // Every shown row gets at least the height it asks for: nothing is squashed.
        for (QWidget* field : {static_cast<QWidget*>(d.pages_edit), static_cast<QWidget*>(d.dpi_box),
                               static_cast<QWidget*>(d.quality_box), static_cast<QWidget*>(d.compress_box)}) {
            // A hidden row takes no part in the layout and keeps whatever size it had before, so
            // its height says nothing.
            if (field->isHidden())
                continue;
            EXPECT_GE(field->height(), field->sizeHint().height()) << name << " " << field->metaObject()->className();
        }
        if (!d.note_label->isHidden()) {
            // The height a wrapped text needs depends on its width, so the label is asked about
            // the width it really has. A longer note in the same dialog needs more lines, and this
            // catches one that is cut off.
            EXPECT_GE(d.note_label->height(), d.note_label->heightForWidth(d.note_label->width())) << name;
        }
        EXPECT_GE(d.height(), d.minimumSizeHint().height()) << name;
    }
}

TEST(ExportDialogTest, NotesAndTheExportButtonFollowThePages)
{
    // With Ghostscript the EPS form has no resolution row and no note about pictures. Both would
    // differ without it, so the checks below hold only where it is installed.
    if (!output::ghostscript::find())
        GTEST_SKIP() << "checks EPS as Ghostscript writes it, and Ghostscript is not installed";
    // The third argument marks the document as password protected. That has no effect on the EPS
    // notes, but the PDF note at the end of the test comes from it.
    ExportDialog d(5, {}, true, true, {}, ExportFormat::EPS);
    d.show();
    d.pages_edit->line->setText("1-3");
    EXPECT_EQ(d.note_label->text(), "Encapsulated PostScript holds one page: choose a single page.");
    EXPECT_FALSE(row_shown(d.dpi_box));
    d.pages_edit->line->setText("2");
    EXPECT_TRUE(d.note_label->isHidden());
    // Page 9 of a document with 5 pages is out of range, which turns the button off. The later
    // valid text has to turn it back on.
    d.pages_edit->line->setText("9");
    EXPECT_FALSE(d.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    choose(d, ExportFormat::PDF);
    d.pages_edit->line->setText("3,1,3");
    EXPECT_TRUE(d.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    // The typed order is kept and a repeated page counts once: "3,1,3" gives page 3, then page 1,
    // which is {2, 0} counted from 0.
    EXPECT_EQ(d.pages(), QList<int>({2, 0}));
    EXPECT_EQ(d.note_label->text(),
              "This document is password protected: you'll be asked whether to protect the new file too.");
}

TEST(ExportDialogTest, PostScriptWithoutGhostscriptIsOfferedAsPictures)
{
    // An empty folder serves as the whole search path, so Ghostscript can't be found even on a
    // computer that has it. The variable that can name it directly has to go as well.
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    const QByteArray configured = qgetenv("VIVURUZORIZ_GHOSTSCRIPT");
    qputenv("PATH", empty.path().toUtf8());
    qunsetenv("VIVURUZORIZ_GHOSTSCRIPT");
    // Confirms that the lookup really comes back empty before the dialog is built; otherwise the
    // checks below would say nothing about the fallback.
    ASSERT_FALSE(output::ghostscript::find().has_value());
    {
        // The inner block destroys the dialog before the environment is put back, so it lives
        // entirely in the state without Ghostscript.
        ExportDialog d(3, {}, false, true, {}, ExportFormat::PS);
        d.show();
        // The format stays on PostScript and can still be exported. What changes is the resolution
        // row, which now applies because the pages are turned into pictures.
        EXPECT_EQ(d.format_box->currentData().toInt(), int(ExportFormat::PS));
        EXPECT_TRUE(row_shown(d.dpi_box));
        EXPECT_EQ(d.note_label->text(), "Ghostscript isn't installed: the pages will be pictures in the PostScript file.");
        EXPECT_TRUE(d.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    }
    qputenv("PATH", path);
    // qgetenv gives an empty result for a variable that was not set, so in that case it is left
    // unset instead of being created with an empty value.
    if (!configured.isEmpty())
        qputenv("VIVURUZORIZ_GHOSTSCRIPT", configured);
}

TEST(ExportDialogTest, OcrBoxDisabledWithoutLanguageData)
{
    output::ExportOptions saved;
    saved.ocr_missing_text = true;
    // The fourth argument says that no language data is there. The saved options ask for OCR all
    // the same, and the missing data must win: the box is unticked and options() reports false, so
    // the export is not told to run OCR.
    ExportDialog d(2, {}, false, false, saved, ExportFormat::TXT);
    EXPECT_FALSE(d.ocr_box->isEnabled());
    EXPECT_FALSE(d.ocr_box->isChecked());
    EXPECT_EQ(d.ocr_box->toolTip(), "Tesseract OCR language data wasn't found.");
    EXPECT_FALSE(d.options().ocr_missing_text);
}

TEST(ExportNames, ChosenNameGetsTheFormatsExtension)
{
    EXPECT_EQ(with_format_extension("/d/scan", ExportFormat::PNG), "/d/scan.png");
    // An ending that isn't accepted for the format is kept and the right one is added after it, so
    // report.htm becomes report.htm.html. Accepted endings match in either case, and JPG also
    // takes .JPEG, so those names stay as typed.
    EXPECT_EQ(with_format_extension("/d/report.htm", ExportFormat::HTML), "/d/report.htm.html");
    EXPECT_EQ(with_format_extension("/d/photo.JPEG", ExportFormat::JPG), "/d/photo.JPEG");
    EXPECT_EQ(with_format_extension("/d/scan.TIFF", ExportFormat::TIFF), "/d/scan.TIFF");
}

// Drives the window's real actions while the fixture answers for the user. A test calls open
// first, then answer for the export dialog and save_target for the file name, and then triggers
// the action. The answer has to be ready beforehand, since the dialog comes up inside the trigger.
class ExportCommandTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    // Belongs to the window and is null until open has run, so answer and direct calls must come
    // after it.
    OutputCommands* commands = nullptr;

    // Returns nothing because ASSERT_TRUE leaves the function with a plain return, which a
    // function with a result would not allow.
    void open(int pages, const QString& name = QStringLiteral("doc.pdf"))
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(pdf(name, pages)));
        commands = w->output_commands;
    }
    void answer(std::function<void(ExportDialog&)> fill)
    {
        // Takes the place of the blocking dialog loop. fill is captured by value because the hook
        // runs later, after answer has returned.
        commands->run_dialog = [fill](QDialog& dialog) {
            auto* typed = dynamic_cast<ExportDialog*>(&dialog);
            if (!typed) {
                ADD_FAILURE() << "another dialog was shown";
                // Both results are turned into int because a lambda without a stated return type
                // needs the same type from each return. Rejecting the dialog ends the command as
                // if the user had cancelled.
                return int(QDialog::Rejected);
            }
            fill(*typed);
            return int(QDialog::Accepted);
        };
    }
};

TEST_F(ExportCommandTest, ExportMenuEntryWritesPicturesAndRemembersTheChoice)
{
    open(3);
    answer([](ExportDialog& d) {
        choose(d, ExportFormat::PNG);
        d.pages_edit->line->setText("3,1");
        d.dpi_box->setValue(72);
    });
    const QString out = dir.filePath("out/scan");
    QDir().mkpath(dir.filePath("out"));
    // The name has no ending on purpose. For pictures it serves as a stem: each page adds its own
    // number in three digits and the ending, so page 3 goes to scan_p003.png.
    dialogs->save_target = out;
    w->act_export->trigger();
    EXPECT_TRUE(QFile::exists(dir.filePath("out/scan_p003.png")));
    EXPECT_TRUE(QFile::exists(dir.filePath("out/scan_p001.png")));
    EXPECT_EQ(w->statusBar()->currentMessage(), "Exported 2 page(s) to 2 files");
    // The choice is remembered by its text name and not by the enum number. The folder kept is the
    // one that holds the chosen file.
    EXPECT_EQ(w->settings->export_format, "png");
    EXPECT_EQ(w->settings->export_dpi, 72);
    EXPECT_EQ(w->settings->last_directory, dir.filePath("out"));
}

TEST_F(ExportCommandTest, ExportMenuEntryWritesAWorkbook)
{
    open(2);
    answer([](ExportDialog& d) { choose(d, ExportFormat::XLSX); });
    const QString out = dir.filePath("book.xlsx");
    dialogs->save_target = out;
    w->act_export->trigger();
    const QByteArray bytes = read_file(out);
    // A workbook is a ZIP archive, and those begin with the letters PK. This tells a real workbook
    // from some other output under the same name.
    EXPECT_TRUE(bytes.startsWith("PK"));
    EXPECT_EQ(w->settings->export_format, "xlsx");
}

TEST_F(ExportCommandTest, NoExportReplacesTheOpenDocument)
{
    open(2);
    const QString own = w->session()->path();
    const QByteArray before = read_file(own);
    // Calls the export directly, past both dialogs, with the open document's own path as the
    // target. An empty result means that no file was written, and the bytes read before and after
    // prove that the document was left alone.
    EXPECT_TRUE(commands->export_to(ExportFormat::IMAGE_PDF, {0, 1}, own, {}).isEmpty());
    EXPECT_EQ(read_file(own), before);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Export Failed");
    EXPECT_EQ(dialogs->boxes.last().text,
              "The export could not be completed:\n\nChoose a different file: exporting can't overwrite the open document.");
}

TEST_F(ExportCommandTest, FailuresShowTheirSentence)
{
    open(2);
    // Pages count from 0 here, so a document of 2 pages has 0 and 1, and 5 lies outside. The error
    // must come without leaving an empty or partial text file behind.
    EXPECT_TRUE(commands->export_to(ExportFormat::TXT, {5}, dir.filePath("x.txt"), {}).isEmpty());
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().text, "The export could not be completed:\n\nPage number out of range.");
    EXPECT_FALSE(QFile::exists(dir.filePath("x.txt")));
}

TEST_F(ExportCommandTest, ExtractPagesWritesAPdfOfThosePages)
{
    open(4);
    answer([](ExportDialog& d) {
        EXPECT_EQ(d.fmt(), ExportFormat::PDF);
        d.pages_edit->line->setText("2-3");
    });
    dialogs->save_target = dir.filePath("part");
    w->act_export_pages->trigger();
    // The name was given as "part", so finding part.pdf shows that the ending was added. The file
    // is opened again to count its pages, since the status message alone would not prove what was
    // written.
    auto back = PdfSession::open(dir.filePath("part.pdf"));
    EXPECT_EQ(back->page_count(), 2);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Exported 2 pages to part.pdf");
}

TEST_F(ExportCommandTest, PagesDefaultToAllUnlessPagesAreSelected)
{
    open(5);
    QString shown;
    // Notes what the pages line offers and then cancels, so no file is written and the same window
    // can serve all the cases.
    commands->run_dialog = [&shown](QDialog& dialog) {
        shown = dynamic_cast<ExportDialog&>(dialog).pages_edit->line->text();
        return int(QDialog::Rejected);
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QAction* action;
        QString pages;
    };
    // The order matters, because the window carries its state from one case to the next. The cases
    // without a selection come first; the last two each set their own. Neighbouring pages {1, 2}
    // read "2-3", while {0, 4} stay apart as "1,5".
    const QList<Case> cases{
        {"first page current", [] {}, w->act_export, "all"},
        {"a later page current", [this] { w->view->go_to_page(3); }, w->act_export, "all"},
        {"extract with a page current", [] {}, w->act_export_pages, "all"},
        {"two pages selected", [this] { w->thumbnails->select_pages({1, 2}); }, w->act_export, "2-3"},
        {"extract with pages selected", [this] { w->thumbnails->select_pages({0, 4}); }, w->act_export_pages, "1,5"},
    };
    for (const Case& c : cases) {
        c.arrange();
        QCoreApplication::processEvents();
        // Emptied each time so that a command that shows no dialog can't pass on the text left by
        // the case before.
        shown.clear();
        c.action->trigger();
        EXPECT_EQ(shown, c.pages) << c.what;
    }
}

TEST_F(ExportCommandTest, Word97IsOffWithItsReasonAndNeverWritesAnotherFormat)
{
    if (output::office::available(QStringLiteral("word")))
        GTEST_SKIP() << "Microsoft Word is installed: Word 97-2003 can be written here";
    open(2);
    bool dialog_shown = false;
    // Would accept the dialog if one came up, and with the save target below an export could then
    // run to its end. The flag and the file checks at the end would both notice.
    commands->run_dialog = [&dialog_shown](QDialog&) {
        dialog_shown = true;
        return int(QDialog::Accepted);
    };
    dialogs->save_target = dir.filePath("old.doc");
    const QString reason = "Word 97-2003 needs Microsoft Word on this computer.";

    // File > Export To > Microsoft Word > Word 97-2003 Document, clicked in the open menu.
    const auto sub = [](QMenu* menu, const QString& title) -> QMenu* {
        // Accepts a null menu and returns null when no title matches, so the calls can be nested
        // and one check at the end covers the whole path. Titles are compared with their &
        // shortcut marks.
        for (QAction* a : menu ? menu->actions() : QList<QAction*>{})
            if (a->menu() && a->menu()->title() == title)
                return a->menu();
        return nullptr;
    };
    QMenu* file = nullptr;
    for (QAction* a : w->menuBar()->actions())
        if (a->menu() && a->menu()->title() == "&File")
            file = a->menu();
    QMenu* word = sub(sub(file, "Expor&t To"), "Microsoft &Word");
    ASSERT_NE(word, nullptr);
    QAction* entry = nullptr;
    for (QAction* a : word->actions())
        if (a->text() == "Word &97-2003 Document")
            entry = a;
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_EQ(entry->toolTip(), reason);
    EXPECT_EQ(entry->statusTip(), reason);
    // popup shows the menu and returns at once, where exec would wait for a choice. The entry's
    // rectangle is only used once the menu is visible.
    word->popup(QPoint(10, 10));
    QTRY_VERIFY(word->isVisible());
    QTest::mouseClick(word, Qt::LeftButton, {}, word->actionGeometry(entry).center());
    QCoreApplication::processEvents();
    word->hide();
    EXPECT_FALSE(dialog_shown);
    // A document shown again does not turn it back on.
    ASSERT_TRUE(w->open_file(pdf("other.pdf", 1)));
    // Opening a document sets the actions' states anew, and that must not enable an entry whose
    // reason lies with the computer and not with the document.
    EXPECT_FALSE(entry->isEnabled());

    // Any other way in says why and opens no export.
    commands->export_dialog(ExportFormat::DOC);
    EXPECT_FALSE(dialog_shown);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Export");
    EXPECT_EQ(dialogs->boxes.last().text, reason);
    EXPECT_FALSE(QFile::exists(dir.filePath("old.doc")));
    // This is the name a silent switch to PDF would give, since an ending that doesn't fit the
    // format is kept and the new one added after it.
    EXPECT_FALSE(QFile::exists(dir.filePath("old.doc.pdf")));
}

}  // namespace
}  // namespace vivuruzoriz::test

namespace vivuruzoriz::test {
namespace {

TEST_F(ExportCommandTest, PrintWithoutPrintersSaysWhereToAddOne)
{
    // The message depends on what the system reports, so the test can only run where no printer is
    // set up.
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this computer has printers";
    open(1);
    // The menu bar that carries Ctrl+P comes with the menus; the window's action is the command.
    w->act_print->trigger();
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Printer Unavailable");
    EXPECT_EQ(dialogs->boxes.last().text, "No printers are installed on this computer.\n\nAdd a printer in your "
                                          "system's printer settings, then print again.");
}

}  // namespace
}  // namespace vivuruzoriz::test
