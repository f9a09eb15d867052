#include "core/forms/design.h"
#include "core/forms/fields.h"
#include "core/forms/form_detect.h"
#include "core/forms/form_detect_internal.h"
#include "core/recognition/ocr.h"
#include "form_fixture.h"
#include "producers.h"
#include "scan_builder.h"
#include "scan_pages.h"

#include <QRegularExpression>
#include <opencv2/imgproc.hpp>
#include <gtest/gtest.h>

#include <cstring>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;
using test::FormFile;

namespace {

// Letter pages drawing the given content with Helvetica as /F1 (and nothing else: no
// picture, so no page looks scanned).
QByteArray page_pdf(const QList<QByteArray>& contents)
{
    QList<QByteArray> objs = test::catalog_and_pages(int(contents.size()), 4, 2);
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    for (int i = 0; i < contents.size(); ++i) {
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                "/Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>";
        objs << "<< /Length " + QByteArray::number(contents[i].size()) + " >>\nstream\n" + contents[i] +
                    "\nendstream";
    }
    return test::pdf_from_objects(objs);
}

// 12-point text with its baseline at (x, y) in PDF user space (y up).
QByteArray text(double x, double y, const QByteArray& words)
{
    return "BT /F1 12 Tf " + QByteArray::number(x) + " " + QByteArray::number(y) + " Td (" + words + ") Tj ET\n";
}

QByteArray line(double x0, double x1, double y)
{
    return QByteArray::number(x0) + " " + QByteArray::number(y) + " m " + QByteArray::number(x1) + " " +
           QByteArray::number(y) + " l S\n";
}

QByteArray box(double x, double y, double w, double h)
{
    return QByteArray::number(x) + " " + QByteArray::number(y) + " " + QByteArray::number(w) + " " +
           QByteArray::number(h) + " re S\n";
}

QList<FieldSpec> detect(const QList<QByteArray>& contents, bool signatures = false)
{
    FormFile file(page_pdf(contents));
    QList<int> pages;
    for (int i = 0; i < contents.size(); ++i)
        pages.append(i);
    return detect_fields(file.session->doc(), pages, signatures);
}

QStringList names(const QList<FieldSpec>& specs)
{
    QStringList out;
    for (const FieldSpec& s : specs)
        out.append(s.name);
    return out;
}

const QByteArray UNDERSCORES = "____________________";

}  // namespace

TEST(FormDetectTest, LabelledUnderscoreRunBecomesATextFieldOverTheRun)
{
    // "Name: " is 38.65 points wide at 12 points, so the run starts at 110.65.
    const QList<FieldSpec> specs = detect({text(72, 700, "Name: " + UNDERSCORES)});
    ASSERT_EQ(specs.size(), 1);
    EXPECT_EQ(specs[0].name, "Name");
    EXPECT_EQ(specs[0].tooltip, "Name");
    EXPECT_EQ(specs[0].kind, FieldKind::TEXT);
    EXPECT_EQ(specs[0].page, 0);
    EXPECT_NEAR(specs[0].rect.x0, 110.65, 0.1);
    EXPECT_NEAR(specs[0].rect.x1, 110.65 + 20 * 6.672, 0.1);
    // The baseline is at 92 from the top; the field is 16 high and ends half a point above it.
    EXPECT_NEAR(specs[0].rect.y1, 91.5, 0.01);
    EXPECT_NEAR(specs[0].rect.y0, 76, 0.01);
    EXPECT_TRUE(specs[0].date_format.isEmpty());
}

TEST(FormDetectTest, LinesUnderAQuestionShareItsNameNumbered)
{
    const QList<FieldSpec> specs = detect({text(72, 700, "What did you like about the course?") +
                                           line(72, 400, 676) + line(72, 400, 652) + line(80, 400, 628)});
    ASSERT_EQ(names(specs), (QStringList{"What did you like about the course 1", "What did you like about the course 2",
                                         "What did you like about the course 3"}));
    for (const FieldSpec& s : specs)
        EXPECT_EQ(s.tooltip, "What did you like about the course");
}

TEST(FormDetectTest, ARuleDrawnAsShortStrokesIsOneLine)
{
    // Some typesetters draw a rule as a run of short strokes, each far shorter than a blank.
    QByteArray strokes;
    for (double x = 120; x < 300; x += 9)
        strokes += line(x, x + 9, 698);
    const QList<FieldSpec> specs = detect({text(72, 700, "Name:") + strokes});
    ASSERT_EQ(names(specs), QStringList{"Name"});
    EXPECT_NEAR(specs[0].rect.x0, 120, 0.01);
    EXPECT_NEAR(specs[0].rect.x1, 300, 0.01);
    // Strokes that stay short once merged are still no blank.
    EXPECT_TRUE(detect({text(72, 700, "Name:") + line(120, 129, 698) + line(140, 149, 698)}).isEmpty());
}

TEST(FormDetectTest, UnlabelledLinesNeedUnderscoresOrAPrompt)
{
    // A drawn line alone is decoration; the same blank typed as underscores is a field.
    EXPECT_TRUE(detect({line(200, 400, 500)}).isEmpty());
    const QList<FieldSpec> typed = detect({text(200, 500, UNDERSCORES)});
    ASSERT_EQ(names(typed), QStringList{"Text 1"});
    EXPECT_EQ(typed[0].tooltip, "");
    // Text above a typed blank names it even without a colon.
    EXPECT_EQ(names(detect({text(200, 520, "Your town") + text(200, 500, UNDERSCORES)})), QStringList{"Your town"});
}

