// The window's redaction commands: marks from the area tool and whole pages, clicks and
// Delete, and Apply Redactions through its dialogs to the verification report: Cancel,
// protection, hidden layers and scanned pages, read back with pdftotext, qpdf and pdfimages.
#include "core/document/session.h"
#include "core/redaction/marks.h"
#include "core/redaction/verify.h"
#include "hidden_layer_pdf.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "scan_builder.h"
#include "ui/protection/protect_dialog.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/redaction_panel.h"
#include "ui/protection/sanitize_dialog.h"
#include "ui/protection/verify_report_dialog.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QUndoStack>

#include <array>
#include <functional>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Marks text or areas for redaction in a real window, applies the marks and checks the written
// copy with outside PDF tools. Marks come from the area tool, from whole pages or from a search in
// the panel, and they are undo steps on the open document. Applying runs through the sanitize
// dialog, at times a protection dialog, a progress dialog and a report; tests answer these with
// when_modal handlers or with an ApplyDriver that must exist before the call. The path member
// holds the file under test, so that its bytes can be compared afterwards.
class RedactionCommandsTest : public MainWindowTest {
protected:
    // A file that can't be opened is recorded as a failure, but the window is still returned.
    MainWindow* open(const QString& name, const QList<PageSpec>& pages)
    {
        MainWindow* w = make_window();
        path = write_file(dir, name, text_pdf(pages));
        EXPECT_TRUE(w->open_file(path));
        return w;
    }
    // The text starts 720 points above the bottom of a 792-point page, so its baseline is 72
    // points from the top. Mark rectangles count from the top: one from y = 60 with height 30
    // covers it.
    static PageSpec words(const QByteArray& text, int rotate = 0)
    {
        PageSpec p;
        p.rotate = rotate;
        p.items.append(TextItem{72, 720, 12, text});
        return p;
    }
    QString path;
};

TEST_F(RedactionCommandsTest, DrawnBoxIsOneSelectedMarkThatUndoTakesAway)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("hello")});
    // Taken before the action, this count is also the index of the step that the action adds.
    const int steps = w->undo_stack()->count();
    // Sends the signal that a finished drag would send, with the page index and a rectangle in
    // points.
    emit w->view->areaDrawn(0, QRectF(50, 60, 100, 40));
    ASSERT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_EQ(w->undo_stack()->command(steps)->text(), "Mark 1 Redaction");
    const QList<Mark> marks = list_marks(*w->session());
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].label, "Area");
    // The view and the panel keep their own selection; after a drawn box both must name the new
    // mark.
    EXPECT_EQ(w->view->selected_marks(), QSet<QString>{marks[0].mark_id});
    EXPECT_EQ(w->redaction_panel->selected_mark_ids(), QStringList{marks[0].mark_id});
    EXPECT_TRUE(w->_redact_dock->isVisible());

    // Too small to mean anything: dropped without a step.
    emit w->view->areaDrawn(0, QRectF(5, 5, 0.5, 40));
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);

    w->undo_stack()->undo();
    EXPECT_TRUE(list_marks(*w->session()).isEmpty());
    // Undo has to drop the mark's id from the selection too, or the view would still refer to a
    // mark that no longer exists.
    EXPECT_TRUE(w->view->selected_marks().isEmpty());
    w->undo_stack()->redo();
    EXPECT_EQ(list_marks(*w->session()).size(), 1);
}

TEST_F(RedactionCommandsTest, RedactPagesMarksEachWholePageInTheOrderTyped)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("one"), words("two", 90), words("three")});
    // Page 2 is typed twice but gets one mark, so the step speaks of two redactions. The marks are
    // listed in page order, not as typed.
    dialogs->texts.push_back(QStringLiteral("2, 1, 2"));
    const int steps = w->undo_stack()->count();
    w->redaction->redact_pages();
    EXPECT_TRUE(dialogs->prompts.first().startsWith("Redact Pages|"));
    ASSERT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_EQ(w->undo_stack()->command(steps)->text(), "Mark 2 Redactions");
    const QList<Mark> marks = list_marks(*w->session());
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].page, 0);
    EXPECT_EQ(marks[1].page, 1);
    for (const Mark& m : marks) {
        EXPECT_EQ(m.label, "Page");
        ASSERT_EQ(m.rects.size(), 1);
        // Page 2 is turned by 90 degrees, yet its rectangle is 612 by 792 as well: mark rectangles
        // are measured on the unturned page.
        EXPECT_NEAR(m.rects[0].width(), 612, 0.01);
        EXPECT_NEAR(m.rects[0].height(), 792, 0.01);
    }

    // The document has three pages, so 7 is refused with a message and no step is added.
    dialogs->texts.push_back(QStringLiteral("7"));
    w->redaction->redact_pages();
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Redact Pages");
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
}

