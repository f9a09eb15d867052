// Recognize Text: the dialog's choices, and the command from the key to the undo step.
#include "core/diagnostics/component_checks.h"
#include "core/mupdf/content_objects.h"
#include "core/recognition/ocr.h"
#include "core/storage/settings.h"
#include "core/text/words.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "scan_pages.h"
#include "ui/pages/page_range_edit.h"
#include "ui/recognition/ocr_dialog.h"
#include "ui/recognition/recognize_text.h"
#include "ui/recognition/scan_tools.h"
#include "ui/viewer/page_view.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSet>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include "qtest_checks.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace vivuruzoriz;

namespace {

// Every case is a five-page document. Page lists count from 0 while the labels and the range field
// count from 1, so {0, 1, 4} is shown as "1-2,5" and {2, 3} as "3-4".
TEST(OcrDialog, PageChoicesFollowThePagesWithoutText)
{
    struct Case {
        QList<int> without_text;
        QList<int> selected;
        QString without_label;
        // Doubles as the expected checked state below: the choice is preselected exactly when
        // there are pages for it, and otherwise the range is.
        bool without_enabled;
        QString range_text;
        // What pages() must give for the preselected choice, counted from 0 again.
        QList<int> pages;
    };
    // In turn: some pages lack text, so they are offered; none do but pages are selected, so the
    // range holds the selection; neither, so the range holds the whole document.
    const QList<Case> cases{
        {{0, 1, 4}, {}, "Pages without text (3: 1-2,5)", true, "all", {0, 1, 4}},
        {{}, {2, 3}, "Pages without text (0)", false, "3-4", {2, 3}},
        {{}, {}, "Pages without text (0)", false, "all", {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        OcrDialog dialog(5, c.without_text, c.selected, {"eng"}, "eng", 300);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Recognize Text (OCR)"));
        EXPECT_GE(dialog.minimumWidth(), 420);
        EXPECT_EQ(dialog.without_text_button->text(), c.without_label);
        EXPECT_EQ(dialog.without_text_button->isEnabled(), c.without_enabled);
        EXPECT_EQ(dialog.without_text_button->isChecked(), c.without_enabled);
        EXPECT_EQ(dialog.these_button->isChecked(), !c.without_enabled);
        EXPECT_EQ(dialog.range->line->text(), c.range_text);
        EXPECT_EQ(dialog.ok->text(), QStringLiteral("Recognize"));
        EXPECT_TRUE(dialog.ok->isEnabled());
        EXPECT_EQ(dialog.pages(), c.pages);
    }
}

TEST(OcrDialog, TypingARangeChoosesItAndABadOneDisablesRecognize)
{
    // Page 0 has no text, so the dialog opens with the pages without text chosen and the typing
    // has to move the choice to the range.
    OcrDialog dialog(5, {0}, {}, {"eng"}, "eng", 300);
    dialog.range->line->clear();
    // Typed as keys because setText wouldn't raise textEdited as a user does. The 9 lies past the
    // five pages, so the range is bad.
    QTest::keyClicks(dialog.range->line, QStringLiteral("9"));
    EXPECT_TRUE(dialog.these_button->isChecked());
    EXPECT_FALSE(dialog.ok->isEnabled());
    // The bad 9 is still in the field here; it must only count while the range is the chosen
    // option.
    dialog.without_text_button->setChecked(true);
    EXPECT_TRUE(dialog.ok->isEnabled());
    dialog.range->line->clear();
    QTest::keyClicks(dialog.range->line, QStringLiteral("4,2"));
    EXPECT_TRUE(dialog.ok->isEnabled());
    // The pages come back in the order typed, not sorted: "4,2" gives index 3, then 1.
    EXPECT_EQ(dialog.pages(), (QList<int>{3, 1}));
}

TEST(OcrDialog, LanguagesAndResolutionsWithTheirPreselection)
{
    // "xyz" stands for a language without a display name, which is listed by its bare code. The
    // preselected "deu" and 400 are not the first entries, so a dialog that ignored them would
    // fail here.
    OcrDialog dialog(1, {}, {}, {"chi_sim", "deu", "eng", "xyz"}, "deu", 400);
    QStringList labels;
    for (int i = 0; i < dialog.language_box->count(); ++i)
        labels << dialog.language_box->itemText(i);
    EXPECT_EQ(labels, (QStringList{"Chinese (simplified) (chi_sim)", "German (deu)", "English (eng)", "xyz"}));
    EXPECT_EQ(dialog.language_code(), QStringLiteral("deu"));
    QStringList dpis;
    for (int i = 0; i < dialog.dpi_box->count(); ++i)
        dpis << dialog.dpi_box->itemText(i);
    EXPECT_EQ(dpis, (QStringList{"200 dpi (faster)", "300 dpi (recommended)", "400 dpi (small print)"}));
    EXPECT_EQ(dialog.dpi_value(), 400);

    // A saved language that isn't installed and an unknown resolution fall back to the first.
    OcrDialog fallback(1, {}, {}, {"deu", "eng"}, "fra", 250);
    EXPECT_EQ(fallback.language_code(), QStringLiteral("deu"));
    // The first entry is 200, not the 300 marked as recommended.
    EXPECT_EQ(fallback.dpi_value(), 200);
}

// Fixture for the tests that really run Tesseract. A test first calls one of the open functions or
// makes its own window, since w is null until then, and then starts recognition either with
// press_recognize, which goes through the dialogs, or with run_ocr, which skips them and returns
// the number of words added.
class RecognizeTextTest : public test::MainWindowTest {
protected:
    MainWindow* w = nullptr;
    // Empty when no Tesseract data folder was found.
    std::optional<QString> tessdata;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        tessdata = ocr::find_tessdata();
        // The folder is checked first, so it is never dereferenced when empty. Skipping in SetUp
        // keeps the test body from running.
        if (!tessdata || !ocr::available_languages(*tessdata).contains(QStringLiteral("eng")))
            GTEST_SKIP() << "Tesseract's English language data isn't installed";
    }

    // Prose scanned at 150 dpi, one page per turn, gathered by img2pdf and opened in a window
    // set to recognize at 200 dpi. Gives why it couldn't be made, else nothing.
    QString open_turned_scan(const QList<int>& turns)
    {
        // The helpers put their reason here when they return an empty path; it is handed on to the
        // test, which skips with it.
        QString why;
        QStringList pictures;
        for (const int turn : turns) {
            // The file is named after the turn, so the turns in one call have to differ or two
            // pages would share a picture file.
            const QString p = test::scanned_prose_png(dir, QStringLiteral("page%1.png").arg(turn), 150, turn, &why);
            if (p.isEmpty())
                return why;
            pictures << p;
        }
        const QString scan = test::img2pdf_pdf(dir, QStringLiteral("turned.pdf"), pictures, &why);
        if (scan.isEmpty())
            return why;
        w = make_window();
        if (!w->open_file(scan))
            return QStringLiteral("the scan didn't open");
        // Takes the place of showing the dialog, so nothing waits for a user: it changes the
        // choice and answers as if Recognize had been pressed. The cast holds because this hook is
        // given the OcrDialog.
        w->recognize_text->run_dialog = [](QDialog& dialog) {
            static_cast<OcrDialog&>(dialog).dpi_box->setCurrentIndex(0);  // 200 dpi
            return int(QDialog::Accepted);
        };
        // An empty string means success, which is why callers test for a non-empty one.
        return {};
    }

    // Recognize Text through its key, on the page.
    void press_recognize()
    {
        // A shortcut only fires in the active window, so the window is activated and waited for
        // before the key is sent. A failed ASSERT here leaves this function only, not the test
        // that called it.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        w->view->setFocus();
        // Recognition, with its questions, has finished when this returns, so tests can look at
        // the results right after it.
        QTest::keyClick(w->view, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    }

    // How many of the upright page's first 40 words `read` holds.
    static qsizetype upright_words_found(const QStringList& upright_page, const QStringList& read)
    {
        // mid gives fewer words when the page is short, and the check below catches that, so a
        // count of 30 always means 30 out of 40.
        const QStringList upright = upright_page.mid(0, 40);
        EXPECT_GE(upright.size(), 40);
        // Only presence counts, not position, and a word repeated among the 40 is counted each
        // time. That tolerates a few misread words and a different reading order. The lambda's w
        // is a word, not the window.
        return std::count_if(upright.begin(), upright.end(), [&](const QString& w) { return read.contains(w); });
    }

    // Two scanned pages saying what they say, as a scanner would give them.
    void open_scan(const QList<QByteArray>& texts, const QString& password = {})
    {
        QList<test::PageSpec> specs;
        // One page per text, so the tests can also ask for one page or three.
        for (const QByteArray& t : texts) {
            test::PageSpec spec;
            spec.items = {{72, 700, 28, t}};
            specs << spec;
        }
        // The text PDF is only the source. The file that gets opened is made of pictures of its
        // pages, so it starts without any words to extract.
        const mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf(specs));
        QList<int> all;
        for (int i = 0; i < doc.page_count(); ++i)
            all << i;
        mupdf::Document scan = mupdf::Document::open_bytes(checks::picture_pdf(doc, all, 150));
        mupdf::WriteOptions options;
        // Without a password the write options stay at their defaults.
        if (!password.isEmpty()) {
            options.encryption = mupdf::WriteOptions::Encryption::Aes256;
            options.user_password = password;
            options.owner_password = password;
            // Queued before open_file below, which has to get the password from the dialogs to
            // open the file.
            dialogs->passwords.push_back(password);
        }
        const QString path = test::write_file(dir, QStringLiteral("scan.pdf"), scan.write(options));
        w = make_window();
        ASSERT_TRUE(w->open_file(path));
    }

    // Needs an open document: after close_document the session is null.
    bool has_ocr(int page) { return ocr::page_has_ocr(w->session()->doc(), page); }

    // Scanned pages of prose, `lines[i]` lines on page i: Tesseract reads a page line by line.
    void open_prose_scan(const QList<int>& lines)
    {
        QList<test::PageSpec> specs;
        for (const int n : lines) {
            test::PageSpec spec;
            // Each line holds seven words and sits 40 lower than the one before: 14 lines run from
            // 720 down to 200 and hold 98 words. More lines make a page take longer to read, which
            // the progress tests rely on.
            for (int i = 0; i < n; ++i)
                spec.items.append({72, 720.0 - 40 * i, 20, "Harbour lights shine over the winter garden"});
            specs << spec;
        }
        const mupdf::Document doc = mupdf::Document::open_bytes(test::text_pdf(specs));
        QList<int> all;
        for (int i = 0; i < doc.page_count(); ++i)
            all << i;
        const QString path = test::write_file(dir, QStringLiteral("prose.pdf"), checks::picture_pdf(doc, all, 150));
        w = make_window();
        ASSERT_TRUE(w->open_file(path));
    }

    // Calls look(dialog) on the visible progress dialog every few milliseconds while it shows.
    void watch_progress(QTimer& timer, const std::function<void(QProgressDialog&)>& look)
    {
        // The callback is copied into the connection, because the parameter may be gone by the
        // time the timer fires. The timer can only fire during run_ocr because recognition keeps
        // handling events. Whatever the callback refers to must outlive the timer, so tests
        // declare the timer after those variables.
        QObject::connect(&timer, &QTimer::timeout, [look] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* progress = qobject_cast<QProgressDialog*>(top); progress && progress->isVisible())
                    look(*progress);
        });
        timer.start(5);
    }
};

