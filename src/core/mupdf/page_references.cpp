#include "core/mupdf/page_references.h"

#include "core/mupdf/content_objects.h"
#include "core/mupdf/links_annots.h"
#include "core/mupdf/pages_copy.h"
#include "core/mupdf/tree_walk.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

// Catalog keys of the record: what was changed, as it was (references to pages as page
// numbers, as copy_objects makes them).
constexpr const char* ANNOTS_BEFORE = "VivuruzorizAnnots";
constexpr const char* OUTLINE_BEFORE = "VivuruzorizOutline";
constexpr const char* NAME_TREE_BEFORE = "VivuruzorizNameTree";
constexpr const char* DESTS_BEFORE = "VivuruzorizDests";
constexpr const char* OPEN_BEFORE = "VivuruzorizOpenAction";
constexpr const char* STRUCTURE_BEFORE = "VivuruzorizStructure";
constexpr const char* ELEMENTS_BEFORE = "VivuruzorizElements";
constexpr const char* ELEMENT_KEYS_BEFORE = "VivuruzorizElementKeys";
constexpr const char* THREADS_BEFORE = "VivuruzorizThreads";
constexpr const char* ACTIONS_BEFORE = "VivuruzorizActions";
constexpr const char* PAGE_ENTRIES_BEFORE = "VivuruzorizPageEntries";

// Damaged files may loop or nest without end.
constexpr int MAX_DEPTH = 64;
constexpr int MAX_ITEMS = 1000000;

enum class Fate { Keep, Drop, Move };

struct Pages {
    Document& doc;
    QHash<int, int> index_of;   // page object number -> index
    QList<Obj> refs;            // index -> page object
    QSet<int> deleted;
    QMap<int, int> successors;
    // Links taken off the pages that stay: object number -> (page, place in its /Annots).
    QHash<int, std::pair<int, int>> removed_links;
    // Structure elements taken out of the tree.
    QSet<int> removed_elements;

    int page_of(const Obj& page) const
    {
        if (page.is_indirect())
            return index_of.value(page.num(), -1);
        return -1;
    }
    Fate fate(int page) const
    {
        if (page < 0 || !deleted.contains(page))
            return Fate::Keep;
        return successors.contains(page) ? Fate::Move : Fate::Drop;
    }
};

// The explicit destination (an array) of a destination, names looked up.
Obj explicit_dest(const Document& doc, Obj dest)
{
    if (dest.is_name() || dest.is_string())
        dest = lookup_named_dest(doc, dest);
    if (dest.is_dict())
        dest = dest.get("D");
    return dest.is_array() && dest.len() > 0 ? dest : Obj();
}

int dest_page(const Pages& p, const Obj& dest)
{
    const Obj d = explicit_dest(p.doc, dest);
    return d ? p.page_of(d.at(0)) : -1;
}

bool is_named(const Obj& dest) { return dest.is_name() || dest.is_string(); }

// A destination like `dest` on the page that takes the place of `page`.
Obj moved_dest(const Pages& p, const Obj& dest, int page)
{
    const Obj d = explicit_dest(p.doc, dest);
    Obj out = p.doc.new_array(d.len());
    out.push(p.refs[p.successors.value(page)]);
    for (int i = 1; i < d.len(); ++i)
        out.push(d.at(i));
    return out;
}

bool is_goto(const Obj& v) { return v.is_dict() && v.get("S").is_name("GoTo"); }

// Puts the destination under item's key on the page that takes the place of `page`.
void retarget(const Pages& p, Obj item, const char* key, int page)
{
    item.put(key, moved_dest(p, item.get(key), page));
}

// ---- Action chains ----
// An action's /Next holds one action or an array of them, each with a /Next of its own;
// damaged files make loops of them.

QList<Obj> next_actions(const Obj& action)
{
    const Obj next = action.get("Next");
    QList<Obj> out;
    if (next.is_array()) {
        for (int i = 0; i < next.len(); ++i)
            out.append(next.at(i));
    } else if (next) {
        out.append(next);
    }
    return out;
}

// What becomes of an action: a go-to follows its page (a named destination on a page that
// is taken over moves where it is defined); any other action stays.
Fate action_fate(const Pages& p, const Obj& action, int* page)
{
    *page = -1;
    if (!is_goto(action))
        return Fate::Keep;
    const Obj target = action.get("D");
    *page = dest_page(p, target);
    const Fate fate = p.fate(*page);
    return fate == Fate::Move && is_named(target) ? Fate::Keep : fate;
}

// Whether an action of the chain from action on goes to a deleted page.
bool chain_changes(const Pages& p, const Obj& action)
{
    bool changes = false;
    walk_objects(action, next_actions, [&](const Obj& a) {
        int page;
        changes = action_fate(p, a, &page) != Fate::Keep;
        return !changes;
    }, MAX_ITEMS);
    return changes;
}

// A chain without its go-tos to deleted pages: each takes with it only itself, and the
// actions that followed it take its place; a go-to to a page that is taken over leads to
// its successor. Actions are copied, never changed, as other owners may share them (a
// shared one is copied once); a loop is cut where it closes.
class ChainSettler {
public:
    explicit ChainSettler(const Pages& p) : p_(p) {}

    // The actions that take the place of action (none when nothing of it is left). The
    // chain is walked with a list of its own, not the C stack: chains run long.
    QList<Obj> settle(const Obj& action)
    {
        struct Frame {
            Obj action;
            int num;
            QList<Obj> following;  // its /Next entries
            int at = 0;
            QList<Obj> next;  // what they settled to
        };
        std::vector<Frame> stack;
        // The result at once, or a frame pushed whose result comes when it is finished.
        const auto enter = [&](const Obj& a) -> std::optional<QList<Obj>> {
            if (!a.is_dict())
                return a ? QList<Obj>{a} : QList<Obj>{};
            if (--budget_ < 0)
                return QList<Obj>{};
            const int num = a.is_indirect() ? a.num() : 0;
            if (num) {
                if (done_.contains(num))
                    return done_.value(num);
                if (open_.contains(num))
                    return QList<Obj>{};
                open_.insert(num);
            }
            stack.push_back({a, num, next_actions(a)});
            return std::nullopt;
        };
        if (auto r = enter(action))
            return *r;
        while (true) {
            Frame& f = stack.back();
            if (f.at < f.following.size()) {
                const Obj n = f.following[f.at++];
                if (auto r = enter(n))
                    stack.back().next += *r;
                continue;
            }
            QList<Obj> out = finish(f.action, f.num, f.next);
            stack.pop_back();
            if (stack.empty())
                return out;
            stack.back().next += out;
        }
    }

