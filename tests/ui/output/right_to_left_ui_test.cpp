// A Hebrew letter printed by Chromium in a real window: Select All and Copy by key, and the
// Export dialog's plain text, give each line in the order it was written.
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/output/export_dialog.h"
#include "ui/output/output_commands.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QStatusBar>

namespace vivuruzoriz::test {
namespace {

// Prints a Hebrew letter to PDF with Chromium, opens it in a real window and takes its text out
// twice, through the clipboard and through a plain text export. Both results must equal these
// lines in logical order, the order of typing, not the order seen on the page. The second line
// mixes in numbers and Latin letters, which run left to right inside the Hebrew.
const QStringList LINES{QStringLiteral("שלום רב, הפגישה ביום ראשון במשרד הראשי."),
                        QStringLiteral("הפגישה תתקיים ביום ראשון, 15 במרץ 2026 בשעה 10:30 בחדר A12.")};

class RightToLeftWindowTest : public MainWindowTest {};

TEST_F(RightToLeftWindowTest, CopyAndTextExportReadAsWritten)
{
    if (!tool_available("chromium"))
        GTEST_SKIP() << "chromium isn't installed";
    QByteArray html = "<!DOCTYPE html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\"><style>"
                      "body{font:14pt 'Noto Sans Hebrew','DejaVu Sans'}</style></head><body>";
    for (const QString& line : LINES)
        html += "<p>" + line.toUtf8() + "</p>";
    html += "</body></html>";
    QString why;
    const QString pdf = chromium_pdf(dir, "letter.pdf", html, &why);
    ASSERT_FALSE(pdf.isEmpty()) << why.toStdString();

    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf));
    w->view->fit_page();
    flush();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // The keys go to the view, so it needs the focus in an active window.
    w->view->setFocus();
    // Text left from before must not pass for the copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(w->view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w->view, Qt::Key_C, Qt::ControlModifier);
    flush();
    EXPECT_EQ(QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts), LINES);

    // Stands in for showing the dialog: it picks the format and accepts at once, so nothing waits
    // for a user.
    w->output_commands->run_dialog = [](QDialog& dialog) {
        auto* d = dynamic_cast<ExportDialog*>(&dialog);
        if (!d) {
            ADD_FAILURE() << "another dialog was shown";
            return int(QDialog::Rejected);
        }
        // Looks the format up by its stored value, so the order of the entries doesn't matter.
        d->format_box->setCurrentIndex(d->format_box->findData(int(output::ExportFormat::TXT)));
        return int(QDialog::Accepted);
    };
    const QString out = dir.filePath("letter.txt");
    dialogs->save_target = out;
    w->act_export->trigger();
    // Waits for the file, since the export needn't be done when trigger() returns.
    QTRY_VERIFY(QFile::exists(out));
    QStringList written;
    // Blank lines and spaces at the line ends are left out of the comparison; only the words and
    // their order count.
    for (const QString& line : QString::fromUtf8(read_file(out)).split('\n'))
        if (!line.trimmed().isEmpty())
            written << line.trimmed();
    EXPECT_EQ(written, LINES);
}

}  // namespace
}  // namespace vivuruzoriz::test
