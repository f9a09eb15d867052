/*
 * Edits the page-label number tree, whose /Nums array alternates a start page and that range's
 * label dictionary. Callers take the labels out of the catalog into a HeldLabels, edit the held
 * object and put it back. The editing functions first have flat_nums gather any /Kids into one
 * array on the labels object, so that ranges can be handled as pairs by position. MuPDF errors
 * pass through to the caller's guarded block, whose cleanup restores the labels.
 */
#include "core/mupdf/pages_labels.h"

namespace vivuruzoriz::mupdf::detail {
namespace {

// Each node once: a damaged tree may name one node many times, or loop. The walk keeps its
// own list of nodes (freed by the caller), never a C stack frame per level.
struct NodeStack {
    // The nodes are borrowed from the tree; only the array is allocated.
    pdf_obj** items = nullptr;
    int len = 0;
    int cap = 0;
};

void collect_nums(fz_context* c, pdf_obj* top, pdf_obj* out, pdf_mark_bits* seen, NodeStack* st)
{
    const auto push = [&](pdf_obj* node) {
        if (st->len == st->cap) {
            const int cap = st->cap ? st->cap * 2 : 32;
            st->items = static_cast<pdf_obj**>(fz_realloc(c, st->items, size_t(cap) * sizeof(pdf_obj*)));
            // Set after the reallocation, so that a throw leaves the old array and its capacity
            // consistent for the caller to free.
            st->cap = cap;
        }
        st->items[st->len++] = node;
    };
    push(top);
    while (st->len > 0) {
        pdf_obj* node = st->items[--st->len];
        if (!pdf_is_dict(c, node) || (seen && pdf_mark_bits_set(c, seen, node)))
            continue;
        pdf_obj* nums = pdf_dict_get(c, node, PDF_NAME(Nums));
        // A start without a label dictionary after it is skipped.
        for (int i = 0; i + 1 < pdf_array_len(c, nums); i += 2) {
            pdf_array_push(c, out, pdf_array_get(c, nums, i));
            pdf_array_push(c, out, pdf_array_get(c, nums, i + 1));
        }
        pdf_obj* kids = pdf_dict_get(c, node, PDF_NAME(Kids));
        // Pushed last to first, so that the nodes are popped in document order and the gathered
        // starts keep their order.
        for (int i = pdf_array_len(c, kids) - 1; i >= 0; --i)
            push(pdf_array_get(c, kids, i));
    }
}

// One flat /Nums array (a number tree with kids is gathered into it).
pdf_obj* flat_nums(fz_context* c, pdf_obj* labels)
{
    // The result is borrowed from labels and may be null, which the callers' loops treat as an
    // empty array.
    if (!pdf_dict_get(c, labels, PDF_NAME(Kids)))
        return pdf_dict_get(c, labels, PDF_NAME(Nums));
    pdf_document* doc = pdf_get_bound_document(c, labels);
    pdf_obj* nums = pdf_new_array(c, doc, 8);
    pdf_mark_bits* seen = nullptr;
    NodeStack stack;
    NodeStack* st = &stack;
    // Keeps the value of seen reliable in the cleanup after a throw. The stack needs no such call,
    // being changed through its address.
    fz_var(seen);
    fz_try(c) {
        seen = doc ? pdf_new_mark_bits(c, doc) : nullptr;
        collect_nums(c, labels, nums, seen, st);
        // The dictionary takes its own reference, so the array outlives the drop below.
        pdf_dict_put(c, labels, PDF_NAME(Nums), nums);
        pdf_dict_del(c, labels, PDF_NAME(Kids));
        pdf_dict_del(c, labels, PDF_NAME(Limits));
    }
    fz_always(c) {
        fz_free(c, st->items);
        pdf_drop_mark_bits(c, seen);
        pdf_drop_obj(c, nums);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
    return pdf_dict_get(c, labels, PDF_NAME(Nums));
}

}  // namespace

void take_labels(fz_context* c, pdf_document* doc, HeldLabels* held)
{
    pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
    // The extra reference keeps the labels alive once the catalog entry is gone. taken is set
    // before the deletion, so a throw there still leads to a restore.
    held->labels = pdf_keep_obj(c, pdf_dict_get(c, root, PDF_NAME(PageLabels)));
    held->taken = 1;
    pdf_dict_del(c, root, PDF_NAME(PageLabels));
}

void put_back_labels(fz_context* c, pdf_document* doc, HeldLabels* held)
{
    if (!held->taken)
        return;
    pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
    // held is emptied before anything can throw, so a second call neither restores nor drops the
    // labels again.
    pdf_obj* keep = held->labels;
    held->labels = nullptr;
    held->taken = 0;
    fz_try(c) {
        if (keep)
            pdf_dict_put(c, root, PDF_NAME(PageLabels), keep);
        else
            pdf_dict_del(c, root, PDF_NAME(PageLabels));
    }
    fz_always(c) {
        pdf_drop_obj(c, keep);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
}

void shift_labels_inserted(fz_context* c, pdf_obj* labels, int index, int count)
{
    if (!labels)
        return;
    pdf_obj* nums = flat_nums(c, labels);
    for (int i = 0; i + 1 < pdf_array_len(c, nums); i += 2) {
        const int start = pdf_array_get_int(c, nums, i);
        // Inserting 2 pages at 0 turns starts 0 and 5 into 0 and 7, so the new pages join the
        // first range.
        if (start != 0 && start >= index)
            pdf_array_put_int(c, nums, i, start + count);
    }
}

void move_label_start(fz_context* c, pdf_obj* labels, int from, int to)
{
    if (!labels || from == to)
        return;
    pdf_obj* nums = flat_nums(c, labels);
    const int low = from < to ? from : to;
    const int high = from < to ? to : from;
    // The write waits until the whole array has been checked. Moving 4 to 6 among starts 0, 4, 9
    // gives 0, 6, 9; a range already at 5 or 6 leaves everything as it was.
    int at = -1;
    for (int i = 0; i + 1 < pdf_array_len(c, nums); i += 2) {
        const int start = pdf_array_get_int(c, nums, i);
        if (start == from)
            at = i;
        else if (start >= low && start <= high)
            return;
    }
    if (at >= 0)
        pdf_array_put_int(c, nums, at, to);
}

void shift_labels_deleted(fz_context* c, pdf_obj* labels, const int* deleted, int n)
{
    if (!labels)
        return;
    pdf_obj* nums = flat_nums(c, labels);
    // The result is built apart, so nums stays whole until the new array replaces it.
    pdf_obj* out = pdf_new_array(c, pdf_get_bound_document(c, labels), pdf_array_len(c, nums));
    fz_try(c) {
        for (int i = 0; i + 1 < pdf_array_len(c, nums); i += 2) {
            const int start = pdf_array_get_int(c, nums, i);
            int before = 0;
            // A range starting on a deleted page does not count that page, so it passes to the
            // next page left. With pages 2 and 3 deleted, starts 0, 2, 4 become 0, 2, 2, and the
            // pair from 4 replaces the one from 2.
            while (before < n && deleted[before] < start)
                ++before;
            const int moved = start - before;
            const int len = pdf_array_len(c, out);
            if (len >= 2 && pdf_array_get_int(c, out, len - 2) == moved) {
                pdf_array_delete(c, out, len - 1);
                pdf_array_delete(c, out, len - 2);
            }
            pdf_array_push_int(c, out, moved);
            pdf_array_push(c, out, pdf_array_get(c, nums, i + 1));
        }
        pdf_dict_put(c, labels, PDF_NAME(Nums), out);
    }
    fz_always(c) {
        pdf_drop_obj(c, out);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
}

}  // namespace vivuruzoriz::mupdf::detail
