/*
 * Drives Check Spelling, Correct Recognized Text and the dictionary dialog through a real main
 * window. Most tests write a PDF with known mistakes, open it, work the dialog's widgets and then
 * compare the document's content with the undo stack, whose count shows whether a step was really
 * made. Answers to message boxes are queued in dialogs before the click that raises the question.
 * Correct Recognized Text goes on reading pages after it is shown, so its rows are final only once
 * scanning() is false.
 */
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/forms/form_controller.h"
#include "ui/services/document.h"

#include "core/forms/design.h"
#include "core/forms/fields.h"
#include "core/markup/markup.h"
#include "core/recognition/ocr.h"
#include "core/spelling/english_spellings.h"
#include "core/spelling/ocr_correct.h"
#include "core/spelling/speller.h"
#include "core/text/english_dictionary.h"
#include "ui/commands/field_value_command.h"
#include "ui/recognition/extras_ui.h"
#include "ui/shell/main_window.h"
#include "ui/spelling/correct_ocr_dialog.h"
#include "ui/spelling/dictionary_dialog.h"
#include "ui/spelling/spelling_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUndoStack>

namespace vivuruzoriz::test {

namespace {

// The helpers find an issue by the place it stands in and not by a fixed row, because rows move up
// whenever an issue is settled.
class SpellingWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // The base class has to be set up first, as it provides the folder and the dialog answers
        // the tests use.
        MainWindowTest::SetUp();
        try {
            // Called only to see whether it throws; the dictionary itself isn't used here.
            // Skipping inside SetUp keeps the test body from running.
            text::EnglishDictionary::shared();
        } catch (const text::DictionaryUnavailable&) {
            GTEST_SKIP() << "Hunspell's English dictionary (hunspell-en-us) isn't installed";
        }
    }

    // Page 1: a misspelled line, a note and a text field; page 2: the program's OCR words.
    QString planted(const QString& name)
    {
        const QString path = write_file(dir, name,
                                        text_pdf({PageSpec{.items = {{72, 720, 12, "We recieve goods daily"}}},
                                                  PageSpec{.items = {{72, 720, 12, "All is well here"}}}}));
        // This session is separate from the window's. Everything is added and saved before the
        // window opens the file, so the undo stack starts empty and a count of 1 means one change
        // made by the test.
        auto session = PdfSession::open(path);
        MarkupSpec note{.mark_id = new_id(), .page = 0, .kind = Kind::NOTE, .rect = {100, 100, 120, 120}};
        note.text = "Plese call";
        add_markup(*session, note);
        forms::FieldSpec field{.name = "Address", .kind = forms::FieldKind::TEXT, .page = 0,
                               .rect = {72, 200, 300, 220}};
        field.value = QStringLiteral("Main Stret 5");
        forms::create_field(*session, field);
        // Pages are counted from 0, so 1 is the second page. "Scaned" is word 0 of the layer and
        // "page" is word 1; only the first is a mistake.
        ocr::insert_ocr_text(*session, 1, {{QRectF(72, 300, 60, 14), "Scaned"}, {QRectF(140, 300, 40, 14), "page"}});
        session->save();
        return path;
    }

    // The index found in issues is also the row in the list widget, and change_to relies on the
    // two staying in step. The first match wins, and -1 means none, which the tests use to show
    // that an issue has gone.
    static int row_of(const SpellingDialog* d, const QString& where)
    {
        for (int i = 0; i < d->issues.size(); ++i)
            if (d->issues[i].where == where)
                return i;
        return -1;
    }

    // The assertion ends only this helper, so a caller goes on after a missing row. click() does
    // nothing on a disabled button, so when Change is off this leaves the document alone without
    // any error.
    static void change_to(SpellingDialog* d, const QString& where, const QString& word)
    {
        const int row = row_of(d, where);
        ASSERT_GE(row, 0) << where.toStdString();
        d->list->setCurrentRow(row);
        d->replacement->setText(word);
        d->change->click();
    }

