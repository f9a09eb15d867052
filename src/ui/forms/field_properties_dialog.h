#pragma once
// The properties of one form field in Prepare Form: one form of the rows its kind has,
// checked before it closes. It never touches the document; the caller applies the
// edited description.
#include "core/forms/design.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace vivuruzoriz {

// Title words of each kind ("Text field", "Radio button group", ...).
QString field_kind_label(forms::FieldKind kind);
inline const QStringList FIELD_DATE_FORMATS{"mm/dd/yyyy", "m/d/yyyy", "mm/dd/yy", "dd/mm/yyyy",
                                      "yyyy-mm-dd", "mmm d, yyyy", "d mmmm yyyy"};

// The first `count` of `rects`, and while fewer, one more below the last with a gap of 8.
QList<forms::FieldRect> radio_rects(const QList<forms::FieldRect>& rects, int count);
// A button value from its text (at most 40 characters of whole words), free among `taken`.
QString value_from_label(const QString& label, int number, const QSet<QString>& taken);

// One button of a radio group in the editor.
class ButtonRow : public QWidget {
    Q_OBJECT
public:
    ButtonRow(const QString& label, const QString& value, const std::optional<forms::FieldRect>& place,
              std::optional<int> page, bool manual, QWidget* parent);

    QLabel* number;
    QPlainTextEdit* text;
    QLineEdit* value;
    QPushButton* remove;
    std::optional<forms::FieldRect> place;
    std::optional<int> page;
    bool manual;
    // A button the group already had keeps its value until its text is edited.
    bool follows = true;
};

class RadioButtonsEditor : public QWidget {
    Q_OBJECT
public:
    RadioButtonsEditor(const forms::FieldSpec& spec, QWidget* parent = nullptr);

    ButtonRow* add_row(const QString& label = {}, const QString& value = {},
                       const std::optional<forms::FieldRect>& rect = std::nullopt, bool manual = false,
                       std::optional<int> page = std::nullopt);
    void remove_row(ButtonRow* row);
    void refresh_values();
    // Values, texts and places of the buttons in order.
    std::tuple<QStringList, QStringList, QList<forms::FieldRect>> result() const;
    // The page of each button, for a group spread over pages; empty otherwise.
    QList<int> pages() const;

    QList<ButtonRow*> rows;
    QPushButton* add_button;

private:
    forms::FieldSpec spec_;
    QVBoxLayout* rows_layout_;
};

class FieldPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    explicit FieldPropertiesDialog(const forms::FieldSpec& spec, QWidget* parent = nullptr);

    // The opened spec with the edited members; not checked.
    forms::FieldSpec spec() const;

    QLineEdit* name;
    QLineEdit* tooltip;
    QCheckBox* required;
    QCheckBox* read_only;
    QLineEdit* caption = nullptr;
    QComboBox* action = nullptr;
    QLineEdit* address = nullptr;
    QPlainTextEdit* checkbox_text = nullptr;
    QDoubleSpinBox* font_size = nullptr;
    QCheckBox* multiline = nullptr;
    QSpinBox* max_length = nullptr;
    QComboBox* date_format = nullptr;
    RadioButtonsEditor* buttons = nullptr;
    QPlainTextEdit* choices = nullptr;
    QCheckBox* editable = nullptr;
    QCheckBox* multiselect = nullptr;
    QLabel* error;

    void _accept();

private:
    forms::FieldSpec spec_;
};

}  // namespace vivuruzoriz