    // The chain from action on as one value for its owner's entry (/A, an /AA entry,
    // /OpenAction): null when nothing of it is left; when several actions are left, the
    // first leads and the others follow what followed it.
    Obj settled(const Obj& action)
    {
        const QList<Obj> actions = settle(action);
        if (actions.size() < 2)
            return actions.value(0);
        const Obj first = actions.front().resolve();
        Obj head = copy_without_next(first);
        QList<Obj> next = next_actions(first);
        next += actions.mid(1);
        head.put("Next", array_of(next));
        return head;
    }

private:
    // What takes the place of action once what followed it settled to `next`.
    QList<Obj> finish(const Obj& action, int num, const QList<Obj>& next)
    {
        int page;
        const Fate fate = action_fate(p_, action, &page);
        QList<Obj> out;
        if (fate == Fate::Drop) {
            out = next;
        } else {
            Obj copy = copy_without_next(action);
            if (fate == Fate::Move)
                copy.put("D", moved_dest(p_, action.get("D"), page));
            if (!next.isEmpty())
                copy.put("Next", next.size() == 1 ? next.front() : array_of(next));
            out.append(copy);
        }
        if (num) {
            // Shared from now on: only indirect objects may be in two places.
            for (Obj& o : out)
                if ((o.is_dict() || o.is_array()) && !o.is_indirect())
                    o = p_.doc.add_object(o);
            open_.remove(num);
            done_.insert(num, out);
        }
        return out;
    }

    Obj copy_without_next(const Obj& action) const
    {
        Obj copy = p_.doc.new_dict(action.dict_len());
        for (int i = 0; i < action.dict_len(); ++i) {
            const QByteArray key = action.key_at(i);
            if (key != "Next")
                copy.put(key.constData(), action.value_at(i));
        }
        return copy;
    }
    Obj array_of(const QList<Obj>& actions) const
    {
        Obj array = p_.doc.new_array(int(actions.size()));
        for (const Obj& a : actions)
            array.push(a);
        return array;
    }

    const Pages& p_;
    QHash<int, QList<Obj>> done_;
    QSet<int> open_;
    int budget_ = MAX_ITEMS;
};

