/*
 * Lists the misspelled words of the shown document and corrects them one at a time. start() scans,
 * fill_() shows the result, and the current row decides the context, the suggestions and which
 * buttons work; a row number is also the index into issues. do_change() makes sure the document
 * and the word are still the ones scanned, then sends the correction to the comment, form field,
 * OCR layer or page text it came from. After a change everything is scanned again, as stored
 * positions and texts may no longer hold.
 */
#include "ui/spelling/spelling_dialog.h"

#include "core/editing/line_edits.h"
#include "core/editing/text_fonts.h"
#include "core/forms/fields.h"
#include "core/pages/page_coords.h"
#include "core/recognition/ocr.h"
#include "core/spelling/ocr_correct.h"
#include "core/base/error_log.h"
#include "ui/commands/content_commands.h"
#include "ui/forms/fill_form_panel.h"
#include "ui/forms/form_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/document.h"
#include "ui/spelling/correct_ocr_dialog.h"
#include "ui/spelling/dictionary_dialog.h"
#include "ui/viewer/page_view.h"

#include <QMainWindow>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPushButton>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>

namespace vivuruzoriz {

namespace {

const QString LAYER = QStringLiteral("spelling");
const QColor MARK_COLOR(230, 40, 40);

QString kind_label(const QString& where)
{
    if (where == u"comment")
        return QStringLiteral("comment");
    if (where == u"field")
        return QStringLiteral("form field");
    if (where == u"page")
        return QStringLiteral("page text");
    return QStringLiteral("OCR text");
}

QString count_text(qsizetype n)
{
    return QStringLiteral("%1 %2 to check.").arg(n).arg(n == 1 ? QStringLiteral("word") : QStringLiteral("words"));
}

}  // namespace

// A subset font has six letters and a plus sign before its name: "ABCDEF+Garamond" has the plus at
// index 6 and is shown as "Garamond". The size check keeps the index in range and leaves "ABCDEF+"
// alone, since nothing would remain of it.
QString _font_label(const QString& font)
{
    if (font.size() > 7 && font[6] == u'+')
        return font.mid(7);
    return font;
}

// The ellipsis counts towards the limit: with a limit of 10, a text of 12 characters is cut to 9
// plus the ellipsis.
QString _short(const QString& text, int limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit - 1) + QStringLiteral("…");
}

