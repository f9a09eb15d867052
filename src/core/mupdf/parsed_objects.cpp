// Letting go of objects MuPDF parsed from the file and keeps only in its object cache.
#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vivuruzoriz::mupdf {

void Document::drop_parsed_objects()
{
    if (!pdf_)
        return;
    pdf_document* p = pdf_;
    guarded([&](fz_context* c) {
        // A repaired file's objects may exist only in memory; so may those of a section
        // being written or of an annotation's local changes, and all of a document made
        // here rather than read from a file.
        if (!p->file || pdf_was_repaired(c, p) || p->local_xref_nesting > 0 || p->save_in_progress)
            return;
        // The encryption dictionary was read before decryption began and must stay as read:
        // read again now, its strings would be decrypted, and a save would write them so.
        const int encryption = pdf_to_num(c, pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(Encrypt)));
        // Changed and new objects live in the incremental sections, ahead of the file's own.
        for (int x = p->num_incremental_sections; x < p->num_xref_sections; ++x) {
            for (pdf_xref_subsec* sub = p->xref_sections[x].subsec; sub; sub = sub->next) {
                for (int e = 0; e < sub->len; ++e) {
                    pdf_xref_entry* entry = &sub->table[e];
                    // Only what can be read again from the file, and nobody else holds.
                    if (!entry->obj || entry->stm_buf || (entry->type != 'n' && entry->type != 'o') ||
                        pdf_obj_refs(c, entry->obj) != 1 || (encryption > 0 && sub->start + e == encryption))
                        continue;
                    // The page tree stays: laying pages out reads every page's boxes, up
                    // through its parents, and reading one of them again would parse its
                    // whole object stream again.
                    if (!pdf_is_indirect(c, entry->obj)) {  // looked into without reading more
                        pdf_obj* type = pdf_dict_get(c, entry->obj, PDF_NAME(Type));
                        if (pdf_name_eq(c, type, PDF_NAME(Page)) || pdf_name_eq(c, type, PDF_NAME(Pages)) ||
                            pdf_name_eq(c, type, PDF_NAME(Catalog)))
                            continue;
                    }
                    pdf_drop_obj(c, entry->obj);
                    entry->obj = nullptr;
                }
            }
        }
    });
#if defined(__GLIBC__)
    // A long file's objects are many small blocks that glibc keeps once freed: given back,
    // the memory of an open follows the pages shown, not the pages read once.
    malloc_trim(0);
#endif
}

}  // namespace vivuruzoriz::mupdf
