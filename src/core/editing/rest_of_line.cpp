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

bool ends_at_measure(const mupdf::Document& doc, const TextLine& line, double end)
{
    const QPointF d = line.direction;
    const double start = start_along(line.rect, d);
    const double base = across(line.origin, d);
    // Lines of another column lie wholly before or after this one along the baseline.
    QList<double> reach;
    for (const TextLine& other : text_lines(doc, line.page))
        if (std::abs(other.direction.x() - d.x()) < 1e-3 && std::abs(other.direction.y() - d.y()) < 1e-3 &&
            std::abs(across(other.origin, d) - base) > 0.5 && end_along(other.rect, d) > start &&
            start_along(other.rect, d) < end)
            reach.append(end_along(other.rect, d));
    const double furthest = std::max(end, reach.isEmpty() ? end : *std::max_element(reach.cbegin(), reach.cend()));
    // Justified lines end on the measure to a fraction of a point; ragged ones by chance only.
    constexpr double near = 1.0;
    return end >= furthest - near &&
           std::any_of(reach.cbegin(), reach.cend(), [&](double r) { return r >= furthest - near; });
}

QList<double> measure_gaps(const mupdf::Document& doc, const TextLine& now, const QList<TextLine>& followers)
{
    const QPointF d = now.direction;
    if (followers.isEmpty() || !ends_at_measure(doc, now, end_along(followers.last().rect, d)))
        return {};
    QList<double> gaps;
    double end = end_along(now.rect, d);
    for (const TextLine& f : followers) {
        gaps.append(start_along(f.rect, d) - end);
        end = end_along(f.rect, d);
    }
    return gaps;
}

std::optional<QList<double>> measure_shifts(const QList<double>& gaps, double change, double size)
{
    // A run that touches the one before (a comma after a bold word) moves with it.
    const auto joined = [&](double gap) { return gap < 0.1 * size; };
    const auto spaces = double(std::count_if(gaps.cbegin(), gaps.cend(), [&](double g) { return !joined(g); }));
    if (spaces == 0)
        return std::nullopt;
    QList<double> out;
    double passed = 0;
    for (const double gap : gaps) {
        if (!joined(gap)) {
            if (gap - change / spaces < 0.16 * size)
                return std::nullopt;
            ++passed;
        }
        out.append(change * (spaces - passed) / spaces);
    }
    return out;
}

}  // namespace vivuruzoriz::editing
