/*
 * Cuts a page's structured text into runs of one look and finds text through MuPDF's page search.
 * Both ways end in Qt values, in unrotated page coordinates, that hold nothing of MuPDF's. Spans
 * come from a page already unrotated, while search hits are found on the page as loaded and turned
 * back here.
 */
#include "core/mupdf/text_spans.h"

#include "core/mupdf/pages_edit.h"
#include "core/mupdf/stext_records.h"
#include "core/mupdf/stext_unrotated.h"

#include <cmath>
#include <memory>
#include <vector>

namespace vivuruzoriz::mupdf {
namespace {

using detail::rect_of;

struct FontFacts {
    QString name;
    bool bold = false;
};

}  // namespace

QList<SpanBlock> extract_spans(const Document& doc, int index)
{
    const fz_stext_options opts{};
    // owner keeps the structured text alive while span_blocks walks it; the result copies what it
    // needs and may outlive it.
    const detail::StextPage owner = detail::unrotated_stext_page(doc, index, opts);
    return detail::span_blocks(owner.get());
}

QList<SpanBlock> detail::span_blocks(fz_stext_page* text)
{
    fz_context* c = ctx();
    // Font names and boldness are plain reads of the font record; no call here throws.
    auto facts = [c](fz_font* font) {
        FontFacts f;
        if (!font)
            return f;
        f.name = QString::fromUtf8(fz_font_name(c, font));
        f.bold = fz_font_is_bold(c, font) != 0;
        return f;
    };
    QList<SpanBlock> out;
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        SpanBlock block;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            SpanLine line;
            line.dir = QPointF(l->dir.x, l->dir.y);
            // First character of the run under way. Null until the line's first character, so a
            // line without characters is kept but gets no span.
            fz_stext_char* start = nullptr;
            TextSpan span;
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                // Font, size and colour are compared with the run's first character. Sizes must
                // match exactly, and a change of alpha alone also starts a new span.
                const bool same = start && ch->font == start->font && ch->size == start->size &&
                                  ch->argb == start->argb;
                if (!same) {
                    if (start)
                        line.spans.append(std::move(span));
                    start = ch;
                    // The old span was moved from, so it is set anew before letters and boxes
                    // gather in it.
                    span = TextSpan{};
                    const FontFacts f = facts(ch->font);
                    span.font = f.name;
                    span.font_bold = f.bold;
                    span.size = ch->size;
                    span.origin = QPointF(ch->origin.x, ch->origin.y);
                    // The top byte of argb is the alpha: 0x00ffffff is invisible, 0xff000000 is
                    // opaque black.
                    span.invisible = (ch->argb >> 24) == 0;
                }
                const char32_t u = char32_t(ch->c);
                detail::append_letter(span.text, u);
                const QRectF box = rect_of(fz_rect_from_quad(ch->quad));
                span.box = span.box.isNull() ? box : span.box.united(box);
            }
            // The loop appends a run when the next one starts, so the line's last run is still
            // waiting here.
            if (start)
                line.spans.append(std::move(span));
            block.lines.append(std::move(line));
        }
        out.append(std::move(block));
    }
    return out;
}

QList<QRectF> search_page(const Document& doc, int index, const QString& needle, int max_hits)
{
    if (max_hits <= 0 || needle.isEmpty())
        return {};
    const int rotation = page_rotation(doc, index);
    const QByteArray utf8 = needle.toUtf8();
    const char* n = utf8.constData();
    // One match can take several quads, for example when it runs over a line end. Room is made for
    // eight per wanted hit: 16 hits give 128 quads, with one mark each.
    std::vector<fz_quad> quads(size_t(max_hits) * 8);
    std::vector<int> marks(quads.size());
    fz_quad* q = quads.data();
    int* m = marks.data();
    const int room = int(quads.size());
    fz_document* d = doc.raw();
    fz_page* page = nullptr;
    int count = 0;
    fz_matrix derotate = fz_identity;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            derotate = detail::derotation(c, page, rotation);
            count = fz_search_page(c, page, n, m, q, room);
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    QList<QRectF> out;
    for (int i = 0; i < count && out.size() < max_hits; ++i) {
        // Marks of 1, 0, 1 are two matches, the first in two quads: quads 0 and 2 are returned.
        if (marks[size_t(i)] == 0 && i > 0)
            continue;  // a further quad of the same match
        out.append(rect_of(fz_rect_from_quad(fz_transform_quad(quads[size_t(i)], derotate))));
    }
    return out;
}

}  // namespace vivuruzoriz::mupdf
