// Extract Pages, Split Document, Delete Pages and Replace Pages on a hyperref book in a real
// window: what the written files keep of its bookmarks, links and named destinations, read
// back with qpdf and pdfinfo, and what Undo brings back.
#include "core/output/attachments.h"
#include "core/pages/page_labels.h"
#include "main_window_fixture.h"
#include "navigation_readback.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/output/export_dialog.h"
#include "ui/output/output_commands.h"
#include "ui/pages/page_commands.h"
#include "ui/pages/page_range_edit.h"
#include "ui/pages/page_replace_dialog.h"
#include "ui/pages/page_split_dialog.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QStatusBar>
#include <QUndoStack>

namespace vivuruzoriz::test {
namespace {

// Opens one LaTeX-built book in a real window and lets each test run page commands on it. Answers
// to dialogs are planted beforehand through run_dialog, choose_folder and the dialogs object; then
// an action is triggered, the document is saved and the written file is read back as a Navigation.
// Tests compare these values across an edit, its undo and its redo, so a snapshot has to be taken
// before the step it is compared with. Pages count from 0 in calls and list indexes, but from 1 in
// outline, link and destination values.
class PageNavigationCommands : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    QString book;

    // Skips when the book can't be built or read back, and fails when the window can't open it. In
    // both cases the test body doesn't run, so tests may use w without a null check.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        QString why;
        book = latex_book(dir, &why);
        if (book.isEmpty())
            GTEST_SKIP() << why.toStdString();
        // A trial read. Once it has worked here, a failed read later in a test counts as a broken
        // output file, not as a missing tool.
        if (!read_navigation(book, &why))
            GTEST_SKIP() << why.toStdString();
        w = make_window();
        ASSERT_TRUE(w->open_file(book));
    }

    // Each file that is read back also has to pass qpdf's check. The checks don't stop the test: a
    // file that can't be read gives an empty Navigation, and the comparisons that follow then fail
    // as well.
    static Navigation read(const QString& path)
    {
        QString why;
        const auto nav = read_navigation(path, &why);
        EXPECT_TRUE(nav.has_value()) << why.toStdString();
        QString check;
        EXPECT_TRUE(qpdf_checks(path, &check)) << check.toStdString();
        return nav.value_or(Navigation{});
    }
    Navigation saved_as(const QString& name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(w->save_as(path));
        return read(path);
    }
};

TEST_F(PageNavigationCommands, ExtractAndSplitGiveFilesWithTheirBookmarksAndNoDeadLinks)
{
    // Stands in for running the dialog: it fills in the fields and returns the result code. A
    // dialog of another type is rejected, so the command writes nothing and the checks below fail.
    w->output_commands->run_dialog = [](QDialog& dialog) {
        auto* d = dynamic_cast<ExportDialog*>(&dialog);
        if (!d)
            return int(QDialog::Rejected);
        d->pages_edit->line->setText("1-4");
        return int(QDialog::Accepted);
    };
    // The target has no extension; the status message and the file read below both expect ".pdf"
    // to be added.
    dialogs->save_target = dir.filePath("first four");
    w->act_export_pages->trigger();
    EXPECT_EQ(w->statusBar()->currentMessage(), "Exported 4 pages to first four.pdf");
    const Navigation part = read(dir.filePath("first four.pdf"));
    // An entry reads title@page, with two spaces for a nested level. Pages 1 to 4 keep their
    // numbers, and bookmarks of later pages, such as Gamma on page 5, are gone.
    EXPECT_EQ(part.outline, QStringList({"Alpha@2", "  Alpha detail@2", "Beta@3", "  Beta detail@4"}));
    EXPECT_EQ(part.links.value(0).size(), 4);
    EXPECT_TRUE(part.dead_links().isEmpty()) << part.dead_links().join(", ").toStdString();

    const QString out = dir.filePath("parts");
    w->page_commands->run_dialog = [](QDialog& dialog) {
        auto* d = dynamic_cast<SplitDialog*>(&dialog);
        // A disabled bookmark option rejects the dialog. No parts are written then, and the file
        // list below doesn't match.
        if (!d || !d->bookmarks->isEnabled())
            return int(QDialog::Rejected);
        d->bookmarks->setChecked(true);
        return int(QDialog::Accepted);
    };
    w->page_commands->choose_folder = [out](const QString&, const QString&) { return out; };
    w->act_split->trigger();
    const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
    // Top-level bookmarks start a new part and nested ones don't; the pages before the first one
    // become "Start". This has to be an ASSERT because the loop below uses the position of a file
    // as an index into outlines.
    ASSERT_EQ(files, QStringList({"book_1 - Start.pdf", "book_2 - Alpha.pdf", "book_3 - Beta.pdf",
                                  "book_4 - Gamma.pdf", "book_5 - Delta.pdf"}));
    // Page numbers start again in each part: Beta and its detail are on pages 3 and 4 of the book,
    // so they become 1 and 2 in their own file.
    const QList<QStringList> outlines{
        {}, {"Alpha@1", "  Alpha detail@1"}, {"Beta@1", "  Beta detail@2"}, {"Gamma@1"}, {"Delta@1", "  Delta detail@2"}};
    for (int i = 0; i < files.size(); ++i) {
        const Navigation nav = read(QDir(out).filePath(files[i]));
        EXPECT_EQ(nav.outline, outlines[i]) << files[i].toStdString();
        EXPECT_TRUE(nav.dead_links().isEmpty()) << files[i].toStdString();
    }
}

