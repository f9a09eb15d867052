// Optimize Scans: its dialog, the Scans tool bar's commands as undo steps, Remove Blank
// Pages, the clean-up offer before Recognize Text, and Enhance.
#include "core/mupdf/content_objects.h"
#include "core/mupdf/redact_images.h"
#include "core/recognition/scan_cleanup.h"
#include "core/recognition/ocr.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "scan_pages.h"
#include "ui/shell/tool_panes.h"
#include "ui/output/batch_ui.h"
#include "ui/pages/page_range_edit.h"
#include "ui/recognition/enhance_dialog.h"
#include "ui/recognition/optimize_scans_dialog.h"
#include "ui/recognition/scan_tools.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTransform>
#include <QUndoStack>
#include "qtest_checks.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vivuruzoriz;

namespace {

// Fixture for the scan tests. A test opens a document first, then triggers a command or calls a
// tool, and checks the undo stack, the status bar and the document itself. The helpers below
// dereference w, so they work only once it is set.
class ScanToolsTest : public test::MainWindowTest {
protected:
    // The window under test. It is null until a test calls open_pdf or assigns make_window itself,
    // and a second open_pdf in the same test points it at the window made for that document.
    MainWindow* w = nullptr;

    // Writes the bytes into the test's directory and opens them in the window that make_window
    // returns. It has to return void because ASSERT_TRUE leaves the function with a bare return,
    // which ends this helper and not the test that called it.
    void open_pdf(const QByteArray& pdf)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(test::write_file(dir, QStringLiteral("scan.pdf"), pdf)));
    }

    // The Scans tool bar's button with this text, the tool opened as a user would.
    QAction* scans_button(const QString& text)
    {
        // Opening the tool comes first on each call, and the bar is then looked up under the same
        // key. The text is compared with the action's raw text, so an ampersand is written
        // doubled, as Qt needs to show one: "Black && White" here, but "Black & White" in undo
        // texts.
        w->tool_panes->open(ToolKey::SCANS);
        for (QToolButton* button : w->tool_panes->bars.at(ToolKey::SCANS)->findChildren<QToolButton*>())
            if (button->defaultAction() && button->defaultAction()->text() == text)
                return button->defaultAction();
        // An unknown text gives null. Most callers that go on to use the action assert on it
        // first, so a renamed button fails with a clear message instead of a crash.
        return nullptr;
    }

    // The image object behind a scanned page (0-based), or an empty object when the page isn't a
    // scan. It is looked up anew on each call, so after an undo or redo it shows the picture the
    // page uses at that moment.
    mupdf::Obj picture(int page)
    {
        const auto scan = scans::scan_picture(w->session()->doc(), page);
        return scan ? w->session()->doc().object(scan->xref).resolve() : mupdf::Obj();
    }
};

