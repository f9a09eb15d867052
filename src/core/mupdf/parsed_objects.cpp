// Letting go of objects MuPDF parsed from the file and keeps only in its object cache.
#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"

#include <algorithm>
#include <iterator>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vivuruzoriz::mupdf {

namespace {

// The objects in memory that reading the outline looks at: its items and the named
// destinations. Pages are kept anyway, so the walk stops there, and an object not in
// memory is not read for it. Each object is looked at in a block of its own, and the list
// of those still to look at grows between blocks.
std::vector<char> outline_objects(pdf_document* p)
{
    int len = 0;
    pdf_obj* roots[3] = {};
    guarded([&](fz_context* c) {
        len = pdf_xref_len(c, p);
        pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(Root));
        roots[0] = pdf_dict_get(c, root, PDF_NAME(Outlines));
        roots[1] = pdf_dict_get(c, root, PDF_NAME(Dests));
        roots[2] = pdf_dict_getp(c, root, "Names/Dests");
    });
    std::vector<char> seen(static_cast<size_t>(std::max(len, 0)), 0);
    char* marks = seen.data();
    std::vector<pdf_obj*> todo(std::begin(roots), std::end(roots));
    while (!todo.empty()) {
        pdf_obj* obj = todo.back();
        todo.pop_back();
        int kids = 0;
        guarded([&](fz_context* c) {
            if (pdf_is_indirect(c, obj)) {
                const int num = pdf_to_num(c, obj);
                if (num <= 0 || num >= len || marks[num])
                    return;
                marks[num] = 1;
                pdf_xref_entry* entry = pdf_get_xref_entry_no_change(c, p, num);
                if (!entry || !entry->obj)
                    return;
                obj = entry->obj;
            }
            if (pdf_is_dict(c, obj)) {
                pdf_obj* type = pdf_dict_get(c, obj, PDF_NAME(Type));
                if (!pdf_name_eq(c, type, PDF_NAME(Page)) && !pdf_name_eq(c, type, PDF_NAME(Pages)))
                    kids = pdf_dict_len(c, obj);
            } else if (pdf_is_array(c, obj)) {
                kids = pdf_array_len(c, obj);
            }
        });
        if (kids <= 0)
            continue;
        const size_t at = todo.size();
        todo.resize(at + size_t(kids));
        pdf_obj** room = todo.data() + at;
        guarded([&](fz_context* c) {
            const bool dict = pdf_is_dict(c, obj);
            for (int i = 0; i < kids; ++i)
                room[i] = dict ? pdf_dict_get_val(c, obj, i) : pdf_array_get(c, obj, i);
        });
    }
    return seen;
}

}  // namespace

namespace {

// Direct objects nest as a tree; the bound stands against a loop made in memory.
constexpr int HELD_DEPTH = 64;

// Whether nothing but its container holds `obj`, nor any dictionary or array inside it. A
// part held elsewhere outlives the object let go of; a change made through it would then
// go to an object MuPDF no longer has, and move an empty entry into the changes.
bool held_only_by_container(fz_context* c, pdf_obj* obj, int depth)
{
    if (pdf_is_indirect(c, obj) || !(pdf_is_dict(c, obj) || pdf_is_array(c, obj)))
        return true;  // a reference names a number; plain values belong to nobody
    if (depth > HELD_DEPTH || pdf_obj_refs(c, obj) != 1)
        return false;
    if (pdf_is_dict(c, obj)) {
        const int n = pdf_dict_len(c, obj);
        for (int i = 0; i < n; ++i)
            if (!held_only_by_container(c, pdf_dict_get_val(c, obj, i), depth + 1))
                return false;
    } else {
        const int n = pdf_array_len(c, obj);
        for (int i = 0; i < n; ++i)
            if (!held_only_by_container(c, pdf_array_get(c, obj, i), depth + 1))
                return false;
    }
    return true;
}

// Whether `obj` is a trailer MuPDF keeps (a cross-reference stream's dictionary is one).
bool is_a_trailer(pdf_document* p, pdf_obj* obj)
{
    for (int x = 0; x < p->num_xref_sections; ++x)
        if (p->xref_sections[x].trailer == obj || p->xref_sections[x].pre_repair_trailer == obj)
            return true;
    return false;
}

}  // namespace

