#include "core/mupdf/pages_copy.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_labels.h"

#include <cstring>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

struct CopyState {
    pdf_document* src = nullptr;
    pdf_document* dst = nullptr;
    int* memo = nullptr;  // dst object number per src object number, 0 when not copied
    int memo_len = 0;
    int page_numbers = 0;  // outside pages become page numbers (else null)
    int element_numbers = 0;  // structure elements become their object numbers
};

pdf_obj* copy_value(fz_context* ctx, CopyState* s, pdf_obj* obj);

// A reference to a page that is not being copied must not pull in that page and with it
// the whole page tree.
pdf_obj* outside_page(fz_context* ctx, CopyState* s, pdf_obj* ref, pdf_obj* type)
{
    if (s->page_numbers && pdf_name_eq(ctx, type, PDF_NAME(Page))) {
        const int n = pdf_lookup_page_number(ctx, s->src, ref);
        if (n >= 0)
            return pdf_new_int(ctx, n);
    }
    return PDF_NULL;
}

pdf_obj* copy_indirect(fz_context* ctx, CopyState* s, pdf_obj* ref)
{
    const int num = pdf_to_num(ctx, ref);
    if (num <= 0 || num >= s->memo_len)
        return PDF_NULL;
    if (s->memo[num])
        return pdf_new_indirect(ctx, s->dst, s->memo[num], 0);
    pdf_obj* val = pdf_resolve_indirect(ctx, ref);
    if (pdf_is_dict(ctx, val)) {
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
    const int new_num = pdf_create_object(ctx, s->dst);
    s->memo[num] = new_num;
    pdf_obj* copy = copy_value(ctx, s, val);
    pdf_obj* new_ref = nullptr;
    fz_buffer* buf = nullptr;
    fz_var(new_ref);
    fz_var(buf);
    fz_try(ctx) {
        pdf_update_object(ctx, s->dst, new_num, copy);
        new_ref = pdf_new_indirect(ctx, s->dst, new_num, 0);
        if (pdf_is_stream(ctx, ref)) {
            buf = pdf_load_raw_stream_number(ctx, s->src, num);
            pdf_update_stream(ctx, s->dst, new_ref, buf, 1);
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, copy);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, new_ref);
        fz_rethrow(ctx);
    }
    return new_ref;
}

pdf_obj* copy_value(fz_context* ctx, CopyState* s, pdf_obj* obj)
{
    if (!pdf_get_bound_document(ctx, obj))
        return pdf_keep_obj(ctx, obj);
    if (pdf_is_indirect(ctx, obj))
        return copy_indirect(ctx, s, obj);
    pdf_obj* result = nullptr;
    if (pdf_is_dict(ctx, obj)) {
        const int n = pdf_dict_len(ctx, obj);
        result = pdf_new_dict(ctx, s->dst, n);
        fz_try(ctx) {
            for (int i = 0; i < n; ++i)
                pdf_dict_put_drop(ctx, result, pdf_dict_get_key(ctx, obj, i),
                                  copy_value(ctx, s, pdf_dict_get_val(ctx, obj, i)));
        }
        fz_catch(ctx) {
            pdf_drop_obj(ctx, result);
            fz_rethrow(ctx);
        }
    } else if (pdf_is_array(ctx, obj)) {
        const int n = pdf_array_len(ctx, obj);
        result = pdf_new_array(ctx, s->dst, n);
        fz_try(ctx) {
            for (int i = 0; i < n; ++i)
                pdf_array_push_drop(ctx, result, copy_value(ctx, s, pdf_array_get(ctx, obj, i)));
        }
        fz_catch(ctx) {
            pdf_drop_obj(ctx, result);
            fz_rethrow(ctx);
        }
    } else {
        result = pdf_keep_obj(ctx, obj);
    }
    return result;
}

// Removes field kids that were copied only because they share a field with a copied
// widget: widgets left without a page. Each field is looked into once, however many
// times the tree names it.
void prune_orphan_widgets(fz_context* ctx, pdf_obj* field, pdf_mark_bits* seen, int depth)
{
    pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
    if (!kids || depth > 32)
        return;
    for (int i = pdf_array_len(ctx, kids) - 1; i >= 0; --i) {
        pdf_obj* kid = pdf_array_get(ctx, kids, i);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
            !pdf_is_indirect(ctx, pdf_dict_get(ctx, kid, PDF_NAME(P))))
            pdf_array_delete(ctx, kids, i);
        else if (!pdf_mark_bits_set(ctx, seen, kid))
            prune_orphan_widgets(ctx, kid, seen, depth + 1);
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
    pdf_obj* chain[33];
    int n = 0;
    for (pdf_obj* node = widget; node && n < 33; node = pdf_dict_get(ctx, node, PDF_NAME(Parent)))
        chain[n++] = node;
    if (!pdf_is_indirect(ctx, chain[n - 1]))
        return;
    pdf_mark_bits* seen = pdf_new_mark_bits(ctx, s->dst);
    fz_try(ctx) {
        prune_orphan_widgets(ctx, chain[n - 1], seen, 0);
    }
    fz_always(ctx) {
        pdf_drop_mark_bits(ctx, seen);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, s->dst), PDF_NAME(Root));
    pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
    if (!form) {
        form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 4);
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
    for (int i = 0; i < pdf_array_len(ctx, kids); ++i)
        if (pdf_to_num(ctx, pdf_array_get(ctx, kids, i)) == pdf_to_num(ctx, node))
            return;
    pdf_array_push(ctx, kids, node);
    pdf_dict_put(ctx, node, PDF_NAME(Parent), container);
}

