// The Create PDF, Export PDF and Prepare Form start pages in the centre of a real window:
// their choices, the document column and the services their big button calls.
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/shell/tool_panes.h"
#include "ui/recognition/extras_ui.h"
#include "ui/shell/start_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Each test gets one fresh window. page() switches that window's centre to a tool's start page and
// visible_rows() reads the page's choices as the user sees them, so the tests can compare both
// without touching the window's layout.
class StartPagesTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void SetUp() override
    {
        // The base fixture is set up first, because make_window() belongs to it; after this w is
        // set for the whole test body.
        MainWindowTest::SetUp();
        w = make_window();
    }
    template <class Page>
    Page* page(ToolKey tool)
    {
        // Goes through show_center() and then looks at what the centre really holds. The cast
        // gives null when the centre shows a page of another type, which is why callers assert the
        // result before using it.
        w->show_center(tool);
        return qobject_cast<Page*>(w->central->currentWidget());
    }
    // Hidden rows stay in the list and keep their numbers, so a position in this result can differ
    // from the row that setCurrentRow() takes. Prepare Form without a document hides its Open File
    // row and yields three names here.
    static QStringList visible_rows(StartPage* page)
    {
        QStringList out;
        for (int row = 0; row < page->list->count(); ++row)
            if (!page->list->isRowHidden(row))
                out.append(page->list->item(row)->text());
        return out;
    }
};

TEST_F(StartPagesTest, AWindowWithoutDocumentsShowsEachStartPageInItsCentre)
{
    auto* create = page<CreatePage>(ToolKey::CREATE);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->objectName(), QStringLiteral("startPage"));
    EXPECT_EQ(visible_rows(create), (QStringList{QStringLiteral("Single File"), QStringLiteral("Multiple Files"),
                                                 QStringLiteral("Scanner"), QStringLiteral("Web Page"),
                                                 QStringLiteral("Clipboard"), QStringLiteral("Blank Page")}));
    EXPECT_EQ(create->go->text(), QStringLiteral("Create"));
    // Create works without an open document, so it has no document column at all. Prepare Form
    // does have one and only hides it, as the check on its document_box below shows.
    EXPECT_FALSE(create->document_box);

    auto* exporting = page<ExportPage>(ToolKey::EXPORT);
    ASSERT_TRUE(exporting);
    // Export needs a document: without one its column says so and the big button is off, though it
    // keeps its caption.
    EXPECT_EQ(exporting->thumb->text(), QStringLiteral("No document"));
    EXPECT_EQ(exporting->file_label->text(), QStringLiteral("Open a PDF first."));
    EXPECT_FALSE(exporting->go->isEnabled());
    EXPECT_EQ(exporting->go->text(), QStringLiteral("Export"));

    auto* form = page<PrepareFormPage>(ToolKey::PREPARE_FORM);
    ASSERT_TRUE(form);
    EXPECT_EQ(visible_rows(form),
              (QStringList{QStringLiteral("Single File"), QStringLiteral("Scanner"), QStringLiteral("Create New")}));
    // With Open File hidden, the current choice has to be a row the user can see, here Single File
    // with the key "file".
    EXPECT_EQ(form->current().key, QStringLiteral("file"));
    // isVisibleTo() asks whether the box would show if the page did, so the answer doesn't depend
    // on the window being on screen.
    EXPECT_FALSE(form->document_box->isVisibleTo(form));

    // The pages are made once and kept.
    EXPECT_EQ(page<CreatePage>(ToolKey::CREATE), create);
    // No tool means the ordinary document view, which shares the centre with the start pages.
    EXPECT_EQ(w->center_for(std::nullopt), w->view);
}

TEST_F(StartPagesTest, ALongHeadingWrapsWhereTheCentreIsNarrow)
{
    const QString title = QStringLiteral("To begin select a file, scan a document or start from scratch");
    auto* form = page<PrepareFormPage>(ToolKey::PREPARE_FORM);
    ASSERT_TRUE(form);
    w->resize(700, 700);
    QLabel* heading = nullptr;
    // The heading is found by its full text; heading stays null if no label carries it, and the
    // assertion then ends the test before the pointer is used.
    for (QLabel* label : form->findChildren<QLabel*>())
        if (label->text() == title)
            heading = label;
    ASSERT_TRUE(heading);
    // Resizing takes effect through events, so this waits until the page is really narrower than
    // the 700 pixels asked for the window.
    QTRY_VERIFY(heading->isVisible() && form->width() < 700);
    // Layout work still queued is done now, so the heights read below are the settled ones.
    QCoreApplication::processEvents();
    const QFontMetrics metrics(heading->font());
    // Precondition of the test: on one line the title is wider than the page. Without it the
    // checks below would pass with no wrapping at all.
    ASSERT_GT(metrics.horizontalAdvance(title), form->width()) << "the heading must not fit on one line here";
    // Measures the height the wrapped title needs at the label's present width. The 10000 only
    // gives the text more room downwards than it can use.
    const QRect needed = metrics.boundingRect(QRect(0, 0, heading->width(), 10000),
                                              int(Qt::AlignCenter | Qt::TextWordWrap), title);
    EXPECT_LE(heading->geometry().right(), form->width());
    EXPECT_GE(heading->height(), needed.height()) << "every line of the heading is shown";
}

