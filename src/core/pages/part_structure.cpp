#include "core/pages/part_structure.h"

#include "core/mupdf/links_annots.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>

namespace vivuruzoriz {
namespace {

using mupdf::Document;
using mupdf::Obj;

// Damaged outlines may loop or nest without end.
constexpr int MAX_DEPTH = 64;
constexpr int MAX_ITEMS = 100000;

struct Part {
    Document& part;
    const Document& src;
    int src_count = 0;
    QHash<int, int> src_index;   // src page object number -> page index
    QHash<int, int> first_copy;  // src page index -> index of its first copy in part
    QSet<int> part_pages;        // part's page object numbers
};

// The explicit destination (an array) a destination of src stands for, or null.
Obj explicit_dest(const Part& p, Obj dest)
{
    if (dest.is_name() || dest.is_string())
        dest = mupdf::lookup_named_dest(p.src, dest);
    if (dest.is_dict())
        dest = dest.get("D");
    return dest.is_array() && dest.len() > 0 ? dest : Obj();
}

// The src page an explicit destination aims at, or -1.
int target_page(const Part& p, const Obj& dest)
{
    if (!dest)
        return -1;
    const Obj page = dest.at(0);
    if (page.is_indirect())
        return p.src_index.value(page.num(), -1);
    if (page.is_int()) {
        const long long n = page.to_int();
        return n >= 0 && n < p.src_count ? int(n) : -1;
    }
    return -1;
}

// A plain value of a destination's view (a name or a number) made anew in the part.
Obj view_value(const Obj& v)
{
    if (v.is_indirect())
        return {};
    if (v.is_int())
        return Document::new_int(v.to_int());
    if (v.is_number())
        return Document::new_real(v.to_real());
    if (v.is_name())
        return Document::new_name(v.name().constData());
    return {};
}

// src's explicit destination on src page `page`, aimed at that page's copy.
Obj part_dest(const Part& p, const Obj& dest, int page)
{
    Obj out = p.part.new_array(dest.len());
    out.push(p.part.page_object(p.first_copy.value(page)));
    for (int i = 1; i < dest.len(); ++i)
        out.push(view_value(dest.at(i)));
    return out;
}

Obj link_dest(const Obj& item)
{
    const Obj dest = item.get("Dest");
    if (dest)
        return dest;
    const Obj action = item.get("A");
    return action.get("S").is_name("GoTo") ? action.get("D") : Obj();
}

// Removes the links whose target is not in the part; returns the named destinations the
// others use (names and strings, each once).
QList<Obj> keep_inner_links(const Part& p)
{
    QList<Obj> names;
    QSet<QByteArray> seen;
    const int count = p.part.page_count();
    for (int k = 0; k < count; ++k) {
        Obj annots = p.part.page_object(k).get("Annots");
        for (int i = annots.len() - 1; i >= 0; --i) {
            const Obj annot = annots.at(i);
            if (!annot.get("Subtype").is_name("Link"))
                continue;
            const Obj dest = link_dest(annot);
            if (!dest)
                continue;  // a web address, another file, a named action: nothing of the pages
            bool inside = false;
            if (dest.is_name() || dest.is_string()) {
                inside = p.first_copy.contains(target_page(p, explicit_dest(p, dest)));
                const QByteArray key = (dest.is_name() ? "/" + dest.name() : "(" + dest.string_bytes());
                if (inside && !seen.contains(key)) {
                    seen.insert(key);
                    names.append(dest);
                }
            } else {
                // Copying dropped the pages outside the part: such a destination has no page.
                Obj explicit_ = dest.is_dict() ? dest.get("D") : dest;
                const Obj page = explicit_.is_array() && explicit_.len() > 0 ? explicit_.at(0) : Obj();
                inside = page.is_indirect() && p.part_pages.contains(page.num());
                // Some producers give the page as a number, which counts pages of src.
                if (page.is_int() && p.first_copy.contains(target_page(p, explicit_))) {
                    const Obj copy = p.part.page_object(p.first_copy.value(target_page(p, explicit_)));
                    explicit_.remove(0);
                    explicit_.insert(copy, 0);
                    inside = true;
                }
            }
            if (!inside)
                annots.remove(i);
        }
    }
    return names;
}

void define_names(const Part& p, const QList<Obj>& used)
{
    std::map<QByteArray, Obj> strings;  // a name tree's keys go in byte order
    QList<std::pair<QByteArray, Obj>> names;
    for (const Obj& name : used) {
        const Obj dest = explicit_dest(p, name);
        const int page = target_page(p, dest);
        if (!p.first_copy.contains(page))
            continue;
        if (name.is_name())
            names.append({name.name(), part_dest(p, dest, page)});
        else
            strings[name.string_bytes()] = part_dest(p, dest, page);
    }
    Obj catalog = p.part.catalog();
    if (!strings.empty()) {
        Obj list = p.part.new_array(int(strings.size()) * 2);
        for (const auto& [key, dest] : strings) {
            list.push(Document::new_string(key));
            list.push(dest);
        }
        Obj leaf = p.part.new_dict(1);
        leaf.put("Names", list);
        Obj tree = catalog.get("Names");
        if (!tree.is_dict()) {
            tree = p.part.new_dict(1);
            catalog.put("Names", tree);
        }
        tree.put("Dests", p.part.add_object(leaf));
    }
    if (!names.isEmpty()) {
        Obj dests = p.part.new_dict(int(names.size()));
        for (const auto& [key, dest] : names)
            dests.put(key.constData(), dest);
        catalog.put("Dests", p.part.add_object(dests));
    }
}

struct Node {
    Obj item;
    Obj dest;       // src's explicit destination, null for a heading
    int page = -1;  // src page of dest
    QList<Node> kids;
};

// The items of one level of src's outline that stay: those aimed into the part, and
// headings without a target that have kept items below them. Kept items below a dropped
// item take its place.
QList<Node> kept_items(const Part& p, Obj item, int depth, QSet<int>& seen, int& budget)
{
    QList<Node> out;
    for (; item.is_dict() && depth < MAX_DEPTH && budget > 0; item = item.get("Next"), --budget) {
        if (item.is_indirect()) {
            if (seen.contains(item.num()))
                break;
            seen.insert(item.num());
        }
        Node node{item, {}, -1, kept_items(p, item.get("First"), depth + 1, seen, budget)};
        const Obj target = link_dest(item);
        node.dest = explicit_dest(p, target);
        node.page = target_page(p, node.dest);
        if (p.first_copy.contains(node.page)) {
            out.append(node);
        } else if (!target && !item.get("A") && !node.kids.isEmpty()) {
            node.dest = Obj();
            out.append(node);
        } else {
            out += node.kids;
        }
    }
    return out;
}

bool is_open(const Obj& item) { return item.get("Count").to_int() > 0; }

// Items shown when every open item below shows its own.
int shown_below(const QList<Node>& nodes)
{
    int n = 0;
    for (const Node& node : nodes)
        n += 1 + (is_open(node.item) ? shown_below(node.kids) : 0);
    return n;
}

// Writes one level under parent; returns its first and last items.
std::pair<Obj, Obj> write_items(const Part& p, const QList<Node>& nodes, const Obj& parent)
{
    QList<Obj> refs;
    for (const Node& node : nodes) {
        Obj d = p.part.new_dict(8);
        d.put("Title", Document::new_string(node.item.get("Title").string_bytes()));
        d.put("Parent", parent);
        if (node.dest)
            d.put("Dest", part_dest(p, node.dest, node.page));
        const Obj color = node.item.get("C");
        if (color.is_array() && color.len() == 3) {
            Obj c = p.part.new_array(3);
            for (int i = 0; i < 3; ++i)
                c.push(Document::new_real(color.at(i).to_real()));
            d.put("C", c);
        }
        const Obj flags = node.item.get("F");
        if (flags.is_int())
            d.put_int("F", flags.to_int());
        refs.append(p.part.add_object(d));
    }
    for (int i = 0; i < refs.size(); ++i) {
        if (i > 0)
            refs[i].put("Prev", refs[i - 1]);
        if (i + 1 < refs.size())
            refs[i].put("Next", refs[i + 1]);
        const QList<Node>& kids = nodes[i].kids;
        if (kids.isEmpty())
            continue;
        const auto [first, last] = write_items(p, kids, refs[i]);
        refs[i].put("First", first);
        refs[i].put("Last", last);
        const int shown = shown_below(kids);
        refs[i].put_int("Count", is_open(nodes[i].item) ? shown : -shown);
    }
    if (refs.isEmpty())
        return {};
    return {refs.front(), refs.back()};
}

void carry_outline(const Part& p)
{
    QSet<int> seen;
    int budget = MAX_ITEMS;
    const QList<Node> top = kept_items(p, p.src.catalog().get("Outlines").get("First"), 0, seen, budget);
    if (top.isEmpty())
        return;
    Obj root = p.part.new_dict(4);
    root.put_name("Type", "Outlines");
    Obj root_ref = p.part.add_object(root);
    const auto [first, last] = write_items(p, top, root_ref);
    root_ref.put("First", first);
    root_ref.put("Last", last);
    root_ref.put_int("Count", shown_below(top));
    p.part.catalog().put("Outlines", root_ref);
}

}  // namespace

void carry_part_structure(mupdf::Document& part, const mupdf::Document& src, const QList<int>& pages)
{
    Part p{part, src};
    p.src_count = src.page_count();
    for (int i = 0; i < p.src_count; ++i)
        p.src_index.insert(src.page_object(i).num(), i);
    for (int k = 0; k < pages.size(); ++k) {
        if (!p.first_copy.contains(pages[k]))
            p.first_copy.insert(pages[k], k);
    }
    for (int k = 0; k < part.page_count(); ++k)
        p.part_pages.insert(part.page_object(k).num());
    define_names(p, keep_inner_links(p));
    carry_outline(p);
}

}  // namespace vivuruzoriz
