#pragma once
// The window's document tools: Combine Files, New PDF from Images, Document Properties,
// the batch and portfolio commands, and the file dialogs of attachments.
namespace vivuruzoriz {

class MainWindow;

// Binds the window's actions of these tools.
void install_file_commands(MainWindow& window);

}  // namespace vivuruzoriz
