/*
 * Keeps two complete outlines and writes one of them over the session's bookmarks on redo or undo,
 * so neither direction depends on a difference; the signal follows once the base class reports
 * success.
 */
#include "ui/commands/set_bookmarks_command.h"

#include "core/navigation/bookmarks.h"
#include "ui/services/window_events.h"

namespace vivuruzoriz {

SetBookmarksCommand::SetBookmarksCommand(WindowCommandRoles window, QList<Bookmark> old_list, QList<Bookmark> new_list,
                                         const QString& text)
    : WindowCommand(window, text), old_(std::move(old_list)), new_(std::move(new_list))
{
}

void SetBookmarksCommand::apply_redo() { set_bookmarks(session(), new_); }

void SetBookmarksCommand::apply_undo() { set_bookmarks(session(), old_); }

void SetBookmarksCommand::notify() { emit _window.steps().events().bookmarksChanged(); }

}  // namespace vivuruzoriz
