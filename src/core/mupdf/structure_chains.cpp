/*
 * Finds the structure elements and property lists around the page content that meets given boxes.
 * described_content runs the page through MuPDF's run processor into a device that paints nothing.
 * Hooks on the processor's marked-content and resource operators keep a stack of open sequences,
 * while the device's callbacks test what is drawn against the boxes and, on a meeting, collect
 * from that stack. Both sides share one Run: the hooks reach it through a thread-local pointer,
 * which must be set before the content runs, the callbacks through the device. The collected
 * elements are then followed up the structure tree.
 */
#include "core/mupdf/structure_chains.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_unrotated.h"

#include <QSet>

#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

// One marked-content sequence open while the content runs.
struct Open {
    pdf_obj* element;  // the structure element its MCID names, borrowed; null without one
    pdf_obj* named;    // its property list from /Properties when that describes, borrowed
    int ordinal;       // its BDC's place in the page's own content when its inline list describes, else -1
};

// What one run of a page gathers. The interpreter's own operators are kept to be called
// first, so text it holds back is drawn while the sequence around it is still open.
struct Run {
    pdf_obj* mcids = nullptr;  // the page's entry in the parent tree, borrowed
    int depth = 0;             // 1 in the page's own content, deeper in forms and patterns
    int bdc_count = 0;         // BDC operators met in the page's own content
    std::vector<Open> open;
    std::vector<pdf_obj*> owners;  // kept
    std::vector<pdf_obj*> named;   // kept
    std::vector<int> ordinals;
    const fz_rect* rects = nullptr;
    int count = 0;
    void (*BDC)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
    void (*BMC)(fz_context*, pdf_processor*, const char*) = nullptr;
    void (*EMC)(fz_context*, pdf_processor*) = nullptr;
    void (*push_resources)(fz_context*, pdf_processor*, pdf_obj*) = nullptr;
    pdf_obj* (*pop_resources)(fz_context*, pdf_processor*) = nullptr;
};

// The processor's hooks get no pointer of ours: the run in progress on this thread.
thread_local Run* current = nullptr;

// The fz_device has to stay the first member: MuPDF hands the callbacks an fz_device pointer,
// which they cast back to MeetDevice to reach the run.
struct MeetDevice {
    fz_device super;
    Run* run;
};

// Runs f, which may allocate, and turns a C++ exception into a MuPDF error, since exceptions must
// not travel through MuPDF's C frames. The flag lets the catch block end first: fz_throw leaves by
// longjmp, which would skip the end of the handler.
template <class F>
void grow(fz_context* c, F&& f)
{
    bool ok = true;
    try {
        f();
    } catch (...) {
        ok = false;
    }
    if (!ok)
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory reading marked content");
}

bool describes(fz_context* c, pdf_obj* list)
{
    return pdf_is_dict(c, list) && (pdf_dict_get(c, list, PDF_NAME(ActualText)) ||
                                    pdf_dict_get(c, list, PDF_NAME(Alt)) || pdf_dict_get(c, list, PDF_NAME(E)));
}

void keep_once(fz_context* c, std::vector<pdf_obj*>& list, pdf_obj* o)
{
    // Two references to one object can be different pointers, so indirect ones are also compared
    // by number: a second `12 0 R` is recognised. A direct object is known only by its pointer.
    for (pdf_obj* known : list)
        if (known == o || (pdf_is_indirect(c, o) && pdf_to_num(c, known) == pdf_to_num(c, o)))
            return;
    // The list grows before the reference is taken, so a failed allocation leaves no reference
    // that drop_kept would miss.
    grow(c, [&] { list.push_back(o); });
    pdf_keep_obj(c, o);
}

void hook_BDC(fz_context* c, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked)
{
    Run* r = current;
    r->BDC(c, proc, tag, raw, cooked);
    Open o{nullptr, nullptr, -1};
    const bool own = r->depth == 1;
    // Counted whether the BDC describes or not, so the ordinal is its place among the page's own:
    // if only the third has an inline /ActualText, that one gets 2.
    const int ordinal = own ? r->bdc_count++ : -1;
    // MCIDs inside a form or pattern are not looked up, as mcids is the array for the page's own
    // content. What a form draws still counts for the sequence open around it.
    if (own && r->mcids) {
        pdf_obj* mcid = pdf_dict_get(c, cooked, PDF_NAME(MCID));
        if (pdf_is_int(c, mcid)) {
            pdf_obj* element = pdf_array_get(c, r->mcids, pdf_to_int(c, mcid));
            if (pdf_is_dict(c, element))
                o.element = element;
        }
    }
    if (describes(c, cooked)) {
        // A name as the raw operand means a list from /Properties, which can be kept as an object,
        // in forms too. An inline list is told by its ordinal instead, and in a form that is -1.
        if (pdf_is_name(c, raw))
            o.named = cooked;
        else
            o.ordinal = ordinal;
    }
    grow(c, [&] { r->open.push_back(o); });
}