    // Reads the second page only, where planted() puts its recognized words. It asks the session
    // afresh each time, so it shows the state after a change or an undo.
    QStringList ocr_texts(MainWindow* w)
    {
        QStringList out;
        for (const ocr::LayerWord& word : ocr::ocr_words(w->session()->doc(), 1))
            out << word.text;
        return out;
    }
};

}  // namespace

TEST_F(SpellingWindowTest, FindsEveryKindAndChangesEachWhereItStands)
{
    MainWindow* w = make_window();
    w->open_file(planted("doc.pdf"));
    w->act_spelling->trigger();
    auto* d = w->findChild<SpellingDialog*>();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->page_text->isChecked());
    // One issue for each planted mistake. The comment comes first, page text third and recognized
    // text last, which leaves row 1 for the form field.
    ASSERT_EQ(d->list->count(), 4);
    EXPECT_EQ(d->list->item(0)->text(), QStringLiteral("Plese  —  page 1, comment"));
    EXPECT_EQ(d->list->item(2)->text(), QStringLiteral("recieve  —  page 1, page text"));
    EXPECT_EQ(d->list->item(3)->text(), QStringLiteral("Scaned  —  page 2, OCR text"));
    EXPECT_EQ(d->status->text(), QStringLiteral("4 words to check."));
    d->page_text->setChecked(false);
    // Two rows go, not one, so the box governs more than the mistake in the page's own line.
    EXPECT_EQ(d->list->count(), 2);
    d->page_text->setChecked(true);

    QUndoStack* stack = w->undo_stack();
    change_to(d, "comment", "Please");
    EXPECT_EQ(stack->count(), 1);
    // value(0) gives a default entry when there is no markup, so a lost note fails the comparison
    // instead of reading past the end of the list.
    EXPECT_EQ(list_markup(*w->session()).value(0).text, QStringLiteral("Please call"));
    EXPECT_EQ(d->list->count(), 3);

    change_to(d, "field", "Street");
    EXPECT_EQ(stack->text(stack->count() - 1), QStringLiteral("Fill “Address”"));
    EXPECT_EQ(forms::get_field(*w->session(), "Address").value, forms::FieldValue(QStringLiteral("Main Street 5")));

    const int ocr_row = row_of(d, "ocr");
    d->list->setCurrentRow(ocr_row);
    EXPECT_TRUE(d->change->isEnabled());
    EXPECT_TRUE(d->change->toolTip().startsWith(QStringLiteral("This word is in the invisible recognized (OCR) text")));
    change_to(d, "ocr", "Scanned");
    EXPECT_EQ(stack->text(stack->count() - 1), QStringLiteral("Correct Recognized Text"));
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as the
    // end of the macro's argument.
    EXPECT_EQ(ocr_texts(w), (QStringList{"Scanned", "page"}));

    // Page text asks first; Cancel leaves everything as it was.
    const int steps = stack->count();
    dialogs->answers = {QMessageBox::Cancel};
    // The answer was queued beforehand, as the box is raised and answered inside this call. After
    // Cancel the issue stays in the list, so the same change can be made again below.
    change_to(d, "page", "receive");
    EXPECT_EQ(stack->count(), steps);
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Change Page Text"));
    EXPECT_TRUE(dialogs->boxes.last().text.startsWith(
        QStringLiteral("This edits the PDF's own text: the line \"We recieve goods daily\" on page 1 is taken out "
                       "and written again with \"recieve\" changed to \"receive\".")));
    EXPECT_TRUE(dialogs->boxes.last().text.endsWith(QStringLiteral("You can undo it (Ctrl+Z). Change it?")));
    dialogs->answers = {QMessageBox::Yes};
    change_to(d, "page", "receive");
    EXPECT_EQ(stack->text(stack->count() - 1), QStringLiteral("Correct Spelling"));
    // Page text was the last of the four issues, so the list is now empty and no button has a word
    // to act on.
    EXPECT_EQ(d->status->text(), QStringLiteral("No spelling mistakes found."));
    for (QPushButton* b : {d->ignore, d->ignore_all, d->add_word, d->change, d->go_to})
        EXPECT_FALSE(b->isEnabled());

    // Saved and read back by another program.
    w->session()->save();
    QByteArray text;
    // Without pdftotext only this block is left out; the rest of the test still counts.
    if (tool_available("pdftotext")) {
        ASSERT_EQ(run_tool("pdftotext", {w->session()->path(), "-"}, &text), 0);
        EXPECT_TRUE(text.contains("receive"));
        EXPECT_FALSE(text.contains("recieve"));
        EXPECT_TRUE(text.contains("Scanned"));
        // "Scaned" is not contained in "Scanned", so this check can't be misled by the corrected
        // word.
        EXPECT_FALSE(text.contains("Scaned"));
    }
    d->close();
}

