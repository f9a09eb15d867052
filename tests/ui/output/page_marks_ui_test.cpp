// The page-mark dialogs and the window's Add, Update and Remove commands, checked on the
// document's pages and its undo stack.
#include "core/output/page_marks.h"
#include "core/pages/page_contents.h"
#include "core/text/words.h"
#include "main_window_fixture.h"
#include "pdf_builder.h"
#include "qtest_checks.h"
#include "ui/output/page_mark_commands.h"
#include "ui/output/page_mark_dialogs.h"
#include "ui/pages/page_range_edit.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QUndoStack>

namespace vivuruzoriz::test {
namespace {

using page_marks::pages_with;

// Finds the button by its role, because its text changes with the use of the dialog: "Add" for new
// marks and "Update" for existing ones.
QPushButton* ok_of(QDialogButtonBox* box) { return box->button(QDialogButtonBox::Ok); }

TEST(PageMarkDialogs, HeaderPresetsFieldsAndSettings)
{
    // The last argument picks a preset: page numbers fill the bottom centre, Bates numbers the
    // bottom right, and without one the boxes stay empty. The pages {4, 2, 3} count from 0 and
    // read "3-5".
    HeaderFooterDialog numbers(10, {4, 2, 3}, "page_numbers");
    EXPECT_EQ(numbers.windowTitle(), "Add Page Numbers");
    EXPECT_EQ(numbers.boxes["bottom_center"]->text(), "Page {page} of {pages}");
    EXPECT_EQ(numbers.boxes["top_left"]->placeholderText(), "Top left");
    EXPECT_EQ(numbers.pages_edit->line->text(), "3-5");
    EXPECT_EQ(ok_of(numbers.buttons)->text(), "Add");
    EXPECT_TRUE(numbers.findChild<QLabel*>()->text().size() > 0);
    bool fields_note = false;
    // The note is no member of the dialog, so all its labels are searched for the exact text, and
    // one match is enough.
    for (const QLabel* l : numbers.findChildren<QLabel*>())
        fields_note |= l->text() == "Fields: {page} = page number, {pages} = total pages, {bates} = Bates number, "
                                    "{date} = today's date, {file} = file name";
    EXPECT_TRUE(fields_note);

    HeaderFooterDialog bates(3, {}, "bates");
    EXPECT_EQ(bates.windowTitle(), "Bates Numbering");
    EXPECT_EQ(bates.boxes["bottom_right"]->text(), "{bates}");
    EXPECT_EQ(bates.prefix_edit->text(), "TN-");
    EXPECT_EQ(bates.pages_edit->line->text(), "all");
    EXPECT_EQ(HeaderFooterDialog(3, {}).windowTitle(), "Header & Footer");

    bates.boxes["top_left"]->setText("  Case 12  ");
    // A box with nothing but spaces counts as empty and is left out of the spec. Text with other
    // characters keeps its outer spaces, as "  Case 12  " shows.
    bates.boxes["top_right"]->setText("   ");
    bates.margin_box->setValue(1.5);
    bates.font_box->setCurrentIndex(1);
    const page_marks::HeaderFooterSpec spec = bates.spec();
    EXPECT_EQ(spec.texts, (QList<std::pair<QString, QString>>{{"top_left", "  Case 12  "}, {"bottom_right", "{bates}"}}));
    // The box takes inches and the spec holds points, 72 to the inch: 1.5 becomes 108.
    EXPECT_EQ(spec.margin, 108);
    EXPECT_EQ(spec.font, "serif");
    EXPECT_EQ(spec.bates_prefix, "TN-");

    HeaderFooterDialog loaded(3, {});
    // Loading a spec and reading it back must give the same spec. An update depends on this, or
    // settings the user never touched would change when the dialog is accepted.
    loaded.load(spec);
    EXPECT_EQ(loaded.spec(), spec);
    EXPECT_EQ(loaded.color_button->text(), "#000000");

    // An invalid pages box disables the button.
    for (QDialog* d : std::initializer_list<QDialog*>{&loaded}) {
        loaded.pages_edit->line->setText("9-12");
        EXPECT_FALSE(ok_of(loaded.buttons)->isEnabled()) << d->windowTitle().toStdString();
        loaded.pages_edit->line->setText("1-2");
        EXPECT_TRUE(ok_of(loaded.buttons)->isEnabled());
    }
}

TEST(PageMarkDialogs, WatermarkAndBackgroundChoices)
{
    WatermarkDialog w(4, {1});
    EXPECT_EQ(w.windowTitle(), "Add Watermark");
    // Each part of the colour is scaled to 255 and rounded: 0.8 gives 204, which is CC, and 0.1
    // gives 25.5, rounded to 26, which is 1A.
    EXPECT_EQ(w.color_button->text(), "#CC1A1A");
    w.image_radio->setChecked(true);  // no picture chosen: the text is used
    page_marks::WatermarkSpec ws = w.spec();
    EXPECT_FALSE(ws.image);
    EXPECT_EQ(ws.text, "CONFIDENTIAL");
    // The spec holds opacity and scale as fractions of 1, while the dialog's opacity box shows
    // whole percent.
    EXPECT_DOUBLE_EQ(ws.opacity, 0.25);
    EXPECT_DOUBLE_EQ(ws.scale, 0.6);
    w.pages_edit->line->setText("x");
    EXPECT_FALSE(ok_of(w.buttons)->isEnabled());

    // These values don't fit the whole numbers of the boxes, so loading rounds them: 0.333 shows
    // as 33 and -30.4 as -30.
    ws.opacity = 0.333;
    ws.rotation = -30.4;
    // Loading needs no real picture, only some bytes. The spec carries no file name, so the label
    // speaks of the current picture instead.
    ws.image = QByteArray("png");
    WatermarkDialog loaded(4, {});
    loaded.load(ws);
    EXPECT_TRUE(loaded.image_radio->isChecked());
    EXPECT_EQ(loaded.image_label->text(), "(the current picture)");
    EXPECT_EQ(loaded.opacity_box->value(), 33);
    EXPECT_EQ(loaded.rotation_box->value(), -30);

    BackgroundDialog b(4, {});
    EXPECT_EQ(b.windowTitle(), "Add Background");
    b.picture_radio->setChecked(true);
    const page_marks::BackgroundSpec bs = b.spec();
    // With the picture option on and no picture chosen, the spec falls back to the colour. It is
    // asserted first because the next line dereferences it.
    ASSERT_TRUE(bs.color);
    EXPECT_EQ(*bs.color, (page_marks::MarkColor{1.0, 1.0, 0.85}));
    // The blue part is 0.85 of 255, or 216.75, which rounds to 217 and is written D9.
    EXPECT_EQ(b.color_button->text(), "#FFFFD9");
    b.pages_edit->line->setText("7");
    EXPECT_FALSE(ok_of(b.buttons)->isEnabled());
}

TEST(PageMarkDialogs, ColorButtonTextReadsOnItsColor)
{
    // The text colour follows how bright the button looks as a whole and not its strongest part:
    // full blue is still dark and takes white, while full yellow is light and takes black.
    const QList<std::pair<page_marks::MarkColor, QString>> cases{
        {{1.0, 1.0, 0.85}, "black"},  // the background's pale yellow
        {{1.0, 1.0, 1.0}, "black"},  {{1.0, 1.0, 0.0}, "black"}, {{0.6, 0.8, 1.0}, "black"},
        {{0.8, 0.1, 0.1}, "white"},  // the watermark's red
        {{0.0, 0.0, 0.0}, "white"},  {{0.0, 0.0, 1.0}, "white"}, {{0.3, 0.3, 0.3}, "white"},
    };
    for (const auto& [color, text] : cases) {
        ColorButton button(color);
        EXPECT_TRUE(button.styleSheet().startsWith("color: " + text + ";"))
            << color_name(color).toStdString() << " " << button.styleSheet().toStdString();
    }
}

// Runs the mark commands through the window's actions, with the dialogs answered by a hook.
// Results are read in three ways: pages_with tells which pages carry a kind of mark, text shows
// what is drawn on a page, and the undo stack shows whether a command counted as one step.
class PageMarkCommandTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    PageMarkCommands* commands = nullptr;

