#include "core/editing/text_lines.h"

#include "core/editing/bidi_order.h"
#include "core/editing/text_fonts.h"
#include "core/fonts/fonts.h"

#include <QMap>
#include <QSet>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::editing {
namespace {

using mupdf::StextBlock;
using mupdf::StextLine;
using mupdf::StextSpan;

struct Run {
    QList<StextSpan> spans;
    QPointF dir;
    int block = -1;  // the library block it came from
};

// What the library's layout says of a block: its box and how many baselines it holds. A
// block of several baselines beside another is a column.
struct BlockShape {
    QRectF bbox;
    int rows = 0;
};

const StextSpan* first_visible_text(const Run& run)
{
    for (const StextSpan& s : run.spans)
        if (!is_blank(s.text))
            return &s;
    return nullptr;
}

const StextSpan* last_text(const Run& run)
{
    for (auto it = run.spans.crbegin(); it != run.spans.crend(); ++it)
        if (!is_blank(it->text))
            return &*it;
    return nullptr;
}

QList<Run> span_groups(const StextLine& line, int block)
{
    const QPointF d = line.dir;
    QList<StextSpan> spans = line.spans;
    std::stable_sort(spans.begin(), spans.end(),
                     [&](const StextSpan& a, const StextSpan& b) { return along(a.origin, d) < along(b.origin, d); });
    QList<Run> runs;
    std::optional<Run> open;
    const StextSpan* last = nullptr;
    for (const StextSpan& s : spans) {
        if (is_blank(s.text)) {
            if (open)
                open->spans.append(s);
            continue;
        }
        if (open && last && same_run(*last, s, d)) {
            open->spans.append(s);
        } else {
            if (open)
                runs.append(*open);
            open = Run{{s}, d, block};
        }
        last = &s;
    }
    if (open)
        runs.append(*open);
    return runs;
}

bool visible(const Run& run)
{
    return std::any_of(run.spans.cbegin(), run.spans.cend(),
                       [](const StextSpan& s) { return !is_blank(s.text) && s.alpha != 0; });
}

// A list's bullet, drawn in a font of its own before the item's words: a bullet sign, or
// any lone sign that is no letter or digit (a Type 3 bullet may read as a control code)
// followed by more than a word space.
bool list_marker(const Run& run, double gap)
{
    static const QString BULLETS = QStringLiteral("\u2022\u25E6\u25AA\u25AB\u25A0\u25A1\u2023\u2043\u2219\u00B7"
                                                  "\u25CF\u25CB\u2013\u2014\u2217\u2713\u2714*-");
    QString text;
    for (const StextSpan& s : run.spans)
        text += s.text;
    text = text.trimmed();
    if (text.size() != 1)
        return false;
    return BULLETS.contains(text.front()) || (!text.front().isLetterOrNumber() && gap > 0.4 * run.spans.front().size);
}

bool bold_span(const StextSpan& s)
{
    return (s.flags & 16) || s.font.contains(QLatin1String("bold"), Qt::CaseInsensitive);
}

bool italic_span(const StextSpan& s)
{
    return (s.flags & 2) || s.font.contains(QLatin1String("italic"), Qt::CaseInsensitive) ||
           s.font.contains(QLatin1String("oblique"), Qt::CaseInsensitive);
}

bool latin_letters(const StextSpan& s)
{
    return std::any_of(s.text.cbegin(), s.text.cend(),
                       [](QChar c) { return c.isLetter() && c.script() == QChar::Script_Latin; });
}

// Span b, in another font, carries on the line that `line` began: the same size and colour on
// the same baseline, from where span a (the line's last) ends to a wide word space after it,
// and the same style unless one of them has no Latin letter (a fallback font for signs or
// another script may have no bold face). Letters a line's font lacks are drawn that way. A
// bold or italic word and a list's bullet stay lines of their own.
bool next_font(const Run& line, const StextSpan& a, const StextSpan& b, double word_gap)
{
    const QPointF d = line.dir;
    if (same_font_name(a.font, b.font) || std::abs(a.size - b.size) > 0.2 || a.color != b.color ||
        std::abs(across(a.origin, d) - across(b.origin, d)) > 0.5)
        return false;
    if ((bold_span(a) != bold_span(b) || italic_span(a) != italic_span(b)) && latin_letters(a) && latin_letters(b))
        return false;
    // A monospaced font's word space is 0.6 em or a hair more (DejaVu Sans Mono's is 0.602 em,
    // Liberation Mono's 0.6001), and positions summed along the line add their own rounding;
    // letters of a fallback font end where its widths put them, so a space after them may
    // reach a little further than the line's own word spaces.
    const double gap = along(b.origin, d) - end_along(a.bbox, d);
    const double widest = std::max(0.61 * a.size, std::min(1.2 * word_gap, 0.8 * a.size));
    return gap >= -0.3 && gap <= widest && !list_marker(line, gap);
}

// The widest gap between two words of the run: from the end of a letter to the start of the
// next one across a space, or across a gap wider than letter spacing. 0 when the run is one
// word or has no letters listed.
double widest_word_gap(const Run& run)
{
    const QPointF d = run.dir;
    double widest = 0;
    const mupdf::StextLetter* last = nullptr;
    bool spaced = false;
    for (const StextSpan& s : run.spans)
        for (const mupdf::StextLetter& c : s.chars) {
            if (QChar::isSpace(c.c)) {
                spaced = true;
                continue;
            }
            if (last) {
                const double gap = along(c.origin, d) - end_along(last->bbox, d);
                if (spaced || gap > 0.15 * s.size)
                    widest = std::max(widest, gap);
            }
            last = &c;
            spaced = false;
        }
    return widest;
}

// Whether the text after `gap` lies in another column than the head: a block of several
// baselines (a column of the library's layout) that one of them comes from and the other
// lies outside of along the line, or a gap far wider than any word space either side has.
bool across_gutter(const QList<int>& head_blocks, const Run& next, double head_end, double gap, double word_gap,
                   const QList<BlockShape>& blocks, double size)
{
    const QPointF d = next.dir;
    const auto column = [&](int b) { return b >= 0 && b < blocks.size() && blocks[b].rows > 1; };
    const double next_start = along(first_visible_text(next)->origin, d);
    for (const int b : head_blocks)
        if (b != next.block && column(b) && next_start >= end_along(blocks[b].bbox, d) - 0.5)
            return true;
    if (column(next.block) && !head_blocks.contains(next.block) &&
        head_end <= -end_along(blocks[next.block].bbox, -d) + 0.5)
        return true;
    return word_gap > 0 && gap > std::max(2.5 * word_gap, 1.2 * size);
}

// Whether one of the rules stands between two stretches of a line, from `from` to `to` along
// direction d on the baseline `base`, through the middle of the letters: a table's cell rule.
bool rule_between(const QList<QRectF>& rules, const QPointF& d, double base, double size, double from, double to)
{
    const double middle = base - 0.3 * size;
    for (const QRectF& r : rules) {
        const double start = -end_along(r, -d);
        const double end = end_along(r, d);
        const double low = -end_along(r, QPointF(d.y(), -d.x()));
        const double high = end_along(r, QPointF(-d.y(), d.x()));
        if (end - start > 3 || high - low < 0.5 * size || middle < low || middle > high)
            continue;
        const double centre = (start + end) / 2;
        if (centre > from - 0.5 && centre < to + 0.5)
            return true;
    }
    return false;
}

bool level(const QPointF& d) { return std::abs(d.x()) < 1e-3 || std::abs(d.y()) < 1e-3; }

// The span's letters from `from` up to `to`, as a span of its own.
StextSpan part_of(const StextSpan& s, qsizetype from, qsizetype to)
{
    StextSpan out = s;
    out.chars = s.chars.mid(from, to - from);
    out.text.clear();
    out.bbox = QRectF();
    QRectF blank;
    bool inked = false;
    for (const mupdf::StextLetter& c : out.chars) {
        out.text += QString::fromUcs4(&c.c, 1);
        if (QChar::isSpace(c.c)) {
            blank = blank.isNull() ? c.bbox : blank.united(c.bbox);
        } else {
            out.origin = inked ? out.origin : c.origin;
            out.bbox = inked ? out.bbox.united(c.bbox) : c.bbox;
            inked = true;
        }
    }
    if (!inked)
        out.bbox = blank;
    return out;
}

// The run cut wherever a rule stands between two of its letters.
QList<Run> split_at_rules(const Run& run, const QList<QRectF>& rules)
{
    const QPointF d = run.dir;
    const StextSpan* first = first_visible_text(run);
    if (rules.isEmpty() || !first || !level(d))
        return {run};
    const double base = across(first->origin, d);
    QList<Run> out{Run{{}, d, run.block}};
    const mupdf::StextLetter* last = nullptr;
    for (const StextSpan& s : run.spans) {
        qsizetype from = 0;
        for (qsizetype i = 0; i < s.chars.size(); ++i) {
            const mupdf::StextLetter& c = s.chars[i];
            if (QChar::isSpace(c.c))
                continue;
            if (last && rule_between(rules, d, base, s.size, end_along(last->bbox, d), -end_along(c.bbox, -d))) {
                if (i > from)
                    out.last().spans.append(part_of(s, from, i));
                out.append(Run{{}, d, run.block});
                from = i;
            }
            last = &c;
        }
        if (from == 0)
            out.last().spans.append(s);
        else if (from < s.chars.size())
            out.last().spans.append(part_of(s, from, s.chars.size()));
    }
    out.removeIf([](const Run& r) { return !first_visible_text(r); });
    return out;
}

// One baseline's text may come in several MuPDF lines or blocks; put the pieces together,
// never across a column's gutter nor a table's rule.
QList<Run> join_pieces(QList<Run> runs, const QList<BlockShape>& blocks, const QList<QRectF>& rules)
{
    using Key = std::tuple<qint64, qint64, double>;
    QMap<Key, QList<int>> by_key;
    QList<Key> key_order;
    for (int i = 0; i < runs.size(); ++i) {
        const StextSpan* first = first_visible_text(runs[i]);
        const QPointF d = runs[i].dir;
        const Key key{qint64(std::llround(d.x() * 10000)), qint64(std::llround(d.y() * 10000)),
                      std::nearbyint(across(first->origin, d))};
        if (!by_key.contains(key))
            key_order.append(key);
        by_key[key].append(i);
    }
    QList<bool> appended(runs.size(), false);
    for (const Key& key : key_order) {
        QList<int> members = by_key.value(key);
        std::stable_sort(members.begin(), members.end(), [&](int a, int b) {
            const QPointF d = runs[a].dir;
            return along(first_visible_text(runs[a])->origin, d) < along(first_visible_text(runs[b])->origin, d);
        });
        int head = members.first();
        QList<int> head_blocks{runs[head].block};
        double head_gap = widest_word_gap(runs[head]);
        for (int k = 1; k < members.size(); ++k) {
            const int m = members[k];
            const QPointF d = runs[head].dir;
            const StextSpan* tail = last_text(runs[head]);
            const StextSpan* next = first_visible_text(runs[m]);
            const double head_end = end_along(tail->bbox, d);
            const double gap = along(next->origin, d) - head_end;
            const double word_gap = std::max(head_gap, widest_word_gap(runs[m]));
            if ((same_run(*tail, *next, d) || next_font(runs[head], *tail, *next, head_gap)) &&
                !across_gutter(head_blocks, runs[m], head_end, gap, word_gap, blocks, tail->size) &&
                !(level(d) && rule_between(rules, d, across(tail->origin, d), tail->size, head_end,
                                           -end_along(next->bbox, -d)))) {
                runs[head].spans += runs[m].spans;
                appended[m] = true;
                if (!head_blocks.contains(runs[m].block))
                    head_blocks.append(runs[m].block);
                head_gap = std::max(word_gap, gap);
            } else {
                head = m;
                head_blocks = {runs[m].block};
                head_gap = widest_word_gap(runs[m]);
            }
        }
    }
    QList<Run> out;
    for (int i = 0; i < runs.size(); ++i)
        if (!appended[i])
            out.append(runs[i]);
    return out;
}

// The combining mark of a spacing accent as fonts draw it alone; 0 for other characters.
char16_t combining_mark(char32_t c)
{
    switch (c) {
    case 0x0060: case 0x02CB: return 0x0300;  // grave
    case 0x00B4: case 0x02CA: return 0x0301;  // acute
    case 0x005E: case 0x02C6: return 0x0302;  // circumflex
    case 0x007E: case 0x02DC: return 0x0303;  // tilde
    case 0x00AF: case 0x02C9: return 0x0304;  // macron
    case 0x02D8: return 0x0306;               // breve
    case 0x02D9: return 0x0307;               // dot above
    case 0x00A8: return 0x0308;               // diaeresis
    case 0x02DA: return 0x030A;               // ring
    case 0x02DD: return 0x030B;               // double acute
    case 0x02C7: return 0x030C;               // caron
    case 0x00B8: return 0x0327;               // cedilla
    case 0x02DB: return 0x0328;               // ogonek
    default: return 0;
    }
}

char16_t combining_mark(const QString& text) { return text.size() == 1 ? combining_mark(text.front().unicode()) : 0; }

// A span's text with accents joined to their letters; the text as it was when it has none.
QString joined_span_text(const StextSpan& s, const QPointF& d)
{
    if (s.chars.isEmpty() ||
        std::none_of(s.chars.cbegin(), s.chars.cend(), [](const mupdf::StextLetter& c) {
            return combining_mark(c.c) != 0;
        }))
        return s.text;
    QList<DrawnLetter> letters;
    for (const mupdf::StextLetter& c : s.chars)
        letters.append({QString::fromUcs4(&c.c, 1), c.bbox});
    QString out;
    for (const JoinedLetter& j : join_accents(letters, d))
        out += j.text;
    return out;
}

// The letters of a run that are not blanks, along the line.
QList<const mupdf::StextLetter*> inked_chars(const Run& run)
{
    QList<const mupdf::StextLetter*> out;
    for (const StextSpan& s : run.spans)
        for (const mupdf::StextLetter& c : s.chars)
            if (!QChar::isSpace(c.c))
                out.append(&c);
    return out;
}

// The space a letter-spaced run puts after each letter (CSS letter-spacing, a PDF's character
// spacing, TeX's letter spacing): the usual gap between its letters, when that is wider than
// any kerning; 0 for a run set as its font spaces it.
double letter_spacing(const Run& run)
{
    const QList<const mupdf::StextLetter*> letters = inked_chars(run);
    const StextSpan* first = first_visible_text(run);
    if (letters.size() < 4 || !first)
        return 0;
    QList<double> gaps;
    for (qsizetype i = 0; i + 1 < letters.size(); ++i) {
        if (combining_mark(letters[i + 1]->c) || QChar::category(letters[i + 1]->c) == QChar::Mark_NonSpacing)
            return 0;
        gaps.append(along(letters[i + 1]->origin, run.dir) - end_along(letters[i]->bbox, run.dir));
    }
    std::sort(gaps.begin(), gaps.end());
    const double size = first->size;
    const double usual = gaps[gaps.size() / 2];
    if (usual <= 0.1 * size)
        return 0;
    // Single letters or digits with spaces between ("1 2 3 4") are words: without a wider gap
    // somewhere, only a gap narrower than any word space is letter spacing.
    const bool words = std::any_of(gaps.cbegin(), gaps.cend(), [&](double g) { return g > usual + 0.15 * size; });
    if (!words && usual >= 0.2 * size)
        return 0;
    const auto even = std::count_if(gaps.cbegin(), gaps.cend(), [&](double g) { return std::abs(g - usual) <= 0.08 * size; });
    return 2 * even >= gaps.size() ? usual : 0;
}

// A letter-spaced run's text as a reader sees it: a space only where a gap is wider than the
// letter spacing by more than a narrow space. MuPDF puts a space into every wide gap.
QString spaced_text(const Run& run, double spacing)
{
    QString text;
    const mupdf::StextLetter* prev = nullptr;
    const double size = first_visible_text(run)->size;
    for (const mupdf::StextLetter* c : inked_chars(run)) {
        if (prev && along(c->origin, run.dir) - end_along(prev->bbox, run.dir) > spacing + 0.15 * size)
            text += ' ';
        text += QString::fromUcs4(&c->c, 1);
        prev = c;
    }
    return text;
}

QString assemble_text(const Run& run)
{
    if (const double spacing = letter_spacing(run); spacing > 0)
        return spaced_text(run, spacing);
    QString text;
    const StextSpan* prev = nullptr;
    for (const StextSpan& s : run.spans) {
        if (!is_blank(s.text)) {
            if (!text.isEmpty() && prev && along(s.origin, run.dir) - end_along(prev->bbox, run.dir) > 0.15 * s.size &&
                !text.endsWith(' ') && !s.text.startsWith(' '))
                text += ' ';
            prev = &s;
        }
        text += joined_span_text(s, run.dir);
    }
    if (text.contains(QStringLiteral("  ")))
        return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join(' ');
    return text.trimmed();
}

bool right_to_left(char32_t c)
{
    const QChar::Direction d = QChar::direction(c);
    return d == QChar::DirR || d == QChar::DirAL;
}

// Whether one glyph stands for the two characters: their pair is what a presentation form
// (the Latin ligatures, Arabic lam with alef) decomposes to.
bool ligature_pair(char32_t first, char32_t second)
{
    static const QSet<QString> pairs = [] {
        QSet<QString> out;
        for (char32_t u = 0xFB00; u <= 0xFB06; ++u)
            out.insert(QChar::decomposition(u));
        for (char32_t u = 0xFEF5; u <= 0xFEFC; ++u)
            out.insert(QChar::decomposition(u));
        return out;
    }();
    const char32_t both[2] = {first, second};
    return pairs.contains(QString::fromUcs4(both, 2));
}

// The run's letters along the line, a space put where a gap wider than letter spacing has
// none; empty when the run has no letter of a right-to-left script. Characters one glyph
// stands for (a ligature) keep the order they were typed in, so a right-to-left glyph's come
// reversed, as its stretch is read back reversed.
QList<char32_t> visual_letters(const Run& run)
{
    struct Placed {
        QList<char32_t> c;
        double at;
        double end;
        double size;
    };
    QList<Placed> letters;
    bool any = false;
    for (const StextSpan& s : run.spans)
        for (const mupdf::StextLetter& c : s.chars) {
            any = any || right_to_left(c.c);
            const double at = along(c.origin, run.dir);
            const double end = end_along(c.bbox, run.dir);
            letters.append({{c.c}, at, end, s.size});
        }
    if (!any)
        return {};
    // The library puts the further characters of one glyph (a ligature) without width next to
    // it in the line's order, at one of its edges: where its box ends or, in some fonts, where
    // it starts, which is where the letter beside it ends. The glyph is the neighbour that
    // makes a ligature with the character (lam and alef), else the one that ends there.
    QList<bool> gone(letters.size(), false);
    const auto width = [&](int i) { return letters[i].end - letters[i].at; };
    for (int i = 0; i < letters.size(); ++i) {
        if (QChar::isSpace(letters[i].c.front()) || width(i) > 0.01)
            continue;
        QList<std::pair<int, bool>> around;  // neighbour, whether it ends where the character is
        for (const int step : {-1, 1}) {
            int j = i + step;
            while (j >= 0 && j < letters.size() && (gone[j] || width(j) <= 0.01))
                j += step;
            if (j < 0 || j >= letters.size() || QChar::isSpace(letters[j].c.front()))
                continue;
            if (std::abs(letters[j].end - letters[i].at) <= 0.05)
                around.append({j, true});
            else if (std::abs(letters[j].at - letters[i].at) <= 0.05)
                around.append({j, false});
        }
        const auto joins = [&](int j) { return ligature_pair(letters[j].c.back(), letters[i].c.front()); };
        int glyph = -1;
        for (const bool ends : {true, false})
            for (const auto& [j, at_end] : around)
                if (glyph < 0 && at_end == ends && joins(j))
                    glyph = j;
        for (const auto& [j, at_end] : around)
            if (glyph < 0 && at_end)
                glyph = j;
        if (glyph >= 0) {
            letters[glyph].c.append(letters[i].c);
            gone[i] = true;
        }
    }
    QList<Placed> kept;
    for (int i = 0; i < letters.size(); ++i)
        if (!gone[i])
            kept.append(letters[i]);
    std::stable_sort(kept.begin(), kept.end(), [](const Placed& a, const Placed& b) { return a.at < b.at; });
    QList<char32_t> out;
    const Placed* prev = nullptr;
    for (Placed& p : kept) {
        if (prev && !QChar::isSpace(p.c.front()) && !QChar::isSpace(prev->c.back()) && p.at - prev->end > 0.15 * p.size)
            out.append(' ');
        if (p.c.size() > 1 && right_to_left(p.c.front()))
            std::reverse(p.c.begin(), p.c.end());
        out += p.c;
        prev = &p;
    }
    while (!out.isEmpty() && QChar::isSpace(out.front()))
        out.removeFirst();
    while (!out.isEmpty() && QChar::isSpace(out.back()))
        out.removeLast();
    return out;
}

TextLine record_of(const Run& run, int page)
{
    const StextSpan* first = first_visible_text(run);
    TextLine line;
    line.page = page;
    line.font = first->font;
    line.size = first->size;
    line.color = {((first->color >> 16) & 0xff) / 255.0, ((first->color >> 8) & 0xff) / 255.0,
                  (first->color & 0xff) / 255.0};
    line.flags = first->flags;
    line.origin = first->origin;
    line.direction = run.dir;
    for (const StextSpan& s : run.spans)
        if (!is_blank(s.text))
            line.rect = line.rect.isNull() ? s.bbox : line.rect.united(s.bbox);
    line.text = assemble_text(run);
    line.letter_spacing = letter_spacing(run);
    if (const QList<char32_t> visual = visual_letters(run); !visual.isEmpty()) {
        const QList<char32_t> logical = logical_order(visual);
        const QString text = QString::fromUcs4(logical.constData(), logical.size());
        line.text = text.contains(QStringLiteral("  "))
                        ? text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join(' ')
                        : text.trimmed();
    }
    QList<Run> pieces;
    for (const StextSpan& s : run.spans) {
        const StextSpan* open = pieces.isEmpty() ? nullptr : first_visible_text(pieces.last());
        if (pieces.isEmpty() || (open && !is_blank(s.text) && !same_font_name(open->font, s.font)))
            pieces.append(Run{{}, run.dir});
        pieces.last().spans.append(s);
    }
    for (const Run& piece : pieces) {
        const StextSpan* first_text = first_visible_text(piece);
        if (!first_text)
            continue;
        LineRun r{first_text->font, assemble_text(piece), {}};
        for (const StextSpan& s : piece.spans)
            if (!is_blank(s.text))
                r.rect = r.rect.isNull() ? s.bbox : r.rect.united(s.bbox);
        line.runs.append(r);
    }
    return line;
}

bool centre_in(const QRectF& box, const QRectF& clip) { return clip.contains(box.center()); }

// The letters of a text that show on a page: no blanks and no direction marks.
QList<char32_t> inked_letters(const QList<char32_t>& text)
{
    QList<char32_t> out;
    for (const char32_t c : text)
        if (!QChar::isSpace(c) && QChar::category(c) != QChar::Other_Format)
            out.append(c);
    std::sort(out.begin(), out.end());
    return out;
}

// The description of the marked span the run is drawn in, when it is the run's own letters:
// a span over the same stretch of the baseline whose letters, and those of its description,
// are the run's.
std::optional<QString> described(const Run& run, const TextLine& line, const QList<mupdf::MarkedText>& marked)
{
    const QPointF d = run.dir;
    const double from = -end_along(line.rect, -d);
    const double to = end_along(line.rect, d);
    const double base = across(line.origin, d);
    QList<char32_t> drawn;
    for (const StextSpan& s : run.spans)
        for (const mupdf::StextLetter& c : s.chars)
            drawn.append(c.c);
    drawn = inked_letters(drawn);
    for (const mupdf::MarkedText& m : marked) {
        if (m.alt.isEmpty())
            continue;
        const double m_from = -end_along(m.box, -d);
        const double m_to = end_along(m.box, d);
        const double common = std::min(to, m_to) - std::max(from, m_from);
        if (common < 0.9 * (to - from) || common < 0.9 * (m_to - m_from) || base < -end_along(m.box, QPointF(d.y(), -d.x())) ||
            base > end_along(m.box, QPointF(-d.y(), d.x())))
            continue;
        QList<char32_t> actual;
        for (const uint c : m.actual.toUcs4())
            actual.append(char32_t(c));
        QList<char32_t> alt;
        for (const uint c : m.alt.toUcs4())
            alt.append(char32_t(c));
        if (inked_letters(actual) == drawn && inked_letters(alt) == drawn)
            return m.alt;
    }
    return std::nullopt;
}


}  // namespace

