// The editors the form controller puts over the active widget: one-line and multi-line
// text, dates with a calendar, editable and plain dropdowns, and list boxes.
#include "core/forms/fields.h"
#include "ui/forms/form_controller.h"
#include "core/base/error_log.h"
#include "ui/viewer/page_view.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QDate>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

using forms::FieldKind;
using forms::FieldValue;
using forms::FormField;

// A value of another type, such as the list of a list box, reads as empty text.
QString text_of(const FieldValue& value)
{
    const auto* text = std::get_if<QString>(&value);
    return text ? *text : QString();
}

// A single text counts as a list of one. Empty text gives an empty list, not one empty choice, so
// nothing is selected for it.
QStringList list_of(const FieldValue& value)
{
    if (const auto* list = std::get_if<QStringList>(&value))
        return *list;
    if (const auto* text = std::get_if<QString>(&value); text && !text->isEmpty())
        return {*text};
    return {};
}

// Labels may be fewer than options, or blank; the option's own value is shown then. With options
// us, fr and the one label France for index 1 left out, index 1 shows fr. `i` must be a valid
// index into options.
QString shown_choice(const FormField& field, qsizetype i)
{
    return i < field.labels.size() && !field.labels[i].isEmpty() ? field.labels[i] : field.options[i];
}

// Fonts measure in whole pixels, and a line's measure holds more than its letters: at small
// sizes it can come out well taller than the field, and then the letters lose their
// descenders (or push a list's rows past its box). The text then shrinks until its line,
// less `slack` pixels of that unused room, fits.
double fit_editor_size(QWidget* editor, double size, double room, int slack)
{
    set_editor_size(editor, size);
    // Shrinks in quarter points until the line fits or the size is down to 4, so in a very low
    // field the text can still be taller than the room.
    while (size > 4 && QFontMetrics(editor->font()).height() - slack > room) {
        size -= 0.25;
        set_editor_size(editor, size);
    }
    return size;
}

// A one-line editor: its frame takes a pixel above and below; the pixel of margin Qt adds
// inside is given back to the text.
void fit_line_editor(QLineEdit* edit, double size, double field_height)
{
    edit->setTextMargins(0, -1, 0, -1);
    fit_editor_size(edit, size, field_height - 2, 1);
}

QString format_or_default(const FormField& field)
{
    return field.date_format.isEmpty() ? QStringLiteral("mm/dd/yyyy") : field.date_format;
}

// In a list of several choices typing moves to the next choice that begins with the letter
// typed; Qt's own search would take or drop that choice. Space takes or drops it.
class MoveByTyping : public QObject {
public:
    explicit MoveByTyping(QListWidget* list) : QObject(list), list_(list) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // These keys go on to the list: Space toggles, keys without printable text such as the
        // arrows move, and shortcuts stay shortcuts. Shift isn't among the modifiers, so capitals
        // search too.
        if (key->key() == Qt::Key_Space || text.isEmpty() || !text.front().isPrint() ||
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        const int count = list_->count();
        for (int step = 1; step <= count; ++step) {
            // The search starts after the current row, wraps round and tries the current row last:
            // from row 3 of 5 it goes 4, 0, 1, 2, 3. Adding count keeps the index from going
            // negative when no row is current (-1).
            QListWidgetItem* item = list_->item((list_->currentRow() + step + count) % count);
            if (item->text().startsWith(text, Qt::CaseInsensitive)) {
                // NoUpdate moves the current row and leaves the selection, and so the field's
                // value, as it was.
                list_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
                break;
            }
        }
        // The key is swallowed even when no choice matches, or Qt's own search would get it.
        return true;
    }

private:
    // Also the filter's parent, so the filter is deleted along with the list it points to.
    QListWidget* list_;
};

}  // namespace

// Puts `shown` over the field and gives keys and focus to `input`. They are the same widget except
// for dates, where `shown` is the row that also holds the calendar button. The reader is kept in
// editor_value_, through which commit_keep_open gets the editor's content without knowing its
// type.
void FormController::install_editor_(QWidget* shown, QWidget* input, bool single_line, EditorReader reader,
                                     const QString& key)
{
    input->installEventFilter(new FieldKeyFilter(this, single_line, input));
    window_.pages().page_view()->show_editor(key, shown);
    editor_widget_ = shown;
    editor_input_ = input;
    editor_value_ = std::move(reader);
    input->setFocus();
}

