/*
 * Makes PDF pages out of another document in two ways. convert_to_pdf draws each source page into
 * a new PDF, fitted to a paper size if one is given. append_pdf_pages copies PDF objects to the
 * end of a target instead: first the page dictionaries through a GraftMap, then annotations and
 * form fields through an AnnotationCopier that uses the same map. The pages have to be there
 * first, because the second step finds the copy of source page i at index base + i.
 */
#include "core/mupdf/convert_pages.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_copy.h"

#include <QHash>
#include <QList>

#include <algorithm>

namespace vivuruzoriz::mupdf {
namespace {

// Copies into one document, each source object once, with the copy walk of copy_pages:
// MuPDF's own graft nests a try level per object of a chain (an action's /Next, say).
class GraftMap {
public:
    explicit GraftMap(Document& target) : target_(target.pdf()) {}
    GraftMap(const GraftMap&) = delete;
    GraftMap& operator=(const GraftMap&) = delete;

    Obj graft(const Obj& obj) const { return copy_mapped(target_, obj, copies_); }

    // Appends a copy of the source page: its contents, resources, boxes and turn, the
    // inherited ones found on the way up; annotations are left to AnnotationCopier.
    void graft_page(const Document& source, int index) const
    {
        // Parent is left out on purpose: grafting it would pull in the source's page tree, and
        // pdf_insert_page sets the new one.
        pdf_obj* const KEYS[] = {PDF_NAME(Contents), PDF_NAME(Resources), PDF_NAME(MediaBox),
                                 PDF_NAME(CropBox),  PDF_NAME(BleedBox),  PDF_NAME(TrimBox),
                                 PDF_NAME(ArtBox),   PDF_NAME(Rotate),    PDF_NAME(UserUnit)};
        pdf_document* src = source.pdf();
        pdf_document* dst = target_;
        // Borrowed from the source document, so it is never dropped here; dict below is ours.
        pdf_obj* page = nullptr;
        pdf_obj* dict = nullptr;
        guarded([&](fz_context* c) {
            page = pdf_lookup_page_obj(c, src, index);
            dict = pdf_new_dict(c, dst, 4);
            pdf_dict_put(c, dict, PDF_NAME(Type), PDF_NAME(Page));
        });
        // Takes ownership before the loop, so dict is released even when a graft throws.
        const Obj page_dict = Obj::adopt(dict);
        for (pdf_obj* key : KEYS) {
            pdf_obj* v = nullptr;
            guarded([&](fz_context* c) { v = pdf_dict_get_inheritable(c, page, key); });
            if (!v)
                continue;
            const Obj copy = graft(Obj::borrow(v));
            pdf_obj* raw = copy.raw();
            guarded([&](fz_context* c) { pdf_dict_put(c, dict, key, raw); });
        }
        pdf_obj* ref = nullptr;
        // Index -1 appends. The page tree holds its own reference to the page, so ours is dropped
        // on success as well as on failure.
        guarded(
            [&](fz_context* c) {
                ref = pdf_add_object(c, dst, dict);
                pdf_insert_page(c, dst, -1, ref);
            },
            [&](fz_context* c) { pdf_drop_obj(c, ref); });
    }

private:
    pdf_document* target_ = nullptr;
    // Lives as long as the whole append, so a font shared by ten pages lands in the target once.
    // It is mutable because graft is const yet adds to it.
    mutable MappedCopies copies_;
};

// Copies annotations and the fields of widgets page by page, re-pointing every
// reference to a page or to another copied annotation. Grafting such references as
// they are would drag the whole source page tree into the target.
class AnnotationCopier {
public:
    AnnotationCopier(Document& target, const Document& source, const GraftMap& map, int base)
        : target_(target), source_(source), map_(map), base_(base), count_(source.page_count())
    {
    }

