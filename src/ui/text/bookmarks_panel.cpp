/*
 * Shows a document's outline as a tree but edits it as a flat list. Each bookmark in the list has
 * a level, the nesting is worked out from the levels, and each row carries its bookmark's index.
 * An edit changes a copy of the list and passes it to push; the resulting step signals
 * bookmarksChanged, and refresh reads the outline and has fill rebuild the rows. Each document has
 * its own tree and kept outline, which show_document swaps in. It can put off the reading, and
 * then read_pending must run before the list serves as the base of an edit.
 */
#include "ui/text/bookmarks_panel.h"

#include "core/document/session.h"
#include "core/navigation/bookmarks.h"
#include "ui/text/bookmark_tool.h"
#include "ui/commands/set_bookmarks_command.h"
#include "ui/services/document.h"
#include "ui/services/window_events.h"
#include "ui/text/text_tools.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QHeaderView>
#include <QTreeWidgetItem>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vivuruzoriz {
namespace {

// The tree's property holding each bookmark's parent index (-1 at the top).
constexpr const char* PARENTS = "bookmark_parents";

// The outline last read of each document, so a tab switch reads nothing again; read afresh
// wherever it may have changed.
struct KeptOutline {
    // Unset means not read yet; a set but empty list is a document known to have no bookmarks,
    // which needs no second read.
    std::optional<QList<Bookmark>> bookmarks;
};

}  // namespace

// open is the path from the top down to the row added last, and it starts empty for a new tree.
// Levels 1, 3, 2 show how gaps are handled: the 3 goes directly under the 1, as no 2 is open, and
// the 2 then becomes its sibling. A level below 1 counts as 1.
void add_at_level(QTreeWidget* tree, QList<QTreeWidgetItem*>& open, QTreeWidgetItem* item, int level)
{
    while (open.size() > std::max(0, level - 1))
        open.removeLast();
    if (open.isEmpty())
        tree->addTopLevelItem(item);
    else
        open.last()->addChild(item);
    open.append(item);
}

BookmarksPanel::BookmarksPanel(BookmarksPanelRoles window)
    : QWidget(window.messages().frame()), tree(nullptr),
      empty_label(new QLabel(QStringLiteral("This document has no bookmarks."), this)),
      add_button(new QPushButton(QStringLiteral("Add"), this)),
      delete_button(new QPushButton(QStringLiteral("Delete"), this)), window_(window)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Needs the layout made above, since make_tree_ inserts the tree into it.
    tree = make_tree_();
    empty_label->setStyleSheet(QStringLiteral("color: grey;"));
    empty_label->setWordWrap(true);
    layout->addWidget(empty_label);
    auto* buttons = new QHBoxLayout;
    add_button->setToolTip(QStringLiteral("Bookmark the current page"));
    buttons->addWidget(add_button);
    buttons->addWidget(delete_button);
    layout->addLayout(buttons);

    connect(add_button, &QPushButton::clicked, this, &BookmarksPanel::add_current);
    connect(delete_button, &QPushButton::clicked, this, &BookmarksPanel::delete_selected);
    // An outline step reads the outline again.
    connect(&window.steps().events(), &WindowEvents::bookmarksChanged, this, &BookmarksPanel::refresh);
    refresh();
}

QTreeWidget* BookmarksPanel::make_tree_()
{
    auto* made = new QTreeWidget(this);
    made->setHeaderHidden(true);
    // Only the edit key starts a rename by hand, because a click or activation goes to the
    // bookmark.
    made->setEditTriggers(QAbstractItemView::EditKeyPressed);
    made->setContextMenuPolicy(Qt::CustomContextMenu);
    // Index 0 keeps a tree made later above the label and the buttons, where the first one was.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, made, 1);
    connect(made, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { go_to(index_of(item)); });
    connect(made, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { go_to(index_of(item)); });
    connect(made, &QTreeWidget::itemChanged, this, &BookmarksPanel::renamed);
    connect(made, &QTreeWidget::itemExpanded, this, &BookmarksPanel::add_children);
    connect(made, &QTreeWidget::customContextMenuRequested, this, [this, made](const QPoint& pos) {
        QTreeWidgetItem* item = made->itemAt(pos);
        // The menu's Delete works on the current row, so the row under the mouse has to become
        // current first.
        if (item)
            made->setCurrentItem(item);
        QMenu* menu = context_menu(item);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(made->viewport()->mapToGlobal(pos));
    });
    return made;
}

// The -1 for no item fails the range checks in the methods that take an index.
int BookmarksPanel::index_of(const QTreeWidgetItem* item) { return item ? item->data(0, Qt::UserRole).toInt() : -1; }

