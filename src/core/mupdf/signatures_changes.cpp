/*
 * Grades what happened to a PDF after a signed revision by comparing objects that share a number
 * in the signed bytes and in the current document. changes_since walks the cross-reference
 * numbers, skips objects stored inside the signed bytes, and hands pairs that differ, and streams,
 * to classify. That picks a rule by the object's kind and leaves the detail to key_changes,
 * annots_change or appearance_owner. The results are merged by taking the highest level, and the
 * walk stops once OTHER is reached.
 */
#include "core/mupdf/signatures_changes.h"

#include "core/mupdf/guard.h"

namespace vivuruzoriz::mupdf {
namespace {

// The order is the severity: max_level and the loop in changes_since compare these as numbers. The
// result is cast straight to ChangeLevel, so both enums have to agree in their values.
enum { NONE = 0, LTV = 1, FORM = 2, ANNOTS = 3, OTHER = 4 };

int max_level(int a, int b) { return a > b ? a : b; }

int is_widget(fz_context* c, pdf_obj* o)
{
    return pdf_name_eq(c, pdf_dict_get(c, o, PDF_NAME(Subtype)), PDF_NAME(Widget));
}

// Subtype alone is not enough, because fonts and images carry it too; Rect tells an annotation
// from those.
int is_annot(fz_context* c, pdf_obj* o)
{
    return pdf_is_dict(c, o) && pdf_dict_get(c, o, PDF_NAME(Subtype)) && pdf_dict_get(c, o, PDF_NAME(Rect));
}

// A field may inherit FT from its parent, so a name together with Kids or Parent also counts. T by
// itself does not, since a plain annotation uses that key as well.
int is_field(fz_context* c, pdf_obj* o)
{
    return pdf_is_dict(c, o) && (pdf_dict_get(c, o, PDF_NAME(FT)) || is_widget(c, o) ||
                                 (pdf_dict_get(c, o, PDF_NAME(T)) &&
                                  (pdf_dict_get(c, o, PDF_NAME(Kids)) || pdf_dict_get(c, o, PDF_NAME(Parent)))));
}

int in_array(fz_context* c, pdf_obj* arr, pdf_obj* item)
{
    const int n = pdf_array_len(c, arr);
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = pdf_array_get(c, arr, i);
        // References match by object number, so an annotation whose content changed is still the
        // same member here; that change is judged at its own number. Direct items have no number
        // and are compared by value.
        if (pdf_is_indirect(c, item) ? pdf_to_num(c, x) == pdf_to_num(c, item) : !pdf_objcmp(c, x, item))
            return 1;
    }
    return 0;
}

// Annotations added to or removed from a list: widgets are form work, anything else
// annotation work.
int annots_change(fz_context* c, pdf_obj* before, pdf_obj* after)
{
    int level = NONE;
    // Pass 0 finds additions, pass 1 removals. From [5 0 R, 6 0 R] to [5 0 R, 9 0 R], pass 0
    // reports 9 and pass 1 reports 6. A missing array has length 0 and so acts as an empty one.
    for (int pass = 0; pass < 2; ++pass) {
        pdf_obj* a = pass ? before : after;
        pdf_obj* b = pass ? after : before;
        const int n = pdf_array_len(c, a);
        for (int i = 0; i < n; ++i) {
            pdf_obj* item = pdf_array_get(c, a, i);
            if (!in_array(c, b, item))
                level = max_level(level, is_widget(c, pdf_resolve_indirect(c, item)) ? FORM : ANNOTS);
        }
    }
    return level;
}

// Level of each differing key: `allowed` names the keys that make `level`, others OTHER.
int key_changes(fz_context* c, pdf_obj* before, pdf_obj* after, const char* const* allowed, int level)
{
    int result = NONE;
    // The second pass catches keys that exist only in the old dictionary. A reference that still
    // names the same object counts as equal here, even if that object changed.
    for (int pass = 0; pass < 2; ++pass) {
        pdf_obj* a = pass ? before : after;
        pdf_obj* b = pass ? after : before;
        const int n = pdf_dict_len(c, a);
        for (int i = 0; i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(c, a, i);
            if (!pdf_objcmp(c, pdf_dict_get_val(c, a, i), pdf_dict_get(c, b, key)))
                continue;
            // One key outside the list decides the result: with FORM as level, a changed V gives 2
            // and a changed Rect gives 4, so the answer is 4.
            int this_level = OTHER;
            for (const char* const* k = allowed; *k; ++k) {
                if (!strcmp(pdf_to_name(c, key), *k))
                    this_level = level;
            }
            result = max_level(result, this_level);
        }
    }
    return result;
}

int stream_differs(fz_context* c, pdf_document* a, pdf_document* b, int num)
{
    fz_buffer* x = nullptr;
    fz_buffer* y = nullptr;
    // Stays 1 if either stream can't be loaded, so a failed read counts as a change.
    int differs = 1;
    fz_try(c)
    {
        // Raw means the bytes as stored, before any filter is undone; the same content compressed
        // differently therefore counts as different.
        x = pdf_load_raw_stream_number(c, a, num);
        y = pdf_load_raw_stream_number(c, b, num);
        unsigned char* dx = nullptr;
        unsigned char* dy = nullptr;
        const size_t nx = fz_buffer_storage(c, x, &dx);
        const size_t ny = fz_buffer_storage(c, y, &dy);
        differs = nx != ny || (nx && memcmp(dx, dy, nx));
    }
    fz_always(c)
    {
        fz_drop_buffer(c, x);
        fz_drop_buffer(c, y);
    }
    fz_catch(c)
    {
        fz_ignore_error(c);
    }
    return differs;
}

// Whose appearance stream `num` is: FORM for a widget's, ANNOTS for another annotation's,
// OTHER when no annotation on any page uses it.
int appearance_owner(fz_context* c, pdf_document* doc, int num)
{
    const int pages = pdf_count_pages(c, doc);
    for (int i = 0; i < pages; ++i) {
        pdf_obj* annots = pdf_dict_get(c, pdf_lookup_page_obj(c, doc, i), PDF_NAME(Annots));
        const int n = pdf_array_len(c, annots);
        for (int k = 0; k < n; ++k) {
            pdf_obj* annot = pdf_array_get(c, annots, k);
            pdf_obj* ap = pdf_dict_get(c, annot, PDF_NAME(AP));
            for (int s = 0; s < pdf_dict_len(c, ap); ++s) {
                pdf_obj* state = pdf_dict_get_val(c, ap, s);
                int hit = pdf_to_num(c, state) == num;
                // An AP entry is either the stream itself or a dictionary of states, such as On
                // and Off, each with its own stream. A stream also passes as a dictionary, hence
                // the second test, which keeps the search out of its own keys.
                if (!hit && pdf_is_dict(c, state) && !pdf_is_stream(c, state)) {
                    for (int t = 0; t < pdf_dict_len(c, state) && !hit; ++t)
                        hit = pdf_to_num(c, pdf_dict_get_val(c, state, t)) == num;
                }
                if (hit)
                    return is_widget(c, annot) ? FORM : ANNOTS;
            }
        }
    }
    return OTHER;
}

// These lists end in nullptr because key_changes reads up to it.
const char* const CATALOG_LTV[] = {"DSS", "Extensions", nullptr};
const char* const FORM_KEYS[] = {"V", "AP", "AS", "Kids", "M", nullptr};
const char* const ACROFORM_KEYS[] = {"Fields", "SigFlags", "DR", "DA", "NeedAppearances", nullptr};
const char* const PAGE_KEYS[] = {"Annots", nullptr};
const char* const DSS_KEYS[] = {"VRI", "Certs", "OCSPs", "CRLs", "Type", nullptr};

// The order of the tests matters. Streams also pass as dictionaries, so they come before the
// dictionary rules, and a widget also passes is_annot, so fields are tested first to be held to
// FORM_KEYS.
int classify(fz_context* c, pdf_document* doc, pdf_document* old, int num, pdf_obj* before, pdf_obj* after,
             int root, int acroform)
{
    if (num == root) {
        // Tried with the narrow list first, so that a new DSS alone stays LTV. If DSS and AcroForm
        // both changed, this gives OTHER and the second try gives FORM; a changed Pages entry is
        // OTHER in both.
        int level = key_changes(c, before, after, CATALOG_LTV, LTV);
        if (level == OTHER) {
            // An AcroForm made for the first signature field is form work.
            const char* const with_form[] = {"DSS", "Extensions", "AcroForm", nullptr};
            level = key_changes(c, before, after, with_form, FORM);
        }
        return level;
    }
    if (num == acroform)
        return key_changes(c, before, after, ACROFORM_KEYS, FORM);
    if (pdf_is_stream(c, after) || pdf_is_stream(c, before)) {
        // Streams arrive here even when their dictionaries are equal, so the data has to be
        // compared before calling them changed.
        if (pdf_objcmp(c, before, after) == 0 && !stream_differs(c, doc, old, num))
            return NONE;
        return appearance_owner(c, doc, num);
    }
    if (pdf_is_array(c, before) && pdf_is_array(c, after)) {
        // An indirect /Annots array: every member is an annotation.
        for (int pass = 0; pass < 2; ++pass) {
            pdf_obj* a = pass ? before : after;
            for (int i = 0; i < pdf_array_len(c, a); ++i) {
                // Both versions must pass, so an array of something else, such as a page's content
                // streams, ends as OTHER.
                if (!is_annot(c, pdf_array_get(c, a, i)))
                    return OTHER;
            }
        }
        return annots_change(c, before, after);
    }
    if (!pdf_is_dict(c, before) || !pdf_is_dict(c, after))
        return OTHER;
    if (pdf_name_eq(c, pdf_dict_get(c, before, PDF_NAME(Type)), PDF_NAME(Page))) {
        // This only establishes that nothing but Annots differs; annots_change then tells form
        // work from annotation work by the members themselves.
        const int level = key_changes(c, before, after, PAGE_KEYS, ANNOTS);
        if (level == OTHER)
            return OTHER;
        return annots_change(c, pdf_dict_get(c, before, PDF_NAME(Annots)), pdf_dict_get(c, after, PDF_NAME(Annots)));
    }
    if (is_field(c, before))
        return key_changes(c, before, after, FORM_KEYS, FORM);
    if (is_annot(c, before))
        return ANNOTS;
    if (pdf_dict_gets(c, before, "VRI") || pdf_dict_gets(c, before, "OCSPs") ||
        pdf_dict_gets(c, before, "CRLs"))
        return key_changes(c, before, after, DSS_KEYS, LTV);
    return OTHER;
}

int is_file_structure(fz_context* c, pdf_document* doc, int num)
{
    pdf_obj* obj = nullptr;
    // Stays 0 if the object can't be loaded, which makes the caller treat its deletion as OTHER.
    // fz_var keeps both variables valid after MuPDF's error jump.
    int structure = 0;
    fz_var(obj);
    fz_var(structure);
    fz_try(c)
    {
        obj = pdf_load_object(c, doc, num);
        pdf_obj* type = pdf_dict_get(c, obj, PDF_NAME(Type));
        structure = pdf_name_eq(c, type, PDF_NAME(XRef)) || pdf_name_eq(c, type, PDF_NAME(ObjStm));
    }
    fz_always(c)
    {
        pdf_drop_obj(c, obj);
    }
    fz_catch(c)
    {
        fz_ignore_error(c);
    }
    return structure;
}

// The offset where an object's current version is stored; objects in object streams
// are where their stream is.
int64_t stored_at(fz_context* c, pdf_document* doc, int num)
{
    pdf_xref_entry* e = pdf_get_xref_entry_no_null(c, doc, num);
    // For an object in an object stream, ofs holds that stream's number rather than a file offset,
    // so a second lookup is needed. The final -1 lies below any signed length, and the caller then
    // skips the object.
    if (e->type == 'o')
        e = pdf_get_xref_entry_no_null(c, doc, int(e->ofs));
    return e->type == 'n' ? e->ofs : -1;
}

}  // namespace

