#include "core/mupdf/page_twins.h"

#include "core/base/errors.h"
#include "core/mupdf/guard.h"

#include <QHash>
#include <QList>

#include <cstring>
#include <unordered_set>

namespace vivuruzoriz::mupdf {
namespace {

// Deeper than any real page's objects: past it the pages are read, not compared.
constexpr int MAX_DEPTH = 64;
// Candidates with the same content lengths tried for one page before it is read instead.
constexpr int MAX_TRIES = 3;

quint64 pair_key(int x, int y) { return (quint64(quint32(x)) << 32) | quint32(y); }

// Inside a guarded block.
bool names_page(fz_context* c, pdf_obj* dict)
{
    return pdf_is_dict(c, dict) && pdf_name_eq(c, pdf_dict_get(c, dict, PDF_NAME(Type)), PDF_NAME(Page));
}

}  // namespace

struct PageTwins::Impl {
    const Document& a;
    const Document& b;
    bool usable = false;
    // Either document has a structure tree: marked text there may take its letters from the
    // tree, which is the document's, so pages that refer into it are read on their own.
    bool structure = false;
    // Pairs of object numbers (a, b) found equal, and those assumed equal during the
    // comparison under way: a loop back to a pair under comparison holds if the rest does.
    std::unordered_set<quint64> proven;
    std::unordered_set<quint64> assumed;
    std::optional<QHash<quint64, QList<int>>> by_lengths;  // a's pages by content lengths

    Impl(const Document& x, const Document& y) : a(x), b(y) {}

    // The value of x (in a) equals that of y (in b); references compare by what they reach.
    bool same(pdf_obj* x, pdf_obj* y, int depth)
    {
        if (depth > MAX_DEPTH)
            return false;
        fz_context* c = ctx();
        const bool both_indirect = pdf_is_indirect(c, x) && pdf_is_indirect(c, y);
        const quint64 key = both_indirect ? pair_key(pdf_to_num(c, x), pdf_to_num(c, y)) : 0;
        if (both_indirect && (proven.count(key) || assumed.count(key)))
            return true;
        // Resolving may load and repair objects, which can fail; what is resolved is then
        // looked at without further loading.
        pdf_obj* rx = nullptr;
        pdf_obj* ry = nullptr;
        bool x_page = false, y_page = false;
        guarded([&](fz_context* g) {
            rx = pdf_resolve_indirect_chain(g, x);
            ry = pdf_resolve_indirect_chain(g, y);
            x_page = names_page(g, rx);
            y_page = names_page(g, ry);
        });
        // What another page draws doesn't change this one: annotations and links name
        // their page or their target, and only that it is a page counts. Such a pair is
        // never remembered as equal.
        if (depth > 0 && x_page)
            return y_page;
        if (both_indirect)
            assumed.insert(key);
        if (pdf_is_null(c, rx) || pdf_is_null(c, ry))
            return pdf_is_null(c, rx) && pdf_is_null(c, ry);
        if (pdf_is_bool(c, rx))
            return pdf_is_bool(c, ry) && pdf_to_bool(c, rx) == pdf_to_bool(c, ry);
        if (pdf_is_int(c, rx))
            return pdf_is_int(c, ry) && pdf_to_int64(c, rx) == pdf_to_int64(c, ry);
        if (pdf_is_real(c, rx))
            return pdf_is_real(c, ry) && pdf_to_real(c, rx) == pdf_to_real(c, ry);
        if (pdf_is_name(c, rx))
            return pdf_is_name(c, ry) && std::strcmp(pdf_to_name(c, rx), pdf_to_name(c, ry)) == 0;
        if (pdf_is_string(c, rx)) {
            if (!pdf_is_string(c, ry))
                return false;
            const size_t n = pdf_to_str_len(c, rx);
            return pdf_to_str_len(c, ry) == n && std::memcmp(pdf_to_str_buf(c, rx), pdf_to_str_buf(c, ry), n) == 0;
        }
        if (pdf_is_array(c, rx)) {
            const int n = pdf_array_len(c, rx);
            if (!pdf_is_array(c, ry) || pdf_array_len(c, ry) != n)
                return false;
            for (int i = 0; i < n; ++i)
                if (!same(pdf_array_get(c, rx, i), pdf_array_get(c, ry, i), depth + 1))
                    return false;
            return true;
        }
        if (!pdf_is_dict(c, rx) || !pdf_is_dict(c, ry))
            return false;
        return same_entries(x, y, rx, ry, depth, nullptr);
    }

