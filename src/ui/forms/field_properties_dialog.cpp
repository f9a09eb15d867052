/*
 * Shows the properties of one form field for editing and gives them back as a new FieldSpec. The
 * dialog creates just the widgets its field's kind uses; the others stay null, and spec() copies
 * the original and overwrites what has a widget. Radio groups get their own editor, whose rows
 * each hold a button's text, value, place and page and are read back as lists with matching
 * indexes. OK validates the collected spec and closes the dialog only if that succeeds.
 */
#include "ui/forms/field_properties_dialog.h"

#include "core/forms/buttons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vivuruzoriz {

using forms::FieldKind;
using forms::FieldRect;
using forms::FieldSpec;

QString field_kind_label(FieldKind kind)
{
    switch (kind) {
    case FieldKind::TEXT: return QStringLiteral("Text field");
    case FieldKind::DATE: return QStringLiteral("Date field");
    case FieldKind::CHECKBOX: return QStringLiteral("Checkbox");
    case FieldKind::RADIO: return QStringLiteral("Radio button group");
    case FieldKind::COMBO: return QStringLiteral("Dropdown");
    case FieldKind::LIST: return QStringLiteral("List box");
    case FieldKind::SIGNATURE: return QStringLiteral("Signature field");
    case FieldKind::BUTTON: return QStringLiteral("Button");
    }
    // Reached for a number outside the enum. The switch has no default, so a compiler can warn
    // when a new kind lacks its label.
    return QStringLiteral("Field");
}

// Returns exactly `count` places: the first ones given, then new ones of the last one's size, each
// 8 below the one before. A last button from y 100 to 112 gives a step of 20, so the next is at
// 120 to 132. `rects` must not be empty when count is above zero, as the last one is copied.
QList<FieldRect> radio_rects(const QList<FieldRect>& rects, int count)
{
    QList<FieldRect> out = rects.mid(0, count);
    while (out.size() < count) {
        const FieldRect last = out.last();
        const double step = (last.y1 - last.y0) + 8;
        out.append({last.x0, last.y0 + step, last.x1, last.y1 + step});
    }
    return out;
}

QString value_from_label(const QString& label, int number, const QSet<QString>& taken)
{
    static const QRegularExpression other(QStringLiteral("[^\\p{L}\\p{N}_ .,'&-]+"));
    QString first;
    for (const QString& line : label.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            first = line;
            break;
        }
    }
    QString value;
    const QStringList words = QString(first).replace(other, QStringLiteral(" ")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        // Whole words are added while the value stays within 40 characters. The space is counted
        // for the first word too, so a first word of 40 letters or more leaves the value empty and
        // the numbered Choice is used.
        if (value.size() + 1 + word.size() > 40)
            break;
        value = value.isEmpty() ? word : value + QLatin1Char(' ') + word;
    }
    if (value.isEmpty())
        value = QStringLiteral("Choice%1").arg(number);
    if (!taken.contains(value))
        return value;
    // Ends because `taken` is finite. With Yes and Yes 2 taken, the result is Yes 3. The added
    // number may take the value past 40 characters.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 %2").arg(value).arg(n);
        if (!taken.contains(candidate))
            return candidate;
    }
}

ButtonRow::ButtonRow(const QString& label, const QString& value_text, const std::optional<FieldRect>& place_,
                     std::optional<int> page_, bool manual_, QWidget* parent)
    : QWidget(parent), place(place_), page(page_), manual(manual_)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    number = new QLabel(this);
    number->setFixedWidth(18);
    number->setAlignment(Qt::AlignTop | Qt::AlignRight);
    text = new QPlainTextEdit(label, this);
    text->setFixedHeight(64);
    text->setPlaceholderText(QStringLiteral("Text shown next to the button (paste or type; Enter starts a new line)"));
    // Tab moves on to the next widget and isn't typed into the text.
    text->setTabChangesFocus(true);
    value = new QLineEdit(value_text, this);
    value->setFixedWidth(150);
    value->setPlaceholderText(QStringLiteral("Value"));
    value->setToolTip(
        QStringLiteral("What the form data says when this button is chosen (made from the text unless you type one)"));
    remove = new QPushButton(QStringLiteral("Remove"), this);
    grid->addWidget(number, 0, 0, 2, 1);
    grid->addWidget(text, 0, 1, 2, 1);
    grid->addWidget(value, 0, 2);
    grid->addWidget(remove, 1, 2, Qt::AlignLeft | Qt::AlignTop);
}

