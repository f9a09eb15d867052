#include "core/redaction/printed_ink.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/mupdf/pages_draw.h"
#include "core/mupdf/redact_images.h"
#include "core/mupdf/text_page.h"
#include "core/mupdf/text_spans.h"
#include "core/pages/page_coords.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace vivuruzoriz {
namespace {

// A scan's letters are measured at its own resolution, but no finer than 300 dpi and no
// coarser than 144 dpi: enough to tell letters apart, and a page's drawing stays small.
constexpr double MIN_SCALE = 2.0;
constexpr double MAX_SCALE = 300.0 / 72.0;
// Ink must stand out from the paper around it by this many grey levels.
constexpr int MIN_CONTRAST = 60;
// The margin around a word's ink: a tenth of the ink's height, at least this many pixels.
constexpr int MIN_MARGIN_PX = 2;
constexpr double MARGIN_SHARE = 0.1;
// Rounds of widening: a wider box takes in the next letter of the text, whose ink then
// counts too.
constexpr int FIT_ROUNDS = 4;
// A few stray pixels are no letter.
constexpr int LEFTOVER_PIXELS = 3;

struct Letter {
    QRectF box;
    char32_t c = 0;
    int word = 0;  // the recognized word it belongs to
    int at = 0;    // its place in that word
    QPointF centre() const { return box.center(); }
};

// A recognized word: letters between white space on one line, as the recognizer placed
// them (every letter of a word equally wide), and the box it gave the word's ink.
struct Word {
    int first = 0;  // index of its first letter
    int count = 0;
    QRectF box;
};

// A page drawn in grey (its content only: no mark frames, and the invisible text draws
// nothing) over the pixel box `box`.
struct Drawing {
    PageGeometry geo;
    double scale = 1;
    QRect box;
    mupdf::Pixels px;

