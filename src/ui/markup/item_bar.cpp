/*
 * Builds the row of small tool buttons for a selected item and draws the lettered icon of its
 * colour button. Which buttons exist is settled once, in the constructor, by the callbacks in the
 * options; the public pointer of a button left out stays null. Clicks go straight to those
 * callbacks, so the bar knows nothing about the item it acts on.
 */
#include "ui/markup/item_bar.h"

#include "ui/services/icons.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vivuruzoriz {
namespace {

QToolButton* button(QWidget* parent, const QString& text, const QString& tip, int points,
                    const std::function<void()>& callback)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    QFont font = b->font();
    font.setPointSize(points);
    font.setBold(true);
    b->setFont(font);
    // The lambda holds its own copy of the callback, so it outlives the options it came from.
    // Calling an empty std::function would throw, so without a callback the click does nothing.
    QObject::connect(b, &QToolButton::clicked, parent, [callback] {
        if (callback)
            callback();
    });
    return b;
}

}  // namespace

ItemBar::ItemBar(ItemBarOptions options, QWidget* parent) : QFrame(parent)
{
    setStyleSheet(QStringLiteral("ItemBar, QFrame { background: white; border: 1px solid #9aa7b8; border-radius: 4px; }"
                                 "QToolButton { border: none; font-weight: bold; padding: 1px 6px; }"
                                 "QToolButton:hover { background: #e3ecfa; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(0);
    // Both callbacks are needed: with just one of them set, neither size button is made.
    if (options.on_smaller && options.on_larger) {
        if (options.symbol) {
            smaller = button(this, QString(QChar(0x2212)), QStringLiteral("Smaller (Ctrl+[)"), 12, options.on_smaller);
            larger = button(this, QStringLiteral("+"), QStringLiteral("Larger (Ctrl+])"), 12, options.on_larger);
        } else {
            smaller = button(this, QStringLiteral("A") + QChar(0x2212), QStringLiteral("Smaller text (Ctrl+[)"), 9,
                             options.on_smaller);
            larger = button(this, QStringLiteral("A+"), QStringLiteral("Larger text (Ctrl+])"), 12, options.on_larger);
        }
        row->addWidget(smaller);
        row->addWidget(larger);
    }
    if (options.on_color) {
        color = button(this, {}, QStringLiteral("Text color"), 10, options.on_color);
        color->setIcon(color_swatch(options.color.value_or(QColor(Qt::black))));
        row->addWidget(color);
    }
    delete_button = button(this, {}, QStringLiteral("Delete (Del)"), 10, options.on_delete);
    delete_button->setIcon(fa::icon(QStringLiteral("trash")));
    row->addWidget(delete_button);
}

QIcon color_swatch(const QColor& color, int size)
{
    // Drawn at double size and given a pixel ratio of 2 at the end: size 16 makes a 32 pixel
    // picture that counts as 16 units and stays sharp on dense screens.
    const int side = 2 * size;
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(int(2 * size * 0.95));
        QPainterPath path;
        path.addText(0, 0, font, QStringLiteral("A"));
        const QRectF box = path.boundingRect();
        // Centred by the outline's own box, because text added at (0, 0) stands on its baseline
        // and would lie mostly above the picture.
        path.translate(side / 2.0 - box.center().x(), side / 2.0 - box.center().y());
        painter.fillPath(path, color);
        painter.strokePath(path, QPen(QColor(0, 0, 0, 110), 1.2));
    }
    picture.setDevicePixelRatio(2);
    return QIcon(picture);
}

}  // namespace vivuruzoriz
