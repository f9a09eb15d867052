#pragma once
// The display theme shared by every window: Light, Dark, or the system's own look.
#include <QString>

namespace vivuruzoriz::theme {

// "light", "dark", or anything else to follow the system. Re-applying the theme in
// place does nothing, so the main window can call it before and after building widgets.
void apply_theme(const QString& theme);

// Whether the application's palette is a dark one.
bool is_dark();

}  // namespace vivuruzoriz::theme
