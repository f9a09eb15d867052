// Saving again after pages from another producer's file were inserted and saved, through the
// File and Edit menus and Ctrl+S, as a user does it.
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

namespace vivuruzoriz::test {
namespace {

// Checks that a linked PDF with pages inserted from a second producer's file can be saved, changed
// and saved once more. The two static readers ask the external pdfinfo tool what is on disk, so
// the checks rest on the written file and not on the window's own state. The test finds its
// actions through the menu bar, triggers them, saves with the keyboard and waits for the dirty
// flag to drop before it reads the file. The order matters: the second save works on the file the
// first one wrote.
class SaveAfterInsertTest : public MainWindowTest {
protected:
    // The action at the end of a menu path, as the menus show it ("&" and "…" left out).
    static QAction* menu_action(MainWindow* w, const QStringList& path)
    {
        // The ellipsis goes too, so a caller writes "From File" for an entry shown as "From
        // File…".
        const auto plain = [](QString text) { return text.remove(QLatin1Char('&')).remove(QChar(0x2026)); };
        QList<QAction*> actions = w->menuBar()->actions();
        QAction* found = nullptr;
        for (const QString& step : path) {
            // Reset at each step, or a missing submenu entry would return the action of the step
            // before. With equal texts the last one wins.
            found = nullptr;
            for (QAction* a : std::as_const(actions))
                if (plain(a->text()) == step)
                    found = a;
            if (!found)
                return nullptr;
            if (found->menu()) {
                emit found->menu()->aboutToShow();  // menus that fill themselves when shown
                actions = found->menu()->actions();
            }
        }
        return found;
    }

    // Gives the rotation pdfinfo prints for page 1, such as 90 from "Page    1 rot:   90", or -1
    // when the output has no such line, so a failed run can't pass for an unrotated page's 0.
    static int rotation_of_first_page(const QString& path)
    {
        QByteArray out;
        run_tool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                             QStringLiteral("1"), path},
                 &out);
        const auto m = QRegularExpression(QStringLiteral("Page\\s+1 rot:\\s+(\\d+)")).match(QString::fromUtf8(out));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    static int pages_of(const QString& path)
    {
        QByteArray out;
        run_tool(QStringLiteral("pdfinfo"), {path}, &out);
        const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(out));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
};

TEST_F(SaveAfterInsertTest, AHyperrefBookWithOfficePagesInsertedSavesAgainAfterARotation)
{
    for (const QString& tool : {QStringLiteral("qpdf"), QStringLiteral("pdfinfo")})
        if (!tool_available(tool))
            GTEST_SKIP() << tool.toStdString() << " is not installed";
    QString why;
    const QString book = latex_linked_manual(dir, &why);
    if (book.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QByteArray text;
    for (int i = 1; i <= 50; ++i)
        text += "Row " + QByteArray::number(i) + " of the office report, with its figures.\n";
    const QString report = libreoffice_pdf(dir, QStringLiteral("report.txt"), text, &why);
    if (report.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const int book_pages = pages_of(book);
    const int report_pages = pages_of(report);
    // Rules out the -1 of a failed read, which would spoil the sums compared below.
    ASSERT_GT(book_pages, 0);
    ASSERT_GT(report_pages, 0);

    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(book));
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));

    QAction* from_file = menu_action(w, {QStringLiteral("File"), QStringLiteral("Insert Pages"), QStringLiteral("From File")});
    QAction* rotate = menu_action(w, {QStringLiteral("Edit"), QStringLiteral("Rotate Clockwise")});
    ASSERT_NE(from_file, nullptr);
    ASSERT_NE(rotate, nullptr);

    dialogs->files_to_open = {report};
    from_file->trigger();
    QTRY_COMPARE(w->session()->page_count(), book_pages + report_pages);
    QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(!w->is_dirty());
    EXPECT_EQ(pages_of(book), book_pages + report_pages);

    // Rotate works on the selected pages; picking index 0 makes page 1 the one read back.
    w->thumbnails->select_pages({0});
    rotate->trigger();
    QTRY_VERIFY(w->is_dirty());
    QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(!w->is_dirty());
    EXPECT_TRUE(box_titles().isEmpty()) << box_titles().join(QStringLiteral(", ")).toStdString();

    EXPECT_EQ(pages_of(book), book_pages + report_pages);
    EXPECT_EQ(rotation_of_first_page(book), 90);
    EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), book}), 0);
    // The names begin with a dot, so without QDir::Hidden the list would be empty even with a
    // temporary file left behind.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~vivuruzoriz-*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

}  // namespace
}  // namespace vivuruzoriz::test