pdf_obj* const PAGE_KEYS[] = {PDF_NAME(Contents), PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox),
                              PDF_NAME(BleedBox), PDF_NAME(TrimBox),   PDF_NAME(ArtBox),   PDF_NAME(Rotate),
                              PDF_NAME(UserUnit), PDF_NAME(Group)};

// Fills dst object new_num with a copy of src page `from`; annotations go through
// annot_state (its own memo for a repeated page, so each copy has its own annotations).
void copy_page_object(fz_context* ctx, CopyState* s, CopyState* annot_state, int from, int new_num)
{
    pdf_obj* src_page = pdf_lookup_page_obj(ctx, s->src, from);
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
            pdf_obj* page_ref = pdf_new_indirect(ctx, s->dst, new_num, 0);
            pdf_obj* copied = pdf_dict_put_array(ctx, dict, PDF_NAME(Annots), n);
            for (int i = 0; i < n; ++i) {
                pdf_obj* a = pdf_array_get(ctx, annots, i);
                if (!pdf_is_dict(ctx, a))
                    continue;
                pdf_array_push_drop(ctx, copied, copy_value(ctx, annot_state, a));
                pdf_obj* c = pdf_array_get(ctx, copied, pdf_array_len(ctx, copied) - 1);
                pdf_dict_put(ctx, c, PDF_NAME(P), page_ref);
            }
            pdf_drop_obj(ctx, page_ref);
        }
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

struct CopyJob {
    CopyState state;
    const int* reuse = nullptr;  // pairs (src number, dst number): taken as the copy
    int reuse_count = 0;
    int* memo_out = nullptr;     // the memo after the copy, memo_out_len entries
    int memo_out_len = 0;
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
    for (int k = 0; k < job->reuse_count; ++k) {
        const int from = job->reuse[2 * k];
        if (from > 0 && from < s->memo_len)
            s->memo[from] = job->reuse[2 * k + 1];
    }
    const int src_count = pdf_count_pages(ctx, s->src);
    // Every copied page gets its number first, so references among them stay inside.
    for (int k = 0; k < job->count; ++k) {
        const int from = job->pages[k];
        if (from < 0 || from >= src_count)
            fz_throw(ctx, FZ_ERROR_ARGUMENT, "page %d out of range", from + 1);
        const int num = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, s->src, from));
        if (num <= 0 || num >= s->memo_len)
            fz_throw(ctx, FZ_ERROR_FORMAT, "page %d is broken", from + 1);
        job->dst_nums[k] = pdf_create_object(ctx, s->dst);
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
            CopyState again = *s;
            again.memo = job->repeat_memo;
            for (int i = 0; i < s->memo_len; ++i)
                again.memo[i] = 0;
            for (int j = 0; j < job->count; ++j) {
                const int n = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, s->src, job->pages[j]));
                again.memo[n] = s->memo[n];
            }
            again.memo[num] = job->dst_nums[k];
            copy_page_object(ctx, s, &again, from, job->dst_nums[k]);
        }
    }
    detail::take_labels(ctx, s->dst, &job->labels);
    for (int k = 0; k < job->count; ++k) {
        insert_page_number(ctx, s->dst, job->positions[k], job->dst_nums[k]);
        detail::shift_labels_inserted(ctx, job->labels.labels, job->positions[k], 1);
        adopt_fields_of(ctx, s, job->dst_nums[k]);
    }
    for (int i = 0; i < s->memo_len && i < job->memo_out_len; ++i)
        job->memo_out[i] = s->memo[i];
}