TEST_F(SpellingWindowTest, StaleIssuesAreCheckedAgainAndOtherDocumentsAreNeverChanged)
{
    MainWindow* w = make_window();
    w->open_file(planted("one.pdf"));
    w->act_spelling->trigger();
    auto* d = w->findChild<SpellingDialog*>();
    ASSERT_NE(d, nullptr);
    // The field changed since the check (as after an undo or an edit): nothing is rewritten.
    forms::set_field_value(*w->session(), "Address", QStringLiteral("Main Street 5"));
    // The field was set directly on the session and not by a command, so the count is taken now
    // and has to stay the same through the refused change.
    const int steps = w->undo_stack()->count();
    // The issue still expects "Main Stret 5" while the field holds "Main Street 5". Change sees
    // the difference, writes nothing and checks again; the field has no mistake any more, so its
    // row disappears.
    change_to(d, "field", "Strut");
    EXPECT_EQ(w->undo_stack()->count(), steps);
    EXPECT_EQ(forms::get_field(*w->session(), "Address").value, forms::FieldValue(QStringLiteral("Main Street 5")));
    EXPECT_TRUE(d->status->text().startsWith(QStringLiteral("The text changed since the check")));
    EXPECT_EQ(row_of(d, "field"), -1);

    // Another document shown: Change is off until this one is shown again.
    d->list->setCurrentRow(0);
    // Kept so that the window can be switched back to this document after the second one is
    // opened.
    Document* first = w->document;
    w->open_file(planted("two.pdf"));
    EXPECT_FALSE(d->change->isEnabled());
    const int other_steps = w->undo_stack()->count();
    d->replacement->setText("Please");
    // Called directly because the button is off and a click would never reach it. The second file
    // holds the same mistakes in the same places, so a change written to the shown document by
    // error would find its word and show up in the note below.
    d->do_change();
    EXPECT_EQ(w->undo_stack()->count(), other_steps);
    EXPECT_EQ(list_markup(*w->session()).value(0).text, QStringLiteral("Plese call"));
    MainWindow::show_document(w, first);
    d->list->setCurrentRow(0);
    EXPECT_TRUE(d->change->isEnabled());
    // The second document stays open, but the one the dialog checked is gone, so Change has to
    // stay off although a document is shown.
    w->close_document();  // the shown one: the first
    d->list->setCurrentRow(0);
    EXPECT_FALSE(d->change->isEnabled());
    d->close();
}

