// A flat cross-reference section standing in for the document's own during a write with
// object streams.
#include "core/mupdf/document_write_internal.h"

#include "core/base/error_log.h"
#include "core/mupdf/object_places.h"

#include <QString>

#include <algorithm>
#include <exception>

namespace vivuruzoriz::mupdf {

namespace {

// Marks what a collection keeps: every object reached from `obj`, the way MuPDF's own
// marking walks (a reference that reads as nothing is left unmarked, and MuPDF nulls it).
// Objects still to be walked. A plain growing array, freed by the caller's cleanup: a
// chain of objects (an outline's /Next, a page tree) can be far deeper than the stack.
struct Pending {
    pdf_obj** items = nullptr;
    int count = 0;
    int capacity = 0;
};

void push_pending(fz_context* c, Pending& pending, pdf_obj* obj)
{
    if (pending.count == pending.capacity) {
        const int grown = pending.capacity ? pending.capacity * 2 : 256;
        pending.items = fz_realloc_array(c, pending.items, grown, pdf_obj*);
        pending.capacity = grown;
    }
    pending.items[pending.count++] = obj;
}

void mark_reachable(fz_context* c, pdf_obj* root, char* seen, int len, Pending& pending)
{
    pending.count = 0;
    push_pending(c, pending, root);
    while (pending.count > 0) {
        pdf_obj* obj = pending.items[--pending.count];
        bool skip = false;
        while (pdf_is_indirect(c, obj)) {
            const int num = pdf_to_num(c, obj);
            if (num <= 0 || num >= len || seen[num]) {
                skip = true;
                break;
            }
            seen[num] = 1;
            obj = pdf_resolve_indirect(c, obj);
            if (!obj || pdf_is_null(c, obj)) {
                seen[num] = 0;
                skip = true;
                break;
            }
        }
        if (skip)
            continue;
        if (pdf_is_dict(c, obj)) {
            const int n = pdf_dict_len(c, obj);
            for (int i = n - 1; i >= 0; --i)
                push_pending(c, pending, pdf_dict_get_val(c, obj, i));
        } else if (pdf_is_array(c, obj)) {
            const int n = pdf_array_len(c, obj);
            for (int i = n - 1; i >= 0; --i)
                push_pending(c, pending, pdf_array_get(c, obj, i));
        }
    }
}

// MuPDF 1.25 packs into object streams every entry of every cross-reference section,
// whether in use or not: the old value of an object changed in memory (kept in the
// section it was read from) beside the new one, and objects nothing reaches. So the write
// is shown one solid section instead, holding for each number only the object as it
// stands and only if reached, up to the last number in use (so that the new object
// streams follow it and saves don't grow). Objects are shared with the document's own
// sections, which are put back afterwards untouched. Every object reached is loaded here,
// so the write parses no object (and never repairs the file) while the flat section
// stands in.
// `seen` and `entries` hold pdf_xref_len() items. False where this can't be done (objects
// in use with old generations, which only a renumbering collection resets; unsaved
// signatures; a view of an older version).
bool set_aside_sections(fz_context* c, pdf_document* p, char* seen, pdf_xref_entry** entries, int len,
                        SetAside& aside, Pending& pending)
{
    if (p->local_xref || p->xref_base != 0 || pdf_has_unsaved_sigs(c, p) || len < 1)
        return false;
    mark_reachable(c, pdf_trailer(c, p), seen, len, pending);
    // A repair while reading would have changed the table under us.
    if (pdf_xref_len(c, p) != len)
        return false;
    // Looking entries up never moves them after this.
    pdf_ensure_solid_xref(c, p, len);
    int last_used = 0;
    for (int num = 0; num < len; ++num) {
        pdf_xref_entry* x = pdf_get_xref_entry_no_null(c, p, num);
        entries[num] = x;
        if (num > 0 && seen[num]) {
            if (x->type == 'n' && x->gen != 0)
                return false;
            last_used = num;
        }
    }
    const int flat_len = last_used + 1;
    pdf_xref_entry* table = nullptr;
    pdf_xref_subsec* sub = nullptr;
    pdf_xref* flat = nullptr;
    int* index = nullptr;
    fz_var(table);
    fz_var(sub);
    fz_var(flat);
    fz_try(c)
    {
        table = fz_malloc_struct_array(c, flat_len, pdf_xref_entry);
        sub = fz_malloc_struct(c, pdf_xref_subsec);
        flat = fz_malloc_struct(c, pdf_xref);
        index = static_cast<int*>(fz_calloc(c, size_t(flat_len), sizeof(int)));
    }
    fz_catch(c)
    {
        fz_free(c, table);
        fz_free(c, sub);
        fz_free(c, flat);
        fz_rethrow(c);
    }
    for (int num = 0; num < flat_len; ++num) {
        const pdf_xref_entry* x = entries[num];
        pdf_xref_entry& t = table[num];
        if (num > 0 && seen[num]) {
            // The flat section holds its own references: what it shares with the
            // document's sections stays alive whichever of them lets go first.
            t = *x;
            t.obj = pdf_keep_obj(c, x->obj);
            t.stm_buf = fz_keep_buffer(c, x->stm_buf);
        } else {
            // Free, with the generation a plain write gives it.
            t.type = 'f';
            t.gen = (num > 0 && x->type != 'o') ? x->gen : 0;
            t.num = num;
        }
    }
    sub->table = table;
    sub->start = 0;
    sub->len = flat_len;
    flat->subsec = sub;
    flat->num_objects = flat_len;
    flat->trailer = pdf_keep_obj(c, pdf_trailer(c, p));
    aside.sections = p->xref_sections;
    aside.num_sections = p->num_xref_sections;
    aside.num_incremental = p->num_incremental_sections;
    aside.disallow_new_increments = p->disallow_new_increments;
    aside.xref_index = p->xref_index;
    aside.max_xref_len = p->max_xref_len;
    aside.flat_len = flat_len;
    p->xref_sections = flat;
    p->num_xref_sections = 1;
    p->num_incremental_sections = 0;
    // The new object streams go into the flat section, not a new one.
    p->disallow_new_increments = 1;
    p->xref_index = index;
    p->max_xref_len = flat_len;
    return true;
}

// Puts the document's sections back. Objects the write loaded into the flat section that
// the document lacked are kept; the flat section's other references and the object streams
// the write added are dropped. Never throws.
void put_back_sections(fz_context* c, pdf_document* p, pdf_xref_entry** entries, SetAside& aside)
{
    if (!aside.sections)
        return;
    pdf_xref* flat = p->xref_sections;
    int* index = p->xref_index;
    p->xref_sections = aside.sections;
    p->num_xref_sections = aside.num_sections;
    p->num_incremental_sections = aside.num_incremental;
    p->disallow_new_increments = aside.disallow_new_increments;
    p->xref_index = aside.xref_index;
    p->max_xref_len = aside.max_xref_len;
    p->xref_base = 0;
    aside.sections = nullptr;
    for (pdf_xref_subsec* sub = flat->subsec; sub;) {
        for (int k = 0; k < sub->len; ++k) {
            const int num = sub->start + k;
            pdf_xref_entry& t = sub->table[k];
            pdf_xref_entry* x = num < aside.flat_len ? entries[num] : nullptr;
            if (x && num > 0 && t.obj && !x->obj && t.type != 'f')
                x->obj = t.obj;  // its reference passes to the document
            else
                pdf_drop_obj(c, t.obj);
            fz_drop_buffer(c, t.stm_buf);
        }
        pdf_xref_subsec* next = sub->next;
        fz_free(c, sub->table);
        fz_free(c, sub);
        sub = next;
    }
    pdf_drop_obj(c, flat->trailer);
    pdf_drop_obj(c, flat->pre_repair_trailer);
    fz_free(c, flat);
    fz_free(c, index);
}

}  // namespace

FlatSections::FlatSections(pdf_document* p, const WriteOptions& o)
{
    if (!p || o.garbage != 1 || !o.use_objstms || o.incremental || o.clean || o.sanitize ||
        o.encryption != WriteOptions::Encryption::Keep)
        return;
    int len = 0;
    guarded([&](fz_context* c) { len = pdf_xref_len(c, p); });
    seen_.assign(size_t(std::max(len, 0)), 0);
    entries_.assign(size_t(std::max(len, 0)), nullptr);
    char* seen = seen_.data();
    pdf_xref_entry** entries = entries_.data();
    SetAside* aside = &aside_;
    bool done = false;
    try {
        const RepairBlocked blocked(p);
        Pending pending;
        Pending* walk = &pending;
        guarded([&](fz_context* c) { done = set_aside_sections(c, p, seen, entries, len, *aside, *walk); },
                [&](fz_context* c) {
                    fz_free(c, walk->items);
                    walk->items = nullptr;
                });
    } catch (const MupdfError&) {
        // The two writes read the document their own way.
        done = false;
    }
    if (done)
        p_ = p;
}

void FlatSections::put_back() noexcept
{
    if (!p_)
        return;
    pdf_document* p = p_;
    pdf_xref_entry** entries = entries_.data();
    SetAside* aside = &aside_;
    p_ = nullptr;
    try {
        guarded([&](fz_context* c) { put_back_sections(c, p, entries, *aside); });
    } catch (...) {
        log_recovered(QStringLiteral("Putting back a document's cross-reference sections after a save"),
                      std::current_exception(), QStringLiteral("The document is kept as it is."));
    }
}

}  // namespace vivuruzoriz::mupdf
