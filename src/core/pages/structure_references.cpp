// The structure tree when pages are deleted: content items on them leave their elements,
// and elements left without content leave the tree with the parent and ID tree entries that
// name them.
#include "core/mupdf/pages_copy.h"
#include "core/pages/page_reference_steps.h"

#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

namespace vivuruzoriz::page_refs {
namespace {

// Catalog keys of the record: what was changed, as it was (references to pages as page
// numbers, as copy_objects makes them).
constexpr const char* STRUCTURE_BEFORE = "VivuruzorizStructure";
constexpr const char* ELEMENTS_BEFORE = "VivuruzorizElements";
constexpr const char* ELEMENT_KEYS_BEFORE = "VivuruzorizElementKeys";
constexpr const char* PAGE_ENTRIES_BEFORE = "VivuruzorizPageEntries";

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
            out.put("Stm", mupdf::copy_objects(record_, p_.doc, {item.get("Stm")}).front());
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
                out.put("Obj", mupdf::copy_objects(record_, p_.doc, {target}).front());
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
            if (!e.is_dict())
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
            if (!e.is_dict())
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
                kept.put(key.constData(), mupdf::copy_objects(record_, p_.doc, {element.value_at(i)}).front());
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
            if (!node.is_dict())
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
    QSet<int> lost_;     // elements that lost content items
    QSet<int> removed_;  // elements taken out of the tree
    Obj removals_ = record_.new_array();
    Obj key_notes_ = record_.new_array();
};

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
void put_back_removed_elements(Relinker& r, GraftMap& grafter, const Obj& notes)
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

// Puts the content items taken out back into their elements.
void put_back_content_items(const Relinker& r, GraftMap& grafter, const Obj& notes)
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

}  // namespace

QSet<int> detach_structure(const Pages& p, const Document& record)
{
    return StructureDetacher(p, record).run();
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

void put_back_elements(Relinker& r, GraftMap& grafter, const Obj& kept)
{
    put_back_removed_elements(r, grafter, kept.get(ELEMENTS_BEFORE));
    put_back_element_keys(r, grafter, kept.get(ELEMENT_KEYS_BEFORE));
}

void put_back_structure(const Relinker& r, GraftMap& grafter, const Obj& kept)
{
    put_back_content_items(r, grafter, kept.get(STRUCTURE_BEFORE));
}

void put_back_page_entries(const Relinker& r, const Obj& kept)
{
    const Obj entries = kept.get(PAGE_ENTRIES_BEFORE);
    for (int i = 0; i < entries.len(); ++i) {
        Obj page = r.page(entries.at(i).get("Page"));
        if (page)
            page.put_int("StructParents", entries.at(i).get("StructParents").to_int());
    }
}

}  // namespace vivuruzoriz::page_refs