    void open(int pages)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(pdf("doc.pdf", pages)));
        commands = w->page_mark_commands;
    }
    // The next dialog is filled by fill and then accepted (or rejected when fill says no).
    template <class Dialog>
    void answer(std::function<bool(Dialog&)> fill)
    {
        // The hook stays until the next answer replaces it, so later commands in the same test get
        // the same reply. Callers name the dialog type themselves, since it can't be deduced from
        // a lambda.
        commands->run_dialog = [fill](QDialog& dialog) {
            auto* d = dynamic_cast<Dialog*>(&dialog);
            // A dialog of another type is cancelled without a message, and the missing undo step
            // or mark then makes the test fail.
            if (!d)
                return int(QDialog::Rejected);
            return fill(*d) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
    }
    // Marks keep their letters out of the page's text behind an empty replacement text: what
    // they draw is read from a copy of the document with the replacement taken out.
    QString text(int page)
    {
        // The copy is made from the session's current bytes, so marks not yet saved are in it.
        // Changing the contents there leaves the open document and its undo stack as they were.
        const auto copy = PdfSession::open(
            test::write_file(dir, QStringLiteral("marks-read.pdf"), w->session()->recovery_bytes()));
        QByteArrayList parts;
        for (const mupdf::Obj& stream : content_streams(copy->doc().page_object(page)))
            parts.append(stream.read_stream());
        // A page can have several content streams. They are joined with line breaks so that the
        // last token of one can't run into the first of the next, and the result is put back as
        // the page's contents.
        replace_contents(copy->doc(), page, parts.join('\n').replace("/ActualText ()", ""));
        return selection_text(page_words(*copy, page));
    }
    // Counts undone steps too, until a new command drops them, so it tells how many steps were
    // pushed and not how many are in effect.
    int steps() const { return w->undo_stack()->count(); }
};

