/*
 * Turns mouse events on the strip's tool buttons into a new order of the toolbar's actions.
 * eventFilter() records a press, calls start() once the pointer has moved far enough, move_to()
 * for each further move and drop() on release, which ends in move() and save(). press_ holds the
 * possible drag, dragging the tool under way and index_ the gap last shown. What start() changes
 * for the whole application, finish_() must undo exactly once, whether the drag is dropped,
 * cancelled or cut short by destruction.
 */
#include "ui/shell/strip_reorder.h"

#include "core/storage/settings.h"
#include "ui/shell/tool_panes.h"
#include "ui/shell/tools.h"
#include "ui/shell/window_host.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>

namespace vivuruzoriz {

StripReorder::StripReorder(ToolPanes* panes) : QObject(panes->strip), panes(panes), strip(panes->strip)
{
    bar = new QFrame(strip);
    bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;").arg(QLatin1String(BAR)));
    bar->setFixedHeight(3);
    bar->hide();
    for (ToolKey key : order())
        watch_(key);
    strip->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(strip, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { menu()->popup(strip->mapToGlobal(pos)); });
}

StripReorder::~StripReorder()
{
    // The override cursor belongs to the application and would stay behind after this object is
    // gone.
    if (dragging)
        finish_();
}

// Reads the order from the toolbar itself, so there is no second list to keep in step. Actions
// that belong to no tool are skipped.
QList<ToolKey> StripReorder::order() const
{
    QList<ToolKey> out;
    for (QAction* action : strip->actions()) {
        for (auto it = panes->strip_actions.cbegin(); it != panes->strip_actions.cend(); ++it) {
            if (it.value() == action)
                out.append(it.key());
        }
    }
    return out;
}

// Null for a tool without an action, or when the strip shows no tool button for it.
QToolButton* StripReorder::button(ToolKey key) const
{
    QAction* action = panes->strip_actions.value(key);
    return action ? qobject_cast<QToolButton*>(strip->widgetForAction(action)) : nullptr;
}

// Needed again after each move, because the toolbar makes a new button for a re-inserted action.
// Installing the same filter twice on one button doesn't double its calls.
void StripReorder::watch_(ToolKey key)
{
    if (QToolButton* b = button(key)) {
        b->setProperty("toolKey", tool_key_text(key));
        b->installEventFilter(this);
    }
}

QList<ToolKey> StripReorder::others_(ToolKey key) const
{
    QList<ToolKey> out = order();
    out.removeAll(key);
    return out;
}

// Serves as the filter on each tool button and, during a drag, on the application. The
// application's filter sees an event first, and returning true there stops it, so a button's event
// isn't handled twice.
bool StripReorder::eventFilter(QObject* watched, QEvent* event)
{
    // Pressing a strip button doesn't give it the focus, so Escape is caught application-wide
    // while a drag is under way.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && dragging &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Taking the override keeps a window shortcut on Escape from firing first.
        event->accept();
        if (event->type() == QEvent::KeyPress)
            cancel();
        return true;
    }
    auto* b = qobject_cast<QToolButton*>(watched);
    const std::optional<ToolKey> key = b ? parse_tool_key(b->property("toolKey").toString()) : std::nullopt;
    if (!key)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only remembered, and the event is passed on, so a press without a drag stays a plain
        // click.
        if (mouse->button() == Qt::LeftButton)
            press_ = Press{b, *key, mouse->globalPosition().toPoint()};
        return false;
    }
    case QEvent::MouseMove: {
        if (!press_)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        // Sums the horizontal and vertical distance: with a drag distance of 10, moving 6 across
        // and 4 down starts the drag.
        if (!dragging && (global - press_->global).manhattanLength() >= QApplication::startDragDistance())
            start(press_->key);
        if (!dragging)
            return false;
        move_to(strip->mapFromGlobal(global).y());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!press_)
            return false;
        press_.reset();
        if (!dragging)
            return false;
        // Returning true below keeps the release from the button, so the end of a drag doesn't
        // also open the tool.
        drop();
        return true;
    }
    default:
        return false;
    }
}

