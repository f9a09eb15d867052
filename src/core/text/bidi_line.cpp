#include "core/text/bidi_line.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace vivuruzoriz {
namespace {

struct CloseBidi {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};

bool rtl_class(UCharDirection d) { return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC; }

// One character with the unit's direction: the class of its first strong letter, else of its
// first digit, else its first sign itself (a bracket pairs, a blank stays neutral).
char16_t stand_in(const QString& unit)
{
    const QList<uint> text = unit.toUcs4();
    for (const uint c : text) {
        switch (u_charDirection(UChar32(c))) {
        case U_RIGHT_TO_LEFT: return u'\u05D0';
        case U_RIGHT_TO_LEFT_ARABIC: return u'\u0627';
        case U_LEFT_TO_RIGHT: return u'a';
        default: break;
        }
    }
    for (const uint c : text) {
        const UCharDirection d = u_charDirection(UChar32(c));
        if (d == U_EUROPEAN_NUMBER)
            return u'1';
        if (d == U_ARABIC_NUMBER)
            return u'\u0661';
    }
    for (const uint c : text)
        if (!QChar::isSpace(char32_t(c)))
            return c <= 0xFFFF && !QChar::isSurrogate(char32_t(c)) ? char16_t(c) : u'*';
    return u' ';
}

int strong(const QString& text, bool rtl)
{
    int n = 0;
    for (const uint c : text.toUcs4()) {
        const UCharDirection d = u_charDirection(UChar32(c));
        n += (rtl ? rtl_class(d) : d == U_LEFT_TO_RIGHT) ? 1 : 0;
    }
    return n;
}

// A letter as it stands on the line: the characters of one glyph (a letter, its marks, the
// letters a ligature draws) and its box.
struct Cluster {
    QList<qsizetype> members;  // indices into the line's characters
    QRectF box;
    QString text;
};

struct Char {
    QString text;  // one code point
    QRectF box;
};

constexpr double NO_WIDTH = 0.01;
constexpr double SAME_EDGE = 0.05;

bool joins_glyph(const Char& ch)
{
    const auto category = QChar::category(char32_t(ch.text.toUcs4().value(0)));
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format;
}

// A letter the extraction gives without width where a glyph that draws several letters
// stands (the alef of lam-alef).
bool carried(const Char& ch)
{
    const uint c = ch.text.toUcs4().value(0);
    return ch.box.width() <= NO_WIDTH && !QChar::isSpace(char32_t(c)) && !joins_glyph(ch);
}

bool stands_in(const Char& ch, const QRectF& box)
{
    return ch.box.left() >= box.left() - SAME_EDGE && ch.box.left() <= box.right() + SAME_EDGE;
}

bool lam(const Char& ch) { return ch.text == QStringView(u"\u0644"); }

// Which letter a carried letter goes with: the letter that draws it comes before it in the
// extraction's order or after it, depending on the font. Lam starts every such glyph of
// Arabic; where both neighbours are lams, the line's other carried letters say which way it goes.
QList<bool> goes_with_next(const QList<Char>& chars)
{
    QList<bool> next(chars.size(), false);
    QList<qsizetype> unsure;
    int before = 0, after = 0;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (!carried(chars[i]))
            continue;
        const bool lam_before = i > 0 && !carried(chars[i - 1]) && lam(chars[i - 1]) && stands_in(chars[i], chars[i - 1].box);
        const bool lam_after = i + 1 < chars.size() && !carried(chars[i + 1]) && lam(chars[i + 1]) &&
                               stands_in(chars[i], chars[i + 1].box);
        if (lam_after && !lam_before) {
            next[i] = true;
            ++before;
        } else if (lam_before && !lam_after) {
            ++after;
        } else if (lam_before && lam_after) {
            unsure.append(i);
        }
    }
    for (const qsizetype i : unsure)
        next[i] = before > after;
    return next;
}
// A character in reading order: an index into the line's characters, or -1 for a blank put
// where the letters stand apart without one (pieces of a line written one by one).
struct Placed {
    qsizetype index;
    QRectF box;
};