TEST_F(PageMarkCommandTest, PageNumbersUpdateNarrowsAndUndoPutsAllBack)
{
    open(10);
    answer<HeaderFooterDialog>([](HeaderFooterDialog& d) {
        d.pages_edit->line->setText("1-10");
        return true;
    });
    w->act_page_numbers->trigger();
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), "Add Page Numbers");
    EXPECT_TRUE(text(9).contains("Page 10 of 10"));

    QString shown_pages;
    QString title;
    // Captures by reference so that the title and the pages the dialog opened with can be checked
    // after the command has finished.
    answer<HeaderFooterDialog>([&](HeaderFooterDialog& d) {
        shown_pages = d.pages_edit->line->text();
        title = d.windowTitle();
        EXPECT_EQ(ok_of(d.buttons)->text(), "Update");
        EXPECT_EQ(d.boxes["bottom_center"]->text(), "Page {page} of {pages}");
        d.pages_edit->line->setText("1-5");
        return true;
    });
    w->act_header_update->trigger();
    EXPECT_EQ(shown_pages, "1-10");
    EXPECT_EQ(title, "Update Header & Footer");
    ASSERT_EQ(steps(), 2);
    EXPECT_EQ(w->undo_stack()->text(1), "Update Header & Footer");
    EXPECT_EQ(pages_with(*w->session(), "header"), QList<int>({0, 1, 2, 3, 4}));
    // The total follows the marked pages and not the document: it still has 10 pages, but with 1-5
    // chosen the fifth reads "Page 5 of 5".
    EXPECT_TRUE(text(4).contains("Page 5 of 5"));
    // Page 8 lost its mark in the update. Its own text is "Page 8", so the word "of" could only
    // come from a mark left behind.
    EXPECT_FALSE(text(7).contains("of"));

    // One undo takes back the whole update, bringing back the five dropped pages and the old total
    // of 10.
    w->undo_stack()->undo();
    EXPECT_EQ(pages_with(*w->session(), "header").size(), 10);
    EXPECT_TRUE(text(7).contains("Page 8 of 10"));

    w->act_header_remove->trigger();
    // The undo left the update on the stack as a step to redo, and the removal replaced it. The
    // step just done is therefore the one before the index.
    EXPECT_EQ(w->undo_stack()->text(w->undo_stack()->index() - 1), "Remove Header & Footer");
    EXPECT_TRUE(pages_with(*w->session(), "header").isEmpty());
    EXPECT_EQ(w->statusBar()->currentMessage(), "Removed the header and footer from 10 page(s).");
    // The page's own words stay after the removal: only the added mark is taken out, although both
    // begin with "Page 4".
    EXPECT_EQ(text(3).trimmed(), "Page 4");
}