TEST(FormDetectTest, DateAndSignatureLabelsChooseTheKind)
{
    const QList<FieldSpec> dates = detect({text(72, 700, "Date: " + UNDERSCORES) + text(72, 600, "Date: " + UNDERSCORES)});
    ASSERT_EQ(names(dates), (QStringList{"Date 1", "Date 2"}));
    for (const FieldSpec& s : dates) {
        EXPECT_EQ(s.kind, FieldKind::DATE);
        EXPECT_EQ(s.date_format, "mm/dd/yyyy");
    }
    const QByteArray signature = text(72, 700, "Signature: " + UNDERSCORES);
    EXPECT_EQ(detect({signature}, true).value(0).kind, FieldKind::SIGNATURE);
    EXPECT_EQ(detect({signature}, false).value(0).kind, FieldKind::TEXT);
    EXPECT_EQ(detect({signature}, false).value(0).name, "Signature");

    struct Case {
        QString label;
        bool signatures;
        FieldKind kind;
    };
    for (const Case& c : {Case{"Signed by", true, FieldKind::SIGNATURE}, Case{"Please sign here", true, FieldKind::SIGNATURE},
                          Case{"Date of birth", false, FieldKind::DATE}, Case{"Updated", false, FieldKind::TEXT},
                          Case{"Signature date", false, FieldKind::DATE}})
        EXPECT_EQ(_kind_for(c.label, c.signatures), c.kind) << c.label.toStdString();
}

TEST(FormDetectTest, SmallSquaresAndEmptyBracketsWithWordsBesideThemAreCheckboxes)
{
    // A 14 x 14 square from y 686 to 700 (PDF), the word right of it on the same middle.
    const QList<FieldSpec> square = detect({box(72, 686, 14, 14) + text(92, 689, "Yes")});
    ASSERT_EQ(names(square), QStringList{"Yes"});
    EXPECT_EQ(square[0].kind, FieldKind::CHECKBOX);
    EXPECT_TRUE(square[0].labels.isEmpty());
    EXPECT_NEAR(square[0].rect.x0, 72, 0.01);
    EXPECT_NEAR(square[0].rect.y0, 92, 0.01);
    EXPECT_TRUE(detect({box(72, 686, 14, 14)}).isEmpty());

    // Three spaces are exactly 10 points of room inside the brackets.
    EXPECT_EQ(names(detect({text(72, 700, "(   ) No")})), QStringList{"No"});
    EXPECT_TRUE(detect({text(72, 700, "(x) No")}).isEmpty());
    // One space leaves 3.3 points: too little for a box.
    EXPECT_TRUE(detect({text(72, 700, "( ) No")}).isEmpty());
}

TEST(FormDetectTest, EmptyFramesUnderAPromptBecomeMultiLineFields)
{
    const QByteArray comments = text(72, 520, "Comments:");
    const QList<FieldSpec> specs = detect({comments + box(72, 450, 200, 60)});
    ASSERT_EQ(names(specs), QStringList{"Comments"});
    EXPECT_TRUE(specs[0].multiline);
    // Inset by one point from the frame (792 - 510 = 282 to 342).
    EXPECT_NEAR(specs[0].rect.x0, 73, 0.01);
    EXPECT_NEAR(specs[0].rect.y0, 283, 0.01);
    EXPECT_NEAR(specs[0].rect.x1, 271, 0.01);
    EXPECT_NEAR(specs[0].rect.y1, 341, 0.01);

    EXPECT_TRUE(detect({comments + box(72, 450, 200, 60) + text(80, 480, "filled in")}).isEmpty());
    // A frame across nearly the whole page is the page's border.
    EXPECT_TRUE(detect({comments + box(10, 450, 0.96 * 612, 60)}).isEmpty());
}