TEST_F(ScanToolsTest, DialogStartsAtAScanAndKeepsItsTwoViewsInLine)
{
    // A cv::Mat takes rows before columns, so this is a portrait page 300 wide and 400 high, in
    // one flat light gray.
    const cv::Mat scan(400, 300, CV_8U, cv::Scalar(240));
    open_pdf(test::pictures_pdf({scan, scan, scan}));
    // Page 0 is not among the scans the dialog is given: the preview starts at the first one.
    OptimizeScansDialog dialog(w, {1, 2}, 0, true);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Optimize Scans"));
    // The count comes from the list {1, 2} given to the dialog, not from the document, which has
    // three scanned pages.
    EXPECT_EQ(dialog.all_pages->text(), QStringLiteral("All 2 scanned pages"));
    // Indexes are 0-based and labels 1-based: index 1 is shown as "Page 2", and it is scan 1 of
    // the 2 in the list. Being the first, it leaves nothing for the previous button to go to.
    EXPECT_EQ(dialog.preview_index(), 1);
    EXPECT_EQ(dialog.position->text(), QStringLiteral("Page 2  (scan 1 of 2)"));
    EXPECT_FALSE(dialog.previous->isEnabled());
    EXPECT_TRUE(dialog.next->isEnabled());
    EXPECT_EQ(dialog.ok->text(), QStringLiteral("Optimize"));

    // Typing a page is enough to choose the page range; the radio button follows by itself. The
    // typed "2" comes back from pages() as index 1.
    QTest::keyClicks(dialog.page_box, QStringLiteral("2"));
    EXPECT_TRUE(dialog.some_pages->isChecked());
    EXPECT_EQ(dialog.pages(), QList<int>{1});

    // Each step has a check box in the simple view and a panel in the advanced one, and a change
    // in either must reach the other. Unticking the box sets the panel to off; further down,
    // choosing manual in the panel ticks the box again.
    dialog.simple[QStringLiteral("straighten")]->setChecked(false);
    EXPECT_EQ(dialog.panels[QStringLiteral("straighten")]->mode(), QStringLiteral("off"));
    dialog.set_advanced(true);
    EXPECT_EQ(dialog.advanced_button->text(), QStringLiteral("Simple…"));
    EXPECT_TRUE(dialog.whole->isVisibleTo(&dialog));
    dialog.panels[QStringLiteral("straighten")]->manual->setChecked(true);
    EXPECT_TRUE(dialog.simple[QStringLiteral("straighten")]->isChecked());
    EXPECT_TRUE(dialog.panels[QStringLiteral("straighten")]->manual_area->isEnabled());
    // These manual choices test what survives the return to the simple view. Its check boxes can
    // say just on or off, so a manual bleed-through or straighten step becomes "auto" there, while
    // the threshold of 150 is kept.
    dialog.panels[QStringLiteral("bleed_through")]->manual->setChecked(true);
    dialog.panels[QStringLiteral("color")]->manual->setChecked(true);
    dialog.panels[QStringLiteral("color")]->slider->setValue(150);
    dialog.set_advanced(false);
    EXPECT_EQ(dialog.advanced_button->text(), QStringLiteral("Advanced…"));
    const scans::CleanupOptions o = dialog.options();
    EXPECT_EQ(o.bleed_through, QStringLiteral("auto"));
    EXPECT_EQ(o.straighten, QStringLiteral("auto"));
    EXPECT_EQ(o.bw_threshold, 150) << "a manual threshold stays in the simple view";
    EXPECT_EQ(o.dpi, 300);
    // The fourth resolution entry stands for no set resolution, so the option becomes empty rather
    // than some number. Reordering the entries would break this line.
    dialog.resolution->setCurrentIndex(3);
    EXPECT_FALSE(dialog.options().dpi.has_value());
    // Going back to automatic must drop the threshold of 150 from the options, even though the
    // slider was moved.
    dialog.panels[QStringLiteral("color")]->automatic->setChecked(true);
    EXPECT_FALSE(dialog.options().bw_threshold.has_value());

    // The preview shows the whole clean-up in the simple view, and a step that is off.
    dialog.update_preview();
    // The preview is worked out in the background. The macro keeps the event loop running while it
    // waits, which lets the result arrive; reading the labels or the picture before the preview
    // stops being busy could see an old state.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.preview_busy(), 60000);
    EXPECT_EQ(dialog.before_title->text(), QStringLiteral("As scanned"));
    EXPECT_EQ(dialog.after_title->text(), QStringLiteral("After the clean-up"));
    EXPECT_FALSE(dialog.after->pixmap().isNull());
    dialog.set_advanced(true);
    // Row 1 of the step list is the borders step, as the item text checked below confirms.
    // Switching it off and then selecting it covers the case where a step has no picture of its
    // own effect to show.
    dialog.panels[QStringLiteral("borders")]->off->setChecked(true);
    dialog.step_list->setCurrentRow(1);
    dialog.update_preview();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.preview_busy(), 60000);
    EXPECT_EQ(dialog.detail->text(), QStringLiteral("Dark borders is off."));
    EXPECT_TRUE(dialog.step_list->item(1)->text().startsWith(QStringLiteral("Dark borders: off")));
    // Selecting another row changes the title at once, so no second wait is needed here.
    dialog.step_list->setCurrentRow(2);
    EXPECT_EQ(dialog.before_title->text(), QStringLiteral("Before: straighten"));
}

TEST_F(ScanToolsTest, WithoutLanguageDataTheDirectionStepCanOnlyBeSetByHand)
{
    const cv::Mat scan(400, 300, CV_8U, cv::Scalar(240));
    open_pdf(test::pictures_pdf({scan}));
    // The last argument is false here and true in the test above. With false, the dialog must
    // leave the direction step unticked and disabled and give the reason in the tool tip.
    OptimizeScansDialog dialog(w, {0}, 0, false);
    QCheckBox* direction = dialog.simple[QStringLiteral("direction")];
    EXPECT_FALSE(direction->isChecked());
    EXPECT_FALSE(direction->isEnabled());
    EXPECT_EQ(direction->toolTip(), QStringLiteral("Needs text recognition (Tesseract), which isn't installed"));
    EXPECT_FALSE(dialog.ocr->isEnabled());
    EXPECT_FALSE(dialog.panels[QStringLiteral("direction")]->automatic->isEnabled());
    // The manual setting stays available in the advanced view. Back in the simple view the step
    // ends as "off", not as "auto" like the straighten step in the test above, because automatic
    // detection can't be chosen here.
    dialog.set_advanced(true);
    dialog.panels[QStringLiteral("direction")]->manual->setChecked(true);
    dialog.set_advanced(false);
    EXPECT_EQ(dialog.options().direction, QStringLiteral("off"));
}

