/*
 * Carries a document with its undo history from one main window to another. An event filter on the
 * tab bar follows press, move and release, and reports a finished tear with the tab index and drop
 * point. The drop point picks the target: another window, a new one, or no move when it falls on
 * the same window. Every route ends in one move function, which takes the document out, re-points
 * its undo steps, inserts it in the target and closes the old window if that leaves it empty.
 */
#include "ui/shell/window_moves.h"

#include "ui/commands/window_command.h"
#include "ui/services/document.h"
#include "ui/shell/document_tabs.h"
#include "ui/shell/main_window.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QUndoCommand>
#include <QUndoStack>

namespace vivuruzoriz {
namespace {

void rebind_command(const QUndoCommand* command, MainWindow* window)
{
    // The stack hands out its steps as const; the step's window is ours to change.
    auto* step = const_cast<QUndoCommand*>(command);
    // A step of another type holds no window to change, but its children are still visited, since
    // a plain macro step can contain window commands.
    if (auto* held = dynamic_cast<WindowCommand*>(step))
        held->set_window(window);
    for (int i = 0; i < step->childCount(); ++i)
        rebind_command(step->child(i), window);
}

}  // namespace

void rebind(QUndoStack* stack, MainWindow* window)
{
    if (!stack)
        return;
    for (int i = 0; i < stack->count(); ++i)
        rebind_command(stack->command(i), window);
}

TabTearOff::TabTearOff(QTabBar* bar) : QObject(bar), bar_(bar) { bar->installEventFilter(this); }

void TabTearOff::start_tear()
{
    tearing = true;
    // The bar ends its own sideways drag, so the tab snaps back into the row.
    const QPoint global = _press.value_or(QCursor::pos());
    const QPoint local = bar_->mapFromGlobal(global);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // `tearing` is already true, so without this flag the filter would take the made-up release as
    // the drop and finish the tear at once.
    synthetic_ = true;
    QApplication::sendEvent(bar_, &release);
    synthetic_ = false;
    QApplication::setOverrideCursor(Qt::DragMoveCursor);
}

void TabTearOff::finish_tear(const QPoint& global_pos, bool cancel)
{
    if (!tearing)
        return;
    // The state is cleared before the signal goes out, as the slot may move the document and close
    // this window; a second call then returns at the top.
    tearing = false;
    _press.reset();
    QApplication::restoreOverrideCursor();
    if (!cancel)
        emit tornOff(bar_->currentIndex(), global_pos);
}

bool TabTearOff::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != bar_ || synthetic_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A press beside the tabs is not recorded, so it can't start a tear.
        if (mouse->button() == Qt::LeftButton && bar_->tabAt(mouse->position().toPoint()) >= 0)
            _press = mouse->globalPosition().toPoint();
        return false;
    }
    case QEvent::MouseMove: {
        if (tearing)
            return true;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int y = mouse->position().toPoint().y();
        // With a bar 28 pixels high and a distance of 30, the tear starts at y below -30 or above
        // 58; sideways movement stays the bar's own drag.
        if (_press && (mouse->buttons() & Qt::LeftButton) &&
            (y < -TEAR_DISTANCE || y > bar_->height() + TEAR_DISTANCE)) {
            start_tear();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (tearing) {
            finish_tear(mouse->globalPosition().toPoint());
            return true;
        }
        _press.reset();
        return false;
    }
    case QEvent::KeyPress:
        if (tearing && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            finish_tear(QCursor::pos(), true);
            return true;
        }
        return false;
    default:
        return false;
    }
}

MainWindow* window_at(const QPoint& global_pos)
{
    if (QWidget* widget = QApplication::widgetAt(global_pos)) {
        // A title bar is no widget of ours, and a dialog is no main window; both fall through to
        // the frame test below.
        if (auto* window = qobject_cast<MainWindow*>(widget->window()))
            return window;
    }
    // The registry keeps windows in the order they were made.
    MainWindow* found = nullptr;
    const QList<MainWindow*> windows = MainWindow::open_windows();
    for (MainWindow* window : windows) {
        if (window->frameGeometry().contains(global_pos))
            found = window;
    }
    return found;
}

MainWindow* new_window(MainWindow& window)
{
    MainWindow* made = window.new_window();
    // Size and place are set before a maximized show, so they are there to return to.
    made->resize(window.size());
    made->move(window.pos() + QPoint(30, 30));
    if (window.isMaximized())
        made->showMaximized();
    else
        made->showNormal();
    made->ensure_on_screen();
    return made;
}

MainWindow* move_document(MainWindow& window, Document* doc, MainWindow* target, std::optional<int> index,
                          std::optional<QPoint> at)
{
    if (!doc)
        doc = window.document;
    const bool ours = doc && std::any_of(window.documents.begin(), window.documents.end(),
                                         [doc](const auto& held) { return held.get() == doc; });
    // Moving the only document to a new window would just swap one window for another, so that is
    // refused; with a given target it is allowed.
    if (!ours || target == &window || (!target && window.documents.size() == 1))
        return nullptr;
    // The session list is written once the document is in its new window.
    const SettingsWriteHold one_write(window);
    window._activate(doc);
    // This shared pointer keeps the document alive while neither window lists it.
    std::shared_ptr<Document> moving = window._take_document(doc);
    if (!moving)
        return nullptr;
    if (!target) {
        target = new_window(window);
        if (at) {
            // A target 1200 wide starts 400 pixels left of the drop point and 20 above it, which
            // puts its top edge under the pointer.
            target->move(at->x() - target->width() / 3, at->y() - 20);
            target->ensure_on_screen();
        }
    }
    // A QObject deletes its children, so the stack must belong to the target before the old window
    // may close; the rebind then makes undo act on the target.
    moving->undo_stack->setParent(target);
    rebind(moving->undo_stack, target);
    target->_insert_document(moving, index.value_or(int(target->documents.size())));
    target->_activate(moving.get());
    target->bring_forward();
    // Comes last, once the document is settled, and never closes the last open window.
    if (window.documents.isEmpty() && MainWindow::open_windows().size() > 1)
        window.close();
    return target;
}

void tab_torn_off(MainWindow& window, int index, const QPoint& global_pos)
{
    Document* doc = window.tabs->document(index);
    if (!doc)
        return;
    MainWindow* target = window_at(global_pos);
    if (target == &window)
        return;
    if (target) {
        std::optional<int> at;
        if (target->tabs->isVisible()) {
            // Past the last tab this gives -1, and the document goes to the end.
            const int tab = target->tabs->tabAt(target->tabs->mapFromGlobal(global_pos));
            if (tab >= 0)
                at = tab;
        }
        move_document(window, doc, target, at);
        return;
    }
    move_document(window, doc, nullptr, std::nullopt, global_pos);
}

void install_window_moves(MainWindow& window)
{
    MainWindow* w = &window;
    auto* tear = new TabTearOff(w->tabs);
    QObject::connect(tear, &TabTearOff::tornOff, w,
                     [w](int index, const QPoint& pos) { tab_torn_off(*w, index, pos); });
    w->bind_command(w->act_move_to_new_window, [w] { move_document(*w); });
}

}  // namespace vivuruzoriz