bool is_blank(const QString& text) { return text.trimmed().isEmpty(); }

bool same_font_name(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString plain = norm_font_name(a);
    return !plain.isEmpty() && plain == norm_font_name(b);
}

QList<JoinedLetter> join_accents(const QList<DrawnLetter>& letters, const QPointF& d)
{
    const int n = int(letters.size());
    QList<int> base_of(n, -1);  // the letter an accent goes with
    auto is_accent = [&](int i) { return combining_mark(letters[i].text) != 0; };
    for (int i = 0; i < n; ++i) {
        if (!is_accent(i))
            continue;
        const double centre = (along(letters[i].box.topLeft(), d) + end_along(letters[i].box, d)) / 2;
        // The nearest letter before or after whose stretch along the line holds the accent's
        // centre: TeX draws an accent before its letter, a second accent after it.
        for (const int step : {1, -1}) {
            int j = i + step;
            while (j >= 0 && j < n && is_accent(j))
                j += step;
            if (j < 0 || j >= n || letters[j].text.front().isSpace())
                continue;
            const double start = -end_along(letters[j].box, -d);
            const double end = end_along(letters[j].box, d);
            if (centre >= start - 0.05 && centre <= end + 0.05) {
                base_of[i] = j;
                break;
            }
        }
    }
    QList<JoinedLetter> out;
    QList<int> slot(n, -1);
    for (int i = 0; i < n; ++i) {
        if (base_of[i] >= 0)
            continue;
        slot[i] = int(out.size());
        out.append({letters[i].text, {i}});
    }
    for (int i = 0; i < n; ++i) {
        if (base_of[i] < 0)
            continue;
        JoinedLetter& j = out[slot[base_of[i]]];
        j.text += QChar(combining_mark(letters[i].text));
        j.from.append(i);
    }
    for (JoinedLetter& j : out)
        if (j.from.size() > 1) {
            // TeX puts accents over the dotless i and j.
            if (j.text.front() == QChar(0x0131))
                j.text[0] = QLatin1Char('i');
            else if (j.text.front() == QChar(0x0237))
                j.text[0] = QLatin1Char('j');
            j.text = j.text.normalized(QString::NormalizationForm_C);
            std::sort(j.from.begin(), j.from.end());
        }
    // Accents joined before their letter leave the letter in its place.
    std::stable_sort(out.begin(), out.end(), [](const JoinedLetter& a, const JoinedLetter& b) {
        return a.from.front() < b.from.front();
    });
    return out;
}