    // Works in two passes. The first gives each annotation and field an empty copy with an object
    // number; the second fills them. Annotations refer to each other in both directions (a popup
    // and its parent, a field and its kids), so every copy has to exist before any reference is
    // translated.
    void run()
    {
        QList<QList<Obj>> annots_of_page(count_);
        for (int i = 0; i < count_; ++i) {
            const Obj annots = source_.page_object(i).get("Annots").resolve();
            for (int k = 0; annots.is_array() && k < annots.len(); ++k) {
                const Obj ref = annots.at(k);
                const Obj annot = ref.resolve();
                if (!annot.is_dict())
                    continue;
                // An annotation listed twice, on one page or on two, keeps a single copy; its P
                // stays the page where it was first met.
                if (ref.is_indirect() && copies_.contains(ref.num())) {
                    annots_of_page[i] << copies_.value(ref.num());
                    continue;
                }
                Obj copy = plan(ref, annot, i);
                annots_of_page[i] << copy;
                if (annot.get("Subtype").is_name("Widget"))
                    plan_field_chain(annot, copy);
            }
        }
        for (const Pending& p : pending_)
            fill(p);
        // graft_page copies no Annots, so this sets the key on a new page rather than replacing
        // one. Pages without annotations get none.
        for (int i = 0; i < count_; ++i) {
            if (annots_of_page[i].isEmpty())
                continue;
            Obj array = target_.new_array(int(annots_of_page[i].size()));
            for (Obj& copy : annots_of_page[i])
                array.push(copy);
            target_.page_object(base_ + i).put("Annots", array);
        }
        if (!root_fields_.isEmpty())
            register_fields();
    }

private:
    struct Pending {
        Obj source;
        Obj copy;
        int page;  // -1 for a field without a page of its own
    };

    // Reserves the copy and queues its contents for fill. A direct dictionary has no object
    // number, so nothing can refer to it and it is not entered in copies_.
    Obj plan(const Obj& ref, const Obj& dict, int page)
    {
        Obj copy = target_.add_object(target_.new_dict());
        if (ref.is_indirect())
            copies_.insert(ref.num(), copy);
        pending_.append({dict, copy, page});
        return copy;
    }

    // The widget's field and its ancestors become copies too; the topmost joins the form.
    void plan_field_chain(const Obj& widget, const Obj& widget_copy)
    {
        // A widget without an indirect Parent is its own field, so it is itself the root. With two
        // widgets under one field, the first plans the field and registers it; the second finds it
        // in copies_, clears top and registers nothing.
        Obj top = widget_copy;
        Obj parent = widget.get("Parent");
        int depth = 0;
        // The bound limits how far up a damaged file can lead. A loop of parents ends sooner, at
        // the first one already in copies_.
        while (parent.is_indirect() && depth++ < 64) {
            if (copies_.contains(parent.num())) {
                top = Obj();  // an ancestor already planned decides the top
                break;
            }
            const Obj dict = parent.resolve();
            if (!dict.is_dict())
                break;
            top = plan(parent, dict, -1);
            parent = dict.get("Parent");
        }
        if (top && !root_fields_.contains(top.num()))
            root_fields_.append(top.num());
    }

    // Empty for a direct object or one that was not planned; fill then leaves the key or kid out
    // instead of grafting the source object.
    Obj mapped(const Obj& ref) const
    {
        return ref.is_indirect() ? copies_.value(ref.num()) : Obj();
    }

    Obj page_copy(int source_page) const { return target_.page_object(base_ + source_page); }

    // Element 0 is the page, so it is re-pointed and the rest is copied as it stands. With base
    // 10, a destination on source page 2 leads to target page 12. Empty when no source page is
    // found.
    Obj remap_dest(const Obj& dest) const
    {
        const Obj d = explicit_dest(source_, dest);
        const int n = dest_page(source_, d);
        if (n < 0 || n >= count_)
            return {};
        Obj out = target_.new_array(d.len());
        out.push(page_copy(n));
        for (int k = 1; k < d.len(); ++k)
            out.push(map_.graft(d.at(k).resolve()));
        return out;
    }

