#pragma once
// Undo steps over page content (page snapshots) and over the whole document (snapshots of
// its bytes), for changes the structural steps cannot express.
#include "core/markup/markup.h"
#include "core/pages/annot_snapshots.h"
#include "core/pages/page_contents.h"
#include "ui/commands/applied_command.h"
#include "ui/commands/window_command.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace vivuruzoriz {

class PdfSession;

using SessionChange = std::function<void(PdfSession&)>;

class PageContentCommand : public WindowCommand, public AppliedCommand {
public:
    // The first redo takes the snapshots and runs apply: callers check apply's inputs first.
    // With annots, the pages' links and comments are kept and put back too.
    PageContentCommand(WindowCommandRoles window, const QList<int>& pages, SessionChange apply, const QString& label,
                       bool annots = false);

    // Runs apply at once. When it throws, the pages are put back as they were and the
    // exception reaches the caller; otherwise the returned step is ready to push.
    static std::unique_ptr<PageContentCommand> applied(WindowCommandRoles window, const QList<int>& pages,
                                                       const SessionChange& apply, const QString& label,
                                                       bool annots = false);

    bool applied() const override { return done(); }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    struct State {
        QList<PageSnapshot> content;
        QList<AnnotsSnapshot> annots;
    };
    State take_() const;
    void restore_(const State& state) const;
    // Runs apply between two takes; a failed apply leaves the pages as they were.
    void run_();

    QList<int> pages_;
    SessionChange apply_;
    bool annots_ = false;
    State before_;
    State after_;
    bool taken_ = false;
};

class DocumentSnapshotCommand : public WindowCommand, public AppliedCommand {
public:
    // before and after: the document's bytes (PdfSession::snapshot); the document is
    // already in the after state when the step is pushed.
    DocumentSnapshotCommand(WindowCommandRoles window, const QString& label, const QByteArray& before,
                            const QByteArray& after);

    // Runs apply at once; when it throws, the document is put back and the exception
    // reaches the caller.
    static std::unique_ptr<DocumentSnapshotCommand> applied(WindowCommandRoles window, const SessionChange& apply,
                                                            const QString& label);

    bool applied() const override { return done(); }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    QByteArray before_;
    QByteArray after_;
};

}  // namespace vivuruzoriz
