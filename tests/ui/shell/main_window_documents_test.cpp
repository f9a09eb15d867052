// Opening files as tabs, the password question, bad files, switching and closing tabs,
// several windows.
#include "core/markup/markup.h"
#include "core/navigation/bookmarks.h"
#include "core/navigation/links.h"
#include "core/redaction/marks.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/commands/document_commands.h"
#include "ui/commands/markup_commands.h"
#include "ui/markup/markup_controller.h"
#include "ui/pages/side_panel.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/redaction_panel.h"
#include "ui/services/document.h"
#include "ui/shell/document_tabs.h"
#include "ui/services/window_dialogs.h"
#include "ui/shell/window_options.h"
#include "ui/text/bookmarks_panel.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QUndoGroup>
#include <QUndoStack>

#include <unistd.h>

namespace vivuruzoriz::test {
namespace {

// Drives real windows through their own commands (open, switch, save, close, quit) and reads the
// outcome back from the tabs, the view, the panels, the settings and the disk. The fixture's
// dialogs stand in for the user: passwords, answers and choices are queued before the call that
// asks, and the prompts and boxes shown are looked at afterwards. One test puts Qt's own box back
// instead. Documents are given different page counts where the count has to tell which of them the
// view shows.
class MainWindowDocumentsTest : public MainWindowTest {
protected:
    // The file is written plain under its final name and then locked at that same path, so the
    // path handed back is the one that asks for the password.
    QString locked(const QString& name, const QString& password)
    {
        const QString path = pdf(name);
        lock_pdf(path, password);
        return path;
    }
};

// Three and five pages, so that the view, the thumbnails and the page label can each be seen to
// have followed the second file and not stayed with the first.
TEST_F(MainWindowDocumentsTest, TwoFilesBecomeTwoTabsShowingTheSecond)
{
    MainWindow* w = make_window();
    EXPECT_TRUE(w->tabs->isHidden());
    EXPECT_FALSE(w->side_panel->is_open());
    const QList<MainWindow*> shown = w->open_paths({pdf(QStringLiteral("one.pdf"), 3), pdf(QStringLiteral("two.pdf"), 5)});
    // The answer holds one window for each file opened, so two tabs in one window give that window
    // twice.
    EXPECT_EQ(shown, (QList<MainWindow*>{w, w}));
    // Stops the test here if a file is missing, since the second document is read by index from
    // now on.
    ASSERT_EQ(w->documents.size(), 2);
    EXPECT_EQ(w->tabs->count(), 2);
    EXPECT_FALSE(w->tabs->isHidden());
    EXPECT_EQ(w->tabs->tabText(0), QStringLiteral("one.pdf"));
    EXPECT_EQ(w->tabs->tabText(1), QStringLiteral("two.pdf"));
    EXPECT_EQ(w->tabs->tabToolTip(1), w->documents[1]->session->path());
    EXPECT_EQ(w->document, w->documents[1].get());
    EXPECT_EQ(w->tabs->currentIndex(), 1);
    EXPECT_EQ(w->view->page_count(), 5);
    EXPECT_EQ(w->thumbnails->count(), 5);
    EXPECT_EQ(w->page_count_label->text(), QStringLiteral(" / 5 "));
    EXPECT_TRUE(w->side_panel->is_open());
    EXPECT_EQ(w->settings->recent_files.first(), w->documents[1]->session->path());
    EXPECT_EQ(w->settings->last_directory, dir.path());

    w->tabs->setCurrentIndex(0);
    EXPECT_EQ(w->view->page_count(), 3);
    // The undo group has to follow the tab as well: undo and redo work on its active stack, and
    // with the old one left active they would change the document that isn't shown.
    EXPECT_EQ(w->undo_group->activeStack(), w->documents[0]->undo_stack);
}

// With the first of two tabs shown, a third file goes to index 1, before b.pdf, and not to the
// end. Zoom and page belong to the document left behind, so they must survive the time another one
// is in the view.
TEST_F(MainWindowDocumentsTest, NewTabGoesRightAfterTheShownOneAndViewStateComesBack)
{
    MainWindow* w = make_window();
    w->resize(800, 600);
    w->open_paths({pdf(QStringLiteral("a.pdf"), 6), pdf(QStringLiteral("b.pdf"))});
    w->tabs->setCurrentIndex(0);
    w->view->set_zoom(2.0);
    w->view->go_to_page(4);
    // Read back instead of taken to be 4: what matters is that the same page returns, whichever
    // page the view counts as current after the jump.
    const int page = w->view->current_page();
    w->open_file(pdf(QStringLiteral("c.pdf")));
    EXPECT_EQ(w->tabs->tabText(1), QStringLiteral("c.pdf"));
    EXPECT_EQ(w->document->name(), QStringLiteral("c.pdf"));
    w->tabs->setCurrentIndex(0);
    EXPECT_DOUBLE_EQ(w->view->zoom(), 2.0);
    EXPECT_EQ(w->view->current_page(), page);
}

TEST_F(MainWindowDocumentsTest, SwitchingBackShowsThePageAtOnceAndTheDocumentsCurrentMarksAndComments)
{
    MainWindow* w = make_window();
    w->open_paths({pdf(QStringLiteral("a.pdf"), 3), pdf(QStringLiteral("b.pdf"))});
    w->tabs->setCurrentIndex(0);
    // Waited for once, after the first switch, and later asked without any wait: the picture must
    // then be there as soon as the tab change returns.
    const auto rendered = [w] { return !w->view->pixmap_for(w->view->current_page()).isNull(); };
    ASSERT_TRUE(QTest::qWaitFor(rendered));
    // A redaction mark in the panel and on the page, a comment in the markup list.
    const MarkSpec mark = make_spec(1, {QRectF(60, 60, 200, 30)}, QStringLiteral("Area"));
    const MarkupSpec square{.mark_id = QStringLiteral("square-1"), .page = 1, .kind = Kind::RECT, .rect = {72, 72, 144, 144}};
    // Three places that must agree with the document: the rows of the redaction panel, the items
    // of this one mark on the page, and the comments held by the markup controller. The other
    // document has none of them, so it gives 0, 0, 0.
    const auto listed = [w, &mark] {
        return std::tuple{w->redaction_panel->marks->topLevelItemCount(), w->view->mark_items(mark.mark_id).size(),
                          w->markup->items.size()};
    };
    // Nothing is waited for between the two switches or after them, so whatever is read next must
    // have been brought up to date by the tab change itself.
    const auto switch_away_and_back = [w] {
        w->tabs->setCurrentIndex(1);
        w->tabs->setCurrentIndex(0);
    };

    // The mark goes on the undo stack before the comment. The steps below rest on this order: the
    // first undo takes the comment, the second the mark, and a single redo brings back the mark
    // alone.
    ASSERT_TRUE(w->redaction->add_marks({mark}));
    ASSERT_TRUE(w->push_command(new AddMarkupCommand(w, square)));
    const auto edited = std::tuple{1, qsizetype(1), qsizetype(1)};
    EXPECT_EQ(listed(), edited);

    w->tabs->setCurrentIndex(1);
    EXPECT_EQ(listed(), (std::tuple{0, qsizetype(0), qsizetype(0)}));
    w->tabs->setCurrentIndex(0);
    EXPECT_TRUE(rendered()) << "the page was drawn again before it was shown";
    EXPECT_EQ(listed(), edited);

    // Undone while shown: the switch back shows the undone state, not what was listed first.
    w->undo_stack()->undo();
    // Both edits are now undone while their tab is in front, so anything remembered from the
    // earlier switch away is out of date.
    w->undo_stack()->undo();
    switch_away_and_back();
    EXPECT_EQ(listed(), (std::tuple{0, qsizetype(0), qsizetype(0)}));
    w->undo_stack()->redo();
    switch_away_and_back();
    // One redo out of two: the mark is back in the panel and on the page (1, 1), while the comment
    // is still undone (0).
    EXPECT_EQ(listed(), (std::tuple{1, qsizetype(1), qsizetype(0)}));
}

TEST_F(MainWindowDocumentsTest, SwitchingBackShowsTheDocumentsCurrentBookmarksAndLinks)
{
    MainWindow* w = make_window();
    w->open_paths({pdf(QStringLiteral("a.pdf"), 3), pdf(QStringLiteral("b.pdf"))});
    // Takes the titles from the rows of the tree and not from the panel's own list, so it tells
    // what the user sees. Child rows are left out; the one bookmark here stands at the top level.
    const auto shown = [w] {
        QStringList out;
        for (int i = 0; i < w->bookmarks_panel->tree->topLevelItemCount(); ++i)
            out.append(w->bookmarks_panel->tree->topLevelItem(i)->text(0));
        QStringList uris;
        for (const Link& link : w->text_tools->links())
            uris.append(link.uri);
        return std::pair{out, uris};
    };
    const auto switch_away_and_back = [w] {
        w->tabs->setCurrentIndex(1);
        w->tabs->setCurrentIndex(0);
    };

    w->tabs->setCurrentIndex(0);
    Bookmark intro;
    intro.title = QStringLiteral("Intro");
    intro.page = 1;
    w->bookmarks_panel->push({intro}, QStringLiteral("Add Bookmark"));
    w->push_command(new LinksCommand(
        w, {}, {{1, link_dict(QRectF(10, 10, 100, 20), QStringLiteral("https://example.com/"))}},
        QStringLiteral("Add Link")));
    const std::pair<QStringList, QStringList> edited{{QStringLiteral("Intro")}, {QStringLiteral("https://example.com/")}};
    EXPECT_EQ(shown(), edited);
    // Kept for its address. A tree filled again would show the same title in a new item, which the
    // texts alone could not tell from the old one.
    QTreeWidgetItem* intro_row = w->bookmarks_panel->tree->topLevelItem(0);

    w->tabs->setCurrentIndex(1);
    EXPECT_EQ(shown(), (std::pair<QStringList, QStringList>{}));
    // The rows and the list behind them are checked apart: a panel with an empty tree could still
    // hold the first document's bookmarks and carry them into an edit of the second.
    EXPECT_TRUE(w->bookmarks_panel->bookmarks.isEmpty());
    w->tabs->setCurrentIndex(0);
    EXPECT_EQ(shown(), edited);
    EXPECT_EQ(w->bookmarks_panel->tree->topLevelItem(0), intro_row) << "the switch back made no rows";
    EXPECT_EQ(w->bookmarks_panel->bookmarks, (QList<Bookmark>{intro}));

    // Undone while shown: the switch back shows the undone state, not what was read first.
    w->undo_stack()->undo();
    w->undo_stack()->undo();
    switch_away_and_back();
    EXPECT_EQ(shown(), (std::pair<QStringList, QStringList>{}));

    // Saved (the file is read again) and switched: still the document's own state.
    w->undo_stack()->redo();
    w->undo_stack()->redo();
    // The bookmark and the link are redone before the save, so the file written holds both, and
    // the state shown after the switch has to match it.
    ASSERT_TRUE(w->save());
    switch_away_and_back();
    EXPECT_EQ(shown(), edited);
    // Asked of the session and not of the panel, so rows left over from before the save can't
    // satisfy it. The size is asserted first because the first entry is read next.
    ASSERT_EQ(get_bookmarks(*w->session()).size(), 1);
    EXPECT_EQ(get_bookmarks(*w->session()).first().title, QStringLiteral("Intro"));
}

// Coming back to a tab keeps its pages as they were laid out, with their overlays drawn
// again once; a layout changed meanwhile lays them out anew.
TEST_F(MainWindowDocumentsTest, SwitchingBackKeepsThePagesUnlessTheLayoutChanged)
{
    MainWindow* w = make_window();
    w->open_paths({pdf(QStringLiteral("a.pdf"), 3), pdf(QStringLiteral("b.pdf"), 2)});
    w->tabs->setCurrentIndex(0);
    w->push_command(new LinksCommand(
        w, {}, {{0, link_dict(QRectF(10, 10, 100, 20), QStringLiteral("https://example.com/"))}},
        QStringLiteral("Add Link")));
    ASSERT_EQ(w->view->page_count(), 3);
    // Compared by address after the switch back: pages laid out again would have the same sizes
    // and places but be other items.
    const PageItem* first = w->view->page_item(0);
    const QRectF second_box = w->view->page_item(1)->sceneBoundingRect();
    // A link's overlay is a child of its page's item. Counting by parent finds both a link drawn
    // twice (2) and one that hangs on some other page's item (0), which the total alone would not
    // place.
    const auto areas_on = [w](int page) {
        int n = 0;
        for (const overlays::LinkOverlay* item : w->view->link_items())
            n += item->parentItem() == w->view->page_item(page) ? 1 : 0;
        return n;
    };
    ASSERT_EQ(areas_on(0), 1);

    w->tabs->setCurrentIndex(1);
    EXPECT_EQ(w->view->page_count(), 2);
    EXPECT_TRUE(w->view->link_items().isEmpty());
    w->tabs->setCurrentIndex(0);
    EXPECT_EQ(w->view->page_item(0), first) << "the pages were made again";
    EXPECT_EQ(w->view->page_item(1)->sceneBoundingRect(), second_box);
    // The total and the count on page 0 must both be 1: the overlays are drawn again on pages that
    // were kept, so the earlier ones have to be gone by then.
    EXPECT_EQ(w->view->link_items().size(), 1);
    EXPECT_EQ(areas_on(0), 1);

    w->tabs->setCurrentIndex(1);
    // The layout is changed while the other document is in the view. The pages kept for the first
    // one were placed for the old layout, so this time they must not be put back as they were.
    w->view->set_layout(LayoutMode::TWO_UP);
    w->tabs->setCurrentIndex(0);
    ASSERT_EQ(w->view->page_count(), 3);
    // Two up: the second page stands beside the first.
    EXPECT_EQ(w->view->page_item(1)->sceneBoundingRect().top(), w->view->page_item(0)->sceneBoundingRect().top());
    // Equal tops alone would also hold for two pages lying on each other, so the second must start
    // to the right of where the first ends.
    EXPECT_GT(w->view->page_item(1)->sceneBoundingRect().left(), w->view->page_item(0)->sceneBoundingRect().right());
    EXPECT_EQ(areas_on(0), 1);
}

// A long document's first page is laid out from the first page's size alone; once its pages
// are read, pages of other sizes and turns take their own, and the layout and the scroll
// position are those of a view given every size at once. A page the user went to before
// the sizes came keeps its place on the screen.
TEST_F(MainWindowDocumentsTest, LongDocumentEndsLaidOutByEachPagesOwnSize)
{
    QList<PageSpec> pages(60);
    pages[30] = {842, 595, 0, {}};   // landscape
    pages[31] = {612, 792, 90, {}};  // turned
    pages[40] = {300, 400, 0, {}};
    pages[45] = {900, 600, 0, {}};   // the widest: the width fitted changes
    const QString path = write_file(dir, QStringLiteral("long.pdf"), text_pdf(pages));
    // The size a page takes on the screen: a quarter turn swaps its sides. Page 31 is 612 by 792
    // turned by 90; 90 % 180 is not 0, so it is expected as 792 by 612. A turn of 0 or 180 leaves
    // the sides as they are.
    const auto displayed = [&](int i) {
        const QSizeF size(pages[i].width, pages[i].height);
        return pages[i].rotate % 180 ? size.transposed() : size;
    };

    for (const bool scrolled : {false, true}) {
        SCOPED_TRACE(scrolled ? "went to a page first" : "left at the first page");
        MainWindow* w = make_window();
        w->resize(900, 800);
        ASSERT_TRUE(w->open_file(path));
        // The test needs a document whose pages are still to be read when opening returns. With
        // every size known already, the layout would have nothing to catch up with and the checks
        // below would show nothing.
        ASSERT_TRUE(w->document->pages_unread);
        PageView* view = w->view;
        view->fit_width();
        double down = 0.0;
        if (scrolled) {
            view->go_to_page(20);
            // Forty pixels further down, so that the top of the window lies inside the page.
            // Simply going to page 20 again after the new layout would then miss the place.
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 40);
            const QRectF page = view->page_item(20)->sceneBoundingRect();
            // How far down the page the window's top edge lies, as a share of the page's height:
            // 198 units below the top of a page 792 high gives 0.25. A share still means the same
            // place when the page has moved or the zoom has changed.
            down = (view->mapToScene(QPoint(0, 0)).y() - page.top()) / page.height();
        }
        // The sizes arrive while the event loop runs, so they are waited for, ten seconds at most,
        // before anything is compared.
        QTRY_VERIFY_WITH_TIMEOUT(!w->document->pages_unread, 10000);

        ASSERT_EQ(view->page_count(), 60);
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(view->page_item(i)->sceneBoundingRect().size(), displayed(i)) << i;
        if (scrolled) {
            EXPECT_EQ(view->current_page(), 20);
            const QRectF page = view->page_item(20)->sceneBoundingRect();
            // The scroll bar counts whole pixels, so the place can be off by up to one of them.
            // Divided by the view's vertical scale, that is one pixel in scene units: at a scale
            // of 2 the tolerance is 0.5.
            EXPECT_NEAR(view->mapToScene(QPoint(0, 0)).y(), page.top() + down * page.height(),
                        1.0 / view->transform().m22());
        }
        // Copied out now, because the same view is about to be given another session and its page
        // items will no longer be these.
        QList<QRectF> laid_out;
        for (int i = 0; i < 60; ++i)
            laid_out.append(view->page_item(i)->sceneBoundingRect());
        const double zoom = view->zoom();
        const int v = view->verticalScrollBar()->value();
        const int h = view->horizontalScrollBar()->value();

        // The same document shown with every size read before its layout.
        auto again = PdfSession::open(path);
        // The same view is used again, so the window's size and its scroll bars are equal in both
        // cases and the way the sizes arrived is the one thing that differs.
        view->set_session(again.get(), true);
        view->fit_width();
        // A place the user scrolled to doesn't follow from the layout, so it is set again, and the
        // check below shows that the new range still admits it. Left at the first page, the value
        // must come out equal by itself.
        if (scrolled)
            view->verticalScrollBar()->setValue(v);
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ(view->page_item(i)->sceneBoundingRect(), laid_out[i]) << i;
        EXPECT_DOUBLE_EQ(view->zoom(), zoom);
        EXPECT_EQ(view->verticalScrollBar()->value(), v);
        EXPECT_EQ(view->horizontalScrollBar()->value(), h);
        // The second session ends with this round of the loop, while the view lives on. The view
        // gets the window's own session back first, so that it isn't left with a pointer to one
        // that is gone.
        view->set_session(w->session(), true);
        // The file must not stay open in this window: the next round opens the same path in a new
        // one, and a file already open is shown where it is.
        w->close_all_documents();
        w->close();
    }
}

// A root that claims more pages than the tree holds: whatever asks for the count once the
// file is open gets the pages there are, and the window ends showing those and says the
// file was repaired.
TEST_F(MainWindowDocumentsTest, LongDocumentWithAWrongCountIsMendedBeforeItsCountIsUsed)
{
    QByteArray bytes = numbered_pdf(60);
    // If the writer ever put the count in another way, the replacement would change nothing and
    // the test would run on an honest file without saying so.
    ASSERT_TRUE(bytes.contains("/Count 60"));
    bytes.replace("/Count 60", "/Count 70");  // same length: the offsets hold
    const QString path = write_file(dir, QStringLiteral("claims.pdf"), bytes);
    // The same claim behind a password: the check waits for the unlocked file. qpdf keeps
    // the wrong count where a write through MuPDF would mend it.
    const QString locked_path = dir.filePath(QStringLiteral("claims-locked.pdf"));
    // The words after --encrypt are the user password, the owner password and the key length. The
    // first is the one queued for the dialog below. Where qpdf is missing or ends with anything
    // but 0, only the plain file is tried.
    const bool with_locked =
        tool_available(QStringLiteral("qpdf")) &&
        run_tool(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("right"), QStringLiteral("owner"),
                                          QStringLiteral("256"), QStringLiteral("--"), path, locked_path}) == 0;
    if (!with_locked)
        std::fprintf(stderr, "qpdf is not installed: the locked file is not tried\n");
    for (const QString& file : with_locked ? QStringList{path, locked_path} : QStringList{path}) {
        SCOPED_TRACE(file.toStdString());
        MainWindow* w = make_window();
        dialogs->passwords = {QStringLiteral("right")};
        ASSERT_TRUE(w->open_file(file));
        // Asked before the pages have been waited for: even the first answer must be the 60 pages
        // there are, not the 70 claimed.
        EXPECT_EQ(w->session()->page_count(), 60);
        QTRY_VERIFY_WITH_TIMEOUT(!w->document->pages_unread, 10000);
        EXPECT_EQ(w->view->page_count(), 60);
        EXPECT_EQ(w->thumbnails->count(), 60);
        EXPECT_EQ(w->page_count_label->text(), QStringLiteral(" / 60 "));
        EXPECT_TRUE(w->session()->was_repaired());
        EXPECT_TRUE(w->statusBar()->currentMessage().contains(QStringLiteral("repaired")))
            << w->statusBar()->currentMessage().toStdString();
    }
}

