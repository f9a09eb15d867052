#include "core/mupdf/structure_chains.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_unrotated.h"

#include <cstring>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

struct TagDevice {
    fz_device super;
    pdf_obj* root;                 // the structure tree's root, borrowed
    std::vector<pdf_obj*>* stack;  // the elements now open, borrowed; null where unknown
    std::vector<std::vector<pdf_obj*>>* found;  // kept
    const fz_rect* rects;
    int count;
};

bool tag_is(fz_context* c, pdf_obj* element, const char* raw)
{
    const char* s = pdf_to_name(c, pdf_dict_get(c, element, PDF_NAME(S)));
    return pdf_is_dict(c, element) && raw && std::strcmp(s, raw) == 0;
}

pdf_obj* kid(fz_context* c, pdf_obj* parent, int idx)
{
    pdf_obj* k = pdf_dict_get(c, parent, PDF_NAME(K));
    if (pdf_is_array(c, k))
        return pdf_array_get(c, k, idx);
    return idx == 0 ? k : nullptr;
}

// The element the interpreter opened: kid idx of the open element, or of one of its kids
// when the interpreter passed over an element of a kind it does not know.
pdf_obj* opened(fz_context* c, pdf_obj* parent, const char* raw, int idx)
{
    if (!parent)
        return nullptr;
    pdf_obj* direct = kid(c, parent, idx);
    if (tag_is(c, direct, raw))
        return direct;
    pdf_obj* k = pdf_dict_get(c, parent, PDF_NAME(K));
    const int n = pdf_is_array(c, k) ? pdf_array_len(c, k) : 1;
    for (int i = 0; i < n; ++i) {
        pdf_obj* between = pdf_is_array(c, k) ? pdf_array_get(c, k, i) : k;
        if (pdf_is_dict(c, between) && pdf_dict_get(c, between, PDF_NAME(S))) {
            pdf_obj* deeper = kid(c, between, idx);
            if (tag_is(c, deeper, raw))
                return deeper;
        }
    }
    return nullptr;
}

void push(fz_context* c, std::vector<pdf_obj*>* list, pdf_obj* o)
{
    bool ok = true;
    try {
        list->push_back(o);
    } catch (...) {
        ok = false;
    }
    if (!ok)
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory reading tags");
}

void begin_structure(fz_context* c, fz_device* dev, fz_structure, const char* raw, int idx)
{
    auto* d = reinterpret_cast<TagDevice*>(dev);
    pdf_obj* parent = d->stack->empty() ? d->root : d->stack->back();
    push(c, d->stack, opened(c, parent, raw, idx));
}

void end_structure(fz_context*, fz_device* dev)
{
    auto* d = reinterpret_cast<TagDevice*>(dev);
    if (!d->stack->empty())
        d->stack->pop_back();
}

bool meets(const TagDevice* d, const fz_rect& r, bool by_centre)
{
    const fz_point centre{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
    for (int i = 0; i < d->count; ++i) {
        const fz_rect& box = d->rects[i];
        if (by_centre ? fz_is_point_inside_rect(centre, box) : !fz_is_empty_rect(fz_intersect_rect(r, box)))
            return true;
    }
    return false;
}

// The piece now drawn was met: note the elements around it.
void met(fz_context* c, TagDevice* d)
{
    for (const std::vector<pdf_obj*>& chain : *d->found)
        if (chain == *d->stack)
            return;
    bool ok = true;
    try {
        d->found->push_back(*d->stack);
    } catch (...) {
        ok = false;
    }
    if (!ok)
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory reading tags");
    for (pdf_obj* o : d->found->back())
        pdf_keep_obj(c, o);
}

void text_met(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    auto* d = reinterpret_cast<TagDevice*>(dev);
    if (d->stack->empty())
        return;
    for (const fz_text_span* span = text->head; span; span = span->next) {
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            if (item.gid < 0)
                continue;
            fz_matrix trm = span->trm;
            trm.e = item.x;
            trm.f = item.y;
            const fz_rect box = fz_transform_rect(fz_bound_glyph(c, span->font, item.gid, trm), ctm);
            if (meets(d, box, true)) {
                met(c, d);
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
    auto* d = reinterpret_cast<TagDevice*>(dev);
    if (!d->stack->empty() && meets(d, box, false))
        met(c, d);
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

void fill_image(fz_context* c, fz_device* dev, fz_image*, fz_matrix ctm, float, fz_color_params)
{
    box_met(c, dev, fz_transform_rect(fz_unit_rect, ctm));
}

void fill_image_mask(fz_context* c, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace*, const float*, float,
                     fz_color_params)
{
    box_met(c, dev, fz_transform_rect(fz_unit_rect, ctm));
}

}  // namespace

QList<QList<Obj>> structure_chains(Document& doc, int index, const Obj& root, const QList<QRectF>& rects)
{
    pdf_document* p = doc.pdf();
    if (!p || rects.isEmpty() || !root.is_dict())
        return {};
    const int rotation = page_rotation(doc, index);
    std::vector<fz_rect> boxes;
    for (const QRectF& r : rects)
        boxes.push_back(fz_make_rect(float(r.left()), float(r.top()), float(r.right()), float(r.bottom())));
    std::vector<pdf_obj*> stack;
    std::vector<std::vector<pdf_obj*>> found;
    std::vector<pdf_obj*>* stack_out = &stack;
    std::vector<std::vector<pdf_obj*>>* found_out = &found;
    const fz_rect* box_data = boxes.data();
    const int box_count = int(boxes.size());
    pdf_obj* root_raw = root.raw();
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    TagDevice* dev = nullptr;
    const auto drop_found = [&found] {
        for (const std::vector<pdf_obj*>& chain : found)
            for (pdf_obj* o : chain)
                pdf_drop_obj(ctx(), o);
        found.clear();
    };
    try {
        guarded(
            [&](fz_context* c) {
                page = fz_load_page(c, d, index);
                const fz_matrix derotate = detail::derotation(c, page, rotation);
                dev = reinterpret_cast<TagDevice*>(fz_new_device_of_size(c, sizeof(TagDevice)));
                dev->root = root_raw;
                dev->stack = stack_out;
                dev->found = found_out;
                dev->rects = box_data;
                dev->count = box_count;
                dev->super.begin_structure = begin_structure;
                dev->super.end_structure = end_structure;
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
                fz_run_page_contents(c, page, &dev->super, derotate, nullptr);
                fz_close_device(c, &dev->super);
            },
            [&](fz_context* c) {
                fz_drop_device(c, dev ? &dev->super : nullptr);
                fz_drop_page(c, page);
            });
    } catch (...) {
        drop_found();
        throw;
    }
    QList<QList<Obj>> chains;
    for (const std::vector<pdf_obj*>& chain : found) {
        QList<Obj> elements;
        for (pdf_obj* o : chain)
            elements.append(Obj::borrow(o));
        chains.append(elements);
    }
    drop_found();
    return chains;
}

}  // namespace vivuruzoriz::mupdf
