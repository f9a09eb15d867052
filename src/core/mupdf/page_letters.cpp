/*
 * Runs MuPDF's text extraction over one page and flattens its text blocks, lines and characters
 * into one string, with a line break after each line.
 */
#include "core/mupdf/page_letters.h"

#include "core/mupdf/stext_records.h"

namespace vivuruzoriz::mupdf {

QString page_letters(const Document& doc, int index)
{
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    fz_stext_page* text = nullptr;
    // The text page outlives the guarded call because the loops below still walk it. This
    // destructor gives it back on each way out, also when the guarded call or the growing string
    // throws.
    struct TextDropper {
        fz_stext_page** text;
        ~TextDropper()
        {
            if (fz_stext_page* t = *text)
                let_go([t](fz_context* c) { fz_drop_stext_page(c, t); });
        }
    } dropper{&text};
    guarded(
        [&](fz_context* c) {
            fz_stext_options opts{};
            opts.flags = FZ_STEXT_PRESERVE_WHITESPACE;
            page = fz_load_page(c, d, index);
            text = fz_new_stext_page_from_page(c, page, &opts);
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    QString out;
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                detail::append_letter(out, char32_t(ch->c));
            out += QLatin1Char('\n');
        }
    }
    return out;
}

}  // namespace vivuruzoriz::mupdf
