#include "ui/commands/field_design_command.h"

#include <utility>

namespace vivuruzoriz {

FieldDesignCommand::FieldDesignCommand(WindowCommandRoles window, const QString& label, Step apply, Step revert,
                                       const QSet<int>& pages)
    : WindowCommand(window, label), apply_(std::move(apply)), revert_(std::move(revert)), pages_(pages)
{
    set_done(true);
}

// Marked changed both ways: a signed document that seems unchanged is saved by copying its file.
void FieldDesignCommand::apply_redo()
{
    apply_(session());
    session().mark_modified();
}

void FieldDesignCommand::apply_undo()
{
    revert_(session());
    session().mark_modified();
}

void FieldDesignCommand::notify() { _window.steps().fields_designed(pages_); }

}  // namespace vivuruzoriz