// One file under four names, asked for in a window that doesn't have it. The window that does must
// come up with it, and neither window may gain a tab.
TEST_F(MainWindowDocumentsTest, OpeningAnOpenFileShowsItWhereItIs)
{
    MainWindow* first = make_window();
    const QString path = pdf(QStringLiteral("shared.pdf"));
    first->open_paths({path, pdf(QStringLiteral("other.pdf"))});
    MainWindow* second = make_window();
    const QString link = dir.filePath(QStringLiteral("link.pdf"));
    ASSERT_TRUE(QFile::link(path, link));
    const QString hard = dir.filePath(QStringLiteral("hard.pdf"));
    // A hard link is a second name of equal standing: resolving its path doesn't lead back to the
    // first one, as it does for the symbolic link above. Only the identity of the file itself
    // shows that the two are the same.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(hard).constData()), 0);
    const QString relative = QDir::current().relativeFilePath(path);
    for (const QString& spelling : {path, relative, link, hard}) {
        SCOPED_TRACE(spelling.toStdString());
        const QList<MainWindow*> shown = second->open_paths({spelling});
        EXPECT_EQ(shown, QList<MainWindow*>{first});
        EXPECT_TRUE(second->documents.isEmpty());
        EXPECT_EQ(first->documents.size(), 2);
        EXPECT_EQ(first->document->name(), QStringLiteral("shared.pdf"));
        // Puts the other tab in front, so that the next spelling has to bring shared.pdf back.
        // Otherwise its name would be right without anything having been done.
        first->tabs->setCurrentIndex(1);
    }
}