TEST_F(SpellingWindowTest, FieldChangesAreRefusedLikeTyping)
{
    // A signed document whose text field takes at most 12 characters.
    const QByteArray content = "BT /F1 12 Tf 72 700 Td (Delivery) Tj ET";
    // The objects are numbered from 1 in the order listed, so 4 is the signature field and 8 is
    // Address. The signature has empty contents and a zero byte range: it only has to make the
    // document count as signed. "Main Stret 5" fills the 12 characters exactly.
    const QString path = write_file(
        dir, QStringLiteral("signed.pdf"),
        pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 8 0 R] /SigFlags 3 "
            "/DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv 7 0 R >> >> >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 8 0 R] /Contents 6 0 R "
            "/Resources << /Font << /F1 7 0 R >> >> >>",
            "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 5 0 R >>",
            "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
            "/Contents <00> >>",
            "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Address) /V (Main Stret 5) /MaxLen 12 "
            "/Rect [72 600 300 620] /F 4 /P 3 0 R /DA (/Helv 10 Tf 0 g) >>",
        }));
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    ASSERT_TRUE(w->session()->has_digital_signatures());
    auto* d = w->extras->check_spelling();
    // A lambda, so that each use reads the field again from the session instead of comparing a
    // value copied earlier.
    const auto value = [&] { return forms::get_field(*w->session(), "Address").value; };
    const forms::FieldValue before(QStringLiteral("Main Stret 5"));

    // "Main Street 5" is one character too long: refused before anything is asked.
    change_to(d, "field", "Street");
    EXPECT_EQ(w->undo_stack()->count(), 0);
    // No box at all: the length is tested before the question about the signed document, so nobody
    // is asked to agree to a change that would be refused anyway.
    EXPECT_TRUE(dialogs->boxes.empty());
    EXPECT_EQ(value(), before);
    EXPECT_EQ(d->status->text(), QStringLiteral("“Address” takes at most 12 characters."));
    EXPECT_GE(row_of(d, "field"), 0);

    // Declining the signed-document question changes nothing.
    dialogs->answers = {QMessageBox::Cancel};
    // "Main Set 5" has 10 characters and passes the length limit, so this time the question about
    // the signature is reached.
    change_to(d, "field", "Set");
    EXPECT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(value(), before);

    // Accepted: one field-value step, which undo takes back.
    dialogs->answers = {QMessageBox::Yes};
    change_to(d, "field", "Set");
    QUndoStack* stack = w->undo_stack();
    ASSERT_EQ(stack->count(), 1);
    // The type of the step matters as well as its text: the dialog has to fill the field through
    // the field-value command, not write the page by some way of its own.
    EXPECT_NE(dynamic_cast<const SetFieldValuesCommand*>(stack->command(0)), nullptr);
    EXPECT_EQ(stack->text(0), QStringLiteral("Fill “Address”"));
    EXPECT_EQ(value(), forms::FieldValue(QStringLiteral("Main Set 5")));
    EXPECT_EQ(row_of(d, "field"), -1);
    stack->undo();
    EXPECT_EQ(value(), before);

    // Typing left open in the field's editor is written first and wins: the issue is stale.
    d->start();
    // The undo brought the mistake back, and start() has just listed it again. The 8 is the object
    // number of the Address field in the PDF built above.
    w->forms->activate(field_key("Address", 8), false);
    auto* edit = qobject_cast<QLineEdit*>(w->forms->editor_input());
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("Main Strt 5"));
    // The editor's text is written before the issue is compared. The field then holds "Strt" where
    // the issue expects "Stret", so the replacement is dropped and the newest step is the typing
    // itself.
    change_to(d, "field", "Set");
    EXPECT_EQ(value(), forms::FieldValue(QStringLiteral("Main Strt 5")));
    EXPECT_EQ(stack->text(stack->count() - 1), QStringLiteral("Fill “Address”"));
    EXPECT_TRUE(d->status->text().startsWith(QStringLiteral("The text changed since the check")));
    EXPECT_FALSE(w->forms->editor_live());
    d->close();
}

TEST_F(SpellingWindowTest, IgnoreAllAndOwnWordsHoldForTheWindow)
{
    MainWindow* w = make_window();
    w->open_file(planted("doc.pdf"));
    auto* d = w->extras->check_spelling();
    d->list->setCurrentRow(row_of(d, "ocr"));
    d->ignore_all->click();
    EXPECT_EQ(row_of(d, "ocr"), -1);
    // Comments are listed first, so with the recognized word ignored row 0 is "Plese" from the
    // note.
    d->list->setCurrentRow(0);
    d->add_word->click();  // "Plese"
    // The word is stored in lower case, one to a line, although it was met with a capital.
    EXPECT_EQ(read_file(profile_dir + "/spelling/user_words.txt"), QByteArray("plese\n"));
    d->close();
    // A new check of the same window keeps both away; Correct Recognized Text too.
    auto* again = w->extras->check_spelling();
    // The first dialog was closed, so both the ignored word and the added one must be held
    // somewhere that outlasts it.
    EXPECT_EQ(row_of(again, "ocr"), -1);
    EXPECT_EQ(row_of(again, "comment"), -1);
    again->close();
    auto* correct = w->extras->correct_ocr();
    // correct_ocr() returns null when there is no recognized text and the user declines to
    // recognize it, so the pointer is tested before use.
    ASSERT_NE(correct, nullptr);
    QTRY_VERIFY(!correct->scanning());
    // "Scaned" was the only suspect in the layer, and ignoring it in the other dialog keeps it
    // away here too.
    EXPECT_EQ(correct->list->count(), 0);
    EXPECT_EQ(correct->status->text(), QStringLiteral("No more words to check."));
    correct->close();
}