TEST_F(ScanToolsTest, BlackAndWhiteIsOneUndoStepOfCcittPictures)
{
    // The same tilted page is used twice, followed by a page that isn't a scan, so the expected
    // count of 2 shows that the third page was passed over.
    const cv::Mat page = test::tilted(test::prose_picture(100), 1.0);
    open_pdf(test::scan_pdf({test::picture_scan(page), test::picture_scan(page), {}}));
    QAction* button = scans_button(QStringLiteral("Black && White"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    // The command has finished when trigger returns, which is why the undo stack and the status
    // bar can be checked on the next lines without waiting.
    button->trigger();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Black & White"));
    // The quick commands work on the scanned pages only: the page of text isn't counted.
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Cleaned 2 scanned pages, 2 in black and white."));
    // Both the filter and the bit depth are checked: CCITT fax coding holds one bit per pixel, so
    // the two entries have to agree.
    for (int page : {0, 1}) {
        EXPECT_TRUE(picture(page).get("Filter").is_name("CCITTFaxDecode"));
        EXPECT_EQ(picture(page).get("BitsPerComponent").to_int(), 1);
    }
    // Undo has to bring back the old picture with its Flate coding, and redo the converted one.
    // Checking the filter both times shows that the step swaps the picture itself and not just a
    // label.
    w->undo_stack()->undo();
    EXPECT_TRUE(picture(0).get("Filter").is_name("FlateDecode"));
    w->undo_stack()->redo();
    EXPECT_TRUE(picture(0).get("Filter").is_name("CCITTFaxDecode"));

    // Saved and read by an outside tool: 1-bit CCITT pictures.
    ASSERT_TRUE(w->save());
    // Only this last check depends on poppler. Without pdfimages the test still covers everything
    // above instead of being skipped.
    if (test::tool_available(QStringLiteral("pdfimages"))) {
        QByteArray out;
        ASSERT_EQ(test::run_tool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), w->session()->path()}, &out), 0);
        // The listing has one row for each picture with its coding in a column, so two converted
        // pages give the word twice.
        EXPECT_EQ(out.count("ccitt"), 2) << out.toStdString();
    }
}

// The rotation of every page as poppler reads it from the saved file.
QList<int> rotations_read_back(const QString& path)
{
    // Given a page range, pdfinfo prints a line such as "Page    1 rot:   90" for each page, and
    // the number after "rot:" is collected in page order. The range ends at 99, so longer
    // documents would be cut off there. If the tool fails, the list is empty and can't match an
    // expected one.
    QByteArray out;
    if (test::run_tool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                   QStringLiteral("99"), path},
                       &out) != 0)
        return {};
    QList<int> rotations;
    // The page numbers are padded with spaces, so the pattern allows one or more of them. It is
    // static to be compiled once for all calls.
    static const QRegularExpression rot(QStringLiteral("Page +\\d+ rot: +(\\d+)"));
    for (auto m = rot.globalMatch(QString::fromUtf8(out)); m.hasNext();)
        rotations << m.next().captured(1).toInt();
    return rotations;
}

// A page shown upright by its rotation, however it got it, stays so through the clean-ups
// that don't find directions; their messages count only what they did.
TEST_F(ScanToolsTest, CleanUpsWithoutTheDirectionStepKeepEveryRotation)
{
    cv::Mat sideways;
    // The turn is counterclockwise because /Rotate turns a page clockwise: the 90 set below undoes
    // it, and the page shows upright though its picture lies on its side. The second page does the
    // same with 180.
    cv::rotate(test::tilted(test::prose_picture(100), 1.5), sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::Mat upside_down;
    cv::rotate(test::prose_picture(100), upside_down, cv::ROTATE_180);
    {
        mupdf::Document doc = mupdf::Document::open_bytes(test::pictures_pdf({sideways, upside_down}));
        doc.page_object(0).put_int("Rotate", 90);
        doc.page_object(1).put_int("Rotate", 180);
        open_pdf(doc.write({}));
    }
    // One command and the status message it should leave. The commands run in this order on the
    // same document, so the second works on the result of the first.
    struct Step {
        const char* button;
        QString said;
    };
    // Only the first page was tilted, by 1.5 degrees, so the second command reports one
    // straightened page though it cleaned two. It doesn't mention black and white either, as that
    // was the work of the step before.
    const Step steps[] = {
        {"Black && White", QStringLiteral("Cleaned 2 scanned pages, 2 in black and white.")},
        {"Straighten && Clean", QStringLiteral("Cleaned 2 scanned pages, straightened 1.")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button);
        QAction* button = scans_button(QString::fromLatin1(step.button));
        ASSERT_NE(button, nullptr);
        button->trigger();
        EXPECT_EQ(w->statusBar()->currentMessage(), step.said);
        // Checked after each command, so a lost rotation is blamed on the command named in the
        // trace and not just found at the end.
        EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 0).rotate, 90);
        EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 1).rotate, 180);
    }
    ASSERT_EQ(w->undo_stack()->count(), 2);
    ASSERT_TRUE(w->save());
    if (test::tool_available(QStringLiteral("pdfinfo"))) {
        EXPECT_EQ(rotations_read_back(w->session()->path()), (QList<int>{90, 180}));
    }
}

