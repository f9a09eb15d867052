#include "core/mupdf/page_references.h"

#include "core/mupdf/content_objects.h"
#include "core/mupdf/links_annots.h"
#include "core/mupdf/pages_copy.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace vivuruzoriz::mupdf {
namespace {

// Catalog keys of the record: what was changed, as it was (references to pages as page
// numbers, as copy_objects makes them).
constexpr const char* ANNOTS_BEFORE = "VivuruzorizAnnots";
constexpr const char* OUTLINE_BEFORE = "VivuruzorizOutline";
constexpr const char* NAME_TREE_BEFORE = "VivuruzorizNameTree";
constexpr const char* DESTS_BEFORE = "VivuruzorizDests";
constexpr const char* OPEN_BEFORE = "VivuruzorizOpenAction";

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

// The key of item that holds its target ("Dest", or "A" for a go-to action), or null.
const char* target_key(const Obj& item)
{
    if (item.get("Dest"))
        return "Dest";
    const Obj action = item.get("A");
    return action.get("S").is_name("GoTo") && action.get("D") ? "A" : nullptr;
}

bool is_goto(const Obj& v) { return v.is_dict() && v.get("S").is_name("GoTo"); }

// The destination under item's key: the value itself, or a go-to action's.
Obj target_of(const Obj& item, const char* key)
{
    const Obj v = item.get(key);
    return is_goto(v) ? v.get("D") : v;
}

// Puts a moved destination under item's key: a go-to action is copied with its new target.
void retarget(const Pages& p, Obj item, const char* key, int page)
{
    const Obj old = item.get(key);
    const Obj dest = moved_dest(p, is_goto(old) ? old.get("D") : old, page);
    if (!is_goto(old)) {
        item.put(key, dest);
        return;
    }
    Obj action = p.doc.new_dict(old.dict_len());
    for (int i = 0; i < old.dict_len(); ++i)
        action.put(old.key_at(i).constData(), old.value_at(i));
    action.put("D", dest);
    item.put(key, action);
}

// Annotations on the pages that stay. Links to a deleted page go; another annotation loses
// its go-to action; a page that is taken over sends them to its successor instead.
void detach_annotations(const Pages& p, const Document& record)
{
    Obj notes = record.new_array();
    for (int k = 0; k < p.refs.size(); ++k) {
        if (p.deleted.contains(k))
            continue;
        Obj annots = p.refs[k].get("Annots");
        QList<int> removed;
        for (int i = 0; i < annots.len(); ++i) {
            Obj annot = annots.at(i);
            if (!annot.is_dict())
                continue;
            const char* key = target_key(annot);
            if (!key)
                continue;
            const Obj target = target_of(annot, key);
            const int page = dest_page(p, target);
            const Fate fate = p.fate(page);
            // A named destination is moved where it is defined.
            if (fate == Fate::Keep || (fate == Fate::Move && is_named(target)))
                continue;
            Obj note = record.new_dict(4);
            note.put_int("Page", k);
            note.put_int("At", i);
            if (fate == Fate::Drop && annot.get("Subtype").is_name("Link")) {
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
                if (fate == Fate::Move)
                    retarget(p, annot, key, page);
                else
                    annot.del(key);
            }
            notes.push(note);
        }
        for (int j = int(removed.size()) - 1; j >= 0; --j)
            annots.remove(removed[j]);
        if (!removed.isEmpty())
            sync_links(p.doc, k);
    }
    if (notes.len() > 0)
        record.catalog().put(ANNOTS_BEFORE, notes);
}

struct Item {
    Obj obj;
    QList<Item> kids;
};

// One level of the outline after the deletion: items aimed at a deleted page give way to
// their kept sub-items; those aimed at a page that is taken over are aimed at its successor.
QList<Item> kept_items(const Pages& p, Obj item, int depth, QSet<int>& seen, int& budget, bool& changed)
{
    QList<Item> out;
    for (; item.is_dict() && depth < MAX_DEPTH && budget > 0; item = item.get("Next"), --budget) {
        if (!item.is_indirect() || seen.contains(item.num()))
            break;
        seen.insert(item.num());
        Item kept{item, kept_items(p, item.get("First"), depth + 1, seen, budget, changed)};
        const char* key = target_key(item);
        const Obj target = key ? target_of(item, key) : Obj();
        const int page = key ? dest_page(p, target) : -1;
        const Fate fate = p.fate(page);
        if (fate == Fate::Drop) {
            changed = true;
            out += kept.kids;
            continue;
        }
        if (fate == Fate::Move && !is_named(target))
            changed = true;
        out.append(kept);
    }
    return out;
}

bool is_open(const Obj& item) { return item.get("Count").to_int() > 0; }

int shown_below(const QList<Item>& items)
{
    int n = 0;
    for (const Item& item : items)
        n += 1 + (is_open(item.obj) ? shown_below(item.kids) : 0);
    return n;
}

// Links the items of one level under parent again, their targets moved where needed.
void relink_level(const Pages& p, QList<Item>& items, Obj parent)
{
    for (int i = 0; i < items.size(); ++i) {
        Obj item = items[i].obj;
        item.put("Parent", parent);
        if (i > 0)
            item.put("Prev", items[i - 1].obj);
        else
            item.del("Prev");
        if (i + 1 < items.size())
            item.put("Next", items[i + 1].obj);
        else
            item.del("Next");
        if (const char* key = target_key(item)) {
            const Obj target = target_of(item, key);
            const int page = dest_page(p, target);
            if (p.fate(page) == Fate::Move && !is_named(target))
                retarget(p, item, key, page);
        }
        if (items[i].kids.isEmpty()) {
            item.del("First");
            item.del("Last");
            item.del("Count");
            continue;
        }
        relink_level(p, items[i].kids, item);
        item.put("First", items[i].kids.front().obj);
        item.put("Last", items[i].kids.back().obj);
        const int shown = shown_below(items[i].kids);
        item.put_int("Count", is_open(item) ? shown : -shown);
    }
}

void detach_outline(const Pages& p, const Document& record)
{
    Obj root = p.doc.catalog().get("Outlines");
    if (!root.is_dict())
        return;
    QSet<int> seen;
    int budget = MAX_ITEMS;
    bool changed = false;
    QList<Item> top = kept_items(p, root.get("First"), 0, seen, budget, changed);
    if (!changed)
        return;
    record.catalog().put(OUTLINE_BEFORE, copy_objects(record, p.doc, {root}).front());
    relink_level(p, top, root);
    if (top.isEmpty()) {
        root.del("First");
        root.del("Last");
        root.del("Count");
        return;
    }
    root.put("First", top.front().obj);
    root.put("Last", top.back().obj);
    root.put_int("Count", shown_below(top));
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

bool name_tree_changes(const Pages& p, const Obj& node, int depth, QSet<int>& seen)
{
    if (!node.is_dict() || depth > MAX_DEPTH || (node.is_indirect() && seen.contains(node.num())))
        return false;
    if (node.is_indirect())
        seen.insert(node.num());
    const Obj names = node.get("Names");
    for (int i = 1; i < names.len(); i += 2) {
        if (p.fate(dest_page(p, names.at(i))) != Fate::Keep)
            return true;
    }
    const Obj kids = node.get("Kids");
    for (int i = 0; i < kids.len(); ++i) {
        if (name_tree_changes(p, kids.at(i), depth + 1, seen))
            return true;
    }
    return false;
}

void settle_name_tree(const Pages& p, const Obj& node, int depth, QSet<int>& seen)
{
    if (!node.is_dict() || depth > MAX_DEPTH || (node.is_indirect() && seen.contains(node.num())))
        return;
    if (node.is_indirect())
        seen.insert(node.num());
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
    const Obj kids = node.get("Kids");
    for (int i = 0; i < kids.len(); ++i)
        settle_name_tree(p, kids.at(i), depth + 1, seen);
}

void detach_names(const Pages& p, const Document& record)
{
    Obj catalog = p.doc.catalog();
    const Obj tree = catalog.get("Names").get("Dests");
    QSet<int> seen;
    if (name_tree_changes(p, tree, 0, seen)) {
        record.catalog().put(NAME_TREE_BEFORE, copy_objects(record, p.doc, {tree}).front());
        seen.clear();
        settle_name_tree(p, tree, 0, seen);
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
    const Obj target = open.is_dict() ? (is_goto(open) ? open.get("D") : Obj()) : open;
    const int page = target ? dest_page(p, target) : -1;
    const Fate fate = p.fate(page);
    if (fate == Fate::Keep || (fate == Fate::Move && is_named(target)))
        return;
    record.catalog().put(OPEN_BEFORE, copy_objects(record, p.doc, {open}).front());
    if (fate == Fate::Drop)
        catalog.del("OpenAction");
    else if (open.is_dict())
        retarget(p, catalog, "OpenAction", page);
    else
        catalog.put("OpenAction", moved_dest(p, target, page));
}

// Turns the page numbers and element numbers copy_objects left back into references.
struct Relinker {
    Document& doc;
    QList<Obj> pages;
    int xref_len = 0;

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
    void targets(Obj item) const
    {
        dest(item.get("Dest"));
        const Obj action = item.get("A");
        if (action.get("S").is_name("GoTo"))
            dest(action.get("D"));
    }
    void annot(Obj a) const
    {
        if (a.get("P").is_int())
            a.put("P", page(a.get("P")));
        targets(a);
    }
    void outline(Obj item, int depth, QSet<int>& seen) const
    {
        for (int n = 0; item.is_dict() && depth < MAX_DEPTH && n < MAX_ITEMS; item = item.get("Next"), ++n) {
            if (!item.is_indirect() || seen.contains(item.num()))
                return;
            seen.insert(item.num());
            targets(item);
            const Obj element = item.get("SE");
            if (element.is_int()) {
                const long long num = element.to_int();
                if (num > 0 && num < xref_len && doc.object(int(num)).is_dict())
                    item.put("SE", doc.object(int(num)));
                else
                    item.del("SE");
            }
            outline(item.get("First"), depth + 1, seen);
        }
    }
    void name_tree(const Obj& node, int depth, QSet<int>& seen) const
    {
        if (!node.is_dict() || depth > MAX_DEPTH || (node.is_indirect() && seen.contains(node.num())))
            return;
        if (node.is_indirect())
            seen.insert(node.num());
        const Obj names = node.get("Names");
        for (int i = 1; i < names.len(); i += 2)
            dest(names.at(i));
        const Obj kids = node.get("Kids");
        for (int i = 0; i < kids.len(); ++i)
            name_tree(kids.at(i), depth + 1, seen);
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
    detach_annotations(p, record);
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

    const Obj tree = kept.get(NAME_TREE_BEFORE);
    if (tree) {
        Obj copy = grafter.graft(tree);
        QSet<int> seen;
        r.name_tree(copy, 0, seen);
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
        else if (is_goto(copy))
            r.dest(copy.get("D"));
        catalog.put("OpenAction", copy);
    }
    const Obj outline = kept.get(OUTLINE_BEFORE);
    if (outline) {
        const Obj copy = grafter.graft(outline);
        QSet<int> seen;
        r.outline(copy.get("First"), 0, seen);
        catalog.put("Outlines", copy);
    }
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
                // Its target is the page object that was deleted: the page put back instead.
                const Obj copied = note.get("Annot");
                const Obj target = copied.get("Dest") ? copied.get("Dest") : copied.get("A").get("D");
                const Obj explicit_ = target.is_dict() ? target.get("D") : target;
                if (explicit_.is_array() && explicit_.len() > 0 && explicit_.at(0).is_int()) {
                    Obj mine = target_key(annot) ? target_of(annot, target_key(annot)) : Obj();
                    if (mine.is_dict())
                        mine = mine.get("D");
                    if (mine.is_array() && mine.len() > 0) {
                        mine.remove(0);
                        mine.insert(r.page(explicit_.at(0)), 0);
                    }
                }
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
}

}  // namespace vivuruzoriz::mupdf