double end_along(const QRectF& box, const QPointF& d)
{
    return std::max({along(box.topLeft(), d), along(box.topRight(), d), along(box.bottomLeft(), d),
                     along(box.bottomRight(), d)});
}

bool same_run(const StextSpan& a, const StextSpan& b, const QPointF& d)
{
    if (!same_font_name(a.font, b.font) || std::abs(a.size - b.size) > 0.2 || a.color != b.color)
        return false;
    if (std::abs(across(a.origin, d) - across(b.origin, d)) > 1.0)
        return false;
    const double end = end_along(a.bbox, d);
    const double at = along(b.origin, d);
    return end - std::max(1.0, 0.25 * a.size) <= at && at <= end + 3 * a.size;
}

QString TextLine::family() const
{
    const QString name = font.toLower();
    if ((flags & 8) || name.contains(QLatin1String("courier")) || name.contains(QLatin1String("mono")))
        return QStringLiteral("mono");
    // A name that says sans outweighs the serif flag, which font writers set loosely.
    if (name.contains(QLatin1String("sans")))
        return QStringLiteral("sans");
    if ((flags & 4) || name.contains(QLatin1String("times")) || name.contains(QLatin1String("serif")))
        return QStringLiteral("serif");
    return QStringLiteral("sans");
}

bool TextLine::drawn_in(const QString& name) const
{
    if (runs.isEmpty())
        return same_font_name(font, name);
    return std::any_of(runs.cbegin(), runs.cend(), [&](const LineRun& r) { return same_font_name(r.font, name); });
}

