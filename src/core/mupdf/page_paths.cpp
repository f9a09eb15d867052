/*
 * Lists the vector paths a page draws, and rewrites page content with chosen letters, paths and
 * pixels gone or with only chosen letters left. The listing runs the page through a custom MuPDF
 * device whose callbacks fill plain records, converted to Qt types once MuPDF has returned.
 * Cutting and lifting both use MuPDF's sanitize filter, whose callbacks compare what is drawn with
 * rectangles and points in PDF user space. Cutting changes the page itself, while lifting leaves
 * it alone and returns the new content. Running out of memory inside a callback becomes a flag or
 * a MuPDF error, since C++ exceptions must not cross MuPDF's C frames.
 */
#include "core/mupdf/page_paths.h"

#include "core/mupdf/content_text.h"
#include "core/mupdf/guard.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_unrotated.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

// Plain records filled inside MuPDF callbacks; turned into Qt types afterwards.
struct RawItem {
    char kind[3];
    // Up to four points as x, y pairs: a curve or a skewed rectangle fills all eight values, a
    // line or an upright rectangle the first four.
    float pts[8];
    int npts;
};

struct RawPath {
    std::vector<RawItem> items;
    bool stroked = false;
    bool filled = false;
    float color[3] = {0, 0, 0};
    float fill[3] = {0, 0, 0};
    float width = 0;
    std::vector<float> dashes;
    bool even_odd = false;
    bool closed = false;
    int join = 0;
    int caps[3] = {0, 0, 0};
    float stroke_alpha = 1;
    float fill_alpha = 1;
    // The empty rectangle is neutral for fz_union_rect, so the first box joined to it becomes the
    // result; an ordinary rectangle at zero could stretch it to the origin.
    fz_rect painted = fz_empty_rect;
    fz_rect fill_painted = fz_empty_rect;
};

// `super` has to stay the first member: MuPDF sees only an fz_device pointer, and the callbacks
// cast it back to PathDevice.
struct PathDevice {
    fz_device super;
    std::vector<RawPath>* out;
    RawPath* scratch;  // owned by the caller: a local here would leak when MuPDF's error jumps past it
    int last_fill;  // index of the path just filled, -1 when the last call was a stroke
};

// State of one walk over a path. Points are stored after `ctm` is applied; `start` is where the
// current subpath began, which closing it needs.
struct Walk {
    std::vector<RawItem>* items;
    fz_matrix ctm;
    fz_point start;
    fz_point current;
    bool closed;
    bool failed;
};

void add_item(Walk* w, const char* kind, const fz_point* p, int n)
{
    RawItem item{};
    // A one-letter kind such as "l" copies its own terminator into the second place, and the third
    // stays zero from the initializer, so `kind` can be read as a C string.
    item.kind[0] = kind[0];
    item.kind[1] = kind[1];
    item.npts = n;
    for (int i = 0; i < n; ++i) {
        item.pts[2 * i] = p[i].x;
        item.pts[2 * i + 1] = p[i].y;
    }
    // The walker is called from C code, so a failed allocation is only noted here; walk() reports
    // it once fz_walk_path has returned.
    try {
        w->items->push_back(item);
    } catch (...) {
        w->failed = true;
    }
}

// Moving adds no item, so a path made of moves alone ends up with an empty list.
void walk_move(fz_context*, void* arg, float x, float y)
{
    auto* w = static_cast<Walk*>(arg);
    w->start = w->current = fz_transform_point_xy(x, y, w->ctm);
}

void walk_line(fz_context*, void* arg, float x, float y)
{
    auto* w = static_cast<Walk*>(arg);
    const fz_point p[2] = {w->current, fz_transform_point_xy(x, y, w->ctm)};
    add_item(w, "l", p, 2);
    w->current = p[1];
}

void walk_curve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3)
{
    auto* w = static_cast<Walk*>(arg);
    const fz_point p[4] = {w->current, fz_transform_point_xy(x1, y1, w->ctm), fz_transform_point_xy(x2, y2, w->ctm),
                           fz_transform_point_xy(x3, y3, w->ctm)};
    add_item(w, "c", p, 4);
    w->current = p[3];
}

