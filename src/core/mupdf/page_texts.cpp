/*
 * Builds MuPDF text pages from a page's drawing and turns them into letters and spans. A fan-out
 * device feeds one interpretation of the content to two text devices with different options, and
 * annotations and widgets then go to the second alone. The sieve passed to the first run decides
 * whether the content has to be run again, and that second run replaces only the content's text
 * page.
 */
#include "core/mupdf/page_texts.h"

#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_records.h"
#include "core/mupdf/stext_unrotated.h"
#include "core/mupdf/text_fanout.h"

#include <utility>

namespace vivuruzoriz::mupdf {
namespace {

// The top byte of argb is the alpha: 0xFF000000 is opaque black, 0x00000000 is invisible. Stops at
// the first such letter.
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

// The content runs into both text pages once, the annotations and widgets into the whole
// page's only. Without `with_whole`, the content's text page alone.
std::pair<detail::StextPage, detail::StextPage> run_page(const Document& doc, int index, detail::ReadingSieve* sieve,
                                                         bool with_whole)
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
    // Stays false if anything in the run throws; the cleanup then drops the text pages, which
    // otherwise go to the caller.
    bool done = false;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            const fz_matrix derotate = detail::derotation(c, page, rotation);
            // The page's bounds, turned by the same matrix as the content, so that both text pages
            // share its unrotated coordinates.
            const fz_rect box = fz_transform_rect(fz_bound_page(c, page), derotate);
            content = fz_new_stext_page(c, box);
            content_dev = fz_new_stext_device(c, content, co);
            if (with_whole) {
                whole = fz_new_stext_page(c, box);
                whole_dev = fz_new_stext_device(c, whole, wo);
            }
            both = detail::new_fanout(c, content_dev, whole_dev, sieve);
            fz_run_page_contents(c, page, both, derotate, nullptr);
            // Closing lets the text device finish its page. The whole page's device stays open
            // until annotations and widgets have been added.
            fz_close_device(c, content_dev);
            if (with_whole) {
                whole_only = detail::new_fanout(c, whole_dev, nullptr);
                fz_run_page_annots(c, page, whole_only, derotate, nullptr);
                fz_run_page_widgets(c, page, whole_only, derotate, nullptr);
                fz_close_device(c, whole_dev);
            }
            done = true;
        },
        [&](fz_context* c) {
            // The fan-outs go before the devices they feed. Whatever was not made is still null,
            // which MuPDF's drop functions accept.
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
    // The two wrappers take over the raw text pages; the second holds null without `with_whole`.
    return {detail::StextPage(content), detail::StextPage(whole)};
}

}  // namespace

PageTexts page_texts(const Document& doc, int index)
{
    // Outlives both runs, so the second works with the same sieve as the first.
    detail::ReadingSieve sieve;
    auto [content, whole] = run_page(doc, index, &sieve, true);
    // The content once more when an ActualText has to give way to the letters drawn. The
    // whole page's spans read as extract_spans reads them, ActualText and all.
    if (sieve.sift())
        content = std::move(run_page(doc, index, &sieve, false).first);
    PageTexts out;
    out.letters = detail::content_blocks(content.get(), true);
    // Looks at the whole page, so an invisible letter in an annotation is enough to have spans
    // built.
    if (any_invisible(whole.get()))
        out.spans = detail::span_blocks(whole.get());
    return out;
}

}  // namespace vivuruzoriz::mupdf