void hook_BMC(fz_context* c, pdf_processor* proc, const char* tag)
{
    Run* r = current;
    r->BMC(c, proc, tag);
    // A BMC has no property list, but without an entry here its EMC would pop the sequence around
    // it.
    grow(c, [&] { r->open.push_back({nullptr, nullptr, -1}); });
}

void hook_EMC(fz_context* c, pdf_processor* proc)
{
    Run* r = current;
    r->EMC(c, proc);
    if (!r->open.empty())
        r->open.pop_back();
}

void hook_push(fz_context* c, pdf_processor* proc, pdf_obj* res)
{
    current->push_resources(c, proc, res);
    ++current->depth;
}

pdf_obj* hook_pop(fz_context* c, pdf_processor* proc)
{
    --current->depth;
    return current->pop_resources(c, proc);
}

// A letter from x 10 to 20 and a mark from 0 to 14, at the same height, don't meet: the centre 15
// is outside. A drawing with that box does, as 10 to 14 is covered. Boxes that only share an edge
// have an empty intersection and don't meet.
bool meets(const Run* r, const fz_rect& box, bool by_centre)
{
    const fz_point centre{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2};
    for (int i = 0; i < r->count; ++i) {
        const fz_rect& mark = r->rects[i];
        if (by_centre ? fz_is_point_inside_rect(centre, mark) : !fz_is_empty_rect(fz_intersect_rect(box, mark)))
            return true;
    }
    return false;
}

// The piece now drawn meets a box: the innermost owner and every describing list around it.
void met(fz_context* c, Run* r)
{
    // Only the innermost element is taken as owner; chain_of finds its parents later. Describing
    // lists are taken from the whole stack, since an outer one speaks for what is nested in it.
    bool owner_found = false;
    for (auto it = r->open.rbegin(); it != r->open.rend(); ++it) {
        if (it->element && !owner_found) {
            keep_once(c, r->owners, it->element);
            owner_found = true;
        }
        if (it->named)
            keep_once(c, r->named, it->named);
        if (it->ordinal >= 0) {
            bool known = false;
            for (int n : r->ordinals)
                known = known || n == it->ordinal;
            if (!known)
                grow(c, [&] { r->ordinals.push_back(it->ordinal); });
        }
    }
}

void text_met(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    Run* r = reinterpret_cast<MeetDevice*>(dev)->run;
    if (r->open.empty())
        return;
    for (const fz_text_span* span = text->head; span; span = span->next) {
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            // MuPDF gives a negative gid to a further character of a glyph already listed, as in a
            // ligature; it has no shape to test.
            if (item.gid < 0)
                continue;
            fz_matrix trm = span->trm;
            trm.e = item.x;
            trm.f = item.y;
            if (meets(r, fz_transform_rect(fz_bound_glyph(c, span->font, item.gid, trm), ctm), true)) {
                // One hit settles it: the stack doesn't change during this call, so another letter
                // would add nothing.
                met(c, r);
                return;
            }
        }
    }
}

void fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*, float,
               fz_color_params)
{
    text_met(c, dev, text, ctm);
}

void stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                 fz_colorspace*, const float*, float, fz_color_params)
{
    text_met(c, dev, text, ctm);
}

void clip_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect)
{
    text_met(c, dev, text, ctm);
}

void ignore_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    text_met(c, dev, text, ctm);
}

void box_met(fz_context* c, fz_device* dev, const fz_rect& box)
{
    Run* r = reinterpret_cast<MeetDevice*>(dev)->run;
    if (!r->open.empty() && meets(r, box, false))
        met(c, r);
}

void fill_path(fz_context* c, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*, const float*,
               float, fz_color_params)
{
    box_met(c, dev, fz_bound_path(c, path, nullptr, ctm));
}

void stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace*, const float*, float, fz_color_params)
{
    box_met(c, dev, fz_bound_path(c, path, stroke, ctm));
}

void fill_shade(fz_context* c, fz_device* dev, fz_shade* shade, fz_matrix ctm, float, fz_color_params)
{
    box_met(c, dev, fz_bound_shade(c, shade, ctm));
}

// MuPDF draws a picture onto the unit square, so the matrix alone gives its box: a scale of 200 by
// 100 with an offset of 50, 30 gives x 50 to 250 and y 30 to 130.
void fill_image(fz_context* c, fz_device* dev, fz_image*, fz_matrix ctm, float, fz_color_params)
{
    box_met(c, dev, fz_transform_rect(fz_unit_rect, ctm));
}

void fill_image_mask(fz_context* c, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace*, const float*, float,
                     fz_color_params)
{
    box_met(c, dev, fz_transform_rect(fz_unit_rect, ctm));
}

void set_device(MeetDevice* dev, Run* run)
{
    dev->run = run;
    dev->super.fill_text = fill_text;
    dev->super.stroke_text = stroke_text;
    dev->super.clip_text = clip_text;
    dev->super.clip_stroke_text = nullptr;
    dev->super.ignore_text = ignore_text;
    dev->super.fill_path = fill_path;
    dev->super.stroke_path = stroke_path;
    dev->super.fill_shade = fill_shade;
    dev->super.fill_image = fill_image;
    dev->super.fill_image_mask = fill_image_mask;
}

