/*
 * Stateless helpers for colours and the selection: a modal colour picker, a swatch painted into a
 * pixmap and set on an action, and the mapping from a selected item's id to a markup id.
 */
#include "ui/services/arrow_keys.h"

#include "ui/services/overlay_id.h"
#include "ui/services/user_messages.h"

#include <QAction>
#include <QColorDialog>
#include <QDialog>
#include <QMainWindow>
#include <QPainter>

namespace vivuruzoriz {

std::optional<QColor> pick_color(UserMessages& window, const QColor& initial, const QString& title)
{
    QColorDialog dialog(initial, window.frame());
    dialog.setWindowTitle(title);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedColor();
}

QPixmap text_color_swatch(const QColor& color)
{
    QPixmap picture(24, 24);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    // Lightness runs from 0 to 255: #f0f0f0 (240) gets the ring, #e0e0e0 (224) does not.
    if (color.lightness() > 230)
        painter.setPen(QColor(QStringLiteral("#6b6b6b")));
    else
        painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(3, 3, 18, 18));
    return picture;
}

void update_text_color_swatch(QAction* action, const QColor& color)
{
    action->setIcon(QIcon(text_color_swatch(color)));
    action->setData(color.name());
}

std::optional<QString> selected_markup_id(const std::optional<QString>& selected_id, bool edit_mode_on)
{
    if (!selected_id)
        return std::nullopt;
    // Tested before the edit mode, which would otherwise turn markup overlays away; they yield
    // their bare key in either mode.
    if (const std::optional<OverlayId> o = parse_overlay_id(*selected_id); of_kind(o, OverlayKind::MARKUP))
        return o->key;
    if (edit_mode_on)
        return std::nullopt;
    return selected_id;
}

}  // namespace vivuruzoriz
