/*
 * Resolves page references and named destinations through MuPDF, and refreshes a page's links.
 * Both lookups turn wrong object types and MuPDF errors into "not found", while sync_links lets
 * errors through.
 */
#include "core/mupdf/links_annots.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/loaded_page.h"

namespace vivuruzoriz::mupdf {

int lookup_page_number(const Document& doc, const Obj& page_ref)
{
    if (!page_ref.is_dict())
        return -1;
    pdf_document* p = doc.pdf();
    pdf_obj* o = page_ref.raw();
    int r = -1;
    try {
        guarded([&](fz_context* c) { r = pdf_lookup_page_number(c, p, o); });
    } catch (const MupdfError&) {
        return -1;
    }
    return r;
}

Obj lookup_named_dest(const Document& doc, const Obj& name)
{
    if (!name.is_name() && !name.is_string())
        return {};
    pdf_document* p = doc.pdf();
    pdf_obj* o = name.raw();
    pdf_obj* r = nullptr;
    try {
        guarded([&](fz_context* c) { r = pdf_lookup_dest(c, p, o); });
    } catch (const MupdfError&) {
        return {};
    }
    // pdf_lookup_dest gives no reference away, so the result is borrowed, not adopted.
    return Obj::borrow(r);
}

void sync_links(const Document& doc, int index) { detail::with_loaded_pdf_page(doc, index, &pdf_sync_links); }

}  // namespace vivuruzoriz::mupdf