bool TextLine::bold() const { return (flags & 16) || font.toLower().contains(QLatin1String("bold")); }

bool TextLine::italic() const
{
    const QString name = font.toLower();
    return (flags & 2) || name.contains(QLatin1String("italic")) || name.contains(QLatin1String("oblique"));
}

namespace {

// Top to bottom, then left to right.
void sort_blocks(QList<StextBlock>& blocks)
{
    std::stable_sort(blocks.begin(), blocks.end(), [](const StextBlock& a, const StextBlock& b) {
        if (a.bbox.bottom() != b.bbox.bottom())
            return a.bbox.bottom() < b.bbox.bottom();
        return a.bbox.left() < b.bbox.left();
    });
}

}  // namespace

QList<StextBlock> page_text(const mupdf::Document& doc, int page, TextKind kind, const std::optional<QRectF>& clip,
                            bool sort)
{
    QList<StextBlock> blocks = mupdf::page_content_text(doc, page, kind == TextKind::RawDict);
    if (sort)
        sort_blocks(blocks);
    if (!clip)
        return blocks;
    QList<StextBlock> kept;
    for (StextBlock& b : blocks) {
        if (b.type != 0)
            continue;
        QList<StextLine> lines;
        for (StextLine& l : b.lines) {
            QList<StextSpan> spans;
            for (StextSpan& s : l.spans) {
                if (kind == TextKind::RawDict) {
                    QList<mupdf::StextLetter> chars;
                    for (const mupdf::StextLetter& c : s.chars)
                        if (centre_in(c.bbox, *clip))
                            chars.append(c);
                    if (chars.isEmpty())
                        continue;
                    s.chars = chars;
                    spans.append(s);
                } else if (centre_in(s.bbox, *clip)) {
                    spans.append(s);
                }
            }
            if (!spans.isEmpty()) {
                l.spans = spans;
                lines.append(l);
            }
        }
        if (!lines.isEmpty()) {
            b.lines = lines;
            kept.append(b);
        }
    }
    return kept;
}

