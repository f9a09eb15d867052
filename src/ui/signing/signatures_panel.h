#pragma once
// The Signatures dock: every digital signature of the shown document with its verdict,
// signer, time and details, and the buttons that sign and check again.
#include "core/signing/digital.h"
#include "ui/services/roles.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QTreeWidget>
#include <QWidget>

namespace vivuruzoriz {

using SignaturesPanelRoles = Roles<DocumentSteps, UserMessages>;

struct VerdictStyle {
    QString text;
    QString color;
};
VerdictStyle verdict_style(signing::Verdict verdict);

// The one the summary speaks for: the latest in verdict order, the first of equals.
const signing::SignatureStatus* worst_status(const QList<signing::SignatureStatus>& statuses);

class SignaturesPanel : public QWidget {
    Q_OBJECT
public:
    explicit SignaturesPanel(SignaturesPanelRoles window);
    // Replaces the list; an error takes the summary line.
    void show_statuses(const QList<signing::SignatureStatus>& statuses, const QString& error = {});

    QLabel* summary = nullptr;
    QTreeWidget* list = nullptr;
    QLabel* hint = nullptr;
    QPushButton* sign_button = nullptr;
    QPushButton* check_button = nullptr;

private:
    SignaturesPanelRoles window_;
};

}  // namespace vivuruzoriz
