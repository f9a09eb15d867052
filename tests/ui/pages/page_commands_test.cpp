// The window's page commands on real windows and undo stacks, checked on the document
// (and on the files a split writes).
#include "core/mupdf/content_objects.h"
#include "core/pages/page_coords.h"
#include "core/pages/page_labels.h"
#include "core/text/words.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "ui/pages/organize_grid.h"
#include "ui/pages/page_crop_dialog.h"
#include "ui/pages/page_labels_dialog.h"
#include "ui/pages/page_replace_dialog.h"
#include "ui/pages/page_split_dialog.h"
#include "ui/pages/page_commands.h"
#include "ui/pages/page_range_edit.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QUndoStack>

namespace vivuruzoriz::test {
namespace {

// Runs the page commands in real windows and compares the page text, the undo steps, the message
// boxes and the files written. `open` sets `w` and `commands`, which are null before it; tests
// that need a special file set both themselves. `answer` must be called before the command it is
// for, as it replaces the hook through which the command runs its dialog. File choices, passwords
// and replies to message boxes are queued in `dialogs` in the same way. SplitTest adds an output
// folder and reads the written files back from disk.
class PageCommandsTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    PageCommands* commands = nullptr;

    void open(int pages, const QString& name = QStringLiteral("doc.pdf"))
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(pdf(name, pages)));
        commands = w->page_commands;
    }

    // The page numbers the pages say, in their current order ("1 2 3").
    static QString order_of(PdfSession& s)
    {
        // A page without text still adds an empty entry, so a blank page between 3 and 4 shows as
        // two blanks: "3  4".
        QStringList out;
        for (int i = 0; i < s.page_count(); ++i)
            out.append(selection_text(page_words(s, i)).simplified().remove(QStringLiteral("Page ")));
        return out.join(QLatin1Char(' '));
    }
    QString order() const { return order_of(*w->session()); }

    // Opens the file in a session of its own, so the result comes from the disk and not from the
    // window's document. Only for files without a password: the open would throw PasswordRequired.
    QStringList pdf_pages_of(const QString& path)
    {
        auto s = PdfSession::open(path);
        return order_of(*s).split(QLatin1Char(' '));
    }

    // Answers the next dialog by running fill on it, then returning result.
    template <class Dialog>
    void answer(std::function<void(Dialog&)> fill, int result = QDialog::Accepted)
    {
        // `fill` and `result` are captured by value because the hook outlives this call. It stays
        // in place until the next `answer`, so a later dialog would be filled by it too. A dialog
        // of another type fails the test but still gets `result`, which lets the command finish.
        commands->run_dialog = [fill, result](QDialog& dialog) {
            auto* typed = dynamic_cast<Dialog*>(&dialog);
            if (!typed)
                ADD_FAILURE() << "another dialog was shown";
            else
                fill(*typed);
            return result;
        };
    }

    QUndoStack* stack() const { return w->undo_stack(); }
    // Gives an empty box when none was shown, so a missing message fails the comparison instead of
    // reading from an empty list.
    AskedBox last_box() const { return dialogs->boxes.isEmpty() ? AskedBox{} : dialogs->boxes.last(); }
};

TEST_F(PageCommandsTest, InsertPositionFollowsSelectionOrCurrentPage)
{
    open(6);
    w->thumbnails->select_pages({1, 4});
    // The place after the last selected page: rows 1 and 4 give 5. Only one blank page goes in, at
    // row 5, not one after each selected page.
    EXPECT_EQ(commands->_insert_position(), 5);
    commands->insert_blank_page();
    EXPECT_EQ(w->session()->page_count(), 7);
    EXPECT_TRUE(selection_text(page_words(*w->session(), 5)).trimmed().isEmpty());
    EXPECT_EQ(stack()->text(0), QStringLiteral("Insert Blank Page"));

    stack()->undo();
    // With nothing selected the current page decides, and row 2 gives 3.
    w->thumbnails->select_pages({});
    w->view->go_to_page(2);
    EXPECT_EQ(commands->_insert_position(), 3);
}

// A small first page above a large one: the window opens at the top with the small page
// wholly in view and the large one filling the middle of the window.
TEST_F(MainWindowTest, PageCommandsActOnThePageInViewAndFitsStayFitted)
{
    PageSpec small;
    small.width = 290;
    small.height = 290;
    small.items = {{20, 200, 12, "Small"}};
    PageSpec large;
    large.width = 1880;
    large.height = 1260;
    large.items = {{72, 1000, 12, "Large"}};
    MainWindow* w = make_window();
    w->resize(900, 600);
    flush();
    ASSERT_TRUE(w->open_file(write_file(dir, "two.pdf", text_pdf({small, large}))));
    flush();
    PdfSession& s = *w->session();
    QScrollBar* bar = w->view->verticalScrollBar();
    EXPECT_EQ(w->view->current_page(), 0);
    EXPECT_EQ(w->page_spin->value(), 1);
    w->act_rotate_cw->trigger();
    EXPECT_EQ(page_geometry(s, 0).rotation, 90);
    // The large page fills the middle of the window, yet only the small one, which is the current
    // page, is turned.
    EXPECT_EQ(page_geometry(s, 1).rotation, 0);

    // Scrolled on, the page holding the middle of the window is the one looked at.
    bar->setValue(bar->maximum());
    flush();
    EXPECT_EQ(w->view->current_page(), 1);
    EXPECT_EQ(w->page_spin->value(), 2);

    // A fitted zoom is fitted again to the turned page, which stays the current one.
    w->thumbnails->select_pages({1});
    // `fit` is a pointer to a member function, so the same steps run for both ways of fitting.
    for (const auto fit : {&PageView::fit_page, &PageView::fit_width}) {
        (w->view->*fit)();
        EXPECT_EQ(w->view->current_page(), 1);
        const double before = w->view->zoom();
        w->act_rotate_cw->trigger();
        flush();
        EXPECT_EQ(page_geometry(s, 1).rotation, 90);
        EXPECT_EQ(w->view->current_page(), 1);
        // The zoom the rotation arrived at by itself. Fitting once more must not change it, and it
        // must differ from `before`; without the second check a zoom that never moved could pass.
        const double turned = w->view->zoom();
        (w->view->*fit)();
        EXPECT_NEAR(turned, w->view->zoom(), 1e-6);
        EXPECT_NE(turned, before) << "the turned page should need another zoom";
        // Turned back so that the second round starts from rotation 0 again; its check for 90
        // depends on it.
        w->act_rotate_ccw->trigger();
        flush();
    }
}