TEST_F(MainWindowDocumentsTest, PasswordQuestionRepeatsUntilRightOrCancelled)
{
    MainWindow* w = make_window();
    const QString path = locked(QStringLiteral("secret.pdf"), QStringLiteral("right"));
    // The empty string is an answer, and a wrong one: it leads to the third prompt. Giving up is a
    // different value, the nullopt used further down.
    dialogs->passwords = {QStringLiteral("wrong"), QString(), QStringLiteral("right")};
    ASSERT_TRUE(w->open_file(path));
    ASSERT_EQ(dialogs->password_prompts.size(), 3);
    EXPECT_EQ(dialogs->password_prompts[0],
              QStringLiteral("Password Required|secret.pdf is password protected.\n\nEnter the password for secret.pdf:"));
    EXPECT_EQ(dialogs->password_prompts[1],
              QStringLiteral("Password Required|The password is incorrect.\n\nEnter the password for secret.pdf:"));
    // After an empty password the question reads as after a wrong one; the opening words about the
    // file being protected come just once.
    EXPECT_EQ(dialogs->password_prompts[2], dialogs->password_prompts[1]);
    EXPECT_EQ(w->documents.size(), 1);

    // Cancel opens nothing and says nothing more.
    const QString other = locked(QStringLiteral("other.pdf"), QStringLiteral("x"));
    dialogs->passwords = {QStringLiteral("nope"), std::nullopt};
    EXPECT_FALSE(w->open_file(other));
    EXPECT_EQ(w->documents.size(), 1);
    EXPECT_TRUE(dialogs->boxes.isEmpty());
}

