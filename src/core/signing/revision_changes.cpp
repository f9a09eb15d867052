#include "core/signing/revision_changes.h"

#include "core/base/errors.h"
#include "core/mupdf/xref_entries.h"

#include <cstring>

namespace vivuruzoriz::signing {
namespace {

using mupdf::Document;
using mupdf::Obj;
using mupdf::XrefEntry;

ChangeLevel worse(ChangeLevel a, ChangeLevel b) { return a > b ? a : b; }

// The key is there, whatever it holds (a reference to a missing object counts).
bool has(const Obj& dict, const char* key) { return dict.get(key).raw() != nullptr; }

bool is_widget(const Obj& o) { return o.get("Subtype").is_name("Widget"); }

bool is_annot(const Obj& o) { return o.is_dict() && has(o, "Subtype") && has(o, "Rect"); }

bool is_field(const Obj& o)
{
    return o.is_dict() && (has(o, "FT") || is_widget(o) || (has(o, "T") && (has(o, "Kids") || has(o, "Parent"))));
}

bool in_array(const Obj& array, const Obj& item)
{
    for (int i = 0, n = array.len(); i < n; ++i) {
        const Obj x = array.at(i);
        if (item.is_indirect() ? x.num() == item.num() : x.same_unresolved(item))
            return true;
    }
    return false;
}

// Annotations added to or removed from a list: widgets are form work, anything else
// annotation work.
ChangeLevel annots_change(const Obj& before, const Obj& after)
{
    ChangeLevel level = ChangeLevel::None;
    for (int pass = 0; pass < 2; ++pass) {
        const Obj& a = pass ? before : after;
        const Obj& b = pass ? after : before;
        for (int i = 0, n = a.len(); i < n; ++i) {
            const Obj item = a.at(i);
            if (!in_array(b, item))
                level = worse(level, is_widget(item) ? ChangeLevel::FormFilling : ChangeLevel::Annotations);
        }
    }
    return level;
}

// Level of each differing key: `allowed` names the keys that make `level`, others Other.
ChangeLevel key_changes(const Obj& before, const Obj& after, const char* const* allowed, ChangeLevel level)
{
    ChangeLevel result = ChangeLevel::None;
    for (int pass = 0; pass < 2; ++pass) {
        const Obj& a = pass ? before : after;
        const Obj& b = pass ? after : before;
        for (int i = 0, n = a.dict_len(); i < n; ++i) {
            const QByteArray key = a.key_at(i);
            if (a.value_at(i).same_unresolved(b.get(key.constData())))
                continue;
            ChangeLevel this_level = ChangeLevel::Other;
            for (const char* const* k = allowed; *k; ++k) {
                if (key == *k)
                    this_level = level;
            }
            result = worse(result, this_level);
        }
    }
    return result;
}

bool stream_differs(const Document& a, const Document& b, int num)
{
    try {
        return a.object(num).read_raw_stream() != b.object(num).read_raw_stream();
    } catch (const PdfError&) {
        return true;  // a stream that can't be read is not vouched for
    }
}

// Whose appearance stream `num` is: FormFilling for a widget's, Annotations for another
// annotation's, Other when no annotation on any page uses it.
ChangeLevel appearance_owner(const Document& doc, int num)
{
    const int pages = doc.page_count();
    for (int i = 0; i < pages; ++i) {
        const Obj annots = doc.page_object(i).get("Annots");
        for (int k = 0, n = annots.len(); k < n; ++k) {
            const Obj annot = annots.at(k);
            const Obj ap = annot.get("AP");
            for (int s = 0; s < ap.dict_len(); ++s) {
                const Obj state = ap.value_at(s);
                bool hit = state.num() == num;
                if (!hit && state.is_dict() && !state.is_stream()) {
                    for (int t = 0; t < state.dict_len() && !hit; ++t)
                        hit = state.value_at(t).num() == num;
                }
                if (hit)
                    return is_widget(annot) ? ChangeLevel::FormFilling : ChangeLevel::Annotations;
            }
        }
    }
    return ChangeLevel::Other;
}

const char* const CATALOG_LTV[] = {"DSS", "Extensions", nullptr};
const char* const CATALOG_WITH_FORM[] = {"DSS", "Extensions", "AcroForm", nullptr};
const char* const FORM_KEYS[] = {"V", "AP", "AS", "Kids", "M", nullptr};
const char* const ACROFORM_KEYS[] = {"Fields", "SigFlags", "DR", "DA", "NeedAppearances", nullptr};
const char* const PAGE_KEYS[] = {"Annots", nullptr};
const char* const DSS_KEYS[] = {"VRI", "Certs", "OCSPs", "CRLs", "Type", nullptr};

struct Revisions {
    const Document& doc;
    const Document& old;
    int root;
    int acroform;
};

ChangeLevel classify(const Revisions& r, int num, const Obj& before, const Obj& after)
{
    if (num == r.root) {
        const ChangeLevel level = key_changes(before, after, CATALOG_LTV, ChangeLevel::LongTermValidation);
        // An AcroForm made for the first signature field is form work.
        return level == ChangeLevel::Other ? key_changes(before, after, CATALOG_WITH_FORM, ChangeLevel::FormFilling)
                                           : level;
    }
    if (num == r.acroform)
        return key_changes(before, after, ACROFORM_KEYS, ChangeLevel::FormFilling);
    if (after.is_stream() || before.is_stream()) {
        if (before.same_unresolved(after) && !stream_differs(r.doc, r.old, num))
            return ChangeLevel::None;
        return appearance_owner(r.doc, num);
    }
    if (before.is_array() && after.is_array()) {
        // An indirect /Annots array: every member is an annotation.
        for (const Obj* a : {&before, &after}) {
            for (int i = 0; i < a->len(); ++i) {
                if (!is_annot(a->at(i)))
                    return ChangeLevel::Other;
            }
        }
        return annots_change(before, after);
    }
    if (!before.is_dict() || !after.is_dict())
        return ChangeLevel::Other;
    if (before.get("Type").is_name("Page")) {
        if (key_changes(before, after, PAGE_KEYS, ChangeLevel::Annotations) == ChangeLevel::Other)
            return ChangeLevel::Other;
        return annots_change(before.get("Annots"), after.get("Annots"));
    }
    if (is_field(before))
        return key_changes(before, after, FORM_KEYS, ChangeLevel::FormFilling);
    if (is_annot(before))
        return ChangeLevel::Annotations;
    if (has(before, "VRI") || has(before, "OCSPs") || has(before, "CRLs"))
        return key_changes(before, after, DSS_KEYS, ChangeLevel::LongTermValidation);
    return ChangeLevel::Other;
}

// An object that only held the file together: a cross-reference or object stream.
bool is_file_structure(const Document& doc, int num)
{
    try {
        const Obj type = mupdf::load_object(doc, num).get("Type");
        return type.is_name("XRef") || type.is_name("ObjStm");
    } catch (const PdfError&) {
        return false;  // what can't be read was no part of the file's frame
    }
}

bool stored_in_file(const Document& doc, int num)
{
    const XrefEntry::Kind kind = mupdf::xref_entry(doc, num).kind;
    return kind == XrefEntry::Kind::InFile || kind == XrefEntry::Kind::InObjectStream;
}

}  // namespace

ChangeLevel changes_since(const Document& doc, const QByteArray& signed_revision)
{
    const Document old = Document::open_bytes(signed_revision);
    doc.check_page_tree();
    if (!doc.is_pdf() || !old.is_pdf())
        return ChangeLevel::Other;
    const int64_t signed_end = signed_revision.size();
    const Obj root_pre = old.trailer().get("Root");
    const Revisions revisions{doc, old, root_pre.num(), root_pre.get("AcroForm").num()};
    ChangeLevel level = ChangeLevel::None;
    if (revisions.root != doc.trailer().get("Root").num())
        level = ChangeLevel::Other;
    const int n = doc.xref_len();
    const int n_pre = old.xref_len();
    for (int num = 1; num < n && level < ChangeLevel::Other; ++num) {
        const bool existed = num < n_pre && stored_in_file(old, num);
        if (mupdf::xref_entry(doc, num).kind == XrefEntry::Kind::Free) {
            // Something signed was deleted, unless it only held the file together: a writer
            // frees the previous cross-reference stream's number, and an object stream's
            // objects are judged one by one.
            if (existed && !is_file_structure(old, num))
                level = ChangeLevel::Other;
            continue;
        }
        if (!existed || mupdf::stored_offset(doc, num) < signed_end)
            continue;  // new objects matter only through what refers to them
        const Obj before = mupdf::load_object(old, num);
        const Obj after = mupdf::load_object(doc, num);
        if (!before.same_unresolved(after) || after.is_stream())
            level = worse(level, classify(revisions, num, before, after));
    }
    return level;
}

}  // namespace vivuruzoriz::signing
