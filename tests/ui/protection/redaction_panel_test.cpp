// The Redaction panel on a real window: finding text and patterns, marking the ticked
// results as one undo step, the marks list, the options and results that belong to one
// document only.
#include "core/redaction/apply.h"
#include "core/redaction/marks.h"
#include "core/signing/visual.h"
#include "core/storage/settings.h"
#include "hidden_layer_pdf.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/protection/redaction_commands.h"
#include "ui/protection/redaction_panel.h"
#include "ui/viewer/page_view.h"

#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUndoStack>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// These tests drive the panel's own widgets and then compare what it shows with list_marks() on
// the session, so the panel and the document are checked against each other.
class RedactionPanelTest : public MainWindowTest {
protected:
    // A failed open is recorded with EXPECT because ASSERT can't be used in a function that
    // returns a value; the test then carries on with the window as it is. Give a name of its own
    // to each file when a test writes more than one, since they share the same folder.
    MainWindow* open(const QList<PageSpec>& pages, const QString& name = QStringLiteral("doc.pdf"))
    {
        MainWindow* w = make_window();
        EXPECT_TRUE(w->open_file(write_file(dir, name, text_pdf(pages))));
        return w;
    }
    static PageSpec page(const QList<QByteArray>& lines)
    {
        PageSpec p;
        double y = 720;
        for (const QByteArray& line : lines) {
            p.items.append(TextItem{72, y, 12, line});
            y -= 20;
        }
        return p;
    }
    // Calls find_text() directly rather than clicking, so callers can check the results as soon as
    // this returns. The mode is chosen on each call, so a search doesn't depend on which radio
    // button an earlier one left on.
    static void find(RedactionPanel* panel, const QString& term, bool regex = false)
    {
        panel->search_edit->setText(term);
        (regex ? panel->regex_radio : panel->exact_radio)->setChecked(true);
        panel->find_text();
    }
};

