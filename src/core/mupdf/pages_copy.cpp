/*
 * Copies pages or loose objects from one PDF document into another through MuPDF's object API,
 * bringing along what they lead to but, outside a plain deep copy, not the source's page tree. A
 * memo from source to target object numbers carries through the walks of a copy, so shared objects
 * stay shared and loops end. A page copy first gives all its pages numbers, then fills them, then
 * inserts each one and joins its widgets to the target's form. Links are finished by separate
 * calls afterwards, once the pages have their object numbers and places.
 */
#include "core/mupdf/pages_copy.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_labels.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

// Whoever sets this up provides the memo and decides its lifetime; the walk only reads and fills
// it. Copying the struct shares the same memo, so a second set of copies needs a memo pointer of
// its own.
struct CopyState {
    pdf_document* src = nullptr;
    pdf_document* dst = nullptr;
    int* memo = nullptr;  // dst object number per src object number, 0 when not copied
    // Must be the memo's real length: copy_reference turns a source number at or beyond it into
    // null.
    int memo_len = 0;
    int page_numbers = 0;  // outside pages become page numbers (else null)
    int element_numbers = 0;  // structure elements become their object numbers
    int whole = 0;  // everything is copied as it is, pages too (a plain deep copy)
};

// A reference to a page that is not being copied must not pull in that page and with it
// the whole page tree.
pdf_obj* outside_page(fz_context* ctx, CopyState* s, pdf_obj* ref, pdf_obj* type)
{
    // Only a leaf page has a number, so a reference to a /Pages node falls through to null. The
    // number is zero-based, the form relink_dest looks up again later.
    if (s->page_numbers && pdf_name_eq(ctx, type, PDF_NAME(Page))) {
        const int n = pdf_lookup_page_number(ctx, s->src, ref);
        if (n >= 0)
            return pdf_new_int(ctx, n);
    }
    return PDF_NULL;
}

// One copy walks with its own lists, never with the C stack: an outline's /Next chain, a
// page tree or an action chain may be thousands of objects long.
struct CopyFrame {
    // Borrowed: the object being copied, held by the caller or by CopyWalk's value, keeps it
    // alive.
    pdf_obj* from;  // a container of src
    pdf_obj* to;    // its copy, held by its parent (or the walk's result)
    int i;
};

// Everything a walk owns sits here rather than in locals of the walking functions, so copy_value
// can release it after an error thrown at any depth.
struct CopyWalk {
    CopyFrame* frames = nullptr;
    int depth = 0;
    int frames_cap = 0;
    int* queue = nullptr;  // pairs (src number, dst number) whose values are still to copy
    // Counts ints, not pairs: each queued object adds two.
    int queued = 0;
    int queue_cap = 0;
    // Held while one queued object is copied, dropped whatever happens.
    pdf_obj* value = nullptr;
    pdf_obj* copy = nullptr;
    pdf_obj* ref = nullptr;
    fz_buffer* buf = nullptr;
};

// Makes room for one more frame, growing 32, 64, 128 and so on. The block may move, so a CopyFrame
// pointer taken before this call must not be used after it.
void reserve_frame(fz_context* ctx, CopyWalk* w)
{
    if (w->depth < w->frames_cap)
        return;
    const int cap = w->frames_cap ? w->frames_cap * 2 : 32;
    w->frames = static_cast<CopyFrame*>(fz_realloc(ctx, w->frames, size_t(cap) * sizeof(CopyFrame)));
    w->frames_cap = cap;
}

// A reference to src object `ref` in dst: the object's number in dst, given (and its
// value queued for copying) the first time.
pdf_obj* copy_reference(fz_context* ctx, CopyState* s, CopyWalk* w, pdf_obj* ref)
{
    const int num = pdf_to_num(ctx, ref);
    // Object 0 and numbers outside the source's table lead to nothing, so they become null.
    if (num <= 0 || num >= s->memo_len)
        return PDF_NULL;
    // Comes before the page test below: pages being copied are already in the memo, and references
    // to them must become references to their copies, not null or a page number.
    if (s->memo[num])
        return pdf_new_indirect(ctx, s->dst, s->memo[num], 0);
    pdf_obj* val = pdf_resolve_indirect(ctx, ref);
    // These tests look at the target's own value, so a page or structure element is recognised
    // only where it is met through a reference.
    if (!s->whole && pdf_is_dict(ctx, val)) {
        pdf_obj* type = pdf_dict_get(ctx, val, PDF_NAME(Type));
        if (pdf_name_eq(ctx, type, PDF_NAME(Page)) || pdf_name_eq(ctx, type, PDF_NAME(Pages)))
            return outside_page(ctx, s, ref, type);
        // An element leads up to the whole structure tree.
        // (Elements often leave out their type: an /S name and a parent /P, and no /Subtype.)
        if (s->element_numbers &&
            (!strcmp(pdf_to_name(ctx, type), "StructElem") ||
             (!type && pdf_is_name(ctx, pdf_dict_get(ctx, val, PDF_NAME(S))) && pdf_dict_get(ctx, val, PDF_NAME(P)) &&
              !pdf_dict_get(ctx, val, PDF_NAME(Subtype)))))
            return pdf_new_int(ctx, num);
    }
    // Room is made first, so a failed allocation can't leave a memo entry whose value was never
    // queued.
    if (w->queued + 2 > w->queue_cap) {
        const int cap = w->queue_cap ? w->queue_cap * 2 : 64;
        w->queue = static_cast<int*>(fz_realloc(ctx, w->queue, size_t(cap) * sizeof(int)));
        w->queue_cap = cap;
    }
    // The number is noted before the value is copied, which is what ends loops. Say 5 refers to 8
    // and 8 back to 5: 5 becomes 20 and is queued; copying its value makes 8 into 21; copying that
    // value finds memo[5] = 20 and just refers to it.
    const int new_num = pdf_create_object(ctx, s->dst);
    s->memo[num] = new_num;
    w->queue[w->queued++] = num;
    w->queue[w->queued++] = new_num;
    return pdf_new_indirect(ctx, s->dst, new_num, 0);
}

