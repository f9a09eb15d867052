// The window's services: pushing changes, the signed-document question, the standard
// questions, error reports, the title and the zoom box.
#include "core/base/error_log.h"
#include "main_window_fixture.h"
#include "ui/commands/applied_command.h"
#include "ui/services/error_reporting.h"
#include "ui/pages/organize_grid.h"
#include "ui/shell/document_tabs.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUndoCommand>
#include <QUndoStack>

#include <functional>

namespace vivuruzoriz::test {
namespace {

// Drives a real main window with scripted dialog answers and checks both the state it ends in and
// the questions it raised. Each test builds its window, queues answers or passwords in `dialogs`
// before the call that will ask, then reads `dialogs->boxes`, which keeps the raised boxes in
// order. Changes go in through `push_command`, and the counters they bump live in the test, so a
// refused change shows as an unchanged number. Later steps often build on what earlier ones left
// behind, so their order matters.
class MainWindowServicesTest : public MainWindowTest {};

// A change that ran when it was made (as the snapshot commands do).
class RanAtOnce : public QUndoCommand, public AppliedCommand {
public:
    // Construction counts as the first run, so the state has already moved before the window
    // decides anything. The int is borrowed and is written again by undo and later redos.
    explicit RanAtOnce(int* state) : state_(state) { *state_ += 1; }
    // Announces that the effect is already in place, so dropping the command on a refusal is not
    // enough: its undo has to run as well.
    bool applied() const override { return true; }
    void redo() override
    {
        // QUndoStack::push calls redo at once, and that first call must do nothing because the
        // constructor did the work. Otherwise a single push would count 2. After an undo the next
        // redo does add 1 again: 1, 0, 1.
        if (first_) {
            first_ = false;
            return;
        }
        *state_ += 1;
    }
    void undo() override { *state_ -= 1; }

private:
    int* state_;
    bool first_ = true;
};

TEST_F(MainWindowServicesTest, SignedDocumentAsksUntilAllowedAndAgainAfterSaving)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(signed_pdf(QStringLiteral("signed.pdf"))));
    ASSERT_TRUE(w->session()->has_digital_signatures());
    int runs = 0;

    // The answer is queued before the push because the question is raised inside that call.
    dialogs->answers = {QMessageBox::Cancel};
    w->push_command(new CountingCommand(&runs));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(w->undo_stack()->count(), 0);
    ASSERT_EQ(dialogs->boxes.size(), 1);
    // This reference points into the list, which can move its elements when the next question is
    // added, so it is read only before the next push.
    const AskedBox& box = dialogs->boxes.first();
    EXPECT_EQ(box.title, QStringLiteral("Signed Document"));
    EXPECT_EQ(box.text, QStringLiteral("This document is digitally signed. Adding, removing or moving pages will "
                                       "invalidate its signatures.\n\nContinue?"));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::Cancel);
    // Cancel is the default, so pressing Enter without reading keeps the signatures valid.
    EXPECT_EQ(box.default_button, QMessageBox::Cancel);

    // Refused once, asked again; allowed, then never again for this document.
    dialogs->answers = {QMessageBox::Yes};
    w->push_command(new CountingCommand(&runs));
    // Only one Yes was queued for two pushes, so this one has to pass without a question. The
    // total of 2 boxes is the earlier refusal plus this one acceptance.
    w->push_command(new CountingCommand(&runs));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(dialogs->boxes.size(), 2);
    EXPECT_TRUE(w->signature_change_accepted());

    // A successful save forgets the answer.
    w->session()->mark_modified();
    dialogs->answers = {QMessageBox::Save};
    ASSERT_TRUE(w->save()) << box_titles().join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(w->signature_change_accepted());
    EXPECT_FALSE(w->is_dirty());
    // Counted after the save, since saving may raise boxes of its own. The difference of 1 then
    // belongs to the push alone.
    const qsizetype asked = dialogs->boxes.size();
    dialogs->answers = {QMessageBox::Cancel};
    w->push_command(new CountingCommand(&runs));
    EXPECT_EQ(dialogs->boxes.size(), asked + 1);
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Signed Document"));
    // Still 2: the answer given before the save no longer lets a change through, and the new one
    // was Cancel.
    EXPECT_EQ(runs, 2);
}

TEST_F(MainWindowServicesTest, RefusedChangeThatAlreadyRanIsUndone)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(signed_pdf(QStringLiteral("signed.pdf"))));
    int state = 0;
    dialogs->answers = {QMessageBox::Cancel};
    // The constructor takes the state from 0 to 1, and the refusal has to bring it back to 0
    // through undo. The command must not stay on the stack either, or Undo would take the change
    // back twice.
    w->push_command(new RanAtOnce(&state));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(w->undo_stack()->count(), 0);

    dialogs->answers = {QMessageBox::Yes};
    w->push_command(new RanAtOnce(&state));
    // One run from the constructor and none from the push. A 2 here would mean the first redo was
    // not skipped.
    EXPECT_EQ(state, 1);
    EXPECT_EQ(w->undo_stack()->count(), 1);
}