    // Empty means the action is dropped: it is no dictionary, or a GoTo whose destination has no
    // page here. A GoTo is rebuilt from S and D alone, other types key by key.
    Obj remap_action(const Obj& action) const
    {
        const Obj a = action.resolve();
        if (!a.is_dict())
            return {};
        if (a.get("S").is_name("GoTo")) {
            const Obj dest = remap_dest(a.get("D"));
            if (!dest)
                return {};
            Obj out = target_.new_dict(2);
            out.put_name("S", "GoTo");
            out.put("D", dest);
            return out;
        }
        // Chained actions may hold further page references; the chain is not carried over.
        Obj out = target_.new_dict(a.dict_len());
        for (int k = 0; k < a.dict_len(); ++k) {
            const QByteArray key = a.key_at(k);
            if (key != "Next")
                out.put(key.constData(), map_.graft(a.value_at(k)));
        }
        return out;
    }

    // Keys that can lead to a page or another annotation are translated, the rest grafted. A key
    // whose translation comes out empty is omitted.
    void fill(const Pending& p) const
    {
        Obj copy = p.copy;
        for (int k = 0; k < p.source.dict_len(); ++k) {
            const QByteArray key = p.source.key_at(k);
            const Obj value = p.source.value_at(k);
            Obj out;
            if (key == "P") {
                if (p.page >= 0)
                    out = page_copy(p.page);
            } else if (key == "Parent" || key == "Popup" || key == "IRT") {
                // These point at other annotations or fields, so only planned copies qualify.
                out = mapped(value);
            } else if (key == "Kids") {
                // Kids that no page's annotations led to were never planned and drop out of the
                // field.
                const Obj kids = value.resolve();
                out = target_.new_array();
                for (int i = 0; kids.is_array() && i < kids.len(); ++i)
                    if (const Obj kid = mapped(kids.at(i)))
                        out.push(kid);
            } else if (key == "Dest") {
                out = remap_dest(value);
            } else if (key == "A") {
                out = remap_action(value);
            } else if (key == "AA") {
                const Obj events = value.resolve();
                out = target_.new_dict();
                for (int i = 0; events.is_dict() && i < events.dict_len(); ++i)
                    if (const Obj action = remap_action(events.value_at(i)))
                        out.put(events.key_at(i).constData(), action);
            } else {
                out = map_.graft(value);
            }
            if (out)
                copy.put(key.constData(), out);
        }
    }

    // Adds the root fields to the target's form, creating the form if needed, then brings over the
    // defaults they rely on. What the target already has wins.
    void register_fields() const
    {
        Obj catalog = target_.catalog();
        Obj form = catalog.get("AcroForm").resolve();
        if (!form.is_dict()) {
            const Obj ref = target_.add_object(target_.new_dict());
            catalog.put("AcroForm", ref);
            form = ref.resolve();
        }
        Obj fields = form.get("Fields").resolve();
        if (!fields.is_array()) {
            fields = target_.new_array();
            form.put("Fields", fields);
        }
        // Done before the early returns below, so the fields are registered even when the source
        // has no usable form dictionary.
        for (const int num : root_fields_)
            fields.push(target_.object(num));

        const Obj source_form = source_.catalog().get("AcroForm").resolve();
        if (!source_form.is_dict())
            return;
        if (!form.get("DA") && source_form.get("DA"))
            form.put("DA", map_.graft(source_form.get("DA")));
        const Obj source_dr = source_form.get("DR").resolve();
        if (!source_dr.is_dict())
            return;
        Obj dr = form.get("DR").resolve();
        if (!dr.is_dict()) {
            form.put("DR", map_.graft(source_dr));
            return;
        }
        const Obj source_fonts = source_dr.get("Font").resolve();
        if (!source_fonts.is_dict())
            return;
        Obj fonts = dr.get("Font").resolve();
        if (!fonts.is_dict()) {
            fonts = target_.new_dict();
            dr.put("Font", fonts);
        }
        // Fonts are merged by resource name, since the DA strings of fields refer to them by it; a
        // name already taken keeps the target's font.
        for (int i = 0; i < source_fonts.dict_len(); ++i) {
            const QByteArray key = source_fonts.key_at(i);
            if (!fonts.get(key.constData()))
                fonts.put(key.constData(), map_.graft(source_fonts.value_at(i)));
        }
    }

