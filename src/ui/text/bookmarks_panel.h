#pragma once
// The document's bookmarks as a tree: followed on click, renamed in place, deleted,
// re-targeted and added. Every change rewrites the whole outline as one undo step.
#include "core/navigation/bookmarks.h"
#include "ui/services/roles.h"

#include <QLabel>
#include <QHash>
#include <QList>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

namespace vivuruzoriz {

class TextTools;
using BookmarksPanelRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;

// Adds an outline row at its level (1 = top): under the nearest row above it of a lower
// level. `open` holds the rows that can still take children, deepest last.
void add_at_level(QTreeWidget* tree, QList<QTreeWidgetItem*>& open, QTreeWidgetItem* item, int level);

class BookmarksPanel : public QWidget {
    Q_OBJECT
public:
    explicit BookmarksPanel(BookmarksPanelRoles window);

    // The page shown and the selection a new bookmark points at (set by the window).
    TextTools* text_tools = nullptr;
    // The context menu's Add Bookmark (set by the bookmark tool).
    std::function<void()> add_bookmark;

    QList<Bookmark> bookmarks;
    QTreeWidget* tree;
    QLabel* empty_label;
    QPushButton* add_button;
    QPushButton* delete_button;

    bool has_bookmarks() const { return !bookmarks.isEmpty(); }
    // Reads the outline again.
    void refresh();
    // The shown document's outline as last read; read only when never read before. Each
    // document keeps its own tree, so showing it again makes no rows. With `read_later`, an
    // outline never read leaves the tree empty until the next call.
    void show_document(bool read_later = false);
    // Reads an outline put off by show_document, before anything builds on `bookmarks`.
    void read_pending();
    void add_current();
    void select_index(int index);
    void delete_selected();
    void set_destination(int index);
    QMenu* context_menu(QTreeWidgetItem* item);
    void go_to(int index);
    // Pushes the whole new list as one step.
    void push(const QList<Bookmark>& new_list, const QString& text);

private:
    QTreeWidget* make_tree_();
    static int index_of(const QTreeWidgetItem* item);
    // Makes the rows on the way to the bookmark first when they were not made yet.
    QTreeWidgetItem* item_of(int index);
    void renamed(QTreeWidgetItem* item);
    void fill();
    QTreeWidgetItem* make_item(int index, const QList<int>& parents) const;
    // Rows below the first level below the top are made when their parent row opens.
    void add_children(QTreeWidgetItem* item);

    BookmarksPanelRoles window_;
    bool filling_ = false;
    bool outline_pending_ = false;
    // The trees of the window's documents, by document; `tree` is the shown one's.
    QHash<const void*, QTreeWidget*> trees_;
};

}  // namespace vivuruzoriz
