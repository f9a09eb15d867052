/*
 * Runs a page's contents through a small MuPDF device that paints nothing and records straight
 * lines. Strokes are walked piece by piece, while fills are judged by their bounding box alone;
 * both append to one Collector that lives on the stack of page_segments. The matrix given to the
 * run already undoes the page's rotation, so what is recorded needs no further mapping. Running
 * out of memory inside a callback only sets a flag, which becomes std::bad_alloc once MuPDF's C
 * code has returned.
 */
#include "core/mupdf/page_segments.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_unrotated.h"

#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

struct Segment {
    float x0, y0, x1, y1;
};

struct Collector {
    std::vector<Segment> segments;
    bool failed = false;  // out of memory while collecting
};

// `super` must stay the first member: MuPDF hands back an fz_device*, and the callbacks cast it to
// this type at the same address.
struct SegmentDevice {
    fz_device super;
    Collector* out;
};

// State for one stroked path. `start` and `at` stay in the path's own coordinates; add() applies
// `ctm` only to what it stores.
struct Walk {
    Collector* out;
    fz_matrix ctm;
    fz_point start{0, 0};
    fz_point at{0, 0};
};

void add(Walk* w, fz_point a, fz_point b)
{
    // Called from MuPDF: nothing may escape as a C++ exception.
    try {
        const fz_point p = fz_transform_point(a, w->ctm);
        const fz_point q = fz_transform_point(b, w->ctm);
        w->out->segments.push_back({p.x, p.y, q.x, q.y});
    } catch (...) {
        w->out->failed = true;
    }
}

void walk_moveto(fz_context*, void* arg, float x, float y)
{
    auto* w = static_cast<Walk*>(arg);
    w->start = w->at = fz_make_point(x, y);
}

void walk_lineto(fz_context*, void* arg, float x, float y)
{
    auto* w = static_cast<Walk*>(arg);
    const fz_point next = fz_make_point(x, y);
    add(w, w->at, next);
    w->at = next;
}

void walk_curveto(fz_context*, void* arg, float, float, float, float, float x3, float y3)
{
    // Curves are never table rules: move on without a segment.
    static_cast<Walk*>(arg)->at = fz_make_point(x3, y3);
}

void walk_closepath(fz_context*, void* arg)
{
    auto* w = static_cast<Walk*>(arg);
    add(w, w->at, w->start);
    w->at = w->start;
}

void walk_rectto(fz_context*, void* arg, float x0, float y0, float x1, float y1)
{
    auto* w = static_cast<Walk*>(arg);
    const fz_point a = fz_make_point(x0, y0), b = fz_make_point(x1, y0), c = fz_make_point(x1, y1),
                   d = fz_make_point(x0, y1);
    add(w, a, b);
    add(w, b, c);
    add(w, c, d);
    add(w, d, a);
    w->start = w->at = a;
}

// The null entries are MuPDF's optional quadto, curvetov and curvetoy; without them it calls
// walk_curveto, so the current point still moves on.
const fz_path_walker WALKER = {walk_moveto, walk_lineto, walk_curveto, walk_closepath,
                               nullptr,     nullptr,     nullptr,      walk_rectto};

void stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state*, fz_matrix ctm,
                 fz_colorspace*, const float*, float alpha, fz_color_params)
{
    if (alpha <= 0)
        return;
    Walk w{reinterpret_cast<SegmentDevice*>(dev)->out, ctm};
    fz_walk_path(c, path, &WALKER, &w);
}

void fill_path(fz_context* c, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
               const float*, float alpha, fz_color_params)
{
    if (alpha <= 0)
        return;
    const fz_rect box = fz_bound_path(c, path, nullptr, ctm);
    const float w = box.x1 - box.x0;
    const float h = box.y1 - box.y0;
    Collector* out = reinterpret_cast<SegmentDevice*>(dev)->out;
    try {
        // The box is measured after `ctm`, so 3 is in page units. A box from (10, 50) to (110, 51)
        // gives the line (10, 50.5) to (110, 50.5). A square gives nothing, as neither side is
        // longer.
        if (h <= 3 && w > h)
            out->segments.push_back({box.x0, (box.y0 + box.y1) / 2, box.x1, (box.y0 + box.y1) / 2});
        else if (w <= 3 && h > w)
            out->segments.push_back({(box.x0 + box.x1) / 2, box.y0, (box.x0 + box.x1) / 2, box.y1});
    } catch (...) {
        out->failed = true;
    }
}

}  // namespace

QList<QLineF> page_segments(const Document& doc, int index)
{
    const int rotation = page_rotation(doc, index);
    Collector collector;
    Collector* sink = &collector;
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_device* dev = nullptr;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            const fz_matrix derotate = detail::derotation(c, page, rotation);
            dev = fz_new_device_of_size(c, sizeof(SegmentDevice));
            dev->fill_path = fill_path;
            dev->stroke_path = stroke_path;
            // Set before the run, because both callbacks follow this pointer unchecked.
            reinterpret_cast<SegmentDevice*>(dev)->out = sink;
            fz_run_page_contents(c, page, dev, derotate, nullptr);
            fz_close_device(c, dev);
        },
        [&](fz_context* c) {
            fz_drop_device(c, dev);
            fz_drop_page(c, page);
        });
    // An incomplete list is never returned: one lost segment fails the whole call.
    if (collector.failed)
        throw std::bad_alloc();
    QList<QLineF> out;
    out.reserve(qsizetype(collector.segments.size()));
    for (const Segment& s : collector.segments)
        out.append(QLineF(s.x0, s.y0, s.x1, s.y1));
    return out;
}

}  // namespace vivuruzoriz::mupdf