// The start of obj's copy: a reference, a plain value, or an empty container whose entries
// the walk fills (its frame is pushed).
pdf_obj* copy_start(fz_context* ctx, CopyState* s, CopyWalk* w, pdf_obj* obj)
{
    // Numbers, names, strings and the like belong to no document, so the same object can serve in
    // both with one more reference.
    if (!pdf_get_bound_document(ctx, obj))
        return pdf_keep_obj(ctx, obj);
    if (pdf_is_indirect(ctx, obj))
        return copy_reference(ctx, s, w, obj);
    const int is_dict = pdf_is_dict(ctx, obj);
    if (!is_dict && !pdf_is_array(ctx, obj))
        return pdf_keep_obj(ctx, obj);
    // Before the container is made: if growing the list failed afterwards, nothing would hold the
    // new container and it would leak.
    reserve_frame(ctx, w);
    pdf_obj* to = is_dict ? pdf_new_dict(ctx, s->dst, pdf_dict_len(ctx, obj))
                          : pdf_new_array(ctx, s->dst, pdf_array_len(ctx, obj));
    // The frame only borrows `to`. The caller must hand the returned reference to an owner before
    // the frame is filled.
    w->frames[w->depth++] = {obj, to, 0};
    return to;
}

// Fills the containers started, innermost first.
void copy_fill(fz_context* ctx, CopyState* s, CopyWalk* w)
{
    // Depth first without recursion: an entry that is itself a container pushes a frame, which
    // this loop fills before it returns to the parent.
    while (w->depth > 0) {
        // Read everything from the frame and advance its index before copy_start runs, since that
        // call may move the frames and leave f pointing at freed memory.
        CopyFrame* f = &w->frames[w->depth - 1];
        pdf_obj* from = f->from;
        pdf_obj* to = f->to;
        const int i = f->i++;
        if (pdf_is_dict(ctx, from)) {
            if (i >= pdf_dict_len(ctx, from)) {
                --w->depth;
                continue;
            }
            pdf_obj* key = pdf_dict_get_key(ctx, from, i);
            // The parent takes over the child's only reference here, and so keeps the child alive
            // while its own frame is being filled.
            pdf_dict_put_drop(ctx, to, key, copy_start(ctx, s, w, pdf_dict_get_val(ctx, from, i)));
        } else {
            if (i >= pdf_array_len(ctx, from)) {
                --w->depth;
                continue;
            }
            pdf_array_push_drop(ctx, to, copy_start(ctx, s, w, pdf_array_get(ctx, from, i)));
        }
    }
}

// The root goes out through `result` as soon as it exists, so copy_value can drop it if a later
// step throws.
void copy_walk(fz_context* ctx, CopyState* s, CopyWalk* w, pdf_obj** result, pdf_obj* obj)
{
    *result = copy_start(ctx, s, w, obj);
    copy_fill(ctx, s, w);
    // The queue grows while this loop runs, because each value copied may meet new references. It
    // ends when a whole round of values brings no unseen object.
    for (int q = 0; q < w->queued; q += 2) {
        const int num = w->queue[q];
        const int new_num = w->queue[q + 1];
        w->ref = pdf_new_indirect(ctx, s->src, num, 0);
        // Kept for the whole step, as the frames borrow containers inside it while other objects
        // are being loaded.
        w->value = pdf_keep_obj(ctx, pdf_resolve_indirect(ctx, w->ref));
        pdf_drop_obj(ctx, w->ref);
        w->ref = nullptr;
        w->copy = copy_start(ctx, s, w, w->value);
        copy_fill(ctx, s, w);
        // Fills the number that references already handed out point to. The document keeps its own
        // reference, so ours is dropped next, and the field is nulled so the cleanup doesn't drop
        // it twice.
        pdf_update_object(ctx, s->dst, new_num, w->copy);
        pdf_drop_obj(ctx, w->copy);
        w->copy = nullptr;
        // The dictionary has to be in place first, since the bytes are attached to that object.
        // They are moved as stored, and the last argument, 1, says they are still encoded, so the
        // copied /Filter entries go on describing them.
        if (pdf_obj_num_is_stream(ctx, s->src, num)) {
            w->ref = pdf_new_indirect(ctx, s->dst, new_num, 0);
            w->buf = pdf_load_raw_stream_number(ctx, s->src, num);
            pdf_update_stream(ctx, s->dst, w->ref, w->buf, 1);
            fz_drop_buffer(ctx, w->buf);
            w->buf = nullptr;
            pdf_drop_obj(ctx, w->ref);
            w->ref = nullptr;
        }
        pdf_drop_obj(ctx, w->value);
        w->value = nullptr;
    }
}

// A copy of obj in dst, with every object it leads to that is not copied yet.
pdf_obj* copy_value(fz_context* ctx, CopyState* s, pdf_obj* obj)
{
    CopyWalk walk;
    CopyWalk* w = &walk;
    pdf_obj* result = nullptr;
    // MuPDF errors jump out with longjmp; without fz_var a local changed inside fz_try may show an
    // old value in the blocks below.
    fz_var(result);
    fz_try(ctx) {
        copy_walk(ctx, s, w, &result, obj);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, w->value);
        pdf_drop_obj(ctx, w->copy);
        pdf_drop_obj(ctx, w->ref);
        fz_drop_buffer(ctx, w->buf);
        fz_free(ctx, w->frames);
        fz_free(ctx, w->queue);
    }
    // Only the unfinished result is dropped. Objects already created in dst, and their memo
    // entries, stay.
    fz_catch(ctx) {
        pdf_drop_obj(ctx, result);
        fz_rethrow(ctx);
    }
    return result;
}