TEST_F(MainWindowServicesTest, UnsignedDocumentsAreNeverAskedAndNoDocumentTakesNothing)
{
    MainWindow* w = make_window();
    int runs = 0;
    // With no document open the command is neither run nor kept, and the idle stack that stands in
    // for a document's stack stays empty.
    w->push_command(new CountingCommand(&runs));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(w->_idle_stack->count(), 0);

    const QString path = pdf(QStringLiteral("locked.pdf"));
    // A password is not a signature: the locked file asks for its password on opening, but
    // changing it raises no box.
    lock_pdf(path, QStringLiteral("pw"));
    dialogs->passwords = {QStringLiteral("pw")};
    ASSERT_TRUE(w->open_file(path));
    w->push_command(new CountingCommand(&runs));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(dialogs->boxes.isEmpty());
    EXPECT_TRUE(w->is_dirty());
}

TEST_F(MainWindowServicesTest, UndoStackKeepsAHundredSteps)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    int runs = 0;
    for (int i = 0; i < 105; ++i)
        w->push_command(new CountingCommand(&runs));
    // Of the 105 steps the five oldest fall off the stack. Their effect stays, but Undo can no
    // longer reach them.
    EXPECT_EQ(w->undo_stack()->count(), 100);
    EXPECT_EQ(w->undo_stack()->undoLimit(), 100);
}

TEST_F(MainWindowServicesTest, StandardQuestionsMapTheirButtons)
{
    MainWindow* w = make_window();
    struct Case {
        QMessageBox::StandardButton answer;
        bool ask;
        // An empty value means the user backed out, which has to stay distinct from a plain No.
        std::optional<bool> three;
    };
    // `ask` folds No, Cancel and Escape into false, while `ask_three` keeps No as false and gives
    // an empty value for Cancel and Escape. A caller that must tell "no" from "stop" therefore
    // needs `ask_three`.
    const Case cases[] = {
        {QMessageBox::Yes, true, true},
        {QMessageBox::No, false, false},
        {QMessageBox::Cancel, false, std::nullopt},
        {QMessageBox::Escape, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The same answer is queued twice, once for each of the two calls below.
        dialogs->answers = {c.answer, c.answer};
        EXPECT_EQ(w->ask(QStringLiteral("T"), QStringLiteral("Q")), c.ask);
        EXPECT_EQ(w->ask_three(QStringLiteral("T"), QStringLiteral("Q")), c.three);
    }
    // Each round adds two boxes, so index 0 is the `ask` box and index 1 the `ask_three` box of
    // the first round.
    const AskedBox ask = dialogs->boxes[0];
    EXPECT_EQ(ask.icon, QMessageBox::Warning);
    EXPECT_EQ(ask.buttons, QMessageBox::Yes | QMessageBox::Cancel);
    EXPECT_EQ(ask.default_button, QMessageBox::Cancel);
    const AskedBox three = dialogs->boxes[1];
    EXPECT_EQ(three.icon, QMessageBox::Question);
    EXPECT_EQ(three.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(three.default_button, QMessageBox::No);

    w->show_message(QStringLiteral("Title"), QStringLiteral("Text"));
    EXPECT_EQ(dialogs->boxes.last().icon, QMessageBox::Information);
    EXPECT_EQ(dialogs->boxes.last().buttons, QMessageBox::Ok);
}

TEST_F(MainWindowServicesTest, OutputProtectionQuestion)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("plain.pdf"))));
    // An empty result means the output gets no protection. A plain document gives it straight
    // away, without a question.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(w->ask_output_protection(QStringLiteral("redacted copy"))));
    EXPECT_TRUE(dialogs->boxes.isEmpty());

    const QString path = pdf(QStringLiteral("locked.pdf"));
    lock_pdf(path, QStringLiteral("pw"), QStringLiteral("owner"));
    dialogs->passwords = {QStringLiteral("pw")};
    ASSERT_TRUE(w->open_file(path));
    // One answer for each of the two calls below: the first is cancelled, the second declined.
    dialogs->answers = {QMessageBox::Cancel, QMessageBox::No};
    const auto cancelled = w->ask_output_protection(QStringLiteral("smaller copy"));
    ASSERT_TRUE(std::holds_alternative<bool>(cancelled));
    // The bool alternative reports a cancelled question, not a choice against protection.
    // Declining gives the same empty result as a plain document, so callers must check which
    // alternative is held before going on.
    EXPECT_FALSE(std::get<bool>(cancelled));
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Protection"));
    EXPECT_TRUE(dialogs->boxes.last().text.startsWith(
        QStringLiteral("locked.pdf is password protected.\n\nProtect the smaller copy too?")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(w->ask_output_protection(QStringLiteral("smaller copy"))));
}