    int grey(int x, int y) const
    {
        return uchar(px.samples[qsizetype(y - box.top()) * px.stride + (x - box.left())]);
    }
    QRect to_pixels(const QRectF& page_rect) const
    {
        const QRectF d = to_display(geo, page_rect);
        const int x0 = int(std::floor(d.left() * scale));
        const int y0 = int(std::floor(d.top() * scale));
        const int x1 = int(std::ceil(d.right() * scale));
        const int y1 = int(std::ceil(d.bottom() * scale));
        return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
    }
    QRectF to_page(const QRect& r) const
    {
        const QRectF d(QPointF(r.left() / scale, r.top() / scale), QPointF((r.right() + 1) / scale, (r.bottom() + 1) / scale));
        return from_display(geo, d);
    }
    QPointF pixel_centre(int x, int y) const
    {
        return from_display(geo, QRectF(QPointF((x + 0.5) / scale, (y + 0.5) / scale), QSizeF(0, 0))).topLeft();
    }
};

std::optional<Drawing> draw(const mupdf::Document& doc, int page, double scale, const QRect& wanted)
{
    Drawing d;
    d.geo = page_geometry(doc, page);
    d.scale = scale;
    const QSizeF shown = d.geo.displayed_size();
    const QRect whole(0, 0, int(std::ceil(shown.width() * scale)), int(std::ceil(shown.height() * scale)));
    d.box = wanted.intersected(whole);
    if (d.box.isEmpty())
        return std::nullopt;
    d.px = mupdf::draw_page(doc, page, scale, d.box, /*grey=*/true, /*annotations=*/false);
    if (d.px.components != 1)
        return std::nullopt;
    return d;
}

// The recognized letters of a page: invisible text lying over a picture, and the scale
// that picture's pixels give.
struct Recognized {
    QList<Letter> letters;
    QList<Word> words;
    double scale = 0;
};

Recognized recognized_letters(const mupdf::Document& doc, int page)
{
    Recognized out;
    QList<QRectF> invisible;
    for (const mupdf::SpanBlock& block : mupdf::extract_spans(doc, page))
        for (const mupdf::SpanLine& line : block.lines)
            for (const mupdf::TextSpan& span : line.spans)
                if (span.invisible && !span.box.isEmpty())
                    invisible.append(span.box);
    if (invisible.isEmpty())
        return out;
    QList<std::pair<QRectF, double>> pictures;
    for (const mupdf::ImagePlacement& p : mupdf::image_placements(doc, page)) {
        double ppp = MAX_SCALE;
        if (p.xref > 0) {
            const mupdf::Obj image = doc.object(p.xref).resolve();
            const double w = double(image.get("Width").resolve().to_int());
            const double h = double(image.get("Height").resolve().to_int());
            const double area = p.box.width() * p.box.height();
            if (w > 0 && h > 0 && area > 0)
                ppp = std::sqrt(w * h / area);
        }
        pictures.append({p.box, std::clamp(ppp, MIN_SCALE, MAX_SCALE)});
    }
    if (pictures.isEmpty())
        return out;
    mupdf::TextOptions options;
    options.preserve_ligatures = false;
    const mupdf::PageText text = mupdf::extract_text(doc, page, options);
    const auto end_word = [&out] {
        if (!out.words.isEmpty() && out.words.last().count == 0)
            out.words.removeLast();
    };
    for (const mupdf::TextBlock& block : text.blocks)
        for (const mupdf::TextLine& line : block.lines) {
            end_word();
            out.words.append(Word{int(out.letters.size()), 0, {}});
            for (const mupdf::TextChar& ch : line.chars) {
                const QPointF c = ch.box.center();
                const bool recognized =
                    !QChar::isSpace(ch.c) && !ch.box.isEmpty() &&
                    std::any_of(invisible.begin(), invisible.end(), [&](const QRectF& s) { return s.contains(c); });
                bool on_picture = false;
                for (const auto& [box, ppp] : pictures) {
                    if (recognized && box.contains(c)) {
                        on_picture = true;
                        out.scale = std::max(out.scale, ppp);
                    }
                }
                if (!on_picture) {
                    end_word();
                    out.words.append(Word{int(out.letters.size()), 0, {}});
                    continue;
                }
                Word& w = out.words.last();
                out.letters.append({ch.box, ch.c, int(out.words.size()) - 1, w.count});
                ++w.count;
                w.box = w.box.isNull() ? ch.box : w.box.united(ch.box);
            }
        }
    end_word();
    return out;
}

// Letters whose centre lies inside rect and on the lines of `line` (their centre between
// its top and bottom), as indices.
QList<int> letters_in(const QList<Letter>& letters, const QRectF& rect, const QRectF& line)
{
    QList<int> out;
    for (int i = 0; i < letters.size(); ++i) {
        const QPointF c = letters[i].centre();
        if (rect.contains(c) && c.y() >= line.top() && c.y() <= line.bottom())
            out.append(i);
    }
    return out;
}

struct WordInk {
    QRect bbox;       // pixels
    QRect window;     // the pixels looked at
    int threshold = 0;
    QByteArray mask;  // window-sized, 1 on the letters' ink
};

// One recognized word's ink in the drawing: its dark shapes, gathered into the columns a
// reader sees as letters.
struct WordShapes {
    QRect window;
    int threshold = 0;
    std::vector<int> label;              // per window pixel: shape, or -1
    std::vector<QRect> shapes;           // window coordinates
    std::vector<std::vector<int>> columns;  // shapes side by side, left to right
};

std::optional<WordShapes> word_shapes(const Drawing& d, const QRect& word)
{
    const int h = std::max(1, word.height());
    WordShapes out;
    out.window = word.adjusted(-h, -(h * 3) / 5, h, (h * 3) / 5).intersected(d.box);
    const QRect& window = out.window;
    if (window.width() < 3 || window.height() < 3)
        return std::nullopt;
    std::array<long long, 256> histogram{};
    for (int y = window.top(); y <= window.bottom(); ++y)
        for (int x = window.left(); x <= window.right(); ++x)
            ++histogram[size_t(d.grey(x, y))];
    const long long total = qlonglong(window.width()) * window.height();
    const auto level_at = [&](double share) {
        long long seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += histogram[size_t(v)];
            if (double(seen) >= share * double(total))
                return v;
        }
        return 255;
    };
    const int paper = level_at(0.75);
    const int dark = level_at(0.01);
    if (paper - dark < MIN_CONTRAST)
        return std::nullopt;
    out.threshold = (paper + dark) / 2;
    const int w = window.width();
    const int wh = window.height();
    out.label.assign(size_t(w) * size_t(wh), -1);
    const auto ink = [&](int x, int y) { return d.grey(window.left() + x, window.top() + y) < out.threshold; };
    std::vector<QRect> all;
    std::vector<char> at_edge;
    std::vector<std::pair<int, int>> stack;
    for (int y0 = 0; y0 < wh; ++y0) {
        for (int x0 = 0; x0 < w; ++x0) {
            if (out.label[size_t(y0) * w + x0] >= 0 || !ink(x0, y0))
                continue;
            const int id = int(all.size());
            QRect box(x0, y0, 1, 1);
            bool edge = false;
            stack.assign(1, {x0, y0});
            out.label[size_t(y0) * w + x0] = id;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                box = box.united(QRect(x, y, 1, 1));
                edge = edge || x == 0 || y == 0 || x == w - 1 || y == wh - 1;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= wh)
                            continue;
                        int& l = out.label[size_t(ny) * w + nx];
                        if (l < 0 && ink(nx, ny)) {
                            l = id;
                            stack.push_back({nx, ny});
                        }
                    }
            }
            all.push_back(box);
            at_edge.push_back(edge);
        }
    }
    // The word's own shapes: on its line, reaching into its box (a little wider: a word's
    // box and its ink seldom agree to the pixel), the size of letters.
    const QRect local = word.translated(-window.topLeft()).adjusted(-h / 4, 0, h / 4, 0);
    std::vector<int> mine;
    for (size_t i = 0; i < all.size(); ++i) {
        const QRect& b = all[i];
        const double centre_y = b.top() + b.height() / 2.0;
        const bool on_line = centre_y >= local.top() && centre_y <= local.bottom() + 1;
        const bool letter_sized = b.height() <= 3 * h && b.width() <= word.width() + 2 * h;
        if (b.intersects(local) && on_line && letter_sized && !at_edge[i])
            mine.push_back(int(i));
    }
    std::vector<int> remap(all.size(), -1);
    for (int i : mine) {
        remap[size_t(i)] = int(out.shapes.size());
        out.shapes.push_back(all[size_t(i)]);
    }
    for (int& l : out.label)
        if (l >= 0)
            l = remap[size_t(l)];
    // Shapes that overlap side to side are one letter to a reader (the dot of an i, a colon).
    std::vector<int> order(out.shapes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return out.shapes[size_t(a)].left() < out.shapes[size_t(b)].left(); });
    int right = -1;
    for (int i : order) {
        const QRect& b = out.shapes[size_t(i)];
        if (out.columns.empty() || b.left() > right)
            out.columns.push_back({});
        out.columns.back().push_back(i);
        right = std::max(right, b.right());
    }
    return out;
}