// Removes field kids that were copied only because they share a field with a copied
// widget: widgets left without a page. Each field is looked into once, however many
// times the tree names it.
void prune_orphan_widgets(fz_context* ctx, pdf_document* doc, pdf_obj* top)
{
    pdf_mark_bits* seen = pdf_new_mark_bits(ctx, doc);
    pdf_obj** stack = nullptr;
    int depth = 0;
    int cap = 0;
    fz_var(stack);
    fz_try(ctx) {
        cap = 32;
        stack = static_cast<pdf_obj**>(fz_malloc(ctx, size_t(cap) * sizeof(pdf_obj*)));
        stack[depth++] = top;
        while (depth > 0) {
            pdf_obj* field = stack[--depth];
            pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
            // Backwards, so deleting entry i doesn't shift the entries still to be looked at.
            for (int i = pdf_array_len(ctx, kids) - 1; i >= 0; --i) {
                pdf_obj* kid = pdf_array_get(ctx, kids, i);
                // A widget on a copied page has had its /P set to a reference by copy_page_object.
                // A widget reached only through its field has a /P that became null or a page
                // number, so it has no page here. This holds only once all pages of the job are
                // filled.
                if (pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
                    !pdf_is_indirect(ctx, pdf_dict_get(ctx, kid, PDF_NAME(P)))) {
                    pdf_array_delete(ctx, kids, i);
                } else if (pdf_is_dict(ctx, kid) && !pdf_mark_bits_set(ctx, seen, kid)) {
                    if (depth == cap) {
                        cap *= 2;
                        stack = static_cast<pdf_obj**>(fz_realloc(ctx, stack, size_t(cap) * sizeof(pdf_obj*)));
                    }
                    stack[depth++] = kid;
                }
            }
        }
    }
    fz_always(ctx) {
        fz_free(ctx, stack);
        pdf_drop_mark_bits(ctx, seen);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// The entry of `list` that is `node` itself or a field of the same partial name.
pdf_obj* same_field(fz_context* ctx, pdf_obj* list, pdf_obj* node)
{
    const int num = pdf_to_num(ctx, node);
    const char* name = pdf_dict_get_text_string(ctx, node, PDF_NAME(T));
    for (int i = 0; i < pdf_array_len(ctx, list); ++i) {
        pdf_obj* f = pdf_array_get(ctx, list, i);
        if (pdf_to_num(ctx, f) == num)
            return f;
        // A node without /T gives an empty name, which must not match: otherwise any two nameless
        // widgets would count as one field.
        if (name[0] && !strcmp(name, pdf_dict_get_text_string(ctx, f, PDF_NAME(T))))
            return f;
    }
    return nullptr;
}

// Joins a copied widget to dst's form. Fields of the same name are one field in a PDF, so
// the copy's field chain merges into an existing field where the names agree and hangs
// the rest below it.
void adopt_field(fz_context* ctx, CopyState* s, pdf_obj* widget, pdf_obj* src_form)
{
    // Runs from the widget (chain[0]) up to its topmost field (chain[n - 1]). The limit of 33
    // nodes also ends a /Parent loop.
    pdf_obj* chain[33];
    int n = 0;
    for (pdf_obj* node = widget; node && n < 33; node = pdf_dict_get(ctx, node, PDF_NAME(Parent)))
        chain[n++] = node;
    // Fields are listed and compared by object number, so a chain whose top is a direct object is
    // not joined to the form.
    if (!pdf_is_indirect(ctx, chain[n - 1]))
        return;
    prune_orphan_widgets(ctx, s->dst, chain[n - 1]);
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, s->dst), PDF_NAME(Root));
    pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
    if (!form) {
        form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 4);
        // Only the form's defaults are taken, and only when dst had no form; an existing form
        // keeps its own. /Fields must stay out of this list, as copying it would follow every
        // field the source's form names.
        static const char* const keys[] = {"DA", "DR", "NeedAppearances", "Q"};
        for (const char* key : keys) {
            pdf_obj* v = pdf_dict_gets(ctx, src_form, key);
            if (v)
                pdf_dict_puts_drop(ctx, form, key, copy_value(ctx, s, v));
        }
    }
    pdf_obj* fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
    if (!fields)
        fields = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 4);

    pdf_obj* container = nullptr;
    // Walks down from the top field while dst has a field to match. For a widget under "name"
    // under "person", n is 3 and level starts at 2. If dst has "person" but not "name", the loop
    // stops at level 1 with "person" as container, and "name" is hung there with the widget below
    // it. If both exist, only the widget, at level 0, is hung below dst's "name". Level 0 is never
    // matched, so a widget is never merged away.
    int level = n - 1;
    while (level > 0) {
        pdf_obj* match = same_field(ctx, container ? pdf_dict_get(ctx, container, PDF_NAME(Kids)) : fields, chain[level]);
        if (!match)
            break;
        container = match;
        --level;
    }
    pdf_obj* node = chain[level];
    if (!container) {
        // A new top field, or a widget that is a field of its own (never merged).
        for (int i = 0; i < pdf_array_len(ctx, fields); ++i)
            if (pdf_to_num(ctx, pdf_array_get(ctx, fields, i)) == pdf_to_num(ctx, node))
                return;
        pdf_array_push(ctx, fields, node);
        return;
    }
    pdf_obj* kids = pdf_dict_get(ctx, container, PDF_NAME(Kids));
    if (!kids)
        kids = pdf_dict_put_array(ctx, container, PDF_NAME(Kids), 2);
    // A second widget of a field joined earlier matches that field by number, and the copied /Kids
    // usually lists the widget already; adding it again would show it twice.
    for (int i = 0; i < pdf_array_len(ctx, kids); ++i)
        if (pdf_to_num(ctx, pdf_array_get(ctx, kids, i)) == pdf_to_num(ctx, node))
            return;
    pdf_array_push(ctx, kids, node);
    // The node still points up to its own copied parent. It must name the field it now hangs from,
    // or a climb through /Parent would leave dst's form.
    pdf_dict_put(ctx, node, PDF_NAME(Parent), container);
}