TEST_F(RedactionPanelTest, MarkingTheTickedResultsIsOneUndoStep)
{
    MainWindow* w = open({page({"Jane Roe signed here.", "Witness: Jane Roe"}), page({"Copy to jane roe"})});
    RedactionPanel* panel = w->redaction_panel;
    // The search ignores case: the lower-case term hits both lines of page 1 and the one line of
    // page 2, which makes the three matches.
    find(panel, QStringLiteral("jane roe"));
    EXPECT_EQ(panel->results_label->text(), "3 matches on 2 pages");
    ASSERT_EQ(panel->results->topLevelItemCount(), 3);
    // Column 0 holds the page number counted from 1, and column 1 the text as the page spells it,
    // not as it was typed.
    EXPECT_EQ(panel->results->topLevelItem(2)->text(0), "2");
    EXPECT_EQ(panel->results->topLevelItem(0)->text(1), "Jane Roe");
    EXPECT_TRUE(panel->mark_button->isEnabled());

    // Unticking the second hit on page 1 leaves one hit on each page, hence "2 marks on 2 pages"
    // further down.
    panel->results->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    // The count before marking is also the index of the next command pushed, which is why
    // command(steps) below is the new one.
    const int steps = w->undo_stack()->count();
    panel->mark_checked_results();
    ASSERT_EQ(w->undo_stack()->count(), steps + 1);
    EXPECT_EQ(w->undo_stack()->command(steps)->text(), "Mark 2 Redactions");
    const QList<Mark> marks = list_marks(*w->session());
    ASSERT_EQ(marks.size(), 2);
    // The label quotes the term as typed, while the marks list shows the words found on the page.
    EXPECT_EQ(marks[0].label, "Search: \"jane roe\"");
    EXPECT_EQ(panel->marks_label->text(), "2 marks on 2 pages");
    EXPECT_EQ(panel->marks->topLevelItem(0)->text(2), "Jane Roe");
    EXPECT_TRUE(panel->apply_button->isEnabled());
    // Rows that became marks lose their tick, so pressing Mark again would not take the same
    // places a second time.
    EXPECT_EQ(panel->results->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(panel->results->topLevelItem(0)->toolTip(1), "Already marked");

    // A new search lists what is marked already unticked.
    find(panel, QStringLiteral("Jane Roe"));
    // Row 0 is recognised as marked although the term now has other capitals. Row 1 was left out
    // of the marking, so it starts ticked like any new hit.
    EXPECT_EQ(panel->results->topLevelItem(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(panel->results->topLevelItem(1)->checkState(0), Qt::Checked);

    // One undo takes back both marks. The panel isn't told by the test: its label and buttons must
    // follow the undo stack by themselves.
    w->undo_stack()->undo();
    EXPECT_TRUE(list_marks(*w->session()).isEmpty());
    EXPECT_EQ(panel->marks_label->text(), "No marks yet.");
    EXPECT_FALSE(panel->apply_button->isEnabled());
    EXPECT_FALSE(panel->remove_all_button->isEnabled());
}

TEST_F(RedactionPanelTest, RefusedTermsKeepThePreviousResults)
{
    MainWindow* w = open({page({"alpha beta"})});
    RedactionPanel* panel = w->redaction_panel;
    // This one result is the baseline. A refused search that cleared the list would bring the
    // count below to 0.
    find(panel, QStringLiteral("beta"));
    ASSERT_EQ(panel->results->topLevelItemCount(), 1);
    // Messages are compared by their beginning, because the text after "Invalid regular
    // expression: " comes from the regular expression engine. A term of spaces counts as empty.
    const struct {
        const char* term;
        bool regex;
        const char* message;
    } cases[] = {
        {"", false, "Enter something to search for."},
        {"   ", false, "Enter something to search for."},
        {"(unclosed", true, "Invalid regular expression: "},
    };
    for (const auto& c : cases) {
        find(panel, QString::fromUtf8(c.term), c.regex);
        EXPECT_TRUE(panel->results_label->text().startsWith(QString::fromUtf8(c.message))) << c.term;
        EXPECT_EQ(panel->results->topLevelItemCount(), 1) << c.term;
    }
    // A valid term without hits is not a refusal: it replaces the earlier outcome, and with
    // nothing to mark the button goes off.
    find(panel, QStringLiteral("gamma"));
    EXPECT_EQ(panel->results_label->text(), "No matches.");
    EXPECT_FALSE(panel->mark_button->isEnabled());
}

TEST_F(RedactionPanelTest, LongTermsGiveThePlainLabel)
{
    // The label quotes a term of up to 30 characters. The line holds a 31-character word, 30 times
    // q and then r, and a 30-character one, so both terms have something to find on either side of
    // the limit.
    const QByteArray thirty(30, 'q');
    const QByteArray line = thirty + "r " + thirty;
    MainWindow* w = open({page({line})});
    RedactionPanel* panel = w->redaction_panel;
    for (const auto& [term, label] : {std::pair{QString::fromLatin1(thirty) + "r", QStringLiteral("Search")},
                                      std::pair{QString::fromLatin1(thirty),
                                                QStringLiteral("Search: \"%1\"").arg(QString::fromLatin1(thirty))}}) {
        // The marks of the previous round must go first. Otherwise marks[0] could be the old mark
        // with the old label, and places already marked would be listed unticked and skipped.
        for (const Mark& m : list_marks(*w->session()))
            remove_marks(*w->session(), {m.mark_id});
        find(panel, term);
        panel->mark_checked_results();
        const QList<Mark> marks = list_marks(*w->session());
        ASSERT_FALSE(marks.isEmpty());
        EXPECT_EQ(marks[0].label, label);
    }
}

TEST_F(RedactionPanelTest, AResultTooSmallToSeeIsMarkedOnAGrownBoxAndGoes)
{
    // The redacted copy is judged by two readers that share no code with the program, so the test
    // needs both of them installed.
    if (const QString tool = test::missing_tool({"pdftotext", "gs"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed";
    PageSpec p = page({"normal size secret", "other words"});
    // Half-point text gives a hit box far smaller than a usable mark. The same word at 12 points
    // on the page is the ordinary hit beside it.
    p.items.append(TextItem{72, 500, 0.5, "secret"});
    MainWindow* w = open({p});
    RedactionPanel* panel = w->redaction_panel;
    panel->search_edit->setText(QStringLiteral("secret"));
    panel->find_button->click();
    ASSERT_EQ(panel->results->topLevelItemCount(), 2);
    const int steps = w->undo_stack()->count();
    panel->mark_button->click();
    EXPECT_EQ(w->undo_stack()->count(), steps + 1);
    const QList<Mark> marks = list_marks(*w->session());
    ASSERT_EQ(marks.size(), 2);
    // Both sides of each box count, so the shorter one is tested: a wide but very flat box would
    // fail. The 1e-6 only absorbs floating-point rounding.
    for (const Mark& m : marks)
        for (const RectTuple& r : m.rects)
            EXPECT_GE(std::min(r.width(), r.height()), MARK_MIN_SIZE - 1e-6);
    // Both hits were marked, so the panel must not report one as left out for its size.
    EXPECT_FALSE(panel->results_label->text().contains("too small"));

    // Every reader reads half-point text: none may find it in the redacted copy.
    const QString target = QDir(dir.path()).filePath("tiny_redacted.pdf");
    // The program's own verification comes first; the outside readers below then check the same
    // file independently.
    const RedactionResult r = redact_to_file(*w->session(), target, {});
    EXPECT_TRUE(r.report.passed()) << r.report.as_text().toStdString();
    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {target, "-"}, &text), 0);
    EXPECT_FALSE(text.contains("secret")) << text.constData();
    // Proves that the reader did get text out of the file. Without it, an empty or unreadable page
    // would also pass the check for "secret".
    EXPECT_TRUE(text.contains("other words")) << text.constData();
    QByteArray gs;
    test::run_tool("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite", "-sOutputFile=-", target}, &gs);
    EXPECT_FALSE(gs.contains("secret")) << gs.constData();
}

TEST_F(RedactionPanelTest, ResultsAreClearedWhenAnotherDocumentIsShown)
{
    MainWindow* w = open({page({"secret one"}), page({"secret two"})}, QStringLiteral("a.pdf"));
    RedactionPanel* panel = w->redaction_panel;
    find(panel, QStringLiteral("secret"));
    ASSERT_EQ(panel->results->topLevelItemCount(), 2);
    // From here on w->session() is the second document, which has a single page and no marks.
    ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("b.pdf"), text_pdf({page({"other"})}))));
    EXPECT_EQ(panel->results->topLevelItemCount(), 0);
    EXPECT_FALSE(panel->mark_button->isEnabled());
    // Called directly, past the disabled button. If the hits of a.pdf had survived, they would now
    // be marked in b.pdf, and one of them names a second page that b.pdf doesn't have.
    panel->mark_checked_results();
    EXPECT_TRUE(list_marks(*w->session()).isEmpty());
}

