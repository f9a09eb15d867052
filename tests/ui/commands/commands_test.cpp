// The undo steps over pages and the whole document, run on real windows and stacks and
// checked on the document afterwards (and on saved files opened again).
#include "core/editing/drawings.h"
#include "core/markup/markup.h"
#include "core/navigation/links.h"
#include "core/mupdf/content_objects.h"
#include "core/pages/page_contents.h"
#include "core/pages/page_labels.h"
#include "core/document/properties.h"
#include "core/text/words.h"
#include "main_window_fixture.h"
#include "ui/commands/content_commands.h"
#include "ui/commands/document_commands.h"
#include "ui/commands/page_commands.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QFile>
#include <QMessageBox>
#include <QStatusBar>
#include <QUndoCommand>
#include <QUndoStack>

namespace vivuruzoriz::test {
namespace {

// Gives the tests a window with a numbered document and short ways to read its state. The readers
// go to the session or the view at the time of the call, so they show the document as it is after
// a push, an undo or a redo.
class CommandsTest : public MainWindowTest {
protected:
    // Null until open() or the test itself makes a window; the helpers below use it without a
    // check.
    MainWindow* w = nullptr;
    QString path;

    // A failed ASSERT ends only this helper, not the test that called it.
    void open(int pages)
    {
        w = make_window();
        path = pdf(QStringLiteral("doc.pdf"), pages);
        ASSERT_TRUE(w->open_file(path));
    }

    // The page numbers the pages say, in their current order ("1 2 3").
    QString order() const { return order_of(*w->session()); }

    // Takes the words of a page, drops "Page " and joins what is left with spaces. A page without
    // text adds an empty string but keeps its place, so a blank page in front of three others
    // reads " 1 2 3".
    static QString order_of(PdfSession& s)
    {
        QStringList out;
        for (int i = 0; i < s.page_count(); ++i) {
            QString text = selection_text(page_words(s, i)).simplified();
            out.append(text.remove(QStringLiteral("Page ")));
        }
        return out.join(QLatin1Char(' '));
    }

    int rotation(int page) const { return mupdf::page_boxes(w->session()->doc(), page).rotate; }

