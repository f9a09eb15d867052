#pragma once
// The shown document and the one entry point for its undo steps: every change a feature
// makes is pushed here, and announced here afterwards so the window and the other
// features follow.
#include "core/signing/change_level.h"

#include <QList>
#include <QSet>

#include <memory>
#include <optional>

class QUndoCommand;
class QUndoGroup;
class QUndoStack;

namespace vivuruzoriz {

class Document;
class PdfSession;
class WindowEvents;

inline constexpr int UNDO_STEPS = 100;

class DocumentSteps {
public:
    virtual ~DocumentSteps() = default;

    // The change notifications.
    virtual WindowEvents& events() = 0;

    // The shown document (none without a tab), its session and its undo stack.
    virtual Document* shown_document() const = 0;
    virtual PdfSession* session() const = 0;
    virtual QUndoStack* undo_stack() const = 0;
    // Every tab's undo stack, the shown one's active: its signals follow the shown steps.
    virtual QUndoGroup* undo_stacks() const = 0;
    // The documents open in this window's tabs.
    virtual const QList<std::shared_ptr<Document>>& window_documents() const = 0;
    // Unsaved changes in the shown document.
    virtual bool is_dirty() const = 0;

    // Changing a document (the window takes the command).
    // False when the step did not reach the stack: refused at the signed-document
    // question, or failed while being pushed.
    virtual bool push_command(QUndoCommand* command) = 0;
    // The signed-document question for a change of this kind: true when the shown document
    // may change. Not asked when every signature allows the change (a certification's
    // level, or filling in fields under signatures that certify nothing); else asked once
    // per document until it is saved or replaced.
    virtual bool confirm_signature_change(signing::ChangeLevel change = signing::ChangeLevel::Other) = 0;
    virtual bool signature_change_accepted() const = 0;
    virtual void set_signature_change_accepted(bool on) = 0;

    // Announcements after a change: the window brings its own parts up to date, then
    // passes each on through events().
    virtual void pages_changed(const QList<std::optional<int>>& mapping, int focus,
                               const std::optional<QList<int>>& select = std::nullopt) = 0;
    virtual void content_changed(const QSet<int>& pages) = 0;
    virtual void fields_designed(const QSet<int>& pages) = 0;
    virtual void document_replaced() = 0;
    virtual void text_layer_changed(const QSet<int>& pages) = 0;
    // The shown document now stands for another file (its name and path changed).
    virtual void shown_file_changed() = 0;
};

}  // namespace vivuruzoriz
