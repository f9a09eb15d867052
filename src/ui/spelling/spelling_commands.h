#pragma once
// Binds the window's Check Spelling, Edit Dictionary and Correct Recognized Text commands
// to its extras.
namespace vivuruzoriz {

class WindowHost;

void install_spelling_commands(WindowHost& window);

}  // namespace vivuruzoriz