void StripReorder::start(ToolKey key)
{
    dragging = key;
    // Dropping before a gap has been shown then changes nothing.
    index_.reset();
    if (QToolButton* b = button(key)) {
        b->setDown(false);
        auto* effect = new QGraphicsOpacityEffect(b);
        effect->setOpacity(0.35);
        // The button takes ownership of the effect; finish_() deletes it by setting a null one.
        b->setGraphicsEffect(effect);
    }
    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
    qApp->installEventFilter(this);
}

// The gap's index is the number of visible buttons, the dragged one left out, whose centre lies
// above y. With centres at 20, 60 and 100, a y of 70 gives 2, the gap before the third button.
int StripReorder::move_to(int y)
{
    QList<QToolButton*> buttons;
    for (ToolKey key : order()) {
        if (key == dragging)
            continue;
        QToolButton* b = button(key);
        if (b && b->isVisible())
            buttons.append(b);
    }
    // index_ stays unset here, so a drop has no place to move to.
    if (buttons.isEmpty())
        return 0;
    int index = 0;
    for (QToolButton* b : buttons) {
        if (b->geometry().center().y() < y)
            ++index;
    }
    // Centres the 3-pixel bar on the gap: a button ending at 39 and the next starting at 40 give
    // 38, so it covers 38 to 40.
    int top;
    if (index == 0)
        top = buttons.first()->geometry().top() - 2;
    else if (index == buttons.size())
        top = buttons.last()->geometry().bottom() + 1;
    else
        top = (buttons[index - 1]->geometry().bottom() + buttons[index]->geometry().top()) / 2 - 1;
    // Before a first button at the very top the sum gives -2, which would cut off most of the bar.
    top = std::max(top, 0);
    bar->setGeometry(3, top, strip->width() - 6, 3);
    bar->show();
    bar->raise();
    index_ = index;
    return index;
}

// Undoes start() and returns the tool that was dragged. index_ is left alone because drop() still
// needs it.
std::optional<ToolKey> StripReorder::finish_()
{
    const std::optional<ToolKey> key = dragging;
    dragging.reset();
    bar->hide();
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
    if (key) {
        if (QToolButton* b = button(*key))
            b->setGraphicsEffect(nullptr);
    }
    return key;
}

void StripReorder::cancel()
{
    // Forgotten as well, or the next move with the mouse button still held would start the drag
    // again.
    press_.reset();
    if (dragging)
        finish_();
    index_.reset();
}

void StripReorder::drop()
{
    if (!dragging)
        return;
    // Ends the drag before moving, while the faded button still exists: move() takes its action
    // off the strip.
    const std::optional<ToolKey> key = finish_();
    const std::optional<int> index = index_;
    index_.reset();
    if (key && index)
        move(*key, *index);
}

// The index counts places among the other tools and is clamped to them. In A B C D, moving B to 3
// gives A C D B, and moving it to 1 leaves the order alone and saves nothing.
void StripReorder::move(ToolKey key, int index)
{
    QAction* action = panes->strip_actions.value(key);
    if (!action)
        return;
    const QList<ToolKey> others = others_(key);
    index = std::clamp(index, 0, int(others.size()));
    if (order().indexOf(key) == index)
        return;
    strip->removeAction(action);
    if (index == others.size())
        strip->addAction(action);
    else
        strip->insertAction(panes->strip_actions.value(others[index]), action);
    watch_(key);
    save();
}

void StripReorder::save() { panes->w->settings->tool_order = tool_key_texts(order()); }

QMenu* StripReorder::menu()
{
    // Looked up by object name, so the menu is built once and reused at later requests.
    auto* menu = strip->findChild<QMenu*>(QStringLiteral("toolStripMenu"), Qt::FindDirectChildrenOnly);
    if (!menu) {
        menu = new QMenu(strip);
        menu->setObjectName(QStringLiteral("toolStripMenu"));
        connect(menu->addAction(QStringLiteral("Reset Tool Order")), &QAction::triggered, this,
                &StripReorder::reset);
    }
    return menu;
}

// Places the tools from the first onwards, so step n never disturbs the places before it: C A B
// becomes A C B, then A B C.
void StripReorder::reset()
{
    for (int n = 0; n < TOOLS.size(); ++n)
        move(TOOLS[n].key, n);
    // Must come last, because each move above saves the order it produced.
    panes->w->settings->tool_order.clear();
}

}  // namespace vivuruzoriz