RadioButtonsEditor::RadioButtonsEditor(const FieldSpec& spec, QWidget* parent) : QWidget(parent), spec_(spec)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMinimumSize(520, 240);
    auto* holder = new QWidget(scroll);
    rows_layout_ = new QVBoxLayout(holder);
    // The stretch stays last and keeps the rows at the top; add_row relies on it when it inserts
    // before the last item.
    rows_layout_->addStretch(1);
    scroll->setWidget(holder);
    outer->addWidget(scroll);
    auto* bottom = new QHBoxLayout;
    add_button = new QPushButton(QStringLiteral("Add Button"), this);
    auto* note = new QLabel(QStringLiteral("New buttons go below the last one; drag them into place afterwards."), this);
    note->setWordWrap(true);
    bottom->addWidget(add_button);
    bottom->addWidget(note, 1);
    outer->addLayout(bottom);
    connect(add_button, &QPushButton::clicked, this, [this] { add_row(); });

    for (qsizetype i = 0; i < spec.options.size(); ++i) {
        const QString label = spec.labels.value(i);
        const QString value = spec.options[i];
        const int n = int(i) + 1;
        // Tells a value made from the text from one that was chosen. Text Yes with value Yes, or
        // Choice1 on the first button, goes on following the text; Yes with value opt1 counts as
        // typed and is left alone. A button without text also counts as typed.
        const bool made = !label.isEmpty() && (value == value_from_label(label, n, {}) ||
                                               value == QStringLiteral("Choice%1").arg(n));
        std::optional<FieldRect> place;
        if (i < spec.option_rects.size())
            place = spec.option_rects[i];
        std::optional<int> page;
        if (i < spec.option_pages.size())
            page = spec.option_pages[i];
        // Cleared after add_row, so the stored value stays until the user edits this button's
        // text.
        add_row(label, value, place, !made, page)->follows = false;
    }
    // add_row refreshes values while the rows are still being built, so the stored ones are put
    // back at the end. setText doesn't send textEdited, so no row becomes manual by this.
    for (ButtonRow* row : rows)
        row->value->setText(spec.options.value(rows.indexOf(row)));
}

// Used both for loading stored buttons and for Add Button, which passes no place or page; result()
// and pages() work those out later. The signals are connected after the row has its first text, so
// loading doesn't count as editing.
ButtonRow* RadioButtonsEditor::add_row(const QString& label, const QString& value, const std::optional<FieldRect>& rect,
                                       bool manual, std::optional<int> page)
{
    auto* row = new ButtonRow(label, value, rect, page, manual, this);
    // Before the stretch, which is the layout's last item.
    rows_layout_->insertWidget(rows_layout_->count() - 1, row);
    rows.append(row);
    // textEdited is sent for the user's typing but not for setText, so values written by
    // refresh_values don't mark the row as manual.
    connect(row->value, &QLineEdit::textEdited, this, [row] { row->manual = true; });
    connect(row->text, &QPlainTextEdit::textChanged, this, [this, row] {
        row->follows = true;
        refresh_values();
    });
    connect(row->remove, &QPushButton::clicked, this, [this, row] { remove_row(row); });
    refresh_values();
    if (label.isEmpty())
        row->text->setFocus();
    return row;
}

void RadioButtonsEditor::remove_row(ButtonRow* row)
{
    // A group keeps at least two buttons; refresh_values disables Remove at that number as well.
    if (rows.size() <= 2 || !rows.contains(row))
        return;
    rows.removeOne(row);
    row->hide();
    // This runs from the click of the row's own button, so the row is hidden now and deleted once
    // the event is done.
    row->deleteLater();
    refresh_values();
}