SpellingDialog::SpellingDialog(SpellingDialogRoles window, spelling::Speller& speller, FormController* forms,
                               MarkupController* markup)
    : QDialog(window.messages().frame()), w_(window), forms_(forms), markup_(markup), speller_(speller)
{
    setWindowTitle(QStringLiteral("Check Spelling"));
    setMinimumSize(520, 460);
    auto* layout = new QVBoxLayout(this);
    page_text = new QCheckBox(QStringLiteral("Also check the page text"), this);
    page_text->setChecked(true);
    layout->addWidget(page_text);
    layout->addWidget(new QLabel(QStringLiteral("Misspelled:"), this));
    list = new QListWidget(this);
    layout->addWidget(list, 1);
    context = new QLabel(this);
    context->setWordWrap(true);
    layout->addWidget(context);
    layout->addWidget(new QLabel(QStringLiteral("Suggestions:"), this));
    suggestions = new QListWidget(this);
    layout->addWidget(suggestions);
    replacement = new QLineEdit(this);
    layout->addWidget(replacement);
    auto* buttons = new QHBoxLayout;
    ignore = new QPushButton(QStringLiteral("Ignore"), this);
    ignore_all = new QPushButton(QStringLiteral("Ignore All"), this);
    add_word = new QPushButton(QStringLiteral("Add to Dictionary"), this);
    change = new QPushButton(QStringLiteral("Change"), this);
    go_to = new QPushButton(QStringLiteral("Go To"), this);
    for (QPushButton* b : {ignore, ignore_all, add_word, change, go_to})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    status = new QLabel(this);
    layout->addWidget(status);
    auto* bottom = new QHBoxLayout;
    dictionaries = new QPushButton(QStringLiteral("Dictionaries…"), this);
    dictionaries->setToolTip(QStringLiteral("Word lists (medical, legal, technical, names…) and your own words"));
    close_button = new QPushButton(QStringLiteral("Close"), this);
    bottom->addWidget(dictionaries);
    bottom->addStretch(1);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);

    connect(page_text, &QCheckBox::toggled, this, [this] { start(); });
    connect(list, &QListWidget::currentRowChanged, this, [this] { show_issue_(); });
    // The text is empty when there is no current suggestion, as after clear(); the replacement box
    // is then left alone.
    connect(suggestions, &QListWidget::currentTextChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            replacement->setText(text);
    });
    connect(suggestions, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        replacement->setText(item->text());
        // The list can still be double-clicked while Change is disabled, so the button's state is
        // asked here.
        if (change->isEnabled())
            do_change();
    });
    connect(ignore, &QPushButton::clicked, this, [this] {
        const int row = list->currentRow();
        if (row < 0 || row >= issues.size())
            return;
        // Only this occurrence leaves the list and the speller isn't told, so the next start() can
        // find it again. After the removal the same row number stands for the following word.
        issues.removeAt(row);
        fill_(row);
    });
    connect(ignore_all, &QPushButton::clicked, this, [this] {
        if (const spelling::Issue* issue = current_()) {
            // Copied because current_() points into issues, and drop_where_() removes entries from
            // it.
            const QString word = issue->word;
            speller_.ignore_all(word);
            drop_where_(word);
        }
    });
    connect(add_word, &QPushButton::clicked, this, [this] {
        const spelling::Issue* issue = current_();
        if (!issue)
            return;
        const QString word = issue->word;
        try {
            speller_.add_word(word);
        } catch (...) {
            w_.messages().report_error(QStringLiteral("Add to Dictionary"), std::current_exception());
        }
        drop_where_(word);
    });
    connect(change, &QPushButton::clicked, this, [this] { do_change(); });
    connect(go_to, &QPushButton::clicked, this, [this] {
        const spelling::Issue* issue = current_();
        if (!issue || !document_shown_())
            return;
        w_.pages().page_view()->go_to_page(issue->page);
        // An issue without a rectangle only gets its page shown. The rectangle is in page
        // coordinates and must be converted for the view.
        if (issue->rect && w_.steps().session())
            w_.pages().page_view()->set_highlights(LAYER,
                                     {{issue->page, {to_display(page_geometry(*w_.steps().session(), issue->page), *issue->rect)}}},
                                     MARK_COLOR);
    });
    connect(dictionaries, &QPushButton::clicked, this, [this] {
        // Lists and own words may have changed in there, so the old issues can't be kept.
        DictionaryDialog(w_, speller_).exec();
        start();
    });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    // finished covers the Close button, Escape and the title bar alike.
    connect(this, &QDialog::finished, this, [this] { w_.pages().page_view()->clear_highlights(LAYER); });
    // Another document shown, or this one closed: Change must not reach it.
    connect(w_.steps().undo_stacks(), &QUndoGroup::activeStackChanged, this, [this] { update_change_(); });

    start();
}

bool SpellingDialog::document_shown_() const
{
    // lock() fails once the document is gone. While doc is held its address can't be reused, so
    // the pointer comparison can't mistake a new document for the old one.
    const std::shared_ptr<Document> doc = document_.lock();
    return doc && w_.steps().shown_document() == doc.get() && doc->session;
}

// The pointer is valid only until issues changes; copy what is needed before removing entries or
// calling start(). Null when no row is current.
const spelling::Issue* SpellingDialog::current_() const
{
    const int row = list->currentRow();
    return row >= 0 && row < issues.size() ? &issues[row] : nullptr;
}

void SpellingDialog::start()
{
    issues.clear();
    document_.reset();
    if (w_.steps().shown_document()) {
        // shown_document() gives a plain pointer, so the shared pointer to the same document is
        // looked up to make the weak one.
        for (const auto& doc : w_.steps().window_documents())
            if (doc.get() == w_.steps().shown_document())
                document_ = doc;
        try {
            issues = spelling::find_issues(*w_.steps().session(), speller_, page_text->isChecked());
            // Leaves out words the user has already written as corrections. The comparison ignores
            // case: after "iPhone" was written, "iphone" isn't listed either.
            issues.removeIf([this](const spelling::Issue& i) { return written_.contains(i.word.toLower()); });
        } catch (...) {
            w_.messages().report_error(QStringLiteral("Check Spelling"), std::current_exception());
        }
    }
    fill_(0);
}