// The ink of the letters `wanted` (their places in the word) of a word of `count` letters.
// A word whose ink falls into as many columns as it has letters gives each letter its
// column; otherwise letters go by their share of the word's width, half a letter more on
// each side, so an unsure split takes too much rather than too little.
std::vector<int> columns_of(const WordShapes& ws, int count, const QRect& word, int first, int last)
{
    std::vector<int> out;
    const int n = int(ws.columns.size());
    if (n == count) {
        for (int k = first; k <= last && k < n; ++k)
            out.push_back(k);
        return out;
    }
    const double cell = double(word.width()) / std::max(1, count);
    const double from = word.left() - ws.window.left() + (first - 0.5) * cell;
    const double to = word.left() - ws.window.left() + (last + 1.5) * cell;
    for (int k = 0; k < n; ++k) {
        int l = INT_MAX, r = INT_MIN;
        for (int s : ws.columns[size_t(k)]) {
            l = std::min(l, ws.shapes[size_t(s)].left());
            r = std::max(r, ws.shapes[size_t(s)].right() + 1);
        }
        if (r > from && l < to)
            out.push_back(k);
    }
    return out;
}

// The ink of the given recognized letters, word by word.
std::optional<WordInk> letters_ink(const Drawing& d, const Recognized& found, const QList<int>& which)
{
    std::map<int, std::pair<int, int>> by_word;  // word -> first and last place wanted
    for (int i : which) {
        const Letter& l = found.letters[i];
        auto [it, fresh] = by_word.try_emplace(l.word, l.at, l.at);
        if (!fresh) {
            it->second.first = std::min(it->second.first, l.at);
            it->second.second = std::max(it->second.second, l.at);
        }
    }
    WordInk out;
    struct Part {
        WordShapes shapes;
        std::vector<int> chosen;
    };
    std::vector<Part> parts;
    for (const auto& [word, places] : by_word) {
        const Word& w = found.words[word];
        const QRect box = d.to_pixels(w.box);
        std::optional<WordShapes> ws = word_shapes(d, box);
        if (!ws)
            continue;
        std::vector<int> chosen = columns_of(*ws, w.count, box, places.first, places.second);
        for (int k : chosen)
            for (int s : ws->columns[size_t(k)])
                out.bbox = out.bbox.united(ws->shapes[size_t(s)].translated(ws->window.topLeft()));
        out.window = out.window.united(ws->window);
        out.threshold = std::max(out.threshold, ws->threshold);
        parts.push_back({std::move(*ws), std::move(chosen)});
    }
    if (out.bbox.isNull())
        return std::nullopt;
    out.mask = QByteArray(qsizetype(out.window.width()) * out.window.height(), '\0');
    for (const Part& part : parts) {
        std::vector<char> taken(part.shapes.shapes.size(), 0);
        for (int k : part.chosen)
            for (int s : part.shapes.columns[size_t(k)])
                taken[size_t(s)] = 1;
        const QRect& win = part.shapes.window;
        for (int y = 0; y < win.height(); ++y)
            for (int x = 0; x < win.width(); ++x) {
                const int l = part.shapes.label[size_t(y) * win.width() + x];
                if (l >= 0 && taken[size_t(l)])
                    out.mask[qsizetype(y + win.top() - out.window.top()) * out.window.width() + (x + win.left() - out.window.left())] = 1;
            }
    }
    return out;
}

