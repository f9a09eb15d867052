// The window's interaction mode: "form" (viewing and form filling), "markup" (Comment),
// "edit" (Edit PDF) or "design" (Prepare Form). It has no variable of its own: the edit
// controller holds the two edit modes and the markup controller the Comment flag.
#include "ui/editing/edit_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/shell/main_window.h"

namespace vivuruzoriz {

QString MarkupUi::mode() const
{
    if (const std::optional<QString> edit_mode = window->edit ? window->edit->mode() : std::nullopt)
        return *edit_mode;
    return window->markup->markup_mode ? QStringLiteral("markup") : QStringLiteral("form");
}

void MarkupUi::set_mode(const QString& mode)
{
    if (mode == QLatin1String("edit") || mode == QLatin1String("design")) {
        if (window->edit)
            window->edit->set_mode(mode);
        return;
    }
    // Anything else means "form"; the markup controller announces even an unchanged mode,
    // so the tool panes can settle on it.
    window->markup->set_markup_mode(mode == QLatin1String("markup"));
}

}  // namespace vivuruzoriz