// The only source entries a copied page takes, besides /Annots. They are looked up with
// inheritance and written into the page itself, because the /Pages nodes they may come from are
// not copied. /Parent must not be added: it leads to the source's page tree.
pdf_obj* const PAGE_KEYS[] = {PDF_NAME(Contents), PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox),
                              PDF_NAME(BleedBox), PDF_NAME(TrimBox),   PDF_NAME(ArtBox),   PDF_NAME(Rotate),
                              PDF_NAME(UserUnit), PDF_NAME(Group)};

// Fills dst object new_num with a copy of src page `from`; annotations go through
// annot_state (its own memo for a repeated page, so each copy has its own annotations).
void copy_page_object(fz_context* ctx, CopyState* s, CopyState* annot_state, int from, int new_num)
{
    pdf_obj* src_page = pdf_lookup_page_obj(ctx, s->src, from);
    // At most twelve entries go in here: /Type, the ten of PAGE_KEYS and /Annots.
    pdf_obj* dict = pdf_new_dict(ctx, s->dst, 12);
    fz_try(ctx) {
        pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Page));
        for (pdf_obj* key : PAGE_KEYS) {
            pdf_obj* v = pdf_dict_get_inheritable(ctx, src_page, key);
            if (v)
                pdf_dict_put_drop(ctx, dict, key, copy_value(ctx, s, v));
        }
        pdf_obj* annots = pdf_dict_get(ctx, src_page, PDF_NAME(Annots));
        const int n = pdf_array_len(ctx, annots);
        if (n > 0) {
            // A reference needs only the number, so annotations can name the page before its
            // dictionary is stored.
            pdf_obj* page_ref = pdf_new_indirect(ctx, s->dst, new_num, 0);
            pdf_obj* copied = pdf_dict_put_array(ctx, dict, PDF_NAME(Annots), n);
            for (int i = 0; i < n; ++i) {
                pdf_obj* a = pdf_array_get(ctx, annots, i);
                if (!pdf_is_dict(ctx, a))
                    continue;
                pdf_array_push_drop(ctx, copied, copy_value(ctx, annot_state, a));
                pdf_obj* c = pdf_array_get(ctx, copied, pdf_array_len(ctx, copied) - 1);
                // Set through the reference, so it lands in the copied annotation itself. It gives
                // a /P to annotations that had none, and prune_orphan_widgets depends on it to
                // tell widgets with a page from those without.
                pdf_dict_put(ctx, c, PDF_NAME(P), page_ref);
            }
            pdf_drop_obj(ctx, page_ref);
        }
        // Last, so new_num gets its dictionary only once every entry was copied.
        pdf_update_object(ctx, s->dst, new_num, dict);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void adopt_fields_of(fz_context* ctx, CopyState* s, int new_num)
{
    // Null when the source has no form; adopt_field then finds no defaults to take and still lists
    // the fields.
    pdf_obj* src_form = pdf_dict_getp(ctx, pdf_trailer(ctx, s->src), "Root/AcroForm");
    pdf_obj* page = pdf_load_object(ctx, s->dst, new_num);
    fz_try(ctx) {
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        for (int i = 0; i < pdf_array_len(ctx, annots); ++i) {
            pdf_obj* a = pdf_array_get(ctx, annots, i);
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)), PDF_NAME(Widget)))
                adopt_field(ctx, s, a, src_form);
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, page);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void insert_page_number(fz_context* ctx, pdf_document* doc, int at, int num)
{
    pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
    fz_try(ctx) {
        pdf_insert_page(ctx, doc, at, ref);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, ref);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Lives in copy_pages, outside the guarded call, so the cleanup step there can free the arrays and
// put the labels back even if run_copy stopped halfway.
struct CopyJob {
    CopyState state;
    const int* reuse = nullptr;  // pairs (src number, dst number): taken as the copy
    int reuse_count = 0;
    int* memo_out = nullptr;     // the memo after the copy, memo_out_len entries
    int memo_out_len = 0;
    // Made when the first repeat turns up and cleared for each later one.
    int* repeat_memo = nullptr;
    const int* pages = nullptr;
    const int* positions = nullptr;
    int count = 0;
    int* dst_nums = nullptr;  // per copy
    detail::HeldLabels labels;  // dst's page labels while pages go in
};

void run_copy(fz_context* ctx, CopyJob* job)
{
    CopyState* s = &job->state;
    s->memo_len = pdf_xref_len(ctx, s->src);
    s->memo = static_cast<int*>(fz_calloc(ctx, size_t(s->memo_len), sizeof(int)));
    job->dst_nums = static_cast<int*>(fz_calloc(ctx, size_t(job->count) + 1, sizeof(int)));
    // Seeding the memo makes a reference to such an object point at the one dst already has. A
    // pair that keep_unchanged gave up has 0 here, which means "not copied", so that object is
    // copied afresh.
    for (int k = 0; k < job->reuse_count; ++k) {
        const int from = job->reuse[2 * k];
        if (from > 0 && from < s->memo_len)
            s->memo[from] = job->reuse[2 * k + 1];
    }
    const int src_count = pdf_count_pages(ctx, s->src);
    // Every copied page gets its number first, so references among them stay inside.
    for (int k = 0; k < job->count; ++k) {
        const int from = job->pages[k];
        // Indexes are zero-based; the messages count pages from 1.
        if (from < 0 || from >= src_count)
            fz_throw(ctx, FZ_ERROR_ARGUMENT, "page %d out of range", from + 1);
        const int num = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, s->src, from));
        // The memo is keyed by object number, so a page without a usable number of its own can't
        // be copied.
        if (num <= 0 || num >= s->memo_len)
            fz_throw(ctx, FZ_ERROR_FORMAT, "page %d is broken", from + 1);
        job->dst_nums[k] = pdf_create_object(ctx, s->dst);
        // The first copy, or a reused original, stays the target of references to the page. With
        // pages {4, 4} and new numbers 100 and 101, the memo holds 100; the second entry then
        // differs from the memo below and is handled as a repeat.
        if (!s->memo[num])
            s->memo[num] = job->dst_nums[k];
    }
    for (int k = 0; k < job->count; ++k) {
        const int from = job->pages[k];
        const int num = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, s->src, from));
        if (s->memo[num] == job->dst_nums[k]) {
            copy_page_object(ctx, s, s, from, job->dst_nums[k]);
        } else {
            if (!job->repeat_memo)
                job->repeat_memo = static_cast<int*>(fz_calloc(ctx, size_t(s->memo_len), sizeof(int)));
            // Only annotations go through this second memo. Contents and resources still go
            // through s, so repeats of a page share them.
            CopyState again = *s;
            again.memo = job->repeat_memo;
            // The previous repeat left its annotations' numbers here; kept, they would make two
            // copies share annotations.
            for (int i = 0; i < s->memo_len; ++i)
                again.memo[i] = 0;
            // Annotations may point at any page of the job. Without these entries such references
            // would count as outside pages and be cut.
            for (int j = 0; j < job->count; ++j) {
                const int n = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, s->src, job->pages[j]));
                again.memo[n] = s->memo[n];
            }
            // Within this repeat, the page's own references lead to this copy, not to the first.
            again.memo[num] = job->dst_nums[k];
            copy_page_object(ctx, s, &again, from, job->dst_nums[k]);
        }
    }
    // Every page is filled by now, so an error while copying contents leaves dst's page tree as it
    // was.
    detail::take_labels(ctx, s->dst, &job->labels);
    for (int k = 0; k < job->count; ++k) {
        // Positions apply one after another, each to the tree as the earlier insertions left it.
        // Two pages at {3, 4} keep their order; at {3, 3} the second ends up before the first.
        insert_page_number(ctx, s->dst, job->positions[k], job->dst_nums[k]);
        detail::shift_labels_inserted(ctx, job->labels.labels, job->positions[k], 1);
        adopt_fields_of(ctx, s, job->dst_nums[k]);
    }
    // Reached only when the whole copy succeeded.
    for (int i = 0; i < s->memo_len && i < job->memo_out_len; ++i)
        job->memo_out[i] = s->memo[i];
}

