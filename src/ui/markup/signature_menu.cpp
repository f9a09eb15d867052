/*
 * Draws a menu entry as a widget and gives it the hover and click behaviour of an ordinary menu
 * item. The action builds a row for the menu, the row recolours itself as the pointer enters and
 * leaves, and a left click closes the chain of menus before it triggers the action.
 */
#include "ui/markup/signature_menu.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPalette>

namespace vivuruzoriz {

SignatureMenuAction::SignatureMenuAction(const std::optional<QPixmap>& picture, const QString& text, QMenu* menu,
                                         const QSize& picture_size)
    : QWidgetAction(menu), picture_(picture), picture_size_(picture_size)
{
    setText(text);
}

QWidget* SignatureMenuAction::createWidget(QWidget* parent)
{
    auto* row = new _SignatureRow(this, parent);
    // A new widget starts out enabled, so a disabled action has to pass its state on. Both the
    // hover and the click handler test it.
    row->setEnabled(isEnabled());
    return row;
}

_SignatureRow::_SignatureRow(SignatureMenuAction* action, QWidget* parent) : QWidget(parent), action_(action)
{
    setObjectName(QStringLiteral("signatureRow"));
    // Without this the Window colour chosen in set_highlighted() wouldn't be painted.
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 3, 12, 3);
    picture_box = new QLabel(this);
    picture_box->setFixedSize(action->picture_size());
    picture_box->setAlignment(Qt::AlignCenter);
    picture_box->setStyleSheet(QStringLiteral("background: white; border: 1px solid #d0d4da;"));
    if (action->picture() && !action->picture()->isNull())
        picture_box->setPixmap(*action->picture());
    row->addWidget(picture_box);
    // A saved name is the user's own text, never markup.
    text_label = new QLabel(action->text(), this);
    text_label->setTextFormat(Qt::PlainText);
    text_label->setVisible(!action->text().isEmpty());
    row->addWidget(text_label, 1);
    set_highlighted(false);
}

void _SignatureRow::set_highlighted(bool on)
{
    highlighted_ = on;
    // The colours are read from the parent, because the row's own Window and WindowText are
    // overwritten on every call and couldn't supply the normal look again.
    const QPalette menu = parentWidget() ? parentWidget()->palette() : palette();
    QPalette own = palette();
    own.setColor(QPalette::Window, on ? menu.color(QPalette::Highlight) : menu.color(QPalette::Window));
    own.setColor(QPalette::WindowText,
                 on ? menu.color(QPalette::HighlightedText) : menu.color(QPalette::WindowText));
    setPalette(own);
    text_label->setPalette(own);
}

void _SignatureRow::enterEvent(QEnterEvent* event)
{
    if (isEnabled())
        set_highlighted(true);
    QWidget::enterEvent(event);
}

void _SignatureRow::leaveEvent(QEvent* event)
{
    set_highlighted(false);
    QWidget::leaveEvent(event);
}

void _SignatureRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Close this menu and every menu above it before the action runs.
    QWidget* w = parentWidget();
    // Each turn closes one menu, then looks for another menu that hosts its menuAction(). For a
    // submenu opened from a top menu that is two turns. When no such menu exists, w stays null and
    // the loop ends.
    while (auto* menu = qobject_cast<QMenu*>(w)) {
        menu->close();
        QAction* owner = menu->menuAction();
        w = nullptr;
        for (QObject* host : owner ? owner->associatedObjects() : QList<QObject*>{}) {
            if (auto* above = qobject_cast<QMenu*>(host); above && above != menu) {
                w = above;
                break;
            }
        }
    }
    action_->trigger();
}

}  // namespace vivuruzoriz
