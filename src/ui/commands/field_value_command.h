#pragma once
// Filling form fields as one undo step: redo writes the new values in order, undo the old
// ones in reverse order, and the window then announces which fields changed.
#include "core/forms/fields.h"
#include "ui/commands/window_command.h"

#include <QList>
#include <QString>

#include <optional>

namespace vivuruzoriz {


struct FieldChange {
    QString name;
    forms::FieldValue old_value;
    forms::FieldValue new_value;
};

class SetFieldValuesCommand : public WindowCommand {
public:
    SetFieldValuesCommand(WindowCommandRoles window, const QList<FieldChange>& changes,
                          const std::optional<QString>& label = std::nullopt);
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::FormFilling; }

    const QList<FieldChange>& changes() const { return changes_; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    QList<FieldChange> changes_;
};

}  // namespace vivuruzoriz