TEST_F(PageCommandsTest, InsertFromFileGoesAfterTheTargetsAndUndoes)
{
    open(4);
    dialogs->files_to_open = {pdf(QStringLiteral("three.pdf"), 3)};
    w->thumbnails->select_pages({1});
    w->act_insert_file->trigger();
    // The pages of three.pdf say 1 2 3 as well. They stand after row 1, the selected page, and are
    // followed by the document's own 3 and 4.
    EXPECT_EQ(order(), QStringLiteral("1 2 1 2 3 3 4"));
    EXPECT_EQ(stack()->text(0), QStringLiteral("Insert Pages from three.pdf"));
    stack()->undo();
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4"));

    dialogs->files_to_open = {write_file(dir, QStringLiteral("notes.pdf"), "plain words")};
    w->act_insert_file->trigger();
    EXPECT_EQ(last_box().icon, QMessageBox::Critical);
    EXPECT_EQ(last_box().title, QStringLiteral("Can't Insert Pages"));
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4"));
    // The index and not the count, since the undone insert is still on the stack to be redone.
    EXPECT_EQ(stack()->index(), 0);
}

// A file cut before its cross-reference table: MuPDF repairs it as it opens, as it would a
// manual cut short in a download.
TEST_F(PageCommandsTest, ADamagedFileIsNamedBeforeItsPagesAreInserted)
{
    open(2);
    QByteArray cut = numbered_pdf(3);
    cut.truncate(cut.lastIndexOf("xref"));
    dialogs->files_to_open = {write_file(dir, QStringLiteral("cut.pdf"), cut)};
    dialogs->answers = {QMessageBox::No};
    w->act_insert_file->trigger();
    EXPECT_EQ(last_box().icon, QMessageBox::Warning);
    EXPECT_EQ(last_box().title, QStringLiteral("Insert Pages"));
    EXPECT_TRUE(last_box().text.startsWith(QStringLiteral("cut.pdf was damaged and has been repaired")))
        << last_box().text.toStdString();
    EXPECT_EQ(order(), QStringLiteral("1 2"));
    EXPECT_EQ(stack()->count(), 0);

    // Counts from here, so that exactly one more box may appear: a repaired file is asked about
    // once for each insert. With Yes the pages go in, 2 + 3 = 5.
    const qsizetype asked = dialogs->boxes.size();
    dialogs->answers = {QMessageBox::Yes};
    w->act_insert_file->trigger();
    EXPECT_EQ(dialogs->boxes.size(), asked + 1);
    EXPECT_EQ(w->session()->page_count(), 5);
    EXPECT_EQ(stack()->count(), 1);
}

TEST_F(PageCommandsTest, DeleteTakesTheTargetPagesButNeverAll)
{
    open(4);
    // With no page selected, the delete takes the current page, row 1.
    w->thumbnails->select_pages({});
    w->view->go_to_page(1);
    w->act_delete_pages->trigger();
    EXPECT_EQ(order(), QStringLiteral("1 3 4"));
    EXPECT_EQ(stack()->count(), 1);

    // Three pages are left after the first delete, so this selection is all of them. The command
    // refuses as a whole and pushes nothing, rather than deleting all but one.
    w->thumbnails->select_pages({0, 1, 2});
    commands->delete_selected_pages();
    EXPECT_EQ(order(), QStringLiteral("1 3 4"));
    EXPECT_EQ(stack()->count(), 1);
    EXPECT_EQ(last_box().title, QStringLiteral("Can't Delete"));
    EXPECT_EQ(last_box().text, QStringLiteral("A PDF must keep at least one page. Select fewer pages."));
}

TEST_F(PageCommandsTest, MoveCopyAndReceive)
{
    open(4);
    // Targets are gaps counted before the move: for row 1, gap 1 is just before it and gap 2 just
    // after it, so both leave it in place. An empty list moves nothing either.
    commands->move_pages({1}, 1);
    commands->move_pages({1}, 2);
    commands->move_pages({}, 0);
    EXPECT_EQ(stack()->count(), 0);  // already there
    commands->move_pages({3}, 0);
    EXPECT_EQ(order(), QStringLiteral("4 1 2 3"));
    EXPECT_EQ(stack()->text(0), QStringLiteral("Move Page"));

    // The order is 4 1 2 3 by now and gap 4 is its end, so copies of the first two pages are
    // appended there.
    commands->copy_pages({0, 1}, 4);
    EXPECT_EQ(order(), QStringLiteral("4 1 2 3 4 1"));
    EXPECT_EQ(stack()->text(1), QStringLiteral("Copy 2 Pages"));
    commands->copy_pages({2}, 0);
    EXPECT_EQ(stack()->text(2), QStringLiteral("Copy 1 Page"));

    auto other = PdfSession::open(pdf(QStringLiteral("other.pdf"), 2));
    // The pages travel as the bytes of a whole PDF, so the session they came from can be closed
    // before they are received.
    const QByteArray bytes = other->snapshot();
    other->close();
    // Seven pages are there and 99 is far beyond them; the place is taken as the end instead of
    // being refused.
    EXPECT_TRUE(commands->receive_pages(bytes, 99, QStringLiteral("other.pdf"), 2));
    EXPECT_EQ(order(), QStringLiteral("2 4 1 2 3 4 1 1 2"));
    EXPECT_EQ(stack()->text(3), QStringLiteral("Copy 2 Pages from other.pdf"));
    stack()->undo();
    stack()->undo();
    stack()->undo();
    stack()->undo();
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4"));
}