TEST_F(RedactionPanelTest, ListIsCappedAndCountsEveryHit)
{
    QByteArray line;
    // The sum behind the expected label: 30 hits on a line, 5 lines on a page and 40 pages make 30
    // x 5 x 40 = 6000.
    for (int i = 0; i < 30; ++i)
        line += "xy ";
    QList<PageSpec> pages;
    for (int p = 0; p < 40; ++p)
        pages.append(page({line, line, line, line, line}));
    MainWindow* w = open(pages);
    RedactionPanel* panel = w->redaction_panel;
    find(panel, QStringLiteral("xy"));
    // Counting goes on past the limit of 5000 rows, so the user sees the true total and learns
    // that the list is cut.
    EXPECT_EQ(panel->results_label->text(), "6000 matches on 40 pages (showing first 5000)");
    EXPECT_EQ(panel->results->topLevelItemCount(), 5000);
    // The hits the panel keeps stop at the same number as the rows, so there is no kept hit
    // without a row.
    EXPECT_EQ(panel->hits().size(), 5000);
}

TEST_F(RedactionPanelTest, PresetsFindPhoneNumbersAndAddresses)
{
    MainWindow* w = open({page({"Call (555) 867-5309 today", "Mail jane.doe@example.com now"})});
    RedactionPanel* panel = w->redaction_panel;
    // With no pattern ticked the panel asks for one instead of running a search that can't find
    // anything.
    panel->find_presets();
    EXPECT_EQ(panel->results_label->text(), "Tick one or more patterns first.");
    // The boxes are reached by position below: 1 is the phone pattern and 2 the e-mail pattern.
    // Changing their order breaks this test and the one after it.
    ASSERT_EQ(panel->preset_boxes.size(), 4);
    EXPECT_EQ(panel->preset_boxes[2]->toolTip(), "e.g. jane.doe@example.com");
    panel->preset_boxes[1]->setChecked(true);
    panel->preset_boxes[2]->setChecked(true);
    panel->find_presets();
    ASSERT_EQ(panel->results->topLevelItemCount(), 2);
    EXPECT_EQ(panel->results->topLevelItem(0)->text(1), "(555) 867-5309");
    EXPECT_EQ(panel->results->topLevelItem(1)->text(1), "jane.doe@example.com");
    panel->mark_checked_results();
    const QList<Mark> marks = list_marks(*w->session());
    ASSERT_EQ(marks.size(), 2);
    // Marks made from a pattern carry the name of the pattern, not the "Search: ..." label of a
    // typed term.
    EXPECT_EQ(marks[0].label, "Phone number");
    EXPECT_EQ(marks[1].label, "Email address");
}

