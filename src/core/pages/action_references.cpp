// Additional actions (/AA) of pages, annotations and form fields that lead to pages being
// deleted: those go-tos leave their chains, or follow the page that takes over.
#include "core/mupdf/pages_copy.h"
#include "core/pages/action_chains.h"
#include "core/pages/page_reference_steps.h"

#include <QList>
#include <QSet>

namespace vivuruzoriz::page_refs {
namespace {

// Catalog key of the record: each changed owner's /AA as it was.
constexpr const char* ACTIONS_BEFORE = "VivuruzorizActions";

}  // namespace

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
        note.put("AA", mupdf::copy_objects(record, p.doc, {aa}).front());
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
    while (!stack.isEmpty()) {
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

// Puts back what detach_additional_actions changed. Runs before the links taken off come
// back: the places noted are those without them.
void put_back_additional_actions(const Relinker& r, GraftMap& grafter, const Obj& kept)
{
    const Obj notes = kept.get(ACTIONS_BEFORE);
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

}  // namespace vivuruzoriz::page_refs
