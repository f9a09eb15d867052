#pragma once
// What elsewhere in a document leads to pages about to be deleted: links on the other pages,
// bookmarks, named destinations and the opening view. Deleting takes it out (or hands it to
// the pages that replace them), so that nothing is left aiming at a page that is gone, and
// notes what it changed so that putting the pages back puts it back too.
#include "core/mupdf/document.h"

#include <QList>
#include <QMap>

namespace vivuruzoriz {

// Before `deleted` (page indices) leave doc. A link to one of them is removed (an action of
// another kind of annotation, such as a button, loses its target); a bookmark to one is
// removed and its sub-bookmarks take its place; a named destination on one is removed; an
// opening view on one goes. A go-to to one further down an action chain (/Next), or in the
// additional actions of pages, annotations and form fields, leaves its chain, and the
// actions after it take its place. Structure elements left without content leave the
// tree, with the parents they leave empty. For a page in `successors` (deleted index ->
// index of the page that takes its place, both counted before the deletion) links,
// bookmarks, names and go-tos lead to that page instead. What changed is written into
// `record`, the document that keeps the deleted pages' copies.
void detach_page_references(mupdf::Document& doc, const QList<int>& deleted, const QMap<int, int>& successors,
                            const mupdf::Document& record);

// Once the deleted pages are back at their old places: undoes what detach_page_references
// noted in record.
void put_back_page_references(mupdf::Document& doc, const mupdf::Document& record);

}  // namespace vivuruzoriz
