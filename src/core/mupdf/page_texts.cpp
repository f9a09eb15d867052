#include "core/mupdf/page_texts.h"

#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_records.h"
#include "core/mupdf/stext_unrotated.h"

namespace vivuruzoriz::mupdf {
namespace {

// A device that passes every call on to one or two text devices, so that the page's content
// is interpreted once for both. Painted paths reach them only inside marked content: a text
// device uses them to flag struck-out and underlined letters, which nothing here reads, and
// inside an ActualText span to widen its box, which places its text.
struct Fanout {
    fz_device super;
    fz_device* to[2];
    int count;
    int meta;  // marked-content spans open
};

Fanout* fan(fz_device* dev) { return reinterpret_cast<Fanout*>(dev); }

#define FAN_OUT(call)                            \
    for (int i = 0; i < fan(dev)->count; ++i) { \
        fz_device* to = fan(dev)->to[i];         \
        call;                                    \
    }

void fan_fill_path(fz_context* c, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params params)
{
    if (fan(dev)->meta > 0)
        FAN_OUT(fz_fill_path(c, to, path, even_odd, ctm, cs, color, alpha, params))
}

void fan_stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                     fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    if (fan(dev)->meta > 0)
        FAN_OUT(fz_stroke_path(c, to, path, stroke, ctm, cs, color, alpha, params))
}

void fan_clip_path(fz_context* c, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_rect scissor)
{
    FAN_OUT(fz_clip_path(c, to, path, even_odd, ctm, scissor))
}

void fan_clip_stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_rect scissor)
{
    FAN_OUT(fz_clip_stroke_path(c, to, path, stroke, ctm, scissor))
}

void fan_fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params params)
{
    FAN_OUT(fz_fill_text(c, to, text, ctm, cs, color, alpha, params))
}

void fan_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                     fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    FAN_OUT(fz_stroke_text(c, to, text, stroke, ctm, cs, color, alpha, params))
}

void fan_clip_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    FAN_OUT(fz_clip_text(c, to, text, ctm, scissor))
}

void fan_clip_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_rect scissor)
{
    FAN_OUT(fz_clip_stroke_text(c, to, text, stroke, ctm, scissor))
}

void fan_ignore_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    FAN_OUT(fz_ignore_text(c, to, text, ctm))
}

void fan_fill_shade(fz_context* c, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params params)
{
    FAN_OUT(fz_fill_shade(c, to, shade, ctm, alpha, params))
}

void fan_fill_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params)
{
    FAN_OUT(fz_fill_image(c, to, image, ctm, alpha, params))
}

void fan_fill_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                         const float* color, float alpha, fz_color_params params)
{
    FAN_OUT(fz_fill_image_mask(c, to, image, ctm, cs, color, alpha, params))
}

void fan_clip_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor)
{
    FAN_OUT(fz_clip_image_mask(c, to, image, ctm, scissor))
}

void fan_pop_clip(fz_context* c, fz_device* dev) { FAN_OUT(fz_pop_clip(c, to)) }

void fan_begin_mask(fz_context* c, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
                    fz_color_params params)
{
    FAN_OUT(fz_begin_mask(c, to, area, luminosity, cs, bc, params))
}

void fan_end_mask(fz_context* c, fz_device* dev, fz_function* fn) { FAN_OUT(fz_end_mask_tr(c, to, fn)) }

void fan_begin_group(fz_context* c, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                     int blendmode, float alpha)
{
    FAN_OUT(fz_begin_group(c, to, area, cs, isolated, knockout, blendmode, alpha))
}

void fan_end_group(fz_context* c, fz_device* dev) { FAN_OUT(fz_end_group(c, to)) }

// Text devices keep no tiles: the tile's content always runs.
int fan_begin_tile(fz_context* c, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
                   int id)
{
    FAN_OUT(fz_begin_tile_id(c, to, area, view, xstep, ystep, ctm, id))
    return 0;
}

void fan_end_tile(fz_context* c, fz_device* dev) { FAN_OUT(fz_end_tile(c, to)) }

void fan_render_flags(fz_context* c, fz_device* dev, int set, int clear) { FAN_OUT(fz_render_flags(c, to, set, clear)) }

void fan_set_default_colorspaces(fz_context* c, fz_device* dev, fz_default_colorspaces* spaces)
{
    FAN_OUT(fz_set_default_colorspaces(c, to, spaces))
}

void fan_begin_layer(fz_context* c, fz_device* dev, const char* name) { FAN_OUT(fz_begin_layer(c, to, name)) }

void fan_end_layer(fz_context* c, fz_device* dev) { FAN_OUT(fz_end_layer(c, to)) }

void fan_begin_structure(fz_context* c, fz_device* dev, fz_structure standard, const char* raw, int idx)
{
    FAN_OUT(fz_begin_structure(c, to, standard, raw, idx))
}

