#pragma once
// The dialogs of security envelopes and security policies.
#include "core/security/policies.h"
#include "ui/services/roles.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

namespace vivuruzoriz {

using SecurityDialogsRoles = Roles<DocumentSteps, UserMessages, UserLibraries>;
class SecurityUi;

class EnvelopeDialog : public QDialog {
    Q_OBJECT
public:
    explicit EnvelopeDialog(SecurityDialogsRoles window);

    QStringList files() const { return files_; }
    void add_files(const QStringList& paths);
    void accept() override;

    QListWidget* list = nullptr;
    QPushButton* add_files_button = nullptr;
    QPushButton* add_document_button = nullptr;
    QPushButton* remove_button = nullptr;
    QPlainTextEdit* note = nullptr;
    QRadioButton* password_choice = nullptr;
    QRadioButton* certificate_choice = nullptr;
    QPushButton* next_button = nullptr;

private:
    SecurityDialogsRoles window_;
    QStringList files_;
};

class PoliciesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PoliciesDialog(SecurityUi* ui);

    // Appends and saves.
    void add(const security::SecurityPolicy& policy);
    void new_policy(bool certificate);
    void from_document();
    void apply_selected();
    void delete_selected();

    QList<security::SecurityPolicy> policies;
    QLabel* skipped_line = nullptr;  // entries of the file that couldn't be read, or where they were kept
    QListWidget* list = nullptr;
    QPushButton* new_password_button = nullptr;
    QPushButton* new_certificate_button = nullptr;
    QPushButton* from_document_button = nullptr;
    QPushButton* apply_button = nullptr;
    QPushButton* delete_button = nullptr;

private:
    void save_();
    void redraw_();
    void update_buttons_();
    int selected_row_() const;
    // The typed name, or none when cancelled or empty; a taken name is asked again.
    std::optional<QString> ask_name_();
    SecurityUi* ui_;
    // The file held entries that couldn't be read: it is backed up before the first save.
    bool back_up_first_ = false;
};

}  // namespace vivuruzoriz