TEST_F(MainWindowDocumentsTest, BadFilesAreReportedAndTheRestStillOpen)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("kept.pdf")));
    int runs = 0;
    w->push_command(new CountingCommand(&runs));
    const QString text = write_file(dir, QStringLiteral("notes.pdf"), QByteArray("just some text\n"));
    const QString empty = write_file(dir, QStringLiteral("empty.pdf"), QByteArray());
    const QString missing = dir.filePath(QStringLiteral("missing.pdf"));
    // The good file stands last, so it opens only if none of the three failures before it ends the
    // run.
    const QList<MainWindow*> shown = w->open_paths({text, missing, empty, pdf(QStringLiteral("good.pdf"))});
    // Files that failed add no window to the answer: four paths, one entry.
    EXPECT_EQ(shown, QList<MainWindow*>{w});
    ASSERT_EQ(dialogs->boxes.size(), 3);
    for (const AskedBox& box : dialogs->boxes) {
        EXPECT_EQ(box.title, QStringLiteral("Can't Open File"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_FALSE(box.text.isEmpty());
    }
    EXPECT_TRUE(dialogs->boxes[0].text.contains(QStringLiteral("notes.pdf")));
    EXPECT_TRUE(dialogs->boxes[1].text.contains(QStringLiteral("missing.pdf")));
    ASSERT_EQ(w->documents.size(), 2);
    EXPECT_EQ(w->documents[0]->name(), QStringLiteral("kept.pdf"));
    // The document that was open before keeps its unsaved change and its undo step through the
    // failures of the others.
    EXPECT_TRUE(w->documents[0]->is_dirty());
    EXPECT_EQ(w->documents[0]->undo_stack->count(), 1);
}

TEST_F(MainWindowDocumentsTest, ClosingTabsShowsTheNeighbourAndNextTabWraps)
{
    MainWindow* w = make_window();
    w->open_paths({pdf(QStringLiteral("a.pdf")), pdf(QStringLiteral("b.pdf")), pdf(QStringLiteral("c.pdf"))});
    w->tabs->setCurrentIndex(0);
    // One step back from index 0 of three tabs lands on index 2; the step forward from there comes
    // round to 0.
    w->next_tab(-1);
    EXPECT_EQ(w->document->name(), QStringLiteral("c.pdf"));
    w->next_tab(1);
    EXPECT_EQ(w->document->name(), QStringLiteral("a.pdf"));

    // Closing the shown middle tab shows the one that took its place.
    w->tabs->setCurrentIndex(1);
    // With b.pdf closed at index 1, c.pdf slides from 2 to 1 and is shown, so the index stays
    // while the document changes.
    w->_on_tab_close(1);
    EXPECT_EQ(w->document->name(), QStringLiteral("c.pdf"));
    EXPECT_EQ(w->tabs->count(), 2);
    w->close_document();  // the last tab: the new last one shows
    EXPECT_EQ(w->document->name(), QStringLiteral("a.pdf"));
    w->close_document();
    EXPECT_EQ(w->document, nullptr);
    EXPECT_TRUE(w->tabs->isHidden());
    EXPECT_FALSE(w->side_panel->is_open());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("VivuruzoRIZ"));
    // With no document left, the undo group is given the window's idle stack, so the undo actions
    // don't stay tied to the stack of a document that was closed.
    EXPECT_EQ(w->undo_group->activeStack(), w->_idle_stack);
    EXPECT_TRUE(w->isVisible()) << "the only window stays open";
}

