// Sanitize Document from the window: its dialog, one undo step, the status message, and a
// signed file that is then rewritten whole.
#include "core/document/properties.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/protection/sanitize_command.h"
#include "ui/protection/sanitize_dialog.h"
#include "ui/protection/verify_report_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QUndoStack>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// Gathers the text of the labels at any depth, so a check doesn't depend on which label holds a
// sentence. A phrase divided between two labels would not be found, because a line break is put
// between them.
QString all_label_text(const QWidget& w)
{
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>())
        out.append(l->text());
    return out.join(QLatin1Char('\n'));
}

TEST(SanitizeDialogTest, BothFormsSayWhatTheyWillDo)
{
    // One mark on three pages: the two nouns are made plural separately, giving "1 mark on 3
    // pages".
    SanitizeDialog apply(1, 3, true);
    EXPECT_EQ(apply.windowTitle(), "Apply Redactions");
    EXPECT_EQ(apply.accept_button->text(), "Choose File and Apply…");
    const QString text = all_label_text(apply);
    EXPECT_TRUE(text.contains("<b>1 mark on 3 pages</b> will be permanently removed")) << text.toStdString();
    EXPECT_TRUE(text.contains("⚠ This document is digitally signed. The redacted copy will not keep the signatures."));
    EXPECT_TRUE(text.contains("<br>Also remove hidden information:"));
    EXPECT_GE(apply.minimumWidth(), 460);

    // The last argument picks the form that only sanitizes. The document is again said to be
    // signed, yet the dialog doesn't mention it, because sanitize_document() asks about signatures
    // in a box of its own.
    SanitizeDialog only(0, 0, true, nullptr, true);
    EXPECT_EQ(only.windowTitle(), "Sanitize Document");
    EXPECT_EQ(only.accept_button->text(), "Sanitize");
    EXPECT_FALSE(all_label_text(only).contains("digitally signed"));
    ASSERT_EQ(only.boxes.size(), 8);
    EXPECT_EQ(only.boxes[0]->text(), "Document information");
    EXPECT_EQ(only.boxes[5]->toolTip(), "Content in layers that are turned off. It can't be searched, so it's easy to miss.");
    // Untouched boxes must give the same choice as default options, so the dialog and a direct
    // call with SanitizeOptions{} do the same work.
    EXPECT_EQ(only.options(), SanitizeOptions{});
    // Box i stands for the i-th field of SanitizeOptions: clearing boxes 1 and 7 makes the second
    // and the eighth value false. Reordering either the boxes or the fields alone would remove the
    // wrong things.
    only.boxes[1]->setChecked(false);
    only.boxes[7]->setChecked(false);
    EXPECT_EQ(only.options(), (SanitizeOptions{true, false, true, true, true, true, true, false}));
}

class SanitizeCommandTest : public MainWindowTest {};

TEST_F(SanitizeCommandTest, OneUndoStepWithItsCountsInTheStatusBar)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    set_metadata(*w->session(), {{"title", "Plans"}, {"author", "Jane"}});
    // Taken after the metadata is set, so only what sanitizing adds is counted.
    const int steps = w->undo_stack()->count();

    // With every kind switched off there is nothing to do: the call returns false and pushes no
    // step.
    EXPECT_FALSE(sanitize_document(*w, SanitizeOptions{false, false, false, false, false, false, false, false}));
    EXPECT_EQ(w->undo_stack()->count(), steps);

    // The title, the author and the modification date that setting them stamped make the 3 in the
    // message.
    ASSERT_TRUE(sanitize_document(*w, SanitizeOptions{}));
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_EQ(w->undo_stack()->undoText(), "Sanitize Document");
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "Sanitized. Document information: 3. Undo puts it back.");  // with the stamped ModDate
    EXPECT_TRUE(get_metadata(*w->session()).value("title").isEmpty());
    // Undo has to bring the old values back and redo has to remove them again, so the step is
    // tried in both directions.
    w->undo_stack()->undo();
    EXPECT_EQ(get_metadata(*w->session()).value("title"), "Plans");
    w->undo_stack()->redo();
    EXPECT_TRUE(get_metadata(*w->session()).value("title").isEmpty());

    // Nothing left: still a step, and the message says so.
    ASSERT_TRUE(sanitize_document(*w, SanitizeOptions{}));
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "Sanitized. Nothing hidden was found. Undo puts it back.");
}

