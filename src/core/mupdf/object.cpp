/*
 * Reaches PDF objects through a handle that holds one MuPDF reference or none. Lookups and
 * conversions return an empty or zero value when the handle is empty, while writes and stream
 * loads hand the pointer to MuPDF as it is. Calls that may throw run inside guarded(), with
 * results passed out through locals. Objects found by a lookup belong to their container, so they
 * go through borrow() and stay valid after the container is gone. Dictionary writes also hold a
 * PageTreeKept for as long as the write runs.
 */
#include "core/mupdf/object.h"

#include "core/mupdf/guard.h"

#include <cstring>

namespace vivuruzoriz::mupdf {

namespace {

// False for the keys MuPDF reads to number the pages (the trailer's Root, the catalog's
// Pages, a node's Type, Kids and Count), and for Parent.
bool leaves_page_tree(const char* key)
{
    // Whole keys are compared, case included: "Kids" gives false, while "PageLabels" gives true
    // although it starts like "Pages".
    for (const char* tree_key : {"Root", "Pages", "Type", "Kids", "Count", "Parent"})
        if (std::strcmp(key, tree_key) == 0)
            return false;
    return true;
}

// The document of o when a write under key cannot renumber its pages, else null.
pdf_document* tree_kept(pdf_obj* o, const char* key)
{
    return leaves_page_tree(key) ? pdf_get_bound_document(ctx(), o) : nullptr;
}

}  // namespace

Obj Obj::borrow(pdf_obj* o)
{
    Obj r;
    // A lookup that finds nothing passes null here; pdf_keep_obj returns null for it, so the
    // result is an empty handle.
    r.obj_ = pdf_keep_obj(ctx(), o);
    return r;
}

// The copy shares the object and not its contents: a put through one handle is seen through the
// other.
Obj::Obj(const Obj& other) : obj_(other.obj_ ? pdf_keep_obj(ctx(), other.obj_) : nullptr) {}

Obj::~Obj()
{
    // A moved-from handle holds null here, so its reference is dropped once, by the handle that
    // took it.
    if (pdf_obj* o = obj_)
        let_go([o](fz_context* c) { pdf_drop_obj(c, o); });
}

// The type tests and plain reads below never throw in MuPDF (they resolve and check).
bool Obj::is_null() const { return !obj_ || pdf_is_null(ctx(), obj_); }
bool Obj::is_bool() const { return obj_ && pdf_is_bool(ctx(), obj_); }
bool Obj::is_int() const { return obj_ && pdf_is_int(ctx(), obj_); }
bool Obj::is_real() const { return obj_ && pdf_is_real(ctx(), obj_); }
bool Obj::is_number() const { return obj_ && pdf_is_number(ctx(), obj_); }
bool Obj::is_name() const { return obj_ && pdf_is_name(ctx(), obj_); }
bool Obj::is_name(const char* name) const
{
    return is_name() && std::strcmp(pdf_to_name(ctx(), obj_), name) == 0;
}
bool Obj::is_string() const { return obj_ && pdf_is_string(ctx(), obj_); }
bool Obj::is_array() const { return obj_ && pdf_is_array(ctx(), obj_); }
bool Obj::is_dict() const { return obj_ && pdf_is_dict(ctx(), obj_); }
bool Obj::is_indirect() const { return obj_ && pdf_is_indirect(ctx(), obj_); }

// MuPDF knows a stream by its object number, so ask this of the reference: the dictionary that
// resolve() returns gives false.
bool Obj::is_stream() const
{
    if (!obj_)
        return false;
    int r = 0;
    pdf_obj* o = obj_;
    guarded([&](fz_context* c) { r = pdf_is_stream(c, o); });
    return r != 0;
}

bool Obj::to_bool() const { return obj_ && pdf_to_bool(ctx(), obj_); }
// A value of another type also reads as 0, so test is_number() first where a real 0 must be told
// apart.
long long Obj::to_int() const { return obj_ ? pdf_to_int64(ctx(), obj_) : 0; }
double Obj::to_real() const { return obj_ ? pdf_to_real(ctx(), obj_) : 0.0; }
QByteArray Obj::name() const { return obj_ ? QByteArray(pdf_to_name(ctx(), obj_)) : QByteArray(); }

QByteArray Obj::string_bytes() const
{
    if (!obj_)
        return {};
    size_t n = 0;
    // The length comes from MuPDF, since a PDF string may hold zero bytes: the three bytes a, 0, b
    // stay three, where a C string would end after one.
    const char* s = pdf_to_string(ctx(), obj_, &n);
    return QByteArray(s, qsizetype(n));
}

QString Obj::text() const
{
    if (!obj_)
        return {};
    const char* s = nullptr;
    pdf_obj* o = obj_;
    guarded([&](fz_context* c) { s = pdf_to_text_string(c, o); });
    // The characters at s still belong to the object; fromUtf8 copies them, so the result does not
    // depend on its lifetime.
    return QString::fromUtf8(s ? s : "");
}

int Obj::num() const { return obj_ ? pdf_to_num(ctx(), obj_) : 0; }
int Obj::gen() const { return obj_ ? pdf_to_gen(ctx(), obj_) : 0; }

Obj Obj::resolve() const
{
    if (!obj_)
        return {};
    pdf_obj* r = nullptr;
    pdf_obj* o = obj_;
    guarded([&](fz_context* c) { r = pdf_resolve_indirect_chain(c, o); });
    return borrow(r);
}

Obj Obj::get(const char* key) const
{
    if (!obj_)
        return {};
    pdf_obj* r = nullptr;
    pdf_obj* o = obj_;
    // The value comes back as stored, so a reference stays a reference and num() still works on
    // it. A missing key gives an empty handle.
    guarded([&](fz_context* c) { r = pdf_dict_gets(c, o, key); });
    return borrow(r);
}

Obj Obj::get_path(const char* path) const
{
    if (!obj_)
        return {};
    pdf_obj* r = nullptr;
    pdf_obj* o = obj_;
    // The walk ends at the first missing step: without an AcroForm, "Root/AcroForm/DR" gives an
    // empty handle.
    guarded([&](fz_context* c) { r = pdf_dict_getp(c, o, path); });
    return borrow(r);
}

bool Obj::same_value(const Obj& other) const
{
    int differs = 0;
    pdf_obj* a = obj_;
    pdf_obj* b = other.obj_;
    // The comparison returns 0 for equal values and non-zero otherwise, so two empty handles count
    // as equal.
    guarded([&](fz_context* c) { differs = pdf_objcmp_resolve(c, a, b); });
    return differs == 0;
}

bool Obj::same_unresolved(const Obj& other) const
{
    int differs = 0;
    pdf_obj* a = obj_;
    pdf_obj* b = other.obj_;
    guarded([&](fz_context* c) { differs = pdf_objcmp(c, a, b); });
    return differs == 0;
}

Obj Obj::get_inheritable(const char* key) const
{
    if (!obj_)
        return {};
    pdf_obj* r = nullptr;
    pdf_obj* o = obj_;
    // Looks in this dictionary first and then up its Parent links, so the nearest value wins.
    guarded([&](fz_context* c) { r = pdf_dict_gets_inheritable(c, o, key); });
    return borrow(r);
}

int Obj::dict_len() const { return obj_ ? pdf_dict_len(ctx(), obj_) : 0; }

QByteArray Obj::key_at(int i) const
{
    if (!obj_)
        return {};
    pdf_obj* k = pdf_dict_get_key(ctx(), obj_, i);
    return k ? QByteArray(pdf_to_name(ctx(), k)) : QByteArray();
}

Obj Obj::value_at(int i) const { return obj_ ? borrow(pdf_dict_get_val(ctx(), obj_, i)) : Obj(); }

void Obj::put(const char* key, const Obj& value)
{
    pdf_obj* o = obj_;
    // An empty handle is written as a PDF null under the key; del() is the call that takes the key
    // out.
    pdf_obj* v = value.raw() ? value.raw() : PDF_NULL;
    // Declared before the write so that it is destroyed after it; for a page tree key it is given
    // null.
    const PageTreeKept kept(tree_kept(o, key));
    guarded([&](fz_context* c) { pdf_dict_puts(c, o, key, v); });
}

void Obj::put_name(const char* key, const char* name)
{
    pdf_obj* o = obj_;
    const PageTreeKept kept(tree_kept(o, key));
    // The _drop call takes over the new object's reference, even when the write throws, so nothing
    // is left to release here.
    guarded([&](fz_context* c) { pdf_dict_puts_drop(c, o, key, pdf_new_name(c, name)); });
}

void Obj::put_int(const char* key, long long v)
{
    pdf_obj* o = obj_;
    const PageTreeKept kept(tree_kept(o, key));
    guarded([&](fz_context* c) { pdf_dict_puts_drop(c, o, key, pdf_new_int(c, v)); });
}

void Obj::put_real(const char* key, double v)
{
    pdf_obj* o = obj_;
    const PageTreeKept kept(tree_kept(o, key));
    // MuPDF stores reals as float, so large or fine values are rounded: 16777217 becomes 16777216.
    guarded([&](fz_context* c) { pdf_dict_puts_drop(c, o, key, pdf_new_real(c, float(v))); });
}

void Obj::put_bool(const char* key, bool v)
{
    pdf_obj* o = obj_;
    const PageTreeKept kept(tree_kept(o, key));
    guarded([&](fz_context* c) { pdf_dict_puts(c, o, key, v ? PDF_TRUE : PDF_FALSE); });
}

void Obj::put_string(const char* key, const QByteArray& bytes)
{
    pdf_obj* o = obj_;
    const char* d = bytes.constData();
    size_t n = size_t(bytes.size());
    const PageTreeKept kept(tree_kept(o, key));
    guarded([&](fz_context* c) { pdf_dict_puts_drop(c, o, key, pdf_new_string(c, d, n)); });
}

void Obj::put_text(const char* key, const QString& text)
{
    // Named so that the bytes d points to live until the write is done. MuPDF reads them up to the
    // first zero byte, so a U+0000 in the text ends it there.
    const QByteArray utf8 = text.toUtf8();
    pdf_obj* o = obj_;
    const char* d = utf8.constData();
    const PageTreeKept kept(tree_kept(o, key));
    guarded([&](fz_context* c) { pdf_dict_puts_drop(c, o, key, pdf_new_text_string(c, d)); });
}

void Obj::del(const char* key)
{
    pdf_obj* o = obj_;
    const PageTreeKept kept(tree_kept(o, key));
    guarded([&](fz_context* c) { pdf_dict_dels(c, o, key); });
}

int Obj::len() const { return obj_ ? pdf_array_len(ctx(), obj_) : 0; }
// An index outside the array gives an empty handle.
Obj Obj::at(int i) const { return obj_ ? borrow(pdf_array_get(ctx(), obj_, i)) : Obj(); }

void Obj::push(const Obj& value)
{
    pdf_obj* o = obj_;
    pdf_obj* v = value.raw() ? value.raw() : PDF_NULL;
    guarded([&](fz_context* c) { pdf_array_push(c, o, v); });
}

void Obj::insert(const Obj& value, int at)
{
    pdf_obj* o = obj_;
    pdf_obj* v = value.raw() ? value.raw() : PDF_NULL;
    // Items from this index on move up by one, and an index equal to len() appends. Inserting v at
    // 1 in [a b] gives [a v b].
    guarded([&](fz_context* c) { pdf_array_insert(c, o, v, at); });
}

void Obj::remove(int at)
{
    pdf_obj* o = obj_;
    // Later items move down by one, so remove several from the highest index to the lowest: taking
    // 1 from [a b c] puts c at 1.
    guarded([&](fz_context* c) { pdf_array_delete(c, o, at); });
}

QByteArray Obj::read_stream() const
{
    fz_buffer* buf = nullptr;
    pdf_obj* o = obj_;
    guarded([&](fz_context* c) { buf = pdf_load_stream(c, o); });
    return take_buffer(buf);
}

QByteArray Obj::read_raw_stream() const
{
    fz_buffer* buf = nullptr;
    pdf_obj* o = obj_;
    // The stream's filters are left unapplied, though an encrypted file's data is already
    // decrypted; the bytes make sense only together with the dictionary's Filter entry.
    guarded([&](fz_context* c) { buf = pdf_load_raw_stream(c, o); });
    return take_buffer(buf);
}

}  // namespace vivuruzoriz::mupdf