TEST(FormDetectTest, ABoxOfSeveralLinesUnderItsLabelIsTheFieldNotTheSpaceBesideIt)
{
    // Word processors and TeX draw a framed box as four separate rules, in strokes or thin
    // bars; the wide line below gives the label plenty of room to its right.
    const QByteArray wide = text(72, 300, "This line reaches well over to the right side of the page");
    const auto strokes = [](double x, double y, double w, double h) {
        return line(x, x + w, y) + line(x, x + w, y + h) + QByteArray::number(x) + " " + QByteArray::number(y) +
               " m " + QByteArray::number(x) + " " + QByteArray::number(y + h) + " l S\n" +
               QByteArray::number(x + w) + " " + QByteArray::number(y) + " m " + QByteArray::number(x + w) + " " +
               QByteArray::number(y + h) + " l S\n";
    };
    const auto bars = [](double x, double y, double w, double h) {
        const auto bar = [](double bx, double by, double bw, double bh) {
            return QByteArray::number(bx) + " " + QByteArray::number(by) + " " + QByteArray::number(bw) + " " +
                   QByteArray::number(bh) + " re f\n";
        };
        return bar(x, y, w, 0.4) + bar(x, y + h - 0.4, w, 0.4) + bar(x, y, 0.4, h) + bar(x + w - 0.4, y, 0.4, h);
    };
    struct Case {
        const char* what;
        QByteArray label;
        QByteArray frame;
    };
    const Case cases[] = {
        {"strokes under a prompt", "Comments:", strokes(72, 450, 300, 60)},
        {"strokes under a heading", "Comments", strokes(72, 450, 300, 60)},
        {"bars under a prompt", "Comments:", bars(72, 450, 300, 60)},
        {"a stroked rectangle under a heading", "Comments", box(72, 450, 300, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<FieldSpec> specs = detect({text(72, 520, c.label) + c.frame + wide});
        ASSERT_EQ(names(specs), QStringList{"Comments"});
        EXPECT_TRUE(specs[0].multiline);
        // The frame is 282 to 342 from the top; the field is inset by a point.
        const FieldRect want{73, 283, 371, 341};
        for (const auto& [got, wanted] : {std::pair{specs[0].rect.x0, want.x0}, std::pair{specs[0].rect.y0, want.y0},
                                          std::pair{specs[0].rect.x1, want.x1}, std::pair{specs[0].rect.y1, want.y1}})
            EXPECT_NEAR(got, wanted, 0.5);
    }
    // Something written in the frame is no field; a frame of one line right under its heading
    // is a field of one line.
    EXPECT_TRUE(detect({text(72, 520, "Comments") + strokes(72, 450, 300, 60) + text(80, 480, "filled in") + wide})
                    .isEmpty());
    const QList<FieldSpec> one_line = detect({text(72, 520, "Comments") + strokes(72, 490, 300, 20) + wide});
    ASSERT_EQ(names(one_line), QStringList{"Comments"});
    EXPECT_FALSE(one_line[0].multiline);
    // The same frame under a line of prose is no field.
    EXPECT_TRUE(detect({text(72, 520, "Please write what you think of the course in the box") +
                        strokes(72, 490, 300, 20) + wide})
                    .isEmpty());
    // A frame with lines across it to write on is one box of several lines.
    const QList<FieldSpec> lined = detect({text(72, 520, "Comments") + strokes(72, 450, 300, 60) + line(72, 372, 465) +
                                           line(72, 372, 480) + line(72, 372, 495) + wide});
    ASSERT_EQ(names(lined), QStringList{"Comments"});
    EXPECT_TRUE(lined[0].multiline);
    // A table row of two ruled cells, each under its heading: each cell is a box of its own.
    const QByteArray row = line(72, 372, 450) + line(72, 372, 510) +
                           "72 450 m 72 510 l S\n222 450 m 222 510 l S\n372 450 m 372 510 l S\n";
    const QList<FieldSpec> cells = detect({text(72, 520, "Morning") + text(272, 520, "Evening") + row + wide});
    ASSERT_EQ(names(cells), (QStringList{"Morning", "Evening"}));
    EXPECT_NEAR(cells[0].rect.x1, 221, 0.5);
    EXPECT_NEAR(cells[1].rect.x0, 223, 0.5);
}

TEST(FormDetectTest, FramedAnswerBoxesOfATexDocumentAreFound)
{
    QTemporaryDir dir;
    QString why;
    const QString path = test::latex_pdf(dir, "boxes.pdf", R"(\documentclass{article}
\begin{document}
\noindent Please fill in this form and return it to the office before the end of the month.\par
\vspace{1em}\noindent Name: \underline{\hspace{6cm}}\par
\vspace{1em}\noindent Comments:\par
\noindent\fbox{\parbox[t][4\baselineskip]{0.8\textwidth}{\mbox{}}}\par
\vspace{1em}\noindent Remarks\par
\noindent\fbox{\parbox[t][4\baselineskip]{0.8\textwidth}{\mbox{}}}\par
\end{document}
)", &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    FormFile file(test::read_file(path));
    const QList<FieldSpec> specs = detect_page(file.session->doc(), 0);
    ASSERT_EQ(names(specs), (QStringList{"Name", "Comments", "Remarks"}));
    EXPECT_FALSE(specs[0].multiline);
    for (const FieldSpec& s : specs.mid(1)) {
        EXPECT_TRUE(s.multiline) << s.name.toStdString();
        // Four lines of 12 points, under the label and as wide as the frame.
        EXPECT_GT(s.rect.y1 - s.rect.y0, 45) << s.name.toStdString();
        EXPECT_GT(s.rect.x1 - s.rect.x0, 250) << s.name.toStdString();
    }
}

TEST(FormDetectTest, APromptWithNothingAfterItIsAFieldButAHeadingIsNot)
{
    const QList<FieldSpec> phone = detect({text(72, 700, "Phone:") + text(72, 600, "This line reaches well over to the right side")});
    ASSERT_EQ(names(phone), QStringList{"Phone"});
    // From 6 after the prompt to the right edge of the widest line.
    EXPECT_NEAR(phone[0].rect.x0, 72 + 38.03 + 6, 0.1);

    EXPECT_TRUE(detect({text(72, 700, "Skills:") + text(72, 686, "Welding and carpentry") +
                        text(72, 672, "This line reaches well over to the right side")})
                    .isEmpty());
}

TEST(FormDetectTest, CleaningLabels)
{
    struct Case {
        QString raw;
        QString clean;
    };
    const QList<Case> cases{
        {"  Name  (  ) :", "Name"},
        {"E-mail / Phone #:", "E-mail / Phone #"},
        {"-- Unit   Types --", "Unit Types"},
        {"Città (Stadt):", "Città Stadt"},
        {QString(10, 'a') + " " + QString(20, 'b') + " " + QString(25, 'c') + " " + QString(12, 'd'),
         QString(10, 'a') + " " + QString(20, 'b') + " " + QString(25, 'c')},
        {QString(70, 'x'), QString(60, 'x')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_clean(c.raw), c.clean) << c.raw.toStdString();
}

TEST(FormDetectTest, BlanksThatAlreadyCarryFieldsAreLeftAlone)
{
    FormFile file(page_pdf({text(72, 700, "Name: " + UNDERSCORES)}));
    const QList<FieldSpec> first = detect_fields(file.session->doc(), {0});
    ASSERT_EQ(add_detected_fields(*file.session, first), 1);
    EXPECT_TRUE(detect_fields(file.session->doc(), {0}).isEmpty());
}

TEST(FormDetectTest, NamesAreMadeFreeAcrossTheDocument)
{
    const QByteArray name = text(72, 700, "Name: " + UNDERSCORES);
    FormFile file(page_pdf({name, name}));
    const QList<FieldSpec> specs = detect_fields(file.session->doc(), {0, 1});
    ASSERT_EQ(names(specs), (QStringList{"Name", "Name"}));
    ASSERT_EQ(add_detected_fields(*file.session, specs), 2);
    EXPECT_EQ(field_names(*file.session), (QSet<QString>{"Name", "Name 2"}));

    FormFile taken(page_pdf({name, name}));
    FieldSpec existing;
    existing.name = "Name";
    existing.page = 0;
    existing.rect = {400, 400, 500, 420};
    create_field(*taken.session, existing);
    add_detected_fields(*taken.session, detect_fields(taken.session->doc(), {0, 1}));
    EXPECT_EQ(field_names(*taken.session), (QSet<QString>{"Name", "Name 2", "Name 3"}));
    // Read back after saving: each is a real text field on its page.
    taken.save_and_reopen();
    EXPECT_EQ(get_field(*taken.session, "Name 3").widgets.value(0).page, 1);
}

TEST(FormDetectTest, ProgressCountsPagesAndCancelKeepsWhatWasFound)
{
    QList<QByteArray> contents;
    for (int i = 0; i < 10; ++i)
        contents.append(text(72, 700, "Name: " + UNDERSCORES));
    FormFile file(page_pdf(contents));
    QList<int> pages;
    for (int i = 0; i < 10; ++i)
        pages.append(i);
    QList<int> reported;
    int finished = -1;
    const QList<FieldSpec> specs = detect_fields(
        file.session->doc(), pages, false,
        [&](int done, int total, const QString& stage) {
            EXPECT_EQ(total, 10);
            EXPECT_EQ(stage, "Looking at page");
            reported.append(done);
            return done < 2;  // cancel before the third page
        },
        &finished);
    EXPECT_EQ(reported, (QList<int>{0, 1, 2}));
    EXPECT_EQ(finished, 2);
    ASSERT_EQ(specs.size(), 2);
    EXPECT_EQ(specs[1].page, 1);
    EXPECT_TRUE(field_names(*file.session).isEmpty());
}

TEST(FormDetectTest, ScannedPageTakesLinesAndBoxesFromItsPicture)
{
    // 850 x 1100 pixels over the letter page: 1.389 pixels a point. The builder's real text
    // "Scanned text" sits at (72, 720) from the top; a line runs after it and a square
    // before it, drawn into the picture only.
    test::ScanSpec scan;
    scan.color = [](int x, int y) -> std::array<int, 3> {
        const bool line = y >= 998 && y <= 1000 && x >= 222 && x <= 500;
        const bool square = x >= 70 && x <= 90 && y >= 982 && y <= 1002 && (x <= 71 || x >= 89 || y <= 983 || y >= 1001);
        const int v = line || square ? 0 : 255;
        return {v, v, v};
    };
    FormFile file(test::scan_pdf({scan}));
    const QList<FieldSpec> specs = detect_fields(file.session->doc(), {0});
    // In reading order: the square, then the line right of it.
    ASSERT_EQ(names(specs), (QStringList{"Scanned text 1", "Scanned text 2"}));
    EXPECT_EQ(specs[0].kind, FieldKind::CHECKBOX);
    EXPECT_NEAR(specs[0].rect.x0, 70 / (850 / 612.0), 1.0);
    EXPECT_NEAR(specs[0].rect.y0, 982 / (850 / 612.0), 1.0);
    EXPECT_EQ(specs[1].kind, FieldKind::TEXT);
    EXPECT_NEAR(specs[1].rect.x0, 222 / (850 / 612.0), 1.0);
    EXPECT_NEAR(specs[1].rect.x1, 501 / (850 / 612.0), 1.0);
}

// A printed form with nine boxes, three of them close to their labels, found on the PDF and
// on its scan at 200 dpi, where recognition tends to read such a box as part of its word.
TEST(FormDetectTest, BoxesCloseToTheirLabelsAreFoundOnAScanToo)
{
    for (const char* tool : {"pdftoppm", "img2pdf"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed to scan the printed form";
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "No English recognition data: a scan's labels can't be read";
    QTemporaryDir dir;
    QString why;
    const QString printed = test::latex_pdf(dir, "ticks.pdf", R"(\documentclass[10pt]{article}
\usepackage[margin=2cm]{geometry}
\pagestyle{empty}
\newcommand{\cb}{{\setlength{\fboxsep}{0pt}\setlength{\fboxrule}{0.6pt}\fbox{\rule{0pt}{9pt}\rule{9pt}{0pt}}}}
\begin{document}
\section*{Membership application}
Please tick what applies.

\bigskip
\noindent\cb\hspace{12pt}Member\hspace{40pt}\cb\hspace{12pt}Guest\hspace{40pt}\cb\hspace{12pt}Visitor

\bigskip
\noindent\cb\hspace{4pt}Student\hspace{40pt}\cb\hspace{4pt}Teacher\hspace{40pt}\cb\hspace{4pt}Parent

\bigskip
\noindent\cb\hspace{12pt}Newsletter\hspace{40pt}\cb\hspace{12pt}Events\hspace{40pt}\cb\hspace{12pt}Volunteer
\end{document}
)", &why);
    if (printed.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QStringList expected{"Member", "Guest", "Visitor", "Student", "Teacher", "Parent",
                               "Newsletter", "Events", "Volunteer"};
    const auto checkboxes = [](const QList<FieldSpec>& specs) {
        QStringList out;
        for (const FieldSpec& s : specs)
            if (s.kind == FieldKind::CHECKBOX)
                out.append(s.name);
        return out;
    };
    {
        FormFile file(test::read_file(printed));
        EXPECT_EQ(checkboxes(detect_fields(file.session->doc(), {0})), expected);
    }
    const QString root = dir.filePath("scan");
    ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "200", "-gray", "-png", "-singlefile", printed, root}), 0);
    const QString scanned = test::img2pdf_pdf(dir, "scanned.pdf", {root + ".png"}, &why);
    ASSERT_FALSE(scanned.isEmpty()) << why.toStdString();
    FormFile file(test::read_file(scanned));
    const QList<FieldSpec> specs = detect_fields(file.session->doc(), {0});
    EXPECT_EQ(checkboxes(specs), expected);
    for (const FieldSpec& s : specs)
        if (s.kind == FieldKind::CHECKBOX) {
            EXPECT_NEAR(s.rect.x1 - s.rect.x0, 9.6, 2.0) << s.name.toStdString();
            EXPECT_NEAR(s.rect.y1 - s.rect.y0, 9.6, 2.0) << s.name.toStdString();
        }
}

// What recognition leaves in a scan's invisible word layer when a box is close to its label:
// one word that starts on the box ("]Student"). The word sits at x 72 with its baseline 720
// points from the top; the box is drawn into the picture around its first letter.
TEST(FormDetectTest, AWordRecognizedOverItsBoxIsTheBoxsLabel)
{
    const double px = 850 / 612.0;
    test::ScanSpec scan;
    scan.color = [px](int x, int y) -> std::array<int, 3> {
        const int x0 = int(70 * px), x1 = int(80 * px), y0 = int(709 * px), y1 = int(719 * px);
        const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
        const bool edge = inside && (x <= x0 + 1 || x >= x1 - 1 || y <= y0 + 1 || y >= y1 - 1);
        const int v = edge ? 0 : 255;
        return {v, v, v};
    };
    const QByteArray visible = " BT /F1 12 Tf 72 72 Td (Scanned text) Tj ET";
    const struct {
        QByteArray read;
        const char* label;
    } cases[] = {{"]Student", "Student"}, {"LJStudent", "Student"}, {"[]Student", "Student"},
                 {"]Members", "Members"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read.constData());
        // The builder's line made invisible, as recognition writes it, in the same number of bytes
        // (at least one space left before it).
        QByteArray layer = "BT 3 Tr/F1 12 Tf 72 72 Td(" + c.read + ")Tj ET";
        layer = QByteArray(visible.size() - layer.size(), ' ') + layer;
        QByteArray pdf = test::scan_pdf({scan});
        ASSERT_TRUE(pdf.contains(visible));
        FormFile file(pdf.replace(visible, layer));
        const QList<FieldSpec> specs = detect_fields(file.session->doc(), {0});
        ASSERT_EQ(names(specs), QStringList{c.label});
        EXPECT_EQ(specs[0].kind, FieldKind::CHECKBOX);
        EXPECT_NEAR(specs[0].rect.x0, 70, 1.5);
        EXPECT_NEAR(specs[0].rect.x1, 80, 1.5);
    }
}

TEST(FormDetectTest, APageOfThousandsOfLinesStillFindsItsOneBlank)
{
    QByteArray content;
    for (int i = 0; i < 3000; ++i)
        content += line(300, 560, 780 - 0.25 * i);
    content += text(72, 700, "Name: " + UNDERSCORES);
    // The lines touch one another, so they merge into few blanks; none of them is labelled
    // and none follows a prompt, so only the labelled blank is made.
    const QList<FieldSpec> specs = detect({content});
    EXPECT_EQ(names(specs), QStringList{"Name"});
}

namespace {

// A web form printed by Chromium, which draws its inputs as boxes with rounded corners, not
// as fields. The inputs are 240 x 20 pixels (180 x 15 points), the check boxes about 9.75
// points, the text area 480 x 80 pixels; a signature line is a bottom border.
const QByteArray WEB_FORM = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { font-family: sans-serif; font-size: 12pt; margin: 40px }
input[type=text] { width: 240px; height: 20px; box-sizing: border-box }
textarea { width: 480px; height: 80px; box-sizing: border-box }
p { margin: 14px 0 }
</style></head><body>
<h2>Workshop registration</h2>
<p>Full name: <input type="text"></p>
<p>Email: <input type="text"></p>
<p>City: <input type="text"></p>
<p>Country: <select><option>Poland</option><option>Norway</option></select></p>
<p>Date of birth <input type="text"></p>
<p>Vegetarian <input type="checkbox"></p>
<p><input type="checkbox"> Workshop dinner</p>
<p>Comments:<br><textarea></textarea></p>
<p>Signature <span style="display:inline-block;width:200px;border-bottom:1px solid black">&nbsp;</span></p>
</body></html>
)";

struct Expected {
    QString name;
    FieldKind kind;
    double width, height;
};

const QList<Expected> WEB_FIELDS{
    {"Full name", FieldKind::TEXT, 178, 13},      {"Email", FieldKind::TEXT, 178, 13},
    {"City", FieldKind::TEXT, 178, 13},           {"Date of birth", FieldKind::DATE, 178, 13},
    {"Vegetarian", FieldKind::CHECKBOX, 9.75, 9.75}, {"Workshop dinner", FieldKind::CHECKBOX, 9.75, 9.75},
    {"Comments", FieldKind::TEXT, 358, 58},       {"Signature", FieldKind::SIGNATURE, 150, 0},
};

// Word boxes of the first page as poppler reads them, by text.
QMultiMap<QString, QRectF> poppler_word_boxes(const QString& pdf)
{
    QByteArray out;
    QMultiMap<QString, QRectF> words;
    if (test::run_tool("pdftotext", {"-bbox", "-f", "1", "-l", "1", pdf, "-"}, &out) != 0)
        return words;
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    for (auto it = word.globalMatch(QString::fromUtf8(out)); it.hasNext();) {
        const auto m = it.next();
        words.insert(m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                           QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())));
    }
    return words;
}

}  // namespace