TEST_F(SpellingWindowTest, DictionaryDialogSwitchesListsAndEditsOwnWords)
{
    MainWindow* w = make_window();
    DictionaryDialog d(w, w->extras->speller());
    ASSERT_GT(d.lists->count(), 0);
    d.word_box->setText("two words");
    // An entry with a space in it is not one word, so nothing is added.
    d.add_button->click();
    EXPECT_EQ(d.words->count(), 0);
    d.word_box->setText("Zyxword");
    d.add_button->click();
    ASSERT_EQ(d.words->count(), 1);
    EXPECT_EQ(d.words->item(0)->text(), QStringLiteral("zyxword"));

    d.lists->item(0)->setCheckState(Qt::Unchecked);
    // Unticking a list has to reach both the settings and the speller in use; otherwise the change
    // would hold in only one of them.
    EXPECT_EQ(w->settings->spelling_off.size(), 1);
    EXPECT_EQ(w->extras->speller().off(), w->settings->spelling_off);

    const QString empty = write_file(dir, "numbers.txt", "1 2 3\n");
    // A name is passed here, so none is asked for. The file has only numbers, so the import fails
    // with a message and returns false.
    EXPECT_FALSE(d.import_list(empty, QString("Numbers")));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("No words were found in numbers.txt."));
    const int before = d.lists->count();
    EXPECT_FALSE(d.import_list(write_file(dir, "Legal Terms.dic", "2\ntort/S\nestoppel\n")));  // name cancelled
    dialogs->texts = {QString()};  // an empty answer takes the file's name
    // In a Hunspell .dic file the first line is the number of entries and what follows a slash is
    // affix flags, so the words here are "tort" and "estoppel". The list is shown under the file's
    // name, but stored in lower case with an underscore for the space.
    EXPECT_TRUE(d.import_list(write_file(dir, "Legal Terms.dic", "2\ntort/S\nestoppel\n")));
    ASSERT_EQ(d.lists->count(), before + 1);
    EXPECT_EQ(d.lists->item(before)->text(), QStringLiteral("Legal Terms (imported)"));
    EXPECT_TRUE(QFile::exists(profile_dir + "/spelling/dictionaries/legal_terms.txt"));
}

