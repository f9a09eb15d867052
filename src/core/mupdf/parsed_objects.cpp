// Letting go of objects MuPDF parsed from the file and keeps only in its object cache.
#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"

#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vivuruzoriz::mupdf {

namespace {

// The objects in memory that reading the outline looks at: its items and the named
// destinations. Pages are kept anyway, so the walk stops there, and an object not in
// memory is not read for it.
std::vector<char> outline_objects(fz_context* c, pdf_document* p)
{
    const int len = pdf_xref_len(c, p);
    std::vector<char> seen(static_cast<size_t>(len), 0);
    pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(Root));
    std::vector<pdf_obj*> todo{pdf_dict_get(c, root, PDF_NAME(Outlines)), pdf_dict_get(c, root, PDF_NAME(Dests)),
                               pdf_dict_getp(c, root, "Names/Dests")};
    while (!todo.empty()) {
        pdf_obj* obj = todo.back();
        todo.pop_back();
        if (pdf_is_indirect(c, obj)) {
            const int num = pdf_to_num(c, obj);
            if (num <= 0 || num >= len || seen[num])
                continue;
            seen[num] = 1;
            pdf_xref_entry* entry = pdf_get_xref_entry_no_change(c, p, num);
            if (!entry || !entry->obj)
                continue;
            obj = entry->obj;
        }
        if (pdf_is_dict(c, obj)) {
            pdf_obj* type = pdf_dict_get(c, obj, PDF_NAME(Type));
            if (pdf_name_eq(c, type, PDF_NAME(Page)) || pdf_name_eq(c, type, PDF_NAME(Pages)))
                continue;
            const int n = pdf_dict_len(c, obj);
            for (int i = 0; i < n; ++i)
                todo.push_back(pdf_dict_get_val(c, obj, i));
        } else if (pdf_is_array(c, obj)) {
            const int n = pdf_array_len(c, obj);
            for (int i = 0; i < n; ++i)
                todo.push_back(pdf_array_get(c, obj, i));
        }
    }
    return seen;
}

}  // namespace

void drop_cached_objects(fz_context* c, pdf_document* p, const std::vector<char>* kept)
{
    // A repaired file's objects may exist only in memory; so may those of a section being
    // written or of an annotation's local changes, and all of a document made here rather
    // than read from a file.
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
                if (kept && sub->start + e < static_cast<int>(kept->size()) && (*kept)[sub->start + e])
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
}

void Document::drop_parsed_objects(Dropping what)
{
    if (!pdf_)
        return;
    pdf_document* p = pdf_;
    guarded([&](fz_context* c) {
        const std::vector<char> kept = what == Dropping::KeepOutline ? outline_objects(c, p) : std::vector<char>{};
        drop_cached_objects(c, p, &kept);
    });
    if (what == Dropping::Midway)
        return;
#if defined(__GLIBC__)
    // A long file's objects are many small blocks that glibc keeps once freed: given back,
    // the memory of an open follows the pages shown, not the pages read once.
    malloc_trim(0);
#endif
}

}  // namespace vivuruzoriz::mupdf