TEST_F(ScanToolsTest, FixPageDirectionTurnsEveryPageOnceWhateverItsRotation)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "Tesseract language data isn't installed";
    if (!test::tool_available(QStringLiteral("pdfinfo")))
        GTEST_SKIP() << "pdfinfo (poppler-utils) isn't installed";
    // Pages scanned upside down; the second one already carries a /Rotate of 90.
    QString why;
    // The same picture, turned by 180, goes on all four pages. When a producer can't make its
    // file, the reason is put in why and the test is skipped with it.
    const QString picture = test::scanned_prose_png(dir, QStringLiteral("upside-down.png"), 150, 180, &why);
    const QString scan = picture.isEmpty() ? QString()
                                           : test::img2pdf_pdf(dir, QStringLiteral("scans.pdf"),
                                                               {picture, picture, picture, picture}, &why);
    if (scan.isEmpty())
        GTEST_SKIP() << why.toStdString();
    {
        // Page index 1 gets its rotation by editing the finished file: the document is written to
        // memory in full, then saved under the same name, which is the path opened below.
        mupdf::Document doc = mupdf::Document::open_file(scan);
        doc.page_object(1).put_int("Rotate", 90);
        const QByteArray turned = doc.write({});
        test::write_file(dir, QStringLiteral("scans.pdf"), turned);
    }
    w = make_window();
    ASSERT_TRUE(w->open_file(scan));
    QAction* button = scans_button(QStringLiteral("Fix Page Direction"));
    ASSERT_NE(button, nullptr);
    button->trigger();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Fix Page Direction"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Turned 4 the right way up."));
    ASSERT_TRUE(w->save());
    // The result depends on the picture, not on the old value: three pages go from 0 to 180 and
    // the second from 90 to 180. Adding 180 to what was there would have given 270 for that page.
    EXPECT_EQ(rotations_read_back(w->session()->path()), (QList<int>{180, 180, 180, 180}));

    // Upright pages stay as they are.
    button->trigger();
    // Still the one step from before: a run that changes nothing must not add an empty step to the
    // undo stack.
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Nothing needed changing."));

    // The letters' shapes tell the direction of printed pages: a recognition language
    // without data doesn't matter to them.
    w->undo_stack()->undo();
    w->settings->ocr_language = QStringLiteral("xyz_missing");
    button->trigger();
    // The index is checked, not the count. After the undo the count is still 1, because the undone
    // step waits to be redone; only the index going from 0 back to 1 shows that a step was applied
    // again.
    EXPECT_EQ(w->undo_stack()->index(), 1);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Turned 4 the right way up."));
}

// Scanned the right way up, sideways both ways and upside down, in one document: each page
// gets the rotation that undoes its own turn.
TEST_F(ScanToolsTest, FixPageDirectionFindsEachTurn)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "Tesseract language data isn't installed";
    if (!test::tool_available(QStringLiteral("pdfinfo")))
        GTEST_SKIP() << "pdfinfo (poppler-utils) isn't installed";
    QString why;
    QStringList pictures;
    // The list order is the page order, and the expected rotations further down rely on it.
    for (const int turn : {0, 90, 180, 270}) {
        pictures << test::scanned_prose_png(dir, QStringLiteral("turned-%1.png").arg(turn), 300, turn, &why);
        if (pictures.last().isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    const QString scan = test::img2pdf_pdf(dir, QStringLiteral("turned.pdf"), pictures, &why);
    if (scan.isEmpty())
        GTEST_SKIP() << why.toStdString();
    w = make_window();
    ASSERT_TRUE(w->open_file(scan));
    scans_button(QStringLiteral("Fix Page Direction"))->trigger();
    // The page with turn 0 is already upright, so it isn't counted among the four.
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Turned 3 the right way up."));
    ASSERT_TRUE(w->save());
    // Each value is what is missing to a full circle: a turn of 90 needs 270, 180 needs 180 and
    // 270 needs 90, while 0 stays 0.
    EXPECT_EQ(rotations_read_back(w->session()->path()), (QList<int>{0, 270, 180, 90}));
}

TEST_F(ScanToolsTest, NothingToDoMakesNoUndoStep)
{
    // A flat gray page has no marks at all. It is treated as needing nothing, unlike a page with
    // marks whose direction can't be told, which gets a message of its own.
    const cv::Mat blank(400, 300, CV_8U, cv::Scalar(240));
    open_pdf(test::pictures_pdf({blank}));
    scans_button(QStringLiteral("Fix Page Direction"))->trigger();
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Nothing needed changing."));

    // A document without scans says so.
    open_pdf(test::numbered_pdf(2));
    w->act_optimize_scans->trigger();
    // Exactly one box also shows that the direction command before it reported through the status
    // bar alone.
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Optimize Scans"));
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("This document has no scanned pages (pages that are one picture "
                                                      "of the whole page), so there's nothing to optimize."));
}

TEST_F(ScanToolsTest, SummaryCountsWhatChanged)
{
    // The report is filled in by hand, since the summary depends on nothing else; no window or
    // document is needed.
    scans::CleanupReport report;
    EXPECT_EQ(ScanTools::summary(report), QStringLiteral("Nothing needed changing."));
    // Pages are 0-based here. Three changed pages give "Cleaned 3", the one entry in turned
    // "turned 1", and the two in straightened "straightened 2" whatever the sign of the angle. Of
    // the three modes just the two BW ones are named; gray isn't mentioned.
    report.changed = {0, 1, 2};
    report.turned = {{1, 90}};
    report.straightened = {{0, 1.5}, {2, -0.7}};
    report.modes = {{0, scans::ColorClass::BW}, {1, scans::ColorClass::GRAY}, {2, scans::ColorClass::BW}};
    report.not_scanned = {5};
    EXPECT_EQ(ScanTools::summary(report),
              QStringLiteral("Cleaned 3 scanned pages, turned 1 the right way up, straightened 2, 2 in black and "
                             "white. 1 page aren't scans and were left alone."));
    scans::CleanupReport one;
    one.changed = {4};
    // The reason is a full sentence with a period, which has to go when it is placed inside the
    // parentheses. With nothing turned, straightened or made black and white, those parts are left
    // out.
    one.left_alone = {{6, QStringLiteral("The picture is too large to clean up.")}};
    EXPECT_EQ(ScanTools::summary(one), QStringLiteral("Cleaned 1 scanned page. 1 page couldn't be cleaned up (The "
                                                      "picture is too large to clean up) and was left unchanged."));
    scans::CleanupReport unsure;
    // Pages that couldn't be decided are listed by their 1-based numbers, so 2 and 4 become 3 and
    // 5. Though no page changed, the text must not claim that nothing needed changing.
    unsure.direction_unknown = {2, 4};
    EXPECT_EQ(ScanTools::summary(unsure), QStringLiteral("Couldn't tell the direction of pages 3, 5; left as scanned."));
    unsure.left_alone = {{6, QStringLiteral("The picture is too large to clean up.")}};
    unsure.direction_unknown.clear();
    EXPECT_EQ(ScanTools::summary(unsure), QStringLiteral("1 page couldn't be cleaned up (The picture is too large to "
                                                         "clean up) and was left unchanged."));
}