TEST_F(SpellingWindowTest, CorrectRecognizedTextOffersRecognitionAndCorrectsOneWordPerStep)
{
    MainWindow* w = make_window();
    w->open_file(pdf("plain.pdf"));
    dialogs->answers = {QMessageBox::Cancel};
    // Declining the offer to recognize the text gives null: no dialog is opened with nothing to
    // show.
    EXPECT_EQ(w->extras->correct_ocr(), nullptr);
    EXPECT_EQ(dialogs->boxes.last().text,
              QStringLiteral("This document has no recognized (OCR) text to correct yet.\n\nRecognize the text now?"));

    w->open_file(planted("scan.pdf"));
    w->act_correct_ocr->trigger();
    auto* d = w->findChild<CorrectOcrDialog*>();
    ASSERT_NE(d, nullptr);
    QTRY_VERIFY(!d->scanning());
    ASSERT_EQ(d->list->count(), 1);
    EXPECT_EQ(d->list->item(0)->text(), QStringLiteral("Scaned  —  page 2"));
    EXPECT_FALSE(d->picture->pixmap().isNull());
    // The first entry of the box is the word as recognized, so leaving it alone means keeping the
    // word.
    EXPECT_EQ(d->box->itemText(0), QStringLiteral("Scaned"));

    // Same text: Not a Mistake, no step.
    d->box->setCurrentText("Scaned");
    d->correct();
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(d->list->count(), 0);
    d->close();
    flush();

    w->act_correct_ocr->trigger();
    // An earlier dialog may still be among the window's children, so the last one is taken as the
    // newest.
    d = w->findChildren<CorrectOcrDialog*>().last();
    QTRY_VERIFY(!d->scanning());
    // The word is listed again: accepting it as it stood held only for the dialog that was closed,
    // unlike Ignore All, which holds for the window.
    ASSERT_EQ(d->list->count(), 1);
    // Undone meanwhile by other means: the word is not where the list says.
    ocr::correct_words(*w->session(), 1, {{0, "Scamed"}});
    d->box->setCurrentText("Scanned");
    // The row was made for "Scaned", but the layer now has "Scamed" in that place. The correction
    // is refused without a step and the page is read again, so the one row expected below is for
    // the word really there.
    d->correct();
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_EQ(ocr_texts(w), (QStringList{"Scamed", "page"}));
    QTRY_VERIFY(!d->scanning());
    ASSERT_EQ(d->list->count(), 1);
    d->box->setCurrentText("");
    d->correct();  // empty removes the word
    QTRY_VERIFY(!d->scanning());
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(ocr_texts(w), QStringList{"page"});
    w->undo_stack()->undo();
    // The removed word returns to its old place before "page", not to the end of the layer.
    EXPECT_EQ(ocr_texts(w), (QStringList{"Scamed", "page"}));
    d->close();
}

// British spellings in recognized text are no suspects; a word the user just wrote in is
// not listed again, in Correct Recognized Text nor in Check Spelling.
TEST_F(SpellingWindowTest, BritishSpellingsPassAndAWordJustWrittenIsNotListedAgain)
{
    // The page's own text has no mistake, so any suspect comes from the recognized layer added
    // below.
    const QString path = write_file(dir, "british.pdf", text_pdf({PageSpec{.items = {{72, 720, 12, "Report"}}}}));
    {
        auto session = PdfSession::open(path);
        ocr::insert_ocr_text(*session, 0,
                             {{QRectF(72, 300, 60, 14), "Harbour"}, {QRectF(140, 300, 60, 14), "kilometres"},
                              {QRectF(210, 300, 60, 14), "analysed"}, {QRectF(280, 300, 60, 14), "Scaned"}});
        session->save();
    }
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    w->act_correct_ocr->trigger();
    auto* d = w->findChildren<CorrectOcrDialog*>().last();
    QTRY_VERIFY(!d->scanning());
    // The British list may be missing, and then the British words may be listed too. The exact
    // count is therefore checked only when the list is there.
    if (spelling::british_available()) {
        ASSERT_EQ(d->list->count(), 1);
        EXPECT_EQ(d->list->item(0)->text(), QStringLiteral("Scaned  —  page 1"));
    }
    // "Scaned" was inserted last, so it is the last row whether or not the British words are
    // listed before it.
    d->list->setCurrentRow(d->list->count() - 1);
    ASSERT_EQ(d->suspects.value(d->list->currentRow()).text, QStringLiteral("Scaned"));
    // A name the dictionary doesn't know, typed by the user.
    d->box->setCurrentText("Skannex");
    d->correct();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    QTRY_VERIFY(!d->scanning());
    // Each row begins with its word, so comparing the start is enough whatever page it names.
    for (int i = 0; i < d->list->count(); ++i)
        EXPECT_FALSE(d->list->item(i)->text().startsWith(QStringLiteral("Skannex"))) << i;
    d->close();

    w->act_spelling->trigger();
    auto* check = w->findChildren<SpellingDialog*>().last();
    // Check Spelling still lists "Skannex", which was written in the other dialog. What it leaves
    // out afterwards is "Skannexo", the word written through itself.
    ASSERT_GE(row_of(check, "ocr"), 0);
    EXPECT_EQ(check->issues[row_of(check, "ocr")].word, QStringLiteral("Skannex"));
    change_to(check, "ocr", "Skannexo");
    EXPECT_EQ(w->undo_stack()->count(), 2);
    EXPECT_EQ(row_of(check, "ocr"), -1);
    check->close();
}