TEST_F(PageCommandsTest, RotateByNothingPushesNothing)
{
    open(3);
    // A full turn, no turn and no pages each change nothing, so none may leave an empty step on
    // the undo stack.
    commands->rotate_pages({0}, 360);
    commands->rotate_pages({0}, 0);
    commands->rotate_pages({}, 90);
    EXPECT_EQ(stack()->count(), 0);
    w->thumbnails->select_pages({0, 2});
    w->act_rotate_cw->trigger();
    // Read from the page's own boxes in the document, not from the view. Row 1 lies between the
    // two selected rows and must stay at 0.
    EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 0).rotate, 90);
    EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 1).rotate, 0);
    EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 2).rotate, 90);
    EXPECT_EQ(stack()->text(0), QStringLiteral("Rotate 2 Pages 90\u00b0 Clockwise"));
}

TEST_F(PageCommandsTest, CropChecksTheMarginsAndTheRange)
{
    open(5);  // 612 x 792 points
    // Margins in inches, as typed.
    const auto crop = [&](double left, double right, const QString& range) {
        // `trims[0]` is the left margin and `trims[2]` the right one; the other margins keep what
        // the dialog starts with. An inch is 72 points, so 7.5 is 540 points.
        answer<CropDialog>([=](CropDialog& d) {
            d.trims[0]->setValue(left);
            d.trims[2]->setValue(right);
            d.range->line->setText(range);
        });
        commands->crop_dialog();
    };
    // Without margins there is nothing to crop: no step, and no message either.
    crop(0, 0, "all");
    EXPECT_EQ(stack()->count(), 0);
    EXPECT_TRUE(dialogs->boxes.isEmpty());

    // The range is checked against the document, and the message gives the page as it was typed,
    // not as a zero-based row.
    crop(1, 0, "9");
    EXPECT_EQ(last_box().title, QStringLiteral("Crop Pages"));
    EXPECT_EQ(last_box().text, QStringLiteral("Page 9 doesn't exist (the document has 5 pages)."));

    // 612 - 540 - 36 = 36 points are left: enough; 612 - 540 - 36.72 is not.
    crop(7.5, 0.51, "1,2");
    // Both pages would fail with these margins; the message names the first of them, and neither
    // is cropped.
    EXPECT_EQ(last_box().text, QStringLiteral("Those margins leave almost nothing of page 1."));
    EXPECT_EQ(stack()->count(), 0);
    crop(7.5, 0.5, "2");
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->text(0), QStringLiteral("Crop Pages"));
    // The typed "2" is row 1. Row 0 keeps its full 612, which shows that the refused crop before
    // this left nothing behind.
    EXPECT_NEAR(w->session()->page_size(1).width(), 36, 0.01);
    EXPECT_EQ(w->session()->page_size(0).width(), 612);

    const int boxes = int(dialogs->boxes.size());
    // A drawn box has a least size as well: 30 points wide is too narrow, however high the box is.
    commands->crop_drawn_box(3, QRectF(100, 100, 30, 300));
    EXPECT_EQ(last_box().text, QStringLiteral("The crop area is too small."));
    EXPECT_EQ(int(dialogs->boxes.size()), boxes + 1);
    // Drawn 100 wide, but only 612 - 590 = 22 points of it lie on the page. The part on the page
    // decides, so this is refused too.
    commands->crop_drawn_box(3, QRectF(590, 100, 100, 300));  // mostly beyond the page
    EXPECT_EQ(stack()->count(), 1);
    commands->crop_drawn_box(3, QRectF(100, 100, 200, 300));
    EXPECT_EQ(stack()->count(), 2);
    EXPECT_EQ(w->session()->page_size(3), QSizeF(200, 300));

    // The draw button hands over to the box picker with its prompt.
    QString prompt;
    // Takes the place of the picker: it notes the prompt and answers at once with a box on row 4,
    // so no mouse is needed here.
    commands->pick_box = [&](const QString& text, std::function<void(int, const QRectF&)> done) {
        prompt = text;
        done(4, QRectF(0, 0, 100, 100));
    };
    // `DRAW` is returned as the dialog's result in place of Accepted; that is what sends the
    // command on to the picker.
    answer<CropDialog>([](CropDialog&) {}, CropDialog::DRAW);
    commands->crop_dialog();
    EXPECT_EQ(prompt, QStringLiteral("Drag a box around the part of the page to keep. Esc cancels."));
    EXPECT_EQ(w->session()->page_size(4), QSizeF(100, 100));
}