void walk_close(fz_context*, void* arg)
{
    auto* w = static_cast<Walk*>(arg);
    w->closed = true;
    // The closing edge is added only when the pen is away from the start. A triangle drawn (0,0),
    // (10,0), (10,10) and closed gains the line back to (0,0); had the content drawn that line
    // itself, nothing would be added.
    if (std::abs(w->current.x - w->start.x) > 1e-3f || std::abs(w->current.y - w->start.y) > 1e-3f) {
        const fz_point p[2] = {w->current, w->start};
        add_item(w, "l", p, 2);
    }
    w->current = w->start;
}

void walk_rect(fz_context*, void* arg, float x0, float y0, float x1, float y1)
{
    auto* w = static_cast<Walk*>(arg);
    const fz_point p[4] = {fz_transform_point_xy(x0, y0, w->ctm), fz_transform_point_xy(x1, y0, w->ctm),
                           fz_transform_point_xy(x1, y1, w->ctm), fz_transform_point_xy(x0, y1, w->ctm)};
    // Two tests, because a quarter turn swaps the sides: after one, the first edge runs
    // vertically. The rectangle 0,0 to 10,20 under x' = -y, y' = x has corners (0,0), (0,10),
    // (-20,10), (-20,0), passes the second test and is stored as (-20,0) to (0,10). At 45 degrees
    // neither test holds and all four corners are kept as "qu".
    const bool upright = (std::abs(p[0].y - p[1].y) < 1e-3f && std::abs(p[1].x - p[2].x) < 1e-3f) ||
                         (std::abs(p[0].x - p[1].x) < 1e-3f && std::abs(p[1].y - p[2].y) < 1e-3f);
    if (upright) {
        const fz_point r[2] = {{std::min(p[0].x, p[2].x), std::min(p[0].y, p[2].y)},
                               {std::max(p[0].x, p[2].x), std::max(p[0].y, p[2].y)}};
        add_item(w, "re", r, 2);
    } else {
        add_item(w, "qu", p, 4);
    }
    w->start = w->current = p[0];
}

// Walks the path into items; false when memory ran out.
bool walk(fz_context* c, const fz_path* path, fz_matrix ctm, RawPath* out)
{
    // MuPDF expresses the curve forms left null here through the plain curve callback. The
    // rectangle callback is set so that rectangles arrive whole and not as lines.
    static const fz_path_walker walker = {walk_move, walk_line, walk_curve, walk_close,
                                          nullptr,   nullptr,   nullptr,    walk_rect};
    Walk w{&out->items, ctm, {0, 0}, {0, 0}, false, false};
    fz_walk_path(c, path, &walker, &w);
    out->closed = w.closed;
    return !w.failed;
}

void to_rgb(fz_context* c, fz_colorspace* cs, const float* color, fz_color_params cp, float* rgb)
{
    // Without a colour space or colour values the result is black.
    if (!cs || !color) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    fz_convert_color(c, cs, color, fz_device_rgb(c), rgb, nullptr, cp);
}

void fill_path(fz_context* c, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params cp)
{
    auto* d = reinterpret_cast<PathDevice*>(dev);
    bool ok = true;
    // The record is added inside a try block but the error raised after it, because fz_throw
    // leaves by longjmp and must not jump out of a C++ handler.
    try {
        d->out->emplace_back();
    } catch (...) {
        ok = false;
    }
    if (!ok)
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory listing paths");
    RawPath* p = &d->out->back();
    if (!walk(c, path, ctm, p))
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory listing paths");
    p->filled = true;
    // Bounded without a stroke state, this is the filled area alone; a stroke merged in later
    // widens `painted` but leaves this box as it is.
    p->fill_painted = fz_bound_path(c, path, nullptr, ctm);
    p->painted = fz_union_rect(p->painted, p->fill_painted);
    p->even_odd = even_odd != 0;
    p->fill_alpha = alpha;
    to_rgb(c, cs, color, cp, p->fill);
    d->last_fill = int(d->out->size()) - 1;
}

void stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params cp)
{
    auto* d = reinterpret_cast<PathDevice*>(dev);
    RawPath& fresh = *d->scratch;
    // Clearing the items is enough to reuse the scratch record: walk() sets `closed` anew, and no
    // other field of it is written, so copies start from the defaults.
    fresh.items.clear();
    bool ok = walk(c, path, ctm, &fresh);
    RawPath* p = nullptr;
    // The B operator fills and then strokes one path: one record, as the user sees one shape.
    if (ok && d->last_fill >= 0 && d->last_fill == int(d->out->size()) - 1) {
        RawPath& prev = d->out->back();
        bool same = prev.items.size() == fresh.items.size();
        // Exact comparison works because both walks transform the same points by the same matrix.
        // All eight values can be compared whatever the kind, since add_item leaves the unused
        // ones zero.
        for (size_t i = 0; same && i < fresh.items.size(); ++i)
            same = std::equal(prev.items[i].pts, prev.items[i].pts + 8, fresh.items[i].pts) &&
                   prev.items[i].kind[0] == fresh.items[i].kind[0] && prev.items[i].kind[1] == fresh.items[i].kind[1];
        if (same)
            p = &prev;
    }
    if (ok && !p) {
        try {
            d->out->push_back(fresh);
            p = &d->out->back();
        } catch (...) {
            ok = false;
        }
    }
    if (ok) {
        p->stroked = true;
        p->closed = p->closed || fresh.closed;
        p->stroke_alpha = alpha;
        // The line width is scaled by the matrix's mean expansion, the square root of its
        // determinant's size: width 2 under a scale of 3 both ways becomes 6.
        p->width = stroke ? stroke->linewidth * fz_matrix_expansion(ctm) : 1;
        p->join = stroke ? int(stroke->linejoin) : 0;
        if (stroke) {
            p->caps[0] = int(stroke->start_cap);
            p->caps[1] = int(stroke->dash_cap);
            p->caps[2] = int(stroke->end_cap);
            try {
                // At most 32 dash lengths are copied, and a negative count copies none.
                p->dashes.assign(stroke->dash_list, stroke->dash_list + std::clamp(stroke->dash_len, 0, 32));
            } catch (...) {
                ok = false;
            }
        }
    }
    // A fill can take in only one stroke: a second stroke of the same outline gets a record of its
    // own.
    d->last_fill = -1;
    if (!ok)
        fz_throw(c, FZ_ERROR_SYSTEM, "out of memory listing paths");
    to_rgb(c, cs, color, cp, p->color);
    p->painted = fz_union_rect(p->painted, fz_bound_path(c, path, stroke, ctm));
}

std::array<double, 3> rgb_of(const float* v) { return {v[0], v[1], v[2]}; }

// `rect` is the box of the points themselves, control points of curves included, while `painted`
// is MuPDF's box with the stroke's thickness. A thin horizontal line thus has a `rect` without
// height but a `painted` box with some. Colours are set only for what was really stroked or
// filled.
PagePath convert(const RawPath& raw)
{
    PagePath out;
    QRectF bounds;
    bool any = false;
    auto grow = [&](const QPointF& p) {
        // The first point starts the box; growing from a default rectangle would pull a path from
        // (100,100) to (200,150) out to the origin.
        if (!any) {
            bounds = QRectF(p, p);
            any = true;
        } else {
            bounds.setLeft(std::min(bounds.left(), p.x()));
            bounds.setRight(std::max(bounds.right(), p.x()));
            bounds.setTop(std::min(bounds.top(), p.y()));
            bounds.setBottom(std::max(bounds.bottom(), p.y()));
        }
    };
    for (const RawItem& r : raw.items) {
        PathItem item;
        item.kind = QByteArray(r.kind);
        for (int i = 0; i < r.npts; ++i)
            item.points.append(QPointF(r.pts[2 * i], r.pts[2 * i + 1]));
        if (item.kind == "re") {
            // walk_rect stored the smaller corner first, so this rectangle has no negative side.
            // The points are cleared, and readers of a "re" item use `rect` alone.
            item.rect = QRectF(item.points[0], item.points[1]);
            item.points.clear();
            grow(item.rect.topLeft());
            grow(item.rect.bottomRight());
        } else {
            for (const QPointF& p : item.points)
                grow(p);
        }
        out.items.append(item);
    }
    out.rect = bounds;
    out.painted = detail::rect_of(raw.painted);
    if (raw.filled)
        out.fill_painted = detail::rect_of(raw.fill_painted);
    if (raw.stroked)
        out.color = rgb_of(raw.color);
    if (raw.filled)
        out.fill = rgb_of(raw.fill);
    out.width = raw.stroked ? raw.width : 0;
    for (const float v : raw.dashes)
        out.dashes.append(v);
    out.even_odd = raw.even_odd;
    out.close_path = raw.closed;
    out.line_join = raw.join;
    out.line_cap = {raw.caps[0], raw.caps[1], raw.caps[2]};
    out.stroke_opacity = raw.stroke_alpha;
    out.fill_opacity = raw.fill_alpha;
    return out;
}

