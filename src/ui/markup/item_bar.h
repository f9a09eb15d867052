#pragma once
// The small bar of buttons over a selected placed item or text box: smaller, larger, text
// colour and delete. The page view keeps it at one size on screen.
#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QToolButton>

#include <functional>
#include <optional>

namespace vivuruzoriz {

struct ItemBarOptions {
    std::function<void()> on_smaller;
    std::function<void()> on_larger;
    std::function<void()> on_delete;
    std::function<void()> on_color;
    std::optional<QColor> color;  // none: black
    bool symbol = false;
};

class ItemBar : public QFrame {
    Q_OBJECT
public:
    explicit ItemBar(ItemBarOptions options, QWidget* parent = nullptr);

    // None when the bar was made without them; delete is always there.
    QToolButton* smaller = nullptr;
    QToolButton* larger = nullptr;
    QToolButton* color = nullptr;
    QToolButton* delete_button = nullptr;
};

// A bold "A" filled with the colour and ringed in dark grey, so white still shows.
QIcon color_swatch(const QColor& color, int size = 16);

}  // namespace vivuruzoriz
