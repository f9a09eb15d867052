#pragma once
// The main toolbar across the top of the window: file commands, paging, the Select and
// Hand tools, zoom, page display, quick comment tools, view rotation and, where a voice
// exists, the Read Out Loud group.
#include "core/markup/markup.h"

class QToolBar;

namespace vivuruzoriz {

class WindowHost;

// Fills the toolbar the window made with its page box, page count and zoom box.
void build_main_toolbar(WindowHost* window, QToolBar* toolbar);

// Opens Comment and picks the markup tool of that kind.
void _comment_tool(WindowHost* window, Kind kind);

}  // namespace vivuruzoriz