QList<TextLine> text_lines(const PdfSession& session, int index) { return text_lines(session.doc(), index); }

QList<TextLine> text_lines(const mupdf::Document& doc, int index)
{
    return text_lines(page_text(doc, index, TextKind::RawDict), index, mupdf::marked_texts(doc, index),
                      cell_rules(mupdf::page_paths(doc, index)));
}

QList<QRectF> cell_rules(const QList<mupdf::PagePath>& paths)
{
    QList<QRectF> out;
    const auto thin = [](const QRectF& r) {
        return (r.width() <= 3 && r.height() >= 4) || (r.height() <= 3 && r.width() >= 4);
    };
    for (const mupdf::PagePath& p : paths) {
        if (p.fill && thin(p.rect))
            out.append(p.rect);
        if (!p.color || p.width <= 0 || p.width > 3)
            continue;
        const double w = p.width / 2;
        for (const mupdf::PathItem& item : p.items) {
            QList<std::pair<QPointF, QPointF>> edges;
            if (item.kind == "l" && item.points.size() == 2)
                edges.append({item.points[0], item.points[1]});
            else if (item.kind == "re")
                edges = {{item.rect.topLeft(), item.rect.bottomLeft()}, {item.rect.topRight(), item.rect.bottomRight()},
                         {item.rect.topLeft(), item.rect.topRight()}, {item.rect.bottomLeft(), item.rect.bottomRight()}};
            for (const auto& [a, b] : edges) {
                const QRectF r = QRectF(a, b).normalized().adjusted(-w, -w, w, w);
                if (thin(r))
                    out.append(r);
            }
        }
    }
    return out;
}