// `rect` widened until it covers the ink of every recognized letter whose centre it holds,
// with a margin: a wider box takes in the next letter's centre, whose ink then counts too.
QRectF fitted(const Drawing& d, const Recognized& found, const QRectF& rect)
{
    QRectF current = rect;
    QList<int> taken;
    for (int round = 0; round < FIT_ROUNDS; ++round) {
        const QList<int> inside = letters_in(found.letters, current, rect);
        if (inside.isEmpty() || (round > 0 && inside == taken))
            break;
        taken = inside;
        const std::optional<WordInk> ink = letters_ink(d, found, inside);
        if (!ink)
            break;
        const int m = std::max(MIN_MARGIN_PX, int(std::lround(MARGIN_SHARE * ink->bbox.height())));
        current = current.united(d.to_page(ink->bbox.adjusted(-m, -m, m, m)));
    }
    return current;
}

// The pixels a page's rectangles need, with room for the ink around them.
QRect wanted_box(const Drawing& d, const QList<QRectF>& rects)
{
    QRect box;
    for (const QRectF& r : rects) {
        const QRect p = d.to_pixels(r);
        const int h = std::max(1, p.height());
        box = box.united(p.adjusted(-3 * h, -2 * h, 3 * h, 2 * h));
    }
    return box;
}

// The rectangle and the whole of every recognized word it holds a letter of.
QRectF with_words(const Recognized& found, const QRectF& rect)
{
    QRectF out = rect;
    for (int i : letters_in(found.letters, rect, rect))
        out = out.united(found.words[found.letters[i].word].box);
    return out;
}

std::optional<Drawing> drawing_for(const mupdf::Document& doc, int page, double scale, const QList<QRectF>& rects)
{
    Drawing probe;
    probe.geo = page_geometry(doc, page);
    probe.scale = scale;
    return draw(doc, page, scale, wanted_box(probe, rects));
}

}  // namespace

QList<RectTuple> cover_printed_ink(const mupdf::Document& doc, int page, const QList<RectTuple>& rects)
{
    if (rects.isEmpty())
        return rects;
    try {
        const Recognized found = recognized_letters(doc, page);
        if (found.letters.isEmpty())
            return rects;
        QList<QRectF> over;
        for (const QRectF& r : rects)
            if (!letters_in(found.letters, r, r).isEmpty())
                over.append(with_words(found, r));
        if (over.isEmpty())
            return rects;
        const std::optional<Drawing> d = drawing_for(doc, page, found.scale, over);
        if (!d)
            return rects;
        QList<RectTuple> out;
        for (const QRectF& r : rects)
            out.append(fitted(*d, found, r));
        return out;
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Finding the printed ink of recognized text"), std::current_exception(),
                      QStringLiteral("The marks then follow the recognized text's own boxes."));
        return rects;
    }
}