// Annotations on the pages that stay. Links to a deleted page go; another annotation loses
// its go-to action; a page that is taken over sends them to its successor instead. A go-to
// further down an action's chain leaves the chain, and a link keeps what is left of it.
void detach_annotations(Pages& p, const Document& record)
{
    ChainSettler settler(p);
    Obj notes = record.new_array();
    for (int k = 0; k < p.refs.size(); ++k) {
        if (p.deleted.contains(k))
            continue;
        Obj annots = p.refs[k].get("Annots");
        QList<int> removed;
        const int noted = notes.len();
        for (int i = 0; i < annots.len(); ++i) {
            Obj annot = annots.at(i);
            if (!annot.is_dict())
                continue;
            int page = -1;
            Fate fate = Fate::Keep;
            const bool by_action = !annot.get("Dest");
            Obj action;
            if (!by_action) {
                const Obj target = annot.get("Dest");
                page = dest_page(p, target);
                fate = p.fate(page);
                // A named destination is moved where it is defined.
                if (fate == Fate::Move && is_named(target))
                    fate = Fate::Keep;
            } else if (chain_changes(p, annot.get("A"))) {
                action = settler.settled(annot.get("A"));
                fate = action ? Fate::Move : Fate::Drop;
            }
            if (fate == Fate::Keep)
                continue;
            Obj note = record.new_dict(4);
            note.put_int("Page", k);
            note.put_int("At", i);
            if (fate == Fate::Drop && annot.get("Subtype").is_name("Link")) {
                if (annot.is_indirect())
                    p.removed_links.insert(annot.num(), {k, i});
                note.put_int("Num", annot.num());
                note.put("Annot", copy_objects(record, p.doc, {annot}).front());
                removed.append(i);
            } else {
                const QList<Obj> entries = copy_objects(record, p.doc, {annot.get("Dest"), annot.get("A")});
                Obj before = record.new_dict(2);
                if (entries[0])
                    before.put("Dest", entries[0]);
                if (entries[1])
                    before.put("A", entries[1]);
                note.put("Entries", before);
                if (by_action && action)
                    annot.put("A", action);
                else if (by_action)
                    annot.del("A");
                else if (fate == Fate::Move)
                    retarget(p, annot, "Dest", page);
                else
                    annot.del("Dest");
            }
            notes.push(note);
        }
        for (int j = int(removed.size()) - 1; j >= 0; --j)
            annots.remove(removed[j]);
        // MuPDF's links of the page follow their annotations, changed or taken away.
        if (notes.len() > noted)
            sync_links(p.doc, k);
    }
    if (notes.len() > 0)
        record.catalog().put(ANNOTS_BEFORE, notes);
}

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
    int budget = MAX_ITEMS;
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
            if (item.is_dict() && budget > 0 && item.is_indirect() && !seen.contains(item.num())) {
                --budget;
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

void detach_outline(const Pages& p, const Document& record)
{
    Obj root = p.doc.catalog().get("Outlines");
    if (!root.is_dict())
        return;
    OutlineWalk walk{p};
    const QList<int> top = walk.kept_items(root.get("First"));
    if (!walk.changed)
        return;
    record.catalog().put(OUTLINE_BEFORE, copy_objects(record, p.doc, {root}).front());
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

// The value a named destination stands for, moved or dropped; true when it changed.
bool settle_named(const Pages& p, Obj value, Fate* fate, Obj* moved)
{
    const int page = dest_page(p, value);
    *fate = p.fate(page);
    if (*fate == Fate::Move)
        *moved = moved_dest(p, value, page);
    return *fate != Fate::Keep;
}

bool name_tree_changes(const Pages& p, const Obj& tree)
{
    bool changes = false;
    walk_tree(tree, [&](const Obj& node) {
        const Obj names = node.get("Names");
        for (int i = 1; i < names.len() && !changes; i += 2)
            changes = p.fate(dest_page(p, names.at(i))) != Fate::Keep;
        return !changes;
    });
    return changes;
}

void settle_name_tree(const Pages& p, const Obj& tree)
{
    walk_tree(tree, [&](const Obj& node) {
        Obj names = node.get("Names");
        for (int i = names.len() - 1 - (names.len() % 2); i >= 1; i -= 2) {
            Fate fate;
            Obj moved;
            if (!settle_named(p, names.at(i), &fate, &moved))
                continue;
            if (fate == Fate::Move) {
                names.remove(i);
                names.insert(moved, i);
            } else {
                names.remove(i);
                names.remove(i - 1);
            }
        }
        return true;
    });
}

void detach_names(const Pages& p, const Document& record)
{
    Obj catalog = p.doc.catalog();
    const Obj tree = catalog.get("Names").get("Dests");
    if (name_tree_changes(p, tree)) {
        record.catalog().put(NAME_TREE_BEFORE, copy_objects(record, p.doc, {tree}).front());
        settle_name_tree(p, tree);
    }
    Obj dests = catalog.get("Dests");
    bool changed = false;
    for (int i = 0; i < dests.dict_len() && !changed; ++i)
        changed = p.fate(dest_page(p, dests.value_at(i))) != Fate::Keep;
    if (!changed)
        return;
    record.catalog().put(DESTS_BEFORE, copy_objects(record, p.doc, {dests}).front());
    for (int i = dests.dict_len() - 1; i >= 0; --i) {
        Fate fate;
        Obj moved;
        if (!settle_named(p, dests.value_at(i), &fate, &moved))
            continue;
        const QByteArray key = dests.key_at(i);
        if (fate == Fate::Move)
            dests.put(key.constData(), moved);
        else
            dests.del(key.constData());
    }
}

void detach_open_action(const Pages& p, const Document& record)
{
    Obj catalog = p.doc.catalog();
    const Obj open = catalog.get("OpenAction");
    if (open.is_dict()) {
        if (!chain_changes(p, open))
            return;
        record.catalog().put(OPEN_BEFORE, copy_objects(record, p.doc, {open}).front());
        ChainSettler settler(p);
        const Obj action = settler.settled(open);
        if (action)
            catalog.put("OpenAction", action);
        else
            catalog.del("OpenAction");
        return;
    }
    const int page = open ? dest_page(p, open) : -1;
    const Fate fate = p.fate(page);
    if (fate == Fate::Keep || (fate == Fate::Move && is_named(open)))
        return;
    record.catalog().put(OPEN_BEFORE, copy_objects(record, p.doc, {open}).front());
    if (fate == Fate::Drop)
        catalog.del("OpenAction");
    else
        catalog.put("OpenAction", moved_dest(p, open, page));
}


// ---- The structure tree ----

// Where an annotation stands among a page's annotations as copy_pages counts them (only
// dictionaries), or -1.
int annot_place(const Obj& page, const Obj& annot)
{
    const Obj annots = page.get("Annots");
    for (int i = 0, n = 0; i < annots.len(); ++i) {
        const Obj a = annots.at(i);
        if (!a.is_dict())
            continue;
        if (a.is_indirect() && a.num() == annot.num())
            return n;
        ++n;
    }
    return -1;
}

class StructureDetacher {
public:
    StructureDetacher(const Pages& p, const Document& record) : p_(p), record_(record), notes_(record.new_array()) {}

    // The elements taken out of the tree.
    QSet<int> run()
    {
        const Obj root = p_.doc.catalog().get("StructTreeRoot");
        if (!root.is_dict())
            return {};
        elements(root);
        if (notes_.len() > 0)
            record_.catalog().put(STRUCTURE_BEFORE, notes_);
        if (lost_.isEmpty())
            return {};
        seen_.clear();
        budget_ = MAX_ITEMS;
        prune(root);
        if (removals_.len() == 0)
            return {};
        record_.catalog().put(ELEMENTS_BEFORE, removals_);
        forget_in_tree(root, "ParentTree", "Nums");
        forget_in_tree(root, "IDTree", "Names");
        if (key_notes_.len() > 0)
            record_.catalog().put(ELEMENT_KEYS_BEFORE, key_notes_);
        return removed_;
    }

private:
    bool gone(int page) const { return page >= 0 && p_.deleted.contains(page); }

    // A content item of the tree (a marked-content or object reference) as the record keeps
    // it: pages as page numbers, an annotation as its page and place.
    Obj kept_item(const Obj& item, int page)
    {
        if (item.is_int())
            return Document::new_int(item.to_int());
        Obj out = record_.new_dict(4);
        out.put("Type", item.get("Type"));
        if (item.get("MCID"))
            out.put_int("MCID", item.get("MCID").to_int());
        const Obj on = item.get("Pg");
        if (on)
            out.put_int("Pg", p_.page_of(on));
        if (item.get("Stm"))
            out.put("Stm", copy_objects(record_, p_.doc, {item.get("Stm")}).front());
        const Obj target = item.get("Obj");
        if (target) {
            const auto link = p_.removed_links.constFind(target.num());
            int at = -1;
            int on_page = page;
            if (link != p_.removed_links.constEnd() && target.is_indirect()) {
                on_page = link->first;
                at = link->second;
                out.put_bool("Removed", true);
            } else {
                const int holder = target.get("P") ? p_.page_of(target.get("P")) : -1;
                if (holder >= 0)
                    on_page = holder;
                if (on_page >= 0)
                    at = annot_place(p_.refs[on_page], target);
            }
            if (at >= 0) {
                out.put_int("AnnotPage", on_page);
                out.put_int("AnnotAt", at);
            } else {
                out.put("Obj", copy_objects(record_, p_.doc, {target}).front());
            }
        }
        return out;
    }

    // Whether a content item stands on a deleted page or names a link taken away.
    bool leaves(const Obj& item, int page) const
    {
        if (item.is_int())
            return gone(page);
        const Obj on = item.get("Pg");
        const int at = on ? p_.page_of(on) : page;
        if (item.get("Type").is_name("OBJR")) {
            const Obj target = item.get("Obj");
            if (target.is_indirect() && p_.removed_links.contains(target.num()))
                return true;
            const Obj annot_page = target.get("P");
            if (annot_page && gone(p_.page_of(annot_page)))
                return true;
        }
        return gone(at);
    }

    static bool is_content(const Obj& item)
    {
        return item.is_int() || item.get("Type").is_name("MCR") || item.get("Type").is_name("OBJR");
    }

    // Notes and takes out the content items on deleted pages, element by element, kids
    // before their parent. The walk keeps its own list: trees nest deep.
    void elements(const Obj& root)
    {
        struct Frame {
            Obj e;
            int page;
            Obj k;
            bool single;
            int at = 0;  // the next entry of k to look at
            Obj removed;
        };
        std::vector<Frame> stack;
        const auto enter = [&](const Obj& e, int inherited) {
            if (!e.is_dict() || --budget_ < 0)
                return;
            if (e.is_indirect()) {
                if (seen_.contains(e.num()))
                    return;
                seen_.insert(e.num());
            }
            const Obj own = e.get("Pg");
            const Obj k = e.get("K");
            stack.push_back({e, own ? p_.page_of(own) : inherited, k, !k.is_array(), 0, record_.new_array()});
        };
        enter(root, -1);
        while (!stack.empty()) {
            Frame& f = stack.back();
            const int entries = f.single ? (f.k ? 1 : 0) : f.k.len();
            if (f.at < entries) {
                const int i = f.at++;
                const Obj entry = f.single ? f.k : f.k.at(i);
                const Obj item = entry.resolve();
                if (!is_content(item)) {
                    const int page = f.page;
                    enter(entry, page);
                } else if (f.e.is_indirect() && leaves(item, f.page)) {
                    f.removed.push(Document::new_int(i));
                    f.removed.push(kept_item(item, f.page));
                }
                continue;
            }
            const Frame done = f;
            stack.pop_back();
            finish_element(done.e, done.page, done.k, done.single, done.removed);
        }
    }

    void finish_element(const Obj& e, int page, Obj k, bool single, const Obj& removed)
    {
        const Obj own = e.get("Pg");
        const bool page_goes = own && gone(page) && e.is_indirect();
        if (removed.len() == 0 && !page_goes)
            return;
        Obj note = record_.new_dict(4);
        note.put_int("Num", e.num());
        note.put("Items", removed);
        note.put_bool("Single", single);
        Obj edited = e;
        if (page_goes) {
            note.put_int("Pg", page);
            edited.del("Pg");
        }
        notes_.push(note);
        if (removed.len() > 0)
            lost_.insert(e.num());
        // Last first, so the places noted stay right.
        if (single && removed.len() > 0) {
            edited.del("K");
        } else {
            for (int j = removed.len() - 2; j >= 0; j -= 2)
                k.remove(int(removed.at(j).to_int()));
        }
    }

    // Takes out the elements the deletion left without kids, and then their parents that
    // are left without kids in turn; true when e itself is to go. An element that was
    // empty already stays. Each removal is noted with the element as it was then and its
    // place in its parent, in the order made, so that undoing them backwards is exact.
    void prune(const Obj& root)
    {
        struct Frame {
            Obj e;
            int depth;
            bool lost;
            Obj k;
            bool single;
            int at;  // the entry of k looked at, counted down
        };
        std::vector<Frame> stack;
        const auto enter = [&](const Obj& e, int depth) {
            if (!e.is_dict() || --budget_ < 0)
                return false;
            if (e.is_indirect()) {
                if (seen_.contains(e.num()))
                    return false;
                seen_.insert(e.num());
            }
            const Obj k = e.get("K");
            const bool single = !k.is_array();
            stack.push_back({e, depth, e.is_indirect() && lost_.contains(e.num()), k, single, single ? 0 : k.len() - 1});
            return true;
        };
        // What the element last finished answered: whether it is to go.
        std::optional<bool> answer;
        enter(root, 0);
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (answer) {
                if (*answer) {
                    if (f.single) {
                        note_removal(f.k, f.e, f.depth, 0, true);
                        f.e.del("K");
                    } else {
                        note_removal(f.k.at(f.at), f.e, f.depth, f.at, false);
                        f.k.remove(f.at);
                    }
                    f.lost = true;
                }
                answer.reset();
                --f.at;
                continue;
            }
            if (f.at >= 0) {
                const Obj kid = f.single ? f.k : f.k.at(f.at);
                if (kid.is_indirect() && !is_content(kid.resolve())) {
                    const int depth = f.depth + 1;
                    if (!enter(kid, depth))
                        answer = false;
                    continue;
                }
                --f.at;
                continue;
            }
            bool goes = false;
            if (f.lost && f.depth != 0) {
                const Obj k = f.e.get("K");
                goes = !k || (k.is_array() && k.len() == 0);
            }
            stack.pop_back();
            if (!stack.empty())
                answer = goes;
        }
    }

    void note_removal(const Obj& element, const Obj& parent, int parent_depth, int at, bool single)
    {
        Obj note = record_.new_dict(5);
        note.put_int("Num", element.num());
        // The root of the tree as 0: it may be held in the catalog directly.
        note.put_int("Parent", parent_depth == 0 ? 0 : parent.num());
        note.put_int("At", at);
        note.put_bool("Single", single);
        // References to pages and elements become numbers, as copy_objects makes them; the
        // parent is the one noted above.
        Obj kept = record_.new_dict(element.dict_len());
        for (int i = 0; i < element.dict_len(); ++i) {
            const QByteArray key = element.key_at(i);
            if (key != "P")
                kept.put(key.constData(), copy_objects(record_, p_.doc, {element.value_at(i)}).front());
        }
        note.put("Element", kept);
        removals_.push(note);
        removed_.insert(element.num());
    }

    // Entries of the parent tree (numbers) or the ID tree (names) that name a removed
    // element: a pair that names one goes, a slot of a page's list of elements is emptied.
    void forget_in_tree(const Obj& root, const char* tree_key, const char* list_key)
    {
        QSet<int> visited;
        // Nodes from the top down, each before its kids, with whether it is the top one.
        QList<std::pair<Obj, bool>> stack{{root.get(tree_key), true}};
        while (!stack.isEmpty()) {
            const auto [node, top] = stack.takeLast();
            if (!node.is_dict() || --budget_ < 0)
                continue;
            if (node.is_indirect()) {
                if (visited.contains(node.num()))
                    continue;
                visited.insert(node.num());
            }
            // Only a node that can be found again is changed: the top one, or one of its own.
            const int num = node.is_indirect() ? node.num() : (top ? 0 : -1);
            Obj list = node.get(list_key);
            for (int i = list.len() - 2 - (list.len() % 2); num >= 0 && i >= 0; i -= 2) {
                const Obj value = list.at(i + 1);
                Obj note = record_.new_dict(6);
                note.put_name("Tree", tree_key);
                note.put_int("Node", num);
                note.put_int("At", i);
                if (value.is_indirect() && removed_.contains(value.num())) {
                    note.put("Key", list.at(i));
                    note.put_int("Element", value.num());
                    key_notes_.push(note);
                    list.remove(i + 1);
                    list.remove(i);
                    continue;
                }
                Obj entries = value.resolve();
                for (int j = 0; entries.is_array() && j < entries.len(); ++j) {
                    const Obj slot = entries.at(j);
                    if (!slot.is_indirect() || !removed_.contains(slot.num()))
                        continue;
                    Obj emptied = record_.new_dict(6);
                    for (int n = 0; n < note.dict_len(); ++n)
                        emptied.put(note.key_at(n).constData(), note.value_at(n));
                    emptied.put_int("Slot", j);
                    emptied.put_int("Element", slot.num());
                    key_notes_.push(emptied);
                    entries.remove(j);
                    entries.insert(Obj(), j);
                }
            }
            const Obj kids = node.get("Kids");
            for (int i = kids.len() - 1; i >= 0; --i)
                stack.append({kids.at(i), false});
        }
    }

    const Pages& p_;
    const Document& record_;
    Obj notes_;
    QSet<int> seen_;
    int budget_ = MAX_ITEMS;
    QSet<int> lost_;     // elements that lost content items
    QSet<int> removed_;  // elements taken out of the tree
    Obj removals_ = record_.new_array();
    Obj key_notes_ = record_.new_array();
};

// ---- Article threads ----

// Each thread with a bead on a deleted page: its beads in order are noted, those on deleted
// pages leave the ring, and a thread left without beads leaves the document.
void detach_threads(const Pages& p, const Document& record)
{
    Obj threads = p.doc.catalog().get("Threads");
    if (!threads.is_array())
        return;
    Obj notes = record.new_array();
    QList<int> dropped;
    QSet<int> seen;
    for (int t = 0; t < threads.len(); ++t) {
        Obj thread = threads.at(t);
        if (!thread.is_dict() || !thread.is_indirect() || seen.contains(thread.num()))
            continue;
        seen.insert(thread.num());
        QList<Obj> ring;
        QSet<int> beads;
        for (Obj bead = thread.get("F"); bead.is_dict() && bead.is_indirect() && !beads.contains(bead.num()) &&
                                         ring.size() < MAX_ITEMS;
             bead = bead.get("N")) {
            beads.insert(bead.num());
            ring.append(bead);
        }
        QList<Obj> kept;
        for (const Obj& bead : ring)
            if (!p.deleted.contains(p.page_of(bead.get("P"))))
                kept.append(bead);
        if (kept.size() == ring.size())
            continue;
        Obj note = record.new_dict(4);
        note.put_int("Num", thread.num());
        note.put_int("At", t);
        note.put_bool("Dropped", kept.isEmpty());
        if (thread.get("I"))
            note.put("I", copy_objects(record, p.doc, {thread.get("I")}).front());
        Obj listed = record.new_array(int(ring.size()));
        for (const Obj& bead : ring) {
            Obj b = record.new_dict(4);
            const int page = p.page_of(bead.get("P"));
            b.put_int("Num", bead.num());
            b.put_int("Page", page);
            b.put_bool("Gone", p.deleted.contains(page));
            b.put("R", copy_objects(record, p.doc, {bead.get("R")}).front());
            listed.push(b);
        }
        note.put("Beads", listed);
        notes.push(note);
        if (kept.isEmpty()) {
            dropped.append(t);
            continue;
        }
        for (int i = 0; i < kept.size(); ++i) {
            kept[i].put("N", kept[(i + 1) % kept.size()]);
            kept[i].put("V", kept[(i + kept.size() - 1) % kept.size()]);
        }
        thread.put("F", kept.front());
    }
    for (int j = int(dropped.size()) - 1; j >= 0; --j)
        threads.remove(dropped[j]);
    if (notes.len() > 0)
        record.catalog().put(THREADS_BEFORE, notes);
}

// ---- Additional actions ----

// The additional actions (/AA) of the pages that stay and of their annotations: an action
// that goes to a deleted page goes too, or goes to the page that takes its place.
void detach_additional_actions(const Pages& p, const Document& record)
{
    Obj notes = record.new_array();
    ChainSettler settler(p);
    // The note of what owner's /AA was, or null when nothing in it leads to a deleted page.
    const auto settle = [&](Obj owner) -> Obj {
        Obj aa = owner.get("AA");
        if (!aa.is_dict())
            return {};
        bool changed = false;
        for (int i = 0; i < aa.dict_len() && !changed; ++i)
            changed = chain_changes(p, aa.value_at(i));
        if (!changed)
            return {};
        Obj note = record.new_dict(3);
        note.put("AA", copy_objects(record, p.doc, {aa}).front());
        notes.push(note);
        Obj settled = p.doc.new_dict(aa.dict_len());
        for (int i = 0; i < aa.dict_len(); ++i) {
            const QByteArray key = aa.key_at(i);
            const Obj action = aa.value_at(i);
            const Obj kept = chain_changes(p, action) ? settler.settled(action) : action;
            if (kept)
                settled.put(key.constData(), kept);
        }
        if (settled.dict_len() > 0)
            owner.put("AA", settled);
        else
            owner.del("AA");
        return note;
    };
    for (int k = 0; k < p.refs.size(); ++k) {
        if (p.deleted.contains(k))
            continue;
        if (Obj note = settle(p.refs[k])) {
            note.put_int("Page", k);
            note.put_int("At", -1);
        }
        const Obj annots = p.refs[k].get("Annots");
        for (int i = 0; i < annots.len(); ++i) {
            if (!annots.at(i).is_dict())
                continue;
            if (Obj note = settle(annots.at(i))) {
                note.put_int("Page", k);
                note.put_int("At", i);
            }
        }
    }
    // Form fields above their widgets (the widgets are annotations, seen above).
    QSet<int> seen;
    const Obj fields = p.doc.catalog().get("AcroForm").get("Fields");
    QList<Obj> stack;
    for (int i = fields.len() - 1; i >= 0; --i)
        stack.append(fields.at(i));
    for (int budget = MAX_ITEMS; !stack.isEmpty() && --budget >= 0;) {
        const Obj node = stack.takeLast();
        if (!node.is_dict() || !node.is_indirect() || seen.contains(node.num()))
            continue;
        seen.insert(node.num());
        if (!node.get("Subtype").is_name("Widget")) {
            if (Obj note = settle(node))
                note.put_int("Field", node.num());
        }
        const Obj kids = node.get("Kids");
        for (int i = kids.len() - 1; i >= 0; --i)
            stack.append(kids.at(i));
    }
    if (notes.len() > 0)
        record.catalog().put(ACTIONS_BEFORE, notes);
}

// What of a deleted page's own dictionary the copy that keeps it leaves out: its place in
// the structure tree's parent tree and its thread beads are put back with it.
void note_page_entries(const Pages& p, const Document& record)
{
    Obj notes = record.new_array();
    for (int k : p.deleted) {
        const Obj key = p.refs[k].get("StructParents");
        if (!key.is_int())
            continue;
        Obj note = record.new_dict(2);
        note.put_int("Page", k);
        note.put_int("StructParents", key.to_int());
        notes.push(note);
    }
    if (notes.len() > 0)
        record.catalog().put(PAGE_ENTRIES_BEFORE, notes);
}

// Turns the page numbers and element numbers copy_objects left back into references.
struct Relinker {
    Document& doc;
    QList<Obj> pages;
    int xref_len = 0;
    // Structure elements put back under another number than their own.
    QHash<int, Obj> elements;

    // The structure element that was number num, or null.
    Obj element(long long num) const
    {
        const auto it = elements.constFind(int(num));
        if (it != elements.constEnd())
            return *it;
        if (num <= 0 || num >= xref_len || !doc.object(int(num)).is_dict())
            return {};
        return doc.object(int(num));
    }

    Obj page(const Obj& n) const
    {
        const long long i = n.to_int();
        return i >= 0 && i < pages.size() ? pages[int(i)] : Obj();
    }
    // A destination array or dictionary whose page is a number.
    void dest(const Obj& d) const
    {
        Obj array = d.is_dict() ? d.get("D") : d;
        if (!array.is_array() || array.len() == 0 || !array.at(0).is_int())
            return;
        const Obj ref = page(array.at(0));
        array.remove(0);
        array.insert(ref, 0);
    }
    // The go-to actions of a chain.
    void chain(const Obj& action) const
    {
        walk_objects(action, next_actions, [this](const Obj& a) {
            if (is_goto(a))
                dest(a.get("D"));
            return true;
        }, MAX_ITEMS);
    }
    void targets(Obj item) const
    {
        dest(item.get("Dest"));
        chain(item.get("A"));
    }
    void annot(Obj a) const
    {
        if (a.get("P").is_int())
            a.put("P", page(a.get("P")));
        targets(a);
    }
    // Every item of the outline from first on: its siblings, then its sub-items.
    void outline(const Obj& first) const
    {
        QSet<int> seen;
        QList<Obj> levels{first};
        for (int n = 0; !levels.isEmpty() && n < MAX_ITEMS;) {
            for (Obj item = levels.takeLast(); item.is_dict() && n < MAX_ITEMS; item = item.get("Next"), ++n) {
                if (!item.is_indirect() || seen.contains(item.num()))
                    break;
                seen.insert(item.num());
                targets(item);
                const Obj se = item.get("SE");
                if (se.is_int()) {
                    if (const Obj e = element(se.to_int()))
                        item.put("SE", e);
                    else
                        item.del("SE");
                }
                if (item.get("First"))
                    levels.append(item.get("First"));
            }
        }
    }
    void name_tree(const Obj& tree) const
    {
        walk_tree(tree, [&](const Obj& node) {
            const Obj names = node.get("Names");
            for (int i = 1; i < names.len(); i += 2)
                dest(names.at(i));
            return true;
        });
    }
};

// The annotation removed from page `page` is still in the document as it was (undone in
// the same session): it goes back itself, so whatever else names it still finds it.
Obj unchanged_original(const Document& doc, const Obj& note, const Obj& annots, int xref_len)
{
    const long long num = note.get("Num").to_int();
    if (num <= 0 || num >= xref_len)
        return {};
    const Obj original = doc.object(int(num));
    const Obj copy = note.get("Annot");
    if (!original.is_dict() || !original.get("Subtype").is_name("Link") || !original.get("Rect").same_value(copy.get("Rect")))
        return {};
    const Obj page = doc.page_object(int(note.get("Page").to_int()));
    if (original.get("P").num() != page.num())
        return {};
    for (int i = 0; i < annots.len(); ++i) {
        if (annots.at(i).num() == int(num))
            return {};
    }
    return original;
}


// Puts back what detach_additional_actions changed. Runs before the links taken off come
// back: the places noted are those without them.
void put_back_actions(const Relinker& r, GraftMap& grafter, const Obj& notes)
{
    for (int i = 0; i < notes.len(); ++i) {
        const Obj note = notes.at(i);
        Obj owner;
        if (note.get("Field")) {
            const long long num = note.get("Field").to_int();
            if (num > 0 && num < r.xref_len)
                owner = r.doc.object(int(num));
        } else {
            const Obj page = r.page(note.get("Page"));
            const int at = int(note.get("At").to_int());
            owner = at < 0 ? page : page.get("Annots").at(at);
        }
        if (!owner.is_dict())
            continue;
        const Obj aa = grafter.graft(note.get("AA"));
        for (int j = 0; j < aa.dict_len(); ++j)
            r.chain(aa.value_at(j));
        owner.put("AA", aa);
    }
}

// A content item of the structure tree as it was, from what kept_item noted.
Obj structure_item(const Relinker& r, GraftMap& grafter, const Obj& kept)
{
    if (kept.is_int())
        return Document::new_int(kept.to_int());
    Obj out = r.doc.new_dict(4);
    out.put("Type", kept.get("Type"));
    if (kept.get("MCID"))
        out.put_int("MCID", kept.get("MCID").to_int());
    if (kept.get("Pg")) {
        const Obj page = r.page(kept.get("Pg"));
        if (page)
            out.put("Pg", page);
    }
    if (kept.get("Stm"))
        out.put("Stm", grafter.graft(kept.get("Stm")));
    if (kept.get("AnnotPage")) {
        const Obj page = r.page(kept.get("AnnotPage"));
        const Obj annots = page.get("Annots");
        for (int i = 0, n = 0; i < annots.len(); ++i) {
            if (!annots.at(i).is_dict())
                continue;
            if (n++ == kept.get("AnnotAt").to_int()) {
                out.put("Obj", annots.at(i));
                break;
            }
        }
    } else if (kept.get("Obj")) {
        out.put("Obj", grafter.graft(kept.get("Obj")));
    }
    return out;
}

// An element the deletion took out of the tree, as it was: the object itself while it is
// still there (no save since), else made again under a new number (a save frees the old
// one, and writes the free slot with another generation).
Obj element_as_it_was(Relinker& r, GraftMap& grafter, const Obj& note, const Obj& parent)
{
    const long long num = note.get("Num").to_int();
    const Obj kept = note.get("Element");
    if (num > 0 && num < r.xref_len) {
        const Obj there = r.doc.object(int(num));
        if (there.is_dict() && there.get("S").same_value(kept.get("S")))
            return there;
    }
    Obj element = r.doc.new_dict(kept.dict_len() + 1);
    element.put("P", parent);
    for (int i = 0; i < kept.dict_len(); ++i) {
        const QByteArray key = kept.key_at(i);
        const Obj value = kept.value_at(i);
        if (key == "Pg") {
            if (const Obj page = r.page(value))
                element.put("Pg", page);
        } else if (key == "Ref" && value.is_array()) {
            Obj refs = r.doc.new_array(value.len());
            for (int j = 0; j < value.len(); ++j)
                if (const Obj other = r.element(value.at(j).to_int()))
                    refs.push(other);
            element.put("Ref", refs);
        } else {
            element.put(key.constData(), grafter.graft(value));
        }
    }
    const Obj added = r.doc.add_object(element);
    r.elements.insert(int(num), added);
    return added;
}

// Puts the elements taken out of the tree back in their parents, last removal first.
void put_back_elements(Relinker& r, GraftMap& grafter, const Obj& notes)
{
    const Obj root = r.doc.catalog().get("StructTreeRoot");
    for (int i = notes.len() - 1; i >= 0; --i) {
        const Obj note = notes.at(i);
        const long long parent_num = note.get("Parent").to_int();
        Obj parent = parent_num == 0 ? root : r.element(parent_num);
        if (!parent.is_dict())
            continue;
        const Obj element = element_as_it_was(r, grafter, note, parent);
        if (note.get("Single").to_bool()) {
            parent.put("K", element);
            continue;
        }
        Obj k = parent.get("K");
        if (!k.is_array()) {
            Obj list = r.doc.new_array(2);
            if (k)
                list.push(k);
            parent.put("K", list);
            k = list;
        }
        k.insert(element, std::min(int(note.get("At").to_int()), k.len()));
    }
}

// Puts back the parent tree's and ID tree's entries that named the removed elements.
void put_back_element_keys(const Relinker& r, GraftMap& grafter, const Obj& notes)
{
    const Obj root = r.doc.catalog().get("StructTreeRoot");
    for (int i = notes.len() - 1; i >= 0; --i) {
        const Obj note = notes.at(i);
        const QByteArray tree = note.get("Tree").name();
        const long long node_num = note.get("Node").to_int();
        const Obj node = node_num == 0 ? root.get(tree.constData())
                                       : (node_num < r.xref_len ? r.doc.object(int(node_num)) : Obj());
        const Obj element = r.element(note.get("Element").to_int());
        Obj list = node.get(tree == "ParentTree" ? "Nums" : "Names");
        if (!element || !list.is_array())
            continue;
        const int at = int(note.get("At").to_int());
        if (!note.get("Slot")) {
            const int place = std::min(at, list.len() - list.len() % 2);
            list.insert(element, place);
            list.insert(grafter.graft(note.get("Key")), place);
            continue;
        }
        Obj entries = list.at(at + 1).resolve();
        const int slot = int(note.get("Slot").to_int());
        if (!entries.is_array() || slot < 0 || slot >= entries.len())
            continue;
        entries.remove(slot);
        entries.insert(element, slot);
    }
}

void put_back_structure(const Relinker& r, GraftMap& grafter, const Obj& notes)
{
    for (int i = 0; i < notes.len(); ++i) {
        const Obj note = notes.at(i);
        Obj element = r.element(note.get("Num").to_int());
        if (!element.is_dict())
            continue;
        if (note.get("Pg")) {
            const Obj page = r.page(note.get("Pg"));
            if (page)
                element.put("Pg", page);
        }
        const Obj items = note.get("Items");
        if (note.get("Single").to_bool()) {
            if (items.len() >= 2)
                element.put("K", structure_item(r, grafter, items.at(1)));
            continue;
        }
        Obj k = element.get("K");
        if (!k.is_array()) {
            Obj list = r.doc.new_array(items.len() / 2 + 1);
            if (k)
                list.push(k);
            element.put("K", list);
            k = list;
        }
        for (int j = 0; j + 1 < items.len(); j += 2)
            k.insert(structure_item(r, grafter, items.at(j + 1)), std::min(int(items.at(j).to_int()), k.len()));
    }
}

// Puts each noted thread's ring back as it was, with new beads for those of the pages put
// back, and the beads on each page put back listed on it again.
void put_back_threads(const Relinker& r, GraftMap& grafter, const Obj& notes)
{
    Obj catalog = r.doc.catalog();
    QHash<int, QList<Obj>> page_beads;
    for (int i = 0; i < notes.len(); ++i) {
        const Obj note = notes.at(i);
        Obj thread;
        if (note.get("Dropped").to_bool()) {
            thread = r.doc.add_object(r.doc.new_dict(2));
            thread.put_name("Type", "Thread");
            if (note.get("I"))
                thread.put("I", grafter.graft(note.get("I")));
            Obj threads = catalog.get("Threads");
            if (!threads.is_array()) {
                threads = r.doc.new_array(1);
                catalog.put("Threads", threads);
            }
            threads.insert(thread, std::min(int(note.get("At").to_int()), threads.len()));
        } else {
            const long long num = note.get("Num").to_int();
            if (num <= 0 || num >= r.xref_len || !r.doc.object(int(num)).is_dict())
                continue;
            thread = r.doc.object(int(num));
        }
        const Obj listed = note.get("Beads");
        QList<Obj> ring;
        for (int j = 0; j < listed.len(); ++j) {
            const Obj b = listed.at(j);
            const Obj page = r.page(b.get("Page"));
            if (!b.get("Gone").to_bool()) {
                const long long num = b.get("Num").to_int();
                if (num > 0 && num < r.xref_len && r.doc.object(int(num)).is_dict())
                    ring.append(r.doc.object(int(num)));
                continue;
            }
            if (!page)
                continue;
            Obj bead = r.doc.add_object(r.doc.new_dict(5));
            bead.put_name("Type", "Bead");
            bead.put("T", thread);
            bead.put("P", page);
            bead.put("R", grafter.graft(b.get("R")));
            ring.append(bead);
            page_beads[int(b.get("Page").to_int())].append(bead);
        }
        if (ring.isEmpty())
            continue;
        for (int j = 0; j < ring.size(); ++j) {
            ring[j].put("N", ring[(j + 1) % ring.size()]);
            ring[j].put("V", ring[(j + ring.size() - 1) % ring.size()]);
        }
        thread.put("F", ring.front());
    }
    for (auto it = page_beads.begin(); it != page_beads.end(); ++it) {
        Obj page = r.pages.value(it.key());
        if (!page)
            continue;
        Obj list = r.doc.new_array(int(it->size()));
        for (const Obj& bead : *it)
            list.push(bead);
        page.put("B", list);
    }
}

}  // namespace

