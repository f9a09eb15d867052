#include "ui/commands/window_command.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVariant>

#include <utility>

namespace vivuruzoriz {
namespace {

constexpr const char* REPAIR_PROPERTY = "vivuruzoriz_repair_index";

bool holds(const QUndoCommand* parent, const QUndoCommand* wanted)
{
    if (parent == wanted)
        return true;
    for (int i = 0; i < parent->childCount(); ++i) {
        if (holds(parent->child(i), wanted))
            return true;
    }
    return false;
}

// The stack position of the top-level step that is or holds the command, or -1.
int top_level_index(const QUndoStack* stack, const QUndoCommand* command)
{
    for (int i = 0; i < stack->count(); ++i) {
        if (holds(stack->command(i), command))
            return i;
    }
    return -1;
}

// Once the stack has moved past the failed step, it is set back to the index where the
// document really is. Steps that ran meanwhile did nothing (the stack was repairing), and
// steps walked over now see from their own flags that they have nothing to do.
void repair_later(QUndoStack* stack, int target)
{
    if (stack_repairing(stack))
        return;
    stack->setProperty(REPAIR_PROPERTY, target);
    QObject::connect(
        stack, &QUndoStack::indexChanged, stack,
        [stack](int) {
            const int index = stack->property(REPAIR_PROPERTY).toInt();
            stack->setProperty(REPAIR_PROPERTY, QVariant());
            stack->setIndex(index);
        },
        Qt::SingleShotConnection);
}

}  // namespace

QString page_word(qsizetype count)
{
    if (count == 1)
        return QStringLiteral("Page");
    return QStringLiteral("%1 Pages").arg(count);
}

bool stack_repairing(const QUndoStack* stack) { return stack && stack->property(REPAIR_PROPERTY).isValid(); }

WindowCommand::WindowCommand(WindowCommandRoles window, const QString& label) : QUndoCommand(label), _window(window) {}

PdfSession& WindowCommand::session() const
{
    PdfSession* s = _window ? _window.steps().session() : nullptr;
    if (!s)
        throw PdfError(QStringLiteral("No document is open."));
    return *s;
}

void WindowCommand::redo()
{
    if (_window && stack_repairing(_window.steps().undo_stack()))
        return;
    const bool first = !ran_once_;
    ran_once_ = true;
    bool* watched = first ? std::exchange(first_run_failed_, nullptr) : nullptr;
    if (done_) {
        // A change made before the push is already there; a repair walk only passes by.
        if (first) {
            try {
                notify();
            } catch (...) {
                fail(true, std::current_exception());
            }
        }
        return;
    }
    try {
        apply_redo();
        done_ = true;
        notify();
    } catch (...) {
        if (first && !done_) {
            // Failed while being pushed: the stack drops the step and stays as it was.
            setObsolete(true);
            ran_once_ = false;
            if (watched)
                *watched = true;
        }
        fail(true, std::current_exception());
    }
}

void WindowCommand::undo()
{
    if (_window && stack_repairing(_window.steps().undo_stack()))
        return;
    if (!done_)
        return;
    try {
        apply_undo();
        done_ = false;
        notify();
    } catch (...) {
        fail(false, std::current_exception());
    }
}

void WindowCommand::fail(bool redoing, std::exception_ptr error)
{
    QString what = text();
    if (!isObsolete()) {
        what = (redoing ? QStringLiteral("Redo ") : QStringLiteral("Undo ")) + text();
        if (_window) {
            QUndoStack* stack = _window.steps().undo_stack();
            const int index = stack ? top_level_index(stack, this) : -1;
            // A step refused at the push is not on any stack and needs no repair.
            if (index >= 0)
                repair_later(stack, done_ ? index + 1 : index);
        }
    }
    if (!_window)
        return;
    WindowCommandRoles window = _window;
    QPointer<QMainWindow> guard(window.messages().frame());
    QTimer::singleShot(0, guard, [guard, window, what, error] {
        if (!guard)
            return;
        // Whatever the failed operation left behind is shown as it is.
        window.steps().document_replaced();
        window.messages().report_error(what, error);
    });
}

}  // namespace vivuruzoriz