// The characters' order for reading. Empty when the line has no right-to-left letter (it
// stays as it is).
QList<Placed> reading_indices(const QList<Char>& chars, bool* rtl)
{
    QString all;
    for (const Char& ch : chars)
        all += ch.text;
    if (!has_right_to_left(all))
        return {};
    const QList<bool> with_next = goes_with_next(chars);
    QList<Cluster> clusters;
    QList<qsizetype> waiting;  // carried letters that go after the next letter
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (with_next[i]) {
            waiting.append(i);
            continue;
        }
        if (!clusters.isEmpty() &&
            (joins_glyph(chars[i]) || (carried(chars[i]) && stands_in(chars[i], clusters.back().box)))) {
            clusters.back().members.append(i);
            clusters.back().text += chars[i].text;
            continue;
        }
        clusters.append(Cluster{{i}, chars[i].box, chars[i].text});
        for (const qsizetype w : waiting) {
            clusters.back().members.append(w);
            clusters.back().text += chars[w].text;
        }
        waiting.clear();
    }
    for (const qsizetype w : waiting) {
        if (clusters.isEmpty())
            clusters.append(Cluster{{}, chars[w].box, {}});
        clusters.back().members.append(w);
        clusters.back().text += chars[w].text;
    }
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const Cluster& a, const Cluster& b) { return a.box.center().x() < b.box.center().x(); });
    // Letters that stand apart by more than a fraction of their height have a blank between
    // them, written or not.
    std::vector<double> heights;
    for (const Cluster& c : clusters)
        heights.push_back(c.box.height());
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    const double apart = 0.15 * heights[heights.size() / 2];
    const auto blank = [](const Cluster& c) { return c.text.trimmed().isEmpty(); };
    QList<Cluster> spaced;
    for (const Cluster& c : clusters) {
        if (!spaced.isEmpty() && !blank(spaced.back()) && !blank(c) && c.box.left() - spaced.back().box.right() > apart)
            spaced.append(Cluster{{-1}, QRectF(QPointF(spaced.back().box.right(), c.box.top()),
                                               QPointF(c.box.left(), c.box.bottom())),
                                  QStringLiteral(" ")});
        spaced.append(c);
    }
    QStringList units;
    for (const Cluster& c : spaced)
        units.append(c.text);
    const LineOrder reading = reading_sequence(units);
    *rtl = reading.right_to_left;
    QList<Placed> out;
    for (const int k : reading.order)
        for (const qsizetype m : spaced[k].members)
            out.append({m, m < 0 ? spaced[k].box : chars[m].box});
    return out;
}

}  // namespace

bool has_right_to_left(const QString& text)
{
    for (const uint c : text.toUcs4())
        if (rtl_class(u_charDirection(UChar32(c))))
            return true;
    return false;
}

LineOrder reading_sequence(const QStringList& units)
{
    LineOrder out;
    out.order.resize(units.size());
    std::iota(out.order.begin(), out.order.end(), 0);
    QString stand_ins;
    QString all;
    for (const QString& unit : units) {
        stand_ins += QChar(stand_in(unit));
        all += unit;
    }
    if (!has_right_to_left(all))
        return out;
    // The paragraph's direction is that of its first strong letter: at the left end of a
    // left-to-right line, at the right end of a right-to-left one. Where both ends (or
    // neither) say so, most letters decide.
    const auto is_strong = [](QChar c) { return c == u'a' || c == u'\u05D0' || c == u'\u0627'; };
    qsizetype first = 0, last = stand_ins.size() - 1;
    while (first < stand_ins.size() && !is_strong(stand_ins[first]))
        ++first;
    while (last >= 0 && !is_strong(stand_ins[last]))
        --last;
    const bool ltr_start = first < stand_ins.size() && stand_ins[first] == u'a';
    const bool rtl_start = last >= 0 && stand_ins[last] != u'a';
    out.right_to_left = ltr_start != rtl_start ? rtl_start : strong(all, true) > strong(all, false);

    UErrorCode error = U_ZERO_ERROR;
    const std::unique_ptr<UBiDi, CloseBidi> bidi(ubidi_open());
    if (!bidi)
        return out;
    // The text given is as it stands; the algorithm's own rules laid over it give the order
    // it was written in.
    ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(stand_ins.utf16()), int32_t(stand_ins.size()),
                  out.right_to_left ? 1 : 0, nullptr, &error);
    if (U_FAILURE(error))
        return out;
    QList<int32_t> map(stand_ins.size());
    ubidi_getLogicalMap(bidi.get(), map.data(), &error);
    if (U_FAILURE(error))
        return out;
    QList<int> order(units.size(), -1);
    for (qsizetype i = 0; i < map.size(); ++i) {
        if (map[i] < 0 || map[i] >= order.size() || order[map[i]] >= 0)
            return out;  // not a plain rearrangement: keep the line as it stands
        order[map[i]] = int(i);
    }
    out.order = order;
    return out;
}

