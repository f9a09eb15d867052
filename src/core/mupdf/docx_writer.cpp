#include "core/mupdf/docx_writer.h"

#include "core/mupdf/guard.h"

#include <QFile>

namespace vivuruzoriz::mupdf {
namespace {

// The Word writer spaces letters by each glyph's advance. A ligature is one glyph for several
// letters: MuPDF gives the first letter the glyph and the others none, so the writer finds
// the letter after the ligature a whole ligature's width away from where it expected it and
// puts a space there ("fi rst"). This device sits in front of the writer and spells each
// ligature out with the glyph moved to its last letter: the leading letters take no room,
// the last one carries the width, and the next letter lands where it is expected.
struct LetterDevice {
    fz_device super;
    fz_device* target;
};

struct Letters {
    int count = 0;
    int ucs[3] = {};
};

// The letters of a Latin ligature character (U+FB00-U+FB06); none for any other character.
Letters ligature_letters(int ucs)
{
    switch (ucs) {
    case 0xFB00: return {2, {'f', 'f'}};
    case 0xFB01: return {2, {'f', 'i'}};
    case 0xFB02: return {2, {'f', 'l'}};
    case 0xFB03: return {3, {'f', 'f', 'i'}};
    case 0xFB04: return {3, {'f', 'f', 'l'}};
    case 0xFB05: return {2, {0x017F, 't'}};
    case 0xFB06: return {2, {'s', 't'}};
    default: return {};
    }
}

bool has_ligature(const fz_text* text)
{
    for (const fz_text_span* span = text->head; span; span = span->next) {
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            if (ligature_letters(item.ucs).count > 0 || (item.gid < 0 && i > 0 && span->items[i - 1].gid >= 0))
                return true;
        }
    }
    return false;
}

void show(fz_context* c, fz_text* out, const fz_text_span* span, const fz_text_item& item, int gid, int ucs)
{
    fz_matrix trm = span->trm;
    trm.e = item.x;
    trm.f = item.y;
    fz_show_glyph(c, out, span->font, trm, gid, ucs, span->wmode, span->bidi_level,
                  fz_bidi_direction(span->markup_dir), fz_text_language(span->language));
}

// A copy of text with each ligature glyph's letters in front of it (at its place, without a
// glyph) and the glyph on the last letter. Inside a MuPDF call: may throw through fz_throw.
fz_text* spelled_out(fz_context* c, const fz_text* text)
{
    fz_text* out = fz_new_text(c);
    fz_try(c) {
        for (const fz_text_span* span = text->head; span; span = span->next) {
            int i = 0;
            while (i < span->len) {
                const fz_text_item& lead = span->items[i];
                int end = i + 1;
                if (lead.gid >= 0) {
                    while (end < span->len && span->items[end].gid < 0)
                        ++end;
                }
                // The letters this glyph stands for, in order.
                int letters[16];
                int n = 0;
                const Letters expanded = ligature_letters(lead.ucs);
                for (int k = 0; k < expanded.count; ++k)
                    letters[n++] = expanded.ucs[k];
                if (n == 0)
                    letters[n++] = lead.ucs;
                for (int k = i + 1; k < end && n < 16; ++k)
                    letters[n++] = span->items[k].ucs;
                if (lead.gid < 0 || n == 1 || end - i > 13) {
                    for (int k = i; k < end; ++k)
                        show(c, out, span, span->items[k], span->items[k].gid, span->items[k].ucs);
                } else {
                    for (int k = 0; k + 1 < n; ++k)
                        show(c, out, span, lead, -1, letters[k]);
                    show(c, out, span, lead, lead.gid, letters[n - 1]);
                }
                i = end;
            }
        }
    }
    fz_catch(c) {
        fz_drop_text(c, out);
        fz_rethrow(c);
    }
    return out;
}

fz_device* target_of(fz_device* dev)
{
    return reinterpret_cast<LetterDevice*>(dev)->target;
}

void fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params cp)
{
    if (!has_ligature(text)) {
        fz_fill_text(c, target_of(dev), text, ctm, cs, color, alpha, cp);
    } else {
        fz_text* t = spelled_out(c, text);
        fz_try(c) fz_fill_text(c, target_of(dev), t, ctm, cs, color, alpha, cp);
        fz_always(c) fz_drop_text(c, t);
        fz_catch(c) fz_rethrow(c);
    }
}

void stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params cp)
{
    if (!has_ligature(text)) {
        fz_stroke_text(c, target_of(dev), text, stroke, ctm, cs, color, alpha, cp);
    } else {
        fz_text* t = spelled_out(c, text);
        fz_try(c) fz_stroke_text(c, target_of(dev), t, stroke, ctm, cs, color, alpha, cp);
        fz_always(c) fz_drop_text(c, t);
        fz_catch(c) fz_rethrow(c);
    }
}