TEST_F(ScanToolsTest, BlankPagesAreChosenAndDeletedAsOneStep)
{
    const cv::Mat blank(1100, 850, CV_8U, cv::Scalar(245));
    const cv::Mat text = test::prose_picture(100);
    open_pdf(test::pictures_pdf({text, blank, text}));
    QString ok_text;
    bool disabled_when_unticked = false;
    // The hook stands in for showing the dialog: it works the widgets and returns the code a
    // user's choice would give. The cast holds because the command triggered below passes a
    // BlankPagesDialog, and the captured locals are still alive because the command runs to its
    // end inside trigger.
    w->scan_tools->run_dialog = [&](QDialog& d) {
        auto& dialog = static_cast<BlankPagesDialog&>(d);
        ok_text = dialog.ok->text();
        // The list holds the blank page alone, so its item 0 is the document's second page.
        // Unticking it leaves nothing to delete and must disable the button; it is ticked again so
        // that accepting still deletes the page.
        dialog.list->item(0)->setCheckState(Qt::Unchecked);
        disabled_when_unticked = !dialog.ok->isEnabled();
        dialog.list->item(0)->setCheckState(Qt::Checked);
        return int(QDialog::Accepted);
    };
    scans_button(QStringLiteral("Remove Blank Pages…"))->trigger();
    EXPECT_EQ(ok_text, QStringLiteral("Delete 1 Page"));
    EXPECT_TRUE(disabled_when_unticked);
    EXPECT_EQ(w->session()->page_count(), 2);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Deleted 1 blank page."));
    w->undo_stack()->undo();
    EXPECT_EQ(w->session()->page_count(), 3);

    // Every page blank: nothing is deleted.
    open_pdf(test::pictures_pdf({blank, blank}));
    // Called directly this time, to check the returned number of deleted pages as well as the
    // message.
    EXPECT_EQ(w->scan_tools->remove_blank_pages(), 0);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.back().text, QStringLiteral("Every page looks blank, so none were deleted."));
}

TEST_F(ScanToolsTest, RoughScansAreOfferedACleanUpBeforeRecognition)
{
    const cv::Mat crooked = test::tilted(test::prose_picture(100), 3.0);
    open_pdf(test::pictures_pdf({crooked}));
    QString asked;
    // The hook gets the message box in place of the user and presses a button by its text.
    // Clicking is what sets the box's answer, so a hook that clicks nothing acts like closing the
    // box.
    w->scan_tools->run_box = [&](QMessageBox& box) {
        asked = box.text();
        for (QAbstractButton* b : box.buttons())
            if (b->text() == QStringLiteral("Recognize As They Are"))
                b->click();
    };
    // Declining is an answer of its own, "as_is", and must leave the document untouched, as the
    // empty undo stack shows.
    EXPECT_EQ(w->scan_tools->suggest_cleanup({0}), QStringLiteral("as_is"));
    EXPECT_TRUE(asked.startsWith(QStringLiteral("These scans look crooked (up to "))) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("° off level). Text is recognized better on straight, clean pages.")));
    EXPECT_TRUE(asked.endsWith(QStringLiteral("Straighten and clean them first?")));
    EXPECT_EQ(w->undo_stack()->count(), 0);

    w->scan_tools->run_box = [](QMessageBox& box) { box.defaultButton()->click(); };
    // The clean-up is done inside this call and not left to the caller: the undo step is there as
    // soon as "clean" is returned.
    EXPECT_EQ(w->scan_tools->suggest_cleanup({0}), QStringLiteral("clean"));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Straighten & Clean"));
    // The hook from above is still in place and would press the default button, giving "clean"
    // again. Getting "as_is" therefore proves that no box was shown.
    EXPECT_EQ(w->scan_tools->suggest_cleanup({0}), QStringLiteral("as_is")) << "now level, no question";

    w->scan_tools->run_box = [](QMessageBox&) {};
    // No button was pressed, so there is no answer at all. That differs from "as_is", which tells
    // the caller to go on with recognition.
    EXPECT_FALSE(w->scan_tools->ask_cleanup_first(0.4, 500).has_value());
}

