#include "core/text/bidi_line.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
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

bool holds(const QRectF& box, const Char& ch)
{
    const double middle = ch.box.center().x();
    return middle >= box.left() - SAME_EDGE && middle <= box.right() + SAME_EDGE;
}

// Which letter a carried letter goes with: the letter that draws it comes before it in the
// extraction's order or after it, depending on the producer. Lam starts every such glyph of
// Arabic (lam-alef, the lam-lam-heh of the name of God); where both neighbours are lams, the
// line's other carried letters say which way it goes. A run of carried letters goes as one.
QList<bool> goes_with_next(const QList<Char>& chars)
{
    QList<bool> next(chars.size(), false);
    QList<qsizetype> unsure;
    int before = 0, after = 0;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (!carried(chars[i]))
            continue;
        qsizetype first = i, last = i;
        while (first > 0 && carried(chars[first - 1]))
            --first;
        while (last + 1 < chars.size() && carried(chars[last + 1]))
            ++last;
        const bool lam_before = first > 0 && lam(chars[first - 1]) && stands_in(chars[i], chars[first - 1].box);
        const bool lam_after = last + 1 < chars.size() && lam(chars[last + 1]) && stands_in(chars[i], chars[last + 1].box);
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

// A letter's characters with the letter before its marks: some producers give a glyph's
// mark first, with the glyph's box, and its letter after it.
QList<qsizetype> letters_first(const QList<Char>& chars, const QList<qsizetype>& members)
{
    QList<qsizetype> marks, out;
    for (const qsizetype m : members) {
        if (out.isEmpty() && joins_glyph(chars[m]))
            marks.append(m);
        else
            out.append(m);
        if (!out.isEmpty() && !marks.isEmpty()) {
            out += marks;
            marks.clear();
        }
    }
    return out + marks;
}

// A character in reading order: an index into the line's characters, or -1 for a blank put
// where the letters stand apart without one (pieces of a line written one by one).
struct Placed {
    qsizetype index;
    QRectF box;
};

// A blank drawn under a letter: some producers put one where they draw a number's separator
// apart. It is no gap between words, and read as one it would break the number.
bool under_glyph(const QList<Char>& chars, qsizetype i)
{
    if (!QChar::isSpace(char32_t(chars[i].text.toUcs4().value(0))) || chars[i].box.width() <= NO_WIDTH)
        return false;
    for (const Char& other : chars) {
        if (QChar::isSpace(char32_t(other.text.toUcs4().value(0))) || joins_glyph(other) || carried(other))
            continue;
        const double shared = std::min(other.box.right(), chars[i].box.right()) - std::max(other.box.left(), chars[i].box.left());
        if (shared > 0.5 * chars[i].box.width())
            return true;
    }
    return false;
}

// The characters' order for reading. Empty when the line has no right-to-left letter (it
// stays as it is).
QList<Placed> reading_indices(const QList<Char>& chars, LineSide aligned, bool* rtl)
{
    QString all;
    for (const Char& ch : chars)
        all += ch.text;
    if (!has_right_to_left(all))
        return {};
    const QList<bool> with_next = goes_with_next(chars);
    QList<Cluster> clusters;
    // Carried letters that go after the next letter; they come last to first when their glyph
    // comes after them.
    QList<qsizetype> waiting;
    const auto join = [&](Cluster& c, qsizetype i) {
        c.members.append(i);
        c.members = letters_first(chars, c.members);
        c.text.clear();
        for (const qsizetype m : c.members)
            c.text += chars[m].text;
    };
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (under_glyph(chars, i))
            continue;
        const QRectF before = clusters.isEmpty() ? QRectF() : clusters.back().box;
        if (with_next[i]) {
            waiting.prepend(i);
            continue;
        }
        // A mark goes with the letter before it unless it has a box of its own that letter
        // doesn't hold: then it stands for its glyph, and its letter comes after it.
        const bool mark = joins_glyph(chars[i]) && (chars[i].box.width() <= NO_WIDTH || holds(before, chars[i]));
        if (!clusters.isEmpty() && (mark || (carried(chars[i]) && stands_in(chars[i], before)))) {
            join(clusters.back(), i);
            continue;
        }
        clusters.append(Cluster{{i}, chars[i].box, chars[i].text});
        for (const qsizetype w : waiting)
            join(clusters.back(), w);
        waiting.clear();
    }
    for (const qsizetype w : waiting) {
        if (clusters.isEmpty())
            clusters.append(Cluster{{}, chars[w].box, {}});
        join(clusters.back(), w);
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
    const LineOrder reading = reading_sequence(units, aligned);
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

namespace {

// The order in which the units were written, read as a line of the given direction; empty
// where ICU's answer isn't a plain rearrangement.
QList<int> written_order(const QString& stand_ins, bool rtl)
{
    UErrorCode error = U_ZERO_ERROR;
    const std::unique_ptr<UBiDi, CloseBidi> bidi(ubidi_open());
    if (!bidi)
        return {};
    // The text given is as it stands; the algorithm's own rules laid over it give the order
    // it was written in.
    ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(stand_ins.utf16()), int32_t(stand_ins.size()),
                  rtl ? 1 : 0, nullptr, &error);
    if (U_FAILURE(error))
        return {};
    QList<int32_t> map(stand_ins.size());
    ubidi_getLogicalMap(bidi.get(), map.data(), &error);
    if (U_FAILURE(error))
        return {};
    QList<int> order(stand_ins.size(), -1);
    for (qsizetype i = 0; i < map.size(); ++i) {
        if (map[i] < 0 || map[i] >= order.size() || order[map[i]] >= 0)
            return {};
        order[map[i]] = int(i);
    }
    return order;
}

// A closing bracket that stands left of its opening one was drawn mirrored: the pair stood
// in a right-to-left stretch, and reads with it. Extraction gives such brackets as written,
// which the algorithm alone would leave where they stand.
void mirrored_pairs(const QStringList& units, QString& stand_ins)
{
    const auto single = [&](qsizetype k) -> UChar32 {
        const QList<uint> c = units[k].toUcs4();
        return c.size() == 1 ? UChar32(c.front()) : -1;
    };
    QList<qsizetype> open;  // closing brackets waiting for their opening one
    for (qsizetype k = 0; k < units.size(); ++k) {
        const UChar32 c = single(k);
        if (c < 0)
            continue;
        const int type = u_getIntPropertyValue(c, UCHAR_BIDI_PAIRED_BRACKET_TYPE);
        if (type == U_BPT_CLOSE) {
            open.append(k);
        } else if (type == U_BPT_OPEN) {
            for (qsizetype w = open.size() - 1; w >= 0; --w)
                if (u_getBidiPairedBracket(single(open[w])) == c) {
                    stand_ins[open[w]] = u'\u05D0';
                    stand_ins[k] = u'\u05D0';
                    open.resize(w);
                    break;
                }
        }
    }
}

// Whether the text in that order starts, by the paragraph rule, in the direction it was read in.
bool reproduces(const QString& stand_ins, const QList<int>& order, bool rtl)
{
    if (order.isEmpty())
        return false;
    QString written;
    for (const int k : order)
        written += stand_ins[k];
    const UBiDiDirection first =
        ubidi_getBaseDirection(reinterpret_cast<const UChar*>(written.utf16()), int32_t(written.size()));
    return first == (rtl ? UBIDI_RTL : UBIDI_LTR);
}

}  // namespace

LineOrder reading_sequence(const QStringList& units, LineSide aligned)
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
    mirrored_pairs(units, stand_ins);
    const QList<int> as_ltr = written_order(stand_ins, false);
    const QList<int> as_rtl = written_order(stand_ins, true);
    const bool ltr_fits = reproduces(stand_ins, as_ltr, false);
    const bool rtl_fits = reproduces(stand_ins, as_rtl, true);
    if (ltr_fits != rtl_fits)
        out.right_to_left = rtl_fits;
    else if (aligned != LineSide::Unknown)
        out.right_to_left = aligned == LineSide::Right;
    else
        out.right_to_left = strong(all, true) > strong(all, false);
    const QList<int>& order = out.right_to_left ? as_rtl : as_ltr;
    if (order.size() == units.size())
        out.order = order;
    return out;
}