// Renumbers the rows and remakes the values that follow their text. Needed after each change to
// the rows, since numbers, Remove buttons and the numbered suffixes depend on the whole list.
void RadioButtonsEditor::refresh_values()
{
    QSet<QString> taken;
    // Values typed by hand are reserved first, wherever they stand: if row 2 has a typed Yes, row
    // 1 with the text Yes becomes Yes 2.
    for (const ButtonRow* row : rows)
        if (row->manual && !row->value->text().trimmed().isEmpty())
            taken.insert(row->value->text().trimmed());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        ButtonRow* row = rows[i];
        const int n = int(i) + 1;
        row->number->setText(QStringLiteral("%1.").arg(n));
        row->remove->setEnabled(rows.size() > 2);
        if (!row->manual && row->follows)
            row->value->setText(value_from_label(row->text->toPlainText(), n, taken));
        // Kept values are added as well as new ones, so later rows avoid both.
        taken.insert(row->value->text().trimmed());
    }
}

// Returns values, texts and places, one entry per row in the same order. It changes no row, so
// places for new buttons are worked out afresh at each call.
std::tuple<QStringList, QStringList, QList<FieldRect>> RadioButtonsEditor::result() const
{
    QStringList values;
    QStringList texts;
    QList<FieldRect> places;
    for (const ButtonRow* row : rows) {
        values.append(row->value->text().trimmed());
        QString text = row->text->toPlainText();
        // Line breaks at both ends go; spaces and the breaks between lines stay.
        while (text.startsWith(QLatin1Char('\n')) || text.startsWith(QLatin1Char('\r')))
            text.remove(0, 1);
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        texts.append(text);
        if (row->place) {
            places.append(*row->place);
        } else {
            // A row without a place goes below the previous row's. With rows at y 100 to 112 and
            // 120 to 132, the third gets 140 to 152. If the first row has none, it takes the first
            // stored place, or else the field's own rectangle.
            const QList<FieldRect> from = places.isEmpty() ? QList<FieldRect>{spec_.option_rects.value(0, spec_.rect)} : places;
            places.append(radio_rects(from, int(places.isEmpty() ? 1 : places.size() + 1)).last());
        }
    }
    return {values, texts, places};
}

// A new button goes on the page of the row before it, matching its place below that row: pages 0
// and 2 and a new row give 0, 2, 2. A spec without pages for its options gets an empty list back,
// not one filled with guesses.
QList<int> RadioButtonsEditor::pages() const
{
    if (spec_.option_pages.isEmpty())
        return {};
    QList<int> out;
    for (const ButtonRow* row : rows)
        out.append(row->page.value_or(out.isEmpty() ? spec_.page : out.last()));
    return out;
}

namespace {

// For signature fields and buttons font_size stays null, and spec() leaves their stored size
// alone.
bool shows_size(FieldKind kind)
{
    return kind == FieldKind::TEXT || kind == FieldKind::DATE || kind == FieldKind::COMBO || kind == FieldKind::LIST ||
           kind == FieldKind::RADIO || kind == FieldKind::CHECKBOX;
}

}  // namespace

