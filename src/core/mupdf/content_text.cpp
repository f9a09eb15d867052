/*
 * Reads a page's own text in two stages. First the page contents are run through a sieve into a
 * MuPDF text page, with the page rotation undone, and run again if the sieve asks for it. Then
 * content_blocks copies that text page into Qt values, splitting each line into spans of one
 * style. The MuPDF text page is owned by a StextPage and must live until the copying is done.
 */
#include "core/mupdf/content_text.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/ocr_engine.h"
#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_records.h"
#include "core/mupdf/stext_unrotated.h"
#include "core/mupdf/text_fanout.h"

#include <cmath>
#include <optional>

namespace vivuruzoriz::mupdf {
namespace {

using detail::rect_of;

// The values add up, so a bold italic font gives 18; no font gives 0.
int font_flags(fz_context* c, fz_font* font)
{
    if (!font)
        return 0;
    int flags = 0;
    if (fz_font_is_italic(c, font))
        flags |= 2;
    if (fz_font_is_serif(c, font))
        flags |= 4;
    if (fz_font_is_monospaced(c, font))
        flags |= 8;
    if (fz_font_is_bold(c, font))
        flags |= 16;
    return flags;
}

// The page's content streams run into a text page through the derotation. When running the
// content fails part way, the text met so far is kept: one broken object must not hide the
// whole page's text.
detail::StextPage content_run(const Document& doc, int index, detail::ReadingSieve* sieve)
{
    const int rotation = page_rotation(doc, index);
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_device* dev = nullptr;
    fz_device* sieved = nullptr;
    fz_stext_page* text = nullptr;
    fz_matrix derotate = fz_identity;
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_CLIP;
    const fz_stext_options* o = &opts;
    bool ready = false;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            derotate = detail::derotation(c, page, rotation);
            // The bounds are derotated like the content, so that the text page and its letters
            // share one coordinate space.
            text = fz_new_stext_page(c, fz_transform_rect(fz_bound_page(c, page), derotate));
            dev = fz_new_stext_device(c, text, o);
            sieved = detail::new_fanout(c, dev, nullptr, sieve);
            ready = true;
        },
        [&](fz_context* c) {
            // On success the page, devices and text page must survive this block for the run
            // below, so the cleanup drops them only when setting up failed.
            if (!ready) {
                fz_drop_device(c, sieved);
                fz_drop_device(c, dev);
                fz_drop_page(c, page);
                fz_drop_stext_page(c, text);
            }
        });
    detail::StextPage owner(text);
    // An abort is held back until the devices are closed and dropped, then thrown. Other errors of
    // the run end here, and the text gathered so far is returned.
    std::optional<MupdfError> aborted;
    try {
        guarded([&](fz_context* c) { fz_run_page_contents(c, page, sieved, derotate, nullptr); });
    } catch (const MupdfError& e) {
        if (e.is_aborted())
            aborted = e;
    }
    // The text device is closed after a failed run too, so that it can finish what it has
    // gathered. The sieving device goes before the one it feeds.
    guarded([&](fz_context* c) { fz_close_device(c, dev); },
            [&](fz_context* c) {
                fz_drop_device(c, sieved);
                fz_drop_device(c, dev);
                fz_drop_page(c, page);
            });
    if (aborted)
        throw *aborted;
    return owner;
}

detail::StextPage content_stext(const Document& doc, int index)
{
    detail::ReadingSieve sieve;
    detail::StextPage text = content_run(doc, index, &sieve);
    // Once more when an ActualText has to give way to the letters drawn.
    if (sieve.sift())
        text = content_run(doc, index, &sieve);
    return text;
}

}  // namespace

QList<StextBlock> page_content_text(const Document& doc, int index, bool letters)
{
    const detail::StextPage owner = content_stext(doc, index);
    return detail::content_blocks(owner.get(), letters);
}

// Walks blocks, lines and letters in MuPDF's order. The result holds copies only, no pointers into
// the text page, so the caller may drop that page afterwards.
QList<StextBlock> detail::content_blocks(fz_stext_page* text, bool letters)
{
    fz_context* c = ctx();
    QList<StextBlock> out;
    // Only plain reads of the text page below; nothing here throws.
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        StextBlock block;
        block.type = b->type;
        block.bbox = rect_of(b->bbox);
        if (b->type == FZ_STEXT_BLOCK_TEXT) {
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
                StextLine line;
                line.dir = QPointF(l->dir.x, l->dir.y);
                line.bbox = rect_of(l->bbox);
                fz_stext_char* start = nullptr;
                StextSpan span;
                // A span starts and ends at its letters: a space MuPDF puts before a word
                // (after a bullet, say) is no part of where the text stands. A span of
                // spaces alone keeps their box.
                QRectF blank;
                bool inked = false;
                // Moves the finished span into the line; span must be reset before it is used
                // again, as happens at each change of style.
                auto push = [&] {
                    if (!inked)
                        span.bbox = blank;
                    line.spans.append(std::move(span));
                };
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                    // The colour value carries opacity in its top byte, so a change of opacity
                    // alone also starts a new span: 0x80ff0000 is colour 0xff0000 with alpha 128.
                    const bool same = start && ch->font == start->font && ch->size == start->size &&
                                      ch->argb == start->argb;
                    if (!same) {
                        if (start)
                            push();
                        start = ch;
                        span = StextSpan{};
                        span.font = ch->font ? QString::fromUtf8(fz_font_name(c, ch->font)) : QString();
                        span.flags = font_flags(c, ch->font);
                        span.size = ch->size;
                        span.color = ch->argb & 0xffffffu;
                        span.alpha = int(ch->argb >> 24);
                        // Provisional: the first letter that isn't a space replaces it. With a
                        // space at x = 10 and "H" at x = 13 the span's origin becomes 13, while a
                        // span of spaces alone keeps 10.
                        span.origin = QPointF(ch->origin.x, ch->origin.y);
                        blank = QRectF();
                        inked = false;
                    }
                    const char32_t u = char32_t(ch->c);
                    const QRectF box = rect_of(fz_rect_from_quad(ch->quad));
                    if (QChar::isSpace(u)) {
                        blank = blank.isNull() ? box : blank.united(box);
                    } else {
                        span.origin = inked ? span.origin : QPointF(ch->origin.x, ch->origin.y);
                        span.bbox = inked ? span.bbox.united(box) : box;
                        inked = true;
                    }
                    // Spaces do go into the text, though they don't widen the box of a span that
                    // has other letters.
                    detail::append_letter(span.text, u);
                    // The advance is the length of the quad's lower edge, which holds for any
                    // direction: for upright text turned by 90 degrees an edge of (0, -7) gives 7,
                    // where the box's width would give the letter's height.
                    if (letters)
                        span.chars.append({u, QPointF(ch->origin.x, ch->origin.y), box,
                                           std::hypot(ch->quad.lr.x - ch->quad.ll.x, ch->quad.lr.y - ch->quad.ll.y)});
                }
                // The loop pushes a span only when the next one begins, so the last is pushed
                // here; a line without letters gets none.
                if (start)
                    push();
                block.lines.append(std::move(line));
            }
        }
        out.append(std::move(block));
    }
    return out;
}

Matrix unrotated_to_pdf(const Document& doc, int index)
{
    const std::array<double, 6> m = unrotated_to_user(doc, index);
    return Matrix{m[0], m[1], m[2], m[3], m[4], m[5]};
}

}  // namespace vivuruzoriz::mupdf