TEST_F(StartPagesTest, TheToolStripBringsTheCreatePageAndANewPdfClosesTheTool)
{
    // value() gives null for a tool that has no action on the strip, so a missing entry stops the
    // test here and not at trigger().
    QAction* create_tool = w->tool_panes->strip_actions.value(ToolKey::CREATE);
    ASSERT_TRUE(create_tool);
    create_tool->trigger();
    // Reads the centre directly. page() would call show_center() itself and so hide a strip action
    // that does nothing.
    auto* create = qobject_cast<CreatePage*>(w->central->currentWidget());
    ASSERT_TRUE(create);
    // Rows count from 0, so 5 is Blank Page, the last of the six choices.
    create->list->setCurrentRow(5);
    // The answer to the save question must be in place before the click, because the click runs
    // the whole command.
    dialogs->save_target = dir.filePath(QStringLiteral("blank.pdf"));
    create->go->click();
    EXPECT_EQ(w->documents.size(), 1);
    // Making the PDF ends the tool: no pane is current and the centre goes back to the document
    // view.
    EXPECT_FALSE(w->tool_panes->current);
    EXPECT_EQ(w->central->currentWidget(), w->view);
}

TEST_F(StartPagesTest, TheDocumentColumnFollowsTheShownDocumentAndShortensLongNames)
{
    // The two names lie on either side of the limit. A stem of 26 letters is shown whole; one of
    // 27 characters keeps its first 26, then an ellipsis, and the extension stays readable.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("abcdefghijklmnopqrstuvwxyz.pdf"), QStringLiteral("abcdefghijklmnopqrstuvwxyz.pdf")},
        {QStringLiteral("abcdefghijklmnopqrstuvwxyz1.pdf"), QStringLiteral("abcdefghijklmnopqrstuvwxyz….pdf")},
    };
    for (const auto& [name, shown] : cases) {
        ASSERT_TRUE(w->open_file(pdf(name, 1)));
        auto* exporting = page<ExportPage>(ToolKey::EXPORT);
        ASSERT_TRUE(exporting);
        EXPECT_EQ(exporting->file_label->text(), shown);
        // The tooltip holds the full name in both cases, so a shortened label loses nothing.
        EXPECT_EQ(exporting->file_label->toolTip(), name);
        EXPECT_FALSE(exporting->thumb->pixmap().isNull());
        EXPECT_TRUE(exporting->go->isEnabled());
        // Puts the document view back, so the next round has to bring the export page up again and
        // show the newly opened file in it.
        w->show_center(std::nullopt);
    }

    // Prepare Form brings Open File back and makes it current.
    auto* form = page<PrepareFormPage>(ToolKey::PREPARE_FORM);
    EXPECT_EQ(visible_rows(form).first(), QStringLiteral("Open File"));
    // With a document open the current choice moves from "file" to "current", the opposite of the
    // windowless-document case in the first test.
    EXPECT_EQ(form->current().key, QStringLiteral("current"));
    EXPECT_TRUE(form->document_box->isVisibleTo(form));
    EXPECT_TRUE(form->change_file->isVisibleTo(form));
}

TEST_F(StartPagesTest, ExportKindsKeepTheirOwnFormat)
{
    auto* exporting = page<ExportPage>(ToolKey::EXPORT);
    // This is the format the image kind starts with, before anything has been chosen.
    EXPECT_EQ(exporting->format(QStringLiteral("image")), output::ExportFormat::JPG);
    // choose() takes the texts shown on the page, while current() and format() answer by key:
    // "Image" becomes "image".
    exporting->choose(QStringLiteral("Image"), QStringLiteral("Multi-page TIFF"));
    EXPECT_EQ(exporting->current().key, QStringLiteral("image"));
    exporting->choose(QStringLiteral("More Formats"), QStringLiteral("PostScript"));
    // Choosing PostScript under More Formats leaves the image kind at multi-page TIFF, and Word,
    // which was never touched, still has DOCX. Each kind remembers its own format.
    EXPECT_EQ(exporting->format(QStringLiteral("image")), output::ExportFormat::TIFF_MULTI);
    EXPECT_EQ(exporting->format(QStringLiteral("more")), output::ExportFormat::PS);
    EXPECT_EQ(exporting->format(QStringLiteral("word")), output::ExportFormat::DOCX);
    // Without a document the gear buttons and the big button do nothing.
    for (QToolButton* gear : exporting->findChildren<QToolButton*>())
        gear->click();
    // run() reports false when it made nothing, and the empty list of boxes shows that none of the
    // clicks above raised a message either.
    EXPECT_FALSE(exporting->run());
    EXPECT_TRUE(dialogs->boxes.isEmpty());
}