TEST_F(MainWindowDocumentsTest, TabsMovedReorderTheDocuments)
{
    MainWindow* w = make_window();
    w->open_paths({pdf(QStringLiteral("a.pdf")), pdf(QStringLiteral("b.pdf"))});
    // The list of documents must move with the tabs: a tab's index is also used to find its
    // document, and a list in the old order would show or close the wrong one.
    w->tabs->moveTab(0, 1);
    EXPECT_EQ(w->documents[0]->name(), QStringLiteral("b.pdf"));
    EXPECT_EQ(w->documents[1]->name(), QStringLiteral("a.pdf"));
}

TEST_F(MainWindowDocumentsTest, UnsavedChangesQuestionSavesDiscardsOrCancels)
{
    MainWindow* w = make_window();
    const QString path = pdf(QStringLiteral("work.pdf"));
    w->open_file(path);
    int runs = 0;
    w->push_command(new CountingCommand(&runs));

    dialogs->answers = {QMessageBox::Cancel};
    EXPECT_FALSE(w->close_document());
    EXPECT_EQ(w->documents.size(), 1);
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Unsaved Changes"));
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("Save changes to work.pdf before closing?"));
    EXPECT_EQ(dialogs->boxes[0].buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_EQ(dialogs->boxes[0].default_button, QMessageBox::Save);

    // Marked as changed beside the pushed command, and the bytes are read before the save, so that
    // the file written can be told from the old one.
    w->session()->mark_modified();
    const QByteArray before = read_file(path);
    dialogs->answers = {QMessageBox::Save};
    EXPECT_TRUE(w->close_document());
    EXPECT_TRUE(w->documents.isEmpty());
    EXPECT_NE(read_file(path), before);
    // Different bytes could also be a damaged file, so the result has to open again.
    EXPECT_NO_THROW(PdfSession::open(path));

    w->open_file(path);
    // The document just opened has no changes, and closing it would ask nothing; a new command
    // gives the question its reason.
    w->push_command(new CountingCommand(&runs));
    dialogs->answers = {QMessageBox::Discard};
    EXPECT_TRUE(w->close_document());
    EXPECT_TRUE(w->documents.isEmpty());
}