TEST_F(PageCommandsTest, ABoxDrawnOnThePageCropsIt)
{
    open(2);
    flush();
    QWidget* port = w->view->viewport();
    // Goes from points on the page to the scene and on to the viewport. It asks for the page item
    // at each call, so it follows the layout after an earlier crop.
    const auto at = [&](int page, QPointF point) {
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(point));
    };
    // A whole drag with a single move. The release names the left button as its cause but reports
    // no button as held any more.
    const auto drag = [&](QPoint from, QPoint to) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(port->mapToGlobal(from)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(port->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(port, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(to), QPointF(port->mapToGlobal(to)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(port, &release);
        flush();
    };
    commands->crop_by_drawing();
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Crop Pages: drag a box around the part of the page to keep. Esc cancels."));
    drag(at(0, {100, 100}), at(0, {300, 400}));
    ASSERT_EQ(stack()->count(), 1);
    const QSizeF size = w->session()->page_size(0);
    // The drag lands on whole viewport pixels, so its size in points can be slightly off at the
    // current zoom; 3 points of play allow for that.
    EXPECT_NEAR(size.width(), 200, 3);
    EXPECT_NEAR(size.height(), 300, 3);

    // One shot: a second drag does nothing.
    drag(at(1, {100, 100}), at(1, {300, 400}));
    EXPECT_EQ(stack()->count(), 1);

    // A click stands for a 180 by 50 box around it.
    commands->crop_by_drawing();
    // The mouse moves only 2 points by 1 here, which is taken as a click and not as a tiny box.
    drag(at(1, {300, 300}), at(1, {302, 301}));
    ASSERT_EQ(stack()->count(), 2);
    EXPECT_NEAR(w->session()->page_size(1).width(), 180, 3);
    EXPECT_NEAR(w->session()->page_size(1).height(), 50, 3);

    // Esc gives up.
    commands->crop_by_drawing();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w->view, &esc);
    flush();
    // No picker may be left after Esc, so this drag, large enough to crop, must do nothing.
    drag(at(0, {10, 10}), at(0, {200, 200}));
    EXPECT_EQ(stack()->count(), 2);

    // The Crop dialog's Draw button asks for the same box.
    answer<CropDialog>([](CropDialog&) {}, CropDialog::DRAW);
    commands->crop_dialog();
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Drag a box around the part of the page to keep. Esc cancels."));
    // Row 0 is 200 by 300 since the first crop. This box lies inside that and leaves 100 by 200.
    drag(at(0, {50, 60}), at(0, {150, 260}));
    ASSERT_EQ(stack()->count(), 3);
    EXPECT_NEAR(w->session()->page_size(0).width(), 100, 3);
    EXPECT_NEAR(w->session()->page_size(0).height(), 200, 3);
}

// Splits into the folder `parts` inside the test's directory. The groups can come in through the
// dialog with `split_groups`, or a test calls `split_to` with groups of its own.
class SplitTest : public PageCommandsTest {
protected:
    QString out;

    void SetUp() override
    {
        PageCommandsTest::SetUp();
        out = dir.filePath(QStringLiteral("parts"));
        QDir().mkpath(out);
    }
    // Both the dialog's answer and the chosen folder are set before `split_dialog` runs, because
    // it asks for them within that one call.
    void split_groups(const QString& text)
    {
        answer<SplitDialog>([text](SplitDialog& d) {
            d.ranges->setChecked(true);
            d.ranges_edit->setText(text);
        });
        commands->choose_folder = [this](const QString&, const QString&) { return out; };
        commands->split_dialog();
    }
    // Lists hidden files too, so a temporary file left under a dotted name would make the
    // comparison fail. Sorted by name, which the exact lists in the tests rely on.
    QStringList folder() const { return QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

TEST_F(SplitTest, GroupsBecomeFilesAndNothingElse)
{
    open(10, QStringLiteral("My report.pdf"));
    split_groups(QStringLiteral("1-3; ; 4-"));
    // The empty group between the semicolons is skipped and uses up no number, so "4-" becomes
    // file 2. With no end given it runs to page 10.
    EXPECT_EQ(folder(), (QStringList{"My report_1.pdf", "My report_2.pdf"}));
    EXPECT_EQ(pdf_pages_of(out + "/My report_1.pdf"), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(pdf_pages_of(out + "/My report_2.pdf"), (QStringList{"4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Split into 2 files in %1.").arg(QDir::toNativeSeparators(out)));
    // A split only reads the document: nothing to undo, and no unsaved change.
    EXPECT_EQ(stack()->count(), 0);
    EXPECT_FALSE(w->session()->is_modified());

    // Nothing but separators leaves no group at all, which gets its own message and not a range
    // error.
    split_groups(QStringLiteral(" ; "));
    EXPECT_EQ(last_box().title, QStringLiteral("Split Document"));
    EXPECT_EQ(last_box().text, QStringLiteral("Enter the page groups, e.g. 1-3; 4-10."));
    split_groups(QStringLiteral("1-3; 12"));
    EXPECT_EQ(last_box().text, QStringLiteral("Page 12 doesn't exist (the document has 10 pages)."));
    EXPECT_EQ(folder().size(), 2);
}

TEST_F(SplitTest, ARangeListGivesFilesOfThosePagesAndNothingElse)
{
    open(10, QStringLiteral("report.pdf"));
    // "10-8" keeps its backward order in the file, "-2" starts at page 1 and "9-" runs to the last
    // page. Empty groups leave no gap in the file numbers.
    const struct {
        QString text;
        QList<QStringList> files;  // the pages of each file written, in order
    } cases[] = {
        {"1-3,5; 10-8; 4, 6-7; 9", {{"1", "2", "3", "5"}, {"10", "9", "8"}, {"4", "6", "7"}, {"9"}}},
        {"all", {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}},
        {" -2 ;; 9- ; ", {{"1", "2"}, {"9", "10"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Removes the files of the case before, which would otherwise bring up the question about
        // replacing them. The split makes the folder again.
        QDir(out).removeRecursively();
        split_groups(c.text);
        QStringList names;
        for (int i = 0; i < c.files.size(); ++i)
            names.append(QStringLiteral("report_%1.pdf").arg(i + 1));
        ASSERT_EQ(folder(), names) << "no temporary or extra files";
        for (int i = 0; i < c.files.size(); ++i) {
            const QString path = out + QLatin1Char('/') + names[i];
            EXPECT_EQ(pdf_pages_of(path), c.files[i]) << names[i].toStdString();
            // An outside check of the file's structure, made only where qpdf is installed; the
            // page check above runs in any case.
            if (tool_available(QStringLiteral("qpdf"))) {
                QByteArray log;
                EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &log), 0)
                    << log.toStdString();
            }
        }
        EXPECT_EQ(w->statusBar()->currentMessage(),
                  QStringLiteral("Split into %1 files in %2.").arg(c.files.size()).arg(QDir::toNativeSeparators(out)));
    }
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4 5 6 7 8 9 10"));
    EXPECT_EQ(stack()->count(), 0);
    EXPECT_FALSE(w->session()->is_modified());
}

TEST_F(SplitTest, EveryNPagesAndNumberWidth)
{
    open(10, QStringLiteral("a.pdf"));
    answer<SplitDialog>([](SplitDialog& d) { d.every_n->setValue(3); });
    commands->choose_folder = [this](const QString&, const QString&) { return out; };
    commands->split_dialog();
    // Ten pages by threes: 1-3, 4-6, 7-9, and a last file with page 10 alone.
    EXPECT_EQ(folder(), (QStringList{"a_1.pdf", "a_2.pdf", "a_3.pdf", "a_4.pdf"}));
    EXPECT_EQ(pdf_pages_of(out + "/a_4.pdf"), (QStringList{"10"}));

    QDir(out).removeRecursively();
    QList<SplitGroup> groups;
    // Ten groups of one page each, with a name only for the third. Ten files need two digits, so
    // the numbers run from 01 to 10 and sorting by name keeps the page order. In the third name
    // the colon and the question mark become underscores.
    for (int i = 0; i < 10; ++i)
        groups.append({i == 2 ? QStringLiteral("Part: two?") : QString(), {i}});
    const QStringList written = commands->split_to(groups, out);
    // The paths returned are the ones `split_file_names` works out beforehand, in the order of the
    // groups.
    EXPECT_EQ(written, split_file_names(groups, out, QStringLiteral("a")));
    EXPECT_EQ(folder().first(), QStringLiteral("a_01.pdf"));
    EXPECT_TRUE(folder().contains(QStringLiteral("a_03 - Part_ two_.pdf")));
    EXPECT_EQ(folder().last(), QStringLiteral("a_10.pdf"));
}

TEST_F(SplitTest, ExistingFilesAreReplacedOnlyWhenTheUserSaysSo)
{
    open(4, QStringLiteral("a.pdf"));
    // Only the second target exists. Without a Yes queued the split is given up before the first
    // file, so a_1.pdf isn't written either and the old a_2.pdf keeps its content.
    write_file(dir, QStringLiteral("parts/a_2.pdf"), "mine");
    const QList<SplitGroup> groups{{QString(), {0, 1}}, {QString(), {2, 3}}};
    EXPECT_TRUE(commands->split_to(groups, out).isEmpty());
    EXPECT_EQ(last_box().title, QStringLiteral("Split Document"));
    EXPECT_TRUE(last_box().text.contains(QStringLiteral("a_2.pdf")));
    EXPECT_EQ(folder(), QStringList{"a_2.pdf"});
    EXPECT_EQ(read_file(out + "/a_2.pdf"), QByteArray("mine"));

    dialogs->answers = {QMessageBox::Yes};
    EXPECT_EQ(commands->split_to(groups, out).size(), 2);
    EXPECT_EQ(pdf_pages_of(out + "/a_2.pdf"), (QStringList{"3", "4"}));
}

TEST_F(SplitTest, AFolderThatCantBeWrittenIsReported)
{
    open(4, QStringLiteral("a.pdf"));
    const QList<SplitGroup> groups{{QString(), {0}}, {QString(), {1}}};
    // A file where the folder should be.
    const QString blocked = write_file(dir, QStringLiteral("blocked"), "x");
    // No folder can be made inside a plain file, so this fails whatever rights the test runs with.
    EXPECT_TRUE(commands->split_to(groups, blocked + QStringLiteral("/inside")).isEmpty());
    EXPECT_EQ(last_box().icon, QMessageBox::Critical);
    EXPECT_EQ(last_box().title, QStringLiteral("Split Document"));
    EXPECT_TRUE(last_box().text.startsWith(QStringLiteral("Can't create the folder")));

    // Takes away the right to write but keeps reading and entering, so `folder` can still list
    // what is there.
    QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFileInfo(out).isWritable())
        GTEST_SKIP() << "running with rights that write anywhere";
    EXPECT_TRUE(commands->split_to(groups, out).isEmpty());
    // The right to write is given back before the checks, so the folder can be removed with the
    // test's directory even if one of them fails.
    QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(last_box().icon, QMessageBox::Critical);
    EXPECT_TRUE(folder().isEmpty());
}

TEST_F(SplitTest, CancelKeepsTheWrittenFilesProtected)
{
    open(5, QStringLiteral("a.pdf"));
    Protection protection;
    protection.open_password = QStringLiteral("open");
    protection.permissions_password = QStringLiteral("owner");
    w->session()->set_protection(protection);
    dialogs->answers = {QMessageBox::Yes};  // protect the new files too

    // Cancel as the third file is about to be written.
    QTimer poll;
    // With an interval of 0 the timer fires whenever the event loop runs, so it gets its turn when
    // the split handles events between two files.
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (auto* progress : w->findChildren<QProgressDialog*>()) {
            if (progress->labelText().contains(QStringLiteral("Writing file 3")))
                emit progress->canceled();  // as the Cancel button does
        }
    });
    poll.start();
    QList<SplitGroup> groups;
    for (int i = 0; i < 5; ++i)
        groups.append({QString(), {i}});
    const QStringList written = commands->split_to(groups, out);
    poll.stop();
    // Files 1 and 2 were finished before the cancel and are kept. The third leaves nothing behind,
    // not even a partial file.
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(folder(), (QStringList{"a_1.pdf", "a_2.pdf"}));
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Split canceled after 2 of 5 files, in %1.").arg(QDir::toNativeSeparators(out)));
    for (const QString& path : written) {
        // Opened without a password each file must refuse, and with the open password it must show
        // its single page: stopping early doesn't leave files unprotected.
        EXPECT_THROW(PdfSession::open(path), PasswordRequired);
        EXPECT_EQ(PdfSession::open(path, QStringLiteral("open"))->page_count(), 1);
    }
}

TEST_F(PageCommandsTest, PageLabelsAreCheckedWithoutTouchingTheDocument)
{
    open(6);
    // Fills the table from nothing. Column 0 takes the first page as a one-based number, so a
    // start of 2 is entered as 3; column 2 is the prefix. Style and first number aren't entered,
    // so the rules given here have to use what a new row starts with, "D" and 1.
    const auto run = [&](const QList<LabelRule>& rules) {
        answer<PageLabelsDialog>([rules](PageLabelsDialog& d) {
            d.remove_all();
            for (int i = 0; i < rules.size(); ++i) {
                d.add_range();
                static_cast<QSpinBox*>(d.table->cellWidget(i, 0))->setValue(rules[i].start + 1);
                static_cast<QLineEdit*>(d.table->cellWidget(i, 2))->setText(rules[i].prefix);
            }
        });
        commands->page_labels_dialog();
    };
    run({{2, "D", "A-", 1}});
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->text(0), QStringLiteral("Set Page Labels"));
    // The rule entered starts at row 2. A plain one from row 0 is put in front of it, because the
    // page labels of a PDF have to begin with the first page.
    EXPECT_EQ(get_rules(*w->session()), (QList<LabelRule>{{0, "D", "", 1}, {2, "D", "A-", 1}}));

    // The same rules again: nothing to push.
    answer<PageLabelsDialog>([](PageLabelsDialog&) {});
    // The dialog opens with the document's own rules, so accepting it untouched hands back what is
    // already set.
    commands->page_labels_dialog();
    EXPECT_EQ(stack()->count(), 1);

    // Two ranges on one page: refused, and the document is left exactly as it was.
    stack()->setClean();
    // Compared byte for byte below. Trying the rules on the document and then taking them back
    // could show here even though the undo stack looks the same.
    const QByteArray before = w->session()->snapshot();
    run({{0, "D", "", 1}, {3, "D", "x", 1}, {3, "D", "y", 1}});
    EXPECT_EQ(last_box().title, QStringLiteral("Page Labels"));
    EXPECT_EQ(last_box().text, QStringLiteral("Two label ranges start on the same page."));
    EXPECT_EQ(stack()->count(), 1);
    EXPECT_EQ(w->session()->snapshot(), before);

    // An empty table is a valid answer: it removes the labels, as a step with a text of its own.
    answer<PageLabelsDialog>([](PageLabelsDialog& d) { d.remove_all(); });
    commands->page_labels_dialog();
    EXPECT_EQ(stack()->text(1), QStringLiteral("Remove Page Labels"));
    EXPECT_TRUE(get_rules(*w->session()).isEmpty());
}

TEST(PageLabelChecks, SameMessagesAsTheDocument)
{
    // Checked against five pages, so the rows go from 0 to 4: a start of 5 is one too far and -1
    // one too early. An empty style is allowed and gives the prefix alone, while "Q" is no style.
    // An empty `message` marks rules that must be accepted.
    const struct {
        QList<LabelRule> rules;
        QString message;
    } cases[] = {
        {{{0, "D", "", 1}, {2, "r", "", 1}}, ""},
        {{{0, "", "Intro", 1}}, ""},
        {{{2, "D", "", 1}, {2, "R", "", 1}}, "Two label ranges start on the same page."},
        {{{0, "D", "", 1}, {5, "D", "", 1}}, "A label range starts on a page that doesn't exist."},
        {{{-1, "D", "", 1}}, "A label range starts on a page that doesn't exist."},
        {{{0, "Q", "", 1}}, "Unknown numbering style."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        if (c.message.isEmpty()) {
            EXPECT_NO_THROW(check_rules(c.rules, 5));
            continue;
        }
        try {
            check_rules(c.rules, 5);
            // Reached only when nothing was thrown; without it, bad rules that were accepted would
            // pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const PdfError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST_F(PageCommandsTest, ReplacePagesIsOneStep)
{
    open(5);
    const QString other = write_file(dir, QStringLiteral("new.pdf"), text_pdf({
        PageSpec{612, 792, 0, {TextItem{72, 720, 12, "Page A"}}},
        PageSpec{612, 792, 0, {TextItem{72, 720, 12, "Page B"}}},
        PageSpec{612, 792, 0, {TextItem{72, 720, 12, "Page C"}}},
    }));
    w->thumbnails->select_pages({1, 3});
    answer<ReplacePagesDialog>([&](ReplacePagesDialog& d) {
        // The dialog starts with the selection, rows 1 and 3, written as page numbers.
        EXPECT_EQ(d.original->line->text(), QStringLiteral("2,4"));
        d.use_file(other);
    });
    commands->replace_pages_dialog();
    // All three new pages go in where the first replaced page stood; page 4 is simply taken out,
    // with nothing put in its place.
    EXPECT_EQ(order(), QStringLiteral("1 A B C 3 5"));
    ASSERT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->text(0), QStringLiteral("Replace 2 Pages"));
    stack()->undo();
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4 5"));
    stack()->redo();
    EXPECT_EQ(order(), QStringLiteral("1 A B C 3 5"));
    stack()->undo();

    // The list is out of order and names row 4 twice, yet counts as five pages. Replacing every
    // page is allowed, as new ones come in. "3-2" takes C first and then B.
    EXPECT_TRUE(commands->replace_pages({4, 0, 1, 2, 3, 4}, other, QStringLiteral("3-2")));
    EXPECT_EQ(order(), QStringLiteral("C B"));
    EXPECT_EQ(stack()->text(0), QStringLiteral("Replace 5 Pages"));
    stack()->undo();
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4 5"));
}

TEST_F(PageCommandsTest, UndoingInsertsAndReplacesRestoresTheExactPages)
{
    open(10);
    const QString abc = write_file(dir, QStringLiteral("abc.pdf"), text_pdf({
        PageSpec{612, 792, 0, {TextItem{72, 720, 12, "Page A"}}},
        PageSpec{612, 792, 0, {TextItem{72, 720, 12, "Page B"}}},
        PageSpec{612, 792, 0, {TextItem{72, 720, 12, "Page C"}}},
    }));
    // The steps build on one another, so each row number refers to the order the step before left.
    // In the third step rows 3 and 4 are the pages saying 1 and 2, because A B C stand in front of
    // them by then.
    const struct {
        const char* what;
        std::function<void()> run;
        QString order;  // afterwards; a blank page reads as nothing
    } steps[] = {
        {"blank page after page 3", [&] { w->thumbnails->select_pages({2}); w->act_insert_blank->trigger(); },
         "1 2 3  4 5 6 7 8 9 10"},
        {"a file at the front", [&] { EXPECT_TRUE(commands->insert_pages_from_file(abc, 0)); },
         "A B C 1 2 3  4 5 6 7 8 9 10"},
        {"pages 1 and 2 by C and B", [&] { EXPECT_TRUE(commands->replace_pages({3, 4}, abc, "3-2")); },
         "A B C C B 3  4 5 6 7 8 9 10"},
        {"A and B to the end", [&] { commands->move_pages({0, 1}, 14); }, "C C B 3  4 5 6 7 8 9 10 A B"},
        {"the blank page deleted", [&] { w->thumbnails->select_pages({4}); commands->delete_selected_pages(); },
         "C C B 3 4 5 6 7 8 9 10 A B"},
        {"a copy of 3 and 4 at the front", [&] { commands->copy_pages({3, 4}, 0); }, "3 4 C C B 3 4 5 6 7 8 9 10 A B"},
    };
    // `orders[0]` is the file as opened and `orders[i]` the order after step i. Before each append
    // the size is therefore the undo index expected at that point.
    QStringList orders{order()};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(order(), step.order);
        EXPECT_EQ(stack()->index(), orders.size()) << "one undo step each";
        orders.append(order());
    }
    // The thumbnails and the organizer have to follow undo and redo as well, though the organizer
    // isn't the widget in use here.
    const auto lists_match = [&] {
        EXPECT_EQ(w->thumbnails->count(), w->session()->page_count());
        EXPECT_EQ(w->organizer->count(), w->session()->page_count());
    };
    // Each undo gives back the order before its step, down to the file as opened.
    for (int i = int(orders.size()) - 1; i > 0; --i) {
        stack()->undo();
        EXPECT_EQ(order(), orders[i - 1]) << "undoing step " << i;
        lists_match();
    }
    EXPECT_EQ(w->session()->page_count(), 10);
    EXPECT_EQ(order(), QStringLiteral("1 2 3 4 5 6 7 8 9 10"));
    // Everything is redone before the last round of undos, so the file saved below comes from a
    // document that went through each step twice.
    while (stack()->canRedo())
        stack()->redo();
    EXPECT_EQ(order(), orders.last());
    lists_match();

    // Undone all the way and saved: the file holds the ten pages as they were.
    while (stack()->canUndo())
        stack()->undo();
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    EXPECT_EQ(pdf_pages_of(saved), QStringLiteral("1 2 3 4 5 6 7 8 9 10").split(QLatin1Char(' ')));
}

// Each page step undone gives back the pages' own objects: a saved file keeps one copy of
// the font and its size, as pdffonts and the byte count show.
TEST_F(PageCommandsTest, UndonePageStepsLeaveNoCopiesInTheSavedFile)
{
    QString why;
    QByteArray tex = "\\documentclass{article}\n\\begin{document}\n";
    for (int i = 1; i <= 6; ++i)
        tex += "Page " + QByteArray::number(i) + " of a short report with some words on it.\n\\newpage\n";
    tex += "\\end{document}\n";
    // An empty path means the PDF couldn't be made here, with the reason in `why`; the test is
    // then skipped and not failed.
    const QString source = latex_pdf(dir, QStringLiteral("report.pdf"), tex, &why);
    if (source.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!tool_available(QStringLiteral("pdffonts")))
        GTEST_SKIP() << "pdffonts is not installed";
    // pdffonts prints two heading lines and then one line for each font, so `mid(2)` leaves just
    // the fonts.
    const auto fonts_of = [](const QString& path) {
        QByteArray out;
        EXPECT_EQ(run_tool(QStringLiteral("pdffonts"), {path}, &out), 0);
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    };
    // A copy of the same report, so its pages bring the same font along. If an undone step left
    // them behind, the saved file would list the font again or grow.
    const QString other = QDir(dir.path()).filePath(QStringLiteral("other.pdf"));
    ASSERT_TRUE(QFile::copy(source, other));

    w = make_window();
    ASSERT_TRUE(w->open_file(source));
    commands = w->page_commands;
    // Saved by the same `save_as` before any change. The comparison is then between two files
    // written the same way, not with the output of LaTeX.
    const QString baseline = dir.filePath(QStringLiteral("baseline.pdf"));
    ASSERT_TRUE(w->save_as(baseline));
    const QStringList fonts = fonts_of(baseline);
    ASSERT_EQ(fonts.size(), 1) << fonts.join('\n').toStdString();
    const QString words = order();

    w->thumbnails->select_pages({});
    w->view->go_to_page(1);
    w->act_delete_pages->trigger();
    dialogs->files_to_open = {other};
    w->thumbnails->select_pages({2});
    w->act_insert_file->trigger();
    // The third step after a delete and an insert, so both ways of bringing in foreign pages are
    // on the stack before it is undone.
    EXPECT_TRUE(commands->replace_pages({3, 4}, other, QStringLiteral("1-2")));
    ASSERT_EQ(stack()->count(), 3);
    while (stack()->canUndo())
        stack()->undo();
    EXPECT_EQ(order(), words);

    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    EXPECT_EQ(fonts_of(saved), fonts);
    // The 512 bytes allow for small differences between two saves; an embedded font or copied
    // pages would take more than that.
    EXPECT_LE(QFileInfo(saved).size(), QFileInfo(baseline).size() + 512)
        << QFileInfo(saved).size() << " bytes against " << QFileInfo(baseline).size();
    EXPECT_EQ(pdf_pages_of(saved), words.split(QLatin1Char(' ')));
    if (tool_available(QStringLiteral("qpdf"))) {
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), saved}), 0);
    }
}

