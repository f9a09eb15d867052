#pragma once
// A line edit's clear button, given when the edit is first shown. The button's icon comes
// from the icon theme, whose first look-up reads the theme's folders: a panel that starts
// hidden shouldn't make every start pay for it.
class QLineEdit;

namespace vivuruzoriz {

void clear_button_when_shown(QLineEdit* edit);

}  // namespace vivuruzoriz
