#include "core/pages/part_structure.h"

#include "core/mupdf/links_annots.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>
#include <vector>

namespace vivuruzoriz {
namespace {

using mupdf::Document;
using mupdf::Obj;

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
    Obj dest;          // src's explicit destination, null for a heading
    int page = -1;     // src page of dest
    QList<int> kids;   // places in the outline's list of nodes
    int shown = 0;     // items shown below it when it is open
};

// src's outline as the part keeps it, walked with lists of its own (an outline may hold
// thousands of items and nest deep). Items stay that are aimed into the part, and
// headings without a target that have kept items below them; kept items below a dropped
// item take its place.
struct KeptOutline {
    std::vector<Node> nodes;  // each before the nodes below it
    QList<int> top;
};

KeptOutline kept_items(const Part& p, const Obj& first)
{
    KeptOutline out;
    QSet<int> seen;  // damaged outlines may loop
    struct Level {
        Obj item;         // the next item of the level to look at
        QList<int> kept;  // the level's kept nodes so far
        int open = -1;    // the node whose items the level below is walking
    };
    std::vector<Level> levels;
    levels.push_back({first});
    while (true) {
        Level& level = levels.back();
        const Obj item = level.item;
        if (item.is_dict() && !(item.is_indirect() && seen.contains(item.num()))) {
            if (item.is_indirect())
                seen.insert(item.num());
            level.open = int(out.nodes.size());
            out.nodes.push_back(Node{item});
            levels.push_back({item.get("First")});
            continue;
        }
        QList<int> done = std::move(level.kept);
        levels.pop_back();
        if (levels.empty()) {
            out.top = std::move(done);
            return out;
        }
        Level& above = levels.back();
        const int i = above.open;
        Node& node = out.nodes[size_t(i)];
        node.kids = std::move(done);
        const Obj target = link_dest(node.item);
        node.dest = explicit_dest(p, target);
        node.page = target_page(p, node.dest);
        if (p.first_copy.contains(node.page)) {
            above.kept.append(i);
        } else if (!target && !node.item.get("A") && !node.kids.isEmpty()) {
            node.dest = Obj();
            above.kept.append(i);
        } else {
            above.kept += node.kids;
        }
        above.item = node.item.get("Next");
        above.open = -1;
    }
}

bool is_open(const Obj& item) { return item.get("Count").to_int() > 0; }

// Items shown when every open item below shows its own.
int shown_below(const std::vector<Node>& nodes, const QList<int>& level)
{
    int n = 0;
    for (int i : level)
        n += 1 + (is_open(nodes[size_t(i)].item) ? nodes[size_t(i)].shown : 0);
    return n;
}

// Writes the kept outline into the part, level by level, under root.
void write_items(const Part& p, KeptOutline& kept, const Obj& root)
{
    std::vector<Node>& nodes = kept.nodes;
    // Nodes below another come after it: counted from the end, those below come first.
    for (size_t i = nodes.size(); i-- > 0;)
        nodes[i].shown = shown_below(nodes, nodes[i].kids);
    std::vector<std::pair<QList<int>, Obj>> levels{{kept.top, root}};
    while (!levels.empty()) {
        const auto [level, parent] = levels.back();
        levels.pop_back();
        QList<Obj> refs;
        for (int i : level) {
            const Node& node = nodes[size_t(i)];
            Obj d = p.part.new_dict(8);
            d.put("Title", Document::new_string(node.item.get("Title").string_bytes()));
            d.put("Parent", parent);
            if (node.dest)
                d.put("Dest", part_dest(p, node.dest, node.page));
            const Obj color = node.item.get("C");
            if (color.is_array() && color.len() == 3) {
                Obj c = p.part.new_array(3);
                for (int j = 0; j < 3; ++j)
                    c.push(Document::new_real(color.at(j).to_real()));
                d.put("C", c);
            }
            const Obj flags = node.item.get("F");
            if (flags.is_int())
                d.put_int("F", flags.to_int());
            refs.append(p.part.add_object(d));
        }
        if (refs.isEmpty())
            continue;
        Obj up = parent;
        up.put("First", refs.front());
        up.put("Last", refs.back());
        for (int j = 0; j < refs.size(); ++j) {
            if (j > 0)
                refs[j].put("Prev", refs[j - 1]);
            if (j + 1 < refs.size())
                refs[j].put("Next", refs[j + 1]);
            const Node& node = nodes[size_t(level[j])];
            if (node.kids.isEmpty())
                continue;
            refs[j].put_int("Count", is_open(node.item) ? node.shown : -node.shown);
            levels.push_back({node.kids, refs[j]});
        }
    }
}

void carry_outline(const Part& p)
{
    KeptOutline kept = kept_items(p, p.src.catalog().get("Outlines").get("First"));
    if (kept.top.isEmpty())
        return;
    Obj root = p.part.new_dict(4);
    root.put_name("Type", "Outlines");
    Obj root_ref = p.part.add_object(root);
    write_items(p, kept, root_ref);
    root_ref.put_int("Count", shown_below(kept.nodes, kept.top));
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