TEST_F(RedactionCommandsTest, ClicksSelectAndDeleteRemovesTheSelectedMarks)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("hello")});
    // The mark id exists as soon as the spec is made, which lets the clicks below name marks
    // without looking them up.
    const MarkSpec a = make_spec(0, {QRectF(10, 10, 50, 20)}, QStringLiteral("Area"));
    const MarkSpec b = make_spec(0, {QRectF(10, 100, 50, 20)}, QStringLiteral("Area"));
    ASSERT_TRUE(w->redaction->add_marks({a, b}));
    w->redaction->on_mark_clicked(a.mark_id, false);
    // With true, a click adds the mark to the selection, or takes it out if it was in already;
    // with false, it replaces the selection.
    w->redaction->on_mark_clicked(b.mark_id, true);
    EXPECT_EQ(w->view->selected_marks(), (QSet<QString>{a.mark_id, b.mark_id}));
    w->redaction->on_mark_clicked(a.mark_id, true);
    EXPECT_EQ(w->view->selected_marks(), QSet<QString>{b.mark_id});
    EXPECT_EQ(w->redaction_panel->selected_mark_ids(), QStringList{b.mark_id});

    const int steps = w->undo_stack()->count();
    w->act_delete_marks->trigger();
    ASSERT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_EQ(w->undo_stack()->command(steps)->text(), "Remove 1 Redaction Mark");
    ASSERT_EQ(list_marks(*w->session()).size(), 1);
    // Undo brings the mark back selected; redo removes it again under the same id.
    w->undo_stack()->undo();
    EXPECT_EQ(w->view->selected_marks(), QSet<QString>{b.mark_id});
    w->undo_stack()->redo();
    EXPECT_EQ(list_marks(*w->session()).size(), 1);

    w->redaction->on_mark_clicked(a.mark_id, false);
    // An empty id stands for a click beside the marks. Mark a is selected just before, so there is
    // something to clear.
    w->redaction->on_mark_clicked(QString(), false);
    EXPECT_TRUE(w->view->selected_marks().isEmpty());
    EXPECT_TRUE(w->redaction_panel->selected_mark_ids().isEmpty());
}

TEST_F(RedactionCommandsTest, ApplyWithoutMarksSaysSo)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("hello")});
    // The action stays enabled without marks, so the user gets the explanation below instead of a
    // greyed-out command.
    EXPECT_TRUE(w->act_redact_apply->isEnabled());
    w->act_redact_apply->trigger();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, "Apply Redactions");
    EXPECT_EQ(dialogs->boxes[0].text, "There are no redaction marks yet.");
}

TEST_F(RedactionCommandsTest, ApplyWritesACopyWithoutTheMarkedWordsAndShowsTheReport)
{
    if (!tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext is not installed";
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("Agent Smithers works here"), words("Call Smithers")});
    RedactionPanel* panel = w->redaction_panel;
    // The usual way to marks in these tests: enter a term, run the search, and turn the ticked
    // results into marks.
    panel->search_edit->setText(QStringLiteral("Smithers"));
    panel->find_text();
    panel->mark_checked_results();
    ASSERT_EQ(list_marks(*w->session()).size(), 2);

    // The extension is added, not swapped, so the copy is expected as out.txt.pdf.
    dialogs->save_target = dir.filePath(QStringLiteral("out.txt"));
    when_modal<SanitizeDialog>([](SanitizeDialog* d) { d->accept(); });
    QString facts;
    QString copied;
    bool can_open = true;
    // A zero timer fires once the event loop runs, which is inside the trigger below. The handler
    // for the report is thus registered after the one for the sanitize dialog.
    QTimer::singleShot(0, [&] {
        when_modal<VerificationReportDialog>([&](VerificationReportDialog* d) {
            facts = d->facts->text();
            can_open = d->open_button != nullptr;
            d->copy_button->click();
            // Read while the report is still open, right after the copy button has filled the
            // clipboard.
            copied = QApplication::clipboard()->text();
            d->reject();
        });
    });
    w->act_redact_apply->trigger();

    const QString out = dir.filePath(QStringLiteral("out.txt.pdf"));
    ASSERT_TRUE(QFile::exists(out));
    EXPECT_TRUE(facts.contains("Saved to: " + out)) << facts.toStdString();
    EXPECT_TRUE(facts.contains("2 area(s) redacted on 2 page(s).")) << facts.toStdString();
    EXPECT_TRUE(can_open);
    EXPECT_TRUE(copied.contains(out)) << copied.toStdString();
    EXPECT_FALSE(w->statusBar()->currentMessage().isEmpty());
    QByteArray text;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {out, QStringLiteral("-")}, &text), 0);
    EXPECT_FALSE(text.contains("Smithers")) << text.toStdString();
    // Shows that the rest of the line survived: the redaction took the marked word, not the whole
    // line.
    EXPECT_TRUE(text.contains("Agent")) << text.toStdString();
    // The open document keeps its marks and its text.
    EXPECT_EQ(list_marks(*w->session()).size(), 2);
}

