#include "core/mupdf/docx_writer.h"

#include "core/mupdf/guard.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::mupdf {
namespace {

// The Word writer spaces letters by each glyph's advance. A ligature is one glyph for several
// letters: MuPDF gives the first letter the glyph and the others none, so the writer finds
// the letter after the ligature a whole ligature's width away from where it expected it and
// puts a space there ("fi rst"). This device sits in front of the writer and spells each
// ligature out with the glyph moved to its last letter: the leading letters take no room,
// the last one carries the width, and the next letter lands where it is expected.
//
// The writer also guesses word gaps from the width of the letters on either side, so in a
// tightly justified line the gap after a wide letter passes for kerning ("canbe"). The
// device gives it the spaces instead, where the text extraction finds them: a forward move
// along the baseline of 0.15 to 0.8 of the font size after a letter of an alphabetic
// script. The space fills the gap from where the previous glyph ended.
struct Pen {
    bool set = false;
    fz_point end{};  // where the last glyph ended, in device space
    fz_point dir{};  // unit vector along its baseline
    int last = 0;    // the last character shown
};

// The writer keeps a page's pictures in one list with its paragraphs and stops writing text
// at the first picture in that list, so a picture drawn before some of the text cost that
// text. The device holds pictures back until the page's text is in. Nothing moves by that:
// the writer puts a page's pictures after its text anyway and reads no clips.
struct Picture {
    fz_image* image;
    fz_matrix ctm;
    float alpha;
    fz_color_params cp;
};

// The writer stores each picture's compressed stream as it is (a bare flate stream no reader
// draws) and keeps only the last page's pictures, so the device encodes each picture itself
// for the package to be repaired with once the writer is done. The writer gets a copy of the
// encoded picture instead of the page's own: it takes the stream out of the image it is
// handed, and the page's image is shared with whatever else shows the document.
struct Encoded {
    fz_buffer* bytes;  // PNG, or the source's JPEG stream
    int jpeg;
    float width;  // as shown, in points
    float height;
};

struct LetterDevice {
    fz_device super;
    fz_device* target;
    Pen pen;
    Picture* pictures;  // held back, kept; allocated with fz_realloc_array
    int picture_count;
    int picture_room;
    Encoded* encoded;  // handed to the writer, in order; allocated with fz_realloc_array
    int encoded_count;
    int encoded_room;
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

// Scripts that separate words by spaces (Latin to Arabic, punctuation, currency): after
// anything else a gap is no word break.
bool spaced_script(int ucs)
{
    return ucs != ' ' && (ucs < 0x700 || (ucs >= 0x2000 && ucs <= 0x20CF));
}

void show(fz_context* c, fz_text* out, const fz_text_span* span, float x, float y, float adv, int gid, int ucs, int cid)
{
    fz_matrix trm = span->trm;
    trm.e = x;
    trm.f = y;
    fz_show_glyph_aux(c, out, span->font, trm, adv, gid, ucs, cid, span->wmode, span->bidi_level,
                      fz_bidi_direction(span->markup_dir), fz_text_language(span->language));
}

// Shows a space before the glyph item of span when it stands a word gap after the pen, and
// moves the pen past the glyph.
void space_and_move(fz_context* c, fz_text* out, Pen& pen, const fz_text_span* span, const fz_text_item& item,
                    int first_ucs, fz_matrix ctm)
{
    fz_matrix trm = span->trm;
    trm.e = item.x;
    trm.f = item.y;
    trm = fz_concat(trm, ctm);
    const float size = fz_matrix_expansion(trm);
    if (span->wmode != 0 || size <= 0) {
        pen.set = false;
        return;
    }
    const fz_point unit = fz_transform_vector(fz_make_point(1, 0), trm);
    const fz_point dir = fz_normalize_vector(unit);
    const fz_point at = fz_make_point(trm.e, trm.f);
    const bool same_line = dir.x * pen.dir.x + dir.y * pen.dir.y > 0.999f;
    if (pen.set && same_line && first_ucs >= 0 && first_ucs != ' ' && spaced_script(pen.last)) {
        const float dx = at.x - pen.end.x;
        const float dy = at.y - pen.end.y;
        const float along = (dir.x * dx + dir.y * dy) / size;
        const float across = (-dir.y * dx + dir.x * dy) / size;
        fz_matrix back;
        if (std::fabs(across) < 0.8f && along >= 0.15f && along < 0.8f && fz_try_invert_matrix(&back, ctm) == 0) {
            // The space spans the gap, so the writer finds the next letter where the space ends
            // and adds no space of its own; a glyph id is what makes it read the width.
            const fz_point where = fz_transform_point(pen.end, back);
            const float width = (dir.x * dx + dir.y * dy) / std::hypot(unit.x, unit.y);
            const int blank = std::max(0, fz_encode_character(c, span->font, ' '));
            show(c, out, span, where.x, where.y, width, blank, ' ', ' ');
        }
    }
    const fz_point advance = fz_transform_vector(fz_make_point(item.adv, 0), trm);
    pen.set = true;
    pen.end = fz_make_point(at.x + advance.x, at.y + advance.y);
    pen.dir = dir;
}

// A copy of text as the writer should read it: each ligature glyph's letters in front of it
// (at its place, without a glyph) with the glyph on the last letter, and a space in each word
// gap. Inside a MuPDF call: may throw through fz_throw.
fz_text* rewritten(fz_context* c, Pen& pen, const fz_text* text, fz_matrix ctm)
{
    fz_text* out = fz_new_text(c);
    fz_try(c) {
        for (const fz_text_span* span = text->head; span; span = span->next) {
            int i = 0;
            while (i < span->len) {
                const fz_text_item& lead = span->items[i];
                if (lead.gid < 0) {
                    // A letter of the cluster before: no glyph, no move.
                    show(c, out, span, lead.x, lead.y, lead.adv, lead.gid, lead.ucs, lead.cid);
                    pen.last = lead.ucs;
                    ++i;
                    continue;
                }
                int end = i + 1;
                while (end < span->len && span->items[end].gid < 0)
                    ++end;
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
                space_and_move(c, out, pen, span, lead, letters[0], ctm);
                if (n == 1 || end - i > 13) {
                    for (int k = i; k < end; ++k) {
                        const fz_text_item& item = span->items[k];
                        show(c, out, span, item.x, item.y, item.adv, item.gid, item.ucs, item.cid);
                    }
                } else {
                    for (int k = 0; k + 1 < n; ++k)
                        show(c, out, span, lead.x, lead.y, 0, -1, letters[k], letters[k]);
                    show(c, out, span, lead.x, lead.y, lead.adv, lead.gid, letters[n - 1], lead.cid);
                }
                pen.last = letters[n - 1];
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

Pen& pen_of(fz_device* dev)
{
    return reinterpret_cast<LetterDevice*>(dev)->pen;
}

// Hands the rewritten text to draw(target, text).
template <typename Draw>
void pass_on(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, Draw draw)
{
    fz_text* t = rewritten(c, pen_of(dev), text, ctm);
    fz_try(c) draw(target_of(dev), t);
    fz_always(c) fz_drop_text(c, t);
    fz_catch(c) fz_rethrow(c);
}

void fill_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params cp)
{
    pass_on(c, dev, text, ctm, [&](fz_device* to, fz_text* t) { fz_fill_text(c, to, t, ctm, cs, color, alpha, cp); });
}

void stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params cp)
{
    pass_on(c, dev, text, ctm,
            [&](fz_device* to, fz_text* t) { fz_stroke_text(c, to, t, stroke, ctm, cs, color, alpha, cp); });
}

void clip_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    pass_on(c, dev, text, ctm, [&](fz_device* to, fz_text* t) { fz_clip_text(c, to, t, ctm, scissor); });
}

void clip_stroke_text(fz_context* c, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect scissor)
{
    pass_on(c, dev, text, ctm,
            [&](fz_device* to, fz_text* t) { fz_clip_stroke_text(c, to, t, stroke, ctm, scissor); });
}

void ignore_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    pass_on(c, dev, text, ctm, [&](fz_device* to, fz_text* t) { fz_ignore_text(c, to, t, ctm); });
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
    auto* d = reinterpret_cast<LetterDevice*>(dev);
    if (d->picture_count == d->picture_room) {
        const int room = std::max(8, d->picture_room * 2);
        d->pictures = fz_realloc_array(c, d->pictures, room, Picture);
        d->picture_room = room;
    }
    d->pictures[d->picture_count++] = Picture{fz_keep_image(c, image), ctm, alpha, cp};
}

// The picture as a file a word processor draws: a JPEG stream as it is (unless CMYK, which
// readers show inverted or not at all, or see-through), anything else as PNG, with the soft
// mask as its alpha so a logo's background stays clear. jpeg says which.
fz_buffer* encoded_picture(fz_context* c, fz_image* image, int* jpeg)
{
    fz_compressed_buffer* stored = fz_compressed_image_buffer(c, image);
    *jpeg = stored && stored->params.type == FZ_IMAGE_JPEG && stored->buffer && image->colorspace &&
            fz_colorspace_n(c, image->colorspace) != 4 && !image->mask;
    if (*jpeg)
        return fz_keep_buffer(c, stored->buffer);
    if (!image->mask)
        return fz_new_buffer_from_image_as_png(c, image, fz_default_color_params);
    fz_pixmap* pix = nullptr;
    fz_pixmap* mask = nullptr;
    fz_pixmap* joined = nullptr;
    fz_pixmap* ready = nullptr;
    fz_buffer* out = nullptr;
    fz_var(pix);
    fz_var(mask);
    fz_var(joined);
    fz_var(ready);
    fz_try(c)
    {
        pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
        fz_pixmap* picture = pix;
        if (!fz_pixmap_alpha(c, pix)) {
            mask = fz_get_pixmap_from_image(c, image->mask, nullptr, nullptr, nullptr, nullptr);
            if (fz_pixmap_width(c, mask) == fz_pixmap_width(c, pix) &&
                fz_pixmap_height(c, mask) == fz_pixmap_height(c, pix))
                picture = joined = fz_new_pixmap_from_color_and_mask(c, pix, mask);
        }
        ready = png_ready_pixmap(c, picture);
        out = fz_new_buffer_from_pixmap_as_png(c, ready ? ready : picture, fz_default_color_params);
    }
    fz_always(c)
    {
        fz_drop_pixmap(c, ready);
        fz_drop_pixmap(c, joined);
        fz_drop_pixmap(c, mask);
        fz_drop_pixmap(c, pix);
    }
    fz_catch(c) fz_rethrow(c);
    return out;
}

// Hands the held pictures on, in the order they came, each as its encoded copy. A picture
// that can't be decoded is left out rather than costing the page.
void close_device(fz_context* c, fz_device* dev)
{
    auto* d = reinterpret_cast<LetterDevice*>(dev);
    for (int i = 0; i < d->picture_count; ++i) {
        const Picture& p = d->pictures[i];
        fz_buffer* bytes = nullptr;
        fz_buffer* copy = nullptr;
        fz_image* stand_in = nullptr;
        fz_var(bytes);
        fz_var(copy);
        fz_var(stand_in);
        fz_try(c)
        {
            int jpeg = 0;
            bytes = encoded_picture(c, p.image, &jpeg);
            unsigned char* data = nullptr;
            const size_t len = fz_buffer_storage(c, bytes, &data);
            copy = fz_new_buffer_from_copied_data(c, data, len);
            stand_in = fz_new_image_from_buffer(c, copy);
            if (d->encoded_count == d->encoded_room) {
                const int room = std::max(8, d->encoded_room * 2);
                d->encoded = fz_realloc_array(c, d->encoded, room, Encoded);
                d->encoded_room = room;
            }
            fz_fill_image(c, d->target, stand_in, p.ctm, p.alpha, p.cp);
            d->encoded[d->encoded_count++] = Encoded{bytes, jpeg, std::hypot(p.ctm.a, p.ctm.b),
                                                     std::hypot(p.ctm.c, p.ctm.d)};
            bytes = nullptr;
        }
        fz_always(c)
        {
            fz_drop_image(c, stand_in);
            fz_drop_buffer(c, copy);
            fz_drop_buffer(c, bytes);
        }
        fz_catch(c)
        {
            const int code = fz_caught(c);
            if (code == FZ_ERROR_SYSTEM || code == FZ_ERROR_LIMIT || code == FZ_ERROR_ABORT)
                fz_rethrow(c);
            fz_report_error(c);
        }
    }
}

void drop_device(fz_context* c, fz_device* dev)
{
    auto* d = reinterpret_cast<LetterDevice*>(dev);
    for (int i = 0; i < d->picture_count; ++i)
        fz_drop_image(c, d->pictures[i].image);
    fz_free(c, d->pictures);
    d->pictures = nullptr;
    d->picture_count = 0;
    for (int i = 0; i < d->encoded_count; ++i)
        fz_drop_buffer(c, d->encoded[i].bytes);
    fz_free(c, d->encoded);
    d->encoded = nullptr;
    d->encoded_count = 0;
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
// with ligatures spelled out, word gaps spaced and pictures after the text once it is closed.
fz_device* new_letter_device(fz_context* c, fz_device* target)
{
    auto* dev = reinterpret_cast<LetterDevice*>(fz_new_device_of_size(c, sizeof(LetterDevice)));
    dev->target = target;
    dev->pen = Pen{};
    dev->pictures = nullptr;
    dev->picture_count = 0;
    dev->picture_room = 0;
    dev->encoded = nullptr;
    dev->encoded_count = 0;
    dev->encoded_room = 0;
    dev->super.close_device = close_device;
    dev->super.drop_device = drop_device;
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
    Encoded* encoded = nullptr;
    int encoded_count = 0;
    bool begun = false;
    QString problem;
    try {
        guarded(
            [&](fz_context* c) {
                page = fz_load_page(c, d, index);
                fz_device* dev = fz_begin_page(c, w, fz_bound_page(c, page));
                begun = true;
                letters = new_letter_device(c, dev);
                // Closed also when the page fails part way, so its pictures still go in.
                fz_try(c) fz_run_page(c, page, letters, fz_identity, nullptr);
                fz_always(c) fz_close_device(c, letters);
                fz_catch(c) fz_rethrow(c);
            },
            [&](fz_context* c) {
                // The pictures the writer got are kept whether or not the page went in whole.
                if (letters) {
                    auto* l = reinterpret_cast<LetterDevice*>(letters);
                    encoded = l->encoded;
                    encoded_count = l->encoded_count;
                    l->encoded = nullptr;
                    l->encoded_count = 0;
                }
                fz_drop_device(c, letters);
                fz_drop_page(c, page);
            });
    } catch (const MupdfError& e) {
        if (!begun)
            throw;
        problem = e.reason();
    }
    for (int i = 0; i < encoded_count; ++i) {
        const Encoded& e = encoded[i];
        pictures_.append(DocxPicture{take_buffer(e.bytes), e.jpeg != 0, e.width, e.height});
    }
    fz_free(ctx(), encoded);
    guarded([&](fz_context* c) { fz_end_page(c, w); });
    return problem;
}

void DocxWriter::close()
{
    fz_document_writer* w = writer_;
    guarded([&](fz_context* c) { fz_close_document_writer(c, w); });
}

}  // namespace vivuruzoriz::mupdf
