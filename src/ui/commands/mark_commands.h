#pragma once
// Redaction marks added and removed as undo steps.
#include "core/redaction/marks.h"
#include "ui/commands/window_command.h"

#include <QList>
#include <QStringList>

namespace vivuruzoriz {


class AddMarksCommand : public WindowCommand {
public:
    // An empty label names the step by its count: "Mark 1 Redaction", "Mark 3 Redactions".
    AddMarksCommand(WindowCommandRoles window, const QList<MarkSpec>& specs, const QString& label = {});
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::Annotations; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    QList<MarkSpec> specs_;
};

class RemoveMarksCommand : public WindowCommand {
public:
    RemoveMarksCommand(WindowCommandRoles window, const QStringList& mark_ids);
    signing::ChangeLevel change_level() const override { return signing::ChangeLevel::Annotations; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    QStringList ids_;
    // What the first redo removed; an undo brings the marks back under these ids (a mark
    // another program made comes back as one of ours), so later redos remove these.
    QList<MarkSpec> removed_;
    bool have_removed_ = false;
};

}  // namespace vivuruzoriz
