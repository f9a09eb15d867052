#pragma once
// The frame every undo step of a document shares: the window it reaches the document
// through, and failure handling that never lets an exception unwind through the stack.
#include "core/signing/change_level.h"
#include "ui/services/roles.h"

#include <QString>
#include <QUndoCommand>

#include <exception>

class QUndoStack;

namespace vivuruzoriz {

using WindowCommandRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;
class PdfSession;

// "Page" for exactly one page, else the count and "Pages".
QString page_word(qsizetype count);

class WindowCommand : public QUndoCommand {
public:
    WindowCommand(WindowCommandRoles window, const QString& label);

    WindowCommandRoles window() const { return _window; }
    // Moving the document to another window re-points the command there.
    void set_window(WindowCommandRoles window) { _window = window; }

    void redo() final;
    void undo() final;

    // What the step changes, as a certification judges it: one that allows comments keeps
    // its signature through a step that changes only comments.
    virtual signing::ChangeLevel change_level() const { return signing::ChangeLevel::Other; }

    // Whether the document currently holds this step's change.
    bool done() const { return done_; }
    // The next first run sets *failed when it fails; the pointer is dropped after that run.
    void watch_first_run(bool* failed) { first_run_failed_ = failed; }

protected:
    // The session of the document shown in the window: the document this step belongs to.
    PdfSession& session() const;
    virtual void apply_redo() = 0;
    virtual void apply_undo() = 0;
    // Runs after a successful redo and undo.
    virtual void notify() {}
    // For steps whose change already ran when they were made.
    void set_done(bool on) { done_ = on; }

    WindowCommandRoles _window;

private:
    void fail(bool redoing, std::exception_ptr error);

    bool done_ = false;
    bool ran_once_ = false;
    bool* first_run_failed_ = nullptr;
};

// True while a failed step's stack waits to be put back where the document is: every
// step of that stack then leaves the document alone.
bool stack_repairing(const QUndoStack* stack);

}  // namespace vivuruzoriz