TEST_F(RecognizeTextTest, TheKeyRecognizesThePagesWithoutTextAsOneUndoStep)
{
    open_scan({"Quarterly report figures", "Second page here"});
    // Checked first so that the 200 found at the end proves the dialog's choice was saved.
    ASSERT_EQ(w->settings->ocr_dpi, 300);
    QString title;
    w->recognize_text->run_dialog = [&](QDialog& dialog) {
        title = dialog.windowTitle();
        // The faster resolution, which becomes the next default.
        static_cast<OcrDialog&>(dialog).dpi_box->setCurrentIndex(0);
        return int(QDialog::Accepted);
    };
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->view->setFocus();
    QTest::keyClick(w->view, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);

    EXPECT_EQ(title, QStringLiteral("Recognize Text (OCR)"));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Recognize Text on 2 Pages"));
    // Three words on each page, six together.
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Recognized 6 words on 2 page(s)."));
    EXPECT_TRUE(has_ocr(0) && has_ocr(1));
    EXPECT_TRUE(selection_text(page_words(*w->session(), 0)).contains(QStringLiteral("Quarterly report figures")));
    EXPECT_EQ(w->settings->ocr_dpi, 200);
    EXPECT_TRUE(w->is_dirty());

    // One undo has to take the text off both pages, and one redo has to bring it back to both.
    w->undo_stack()->undo();
    EXPECT_FALSE(has_ocr(0) || has_ocr(1));
    EXPECT_TRUE(page_words(*w->session(), 0).isEmpty());
    w->undo_stack()->redo();
    EXPECT_TRUE(has_ocr(0) && has_ocr(1));

    // Saved and read back by an outside reader, the words are there.
    ASSERT_TRUE(w->save());
    // Without pdftotext the test still passes on the checks above.
    if (test::tool_available(QStringLiteral("pdftotext"))) {
        QByteArray out;
        // The "-" makes pdftotext write to standard output, which is gathered in out.
        ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {w->session()->path(), QStringLiteral("-")}, &out), 0);
        EXPECT_TRUE(out.contains("Quarterly report figures")) << out.toStdString();
        EXPECT_TRUE(out.contains("Second page here")) << out.toStdString();
    }
}