TEST_F(PageNavigationCommands, DeleteLeavesNothingAimedAtThePageAndUndoBringsItAllBack)
{
    const Navigation before = saved_as("before.pdf");
    // Index 2 is page 3, where Beta begins.
    w->thumbnails->select_pages({2});
    w->act_delete_pages->trigger();
    ASSERT_EQ(w->session()->page_count(), 6);
    const Navigation after = saved_as("after.pdf");
    // Beta goes with its page, but its child stays and moves up a level, hence no indent. Later
    // targets drop by one: Beta detail from 4 to 3, Gamma from 5 to 4.
    EXPECT_EQ(after.outline, QStringList({"Alpha@2", "  Alpha detail@2", "Beta detail@3", "Gamma@4", "Delta@5",
                                          "  Delta detail@6"}));
    EXPECT_TRUE(after.dead_links().isEmpty()) << after.dead_links().join(", ").toStdString();
    EXPECT_FALSE(after.dests.contains("section.2"));
    // Searches the raw bytes, so it sees what is written in plain form but not what lies inside
    // compressed streams.
    EXPECT_FALSE(read_file(dir.filePath("after.pdf")).contains("Vivuruzoriz"));

    w->act_undo->trigger();
    ASSERT_EQ(w->session()->page_count(), 7);
    const Navigation undone = saved_as("undone.pdf");
    EXPECT_EQ(undone.outline, before.outline);
    EXPECT_EQ(undone.links, before.links);
    EXPECT_EQ(undone.dests, before.dests);
    w->act_redo->trigger();
    EXPECT_EQ(saved_as("redone.pdf").outline, after.outline);
}