// Pairs of values still to compare (a, b, a, b, ...).
struct PairStack {
    // Borrowed from the two objects being compared, which same_objects holds. One stack serves all
    // comparisons and is freed by keep_unchanged.
    pdf_obj** items = nullptr;
    int len = 0;
    int cap = 0;
};

void push_pair(fz_context* ctx, PairStack* st, pdf_obj* a, pdf_obj* b)
{
    if (st->len + 2 > st->cap) {
        const int cap = st->cap ? st->cap * 2 : 64;
        st->items = static_cast<pdf_obj**>(fz_realloc(ctx, st->items, size_t(cap) * sizeof(pdf_obj*)));
        st->cap = cap;
    }
    st->items[st->len++] = a;
    st->items[st->len++] = b;
}

// Whether a (of the copy) and b (of the original document) are the same object, where
// map[n] names the original of the copy's object n. References are compared through map,
// so the walk stays inside the two objects.
int same_object(fz_context* ctx, pdf_obj* a, pdf_obj* b, const int* map, int map_len, int is_stream, PairStack* st)
{
    // An earlier comparison that ended at a difference left its pairs behind.
    st->len = 0;
    push_pair(ctx, st, a, b);
    while (st->len > 0) {
        b = st->items[--st->len];
        a = st->items[--st->len];
        // Only the object itself is the stream's dictionary.
        const int stream_dict = is_stream;
        is_stream = 0;
        // References are never followed, so loops can't trap the walk; the objects behind them are
        // compared as pairs of their own.
        if (pdf_is_indirect(ctx, a) || pdf_is_indirect(ctx, b)) {
            if (!pdf_is_indirect(ctx, a) || !pdf_is_indirect(ctx, b))
                return 0;
            const int n = pdf_to_num(ctx, a);
            // With map[12] = 40, a reference to 12 in the copy equals only a reference to 40 in
            // the original. Once the pair of 12 is dropped, map[12] is 0 and whatever refers to 12
            // differs too.
            if (!(n > 0 && n < map_len && map[n] != 0 && map[n] == pdf_to_num(ctx, b)))
                return 0;
        } else if (pdf_is_dict(ctx, a)) {
            if (!pdf_is_dict(ctx, b))
                return 0;
            int counted = 0;
            for (int i = 0; i < pdf_dict_len(ctx, a); ++i) {
                pdf_obj* key = pdf_dict_get_key(ctx, a, i);
                // A stream's length is compared through its bytes; it may be direct on one side.
                if (stream_dict && pdf_name_eq(ctx, key, PDF_NAME(Length)))
                    continue;
                ++counted;
                pdf_obj* other = pdf_dict_get(ctx, b, key);
                if (!other)
                    return 0;
                push_pair(ctx, st, pdf_dict_get_val(ctx, a, i), other);
            }
            // Every key of a was found in b, so equal counts mean equal key sets. If a has /Type,
            // /Filter and /Length and b the same three, counted is 2 and others is 3 - 1 = 2.
            const int others = pdf_dict_len(ctx, b) - (stream_dict && pdf_dict_get(ctx, b, PDF_NAME(Length)) ? 1 : 0);
            if (counted != others)
                return 0;
        } else if (pdf_is_array(ctx, a)) {
            const int n = pdf_array_len(ctx, a);
            if (!pdf_is_array(ctx, b) || pdf_array_len(ctx, b) != n)
                return 0;
            for (int i = 0; i < n; ++i)
                push_pair(ctx, st, pdf_array_get(ctx, a, i), pdf_array_get(ctx, b, i));
        } else if (pdf_objcmp(ctx, a, b)) {
            return 0;
        }
    }
    return 1;
}

