#pragma once
// The steps of detach_page_references and put_back_page_references, one file per kind of
// reference. Each detach step notes what it changed in the record's catalog; the matching
// put-back step reads it from there (`kept`).
#include "core/mupdf/content_objects.h"
#include "core/pages/page_targets.h"

#include <QSet>

namespace vivuruzoriz::page_refs {

using mupdf::GraftMap;

// Links and the actions of other annotations on the pages that stay (link_references.cpp).
void detach_annotations(Pages& p, const Document& record);
void put_back_annotations(const Relinker& r, GraftMap& grafter, const Obj& kept);

// The structure tree (structure_references.cpp). Returns the elements taken out of it.
QSet<int> detach_structure(const Pages& p, const Document& record);
// The deleted pages' own entries the structure tree names them by.
void note_page_entries(const Pages& p, const Document& record);
// The elements taken out, and the parent and ID tree entries that named them.
void put_back_elements(Relinker& r, GraftMap& grafter, const Obj& kept);
// The content items taken out of the elements that stayed.
void put_back_structure(const Relinker& r, GraftMap& grafter, const Obj& kept);
void put_back_page_entries(const Relinker& r, const Obj& kept);

// Article threads (thread_references.cpp).
void detach_threads(const Pages& p, const Document& record);
void put_back_threads(const Relinker& r, GraftMap& grafter, const Obj& kept);

// Additional actions of pages, annotations and form fields (action_references.cpp).
void detach_additional_actions(const Pages& p, const Document& record);
void put_back_additional_actions(const Relinker& r, GraftMap& grafter, const Obj& kept);

// Bookmarks (bookmark_references.cpp).
void detach_outline(const Pages& p, const Document& record);
void put_back_outline(const Relinker& r, GraftMap& grafter, const Obj& kept);

// Named destinations and the opening view (destination_references.cpp).
void detach_open_action(const Pages& p, const Document& record);
void detach_names(const Pages& p, const Document& record);
void put_back_destinations(const Relinker& r, GraftMap& grafter, const Obj& kept);

}  // namespace vivuruzoriz::page_refs