TEST_F(RedactionPanelTest, FindAndPresetsSeeWordsHoldingInvisibleFormatCharacters)
{
    // Chromium keeps a soft hyphen that breaks no line, and a zero-width space, in the text.
    QString why;
    // The second paragraph hides a soft hyphen inside the surname and the third a zero-width space
    // inside the number. A plain comparison of characters would miss both.
    const QString pdf = chromium_pdf(dir, QStringLiteral("pilots.pdf"), R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body><p>Pilot Harriet Quimby.</p><p>Harriet Quim&shy;by flew.</p><p>Call 555&#8203;-867-5309 now.</p></body></html>)",
                                     &why);
    // An empty path means that no PDF could be made here, with the reason in why, so the test is
    // skipped and not failed.
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf));
    RedactionPanel* panel = w->redaction_panel;
    panel->search_edit->setText(QStringLiteral("Harriet Quimby"));
    QTest::mouseClick(panel->find_button, Qt::LeftButton);
    // The plain name and the one with the soft hyphen make two. The macro polls the label, so the
    // check doesn't depend on the search being finished when the click returns.
    QTRY_COMPARE(panel->results_label->text(), "2 matches on 1 page");
    // The hit is shown without its invisible character, and column 2 gives the line around it
    // cleaned in the same way.
    EXPECT_EQ(panel->results->topLevelItem(1)->text(1), "Harriet Quimby");
    EXPECT_EQ(panel->results->topLevelItem(1)->text(2), "Harriet Quimby flew.");

    QTest::mouseClick(panel->preset_boxes[1], Qt::LeftButton);
    QTest::mouseClick(panel->presets_button, Qt::LeftButton);
    QTRY_COMPARE(panel->results_label->text(), "1 match on 1 page");
    EXPECT_EQ(panel->results->topLevelItem(0)->text(1), "555-867-5309");
}

TEST_F(RedactionPanelTest, OptionsComeFromAndGoToTheSettings)
{
    // Text that can't be read as a colour gives black and not an error.
    EXPECT_EQ(hex_to_color(QStringLiteral("not a colour")), (Rgb{0, 0, 0}));
    // A half channel is 0.5 x 255 = 127.5, which rounds up to 128, or 80 in hex.
    EXPECT_EQ(color_to_hex({1, 0.5, 0}), "#ff8000");
    MainWindow* w = make_window();
    RedactionPanel* panel = w->redaction_panel;
    EXPECT_EQ(panel->fill_button->text(), "#000000");
    panel->overlay_box->setChecked(true);
    // The spaces matter: options() trims them for the overlay, while the settings keep the text
    // exactly as typed, as the end of the test shows.
    panel->overlay_edit->setText(QStringLiteral("  HIDDEN "));
    EXPECT_EQ(panel->options().overlay_text, "HIDDEN");
    // Switching the overlay off empties it in options() only. The typed text stays in the field
    // and is still saved.
    panel->overlay_box->setChecked(false);
    EXPECT_FALSE(panel->overlay_edit->isEnabled());
    EXPECT_EQ(panel->options().overlay_text, "");
    // Queues the colour that the picker will return, since no one is there to choose in a real
    // dialog.
    dialogs->colors.push_back(QColor(QStringLiteral("#ff0000")));
    panel->fill_button->click();
    EXPECT_EQ(panel->fill_button->text(), "#FF0000");
    // A chosen colour changes only the panel until save_options() runs. The button shows it in
    // capitals and the settings store it in lower case.
    EXPECT_EQ(w->settings->redact_fill, "#000000");
    panel->save_options();
    EXPECT_EQ(w->settings->redact_fill, "#ff0000");
    EXPECT_EQ(w->settings->redact_overlay_text, "  HIDDEN ");
    EXPECT_FALSE(w->settings->redact_overlay_enabled);
}

