#include "ui/services/document.h"

#include "core/document/session.h"

#include <QFileInfo>
#include <QUndoStack>

namespace vivuruzoriz {

Document::Document(std::unique_ptr<PdfSession> session_, QUndoStack* undo_stack_)
    : session(std::move(session_)), undo_stack(undo_stack_)
{
    note_change();
    if (undo_stack)
        steps_ = QObject::connect(undo_stack, &QUndoStack::indexChanged, undo_stack, [this](int) { note_change(); });
}

Document::~Document() { QObject::disconnect(steps_); }

void Document::note_change()
{
    static quint64 last = 0;
    state_ = ++last;
}

QString Document::name() const { return session ? QFileInfo(session->path()).fileName() : QString(); }

bool Document::is_dirty() const { return undo_stack && !undo_stack->isClean(); }

}  // namespace vivuruzoriz
