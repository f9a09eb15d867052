#pragma once
// Check Spelling: every misspelled word of the shown document with suggestions; Change
// puts the correction back into the comment, form field, page text line or recognized
// text it came from, each as one undo step.
//
// The list belongs to the document that was shown when the check ran: Change is disabled
// while another document is shown or after it was closed, and an issue whose text changed
// since the check (an undo, an edit) is checked again instead of being rewritten.
#include "core/spelling/issues.h"
#include "ui/services/roles.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vivuruzoriz {

class Document;
class FormController;
class MarkupController;
using SpellingDialogRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;

// "ABCDEF+Calibri-Bold" -> "Calibri-Bold".
QString _font_label(const QString& font);
// The text cut to limit characters with "…".
QString _short(const QString& text, int limit = 60);

class SpellingDialog : public QDialog {
    Q_OBJECT

public:
    // A correction goes into a field through forms and into a comment through markup.
    SpellingDialog(SpellingDialogRoles window, spelling::Speller& speller, FormController* forms,
                   MarkupController* markup);

    void start();

    QCheckBox* page_text;
    QListWidget* list;
    QLabel* context;
    QListWidget* suggestions;
    QLineEdit* replacement;
    QPushButton *ignore, *ignore_all, *add_word, *change, *go_to;
    QLabel* status;
    QPushButton *close_button, *dictionaries;

    QList<spelling::Issue> issues;

    void do_change();

private:
    void fill_(int row);
    void show_issue_();
    void drop_where_(const QString& word);
    bool document_shown_() const;
    void update_change_();
    void change_page_(const spelling::Issue& issue, const QString& word, const QString& new_text);
    const spelling::Issue* current_() const;
    void remember_written_(const QString& replacement);

    SpellingDialogRoles w_;
    FormController* forms_;
    MarkupController* markup_;
    spelling::Speller& speller_;
    std::weak_ptr<Document> document_;
    // Words the user wrote in with Change, in lower case: the user chose them, so the checks
    // that follow don't list them again.
    QSet<QString> written_;
};

}  // namespace vivuruzoriz