TEST_F(SanitizeCommandTest, TheCommandAsksWithItsDialog)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    set_metadata(*w->session(), {{"title", "Plans"}});
    ASSERT_NE(w->act_sanitize, nullptr);
    EXPECT_EQ(w->act_sanitize->text(), "Sanitize Document");
    EXPECT_TRUE(w->act_sanitize->isEnabled());
    const int steps = w->undo_stack()->count();

    // Cancel: nothing happens.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<SanitizeDialog*>(QApplication::activeModalWidget());
        if (d)
            d->reject();
    });
    w->act_sanitize->trigger();
    EXPECT_EQ(w->undo_stack()->count(), steps);

    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<SanitizeDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        // Boxes are picked by object name and each one is set or cleared, so neither their order
        // nor their starting state matters.
        for (QCheckBox* box : d->boxes)
            box->setChecked(box->objectName() == "metadata");
        d->accept_button->click();
    });
    w->act_sanitize->trigger();
    // One less than in the test above, where an author was set as well.
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
    // The title and the modification date that setting it stamped.
    EXPECT_EQ(w->statusBar()->currentMessage().toStdString(), "Sanitized. Document information: 2. Undo puts it back.");
}

TEST_F(SanitizeCommandTest, RemovingAHiddenLayerLeavesTheVisibleTextWhereItWas)
{
    // pdftotext reads the words, and pdftoppm is needed to draw the pages compared at the end.
    if (!tool_available(QStringLiteral("pdftotext")) || !tool_available(QStringLiteral("pdftoppm")))
        GTEST_SKIP() << "pdftotext or pdftoppm is not installed";
    QString why;
    const QString made = latex_hidden_layer_pdf(dir, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // Two copies of the same bytes: layer.pdf is changed and saved in place, while original.pdf
    // stays untouched as the picture to compare with.
    const QString original = write_file(dir, QStringLiteral("original.pdf"), read_file(made));
    const QString path = write_file(dir, QStringLiteral("layer.pdf"), read_file(made));
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));

    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<SanitizeDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        for (QCheckBox* box : d->boxes)
            box->setChecked(box->objectName() == "hidden_layers");
        d->accept_button->click();
    });
    w->act_sanitize->trigger();
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Sanitized. Hidden layers: ")) << w->statusBar()->currentMessage().toStdString();
    // The tools below read the file on disk, so the change has to be saved before they run.
    w->session()->save();

    QByteArray text;
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &text), 0);
    // The visible lines are checked as well as the hidden word, since removing a layer must not
    // take the text around it.
    for (const char* line : {"First visible line of text.", "A visible statement follows here.", "More visible lines at the end."})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.constData();
    EXPECT_FALSE(text.contains("Classified"));
    // Poppler draws page 1 as it drew it with the layer off: nothing moved.
    const QByteArray after = poppler_first_page(path);
    // Two failed renderings would both be empty and compare as equal, so an empty one is ruled out
    // first.
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after, poppler_first_page(original));
}

TEST_F(SanitizeCommandTest, ASignedFileIsAskedAboutAndThenRewrittenWhole)
{
    MainWindow* w = make_window();
    const QString path = signed_pdf(QStringLiteral("signed.pdf"));
    ASSERT_TRUE(w->open_file(path));
    set_metadata(*w->session(), {{"title", "Plans"}});
    // The title is now in the file itself, in an update after the signed part. Another appended
    // update would leave it readable there, which is the case this test is about.
    w->session()->save();  // appended to the signed file as an update
    const int steps = w->undo_stack()->count();

    // Cancelling the question about the signatures must leave the document as it was: false is
    // returned and no step is pushed.
    dialogs->answers = {QMessageBox::Cancel};
    EXPECT_FALSE(sanitize_document(*w, SanitizeOptions{}));
    EXPECT_EQ(w->undo_stack()->count(), steps);
    EXPECT_EQ(box_titles(), QList<QString>{"Signed Document"});

    // The answers are used in the order the boxes appear: Yes to sanitizing a signed document,
    // then Save to the warning that saving ends its signatures.
    dialogs->answers = {QMessageBox::Yes, QMessageBox::Save};
    ASSERT_TRUE(sanitize_document(*w, SanitizeOptions{}));
    ASSERT_TRUE(w->save());
    EXPECT_TRUE(box_titles().contains("Signatures Will Be Invalidated"));
    // One revision: the removed title is not left in an earlier one.
    const QByteArray bytes = read_file(path);
    // Each appended update brings its own %%EOF, so a single one shows that the file was written
    // from scratch.
    EXPECT_EQ(bytes.count("%%EOF"), 1);
    EXPECT_FALSE(bytes.contains("Plans"));
}

