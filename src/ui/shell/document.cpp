/*
 * Answers a document's name and unsaved state from its session and undo stack; lacking these, the
 * name is empty and the document counts as unchanged.
 */
#include "ui/shell/document.h"

#include "core/document/session.h"

#include <QFileInfo>
#include <QUndoStack>

namespace vivuruzoriz {

Document::Document(std::unique_ptr<PdfSession> session_, QUndoStack* undo_stack_)
    : session(std::move(session_)), undo_stack(undo_stack_)
{
}

// Defined here because deleting the session needs the complete PdfSession type.
Document::~Document() = default;

QString Document::name() const { return session ? QFileInfo(session->path()).fileName() : QString(); }

bool Document::is_dirty() const { return undo_stack && !undo_stack->isClean(); }

}  // namespace vivuruzoriz