TEST_F(RedactionCommandsTest, AWordBrokenAtALineEndIsMarkedAndItsLinkNameRenamedWhileApplying)
{
    if (!tool_available(QStringLiteral("pdftotext")) || !tool_available(QStringLiteral("pdfinfo")))
        GTEST_SKIP() << "pdftotext or pdfinfo is not installed";
    // "Hush-" ends a line and "word" begins the next; a link reaches a target named after it.
    const QByteArray content = "BT /F1 12 Tf 72 720 Td (Agent Hush-) Tj 0 -18 Td (word is here) Tj ET";
    // The objects are numbered by their place in the list, so "4 0 R" is the content stream and "6
    // 0 R" the link. Inserting one means renumbering these references.
    path = write_file(dir, QStringLiteral("named.pdf"),
                      pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(fn.agentHushword) "
                                        "[3 0 R /XYZ 0 792 0]] >> >> >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                        "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R] >>",
                                        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                                            "\nendstream",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                                        "<< /Type /Annot /Subtype /Link /Rect [300 700 400 720] "
                                        "/A << /S /GoTo /D (fn.agentHushword) >> >>"}));
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    RedactionPanel* panel = w->redaction_panel;
    panel->search_edit->setText(QStringLiteral("Hushword"));
    QTest::keyClick(panel->search_edit, Qt::Key_Return);
    panel->mark_checked_results();
    const QList<Mark> marks = list_marks(*w->session());
    ASSERT_EQ(marks.size(), 1);
    // One match gives one mark, with a rectangle for each of the two lines it runs over.
    EXPECT_EQ(marks[0].rects.size(), 2);

    dialogs->save_target = dir.filePath(QStringLiteral("named_redacted.pdf"));
    QString told;
    when_modal<SanitizeDialog>([&](SanitizeDialog* d) {
        for (QLabel* label : d->findChildren<QLabel*>())
            told += label->text() + QLatin1Char('\n');
        // With the boxes all unticked, the renaming seen below can't come from a sanitize option;
        // it belongs to applying the marks.
        for (QCheckBox* box : d->findChildren<QCheckBox*>())
            box->setChecked(false);
        d->accept();
    });
    QString headline, facts;
    bool offered = true;
    QTimer::singleShot(0, [&] {
        when_modal<VerificationReportDialog>([&](VerificationReportDialog* d) {
            headline = d->headline->text();
            facts = d->facts->text();
            // The button may be absent, so the pointer is tested before its visibility is asked
            // for.
            offered = d->rename_button && d->rename_button->isVisible();
            d->reject();
        });
    });
    w->redaction->apply_redactions();
    EXPECT_TRUE(told.contains("destination names that hold a redacted term")) << told.toStdString();

    const QString out = dir.filePath(QStringLiteral("named_redacted.pdf"));
    QByteArray text, dests;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {out, QStringLiteral("-")}, &text), 0);
    EXPECT_FALSE(text.contains("Hush")) << text.toStdString();
    EXPECT_FALSE(text.contains("word is")) << text.toStdString();
    EXPECT_TRUE(text.contains("Agent")) << text.toStdString();
    // The name went while the marks were applied: nothing is left to offer.
    EXPECT_TRUE(headline.contains("Passed")) << headline.toStdString();
    EXPECT_TRUE(facts.contains("Renamed 1 destination name(s) that held a redacted term")) << facts.toStdString();
    EXPECT_FALSE(offered);
    ASSERT_EQ(run_tool(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), out}, &dests), 0);
    EXPECT_FALSE(dests.contains("Hush")) << dests.toStdString();
    // The destination itself survives under a neutral name, so a link can still reach it.
    EXPECT_TRUE(dests.contains("\"d1\"")) << dests.toStdString();
}

TEST_F(RedactionCommandsTest, OverwritingTheOriginalAsksAndClearsTheHistory)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("Secret plan")});
    ASSERT_TRUE(w->redaction->add_marks({make_spec(0, {QRectF(60, 60, 200, 30)}, QStringLiteral("Area"))}));
    // Saving onto the file that is open is what brings up the overwrite question.
    dialogs->save_target = path;

    // Cancel at the question: nothing written.
    const QByteArray before = read_file(path);
    when_modal<SanitizeDialog>([](SanitizeDialog* d) { d->accept(); });
    // No answer has been queued, so the question ends in Cancel, which is also its default button.
    w->redaction->apply_redactions();
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Overwrite the Original?");
    EXPECT_EQ(dialogs->boxes.last().default_button, QMessageBox::Cancel);
    EXPECT_EQ(read_file(path), before);

    dialogs->answers.push_back(QMessageBox::Yes);
    bool can_open = true;
    when_modal<SanitizeDialog>([&](SanitizeDialog* d) {
        // Set from within the sanitize handler, so the report's handler is registered once the
        // first dialog is being dealt with.
        QTimer::singleShot(0, [&] {
            when_modal<VerificationReportDialog>([&](VerificationReportDialog* r) {
                can_open = r->open_button != nullptr;
                r->reject();
            });
        });
        d->accept();
    });
    w->redaction->apply_redactions();
    EXPECT_NE(read_file(path), before);
    // The report has no button to open the result here, as the output is the document already
    // open.
    EXPECT_FALSE(can_open);
    // With the history gone, no undo step can bring the redacted text back, and the marks that
    // were applied are gone too.
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_FALSE(w->is_dirty());
    EXPECT_TRUE(list_marks(*w->session()).isEmpty());
}

// Plays the user through Apply Redactions: accepts the sanitize dialog (after `sanitize`
// had its say), finishes the protection dialog, presses Cancel in the progress dialog once
// its text contains `cancel_at`, and closes the report, keeping its checks.
class ApplyDriver {
public:
    // Left empty, Cancel is not pressed at any stage.
    QString cancel_at;
    // May stay unset; the sanitize dialog is then accepted with the boxes as they are.
    std::function<void(SanitizeDialog*)> sanitize;
    bool canceled = false;
    bool report_shown = false;
    QString headline;
    QStringList checks;