    QList<int> selection() const { return w->selected_pages(); }
    int current() const { return w->view->current_page(); }
    QUndoStack* stack() const { return w->undo_stack(); }
};

TEST_F(CommandsTest, LabelsNameThePagesAndTheDirection)
{
    open(5);
    struct Case {
        std::unique_ptr<QUndoCommand> command;
        QString label;
    };
    // The commands are only built, not pushed, so their labels can be checked even for steps that
    // couldn't run, such as a deletion of no pages.
    std::vector<Case> cases;
    cases.push_back({std::make_unique<DeletePagesCommand>(w, QList<int>{2}), "Delete Page"});
    // Only a count of exactly one gets the singular; 0 takes the plural with its number.
    cases.push_back({std::make_unique<DeletePagesCommand>(w, QList<int>{}), "Delete 0 Pages"});
    cases.push_back({std::make_unique<MovePagesCommand>(w, QList<int>{1, 2, 3, 0, 4}, QList<int>{1, 2, 3}),
                     "Move 3 Pages"});
    cases.push_back({std::make_unique<RotatePagesCommand>(w, QList<int>{0, 1}, -90),
                     QStringLiteral("Rotate 2 Pages 90\u00B0 Counterclockwise")});
    cases.push_back({std::make_unique<RotatePagesCommand>(w, QList<int>{3}, 180),
                     QStringLiteral("Rotate Page 180\u00B0 Clockwise")});
    cases.push_back({std::make_unique<InsertBlankPageCommand>(w, 0), "Insert Blank Page"});
    cases.push_back({std::make_unique<InsertPdfPagesCommand>(w, QByteArray(), 0, "Clipboard"),
                     "Insert Pages from Clipboard"});
    cases.push_back({std::make_unique<CropCommand>(w, QList<int>{0}, CropOptions{}), "Crop Pages"});
    cases.push_back({std::make_unique<PageLabelsCommand>(w, QList<LabelRule>{}, QList<LabelRule>{LabelRule{}}),
                     "Set Page Labels"});
    cases.push_back({std::make_unique<PageLabelsCommand>(w, QList<LabelRule>{LabelRule{}}, QList<LabelRule>{}),
                     "Remove Page Labels"});
    cases.push_back({std::make_unique<SetMetadataCommand>(w, QMap<QString, QString>{}, QMap<QString, QString>{}),
                     "Change Document Properties"});
    for (const Case& c : cases) {
        EXPECT_EQ(c.command->text(), c.label);
        // QUndoStack never merges commands whose id is -1, so two steps of the same kind stay two
        // undo steps.
        EXPECT_EQ(c.command->id(), -1);
    }
}

TEST_F(CommandsTest, DeletingPagesFocusesAndUndoPutsThemBackSelected)
{
    open(5);
    // The indexes count from 0 and come unsorted: 3 and 1 are the pages that say 4 and 2. The view
    // then goes to 1, the lowest index deleted.
    w->push_command(new DeletePagesCommand(w, {3, 1}));
    EXPECT_EQ(order(), "1 3 5");
    EXPECT_EQ(current(), 1);
    EXPECT_TRUE(w->is_dirty());
    stack()->undo();
    EXPECT_EQ(order(), "1 2 3 4 5");
    // The selection comes back in ascending order, not in the order given to the command.
    EXPECT_EQ(selection(), (QList<int>{1, 3}));
    EXPECT_EQ(current(), 1);
    // The stack is back at the state that was opened, so the window no longer counts as changed.
    EXPECT_FALSE(w->is_dirty());
    stack()->redo();
    EXPECT_EQ(order(), "1 3 5");
    // Deleting the last pages focuses the new last page.
    w->push_command(new DeletePagesCommand(w, {2}));
    EXPECT_EQ(order(), "1 3");
    EXPECT_EQ(current(), 1);
}

TEST_F(CommandsTest, MovingTheLastPageFirstAndBack)
{
    open(4);
    // The first list gives, for each new place, the old index of the page that goes there: {3, 0,
    // 1, 2} puts page 4 first. The second names the pages moved, which are selected at their new
    // places and, after an undo, at their old ones.
    w->push_command(new MovePagesCommand(w, {3, 0, 1, 2}, {3}));
    EXPECT_EQ(order(), "4 1 2 3");
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(selection(), QList<int>{0});
    stack()->undo();
    EXPECT_EQ(order(), "1 2 3 4");
    EXPECT_EQ(current(), 3);
    EXPECT_EQ(selection(), QList<int>{3});
}

TEST_F(CommandsTest, BlankPageAndRotationUndoAndRedo)
{
    open(3);
    w->push_command(new InsertBlankPageCommand(w, 0));
    EXPECT_EQ(order(), " 1 2 3");
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(selection(), QList<int>{0});
    stack()->undo();
    EXPECT_EQ(order(), "1 2 3");
    EXPECT_EQ(current(), 0);

    w->push_command(new RotatePagesCommand(w, {2, 0}, 90));
    EXPECT_EQ(rotation(0), 90);
    EXPECT_EQ(rotation(1), 0);
    EXPECT_EQ(rotation(2), 90);
    EXPECT_EQ(selection(), (QList<int>{0, 2}));
    // The turn is added to the angle the page already has: 90 - 180 is -90, stored as 270.
    w->push_command(new RotatePagesCommand(w, {0}, -180));
    EXPECT_EQ(rotation(0), 270);
    stack()->undo();
    stack()->undo();
    EXPECT_EQ(rotation(0), 0);
    EXPECT_EQ(rotation(2), 0);
    // Only the first rotation is redone, so the page must show 90 and not 270.
    stack()->redo();
    EXPECT_EQ(rotation(0), 90);
}

TEST_F(CommandsTest, InsertedPagesComeBackFromTheKeptBytesAfterTheSourceIsGone)
{
    open(2);
    const QString source = write_file(dir, QStringLiteral("source.pdf"), numbered_pdf(3));
    const QByteArray bytes = read_file(source);
    // The command gets the bytes and not the path; the name is for its label. The three pages go
    // in at index 1, between the two existing ones.
    w->push_command(new InsertPdfPagesCommand(w, bytes, 1, QStringLiteral("source.pdf")));
    EXPECT_EQ(order(), "1 1 2 3 2");
    EXPECT_EQ(selection(), (QList<int>{1, 2, 3}));
    // With the file gone, the redo below can succeed only from the bytes the command holds.
    ASSERT_TRUE(QFile::remove(source));
    stack()->undo();
    EXPECT_EQ(order(), "1 2");
    EXPECT_EQ(current(), 0);
    stack()->redo();
    EXPECT_EQ(order(), "1 1 2 3 2");
}

TEST_F(CommandsTest, CropRedoPutsBackTheFirstBoxes)
{
    open(2);
    CropOptions options;
    options.margins = Margins{36, 72, 36, 72};
    w->push_command(new CropCommand(w, {1}, options));
    const auto boxes = [this] { return mupdf::page_boxes(w->session()->doc(), 1).cropbox.normalized(); };
    const QRectF cropped = boxes();
    // On a page of 612 by 792 points, 36 off the left and right leaves 540, and 72 off the top and
    // bottom leaves 648.
    EXPECT_EQ(cropped, QRectF(36, 72, 540, 648));
    EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 0).cropbox.normalized(), QRectF(0, 0, 612, 792));
    EXPECT_EQ(selection(), QList<int>{1});
    stack()->undo();
    EXPECT_EQ(boxes(), QRectF(0, 0, 612, 792));
    stack()->redo();
    // A redo must not trim the boxes a second time, which would give 468 by 504. It has to match
    // the first result exactly.
    EXPECT_EQ(boxes(), cropped);
}

