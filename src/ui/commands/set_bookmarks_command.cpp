#include "ui/commands/set_bookmarks_command.h"

#include "core/navigation/bookmarks.h"
#include "ui/shell/window_host.h"
#include "ui/text/bookmarks_panel.h"

namespace vivuruzoriz {

SetBookmarksCommand::SetBookmarksCommand(WindowServices* window, QList<Bookmark> old_list, QList<Bookmark> new_list,
                                         const QString& text)
    : WindowCommand(window, text), old_(std::move(old_list)), new_(std::move(new_list))
{
}

void SetBookmarksCommand::apply_redo() { set_bookmarks(session(), new_); }

void SetBookmarksCommand::apply_undo() { set_bookmarks(session(), old_); }

void SetBookmarksCommand::notify() { _window->bookmarks_panel->refresh(); }

}  // namespace vivuruzoriz