ChangeLevel changes_since(const Document& doc, const QByteArray& signed_revision)
{
    Document old = Document::open_bytes(signed_revision);
    doc.check_page_tree();
    pdf_document* cur = doc.pdf();
    pdf_document* pre = old.pdf();
    if (!cur || !pre)
        return ChangeLevel::Other;
    // Offsets are comparable only because the signed revision is the beginning of the current
    // file. With 1000 signed bytes, an object at 640 is skipped as untouched and one at 1200 is
    // compared.
    const int64_t signed_end = signed_revision.size();
    int level = NONE;
    // Held outside the lambdas so that the clean-up one can drop whatever was loaded when an error
    // struck.
    pdf_obj* before = nullptr;
    pdf_obj* after = nullptr;
    guarded(
        [&](fz_context* c) {
            pdf_obj* root_cur = pdf_dict_get(c, pdf_trailer(c, cur), PDF_NAME(Root));
            pdf_obj* root_pre = pdf_dict_get(c, pdf_trailer(c, pre), PDF_NAME(Root));
            const int root = pdf_to_num(c, root_pre);
            if (root != pdf_to_num(c, root_cur))
                level = OTHER;
            // This is 0 when the form is missing or written directly in the catalog. Numbers start
            // at 1 below, so the AcroForm rule then matches nothing and the catalog's keys decide.
            const int acroform = pdf_to_num(c, pdf_dict_get(c, root_pre, PDF_NAME(AcroForm)));
            const int n = pdf_xref_len(c, cur);
            const int n_pre = pdf_xref_len(c, pre);
            for (int num = 1; num < n && level < OTHER; ++num) {
                pdf_xref_entry* e = pdf_get_xref_entry_no_null(c, cur, num);
                int existed = 0;
                if (num < n_pre) {
                    pdf_xref_entry* old_entry = pdf_get_xref_entry_no_null(c, pre, num);
                    existed = old_entry->type == 'n' || old_entry->type == 'o';
                }
                if (e->type == 'f' || e->type == 0) {
                    // Something signed was deleted, unless it only held the file together:
                    // a writer frees the previous cross-reference stream's number, and an
                    // object stream's objects are judged one by one.
                    if (existed && !is_file_structure(c, pre, num))
                        level = OTHER;
                    continue;
                }
                if (!existed || stored_at(c, cur, num) < signed_end)
                    continue;  // new objects matter only through what refers to them
                before = pdf_load_object(c, pre, num);
                after = pdf_load_object(c, cur, num);
                // pdf_objcmp sees a stream's dictionary but not its data, so streams go to
                // classify regardless.
                if (pdf_objcmp(c, before, after) || pdf_is_stream(c, after))
                    level = max_level(level, classify(c, cur, pre, num, before, after, root, acroform));
                pdf_drop_obj(c, before);
                // Cleared at once, because the clean-up lambda drops both pointers again.
                before = nullptr;
                pdf_drop_obj(c, after);
                after = nullptr;
            }
        },
        [&](fz_context* c) {
            pdf_drop_obj(c, before);
            pdf_drop_obj(c, after);
        });
    return ChangeLevel(level);
}

}  // namespace vivuruzoriz::mupdf
