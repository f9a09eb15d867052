// Another program changes the file of an open document: the window tells the user once per
// change, and Ctrl+S over the changed file asks, in a box whose own buttons decide.
#include "core/document/session.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/commands/page_commands.h"
#include "ui/services/document.h"
#include "ui/viewer/page_view.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QUndoStack>

#include <cstdio>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

int qpdf_pages(const QString& path)
{
    QByteArray out;
    if (run_tool(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path}, &out) != 0)
        return -1;
    return out.trimmed().toInt();
}

// As qpdf --replace-input does: a new file written beside it and renamed over it.
void replace_file(const QTemporaryDir& dir, const QString& path, const QByteArray& bytes)
{
    const QString beside = write_file(dir, QStringLiteral("other-program.tmp"), bytes);
    ASSERT_EQ(std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()), 0);
}

// Qt's own boxes, with only the file dialog of Save As answered.
class RealBoxes : public WindowDialogs {
public:
    QString save_target;
    QString save_file(QWidget*, const QString&, const QString&, const QString&) override { return save_target; }
};

class DiskChangesTest : public MainWindowTest {};

}  // namespace

// Page 1 of 3 deleted in the window, the file replaced by a 4-page version, Ctrl+S: each
// button of the question does what it says, and the file is never two versions at once.
TEST_F(DiskChangesTest, CtrlSOverAFileAnotherProgramReplacedAsksAndEachButtonDoesWhatItSays)
{
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the files back";
    const struct {
        const char* button;
        int file_pages;  // the file the window opened, afterwards
        int copy_pages;  // the new file of Save As…; -1: none made
        bool clean;
    } cases[] = {
        {"Overwrite", 2, -1, true},
        {"Save As…", 4, 2, true},
        {"Cancel", 4, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const QString path = pdf(QStringLiteral("doc-%1.pdf").arg(QLatin1Char(c.button[0])), 3);
        const QString copy = dir.filePath(QStringLiteral("copy-%1.pdf").arg(QLatin1Char(c.button[0])));
        auto real = std::make_unique<RealBoxes>();
        real->save_target = copy;
        set_window_dialogs(std::move(real));
        MainWindow* w = make_window();
        ASSERT_TRUE(w->open_file(path));
        w->push_command(new DeletePagesCommand(w, {0}));
        // The watch tells of the change first, in a box of its own; only then is Ctrl+S pressed,
        // so the question below is the only box open.
        QString told;
        when_modal<QMessageBox>([&](QMessageBox* box) {
            told = box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        replace_file(dir, path, numbered_pdf(4));
        QTRY_VERIFY(!told.isEmpty());
        EXPECT_TRUE(told.startsWith(QStringLiteral("File Changed on Disk|%1 was changed by another program.")
                                        .arg(QFileInfo(path).fileName())))
            << told.toStdString();
        // The window is active again once the box is gone, as it is for the user.
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());

        QString asked;
        QStringList buttons;
        when_modal<QMessageBox>([&](QMessageBox* box) {
            asked = box->windowTitle() + QLatin1Char('|') + box->text();
            for (QAbstractButton* b : box->buttons())
                buttons.append(b->text());
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QString::fromUtf8(c.button))
                    b->click();
            }
        });
        QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY(!asked.isEmpty());
        EXPECT_EQ(asked.toStdString(),
                  QStringLiteral("File Changed on Disk|%1 was changed by another program after it was opened here. "
                                 "Saving now replaces those changes with this window's version.\n\nSave this "
                                 "window's version as a new file instead, or overwrite the file on disk?")
                      .arg(QFileInfo(path).fileName())
                      .toStdString());
        EXPECT_EQ(buttons.size(), 3);
        for (const char* label : {"Save As…", "Overwrite", "Cancel"})
            EXPECT_TRUE(buttons.contains(QString::fromUtf8(label))) << label;

        EXPECT_EQ(qpdf_pages(path), c.file_pages);
        if (c.copy_pages >= 0) {
            EXPECT_EQ(qpdf_pages(copy), c.copy_pages);
            EXPECT_EQ(w->document->session->path(), QFileInfo(copy).canonicalFilePath());
        } else {
            EXPECT_FALSE(QFile::exists(copy));
        }
        EXPECT_EQ(w->undo_stack()->isClean(), c.clean);
        EXPECT_EQ(w->session()->page_count(), 2);
        w->undo_stack()->setClean();
        w->close();
        flush();
    }
}

// The watch notices a replaced file (and so watches the new one), a file removed, and
// says nothing about the window's own saves.
TEST_F(DiskChangesTest, TheWindowTellsOfEachChangeOnceAndNotOfItsOwnSaves)
{
    MainWindow* w = make_window();
    const QString path = pdf(QStringLiteral("doc.pdf"), 3);
    ASSERT_TRUE(w->open_file(path));
    const auto notices = [this] {
        QStringList out;
        for (const AskedBox& box : dialogs->boxes)
            if (box.title == QStringLiteral("File Changed on Disk") && box.buttons == QMessageBox::Ok)
                out.append(box.text);
        return out;
    };

    replace_file(dir, path, numbered_pdf(4));
    QTRY_COMPARE(notices().size(), 1);
    EXPECT_EQ(notices()[0].toStdString(),
              "doc.pdf was changed by another program.\n\nThis window still shows the version you opened; File ▸ "
              "Revert opens the new one instead. Saving here asks first before it replaces the other program's "
              "changes.");
    EXPECT_EQ(w->session()->page_count(), 3);

    // Saved over on purpose: the window's own file from then on.
    int runs = 0;
    w->push_command(new CountingCommand(&runs));
    dialogs->choices = {1};
    QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(w->undo_stack()->isClean());
    EXPECT_FALSE(w->session()->change_on_disk());

    replace_file(dir, path, numbered_pdf(5));
    QTRY_COMPARE(notices().size(), 2);
    ASSERT_TRUE(QFile::remove(path));
    QTRY_COMPARE(notices().size(), 3);
    EXPECT_EQ(notices()[2].toStdString(),
              "doc.pdf was moved or deleted by another program.\n\nThis window still holds the version you opened. "
              "To keep it, save it with File ▸ Save As.");
    EXPECT_EQ(box_titles().count(QStringLiteral("File Changed on Disk")), 4) << "one question and three notices";
}