TEST_F(PageMarkCommandTest, NothingFoundAndBadInputPushNothing)
{
    open(3);
    // None of these three commands finds its kind of mark, so each ends in a message and no dialog
    // hook is needed yet.
    w->act_watermark_remove->trigger();
    w->act_bates_remove->trigger();
    w->act_background_update->trigger();
    answer<WatermarkDialog>([](WatermarkDialog& d) {
        d.text_edit->setText("   ");
        return true;
    });
    w->act_watermark->trigger();
    // Without a preset the header dialog opens with empty boxes, so accepting it as it is gives a
    // spec with no text.
    answer<HeaderFooterDialog>([](HeaderFooterDialog&) { return true; });
    w->act_header_footer->trigger();
    EXPECT_EQ(steps(), 0);
    // The boxes are kept in the order of the commands: three for marks that weren't found, then
    // the blank watermark text, then the empty header. The exact count also shows that no command
    // spoke twice.
    ASSERT_EQ(dialogs->boxes.size(), 5);
    EXPECT_EQ(dialogs->boxes[0].title, "Nothing to change");
    EXPECT_EQ(dialogs->boxes[0].text,
              "No watermark added by VivuruzoRIZ was found in this document.\n\nOnes added by other software (or by an "
              "earlier VivuruzoRIZ) are part of the page content and can't be told apart from it.");
    EXPECT_EQ(dialogs->boxes[1].title, "Nothing to remove");
    EXPECT_TRUE(dialogs->boxes[1].text.startsWith("No Bates numbers added by VivuruzoRIZ"));
    EXPECT_EQ(dialogs->boxes[2].title, "Nothing to change");
    EXPECT_EQ(dialogs->boxes[3].title, "Watermark");
    EXPECT_EQ(dialogs->boxes[3].text, "Enter the watermark text.");
    EXPECT_EQ(dialogs->boxes[4].title, "Header & Footer");
    EXPECT_EQ(dialogs->boxes[4].text, "Enter some text for at least one position.");
}

TEST_F(PageMarkCommandTest, BatesSetIsFoundOnlyAsBates)
{
    open(2);
    answer<HeaderFooterDialog>([](HeaderFooterDialog& d) {
        // Plain text is added to the Bates preset on purpose, to show that the whole set is stored
        // as Bates and that its parts aren't sorted by what they say.
        d.boxes["top_left"]->setText("Exhibit A");
        d.pages_edit->line->setText("all");
        return true;
    });
    w->act_bates->trigger();
    ASSERT_EQ(steps(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), "Add Bates Numbers");
    // Numbering starts at 1 and is filled up to six digits after the prefix, so the second page
    // gets TN-000002.
    EXPECT_TRUE(text(1).contains("TN-000002"));
    // The set has a text at the top that looks like a header, yet the header command must not find
    // it.
    w->act_header_update->trigger();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, "Nothing to change");
    // Removing the set takes the plain text along with the numbers, as one more undo step.
    w->act_bates_remove->trigger();
    EXPECT_EQ(steps(), 2);
    EXPECT_FALSE(text(0).contains("Exhibit"));
    EXPECT_FALSE(text(0).contains("TN-"));
}

TEST_F(PageMarkCommandTest, WatermarkAndBackgroundAreUndoSteps)
{
    open(2);
    answer<WatermarkDialog>([](WatermarkDialog& d) {
        d.text_edit->setText("DRAFT");
        d.pages_edit->line->setText("2");
        return true;
    });
    w->act_watermark->trigger();
    // The hook has to be replaced before the next command, because the one for the watermark
    // dialog would cancel a background dialog.
    answer<BackgroundDialog>([](BackgroundDialog& d) {
        d.pages_edit->line->setText("1,2");
        return true;
    });
    w->act_background->trigger();
    ASSERT_EQ(steps(), 2);
    EXPECT_EQ(w->undo_stack()->text(0), "Add Watermark");
    EXPECT_EQ(w->undo_stack()->text(1), "Add Background");
    EXPECT_EQ(pages_with(*w->session(), "watermark"), QList<int>({1}));
    EXPECT_EQ(pages_with(*w->session(), "background"), QList<int>({0, 1}));
    EXPECT_TRUE(text(1).contains("DRAFT"));

    answer<WatermarkDialog>([](WatermarkDialog& d) {
        // The update dialog opens with the text read from the existing mark and not with the
        // preset wording.
        EXPECT_EQ(d.text_edit->text(), "DRAFT");
        d.text_edit->setText("FINAL");
        d.pages_edit->line->setText("1");
        return true;
    });
    w->act_watermark_update->trigger();
    // An update replaces the old set instead of adding to it: the mark moves from page 2 to page
    // 1, and the old text is gone from page 2.
    EXPECT_EQ(pages_with(*w->session(), "watermark"), QList<int>({0}));
    EXPECT_TRUE(text(0).contains("FINAL"));
    EXPECT_FALSE(text(1).contains("DRAFT"));
    // Three undos take back the update, the background and the first watermark, in that order, and
    // leave no marks.
    w->undo_stack()->undo();
    w->undo_stack()->undo();
    w->undo_stack()->undo();
    EXPECT_TRUE(pages_with(*w->session(), "watermark").isEmpty());
    EXPECT_TRUE(pages_with(*w->session(), "background").isEmpty());
}