TEST_F(MainWindowServicesTest, ReportErrorLogsAndNamesTheLog)
{
    MainWindow* w = make_window();
    std::exception_ptr error;
    try {
        // Thrown and caught only to obtain an exception_ptr, which keeps the error alive after the
        // catch block ends.
        throw PdfError(QStringLiteral("The page is gone."));
    } catch (...) {
        error = std::current_exception();
    }
    w->report_error(QStringLiteral("Rotate Pages"), error);
    // The path is worked out from the window's profile folder, so the check also proves that the
    // log named in the box is the one written.
    const QString log = log_path(w->profile.root);
    ASSERT_TRUE(QFile::exists(log));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Rotate Pages"));
    EXPECT_EQ(dialogs->boxes[0].text,
              QStringLiteral("Rotate Pages didn't work, and nothing was changed:\n\nPdfError: The page is gone.\n\n"
                             "The details are in %1 — please send that file in.")
                  .arg(log));
    // The status bar has just the message, while the box above also puts the error's type,
    // "PdfError: ", before it.
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Rotate Pages failed: The page is gone."));
}

// An error escaping a command tells what the command had done by then: nothing, undo steps
// that Undo takes back, or a change outside the undo steps.
TEST_F(MainWindowServicesTest, AnEscapedErrorSaysWhatTheCommandHadChanged)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"))));
    // The handler is shared by the whole process and the next line ties it to this window, so the
    // previous one is kept here and put back at the end of the test.
    const UncaughtHandler saved = set_uncaught_handler({});
    install_excepthook(w);
    struct Case {
        const char* name;
        std::function<void()> act;
        QString shown;
    };
    const QString error = QStringLiteral("\n\nPdfError: The page went away.\n\n");
    // Each act leaves a different trace: none, a step on the undo stack, or a change noted on the
    // document without a step. Only the undo step lets the message promise that Undo helps.
    const QList<Case> cases{
        {"nothing", [] {}, QStringLiteral("That command didn't work, and nothing was changed:") + error},
        {"an undo step", [w] { w->undo_stack()->push(new QUndoCommand(QStringLiteral("Step"))); },
         QStringLiteral("That command stopped partway:") + error +
             QStringLiteral("What it changed before it stopped can be undone with Undo. The details are in ")},
        {"outside the undo steps", [w] { w->shown_document()->note_change(); },
         QStringLiteral("That command didn't work, and may have changed the document before it stopped:") + error +
             QStringLiteral("The details are in ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the act, because it marks where the command begins. A fresh one each
        // round keeps the undo step of the second case from being counted in the third.
        const CommandWatch command;
        c.act();
        handle_uncaught(std::make_exception_ptr(PdfError(QStringLiteral("The page went away."))));
        ASSERT_FALSE(dialogs->boxes.isEmpty());
        // Only the beginning is compared, since the rest of the text names the log file.
        EXPECT_TRUE(dialogs->boxes.last().text.startsWith(c.shown)) << dialogs->boxes.last().text.toStdString();
    }
    // An event handled inside the command (a dialog's, say) watches only what it does itself.
    {
        const CommandWatch command;
        w->undo_stack()->push(new QUndoCommand(QStringLiteral("Step")));
        {
            // Starts with a clean slate although the outer watch has already seen a step. When it
            // goes out of scope the outer watch counts again, which is why the next check finds
            // Undoable.
            const CommandWatch inner;
            EXPECT_EQ(failed_command_changes(), CommandChanges::None);
        }
        EXPECT_EQ(failed_command_changes(), CommandChanges::Undoable);
    }
    // With no watch alive there is no command to blame, so nothing is reported as changed.
    EXPECT_EQ(failed_command_changes(), CommandChanges::None);
    set_uncaught_handler(saved);
}

TEST_F(MainWindowServicesTest, TitleFollowsTheShownDocumentAndItsChanges)
{
    MainWindow* w = make_window();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("VivuruzoRIZ"));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("first.pdf"))));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("second.pdf"))));
    // The "[*]" is Qt's placeholder for the modified mark. windowTitle() returns it untouched, so
    // the mark itself is checked through isWindowModified().
    EXPECT_EQ(w->windowTitle(), QStringLiteral("second.pdf[*] — VivuruzoRIZ"));
    EXPECT_FALSE(w->isWindowModified());
    int runs = 0;
    w->push_command(new CountingCommand(&runs));
    EXPECT_TRUE(w->isWindowModified());
    EXPECT_EQ(w->tabs->tabText(1), QStringLiteral("second.pdf *"));
    // The second document still has its change, but the title and the mark describe the shown one,
    // which has none.
    w->tabs->setCurrentIndex(0);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("first.pdf[*] — VivuruzoRIZ"));
    EXPECT_FALSE(w->isWindowModified());
    w->act_undo->trigger();  // the shown stack is clean: nothing to undo
    w->tabs->setCurrentIndex(1);
    // Undo works on the shown document's stack, so the trigger on the first tab left this step
    // alone. Taking it back returns the stack to its clean state, and the star leaves both title
    // and tab.
    w->act_undo->trigger();
    EXPECT_FALSE(w->isWindowModified());
    EXPECT_EQ(w->tabs->tabText(1), QStringLiteral("second.pdf"));
}

