#include "core/output/page_twins.h"

#include "core/base/errors.h"

#include <QHash>
#include <QList>

#include <unordered_set>

namespace vivuruzoriz::compare {
namespace {

using mupdf::Document;
using mupdf::Obj;

// Deeper than any real page's objects: past it the pages are read, not compared.
constexpr int MAX_DEPTH = 64;
// Candidates with the same content lengths tried for one page before it is read instead.
constexpr int MAX_TRIES = 3;

quint64 pair_key(int x, int y) { return (quint64(quint32(x)) << 32) | quint32(y); }

bool names_page(const Obj& dict) { return dict.is_dict() && dict.get("Type").is_name("Page"); }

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
    bool same(const Obj& x, const Obj& y, int depth)
    {
        if (depth > MAX_DEPTH)
            return false;
        const bool both_indirect = x.is_indirect() && y.is_indirect();
        const quint64 key = both_indirect ? pair_key(x.num(), y.num()) : 0;
        if (both_indirect && (proven.count(key) || assumed.count(key)))
            return true;
        const Obj rx = x.resolve();
        const Obj ry = y.resolve();
        // What another page draws doesn't change this one: annotations and links name
        // their page or their target, and only that it is a page counts. Such a pair is
        // never remembered as equal.
        if (depth > 0 && names_page(rx))
            return names_page(ry);
        if (both_indirect)
            assumed.insert(key);
        if (rx.is_null() || ry.is_null())
            return rx.is_null() && ry.is_null();
        if (rx.is_bool())
            return ry.is_bool() && rx.to_bool() == ry.to_bool();
        if (rx.is_int())
            return ry.is_int() && rx.to_int() == ry.to_int();
        if (rx.is_real())
            return ry.is_real() && rx.to_real() == ry.to_real();
        if (rx.is_name())
            return ry.is_name() && rx.name() == ry.name();
        if (rx.is_string())
            return ry.is_string() && rx.string_bytes() == ry.string_bytes();
        if (rx.is_array()) {
            const int n = rx.len();
            if (!ry.is_array() || ry.len() != n)
                return false;
            for (int i = 0; i < n; ++i)
                if (!same(rx.at(i), ry.at(i), depth + 1))
                    return false;
            return true;
        }
        if (!rx.is_dict() || !ry.is_dict())
            return false;
        return same_entries(x, y, rx, ry, depth, nullptr);
    }

    // The entries of two dictionaries (leaving out `skip`), and for streams their bytes.
    bool same_entries(const Obj& x, const Obj& y, const Obj& rx, const Obj& ry, int depth, const char* skip)
    {
        const int n = rx.dict_len();
        int counted = 0;
        for (int i = 0; i < n; ++i) {
            const QByteArray key = rx.key_at(i);
            if (skip && key == skip)
                continue;
            if (structure && (key == "StructParent" || key == "StructParents"))
                return false;
            ++counted;
            const Obj other = ry.get(key.constData());
            if (!other.raw() || !same(rx.value_at(i), other, depth + 1))
                return false;
        }
        const int others = ry.dict_len() - (skip && ry.get(skip).raw() ? 1 : 0);
        if (others != counted)
            return false;
        try {
            const bool xs = x.is_stream();
            if (xs != y.is_stream())
                return false;
            return !xs || x.read_raw_stream() == y.read_raw_stream();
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
    static Obj plain_page(const Obj& page)
    {
        const Obj dict = page.resolve();
        if (!dict.is_dict())
            return {};
        const Obj annots = dict.get("Annots");
        for (int i = 0, n = annots.len(); i < n; ++i)
            if (!annots.at(i).get("Subtype").is_name("Link"))
                return {};
        return dict;
    }

    bool same_page(int pa, int pb)
    {
        const Obj x = a.page_object(pa);
        const Obj y = b.page_object(pb);
        const Obj rx = plain_page(x);
        const Obj ry = plain_page(y);
        if (!rx.raw() || !ry.raw())
            return false;
        return attempt([&] {
            if (x.is_indirect() && y.is_indirect())
                assumed.insert(pair_key(x.num(), y.num()));
            for (const char* key : {"Resources", "MediaBox", "CropBox", "Rotate"})
                if (!same(x.get_inheritable(key), y.get_inheritable(key), 1))
                    return false;
            return same_entries(x, y, rx, ry, 0, "Parent");
        });
    }

    static quint64 content_lengths(const Document& doc, int page)
    {
        const Obj contents = doc.page_object(page).get("Contents");
        const bool many = contents.is_array();
        const int n = many ? contents.len() : 1;
        quint64 h = 0;
        for (int i = 0; i < n; ++i)
            h = h * 1000003u + quint64((many ? contents.at(i) : contents).get("Length").to_int()) + 1;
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
        usable = attempt([&] { return same(ra.get("OCProperties"), rb.get("OCProperties"), 1); });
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

}  // namespace vivuruzoriz::compare
