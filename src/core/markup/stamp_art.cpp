/*
 * Turns a stamp specification and its text lines into finished artwork bytes. The public render
 * picks a layout by style, and each layout resolves its colours through palette_of, sizes a
 * Canvas, paints on it and returns what finish gives. Text layouts measure their face runs first
 * because the canvas size follows from the text width. Painting order matters throughout: the
 * gradient comes first, then the outline that covers its stepped edge, then the text.
 */
#include "core/markup/stamp_art.h"

#include "core/storage/resources.h"
#include "core/markup/stamp_drawing.h"

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::stamp_art {
namespace {

using stamp_drawing::Canvas;
using stamp_drawing::mix;
using stamp_drawing::Rgb;
using stamp_drawing::runs_width;

const Rgb BLACK{0, 0, 0};
const Rgb WHITE{1, 1, 1};
const Rgb CROSS_COLOR{0.8, 0.07, 0.07};
const Rgb CHECK_COLOR{0.2, 0.55, 0.12};

// Limits opacity to 0.05..1, so a value of 0 still leaves a faint stamp. NaN passes through clamp,
// since its comparisons are all false, and is then replaced by full opacity.
double drawing_opacity(const StampSpec& spec)
{
    const double o = std::clamp(spec.opacity, 0.05, 1.0);
    return std::isnan(o) ? 1.0 : o;
}

// 80 overlapping strips from left to right, each from outline(x).first to .second at its
// middle; the colour runs from left to right.
template <class Outline>
void gradient_fill(Canvas& canvas, Outline outline, const Rgb& left, const Rgb& right)
{
    const double w = canvas.width();
    const double s = w / STRIPS;
    for (int i = 0; i < STRIPS; ++i) {
        const double x0 = i * s;
        const auto [top, bottom] = outline(x0 + s / 2);
        // An outline may close to nothing, as at the tip of the flag; such a strip is left out.
        if (bottom <= top)
            continue;
        // Each strip is 2.5 steps wide, so the next ones paint over its right part and no gaps
        // show between them. At width 160 a step is 2: strip 10 covers 20 to 25 and strip 11
        // starts at 22.
        const double x1 = std::min(w - 1, x0 + 2.5 * s);
        // On a page narrower than 80 points the last strips start beyond the limit; a
        // rectangle of negative width would paint back over it.
        if (x1 <= x0)
            continue;
        canvas.fill_rect(x0, top, x1, bottom, mix(left, right, double(i) / (STRIPS - 1)));
    }
}

// One measured row of a tile. It keeps its face runs so that drawing uses the same fonts as
// measuring.
struct TileLine {
    QList<FaceRun> runs;
    bool large = false;
    double size = 0;
    double width = 0;
    double height = 0;
};

QByteArray render_tile(const StampSpec& spec, const QStringList& lines)
{
    // Must precede the clamp of spec.big, whose upper bound would be -1 for an empty list.
    if (lines.isEmpty())
        throw PdfError(QStringLiteral("The stamp has no text."));
    const Palette palette = palette_of(spec);
    // An index outside the list falls on the nearest line: 5 with two lines gives 1.
    const int big = std::clamp(spec.big, 0, int(lines.size()) - 1);
    const QString big_font = QStringLiteral("stamp");
    const QString small_font = QStringLiteral("stamp_sub");
    // The page size depends on the widths, so the faces are measured before the canvas exists.
    const Face big_face = face_of_font_file(font_label(big_font), font_path(big_font));
    const Face small_face = face_of_font_file(font_label(small_font), font_path(small_font));

    QList<TileLine> rows;
    double widest = 0;
    double height = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        TileLine row;
        row.large = i == big;
        // Letters the stamp fonts lack come from an installed font that has them.
        row.runs = face_runs(lines[i], row.large ? big_face : small_face);
        row.size = row.large ? BIG_SIZE : SMALL_SIZE;
        row.width = runs_width(row.runs, row.size) + 0.12 * row.size;
        row.height = row.large ? 0.86 * BIG_SIZE : 1.2 * SMALL_SIZE;
        widest = std::max(widest, row.width);
        height += row.height;
        rows.append(row);
    }
    const bool several = rows.size() > 1;
    const double w = widest + 2 * PAD_X;
    // With several rows the 2 extra units are split evenly, as the first row then starts at 5
    // instead of 4.
    const double h = height + 2 * PAD_Y + (several ? 2 : 0);

    Canvas canvas(w, h, drawing_opacity(spec));
    const double inset = 1.2;
    const double r = 0.22 * std::min(w, h);
    gradient_fill(
        canvas,
        [&](double x) {
            double top = inset;
            double bottom = h - inset;
            const double e = std::min(x - inset, w - inset - x);
            if (e < r) {
                // Rounds the corners by a circle: d is the distance inwards from where the curve
                // begins. With r = 10 and e = 4, d is 6 and the strip loses 10 - 8 = 2 at top and
                // bottom. Strips outside the inset count as e = 0 and lose the full r.
                const double d = r - std::max(e, 0.0);
                const double cut = r - std::sqrt(std::max(r * r - d * d, 0.0));
                top += cut;
                bottom -= cut;
            }
            return std::pair{top, bottom};
        },
        palette.fill_left, palette.fill_right);
    const double bw = w - 2 * inset;
    const double bh = h - 2 * inset;
    canvas.stroke_rounded_rect(inset, inset, w - inset, h - inset, 0.22 * std::min(bw, bh), 2.4, palette.border);

    double y = several ? 5 : 4;
    for (const TileLine& row : rows) {
        const double baseline = y + (row.large ? 0.86 * BIG_SIZE : 0.95 * SMALL_SIZE);
        canvas.text(row.runs, row.size, (w - row.width) / 2, baseline, palette.text);
        y += row.height;
    }
    return canvas.finish();
}

QByteArray render_flag(const StampSpec& spec, const QStringList& lines)
{
    const Palette palette = palette_of(spec);
    QString text = lines.join(QLatin1Char(' '));
    // Without any words the flag shows the stamp's name in capitals, where a tile would throw.
    if (text.isEmpty())
        text = spec.name.toUpper();
    const QString key = QStringLiteral("stamp");
    const Face face = face_of_font_file(font_label(key), font_path(key));
    const QList<FaceRun> runs = face_runs(text, face);
    const double text_width = runs_width(runs, FLAG_SIZE);
    const double h = 1.55 * FLAG_SIZE;
    const double p = 0.55 * h;
    const double w = p + text_width + 2 * PAD_X;
    const double inset = 0.8;
    const double mid = h / 2;

    Canvas canvas(w, h, drawing_opacity(spec));
    gradient_fill(
        canvas,
        [&](double x) {
            if (x < p) {
                // The left end is a point: half the height grows linearly from 0 at the inset to
                // full at p. Left of the inset it stays 0, which gradient_fill skips.
                const double half = (mid - inset) * std::max(x - inset, 0.0) / (p - inset);
                return std::pair{mid - half, mid + half};
            }
            return std::pair{inset, h - inset};
        },
        palette.fill_left, palette.fill_right);
    canvas.stroke_polyline({{inset, mid}, {p, inset}, {w - inset, inset}, {w - inset, h - inset}, {p, h - inset}},
                           true, 1.6, palette.border);
    canvas.text(runs, FLAG_SIZE, p + 5.4, mid + 0.34 * FLAG_SIZE, palette.text);
    return canvas.finish();
}

QByteArray render_mark(const StampSpec& spec, bool cross)
{
    const Palette palette = palette_of(spec);
    Canvas canvas(36, 36, drawing_opacity(spec));
    const QList<QList<QPointF>> shape = cross ? QList<QList<QPointF>>{{{7, 7}, {29, 29}}, {{29, 7}, {7, 29}}}
                                              : QList<QList<QPointF>>{{{5, 19}, {14, 29}, {31, 6}}};
    // All border strokes go down before any coloured ones; otherwise the second bar's border would
    // cut across the first bar where a cross meets. The narrower 6.0 stroke leaves a rim of 1.25
    // on each side.
    for (const QList<QPointF>& part : shape)
        canvas.stroke_polyline(part, false, 8.5, palette.border, true);
    for (const QList<QPointF>& part : shape)
        canvas.stroke_polyline(part, false, 6.0, cross ? CROSS_COLOR : CHECK_COLOR, true);
    return canvas.finish();
}

}  // namespace

Palette palette_of(const StampSpec& spec)
{
    // A known tint wins over spec.color; otherwise the palette is derived from that colour, with
    // the two fills mixed strongly towards white.
    if (const Palette* p = find_palette(spec.tint))
        return *p;
    const Rgb& c = spec.color;
    return Palette{QString(), mix(c, BLACK, 0.15), c, mix(c, WHITE, 0.75), mix(c, WHITE, 0.93)};
}

QByteArray render(const StampSpec& spec, const QStringList& lines)
{
    if (spec.style == QLatin1String("flag"))
        return render_flag(spec, lines);
    if (spec.style == QLatin1String("check"))
        return render_mark(spec, false);
    if (spec.style == QLatin1String("cross"))
        return render_mark(spec, true);
    // Any other style, including an unknown one, becomes a tile, the only layout here that rejects
    // an empty list of lines.
    return render_tile(spec, lines);
}

}  // namespace vivuruzoriz::stamp_art