TEST_F(RecognizeTextTest, APasswordProtectedDocumentIsRecognizedAndStaysProtected)
{
    open_scan({"Quarterly report figures"}, QStringLiteral("secret"));
    ASSERT_TRUE(w->session()->is_encrypted());
    // The count returned is the three words of the one page.
    EXPECT_EQ(w->run_ocr({0}, QStringLiteral("eng"), 200), 3);
    ASSERT_TRUE(w->save());
    // Read again from disk as a new document, so the password is asked for afresh; the session's
    // own copy was already unlocked and would prove nothing about the file.
    mupdf::Document saved = mupdf::Document::open_file(w->session()->path());
    ASSERT_TRUE(saved.needs_password());
    ASSERT_TRUE(saved.authenticate(QStringLiteral("secret")));
    EXPECT_TRUE(ocr::page_has_ocr(saved, 0));
}

TEST_F(RecognizeTextTest, PagesAlreadyRecognizedAreLeftAlone)
{
    open_scan({"Quarterly report figures"});
    // The first run has to find words, or the 0 from the second could just mean that the page is
    // unreadable.
    ASSERT_GT(w->run_ocr({0}, QStringLiteral("eng"), 200), 0);
    EXPECT_EQ(w->run_ocr({0}, QStringLiteral("eng"), 200), 0);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Those pages already have recognized text."));
    // The second run must not add an empty undo step.
    EXPECT_EQ(w->undo_stack()->count(), 1);
}