// Every blank of the printed web form is found on its drawn box or line, named by its own
// label (on the left, above, or on either side of a check box), never reaching over a label;
// the signature line becomes a signature field. The same holds, within a scan's slack, on
// that form printed, scanned at 200 dpi a little askew and with noise.
TEST(FormDetectTest, APrintedWebFormsBlanksLieOnTheirBoxesUnderTheirOwnNames)
{
    for (const char* tool : {"pdftotext", "pdftoppm"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed to read the printed form";
    QTemporaryDir dir;
    QString why;
    const QString printed = test::chromium_pdf(dir, "web_form.pdf", WEB_FORM, &why);
    if (printed.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QMultiMap<QString, QRectF> words = poppler_word_boxes(printed);
    ASSERT_FALSE(words.isEmpty());

    const auto check = [&](const QList<FieldSpec>& specs, double slack, const char* what) {
        SCOPED_TRACE(what);
        QStringList found;
        for (const FieldSpec& s : specs)
            found << s.name + "=" + kind_value(s.kind);
        for (const Expected& e : WEB_FIELDS) {
            const auto at = std::find_if(specs.begin(), specs.end(), [&](const FieldSpec& s) { return s.name == e.name; });
            ASSERT_NE(at, specs.end()) << e.name.toStdString() << " among " << found.join(", ").toStdString();
            EXPECT_EQ(at->kind, e.kind) << e.name.toStdString();
            const QRectF r(QPointF(at->rect.x0, at->rect.y0), QPointF(at->rect.x1, at->rect.y1));
            EXPECT_NEAR(r.width(), e.width, slack + 2) << e.name.toStdString();
            // A box turned by the scan is found by its bounds, taller by its width's rise.
            if (e.height > 0) {
                EXPECT_NEAR(r.height(), e.height, slack + 2 + (slack > 0 ? 0.03 * e.width : 0)) << e.name.toStdString();
            }
            // No field reaches over a word of the printed page (the scan is turned a little).
            for (auto w = words.begin(); slack == 0 && w != words.end(); ++w)
                EXPECT_FALSE(r.intersects(*w)) << e.name.toStdString() << " over " << w.key().toStdString();
        }
        EXPECT_EQ(specs.size(), WEB_FIELDS.size()) << found.join(", ").toStdString();
    };
    {
        FormFile file(test::read_file(printed));
        check(detect_fields(file.session->doc(), {0}, true), 0, "printed");
    }

    if (!ocr::find_tessdata())
        GTEST_SKIP() << "No English recognition data: a scan's labels can't be read";
    const QString root = dir.filePath("scan");
    ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "200", "-gray", "-singlefile", printed, root}), 0);
    // A binary grey map: "P5", width, height, 255, one byte a pixel.
    const QByteArray pgm = test::read_file(root + ".pgm");
    const QList<QByteArray> header = pgm.left(64).simplified().split(' ');
    ASSERT_GE(header.size(), 4);
    ASSERT_EQ(header[0], "P5");
    const int width = header[1].toInt();
    const int height = header[2].toInt();
    cv::Mat picture(height, width, CV_8UC1);
    const qsizetype start = pgm.size() - qsizetype(width) * height;
    ASSERT_GT(start, 0);
    std::memcpy(picture.data, pgm.constData() + start, size_t(width) * height);
    picture = test::tilted(picture, 1.3);
    cv::Mat noise(picture.size(), CV_16SC1);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::NORMAL, 0, 10);
    cv::Mat noisy;
    picture.convertTo(noisy, CV_16SC1);
    noisy += noise;
    noisy.convertTo(picture, CV_8UC1);
    FormFile file(test::pictures_pdf({picture}));
    check(detect_fields(file.session->doc(), {0}, true), 4, "scanned");
}

