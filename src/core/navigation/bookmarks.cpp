#include "core/navigation/bookmarks.h"

#include "core/navigation/destinations.h"
#include "core/base/error_log.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace vivuruzoriz {

using mupdf::Obj;

namespace {

// Items between lettings go of what was parsed, when asked: the reading never holds the
// whole file.
constexpr int DROP_EVERY = 128;

struct OutlineReader {
    mupdf::Document& doc;
    bool drop_as_read;
    QSet<int> seen;
    QList<Bookmark> out;

    void read_item(const Obj& item, int level)
    {
        Bookmark b;
        b.level = level;
        b.title = item.get("Title").resolve().text();
        try {
            Destination d;
            const Obj action = item.get("A").resolve();
            if (item.get("Dest"))
                d = read_destination(doc, item.get("Dest"));
            else if (action.get("S").resolve().is_name("GoTo"))
                d = read_destination(doc, action.get("D"));
            b.page = d.page;
            b.y = d.y.value_or(0);
        } catch (const mupdf::MupdfError&) {
            b.page = -1;  // a bad destination leaves the item without a target
        }
        for (const QByteArray& key : DEST_KEYS + LOOK_KEYS) {
            const Obj v = item.get(key.constData());
            if (v)
                b.original.append({key, mupdf::object_text(v.is_indirect() ? v.resolve() : v)});
        }
        out.append(b);
    }

    // The items from `first` on and all below them, each before those below it. The walk
    // keeps its own list: outlines run thousands of items long and may nest deep. Damaged
    // ones loop, which the visited set ends; a written outline is read back whole, so no
    // item count stops the walk (the bookmarks left out would be lost at the next edit).
    void read_level(const Obj& first, int level)
    {
        std::vector<std::pair<Obj, int>> stack{{first, level}};
        while (!stack.empty()) {
            const auto [item, at] = stack.back();
            stack.pop_back();
            // Items must be indirect; a direct one cannot be followed safely.
            if (!item || !item.is_indirect() || seen.contains(item.num()))
                continue;
            seen.insert(item.num());
            Obj dict = item.resolve();
            if (!dict.is_dict())
                continue;
            read_item(dict, at);
            // Only Obj handles, which keep what they hold, are in use here.
            if (drop_as_read && out.size() % DROP_EVERY == 0 && !mupdf::documents_lent())
                doc.drop_parsed_objects(mupdf::Document::Dropping::Midway);
            // The next item comes after those below this one.
            stack.push_back({dict.get("Next"), at});
            stack.push_back({dict.get("First"), at + 1});
        }
    }
};

// The saved entries name their target page by object number, which a full rewrite may have
// renumbered since they were read: an explicit destination is pointed at the page the
// bookmark was read with, by index.
void repoint_destination(const mupdf::Document& doc, const Obj& item, int page)
{
    Obj dest = item.get("Dest").resolve();
    const Obj action = item.get("A").resolve();
    if (!dest && action.get("S").resolve().is_name("GoTo"))
        dest = action.get("D").resolve();
    if (!dest.is_array() || dest.len() < 1 || !dest.at(0).is_indirect())
        return;
    dest.remove(0);
    dest.insert(doc.page_object(page), 0);
}

struct Node {
    Obj dict;
    Obj ref;
    QList<int> children;
};

}  // namespace

QList<Bookmark> get_bookmarks(PdfSession& session, bool drop_as_read)
{
    OutlineReader reader{session.doc(), drop_as_read, {}, {}};
    const Obj root = session.doc().catalog().get("Outlines").resolve();
    if (root.is_dict())
        reader.read_level(root.get("First"), 1);
    return reader.out;
}

bool has_outline(PdfSession& session)
{
    const Obj root = session.doc().catalog().get("Outlines").resolve();
    return root.is_dict() && root.get("First").is_indirect();
}

