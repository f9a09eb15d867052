// Save as PDF/X on a page with see-through parts, in a real window with the real Ghostscript:
// the user hears which pages become pictures before anything is written.
#include "core/output/ghostscript.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "see_through_pdf.h"
#include "ui/output/document_tools.h"

#include <QAction>
#include <QDir>
#include <QFile>

namespace vivuruzoriz::test {
namespace {

TEST_F(MainWindowTest, SaveAsPdfxNamesThePagesThatBecomePicturesFirst)
{
    if (!output::ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(write_file(dir, "poster.pdf", see_through_pdf())));
    const QString target = dir.filePath("poster_pdfx.pdf");
    dialogs->save_target = target;
    const QString question = "PDF/X-3 can't hold see-through parts, so Ghostscript turns page 1 into one picture: its "
                             "text can't be selected, searched or copied in the copy.\n\nSave the copy anyway?";

    // Cancel, the default: nothing is written.
    w->document_tools->act_save_pdfx->trigger();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs->boxes[0].title, "Press-Ready PDF (PDF/X-3)");
    EXPECT_EQ(dialogs->boxes[0].text, question);
    EXPECT_EQ(dialogs->boxes[0].default_button, QMessageBox::Cancel);
    EXPECT_FALSE(QFile::exists(target));

    // Save: the copy is written and the closing message says it again.
    dialogs->boxes.clear();
    dialogs->answers.push_back(QMessageBox::Save);
    w->document_tools->act_save_pdfx->trigger();
    EXPECT_TRUE(QFile::exists(target));
    ASSERT_EQ(dialogs->boxes.size(), 2);
    EXPECT_EQ(dialogs->boxes[1].icon, QMessageBox::Information);
    EXPECT_TRUE(dialogs->boxes[1].text.contains("\u2022 Turned page 1 into a picture (see-through parts): its text "
                                                "can't be selected, searched or copied any more."))
        << dialogs->boxes[1].text.toStdString();
}

}  // namespace
}  // namespace vivuruzoriz::test
