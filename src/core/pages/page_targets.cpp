/*
 * Resolves destinations to explicit arrays, aims them at a replacement page, and turns page and
 * element numbers in restored objects back into references. Reading goes through explicit_dest,
 * which dest_page and moved_dest share. On the restoring side, the Relinker walks over
 * annotations, outlines and name trees end in dest, which edits the arrays in place. Its pages,
 * elements and xref_len must be filled before those walks run.
 */
#include "core/pages/page_targets.h"

#include "core/mupdf/links_annots.h"
#include "core/mupdf/tree_walk.h"

namespace vivuruzoriz::page_refs {

Obj explicit_dest(const Document& doc, Obj dest)
{
    if (dest.is_name() || dest.is_string())
        dest = mupdf::lookup_named_dest(doc, dest);
    // A name may lead to a dictionary, so this test has to follow the lookup.
    if (dest.is_dict())
        dest = dest.get("D");
    return dest.is_array() && dest.len() > 0 ? dest : Obj();
}

int dest_page(const Pages& p, const Obj& dest)
{
    const Obj d = explicit_dest(p.doc, dest);
    return d ? p.page_of(d.at(0)) : -1;
}

Obj moved_dest(const Pages& p, const Obj& dest, int page)
{
    const Obj d = explicit_dest(p.doc, dest);
    Obj out = p.doc.new_array(d.len());
    // The page must have a successor: value() gives 0 for a missing key, which would aim at the
    // first page.
    out.push(p.refs[p.successors.value(page)]);
    for (int i = 1; i < d.len(); ++i)
        out.push(d.at(i));
    return out;
}

void retarget(const Pages& p, Obj item, const char* key, int page)
{
    item.put(key, moved_dest(p, item.get(key), page));
}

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

Obj Relinker::element(long long num) const
{
    // Elements put back under a new number are looked up first, since the object at the old number
    // is no longer theirs.
    const auto it = elements.constFind(int(num));
    if (it != elements.constEnd())
        return *it;
    if (num <= 0 || num >= xref_len || !doc.object(int(num)).is_dict())
        return {};
    return doc.object(int(num));
}

Obj Relinker::page(const Obj& n) const
{
    const long long i = n.to_int();
    return i >= 0 && i < pages.size() ? pages[int(i)] : Obj();
}

void Relinker::dest(const Obj& d) const
{
    Obj array = d.is_dict() ? d.get("D") : d;
    // Destinations that already start with a reference, and names, pass through unchanged.
    if (!array.is_array() || array.len() == 0 || !array.at(0).is_int())
        return;
    const Obj ref = page(array.at(0));
    array.remove(0);
    array.insert(ref, 0);
}

void Relinker::chain(const Obj& action) const
{
    mupdf::walk_objects(action, next_actions, [this](const Obj& a) {
        if (is_goto(a))
            dest(a.get("D"));
        return true;
    });
}

void Relinker::targets(Obj item) const
{
    dest(item.get("Dest"));
    chain(item.get("A"));
}

void Relinker::annot(Obj a) const
{
    if (a.get("P").is_int())
        a.put("P", page(a.get("P")));
    targets(a);
}

void Relinker::outline(const Obj& first) const
{
    QSet<int> seen;
    QList<Obj> levels{first};
    while (!levels.isEmpty()) {
        for (Obj item = levels.takeLast(); item.is_dict(); item = item.get("Next")) {
            // A loop or a direct item ends this level only; levels still waiting are walked.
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

void Relinker::name_tree(const Obj& tree) const
{
    mupdf::walk_tree(tree, [&](const Obj& node) {
        // Names alternates keys and values, so destinations sit at places 1, 3, 5.
        const Obj names = node.get("Names");
        for (int i = 1; i < names.len(); i += 2)
            dest(names.at(i));
        return true;
    });
}

}  // namespace vivuruzoriz::page_refs