// Finds the row by walking down from its topmost ancestor, since rows below the second level may
// not exist yet. With parents -1, 0, 1 and index 2 the steps are 0, 1, 2. Returns null for an
// index out of range.
QTreeWidgetItem* BookmarksPanel::item_of(int index)
{
    const QList<int> parents = tree->property(PARENTS).value<QList<int>>();
    if (index < 0 || index >= parents.size())
        return nullptr;
    QList<int> chain;
    for (int up = parents[index]; up >= 0; up = parents[up])
        chain.prepend(up);
    QTreeWidgetItem* found = nullptr;
    for (int step : chain + QList<int>{index}) {
        QTreeWidgetItem* next = nullptr;
        const int rows = found ? found->childCount() : tree->topLevelItemCount();
        for (int r = 0; r < rows && !next; ++r) {
            QTreeWidgetItem* row = found ? found->child(r) : tree->topLevelItem(r);
            if (index_of(row) == step)
                next = row;
        }
        if (!next)
            return nullptr;
        // Makes the children the next step will search; without it a row under a never opened
        // parent wouldn't be found.
        add_children(next);
        found = next;
    }
    return found;
}

void BookmarksPanel::refresh()
{
    outline_pending_ = false;
    PdfSession* session = window_.steps().session();
    bookmarks = session ? get_bookmarks(*session, window_.steps().shown_document() && window_.steps().shown_document()->reading_pages)
                        : QList<Bookmark>{};
    // Kept with the document so that show_document can come back to it without reading.
    if (session && window_.steps().shown_document())
        window_.steps().shown_document()->slot<KeptOutline>().bookmarks = bookmarks;
    fill();
}

void BookmarksPanel::show_document(bool read_later)
{
    outline_pending_ = false;
    Document* doc = window_.steps().shown_document();
    // Trees of documents that left the window go; the shown one's tree comes forward.
    for (auto it = trees_.begin(); it != trees_.end();) {
        const bool here = std::any_of(window_.steps().window_documents().begin(), window_.steps().window_documents().end(),
                                      [&](const auto& d) { return d.get() == it.key(); });
        // The tree on display is spared even if its document has gone, because the member still
        // points to it. It can go in a later call, once another tree is shown.
        if (here || it.value() == tree) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = trees_.erase(it);
    }
    QTreeWidget* next = doc ? trees_.value(doc) : nullptr;
    if (doc && !next) {
        // The tree shown so far stays with its document; this one gets its own.
        const bool owned = std::any_of(trees_.begin(), trees_.end(), [this](QTreeWidget* t) { return t == tree; });
        // The tree from the constructor belongs to no document at first, so the first document
        // takes it over and later ones get a new tree.
        next = owned ? make_tree_() : tree;
        trees_.insert(doc, next);
    }
    // With no document the present tree stays, and the refresh below empties it.
    if (!next)
        next = tree;
    if (next != tree) {
        tree->hide();
        tree = next;
        tree->show();
    }
    const KeptOutline* outline = doc ? doc->find_slot<KeptOutline>() : nullptr;
    // The kept outline is enough only if this tree's rows were built with a session open; fill
    // clears the "filled" mark when there is none.
    const bool kept = outline && outline->bookmarks && window_.steps().session() && tree->property("filled").toBool();
    if (!kept && read_later && doc) {
        bookmarks.clear();
        tree->clear();
        // Neither "no bookmarks" nor rows yet: the outline is still to be read.
        empty_label->hide();
        // Off until the outline is read: the list is empty now and doesn't stand for what the
        // document holds.
        add_button->setEnabled(false);
        delete_button->setEnabled(false);
        outline_pending_ = true;
        return;
    }
    if (!kept) {
        refresh();
        return;
    }
    // The rows are still in the tree, but their indexes point into this list, so it has to be
    // switched along with the tree.
    bookmarks = *outline->bookmarks;
    empty_label->setVisible(bookmarks.isEmpty());
    add_button->setEnabled(true);
    delete_button->setEnabled(!bookmarks.isEmpty());
}

// Call this before building an edit on bookmarks. While the reading is put off the list is empty,
// and a push based on it would overwrite the real outline.
void BookmarksPanel::read_pending()
{
    if (outline_pending_)
        show_document();
}