// Cut rules in the page's PDF user space, as the filter sees its content.
struct Cuts {
    std::vector<fz_rect> centred;
    std::vector<fz_rect> touched;
    std::vector<fz_rect> painted;
    std::vector<fz_rect> pixels;
};

// Edges count as inside. The test needs x0 <= x1 and y0 <= y1, which to_user() ensures for the
// boxes it makes.
bool inside_any(const std::vector<fz_rect>& boxes, fz_point p)
{
    for (const fz_rect& b : boxes)
        if (p.x >= b.x0 && p.x <= b.x1 && p.y >= b.y0 && p.y <= b.y1)
            return true;
    return false;
}

// Rectangles that merely share an edge count as meeting: 0 to 10 meets 10 to 20.
bool meets_any(const std::vector<fz_rect>& boxes, fz_rect r)
{
    for (const fz_rect& b : boxes)
        if (r.x0 <= b.x1 && r.x1 >= b.x0 && r.y0 <= b.y1 && r.y1 >= b.y0)
            return true;
    return false;
}

// A nonzero result removes the letter. For a letter spanning 10 to 20 and a box spanning 16 to 40
// in the same line, the centre at 15 lies outside, so a `centred` box keeps the letter where a
// `touched` box removes it.
int cut_letter(fz_context*, void* opaque, int*, int, fz_matrix trm, fz_matrix ctm, fz_rect glyph)
{
    const Cuts* cuts = static_cast<const Cuts*>(opaque);
    // The box comes in glyph space.
    const fz_rect bbox = fz_transform_rect(glyph, fz_concat(trm, ctm));
    const fz_point centre{(bbox.x0 + bbox.x1) / 2, (bbox.y0 + bbox.y1) / 2};
    return inside_any(cuts->centred, centre) || meets_any(cuts->touched, bbox);
}

int cut_path(fz_context*, void* opaque, fz_rect bbox, fz_cull_type type)
{
    const Cuts* cuts = static_cast<const Cuts*>(opaque);
    // Only painting operations can be cut; everything else the filter asks about, clips and
    // pictures among them, stays.
    if (type != FZ_CULL_PATH_FILL && type != FZ_CULL_PATH_STROKE && type != FZ_CULL_PATH_FILL_STROKE)
        return 0;
    // Paths are known by the area they paint, which the listing measured the same way.
    const float e = 0.05f;
    // All four edges must agree within 0.05: an edge listed at 100 matches 100.04 but not 100.1.
    // Nothing else tells paths apart, so two paths painting the same box go together.
    for (const fz_rect& b : cuts->painted)
        if (std::abs(bbox.x0 - b.x0) <= e && std::abs(bbox.y0 - b.y0) <= e && std::abs(bbox.x1 - b.x1) <= e &&
            std::abs(bbox.y1 - b.y1) <= e)
            return 1;
    return 0;
}