// Compares the bytes as stored, without decoding; the filters that give them meaning are compared
// with the dictionaries in same_object. A stream that can't be read counts as different, so it is
// copied rather than reused.
int same_stream_bytes(fz_context* ctx, pdf_document* a, int num_a, pdf_document* b, int num_b)
{
    fz_buffer* x = nullptr;
    fz_buffer* y = nullptr;
    int same = 0;
    fz_var(x);
    fz_var(y);
    fz_var(same);
    fz_try(ctx) {
        x = pdf_load_raw_stream_number(ctx, a, num_a);
        y = pdf_load_raw_stream_number(ctx, b, num_b);
        unsigned char* dx = nullptr;
        unsigned char* dy = nullptr;
        const size_t nx = fz_buffer_storage(ctx, x, &dx);
        const size_t ny = fz_buffer_storage(ctx, y, &dy);
        same = nx == ny && (nx == 0 || !memcmp(dx, dy, nx));
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, x);
        fz_drop_buffer(ctx, y);
    }
    fz_catch(ctx) {
        fz_ignore_error(ctx);
    }
    return same;
}

// Whether copy's object `from` and original's object `to` are the same (see same_object);
// an object that can't be read is not.
int same_objects(fz_context* ctx, pdf_document* copy, int from, pdf_document* original, int to, const int* map,
                 int map_len, PairStack* st)
{
    pdf_obj* a = pdf_load_object(ctx, copy, from);
    pdf_obj* b = nullptr;
    int same = 0;
    fz_var(b);
    fz_var(same);
    fz_try(ctx) {
        b = pdf_load_object(ctx, original, to);
        // Asking only the copy is enough: keep_unchanged has already dropped pairs where just one
        // side is a stream.
        same = same_object(ctx, a, b, map, map_len, pdf_obj_num_is_stream(ctx, copy, from), st);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, a);
        pdf_drop_obj(ctx, b);
    }
    fz_catch(ctx) {
        fz_ignore_error(ctx);
        same = 0;
    }
    return same;
}