void fan_end_structure(fz_context* c, fz_device* dev) { FAN_OUT(fz_end_structure(c, to)) }

void fan_begin_metatext(fz_context* c, fz_device* dev, fz_metatext meta, const char* text)
{
    ++fan(dev)->meta;
    FAN_OUT(fz_begin_metatext(c, to, meta, text))
}

void fan_end_metatext(fz_context* c, fz_device* dev)
{
    FAN_OUT(fz_end_metatext(c, to))
    if (fan(dev)->meta > 0)
        --fan(dev)->meta;
}

#undef FAN_OUT

// Inside a guarded block. The fanout neither closes nor drops its devices.
fz_device* new_fanout(fz_context* c, fz_device* first, fz_device* second)
{
    Fanout* f = reinterpret_cast<Fanout*>(fz_new_device_of_size(c, sizeof(Fanout)));
    f->to[0] = first;
    f->to[1] = second;
    f->count = second ? 2 : 1;
    f->meta = 0;
    fz_device* dev = &f->super;
    // Images are decoded only when every device wants them.
    dev->hints = first->hints & (second ? second->hints : first->hints);
    dev->fill_path = fan_fill_path;
    dev->stroke_path = fan_stroke_path;
    dev->clip_path = fan_clip_path;
    dev->clip_stroke_path = fan_clip_stroke_path;
    dev->fill_text = fan_fill_text;
    dev->stroke_text = fan_stroke_text;
    dev->clip_text = fan_clip_text;
    dev->clip_stroke_text = fan_clip_stroke_text;
    dev->ignore_text = fan_ignore_text;
    dev->fill_shade = fan_fill_shade;
    dev->fill_image = fan_fill_image;
    dev->fill_image_mask = fan_fill_image_mask;
    dev->clip_image_mask = fan_clip_image_mask;
    dev->pop_clip = fan_pop_clip;
    dev->begin_mask = fan_begin_mask;
    dev->end_mask = fan_end_mask;
    dev->begin_group = fan_begin_group;
    dev->end_group = fan_end_group;
    dev->begin_tile = fan_begin_tile;
    dev->end_tile = fan_end_tile;
    dev->render_flags = fan_render_flags;
    dev->set_default_colorspaces = fan_set_default_colorspaces;
    dev->begin_layer = fan_begin_layer;
    dev->end_layer = fan_end_layer;
    dev->begin_structure = fan_begin_structure;
    dev->end_structure = fan_end_structure;
    dev->begin_metatext = fan_begin_metatext;
    dev->end_metatext = fan_end_metatext;
    return dev;
}

bool any_invisible(fz_stext_page* text)
{
    for (fz_stext_block* b = text->first_block; b; b = b->next)
        if (b->type == FZ_STEXT_BLOCK_TEXT)
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                    if ((ch->argb >> 24) == 0)
                        return true;
    return false;
}

}  // namespace

PageTexts page_texts(const Document& doc, int index)
{
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_stext_page* content = nullptr;
    fz_stext_page* whole = nullptr;
    fz_device* content_dev = nullptr;
    fz_device* whole_dev = nullptr;
    fz_device* both = nullptr;
    fz_device* whole_only = nullptr;
    // The options page_content_text and extract_spans read with.
    fz_stext_options content_opts{};
    content_opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_CLIP;
    const fz_stext_options whole_opts{};
    const fz_stext_options* co = &content_opts;
    const fz_stext_options* wo = &whole_opts;
    bool done = false;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            const fz_matrix derotate = detail::derotation(c, page, rotation);
            const fz_rect box = fz_transform_rect(fz_bound_page(c, page), derotate);
            content = fz_new_stext_page(c, box);
            whole = fz_new_stext_page(c, box);
            content_dev = fz_new_stext_device(c, content, co);
            whole_dev = fz_new_stext_device(c, whole, wo);
            both = new_fanout(c, content_dev, whole_dev);
            fz_run_page_contents(c, page, both, derotate, nullptr);
            fz_close_device(c, content_dev);
            whole_only = new_fanout(c, whole_dev, nullptr);
            fz_run_page_annots(c, page, whole_only, derotate, nullptr);
            fz_run_page_widgets(c, page, whole_only, derotate, nullptr);
            fz_close_device(c, whole_dev);
            done = true;
        },
        [&](fz_context* c) {
            fz_drop_device(c, whole_only);
            fz_drop_device(c, both);
            fz_drop_device(c, whole_dev);
            fz_drop_device(c, content_dev);
            fz_drop_page(c, page);
            if (!done) {
                fz_drop_stext_page(c, whole);
                fz_drop_stext_page(c, content);
            }
        });
    const detail::StextPage content_owner(content);
    const detail::StextPage whole_owner(whole);
    PageTexts out;
    out.letters = detail::content_blocks(content, true);
    if (any_invisible(whole))
        out.spans = detail::span_blocks(whole);
    return out;
}

}  // namespace vivuruzoriz::mupdf
