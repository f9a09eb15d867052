// Starting a form and detecting its fields from the window: one undo step or nothing.
#include "core/forms/design.h"
#include "core/forms/fields.h"
#include "core/forms/form_detect.h"
#include "core/mupdf/context.h"
#include "core/recognition/ocr.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "scan_pages.h"
#include "ui/forms/form_start.h"
#include "ui/forms/prepare_form_panel.h"
#include "ui/shell/tool_panes.h"
#include "ui/services/document.h"
#include "ui/shell/start_pages.h"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QStatusBar>
#include <QTreeWidget>
#include <QUndoStack>

#include <functional>

#include <opencv2/imgproc.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

class FormStartTest : public MainWindowTest {
protected:
    // Page 1: a name and a date blank; page 2: nothing to fill.
    // The same kind of form printed on `pages` pages and scanned at 150 dpi: pictures only,
    // so its words come from text recognition. Under the blanks a paragraph of terms gives
    // the recogniser a page's worth of reading. Empty (with why) without the tools.
    QString scanned_form(int pages, QString* why)
    {
        for (const char* tool : {"pdftoppm", "img2pdf"})
            if (!tool_available(QString::fromLatin1(tool))) {
                *why = QStringLiteral("%1 is needed to scan the printed form").arg(QString::fromLatin1(tool));
                return {};
            }
        if (!ocr::find_tessdata()) {
            *why = QStringLiteral("No English recognition data: a scan's labels can't be read");
            return {};
        }
        QList<PageSpec> printed;
        for (int p = 0; p < pages; ++p) {
            PageSpec page{612, 792, 0, {TextItem{72, 720, 14, "Name: ____________________"},
                                        TextItem{72, 670, 14, "Date: ____________________"}}};
            for (int line = 0; line < 30; ++line)
                page.items.append(TextItem{72, 600 - 16.0 * line, 11,
                                           "The applicant agrees to the terms printed on this page, line " +
                                               QByteArray::number(line + 1) + "."});
            printed.append(page);
        }
        const QString source = write_file(dir, QStringLiteral("printed.pdf"), text_pdf(printed));
        const QString root = dir.filePath(QStringLiteral("scan"));
        if (run_tool(QStringLiteral("pdftoppm"), {"-r", "150", "-gray", "-png", source, root}) != 0) {
            *why = QStringLiteral("pdftoppm failed");
            return {};
        }
        QStringList pictures;
        for (int p = 1; p <= pages; ++p)
            pictures.append(QStringLiteral("%1-%2.png").arg(root).arg(p));
        return img2pdf_pdf(dir, QStringLiteral("scanned.pdf"), pictures, why);
    }

    // Opens the file and presses the Prepare Form start page's big button on it. `during`
    // runs on the window's thread every few milliseconds while the button's work goes on.
    void start_on(MainWindow* w, const QString& path, const std::function<void()>& during)
    {
        ASSERT_TRUE(w->open_file(path));
        w->tool_panes->open(ToolKey::PREPARE_FORM);
        auto* page = qobject_cast<PrepareFormPage*>(w->center_for(ToolKey::PREPARE_FORM));
        ASSERT_NE(page, nullptr);
        page->refresh();
        ASSERT_EQ(page->current().key, "current");
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, during);
        timer.start();
        QTest::mouseClick(page->go, Qt::LeftButton);
    }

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

// The page's words are recognized on a worker behind a progress dialog: the window goes on
// meanwhile and never waits for the document; the fields come as one step.
TEST_F(FormStartTest, DetectingOnAScanKeepsTheWindowGoing)
{
    QString why;
    const QString scanned = scanned_form(1, &why);
    if (scanned.isEmpty())
        GTEST_SKIP() << why.toStdString();
    MainWindow* w = make_window();
    const int waits = mupdf::loan_waits();
    int turns_under_dialog = 0;
    start_on(w, scanned, [&] {
        if (qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()))
            ++turns_under_dialog;
    });
    EXPECT_GT(turns_under_dialog, 0);
    EXPECT_EQ(mupdf::loan_waits(), waits);
    EXPECT_EQ(forms::field_names(*w->session()), (QSet<QString>{"Name", "Date"}));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), "Detect Form Fields");
    EXPECT_EQ(w->statusBar()->currentMessage(),
              "Found 2 form fields: check their names and places, then try them with Preview.");
}

