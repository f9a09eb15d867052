/*
 * Stamps each document change, from the undo stack or announced, with a fresh number from one
 * process-wide counter.
 */
#include "ui/services/document.h"

#include "core/document/session.h"

#include <QFileInfo>
#include <QUndoStack>

namespace vivuruzoriz {
namespace {

Document::Changes& counts()
{
    static Document::Changes changes;
    return changes;
}

}  // namespace

Document::Document(std::unique_ptr<PdfSession> session_, QUndoStack* undo_stack_)
    : session(std::move(session_)), undo_stack(undo_stack_)
{
    // The first document gets 1, so no document's state is 0.
    note_change();
    if (undo_stack) {
        index_ = undo_stack->index();
        steps_ = QObject::connect(undo_stack, &QUndoStack::indexChanged, undo_stack, [this](int index) {
            // Moving from 3 to 4 counts a step; undoing back to 3 only takes a new state.
            if (index > index_)
                ++counts().steps_done;
            index_ = index;
            note_change();
        });
    }
}

// The stack isn't owned here and may outlive the document, whose address the handler captured.
Document::~Document() { QObject::disconnect(steps_); }

void Document::note_change() { state_ = ++counts().states; }

Document::Changes Document::changes_so_far() { return counts(); }

QString Document::name() const { return session ? QFileInfo(session->path()).fileName() : QString(); }

bool Document::is_dirty() const { return undo_stack && !undo_stack->isClean(); }

}  // namespace vivuruzoriz