// Recognition may read an empty box as a letter: the next box of the row ends the label of
// the one before it, and a line under an answered one takes the label written over it.
TEST(FormDetectTest, EachBlankIsNamedByItsOwnNearestLabel)
{
    // Two squares in a row, the second read as "O" (invisible text, as a recognized layer).
    const QByteArray row = box(72, 600, 10, 10) + text(88, 601, "Student") + box(140, 600, 10, 10) +
                           "BT 3 Tr /F1 12 Tf 141 601 Td (O) Tj ET\n" + text(156, 601, "Senior");
    const QList<FieldSpec> boxes = detect({row});
    ASSERT_EQ(names(boxes), (QStringList{"Student", "Senior"}));
    EXPECT_EQ(boxes[0].value, FieldValue{});
    // A prompt's line, then a heading of its own over the next line close below.
    const QList<FieldSpec> lines =
        detect({text(72, 500, "Address:") + line(72, 300, 480) + text(72, 460, "Comments") + text(72, 444, UNDERSCORES)});
    EXPECT_EQ(names(lines), (QStringList{"Address", "Comments"}));
}

namespace {

const QByteArray MEMBER_FORM = R"(\documentclass[11pt]{article}
\usepackage[margin=2cm]{geometry}
\pagestyle{empty}
\setlength{\parindent}{0pt}
\newcommand{\cb}{{\setlength{\fboxsep}{0pt}\setlength{\fboxrule}{0.6pt}\fbox{\rule{0pt}{10pt}\rule{10pt}{0pt}}}}
\newcommand{\answer}[2]{{\setlength{\fboxsep}{0pt}\setlength{\fboxrule}{0.6pt}\fbox{\rule{0pt}{#2}\rule{#1}{0pt}}}}
\begin{document}
\section*{Membership application}
Please fill in the form in capital letters and tick the boxes that apply.

\bigskip
Full name\\[2pt]
\answer{8cm}{16pt}

\medskip
Email\\[2pt]
\answer{8cm}{16pt}

\medskip
Membership number\\[2pt]
\answer{5cm}{16pt}

\bigskip
Membership type\\[4pt]
\cb\hspace{6pt}Adult\hspace{36pt}\cb\hspace{6pt}Student\hspace{36pt}\cb\hspace{6pt}Senior

\bigskip
\cb\hspace{6pt}Newsletter by post\hspace{36pt}\cb\hspace{6pt}Newsletter by email

\bigskip
Date of birth \underline{\hspace{5cm}}

\bigskip
Previous clubs\\[4pt]
\begin{tabular}{|p{4cm}|p{3cm}|p{3cm}|}
\hline
Club & From & To \\
\hline
 & & \\[8pt]
\hline
 & & \\[8pt]
\hline
 & & \\[8pt]
\hline
\end{tabular}

\bigskip
Comments\\[2pt]
\answer{15cm}{70pt}
\end{document}
)";

const QStringList MEMBER_FIELDS{"Full name", "Email", "Membership number", "Adult", "Student", "Senior",
                                "Newsletter by post", "Newsletter by email", "Date of birth", "Club 1", "From 1", "To 1",
                                "Club 2", "From 2", "To 2", "Club 3", "From 3", "To 3", "Comments"};

bool ticked(const FieldSpec& spec) { return std::get_if<bool>(&spec.value) && std::get<bool>(spec.value); }

}  // namespace

// A form of boxes under their labels (no colons), check boxes and a table: every blank is
// found under its own name. Filled in on paper and scanned, its answers stay in view: the
// ticked boxes come out ticked and the box with a name written in it gets no field.
TEST(FormDetectTest, AFilledInPaperFormKeepsItsAnswersInView)
{
    if (!test::tool_available(QStringLiteral("pdftoppm")))
        GTEST_SKIP() << "pdftoppm is needed to scan the printed form";
    QTemporaryDir dir;
    QString why;
    const QString printed = test::latex_pdf(dir, "member.pdf", MEMBER_FORM, &why);
    if (printed.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QList<FieldSpec> specs;
    {
        FormFile file(test::read_file(printed));
        specs = detect_fields(file.session->doc(), {0});
    }
    ASSERT_EQ(names(specs), MEMBER_FIELDS);
    EXPECT_EQ(specs[names(specs).indexOf("From 2")].kind, FieldKind::TEXT);
    EXPECT_TRUE(specs[names(specs).indexOf("Comments")].multiline);
    for (const FieldSpec& s : specs)
        EXPECT_FALSE(ticked(s)) << s.name.toStdString();

    if (!ocr::find_tessdata())
        GTEST_SKIP() << "No English recognition data: a scan's labels can't be read";
    const QString root = dir.filePath("scan");
    ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "300", "-gray", "-singlefile", printed, root}), 0);
    const QByteArray pgm = test::read_file(root + ".pgm");
    const QList<QByteArray> header = pgm.left(64).simplified().split(' ');
    ASSERT_GE(header.size(), 4);
    const int width = header[1].toInt();
    const int height = header[2].toInt();
    const qsizetype start = pgm.size() - qsizetype(width) * height;
    ASSERT_GT(start, 0);
    cv::Mat picture(height, width, CV_8UC1);
    std::memcpy(picture.data, pgm.constData() + start, size_t(width) * height);
    const double px = 300 / 72.0;
    const auto at = [&](const QString& name) {
        const FieldRect r = specs[names(specs).indexOf(name)].rect;
        return cv::Rect(cv::Point(int(r.x0 * px), int(r.y0 * px)), cv::Point(int(r.x1 * px), int(r.y1 * px)));
    };
    // Crosses inside two boxes, a name written by hand in another.
    for (const char* name : {"Adult", "Newsletter by post"}) {
        const cv::Rect b = at(name);
        cv::line(picture, {b.x + 8, b.y + 8}, {b.x + b.width - 8, b.y + b.height - 8}, 0, 5);
        cv::line(picture, {b.x + b.width - 8, b.y + 8}, {b.x + 8, b.y + b.height - 8}, 0, 5);
    }
    const cv::Rect name_box = at("Full name");
    cv::putText(picture, "Jane Doe", {name_box.x + 30, name_box.y + name_box.height - 15},
                cv::FONT_HERSHEY_SCRIPT_SIMPLEX, 1.6, 0, 3);
    FormFile file(test::pictures_pdf({picture}));
    const QList<FieldSpec> scanned = detect_fields(file.session->doc(), {0});
    QStringList wanted = MEMBER_FIELDS;
    wanted.removeOne("Full name");
    for (const QString& name : wanted) {
        const qsizetype i = names(scanned).indexOf(name);
        ASSERT_GE(i, 0) << name.toStdString() << " among " << names(scanned).join(", ").toStdString();
        EXPECT_EQ(ticked(scanned[i]), name == "Adult" || name == "Newsletter by post") << name.toStdString();
    }
    // No field covers the written name.
    const FieldRect written = specs[names(specs).indexOf("Full name")].rect;
    for (const FieldSpec& s : scanned)
        EXPECT_FALSE(s.rect.x0 < written.x1 && s.rect.x1 > written.x0 && s.rect.y0 < written.y1 &&
                     s.rect.y1 > written.y0)
            << s.name.toStdString() << " lies over the written name";
}

// On a page of text and drawings too, a blank that something is drawn or written in keeps it
// in view: a box with a cross drawn in it is ticked, a line with a signature scribbled over it
// gets no field.
TEST(FormDetectTest, WhatIsDrawnInABlankStaysInView)
{
    const QByteArray cross = "73 601 m 81 609 l S 73 609 m 81 601 l S\n";
    const QByteArray scribble = "110 482 m 130 500 150 470 170 495 c 190 505 200 475 230 490 c S\n";
    const QList<FieldSpec> specs = detect({box(72, 600, 10, 10) + cross + text(88, 601, "Adult") +
                                           box(160, 600, 10, 10) + text(176, 601, "Student") +
                                           text(72, 480, "Signature: " + UNDERSCORES) + scribble +
                                           text(72, 440, "Witness: " + UNDERSCORES)});
    ASSERT_EQ(names(specs), (QStringList{"Adult", "Student", "Witness"}));
    EXPECT_EQ(specs[0].value, FieldValue(true));
    EXPECT_EQ(specs[1].value, FieldValue{});
}

namespace {

// A travel claim printed by Chromium: labels over their boxes without colons, a table of
// three rows under its column heads, typed underscore lines and a box for comments.
const QByteArray TRAVEL_CLAIM = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { font-family: sans-serif; font-size: 11pt; margin: 40px }
.box { border: 1px solid black; width: 300px; height: 22px; margin: 4px 0 14px 0 }
table { border-collapse: collapse; margin: 6px 0 14px 0 }
td, th { border: 1px solid black; width: 150px; height: 22px; font-weight: normal; text-align: left; padding: 2px 4px }
.big { border: 1px solid black; width: 560px; height: 90px; margin: 4px 0 14px 0 }
</style></head><body>
<h2>Travel claim</h2>
<div>Employee name</div><div class="box"></div>
<div>Department</div><div class="box"></div>
<div>Date of birth</div><div class="box"></div>
<p>Journeys</p>
<table>
<tr><th>Date</th><th>Destination</th><th>Amount</th></tr>
<tr><td></td><td></td><td></td></tr>
<tr><td></td><td></td><td></td></tr>
<tr><td></td><td></td><td></td></tr>
</table>
<p>Approved by ______________________________</p>
<p>Cost centre ______________________________</p>
<div>Comments</div><div class="big"></div>
</body></html>
)";

}  // namespace