void cover_printed_ink(const mupdf::Document& doc, QList<SearchHit>& hits)
{
    std::map<int, QList<qsizetype>> by_page;
    for (qsizetype i = 0; i < hits.size(); ++i)
        by_page[hits[i].page].append(i);
    for (const auto& [page, which] : by_page) {
        QList<RectTuple> rects;
        for (qsizetype i : which)
            rects += hits[i].rects;
        const QList<RectTuple> fitted_rects = cover_printed_ink(doc, page, rects);
        qsizetype at = 0;
        for (qsizetype i : which)
            for (RectTuple& r : hits[i].rects)
                r = fitted_rects[at++];
    }
}

QList<PrintedInk> printed_ink_under(const mupdf::Document& doc, const QList<std::pair<int, RectTuple>>& areas)
{
    std::map<int, QList<int>> by_page;
    for (int i = 0; i < areas.size(); ++i)
        by_page[areas[i].first].append(i);
    QList<PrintedInk> out;
    for (const auto& [page, which] : by_page) {
        try {
            if (page < 0 || page >= doc.page_count())
                continue;
            const Recognized found = recognized_letters(doc, page);
            if (found.letters.isEmpty())
                continue;
            QList<QRectF> rects;
            for (int i : which)
                rects.append(with_words(found, areas[i].second.normalized()));
            const std::optional<Drawing> d = drawing_for(doc, page, found.scale, rects);
            if (!d)
                continue;
            for (int i : which) {
                const QRectF area = areas[i].second.normalized();
                const QList<int> inside = letters_in(found.letters, area, area);
                if (inside.isEmpty())
                    continue;
                std::optional<WordInk> ink = letters_ink(*d, found, inside);
                if (!ink)
                    continue;
                PrintedInk record;
                record.page = page;
                record.area = i;
                record.scale = d->scale;
                record.box = ink->window;
                record.threshold = ink->threshold;
                record.mask = std::move(ink->mask);
                for (int l : inside)
                    record.text += QString::fromUcs4(&found.letters[l].c, 1);
                out.append(std::move(record));
            }
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading the printed ink under redaction marks"), std::current_exception(),
                          QStringLiteral("The written file's pictures are then checked inside the marks only."));
        }
    }
    return out;
}

QList<InkLeft> ink_left(const mupdf::Document& doc, const QList<PrintedInk>& ink,
                        const QList<std::pair<int, RectTuple>>& areas)
{
    QList<InkLeft> out(ink.size());
    std::map<std::pair<int, double>, QList<qsizetype>> groups;
    for (qsizetype i = 0; i < ink.size(); ++i)
        groups[{ink[i].page, ink[i].scale}].append(i);
    for (const auto& [key, which] : groups) {
        const auto [page, scale] = key;
        if (page < 0 || page >= doc.page_count())
            continue;
        QRect box;
        for (qsizetype i : which)
            box = box.united(ink[i].box);
        const std::optional<Drawing> d = draw(doc, page, scale, box);
        if (!d)
            continue;
        // A box's own fill, and its edge drawn over a pixel's part, are no leftover.
        const double edge = 1.5 / scale;
        QList<QRectF> boxes;
        for (const auto& [p, r] : areas)
            if (p == page)
                boxes.append(r.normalized().adjusted(-edge, -edge, edge, edge));
        for (qsizetype i : which) {
            const PrintedInk& rec = ink[i];
            QRect where;
            int count = 0;
            for (int y = 0; y < rec.box.height(); ++y) {
                for (int x = 0; x < rec.box.width(); ++x) {
                    if (!rec.mask[qsizetype(y) * rec.box.width() + x])
                        continue;
                    const int px = rec.box.left() + x, py = rec.box.top() + y;
                    if (!d->box.contains(px, py) || d->grey(px, py) >= rec.threshold)
                        continue;
                    const QPointF c = d->pixel_centre(px, py);
                    if (std::any_of(boxes.begin(), boxes.end(), [&](const QRectF& b) { return b.contains(c); }))
                        continue;
                    ++count;
                    where = where.united(QRect(px, py, 1, 1));
                }
            }
            if (count >= LEFTOVER_PIXELS)
                out[i] = {count, d->to_page(where)};
        }
    }
    return out;
}

}  // namespace vivuruzoriz