void let_go_of_parsed_objects(fz_context* c, pdf_document* p, KeepObject keep, void* data)
{
    // A repaired file's objects may exist only in memory; so may those of a section being
    // written (or of the flat section standing in for one) or of an annotation's local
    // changes, and all of a document made here rather than read from a file. A view of an
    // older version sees other entries than the ones walked here.
    if (!p || !p->file || pdf_was_repaired(c, p) || p->local_xref_nesting > 0 || p->save_in_progress ||
        p->disallow_new_increments || p->xref_base != 0)
        return;
    pdf_obj* trailer = pdf_trailer(c, p);
    // The encryption dictionary was read before decryption began and must stay as read:
    // read again now, its strings would be decrypted, and a save would write them so.
    const int encryption = pdf_to_num(c, pdf_dict_get(c, trailer, PDF_NAME(Encrypt)));
    // The trailer of a file with a cross-reference stream belongs to that stream's object.
    const int trailer_owner = pdf_obj_parent_num(c, trailer);
    // Changed and new objects live in the incremental sections, ahead of the file's own.
    for (int x = p->num_incremental_sections; x < p->num_xref_sections; ++x) {
        for (pdf_xref_subsec* sub = p->xref_sections[x].subsec; sub; sub = sub->next) {
            for (int e = 0; e < sub->len; ++e) {
                pdf_xref_entry* entry = &sub->table[e];
                const int num = sub->start + e;
                // Only what can be read again from the file as it was.
                if (!entry->obj || entry->stm_buf || (entry->type != 'n' && entry->type != 'o') || num <= 0 ||
                    (encryption > 0 && num == encryption) || (trailer_owner > 0 && num == trailer_owner))
                    continue;
                if ((keep && keep(c, num, entry->obj, data)) || is_a_trailer(p, entry->obj) ||
                    !held_only_by_container(c, entry->obj, 0))
                    continue;
                pdf_drop_obj(c, entry->obj);
                entry->obj = nullptr;
            }
        }
    }
}

namespace {

struct CacheKeep {
    const std::vector<char>* kept;
};

bool kept_in_cache(fz_context* c, int num, pdf_obj* obj, void* data)
{
    const std::vector<char>* kept = static_cast<CacheKeep*>(data)->kept;
    if (kept && num < static_cast<int>(kept->size()) && (*kept)[num])
        return true;
    // The page tree stays: laying pages out reads every page's boxes, up through its
    // parents, and reading one of them again would parse its whole object stream again.
    if (pdf_is_indirect(c, obj))  // looked into without reading more
        return false;
    pdf_obj* type = pdf_dict_get(c, obj, PDF_NAME(Type));
    return pdf_name_eq(c, type, PDF_NAME(Page)) || pdf_name_eq(c, type, PDF_NAME(Pages)) ||
           pdf_name_eq(c, type, PDF_NAME(Catalog));
}

}  // namespace

void drop_cached_objects(fz_context* c, pdf_document* p, const std::vector<char>* kept)
{
    CacheKeep keep{kept};
    let_go_of_parsed_objects(c, p, &kept_in_cache, &keep);
}

void Document::drop_parsed_objects(Dropping what)
{
    if (!pdf_)
        return;
    pdf_document* p = pdf();
    const std::vector<char> kept = what == Dropping::KeepOutline ? outline_objects(p) : std::vector<char>{};
    guarded([&](fz_context* c) { drop_cached_objects(c, p, &kept); });
    if (what == Dropping::Midway)
        return;
#if defined(__GLIBC__)
    // A long file's objects are many small blocks that glibc keeps once freed: given back,
    // the memory of an open follows the pages shown, not the pages read once.
    malloc_trim(0);
#endif
}

}  // namespace vivuruzoriz::mupdf
