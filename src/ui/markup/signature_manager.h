#pragma once
// The Signatures and Initials dialog: the saved pictures of the profile, made, chosen as
// default, recoloured and deleted.
#include "core/signing/visual.h"
#include "ui/services/roles.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace vivuruzoriz {

class MarkupController;
using SignatureManagerRoles = Roles<UserMessages, UserLibraries>;

class SignatureManagerDialog : public QDialog {
    Q_OBJECT
public:
    // New Signature and New Initials ask through `markup`'s create_signature.
    SignatureManagerDialog(SignatureManagerRoles window, MarkupController* markup, QWidget* parent = nullptr);

    void populate();
    void recolor_selected(const signing::Rgb& rgb);

    SignatureManagerRoles window;
    MarkupController* markup;
    QListWidget* list = nullptr;
    QPushButton* new_signature = nullptr;
    QPushButton* new_initials = nullptr;
    QPushButton* use_default = nullptr;
    QPushButton* change_color = nullptr;
    QPushButton* remove = nullptr;
    QLabel* folder = nullptr;

private:
    void update_buttons_();
    QString selected_id_() const;
    void select_(const QString& sig_id);
    void create_(const QString& kind);
    void make_default_();
    void change_color_();
    void remove_();
};

}  // namespace vivuruzoriz