// Whether a (of the copy) and b (of the original document) are the same object, where
// map[n] names the original of the copy's object n.
int same_object(fz_context* ctx, pdf_obj* a, pdf_obj* b, const int* map, int map_len, int depth, int is_stream)
{
    if (depth > 64)
        return 0;
    if (pdf_is_indirect(ctx, a) || pdf_is_indirect(ctx, b)) {
        if (!pdf_is_indirect(ctx, a) || !pdf_is_indirect(ctx, b))
            return 0;
        const int n = pdf_to_num(ctx, a);
        return n > 0 && n < map_len && map[n] != 0 && map[n] == pdf_to_num(ctx, b);
    }
    if (pdf_is_dict(ctx, a)) {
        if (!pdf_is_dict(ctx, b))
            return 0;
        int counted = 0;
        for (int i = 0; i < pdf_dict_len(ctx, a); ++i) {
            pdf_obj* key = pdf_dict_get_key(ctx, a, i);
            // A stream's length is compared through its bytes; it may be direct on one side.
            if (is_stream && pdf_name_eq(ctx, key, PDF_NAME(Length)))
                continue;
            ++counted;
            pdf_obj* other = pdf_dict_get(ctx, b, key);
            if (!other || !same_object(ctx, pdf_dict_get_val(ctx, a, i), other, map, map_len, depth + 1, 0))
                return 0;
        }
        const int others = pdf_dict_len(ctx, b) - (is_stream && pdf_dict_get(ctx, b, PDF_NAME(Length)) ? 1 : 0);
        return counted == others;
    }
    if (pdf_is_array(ctx, a)) {
        const int n = pdf_array_len(ctx, a);
        if (!pdf_is_array(ctx, b) || pdf_array_len(ctx, b) != n)
            return 0;
        for (int i = 0; i < n; ++i) {
            if (!same_object(ctx, pdf_array_get(ctx, a, i), pdf_array_get(ctx, b, i), map, map_len, depth + 1, 0))
                return 0;
        }
        return 1;
    }
    return !pdf_objcmp(ctx, a, b);
}

int same_stream_bytes(fz_context* ctx, pdf_document* a, int num_a, pdf_document* b, int num_b)
{
    fz_buffer* x = nullptr;
    fz_buffer* y = nullptr;
    int same = 0;
    fz_var(x);
    fz_var(y);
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

// Keeps the pairs (copy's number, original's number) whose original still exists with the
// same content and refers only to kept originals; the others get 0 as their original.
void keep_unchanged(fz_context* ctx, pdf_document* copy, pdf_document* original, int* pairs, int count, int* map,
                    int map_len)
{
    const int copy_len = pdf_xref_len(ctx, copy);
    const int original_len = pdf_xref_len(ctx, original);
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
    for (int changed = 1; changed;) {
        changed = 0;
        for (int k = 0; k < count; ++k) {
            if (!pairs[2 * k + 1])
                continue;
            const int from = pairs[2 * k];
            const int to = pairs[2 * k + 1];
            pdf_obj* a = pdf_load_object(ctx, copy, from);
            pdf_obj* b = nullptr;
            int same = 0;
            fz_var(b);
            fz_var(same);
            fz_try(ctx) {
                b = pdf_load_object(ctx, original, to);
                same = same_object(ctx, a, b, map, map_len, 0, pdf_obj_num_is_stream(ctx, copy, from));
            }
            fz_always(ctx) {
                pdf_drop_obj(ctx, a);
                pdf_drop_obj(ctx, b);
            }
            fz_catch(ctx) {
                fz_ignore_error(ctx);
                same = 0;
            }
            if (!same) {
                pairs[2 * k + 1] = 0;
                map[from] = 0;
                changed = 1;
            }
        }
    }
}

void relink_dest(fz_context* ctx, pdf_document* doc, pdf_obj* dest, int page_count)
{
    if (!pdf_is_array(ctx, dest) || !pdf_is_int(ctx, pdf_array_get(ctx, dest, 0)))
        return;
    const int n = pdf_array_get_int(ctx, dest, 0);
    if (n >= 0 && n < page_count)
        pdf_array_put(ctx, dest, 0, pdf_lookup_page_obj(ctx, doc, n));
}

}  // namespace

void copy_pages(const Document& dst, const Document& src, const QList<int>& pages, const QList<int>& positions,
                OutsideTargets outside, const CopyMemory& memory)
{
    if (pages.size() != positions.size())
        throw MupdfError(0, QStringLiteral("Page copy positions do not match the pages."));
    if (pages.isEmpty())
        return;
    dst.check_page_tree();
    src.check_page_tree();
    const std::vector<int> from(pages.begin(), pages.end());
    const std::vector<int> at(positions.begin(), positions.end());
    std::vector<int> reuse;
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
    guarded([&](fz_context* c) { run_copy(c, &job); },
            [&](fz_context* c) {
                detail::put_back_labels(c, job.state.dst, &job.labels);
                fz_free(c, job.state.memo);
                fz_free(c, job.repeat_memo);
                fz_free(c, job.dst_nums);
            });
    if (memory.record) {
        memory.record->clear();
        for (int i = 1; i < int(memo_out.size()); ++i) {
            if (memo_out[size_t(i)])
                memory.record->append({memo_out[size_t(i)], i});
        }
    }
}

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

QList<Obj> copy_objects(const Document& dst, const Document& src, const QList<Obj>& objects)
{
    std::vector<pdf_obj*> from;
    for (const Obj& o : objects)
        from.push_back(o.raw());
    std::vector<pdf_obj*> out(from.size(), nullptr);
    CopyState s;
    s.src = src.pdf();
    s.dst = dst.pdf();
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