void detach_page_references(Document& doc, const QList<int>& deleted, const QMap<int, int>& successors,
                            const Document& record)
{
    Pages p{doc};
    const int count = doc.page_count();
    for (int i = 0; i < count; ++i) {
        p.refs.append(doc.page_object(i));
        p.index_of.insert(p.refs.back().num(), i);
    }
    p.deleted = QSet<int>(deleted.begin(), deleted.end());
    for (auto it = successors.begin(); it != successors.end(); ++it) {
        if (it.value() >= 0 && it.value() < count && !p.deleted.contains(it.value()))
            p.successors.insert(it.key(), it.value());
    }
    // Named destinations last: the links and bookmarks that use them are judged by them.
    // The structure tree after the links: it lets go of the links taken away.
    detach_annotations(p, record);
    p.removed_elements = StructureDetacher(p, record).run();
    detach_threads(p, record);
    detach_additional_actions(p, record);
    note_page_entries(p, record);
    detach_outline(p, record);
    detach_open_action(p, record);
    detach_names(p, record);
}

void put_back_page_references(Document& doc, const Document& record)
{
    Obj catalog = doc.catalog();
    const Obj kept = record.catalog();
    Relinker r{doc};
    for (int i = 0; i < doc.page_count(); ++i)
        r.pages.append(doc.page_object(i));
    r.xref_len = doc.xref_len();
    GraftMap grafter(doc);

    // The structure elements taken out first: bookmarks and the parent tree name them, and
    // the content items go back into them as they were after the elements were taken out.
    put_back_elements(r, grafter, kept.get(ELEMENTS_BEFORE));
    put_back_element_keys(r, grafter, kept.get(ELEMENT_KEYS_BEFORE));

    const Obj tree = kept.get(NAME_TREE_BEFORE);
    if (tree) {
        Obj copy = grafter.graft(tree);
        r.name_tree(copy);
        Obj names = catalog.get("Names");
        if (!names.is_dict()) {
            names = doc.new_dict(1);
            catalog.put("Names", names);
        }
        names.put("Dests", copy);
    }
    const Obj dests = kept.get(DESTS_BEFORE);
    if (dests) {
        const Obj copy = grafter.graft(dests);
        for (int i = 0; i < copy.dict_len(); ++i)
            r.dest(copy.value_at(i));
        catalog.put("Dests", copy);
    }
    const Obj open = kept.get(OPEN_BEFORE);
    if (open) {
        const Obj copy = grafter.graft(open);
        if (copy.is_array())
            r.dest(copy);
        else
            r.chain(copy);
        catalog.put("OpenAction", copy);
    }
    const Obj outline = kept.get(OUTLINE_BEFORE);
    if (outline) {
        const Obj copy = grafter.graft(outline);
        r.outline(copy.get("First"));
        catalog.put("Outlines", copy);
    }
    put_back_actions(r, grafter, kept.get(ACTIONS_BEFORE));
    // In the order noted, ascending on each page: each goes back to its old place.
    const Obj notes = kept.get(ANNOTS_BEFORE);
    QSet<int> changed_pages;
    for (int i = 0; i < notes.len(); ++i) {
        const Obj note = notes.at(i);
        const int k = int(note.get("Page").to_int());
        const int at = int(note.get("At").to_int());
        if (k < 0 || k >= r.pages.size())
            continue;
        Obj page = r.pages[k];
        changed_pages.insert(k);
        if (note.get("Annot")) {
            Obj annots = doc.page_annots(k, true);
            Obj annot = unchanged_original(doc, note, annots, r.xref_len);
            if (annot) {
                // Its targets are page objects that were deleted: those of the copy, with
                // the pages put back.
                const Obj copied = note.get("Annot");
                for (const char* key : {"Dest", "A"}) {
                    if (copied.get(key))
                        annot.put(key, grafter.graft(copied.get(key)));
                }
                r.targets(annot);
            } else {
                annot = grafter.graft(note.get("Annot"));
                if (!annot.is_indirect())
                    annot = doc.add_object(annot);
                r.annot(annot);
            }
            annots.insert(annot, std::min(at, annots.len()));
            continue;
        }
        Obj annot = page.get("Annots").at(at);
        if (!annot.is_dict())
            continue;
        const Obj before = note.get("Entries");
        annot.del("Dest");
        annot.del("A");
        for (const char* key : {"Dest", "A"}) {
            if (before.get(key)) {
                annot.put(key, grafter.graft(before.get(key)));
                r.targets(annot);
            }
        }
    }
    for (int k : changed_pages)
        sync_links(doc, k);
    // After the links: the tree names some of them.
    put_back_structure(r, grafter, kept.get(STRUCTURE_BEFORE));
    put_back_threads(r, grafter, kept.get(THREADS_BEFORE));
    const Obj entries = kept.get(PAGE_ENTRIES_BEFORE);
    for (int i = 0; i < entries.len(); ++i) {
        Obj page = r.page(entries.at(i).get("Page"));
        if (page)
            page.put_int("StructParents", entries.at(i).get("StructParents").to_int());
    }
}

}  // namespace vivuruzoriz::mupdf