    // Works from construction until the object goes out of scope, so it has to be declared before
    // the call that opens the dialogs. The timer is a member and dies with the object, so the
    // captured this isn't used afterwards.
    ApplyDriver()
    {
        // Zero interval: runs on every pass of the event loop, so also in each progress step.
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
        timer_.start();
    }

private:
    void step()
    {
        if (!cancel_at.isEmpty() && !canceled) {
            // Searches the top-level windows rather than asking for the active modal one, because
            // the progress dialog need not be the active modal widget.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<QProgressDialog*>(top);
                if (!progress || !progress->isVisible() || !progress->labelText().contains(cancel_at))
                    continue;
                for (QPushButton* button : progress->findChildren<QPushButton*>())
                    if (button->text() == QStringLiteral("Cancel")) {
                        button->click();
                        // Remembered so that Cancel is pressed during one pass and not again while
                        // the command winds down.
                        canceled = true;
                    }
            }
        }
        // With no modal dialog open this is null; the casts then give null too and the pass does
        // nothing.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* d = qobject_cast<SanitizeDialog*>(modal)) {
            if (sanitize)
                sanitize(d);
            d->accept();
        } else if (auto* d = qobject_cast<ProtectDialog*>(modal)) {
            // The open password stays as the dialog shows it. Tests that inspect the encryption
            // use "owner2" to get in with full rights.
            d->permissions_password->setText(QStringLiteral("owner2"));
            d->permissions_confirm->setText(QStringLiteral("owner2"));
            d->ok_button->click();
        } else if (auto* d = qobject_cast<VerificationReportDialog*>(modal)) {
            report_shown = true;
            // Copied out before the report is closed, since the dialog may not outlive the
            // command.
            headline = d->headline->text();
            // One line per check, such as "PASS: Page 1: image areas under redactions are blank",
            // which tests can search.
            for (int i = 0; i < d->checks->topLevelItemCount(); ++i)
                checks.append(d->checks->topLevelItem(i)->text(0) + ": " + d->checks->topLevelItem(i)->text(1));
            d->reject();
        }
    }
    QTimer timer_;
};

QStringList leftover_temp_files(const QTemporaryDir& dir)
{
    // The names start with a dot, which makes them hidden on Unix-like systems; without
    // QDir::Hidden a leftover would go unnoticed there.
    return QDir(dir.path()).entryList({QStringLiteral(".~vivuruzoriz-*")}, QDir::Files | QDir::Hidden);
}

TEST_F(RedactionCommandsTest, CancelWritesNothingUntilWritingBegins)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("Agent Smithers works here"), words("Call Smithers")});
    w->redaction_panel->search_edit->setText(QStringLiteral("Smithers"));
    w->redaction_panel->find_text();
    w->redaction_panel->mark_checked_results();
    ASSERT_EQ(list_marks(*w->session()).size(), 2);
    const QByteArray original = read_file(path);
    const int steps = w->undo_stack()->count();
    const bool dirty = w->is_dirty();

    // own_file aims the output at the open document's own path instead of a new file; written says
    // whether Cancel came too late to stop it.
    struct Case {
        const char* stage;
        bool own_file;
        bool written;
    };
    // Cancel counts until the last marked page is done; after that the file is finished.
    const QList<Case> cases = {
        {"Starting", false, false},
        {"Reading the text under redaction mark", false, false},
        {"Making a working copy", false, false},
        {"Applying redactions: marked page", false, false},
        {"Applying redactions: marked page", true, false},
        {"Removing hidden information", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        const QString target = c.own_file ? path : dir.filePath(QStringLiteral("out.pdf"));
        // Clears away the output of an earlier round, so that finding the file afterwards means
        // this round wrote it. The status message is cleared for the same reason.
        QFile::remove(dir.filePath(QStringLiteral("out.pdf")));
        w->statusBar()->clearMessage();
        // A new driver for each round, as its canceled flag lets it press the button once.
        ApplyDriver driver;
        driver.cancel_at = QString::fromLatin1(c.stage);
        EXPECT_EQ(w->redaction->redact_to(target, SanitizeOptions{}, std::nullopt), c.written);
        // Holds in the last case as well: the button is pressed there, but the pages are done, so
        // the file is still written and the report still appears.
        EXPECT_TRUE(driver.canceled);
        EXPECT_EQ(driver.report_shown, c.written);
        EXPECT_EQ(QFile::exists(dir.filePath(QStringLiteral("out.pdf"))), c.written);
        EXPECT_EQ(leftover_temp_files(dir), QStringList());
        if (!c.written) {
            EXPECT_EQ(w->statusBar()->currentMessage(), "Redaction canceled; nothing was written.");
        }
        // The open document and its file are as they were.
        EXPECT_EQ(read_file(path), original);
        // Redacting works on a copy, so the marks, the undo steps and the unsaved state of the
        // open document must not change, even in the round that writes a file.
        EXPECT_EQ(list_marks(*w->session()).size(), 2);
        EXPECT_EQ(w->undo_stack()->count(), steps);
        EXPECT_EQ(w->is_dirty(), dirty);
    }
}