// Qt's own box: the answer given by its buttons reaches the close.
TEST_F(MainWindowDocumentsTest, RealUnsavedChangesBoxCancelsThenDiscards)
{
    // Takes the scripted dialogs away, so the close brings up a real modal box.
    set_window_dialogs(nullptr);
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf")));
    int runs = 0;
    w->push_command(new CountingCommand(&runs));
    // Has to be called before the close. The box runs an event loop of its own and the close
    // doesn't return until it is answered, so the click must come from a timer that fires inside
    // that loop. The pointer stays good because the caller is still waiting there.
    const auto answer = [](QMessageBox::StandardButton button, QString* seen) {
        QTimer::singleShot(100, [button, seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            *seen = box->windowTitle() + QLatin1Char('|') + box->defaultButton()->text();
            box->button(button)->click();
        });
    };
    QString seen;
    answer(QMessageBox::Cancel, &seen);
    EXPECT_FALSE(w->close());
    // The title and the default button were noted while the box was up, which shows that the
    // refusal came from this question.
    EXPECT_EQ(seen, QStringLiteral("Unsaved Changes|Save"));
    EXPECT_EQ(w->documents.size(), 1);
    answer(QMessageBox::Discard, &seen);
    EXPECT_TRUE(w->close());
}

TEST_F(MainWindowDocumentsTest, FailedSaveKeepsTheDocumentOpen)
{
    MainWindow* w = make_window();
    const QString path = pdf(QStringLiteral("work.pdf"));
    w->open_file(path);
    int runs = 0;
    w->push_command(new CountingCommand(&runs));
    w->session()->mark_modified();
    // A folder where the file was: nothing can be moved over it. The save first asks about
    // the file that changed on disk, and is told to overwrite it on purpose.
    ASSERT_TRUE(QFile::remove(path));
    // The folder takes the file's name and has another folder inside it, so it is not an empty one
    // that could simply be removed to make room.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    dialogs->answers = {QMessageBox::Save};
    // The two questions draw on separate queues: the answer is for the unsaved changes, the choice
    // for the file changed on disk. That the choices end up empty shows the second question was
    // asked.
    dialogs->choices = {1};
    EXPECT_FALSE(w->close_document());
    EXPECT_TRUE(dialogs->choices.empty());
    EXPECT_EQ(w->documents.size(), 1);
    // A close that was to save and couldn't must leave the change where it was, still marked as
    // unsaved, so that the user can try again or save elsewhere.
    EXPECT_TRUE(w->is_dirty());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Save Failed"));
    EXPECT_TRUE(dialogs->boxes.last().text.startsWith(QStringLiteral("The file could not be saved:\n\n")));
}

