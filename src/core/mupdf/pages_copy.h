#pragma once
// Copying pages between PDFs with their annotations, never dragging in the rest of the
// source document (other pages, its page tree) through references.
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"

#include <QList>

#include <vector>

struct pdf_document;

namespace vivuruzoriz::mupdf {

// What a link aimed at a page that is not copied points to afterwards.
enum class OutsideTargets {
    PageNumbers,  // the target's page number in the source, for relink_page_numbers
    Dropped,      // nothing
};

// An object of a copy and the object of the document it was copied from.
struct ObjectOrigin {
    int copy = 0;
    int original = 0;

    bool operator==(const ObjectOrigin&) const = default;
};

struct CopyMemory {
    // Filled with every object copied (copy = in dst, original = in src).
    QList<ObjectOrigin>* record = nullptr;
    // Copying back into the original document (copy = in src, original = in dst): an
    // original that is still there unchanged is used instead of a new copy.
    QList<ObjectOrigin> originals;
};

// Copies src's pages (repeats allowed) into dst, annotations included; copy k is inserted
// at positions[k] of dst, in order. Widgets' fields join dst's form. Gives the object
// number of each copy's page in dst.
QList<int> copy_pages(const Document& dst, const Document& src, const QList<int>& pages,
                      const QList<int>& positions, OutsideTargets outside, const CopyMemory& memory = {});

// The explicit destination (an array whose first item is a page of doc or its number) that
// `dest` of doc stands for: the array itself, or what a name or string names in doc's
// destinations; null when it names nothing.
Obj explicit_dest(const Document& doc, const Obj& dest);
// The page index an explicit destination of doc leads to, or -1.
int dest_page(const Document& doc, const Obj& dest);

// Links on copies made by copy_pages (page objects `copies` in dst, copied from src's
// `pages`) that lead to a named destination of src lead to the copy of its page instead;
// where that page was not copied, or the name or page is unknown, the link loses its
// target. A name never stays: dst's destinations of the same name are other places.
void settle_copied_links(const Document& dst, const Document& src, const QList<int>& pages,
                         const QList<int>& copies);

// Links on the given pages whose target is a page number (left by copy_pages) point to
// that page of doc again.
void relink_page_numbers(const Document& doc, const QList<int>& pages);

// Copies of src's objects (null stays null) into dst as copy_pages copies annotations:
// a reference to a page becomes that page's number and one to a structure element its
// object number, so nothing drags in the page tree or the structure tree.
QList<Obj> copy_objects(const Document& dst, const Document& src, const QList<Obj>& objects);

// What a series of copies from one document has copied so far: each object once.
struct MappedCopies {
    pdf_document* source = nullptr;
    std::vector<int> memo;  // dst number per source number, 0 when not copied yet
};

// A deep copy of obj in dst (obj itself when it is dst's own or a plain value); objects
// copied before through the same `copies` are not copied again.
Obj copy_mapped(pdf_document* dst, const Obj& obj, MappedCopies& copies);

}  // namespace vivuruzoriz::mupdf
