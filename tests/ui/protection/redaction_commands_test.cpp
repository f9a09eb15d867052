// The window's redaction commands: marks from the area tool and whole pages, clicks and
// Delete, and Apply Redactions through its dialogs to the verification report, read back
// with pdftotext.
#include "core/redaction/marks.h"
#include "core/redaction/verify.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/redaction_panel.h"
#include "ui/protection/sanitize_dialog.h"
#include "ui/protection/verify_report_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

class RedactionCommandsTest : public MainWindowTest {
protected:
    MainWindow* open(const QString& name, const QList<PageSpec>& pages)
    {
        MainWindow* w = make_window();
        path = write_file(dir, name, text_pdf(pages));
        EXPECT_TRUE(w->open_file(path));
        return w;
    }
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
    const int steps = w->undo_stack()->count();
    emit w->view->areaDrawn(0, QRectF(50, 60, 100, 40));
    ASSERT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_EQ(w->undo_stack()->command(steps)->text(), "Mark 1 Redaction");
    const QList<Mark> marks = list_marks(*w->session());
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].label, "Area");
    EXPECT_EQ(w->view->selected_marks(), QSet<QString>{marks[0].mark_id});
    EXPECT_EQ(w->redaction_panel->selected_mark_ids(), QStringList{marks[0].mark_id});
    EXPECT_TRUE(w->_redact_dock->isVisible());

    // Too small to mean anything: dropped without a step.
    emit w->view->areaDrawn(0, QRectF(5, 5, 0.5, 40));
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);

    w->undo_stack()->undo();
    EXPECT_TRUE(list_marks(*w->session()).isEmpty());
    EXPECT_TRUE(w->view->selected_marks().isEmpty());
    w->undo_stack()->redo();
    EXPECT_EQ(list_marks(*w->session()).size(), 1);
}

TEST_F(RedactionCommandsTest, RedactPagesMarksEachWholePageInTheOrderTyped)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("one"), words("two", 90), words("three")});
    dialogs->texts.push_back(QStringLiteral("2, 1, 2"));
    const int steps = w->undo_stack()->count();
    redact_pages(*w);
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
        EXPECT_NEAR(m.rects[0].width(), 612, 0.01);
        EXPECT_NEAR(m.rects[0].height(), 792, 0.01);
    }

    dialogs->texts.push_back(QStringLiteral("7"));
    redact_pages(*w);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Redact Pages");
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
}

TEST_F(RedactionCommandsTest, ClicksSelectAndDeleteRemovesTheSelectedMarks)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("hello")});
    const MarkSpec a = make_spec(0, {QRectF(10, 10, 50, 20)}, QStringLiteral("Area"));
    const MarkSpec b = make_spec(0, {QRectF(10, 100, 50, 20)}, QStringLiteral("Area"));
    ASSERT_TRUE(w->add_marks({a, b}));
    on_mark_clicked(*w, a.mark_id, false);
    on_mark_clicked(*w, b.mark_id, true);
    EXPECT_EQ(w->view->selected_marks(), (QSet<QString>{a.mark_id, b.mark_id}));
    on_mark_clicked(*w, a.mark_id, true);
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

    on_mark_clicked(*w, a.mark_id, false);
    on_mark_clicked(*w, QString(), false);
    EXPECT_TRUE(w->view->selected_marks().isEmpty());
    EXPECT_TRUE(w->redaction_panel->selected_mark_ids().isEmpty());
}

TEST_F(RedactionCommandsTest, ApplyWithoutMarksSaysSo)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("hello")});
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
    panel->search_edit->setText(QStringLiteral("Smithers"));
    panel->find_text();
    panel->mark_checked_results();
    ASSERT_EQ(list_marks(*w->session()).size(), 2);

    dialogs->save_target = dir.filePath(QStringLiteral("out.txt"));
    when_modal<SanitizeDialog>([](SanitizeDialog* d) { d->accept(); });
    QString facts;
    QString copied;
    bool can_open = true;
    QTimer::singleShot(0, [&] {
        when_modal<VerificationReportDialog>([&](VerificationReportDialog* d) {
            facts = d->facts->text();
            can_open = d->open_button != nullptr;
            d->copy_button->click();
            copied = QApplication::clipboard()->text();
            d->reject();
        });
    });
    apply_redactions(*w);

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
    EXPECT_TRUE(text.contains("Agent")) << text.toStdString();
    // The open document keeps its marks and its text.
    EXPECT_EQ(list_marks(*w->session()).size(), 2);
}

TEST_F(RedactionCommandsTest, OverwritingTheOriginalAsksAndClearsTheHistory)
{
    MainWindow* w = open(QStringLiteral("a.pdf"), {words("Secret plan")});
    ASSERT_TRUE(w->add_marks({make_spec(0, {QRectF(60, 60, 200, 30)}, QStringLiteral("Area"))}));
    dialogs->save_target = path;

    // Cancel at the question: nothing written.
    const QByteArray before = read_file(path);
    when_modal<SanitizeDialog>([](SanitizeDialog* d) { d->accept(); });
    apply_redactions(*w);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Overwrite the Original?");
    EXPECT_EQ(dialogs->boxes.last().default_button, QMessageBox::Cancel);
    EXPECT_EQ(read_file(path), before);

    dialogs->answers.push_back(QMessageBox::Yes);
    bool can_open = true;
    when_modal<SanitizeDialog>([&](SanitizeDialog* d) {
        QTimer::singleShot(0, [&] {
            when_modal<VerificationReportDialog>([&](VerificationReportDialog* r) {
                can_open = r->open_button != nullptr;
                r->reject();
            });
        });
        d->accept();
    });
    apply_redactions(*w);
    EXPECT_NE(read_file(path), before);
    EXPECT_FALSE(can_open);
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_FALSE(w->is_dirty());
    EXPECT_TRUE(list_marks(*w->session()).isEmpty());
}

TEST(VerificationReportTest, FactsNameWhatElseWentAndFailuresComeFirst)
{
    RedactionResult r;
    r.output = QStringLiteral("/tmp/x_redacted.pdf");
    r.marks_applied = 3;
    r.pages_redacted = 2;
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
    EXPECT_EQ(dialog.open_button, nullptr);
    ASSERT_EQ(dialog.checks->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.checks->topLevelItem(0)->text(0), "FAIL");
    EXPECT_EQ(dialog.checks->topLevelItem(1)->text(0), "WARNING");
    EXPECT_EQ(dialog.checks->topLevelItem(2)->text(0), "PASS");
    EXPECT_EQ(dialog.checks->topLevelItem(0)->foreground(0).color(), QColor(192, 57, 43));
    EXPECT_TRUE(dialog.headline->text().contains("#c0392b"));
    dialog.copy_button->click();
    EXPECT_EQ(QApplication::clipboard()->text(), r.report.as_text());
}

}  // namespace
