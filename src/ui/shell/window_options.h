#pragma once

namespace vivuruzoriz {

class MainWindow;

// Keyword options of a new window: without the saved layout, or sharing another's settings.
struct WindowOptions {
    bool restore_layout = true;
    MainWindow* origin = nullptr;
};

}  // namespace vivuruzoriz