// Keeps the pairs (copy's number, original's number) whose original still exists with the
// same content and refers only to kept originals; the others get 0 as their original.
void keep_unchanged(fz_context* ctx, pdf_document* copy, pdf_document* original, int* pairs, int count, int* map,
                    int map_len)
{
    const int copy_len = pdf_xref_len(ctx, copy);
    const int original_len = pdf_xref_len(ctx, original);
    // Assumes at first that every pair in range holds; the steps below only take pairs away. That
    // lets unchanged objects that refer to each other in a loop keep each other, which building up
    // from nothing would never allow.
    for (int k = 0; k < count; ++k) {
        const int from = pairs[2 * k];
        const int to = pairs[2 * k + 1];
        if (from <= 0 || from >= copy_len || from >= map_len || to <= 0 || to >= original_len) {
            pairs[2 * k + 1] = 0;
            continue;
        }
        map[from] = to;
    }
    // Streams first, once: their bytes do not depend on the others.
    for (int k = 0; k < count; ++k) {
        if (!pairs[2 * k + 1])
            continue;
        const int from = pairs[2 * k];
        const int to = pairs[2 * k + 1];
        const int a_stream = pdf_obj_num_is_stream(ctx, copy, from);
        if (a_stream != pdf_obj_num_is_stream(ctx, original, to) ||
            (a_stream && !same_stream_bytes(ctx, copy, from, original, to))) {
            pairs[2 * k + 1] = 0;
            map[from] = 0;
        }
    }
    // An object stays only while everything it refers to stays: repeat until nothing drops.
    PairStack stack;
    PairStack* st = &stack;
    fz_try(ctx) {
        // Say 10 refers to 11 and only 11 changed. The first round passes 10, then drops 11 and
        // sets map[11] to 0; the second drops 10; the third changes nothing and ends the loop.
        // Each further round needs a dropped pair, so it always ends.
        for (int changed = 1; changed;) {
            changed = 0;
            for (int k = 0; k < count; ++k) {
                if (!pairs[2 * k + 1])
                    continue;
                if (!same_objects(ctx, copy, pairs[2 * k], original, pairs[2 * k + 1], map, map_len, st)) {
                    map[pairs[2 * k]] = 0;
                    pairs[2 * k + 1] = 0;
                    changed = 1;
                }
            }
        }
    }
    fz_always(ctx) {
        fz_free(ctx, st->items);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// Turns the page number at the head of an explicit destination back into a reference to the page.
// The number is looked up in doc as it stands now; one out of range is left alone, and so is a
// destination that already starts with a reference.
void relink_dest(fz_context* ctx, pdf_document* doc, pdf_obj* dest, int page_count)
{
    if (!pdf_is_array(ctx, dest) || !pdf_is_int(ctx, pdf_array_get(ctx, dest, 0)))
        return;
    const int n = pdf_array_get_int(ctx, dest, 0);
    if (n >= 0 && n < page_count)
        pdf_array_put(ctx, dest, 0, pdf_lookup_page_obj(ctx, doc, n));
}

}  // namespace

// Returns dst's object numbers, one for each entry of `pages` in the same order, repeats included.
// Indexes in `positions` are dst's, taken in turn as run_copy inserts.
QList<int> copy_pages(const Document& dst, const Document& src, const QList<int>& pages, const QList<int>& positions,
                      OutsideTargets outside, const CopyMemory& memory)
{
    if (pages.size() != positions.size())
        throw MupdfError(0, QStringLiteral("Page copy positions do not match the pages."));
    if (pages.isEmpty())
        return {};
    dst.check_page_tree();
    src.check_page_tree();
    const std::vector<int> from(pages.begin(), pages.end());
    const std::vector<int> at(positions.begin(), positions.end());
    std::vector<int> reuse;
    // For pages going back to where they came from: `copy` is a number in src, `original` the
    // object in dst it was once copied from. Originals that are still the same are linked to
    // instead of copied.
    for (const ObjectOrigin& o : memory.originals) {
        reuse.push_back(o.copy);
        reuse.push_back(o.original);
    }
    if (!reuse.empty()) {
        std::vector<int> map(size_t(src.xref_len()) + 1, 0);
        pdf_document* copy_doc = src.pdf();
        pdf_document* original_doc = dst.pdf();
        guarded([&](fz_context* c) {
            keep_unchanged(c, copy_doc, original_doc, reuse.data(), int(reuse.size() / 2), map.data(), int(map.size()));
        });
    }
    std::vector<int> memo_out(memory.record ? size_t(src.xref_len()) : 0, 0);
    CopyJob job;
    job.state.src = src.pdf();
    job.state.dst = dst.pdf();
    job.state.page_numbers = outside == OutsideTargets::PageNumbers ? 1 : 0;
    job.pages = from.data();
    job.positions = at.data();
    job.count = int(from.size());
    job.reuse = reuse.data();
    job.reuse_count = int(reuse.size() / 2);
    job.memo_out = memo_out.data();
    job.memo_out_len = int(memo_out.size());
    std::vector<int> copies(from.size(), 0);
    guarded(
        [&](fz_context* c) {
            run_copy(c, &job);
            // Taken out here because the cleanup below frees dst_nums.
            std::copy(job.dst_nums, job.dst_nums + job.count, copies.begin());
        },
            [&](fz_context* c) {
                detail::put_back_labels(c, job.state.dst, &job.labels);
                fz_free(c, job.state.memo);
                fz_free(c, job.repeat_memo);
                fz_free(c, job.dst_nums);
            });
    // Written the other way round from the memo: the new object in dst is the copy, the source's
    // number i its original, ready to be passed as `originals` when the pages travel back. Object
    // 0 is never a real object. Annotations of a repeated page had their own memo and are not
    // recorded.
    if (memory.record) {
        memory.record->clear();
        for (int i = 1; i < int(memo_out.size()); ++i) {
            if (memo_out[size_t(i)])
                memory.record->append({memo_out[size_t(i)], i});
        }
    }
    return QList<int>(copies.begin(), copies.end());
}

// Gives the destination as a non-empty array, or an empty Obj. A name or string is looked up in
// doc; what is found may be the array itself or a dictionary that holds it under /D.
Obj explicit_dest(const Document& doc, const Obj& dest)
{
    Obj d = dest.resolve();
    if (d.is_name() || d.is_string()) {
        pdf_obj* found = nullptr;
        pdf_document* p = doc.pdf();
        pdf_obj* name = d.raw();
        guarded([&](fz_context* c) { found = pdf_lookup_dest(c, p, name); });
        d = Obj::borrow(found).resolve();
        if (d.is_dict())
            d = d.get("D").resolve();
    }
    if (!d.is_array() || d.len() == 0)
        return {};
    return d;
}

int dest_page(const Document& doc, const Obj& dest)
{
    if (!dest.is_array() || dest.len() == 0)
        return -1;
    // Kept unresolved: the page is found by its reference, which the resolved dictionary no longer
    // shows.
    const Obj first = dest.at(0);
    if (first.is_indirect()) {
        int n = -1;
        pdf_document* p = doc.pdf();
        pdf_obj* o = first.raw();
        guarded([&](fz_context* c) { n = pdf_lookup_page_number(c, p, o); });
        return n;
    }
    const Obj number = first.resolve();
    // Some destinations give a page index instead of a reference; it counts only if doc has such a
    // page.
    if (number.is_int() && number.to_int() >= 0 && number.to_int() < doc.page_count())
        return int(number.to_int());
    return -1;
}

// Call after copy_pages, with the pages given to it and the numbers it returned, while src can
// still be read: named destinations are looked up there.
void settle_copied_links(const Document& dst, const Document& src, const QList<int>& pages, const QList<int>& copies)
{
    QHash<int, int> copy_of;  // src page -> dst object number of its first copy
    for (int k = 0; k < pages.size() && k < copies.size(); ++k)
        if (!copy_of.contains(pages[k]))
            copy_of.insert(pages[k], copies[k]);
    // The target in dst of a destination found on a copy; null for none.
    const auto settled = [&](const Obj& dest) -> std::optional<Obj> {
        // No value leaves the entry as it is, an empty Obj has it removed, and a filled one
        // replaces it.
        const Obj d = dest.resolve();
        if (d.is_array()) {
            if (d.len() == 0)
                return Obj();
            const Obj first = d.at(0);
            // A page that was not copied became null; copies and page numbers stay.
            return first.is_null() ? std::optional<Obj>(Obj()) : std::nullopt;
        }
        if (!d.is_name() && !d.is_string())
            return std::nullopt;
        // The name must be looked up in src: dst may not know it, or may use it for another place.
        const Obj found = explicit_dest(src, d);
        // A destination that isn't found gives -1, which is no key of copy_of, so it is removed
        // like one whose page was not copied.
        const auto copy = copy_of.constFind(dest_page(src, found));
        if (copy == copy_of.constEnd())
            return Obj();
        // Rebuilt as an array of its own, so dst needs no entry for the name. With source page 4
        // copied as object 120, a name that stands for [page 4, /XYZ, 0, 700, null] becomes [120 0
        // R, /XYZ, 0, 700, null].
        Obj out = dst.new_array(found.len());
        out.push(dst.object(*copy));
        for (int k = 1; k < found.len(); ++k) {
            const Obj item = found.at(k).resolve();
            // Position values are plain; an array or dictionary would still belong to src, so null
            // takes its place.
            out.push(item.is_array() || item.is_dict() ? Obj() : item);
        }
        return out;
    };
    for (const int num : copies) {
        const Obj annots = dst.object(num).resolve().get("Annots").resolve();
        for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
            Obj annot = annots.at(i).resolve();
            if (!annot.is_dict())
                continue;
            if (const Obj dest = annot.get("Dest")) {
                if (const std::optional<Obj> to = settled(dest)) {
                    if (*to)
                        annot.put("Dest", *to);
                    else
                        annot.del("Dest");
                }
            }
            Obj action = annot.get("A").resolve();
            // Other kinds of action stay as they were copied. A GoTo whose target is gone is
            // removed whole, as it would have nowhere to lead.
            if (action.is_dict() && action.get("S").is_name("GoTo")) {
                if (const std::optional<Obj> to = settled(action.get("D"))) {
                    if (*to)
                        action.put("D", *to);
                    else
                        annot.del("A");
                }
            }
        }
    }
}