void clip_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    if (!has_ligature(text)) {
        fz_clip_text(c, target_of(dev), text, ctm, scissor);
    } else {
        fz_text* t = spelled_out(c, text);
        fz_try(c) fz_clip_text(c, target_of(dev), t, ctm, scissor);
        fz_always(c) fz_drop_text(c, t);
        fz_catch(c) fz_rethrow(c);
    }
}

void clip_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect scissor)
{
    if (!has_ligature(text)) {
        fz_clip_stroke_text(c, target_of(dev), text, stroke, ctm, scissor);
    } else {
        fz_text* t = spelled_out(c, text);
        fz_try(c) fz_clip_stroke_text(c, target_of(dev), t, stroke, ctm, scissor);
        fz_always(c) fz_drop_text(c, t);
        fz_catch(c) fz_rethrow(c);
    }
}

void ignore_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    fz_ignore_text(c, target_of(dev), text, ctm);
}

void fill_path(fz_context* c, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params cp)
{
    fz_fill_path(c, target_of(dev), path, even_odd, ctm, cs, color, alpha, cp);
}

void stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params cp)
{
    fz_stroke_path(c, target_of(dev), path, stroke, ctm, cs, color, alpha, cp);
}

void clip_path(fz_context* c, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_rect scissor)
{
    fz_clip_path(c, target_of(dev), path, even_odd, ctm, scissor);
}

void clip_stroke_path(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect scissor)
{
    fz_clip_stroke_path(c, target_of(dev), path, stroke, ctm, scissor);
}

void fill_shade(fz_context* c, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp)
{
    fz_fill_shade(c, target_of(dev), shade, ctm, alpha, cp);
}

void fill_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params cp)
{
    fz_fill_image(c, target_of(dev), image, ctm, alpha, cp);
}

void fill_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                     const float* color, float alpha, fz_color_params cp)
{
    fz_fill_image_mask(c, target_of(dev), image, ctm, cs, color, alpha, cp);
}

void clip_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor)
{
    fz_clip_image_mask(c, target_of(dev), image, ctm, scissor);
}

void pop_clip(fz_context* c, fz_device* dev)
{
    fz_pop_clip(c, target_of(dev));
}

void begin_structure(fz_context* c, fz_device* dev, fz_structure standard, const char* raw, int idx)
{
    fz_begin_structure(c, target_of(dev), standard, raw, idx);
}

void end_structure(fz_context* c, fz_device* dev)
{
    fz_end_structure(c, target_of(dev));
}

// Inside a MuPDF call: a device that hands everything the Word writer reads on to target,
// with ligatures spelled out.
fz_device* new_letter_device(fz_context* c, fz_device* target)
{
    auto* dev = reinterpret_cast<LetterDevice*>(fz_new_device_of_size(c, sizeof(LetterDevice)));
    dev->target = target;
    dev->super.fill_text = fill_text;
    dev->super.stroke_text = stroke_text;
    dev->super.clip_text = clip_text;
    dev->super.clip_stroke_text = clip_stroke_text;
    dev->super.ignore_text = ignore_text;
    dev->super.fill_path = fill_path;
    dev->super.stroke_path = stroke_path;
    dev->super.clip_path = clip_path;
    dev->super.clip_stroke_path = clip_stroke_path;
    dev->super.fill_shade = fill_shade;
    dev->super.fill_image = fill_image;
    dev->super.fill_image_mask = fill_image_mask;
    dev->super.clip_image_mask = clip_image_mask;
    dev->super.pop_clip = pop_clip;
    dev->super.begin_structure = begin_structure;
    dev->super.end_structure = end_structure;
    return &dev->super;
}

}  // namespace

DocxWriter::DocxWriter(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    fz_document_writer* w = nullptr;
    guarded([&](fz_context* c) { w = fz_new_docx_writer(c, name.constData(), ""); });
    writer_ = w;
}

DocxWriter::~DocxWriter()
{
    if (writer_)
        fz_drop_document_writer(ctx(), writer_);
}

QString DocxWriter::add_page(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_document_writer* w = writer_;
    fz_page* page = nullptr;
    fz_device* letters = nullptr;
    bool begun = false;
    QString problem;
    try {
        guarded(
            [&](fz_context* c) {
                page = fz_load_page(c, d, index);
                fz_device* dev = fz_begin_page(c, w, fz_bound_page(c, page));
                begun = true;
                letters = new_letter_device(c, dev);
                fz_run_page(c, page, letters, fz_identity, nullptr);
                fz_close_device(c, letters);
            },
            [&](fz_context* c) {
                fz_drop_device(c, letters);
                fz_drop_page(c, page);
            });
    } catch (const MupdfError& e) {
        if (!begun)
            throw;
        problem = e.reason();
    }
    guarded([&](fz_context* c) { fz_end_page(c, w); });
    return problem;
}

void DocxWriter::close()
{
    fz_document_writer* w = writer_;
    guarded([&](fz_context* c) { fz_close_document_writer(c, w); });
}

}  // namespace vivuruzoriz::mupdf
