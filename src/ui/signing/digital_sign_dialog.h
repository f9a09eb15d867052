#pragma once
// Choosing and unlocking the key that signs or certifies: a Digital ID file, a Windows
// certificate (on Windows) or a smart card or USB token through its PKCS#11 driver.
#include "core/signing/providers/base.h"
#include "ui/services/roles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

class QFormLayout;

namespace vivuruzoriz {

using DigitalSignDialogRoles = Roles<UserMessages, UserLibraries>;

// Where the token driver browser starts: the system's PKCS#11 module folder.
QString pkcs11_module_folder();

class DigitalSignDialog : public QDialog {
    Q_OBJECT
public:
    // Item data of the source box besides Windows thumbprints.
    static inline const QString FILE_SOURCE = QStringLiteral("file");
    static inline const QString TOKEN_SOURCE = QStringLiteral("token");

    DigitalSignDialog(DigitalSignDialogRoles window, QWidget* parent = nullptr, bool certify = false);
    // Opens the chosen key; on failure the message stays in the error line.
    bool unlock();
    void accept() override;

    std::shared_ptr<signing::SigningProvider> provider;
    QComboBox* source = nullptr;
    QLineEdit* certificate = nullptr;
    QPushButton* browse_certificate = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* driver = nullptr;
    QPushButton* browse_driver = nullptr;
    QLineEdit* pin = nullptr;
    QLineEdit* reason = nullptr;
    QLineEdit* location = nullptr;
    QComboBox* level = nullptr;
    QCheckBox* visible = nullptr;
    QCheckBox* show_image = nullptr;
    QLabel* timestamp_line = nullptr;
    QLabel* error_line = nullptr;
    QPushButton* accept_button = nullptr;

private:
    void source_changed_();
    void fail_(const QString& message);
    DigitalSignDialogRoles window_;
    bool certify_;
    QFormLayout* form_ = nullptr;
};

}  // namespace vivuruzoriz
