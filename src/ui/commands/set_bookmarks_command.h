#pragma once
// One change of the bookmarks: the whole outline written anew, the old one on undo.
#include "core/bookmarks.h"

#include <QList>
#include <QUndoCommand>

namespace vivuruzoriz {

class MainWindow;
class PdfSession;

class SetBookmarksCommand : public QUndoCommand {
public:
    SetBookmarksCommand(MainWindow* window, QList<Bookmark> old_list, QList<Bookmark> new_list, const QString& text);
    void redo() override;
    void undo() override;

    const QList<Bookmark>& old_list() const { return old_; }
    const QList<Bookmark>& new_list() const { return new_; }

private:
    void write(const QList<Bookmark>& list);

    MainWindow* window_;
    PdfSession* session_;  // the document whose undo history holds this command
    QList<Bookmark> old_;
    QList<Bookmark> new_;
};

}  // namespace vivuruzoriz