TEST_F(PageNavigationCommands, ReplacedPagesHandTheirBookmarksLinksAndLabelsToTheNewOnes)
{
    // i, ii, then 1, 2, ... from Beta (page 3) on.
    set_rules(*w->session(), {{0, "r", {}, 1}, {2, "D", {}, 1}});
    const Navigation before = saved_as("before.pdf");
    const QString other = write_file(dir, "new.pdf", numbered_pdf(2));
    w->page_commands->run_dialog = [other](QDialog& dialog) {
        auto* d = dynamic_cast<ReplacePagesDialog*>(&dialog);
        if (!d)
            return int(QDialog::Rejected);
        // The dialog counts pages from 1. One page goes out and one comes in, so the count stays 7
        // and later pages keep their numbers.
        d->original->line->setText("3");
        d->use_file(other);
        d->replacement->setText("2");
        return int(QDialog::Accepted);
    };
    w->act_replace_pages->trigger();
    // set_rules works on the session directly and adds no undo step, so the single step is the
    // replacement.
    ASSERT_EQ(w->undo_stack()->count(), 1);
    PdfSession& s = *w->session();
    ASSERT_EQ(s.page_count(), 7);
    // label takes a 0-based index: index 2 is the new page 3, which still starts the decimal
    // numbering at 1.
    EXPECT_EQ(label(s, 1), "ii");
    EXPECT_EQ(label(s, 2), "1");
    EXPECT_EQ(label(s, 3), "2");
    const Navigation after = saved_as("after.pdf");
    EXPECT_EQ(after.outline, before.outline);
    // Page 1 itself was not replaced, so its links must read as before, and the name section.2
    // must lead to the page that took Beta's place.
    EXPECT_EQ(after.links.value(0), before.links.value(0));
    EXPECT_EQ(after.dests.value("section.2"), 3);
    EXPECT_TRUE(after.dead_links().isEmpty()) << after.dead_links().join(", ").toStdString();

    w->act_undo->trigger();
    EXPECT_EQ(get_rules(s), QList<LabelRule>({{0, "r", {}, 1}, {2, "D", {}, 1}}));
    const Navigation undone = saved_as("undone.pdf");
    EXPECT_EQ(undone.outline, before.outline);
    EXPECT_EQ(undone.links, before.links);
    EXPECT_EQ(undone.dests, before.dests);
}

// The book into itself: both halves name their places alike ("section.2", "page.3"), so a
// link of the pages brought that kept its name would lead into the other half.
TEST_F(PageNavigationCommands, PagesBroughtFromAFileLeadToTheirOwnPagesOrNowhere)
{
    const Navigation before = saved_as("before.pdf");
    const int n = int(before.links.size());
    ASSERT_EQ(n, 7);
    // The book's page (1-based) a link of it leads to; 0 for a link to no page.
    const auto target = [&](const QString& link) {
        // Two link forms lead to a page: "#section.2" is looked up among the named destinations
        // and gives 3, while "p4" gives 4 directly. An unknown name, or text after the p that
        // isn't a number, gives 0.
        if (link.startsWith('#'))
            return before.dests.value(link.mid(1), 0);
        return link.startsWith('p') ? link.mid(1).toInt() : 0;
    };
    // What a link of the book's page becomes when the book's pages first..last are brought in
    // at `at` (0-based): a link to the copy of its page, or none ("other").
    const auto brought = [&](int page, int first, int last, int at) {
        QStringList links;
        for (const QString& link : before.links.value(page - 1)) {
            const int t = target(link);
            // With the whole book brought in at 7, a link to page 3 becomes 7 + 3 - 1 + 1 = p10.
            // With pages 2 to 3 brought in at 6, it becomes 6 + 3 - 2 + 1 = p8. Links to no page
            // stay as they are.
            links << (t >= first && t <= last ? QStringLiteral("p%1").arg(at + t - first + 1)
                                              : t == 0 ? link : QStringLiteral("other"));
        }
        return links;
    };

    // Selects the last page, so the inserted pages follow it and start at index n.
    w->thumbnails->select_pages({n - 1});
    dialogs->files_to_open = {book};
    w->act_insert_file->trigger();
    ASSERT_EQ(w->session()->page_count(), 2 * n);
    const Navigation doubled = saved_as("doubled.pdf");
    for (int p = 1; p <= n; ++p) {
        EXPECT_EQ(doubled.links.value(p - 1), before.links.value(p - 1)) << "own page " << p;
        EXPECT_EQ(doubled.links.value(n + p - 1), brought(p, 1, n, n)) << "inserted page " << p;
    }
    EXPECT_EQ(doubled.outline, before.outline);
    EXPECT_EQ(doubled.dests, before.dests);
    EXPECT_TRUE(doubled.dead_links().isEmpty()) << doubled.dead_links().join(", ").toStdString();
    // Back to seven pages, since the page numbers expected from the replacement below count from
    // the original book.
    w->act_undo->trigger();
    ASSERT_EQ(w->session()->page_count(), n);

    // Page 7 replaced by the book's pages 2 and 3: Alpha's link to Gamma (page 5) has nowhere
    // to go, its links to Alpha and Beta go to the new pages 7 and 8.
    w->page_commands->run_dialog = [this](QDialog& dialog) {
        auto* d = dynamic_cast<ReplacePagesDialog*>(&dialog);
        if (!d)
            return int(QDialog::Rejected);
        d->original->line->setText("7");
        d->use_file(book);
        d->replacement->setText("2-3");
        return int(QDialog::Accepted);
    };
    w->act_replace_pages->trigger();
    ASSERT_EQ(w->session()->page_count(), n + 1);
    const Navigation replaced = saved_as("replaced.pdf");
    for (int p = 1; p < n; ++p)
        EXPECT_EQ(replaced.links.value(p - 1), before.links.value(p - 1)) << "own page " << p;
    // The new pages sit at indexes 6 and 7, so the brought-in range starts at n - 1.
    EXPECT_EQ(replaced.links.value(n - 1), brought(2, 2, 3, n - 1));
    EXPECT_EQ(replaced.links.value(n), brought(3, 2, 3, n - 1));
    // Makes sure the book really has a link that leads out of the brought range; without one the
    // comparison above would pass without testing that case.
    EXPECT_TRUE(replaced.links.value(n - 1).contains("other")) << "the link to Gamma";
    EXPECT_TRUE(replaced.dead_links().isEmpty()) << replaced.dead_links().join(", ").toStdString();
}