TEST_F(CommandsTest, CropThatFailsOnALaterPageLeavesNoPageCropped)
{
    const QByteArray bytes = text_pdf({PageSpec{}, PageSpec{100, 100, 0, {}}});
    w = make_window();
    ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("sizes.pdf"), bytes)));
    CropOptions options;
    // The first page has room for these margins, but the second is only 100 points wide and two
    // times 60 is 120. So the command fails on a page after one that could be cropped.
    options.margins = Margins{60, 60, 60, 60};
    w->push_command(new CropCommand(w, {0, 1}, options));
    // A step that fails while being pushed must not stay on the stack, or an undo would try to
    // take back something that never happened.
    EXPECT_EQ(stack()->count(), 0);
    EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 0).cropbox.normalized(), QRectF(0, 0, 612, 792));
    flush();
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Crop Pages"));
    EXPECT_TRUE(dialogs->boxes.last().text.contains(QStringLiteral("Those margins leave almost nothing")))
        << dialogs->boxes.last().text.toStdString();
}

// The failures of an operation inside the stack are reported and never leave the stack
// pointing at a state the document is not in.
TEST_F(CommandsTest, FailingStepsAreReportedAndTheStackStaysWithTheDocument)
{
    open(3);
    // Refused at the push: nothing stays on the stack.
    w->push_command(new DeletePagesCommand(w, {0, 1, 2}));
    EXPECT_EQ(stack()->count(), 0);
    EXPECT_EQ(order(), "1 2 3");
    flush();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Delete 3 Pages"));
    EXPECT_TRUE(dialogs->boxes.last().text.contains(QStringLiteral("A PDF must keep at least one page.")));

    // A redo that fails: the stack goes back to before the step.
    w->push_command(new InsertBlankPageCommand(w, 3));
    // Adds a blank page as the fourth, deletes it, then undoes both. That leaves two steps to redo
    // on a document of three pages.
    w->push_command(new DeletePagesCommand(w, {3}));
    stack()->undo();
    stack()->undo();
    EXPECT_EQ(order(), "1 2 3");
    // Changed behind the stack's back, the blank page's place no longer exists.
    delete_pages(*w->session(), {1, 2});
    stack()->redo();
    // With one page left there is no place 3 to insert at. The index returns to 0, so the step
    // counts as undone, which is what the document shows.
    EXPECT_EQ(stack()->index(), 0);
    EXPECT_EQ(order(), "1");
    flush();
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Redo Insert Blank Page"));

    // An undo that fails: the stack stays after the step.
    w->push_command(new InsertBlankPageCommand(w, 1));
    // Pushing at index 0 throws away the two steps that were waiting to be redone, so the new one
    // stands alone.
    EXPECT_EQ(stack()->count(), 1);
    // The blank page is removed directly on the session, so the undo finds no page at index 1 to
    // take out.
    delete_pages(*w->session(), {1});
    stack()->undo();
    // The step still counts as done and can be tried again; moving the index down would claim an
    // undo that didn't take place.
    EXPECT_EQ(stack()->index(), 1);
    EXPECT_TRUE(stack()->canUndo());
    flush();
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Undo Insert Blank Page"));
    EXPECT_EQ(order(), "1");
}