// Builds the editor that suits the field's kind and hands it to install_editor_ with a reader for
// its content. The key carries both the field's name and the xref of the widget being edited.
// Without a session or a place for the field on the view, nothing changes.
void FormController::_open_editor(const FormField& field, const QString& key, bool open_choices)
{
    PdfSession* s = session();
    const auto place = window_.pages().page_view()->field_rect(key);
    if (!s || !place)
        return;
    const int xref = split_key(key).second;
    const double size = appearance_text_size(s->doc(), xref, place->second, field.multiline);
    const QString style = editor_style();
    // A one-line editor holding the field's text, all selected.
    const auto line_editor = [&](int max_length) {
        auto* edit = new QLineEdit(text_of(field.value));
        // Zero stands for no limit; the editable dropdown passes it as well.
        if (max_length > 0)
            edit->setMaxLength(max_length);
        edit->setStyleSheet(style);
        fit_line_editor(edit, size, place->second.height());
        edit->selectAll();
        // The reader is stored in the controller and can be called after the view has destroyed
        // the widget. It then returns neither value nor error, which commit_keep_open takes as
        // nothing to do.
        QPointer<QLineEdit> guard(edit);
        install_editor_(edit, edit, true, [guard]() -> EditorRead {
            if (!guard)
                return {};
            return {FieldValue(guard->text()), {}};
        }, key);
        return edit;
    };

    switch (field.kind) {
    case FieldKind::TEXT: {
        if (field.multiline) {
            auto* edit = new QPlainTextEdit;
            edit->setPlainText(text_of(field.value));
            edit->setStyleSheet(style);
            // Several lines can scroll, so the size is set as it is and not shrunk to the field's
            // height.
            set_editor_size(edit, size);
            QPointer<QPlainTextEdit> guard(edit);
            install_editor_(edit, edit, false, [guard]() -> EditorRead {
                if (!guard)
                    return {};
                return {FieldValue(guard->toPlainText()), {}};
            }, key);
            return;
        }
        QLineEdit* edit = line_editor(field.max_length);
        if (field.password)
            edit->setEchoMode(QLineEdit::Password);
        return;
    }
    case FieldKind::DATE: {
        // The text size is fitted here because date_editor_ doesn't know the field's rectangle.
        // The row is shown, but the line edit inside it gets the keys.
        auto [shown, edit, reader] = date_editor_(field, style, key);
        fit_line_editor(edit, size, place->second.height());
        install_editor_(shown, edit, true, reader, key);
        return;
    }
    case FieldKind::COMBO: {
        if (!field.editable_combo) {
            // A plain dropdown has no text to edit, so no widget lies over it: any earlier editor
            // goes, and the menu alone offers the values.
            drop_editor_();
            if (open_choices)
                show_choices(field, key);
            return;
        }
        QPointer<QLineEdit> guard = line_editor(0);
        guard->setPlaceholderText(QStringLiteral("Choose or type\u2026"));
        const std::optional<QPointF> click = window_.pages().page_view()->field_click_point;
        // The click is used up here, so that a later opening without a click isn't judged by an
        // old position.
        window_.pages().page_view()->field_click_point.reset();
        const QRectF rect = place->second;
        // The arrow is taken to be as wide as the field is high, but at least 14. In a field 20
        // high whose right edge is at 200, a click from x = 180 on opens the menu; one further
        // left just edits the text.
        const double arrow = std::max(14.0, rect.height());
        if (open_choices && click && click->x() >= rect.right() - arrow) {
            const QString name = field.name;
            // The menu opens once control is back in the event loop. By then the field or the
            // editor may be gone, so the field is looked up again by name and the editor is held
            // through a QPointer.
            QTimer::singleShot(0, this, [this, name, key, guard] {
                if (const FormField* f = this->field(name); f && guard)
                    show_choices(*f, key, guard);
            });
        }
        return;
    }
    case FieldKind::LIST: {
        double list_size = 0;
        try {
            list_size = forms::da_size(s->doc(), xref);
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Reading a list field's text size"), std::current_exception(),
                          QStringLiteral("The usual size of 11 points is used."));
        }
        // Zero, which is also what a failed read leaves, means the field names no size of its own.
        if (list_size <= 0)
            list_size = 11;
        auto* list = new QListWidget;
        list->setSelectionMode(field.multiselect ? QAbstractItemView::MultiSelection
                                                 : QAbstractItemView::SingleSelection);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // As many rows as the field shows, each a whole pixel high and at least the font's own
        // height, so they neither overlap nor push the last one shown behind a scroll bar.
        const double room = place->second.height() - 2;
        const double line = list_size * 1.15;
        // With room 51 and size 11 a line is 12.65, so 4 rows fit; each could be 13 high, but 51 /
        // 4 caps it at 12 and the font is shrunk to match. The inner max keeps the upper bound at
        // 1 or more for a field without options, since clamp needs its bounds in order.
        const int rows = int(std::clamp<qsizetype>(qsizetype(room / line), 1, std::max<qsizetype>(1, field.options.size())));
        const int row = std::min(int(std::ceil(line)), std::max(1, int(room / rows)));
        fit_editor_size(list, list_size, row, 2);
        list->setStyleSheet(
            QStringLiteral("QListWidget { font-family: Helvetica, Arial; border: 1px solid #595959; "
                           "background: white; padding: 0px; outline: none; } QListWidget::item { padding: 0px 2px; "
                           "margin: 0px; height: %1px; color: black; } QListWidget::item:selected { background: "
                           "rgb(41, 102, 199); color: white; }")
                .arg(row));
        const QStringList current = list_of(field.value);
        for (qsizetype i = 0; i < field.options.size(); ++i) {
            auto* item = new QListWidgetItem(shown_choice(field, i), list);
            // The row shows the label, while the option's value travels with it and is what
            // `chosen` returns.
            item->setData(Qt::UserRole, field.options[i]);
            if (field.multiselect) {
                item->setCheckState(Qt::Unchecked);
                // The box only shows the selection: Space and clicks go to the selection.
                item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
            }
            // Selected before itemSelectionChanged is connected below, so filling the list doesn't
            // write the field's value.
            item->setSelected(current.contains(field.options[i]));
        }
        const auto chosen = [list] {
            QStringList values;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->isSelected())
                    values.append(list->item(i)->data(Qt::UserRole).toString());
            return values;
        };
        // Copies the selection into the check boxes. Changing a check state doesn't alter the
        // selection, so this can run from the selection signal without starting it again.
        const auto follow_checks = [list] {
            if (list->selectionMode() != QAbstractItemView::MultiSelection)
                return;
            for (int i = 0; i < list->count(); ++i)
                list->item(i)->setCheckState(list->item(i)->isSelected() ? Qt::Checked : Qt::Unchecked);
        };
        follow_checks();
        // Qt calls the filter installed last first, so the FieldKeyFilter that install_editor_
        // adds later sees each key before this one does.
        if (field.multiselect)
            list->installEventFilter(new MoveByTyping(list));
        // The keys start from the first choice taken, else the first one, however the list got
        // the focus.
        const QList<QListWidgetItem*> taken = list->selectedItems();
        // NoUpdate again: making a row current must not take it as a choice.
        if (list->count() > 0)
            list->setCurrentItem(taken.isEmpty() ? list->item(0) : taken.first(), QItemSelectionModel::NoUpdate);
        const QString name = field.name;
        // Each change of selection goes to the field at once. The name is copied because `field`
        // is a reference that this connection may outlive.
        connect(list, &QListWidget::itemSelectionChanged, this, [this, name, chosen, follow_checks] {
            follow_checks();
            set_value(name, chosen());
        });
        QPointer<QListWidget> guard(list);
        install_editor_(list, list, false, [guard, chosen]() -> EditorRead {
            if (!guard)
                return {};
            return {FieldValue(chosen()), {}};
        }, key);
        return;
    }
    // The other kinds, such as checkboxes and radio buttons, get no editor here.
    default:
        return;
    }
}