LineSide aligned_side(const QRectF& line, const QRectF& frame)
{
    const double left = line.left() - frame.left();
    const double right = frame.right() - line.right();
    const double margin = 1.5 * line.height();
    if (right - left > margin)
        return LineSide::Left;
    if (left - right > margin)
        return LineSide::Right;
    return LineSide::Unknown;
}

QRectF page_frame(const mupdf::StructuredText& page)
{
    // The inverse of the display transform, applied to the displayed page's corners.
    const mupdf::Affine& m = page.to_display;
    const double det = m.a * m.d - m.b * m.c;
    if (std::abs(det) < 1e-9)
        return QRectF(QPointF(0, 0), page.size);
    const auto back = [&](double x, double y) {
        x -= m.e;
        y -= m.f;
        return QPointF((m.d * x - m.c * y) / det, (-m.b * x + m.a * y) / det);
    };
    const QPointF p = back(0, 0);
    const QPointF q = back(page.size.width(), page.size.height());
    return QRectF(p, q).normalized();
}

LineSide aligned_side(const mupdf::StructuredText& page, const mupdf::PageBlock& block, const QRectF& line)
{
    return aligned_side(line, block.lines.size() > 1 ? block.box : page_frame(page));
}

bool to_reading_order(mupdf::PageLine& line, LineSide aligned)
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
    const QList<Placed> order = reading_indices(chars, aligned, &rtl);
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

bool to_reading_order(mupdf::TextLine& line, LineSide aligned)
{
    QList<Char> chars;
    for (const mupdf::TextChar& ch : line.chars)
        chars.append(Char{QString::fromUcs4(&ch.c, 1), ch.box});
    bool rtl = false;
    const QList<Placed> order = reading_indices(chars, aligned, &rtl);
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