TEST_F(CommandsTest, JumpingThroughHistoryStopsAtAFailingStep)
{
    open(3);
    w->push_command(new RotatePagesCommand(w, {0}, 90));
    w->push_command(new InsertBlankPageCommand(w, 3));
    w->push_command(new RotatePagesCommand(w, {1}, 90));
    // Undoes the three steps in one jump, so that the jump forward below has to run them one by
    // one.
    stack()->setIndex(0);
    EXPECT_EQ(order(), "1 2 3");
    delete_pages(*w->session(), {2});
    // The second step cannot run: the stack ends after the first, where the document is.
    stack()->setIndex(3);
    EXPECT_EQ(stack()->index(), 1);
    EXPECT_EQ(rotation(0), 90);
    // The third step would have turned this page. It must not run once the second has failed,
    // because it was made for a document that had the blank page.
    EXPECT_EQ(rotation(1), 0);
    flush();
    // The stack must still work after the failure, and its one completed step can be taken back as
    // usual.
    stack()->undo();
    EXPECT_EQ(rotation(0), 0);
}

TEST_F(CommandsTest, PageContentAppliedThatRaisesChangesNothing)
{
    open(2);
    const QString before = order();
    // Changes the page first and throws afterwards, so there is a real change to roll back and not
    // just an error to pass on.
    const auto fails = [](PdfSession& s) {
        replace_contents(s.doc(), 0, "BT /F1 12 Tf 72 720 Td (Changed) Tj ET");
        throw PdfError(QStringLiteral("Broken on purpose."));
    };
    try {
        // applied runs the function at once, before anything is pushed. The exception therefore
        // reaches the caller directly, and the stack stays empty.
        PageContentCommand::applied(w, {0}, fails, QStringLiteral("Edit"));
        FAIL() << "no exception";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Broken on purpose."));
    }
    EXPECT_EQ(order(), before);
    EXPECT_EQ(stack()->count(), 0);
}