TEST_F(RedactionPanelTest, NotesWarnOfHiddenLayersAndScannedPagesOfTheShownDocument)
{
    const QString hidden = QStringLiteral(
        "This document has hidden layers. Their text can't be found by search; keep “Hidden layers” ticked when "
        "applying to remove them.");
    const auto scanned = [](const QString& listed) {
        return QStringLiteral("Page(s) %1 look scanned (images, no text). Search can't find text in them until you "
                              "run text recognition (OCR), or mark areas by hand.")
            .arg(listed);
    };
    // Draws an image and no text, which is what makes a page count as scanned.
    const ContentPage picture{612, 792, 0, "q 200 0 0 200 100 100 cm /Im1 Do Q"};
    const ContentPage words{612, 792, 0, "BT /F1 12 Tf 72 720 Td (Plain words) Tj ET"};
    // Twelve copies with the third replaced by text leave eleven scans, on pages 1, 2 and 4 to 12.
    // The note lists the first eight, up to page 9, and ends with an ellipsis.
    QList<ContentPage> eleven_scans(12, picture);
    eleven_scans[2] = words;

    struct Case {
        const char* name;
        QByteArray pdf;
        QString notes;
        bool ocr;
    };
    // The order is part of the test: plain text follows a scan, and the hidden layer alone follows
    // another scan, so a note or OCR button left over from the case before would be caught.
    const QList<Case> cases = {
        {"eleven scans", content_pdf(eleven_scans), scanned(QStringLiteral("1, 2, 4, 5, 6, 7, 8, 9…")), true},
        {"plain text", text_pdf({page({"nothing to see"})}), QString(), false},
        {"one scan", content_pdf({words, picture}), scanned(QStringLiteral("2")), true},
        {"hidden layer", hidden_layer_pdf(false), hidden, false},
        {"both", hidden_layer_pdf(true), hidden + "\n\n" + scanned(QStringLiteral("2")), true},
    };
    // One window for all: the notes must follow the document shown, never linger.
    MainWindow* w = make_window();
    RedactionPanel* panel = w->redaction_panel;
    w->show_tool_panel(w->_redact_dock);
    ASSERT_TRUE(panel->isVisible());
    for (const Case& c : cases) {
        ASSERT_TRUE(w->open_file(write_file(dir, QString::fromLatin1(c.name) + ".pdf", c.pdf))) << c.name;
        EXPECT_EQ(panel->notes_label->text(), c.notes) << c.name;
        // isHidden() tells whether the widget itself was hidden, whatever the state of the dock
        // around it.
        EXPECT_EQ(panel->notes_label->isHidden(), c.notes.isEmpty()) << c.name;
        EXPECT_EQ(panel->ocr_button->isHidden(), !c.ocr) << c.name;
    }
    // The hidden layer's words are not found; the visible ones are.
    find(panel, QStringLiteral("Classified"));
    // The window still shows the last case, "both", so these searches run on a document that has a
    // hidden layer and a scanned page.
    EXPECT_EQ(panel->results_label->text(), "No matches.");
    find(panel, QStringLiteral("Visible"));
    EXPECT_EQ(panel->results_label->text(), "1 match on 1 page");

    // Closing the last document takes the notes away.
    while (w->session())
        ASSERT_TRUE(w->close_document());
    EXPECT_TRUE(panel->notes_label->isHidden());
    EXPECT_TRUE(panel->ocr_button->isHidden());

    // A document opened while the panel is hidden gets its notes when the panel shows.
    w->_redact_dock->hide();
    // cases[2] is the document with one scan, so its note and the OCR button are both expected
    // once the panel is shown.
    ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("later.pdf"), cases[2].pdf)));
    w->show_tool_panel(w->_redact_dock);
    EXPECT_EQ(panel->notes_label->text(), cases[2].notes);
    EXPECT_FALSE(panel->ocr_button->isHidden());
}

TEST_F(RedactionPanelTest, DeleteInTheListWithoutSelectionRemovesTheViewsMarks)
{
    MainWindow* w = open({page({"one two"})});
    PdfSession& s = *w->session();
    // The specs are const and already carry their mark_id, so the marks can be named after
    // add_marks() without looking them up.
    const MarkSpec a = make_spec(0, {QRectF(10, 10, 50, 20)}, QStringLiteral("Area"));
    const MarkSpec b = make_spec(0, {QRectF(10, 100, 50, 20)}, QStringLiteral("Area"));
    ASSERT_TRUE(w->redaction->add_marks({a, b}));
    w->redaction_panel->marks->clearSelection();
    // Only the page view has a selection now. With nothing selected in the list, remove_selected()
    // must fall back to the view and take b, not do nothing and not take both.
    w->view->set_selected_marks({b.mark_id});
    w->redaction_panel->remove_selected();
    const QList<Mark> left = list_marks(s);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].mark_id, a.mark_id);
    w->redaction_panel->remove_all();
    EXPECT_TRUE(list_marks(s).isEmpty());
    // Only remove_all() is undone. One mark and not two shows that the two removals are separate
    // steps.
    w->undo_stack()->undo();
    EXPECT_EQ(list_marks(s).size(), 1);
}

}  // namespace