// To be called once, before the content runs: a second call would save the hooks as the originals,
// and they would call themselves without end.
void hook(pdf_processor* proc, Run* run)
{
    run->BDC = proc->op_BDC;
    run->BMC = proc->op_BMC;
    run->EMC = proc->op_EMC;
    run->push_resources = proc->push_resources;
    run->pop_resources = proc->pop_resources;
    proc->op_BDC = hook_BDC;
    proc->op_BMC = hook_BMC;
    proc->op_EMC = hook_EMC;
    proc->push_resources = hook_push;
    proc->pop_resources = hook_pop;
}

// The element and its parents below the root, outermost first. A damaged tree that loops
// ends where an element comes round again.
QList<Obj> chain_of(const Obj& element)
{
    QList<Obj> up;
    QSet<int> seen;
    Obj at = element;
    // The tree's root has no /S, so it ends the walk and stays out: if 9 has the parent 5, and 5
    // the root, the result is 5, 9. A start without /S gives an empty list.
    while (at.is_dict() && at.get("S")) {
        if (at.is_indirect()) {
            if (seen.contains(at.num()))
                break;
            seen.insert(at.num());
        }
        up.prepend(at);
        at = at.get("P");
    }
    return up;
}

}  // namespace

DescribedContent described_content(Document& doc, int index, const QList<QRectF>& rects)
{
    pdf_document* p = doc.pdf();
    if (!p || rects.isEmpty())
        return {};
    const int rotation = page_rotation(doc, index);
    std::vector<fz_rect> boxes;
    for (const QRectF& r : rects)
        boxes.push_back(fz_make_rect(float(r.left()), float(r.top()), float(r.right()), float(r.bottom())));
    Run run;
    run.rects = boxes.data();
    run.count = int(boxes.size());
    Run* run_out = &run;
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    MeetDevice* dev = nullptr;
    pdf_processor* proc = nullptr;
    // run is a local, so the pointer must not outlast it. Both ways out put back the earlier
    // value, so a run already in progress on this thread keeps its own.
    Run* before = current;
    current = &run;
    const auto drop_kept = [&run] {
        for (pdf_obj* o : run.owners)
            pdf_drop_obj(ctx(), o);
        for (pdf_obj* o : run.named)
            pdf_drop_obj(ctx(), o);
        run.owners.clear();
        run.named.clear();
    };
    try {
        guarded(
            [&](fz_context* c) {
                page = fz_load_page(c, d, index);
                pdf_page* pp = reinterpret_cast<pdf_page*>(page);
                pdf_obj* key = pdf_dict_get(c, pp->obj, PDF_NAME(StructParents));
                pdf_obj* tree = pdf_dict_getl(c, pdf_trailer(c, p), PDF_NAME(Root), PDF_NAME(StructTreeRoot),
                                              PDF_NAME(ParentTree), nullptr);
                // The array found under the page's key is indexed by MCID: with key 4, MCID 2
                // belongs to the third entry there. Without a key or a tree mcids stays null, and
                // only describing property lists are collected.
                if (pdf_is_int(c, key) && tree)
                    run_out->mcids = pdf_lookup_number(c, tree, pdf_to_int(c, key));
                fz_rect mediabox;
                fz_matrix page_ctm;
                pdf_page_transform(c, pp, &mediabox, &page_ctm);
                // The page's matrix includes its rotation; derotation takes it out again, so that
                // what is drawn lies in the coordinates of rects.
                const fz_matrix ctm = fz_concat(page_ctm, detail::derotation(c, page, rotation));
                dev = reinterpret_cast<MeetDevice*>(fz_new_device_of_size(c, sizeof(MeetDevice)));
                set_device(dev, run_out);
                proc = pdf_new_run_processor(c, p, &dev->super, ctm, pdf_to_int_default(c, key, -1), "View", nullptr,
                                             nullptr, nullptr);
                hook(proc, run_out);
                pdf_process_contents(c, proc, p, pdf_page_resources(c, pp), pdf_page_contents(c, pp), nullptr, nullptr);
                // The processor draws into the device, so it is closed and dropped first.
                pdf_close_processor(c, proc);
                fz_close_device(c, &dev->super);
            },
            [&](fz_context* c) {
                pdf_drop_processor(c, proc);
                fz_drop_device(c, dev ? &dev->super : nullptr);
                fz_drop_page(c, page);
            });
    } catch (...) {
        current = before;
        drop_kept();
        throw;
    }
    current = before;
    DescribedContent out;
    for (pdf_obj* o : run.owners) {
        const QList<Obj> chain = chain_of(Obj::borrow(o));
        if (!chain.isEmpty())
            out.chains.append(chain);
    }
    for (pdf_obj* o : run.named)
        out.named.append(Obj::borrow(o));
    // In the order met, innermost first, not sorted: content in 4 nested in 3 gives 4, 3.
    out.inline_spans = QList<int>(run.ordinals.begin(), run.ordinals.end());
    drop_kept();
    return out;
}

}  // namespace vivuruzoriz::mupdf