TEST_F(CommandsTest, PageContentUndoneAfterASaveStillRestoresTheRightPage)
{
    open(2);
    const auto change = [](PdfSession& s) { replace_contents(s.doc(), 1, "BT /F1 12 Tf 72 720 Td (Page 9) Tj ET"); };
    // Both forms: built with applied, and run in the first redo.
    w->push_command(PageContentCommand::applied(w, {1}, change, QStringLiteral("Edit Text")).release());
    EXPECT_EQ(order(), "1 9");
    stack()->undo();
    EXPECT_EQ(order(), "1 2");
    stack()->redo();
    w->push_command(new PageContentCommand(w, {0}, [](PdfSession& s) {
        replace_contents(s.doc(), 0, "BT /F1 12 Tf 72 720 Td (Page 7) Tj ET");
    }, QStringLiteral("Edit Text")));
    EXPECT_EQ(order(), "7 9");

    // Saving between the edits and their undo is the point here: the kept contents must still go
    // back to the right pages after the file has been written.
    ASSERT_TRUE(w->save());
    stack()->undo();
    stack()->undo();
    EXPECT_EQ(order(), "1 2");
    ASSERT_TRUE(w->save());
    // Reads the saved file in a second session, so the check covers what is on disk and not only
    // the document in memory.
    auto reopened = PdfSession::open(path);
    EXPECT_EQ(order_of(*reopened), "1 2");
    reopened->close();
    // Runs only where qpdf is installed. It exits with 0 only when it finds neither errors nor
    // warnings, and its output is shown if the check fails.
    if (tool_available(QStringLiteral("qpdf"))) {
        QByteArray out;
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &out), 0) << out.toStdString();
    }
    stack()->redo();
    stack()->redo();
    EXPECT_EQ(order(), "7 9");
    ASSERT_TRUE(w->save());
    reopened = PdfSession::open(path);
    EXPECT_EQ(order_of(*reopened), "7 9");
}

TEST_F(CommandsTest, DocumentSnapshotReplacesTheDocumentBothWays)
{
    open(3);
    w->view->go_to_page(2);
    const auto change = [](PdfSession& s) { delete_pages(s, {0}); };
    w->push_command(DocumentSnapshotCommand::applied(w, change, QStringLiteral("Optimize")).release());
    EXPECT_EQ(order(), "2 3");
    stack()->undo();
    EXPECT_EQ(order(), "1 2 3");
    // The undo swaps the whole document, so the view must be showing the session the window holds
    // and not one left from before.
    EXPECT_EQ(w->view->session(), w->session());
    stack()->redo();
    EXPECT_EQ(order(), "2 3");
    // The thumbnails have to follow the swap as well: two pages, two entries.
    EXPECT_EQ(w->thumbnails->count(), 2);

    // A change that raises is put back whole.
    EXPECT_THROW(DocumentSnapshotCommand::applied(
                     w, [](PdfSession& s) { delete_pages(s, {0}); throw PdfError(QStringLiteral("No.")); },
                     QStringLiteral("Optimize")),
                 PdfError);
    EXPECT_EQ(order(), "2 3");
    // applied threw before there was a command to push, so the count is still that of the first
    // Optimize step.
    EXPECT_EQ(stack()->count(), 1);
}

TEST_F(CommandsTest, WholeDocumentUndoAfterAProtectedSaveKeepsTheProtection)
{
    open(3);
    Protection protection;
    protection.open_password = QStringLiteral("secret");
    protection.permissions_password = QStringLiteral("owner");
    w->push_command(new SetProtectionCommand(w, protection, QStringLiteral("Protect")));
    // The protection is already pending when this step runs but hasn't been saved yet. An undo
    // after the save therefore goes back to contents from before the file was protected.
    w->push_command(DocumentSnapshotCommand::applied(
                        w, [](PdfSession& s) { delete_pages(s, {0}); }, QStringLiteral("Optimize"))
                        .release());
    ASSERT_TRUE(w->save());
    stack()->undo();
    EXPECT_EQ(order(), "1 2 3");
    ASSERT_TRUE(w->save());
    // Opening without a password must be refused, which shows that the second save, made after the
    // undo, still wrote the protection.
    EXPECT_THROW(PdfSession::open(path), PasswordRequired);
    auto reopened = PdfSession::open(path, QStringLiteral("secret"));
    EXPECT_EQ(order_of(*reopened), "1 2 3");
    reopened->close();
    if (tool_available(QStringLiteral("qpdf"))) {
        QByteArray out;
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), QStringLiteral("--password=secret"), path},
                           &out),
                  0)
            << out.toStdString();
    }
}

