// Printing: pages and copies, messages, the probe child (real and stand-in programs) and
// a real print job to a PDF file.
#include "core/document/session.h"
#include "core/mupdf/render.h"
#include "pdf_builder.h"
#include "qtest_checks.h"
#include "ui/output/printer_probe.h"
#include "ui/output/printing.h"
#include "ui/services/window_dialogs.h"
#include "main_window_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QFile>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>

namespace vivuruzoriz::test {
namespace {

using namespace printing;

// Checks printing from the choice of pages to the finished job. A range becomes a list of
// zero-based pages, the list becomes a sequence with its copies, and print_pages puts that
// sequence into a PDF file, which is read back and counted. For the probe tests, script writes a
// small shell program and ProbeProgram makes it the one that check starts, so exit codes, a crash,
// a hang and a cancel can be had at will. The chosen probe program, the window dialogs and the
// printers known to be good are shared by the whole process, so the first two are put back after
// use.
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = write_file(dir, name, "#!/bin/sh\n" + body);
    // Without the owner's execute right the script couldn't be started as a program.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Sets the probe program for one scope. The destructor sets an empty path, not the one before, so
// two of these must not be nested: the inner one would clear the outer one's program.
struct ProbeProgram {
    explicit ProbeProgram(const QString& path) { set_probe_program(path); }
    ~ProbeProgram() { set_probe_program({}); }
};

TEST(PrintPages, ChosenPagesByRange)
{
    struct Case {
        PrintRange range;
        QList<int> expected;
    };
    const QList<int> selection{4, 1};
    // Ranges count from 1 and include both ends, results count from 0. With 6 pages, 5 to 9 is cut
    // to pages 5 and 6, giving {4, 5}, and 8 to 9 leaves nothing. Listed ranges keep their order
    // ({3,3} then {1,2} gives {2, 0, 1}), while the selection {4, 1} comes back sorted. With no
    // list, the separate from and to values 2 and 3 count.
    const QList<Case> cases{
        {{PrintRange::All}, {0, 1, 2, 3, 4, 5}},
        {{PrintRange::CurrentPage}, {3}},
        {{PrintRange::Selection}, {1, 4}},
        {{PrintRange::PageRange, {{5, 9}}}, {4, 5}},
        {{PrintRange::PageRange, {{3, 3}, {1, 2}}}, {2, 0, 1}},
        {{PrintRange::PageRange, {}, 2, 3}, {1, 2}},
        {{PrintRange::PageRange, {{8, 9}}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pages_to_print(c.range, 6, 3, selection), c.expected);
}

TEST(PrintPages, CopiesMadeByTheProgramWhenTheDriverCant)
{
    // The fields are the copies, whether they are collated, and whether the driver makes them
    // itself. In the last case of three copies the driver does, so the pages stay single;
    // repeating them here too would give nine copies.
    EXPECT_EQ(print_sequence({3, true, false}, {0, 1, 2}), QList<int>({0, 1, 2, 0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(print_sequence({3, false, false}, {0, 1, 2}), QList<int>({0, 0, 0, 1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(print_sequence({3, false, true}, {0, 1, 2}), QList<int>({0, 1, 2}));
    EXPECT_EQ(print_sequence({1, true, false}, {2}), QList<int>({2}));
}

TEST(PrintMessages, SentencesAndSettingsPlaces)
{
    EXPECT_EQ(unavailable_text("Office", "offline"),
              "The printer “Office” is unavailable (offline).\n\nCheck that it is turned on and connected to this "
              "computer or the network, or choose another printer. Nothing was printed.");
    // With no name and no reason, the quotes and the brackets go as well.
    EXPECT_TRUE(unavailable_text("", "").startsWith("The printer is unavailable.\n\n"));
    const PrintError windows = no_printers_error(Platform::Windows);
    EXPECT_EQ(windows.text(), "No printers are installed on this computer.\n\nAdd a printer in Windows Settings "
                              "(Bluetooth & devices ▸ Printers & scanners), then print again.");
    EXPECT_EQ(windows.settings_url(), "ms-settings:printers");
    EXPECT_EQ(no_printers_error(Platform::Other).settings_url(), std::nullopt);
    EXPECT_EQ(printer_problem("No Such Printer Here"), "it isn't installed on this computer");
}

TEST(PrinterProbe, ExitCodesCrashesAndHangs)
{
    QTemporaryDir dir;
    struct Case {
        QByteArray body;
        std::optional<QString> reason;
    };
    // Exit code 2 means not installed; exit code 3 and death by a signal share one sentence. The
    // sleep of 20 seconds outlasts the limit of 1 second given to check.
    const QList<Case> cases{
        {"exit 2\n", "it isn't installed on this computer"},
        {"exit 3\n", "its driver stopped working when VivuruzoRIZ asked for its settings"},
        {"kill -SEGV $$\n", "its driver stopped working when VivuruzoRIZ asked for its settings"},
        {"sleep 20\n", "it didn't answer within 1 seconds"},
    };
    int n = 0;
    for (const Case& c : cases) {
        ProbeProgram program(script(dir, QString("probe%1").arg(n++), c.body));
        EXPECT_EQ(check("Failing", 1), c.reason) << c.body.constData();
        // The same printer name is used in every case, so a failure remembered as good would spoil
        // the cases after it.
        EXPECT_FALSE(known_good("Failing"));
    }
}

TEST(PrinterProbe, AGoodPrinterIsNotProbedAgainButACancelKillsTheChild)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath("probed");
    {
        // The script writes down its first two arguments. Had the name been split at its space,
        // the marker would end in "Good" instead of "Good One".
        ProbeProgram program(script(dir, "good", "echo \"$1 $2\" > '" + marker.toUtf8() + "'\nexit 0\n"));
        EXPECT_EQ(check("Good One"), std::nullopt);
        EXPECT_EQ(read_file(marker), "--probe-printer Good One\n");
    }
    {
        // This program can only fail, so a result without a reason shows that check answered from
        // memory and didn't start it.
        ProbeProgram program(script(dir, "bad", "exit 3\n"));
        EXPECT_TRUE(known_good("Good One"));
        EXPECT_EQ(check("Good One"), std::nullopt);
    }
    const QString late = dir.filePath("late");
    const QString pid_file = dir.filePath("pid");
    ProbeProgram program(
        script(dir, "slow", "echo $$ > '" + pid_file.toUtf8() + "'\nsleep 3\ntouch '" + late.toUtf8() + "'\n"));
    int calls = 0;
    // The callback returns true on its first call and false on its second, which cancels the probe
    // long before the limit of 30 seconds.
    EXPECT_THROW(check("Slow", 30, [&](int, int limit) {
                     EXPECT_EQ(limit, 30);
                     return ++calls < 2;
                 }),
                 Canceled);
    // The cancelled probe's shell is gone (ended and reaped) once check returns, so it can
    // never reach the touch.
    QFile pid(pid_file);
    // The cancel can come before the shell has written its number; then there is no process to
    // look for.
    if (pid.open(QIODevice::ReadOnly)) {
        const pid_t shell = pid_t(pid.readAll().trimmed().toLongLong());
        ASSERT_GT(shell, 0);
        // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
        // nobody has waited for still exists, so ESRCH proves the reaping too.
        const int gone = ::kill(shell, 0) == -1 ? errno : 0;
        EXPECT_EQ(gone, ESRCH) << "the probe's shell still runs";
    }
    EXPECT_FALSE(QFile::exists(late));
    EXPECT_FALSE(known_good("Slow"));
}

TEST(PrinterProbe, TheProgramsOwnProbeSaysAMissingPrinterIsNotInstalled)
{
    ProbeProgram program(QCoreApplication::applicationDirPath() + "/vivuruzoriz");
    EXPECT_EQ(check("No Such Printer 32"), "it isn't installed on this computer");
}

TEST(PrintJob, PrintingToAPdfFileGivesEveryPageOfTheSequence)
{
    QTemporaryDir dir;
    PageSpec wide{792, 612, 0, {{72, 300, 24, "Wide"}}};
    const QString source = write_file(dir, "in.pdf", text_pdf({PageSpec{}, wide, PageSpec{}}));
    auto session = PdfSession::open(source);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("printed.pdf"));
    printer.setResolution(72);
    QList<std::pair<int, int>> ticks;
    // Two collated copies of pages 1 and 2 give {1, 2, 1, 2}: four printed pages, the wide one
    // first. The progress therefore runs from 0 of 4 to 4 of 4.
    const QList<int> sequence = print_sequence({2, true, false}, {1, 2});
    EXPECT_TRUE(print_pages(printer, *session, sequence, [&](int done, int total) {
        ticks.append({done, total});
        return true;
    }));
    EXPECT_EQ(ticks.front(), std::make_pair(0, 4));
    EXPECT_EQ(ticks.back(), std::make_pair(4, 4));
    const mupdf::Document back = mupdf::Document::open_file(dir.filePath("printed.pdf"));
    EXPECT_EQ(back.page_count(), 4);
    // The landscape page is turned onto portrait paper: the printed page stays portrait.
    EXPECT_LT(back.page_bounds(0).width(), back.page_bounds(0).height());
    // An empty sequence is an error, not an empty print job.
    EXPECT_THROW(print_pages(printer, *session, {}, {}), PrintError);
}

// The print dialog's "Pages" list, which Qt 6.4 alone rejects for every list, chosen and
// typed as a user does, then printed to a PDF file and counted by poppler.
TEST(PrintDialogPages, TypedListsArePrintedAndBadOnesAreExplained)
{
    QTemporaryDir dir;
    const QString source = write_file(dir, "in.pdf", numbered_pdf(6));
    auto session = PdfSession::open(source);
    auto scripted = std::make_unique<ScriptedDialogs>();
    // The window dialogs take ownership below, so this plain pointer is good only until
    // set_window_dialogs(nullptr) at the end.
    ScriptedDialogs* dialogs = scripted.get();
    set_window_dialogs(std::move(scripted));
    struct Case {
        QString text;
        std::optional<QList<int>> pages;  // none: refused with the message
        QString message;
    };
    const QList<Case> cases{
        {"2-3", QList<int>{1, 2}, {}},
        {"1,4-5", QList<int>{0, 3, 4}, {}},
        {"5,2", QList<int>{4, 1}, {}},
        {"7-9", std::nullopt, "Page 7 doesn't exist (the document has 6 pages)."},
    };
    for (const Case& c : cases) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QString out = dir.filePath("printed.pdf");
        // The file of the case before must go, or its pages could be counted for this one.
        QFile::remove(out);
        printer.setOutputFileName(out);
        printer.setResolution(72);
        PageListPrintDialog dialog(&printer, 6);
        dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCurrentPage);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Both names belong to widgets inside Qt's own print dialog.
        auto* list = dialog.findChild<QRadioButton*>("pagesRadioButton");
        auto* text = dialog.findChild<QLineEdit*>("pagesLineEdit");
        ASSERT_TRUE(list && text);
        // Qt offers the list for CUPS printers; this machine has none, so it is switched on
        // as the dialog does for one.
        list->setEnabled(true);
        text->setEnabled(true);
        list->setChecked(true);
        text->setText(c.text);
        dialogs->boxes.clear();
        // A box of Qt's own would wait for an answer: note and close it instead of hanging.
        QString qt_box;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&qt_box] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                qt_box = box->text();
                box->accept();
            }
        });
        // click() doesn't return while a modal box is open, but the box's own event loop still
        // runs this timer.
        closer.start(50);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        closer.stop();
        QCoreApplication::processEvents();
        EXPECT_EQ(qt_box, QString()) << c.text.toStdString();
        if (!c.pages) {
            // After a refusal the dialog stays open with the list still chosen, so the user can
            // correct it.
            EXPECT_TRUE(dialog.isVisible()) << c.text.toStdString();
            ASSERT_EQ(dialogs->boxes.size(), 1) << c.text.toStdString();
            EXPECT_EQ(dialogs->boxes[0].text, c.message);
            EXPECT_TRUE(list->isChecked());
            dialog.reject();
            continue;
        }
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.text.toStdString();
        EXPECT_TRUE(dialogs->boxes.isEmpty()) << dialogs->boxes.value(0).text.toStdString();
        ASSERT_EQ(dialog.typed, c.pages) << c.text.toStdString();
        // The dialog set the printer from its own printer list, which has no PDF file here.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
        ASSERT_TRUE(print_pages(printer, *session, *dialog.typed, {}));
        QByteArray info;
        if (!tool_available("pdfinfo"))
            continue;
        ASSERT_EQ(run_tool("pdfinfo", {out}, &info), 0);
        // simplified() turns the padding into one space, and the space after the number keeps 3
        // from matching 30.
        EXPECT_TRUE(info.simplified().contains("Pages: " + QByteArray::number(c.pages->size()) + " "))
            << c.text.toStdString() << info.toStdString();
    }
    set_window_dialogs(nullptr);
}

}  // namespace
}  // namespace vivuruzoriz::test
