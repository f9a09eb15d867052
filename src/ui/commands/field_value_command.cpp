/*
 * Fills form fields through forms::set_field_value and then announces the names of the fields
 * written. Redo and undo walk the same list in opposite directions, which matters as soon as one
 * field appears in it twice.
 */
#include "ui/commands/field_value_command.h"

#include "ui/services/window_events.h"

#include <QSet>

namespace vivuruzoriz {
namespace {

// The name is taken from the list only when it holds exactly one change; an empty list gives
// "Change 0 Fields".
QString default_label(const QList<FieldChange>& changes)
{
    if (changes.size() == 1)
        return QStringLiteral("Fill \u201c%1\u201d").arg(changes.first().name);
    return QStringLiteral("Change %1 Fields").arg(changes.size());
}

}  // namespace

SetFieldValuesCommand::SetFieldValuesCommand(WindowCommandRoles window, const QList<FieldChange>& changes,
                                             const std::optional<QString>& label)
    : WindowCommand(window, label.value_or(default_label(changes))), changes_(changes)
{
}

void SetFieldValuesCommand::apply_redo()
{
    PdfSession& s = session();
    for (const FieldChange& change : changes_)
        forms::set_field_value(s, change.name, change.new_value);
}

// If a field went from 1 to 2 and then from 2 to 3, the reverse walk writes 2 and then 1; a
// forward walk would leave it at 2.
void SetFieldValuesCommand::apply_undo()
{
    PdfSession& s = session();
    for (auto it = changes_.crbegin(); it != changes_.crend(); ++it)
        forms::set_field_value(s, it->name, it->old_value);
}

void SetFieldValuesCommand::notify()
{
    // A set, so a field changed twice is announced once.
    QSet<QString> names;
    for (const FieldChange& change : changes_)
        names.insert(change.name);
    if (_window)
        emit _window.steps().events().fieldValuesChanged(names);
}

}  // namespace vivuruzoriz