TEST_F(CommandsTest, ProtectionUndoPutsBackWhetherTheDocumentWasChanged)
{
    w = make_window();
    path = signed_pdf(QStringLiteral("signed.pdf"));
    const QByteArray original = read_file(path);
    ASSERT_TRUE(w->open_file(path));
    PdfSession& s = *w->session();
    Protection protection;
    protection.open_password = QStringLiteral("secret");

    // Undone at once: the signed file is as it was, so Save As copies it without a question.
    dialogs->answers = {QMessageBox::Yes};
    w->push_command(new SetProtectionCommand(w, protection, QStringLiteral("Protect")));
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_TRUE(s.is_modified());
    stack()->undo();
    EXPECT_FALSE(s.is_modified());
    // Remembers how many boxes have been shown, so that the check after save_as can tell that it
    // asked nothing.
    const qsizetype asked = dialogs->boxes.size();
    const QString copy = dir.filePath(QStringLiteral("copy.pdf"));
    ASSERT_TRUE(w->save_as(copy)) << box_titles().join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(dialogs->boxes.size(), asked);
    // The copy must match byte for byte, since a signature covers the exact bytes of the file.
    EXPECT_EQ(read_file(copy), original);

    // A document changed before the step stays changed after its undo; redo marks it again.
    s.mark_modified();
    stack()->redo();
    stack()->undo();
    EXPECT_TRUE(s.is_modified());
    s.set_modified(false);
    stack()->redo();
    EXPECT_TRUE(s.is_modified());

    // Saved in between, the file holds the protection: undoing it is a change again.
    dialogs->answers = {QMessageBox::Save};
    ASSERT_TRUE(w->save()) << box_titles().join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(s.is_modified());
    // The same undo gives the opposite result to the one at the start: the file on disk now has
    // the protection, so a document without it differs from the file.
    stack()->undo();
    EXPECT_TRUE(s.is_modified());
}

TEST_F(CommandsTest, ProtectionUndoPutsBackWhatWasPending)
{
    open(1);
    Protection protection;
    protection.open_password = QStringLiteral("secret");
    w->push_command(new SetProtectionCommand(w, protection, QStringLiteral("Protect")));
    // The pending protection is a variant: a Protection to apply, RemoveProtection to take it off,
    // or monostate when the next save should leave it alone.
    EXPECT_TRUE(std::holds_alternative<Protection>(w->session()->pending_protection()));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Password protection will be applied when you save."));
    w->push_command(new SetProtectionCommand(w, REMOVE_PROTECTION, QStringLiteral("Remove Protection")));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Password protection will be removed when you save."));

    // A protection that does not pass its checks never reaches the stack.
    w->push_command(new SetProtectionCommand(w, Protection{}, QStringLiteral("Protect")));
    EXPECT_EQ(stack()->count(), 2);
    EXPECT_EQ(stack()->index(), 2);
    EXPECT_TRUE(std::holds_alternative<RemoveProtection>(w->session()->pending_protection()));
    flush();
    EXPECT_TRUE(dialogs->boxes.last().text.contains(QStringLiteral("Enter an open password")));

    stack()->undo();
    // Going back one step must bring back the first protection with its password, not just the
    // fact that there was one.
    EXPECT_EQ(std::get<Protection>(w->session()->pending_protection()), protection);
    stack()->undo();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(w->session()->pending_protection()));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Password protection unchanged."));
}