// Builds the line edit with its calendar button and returns the row, the edit and the reader
// without installing them; _open_editor does that. Typed dates and dates picked from the calendar
// both go through the reader.
std::tuple<QWidget*, QLineEdit*, EditorReader> FormController::date_editor_(const FormField& field,
                                                                            const QString& style, const QString& key)
{
    const QString format = format_or_default(field);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* edit = new QLineEdit(text_of(field.value), row);
    edit->setStyleSheet(style);
    edit->setPlaceholderText(format);
    edit->selectAll();
    layout->addWidget(edit, 1);
    auto* button = new QToolButton(row);
    button->setText(QStringLiteral("\u25be"));
    button->setToolTip(QStringLiteral("Pick a date"));
    button->setStyleSheet(QStringLiteral("padding: 0px;"));
    layout->addWidget(button);

    auto* menu = new QMenu(button);
    auto* calendar = new QCalendarWidget(menu);
    // If the text isn't a date, the calendar keeps its own starting date.
    if (const auto date = forms::parse_date(text_of(field.value), field.date_format))
        calendar->setSelectedDate(*date);
    auto* holder = new QWidgetAction(menu);
    holder->setDefaultWidget(calendar);
    menu->addAction(holder);
    QPointer<QLineEdit> guard(edit);
    // A click in the calendar fills in the text, closes the menu, which a click on an embedded
    // widget doesn't do by itself, and commits through the reader. The text must be set first,
    // because the reader takes it from the edit.
    connect(calendar, &QCalendarWidget::clicked, this, [this, guard, menu, format](const QDate& date) {
        if (!guard)
            return;
        guard->setText(forms::format_date(date, format));
        menu->hide();
        commit_keep_open();
    });
    connect(button, &QToolButton::clicked, this, [this, button, menu, key] {
        // The menu hangs from the field's lower left corner, or from the button if the field has
        // no place on the screen.
        const auto place = window_.pages().page_view()->field_screen_rect(key);
        menu->popup(place ? place->bottomLeft() : button->mapToGlobal(QPoint(0, button->height())));
    });

    // Empty text clears the date, and text that can't be parsed returns a message in place of a
    // value. A valid date is written anew in the field's format, so what is stored can differ from
    // what was typed. Parsing gets the field's own format, even if empty; writing uses the default
    // in that case.
    EditorReader reader = [guard, format, field_format = field.date_format]() -> EditorRead {
        if (!guard)
            return {};
        const QString text = guard->text().trimmed();
        if (text.isEmpty())
            return {FieldValue(QString()), {}};
        const auto date = forms::parse_date(text, field_format);
        if (!date)
            return {std::nullopt, QStringLiteral("\u201c%1\u201d isn't a date. Use %2, e.g. %3.")
                                      .arg(text, format, forms::format_date(QDate::currentDate(), format))};
        return {FieldValue(forms::format_date(*date, format)), {}};
    };
    return {row, edit, reader};
}