TEST_F(SanitizeCommandTest, AnAttachmentNamedByTheCatalogIsGoneFromTheSavedFileAndTheReportSaysSo)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed to read the saved file";
    QString why;
    const QString made = latex_attached_file_pdf(dir, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // What an attachment can leave behind: its file name, its description, its contents, and the
    // /AF entry that refers to it.
    const QList<QByteArray> traces = {"quimby-notes.txt", "Notes by Harriet Quimby", "Bleriot monoplane", "/AF"};
    // Lets qpdf write the file with its streams unpacked and without object streams. In a
    // compressed file a byte search would miss the text and the final checks would pass for no
    // reason.
    const auto uncompressed = [](const QString& pdf) {
        QByteArray qdf;
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf,
                                                    QStringLiteral("-")},
                           &qdf),
                  0);
        return qdf;
    };
    // Every trace must be visible beforehand, or its absence at the end would prove nothing.
    const QByteArray before = uncompressed(made);
    for (const QByteArray& t : traces)
        ASSERT_TRUE(before.contains(t)) << t.constData();

    const QString path = write_file(dir, QStringLiteral("notes.pdf"), read_file(made));
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<SanitizeDialog*>(QApplication::activeModalWidget()))
            d->accept_button->click();  // every box ticked
    });
    w->act_sanitize->trigger();
    EXPECT_TRUE(w->statusBar()->currentMessage().contains("Attachments: 1"))
        << w->statusBar()->currentMessage().toStdString();

    VerificationReportDialog* report = nullptr;
    // The report doesn't hold up trigger(), so the test waits for it to appear. The assignment
    // inside the condition looks the dialog up again on each try.
    QTRY_VERIFY((report = w->findChild<VerificationReportDialog*>()) != nullptr && report->isVisible());
    EXPECT_EQ(report->windowTitle(), "Sanitize Verification");
    EXPECT_TRUE(report->headline->text().contains("Passed")) << report->headline->text().toStdString();
    EXPECT_TRUE(report->facts->text().contains("Removed hidden information: ") &&
                report->facts->text().contains("attachments"))
        << report->facts->text().toStdString();
    // Joins the first two columns, the outcome and the name of the check, so one string shows that
    // a check exists and that it passed.
    QStringList rows;
    for (int i = 0; i < report->checks->topLevelItemCount(); ++i)
        rows.append(report->checks->topLevelItem(i)->text(0) + " " + report->checks->topLevelItem(i)->text(1));
    EXPECT_TRUE(rows.contains("PASS Attachment \"quimby-notes.txt\" removed")) << rows.join("\n").toStdString();
    EXPECT_TRUE(rows.contains("PASS No attachments left")) << rows.join("\n").toStdString();
    // Every other kind ticked is looked for in the file as saving writes it.
    for (const char* kind : {"Document information", "XMP metadata", "Bookmarks", "JavaScript", "Comments and markup",
                             "Form field values"})
        EXPECT_TRUE(rows.contains(QStringLiteral("PASS %1: none left").arg(kind))) << kind << "\n" << rows.join("\n").toStdString();
    // The closed dialog doesn't have to be deleted at once, so the test waits until the window no
    // longer owns one. The report pointer must not be used after this.
    report->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
    QTRY_VERIFY(w->findChild<VerificationReportDialog*>() == nullptr);

    ASSERT_TRUE(w->save());
    // The report came before saving. This looks at the file really written, in the same unpacked
    // form as before.
    const QByteArray after = uncompressed(path);
    for (const QByteArray& t : traces)
        EXPECT_FALSE(after.contains(t)) << t.constData();
    // The attachment's stream object has to be gone too, and not only the entries that refer to
    // it.
    EXPECT_FALSE(after.contains("/EmbeddedFile"));
    EXPECT_TRUE(after.contains("Channel")) << "the page stays";
}

}  // namespace
