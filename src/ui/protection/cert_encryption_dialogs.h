#pragma once
// Certificate encryption in the window: choosing the people a file is encrypted for, and
// opening a file encrypted for certificates with one's own Digital ID.
#include "core/document/cert_encryption.h"
#include "ui/services/roles.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QListWidget>
#include <QPushButton>

#include <optional>

namespace vivuruzoriz {

using CertEncryptionDialogsRoles = Roles<UserLibraries>;

inline const QString CERT_FILTER = QStringLiteral("Certificates (*.cer *.crt *.pem *.der)");
inline const QString PFX_FILTER = QStringLiteral("Digital IDs (*.pfx *.p12)");

class EncryptCertificateDialog : public QDialog {
    Q_OBJECT
public:
    EncryptCertificateDialog(CertEncryptionDialogsRoles window, const std::optional<CertificateProtection>& current,
                             QWidget* parent = nullptr);

    // Appends the certificate unless the same bytes are listed already.
    void add_recipient(const QByteArray& der);
    void add_certificate_file();
    void add_me();
    void remove_selected();
    CertificateProtection protection() const;
    void accept() override;

    QList<QByteArray> recipients;
    QListWidget* list = nullptr;
    QPushButton* add_file_button = nullptr;
    QPushButton* add_me_button = nullptr;
    QPushButton* add_windows_button = nullptr;
    QPushButton* remove_button = nullptr;
    QList<QCheckBox*> boxes;
    QLabel* error_line = nullptr;
    QPushButton* encrypt_button = nullptr;

private:
    void redraw_();
    CertEncryptionDialogsRoles window_;
};

class OpenWithDigitalIdDialog : public QDialog {
    Q_OBJECT
public:
    OpenWithDigitalIdDialog(CertEncryptionDialogsRoles window, const QString& path, const QString& error, QWidget* parent = nullptr);

    QLineEdit* digital_id = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* browse = nullptr;
    QLabel* error_line = nullptr;
    QPushButton* open_button = nullptr;
};

}  // namespace vivuruzoriz