QList<TextLine> text_lines(QList<mupdf::StextBlock> letters, int index, const QList<mupdf::MarkedText>& marked,
                           const QList<QRectF>& rules)
{
    sort_blocks(letters);
    QList<Run> runs;
    QList<BlockShape> blocks;
    for (const StextBlock& b : letters) {
        if (b.type != 0)
            continue;
        BlockShape shape{b.bbox, 0};
        QList<double> baselines;
        for (const StextLine& l : b.lines) {
            for (const StextSpan& s : l.spans) {
                if (is_blank(s.text))
                    continue;
                const double base = across(s.origin, l.dir);
                if (std::none_of(baselines.cbegin(), baselines.cend(),
                                 [&](double other) { return std::abs(other - base) < 0.5 * s.size; }))
                    baselines.append(base);
            }
            for (const Run& group : span_groups(l, int(blocks.size())))
                for (Run& run : split_at_rules(group, rules))
                    if (visible(run))
                        runs.append(std::move(run));
        }
        shape.rows = int(baselines.size());
        blocks.append(shape);
    }
    QList<TextLine> out;
    for (const Run& run : join_pieces(std::move(runs), blocks, rules)) {
        TextLine line = record_of(run, index);
        if (const std::optional<QString> typed = described(run, line, marked))
            line.text = typed->contains(QStringLiteral("  "))
                            ? typed->split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join(' ')
                            : typed->trimmed();
        out.append(line);
    }
    return out;
}

QString line_font(const TextLine& line)
{
    if (const std::optional<QString> known = known_family(line.font))
        return *known;
    const QString family = family_name(line.font);
    const QString lower = family.toLower();
    if (lower.startsWith(QLatin1String("helvetica")))
        return QStringLiteral("Helvetica");
    if (lower.startsWith(QLatin1String("arial")))
        return known_family(QStringLiteral("Arial")).value_or(QStringLiteral("Helvetica"));
    return family;
}

}  // namespace vivuruzoriz::editing
