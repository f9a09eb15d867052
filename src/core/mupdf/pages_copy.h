#pragma once
// Copying pages between PDFs with their annotations, never dragging in the rest of the
// source document (other pages, its page tree) through references.
#include "core/mupdf/document.h"

#include <QList>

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
// at positions[k] of dst, in order. Widgets' fields join dst's form.
void copy_pages(const Document& dst, const Document& src, const QList<int>& pages,
                const QList<int>& positions, OutsideTargets outside, const CopyMemory& memory = {});

// Links on the given pages whose target is a page number (left by copy_pages) point to
// that page of doc again.
void relink_page_numbers(const Document& doc, const QList<int>& pages);

// The key that marks a page object taken out of the page tree, so that links aimed at it
// can be found again (object numbers change when a file is saved).
inline constexpr const char* DELETED_PAGE_KEY = "VivuruzorizDeleted";

// Links, bookmarks and named destinations aimed at a page object outside the page tree
// whose DELETED_PAGE_KEY is marks[i] aim at page new_indices[i] instead.
void retarget_page_references(const Document& doc, const QList<QByteArray>& marks, const QList<int>& new_indices);

}  // namespace vivuruzoriz::mupdf