void SpellingDialog::fill_(int row)
{
    // clear() and setCurrentRow() would each run show_issue_(), the first while rows and issues
    // don't match. It is called once at the end instead.
    const QSignalBlocker block(list);
    list->clear();
    for (const spelling::Issue& issue : issues)
        list->addItem(QStringLiteral("%1  —  page %2, %3").arg(issue.word).arg(issue.page + 1).arg(kind_label(issue.where)));
    status->setText(issues.isEmpty() ? QStringLiteral("No spelling mistakes found.") : count_text(issues.size()));
    // Removing the last of three issues passes row 2 with two left, and row 1 becomes current. An
    // empty list is handled apart because std::clamp needs an upper bound that isn't below the
    // lower one.
    list->setCurrentRow(issues.isEmpty() ? -1 : std::clamp(row, 0, int(issues.size()) - 1));
    show_issue_();
}

void SpellingDialog::drop_where_(const QString& word)
{
    const int row = list->currentRow();
    // Ignoring "Teh" also removes "teh" and "TEH".
    issues.removeIf([&](const spelling::Issue& i) { return i.word.compare(word, Qt::CaseInsensitive) == 0; });
    fill_(row);
}

void SpellingDialog::show_issue_()
{
    suggestions->clear();
    replacement->clear();
    const spelling::Issue* issue = current_();
    context->setText(issue ? issue->context() : QString());
    for (QPushButton* b : {ignore, ignore_all, add_word, change, go_to})
        b->setEnabled(issue != nullptr);
    change->setToolTip(QString());
    if (!issue)
        return;
    // Must come after the loop above, which enables Change for any issue; this may disable it
    // again.
    update_change_();
    const QStringList found = speller_.suggestions(issue->word, 6);
    suggestions->addItems(found);
    // Making the first suggestion current fills the replacement box through currentTextChanged.
    // Without suggestions the misspelled word itself is put there to be edited.
    if (!found.isEmpty())
        suggestions->setCurrentRow(0);
    else
        replacement->setText(issue->word);
}

// Runs for a newly selected issue and also when the active undo stack changes, so it sets both the
// button and its tooltip in each case. The document check comes first because the OCR check reads
// the session.
void SpellingDialog::update_change_()
{
    const spelling::Issue* issue = current_();
    if (!issue)
        return;
    if (!document_shown_()) {
        change->setEnabled(false);
        change->setToolTip(QStringLiteral("These words were found in another document; show it again to change them."));
        return;
    }
    change->setEnabled(true);
    change->setToolTip(QString());
    if (issue->where == u"ocr") {
        if (!ocr::page_has_ocr(w_.steps().session()->doc(), issue->page)) {
            change->setEnabled(false);
            change->setToolTip(QStringLiteral(
                "This word is in invisible text over a scanned picture that other software recognized; "
                "VivuruzoRIZ can only correct its own OCR text."));
        } else {
            change->setToolTip(QStringLiteral(
                "This word is in the invisible recognized (OCR) text over a scanned picture: Change corrects that "
                "text, so search and copy find the right word. The picture stays as it is."));
        }
    }
}

void SpellingDialog::do_change()
{
    const spelling::Issue* current = current_();
    const QString word = replacement->text().trimmed();
    if (!current || word.isEmpty() || !document_shown_() || !change->isEnabled())
        return;
    // Typing still open in a field's editor is written first: the check below then sees it,
    // and the editor can't overwrite the correction later.
    if (current->where == u"field")
        forms_->commit();
    // Looked up again because commit() may have changed the document or the list; the pointer
    // taken above is not used past this point.
    if (!document_shown_() || !current_())
        return;
    // A copy, since start() clears issues while this one is still in use.
    const spelling::Issue issue = *current_();
    PdfSession& session = *w_.steps().session();
    // Stays false when the check throws, so a failed check leads to a new scan and not to a
    // change.
    bool current_still = false;
    try {
        current_still = spelling::issue_is_current(session, issue);
    } catch (...) {
        log_recovered(QStringLiteral("Checking whether a spelling issue is still current"), std::current_exception(),
                      QStringLiteral("It is treated as changed and the text is checked again."));
    }
    if (!current_still) {
        start();
        // start() has just written the count, so the notice goes before it: "… checked again. 3
        // words to check."
        status->setText(QStringLiteral("The text changed since the check, so it was checked again. ") + status->text());
        return;
    }
    // The whole text with this one occurrence replaced. Comments and fields are set as a whole,
    // while the OCR layer needs only the word.
    const QString new_text = spelling::replace_word(issue.text, issue, word);
    bool changed = false;
    if (issue.where == u"comment") {
        markup_->set_text(issue.target, new_text);
        changed = true;
    } else if (issue.where == u"field") {
        // As if typed into the field: the form controller's refusals (length, the signed-
        // document question) and its one step. It pushes nothing when it refuses, doesn't
        // know the field or the field already holds the text.
        QUndoStack* stack = w_.steps().undo_stack();
        // The index and not the count: with 5 steps of which one is undone, a push drops the
        // undone step and the count stays 5, but the index goes from 4 to 5.
        const int before = stack->index();
        // Kept so that an older message in the status bar isn't shown as the reason for this
        // refusal.
        const QString message = w_.messages().status_text();
        forms_->set_value(issue.target, forms::FieldValue(new_text));
        changed = stack->index() != before;
        // A refusal shows in the window's status bar, which the dialog may cover.
        if (!changed && w_.messages().status_text() != message)
            status->setText(w_.messages().status_text());
    } else if (issue.where == u"ocr") {
        const int page = issue.page;
        const QRectF rect = *issue.rect;
        const QString old_word = issue.word;
        // The word is addressed by its rectangle and old spelling. The lambda takes copies, so it
        // doesn't rely on the issue list.
        changed = correct_recognized_text(w_, page, [=](PdfSession& s) {
            return ocr::correct_at(s, page, rect, old_word, word);
        });
    } else if (issue.where == u"page") {
        changed = false;
        // Asks the user and, once the change is made, remembers the word and scans again itself,
        // so the shared ending below is skipped.
        change_page_(issue, word, new_text);
        return;
    }
    // When nothing changed, the list and the typed replacement stay for another try.
    if (changed) {
        remember_written_(word);
        start();
    }
}

