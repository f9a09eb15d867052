#include "core/editing/rest_of_line.h"

#include "core/editing/bidi_text.h"
#include "core/mupdf/page_paths.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vivuruzoriz::editing {
namespace {

double start_along(const QRectF& r, const QPointF& d) { return -end_along(r, -d); }

}  // namespace

// The rest of the line after `now` on its baseline: pieces in other fonts (a bold or an
// italic word) that follow it, each a word space or so after the one before, with no table
// rule between. A line that reads right to left grows the other way and takes none.
QList<TextLine> line_followers(const PdfSession& session, const TextLine& now)
{
    const QPointF d = now.direction;
    if (has_right_to_left(now.text))
        return {};
    const double base = across(now.origin, d);
    QList<TextLine> after;
    for (const TextLine& l : text_lines(session, now.page))
        if (l.direction == d && std::abs(across(l.origin, d) - base) <= 0.5 && !has_right_to_left(l.text) &&
            start_along(l.rect, d) >= end_along(now.rect, d) - 0.5 && l != now)
            after.append(l);
    std::stable_sort(after.begin(), after.end(), [&](const TextLine& a, const TextLine& b) {
        return start_along(a.rect, d) < start_along(b.rect, d);
    });
    const QList<QRectF> rules = cell_rules(mupdf::page_paths(session.doc(), now.page));
    QList<TextLine> out;
    double end = end_along(now.rect, d);
    const TextLine* prev = &now;
    for (const TextLine& l : after) {
        const double start = start_along(l.rect, d);
        if (start - end > std::max(now.size, l.size))
            break;
        // Text in the same look that the lines kept apart stands in another column or cell.
        if (same_font_name(prev->font, l.font) && std::abs(prev->size - l.size) <= 0.2 && prev->color == l.color)
            break;
        bool ruled = false;
        for (const QRectF& r : rules) {
            const double centre = (start_along(r, d) + end_along(r, d)) / 2;
            ruled = ruled || (end_along(r, d) - start_along(r, d) <= 3 && centre > end - 0.5 && centre < start + 0.5 &&
                              r.intersects(now.rect.united(l.rect)));
        }
        if (ruled)
            break;
        out.append(l);
        end = end_along(l.rect, d);
        prev = &out.last();
    }
    return out;
}

// The visible letters on the line's baseline from its start on.
QList<Glyph> baseline_glyphs(const mupdf::Document& doc, const TextLine& line)
{
    const QPointF d = line.direction;
    const double base = across(line.origin, d);
    const double from = start_along(line.rect, d) - 0.5;
    QList<Glyph> out;
    for (const Glyph& g : page_glyphs(doc, line.page))
        if (!g.invisible && g.direction == d && std::abs(across(g.at, d) - base) <= 0.5 && along(g.at, d) >= from)
            out.append(g);
    return out;
}

// Where the retyped line now ends: the furthest letter on its baseline that was not there
// beside it before.
std::optional<double> retyped_end(const mupdf::Document& doc, const TextLine& old, const std::set<GlyphKey>& others)
{
    std::optional<double> end;
    for (const Glyph& g : baseline_glyphs(doc, old))
        if (!others.count(g.key()))
            end = std::max(end.value_or(-std::numeric_limits<double>::max()), end_along(g.box, old.direction));
    return end;
}

}  // namespace vivuruzoriz::editing