// The question before recognition names what it found: the default button deals with all
// of it, and pages known to be turned can always be turned first.
TEST_F(ScanToolsTest, TheQuestionBeforeRecognitionNamesTurnedPages)
{
    open_pdf(test::pictures_pdf({test::prose_picture(100)}));
    // One question and its answers. The map goes from a 0-based page to the degrees it is turned,
    // and answers runs parallel to buttons: pressing buttons[k] must return answers[k].
    struct Case {
        const char* what;
        double tilt;
        int specks;
        QMap<int, int> turned;
        QString text;
        QStringList buttons;  // the default first, Cancel left out
        QStringList answers;
    };
    // The numbers lie on both sides of what is worth naming: 0.2 degrees and 10 specks go
    // unmentioned, 0.8 degrees and 450 specks are both named. The tilt is shown with one decimal,
    // so 2.04 becomes 2.0. Turns of 90 and 270 both read "sideways", and pages 1, 4 and 6 appear
    // as 2, 5 and 7.
    const Case cases[] = {
        {"rough",
         2.04,
         0,
         {},
         "These scans look crooked (up to 2.0° off level). Text is recognized better on straight, clean pages."
         "\n\nStraighten and clean them first?",
         {"Straighten and Clean First", "Recognize As They Are"},
         {"clean", "as_is"}},
        {"one page turned",
         0.2,
         10,
         {{1, 180}},
         "Page 2 is upside down, so its text would be recognized as gibberish.\n\nTurn it the right way up first?",
         {"Turn It First", "Recognize As They Are"},
         {"turn", "as_is"}},
        {"pages turned",
         0.0,
         0,
         {{1, 90}, {4, 180}, {6, 270}},
         "Page 2 lies sideways, page 5 is upside down and page 7 lies sideways, so their text would be recognized "
         "as gibberish.\n\nTurn them the right way up first?",
         {"Turn Them First", "Recognize As They Are"},
         {"turn", "as_is"}},
        {"rough and turned",
         0.8,
         450,
         {{0, 270}},
         "These scans look crooked (up to 0.8° off level) and full of specks. Page 1 lies sideways. Text is "
         "recognized better on straight, clean pages the right way up.\n\nTurn, straighten and clean them first?",
         {"Turn, Straighten and Clean First", "Turn It First", "Recognize As They Are"},
         {"clean", "turn", "as_is"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs one round past the last button. With two buttons, k = 0 and 1 press them in turn
        // and k = 2 presses Cancel, so each case covers all of its answers.
        for (int k = 0; k <= c.buttons.size(); ++k) {
            QString text;
            QStringList buttons;
            w->scan_tools->run_box = [&](QMessageBox& box) {
                text = box.text();
                // The default button is put first by hand, because the order in which the box
                // lists its buttons need not start with it. Cancel is left out, as in the table.
                // The assignment also clears what the list held.
                buttons = {box.defaultButton()->text()};
                for (QAbstractButton* b : box.buttons())
                    if (b != box.defaultButton() && b != box.button(QMessageBox::Cancel))
                        buttons << b->text();
                if (k == c.buttons.size())
                    box.button(QMessageBox::Cancel)->click();
                else
                    for (QAbstractButton* b : box.buttons())
                        if (b->text() == c.buttons.value(k))
                            b->click();
            };
            const std::optional<QString> answer = w->scan_tools->ask_cleanup_first(c.tilt, c.specks, c.turned);
            EXPECT_EQ(text, c.text);
            EXPECT_EQ(buttons, c.buttons);
            // In the Cancel round k equals the number of answers, so an empty optional is
            // expected.
            EXPECT_EQ(answer, k < c.answers.size() ? std::optional(c.answers[k]) : std::nullopt);
        }
    }
}

TEST_F(ScanToolsTest, EnhanceAcceptsOnlyAValidRangeAndIsOneUndoStep)
{
    open_pdf(test::numbered_pdf(3));
    EnhanceDialog dialog(w, QStringLiteral("scan"), 3, QStringLiteral("all"));
    EXPECT_TRUE(dialog.ok->isEnabled());
    EXPECT_EQ(dialog.ok->text(), QStringLiteral("Enhance"));
    // The document has three pages, so 7 is out of range and the button must go dead; a valid
    // range has to bring it back.
    dialog.pages->line->setText(QStringLiteral("7"));
    EXPECT_FALSE(dialog.ok->isEnabled());
    dialog.pages->line->setText(QStringLiteral("1-2"));
    EXPECT_TRUE(dialog.ok->isEnabled());

    QString title;
    // Enhance shows its dialog through the batch object, so the hook is set there and not on
    // scan_tools. The "2" it enters is page index 1 in the checks below.
    w->batch->run_dialog = [&](QDialog& d) {
        title = d.windowTitle();
        static_cast<EnhanceDialog&>(d).pages->line->setText(QStringLiteral("2"));
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(w->act_enhance_scan->isEnabled());
    w->act_enhance_scan->trigger();
    EXPECT_EQ(title, QStringLiteral("Enhance Scanned Document"));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Enhance Scanned Document"));
    // The numbered pages start without pictures. One picture on index 1 and none on index 0 shows
    // that the page was enhanced and that the range was kept to.
    EXPECT_EQ(mupdf::image_placements(w->session()->doc(), 1).size(), 1);
    EXPECT_TRUE(mupdf::image_placements(w->session()->doc(), 0).isEmpty());
    w->undo_stack()->undo();
    EXPECT_TRUE(mupdf::image_placements(w->session()->doc(), 1).isEmpty());
}

}  // namespace

namespace {

// The page of a PDF rendered by pdftoppm, gray.
QImage rendered_by_poppler(const QTemporaryDir& dir, const QString& pdf, int page, int dpi)
{
    // The page number is 1-based here, as pdftoppm takes it. With -singlefile the tool writes
    // exactly the stem plus ".png", without a page number added, so the name is known in advance.
    // Rendering the same page number again overwrites the earlier file, but images already
    // returned are in memory.
    const QString stem = dir.filePath(QStringLiteral("render-%1").arg(page));
    if (test::run_tool(QStringLiteral("pdftoppm"), {QStringLiteral("-gray"), QStringLiteral("-png"), QStringLiteral("-r"),
                                                    QString::number(dpi), QStringLiteral("-f"), QString::number(page),
                                                    QStringLiteral("-l"), QString::number(page),
                                                    QStringLiteral("-singlefile"), pdf, stem}) != 0)
        return {};
    return QImage(stem + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
}

// The rows, as a share of the height, between which the picture has dark pixels.
std::pair<double, double> inked_rows(const QImage& gray)
{
    // Rows are counted from the top, and -1 means no dark row was found, so a blank picture gives
    // two negative shares. In a picture 1000 rows high with ink from row 100 to row 220 the result
    // is 0.1 and 0.22. The height is a divisor, so callers check for a null image first.
    int first = -1;
    int last = -1;
    for (int y = 0; y < gray.height(); ++y) {
        // One byte per pixel, which holds for Grayscale8 only. The scan stops at the width because
        // Qt pads rows to a multiple of four bytes.
        const uchar* row = gray.constScanLine(y);
        if (std::any_of(row, row + gray.width(), [](uchar v) { return v < 128; })) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    return {double(first) / gray.height(), double(last) / gray.height()};
}

}  // namespace

// A page scanned sideways with three lines near one edge: a band across the middle of the
// page holds nothing to read, so the whole page is read. Marks that are no text can't tell
// a direction, and the summary says so instead of passing the page off as fine.
TEST_F(ScanToolsTest, FixPageDirectionReadsASparseSidewaysPageWhole)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "Tesseract language data isn't installed";
    for (const char* tool : {"pdftoppm", "pdfinfo"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " (poppler-utils) isn't installed";
    QString why;
    const QString latex = test::latex_pdf(dir, QStringLiteral("sparse.pdf"),
                                          "\\documentclass{article}\\pagestyle{empty}\\begin{document}\\noindent "
                                          "Three short lines of ordinary English prose sit at the top.\\\\\n"
                                          "The rest of this scanned page is left completely empty.\\\\\n"
                                          "Reading only the middle of the page would find nothing there.\n"
                                          "\\end{document}\n",
                                          &why);
    if (latex.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QImage upright = rendered_by_poppler(dir, latex, 1, 200);
    ASSERT_FALSE(upright.isNull());
    // Checks the test's own input: if the lines reached further down, a band across the middle
    // would find text and the test would prove nothing.
    ASSERT_LT(inked_rows(upright).second, 0.3) << "the three lines sit near the top edge";
    const QString sideways = dir.filePath(QStringLiteral("sideways.png"));
    // A positive angle turns clockwise in Qt, so the page needs 270 more to come full circle, the
    // value expected in the saved file.
    ASSERT_TRUE(upright.transformed(QTransform().rotate(90)).save(sideways));
    // Shapes of several sizes: ink, but no words in any direction.
    QImage shapes(1700, 2200, QImage::Format_Grayscale8);
    shapes.fill(255);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter p(&shapes);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // Twelve ellipses in four columns and three rows, 60 to 225 wide and 120 to 200 high. The
        // columns are 350 apart and the rows 500, so no two touch and all of them fit on the page.
        for (int i = 0; i < 12; ++i)
            p.drawEllipse(QRect(150 + (i % 4) * 350, 300 + (i / 4) * 500, 60 + i * 15, 120 + (i % 3) * 40));
    }
    const QString blobs = dir.filePath(QStringLiteral("shapes.png"));
    ASSERT_TRUE(shapes.save(blobs));
    const QString scan = test::img2pdf_pdf(dir, QStringLiteral("sparse-scans.pdf"), {sideways, blobs}, &why);
    if (scan.isEmpty())
        GTEST_SKIP() << why.toStdString();

    w = make_window();
    ASSERT_TRUE(w->open_file(scan));
    QAction* button = scans_button(QStringLiteral("Fix Page Direction"));
    ASSERT_NE(button, nullptr);
    button->trigger();
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Turned 1 the right way up. Couldn't tell the direction of page 2; left as scanned."));
    ASSERT_TRUE(w->save());
    EXPECT_EQ(rotations_read_back(w->session()->path()), (QList<int>{270, 0}));
    // The renderer applies the rotation, so this is the page as a reader sees it. Being higher
    // than wide rules out 0 and 180, and ink near the top rules out 90, which would put the lines
    // at the bottom.
    const QImage shown = rendered_by_poppler(dir, w->session()->path(), 1, 50);
    ASSERT_FALSE(shown.isNull());
    EXPECT_LT(shown.width(), shown.height());
    EXPECT_LT(inked_rows(shown).second, 0.3) << "the lines are back at the top";

    // Only the undecided page left: never "Nothing needed changing."
    button->trigger();
    // The first page is upright by now and isn't counted again, so the message has no "Turned"
    // part.
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Couldn't tell the direction of page 2; left as scanned."));

    // The shapes have no letters, so their words are read: a page whose text can't be
    // recognized is reported, never taken for upright.
    w->settings->ocr_language = QStringLiteral("xyz_missing");
    button->trigger();
    // Only the start is compared, because the rest is the reason given by the recognition. The
    // count is 1: the page of prose is still judged by the shapes of its letters and doesn't need
    // the missing language.
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(
        QStringLiteral("1 page couldn't be cleaned up (the page direction couldn't be recognized: ")))
        << w->statusBar()->currentMessage().toStdString();
}

// Straightening moves the picture under recognized words: a layer another program wrote
// (Tesseract's own PDF, without /OCProperties) is removed with the picture's move, and the
// message says so and offers to recognize the page again.
TEST_F(ScanToolsTest, StraighteningRemovesRecognizedTextAndSaysSo)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "Tesseract language data isn't installed";
    for (const char* tool : {"tesseract", "pdftotext"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    const cv::Mat crooked = test::tilted(test::prose_picture(150, 12), 2.5);
    // This image uses the matrix's pixels without copying them, so crooked must outlive it. The
    // step is passed because a row in memory may be longer than the picture is wide.
    const QImage picture(crooked.data, crooked.cols, crooked.rows, int(crooked.step), QImage::Format_Grayscale8);
    const QString png = dir.filePath(QStringLiteral("crooked.png"));
    ASSERT_TRUE(picture.save(png));
    // Tesseract takes the output name without an extension and adds ".pdf" itself, which gives the
    // foreign.pdf read below.
    ASSERT_EQ(test::run_tool(QStringLiteral("tesseract"), {png, dir.filePath(QStringLiteral("foreign")),
                                                           QStringLiteral("--dpi"), QStringLiteral("150"),
                                                           QStringLiteral("pdf")}),
              0);
    const QString foreign = dir.filePath(QStringLiteral("foreign.pdf"));
    // Makes sure the file really is the case meant here: a text layer without optional content, so
    // it can't be told by a layer entry.
    ASSERT_FALSE(test::read_file(foreign).contains("/OCProperties"));
    QByteArray words_before;
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {foreign, QStringLiteral("-")}, &words_before), 0);
    // Without a fair number of words to begin with, finding none after the clean-up would prove
    // nothing.
    ASSERT_GT(words_before.simplified().split(' ').size(), 50);

    w = make_window();
    ASSERT_TRUE(w->open_file(foreign));
    ASSERT_NE(scans_button(QStringLiteral("Straighten && Clean")), nullptr);
    scans_button(QStringLiteral("Straighten && Clean"))->trigger();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    const QString status = w->statusBar()->currentMessage();
    // How many words Tesseract finds can vary, so the number is captured here and the message box
    // must then name the same one.
    static const QRegularExpression said(
        QStringLiteral("^Cleaned 1 scanned page, straightened 1\\. The recognized text of 1 page \\((\\d+) words\\) was "
                       "removed: it no longer lay over the straightened picture\\.$"));
    const QRegularExpressionMatch m = said.match(status);
    ASSERT_TRUE(m.hasMatch()) << status.toStdString();
    EXPECT_GT(m.captured(1).toInt(), 50);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.back().title, QStringLiteral("Straighten & Clean"));
    EXPECT_EQ(dialogs->boxes.back().text,
              QStringLiteral("Straightening moved the pictures under the recognized text, so the text of 1 page (%1 "
                             "words, corrections included) was removed.\n\nRecognize the text of this page again?")
                  .arg(m.captured(1)));
    ASSERT_TRUE(w->save());
    QByteArray words_after;
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {w->session()->path(), QStringLiteral("-")}, &words_after), 0);
    // For each page pdftotext writes a form feed even if it has no text; trimming removes it, so
    // what is left is truly empty. It also shows that the page wasn't recognized again unasked.
    EXPECT_EQ(words_after.trimmed(), QByteArray());

    // Taking the offer recognizes the straightened page again, in the program's own layer.
    w->undo_stack()->undo();
    // The answer has to be queued before the command runs, because the box is shown and answered
    // inside trigger. The undo before it brought back the crooked picture, so there is something
    // to straighten again.
    dialogs->answers.push_back(QMessageBox::Yes);
    scans_button(QStringLiteral("Straighten && Clean"))->trigger();
    EXPECT_TRUE(ocr::page_has_ocr(w->session()->doc(), 0));
    ASSERT_TRUE(w->save());
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {w->session()->path(), QStringLiteral("-")}, &words_after), 0);
    // The text is read back from the saved file by another program, so this covers the written
    // layer and not just the program's own view of it.
    EXPECT_GT(words_after.simplified().split(' ').size(), 50);
}