TEST_F(RedactionCommandsTest, DocumentClosedDuringApplyWritesNothing)
{
    struct Case {
        const char* stage;
        bool own_file;
        bool whole_window;
    };
    // Before and after the point from which Cancel is gone; the tab alone or its window.
    const QList<Case> cases = {
        {"Reading the text under redaction mark", false, false},
        {"Verifying", false, false},
        {"Verifying", true, false},
        {"Applying redactions: marked page", false, true},
        {"Verifying", true, true},
    };
    // Another window stays open, so closing the last tab of one closes that window too.
    MainWindow* keeper = make_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + (c.whole_window ? " (window)" : " (tab)"));
        // A QPointer turns null when the window is destroyed, which the timer and the checks after
        // the call depend on.
        const QPointer<MainWindow> w = open(QStringLiteral("a.pdf"), {words("Agent Smithers works here")});
        ASSERT_TRUE(w->redaction->add_marks({make_spec(0, {QRectF(60, 60, 200, 30)}, QStringLiteral("Area"))}));
        if (!c.whole_window) {
            // A second tab keeps the window open when the redacted one closes.
            ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("other.pdf"), text_pdf({words("other")}))));
            // Opening the second file made it the current one; the redaction has to start from the
            // first.
            w->_activate(w->documents.first().get());
        }
        const QByteArray original = read_file(path);
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        bool closed = false;
        // Closes the document from inside the running command: the timer fires whenever the
        // command lets the event loop run, and acts once the wanted stage is on display.
        QTimer close;
        close.setInterval(0);
        QObject::connect(&close, &QTimer::timeout, [&] {
            if (closed || !w)
                return;
            for (QProgressDialog* progress : w->findChildren<QProgressDialog*>())
                if (progress->isVisible() && progress->labelText().contains(c.stage)) {
                    // Marks the undo stack as clean, so closing doesn't run into unsaved changes.
                    w->undo_stack()->setClean();
                    closed = c.whole_window ? w->close() : w->close_document();
                    // The loop must end here, because closing may have destroyed the dialogs that
                    // the list still points to.
                    break;
                }
        });
        close.start();
        ApplyDriver driver;
        // Closing stops the output even during "Verifying", where Cancel would no longer do so.
        // The file therefore has to be put in place after the last check that the document is
        // still there.
        EXPECT_FALSE(w->redaction->redact_to(c.own_file ? path : out, SanitizeOptions{}, std::nullopt));
        ASSERT_TRUE(closed);
        EXPECT_FALSE(driver.report_shown);
        // Skipped for a closed window, which may already be destroyed; the files are checked in
        // both cases.
        if (!c.whole_window) {
            ASSERT_TRUE(w);
            EXPECT_EQ(w->documents.size(), 1);
            EXPECT_EQ(w->statusBar()->currentMessage(),
                      "The document was closed or switched during the redaction; nothing was written.");
            w->close_document();
        }
        EXPECT_FALSE(QFile::exists(out));
        // Also covers the rounds aimed at the document's own file: its bytes must be untouched.
        EXPECT_EQ(read_file(path), original);
        EXPECT_EQ(leftover_temp_files(dir), QStringList());
    }
    // The command ended without taking the other window down with it.
    EXPECT_TRUE(keeper->isVisible());
}

TEST_F(RedactionCommandsTest, ProtectionQuestionDecidesWhetherTheCopyIsEncrypted)
{
    if (!tool_available(QStringLiteral("qpdf")) || !tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "qpdf or pdftotext is not installed";
    MainWindow* w = make_window();
    path = write_file(dir, QStringLiteral("locked.pdf"), text_pdf({words("Agent Smithers works here")}));
    lock_pdf(path, QStringLiteral("pw"), QStringLiteral("owner"));
    dialogs->passwords = {QStringLiteral("pw")};
    ASSERT_TRUE(w->open_file(path));
    w->redaction_panel->search_edit->setText(QStringLiteral("Smithers"));
    w->redaction_panel->find_text();
    w->redaction_panel->mark_checked_results();
    ASSERT_EQ(list_marks(*w->session()).size(), 1);

    // What the answer to the protection question leads to: Cancel writes nothing, No gives a plain
    // copy, and Yes an encrypted one.
    struct Case {
        QMessageBox::StandardButton answer;
        bool written;
        bool encrypted;
    };
    const QList<Case> cases = {
        {QMessageBox::Cancel, false, false},
        {QMessageBox::No, true, false},
        {QMessageBox::Yes, true, true},
    };
    const QString out = dir.filePath(QStringLiteral("locked_redacted.pdf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        QFile::remove(out);
        // Emptied for each round, so that one box means one question in this round.
        dialogs->boxes.clear();
        dialogs->save_target = out;
        dialogs->answers = {c.answer};
        // When the answer is Yes, the driver also fills in the protection dialog that follows.
        ApplyDriver driver;
        w->redaction->apply_redactions();
        ASSERT_EQ(dialogs->boxes.size(), 1);
        EXPECT_EQ(dialogs->boxes[0].title, "Protection");
        EXPECT_TRUE(dialogs->boxes[0].text.startsWith("locked.pdf is password protected.\n\nProtect the redacted copy too?"))
            << dialogs->boxes[0].text.toStdString();
        EXPECT_EQ(driver.report_shown, c.written);
        ASSERT_EQ(QFile::exists(out), c.written);
        if (!c.written)
            continue;
        // qpdf: exit 0 when a password is needed to open, 2 when it is not.
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--requires-password"), out}), c.encrypted ? 0 : 2);
        QStringList open_args;
        // "pw" is the original's open password. The driver doesn't type it, so opening the copy
        // with it shows that the dialog carried it over.
        if (c.encrypted)
            open_args << QStringLiteral("-upw") << QStringLiteral("pw");
        QByteArray text;
        ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), open_args + QStringList{out, QStringLiteral("-")}, &text), 0);
        EXPECT_TRUE(text.contains("Agent")) << text.toStdString();
        EXPECT_FALSE(text.contains("Smithers")) << text.toStdString();
        if (c.encrypted) {
            QByteArray shown;
            run_tool(QStringLiteral("qpdf"), {QStringLiteral("--password=owner2"), QStringLiteral("--show-encryption"), out},
                     &shown);
            EXPECT_TRUE(shown.contains("R = 6")) << shown.toStdString();  // AES-256
            // Shows that qpdf took "owner2" as the permissions password, the one entered for the
            // copy.
            EXPECT_TRUE(shown.contains("owner password")) << shown.toStdString();
        }
    }
}

