// The signed-document question on certified files: none for a change the certification
// allows, one naming what breaks for any other, and the file saved after an allowed comment
// keeps its certification.
#include "core/markup/markup.h"
#include "core/redaction/marks.h"
#include "core/signing/digital.h"
#include "signing_window_fixture.h"
#include "ui/markup/markup_ui.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/sanitize_dialog.h"
#include "ui/protection/verify_report_dialog.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QUndoStack>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

using signing::Verdict;

// The question expected for a file that has a signature but no certification. The tests compare
// whole strings, so a change of wording in the window has to be made here too.
const QString APPROVAL_QUESTION = QStringLiteral(
    "This document is digitally signed. Adding, removing or moving pages will invalidate its signatures.\n\nContinue?");

// Fixture for one window over a freshly signed file. A test calls open() on what certified()
// returns, edits with draw_rectangle() or an action, then reads questions() to see what the window
// asked on the way.
class CertifiedChangesTest : public SigningWindowTest {
protected:
    // Null until open() has run, and replaced on each call; at(), draw_rectangle() and the tests
    // use it unchecked.
    MainWindow* w = nullptr;

    // Two numbered pages certified by Alice at level ("none", "forms", "comments"), or only
    // signed by her when level is empty.
    QString certified(const QString& name, const QString& level)
    {
        alice_p12();
        // The "unsigned-" prefix keeps the source and the signed result apart in the same folder,
        // so signing writes a second file.
        const QString source = write_file(dir, QStringLiteral("unsigned-") + name, numbered_pdf(2));
        signing::SignOptions options;
        // An empty level asks for no certification, which is how the first row of the table below
        // gets an ordinary signature.
        options.certify = level;
        return signing::sign_pdf(source, dir.filePath(name), *alice(), 0, std::nullopt, options);
    }
    void open(const QString& path)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(path));
        // Mouse events go to viewport positions, so page 0 has to be wholly in view before at()
        // gives usable points.
        w->view->fit_page();
        flush();
    }
    // Turns a point on page 0 into a viewport pixel by way of the scene, so the drags hold at
    // whatever zoom fit_page() chose.
    QPoint at(QPointF shown) const { return w->view->mapFromScene(w->view->page_item(0)->mapToScene(shown)); }
    // A rectangle comment drawn with the Rectangle tool.
    void draw_rectangle()
    {
        w->markup_ui->tool_actions.at(Kind::RECT)->trigger();
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at({100, 100}));
        QTest::mouseMove(port, at({200, 150}));
        QTest::mouseMove(port, at({300, 200}));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at({300, 200}));
        flush();
    }
    // Returns the texts of the signed-document boxes shown since dialogs->boxes was last cleared,
    // in order. Boxes with another title are left out, so a test that wants no box of any kind
    // checks dialogs->boxes itself.
    QStringList questions() const
    {
        QStringList out;
        for (const AskedBox& box : dialogs->boxes) {
            if (box.title == QStringLiteral("Signed Document")) {
                // Checked on every such box: Cancel is the default, so pressing Enter without
                // reading leaves the signature intact.
                EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::Cancel);
                EXPECT_EQ(box.default_button, QMessageBox::Cancel);
                out << box.text;
            }
        }
        return out;
    }
};