TEST_F(RecognizeTextTest, AnEngineFailureIsShownAndNothingChanges)
{
    open_scan({"Quarterly report figures"});
    // A language with no data installed makes the engine fail; the failure also gives 0, so the
    // message box is what tells it from a page without words.
    EXPECT_EQ(w->run_ocr({0}, QStringLiteral("xyz_missing"), 200), 0);
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Recognize Text"));
    EXPECT_EQ(dialogs->boxes[0].icon, QMessageBox::Critical);
    // Only the beginning is compared, since the rest is the reason for the failure. Index 0 is
    // named as page 1.
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(QStringLiteral("Text recognition failed on page 1: ")));
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_FALSE(has_ocr(0));
    EXPECT_FALSE(w->is_dirty());
}

TEST_F(RecognizeTextTest, CancelChangesNothing)
{
    open_scan({"Quarterly report figures", "Second page here", "Third page here"});
    QTimer press;
    // The user presses Cancel in the progress dialog.
    QObject::connect(&press, &QTimer::timeout, [&] {
        // Clicks at the first chance, while no page is finished yet, so there are no words to keep
        // and the result is 0. A cancel after a finished page is tested further down.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<QProgressDialog*>(top); progress && progress->isVisible())
                for (QPushButton* button : progress->findChildren<QPushButton*>())
                    if (button->text() == QStringLiteral("Cancel"))
                        button->click();
    });
    press.start(5);
    // Three pages at the higher resolution give the timer time to fire before recognition is done.
    EXPECT_EQ(w->run_ocr({0, 1, 2}, QStringLiteral("eng"), 300), 0);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Text recognition canceled; nothing was changed."));
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_FALSE(has_ocr(0));
}

