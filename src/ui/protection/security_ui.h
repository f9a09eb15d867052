#pragma once
// The Protect tool's advanced security options: the document's security method, the
// Security Properties dialog, security envelopes and saved security policies.
#include "core/security/policies.h"
#include "ui/services/roles.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>

namespace vivuruzoriz {

using SecurityUiRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries, FeatureActions>;

class SecurityUi {
public:
    explicit SecurityUi(SecurityUiRoles window);

    // "none", "password" or "certificate" from the first Security Properties row.
    QString current_method() const;
    void show_method();
    void set_method(const QString& key);
    void properties_dialog();
    void envelope_dialog();
    void policies_dialog();
    // True when a command was pushed.
    bool apply_policy(const security::SecurityPolicy& policy);

    SecurityUiRoles window() const { return window_; }

    // Checkable, exclusive; data() is the method key; in the order none, password, certificate.
    QList<QAction*> method_actions;
    QActionGroup* method_group = nullptr;
    // The advanced options' entries.
    QAction* properties_action = nullptr;
    QAction* envelope_action = nullptr;
    QAction* policies_action = nullptr;

private:
    SecurityUiRoles window_;
};

// What protects the document, with a way to change it.
class SecurityPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    explicit SecurityPropertiesDialog(SecurityUi* ui);
    QPushButton* change_button = nullptr;
    bool change_wanted = false;
};

}  // namespace vivuruzoriz