// Whitens the pixels whose centres fall under a box; the picture keeps its own mask.
fz_image* whiten_pixels(fz_context* c, void* opaque, fz_matrix ctm, const char*, fz_image* image, fz_rect)
{
    const Cuts* cuts = static_cast<const Cuts*>(opaque);
    // A stencil mask has no colours of its own to whiten. The unit square under `ctm` is where the
    // picture lands, so one that meets no box is passed on undecoded, with a reference of its own
    // for the caller.
    if (cuts->pixels.empty() || image->imagemask || !meets_any(cuts->pixels, fz_transform_rect(fz_unit_rect, ctm)))
        return fz_keep_image(c, image);
    // The decoded pixmap may be the store's shared copy of the picture: work on a clone, or
    // every other drawing of the picture would be whitened too.
    fz_pixmap* decoded = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
    fz_pixmap* pix = nullptr;
    fz_image* out = nullptr;
    // Both are assigned inside fz_try and read after a possible longjmp; without fz_var their
    // values could be lost there.
    fz_var(pix);
    fz_var(out);
    fz_try(c)
    {
        pix = fz_clone_pixmap(c, decoded);
        const int w = fz_pixmap_width(c, pix);
        const int h = fz_pixmap_height(c, pix);
        const int n = fz_pixmap_components(c, pix);
        const int alpha = fz_pixmap_alpha(c, pix);
        const int colorants = n - alpha;
        const bool subtractive = fz_colorspace_is_subtractive(c, fz_pixmap_colorspace(c, pix));
        const ptrdiff_t stride = fz_pixmap_stride(c, pix);
        unsigned char* s = fz_pixmap_samples(c, pix);
        int changed = 0;
        // Each pixel is judged at its centre: in a picture of 4 by 4 pixels, the top left one is
        // tested at (0.125, 0.875) of the unit square, moved to the page by `ctm`.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Row 0 is the top of the picture: y = 1 of its unit square.
                const fz_point p = fz_transform_point_xy((x + 0.5f) / w, 1 - (y + 0.5f) / h, ctm);
                if (!inside_any(cuts->pixels, p))
                    continue;
                unsigned char* px = s + y * stride + x * n;
                const unsigned char a = alpha ? px[n - 1] : 255;
                // White is no ink in a subtractive space such as CMYK. In the others it is full
                // colour, which MuPDF stores multiplied by alpha: at alpha 128 white is 128, not
                // 255. The alpha value itself is left alone.
                for (int k = 0; k < colorants; ++k)
                    px[k] = subtractive ? 0 : a;
                changed = 1;
            }
        }
        // A box can meet the picture's bounds and still cover no pixel centre, for example beside
        // a rotated picture. The original is then kept in its own encoding and not replaced by raw
        // pixels.
        if (changed)
            out = fz_new_image_from_pixmap(c, pix, image->mask);
        else
            out = fz_keep_image(c, image);
    }
    fz_always(c)
    {
        fz_drop_pixmap(c, pix);
        fz_drop_pixmap(c, decoded);
    }
    fz_catch(c) fz_rethrow(c);
    return out;
}

// fz_transform_rect returns the box around the moved corners, so the result stays ordered when the
// y axis flips: with y' = 800 - y, a rectangle from 100 to 120 becomes 680 to 700.
fz_rect to_user(const QRectF& r, const Matrix& m)
{
    const fz_matrix fm = fz_make_matrix(float(m.a), float(m.b), float(m.c), float(m.d), float(m.e), float(m.f));
    return fz_transform_rect(fz_make_rect(float(r.left()), float(r.top()), float(r.right()), float(r.bottom())), fm);
}

}  // namespace

QList<PagePath> page_paths(const Document& doc, int index)
{
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    // These live outside the guarded call, so an error that jumps out of the callbacks passes over
    // no destructor of theirs.
    std::vector<RawPath> raw;
    std::vector<RawPath>* raw_out = &raw;
    RawPath scratch;
    RawPath* scratch_out = &scratch;
    fz_page* page = nullptr;
    PathDevice* dev = nullptr;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            // Undoing the page's rotation here gives the items in unrotated page coordinates, the
            // space cut_page_content() takes its rectangles in.
            const fz_matrix derotate = detail::derotation(c, page, rotation);
            dev = reinterpret_cast<PathDevice*>(fz_new_device_of_size(c, sizeof(PathDevice)));
            dev->out = raw_out;
            dev->scratch = scratch_out;
            dev->last_fill = -1;
            dev->super.fill_path = fill_path;
            dev->super.stroke_path = stroke_path;
            fz_run_page_contents(c, page, &dev->super, derotate, nullptr);
            fz_close_device(c, &dev->super);
        },
        [&](fz_context* c) {
            // `dev` is still null when loading the page or creating the device failed.
            fz_drop_device(c, dev ? &dev->super : nullptr);
            fz_drop_page(c, page);
        });
    QList<PagePath> out;
    out.reserve(qsizetype(raw.size()));
    for (const RawPath& r : raw)
        out.append(convert(r));
    return out;
}