TEST_F(MainWindowDocumentsTest, TabBarSwitchOffReachesEveryWindow)
{
    MainWindow* a = make_window();
    WindowOptions from_a;
    from_a.origin = a;
    MainWindow* b = make_window(from_a);
    // Both windows hold the same settings and not equal copies, because the second was made with
    // the first as its origin. The switch made in one can be read in the other through them.
    EXPECT_EQ(a->settings, b->settings);
    a->open_file(pdf(QStringLiteral("a.pdf")));
    b->open_file(pdf(QStringLiteral("b.pdf")));
    a->act_show_tabs->trigger();
    EXPECT_FALSE(a->settings->show_document_tabs);
    for (MainWindow* w : {a, b}) {
        EXPECT_FALSE(w->act_show_tabs->isChecked());
        EXPECT_TRUE(w->tabs->isHidden());
    }
}

TEST_F(MainWindowDocumentsTest, CloseDocumentClosesAnEmptiedSecondWindow)
{
    MainWindow* a = make_window();
    MainWindow* b = make_window();
    b->open_file(pdf(QStringLiteral("b.pdf")));
    // A window emptied by closing its last document closes too, as long as another one is open;
    // the last window of all stays, empty.
    EXPECT_TRUE(b->close_document());
    EXPECT_FALSE(b->isVisible());
    flush();
    EXPECT_EQ(MainWindow::open_windows(), QList<MainWindow*>{a});
    EXPECT_EQ(MainWindow::last_active_window(), a);
}

