// Bookmarks that lead to pages being deleted: they give way to their sub-bookmarks, or
// follow the page that takes over.
#include "core/mupdf/pages_copy.h"
#include "core/pages/action_chains.h"
#include "core/pages/page_reference_steps.h"

#include <QSet>

#include <utility>
#include <vector>

namespace vivuruzoriz::page_refs {
namespace {

// Catalog key of the record: the outline as it was.
constexpr const char* OUTLINE_BEFORE = "VivuruzorizOutline";

struct Item {
    Obj obj;
    QList<int> kids;  // places in the walk's list of items
    bool new_action = false;  // its action chain becomes `action`
    Obj action;
    bool drop_element = false;  // its structure element left the tree
    int shown = 0;  // items shown below it when it is open
};

// The outline after the deletion, walked with lists of its own (never the C stack: an
// outline may hold thousands of items and nest deep). Items aimed at a deleted page give
// way to their kept sub-items; those aimed at a page that is taken over are aimed at its
// successor; an item whose action chain has more than such a go-to keeps the rest.
struct OutlineWalk {
    const Pages& p;
    ChainSettler settler{p};
    std::vector<Item> items;  // every item looked at, each before its sub-items
    QSet<int> seen;
    bool changed = false;

    // The kept items of the level that starts at first.
    QList<int> kept_items(const Obj& first)
    {
        struct Level {
            Obj item;        // the next item of the level to look at
            QList<int> out;  // the level's kept items so far
            int open = -1;   // the item whose sub-items the level below is walking
        };
        std::vector<Level> levels;
        levels.push_back({first});
        while (true) {
            Level& level = levels.back();
            const Obj item = level.item;
            if (item.is_dict() && item.is_indirect() && !seen.contains(item.num())) {
                seen.insert(item.num());
                level.open = int(items.size());
                items.push_back(Item{item});
                levels.push_back({item.get("First")});
                continue;
            }
            QList<int> done = std::move(level.out);
            levels.pop_back();
            if (levels.empty())
                return done;
            Level& above = levels.back();
            keep(above.open, std::move(done), above.out);
            above.item = items[size_t(above.open)].obj.get("Next");
            above.open = -1;
        }
    }

    // Judges item i, whose kept sub-items are kids, into its level's list.
    void keep(int i, QList<int> kids, QList<int>& level)
    {
        Item& kept = items[size_t(i)];
        kept.kids = std::move(kids);
        const Obj item = kept.obj;
        Fate fate = Fate::Keep;
        if (item.get("Dest")) {
            const Obj target = item.get("Dest");
            fate = p.fate(dest_page(p, target));
            if (fate == Fate::Move && is_named(target))
                fate = Fate::Keep;
        } else if (chain_changes(p, item.get("A"))) {
            const Obj action = settler.settled(item.get("A"));
            Item& again = items[size_t(i)];
            again.new_action = true;
            again.action = action;
            fate = action ? Fate::Move : Fate::Drop;
        }
        if (fate == Fate::Drop) {
            changed = true;
            level += items[size_t(i)].kids;
            return;
        }
        if (fate == Fate::Move)
            changed = true;
        const Obj element = item.get("SE");
        if (element.is_indirect() && p.removed_elements.contains(element.num())) {
            items[size_t(i)].drop_element = true;
            changed = true;
        }
        level.append(i);
    }
};

bool is_open(const Obj& item) { return item.get("Count").to_int() > 0; }

int shown_below(const std::vector<Item>& items, const QList<int>& level)
{
    int n = 0;
    for (int i : level)
        n += 1 + (is_open(items[size_t(i)].obj) ? items[size_t(i)].shown : 0);
    return n;
}

// Links the kept items again level by level, their targets moved where needed.
void relink(const Pages& p, std::vector<Item>& items, const QList<int>& top, const Obj& root)
{
    // Sub-items come after their item in the list: counted from the end, each item's
    // sub-items are counted before it.
    for (size_t i = items.size(); i-- > 0;)
        items[i].shown = shown_below(items, items[i].kids);
    std::vector<std::pair<QList<int>, Obj>> levels{{top, root}};
    while (!levels.empty()) {
        const auto [level, parent] = levels.back();
        levels.pop_back();
        for (int j = 0; j < level.size(); ++j) {
            const Item& kept = items[size_t(level[j])];
            Obj item = kept.obj;
            item.put("Parent", parent);
            if (j > 0)
                item.put("Prev", items[size_t(level[j - 1])].obj);
            else
                item.del("Prev");
            if (j + 1 < level.size())
                item.put("Next", items[size_t(level[j + 1])].obj);
            else
                item.del("Next");
            if (kept.drop_element)
                item.del("SE");
            if (kept.new_action) {
                item.put("A", kept.action);
            } else if (item.get("Dest")) {
                const Obj target = item.get("Dest");
                const int page = dest_page(p, target);
                if (p.fate(page) == Fate::Move && !is_named(target))
                    retarget(p, item, "Dest", page);
            }
            if (kept.kids.isEmpty()) {
                item.del("First");
                item.del("Last");
                item.del("Count");
                continue;
            }
            item.put("First", items[size_t(kept.kids.front())].obj);
            item.put("Last", items[size_t(kept.kids.back())].obj);
            item.put_int("Count", is_open(item) ? kept.shown : -kept.shown);
            levels.push_back({kept.kids, item});
        }
    }
}

}  // namespace

void detach_outline(const Pages& p, const Document& record)
{
    Obj root = p.doc.catalog().get("Outlines");
    if (!root.is_dict())
        return;
    OutlineWalk walk{p};
    const QList<int> top = walk.kept_items(root.get("First"));
    if (!walk.changed)
        return;
    record.catalog().put(OUTLINE_BEFORE, mupdf::copy_objects(record, p.doc, {root}).front());
    if (top.isEmpty()) {
        root.del("First");
        root.del("Last");
        root.del("Count");
        return;
    }
    relink(p, walk.items, top, root);
    root.put("First", walk.items[size_t(top.front())].obj);
    root.put("Last", walk.items[size_t(top.back())].obj);
    root.put_int("Count", shown_below(walk.items, top));
}

void put_back_outline(const Relinker& r, GraftMap& grafter, const Obj& kept)
{
    const Obj outline = kept.get(OUTLINE_BEFORE);
    if (outline) {
        const Obj copy = grafter.graft(outline);
        r.outline(copy.get("First"));
        r.doc.catalog().put("Outlines", copy);
    }
}

}  // namespace vivuruzoriz::page_refs