    Document& target_;
    const Document& source_;
    const GraftMap& map_;
    const int base_;
    const int count_;
    // Source object number to the copy's reference in the target.
    QHash<int, Obj> copies_;
    QList<Pending> pending_;
    // Object numbers in the target, not the source.
    QList<int> root_fields_;
};

}  // namespace

Document convert_to_pdf(const Document& source, const std::optional<QSizeF>& paper, double margin)
{
    Document out = Document::create();
    const int count = source.page_count();
    fz_document* src = source.raw();
    pdf_document* dst = out.pdf();
    const bool fit = paper.has_value();
    const float paper_w = fit ? float(paper->width()) : 0.f;
    const float paper_h = fit ? float(paper->height()) : 0.f;
    const float m = float(margin);
    for (int i = 0; i < count; ++i) {
        fz_page* page = nullptr;
        fz_device* dev = nullptr;
        pdf_obj* resources = nullptr;
        fz_buffer* contents = nullptr;
        pdf_obj* page_obj = nullptr;
        guarded(
            [&](fz_context* c) {
                page = fz_load_page(c, src, i);
                const fz_rect r = fz_bound_page(c, page);
                const float w = r.x1 - r.x0;
                const float h = r.y1 - r.y0;
                fz_rect box = fz_make_rect(0, 0, w, h);
                // Moves the page's corner to the origin, since its bounds need not start at 0.
                fz_matrix ctm = fz_translate(-r.x0, -r.y0);
                if (fit) {
                    box = fz_make_rect(0, 0, paper_w, paper_h);
                    const float room_w = paper_w - 2 * m;
                    const float room_h = paper_h - 2 * m;
                    float s = 1;
                    // An empty page keeps scale 1, which avoids dividing by zero.
                    if (w > 0 && h > 0)
                        s = fz_min(room_w / w, room_h / h);
                    ctm = fz_concat(ctm, fz_scale(s, s));
                    // Centres the scaled page between the margins. A 200 x 100 page on 600 x 800
                    // paper with margin 50 has 500 x 700 of room: s is min(2.5, 7) = 2.5, the page
                    // becomes 500 x 250 and moves by 50 and 275.
                    ctm = fz_concat(ctm, fz_translate(m + (room_w - w * s) / 2, m + (room_h - h * s) / 2));
                }
                dev = pdf_page_write(c, dst, box, &resources, &contents);
                fz_run_page(c, page, dev, ctm, nullptr);
                // Closing finishes the content stream, so it comes before pdf_add_page uses
                // contents.
                fz_close_device(c, dev);
                page_obj = pdf_add_page(c, dst, box, 0, resources, contents);
                pdf_insert_page(c, dst, -1, page_obj);
            },
            [&](fz_context* c) {
                pdf_drop_obj(c, page_obj);
                fz_drop_device(c, dev);
                pdf_drop_obj(c, resources);
                fz_drop_buffer(c, contents);
                fz_drop_page(c, page);
            });
    }
    return out;
}

void append_pdf_pages(Document& target, const Document& source)
{
    const GraftMap map(target);
    // Read before any page is appended; afterwards the count would include the new pages and every
    // index would be off.
    const int base = target.page_count();
    const int count = source.page_count();
    for (int i = 0; i < count; ++i)
        map.graft_page(source, i);
    AnnotationCopier(target, source, map, base).run();
}

}  // namespace vivuruzoriz::mupdf