TEST(FormDetectTest, ATravelClaimPrintedByChromiumHasEveryBlankUnderItsOwnName)
{
    QTemporaryDir dir;
    QString why;
    const QString printed = test::chromium_pdf(dir, "travel.pdf", TRAVEL_CLAIM, &why);
    if (printed.isEmpty())
        GTEST_SKIP() << why.toStdString();
    FormFile file(test::read_file(printed));
    const QList<FieldSpec> specs = detect_fields(file.session->doc(), {0});
    QStringList found = names(specs);
    found.sort();
    QStringList wanted{"Approved by", "Cost centre", "Employee name", "Department", "Date of birth", "Comments"};
    for (const char* column : {"Date", "Destination", "Amount"})
        for (int row = 1; row <= 3; ++row)
            wanted.append(QStringLiteral("%1 %2").arg(QLatin1String(column)).arg(row));
    wanted.sort();
    EXPECT_EQ(found, wanted);
    // The table's cells lie in its rows: Date 1 over Date 2 over Date 3, each in its column.
    const auto rect = [&](const QString& name) { return specs[names(specs).indexOf(name)].rect; };
    EXPECT_LT(rect("Date 1").y1, rect("Date 2").y0 + 0.5);
    EXPECT_LT(rect("Date 2").y1, rect("Date 3").y0 + 0.5);
    EXPECT_LT(rect("Date 1").x1, rect("Destination 1").x0 + 0.5);
    EXPECT_EQ(specs[names(specs).indexOf("Date 2")].kind, FieldKind::DATE);
    EXPECT_TRUE(specs[names(specs).indexOf("Comments")].multiline);
}