// The counterpart of copying with OutsideTargets::PageNumbers. Call it when doc has the page order
// those numbers were taken from; `pages` are indexes in doc.
void relink_page_numbers(const Document& doc, const QList<int>& pages)
{
    const std::vector<int> list(pages.begin(), pages.end());
    pdf_document* d = doc.pdf();
    const int count = doc.page_count();
    guarded([&](fz_context* c) {
        for (int index : list) {
            pdf_obj* annots = pdf_dict_get(c, pdf_lookup_page_obj(c, d, index), PDF_NAME(Annots));
            for (int i = 0; i < pdf_array_len(c, annots); ++i) {
                pdf_obj* a = pdf_array_get(c, annots, i);
                // A missing /Dest or /D comes back as null, which relink_dest passes over.
                relink_dest(c, d, pdf_dict_get(c, a, PDF_NAME(Dest)), count);
                pdf_obj* action = pdf_dict_get(c, a, PDF_NAME(A));
                if (pdf_name_eq(c, pdf_dict_get(c, action, PDF_NAME(S)), PDF_NAME(GoTo)))
                    relink_dest(c, d, pdf_dict_get(c, action, PDF_NAME(D)), count);
            }
        }
    });
}

}  // namespace vivuruzoriz::mupdf

namespace vivuruzoriz::mupdf {

// All objects share one memo, so what several of them lead to is copied once. The result matches
// `objects` entry by entry, with null where the input was null.
QList<Obj> copy_objects(const Document& dst, const Document& src, const QList<Obj>& objects)
{
    std::vector<pdf_obj*> from;
    for (const Obj& o : objects)
        from.push_back(o.raw());
    std::vector<pdf_obj*> out(from.size(), nullptr);
    CopyState s;
    s.src = src.pdf();
    s.dst = dst.pdf();
    // Pages turn into page numbers and structure elements into their numbers in src, so neither
    // tree is drawn in; turning them back into references is left to the caller.
    s.page_numbers = 1;
    s.element_numbers = 1;
    try {
        guarded(
            [&](fz_context* c) {
                s.memo_len = pdf_xref_len(c, s.src);
                s.memo = static_cast<int*>(fz_calloc(c, size_t(s.memo_len), sizeof(int)));
                for (size_t i = 0; i < from.size(); ++i)
                    out[i] = from[i] ? copy_value(c, &s, from[i]) : nullptr;
            },
            [&](fz_context* c) { fz_free(c, s.memo); });
    } catch (...) {
        // Results finished before the error are still ours; no Obj has taken them over yet.
        for (pdf_obj* o : out)
            pdf_drop_obj(ctx(), o);
        throw;
    }
    QList<Obj> result;
    for (pdf_obj* o : out)
        result.append(Obj::adopt(o));
    return result;
}

}  // namespace vivuruzoriz::mupdf

namespace vivuruzoriz::mupdf {

// Keeps its memo in `copies` between calls, so objects copied one at a time still share what they
// have in common. Plain values, and objects that already belong to `to`, come back as they are.
Obj copy_mapped(pdf_document* to, const Obj& obj, MappedCopies& copies)
{
    pdf_obj* o = obj.raw();
    pdf_document* from = nullptr;
    int len = 0;
    guarded([&](fz_context* c) {
        from = pdf_get_bound_document(c, o);
        if (from)
            len = pdf_xref_len(c, from);
    });
    if (!from || from == to)
        return obj;
    // The memo is keyed by object number alone; with two sources, equal numbers would stand for
    // different objects.
    if (copies.source && copies.source != from)
        throw MupdfError(0, QStringLiteral("Copied objects must all come from one document."));
    copies.source = from;
    // The source may have gained objects since the last call. The memo only grows, and new entries
    // start at 0, not copied.
    if (int(copies.memo.size()) < len)
        copies.memo.resize(size_t(len), 0);
    CopyState s;
    s.src = from;
    s.dst = to;
    s.memo = copies.memo.data();
    s.memo_len = int(copies.memo.size());
    // Page references are followed like any other, so copying a page here brings its whole page
    // tree along.
    s.whole = 1;
    pdf_obj* r = nullptr;
    guarded([&](fz_context* c) { r = copy_value(c, &s, o); });
    return Obj::adopt(r);
}

}  // namespace vivuruzoriz::mupdf
