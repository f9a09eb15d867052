/*
 * Builds a three-column list of a document's form fields, with a status line, a note about XFA and
 * buttons that clear or flatten the form. Field data comes in as a list from outside: populate
 * builds the rows anew, while update_values rewrites the value column of rows that already exist.
 * The raw field name stored in each row links the two, and also leads from a click back to the
 * field. Clicks and buttons act through the forms pointer, which has to be set before the user can
 * use them.
 */
#include "ui/forms/fill_form_panel.h"

#include "core/forms/fields.h"
#include "core/storage/settings.h"
#include "ui/forms/form_controller.h"
#include "ui/viewer/page_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

namespace vivuruzoriz {
namespace {

using forms::FieldKind;
using forms::FormField;

// Options and labels run in parallel: the label at a value's position is what the user sees. A
// value that is not an option, or whose label is missing or blank, is shown as it is.
QString shown_choice(const FormField& field, const QString& value)
{
    const qsizetype at = field.options.indexOf(value);
    if (at >= 0 && at < field.labels.size() && !field.labels[at].isEmpty())
        return field.labels[at];
    return value;
}

// Decides what counts as still to be filled in. An unchecked box is empty, so a required checkbox
// is counted as missing until it is checked.
bool empty(const forms::FieldValue& value)
{
    if (std::holds_alternative<std::monostate>(value))
        return true;
    if (const auto* on = std::get_if<bool>(&value))
        return !*on;
    if (const auto* text = std::get_if<QString>(&value))
        return text->isEmpty();
    // The three other kinds of value are ruled out above, so the list is what remains and std::get
    // does not throw.
    return std::get<QStringList>(value).isEmpty();
}

}  // namespace

QString kind_label(FieldKind kind)
{
    switch (kind) {
    case FieldKind::TEXT:
        return QStringLiteral("Text");
    case FieldKind::DATE:
        return QStringLiteral("Date");
    case FieldKind::CHECKBOX:
        return QStringLiteral("Checkbox");
    case FieldKind::RADIO:
        return QStringLiteral("Choice (radio)");
    case FieldKind::COMBO:
        return QStringLiteral("Dropdown");
    case FieldKind::LIST:
        return QStringLiteral("List");
    case FieldKind::SIGNATURE:
        return QStringLiteral("Signature");
    case FieldKind::BUTTON:
        return QStringLiteral("Button");
    }
    return {};
}

QString display_value(const FormField& field)
{
    const forms::FieldValue& v = field.value;
    switch (field.kind) {
    case FieldKind::CHECKBOX:
        // The type is tested before the value is taken, because std::get throws when the variant
        // holds something else; such a value shows as unchecked.
        return std::holds_alternative<bool>(v) && std::get<bool>(v) ? QStringLiteral("\u2611 checked")
                                                                    : QStringLiteral("\u2610");
    case FieldKind::RADIO: {
        const auto* on = std::get_if<QString>(&v);
        // A radio group shows the stored value of the chosen button, not a label, and a dash while
        // none is chosen.
        return on && !on->isEmpty() ? *on : QStringLiteral("\u2014");
    }
    case FieldKind::LIST: {
        QStringList shown;
        if (const auto* list = std::get_if<QStringList>(&v))
            for (const QString& value : *list)
                shown.append(shown_choice(field, value));
        return shown.join(QStringLiteral(", "));
    }
    case FieldKind::COMBO: {
        const auto* text = std::get_if<QString>(&v);
        return text ? shown_choice(field, *text) : QString();
    }
    case FieldKind::SIGNATURE:
    case FieldKind::BUTTON:
        return {};
    // Text and date fields show their text unchanged; a value of another type shows as nothing.
    default: {
        const auto* text = std::get_if<QString>(&v);
        return text ? *text : QString();
    }
    }
}

// Builds the widgets first, then wires them up. The button handlers read forms at the moment of
// the click, so the panel can be built before a controller exists.
FormsPanel::FormsPanel(FillFormPanelRoles window)
    : QWidget(window.messages().frame()), highlight(new QCheckBox(QStringLiteral("Highlight fields"), this)),
      list(new QTreeWidget(this)), status(new QLabel(this)), note(new QLabel(this)),
      clear_button(new QPushButton(QStringLiteral("Clear Form"), this)),
      flatten_button(new QPushButton(QStringLiteral("Flatten Form\u2026"), this)), window_(window)
{
    setMinimumWidth(280);
    auto* layout = new QVBoxLayout(this);
    highlight->setChecked(window.libraries().user_settings()->highlight_fields);
    // The page view is given the stored setting directly: the toggled signal is connected further
    // down, so setting the checkbox above reaches no handler.
    window.pages().page_view()->set_fields_highlighted(window.libraries().user_settings()->highlight_fields);
    layout->addWidget(highlight);
    list->setColumnCount(3);
    list->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Type"), QStringLiteral("Value")});
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->header()->setStretchLastSection(true);
    layout->addWidget(list, 1);
    status->setWordWrap(true);
    layout->addWidget(status);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #b35900;"));
    note->hide();
    layout->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(clear_button);
    buttons->addWidget(flatten_button);
    layout->addLayout(buttons);

    connect(highlight, &QCheckBox::toggled, this, &FormsPanel::toggle_highlight_);
    connect(list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { activate_(item); });
    connect(list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { activate_(item); });
    connect(clear_button, &QPushButton::clicked, this, [this] { forms->clear_form(); });
    connect(flatten_button, &QPushButton::clicked, this, [this] { forms->flatten(); });
    // Starts from the state without a document: no rows, both buttons disabled, the note hidden.
    populate({}, forms::XfaKind::NONE);
}

// Replaces all rows, so selection and scroll position are lost; for a mere change of values
// update_values is the gentler way.
void FormsPanel::populate(const QList<FormField>& fields, forms::XfaKind kind, bool xfa_kept)
{
    list->clear();
    for (const FormField& f : fields) {
        auto* item = new QTreeWidgetItem(list, {f.required ? f.name + QStringLiteral(" *") : f.name,
                                                kind_label(f.kind), display_value(f)});
        item->setData(0, Qt::UserRole, f.name);
        const bool fillable = forms::fillable(f.kind);
        // Fields that can't be filled stay in the list but are greyed in all three columns, with
        // the reason as a tooltip.
        if (f.read_only || !fillable) {
            for (int c = 0; c < 3; ++c)
                item->setForeground(c, palette().brush(QPalette::Disabled, QPalette::Text));
            item->setToolTip(0, f.read_only ? QStringLiteral("Read-only") : QStringLiteral("Not fillable here"));
        }
    }
    list->resizeColumnToContents(0);
    list->resizeColumnToContents(1);
    clear_button->setEnabled(!fields.isEmpty());
    flatten_button->setEnabled(!fields.isEmpty());
    update_status_(fields);
    if (kind == forms::XfaKind::PURE)
        note->setText(QStringLiteral("This is a dynamic XFA form, which VivuruzoRIZ can't display or fill. To fill "
                                     "it in, open it in PDF software that supports XFA."));
    else if (kind == forms::XfaKind::HYBRID && xfa_kept)
        note->setText(QStringLiteral("This form also has an XFA copy. Saving copies your entries into it."));
    else if (kind == forms::XfaKind::HYBRID)
        note->setText(QStringLiteral("This form also has an XFA copy. When you save, you'll be asked whether it "
                                     "will be submitted electronically."));
    // With NONE no branch above sets a text, so an older note may still be in the label; hiding it
    // keeps it from showing.
    note->setVisible(kind != forms::XfaKind::NONE);
}

// Matches rows to fields by the stored name, so the order of the new list does not matter. Rows
// without a matching field keep their text, and new fields get no row; that takes populate.
void FormsPanel::update_values(const QList<FormField>& fields)
{
    // The map points into the caller's list and is used only within this call.
    QMap<QString, const FormField*> by_name;
    for (const FormField& f : fields)
        by_name.insert(f.name, &f);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        if (const FormField* f = by_name.value(item->data(0, Qt::UserRole).toString()))
            item->setText(2, display_value(*f));
    }
    update_status_(fields);
}

