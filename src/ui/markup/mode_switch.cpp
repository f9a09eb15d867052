#include "ui/markup/markup_ui.h"

#include "ui/shell/main_window.h"

namespace vivuruzoriz {

// Comment and Fill & Sign only for now: neither Edit PDF nor Prepare Form exists yet.
void MarkupUi::set_mode(const QString& mode)
{
    if (mode == QLatin1String("markup"))
        window->markup->set_markup_mode(true);
    else if (mode == QLatin1String("form"))
        window->markup->set_markup_mode(false);
}

QString MarkupUi::mode() const
{
    if (const std::optional<QString> edit_mode = window->edit ? window->edit->mode() : std::nullopt)
        return *edit_mode;
    return window->markup->markup_mode ? QStringLiteral("markup") : QStringLiteral("form");
}

}  // namespace vivuruzoriz