// Uses the plain window fixture, as it needs no LaTeX book and so also runs where the tests above
// are skipped. Both documents hold a notes.txt, which forces a name clash.
TEST_F(MainWindowTest, InsertedPagesBringTheFilesAttachedToTheirDocument)
{
    mupdf::Document with = mupdf::Document::open_bytes(numbered_pdf(2));
    attach_file(with, "data.csv", "a,b\n1,2\n", "The figures");
    attach_file(with, "notes.txt", "theirs");
    const QString other = write_file(dir, "other.pdf", with.write({}));
    mupdf::Document mine = mupdf::Document::open_bytes(numbered_pdf(3));
    attach_file(mine, "notes.txt", "mine");
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(write_file(dir, "doc.pdf", mine.write({}))));

    dialogs->files_to_open = {other};
    w->act_insert_file->trigger();
    ASSERT_EQ(w->session()->page_count(), 5);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Also attached 2 files from other.pdf.");
    mupdf::Document& doc = w->session()->doc();
    // On a clash the receiving document's file keeps its name and the arriving one gets a number.
    EXPECT_EQ(attachment_data(doc, "notes.txt"), "mine");
    EXPECT_EQ(attachment_data(doc, "notes (2).txt"), "theirs");
    EXPECT_EQ(attachment_data(doc, "data.csv"), "a,b\n1,2\n");
    const QString saved = dir.filePath("saved.pdf");
    ASSERT_TRUE(w->save_as(saved));
    if (tool_available("pdfdetach")) {
        QByteArray out;
        ASSERT_EQ(run_tool("pdfdetach", {"-list", saved}, &out), 0);
        EXPECT_TRUE(out.startsWith("3 embedded files")) << out.constData();
        EXPECT_TRUE(out.contains("notes (2).txt")) << out.constData();
    }

    // One undo takes away the pages and the files that came with them, leaving the document's own
    // attachment.
    w->act_undo->trigger();
    EXPECT_EQ(w->session()->page_count(), 3);
    QStringList names;
    for (const Attachment& a : attachments(w->session()->doc()))
        names.append(a.name);
    EXPECT_EQ(names, QStringList({"notes.txt"}));
    w->act_redo->trigger();
    EXPECT_EQ(attachments(w->session()->doc()).size(), 3);
}

}  // namespace
}  // namespace vivuruzoriz::test