// Opens the menu of a dropdown's values under the field and returns it, or null when the field
// isn't on the screen. `edit` is the editor of an editable dropdown, or null for a plain one.
QMenu* FormController::show_choices(const FormField& field, const QString& key, QLineEdit* edit)
{
    const auto place = window_.pages().page_view()->field_screen_rect(key);
    if (!place)
        return nullptr;
    if (choices_menu)
        choices_menu->deleteLater();
    auto* menu = new QMenu(window_.messages().frame());
    menu->setMinimumWidth(place->width());
    const QString name = field.name;
    QPointer<QLineEdit> guard(edit);
    // Holds copies of the name and the guard, as the menu stays open after this function returns.
    // An open editor gets the chosen text too, so that it agrees with the field.
    const auto choose = [this, name, guard](const QString& value) {
        if (guard)
            guard->setText(value);
        set_value(name, value);
    };
    connect(menu->addAction(QStringLiteral("(none)")), &QAction::triggered, this, [choose] { choose(QString()); });
    menu->addSeparator();
    const QString current = text_of(field.value);
    for (qsizetype i = 0; i < field.options.size(); ++i) {
        QAction* action = menu->addAction(shown_choice(field, i));
        action->setCheckable(true);
        const QString value = field.options[i];
        action->setChecked(value == current);
        // The present value starts highlighted, so the arrow keys move from there.
        if (value == current)
            menu->setActiveAction(action);
        connect(action, &QAction::triggered, this, [choose, value] { choose(value); });
    }
    choices_menu = menu;
    menu->popup(place->bottomLeft());
    return menu;
}

void FormController::open_active_choices(QWidget* widget)
{
    if (!active_)
        return;
    const FormField* f = field(split_key(*active_).first);
    if (!f || f->kind != FieldKind::COMBO)
        return;
    // The cast gives null for a null widget or one that isn't a line edit, and the choice then
    // goes to the field alone.
    show_choices(*f, *active_, qobject_cast<QLineEdit*>(widget));
}

// Writes the editor's content to the field and leaves the editor open. Content that can't be read,
// or that refusal_ turns down, is reported in the status and the field keeps its old value, so the
// user can correct the text.
void FormController::commit_keep_open()
{
    if (!editor_value_ || !active_)
        return;
    const EditorRead read = (*editor_value_)();
    if (!read.value) {
        if (!read.error.isEmpty())
            status_(read.error, 5000);
        return;
    }
    const QString name = split_key(*active_).first;
    if (const FormField* f = field(name)) {
        if (const auto refused = refusal_(*f, *read.value)) {
            status_(*refused, 5000);
            return;
        }
    }
    set_value(name, *read.value);
}

}  // namespace vivuruzoriz
