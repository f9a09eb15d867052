// Links on the pages that stay, and the actions of their other annotations, that lead to
// pages being deleted.
#include "core/mupdf/links_annots.h"
#include "core/mupdf/pages_copy.h"
#include "core/pages/action_chains.h"
#include "core/pages/page_reference_steps.h"

#include <algorithm>

namespace vivuruzoriz::page_refs {
namespace {

// Catalog key of the record: the annotations changed or taken off, as they were.
constexpr const char* ANNOTS_BEFORE = "VivuruzorizAnnots";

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
                note.put("Annot", mupdf::copy_objects(record, p.doc, {annot}).front());
                removed.append(i);
            } else {
                const QList<Obj> entries = mupdf::copy_objects(record, p.doc, {annot.get("Dest"), annot.get("A")});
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
            mupdf::sync_links(p.doc, k);
    }
    if (notes.len() > 0)
        record.catalog().put(ANNOTS_BEFORE, notes);
}

void put_back_annotations(const Relinker& r, GraftMap& grafter, const Obj& kept)
{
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
            Obj annots = r.doc.page_annots(k, true);
            Obj annot = unchanged_original(r.doc, note, annots, r.xref_len);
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
                    annot = r.doc.add_object(annot);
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
        mupdf::sync_links(r.doc, k);
}

}  // namespace vivuruzoriz::page_refs