// Without this, a correction the dictionaries don't know would be listed as misspelled by the scan
// that follows it. It is stored word by word, because issues are matched by single words: "data
// base" is kept as "data" and "base".
void SpellingDialog::remember_written_(const QString& replacement)
{
    for (const auto& [start, length] : spelling::word_runs(replacement))
        written_.insert(replacement.mid(start, length).toLower());
}

void SpellingDialog::change_page_(const spelling::Issue& issue, const QString& word, const QString& new_text)
{
    if (!issue.line)
        return;
    const editing::TextLine line = *issue.line;
    PdfSession& session = *w_.steps().session();
    std::optional<QString> other_font;
    try {
        // Empty when the line can keep its own font; otherwise the name of the font the whole line
        // will be drawn in. It is found out beforehand so the question can tell the user how the
        // look will change.
        other_font = editing::font_change(session.doc(), line, new_text);
    } catch (...) {
        w_.messages().report_error(QStringLiteral("Change Page Text"), std::current_exception());
        return;
    }
    const QString first = QStringLiteral("This edits the PDF's own text: the line \"%1\" on page %2 is taken out and "
                                         "written again with \"%3\" changed to \"%4\".")
                              .arg(_short(line.text))
                              .arg(issue.page + 1)
                              .arg(issue.word, word);
    const QString second =
        other_font ? QStringLiteral("The line's own font (%1) doesn't have every letter of the correction (PDFs often "
                                    "hold only the letters they use), so the whole line will be drawn in %2 instead, "
                                    "at the same size and color. Its look will change; you can restyle it with Edit PDF.")
                         .arg(_font_label(line.font), *other_font)
                   : QStringLiteral("It keeps its font, size and color, but the words after the change may shift a "
                                    "little (the spacing comes from the font, not from the original layout).");
    if (!w_.messages().ask(QStringLiteral("Change Page Text"),
                 first + QStringLiteral("\n\n") + second + QStringLiteral("\n\nYou can undo it (Ctrl+Z). Change it?")))
        return;
    // The document is checked again because the shown one may have changed while the question was
    // open. The signature question comes last, before anything is written.
    if (!document_shown_() || !w_.steps().confirm_signature_change())
        return;
    try {
        // line and new_text are copied into the edit, so it stays usable after this function
        // returns and start() has cleared the issues.
        auto command = PageContentCommand::applied(
            w_, {issue.page}, [line, new_text](PdfSession& s) { editing::replace_line(s, line, new_text); },
            QStringLiteral("Correct Spelling"));
        // release() hands the command over; it must not be used or deleted here afterwards.
        w_.steps().push_command(command.release());
    } catch (const PdfError& e) {
        w_.messages().show_message(QStringLiteral("Change Page Text"), e.message());
        return;
    } catch (...) {
        w_.messages().report_error(QStringLiteral("Change Page Text"), std::current_exception());
        return;
    }
    // Reached only once the step is pushed: after a refusal or an error the list and the
    // remembered words stay as they were.
    remember_written_(word);
    start();
}

}  // namespace vivuruzoriz
