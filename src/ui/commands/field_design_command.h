#pragma once
// One design change of form fields (made, moved, changed or deleted). The change already
// ran before the step was pushed, so that a failure is shown before anything is recorded.
#include "core/markup/markup.h"
#include "ui/commands/applied_command.h"
#include "ui/commands/window_command.h"

#include <QSet>
#include <QString>

#include <functional>

namespace vivuruzoriz {

class PdfSession;

class FieldDesignCommand : public WindowCommand, public AppliedCommand {
public:
    using Step = std::function<void(PdfSession&)>;

    // `apply` has already run once on the document; `revert` is its exact inverse.
    FieldDesignCommand(WindowCommandRoles window, const QString& label, Step apply, Step revert, const QSet<int>& pages);

    bool applied() const override { return done(); }
    const QSet<int>& pages() const { return pages_; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    Step apply_;
    Step revert_;
    QSet<int> pages_;
};

}  // namespace vivuruzoriz
