/*
 * Reads a page out as blocks, lines and spans of like letters, or as XHTML written by MuPDF.
 * structured_text takes the text page from ordered_stext_page and its blocks, in order, from
 * ordered_blocks, then copies boxes, table places, letters and, when asked, encoded pictures into
 * plain values. Boxes stay in unrotated page coordinates, and to_display is the matrix that takes
 * them to the page as shown. page_xhtml goes its own way: it loads the page afresh and doesn't
 * consult the structure tree.
 */
#include "core/mupdf/structured_text.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/structure_order.h"

#include <algorithm>
#include <unordered_map>

namespace vivuruzoriz::mupdf {
namespace {

using detail::rect_of;

int span_flags(fz_context* c, fz_font* font)
{
    if (!font)
        return 0;
    int flags = 0;
    if (fz_font_is_italic(c, font))
        flags |= SPAN_ITALIC;
    if (fz_font_is_serif(c, font))
        flags |= SPAN_SERIF;
    if (fz_font_is_monospaced(c, font))
        flags |= SPAN_MONOSPACED;
    if (fz_font_is_bold(c, font))
        flags |= SPAN_BOLD;
    return flags;
}

// The picture as a file other programs draw: a JPEG stream as stored (unless CMYK, which
// readers show inverted or not at all, or see-through), anything else as PNG with the soft
// mask as its alpha, so a logo's background stays clear. A picture MuPDF can't encode
// comes back empty.
fz_buffer* encoded_picture(fz_context* c, fz_image* image, bool* jpeg)
{
    // Borrowed from the image, and null when the picture isn't held in compressed form. The JPEG
    // case takes a reference of its own, so on either way the caller gets a buffer it has to let
    // go.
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
    // MuPDF's errors come back here by longjmp, after which changed locals are only reliable if
    // marked with fz_var; fz_always needs these four. out isn't read after an error.
    fz_var(pix);
    fz_var(mask);
    fz_var(joined);
    fz_var(ready);
    fz_try(c)
    {
        pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
        fz_pixmap* picture = pix;
        // A picture with alpha of its own keeps it. Otherwise the mask is joined only at the same
        // size: a 200 by 100 picture with a 100 by 50 mask is encoded without it.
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
        // picture is only another name for pix or joined, so it isn't dropped. Those never made
        // are null, which the drop calls accept.
        fz_drop_pixmap(c, ready);
        fz_drop_pixmap(c, joined);
        fz_drop_pixmap(c, mask);
        fz_drop_pixmap(c, pix);
    }
    fz_catch(c) fz_rethrow(c);
    return out;
}

void image_bytes(fz_image* image, PageBlock& block)
{
    fz_buffer* bytes = nullptr;
    bool jpeg = false;
    try {
        guarded([&](fz_context* c) { bytes = encoded_picture(c, image, &jpeg); });
    } catch (const MupdfError&) {
        // The block keeps its place and box; only its image and type stay unset.
        return;
    }
    block.image = take_buffer(bytes);
    block.image_type = jpeg ? QStringLiteral("jpeg") : QStringLiteral("png");
}

}  // namespace

QRectF Affine::map_rect(const QRectF& r) const
{
    // A quarter turn changes which corner is the smallest, so the four are mapped and their
    // extremes taken; two opposite corners used as they come could give a negative width.
    const QPointF p[4] = {map(r.topLeft()), map(r.topRight()), map(r.bottomLeft()), map(r.bottomRight())};
    double x0 = p[0].x(), x1 = x0, y0 = p[0].y(), y1 = y0;
    for (const QPointF& q : p) {
        x0 = std::min(x0, q.x());
        x1 = std::max(x1, q.x());
        y0 = std::min(y0, q.y());
        y1 = std::max(y1, q.y());
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

StructuredText structured_text(const Document& doc, int index, const StructuredTextOptions& options)
{
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_CLIP;
    if (options.images)
        opts.flags |= FZ_STEXT_PRESERVE_IMAGES;
    if (options.vectors)
        opts.flags |= FZ_STEXT_COLLECT_VECTORS;
    // text and the block pointers used below belong to owner, which has to live as long as they
    // are read.
    const detail::OrderedStext owner = detail::ordered_stext_page(doc, index, opts);
    fz_stext_page* text = owner.page.get();
    fz_context* c = ctx();

    StructuredText out;
    const QRectF shown = doc.page_bounds(index);
    out.size = shown.size();
    const QRectF page = rect_of(text->mediabox);
    const double w = page.width();
    const double h = page.height();
    // Read in the usual order a b c d e f, with y pointing down: on a page of 600 by 800 turned by
    // 90, the corner (0, 0) goes to (800, 0) and (0, 800) to (0, 0). Without rotation to_display
    // keeps its initial value.
    switch (page_rotation(doc, index)) {
    case 90: out.to_display = {0, 1, -1, 0, h, 0}; break;
    case 180: out.to_display = {-1, 0, 0, -1, w, h}; break;
    case 270: out.to_display = {0, -1, 1, 0, 0, w}; break;
    default: break;
    }

    std::unordered_map<fz_stext_block*, QString> alts;
    for (const detail::BlockAlt& alt : owner.alts)
        alts.emplace(alt.block, alt.alt);
    for (const detail::OrderedBlock& ordered : detail::ordered_blocks(owner)) {
        fz_stext_block* b = ordered.block;
        PageBlock block;
        block.box = rect_of(b->bbox);
        block.element = ordered.element;
        block.table = ordered.table;
        block.row = ordered.row;
        block.cell = ordered.cell;
        if (b->type == FZ_STEXT_BLOCK_IMAGE) {
            if (!options.images)
                continue;
            block.kind = PageBlockKind::Image;
            if (const auto alt = alts.find(b); alt != alts.end())
                block.alt = alt->second;
            if (options.image_bytes && b->u.i.image)
                image_bytes(b->u.i.image, block);
            out.blocks.append(std::move(block));
            continue;
        }
        if (b->type == FZ_STEXT_BLOCK_VECTOR) {
            if (!options.vectors)
                continue;
            block.kind = PageBlockKind::Vector;
            block.stroked = b->u.v.stroked != 0;
            out.blocks.append(std::move(block));
            continue;
        }
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            PageLine line;
            line.box = rect_of(l->bbox);
            fz_stext_char* start = nullptr;
            PageSpan span;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                // Compared with the span's first letter. The mask leaves out alpha, so 0x80ff0000
                // and 0xffff0000, both red, can share a span.
                const bool same = start && ch->font == start->font && ch->size == start->size &&
                                  (ch->argb & 0xffffff) == (start->argb & 0xffffff);
                if (!same) {
                    if (start)
                        line.spans.append(std::move(span));
                    start = ch;
                    span = PageSpan{};
                    span.font = ch->font ? QString::fromUtf8(fz_font_name(c, ch->font)) : QString();
                    span.size = ch->size;
                    span.flags = span_flags(c, ch->font);
                    span.srgb = ch->argb & 0xffffff;
                }
                const char32_t u = char32_t(ch->c);
                const QString letter = QString::fromUcs4(&u, 1);
                span.text += letter;
                const QRectF box = rect_of(fz_rect_from_quad(ch->quad));
                // One box for each UTF-16 unit, so that chars[i] goes with text[i]: a letter above
                // U+FFFF, such as U+1D400, takes two units and its box is added twice.
                for (qsizetype k = 0; k < letter.size(); ++k)
                    span.chars.append(box);
                span.box = span.box.isNull() ? box : span.box.united(box);
            }
            // The loop appends a span only when the next one begins, so the last is still waiting
            // here. A line without letters is kept without spans.
            if (start)
                line.spans.append(std::move(span));
            block.lines.append(std::move(line));
        }
        out.blocks.append(std::move(block));
    }
    return out;
}

QString page_xhtml(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    unsigned char* data = nullptr;
    size_t len = 0;
    guarded(
        [&](fz_context* c) {
            fz_stext_options opts{};
            opts.flags = FZ_STEXT_PRESERVE_IMAGES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_CLIP;
            page = fz_load_page(c, d, index);
            text = fz_new_stext_page_from_page(c, page, &opts);
            buf = fz_new_buffer(c, 4096);
            out = fz_new_output_with_buffer(c, buf);
            fz_print_stext_page_as_xhtml(c, out, text, index + 1);
            // Closing writes out what the output still holds, so it comes before the buffer's
            // storage is read.
            fz_close_output(c, out);
            len = fz_buffer_storage(c, buf, &data);
        },
        [&](fz_context* c) {
            fz_drop_output(c, out);
            fz_drop_stext_page(c, text);
            fz_drop_page(c, page);
        });
    // data points into buf, so the text is copied out before buf is dropped.
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(len));
    fz_drop_buffer(ctx(), buf);
    return html;
}

}  // namespace vivuruzoriz::mupdf
