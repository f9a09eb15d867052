/*
 * Builds undo steps from snapshots, either of chosen pages or of the whole document's bytes. The
 * two applied() factories run the change at once, put the old state back if it throws, and
 * otherwise return a step already marked as done. Undo and redo then swap between the stored
 * states instead of computing the change backwards. Whole-document restores go through
 * restore_document, which also looks after the file's protection.
 */
#include "ui/commands/content_commands.h"


namespace vivuruzoriz {
namespace {

bool encrypted(const PdfSession& s)
{
    const QString method = s.doc().metadata("encryption");
    return !method.isEmpty() && method != QLatin1String("None");
}

// Bytes taken before a protected save are not encrypted; with nothing pending, the next save
// keeps whatever the restored document has and would write the file unprotected. The
// protection the file has now stays pending instead.
void restore_document(PdfSession& s, const QByteArray& data)
{
    // These three are read first, because the restore replaces the document they describe.
    const bool was_encrypted = encrypted(s);
    const bool nothing_pending = std::holds_alternative<std::monostate>(s.pending_protection());
    const auto known = s.known_protection().first;
    s.restore_snapshot(data);
    // Protection is set again only when the restore lost it, no other protection change is
    // waiting, and the current one is known. A waiting change is left as it is.
    if (!was_encrypted || encrypted(s) || !nothing_pending || !known)
        return;
    if (const auto* protection = std::get_if<Protection>(&*known)) {
        // Without the permissions password the open password serves for both.
        if (!protection->open_password.isEmpty() || !protection->permissions_password.isEmpty())
            s.set_protection(*protection);
    }
}

}  // namespace

PageContentCommand::PageContentCommand(WindowCommandRoles window, const QList<int>& pages, SessionChange apply,
                                       const QString& label, bool annots)
    : WindowCommand(window, label), pages_(pages), apply_(std::move(apply)), annots_(annots)
{
}

std::unique_ptr<PageContentCommand> PageContentCommand::applied(WindowCommandRoles window, const QList<int>& pages,
                                                                const SessionChange& apply, const QString& label,
                                                                bool annots)
{
    if (!window || !window.steps().session())
        throw PdfError(QStringLiteral("No document is open."));
    auto command = std::make_unique<PageContentCommand>(window, pages, apply, label, annots);
    // This fills both snapshots, so a later redo restores the after state and doesn't call apply a
    // second time.
    command->run_();
    command->set_done(true);
    return command;
}

PageContentCommand::State PageContentCommand::take_() const
{
    PdfSession& s = session();
    // Without annots_ the list stays empty, and restore_ then leaves links and comments alone.
    return State{take(s, pages_), annots_ ? take_annots(s, pages_) : QList<AnnotsSnapshot>{}};
}

void PageContentCommand::restore_(const State& state) const
{
    PdfSession& s = session();
    // The annotations first: they are the part that can refuse, before anything changed.
    if (annots_)
        restore_annots(s, state.annots);
    restore(s, state.content);
}

void PageContentCommand::run_()
{
    // Kept in a local until apply has succeeded: after a failure the members are unchanged and
    // taken_ is still false, so another redo starts again with fresh snapshots.
    State before = take_();
    try {
        apply_(session());
    } catch (...) {
        restore_(before);
        throw;
    }
    before_ = std::move(before);
    after_ = take_();
    taken_ = true;
}

void PageContentCommand::apply_redo()
{
    // False only for a step built directly and not yet run; its first redo does the real work.
    if (taken_)
        restore_(after_);
    else
        run_();
}

void PageContentCommand::apply_undo() { restore_(before_); }

void PageContentCommand::notify()
{
    // The set drops page numbers that were given twice.
    _window.steps().content_changed(QSet<int>(pages_.begin(), pages_.end()));
}

DocumentSnapshotCommand::DocumentSnapshotCommand(WindowCommandRoles window, const QString& label,
                                                 const QByteArray& before, const QByteArray& after)
    : WindowCommand(window, label), before_(before), after_(after)
{
    // The caller made the change before building the step, so it starts out as done.
    set_done(true);
}

std::unique_ptr<DocumentSnapshotCommand> DocumentSnapshotCommand::applied(WindowCommandRoles window,
                                                                          const SessionChange& apply,
                                                                          const QString& label)
{
    PdfSession* s = window ? window.steps().session() : nullptr;
    if (!s)
        throw PdfError(QStringLiteral("No document is open."));
    // Taken before apply runs, as it serves both the rollback below and the undo of the finished
    // step.
    const QByteArray before = s->snapshot();
    try {
        apply(*s);
    } catch (...) {
        s->restore_snapshot(before);
        // The restore replaced the document object the view draws from.
        window.steps().document_replaced();
        throw;
    }
    return std::make_unique<DocumentSnapshotCommand>(window, label, before, s->snapshot());
}

// Redo and undo load stored bytes rather than calling apply again, so apply isn't kept in this
// step.
void DocumentSnapshotCommand::apply_redo() { restore_document(session(), after_); }

void DocumentSnapshotCommand::apply_undo() { restore_document(session(), before_); }

// The whole document is exchanged here, so the window is told that instead of being given a set of
// changed pages.
void DocumentSnapshotCommand::notify() { _window.steps().document_replaced(); }

}  // namespace vivuruzoriz