// The bar counts hundredths of a page and moves while the one page is read.
TEST_F(RecognizeTextTest, TheBarMovesWhileAPageIsRead)
{
    // A single long page, so any movement has to come from within the page and not from going on
    // to the next one.
    open_prose_scan({14});
    QList<int> values;
    QSet<int> maxima;
    QTimer look;
    watch_progress(look, [&](QProgressDialog& progress) {
        // Gathered as a set because the maximum is sampled many times; one page must give 100.
        maxima << progress.maximum();
        // Keeps a value only when it differs from the last, so the list printed on failure shows
        // the steps of the bar.
        if (values.isEmpty() || values.last() != progress.value())
            values << progress.value();
    });
    // The page holds 98 words, so 50 leaves room for misread ones.
    EXPECT_GT(w->run_ocr({0}, QStringLiteral("eng"), 300), 50);
    EXPECT_TRUE(maxima.contains(100)) << values.size();
    // 0 and 100 are left out because a bar that merely jumped from start to end would show those
    // too.
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }))
        << QDebug::toString(values).toStdString();
}

// Cancel while pages are being read stops them at their next line; the page finished
// before it keeps its words, as one undo step, and the message says so.
TEST_F(RecognizeTextTest, CancelDuringAPageKeepsThePagesFinishedBeforeIt)
{
    // The first page is one line and is soon finished; the long second page leaves time to press
    // Cancel while it is being read.
    open_prose_scan({1, 14, 14});
    bool pressed = false;
    QTimer press;
    watch_progress(press, [&](QProgressDialog& progress) {
        // Waits for the label of the second page, since pressing earlier would leave no finished
        // page to keep. The flag limits it to one press.
        if (pressed || !progress.labelText().contains(QStringLiteral("Recognizing text on page 2 of 3")))
            return;
        for (QPushButton* button : progress.findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Cancel")) {
                // Set before the click, because the click is handled at once and the timer could
                // fire again within it.
                pressed = true;
                button->click();
            }
    });
    // The seven words of the first page's single line; nothing from the second page is counted.
    EXPECT_EQ(w->run_ocr({0, 1, 2}, QStringLiteral("eng"), 300), 7);
    // If Cancel was never pressed, the checks below would fail for a misleading reason.
    ASSERT_TRUE(pressed);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Text recognition canceled; kept 7 words recognized on page 1."));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_TRUE(has_ocr(0));
    EXPECT_FALSE(has_ocr(1) || has_ocr(2));
    EXPECT_TRUE(selection_text(page_words(*w->session(), 0)).contains(QStringLiteral("winter garden")));
}

