#pragma once
// Edit Dictionary: switches word lists on and off, imports and removes lists, and edits the
// user's own words. Modal.
#include "core/spelling/speller.h"
#include "ui/services/roles.h"

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace vivuruzoriz {

using DictionaryDialogRoles = Roles<UserMessages, UserLibraries>;

class DictionaryDialog : public QDialog {
    Q_OBJECT

public:
    DictionaryDialog(DictionaryDialogRoles window, spelling::Speller& speller);

    // Asks for whatever is not given; true when a list was added.
    bool import_list(std::optional<QString> path = std::nullopt, std::optional<QString> name = std::nullopt);
    void remove_list();
    void add_own_word();
    void remove_own_words();

    QListWidget* lists;
    QPushButton *import_button, *remove_list_button;
    QListWidget* words;
    QLineEdit* word_box;
    QPushButton *add_button, *remove_button, *close_button;

private:
    void fill_lists_();
    void fill_words_();
    void lists_toggled_();

    DictionaryDialogRoles w_;
    spelling::Speller& speller_;
    bool filling_ = false;
};

}  // namespace vivuruzoriz
