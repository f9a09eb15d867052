#include "core/mupdf/text_page.h"

#include "core/mupdf/structure_order.h"

#include <algorithm>
#include <memory>

namespace vivuruzoriz::mupdf {
using detail::rect_of;

namespace {

// Whether MuPDF's clipping could drop a character of this page: one lies near or past the
// page's edge. A glyph's ink may stand out of the box MuPDF gives its character, hence the
// margin of the box's height.
bool near_edge(const fz_rect& page, const fz_rect& r)
{
    const float m = r.y1 - r.y0;
    return r.x0 - m < page.x0 || r.y0 - m < page.y0 || r.x1 + m > page.x1 || r.y1 + m > page.y1;
}

bool reaches_edge(const detail::OrderedStext& text)
{
    const fz_rect page = text.page->mediabox;
    for (const detail::OrderedBlock& ordered : detail::ordered_blocks(text)) {
        fz_stext_block* b = ordered.block;
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                if (near_edge(page, fz_rect_from_quad(ch->quad)))
                    return true;
    }
    return false;
}

fz_stext_options stext_options(const TextOptions& options)
{
    fz_stext_options opts{};
    opts.flags = (options.preserve_ligatures ? FZ_STEXT_PRESERVE_LIGATURES : 0) |
                 (options.preserve_whitespace ? FZ_STEXT_PRESERVE_WHITESPACE : 0);
    return opts;
}

// Appends the page's words to out and their letters to letters; with edge, stops as soon as
// a character lies near or past the page's edge, which *edge then tells, and takes back
// what it appended.
void words_on(const detail::OrderedStext& text, bool* edge, QString& letters, std::vector<PageWord>& out)
{
    const qsizetype letters_before = letters.size();
    const size_t words_before = out.size();
    const fz_rect page = text.page->mediabox;
    // The word under way: where its letters begin and the box around them.
    qsizetype start = letters.size();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int block = 0;
    for (const detail::OrderedBlock& ordered : detail::ordered_blocks(text)) {
        fz_stext_block* b = ordered.block;
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        int line = 0;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next, ++line) {
            const auto close = [&] {
                if (letters.size() == start)
                    return;
                out.push_back({start, letters.size() - start, QRectF(QPointF(x0, y0), QPointF(x1, y1)), block, line,
                               ordered.element});
                start = letters.size();
            };
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                const char32_t c = char32_t(ch->c);
                const bool blank = QChar::isSpace(c);
                if (blank && !edge) {
                    close();
                    continue;
                }
                const fz_rect box = fz_rect_from_quad(ch->quad);
                if (edge && near_edge(page, box)) {
                    *edge = true;
                    letters.truncate(letters_before);
                    out.resize(words_before);
                    return;
                }
                if (blank) {
                    close();
                    continue;
                }
                const QRectF r = rect_of(box);
                if (letters.size() == start) {
                    x0 = r.left(), y0 = r.top(), x1 = r.right(), y1 = r.bottom();
                } else {
                    x0 = std::min(x0, r.left()), y0 = std::min(y0, r.top());
                    x1 = std::max(x1, r.right()), y1 = std::max(y1, r.bottom());
                }
                if (c < 0x10000 && !QChar::isSurrogate(c))
                    letters += QChar(char16_t(c));
                else
                    letters += QString::fromUcs4(&c, 1);
            }
            close();
        }
        ++block;
    }
}

// MuPDF tests every glyph against the page and the clip when asked to clip, which costs
// about a third of the reading. It can only drop text near the page's edge or under a clip
// narrower than the page: a page with neither is read without the test, the same text, and
// only the others are read again with it.
detail::OrderedStext read_page(const Document& doc, int index, const TextOptions& options)
{
    fz_stext_options opts = stext_options(options);
    bool narrowed = false;
    detail::OrderedStext owner = detail::ordered_stext_page(doc, index, opts, options.clip ? &narrowed : nullptr);
    if (options.clip && (narrowed || reaches_edge(owner))) {
        opts.flags |= FZ_STEXT_CLIP;
        owner = detail::ordered_stext_page(doc, index, opts);
    }
    return owner;
}

}  // namespace

PageText extract_text(const Document& doc, int index, const TextOptions& options)
{
    const detail::OrderedStext owner = read_page(doc, index, options);
    PageText out;
    out.bounds = rect_of(owner.page->mediabox);
    for (const detail::OrderedBlock& ordered : detail::ordered_blocks(owner)) {
        fz_stext_block* b = ordered.block;
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        TextBlock block;
        block.element = ordered.element;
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

void extract_words(const Document& doc, int index, const TextOptions& options, QString& letters,
                   std::vector<PageWord>& words)
{
    fz_stext_options opts = stext_options(options);
    bool narrowed = false;
    detail::OrderedStext owner = detail::ordered_stext_page(doc, index, opts, options.clip ? &narrowed : nullptr);
    if (!options.clip)
        return words_on(owner, nullptr, letters, words);
    // The edge is looked for while the words are taken, not in a pass of its own.
    bool edge = false;
    if (!narrowed) {
        words_on(owner, &edge, letters, words);
        if (!edge)
            return;
    }
    opts.flags |= FZ_STEXT_CLIP;
    owner = detail::ordered_stext_page(doc, index, opts);
    words_on(owner, nullptr, letters, words);
}

}  // namespace vivuruzoriz::mupdf