TEST_F(RecognizeTextTest, ADocumentClosedDuringRecognitionGetsNothing)
{
    open_scan({"Quarterly report figures", "Second page here"});
    bool closed = false;
    QTimer close;
    QObject::connect(&close, &QTimer::timeout, [&] {
        // closed keeps the timer from closing again once it worked.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(top) && top->isVisible() && !closed)
                closed = w->close_document();
    });
    close.start(5);
    EXPECT_EQ(w->run_ocr({0, 1}, QStringLiteral("eng"), 200), 0);
    ASSERT_TRUE(closed);
    EXPECT_EQ(w->session(), nullptr);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("The document was closed or changed during text recognition; nothing was changed."));
}

TEST_F(RecognizeTextTest, PagesWithoutWordsAreNotRecognizedText)
{
    // One page with nothing on it.
    QList<test::PageSpec> specs(1);
    const mupdf::Document blank = mupdf::Document::open_bytes(test::text_pdf(specs));
    w = make_window();
    ASSERT_TRUE(w->open_file(test::write_file(dir, QStringLiteral("blank.pdf"), checks::picture_pdf(blank, {0}, 72))));
    EXPECT_EQ(w->run_ocr({0}, QStringLiteral("eng"), 200), 0);
    // This case also returns 0, so the message is what sets it apart from pages already
    // recognized, a cancel or a failure.
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("No text was recognized on those pages."));
    EXPECT_EQ(w->undo_stack()->count(), 0);
}

// A page scanned upside down gives gibberish: it gets no text layer, the question names it,
// and turning it first recognizes its real words.
TEST_F(RecognizeTextTest, TurnedPagesAreNamedAndNeverGetGibberish)
{
    if (const QString why = open_turned_scan({0, 180}); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // Answers the question asked before recognition, if there is one, so that the upside-down page
    // really gets read and its gibberish has to be caught afterwards.
    w->scan_tools->run_box = [](QMessageBox& box) {
        for (QAbstractButton* b : box.buttons())
            if (b->text() == QStringLiteral("Recognize As They Are"))
                b->click();
    };
    // Asks for the session anew on each call, so it gives the words as they are after an undo or a
    // turn.
    const auto page_text = [this](int page) { return selection_text(page_words(*w->session(), page)); };

    // The answer to the question asked after recognition: Cancel leaves page 2 turned and without
    // text.
    dialogs->answers = {QMessageBox::Cancel};
    press_recognize();
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().text,
              QStringLiteral("Page 2 is upside down, so the text recognized there was gibberish and was left out."
                             "\n\nTurn it the right way up and recognize it again?"));
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_TRUE(has_ocr(0));
    EXPECT_FALSE(has_ocr(1));
    // Only the end is compared, because the number of words read from the scan isn't fixed.
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith(
        QStringLiteral(" page(s). Page 2 got no text: turned the wrong way, it reads as gibberish.")))
        << w->statusBar()->currentMessage().toStdString();

    // Takes the text off page 1 again, so both pages are without text for the second run.
    w->undo_stack()->undo();
    dialogs->answers = {QMessageBox::Yes};
    press_recognize();
    // The new recognition replaces the undone one as step 1, turning the page is step 2 and
    // recognizing it again is step 3.
    ASSERT_EQ(w->undo_stack()->index(), 3);
    EXPECT_EQ(w->undo_stack()->text(1), QStringLiteral("Fix Page Direction"));
    EXPECT_TRUE(has_ocr(0) && has_ocr(1));
    EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 1).rotate, 180);
    // The turned page now reads as the upright one does.
    EXPECT_GE(upright_words_found(page_text(0).split(QLatin1Char(' '), Qt::SkipEmptyParts),
                                  page_text(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)),
              30)
        << page_text(1).left(300).toStdString();
}