TEST_F(PageCommandsTest, ReplaceOnASignedDocumentAsksOnce)
{
    w = make_window();
    ASSERT_TRUE(w->open_file(signed_pdf(QStringLiteral("signed.pdf"))));
    commands = w->page_commands;
    const QString other = pdf(QStringLiteral("other.pdf"), 2);
    // No Yes is queued, so the document stays as it was. The result is still true: a declined
    // question isn't reported as a failure the way a bad file or range is.
    EXPECT_TRUE(commands->replace_pages({0}, other));
    EXPECT_EQ(box_titles(), QList<QString>{"Signed Document"});
    EXPECT_EQ(stack()->count(), 0);
    EXPECT_EQ(w->session()->page_count(), 1);

    dialogs->answers = {QMessageBox::Yes};
    EXPECT_TRUE(commands->replace_pages({0}, other));
    // One more box for the second call, although a replace both takes out a page and puts in two.
    EXPECT_EQ(box_titles().size(), 2);
    EXPECT_EQ(stack()->count(), 1);
    EXPECT_EQ(order(), QStringLiteral("1 2"));
}

TEST_F(PageCommandsTest, ReplacePagesRefusesBadFilesAndRanges)
{
    open(3);
    const QString other = pdf(QStringLiteral("other.pdf"), 2);
    // Page 5 is looked for in the other file, which has two pages. The message starts with that
    // file's name, to tell it from a range error in the open document.
    EXPECT_FALSE(commands->replace_pages({0}, other, QStringLiteral("5")));
    EXPECT_EQ(last_box().title, QStringLiteral("Replace Pages"));
    EXPECT_EQ(last_box().text, QStringLiteral("other.pdf: Page 5 doesn't exist (the document has 2 pages)."));

    // Row 3 is one beyond the last, and the message calls it page 4. Row 1 is fine by itself, but
    // nothing is replaced unless the whole list is.
    EXPECT_FALSE(commands->replace_pages({1, 3}, other));
    EXPECT_EQ(last_box().text, QStringLiteral("Page 4 doesn't exist (the document has 3 pages)."));

    const QString junk = write_file(dir, QStringLiteral("junk.pdf"), "this is no PDF");
    EXPECT_FALSE(commands->replace_pages({0}, junk));
    EXPECT_EQ(last_box().icon, QMessageBox::Critical);
    EXPECT_EQ(last_box().title, QStringLiteral("Replace Pages"));

    const QString locked = pdf(QStringLiteral("locked.pdf"), 2);
    lock_pdf(locked, QStringLiteral("pw"));
    // A wrong password first, then none at all, as when the user gives up. That makes two prompts,
    // and the second one says the password was incorrect.
    dialogs->passwords = {QStringLiteral("wrong"), std::nullopt};
    EXPECT_FALSE(commands->replace_pages({0}, locked));
    ASSERT_EQ(dialogs->password_prompts.size(), 2);
    EXPECT_EQ(dialogs->password_prompts[0],
              QStringLiteral("Password Required|locked.pdf is password protected.\n\nEnter the password for locked.pdf:"));
    EXPECT_EQ(dialogs->password_prompts[1],
              QStringLiteral("Password Required|The password is incorrect.\n\nEnter the password for locked.pdf:"));
    dialogs->passwords = {QStringLiteral("pw")};
    EXPECT_TRUE(commands->replace_pages({0}, locked));
    // Page 1 gives way to the two pages of locked.pdf, which say 1 and 2; the document's own 2 and
    // 3 follow.
    EXPECT_EQ(order(), QStringLiteral("1 2 2 3"));

    EXPECT_EQ(stack()->count(), 1);
    // Page 7 doesn't exist either, but with no file chosen the command ends without a new step.
    answer<ReplacePagesDialog>([](ReplacePagesDialog& d) { d.original->line->setText(QStringLiteral("7")); });
    commands->replace_pages_dialog();  // no file chosen: nothing
    EXPECT_EQ(stack()->count(), 1);
}

}  // namespace
}  // namespace vivuruzoriz::test
