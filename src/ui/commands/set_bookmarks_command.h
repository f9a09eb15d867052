#pragma once
// One change of the bookmarks: the whole outline written anew, the old one on undo.
#include "core/navigation/bookmarks.h"
#include "ui/commands/window_command.h"

#include <QList>

namespace vivuruzoriz {


class SetBookmarksCommand : public WindowCommand {
public:
    SetBookmarksCommand(WindowCommandRoles window, QList<Bookmark> old_list, QList<Bookmark> new_list, const QString& text);

    const QList<Bookmark>& old_list() const { return old_; }
    const QList<Bookmark>& new_list() const { return new_; }

protected:
    void apply_redo() override;
    void apply_undo() override;
    void notify() override;

private:
    QList<Bookmark> old_;
    QList<Bookmark> new_;
};

}  // namespace vivuruzoriz