void FormsPanel::update_status_(const QList<FormField>& fields)
{
    if (fields.isEmpty()) {
        status->setText(QStringLiteral("This document has no form fields."));
        return;
    }
    QString text = QStringLiteral("%1 %2. Click a field on the page or here to fill it; Tab moves to the next.")
                       .arg(fields.size())
                       .arg(fields.size() == 1 ? QStringLiteral("field") : QStringLiteral("fields"));
    // Counts required fields without a value; at zero the second line is left out altogether.
    int missing = 0;
    for (const FormField& f : fields)
        if (f.required && empty(f.value))
            ++missing;
    if (missing)
        text += QStringLiteral("\nRequired (*) and still empty: %1.").arg(missing);
    status->setText(text);
}

void FormsPanel::select_field(const QString& name)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString() != name)
            continue;
        // The list's signals are held back while the row is made current, so a selection made by
        // code is not taken for one made by the user.
        const QSignalBlocker block(list);
        list->setCurrentItem(item);
        list->scrollToItem(item);
        return;
    }
}

// Serves both a click and a keyboard activation. A field without widgets has no place on a page to
// go to, so it is passed over.
void FormsPanel::activate_(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const FormField* f = forms->field(item->data(0, Qt::UserRole).toString());
    if (!f || f->widgets.isEmpty())
        return;
    // Goes to the field's first widget. The false means go there without toggling, so clicking a
    // checkbox's row does not check it.
    forms->activate(field_key(f->name, f->widgets.first().xref), false);
}

void FormsPanel::toggle_highlight_(bool on)
{
    // The setting is changed along with the view, so a panel built later starts with the same
    // choice.
    window_.libraries().user_settings()->highlight_fields = on;
    window_.pages().page_view()->set_fields_highlighted(on);
}

}  // namespace vivuruzoriz