namespace {

// What lift_letter() and keep_content() share during one filter run. The boxes, origins and blanks
// are in PDF user space; `kept` counts letters matched by origin, but not the spaces matched
// through `blanks`.
struct Lift {
    std::vector<fz_rect> boxes;
    std::vector<fz_point> origins;
    std::vector<int> characters;  // by origin; empty when any character goes
    std::vector<fz_point> blanks;
    int kept = 0;
    std::string content;
    bool failed = false;
};

void keep_content(fz_context* c, fz_buffer* buffer, void* opaque)
{
    Lift* lift = static_cast<Lift*>(opaque);
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(c, buffer, &data);
    try {
        // Copied at once, because the buffer belongs to MuPDF. A failure is only flagged here, and
        // lift_letters() throws after the filter has returned.
        lift->content.assign(reinterpret_cast<const char*>(data), n);
    } catch (...) {
        lift->failed = true;
    }
}

bool delimiter(char c) { return std::string_view("()<>[]{}/%").find(c) != std::string_view::npos; }
bool white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// The content without its form drawings ("/Name Do"): the filter passes a form on whole,
// other text and all, and none of its letters were taken. Strings, comments and everything
// else stay as written; past inline picture data nothing is touched.
std::string without_form_draws(const std::string& content)
{
    std::string out;
    // `copied` marks the first byte not yet written out. In "q /F1 Do Q" the name starts at 2 and
    // Do ends at 8, so "q " is written, copying resumes at 8, and the result is "q  Q".
    size_t copied = 0;
    size_t name_start = std::string::npos;  // the last token, when it was a name
    size_t i = 0;
    const size_t n = content.size();
    while (i < n) {
        const char c = content[i];
        if (white(c)) {
            ++i;
            continue;
        }
        size_t start = i;
        bool name = false;
        if (c == '%') {
            while (i < n && content[i] != '\n' && content[i] != '\r')
                ++i;
            // Like white space, a comment leaves `name_start` alone, so a name and its Do are
            // still matched with a comment between them.
            continue;
        } else if (c == '(') {
            // Parentheses nest and a backslash hides the next character, so "(a(b)\)c)" ends at
            // its last one. An unclosed string runs to the end, and the final append still copies
            // it.
            int depth = 0;
            for (; i < n; ++i) {
                if (content[i] == '\\') {
                    ++i;
                } else if (content[i] == '(') {
                    ++depth;
                } else if (content[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
        } else if (c == '<' && i + 1 < n && content[i + 1] != '<') {
            while (i < n && content[i] != '>')
                ++i;
            ++i;
        } else if ((c == '<' || c == '>') && i + 1 < n && content[i + 1] == c) {
            i += 2;
        } else if (c == '/') {
            name = true;
            ++i;
            while (i < n && !white(content[i]) && !delimiter(content[i]))
                ++i;
        } else if (delimiter(c)) {
            ++i;
        } else {
            while (i < n && !white(content[i]) && !delimiter(content[i]))
                ++i;
            const std::string_view word(content.data() + start, i - start);
            // The bytes after ID are raw picture data that could look like any token, so scanning
            // stops and the rest is copied unread. A form drawn later stays in the content, and
            // lift_letters() looks for that.
            if (word == "ID")
                break;
            if (word == "Do" && name_start != std::string::npos) {
                out.append(content, copied, name_start - copied);
                copied = i;
            }
        }
        // Only a name directly before Do counts: in "/F1 12 Tf" the number already clears it.
        name_start = name ? start : std::string::npos;
    }
    out.append(content, copied, std::string::npos);
    return out;
}

// A letter MuPDF could not read, or read as U+FFFD, cannot contradict the wanted character, so
// lift_letter() then goes by position alone.
bool unknown_character(int c) { return c <= 0 || c == 0xFFFD; }

// Zero keeps the letter, anything else removes it. A space can pass by its origin alone; any other
// letter needs its centre in a box and its origin within 0.2 of a wanted one in both directions.
// For a wanted origin (100,200), a letter at (100.15,199.9) passes and one at (100.3,200) goes.
int lift_letter(fz_context*, void* opaque, int* ucs, int ucslen, fz_matrix trm, fz_matrix ctm, fz_rect glyph)
{
    Lift* lift = static_cast<Lift*>(opaque);
    const fz_point at = fz_transform_point(fz_make_point(trm.e, trm.f), ctm);
    const int read = ucs && ucslen > 0 ? ucs[0] : 0;
    // A space has no outline to place it by: its origin alone tells.
    if (read == ' ')
        for (const fz_point& o : lift->blanks)
            if (std::abs(o.x - at.x) <= 0.2f && std::abs(o.y - at.y) <= 0.2f)
                return 0;
    const fz_rect bbox = fz_transform_rect(glyph, fz_concat(trm, ctm));
    const fz_point centre{(bbox.x0 + bbox.x1) / 2, (bbox.y0 + bbox.y1) / 2};
    if (!inside_any(lift->boxes, centre))
        return 1;
    for (size_t i = 0; i < lift->origins.size(); ++i) {
        const fz_point& o = lift->origins[i];
        if (std::abs(o.x - at.x) > 0.2f || std::abs(o.y - at.y) > 0.2f)
            continue;
        // Different letters can share an origin, so a readable mismatch moves on to the next
        // origin. Origins are not used up: a letter drawn twice in one place is kept and counted
        // twice.
        if (!lift->characters.empty() && read != lift->characters[i] && !unknown_character(read) &&
            !unknown_character(lift->characters[i]))
            continue;
        ++lift->kept;
        return 0;
    }
    return 1;
}

// Glyphs must pass here, as lift_letter() decides about them; all other drawing is removed.
int lift_nothing_else(fz_context*, void*, fz_rect, fz_cull_type type) { return type != FZ_CULL_GLYPH; }

// Runs MuPDF's sanitize filter, with these callbacks, over one page's contents.
void sanitize_page(const Document& doc, int index, pdf_sanitize_filter_options sopts, pdf_filter_options opts)
{
    fz_document* d = doc.raw();
    pdf_document* p = doc.pdf();
    fz_page* page = nullptr;
    // Saved before the guarded call and put back in its cleanup, so the document gets its own
    // value back on failure too.
    const int tree_changes = p ? p->non_structural_change : 0;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            pdf_page* pp = pdf_page_from_fz_page(c, page);
            if (!pp || !p)
                fz_throw(c, FZ_ERROR_ARGUMENT, "not a PDF page");
            // The empty entry ends the list. `opts` is taken by value, so the pointer to this
            // local array never reaches the caller's options.
            pdf_filter_factory list[2] = {{pdf_new_sanitize_filter, &sopts}, {nullptr, nullptr}};
            opts.filters = list;
            // The filter puts new Contents and Resources on the page, nothing else, so MuPDF
            // may keep its page-number maps (set only after the load, which may mend them).
            p->non_structural_change = 1;
            pdf_filter_page_contents(c, p, pp, &opts);
        },
        [&](fz_context* c) {
            if (p)
                p->non_structural_change = tree_changes;
            fz_drop_page(c, page);
        });
}

// The filter finishes before this returns, so `opaque` may point to a local of the caller. With
// no_update left at zero, the page takes on the filtered content.
void filter_page(const Document& doc, int index, Cuts* opaque)
{
    pdf_sanitize_filter_options sopts{};
    sopts.opaque = opaque;
    sopts.text_filter = cut_letter;
    sopts.culler = cut_path;
    sopts.image_filter = whiten_pixels;
    pdf_filter_options opts{};
    // Forms are filtered as private copies: another page drawing the same form keeps it.
    // No recursion into the other resources: Type 3 glyphs and pattern cells live in
    // their own space, where page rectangles mean nothing (and the filter would put a
    // save before a glyph's d0/d1).
    opts.recurse = 0;
    opts.instance_forms = 1;
    sanitize_page(doc, index, sopts, opts);
}

}  // namespace

// Each list works by its own rule: letters by centre or by touch, paths by painted box, pictures
// by pixel. An empty list cuts nothing of its kind, yet the page's content is still rewritten by
// the filter.
void cut_page_content(Document& doc, int index, const ContentCuts& cuts)
{
    const Matrix m = unrotated_to_pdf(doc, index);
    Cuts plain;
    for (const QRectF& r : cuts.letters_centred)
        plain.centred.push_back(to_user(r, m));
    for (const QRectF& r : cuts.letters_touched)
        plain.touched.push_back(to_user(r, m));
    for (const QRectF& r : cuts.paths_painted)
        plain.painted.push_back(to_user(r, m));
    for (const QRectF& r : cuts.pixels)
        plain.pixels.push_back(to_user(r, m));
    filter_page(doc, index, &plain);
}

LiftedLetters lift_letters(Document& doc, int index, const QList<QRectF>& boxes, const QList<QPointF>& origins,
                           const QList<char32_t>& characters, const QList<QPointF>& blanks)
{
    const Matrix m = unrotated_to_pdf(doc, index);
    const fz_matrix fm = fz_make_matrix(float(m.a), float(m.b), float(m.c), float(m.d), float(m.e), float(m.f));
    Lift lift;
    for (const QRectF& r : boxes)
        lift.boxes.push_back(to_user(r, m));
    for (const QPointF& p : origins)
        lift.origins.push_back(fz_transform_point_xy(float(p.x()), float(p.y()), fm));
    // Characters are used only when there is one for each origin; otherwise the list stays empty
    // and letters are matched by position alone.
    if (characters.size() == origins.size())
        for (const char32_t c : characters)
            lift.characters.push_back(int(c));
    for (const QPointF& p : blanks)
        lift.blanks.push_back(fz_transform_point_xy(float(p.x()), float(p.y()), fm));
    Obj page_obj = doc.page_object(index);
    Lift* opaque = &lift;
    // Forms are not filtered (a form would be drawn whole, other text and all): their letters
    // are never taken, and their drawings leave the content.
    pdf_sanitize_filter_options sopts{};
    sopts.opaque = opaque;
    sopts.text_filter = lift_letter;
    sopts.culler = lift_nothing_else;
    pdf_filter_options opts{};
    opts.recurse = 0;
    opts.instance_forms = 0;
    // The page keeps its own content; the filtered stream reaches keep_content() instead.
    opts.no_update = 1;
    opts.opaque = opaque;
    opts.complete = keep_content;
    sanitize_page(doc, index, sopts, opts);
    if (lift.failed)
        throw std::bad_alloc();
    LiftedLetters out;
    out.content = QByteArray::fromStdString(without_form_draws(lift.content));
    out.letters = lift.kept;
    // Latin-1 turns each byte into one character, so binary content can be searched too. A Do
    // still found after white space, even inside a string, sets the count to -1: the content may
    // then draw more than the wanted letters.
    static const QRegularExpression draws_form(QStringLiteral("\\sDo\\b"));
    if (QString::fromLatin1(out.content).contains(draws_form))
        out.letters = -1;
    // Resources may be set on a parent in the page tree, so the lookup has to follow inheritance.
    out.resources = page_obj.get_inheritable("Resources");
    return out;
}

// These boxes are already in PDF user space and go in without a matrix. Nothing reorders them, so
// top() has to hold the smaller y and left() the smaller x, or inside_any() finds nothing.
void cut_letters_centred_in(const Document& doc, int index, const QList<QRectF>& user_boxes)
{
    Cuts plain;
    for (const QRectF& r : user_boxes)
        plain.centred.push_back(fz_make_rect(float(r.left()), float(r.top()), float(r.right()), float(r.bottom())));
    filter_page(doc, index, &plain);
}

}  // namespace vivuruzoriz::mupdf
