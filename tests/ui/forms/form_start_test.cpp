// Starting a form and detecting its fields from the window: one undo step or nothing.
#include "core/forms/design.h"
#include "core/forms/fields.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/forms/form_start.h"
#include "ui/forms/prepare_form_panel.h"
#include "ui/shell/tool_panes.h"
#include "ui/services/document.h"
#include "ui/shell/start_pages.h"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QStatusBar>
#include <QTreeWidget>
#include <QUndoStack>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

class FormStartTest : public MainWindowTest {
protected:
    // Page 1: a name and a date blank; page 2: nothing to fill.
    QString blanks_pdf()
    {
        return write_file(dir, QStringLiteral("blanks.pdf"),
                          text_pdf({PageSpec{612, 792, 0,
                                             {TextItem{72, 700, 12, "Name: ____________________"},
                                              TextItem{72, 650, 12, "Date: ____________________"}}},
                                    PageSpec{612, 792, 0, {TextItem{72, 700, 12, "Thank you."}}}}));
    }
};

}  // namespace

TEST_F(FormStartTest, DetectedFieldsAreOneUndoStep)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(blanks_pdf()));
    EXPECT_EQ(w->detect_form_fields(), 2);
    EXPECT_EQ(forms::field_names(*w->session()), (QSet<QString>{"Name", "Date"}));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), "Detect Form Fields");
    EXPECT_EQ(w->statusBar()->currentMessage(),
              "Found 2 form fields: check their names and places, then try them with Preview.");

    w->undo_stack()->undo();
    EXPECT_TRUE(forms::field_names(*w->session()).isEmpty());
    w->undo_stack()->redo();
    EXPECT_EQ(forms::field_names(*w->session()).size(), 2);

    // The blanks now carry fields: nothing new, no step.
    EXPECT_EQ(w->detect_form_fields(), 0);
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              "No blanks or boxes to fill were found: add fields with the tools above.");
}

// The toolbar's Detect Fields makes a line to sign on a signature field, and a line to write
// on a text field.
TEST_F(FormStartTest, DetectFieldsMakesASignatureLineASignatureField)
{
    MainWindow* w = make_window();
    const QString path = write_file(dir, QStringLiteral("signed.pdf"),
                                    text_pdf({PageSpec{612, 792, 0,
                                                       {TextItem{72, 700, 12, "Name: ____________________"},
                                                        TextItem{72, 650, 12, "Signature: ____________________"}}}}));
    ASSERT_TRUE(w->open_file(path));
    auto* detect = w->findChild<QAction*>(QStringLiteral("act_detect_fields"));
    ASSERT_NE(detect, nullptr);
    detect->trigger();
    QTRY_COMPARE(w->undo_stack()->count(), 1);
    EXPECT_EQ(forms::get_field(*w->session(), QStringLiteral("Signature")).kind, forms::FieldKind::SIGNATURE);
    EXPECT_EQ(forms::get_field(*w->session(), QStringLiteral("Name")).kind, forms::FieldKind::TEXT);
}

TEST_F(FormStartTest, OnlyTheGivenPagesAreLookedAt)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(blanks_pdf()));
    EXPECT_EQ(w->detect_form_fields(false, QList<int>{1}), 0);
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_TRUE(forms::field_names(*w->session()).isEmpty());
}

TEST_F(FormStartTest, DecliningTheSignedDocumentQuestionChangesNothing)
{
    // A signed signature field (which makes the document signed) on a page with a blank.
    const QByteArray content = "BT /F1 12 Tf 72 700 Td (Name: ____________________) Tj ET";
    const QString path = write_file(
        dir, QStringLiteral("signed.pdf"),
        pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] /Contents 6 0 R "
            "/Resources << /Font << /F1 7 0 R >> >> >>",
            "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 5 0 R >>",
            "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
            "/Contents <00> >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        }));
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    ASSERT_TRUE(w->session()->has_digital_signatures());
    dialogs->answers.push_back(QMessageBox::Cancel);
    EXPECT_EQ(w->detect_form_fields(), 0);
    EXPECT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(forms::field_names(*w->session()), QSet<QString>{"Signature1"});
    EXPECT_EQ(w->undo_stack()->count(), 0);
}

TEST_F(FormStartTest, StartingAFormOpensPrepareFormOnThePages)
{
    MainWindow* w = make_window();
    EXPECT_EQ(w->start_form(true, false), 0);
    ASSERT_TRUE(w->open_file(blanks_pdf()));
    EXPECT_FALSE(form_started(*w->document));
    EXPECT_EQ(w->start_form(true, false), 2);
    EXPECT_TRUE(form_started(*w->document));
    EXPECT_EQ(w->tool_panes->current, ToolKey::PREPARE_FORM);
    EXPECT_EQ(w->center_for(ToolKey::PREPARE_FORM), w->view);
}

TEST_F(FormStartTest, TheStartPageOpensAChosenFileAndMakesItsFields)
{
    MainWindow* w = make_window();
    auto* page = qobject_cast<PrepareFormPage*>(w->center_for(ToolKey::PREPARE_FORM));
    ASSERT_NE(page, nullptr);
    page->refresh();
    ASSERT_EQ(page->current().key, "file");
    dialogs->files_to_open = {blanks_pdf()};
    EXPECT_TRUE(page->run());
    ASSERT_NE(w->session(), nullptr);
    EXPECT_TRUE(form_started(*w->document));
    EXPECT_EQ(forms::field_names(*w->session()), (QSet<QString>{"Name", "Date"}));
}

TEST_F(FormStartTest, TheStartButtonOnTheOpenFileListsItsNewFieldsInThePanel)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(blanks_pdf()));
    // The start page is in the centre, so the panel is hidden while the fields are made.
    w->tool_panes->open(ToolKey::PREPARE_FORM);
    auto* page = qobject_cast<PrepareFormPage*>(w->center_for(ToolKey::PREPARE_FORM));
    ASSERT_NE(page, nullptr);
    page->refresh();
    ASSERT_EQ(page->current().key, "current");
    ASSERT_TRUE(page->run());
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->form_panel->isVisible());
    ASSERT_EQ(w->form_panel->fields->topLevelItemCount(), 1);
    EXPECT_EQ(w->form_panel->fields->topLevelItem(0)->childCount(), 2);
}