TEST_F(StartPagesTest, SingleFilePicksAFileFirstAndMakesAPdfThatOpensInItsOwnTab)
{
    auto* create = page<CreatePage>(ToolKey::CREATE);
    // Cancelling the picker leaves the page as it was.
    EXPECT_FALSE(create->run());
    // A cancelled pick leaves no half-made state: no file is remembered and no document opened.
    EXPECT_FALSE(create->chosen_file);
    EXPECT_TRUE(w->documents.isEmpty());

    const QString notes = write_file(dir, QStringLiteral("a-rather-long-name-for-notes.txt"), "first line\nsecond\n");
    // Scripts the picker's next answer; until now it had none, which is what made the run above
    // count as cancelled.
    dialogs->files_to_open = {notes};
    ASSERT_TRUE(create->pick_file());
    // The tile keeps the first 22 characters and an ellipsis, so here the extension is cut too,
    // unlike in the document column. The tooltip gives the full path.
    EXPECT_EQ(create->tile->text(), QStringLiteral("a-rather-long-name-for…"));
    EXPECT_EQ(create->tile->toolTip(), notes);
    EXPECT_TRUE(create->select_link->text().contains(QStringLiteral("Change File")));

    dialogs->save_target = dir.filePath(QStringLiteral("notes.pdf"));
    // The file is already chosen, so this run only needs the save name set above.
    EXPECT_TRUE(create->run());
    ASSERT_EQ(w->documents.size(), 1);
    EXPECT_EQ(QFileInfo(w->session()->path()).fileName(), QStringLiteral("notes.pdf"));
    // A successful run forgets the chosen file and the link offers Select a File again, so the
    // next run starts afresh.
    EXPECT_FALSE(create->chosen_file);
    EXPECT_TRUE(create->select_link->text().contains(QStringLiteral("Select a File")));
}

TEST_F(StartPagesTest, HelpScannerAndUnavailableChoicesSayWhy)
{
    auto* create = page<CreatePage>(ToolKey::CREATE);
    create->show_help();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Help"));
    // Help speaks about the choice that is current; no row was selected in this test, so that is
    // Single File.
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("Single File: \n\nThe new PDF opens in a tab of its own; the "
                                                     "original files aren't changed."));

    create->list->setCurrentRow(2);
    // The big button's caption follows the selected row: Scan here, Create for the row the page
    // starts with.
    EXPECT_EQ(create->go->text(), QStringLiteral("Scan"));
    create->go->click();
    // The list of boxes keeps growing and still holds the Help box, so the newest one is read from
    // its end.
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Scanner"));
#ifndef Q_OS_WIN
    // Not "check the cable": this system has no scanning at all.
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("Scanning isn't available on this system."));
    EXPECT_EQ(w->act_scan_create->statusTip(), QStringLiteral("Scanning isn't available on this system."));
    EXPECT_EQ(w->act_scan_insert->toolTip(), QStringLiteral("Scanning isn't available on this system."));
#endif
    // Stands outside the platform condition, so it holds for the scanner message on every system.
    EXPECT_FALSE(dialogs->boxes.last().text.contains(QStringLiteral("Windows")));

    // Web Page asks for the address; cancelling it makes nothing and leaves the page as it was.
    create->list->setCurrentRow(3);
    EXPECT_TRUE(create->go->isEnabled());
    EXPECT_FALSE(create->current().description.contains(QStringLiteral("Microsoft")));
    QString asked;
    // Returning nullopt plays a user who cancels the question. The stored title proves that the
    // question was asked, so the false from run() comes from cancelling it.
    w->extras->ask_text = [&asked](const QString& title, const QString&, const QString&) -> std::optional<QString> {
        asked = title;
        return std::nullopt;
    };
    EXPECT_FALSE(create->run());
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_TRUE(w->documents.isEmpty());

    // Blank Page makes, saves and opens a new document.
    create->list->setCurrentRow(5);
    dialogs->save_target = dir.filePath(QStringLiteral("blank.pdf"));
    EXPECT_TRUE(create->run());
    EXPECT_EQ(w->documents.size(), 1);
}

TEST_F(StartPagesTest, ChangeFlipsFormAutoDetectionAndTheSettingPersists)
{
    auto* form = page<PrepareFormPage>(ToolKey::PREPARE_FORM);
    // The default is on; the rest of the test depends on starting from there, since the link flips
    // the value and doesn't set it.
    ASSERT_TRUE(w->settings->form_auto_detect);
    EXPECT_EQ(form->detect_line->text(), QStringLiteral("Form field auto detection is ON."));
    // The link is part of a label's rich text, so the label is found by the markup around the word
    // Change.
    QLabel* change = nullptr;
    for (QLabel* label : form->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral(">Change<")))
            change = label;
    ASSERT_TRUE(change);
    // Sends the signal a click on the link would send, so the test needs no pixel position inside
    // the text.
    emit change->linkActivated(QStringLiteral("#"));
    EXPECT_EQ(form->detect_line->text(), QStringLiteral("Form field auto detection is OFF."));
    // Loads the settings from disk again, which shows that the flip was written at once and not
    // only kept in memory.
    EXPECT_FALSE(storage::load_settings(w->profile.settings_dir()).form_auto_detect);
    EXPECT_FALSE(form->signatures->isChecked());
}

}  // namespace
}  // namespace vivuruzoriz::test