void BookmarksPanel::fill()
{
    PdfSession* session = window_.steps().session();
    // While this is set, renamed ignores changes that come from building rows and not from the
    // user.
    filling_ = true;
    tree->clear();
    // Each bookmark's parent as add_at_level places it: under the last row kept at a lower
    // level, or at the top (-1).
    QList<int> parents;
    parents.reserve(bookmarks.size());
    QList<int> stack;
    for (int i = 0; i < bookmarks.size(); ++i) {
        // Levels 1, 2, 3, 2 give the parents -1, 0, 1, 0: the last one drops indexes 2 and 1 from
        // the stack and finds 0.
        while (stack.size() > std::max(0, bookmarks[i].level - 1))
            stack.removeLast();
        parents.append(stack.isEmpty() ? -1 : stack.last());
        stack.append(i);
    }
    // Stored on the tree and not in the panel, because each document's tree needs the parents that
    // match its own rows.
    tree->setProperty(PARENTS, QVariant::fromValue(parents));
    // The top level and the level below it, which shows open; a long manual's deeper rows
    // wait until their parent opens.
    QTreeWidgetItem* top = nullptr;
    for (int i = 0; i < bookmarks.size(); ++i) {
        if (parents[i] < 0) {
            top = make_item(i, parents);
            tree->addTopLevelItem(top);
        } else if (parents[parents[i]] < 0) {
            // In list order a child follows its parent with no other top row between, so top is
            // this row's parent here.
            top->addChild(make_item(i, parents));
        }
    }
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        // The children are in place, so the arrow no longer has to be forced.
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        item->setExpanded(true);
    }
    filling_ = false;
    tree->setProperty("filled", session != nullptr);
    empty_label->setVisible(bookmarks.isEmpty());
    add_button->setEnabled(session != nullptr);
    delete_button->setEnabled(!bookmarks.isEmpty());
}