    // The entries of two dictionaries (leaving out `skip`), and for streams their bytes.
    bool same_entries(pdf_obj* x, pdf_obj* y, pdf_obj* rx, pdf_obj* ry, int depth, pdf_obj* skip)
    {
        fz_context* c = ctx();
        const int n = pdf_dict_len(c, rx);
        int counted = 0;
        for (int i = 0; i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(c, rx, i);
            if (skip && pdf_name_eq(c, key, skip))
                continue;
            if (structure && (pdf_name_eq(c, key, PDF_NAME(StructParent)) || pdf_name_eq(c, key, PDF_NAME(StructParents))))
                return false;
            ++counted;
            pdf_obj* other = pdf_dict_get(c, ry, key);
            if (!other || !same(pdf_dict_get_val(c, rx, i), other, depth + 1))
                return false;
        }
        const int others = pdf_dict_len(c, ry) - (skip && pdf_dict_get(c, ry, skip) ? 1 : 0);
        if (others != counted)
            return false;
        try {
            const Obj ox = Obj::borrow(x), oy = Obj::borrow(y);
            const bool xs = ox.is_stream();
            if (xs != oy.is_stream())
                return false;
            return !xs || ox.read_raw_stream() == oy.read_raw_stream();
        } catch (const PdfError&) {
            return false;
        }
    }

    // One comparison: what it assumed is kept only when it held.
    template <class F>
    bool attempt(F&& compare)
    {
        assumed.clear();
        const bool ok = compare();
        if (ok)
            proven.insert(assumed.begin(), assumed.end());
        assumed.clear();
        return ok;
    }

    // A page dictionary whose annotations are links only, resolved; null otherwise. Other
    // annotations may draw text made from the document's form or fonts.
    static pdf_obj* plain_page(const Obj& page)
    {
        pdf_obj* o = page.raw();
        pdf_obj* r = nullptr;
        guarded([&](fz_context* c) {
            pdf_obj* dict = pdf_resolve_indirect_chain(c, o);
            pdf_obj* annots = pdf_dict_get(c, dict, PDF_NAME(Annots));
            bool links = pdf_is_dict(c, dict);
            for (int i = 0, n = pdf_array_len(c, annots); links && i < n; ++i)
                links = pdf_name_eq(c, pdf_dict_get(c, pdf_array_get(c, annots, i), PDF_NAME(Subtype)), PDF_NAME(Link));
            r = links ? dict : nullptr;
        });
        return r;
    }

    bool same_page(int pa, int pb)
    {
        const Obj x = a.page_object(pa);
        const Obj y = b.page_object(pb);
        pdf_obj* rx = plain_page(x);
        pdf_obj* ry = plain_page(y);
        if (!rx || !ry)
            return false;
        fz_context* c = ctx();
        return attempt([&] {
            if (pdf_is_indirect(c, x.raw()) && pdf_is_indirect(c, y.raw()))
                assumed.insert(pair_key(pdf_to_num(c, x.raw()), pdf_to_num(c, y.raw())));
            for (const char* key : {"Resources", "MediaBox", "CropBox", "Rotate"})
                if (!same(x.get_inheritable(key).raw(), y.get_inheritable(key).raw(), 1))
                    return false;
            return same_entries(x.raw(), y.raw(), rx, ry, 0, PDF_NAME(Parent));
        });
    }

    static quint64 content_lengths(const Document& doc, int page)
    {
        const Obj p = doc.page_object(page);
        pdf_obj* o = p.raw();
        quint64 h = 0;
        guarded([&](fz_context* c) {
            pdf_obj* contents = pdf_dict_get(c, o, PDF_NAME(Contents));
            const int n = pdf_is_array(c, contents) ? pdf_array_len(c, contents) : 1;
            for (int i = 0; i < n; ++i) {
                pdf_obj* s = pdf_is_array(c, contents) ? pdf_array_get(c, contents, i) : contents;
                h = h * 1000003u + quint64(pdf_dict_get_int64(c, s, PDF_NAME(Length))) + 1;
            }
        });
        return h;
    }

    void setup()
    {
        if (!a.is_pdf() || !b.is_pdf())
            return;
        const Obj ra = a.catalog();
        const Obj rb = b.catalog();
        structure = ra.get("StructTreeRoot") || rb.get("StructTreeRoot");
        // Which optional content is shown is the document's choice, for every page.
        usable = attempt([&] { return same(ra.get("OCProperties").raw(), rb.get("OCProperties").raw(), 1); });
    }
};

PageTwins::PageTwins(const Document& a, const Document& b) : impl_(std::make_unique<Impl>(a, b))
{
    try {
        impl_->setup();
    } catch (const PdfError&) {
        impl_->usable = false;
    }
}

PageTwins::~PageTwins() = default;

std::optional<int> PageTwins::twin_of(int page_b)
{
    Impl& d = *impl_;
    if (!d.usable)
        return std::nullopt;
    try {
        const int count = d.a.page_count();
        if (page_b < count && d.same_page(page_b, page_b))
            return page_b;
        if (!d.by_lengths) {
            QHash<quint64, QList<int>> index;
            for (int p = 0; p < count; ++p)
                index[d.content_lengths(d.a, p)].append(p);
            d.by_lengths = std::move(index);
        }
        int tries = 0;
        for (int p : d.by_lengths->value(d.content_lengths(d.b, page_b))) {
            if (p == page_b)
                continue;
            if (tries++ == MAX_TRIES)
                break;
            if (d.same_page(p, page_b))
                return p;
        }
    } catch (const PdfError&) {
        // Objects that can't be read make no twin: the page is then read, which reports it.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vivuruzoriz::mupdf
