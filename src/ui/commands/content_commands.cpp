#include "ui/commands/content_commands.h"

namespace vivuruzoriz {

PageContentCommand::PageContentCommand(MainWindow* window, const QList<int>& pages, SessionChange apply,
                                       const QString& label)
    : WindowCommand(window, label), pages_(pages), apply_(std::move(apply))
{
}

std::unique_ptr<PageContentCommand> PageContentCommand::applied(MainWindow* window, const QList<int>& pages,
                                                                const SessionChange& apply, const QString& label)
{
    PdfSession* s = window ? window->session() : nullptr;
    if (!s)
        throw PdfError(QStringLiteral("No document is open."));
    QList<PageSnapshot> before = take(*s, pages);
    try {
        apply(*s);
    } catch (...) {
        restore(*s, before);
        throw;
    }
    auto command = std::make_unique<PageContentCommand>(window, pages, apply, label);
    command->before_ = std::move(before);
    command->after_ = take(*s, pages);
    command->taken_ = true;
    command->set_done(true);
    return command;
}

void PageContentCommand::apply_redo()
{
    PdfSession& s = session();
    if (taken_) {
        restore(s, after_);
        return;
    }
    QList<PageSnapshot> before = take(s, pages_);
    try {
        apply_(s);
    } catch (...) {
        restore(s, before);
        throw;
    }
    before_ = std::move(before);
    after_ = take(s, pages_);
    taken_ = true;
}

void PageContentCommand::apply_undo() { restore(session(), before_); }

void PageContentCommand::notify()
{
    _window->content_changed(QSet<int>(pages_.begin(), pages_.end()));
}

DocumentSnapshotCommand::DocumentSnapshotCommand(MainWindow* window, const QString& label,
                                                 const QByteArray& before, const QByteArray& after)
    : WindowCommand(window, label), before_(before), after_(after)
{
    set_done(true);
}

std::unique_ptr<DocumentSnapshotCommand> DocumentSnapshotCommand::applied(MainWindow* window,
                                                                          const SessionChange& apply,
                                                                          const QString& label)
{
    PdfSession* s = window ? window->session() : nullptr;
    if (!s)
        throw PdfError(QStringLiteral("No document is open."));
    const QByteArray before = s->snapshot();
    try {
        apply(*s);
    } catch (...) {
        s->restore_snapshot(before);
        // The restore replaced the document object the view draws from.
        window->document_replaced();
        throw;
    }
    return std::make_unique<DocumentSnapshotCommand>(window, label, before, s->snapshot());
}

void DocumentSnapshotCommand::apply_redo() { session().restore_snapshot(after_); }

void DocumentSnapshotCommand::apply_undo() { session().restore_snapshot(before_); }

void DocumentSnapshotCommand::notify() { _window->document_replaced(); }

}  // namespace vivuruzoriz