TEST_F(RedactionCommandsTest, HiddenLayerLeavesTheFileOnlyWhileItsBoxIsTicked)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed";
    MainWindow* w = make_window();
    path = write_file(dir, QStringLiteral("layers.pdf"), hidden_layer_pdf());
    ASSERT_TRUE(w->open_file(path));
    // Applying needs at least one mark, so a word outside the hidden layer is marked; it must be
    // gone whichever way the box is set.
    w->redaction_panel->search_edit->setText(QStringLiteral("Visible"));
    w->redaction_panel->find_text();
    w->redaction_panel->mark_checked_results();
    ASSERT_EQ(list_marks(*w->session()).size(), 1);

    // Both rounds use the same open document. That works because writing a copy leaves its marks
    // in place.
    for (const bool ticked : {true, false}) {
        SCOPED_TRACE(ticked);
        const QString out = dir.filePath(ticked ? QStringLiteral("ticked.pdf") : QStringLiteral("unticked.pdf"));
        dialogs->save_target = out;
        ApplyDriver driver;
        // Box 5 is the one for hidden layers; the index depends on the order of the boxes in the
        // dialog.
        driver.sanitize = [ticked](SanitizeDialog* d) { d->boxes[5]->setChecked(ticked); };
        w->redaction->apply_redactions();
        ASSERT_TRUE(QFile::exists(out));
        // Every stream inflated, so the words would show as written.
        QByteArray plain;
        ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"),
                                                    out, QStringLiteral("-")},
                           &plain),
                  0);
        EXPECT_EQ(plain.contains("Classified"), !ticked);
        // This catalog entry declares the layers, so it has to go along with the layer's words and
        // stay when they stay.
        EXPECT_EQ(plain.contains("/OCProperties"), !ticked);
        EXPECT_FALSE(plain.contains("Visible"));
    }
}

TEST_F(RedactionCommandsTest, AHiddenLayerGoesFromAPageWithoutMarksAndItsTextStaysPut)
{
    if (!tool_available(QStringLiteral("pdftotext")) || !tool_available(QStringLiteral("pdftoppm")))
        GTEST_SKIP() << "pdftotext or pdftoppm is not installed";
    QString why;
    const QString made = latex_hidden_layer_pdf(dir, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    MainWindow* w = make_window();
    path = write_file(dir, QStringLiteral("layer.pdf"), read_file(made));
    ASSERT_TRUE(w->open_file(path));
    // The only mark is on page 2: page 1 is not rewritten by the redaction itself.
    w->redaction_panel->search_edit->setText(QStringLiteral("Zebra"));
    w->redaction_panel->find_text();
    w->redaction_panel->mark_checked_results();
    ASSERT_EQ(list_marks(*w->session()).size(), 1);

    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    dialogs->save_target = out;
    ApplyDriver driver;
    driver.sanitize = [](SanitizeDialog* d) { d->boxes[5]->setChecked(true); };
    w->act_redact_apply->trigger();
    // Keeps the event loop running until the driver has seen the report, instead of looking just
    // once.
    QTRY_VERIFY(driver.report_shown);
    ASSERT_TRUE(QFile::exists(out));
    // Removing the layer must not be reported as a change of visible text.
    EXPECT_TRUE(driver.checks.filter(QStringLiteral("visible text changed")).isEmpty()) << driver.checks.join('\n').toStdString();
    EXPECT_EQ(w->statusBar()->currentMessage().contains(QStringLiteral("FAILED")), false);

    QByteArray text;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {out, QStringLiteral("-")}, &text), 0);
    for (const char* line : {"First visible line of text.", "A visible statement follows here.", "More visible lines at the end."})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.constData();
    EXPECT_FALSE(text.contains("Classified"));
    EXPECT_FALSE(text.contains("Zebra"));
    // Nothing on page 1 moved: poppler draws it as it drew the original with the layer off.
    const QByteArray after = poppler_first_page(out);
    // Two failed renderings would be equal, so an empty result has to stop the test before the
    // comparison.
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after, poppler_first_page(path));
}

// Letters drawn outside the crop box: the page doesn't show them, every text reader reads them.
TEST_F(RedactionCommandsTest, TextOutsideTheVisiblePageIsListedMarkedAndGoes)
{
    if (const QString tool = missing_tool({"pdftotext", "gs"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed";
    // The crop box starts at y = 400, so the line at 700 is on the visible page and the one at 100
    // is below it.
    const QByteArray content = "BT /F1 12 Tf 72 700 Td (Visible Quimby line) Tj ET "
                               "BT /F1 12 Tf 72 100 Td (Cropped Quimby line) Tj ET";
    path = write_file(dir, QStringLiteral("cropped.pdf"),
                      pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [0 400 612 792] "
                                        "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                                        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                                            "\nendstream",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}));
    QByteArray original;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &original), 0);
    // If the reader ignored cropped text, its absence from the output would prove nothing.
    ASSERT_TRUE(original.contains("Cropped Quimby")) << "pdftotext no longer reads text outside the crop box";
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    RedactionPanel* panel = w->redaction_panel;
    panel->search_edit->setText(QStringLiteral("Quimby"));
    panel->find_button->click();
    ASSERT_EQ(panel->results->topLevelItemCount(), 2);
    EXPECT_EQ(panel->results_label->text(), "2 matches on 1 page");
    EXPECT_EQ(panel->results->topLevelItem(0)->text(2), "Visible Quimby line");
    EXPECT_EQ(panel->results->topLevelItem(1)->text(2), "Outside the visible page: Cropped Quimby line");
    // The match outside the visible page is ticked from the start, so it is marked along with the
    // visible one although the user can't see it on the page.
    EXPECT_EQ(panel->results->topLevelItem(1)->checkState(0), Qt::Checked);
    panel->mark_button->click();
    const QList<Mark> marks = list_marks(*w->session());
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(mark_text(*w->session(), marks[1]), "Quimby");

    const QString out = dir.filePath(QStringLiteral("cropped_redacted.pdf"));
    dialogs->save_target = out;
    ApplyDriver driver;
    w->act_redact_apply->trigger();
    QTRY_VERIFY(driver.report_shown);
    EXPECT_TRUE(driver.headline.contains("Passed: no redacted content could be found in the output."))
        << driver.headline.toStdString() << "\n" << driver.checks.join('\n').toStdString();
    QByteArray text, gs;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {out, QStringLiteral("-")}, &text), 0);
    EXPECT_FALSE(text.contains("Quimby")) << text.constData();
    // Just the term is cut from the hidden line; the words around it stay, as they do on the
    // visible page.
    EXPECT_TRUE(text.contains("Cropped")) << text.constData();
    EXPECT_TRUE(text.contains("Visible")) << text.constData();
    run_tool(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                    QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=txtwrite"),
                                    QStringLiteral("-sOutputFile=-"), out},
             &gs);
    EXPECT_FALSE(gs.contains("Quimby")) << gs.constData();
    // The exit code of gs isn't checked, so finding this word is what shows that the reader
    // produced text at all.
    EXPECT_TRUE(gs.contains("Cropped")) << gs.constData();
}

