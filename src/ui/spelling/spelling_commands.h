#pragma once
// Binds the window's Check Spelling, Edit Dictionary and Correct Recognized Text commands
// to its extras.
namespace vivuruzoriz {

class MainWindow;

void install_spelling_commands(MainWindow& window);

}  // namespace vivuruzoriz