void set_bookmarks(PdfSession& session, const QList<Bookmark>& bookmarks)
{
    mupdf::Document& doc = session.doc();
    Obj catalog = doc.catalog();

    // Levels repaired in order: at least 1, at most one deeper than the item before.
    QList<int> levels;
    for (const Bookmark& b : bookmarks) {
        const int previous = levels.isEmpty() ? 0 : levels.last();
        levels.append(qBound(1, b.level, previous + 1));
    }

    if (bookmarks.isEmpty()) {
        catalog.del("Outlines");
        session.mark_modified();
        return;
    }

    Obj root_dict = doc.new_dict(4);
    root_dict.put_name("Type", "Outlines");
    const Obj root = doc.add_object(root_dict);

    QList<Node> nodes(bookmarks.size());
    QList<int> top;
    QList<int> stack;  // indices of the open ancestors
    for (int i = 0; i < bookmarks.size(); ++i) {
        const Bookmark& b = bookmarks[i];
        Obj dict = doc.new_dict(8);
        dict.put_text("Title", b.title);
        if (b.page >= 0)
            dict.put("Dest", make_destination(doc, b.page, 0, b.y));
        nodes[i].ref = doc.add_object(dict);
        nodes[i].dict = nodes[i].ref.resolve();
        while (stack.size() >= levels[i])
            stack.removeLast();
        if (stack.isEmpty())
            top.append(i);
        else
            nodes[stack.last()].children.append(i);
        stack.append(i);
    }

    // Sibling links, parents and counts of open descendants (every item is written open).
    // Children come after their parent in the list, so going backwards each item's count
    // is known before its parent's: no recursion, however deep the outline nests.
    auto link_level = [&nodes](const QList<int>& kids, const Obj& parent) {
        for (int k = 0; k < kids.size(); ++k) {
            Node& n = nodes[kids[k]];
            n.dict.put("Parent", parent);
            if (k > 0)
                n.dict.put("Prev", nodes[kids[k - 1]].ref);
            if (k + 1 < kids.size())
                n.dict.put("Next", nodes[kids[k + 1]].ref);
        }
    };
    QList<int> below(bookmarks.size(), 0);
    for (qsizetype i = bookmarks.size() - 1; i >= 0; --i) {
        Node& n = nodes[i];
        if (n.children.isEmpty())
            continue;
        link_level(n.children, n.ref);
        int count = 0;
        for (const int child : n.children)
            count += 1 + below[child];
        below[i] = count;
        n.dict.put("First", nodes[n.children.first()].ref);
        n.dict.put("Last", nodes[n.children.last()].ref);
        n.dict.put_int("Count", count);
    }
    link_level(top, root);
    int top_count = 0;
    for (const int i : top)
        top_count += 1 + below[i];
    Obj root_resolved = root.resolve();
    root_resolved.put("First", nodes[top.first()].ref);
    root_resolved.put("Last", nodes[top.last()].ref);
    root_resolved.put_int("Count", top_count);
    catalog.put("Outlines", root);

    // Untouched items keep the action and look they were read with.
    for (int i = 0; i < bookmarks.size(); ++i) {
        const auto& original = bookmarks[i].original;
        if (original.isEmpty())
            continue;
        Obj dict = nodes[i].dict;
        const bool has_dest = std::any_of(original.begin(), original.end(),
                                          [](const auto& e) { return DEST_KEYS.contains(e.first); });
        if (has_dest) {
            dict.del("A");
            dict.del("Dest");
        }
        for (const auto& [key, text] : original) {
            try {
                dict.put(key.constData(), mupdf::parse_object(doc, text));
            } catch (const mupdf::MupdfError&) {
                log_recovered(QStringLiteral("Keeping a bookmark's own entry"), std::current_exception(),
                              QStringLiteral("An entry that no longer parses is left out rather than failing the outline."));
            }
        }
        if (has_dest && bookmarks[i].page >= 0)
            repoint_destination(doc, dict, bookmarks[i].page);
    }
    session.mark_modified();
}

}  // namespace vivuruzoriz
