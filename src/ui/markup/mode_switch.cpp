// The window's interaction mode: Form (viewing and form filling), Markup (Comment), Edit
// (Edit PDF) or Design (Prepare Form). It has no variable of its own: the edit
// controller holds the two edit modes (reached through the hooks Edit PDF sets) and the
// markup controller the Comment flag.
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"

namespace vivuruzoriz {

Mode MarkupUi::mode() const
{
    if (const std::optional<Mode> now = edit_mode ? edit_mode() : std::nullopt)
        return *now;
    return markup->markup_mode ? Mode::MARKUP : Mode::FORM;
}

void MarkupUi::set_mode(Mode mode)
{
    if (mode == Mode::EDIT || mode == Mode::DESIGN) {
        if (enter_edit_mode)
            enter_edit_mode(mode);
        return;
    }
    // The markup controller announces even an unchanged mode, so the tool panes can settle
    // on it.
    markup->set_markup_mode(mode == Mode::MARKUP);
}

}  // namespace vivuruzoriz