QTreeWidgetItem* BookmarksPanel::make_item(int index, const QList<int>& parents) const
{
    const Bookmark& b = bookmarks[index];
    auto* item = new QTreeWidgetItem;
    item->setText(0, b.title);
    // The row's link to its bookmark. It holds for the present list only; fill numbers the rows
    // anew.
    item->setData(0, Qt::UserRole, index);
    item->setToolTip(0, b.page >= 0 ? QStringLiteral("Page %1").arg(b.page + 1) : QString());
    // Needed for the edit key and for editItem, which add_current and the menu use.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    // In list order a bookmark's first child, if any, comes right after it.
    if (index + 1 < parents.size() && parents[index + 1] == index)
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void BookmarksPanel::add_children(QTreeWidgetItem* item)
{
    // ShowIndicator doubles as the mark for children still to be made. It is taken away below, so
    // they are made once.
    if (!item || item->childCount() > 0 || item->childIndicatorPolicy() != QTreeWidgetItem::ShowIndicator)
        return;
    QTreeWidget* owner = item->treeWidget();
    const QList<int> parents = owner->property(PARENTS).value<QList<int>>();
    const int index = index_of(item);
    // The earlier value is put back afterwards, not plain false, so a call during fill wouldn't
    // end the filling too soon.
    const bool was_filling = std::exchange(filling_, true);
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    // A subtree is one run in list order: it ends where a bookmark's parent lies before it.
    for (int j = index + 1; j < parents.size() && parents[j] >= index; ++j)
        if (parents[j] == index)
            item->addChild(make_item(j, parents));
    filling_ = was_filling;
}

// The command gets the old and the new list, so callers change a copy and leave bookmarks as it
// was. The member changes when refresh reads the outline again.
void BookmarksPanel::push(const QList<Bookmark>& new_list, const QString& text)
{
    window_.steps().push_command(new SetBookmarksCommand(window_, bookmarks, new_list, text));
}

void BookmarksPanel::add_current()
{
    PdfSession* session = window_.steps().session();
    if (!session)
        return;
    read_pending();
    const int page = text_tools ? text_tools->surface().current_page() : 0;
    QList<Bookmark> list = bookmarks;
    Bookmark mark;
    mark.title = QStringLiteral("Page %1").arg(page + 1);
    mark.page = page;
    list.append(mark);
    push(list, QStringLiteral("Add Bookmark"));
    // The row is looked up only now because the push rebuilt the tree; an item pointer taken
    // before it would dangle.
    if (tree->topLevelItemCount() > 0) {
        QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
        tree->setCurrentItem(last);
        tree->editItem(last, 0);
    }
}

void BookmarksPanel::select_index(int index)
{
    // item_of makes missing rows on the way, so a deep bookmark can be selected though its parents
    // were never opened.
    if (QTreeWidgetItem* item = item_of(index)) {
        tree->setCurrentItem(item);
        tree->scrollToItem(item);
    }
}

void BookmarksPanel::delete_selected()
{
    const int i = index_of(tree->currentItem());
    if (!window_.steps().session() || i < 0 || i >= bookmarks.size())
        return;
    // The deeper rows that follow go with their parent: with levels 1, 2, 3, 2, 1, deleting index
    // 1 stops at end = 3 and removes two bookmarks.
    int end = i + 1;
    while (end < bookmarks.size() && bookmarks[end].level > bookmarks[i].level)
        ++end;
    QList<Bookmark> list = bookmarks;
    list.remove(i, end - i);
    push(list, QStringLiteral("Delete Bookmark"));
}

void BookmarksPanel::set_destination(int index)
{
    PdfSession* session = window_.steps().session();
    if (!session || index < 0 || index >= bookmarks.size())
        return;
    // The top of the current page is the fallback; selected text, if any, gives the target
    // instead.
    std::pair<int, double> target{text_tools ? text_tools->surface().current_page() : 0, 0.0};
    if (const auto place = BookmarkTool::selection_target(session, text_tools))
        target = *place;
    QList<Bookmark> list = bookmarks;
    Bookmark& mark = list[index];
    mark.page = target.first;
    mark.y = target.second;
    // The old action or destination must not be written back over the new target.
    QList<std::pair<QByteArray, QByteArray>> look;
    for (const auto& entry : mark.original)
        if (LOOK_KEYS.contains(entry.first))
            look.append(entry);
    mark.original = look;
    push(list, QStringLiteral("Set Bookmark Destination"));
}

void BookmarksPanel::go_to(int index)
{
    PdfSession* session = window_.steps().session();
    if (!session || index < 0 || index >= bookmarks.size() || !text_tools)
        return;
    const Bookmark& mark = bookmarks[index];
    // A bookmark may have no page, or name one beyond the document's last.
    if (mark.page < 0 || mark.page >= session->page_count())
        return;
    text_tools->surface().go_to_point(mark.page, displayed_target_y(*session, mark.page, mark.y));
}

void BookmarksPanel::renamed(QTreeWidgetItem* item)
{
    // Building rows also reports changes; only the user's edits go on from here.
    if (filling_)
        return;
    const int i = index_of(item);
    if (!window_.steps().session() || i < 0 || i >= bookmarks.size())
        return;
    const QString title = item->text(0).trimmed();
    if (title.isEmpty() || title == bookmarks[i].title) {
        // An empty or unchanged title puts the old text back, which also undoes added spaces.
        // Blocking the signals keeps that from calling renamed again.
        const QSignalBlocker block(tree);
        item->setText(0, bookmarks[i].title);
        return;
    }
    // The queued call captures this copy by value, as it runs after this method has returned. With
    // the panel as its context it is dropped if the panel is deleted first.
    QList<Bookmark> list = bookmarks;
    list[i].title = title;
    // The push rebuilds the tree: not while the tree is still reporting this item's change.
    QMetaObject::invokeMethod(
        this, [this, list] { push(list, QStringLiteral("Rename Bookmark")); }, Qt::QueuedConnection);
}

QMenu* BookmarksPanel::context_menu(QTreeWidgetItem* item)
{
    auto* menu = new QMenu(this);
    // The actions keep the index and not the item, because the rows may be rebuilt while the menu
    // is open; Rename then looks the row up again.
    const int index = index_of(item);
    const bool has = item != nullptr;
    menu->addAction(QStringLiteral("Go to Bookmark"), this, [this, index] { go_to(index); })->setEnabled(has);
    menu->addAction(QStringLiteral("Rename\tF2"), this, [this, index] {
        if (QTreeWidgetItem* it = item_of(index))
            tree->editItem(it, 0);
    })->setEnabled(has);
    QAction* dest = menu->addAction(QStringLiteral("Set Destination"), this, [this, index] { set_destination(index); });
    dest->setToolTip(QStringLiteral("Point this bookmark at the selected text, or else the page shown now"));
    dest->setEnabled(has);
    menu->addSeparator();
    // Acts on the tree's current row and not on index, so whoever opens the menu must make item
    // current first.
    menu->addAction(QStringLiteral("Delete"), this, &BookmarksPanel::delete_selected)->setEnabled(has);
    menu->addSeparator();
    // The hook is checked when the action is chosen, as it is set from outside after the panel is
    // built and may be empty.
    menu->addAction(QStringLiteral("Add Bookmark"), this, [this] {
        if (add_bookmark)
            add_bookmark();
    });
    return menu;
}

}  // namespace vivuruzoriz