TEST_F(SpellingWindowTest, ReturnInCorrectRecognizedTextWritesWhatWasTypedOnce)
{
    MainWindow* w = make_window();
    w->open_file(planted("typed.pdf"));
    w->act_correct_ocr->trigger();
    auto* d = w->findChildren<CorrectOcrDialog*>().last();
    QTRY_VERIFY(!d->scanning());
    ASSERT_EQ(d->list->count(), 1);
    // The box needs a suggestion besides the recognized word, or the typing below would not show
    // that the entries leave it alone.
    ASSERT_GE(d->box->count(), 2) << "a suggestion is offered";
    QLineEdit* edit = d->box->lineEdit();
    edit->selectAll();
    // A shortened form of the recognized word stays as typed.
    QTest::keyClicks(edit, QStringLiteral("Scan"));
    // "Scan" is the beginning of "Scaned", so an editable combo box with its usual inline
    // completion would fill in the rest and put the mistake back.
    EXPECT_EQ(d->box->currentText(), QStringLiteral("Scan"));
    QTest::keyClick(edit, Qt::Key_Return);
    // Exactly one step: in a Qt dialog Return can reach the default button as well as the line
    // edit, and handling both would write the word twice.
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), QStringLiteral("Correct Recognized Text"));
    EXPECT_EQ(ocr_texts(w), (QStringList{"Scan", "page"}));
    QTRY_VERIFY(!d->scanning());
    EXPECT_EQ(d->status->text(), QStringLiteral("No more words to check."));
    w->undo_stack()->undo();
    EXPECT_EQ(ocr_texts(w), (QStringList{"Scaned", "page"}));
    d->close();
}

TEST_F(SpellingWindowTest, CorrectRecognizedTextReadsThePagesWhileTheDialogIsUsable)
{
    // Three scanned pages as img2pdf wraps them, each with words of the program's OCR layer.
    QString why;
    const QString picture = test::scanned_prose_png(dir, QStringLiteral("prose.png"), 100, 0, &why);
    // With no picture the second helper isn't called, so why still holds the reason the first one
    // gave for the skip message.
    const QString scan = picture.isEmpty() ? QString()
                                           : test::img2pdf_pdf(dir, QStringLiteral("scan.pdf"),
                                                               {picture, picture, picture}, &why);
    if (scan.isEmpty())
        GTEST_SKIP() << why.toStdString();
    {
        auto session = PdfSession::open(scan);
        // One mistake on each page, so each row expected below stands for one page that has been
        // read.
        const QList<QList<ocr::OcrWord>> layers{
            {{QRectF(72, 100, 60, 14), "Scaned"}, {QRectF(140, 100, 40, 14), "page"}},
            {{QRectF(72, 100, 40, 14), "The"}, {QRectF(120, 100, 60, 14), "recieved"}},
            {{QRectF(72, 100, 60, 14), "Scaned"}, {QRectF(140, 100, 40, 14), "copy"}}};
        for (int p = 0; p < layers.size(); ++p)
            ocr::insert_ocr_text(*session, p, layers[p]);
        session->save();
    }
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(scan));
    const auto rows = [](const CorrectOcrDialog* d) {
        QStringList out;
        for (int i = 0; i < d->list->count(); ++i)
            out << d->list->item(i)->text();
        return out;
    };

    // The dialog is up before any page is read; the rows come as the pages are done.
    w->act_correct_ocr->trigger();
    auto* d = w->findChildren<CorrectOcrDialog*>().last();
    // These checks hold only while the event loop has not run since the action was triggered.
    // Anything that processes events before them could let the first page finish.
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->scanning());
    EXPECT_EQ(d->list->count(), 0);
    EXPECT_EQ(d->status->text(), QStringLiteral("Checking page 1 of 3…"));
    QTRY_VERIFY(!d->scanning());
    EXPECT_EQ(rows(d), (QStringList{QStringLiteral("Scaned  —  page 1"), QStringLiteral("recieved  —  page 2"),
                                    QStringLiteral("Scaned  —  page 3")}));
    EXPECT_EQ(d->status->text(), QStringLiteral("3 words to check."));
    EXPECT_EQ(d->list->currentRow(), 0);

    // A correction is one step; its page is read again and the next word is current.
    d->box->setCurrentText(QStringLiteral("Scanned"));
    d->correct();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    QTRY_VERIFY(!d->scanning());
    // Only the corrected page's row goes; the rows of the other two pages are kept in page order.
    EXPECT_EQ(rows(d), (QStringList{QStringLiteral("recieved  —  page 2"), QStringLiteral("Scaned  —  page 3")}));
    EXPECT_EQ(d->list->currentRow(), 0);
    EXPECT_EQ(d->box->itemText(0), QStringLiteral("recieved"));
    // ocr_texts() reads the second page, so the first is read here directly.
    QStringList first;
    for (const ocr::LayerWord& word : ocr::ocr_words(w->session()->doc(), 0))
        first << word.text;
    EXPECT_EQ(first, (QStringList{"Scanned", "page"}));

    // Read again and corrected at once (the later pages may still be on their way): they
    // still arrive, and the corrected word does not come back.
    d->start();
    ASSERT_TRUE(d->scanning());
    // Waits for one row, not for the end of the scan. The first page has no mistake left, so row 0
    // is "recieved" on page 2, and it is corrected while page 3 may still be unread.
    QTRY_VERIFY(d->list->count() >= 1);
    d->list->setCurrentRow(0);
    d->box->setCurrentText(QStringLiteral("received"));
    d->correct();
    QTRY_VERIFY(!d->scanning());
    EXPECT_EQ(rows(d), QStringList{QStringLiteral("Scaned  —  page 3")});

    // Closed while reading: the dialog goes and nothing arrives after it.
    w->act_correct_ocr->trigger();
    // QPointer turns null when the dialog is destroyed, so the wait below is for the deletion
    // itself and not just for the window to be hidden.
    QPointer<CorrectOcrDialog> closing = w->findChildren<CorrectOcrDialog*>().last();
    ASSERT_TRUE(closing->scanning());
    closing->close();
    QTRY_VERIFY(closing.isNull());
    // Handles the events still waiting, so a page result sent to the deleted dialog would show up
    // here.
    flush();
    d->close();
}

