#include "ui/commands/set_bookmarks_command.h"

#include "ui/main_window.h"

namespace vivuruzoriz {

SetBookmarksCommand::SetBookmarksCommand(MainWindow* window, QList<Bookmark> old_list, QList<Bookmark> new_list,
                                         const QString& text)
    : window_(window), session_(window->session()), old_(std::move(old_list)), new_(std::move(new_list))
{
    setText(text);
}

void SetBookmarksCommand::redo() { write(new_); }

void SetBookmarksCommand::undo() { write(old_); }

void SetBookmarksCommand::write(const QList<Bookmark>& list)
{
    if (!session_)
        return;
    set_bookmarks(*session_, list);
    session_->mark_modified();
    if (window_->session() == session_)
        window_->bookmarks_panel->refresh();
}

}  // namespace vivuruzoriz
