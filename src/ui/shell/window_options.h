#pragma once

namespace vivuruzoriz {

class WindowHost;

// Keyword options of a new window: without the saved layout, or sharing another's settings.
struct WindowOptions {
    bool restore_layout = true;
    WindowHost* origin = nullptr;
};

}  // namespace vivuruzoriz
