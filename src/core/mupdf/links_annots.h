#pragma once
// Page lookups for destinations, and keeping MuPDF's link lists in step with /Annots.
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"

namespace vivuruzoriz::mupdf {

// The index of the page whose object page_ref refers to, or -1.
int lookup_page_number(const Document& doc, const Obj& page_ref);
// The destination a named destination (name or string) stands for, or a null Obj.
Obj lookup_named_dest(const Document& doc, const Obj& name);
// Refreshes MuPDF's list of links of the page after its /Annots changed. A page already
// loaded elsewhere is the same object, so its users see the change.
void sync_links(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf
