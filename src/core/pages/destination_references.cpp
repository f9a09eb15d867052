// Named destinations and the opening view that lead to pages being deleted: they go, or
// follow the page that takes over.
#include "core/mupdf/pages_copy.h"
#include "core/mupdf/tree_walk.h"
#include "core/pages/action_chains.h"
#include "core/pages/page_reference_steps.h"

namespace vivuruzoriz::page_refs {
namespace {

// Catalog keys of the record: what was changed, as it was.
constexpr const char* NAME_TREE_BEFORE = "VivuruzorizNameTree";
constexpr const char* DESTS_BEFORE = "VivuruzorizDests";
constexpr const char* OPEN_BEFORE = "VivuruzorizOpenAction";

// The value a named destination stands for, moved or dropped; true when it changed.
bool settle_named(const Pages& p, Obj value, Fate* fate, Obj* moved)
{
    // moved is written only for Fate::Move, so callers must check fate before using it; for
    // Fate::Drop it stays as they passed it in.
    const int page = dest_page(p, value);
    *fate = p.fate(page);
    if (*fate == Fate::Move)
        *moved = moved_dest(p, value, page);
    return *fate != Fate::Keep;
}

// A dry run of settle_name_tree that edits nothing, so the tree is copied into the record only
// when at least one name will change.
bool name_tree_changes(const Pages& p, const Obj& tree)
{
    bool changes = false;
    mupdf::walk_tree(tree, [&](const Obj& node) {
        const Obj names = node.get("Names");
        // Names holds key, value, key, value, so values sit at odd indexes. The !changes test also
        // keeps a hit from being overwritten by a later value that stays.
        for (int i = 1; i < names.len() && !changes; i += 2)
            changes = p.fate(dest_page(p, names.at(i))) != Fate::Keep;
        return !changes;
    });
    return changes;
}

void settle_name_tree(const Pages& p, const Obj& tree)
{
    mupdf::walk_tree(tree, [&](const Obj& node) {
        Obj names = node.get("Names");
        // Backwards, so removing a pair leaves the indexes still to visit alone. The start is the
        // last complete pair's value: 6 entries give 5, while 5 entries give 3 and skip the key
        // without a value. An empty array gives -1 and no pass.
        for (int i = names.len() - 1 - (names.len() % 2); i >= 1; i -= 2) {
            Fate fate;
            Obj moved;
            if (!settle_named(p, names.at(i), &fate, &moved))
                continue;
            if (fate == Fate::Move) {
                names.remove(i);
                names.insert(moved, i);
            } else {
                // Value before key: the other way round, the value would slide down to i - 1 and
                // the second removal would miss it.
                names.remove(i);
                names.remove(i - 1);
            }
        }
        return true;
    });
}

}  // namespace

void detach_names(const Pages& p, const Document& record)
{
    Obj catalog = p.doc.catalog();
    const Obj tree = catalog.get("Names").get("Dests");
    if (name_tree_changes(p, tree)) {
        // The copy has to come first, because settle_name_tree edits the tree's own arrays in
        // place.
        record.catalog().put(NAME_TREE_BEFORE, mupdf::copy_objects(record, p.doc, {tree}).front());
        settle_name_tree(p, tree);
    }
    Obj dests = catalog.get("Dests");
    bool changed = false;
    for (int i = 0; i < dests.dict_len() && !changed; ++i)
        changed = p.fate(dest_page(p, dests.value_at(i))) != Fate::Keep;
    if (!changed)
        return;
    record.catalog().put(DESTS_BEFORE, mupdf::copy_objects(record, p.doc, {dests}).front());
    // From the end, since a deleted entry would shift those after it.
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
    // An open action is either an action dictionary, settled along its whole chain, or a bare
    // destination, handled further down.
    if (open.is_dict()) {
        if (!chain_changes(p, open))
            return;
        record.catalog().put(OPEN_BEFORE, mupdf::copy_objects(record, p.doc, {open}).front());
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
    // A named destination that moves is rewritten where it is defined, so the name here can stay.
    // One that is dropped is still removed below.
    if (fate == Fate::Keep || (fate == Fate::Move && is_named(open)))
        return;
    record.catalog().put(OPEN_BEFORE, mupdf::copy_objects(record, p.doc, {open}).front());
    if (fate == Fate::Drop)
        catalog.del("OpenAction");
    else
        catalog.put("OpenAction", moved_dest(p, open, page));
}

// Each part is restored only if the record has it, which means detaching changed it. The saved
// value is grafted into the document, relinked to its pages, and replaces the current one whole
// rather than being merged.
void put_back_destinations(const Relinker& r, GraftMap& grafter, const Obj& kept)
{
    Obj catalog = r.doc.catalog();
    const Obj tree = kept.get(NAME_TREE_BEFORE);
    if (tree) {
        Obj copy = grafter.graft(tree);
        r.name_tree(copy);
        Obj names = catalog.get("Names");
        // Only the Dests entry is replaced, so other entries of an existing Names dictionary
        // survive.
        if (!names.is_dict()) {
            names = r.doc.new_dict(1);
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
        // An array is an explicit destination with one target; an action dictionary may lead to
        // pages further down its chain.
        if (copy.is_array())
            r.dest(copy);
        else
            r.chain(copy);
        catalog.put("OpenAction", copy);
    }
}

}  // namespace vivuruzoriz::page_refs
