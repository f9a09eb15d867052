// The window's interaction mode: Form (viewing and form filling), Markup (Comment), Edit
// (Edit PDF) or Design (Prepare Form). It has no variable of its own: the edit
// controller holds the two edit modes and the markup controller the Comment flag.
#include "ui/editing/edit_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/shell/window_host.h"

namespace vivuruzoriz {

Mode MarkupUi::mode() const
{
    if (const std::optional<Mode> edit_mode = window->edit ? window->edit->mode() : std::nullopt)
        return *edit_mode;
    return window->markup->markup_mode ? Mode::MARKUP : Mode::FORM;
}

void MarkupUi::set_mode(Mode mode)
{
    if (mode == Mode::EDIT || mode == Mode::DESIGN) {
        if (window->edit)
            window->edit->set_mode(mode);
        return;
    }
    // The markup controller announces even an unchanged mode, so the tool panes can settle
    // on it.
    window->markup->set_markup_mode(mode == Mode::MARKUP);
}

}  // namespace vivuruzoriz