// What accsupp writes for a word that stands for a name: the name only in the span's actual text.
const QByteArray SIGNATURE_TEX = R"(\documentclass{article}
\usepackage{accsupp}
\begin{document}
Signed by the pilot:
\BeginAccSupp{method=escape,ActualText=Harriet Quimby}Signature\EndAccSupp{} on the form.

The rest of the page stays as it was.
\end{document}
)";

// Gives the text of the letters drawn, where pdftotext prefers a span's actual text. It is empty
// when gs fails, so a check that a word is missing needs another that finds one.
QByteArray ghostscript_text(const QString& pdf)
{
    QByteArray out;
    run_tool(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                                    QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=txtwrite"),
                                    QStringLiteral("-sOutputFile=-"), pdf},
             &out);
    return out;
}

TEST_F(RedactionCommandsTest, ATermOnlyInActualTextLeavesItAndTheLettersDrawnStay)
{
    if (const QString tool = missing_tool({"pdftotext", "gs", "qpdf", "pdftoppm"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed";
    QString why;
    const QString made = latex_pdf(dir, QStringLiteral("signature.pdf"), SIGNATURE_TEX, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    path = write_file(dir, QStringLiteral("signed_by.pdf"), read_file(made));
    QByteArray before;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &before), 0);
    // The two readers must differ beforehand: pdftotext reports the name and Ghostscript the drawn
    // word "Signature". Otherwise the checks on the output couldn't tell the two apart.
    ASSERT_TRUE(before.contains("Harriet Quimby")) << "pdftotext no longer reads the span's actual text";
    ASSERT_TRUE(ghostscript_text(path).contains("Signature"));

    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    RedactionPanel* panel = w->redaction_panel;
    panel->search_edit->setText(QStringLiteral("Quimby"));
    panel->find_button->click();
    // The term isn't among the drawn letters, so this match comes from the actual text.
    ASSERT_EQ(panel->results->topLevelItemCount(), 1);
    panel->mark_button->click();
    const QList<Mark> found = list_marks(*w->session());
    ASSERT_EQ(found.size(), 1);

    const QString out = dir.filePath(QStringLiteral("signed_by_redacted.pdf"));
    dialogs->save_target = out;
    ApplyDriver driver;
    driver.sanitize = [](SanitizeDialog* d) {
        // With every option ticked the copy goes through the full clean-up, and the drawn letters
        // still have to survive it.
        for (QCheckBox* box : std::as_const(d->boxes))
            box->setChecked(true);
    };
    w->act_redact_apply->trigger();
    QTRY_VERIFY(driver.report_shown);
    const std::string checks = driver.checks.join('\n').toStdString();
    EXPECT_TRUE(driver.headline.contains("Passed: no redacted content could be found in the output.")) << checks;
    EXPECT_TRUE(driver.checks.filter("visible text changed").isEmpty()) << checks;
    EXPECT_EQ(driver.checks.filter("Found text taken out of actual text").size(), 1) << checks;

    QByteArray text, qdf;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {out, QStringLiteral("-")}, &text), 0);
    EXPECT_FALSE(text.contains("Quimby")) << text.constData();
    // The actual text loses the marked term and keeps the first name.
    EXPECT_TRUE(text.contains("Signed by the pilot: Harriet on the form.")) << text.constData();
    const QByteArray drawn = ghostscript_text(out);
    EXPECT_TRUE(drawn.contains("Signature on the form.")) << drawn.constData();
    EXPECT_FALSE(drawn.contains("Quimby")) << drawn.constData();
    ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), out,
                                                QStringLiteral("-")},
                       &qdf),
              0);
    // Lowering the case once lets a single pattern match names, plain strings and hex digits
    // however they are written.
    const QByteArray lower = qdf.toLower();
    // The length is given because the text holds zero bytes, at which a plain C string would end:
    // six letters of two bytes each make 12.
    const QByteArray utf16("\0q\0u\0i\0m\0b\0y", 12);
    // In the hex form the name starts with 0051, a capital Q, because lowering the case of the
    // file changes hex digits but not the letters they encode.
    for (const QByteArray& form : {QByteArray("quimby"), QByteArray("005100750069006d00620079"), utf16})
        EXPECT_FALSE(lower.contains(form)) << form.toHex().constData();
    // Nothing painted over the letters: poppler draws the page as before.
    const QByteArray after = poppler_first_page(out);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after, poppler_first_page(path));

    // A box drawn by hand over the same letters takes them, whatever they stand for.
    w->redaction->remove_marks({found[0].mark_id});
    ASSERT_TRUE(list_marks(*w->session()).isEmpty());
    ASSERT_TRUE(w->redaction->add_marks({make_spec(0, found[0].rects, QStringLiteral("Area"))}));
    const QString boxed = dir.filePath(QStringLiteral("signed_by_boxed.pdf"));
    dialogs->save_target = boxed;
    ApplyDriver again;
    w->act_redact_apply->trigger();
    QTRY_VERIFY(again.report_shown);
    EXPECT_TRUE(again.headline.contains("Passed")) << again.checks.join('\n').toStdString();
    const QByteArray cut = ghostscript_text(boxed);
    EXPECT_FALSE(cut.contains("Signature")) << cut.constData();
    // The rectangles reach over the end of the word, so its last letter goes and "Signatur" stays.
    EXPECT_TRUE(cut.contains("Signatur")) << cut.constData();
}

