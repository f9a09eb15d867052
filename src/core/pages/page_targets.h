#pragma once
// What the steps that clean up after deleted pages share: which pages go and which take
// their place, where a destination leads, and, for putting the pages back, the record's
// page and element numbers turned into objects again.
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

#include <utility>

namespace vivuruzoriz::page_refs {

using mupdf::Document;
using mupdf::Obj;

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
Obj explicit_dest(const Document& doc, Obj dest);

int dest_page(const Pages& p, const Obj& dest);

inline bool is_named(const Obj& dest) { return dest.is_name() || dest.is_string(); }

// A destination like `dest` on the page that takes the place of `page`.
Obj moved_dest(const Pages& p, const Obj& dest, int page);

inline bool is_goto(const Obj& v) { return v.is_dict() && v.get("S").is_name("GoTo"); }

// Puts the destination under item's key on the page that takes the place of `page`.
void retarget(const Pages& p, Obj item, const char* key, int page);

// An action's /Next holds one action or an array of them, each with a /Next of its own;
// damaged files make loops of them.
QList<Obj> next_actions(const Obj& action);

// Turns the page numbers and element numbers copy_objects left back into references.
struct Relinker {
    Document& doc;
    QList<Obj> pages;
    int xref_len = 0;
    // Structure elements put back under another number than their own.
    QHash<int, Obj> elements;

    // The structure element that was number num, or null.
    Obj element(long long num) const;
    Obj page(const Obj& n) const;
    // A destination array or dictionary whose page is a number.
    void dest(const Obj& d) const;
    // The go-to actions of a chain.
    void chain(const Obj& action) const;
    void targets(Obj item) const;
    void annot(Obj a) const;
    // Every item of the outline from first on: its siblings, then its sub-items.
    void outline(const Obj& first) const;
    void name_tree(const Obj& tree) const;
};

}  // namespace vivuruzoriz::page_refs