// Pages the program can tell are turned are named before anything is recognized; turning
// them first, the question's default, gives them their real words and leaves nothing to
// ask afterwards.
TEST_F(RecognizeTextTest, PagesKnownToBeTurnedAreNamedAndTurnedFirst)
{
    if (!test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext (poppler-utils) isn't installed";
    // The three pages are upright, upside down and sideways, in that order.
    if (const QString why = open_turned_scan({0, 180, 90}); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QString asked;
    QString chosen;
    w->scan_tools->run_box = [&](QMessageBox& box) {
        asked = box.text();
        // Read before the click, to show that turning first is what pressing Enter would choose.
        chosen = box.defaultButton()->text();
        box.defaultButton()->click();
    };
    press_recognize();

    EXPECT_EQ(asked, QStringLiteral("Page 2 is upside down and page 3 lies sideways, so their text would be recognized "
                                    "as gibberish.\n\nTurn them the right way up first?"));
    EXPECT_EQ(chosen, QStringLiteral("Turn Them First"));
    // The turn and the recognition are separate steps, so the recognition can be undone while the
    // pages stay turned.
    ASSERT_EQ(w->undo_stack()->count(), 2);
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Fix Page Direction"));
    EXPECT_EQ(w->undo_stack()->text(1), QStringLiteral("Recognize Text on 3 Pages"));
    EXPECT_TRUE(dialogs->boxes.isEmpty()) << "nothing left to ask after recognition";
    EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 1).rotate, 180);
    // The rotation completes the full circle: a page scanned at 90 needs 270, and one scanned at
    // 180 needs another 180.
    EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 2).rotate, 270);
    ASSERT_TRUE(w->save());
    // Every page reads, in the saved file, as the upright one does.
    QList<QStringList> words;
    for (int page = 1; page <= 3; ++page) {
        QByteArray text;
        // The same number for first and last page limits the output to that page. pdftotext counts
        // from 1, so page 1 lands in words[0].
        ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                  QString::number(page), w->session()->path(), QStringLiteral("-")},
                                 &text),
                  0);
        // The pattern also splits at the form feed that pdftotext puts after a page.
        words << QString::fromUtf8(text).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    // Here the index counts from 0: words[0] is the upright page that the other two are measured
    // against.
    for (int page = 1; page <= 2; ++page)
        EXPECT_GE(upright_words_found(words[0], words[page]), 30)
            << "page " << page + 1 << ": " << words[page].mid(0, 40).join(' ').toStdString();
}

// A crooked scan whose third page lies upside down with the scanner's mid-gray edge beside
// it: the question before recognition names that page, the clean-up turns it, and nothing
// is asked about sideways pages afterwards.
TEST_F(RecognizeTextTest, AnUpsideDownPageWithAScannerEdgeIsTurnedBeforeRecognition)
{
    // All three pages show the same prose, so the turned one can be compared word for word with
    // the first.
    const cv::Mat upright = test::tilted(test::prose_picture(150, 44), 1.5);
    cv::Mat turned;
    // Turned first and then tilted, so the page is both upside down and 1.5 degrees off level.
    cv::rotate(test::prose_picture(150, 44), turned, cv::ROTATE_180);
    // The corners uncovered by the tilt are filled with gray 110 instead of paper white, as part
    // of the scanner's edge.
    cv::warpAffine(turned, turned,
                   cv::getRotationMatrix2D(cv::Point2f(turned.cols / 2.0f, turned.rows / 2.0f), 1.5, 1.0),
                   turned.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(110));
    // A strip 40 pixels wide down the right side in the same gray.
    turned(cv::Rect(turned.cols - 40, 0, 40, turned.rows)).setTo(110);
    const QString path = test::write_file(dir, QStringLiteral("edge.pdf"), test::pictures_pdf({upright, upright, turned}));
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    w->recognize_text->run_dialog = [](QDialog& dialog) {
        static_cast<OcrDialog&>(dialog).dpi_box->setCurrentIndex(0);  // 200 dpi
        return int(QDialog::Accepted);
    };
    QString asked;
    QString chosen;
    w->scan_tools->run_box = [&](QMessageBox& box) {
        asked = box.text();
        chosen = box.defaultButton()->text();
        box.defaultButton()->click();
    };
    press_recognize();

    EXPECT_EQ(asked, QStringLiteral("These scans look crooked (up to 1.5° off level). Page 3 is upside down. Text is "
                                    "recognized better on straight, clean pages the right way up.\n\nTurn, straighten "
                                    "and clean them first?"));
    EXPECT_EQ(chosen, QStringLiteral("Turn, Straighten and Clean First"));
    // Turning, straightening and cleaning together make one step, and the recognition makes the
    // second.
    ASSERT_EQ(w->undo_stack()->count(), 2);
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Straighten & Clean"));
    EXPECT_TRUE(dialogs->boxes.isEmpty()) << "nothing asked about sideways pages";
    // The clean-up turns the page through its rotation, as the plain direction fix does.
    EXPECT_EQ(mupdf::page_boxes(w->session()->doc(), 2).rotate, 180);
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith(QStringLiteral(" words on 3 page(s).")))
        << w->statusBar()->currentMessage().toStdString();
    const auto page_text = [this](int page) { return selection_text(page_words(*w->session(), page)); };
    EXPECT_GE(upright_words_found(page_text(0).split(QLatin1Char(' '), Qt::SkipEmptyParts),
                                  page_text(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)),
              30)
        << page_text(2).left(300).toStdString();
}