TEST_F(RedactionCommandsTest, MarkOverAScannedPageBlanksOnlyThePixelsUnderIt)
{
    if (!tool_available(QStringLiteral("pdfimages")))
        GTEST_SKIP() << "pdfimages is not installed";
    // A grey scan without a text line: the page is nothing but an image, so the redaction has to
    // change pixels.
    ScanSpec scan;
    scan.rgb = false;
    scan.text_line = false;
    scan.color = [](int x, int y) {
        const int v = text_page(x, y);
        return std::array<int, 3>{v, v, v};
    };
    MainWindow* w = make_window();
    path = write_file(dir, QStringLiteral("scan.pdf"), scan_pdf({scan}));
    ASSERT_TRUE(w->open_file(path));
    w->show_tool_panel(w->_redact_dock);
    EXPECT_FALSE(w->redaction_panel->ocr_button->isHidden());
    // A box over the page as shown: points from the top left.
    emit w->view->areaDrawn(0, QRectF(100, 100, 200, 100));
    ASSERT_EQ(list_marks(*w->session()).size(), 1);

    const QString out = dir.filePath(QStringLiteral("scan_redacted.pdf"));
    dialogs->save_target = out;
    ApplyDriver driver;
    w->redaction->apply_redactions();
    ASSERT_TRUE(QFile::exists(out));
    EXPECT_TRUE(driver.checks.contains("PASS: Page 1: image areas under redactions are blank")) << driver.checks.join("\n").toStdString();

    ASSERT_EQ(run_tool(QStringLiteral("pdfimages"), {QStringLiteral("-png"), out, dir.filePath(QStringLiteral("img"))}), 0);
    const QImage picture(dir.filePath(QStringLiteral("img-000.png")));
    ASSERT_EQ(picture.size(), QSize(850, 1100));
    // The box covers pixels 139..416 across and 139..277 down (850 x 1100 over 612 x 792).
    const QRgb fill = picture.pixel(200, 200);
    // Stays about six pixels inside the box, clear of the edges, where its border falls between
    // whole pixels.
    for (int y = 145; y < 272; ++y)
        for (int x = 145; x < 410; ++x)
            ASSERT_EQ(picture.pixel(x, y), fill) << x << "," << y;
    // Ink rows run every 20 pixels from row 10: the ones under the box are gone, the rest stay.
    EXPECT_LT(qGray(picture.pixel(500, 150)), 128);
    EXPECT_LT(qGray(picture.pixel(200, 290)), 128);
    EXPECT_GT(qGray(picture.pixel(200, 300)), 200);
}

// Fills in a result by hand, so the wording and the order of the report are checked without
// redacting a file.
TEST(VerificationReportTest, FactsNameWhatElseWentAndFailuresComeFirst)
{
    RedactionResult r;
    r.output = QStringLiteral("/tmp/x_redacted.pdf");
    r.marks_applied = 3;
    r.pages_redacted = 2;
    // The zero count for links must not show up in the facts; kinds with nothing removed are left
    // out.
    r.overlapping_removed = {{QStringLiteral("annotations"), 2}, {QStringLiteral("links"), 0},
                             {QStringLiteral("form fields"), 1}};
    r.report.output = r.output;
    r.report.checks = {{Status::Pass, QStringLiteral("Opens"), QStringLiteral("fine")},
                       {Status::Fail, QStringLiteral("Text"), QStringLiteral("found \"Bob\"")},
                       {Status::Warn, QStringLiteral("Images"), QStringLiteral("one left")}};
    const QStringList facts = report_facts(r);
    EXPECT_EQ(facts, (QStringList{"Saved to: /tmp/x_redacted.pdf", "3 area(s) redacted on 2 page(s).",
                                  "Also removed because they overlapped a mark: 2 annotations, 1 form fields."}));
    VerificationReportDialog dialog(r, false);
    EXPECT_EQ(dialog.windowTitle(), "Redaction Verification");
    // The second constructor argument is false, so the dialog has no button to open the result.
    EXPECT_EQ(dialog.open_button, nullptr);
    ASSERT_EQ(dialog.checks->topLevelItemCount(), 3);
    // The checks went in as pass, fail, warning; the list puts the failure first and the pass
    // last.
    EXPECT_EQ(dialog.checks->topLevelItem(0)->text(0), "FAIL");
    EXPECT_EQ(dialog.checks->topLevelItem(1)->text(0), "WARNING");
    EXPECT_EQ(dialog.checks->topLevelItem(2)->text(0), "PASS");
    EXPECT_EQ(dialog.checks->topLevelItem(0)->foreground(0).color(), QColor(192, 57, 43));
    // The same colour as the failed row: 192, 57, 43 is c0, 39, 2b in hex. One failure is enough
    // to turn the headline red.
    EXPECT_TRUE(dialog.headline->text().contains("#c0392b"));
    dialog.copy_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), r.report.as_text());
}

}  // namespace