// A watermark added through its dialog and saved stays out of the page's
// words (what Find and Copy use) and out of what poppler reads from the saved file.
TEST_F(PageMarkCommandTest, AWatermarkStaysOutOfThePagesText)
{
    open(2);
    answer<WatermarkDialog>([](WatermarkDialog& d) {
        EXPECT_EQ(d.text_edit->text(), "CONFIDENTIAL");
        return true;
    });
    w->act_watermark->trigger();
    ASSERT_EQ(pages_with(*w->session(), "watermark"), QList<int>({0, 1}));
    // The two reads belong together. The helper proves that the watermark is drawn on the page,
    // and the next line that the normal text lookup doesn't see it. Without the first, a watermark
    // that was never added would pass too.
    EXPECT_TRUE(text(0).contains("CONFIDENTIAL"));
    EXPECT_EQ(selection_text(page_words(*w->session(), 0)).simplified(), "Page 1");
    w->act_save->trigger();
    flush();
    ASSERT_TRUE(w->undo_stack()->isClean());
    // The skip comes after the checks inside the program, so these still run where the tool is
    // missing.
    if (!test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext is needed to read the saved file back";
    QByteArray out;
    // The dash sends the text to standard output, where it is captured, instead of to a file
    // beside the document.
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {w->session()->path(), QStringLiteral("-")}, &out), 0);
    EXPECT_EQ(QString::fromUtf8(out).simplified(), "Page 1 Page 2");
}

TEST_F(PageMarkCommandTest, AcceptedDefaultsMarkEveryPageUnlessPagesAreSelected)
{
    open(4);
    // Moves away from the first page without selecting anything, to show that the current page
    // alone doesn't narrow the range.
    w->view->go_to_page(2);
    QCoreApplication::processEvents();
    struct Case {
        QAction* action;
        const char* kind;
    };
    const QList<Case> cases{{w->act_page_numbers, "header"},
                            {w->act_bates, "bates"},
                            {w->act_watermark, "watermark"},
                            {w->act_background, "background"}};
    QString shown;
    // Looks for the pages box by its type, so one hook serves all the different mark dialogs, and
    // accepts each with its defaults.
    commands->run_dialog = [&shown](QDialog& dialog) {
        shown = dialog.findChild<PageRangeEdit*>()->line->text();
        return int(QDialog::Accepted);
    };
    for (const Case& c : cases) {
        c.action->trigger();
        EXPECT_EQ(shown, "all") << c.kind;
        // The marks pile up on the same pages from case to case, so this also shows that each kind
        // is found under its own name.
        EXPECT_EQ(pages_with(*w->session(), c.kind), QList<int>({0, 1, 2, 3})) << c.kind;
    }
    // Header & Footer starts empty, so its box is only looked at.
    commands->run_dialog = [&shown](QDialog& dialog) {
        shown = dialog.findChild<PageRangeEdit*>()->line->text();
        return int(QDialog::Rejected);
    };
    w->act_header_footer->trigger();
    EXPECT_EQ(shown, "all");
    w->thumbnails->select_pages({1, 2});
    // The hook that cancels is still in place, so these commands show their range without changing
    // the document or the selection.
    for (QAction* action : {w->act_header_footer, w->act_bates, w->act_watermark, w->act_background}) {
        shown.clear();
        action->trigger();
        EXPECT_EQ(shown, "2-3") << action->text().toStdString();
    }
}

TEST_F(PageMarkCommandTest, SignedDocumentAsksFirst)
{
    // Sets up the window and the commands by hand, as open does, because open always makes an
    // unsigned document.
    w = make_window();
    ASSERT_TRUE(w->open_file(signed_pdf("signed.pdf")));
    commands = w->page_mark_commands;
    // The dialog would be accepted if it came up, so the empty undo stack can only be due to the
    // question that was answered Cancel.
    answer<HeaderFooterDialog>([](HeaderFooterDialog&) { return true; });
    w->act_page_numbers->trigger();  // the question is answered Cancel
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(box_titles(), QList<QString>({"Signed Document"}));
    EXPECT_TRUE(pages_with(*w->session(), "header").isEmpty());
}

}  // namespace
}  // namespace vivuruzoriz::test