bool to_reading_order(mupdf::PageLine& line)
{
    struct Source {
        qsizetype span;
        qsizetype at;  // UTF-16 index in the span
        qsizetype length;
    };
    QList<Char> chars;
    QList<Source> sources;
    for (qsizetype s = 0; s < line.spans.size(); ++s) {
        const mupdf::PageSpan& span = line.spans[s];
        const bool boxed = span.chars.size() == span.text.size();
        for (qsizetype i = 0; i < span.text.size();) {
            const qsizetype n = span.text[i].isHighSurrogate() && i + 1 < span.text.size() ? 2 : 1;
            chars.append(Char{span.text.mid(i, n), boxed ? span.chars[i] : span.box});
            sources.append(Source{s, i, n});
            i += n;
        }
    }
    bool rtl = false;
    const QList<Placed> order = reading_indices(chars, &rtl);
    if (order.isEmpty())
        return false;
    // Runs of one span in the new order become spans again; a blank put in joins the span
    // before it.
    QList<mupdf::PageSpan> spans;
    qsizetype current = -1;
    for (const Placed& placed : order) {
        const qsizetype k = placed.index;
        if (k < 0) {
            if (spans.isEmpty())
                continue;  // a blank never starts the line
            spans.back().text += QLatin1Char(' ');
            spans.back().chars.append(placed.box);
            continue;
        }
        const Source& src = sources[k];
        const mupdf::PageSpan& from = line.spans[src.span];
        if (src.span != current || spans.isEmpty()) {
            mupdf::PageSpan span = from;
            span.text.clear();
            span.chars.clear();
            span.box = QRectF();
            spans.append(span);
            current = src.span;
        }
        mupdf::PageSpan& to = spans.back();
        to.text += from.text.mid(src.at, src.length);
        for (qsizetype i = 0; i < src.length; ++i)
            to.chars.append(chars[k].box);
        to.box = to.box.isNull() ? chars[k].box : to.box.united(chars[k].box);
    }
    line.spans = spans;
    return rtl;
}

bool to_reading_order(mupdf::TextLine& line)
{
    QList<Char> chars;
    for (const mupdf::TextChar& ch : line.chars)
        chars.append(Char{QString::fromUcs4(&ch.c, 1), ch.box});
    bool rtl = false;
    const QList<Placed> order = reading_indices(chars, &rtl);
    if (order.isEmpty())
        return false;
    QList<mupdf::TextChar> out;
    out.reserve(order.size());
    for (const Placed& placed : order) {
        if (placed.index >= 0) {
            out.append(line.chars[placed.index]);
            continue;
        }
        mupdf::TextChar blank;
        blank.c = U' ';
        blank.box = placed.box;
        blank.origin = QPointF(placed.box.left(), placed.box.bottom());
        out.append(blank);
    }
    line.chars = out;
    return rtl;
}

double gap_between(const QRectF& a, const QRectF& b)
{
    return std::max(a.left() - b.right(), b.left() - a.right());
}

}  // namespace vivuruzoriz