TEST_F(RecognizeTextTest, ANoisyEmptyScanGivesNoWords)
{
    // A page of text and an empty page full of scanner noise, wrapped as scanning tools do.
    QString why;
    const QString text = test::scanned_prose_png(dir, QStringLiteral("text.png"), 150, 0, &why);
    // Each step hands on an empty string when the one before failed, so a single check at the end
    // is enough and why still holds the first reason.
    const QString noise = text.isEmpty() ? QString() : test::noisy_paper_png(dir, QStringLiteral("noise.png"), 150, &why);
    const QString scan =
        noise.isEmpty() ? QString() : test::img2pdf_pdf(dir, QStringLiteral("noisy.pdf"), {text, noise}, &why);
    if (scan.isEmpty())
        GTEST_SKIP() << why.toStdString();
    w = make_window();
    ASSERT_TRUE(w->open_file(scan));
    // Accepts the dialog as it opens, so both pages, having no text, are recognized at the preset
    // resolution.
    w->recognize_text->run_dialog = [](QDialog&) { return int(QDialog::Accepted); };
    // The noise makes the pages look rough: recognize them as they are.
    w->scan_tools->run_box = [](QMessageBox& box) {
        for (QAbstractButton* b : box.buttons())
            if (b->text() == QStringLiteral("Recognize As They Are"))
                b->click();
    };
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->view->setFocus();
    QTest::keyClick(w->view, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);

    ASSERT_EQ(w->undo_stack()->count(), 1);
    // Both pages were read but only one is counted: the noise gave no words.
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith(QStringLiteral(" words on 1 page(s).")))
        << w->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(has_ocr(0));
    EXPECT_FALSE(has_ocr(1));
    ASSERT_TRUE(w->save());
    if (test::tool_available(QStringLiteral("pdftotext"))) {
        QByteArray first, second;
        ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                  w->session()->path(), QStringLiteral("-")},
                                 &first),
                  0);
        // The second page is extracted on its own, so words from the first can't hide what was
        // found in the noise.
        ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-f"), QStringLiteral("2"), QStringLiteral("-l"), QStringLiteral("2"),
                                  w->session()->path(), QStringLiteral("-")},
                                 &second),
                  0);
        EXPECT_TRUE(first.contains("committee")) << first.toStdString();
        // Trimming takes away the form feed that pdftotext writes even for an empty page.
        EXPECT_TRUE(second.trimmed().isEmpty()) << second.left(300).toStdString();
    }
}

}  // namespace