FieldPropertiesDialog::FieldPropertiesDialog(const FieldSpec& spec, QWidget* parent) : QDialog(parent), spec_(spec)
{
    setModal(true);
    setWindowTitle(field_kind_label(spec.kind) + QStringLiteral(" Properties"));
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    const FieldKind kind = spec.kind;

    name = new QLineEdit(spec.name, this);
    name->selectAll();
    form->addRow(QStringLiteral("&Name:"), name);
    tooltip = new QLineEdit(spec.tooltip, this);
    tooltip->setPlaceholderText(QStringLiteral("Shown when the pointer is over the field"));
    form->addRow(QStringLiteral("&Tooltip:"), tooltip);
    required = new QCheckBox(QStringLiteral("Required"), this);
    required->setChecked(spec.required);
    read_only = new QCheckBox(QStringLiteral("Read-only"), this);
    read_only->setChecked(spec.read_only);
    auto* flags = new QHBoxLayout;
    flags->addWidget(required);
    flags->addWidget(read_only);
    flags->addStretch(1);
    form->addRow(flags);

    if (kind == FieldKind::BUTTON) {
        // No caption or action widgets are made for an image field, so spec() hands back both as
        // stored.
        if (spec.action == QLatin1String("image")) {
            auto* note = new QLabel(
                QStringLiteral("An image field: whoever fills in the form clicks it to choose a picture."), this);
            note->setWordWrap(true);
            form->addRow(note);
        } else {
            caption = new QLineEdit(spec.caption, this);
            form->addRow(QStringLiteral("&Caption:"), caption);
            action = new QComboBox(this);
            for (const auto& [key, text] : forms::ACTIONS)
                action->addItem(text, key);
            // Offered only if the button already has such an action, so that it can be kept.
            if (spec.action == QLatin1String("other"))
                action->addItem(QStringLiteral("Its own action (from another program)"), QStringLiteral("other"));
            // A web action is stored as url: followed by the address. The list is searched for the
            // bare url, and the address box gets what comes after those four characters.
            const QString current = spec.action.startsWith(QLatin1String("url:")) ? QStringLiteral("url") : spec.action;
            // findData gives -1 for an unknown action, which would leave the box empty; the first
            // entry is chosen instead.
            action->setCurrentIndex(std::max(0, action->findData(current)));
            form->addRow(QStringLiteral("&When clicked:"), action);
            address = new QLineEdit(spec.action.startsWith(QLatin1String("url:")) ? spec.action.mid(4) : QString(), this);
            address->setPlaceholderText(QStringLiteral("https://\u2026"));
            form->addRow(QStringLiteral("&Web address:"), address);
            auto follow = [this] { address->setEnabled(action->currentData().toString() == QLatin1String("url")); };
            connect(action, &QComboBox::currentIndexChanged, this, follow);
            // The index was set before the connection, so the address box needs this call for its
            // first state.
            follow();
        }
    }
    if (kind == FieldKind::CHECKBOX) {
        checkbox_text = new QPlainTextEdit(spec.labels.value(0), this);
        checkbox_text->setMaximumHeight(70);
        checkbox_text->setPlaceholderText(QStringLiteral("Shown next to the box (clicking it ticks the box too)"));
        form->addRow(QStringLiteral("Te&xt:"), checkbox_text);
    }
    if (shows_size(kind)) {
        const bool labelled = kind == FieldKind::RADIO || kind == FieldKind::CHECKBOX;
        font_size = new QDoubleSpinBox(this);
        font_size->setRange(0, 72);
        font_size->setSuffix(QStringLiteral(" pt"));
        // Qt shows this text in place of the minimum, so 0 appears as Normal or Auto. The maximum
        // length below does the same with 0 and No limit.
        font_size->setSpecialValueText(labelled ? QStringLiteral("Normal (10 pt)") : QStringLiteral("Auto"));
        font_size->setValue(spec.font_size);
        form->addRow(labelled ? QStringLiteral("&Text size:") : QStringLiteral("&Font size:"), font_size);
    }
    if (kind == FieldKind::TEXT) {
        multiline = new QCheckBox(QStringLiteral("Multiple lines"), this);
        multiline->setChecked(spec.multiline);
        form->addRow(multiline);
    }
    if (kind == FieldKind::TEXT || kind == FieldKind::DATE) {
        max_length = new QSpinBox(this);
        max_length->setRange(0, 10000);
        max_length->setSpecialValueText(QStringLiteral("No limit"));
        max_length->setValue(spec.max_length);
        form->addRow(QStringLiteral("&Maximum length:"), max_length);
    }
    if (kind == FieldKind::DATE) {
        date_format = new QComboBox(this);
        date_format->setEditable(true);
        date_format->addItems(FIELD_DATE_FORMATS);
        date_format->setCurrentText(spec.date_format.isEmpty() ? FIELD_DATE_FORMATS.first() : spec.date_format);
        form->addRow(QStringLiteral("&Date format:"), date_format);
    }
    if (kind == FieldKind::RADIO) {
        buttons = new RadioButtonsEditor(spec, this);
        form->addRow(QStringLiteral("&Buttons:"), buttons);
    }
    if (kind == FieldKind::COMBO || kind == FieldKind::LIST) {
        choices = new QPlainTextEdit(spec.options.join(QLatin1Char('\n')), this);
        choices->setMinimumHeight(110);
        auto* box = new QWidget(this);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(choices);
        column->addWidget(new QLabel(QStringLiteral("One choice per line."), box));
        form->addRow(QStringLiteral("&Choices:"), box);
        if (kind == FieldKind::COMBO) {
            editable = new QCheckBox(QStringLiteral("Allow typing a value that isn't in the list"), this);
            editable->setChecked(spec.editable_combo);
            form->addRow(editable);
        } else {
            multiselect = new QCheckBox(QStringLiteral("Allow choosing several"), this);
            multiselect->setChecked(spec.multiselect);
            form->addRow(multiselect);
        }
    }

    error = new QLabel(this);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #b00020;"));
    outer->addWidget(error);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK goes to _accept, not straight to accept(), so that invalid input can't close the dialog.
    connect(box, &QDialogButtonBox::accepted, this, &FieldPropertiesDialog::_accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(box);
    name->setFocus();
}

// Starts from the original spec, so properties without a widget come through unchanged. Tests for
// null stand for tests of the kind, as a widget exists only where the constructor made it.
FieldSpec FieldPropertiesDialog::spec() const
{
    FieldSpec out = spec_;
    out.name = name->text().trimmed();
    out.tooltip = tooltip->text().trimmed();
    out.required = required->isChecked();
    out.read_only = read_only->isChecked();
    if (font_size)
        out.font_size = font_size->value();
    if (checkbox_text) {
        const QString text = checkbox_text->toPlainText().trimmed();
        // A checkbox that had no text and still has none keeps its empty labels and its stored
        // size; otherwise merely opening and accepting the dialog would give it a blank label.
        if (!spec_.labels.isEmpty() || !text.isEmpty())
            out.labels = QStringList{text};
        else
            out.font_size = spec_.font_size;
    }
    if (multiline)
        out.multiline = multiline->isChecked();
    if (max_length)
        out.max_length = max_length->value();
    if (date_format)
        out.date_format = date_format->currentText().trimmed();
    if (editable)
        out.editable_combo = editable->isChecked();
    if (multiselect)
        out.multiselect = multiselect->isChecked();
    if (caption)
        out.caption = caption->text().trimmed();
    if (action) {
        const QString key = action->currentData().toString();
        out.action = key == QLatin1String("url") ? QStringLiteral("url:") + address->text().trimmed() : key;
    }
    if (buttons) {
        // The lists of values, places and pages come from the same rows, so index i means the same
        // button in each.
        const auto [values, texts, places] = buttons->result();
        out.options = values;
        out.option_rects = places;
        out.option_pages = buttons->pages();
        const bool any_text = std::any_of(texts.begin(), texts.end(), [](const QString& t) { return !t.isEmpty(); });
        // A group that never had texts stays without labels unless one was typed. Once any exists,
        // all rows get an entry, blank or not.
        out.labels = spec_.labels.isEmpty() && !any_text ? QStringList() : texts;
        const QString* value = std::get_if<QString>(&spec_.value);
        // If the chosen button was removed or its value changed, the group ends up with nothing
        // chosen.
        out.value = value && values.contains(*value) ? forms::FieldValue(*value) : forms::FieldValue();
        // The field's own rectangle is kept equal to its first button's place.
        if (!places.isEmpty())
            out.rect = places.first();
    }
    if (choices) {
        QStringList items;
        // Choices are trimmed and blank lines dropped, so an empty line at the end adds no choice.
        for (const QString& line : choices->toPlainText().split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                items.append(line.trimmed());
        out.options = items;
        if (spec_.kind == FieldKind::COMBO) {
            const QString* value = std::get_if<QString>(&spec_.value);
            // Uses the new state of the check box, so `editable` has to be read before this. A
            // value outside the list survives if typing is allowed and is cleared if not.
            if (value && !items.contains(*value) && !out.editable_combo)
                out.value = QString();
        } else if (const QStringList* chosen = std::get_if<QStringList>(&spec_.value)) {
            // Chosen values still in the list stay, in their old order: A, B, C with B deleted
            // leaves A, C.
            QStringList kept;
            for (const QString& v : *chosen)
                if (items.contains(v))
                    kept.append(v);
            out.value = kept;
        } else if (const QString* one = std::get_if<QString>(&spec_.value); one && !items.contains(*one)) {
            // A list box may also hold a single text; if that choice is gone, the value becomes an
            // empty list.
            out.value = QStringList();
        }
    }
    return out;
}

void FieldPropertiesDialog::_accept()
{
    // validate() reports a problem by throwing. Its message is shown in the dialog, which stays
    // open with the user's entries.
    try {
        spec().validate();
    } catch (const PdfError& e) {
        error->setText(e.message());
        return;
    }
    error->clear();
    accept();
}

}  // namespace vivuruzoriz
