#pragma once
// Filling forms on the page view: one clickable overlay per widget, the active widget and its
// one editor, moving in tab order across pages, toggling, picking choices, push buttons,
// clearing and flattening, and settling a hybrid form's XFA copy before a save. Every value
// change is one undo step; form scripts never run.
#include "core/document/session.h"
#include "core/forms/fields.h"
#include "core/forms/xfa.h"
#include "core/mupdf/document.h"
#include "ui/services/roles.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <tuple>
#include <utility>

class QLineEdit;
class QMenu;

namespace vivuruzoriz {

class FormController;
class FormsPanel;
using FormControllerRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries, FeatureActions>;

using forms::field_key;
using forms::split_key;

// Full name and text of every fillable field, as a hybrid form's XFA data takes them.
QList<QPair<QString, QString>> xfa_values(const QList<forms::FormField>& fields);
// The size the widget draws its text at, so the editor over it shows the same.
double appearance_text_size(const mupdf::Document& doc, int xref, const QRectF& rect, bool multiline);
QString editor_style();
// Style sheets take whole pixels only, and field sizes are often fractional: the editor's text
// size goes on its font. In the page view one pixel of an editor is one point of the page.
void set_editor_size(QWidget* editor, double size);
// Only web and mail addresses leave the program; anything else could start a program or
// reach into files.
bool opens_in_browser(const QString& address);

// Clear Form and Flatten Form in the window's menus.
void install_form_filling(FormControllerRoles window, FormController& forms);

// What an editor holds when it is written: a value, a refusal for the user, or nothing when
// the editor is gone.
struct EditorRead {
    std::optional<forms::FieldValue> value;
    QString error;
};
using EditorReader = std::function<EditorRead()>;

class FormController : public QObject {
    Q_OBJECT
public:
    // The Fill Form panel lists the fields and follows the active one.
    FormController(FormControllerRoles window, FormsPanel* panel);

    PdfSession* session() const;
    const QList<forms::FormField>& fields() const { return fields_; }
    const forms::FormField* field(const QString& name) const;
    std::optional<QString> active() const { return active_; }
    // An editor whose value a commit would write.
    bool editor_live() const { return editor_value_.has_value(); }
    QPointer<QMenu> choices_menu;

    // first: the document was just opened, not shown again after another tab; only then
    // are its old-style buttons offered for updating and an XFA form reported.
    void document_opened(bool first = true);
    void refresh();
    void values_changed(const QSet<QString>& names);
    void activate(const QString& key, bool toggle);
    void deactivate();
    void move(bool forward);
    void commit();
    void cancel_edit() { deactivate(); }
    void set_value(const QString& name, const forms::FieldValue& value);
    void press_button(const forms::FormField& field, const QString& key);
    void clear_form();
    bool choose_picture(const QString& name, int xref, const std::optional<QString>& path = std::nullopt);
    bool flatten();
    bool before_save();
    // What the last before_save has to tell once the file is written (empty: nothing); the
    // save shows it with its own message, which would otherwise replace it at once.
    QString take_save_warning() { return std::exchange(save_warning_, QString()); }

    // The editors.
    void _open_editor(const forms::FormField& field, const QString& key, bool open_choices);
    QMenu* show_choices(const forms::FormField& field, const QString& key, QLineEdit* edit = nullptr);
    void open_active_choices(QWidget* widget);
    void commit_keep_open();
    // The shown editor and the widget in it that takes the keyboard.
    QWidget* editor() const { return editor_widget_; }
    QWidget* editor_input() const { return editor_input_; }

    // Where an allowed address goes; tests watch it instead of starting a browser.
    std::function<void(const QUrl&)> open_url;

    void _on_clicked(const QString& key);
    void _on_key(const QString& key, int key_code);

signals:
    // Field looks on this page changed: the page lists draw it again.
    void pageRedrawn(int page);
    // A form's Print button was pressed.
    void printRequested();

private:
    // False when the editor's entry was refused and the editor stays.
    bool commit_();
    void show_overlays_();
    void status_(const QString& text, int ms);
    // Says once that the form's scripts don't run: as it opens (no name), or on the first
    // change of a field that a script works from or checks.
    void tell_scripts_(const std::optional<QString>& changed);
    void drop_editor_();
    void hide_stored_passwords_();
    void show_stored_values_();
    void schedule_stored_values_();
    // The next slice of the document's stored values, or all that are left.
    void draw_stored_values_(Document* doc, bool all);
    void install_editor_(QWidget* shown, QWidget* input, bool single_line, EditorReader reader, const QString& key);
    void toggle_(const forms::FormField& field, const QString& key);
    bool pick_in_list_(const forms::FormField& field, const QString& key);
    std::optional<std::pair<QRectF, double>> list_lines_(const forms::FormField& field, const QString& key) const;
    void open_address_(const QString& address);
    // Refuses values the field cannot take before anything is pushed.
    std::optional<QString> refusal_(const forms::FormField& field, const forms::FieldValue& value) const;
    std::tuple<QWidget*, QLineEdit*, EditorReader> date_editor_(const forms::FormField& field, const QString& style,
                                                               const QString& key);

    FormControllerRoles window_;
    FormsPanel* panel_;
    QList<forms::FormField> fields_;
    QHash<QString, qsizetype> by_name_;
    QStringList stops_;
    std::optional<QString> active_;
    std::optional<EditorReader> editor_value_;
    QPointer<QWidget> editor_widget_;
    QPointer<QWidget> editor_input_;
    std::optional<bool> xfa_decision_;
    QString save_warning_;
    bool committing_ = false;
    bool stored_values_queued_ = false;
};

// Tab, Escape, Return and the choice keys of an open editor, and writing it when the focus
// leaves for a click elsewhere or another window.
class FieldKeyFilter : public QObject {
    Q_OBJECT
public:
    FieldKeyFilter(FormController* controller, bool single_line, QObject* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<FormController> controller_;
    bool single_line_;
};

}  // namespace vivuruzoriz
