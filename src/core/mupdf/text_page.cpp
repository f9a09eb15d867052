#include "core/mupdf/text_page.h"

#include "core/mupdf/stext_unrotated.h"

#include <memory>

namespace vivuruzoriz::mupdf {
using detail::rect_of;

PageText extract_text(const Document& doc, int index, const TextOptions& options)
{
    fz_stext_options opts{};
    opts.flags = (options.preserve_ligatures ? FZ_STEXT_PRESERVE_LIGATURES : 0) |
                 (options.preserve_whitespace ? FZ_STEXT_PRESERVE_WHITESPACE : 0) |
                 (options.clip ? FZ_STEXT_CLIP : 0);
    const detail::StextPage owner = detail::unrotated_stext_page(doc, index, opts);
    fz_stext_page* text = owner.get();
    PageText out;
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        TextBlock block;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            TextLine line;
            // Counted first: growing the list a character at a time costs more than walking it twice.
            qsizetype count = 0;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                ++count;
            line.chars.reserve(count);
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                line.chars.append(
                    {char32_t(ch->c), rect_of(fz_rect_from_quad(ch->quad)), QPointF(ch->origin.x, ch->origin.y)});
            block.lines.append(std::move(line));
        }
        out.blocks.append(std::move(block));
    }
    return out;
}

}  // namespace vivuruzoriz::mupdf