TEST_F(CommandsTest, LabelsLinksAndPropertiesUndoExactly)
{
    open(3);
    PdfSession& s = *w->session();
    // The first rule numbers from page index 0 in small roman numerals, the second from index 1 in
    // decimals after "A-". The three pages are thus labelled i, A-1 and A-2.
    const QList<LabelRule> roman{{0, QStringLiteral("r"), QString(), 1}, {1, QStringLiteral("D"), QStringLiteral("A-"), 1}};
    w->push_command(new PageLabelsCommand(w, {}, roman));
    EXPECT_EQ(label(s, 2), QStringLiteral("A-2"));
    EXPECT_EQ(w->thumbnails->text_at(0), QStringLiteral("i"));
    EXPECT_EQ(w->thumbnails->tool_tip_at(2), QStringLiteral("Page 3 (labeled \u201CA-2\u201D)"));
    // The arguments are the old rules and then the new ones. With no rules left, the thumbnails
    // fall back to plain page numbers.
    w->push_command(new PageLabelsCommand(w, roman, {}));
    EXPECT_TRUE(get_rules(s).isEmpty());
    EXPECT_EQ(w->thumbnails->text_at(0), QStringLiteral("1"));
    stack()->undo();
    EXPECT_EQ(get_rules(s), roman);
    stack()->undo();
    EXPECT_TRUE(get_rules(s).isEmpty());

    const PageLink web{1, link_dict(QRectF(10, 10, 100, 20), QStringLiteral("https://example.com/"))};
    w->push_command(new LinksCommand(w, {}, {web}, QStringLiteral("Add Link")));
    ASSERT_EQ(links_on(s, {1}).size(), 1);
    const PageLink moved{1, link_dict(QRectF(50, 50, 100, 20), QStringLiteral("https://example.com/"))};
    // The old links are read back from the document, so the command is given them as they are
    // stored there.
    w->push_command(new LinksCommand(w, links_on(s, {1}), {moved}, QStringLiteral("Edit Link")));
    ASSERT_EQ(links_on(s, {1}).size(), 1);
    EXPECT_EQ(links_on(s, {1}).first().second.from, moved.second.from);
    stack()->undo();
    EXPECT_EQ(links_on(s, {1}).first().second.from, web.second.from);
    stack()->undo();
    EXPECT_TRUE(links_on(s, {1}).isEmpty());

    // The whole map is kept, so the undo can be checked against every entry and not just the
    // title.
    const auto old = get_metadata(s);
    auto changed = old;
    changed.insert(QStringLiteral("title"), QStringLiteral("New Title"));
    w->push_command(new SetMetadataCommand(w, old, changed));
    EXPECT_EQ(get_metadata(s).value(QStringLiteral("title")), QStringLiteral("New Title"));
    stack()->undo();
    EXPECT_EQ(get_metadata(s), old);
    stack()->redo();
    ASSERT_TRUE(w->save());
    auto reopened = PdfSession::open(path);
    EXPECT_EQ(get_metadata(*reopened).value(QStringLiteral("title")), QStringLiteral("New Title"));
}

TEST_F(CommandsTest, ScriptedSessionSavesTheExpectedPages)
{
    open(4);
    w->push_command(new RotatePagesCommand(w, {1}, 90));
    w->push_command(new DeletePagesCommand(w, {0}));
    // After the deletion the pages read 2 3 4, and the order {2, 0, 1} puts the last one first.
    w->push_command(new MovePagesCommand(w, {2, 0, 1}, {2}));
    EXPECT_EQ(order(), "4 2 3");
    // Two undos take back the move and the deletion, and the redo repeats only the deletion,
    // leaving 2 3 4. The move stays undone and isn't in the saved file.
    stack()->undo();
    stack()->undo();
    stack()->redo();
    EXPECT_EQ(order(), "2 3 4");
    ASSERT_TRUE(w->save());
    EXPECT_FALSE(w->is_dirty());
    stack()->undo();
    EXPECT_EQ(order(), "1 2 3 4");
    // The saved state is now one step ahead of the document, so going back past it counts as a
    // change even though it is an undo.
    EXPECT_TRUE(w->is_dirty());
    ASSERT_TRUE(w->save());
    auto reopened = PdfSession::open(path);
    EXPECT_EQ(order_of(*reopened), "1 2 3 4");
    // The rotation was the first step and was never undone, so page 2, at index 1 again, keeps its
    // 90 degrees through both saves.
    EXPECT_EQ(mupdf::page_boxes(reopened->doc(), 1).rotate, 90);
    EXPECT_EQ(mupdf::page_boxes(reopened->doc(), 0).rotate, 0);
    reopened->close();
    if (tool_available(QStringLiteral("qpdf"))) {
        QByteArray out;
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &out), 0) << out.toStdString();
    }
}

}  // namespace
}  // namespace vivuruzoriz::test