TEST_F(MainWindowDocumentsTest, QuitStoresEveryWindowsDocumentsAndStopsAtCancel)
{
    MainWindow* a = make_window();
    MainWindow* b = make_window();
    const QString pa = pdf(QStringLiteral("a.pdf"));
    const QString pb = pdf(QStringLiteral("b.pdf"));
    a->open_file(pa);
    b->open_file(pb);
    int runs = 0;
    a->push_command(new CountingCommand(&runs));
    // The stored list holds canonical paths, so the expected one is built the same way; a
    // temporary directory reached through a link would otherwise differ in its spelling.
    const QStringList both{QFileInfo(pa).canonicalFilePath(), QFileInfo(pb).canonicalFilePath()};
    // b closes first, then a is cancelled and stays: the list holds what stayed open.
    dialogs->answers = {QMessageBox::Cancel};
    EXPECT_FALSE(a->quit_all());
    // The snapshot of all windows' documents belongs to a quit under way. Left behind after a
    // cancel, it could stand for windows that have since closed or changed.
    EXPECT_FALSE(MainWindow::_session_snapshot.has_value());
    flush();
    EXPECT_EQ(MainWindow::open_windows(), QList<MainWindow*>{a});
    EXPECT_EQ(a->documents.size(), 1);
    EXPECT_EQ(storage::load_settings(profile_dir).last_session, QStringList{both[0]});

    // A quit that goes through keeps every window's documents.
    MainWindow* again = make_window();
    // The second file is opened again in a new window, so that the quit has two windows to store
    // once more.
    ASSERT_TRUE(again->open_file(pb));
    dialogs->answers = {QMessageBox::Discard};
    EXPECT_TRUE(a->quit_all());
    flush();
    EXPECT_TRUE(MainWindow::open_windows().isEmpty());
    // The windows close one after another, yet the list still names both files, in the order of
    // their windows, and not just what the last one to close had open.
    EXPECT_EQ(storage::load_settings(profile_dir).last_session, both);
}

TEST_F(MainWindowDocumentsTest, ArrangeWindowsTilesAndCascades)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    QList<MainWindow*> windows{make_window(), make_window(), make_window()};
    windows[0]->arrange_windows(QStringLiteral("horizontal"));
    // Whole-number division: an area 1000 high gives rows of 333, with tops 0, 333 and 666 below
    // the area's own, and one pixel stays free at the bottom.
    const int h = area.height() / 3;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(windows[i]->geometry().top(), area.top() + i * h);
        EXPECT_EQ(windows[i]->geometry().height(), h);
    }
    windows[0]->arrange_windows(QStringLiteral("cascade"));
    // The third window lies 60 pixels right and down of the corner, two steps of 30 if the steps
    // are even.
    EXPECT_EQ(windows[2]->geometry().topLeft(), area.topLeft() + QPoint(60, 60));
    // The cast drops the fraction: 0.7 of a width of 1366 is 956.2, and 956 is expected.
    EXPECT_EQ(windows[2]->geometry().width(), int(0.7 * area.width()));
    windows[0]->arrange_windows(QStringLiteral("vertical"));
    EXPECT_EQ(windows[1]->geometry().left(), area.left() + area.width() / 3);
}

// The recent files reach the disk as they change: a window that never closes (a crash)
// still leaves them for the next start.
TEST_F(MainWindowDocumentsTest, RecentFilesAreWrittenWhenAFileIsOpenedOrSavedAs)
{
    MainWindow* w = make_window();
    const QString first = pdf(QStringLiteral("first.pdf"));
    const QString second = pdf(QStringLiteral("second.pdf"));
    ASSERT_TRUE(w->open_file(first));
    ASSERT_TRUE(w->open_file(second));
    // Loaded from the disk while the window is still open, so nothing that is written on closing
    // can have helped.
    QStringList written = storage::load_settings(w->_config_dir).recent_files;
    ASSERT_GE(written.size(), 2);
    // The newest comes first. The names are compared without their folders, so the way the path is
    // spelled doesn't matter here.
    EXPECT_EQ(QFileInfo(written[0]).fileName(), QStringLiteral("second.pdf"));
    EXPECT_EQ(QFileInfo(written[1]).fileName(), QStringLiteral("first.pdf"));
    ASSERT_TRUE(w->save_as(dir.filePath(QStringLiteral("third.pdf"))));
    written = storage::load_settings(w->_config_dir).recent_files;
    ASSERT_FALSE(written.isEmpty());
    EXPECT_EQ(QFileInfo(written[0]).fileName(), QStringLiteral("third.pdf"));
}

}  // namespace
}  // namespace vivuruzoriz::test