// Cancel pressed while a page is being recognized stops that page at once; the fields of
// the pages before it are kept, as one step, and the status bar says so.
TEST_F(FormStartTest, CancelKeepsTheFieldsOfTheFinishedPages)
{
    QString why;
    const QString scanned = scanned_form(3, &why);
    if (scanned.isEmpty())
        GTEST_SKIP() << why.toStdString();
    MainWindow* w = make_window();
    bool pressed = false;
    start_on(w, scanned, [&] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (pressed || !dialog || !dialog->labelText().contains("Looking at page 2 of 3"))
            return;
        auto* cancel = dialog->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), "Cancel");
        pressed = true;
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    ASSERT_TRUE(pressed);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              "Detection stopped on page 2 of 3: kept the 2 form fields found on the pages before it.");
    EXPECT_EQ(forms::field_names(*w->session()), (QSet<QString>{"Name", "Date"}));
    for (const QString& name : {QStringLiteral("Name"), QStringLiteral("Date")})
        EXPECT_EQ(forms::get_field(*w->session(), name).widgets.value(0).page, 0) << name.toStdString();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    w->undo_stack()->undo();
    EXPECT_TRUE(forms::field_names(*w->session()).isEmpty());
}

// A paper form filled in by hand and scanned, started from the Prepare Form start page: the
// boxes ticked on paper come out ticked, so nothing printed goes out of view, and every
// label names its own box. Read back from the saved file by qpdf.
TEST_F(FormStartTest, StartingOnAFilledInScanKeepsItsTicks)
{
    for (const char* tool : {"pdftoppm", "qpdf"})
        if (!tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed";
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "No English recognition data: a scan's labels can't be read";
    QString why;
    const QString printed = latex_pdf(dir, QStringLiteral("ticks.pdf"), R"(\documentclass[12pt]{article}
\usepackage[margin=2cm]{geometry}
\pagestyle{empty}
\newcommand{\cb}{{\setlength{\fboxsep}{0pt}\setlength{\fboxrule}{0.8pt}\fbox{\rule{0pt}{11pt}\rule{11pt}{0pt}}}}
\begin{document}
\section*{Club membership}
\noindent\cb\hspace{6pt}Adult\hspace{18pt}\cb\hspace{6pt}Student\hspace{18pt}\cb\hspace{6pt}Senior

\bigskip
\noindent\cb\hspace{6pt}Newsletter by post\hspace{18pt}\cb\hspace{6pt}Newsletter by email
\end{document}
)", &why);
    if (printed.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString root = dir.filePath(QStringLiteral("scan"));
    ASSERT_EQ(run_tool(QStringLiteral("pdftoppm"), {"-r", "300", "-gray", "-singlefile", printed, root}), 0);
    const QByteArray pgm = read_file(root + QStringLiteral(".pgm"));
    const QList<QByteArray> header = pgm.left(64).simplified().split(' ');
    ASSERT_GE(header.size(), 4);
    const int width = header[1].toInt();
    const int height = header[2].toInt();
    cv::Mat picture(height, width, CV_8UC1);
    ASSERT_GT(pgm.size(), qsizetype(width) * height);
    std::memcpy(picture.data, pgm.constData() + pgm.size() - qsizetype(width) * height, size_t(width) * height);
    // The boxes of the printed page, to cross two of them out on paper.
    auto session = PdfSession::open(printed);
    QList<forms::FieldSpec> boxes = forms::detect_fields(session->doc(), {0});
    const double px = 300 / 72.0;
    for (const forms::FieldSpec& b : boxes)
        if (b.name == QLatin1String("Adult") || b.name == QLatin1String("Newsletter by post")) {
            const cv::Point a(int(b.rect.x0 * px) + 9, int(b.rect.y0 * px) + 9);
            const cv::Point z(int(b.rect.x1 * px) - 9, int(b.rect.y1 * px) - 9);
            cv::line(picture, a, z, 0, 5);
            cv::line(picture, {z.x, a.y}, {a.x, z.y}, 0, 5);
        }
    const QString scanned = write_file(dir, QStringLiteral("scanned.pdf"), pictures_pdf({picture}));

    MainWindow* w = make_window();
    start_on(w, scanned, [] {});
    QTRY_COMPARE_WITH_TIMEOUT(w->undo_stack()->count(), 1, 60000);
    const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    QByteArray json;
    ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {"--json=2", "--json-key=acroform", saved}, &json), 0);
    QMap<QString, QString> values;
    for (const QJsonValue& f : QJsonDocument::fromJson(json)["acroform"]["fields"].toArray())
        values.insert(f["fullname"].toString(), f["value"].toString());
    EXPECT_EQ(values, (QMap<QString, QString>{{"Adult", "/Yes"},
                                              {"Student", "/Off"},
                                              {"Senior", "/Off"},
                                              {"Newsletter by post", "/Yes"},
                                              {"Newsletter by email", "/Off"}}));
}