TEST_F(MainWindowServicesTest, ZoomBoxReadsNumbersAndPutsBackTheZoomOtherwise)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    struct Case {
        QString typed;
        double zoom;
        QString shown;
    };
    // The order matters: "abc" is no number and puts back the zoom of the row before it. That row
    // types 5000, which would be a factor of 50 and is held at the upper limit of 8.0, shown as
    // 800%.
    const Case cases[] = {
        {QStringLiteral("150"), 1.5, QStringLiteral("150%")},
        {QStringLiteral(" 150 % "), 1.5, QStringLiteral("150%")},
        {QStringLiteral("75%%"), 0.75, QStringLiteral("75%")},
        {QStringLiteral("5000"), 8.0, QStringLiteral("800%")},
        {QStringLiteral("abc"), 8.0, QStringLiteral("800%")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        w->_on_zoom_text(c.typed);
        EXPECT_DOUBLE_EQ(w->view->zoom(), c.zoom);
        EXPECT_EQ(w->zoom_combo->currentText(), c.shown);
    }
    w->_on_zoom_text(QStringLiteral("Fit width"));
    EXPECT_EQ(w->view->zoom_mode(), ZoomMode::FIT_WIDTH);
    EXPECT_EQ(w->zoom_combo->currentText(), QStringLiteral("Fit width"));
    w->_on_zoom_text(QStringLiteral("Fit page"));
    EXPECT_EQ(w->zoom_combo->currentText(), QStringLiteral("Fit page"));
    // Halves go to the even neighbour.
    w->view->set_zoom(1.125);
    // 1.125 is exact in binary, so this is a true half: 112.5 goes to 112, where ordinary rounding
    // up would show 113%.
    EXPECT_EQ(w->zoom_combo->currentText(), QStringLiteral("112%"));
}

TEST_F(MainWindowServicesTest, TargetPagesAndTheCentre)
{
    MainWindow* w = make_window();
    EXPECT_TRUE(w->target_pages().isEmpty());
    // Without a document the request is ignored and the page view stays in the centre.
    w->show_organizer(true);
    EXPECT_EQ(w->central->currentWidget(), w->view);
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"), 4)));
    // Page numbers here count from 0: a freshly opened document targets its first page.
    EXPECT_EQ(w->target_pages(), QList<int>{0});
    w->thumbnails->select_pages({1, 3});
    EXPECT_EQ(w->target_pages(), (QList<int>{1, 3}));
    w->show_organizer(true);
    EXPECT_EQ(w->central->currentWidget(), w->organizer);
    // The organizer takes over the thumbnails' selection when it opens, so the target pages do not
    // change with the view.
    EXPECT_EQ(w->organizer->selected_pages(), (QList<int>{1, 3}));
    w->organizer->select_pages({2});
    // While the organizer is shown its own selection decides.
    EXPECT_EQ(w->target_pages(), QList<int>{2});
    w->show_organizer(false);
    // Page 2 was picked in the organizer and is not carried back: the thumbnails kept 1 and 3, and
    // they decide again.
    EXPECT_EQ(w->target_pages(), (QList<int>{1, 3}));
}

TEST_F(MainWindowServicesTest, PagesChangedClampsTheFocus)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"), 3)));
    // The focus asked for, 10, lies past the last index of a three-page file and is held at 2. The
    // spin box counts from 1 and so shows 3, while the thumbnails select index 2.
    w->pages_changed({0, 1, 2}, 10);
    EXPECT_EQ(w->page_spin->value(), 3);
    EXPECT_EQ(w->page_spin->maximum(), 3);
    EXPECT_EQ(w->page_count_label->text(), QStringLiteral(" / 3 "));
    EXPECT_EQ(w->thumbnails->selected_pages(), QList<int>{2});
}

}  // namespace
}  // namespace vivuruzoriz::test