TEST_F(SpellingWindowTest, ACorrectionKeepsAnOfficeSubsetThatHasTheLetters)
{
    // LibreOffice embeds a subset that reaches its glyphs through character codes only.
    QString why;
    const QString path = libreoffice_pdf(dir, QStringLiteral("office.txt"), "We recieve goods daily.\n", &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (!tool_available(QStringLiteral("pdffonts")) || !tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdffonts and pdftotext (poppler-utils) aren't installed";
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    w->act_spelling->trigger();
    auto* d = w->findChildren<SpellingDialog*>().last();
    dialogs->answers = {QMessageBox::Yes};
    // "receive" has the same letters as "recieve", so the embedded subset already holds every
    // glyph the corrected line needs.
    change_to(d, "page", "receive");
    ASSERT_EQ(w->undo_stack()->count(), 1);
    const QString question = dialogs->boxes.last().text;
    EXPECT_TRUE(question.contains(QStringLiteral("It keeps its font, size and color"))) << question.toStdString();
    EXPECT_FALSE(question.contains(QStringLiteral("doesn't have every letter"))) << question.toStdString();
    ASSERT_TRUE(w->save());
    QByteArray fonts, text;
    ASSERT_EQ(run_tool(QStringLiteral("pdffonts"), {w->session()->path()}, &fonts), 0);
    // A Courier entry would mean that the line was written in a font brought in from outside,
    // against what the question promised.
    EXPECT_FALSE(fonts.contains("Courier")) << fonts.toStdString();
    ASSERT_EQ(run_tool(QStringLiteral("pdftotext"), {w->session()->path(), QStringLiteral("-")}, &text), 0);
    // The whole line is compared, because it is taken out and written again, and its character
    // codes must still map to readable text in another program.
    EXPECT_TRUE(text.contains("We receive goods daily.")) << text.toStdString();
    d->close();
}

}  // namespace vivuruzoriz::test
