#pragma once
// The Fill Form panel: every field of the shown document in tab order with its kind and
// value, how many required ones are still empty, an XFA note, and Clear Form and Flatten Form.
// A row activates its field through the form controller.
#include "core/forms/fields.h"
#include "core/forms/xfa.h"
#include "ui/services/roles.h"

#include <QCheckBox>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vivuruzoriz {

class FormController;
using FillFormPanelRoles = Roles<UserMessages, PageSelection, UserLibraries>;

// The kind as the panel names it.
QString kind_label(forms::FieldKind kind);
// The value as the panel shows it.
QString display_value(const forms::FormField& field);

class FormsPanel : public QWidget {
    Q_OBJECT
public:
    explicit FormsPanel(FillFormPanelRoles window);

    // xfa_kept: the user chose, at a save of this showing, to keep a hybrid form's XFA copy.
    void populate(const QList<forms::FormField>& fields, forms::XfaKind kind, bool xfa_kept = false);
    void update_values(const QList<forms::FormField>& fields);
    void select_field(const QString& name);

    QCheckBox* highlight;
    QTreeWidget* list;
    QLabel* status;
    QLabel* note;
    QPushButton* clear_button;
    QPushButton* flatten_button;
    // The controller the panel acts through; it sets itself here.
    FormController* forms = nullptr;

private:
    void update_status_(const QList<forms::FormField>& fields);
    void activate_(QTreeWidgetItem* item);
    void toggle_highlight_(bool on);

    FillFormPanelRoles window_;
};

}  // namespace vivuruzoriz
