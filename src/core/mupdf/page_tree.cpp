// Checking and mending the page tree before anything trusts its /Count: MuPDF sizes its
// page map by the root's /Count and follows /Kids and /Parent as it finds them.
#include "core/mupdf/document.h"
#include "core/mupdf/guard.h"
#include "core/base/error_log.h"

namespace vivuruzoriz::mupdf {
namespace {

struct Node {
    pdf_obj* obj;  // kept: the walk may let go of the array that listed it
    int parent;    // index of the node that listed it, -1 for the root
    int leaves;
    int is_leaf;
    int annotated;  // a page with annotations other than links (noted when asked)
};

// What one walk over the page tree holds: the nodes reached, their order and what is left
// to walk. Plain storage the walk grows; the caller frees it (free_walk) however the walk
// ends.
struct TreeWalk {
    Node* nodes = nullptr;
    int count = 0;
    int cap = 0;
    int* seen = nullptr;  // by object number: 1 an inner node, 2 a page
    int xref_len = 0;
    int* stack = nullptr;  // nodes still to walk
    int top = 0;
    int stack_cap = 0;
    int* order = nullptr;  // nodes as walked
    int ordered = 0;
    int order_cap = 0;
    int damaged = 0;
};

// How many nodes the walk takes between lettings go of what it parsed: a few hundred
// pages' objects at a time.
constexpr int DROP_EVERY = 256;

// Whether the page holds an annotation other than a link; one that cannot be read counts.
int has_marks(fz_context* c, pdf_obj* page)
{
    int marked = 0;
    fz_var(marked);
    fz_try(c) {
        pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
        const int len = pdf_array_len(c, annots);
        for (int j = 0; j < len && !marked; ++j) {
            pdf_obj* annot = pdf_array_get(c, annots, j);
            marked = !pdf_is_dict(c, annot) ||
                     !pdf_name_eq(c, pdf_dict_get(c, annot, PDF_NAME(Subtype)), PDF_NAME(Link));
        }
    }
    fz_catch(c) {
        fz_ignore_error(c);
        marked = 1;
    }
    return marked;
}

// Reads `count` bytes as one big-endian number; -1 when the stream ends first.
int64_t read_field(fz_context* c, fz_stream* stm, int count)
{
    int64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int b = fz_read_byte(c, stm);
        if (b < 0)
            return -1;
        value = (value << 8) | b;
    }
    return value;
}

// The row of number `num` in the cross-reference stream `xref` (object `num` itself): 1
// with *objstm and *index set when it says the number is kept in an object stream.
int packed_row(fz_context* c, pdf_document* doc, pdf_obj* xref, int num, int* objstm, int* index)
{
    pdf_obj* w = pdf_dict_get(c, xref, PDF_NAME(W));
    const int w0 = pdf_array_get_int(c, w, 0);
    const int w1 = pdf_array_get_int(c, w, 1);
    const int w2 = pdf_array_get_int(c, w, 2);
    if (pdf_array_len(c, w) < 3 || w0 < 0 || w0 > 8 || w1 < 1 || w1 > 8 || w2 < 0 || w2 > 8)
        return 0;
    pdf_obj* sections = pdf_dict_get(c, xref, PDF_NAME(Index));
    const int pairs = pdf_is_array(c, sections) ? pdf_array_len(c, sections) / 2 : 1;
    int64_t row = -1;
    int64_t before = 0;
    for (int t = 0; t < pairs && row < 0; ++t) {
        const int start = sections ? pdf_array_get_int(c, sections, 2 * t) : 0;
        const int count = sections ? pdf_array_get_int(c, sections, 2 * t + 1)
                                   : pdf_dict_get_int(c, xref, PDF_NAME(Size));
        if (start < 0 || count < 0)
            return 0;
        if (num >= start && num - start < count)
            row = before + (num - start);
        before += count;
    }
    if (row < 0)
        return 0;
    int found = 0;
    fz_stream* stm = pdf_open_stream_number(c, doc, num);
    fz_try(c) {
        const int64_t width = w0 + w1 + w2;
        if (int64_t(fz_skip(c, stm, size_t(row * width))) == row * width) {
            const int64_t type = w0 ? read_field(c, stm, w0) : 1;
            const int64_t in = read_field(c, stm, w1);
            const int64_t at = w2 ? read_field(c, stm, w2) : 0;
            if (type == 2 && in > 0 && in != num && in < pdf_xref_len(c, doc) && at >= 0 && at < 0x7fffffff) {
                *objstm = int(in);
                *index = int(at);
                found = 1;
            }
        }
    }
    fz_always(c) {
        fz_drop_stream(c, stm);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
    return found;
}

// Object `index` of object stream `objstm`, when it is object `num`; null otherwise.
pdf_obj* packed_object(fz_context* c, pdf_document* doc, int objstm, int index, int num)
{
    pdf_obj* dict = pdf_load_object(c, doc, objstm);
    const int is_objstm = pdf_name_eq(c, pdf_dict_get(c, dict, PDF_NAME(Type)), PDF_NAME(ObjStm));
    const int count = pdf_dict_get_int(c, dict, PDF_NAME(N));
    const int first = pdf_dict_get_int(c, dict, PDF_NAME(First));
    pdf_drop_obj(c, dict);
    if (!is_objstm || index >= count || first < 0)
        return nullptr;
    pdf_obj* obj = nullptr;
    fz_stream* stm = nullptr;
    pdf_lexbuf buf;
    pdf_lexbuf_init(c, &buf, PDF_LEXBUF_SMALL);
    fz_var(obj);
    fz_var(stm);
    fz_try(c) {
        stm = pdf_open_stream_number(c, doc, objstm);
        int64_t number = -1;
        int64_t offset = -1;
        for (int i = 0; i <= index; ++i) {
            if (pdf_lex(c, stm, &buf) != PDF_TOK_INT)
                break;
            number = buf.i;
            if (pdf_lex(c, stm, &buf) != PDF_TOK_INT)
                break;
            offset = buf.i;
            if (i < index)
                number = offset = -1;
        }
        const int64_t skip = int64_t(first) + offset - fz_tell(c, stm);
        if (number == num && offset >= 0 && skip >= 0 && int64_t(fz_skip(c, stm, size_t(skip))) == skip)
            obj = pdf_parse_stm_obj(c, doc, stm, &buf);
    }
    fz_always(c) {
        fz_drop_stream(c, stm);
        pdf_lexbuf_fin(c, &buf);
    }
    fz_catch(c) {
        pdf_drop_obj(c, obj);
        fz_rethrow(c);
    }
    return obj;
}

// MuPDF takes a cross-reference stream's object number for the stream itself, whatever the
// stream's own row says. A writer that reused that number for an object it stored in an
// object stream, and listed it so, leaves the object hidden from MuPDF while other readers
// find it (a page, typically, then missing from the page tree). Each such object is read
// from its object stream and gets its number back. Returns how many did.
int restore_hidden(fz_context* c, pdf_document* doc)
{
    // Noted first: giving a number back adds a section of changes to the list walked.
    constexpr int MOST = 16;
    int nums[MOST];
    int objstms[MOST];
    int indexes[MOST];
    int found = 0;
    for (int s = 0; s < doc->num_xref_sections && found < MOST; ++s) {
        pdf_obj* xref = doc->xref_sections[s].trailer;
        const int num = pdf_obj_parent_num(c, xref);
        if (num <= 0 || !pdf_name_eq(c, pdf_dict_get(c, xref, PDF_NAME(Type)), PDF_NAME(XRef)))
            continue;
        if (packed_row(c, doc, xref, num, &objstms[found], &indexes[found]))
            nums[found++] = num;
    }
    int restored = 0;
    for (int i = 0; i < found; ++i) {
        // Only where MuPDF still reads the stream under that number: a later section may
        // have given the number to something else.
        pdf_obj* now = pdf_load_object(c, doc, nums[i]);
        const int shadowed = pdf_obj_num_is_stream(c, doc, nums[i]) &&
                             pdf_name_eq(c, pdf_dict_get(c, now, PDF_NAME(Type)), PDF_NAME(XRef));
        pdf_drop_obj(c, now);
        if (!shadowed)
            continue;
        pdf_obj* obj = packed_object(c, doc, objstms[i], indexes[i], nums[i]);
        if (!obj)
            continue;
        fz_try(c) {
            if (pdf_is_dict(c, obj) || pdf_is_array(c, obj)) {
                pdf_update_object(c, doc, nums[i], obj);
                ++restored;
            }
        }
        fz_always(c) {
            pdf_drop_obj(c, obj);
        }
        fz_catch(c) {
            fz_rethrow(c);
        }
    }
    return restored;
}

// A copy of the direct object `src` whose direct dictionaries and arrays are copied too and
// whose references stay references. Over an explicit stack: a file may nest direct objects
// deeply.
pdf_obj* copy_direct(fz_context* c, pdf_document* doc, pdf_obj* src)
{
    if (pdf_is_indirect(c, src) || (!pdf_is_dict(c, src) && !pdf_is_array(c, src)))
        return pdf_keep_obj(c, src);
    struct Pair {
        pdf_obj* from;
        pdf_obj* to;
    };
    pdf_obj* root = pdf_is_dict(c, src) ? pdf_new_dict(c, doc, pdf_dict_len(c, src))
                                        : pdf_new_array(c, doc, pdf_array_len(c, src));
    int cap = 16;
    Pair* stack = nullptr;
    fz_var(stack);
    fz_try(c) {
        stack = static_cast<Pair*>(fz_malloc(c, size_t(cap) * sizeof(Pair)));
        int top = 0;
        stack[top++] = Pair{src, root};
        while (top > 0) {
            const Pair at = stack[--top];
            const int is_dict = pdf_is_dict(c, at.from);
            const int n = is_dict ? pdf_dict_len(c, at.from) : pdf_array_len(c, at.from);
            for (int i = 0; i < n; ++i) {
                pdf_obj* value = is_dict ? pdf_dict_get_val(c, at.from, i) : pdf_array_get(c, at.from, i);
                const int nested = !pdf_is_indirect(c, value) && (pdf_is_dict(c, value) || pdf_is_array(c, value));
                pdf_obj* out = !nested                     ? pdf_keep_obj(c, value)
                               : pdf_is_dict(c, value) ? pdf_new_dict(c, doc, pdf_dict_len(c, value))
                                                       : pdf_new_array(c, doc, pdf_array_len(c, value));
                if (is_dict)
                    pdf_dict_put_drop(c, at.to, pdf_dict_get_key(c, at.from, i), out);
                else
                    pdf_array_push_drop(c, at.to, out);
                if (!nested)
                    continue;
                if (top == cap) {
                    cap *= 2;
                    stack = static_cast<Pair*>(fz_realloc(c, stack, size_t(cap) * sizeof(Pair)));
                }
                stack[top++] = Pair{value, out};  // `out` lives on in its parent
            }
        }
    }
    fz_always(c) {
        fz_free(c, stack);
    }
    fz_catch(c) {
        pdf_drop_obj(c, root);
        fz_rethrow(c);
    }
    return root;
}

// copy_direct() of what `ref` holds, as a new object; its reference.
pdf_obj* add_copy(fz_context* c, pdf_document* doc, pdf_obj* ref)
{
    pdf_obj* copy = copy_direct(c, doc, pdf_resolve_indirect(c, ref));
    pdf_obj* added = nullptr;
    fz_try(c) {
        added = pdf_add_object(c, doc, copy);
    }
    fz_always(c) {
        pdf_drop_obj(c, copy);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
    return added;
}

// A new stream holding what the stream `ref` holds, encoded as it is.
pdf_obj* copy_stream(fz_context* c, pdf_document* doc, pdf_obj* ref)
{
    fz_buffer* data = pdf_load_raw_stream(c, ref);
    pdf_obj* dict = nullptr;
    pdf_obj* added = nullptr;
    fz_var(dict);
    fz_try(c) {
        dict = copy_direct(c, doc, pdf_resolve_indirect(c, ref));
        added = pdf_add_stream(c, doc, data, dict, 1);
    }
    fz_always(c) {
        fz_drop_buffer(c, data);
        pdf_drop_obj(c, dict);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
    return added;
}

// The annotation's appearance streams become its own: the markup and form writers rewrite
// an appearance stream in place.
void own_appearances(fz_context* c, pdf_document* doc, pdf_obj* annot)
{
    pdf_obj* ap = pdf_dict_get(c, annot, PDF_NAME(AP));
    if (!pdf_is_dict(c, ap))
        return;
    if (pdf_is_indirect(c, ap)) {
        pdf_dict_put_drop(c, annot, PDF_NAME(AP), copy_direct(c, doc, pdf_resolve_indirect(c, ap)));
        ap = pdf_dict_get(c, annot, PDF_NAME(AP));
    }
    for (int i = 0; i < pdf_dict_len(c, ap); ++i) {
        pdf_obj* look = pdf_dict_get_val(c, ap, i);
        if (pdf_is_stream(c, look)) {
            pdf_dict_put_drop(c, ap, pdf_dict_get_key(c, ap, i), copy_stream(c, doc, look));
            continue;
        }
        if (!pdf_is_dict(c, look))
            continue;
        if (pdf_is_indirect(c, look)) {
            pdf_dict_put_drop(c, ap, pdf_dict_get_key(c, ap, i), copy_direct(c, doc, pdf_resolve_indirect(c, look)));
            look = pdf_dict_get_val(c, ap, i);
        }
        for (int j = 0; j < pdf_dict_len(c, look); ++j) {
            pdf_obj* state = pdf_dict_get_val(c, look, j);
            if (pdf_is_stream(c, state))
                pdf_dict_put_drop(c, look, pdf_dict_get_key(c, look, j), copy_stream(c, doc, state));
        }
    }
}

// The copied page `page` (already an object, `self` its reference) gets an /Annots array of
// its own holding copies of the annotations, each naming it as its page; links between
// them (a note's pop-up, a reply) point at the copies. A widget that is a field of its own
// stays shared: a copy would be a second field of the same name; one of a field with
// several widgets is copied and listed among the field's widgets.
void own_annots(fz_context* c, pdf_document* doc, pdf_obj* page, pdf_obj* self)
{
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    if (!pdf_is_array(c, annots))
        return;
    const int n = pdf_array_len(c, annots);
    pdf_obj* fresh = pdf_new_array(c, doc, n);
    int* from = nullptr;
    pdf_obj** to = nullptr;
    fz_var(from);
    fz_var(to);
    fz_try(c) {
        from = static_cast<int*>(fz_calloc(c, size_t(n) + 1, sizeof(int)));
        to = static_cast<pdf_obj**>(fz_calloc(c, size_t(n) + 1, sizeof(pdf_obj*)));
        for (int j = 0; j < n; ++j) {
            pdf_obj* annot = pdf_array_get(c, annots, j);
            pdf_obj* dict = pdf_resolve_indirect(c, annot);
            const int field_itself = pdf_name_eq(c, pdf_dict_get(c, dict, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
                                     !pdf_is_dict(c, pdf_dict_get(c, dict, PDF_NAME(Parent)));
            if (!pdf_is_dict(c, dict) || pdf_is_stream(c, annot) || field_itself) {
                pdf_array_push(c, fresh, annot);
                continue;
            }
            to[j] = add_copy(c, doc, annot);
            from[j] = pdf_is_indirect(c, annot) ? pdf_to_num(c, annot) : 0;
            pdf_obj* copy = pdf_resolve_indirect(c, to[j]);
            pdf_dict_put(c, copy, PDF_NAME(P), self);
            own_appearances(c, doc, copy);
            pdf_array_push(c, fresh, to[j]);
            if (pdf_name_eq(c, pdf_dict_get(c, copy, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
                pdf_obj* kids = pdf_dict_get(c, pdf_dict_get(c, copy, PDF_NAME(Parent)), PDF_NAME(Kids));
                if (pdf_is_array(c, kids))
                    pdf_array_push(c, kids, to[j]);
            }
        }
        pdf_obj* const links[] = {PDF_NAME(Popup), PDF_NAME(Parent), PDF_NAME(IRT)};
        for (int j = 0; j < n; ++j) {
            if (!to[j])
                continue;
            pdf_obj* copy = pdf_resolve_indirect(c, to[j]);
            for (pdf_obj* key : links) {
                pdf_obj* other = pdf_dict_get(c, copy, key);
                const int num = pdf_is_indirect(c, other) ? pdf_to_num(c, other) : 0;
                for (int k = 0; k < n && num > 0; ++k) {
                    if (to[k] && from[k] == num) {
                        pdf_dict_put(c, copy, key, to[k]);
                        break;
                    }
                }
            }
        }
        pdf_dict_put(c, page, PDF_NAME(Annots), fresh);
    }
    fz_always(c) {
        for (int j = 0; to && j < n; ++j)
            pdf_drop_obj(c, to[j]);
        fz_free(c, to);
        fz_free(c, from);
        pdf_drop_obj(c, fresh);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
}

// A page the tree lists again becomes a page of its own (as qpdf makes it), so that a
// change to one listing (its rotation, a note) does not show on the other: a copy of its
// dictionary under `parent`, with annotations of its own. Content streams and resources
// stay shared: changing a page's contents writes new streams.
pdf_obj* split_page(fz_context* c, pdf_document* doc, pdf_obj* page, pdf_obj* parent)
{
    pdf_obj* ref = add_copy(c, doc, page);
    fz_try(c) {
        pdf_obj* copy = pdf_resolve_indirect(c, ref);
        if (pdf_is_indirect(c, parent))
            pdf_dict_put(c, copy, PDF_NAME(Parent), parent);
        own_annots(c, doc, copy, ref);
    }
    fz_catch(c) {
        pdf_drop_obj(c, ref);
        fz_rethrow(c);
    }
    return ref;
}

// A catalog whose /Pages is the one page itself (other readers show that page): a page
// tree node is put above it. Returns 1 when it did.
int put_node_above_lone_page(fz_context* c, pdf_document* doc)
{
    pdf_obj* catalog = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
    pdf_obj* page = pdf_dict_get(c, catalog, PDF_NAME(Pages));
    if (!pdf_is_dict(c, page) || pdf_is_stream(c, page) || pdf_is_array(c, pdf_dict_get(c, page, PDF_NAME(Kids))) ||
        !pdf_name_eq(c, pdf_dict_get(c, page, PDF_NAME(Type)), PDF_NAME(Page)))
        return 0;
    pdf_obj* page_ref = nullptr;
    pdf_obj* node = nullptr;
    pdf_obj* node_ref = nullptr;
    fz_var(page_ref);
    fz_var(node);
    fz_var(node_ref);
    fz_try(c) {
        page_ref = pdf_is_indirect(c, page) ? pdf_keep_obj(c, page) : pdf_add_object(c, doc, page);
        node = pdf_new_dict(c, doc, 3);
        pdf_dict_put(c, node, PDF_NAME(Type), PDF_NAME(Pages));
        pdf_dict_put_int(c, node, PDF_NAME(Count), 1);
        pdf_array_push(c, pdf_dict_put_array(c, node, PDF_NAME(Kids), 1), page_ref);
        node_ref = pdf_add_object(c, doc, node);
        pdf_dict_put(c, pdf_resolve_indirect(c, page_ref), PDF_NAME(Parent), node_ref);
        pdf_dict_put(c, catalog, PDF_NAME(Pages), node_ref);
    }
    fz_always(c) {
        pdf_drop_obj(c, page_ref);
        pdf_drop_obj(c, node);
        pdf_drop_obj(c, node_ref);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
    return 1;
}

int same_object(fz_context* c, pdf_obj* a, pdf_obj* b)
{
    if (pdf_is_indirect(c, a) && pdf_is_indirect(c, b))
        return pdf_to_num(c, a) == pdf_to_num(c, b);
    return pdf_resolve_indirect(c, a) == pdf_resolve_indirect(c, b);
}

// Room for one more entry in *list, which holds `used` of *cap.
template <class T>
void make_room(fz_context* c, T** list, int used, int* cap)
{
    if (used < *cap)
        return;
    *cap *= 2;
    *list = static_cast<T*>(fz_realloc(c, *list, size_t(*cap) * sizeof(T)));
}

// Lets go of what a walk holds; safe on a walk cut short anywhere.
void free_walk(fz_context* c, TreeWalk* w)
{
    for (int i = 0; i < w->count; ++i)
        pdf_drop_obj(c, w->nodes[i].obj);
    fz_free(c, w->nodes);
    fz_free(c, w->seen);
    fz_free(c, w->stack);
    fz_free(c, w->order);
}

// The root `pages` as the walk's first node, the one to walk first.
void start_walk(fz_context* c, pdf_document* doc, TreeWalk* w, pdf_obj* pages)
{
    w->xref_len = pdf_xref_len(c, doc);
    w->seen = static_cast<int*>(fz_calloc(c, size_t(w->xref_len) + 1, sizeof(int)));
    w->cap = 256;
    w->nodes = static_cast<Node*>(fz_malloc(c, size_t(w->cap) * sizeof(Node)));
    if (pdf_is_indirect(c, pages)) {
        const int num = pdf_to_num(c, pages);
        if (num > 0 && num < w->xref_len)
            w->seen[num] = 1;
    }
    if (pdf_dict_get(c, pages, PDF_NAME(Parent)))
        w->damaged = 1;
    w->nodes[w->count++] = Node{pdf_keep_obj(c, pages), -1, 0, 0, 0};
    w->stack_cap = 256;
    w->stack = static_cast<int*>(fz_malloc(c, size_t(w->stack_cap) * sizeof(int)));
    w->stack[w->top++] = 0;
    w->order_cap = 256;
    w->order = static_cast<int*>(fz_malloc(c, size_t(w->order_cap) * sizeof(int)));
}

// Adds the kids of node `at` (its /Kids array) to the walk's nodes, in order.
void list_kids(fz_context* c, pdf_document* doc, TreeWalk* w, int at, pdf_obj* kids)
{
    pdf_obj* node = w->nodes[at].obj;
    const int n = pdf_array_len(c, kids);
    for (int i = 0; i < n; ++i) {
        pdf_obj* kid = pdf_array_get(c, kids, i);
        // A stream is never a page: mending must not write into it (a
        // cross-reference stream's dictionary is the trailer).
        if (!pdf_is_dict(c, kid) || pdf_is_stream(c, kid)) {
            w->damaged = 1;
            continue;
        }
        int fresh = 0;
        if (!pdf_is_indirect(c, kid)) {
            // Other readers take a page written right inside /Kids; it becomes an
            // object of its own so that it can be named (links, undo steps, /Parent).
            pdf_obj* ref = pdf_add_object(c, doc, kid);
            pdf_array_put_drop(c, kids, i, ref);
            kid = pdf_array_get(c, kids, i);
            fresh = 1;
            w->damaged = 1;
        }
        const int num = pdf_to_num(c, kid);
        // A page may be listed twice (MuPDF's own de-duplication shares identical
        // pages): each listing after the first gets its own copy. An inner node seen
        // again is a cycle or a shared subtree.
        const int leaf = !pdf_is_array(c, pdf_dict_get(c, kid, PDF_NAME(Kids))) ||
                         pdf_name_eq(c, pdf_dict_get(c, kid, PDF_NAME(Type)), PDF_NAME(Page));
        if (!fresh) {
            if (num <= 0 || num >= w->xref_len || (w->seen[num] && !(leaf && w->seen[num] == 2))) {
                w->damaged = 1;
                continue;
            }
            if (w->seen[num]) {
                pdf_array_put_drop(c, kids, i, split_page(c, doc, kid, node));
                kid = pdf_array_get(c, kids, i);
            }
            w->seen[num] = leaf ? 2 : 1;
        }
        if (!same_object(c, pdf_dict_get(c, kid, PDF_NAME(Parent)), node))
            w->damaged = 1;
        make_room(c, &w->nodes, w->count, &w->cap);
        w->nodes[w->count++] = Node{pdf_keep_obj(c, kid), at, 0, 0, 0};
    }
}

// Pre-order over an explicit stack of node indices; children are listed in order.
void walk_nodes(fz_context* c, pdf_document* doc, TreeWalk* w, int lean)
{
    while (w->top > 0) {
        // Only the nodes' own references are held across this.
        if (lean && w->ordered > 0 && w->ordered % DROP_EVERY == 0)
            drop_cached_objects(c, doc, nullptr);
        const int at = w->stack[--w->top];
        make_room(c, &w->order, w->ordered, &w->order_cap);
        w->order[w->ordered++] = at;
        pdf_obj* node = w->nodes[at].obj;
        pdf_obj* kids = pdf_dict_get(c, node, PDF_NAME(Kids));
        pdf_obj* type = pdf_dict_get(c, node, PDF_NAME(Type));
        if (at != 0 && pdf_name_eq(c, type, PDF_NAME(Pages)) && !pdf_is_array(c, kids)) {
            w->damaged = 1;  // an empty inner node: neither a page nor a subtree
            continue;
        }
        if (at != 0 && (!pdf_is_array(c, kids) || pdf_name_eq(c, type, PDF_NAME(Page)))) {
            w->nodes[at].is_leaf = 1;
            w->nodes[at].leaves = 1;
            if (lean)
                w->nodes[at].annotated = has_marks(c, node);
            continue;
        }
        const int first_child = w->count;
        list_kids(c, doc, w, at, kids);
        // Pushed in reverse so the first kid is walked first.
        for (int k = w->count - 1; k >= first_child; --k) {
            make_room(c, &w->stack, w->top, &w->stack_cap);
            w->stack[w->top++] = k;
        }
    }
}

// Sums the pages below each node; a node whose /Count says otherwise makes the tree
// damaged.
void check_counts(fz_context* c, TreeWalk* w)
{
    // Children come after their parents in pre-order, so one backward pass sums them.
    for (int i = w->ordered - 1; i > 0; --i)
        w->nodes[w->nodes[w->order[i]].parent].leaves += w->nodes[w->order[i]].leaves;
    for (int i = 0; i < w->ordered && !w->damaged; ++i) {
        const Node& node = w->nodes[w->order[i]];
        if (!node.is_leaf && pdf_dict_get_int(c, node.obj, PDF_NAME(Count)) != node.leaves)
            w->damaged = 1;
    }
}

// has_marks() of each page, in the order of the leaves, as the mended tree lists them too.
void note_marks(fz_context* c, const TreeWalk* w, unsigned char** notes_out, int* noted_out)
{
    *notes_out = static_cast<unsigned char*>(fz_malloc(c, size_t(w->nodes[0].leaves) + 1));
    for (int i = 0; i < w->ordered; ++i)
        if (w->nodes[w->order[i]].is_leaf)
            (*notes_out)[(*noted_out)++] = static_cast<unsigned char>(w->nodes[w->order[i]].annotated);
}

// Every page found becomes a direct kid of the root `pages`, taking the attributes it
// inherited on its way; the damaged inner nodes are left for the writer's garbage
// collection.
void flatten_tree(fz_context* c, pdf_document* doc, pdf_obj* pages, const TreeWalk* w)
{
    pdf_obj* const inherited[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate)};
    const Node* nodes = w->nodes;
    pdf_obj* new_kids = pdf_new_array(c, doc, nodes[0].leaves);
    fz_try(c) {
        int pages_found = 0;
        for (int i = 0; i < w->ordered; ++i) {
            const Node& leaf = nodes[w->order[i]];
            if (!leaf.is_leaf) {
                if (w->order[i] != 0) {
                    // An inner node left behind must not carry the old links.
                    pdf_dict_del(c, leaf.obj, PDF_NAME(Kids));
                    pdf_dict_del(c, leaf.obj, PDF_NAME(Parent));
                }
                continue;
            }
            for (pdf_obj* name : inherited) {
                if (!pdf_dict_get(c, leaf.obj, name)) {
                    for (int up = leaf.parent; up >= 0; up = nodes[up].parent) {
                        pdf_obj* value = pdf_dict_get(c, nodes[up].obj, name);
                        if (value) {
                            pdf_dict_put(c, leaf.obj, name, value);
                            break;
                        }
                    }
                }
            }
            pdf_dict_put(c, leaf.obj, PDF_NAME(Parent), pages);
            pdf_array_push(c, new_kids, leaf.obj);
            ++pages_found;
        }
        pdf_dict_put(c, pages, PDF_NAME(Kids), new_kids);
        pdf_dict_put_int(c, pages, PDF_NAME(Count), pages_found);
        pdf_dict_del(c, pages, PDF_NAME(Parent));
    }
    fz_always(c) {
        pdf_drop_obj(c, new_kids);
    }
    fz_catch(c) {
        fz_rethrow(c);
    }
}

// Walks the tree once, each object at most once, so the work is bounded by the size of
// the file whatever /Count claims. Returns 1 when the tree had to be mended. `lean`: lets go
// of what it parsed as it walks and notes in *notes_out, page by page, has_marks(). What
// the walk holds stays in *w for the caller to free.
int mend_tree(fz_context* c, pdf_document* doc, TreeWalk* w, int lean, unsigned char** notes_out, int* noted_out)
{
    if (put_node_above_lone_page(c, doc))
        return 1;
    pdf_obj* pages = pdf_dict_getp(c, pdf_trailer(c, doc), "Root/Pages");
    if (!pdf_is_dict(c, pages) || !pdf_is_array(c, pdf_dict_get(c, pages, PDF_NAME(Kids))))
        return 0;  // not a page tree at all: MuPDF's own handling applies
    start_walk(c, doc, w, pages);
    walk_nodes(c, doc, w, lean);
    check_counts(c, w);
    if (lean)
        note_marks(c, w, notes_out, noted_out);
    if (w->damaged)
        flatten_tree(c, doc, pages, w);
    return w->damaged;
}

}  // namespace

void Document::restore_objects_hidden_by_xref_streams()
{
    if (!pdf_)
        return;
    pdf_document* p = pdf();
    try {
        guarded([&](fz_context* c) { restore_hidden(c, p); });
    } catch (const MupdfError&) {
        log_recovered(QStringLiteral("Reading an object hidden by a cross-reference stream"), std::current_exception(),
                      QStringLiteral("What cannot be read stays as MuPDF has it; the page tree check still runs."));
    }
}

bool Document::mend_page_tree(bool lean)
{
    if (!pdf_)
        return false;
    pdf_document* p = pdf();
    TreeWalk walk;
    unsigned char* notes = nullptr;
    int noted = 0;
    int mended = 0;
    bool done = false;
    guarded(
        [&](fz_context* c) {
            mended = mend_tree(c, p, &walk, lean, &notes, &noted);
            done = true;
        },
        [&](fz_context* c) {
            free_walk(c, &walk);
            if (!done)
                fz_free(c, notes);
        });
    page_tree_mended_ = page_tree_mended_ || mended != 0;
    if (notes) {
        QList<int> marked;
        for (int i = 0; i < noted; ++i)
            if (notes[i])
                marked.append(i);
        fz_free(ctx(), notes);
        // The notes follow the leaves as walked, as MuPDF counts pages too; should the two
        // ever disagree, the listings read the pages themselves.
        if (noted == page_count())
            noted_marks_ = std::move(marked);
    }
    return mended != 0;
}

}  // namespace vivuruzoriz::mupdf
