#pragma once
// The Text Stamp editor and the Stamps and Seals manager over the profile's stamp library.
#include "core/markup/stamps.h"
#include "ui/services/roles.h"

#include <QColor>
#include <QDialog>
#include <QList>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace vivuruzoriz {

class MarkupController;
using StampDialogsRoles = Roles<DocumentSteps, UserMessages, UserLibraries>;

inline const QString TILE_STYLE_LABEL = QStringLiteral("Shaded tile, like the built-in stamps");
inline const QString CLASSIC_STYLE_LABEL = QStringLiteral("Outlined text with a border");

QColor stamp_qcolor(const StampColor& color);

class StampEditorDialog : public QDialog {
    Q_OBJECT
public:
    StampEditorDialog(StampDialogsRoles window, const StampSpec& record, QWidget* parent = nullptr);

    // The record the fields describe.
    StampSpec spec() const;

    StampDialogsRoles window;
    QLineEdit* name = nullptr;
    QLineEdit* main_text = nullptr;
    QLineEdit* second_line = nullptr;
    QList<QPushButton*> token_buttons;
    QPushButton* color_button = nullptr;
    QComboBox* style = nullptr;
    QComboBox* font = nullptr;
    QCheckBox* bold = nullptr;
    QComboBox* border = nullptr;
    QSpinBox* rotation = nullptr;
    QSpinBox* opacity = nullptr;
    QLabel* preview = nullptr;
    QLabel* error_line = nullptr;
    QPushButton* save_button = nullptr;

    void set_color(const StampColor& color);
    StampColor color() const { return color_; }

private:
    void refresh_();
    void pick_color_();
    void save_();

    StampSpec base_;
    StampColor color_;
};

// The shared commands of the manager and the Custom Stamps menu: the new record, or none
// when the user cancelled or the stamp could not be made (the failure is reported).
std::optional<StampSpec> new_text_stamp(StampDialogsRoles window, QWidget* parent);
std::optional<StampSpec> import_seal(StampDialogsRoles window, QWidget* parent);

class StampManagerDialog : public QDialog {
    Q_OBJECT
public:
    // Place puts the chosen stamp on the page through `markup`.
    StampManagerDialog(StampDialogsRoles window, MarkupController* markup, QWidget* parent = nullptr);

    void populate(const std::optional<QString>& select = std::nullopt);
    std::optional<StampSpec> new_text_stamp();
    std::optional<StampSpec> import_seal();
    void edit_selected();
    void duplicate_selected();
    void delete_selected();
    void place_selected();

    StampDialogsRoles window;
    MarkupController* markup;
    QListWidget* list = nullptr;
    QPushButton* new_button = nullptr;
    QPushButton* import_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* duplicate_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* place_button = nullptr;
    QLabel* folder = nullptr;

private:
    std::optional<StampSpec> selected_() const;
    void update_buttons_();
};

}  // namespace vivuruzoriz
