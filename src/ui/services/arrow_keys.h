#pragma once
// Small services of the window around the page view: the one colour dialog, the text
// colour swatch and the markup id of the selection.
#include <QColor>
#include <QPixmap>
#include <QString>

#include <optional>

class QAction;

namespace vivuruzoriz {

class UserMessages;

// Qt's colour dialog over the window; none when cancelled.
std::optional<QColor> pick_color(UserMessages& window, const QColor& initial, const QString& title);

// A filled circle 18 px across on a transparent 24 px square, ringed in grey when the
// colour is very light so that it shows on a light toolbar.
QPixmap text_color_swatch(const QColor& color);
// The swatch becomes the Text Color action's icon and the colour's name its data.
void update_text_color_swatch(QAction* action, const QColor& color);

// The markup id behind the page view's selected item: "mk:" items are markup in Edit PDF;
// other ids are markup only while no edit mode is on.
std::optional<QString> selected_markup_id(const std::optional<QString>& selected_id, bool edit_mode_on);

}  // namespace vivuruzoriz
