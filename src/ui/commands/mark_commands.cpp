/*
 * Puts redaction marks on the document and takes them off again, with add_marks and remove_marks
 * as each other's counterpart. Adding keeps full specs from the start, while removing knows only
 * ids until its first redo returns the specs of what went away. Both steps then announce the
 * affected pages, and the ids to select when marks have appeared.
 */
#include "ui/commands/mark_commands.h"

#include "core/redaction/marks.h"
#include "ui/services/window_events.h"

namespace vivuruzoriz {
namespace {

QSet<int> pages_of(const QList<MarkSpec>& specs)
{
    QSet<int> pages;
    for (const MarkSpec& spec : specs)
        pages.insert(spec.page);
    return pages;
}

QSet<QString> ids_of(const QList<MarkSpec>& specs)
{
    QSet<QString> ids;
    for (const MarkSpec& spec : specs)
        ids.insert(spec.mark_id);
    return ids;
}

}  // namespace

AddMarksCommand::AddMarksCommand(WindowCommandRoles window, const QList<MarkSpec>& specs, const QString& label)
    : WindowCommand(window, QString()), specs_(specs)
{
    // The base was given an empty text, so the label is set here, once the count is known.
    const qsizetype n = specs.size();
    setText(!label.isEmpty() ? label
                             : QStringLiteral("Mark %1 %2").arg(n).arg(n == 1 ? QStringLiteral("Redaction")
                                                                              : QStringLiteral("Redactions")));
}

void AddMarksCommand::apply_redo() { add_marks(session(), specs_); }

void AddMarksCommand::apply_undo()
{
    QStringList ids;
    for (const MarkSpec& spec : specs_)
        ids.append(spec.mark_id);
    remove_marks(session(), ids);
}

void AddMarksCommand::notify()
{
    // A single added mark is selected; several are announced without a selection, as is an undo.
    if (done())
        emit _window.steps().events().marksChanged(pages_of(specs_), specs_.size() == 1 ? ids_of(specs_) : QSet<QString>{});
    else
        emit _window.steps().events().marksChanged(pages_of(specs_));
}

RemoveMarksCommand::RemoveMarksCommand(WindowCommandRoles window, const QStringList& mark_ids)
    : WindowCommand(window, QString()), ids_(mark_ids)
{
    const qsizetype n = mark_ids.size();
    setText(QStringLiteral("Remove %1 Redaction %2").arg(n).arg(n == 1 ? QStringLiteral("Mark") : QStringLiteral("Marks")));
}

// The first run removes the ids the step was built with. Later runs take their ids from removed_,
// since the undo brought the marks back from those specs.
void RemoveMarksCommand::apply_redo()
{
    QStringList ids = ids_;
    if (have_removed_) {
        ids.clear();
        for (const MarkSpec& spec : std::as_const(removed_))
            ids.append(spec.mark_id);
    }
    // Refreshed on each run, so the next undo restores what this run took away.
    removed_ = remove_marks(session(), ids);
    have_removed_ = true;
}

void RemoveMarksCommand::apply_undo() { add_marks(session(), removed_); }

void RemoveMarksCommand::notify()
{
    // After an undo the marks that came back are all selected, however many there are.
    if (done())
        emit _window.steps().events().marksChanged(pages_of(removed_));
    else
        emit _window.steps().events().marksChanged(pages_of(removed_), ids_of(removed_));
}

}  // namespace vivuruzoriz