TEST_F(CertifiedChangesTest, ACommentAsksOnlyWhenTheCertificationForbidsIt)
{
    // One row per certification level, from a plain signature to the level that permits comments.
    // Only the last row expects the rectangle to be added.
    const struct {
        const char* level;
        QString question;  // empty: none asked
    } cases[] = {
        {"", APPROVAL_QUESTION},
        {"none", QStringLiteral("This document is certified (no changes allowed). Any change will invalidate its "
                                "certification.\n\nContinue?")},
        {"forms", QStringLiteral("This document is certified (form filling and signing allowed). Adding, changing or "
                                 "removing comments will invalidate its certification.\n\nContinue?")},
        {"comments", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const QString level = QString::fromLatin1(c.level);
        open(certified(QStringLiteral("certified-%1.pdf").arg(level), level));
        // Drops whatever opening the file may have shown, so that the checks below see only what
        // the drawing caused.
        dialogs->boxes.clear();
        draw_rectangle();
        // No answer is scripted, and the checks show that an unanswered question counts as
        // declined: no markup and no undo step.
        if (!c.question.isEmpty()) {
            // Declined: nothing is added.
            EXPECT_EQ(questions(), QStringList{c.question});
            EXPECT_TRUE(list_markup(*w->session()).isEmpty());
            EXPECT_EQ(w->undo_stack()->count(), 0);
            continue;
        }
        EXPECT_TRUE(dialogs->boxes.isEmpty());
        ASSERT_EQ(list_markup(*w->session()).size(), 1);

        // Saved, the comment is one the certifier allowed.
        w->act_save->trigger();
        flush();
        EXPECT_TRUE(dialogs->boxes.isEmpty());
        EXPECT_TRUE(w->undo_stack()->isClean());
        // Reads the file back from disk, so this judges the bytes that were saved and not the
        // state held by the window.
        const auto statuses = signing::validate_signatures(w->session()->path());
        ASSERT_EQ(statuses.size(), 1);
        EXPECT_EQ(statuses[0].certified, QStringLiteral("comments"));
        EXPECT_EQ(statuses[0].changes_after, QStringLiteral("annotations"));
        // The call gets a path and no trusted certificates, so an intact signature with permitted
        // changes comes out as VALID_UNTRUSTED and not VALID.
        EXPECT_EQ(statuses[0].verdict, Verdict::VALID_UNTRUSTED) << statuses[0].summary.toStdString();
    }
}

// Rotating a page is more than comments allow: the question names the certification, and
// once answered Yes a later comment does not ask again.
TEST_F(CertifiedChangesTest, APageChangeOnACertifiedFileAsksAndNamesTheCertification)
{
    open(certified(QStringLiteral("certified.pdf"), QStringLiteral("comments")));
    const QString question = QStringLiteral(
        "This document is certified (form filling, signing and comments allowed). This change will invalidate its "
        "certification.\n\nContinue?");
    // The first try has no scripted answer and is declined, so the page stays as it was and the
    // undo stack stays empty.
    w->act_rotate_cw->trigger();
    flush();
    EXPECT_EQ(questions(), QStringList{question});
    EXPECT_EQ(w->undo_stack()->count(), 0);

    dialogs->boxes.clear();
    dialogs->answers = {QMessageBox::Yes};
    w->act_rotate_cw->trigger();
    flush();
    // The same question comes again because a refusal is not remembered; only the Yes given here
    // silences the later ones.
    EXPECT_EQ(questions(), QStringList{question});
    EXPECT_EQ(w->undo_stack()->count(), 1);

    dialogs->boxes.clear();
    draw_rectangle();
    EXPECT_TRUE(questions().isEmpty());
    EXPECT_EQ(list_markup(*w->session()).size(), 1);
}

// Signed again after the certification: the comment is still allowed, and a page change
// names both what breaks.
TEST_F(CertifiedChangesTest, ALaterSignatureIsNamedWithTheCertification)
{
    const QString path = certified(QStringLiteral("certified.pdf"), QStringLiteral("comments"));
    // The second signature goes on top of the certified file with default options, so the
    // certification stays the first one.
    open(signing::sign_pdf(path, dir.filePath(QStringLiteral("countersigned.pdf")), *alice(), 1, std::nullopt));
    draw_rectangle();
    EXPECT_TRUE(questions().isEmpty());
    EXPECT_EQ(list_markup(*w->session()).size(), 1);
    w->act_rotate_cw->trigger();
    flush();
    EXPECT_EQ(questions(), QStringList{QStringLiteral(
                               "This document is certified (form filling, signing and comments allowed). This change "
                               "will invalidate its certification and its other signatures.\n\nContinue?")});
}

// Marks in a file certified against any change ask first, as saving them would break the
// certification; the redacted copy says it carries neither certification nor signature.
TEST_F(CertifiedChangesTest, RedactingAFileCertifiedAgainstChangesAsksAndTheCopyIsUnsigned)
{
    open(certified(QStringLiteral("no-changes.pdf"), QStringLiteral("none")));
    const MarkSpec mark = make_spec(0, {QRectF(60, 60, 200, 30)}, QStringLiteral("Area"));
    dialogs->boxes.clear();
    // add_marks() returns false when the question is declined, and the list of marks must then
    // still be empty.
    EXPECT_FALSE(w->redaction->add_marks({mark}));
    EXPECT_EQ(questions(), QStringList{QStringLiteral("This document is certified (no changes allowed). Any change will "
                                                      "invalidate its certification.\n\nContinue?")});
    EXPECT_TRUE(list_marks(*w->session()).isEmpty());
    dialogs->answers = {QMessageBox::Yes};
    ASSERT_TRUE(w->redaction->add_marks({mark}));
    ASSERT_EQ(list_marks(*w->session()).size(), 1);

    const QString out = dir.filePath(QStringLiteral("no-changes_redacted.pdf"));
    dialogs->save_target = out;
    QString warning;
    // Both dialog handlers are set up before apply_redactions(), because that call does not return
    // until its dialogs are closed.
    when_modal<SanitizeDialog>([&](SanitizeDialog* d) {
        // If the label is missing, warning stays empty and the comparison below fails with a
        // readable message instead of a crash.
        if (auto* label = d->findChild<QLabel*>(QStringLiteral("signature_warning")))
            warning = label->text();
        d->accept();
    });
    QString report;
    // The zero timer fires only once events are processed, so the watch for the report starts
    // after the one for the sanitize dialog. The lambdas write to locals by reference, which works
    // because those outlive apply_redactions().
    QTimer::singleShot(0, [&] {
        when_modal<VerificationReportDialog>([&](VerificationReportDialog* d) {
            d->copy_button->click();
            // Reading the report from the clipboard tests the copy button along with the text.
            report = QApplication::clipboard()->text();
            d->reject();
        });
    });
    w->redaction->apply_redactions();
    EXPECT_EQ(warning, QStringLiteral("⚠ This document is certified (no changes allowed). The redacted copy will not "
                                      "keep the certification or the signatures."));
    EXPECT_TRUE(report.contains(QStringLiteral("[PASS] Signatures removed"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("The original was certified (no changes allowed); the copy is not.")))
        << report.toStdString();
    EXPECT_TRUE(signing::validate_signatures(out).isEmpty());
    // A second opinion from an outside tool, taken only where it is installed; the checks above do
    // not depend on it.
    if (tool_available(QStringLiteral("pdfsig"))) {
        QByteArray said;
        run_tool(QStringLiteral("pdfsig"), {out}, &said);
        EXPECT_TRUE(said.contains("The signature form field is not signed.")) << said.constData();
    }
}

}  // namespace
}  // namespace vivuruzoriz::test
