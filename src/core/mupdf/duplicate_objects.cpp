// Merging duplicate objects before a write that collects garbage.
#include "core/mupdf/document.h"

#include "core/mupdf/guard.h"

#include <QCryptographicHash>
#include <QHash>
#include <QList>

#include <cstring>
#include <vector>

namespace vivuruzoriz::mupdf {

namespace {

// Objects still to look at, for walks that must not take a C stack frame per object.
// Inside a guarded block; its cleanup frees the items.
struct ObjStack {
    pdf_obj** items = nullptr;
    int len = 0;
    int cap = 0;
};

void push_obj(fz_context* c, ObjStack* st, pdf_obj* obj)
{
    if (st->len == st->cap) {
        const int cap = st->cap ? st->cap * 2 : 64;
        st->items = static_cast<pdf_obj**>(fz_realloc(c, st->items, size_t(cap) * sizeof(pdf_obj*)));
        st->cap = cap;
    }
    st->items[st->len++] = obj;
}

void free_stack(fz_context* c, ObjStack* st)
{
    fz_free(c, st->items);
    *st = ObjStack{};
}

// Inside a guarded block: points every reference in obj (and in the dictionaries and
// arrays written inside it) that map moves elsewhere at its new object.
void move_references(fz_context* c, pdf_document* p, pdf_obj* obj, const int* map, int count, ObjStack* st)
{
    st->len = 0;
    push_obj(c, st, obj);
    while (st->len > 0) {
        obj = st->items[--st->len];
        const bool dict = pdf_is_dict(c, obj);
        if (!dict && !pdf_is_array(c, obj))
            continue;
        const int n = dict ? pdf_dict_len(c, obj) : pdf_array_len(c, obj);
        for (int i = 0; i < n; ++i) {
            pdf_obj* v = dict ? pdf_dict_get_val(c, obj, i) : pdf_array_get(c, obj, i);
            if (pdf_is_indirect(c, v)) {
                const int num = pdf_to_num(c, v);
                if (num > 0 && num < count && map[num] > 0) {
                    if (dict)
                        pdf_dict_put_drop(c, obj, pdf_dict_get_key(c, obj, i), pdf_new_indirect(c, p, map[num], 0));
                    else
                        pdf_array_put_drop(c, obj, i, pdf_new_indirect(c, p, map[num], 0));
                }
            } else if (pdf_is_dict(c, v) || pdf_is_array(c, v)) {
                push_obj(c, st, v);
            }
        }
    }
}

// Inside a guarded block: marks in keep the objects of the document's trees whose members
// are places rather than values (page tree nodes, annotations, form fields and their
// signatures, outline items, structure elements, layers, signatures named in /Perms),
// following only the keys that build those trees. The walk keeps its own list, and
// siblings (/Next) are walked in a loop: page trees nest and outlines run thousands long.
void mark_places(fz_context* c, pdf_obj* root, char* keep, int count, ObjStack* st)
{
    static const char* const FOLLOW[] = {"Pages", "Kids", "Annots", "Popup", "AcroForm", "Fields", "V", "Outlines",
                                         "First", "K", "StructTreeRoot", "Perms", "DocMDP", "UR3", "OCProperties", "OCGs"};
    st->len = 0;
    push_obj(c, st, root);
    while (st->len > 0) {
        for (pdf_obj* obj = st->items[--st->len]; obj; obj = pdf_dict_get(c, obj, PDF_NAME(Next))) {
            if (pdf_is_indirect(c, obj)) {
                const int num = pdf_to_num(c, obj);
                if (num <= 0 || num >= count || keep[num])
                    break;
                keep[num] = 1;
            }
            if (pdf_is_array(c, obj)) {
                const int n = pdf_array_len(c, obj);
                for (int i = 0; i < n; ++i)
                    push_obj(c, st, pdf_array_get(c, obj, i));
                break;
            }
            if (!pdf_is_dict(c, obj))
                break;
            for (const char* key : FOLLOW) {
                pdf_obj* v = pdf_dict_gets(c, obj, key);
                if (v)
                    push_obj(c, st, v);
            }
        }
    }
}

// Objects that stay apart even when equal, also outside the trees mark_places walks: two
// equal pages, annotations, fields, signatures or layers are still two of them.
bool keeps_identity(fz_context* c, pdf_obj* obj)
{
    if (!pdf_is_dict(c, obj))
        return false;
    static const char* const TYPES[] = {"Page", "Pages", "Catalog", "Annot", "ObjStm", "XRef", "Sig", "DocTimeStamp",
                                        "OCG", "Outlines", "StructElem", "StructTreeRoot"};
    const char* type = pdf_to_name(c, pdf_dict_get(c, obj, PDF_NAME(Type)));
    for (const char* t : TYPES)
        if (std::strcmp(type, t) == 0)
            return true;
    static pdf_obj* const KEYS[] = {PDF_NAME(Parent), PDF_NAME(P), PDF_NAME(FT), PDF_NAME(Kids), PDF_NAME(ByteRange)};
    for (pdf_obj* key : KEYS)
        if (pdf_dict_get(c, obj, key))
            return true;
    // An annotation without /Type.
    return pdf_dict_get(c, obj, PDF_NAME(Subtype)) && pdf_dict_get(c, obj, PDF_NAME(Rect));
}

// What merging compares of one object: its text (references as numbers) and, for a stream,
// the stored data as it is in the file.
struct MergeKey {
    QByteArray text;
    QByteArray raw;
    bool stream = false;
    bool skip = false;  // null, unreadable, or an object that keeps its identity
    bool unreadable = false;
};

MergeKey merge_key(pdf_document* p, int num, bool with_raw)
{
    MergeKey key;
    char* text = nullptr;
    size_t len = 0;
    fz_buffer* raw = nullptr;
    bool stream = false;
    bool skip = false;
    try {
        guarded([&](fz_context* c) {
            pdf_obj* obj = pdf_load_object(c, p, num);
            skip = pdf_is_null(c, obj) || keeps_identity(c, obj);
            if (!skip) {
                text = pdf_sprint_obj(c, nullptr, 0, &len, obj, 1, 0);
                stream = pdf_obj_num_is_stream(c, p, num);
                if (stream && with_raw)
                    raw = pdf_load_raw_stream_number(c, p, num);
            }
            pdf_drop_obj(c, obj);
        });
    } catch (const MupdfError&) {
        // An object that can't be read is merged with nothing; the writer meets it as it
        // would have.
        fz_free(ctx(), text);
        fz_drop_buffer(ctx(), raw);
        key.skip = true;
        key.unreadable = true;
        return key;
    }
    key.skip = skip;
    key.stream = stream;
    key.text = QByteArray(text, qsizetype(len));
    fz_free(ctx(), text);
    key.raw = take_buffer(raw);
    return key;
}

}  // namespace

// MuPDF merges duplicates (garbage level 3 and up) by comparing objects pair by pair,
// which takes minutes on a few thousand pages. Here candidates are found through a digest
// of each object's text and stored stream data, and every candidate is compared byte for
// byte with the object it would become before references move to it; the garbage
// collection then drops the others. Objects that point at merged ones become equal only
// after their references move, so the search runs again until nothing more merges (equal
// fonts: first their font files, then their descriptors, then the fonts).
void merge_duplicate_objects(Document& doc)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return;
    int count = 0;
    guarded([&](fz_context* c) { count = pdf_xref_len(c, p); });
    if (count <= 1)
        return;
    std::vector<char> keep(size_t(count), 0);
    char* places = keep.data();
    ObjStack stack;
    ObjStack* st = &stack;
    auto free_it = [st](fz_context* c) { free_stack(c, st); };
    guarded([&](fz_context* c) {
        pdf_obj* trailer = pdf_trailer(c, p);
        mark_places(c, pdf_dict_get(c, trailer, PDF_NAME(Root)), places, count, st);
        pdf_obj* encrypt = pdf_dict_get(c, trailer, PDF_NAME(Encrypt));
        if (pdf_is_indirect(c, encrypt) && pdf_to_num(c, encrypt) > 0 && pdf_to_num(c, encrypt) < count)
            places[pdf_to_num(c, encrypt)] = 1;
    }, free_it);
    constexpr char UNREADABLE = 2;
    // Stored stream data of two objects, byte for byte.
    const auto same_data = [&doc](int num, const QByteArray* known, int other) {
        try {
            return (known ? *known : doc.object(num).read_raw_stream()) == doc.object(other).read_raw_stream();
        } catch (const PdfError&) {
            return false;
        }
    };
    std::vector<int> merged_into(size_t(count), 0);
    std::vector<QByteArray> data_digest{size_t(count)};  // of each stream's stored data, read once
    for (int pass = 0; pass < 16; ++pass) {
        std::vector<int> moves(size_t(count), 0);
        QHash<QByteArray, QList<int>> seen;  // digest -> objects kept with it
        bool merged = false;
        for (int num = 1; num < count; ++num) {
            if (keep[size_t(num)] || merged_into[size_t(num)] != 0)
                continue;
            const bool first_pass = pass == 0;
            const MergeKey key = merge_key(p, num, first_pass);
            if (key.skip) {
                keep[size_t(num)] = key.unreadable ? UNREADABLE : 1;
                continue;
            }
            if (first_pass && key.stream)
                data_digest[size_t(num)] = QCryptographicHash::hash(key.raw, QCryptographicHash::Sha256);
            QCryptographicHash digest(QCryptographicHash::Sha256);
            digest.addData(key.text);
            digest.addData(QByteArrayView(key.stream ? "\0stream\0" : "\0plain\0", 8));
            digest.addData(data_digest[size_t(num)]);
            QList<int>& same_digest = seen[digest.result()];
            int into = 0;
            for (const int other : same_digest) {
                // Never trust the digest alone.
                const MergeKey theirs = merge_key(p, other, false);
                if (theirs.skip || theirs.stream != key.stream || theirs.text != key.text)
                    continue;
                if (key.stream && !same_data(num, first_pass ? &key.raw : nullptr, other))
                    continue;
                into = other;
                break;
            }
            if (into > 0) {
                moves[size_t(num)] = into;
                merged_into[size_t(num)] = into;
                merged = true;
            } else {
                same_digest.append(num);
            }
        }
        if (!merged)
            return;
        const int* m = moves.data();
        for (int num = 1; num < count; ++num) {
            if (merged_into[size_t(num)] != 0 || keep[size_t(num)] == UNREADABLE)
                continue;
            pdf_obj* obj = nullptr;
            guarded(
                [&](fz_context* c) {
                    obj = pdf_load_object(c, p, num);
                    move_references(c, p, obj, m, count, st);
                },
                [&](fz_context* c) {
                    pdf_drop_obj(c, obj);
                    free_stack(c, st);
                });
        }
        guarded([&](fz_context* c) { move_references(c, p, pdf_trailer(c, p), m, count, st); }, free_it);
    }
}

}  // namespace vivuruzoriz::mupdf
